// The client payload manifest and the trusted game-module catalog, each
// verified against the digest the launcher gave for it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "guardian/options.h"

namespace Brask::Guardian {

// Both files are refused above this size.
inline constexpr std::size_t kManifestMaxBytes = 4194304;
// Client entries one manifest may hold.
inline constexpr std::size_t kManifestMaxEntries = 4096;
// Entries one catalog may hold.
inline constexpr std::size_t kCatalogMaxEntries = 1024;

struct PayloadManifestEntry {
    std::u16string path;
    std::string sha256;
    std::uint64_t size = 0;
};

struct PayloadManifest {
    std::string ue4ss_sha256, native_sha256, proxy_sha256;
    std::string file_sha256;
    std::vector<PayloadManifestEntry> entries;
    std::string error;
};

struct CatalogEntry {
    std::u16string relative_path;
    std::u16string resolved_path;
    std::uint64_t size = 0;
    std::string sha256;
};

struct GameModuleCatalog {
    std::u16string root;
    std::vector<CatalogEntry> entries;
    std::string file_sha256;
    std::string error;
};

PayloadManifest load_payload_manifest(const std::u16string& path, std::string_view expected_sha256);
// The same checks over bytes already read (the digest check included).
PayloadManifest parse_payload_manifest(std::string_view bytes, std::string_view expected_sha256);

GameModuleCatalog load_game_module_catalog(const std::u16string& path, std::string_view expected_sha256,
                                           const std::u16string& expected_game_root);
GameModuleCatalog parse_game_module_catalog(std::string_view bytes, std::string_view expected_sha256,
                                            const std::u16string& expected_game_root);

std::optional<std::string> check_component_hashes(const GuardianOptions& options, const PayloadManifest& manifest);

}  // namespace Brask::Guardian
