// The resource server's catalog: every client resource file with its size,
// digest, download path and role, checked whole before anything is fetched.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace Brask::Client {

inline constexpr std::uint64_t kCatalogBodyLimit = 134'217'728;      // 128 MiB of catalog text
inline constexpr std::uint64_t kCatalogTotalLimit = 34'359'738'368;  // 32 GiB in one catalog
inline constexpr std::uint64_t kCatalogFileLimit = 262'144;          // file entries in one catalog
inline constexpr std::uint64_t kScriptSizeLimit = 134'217'728;       // one script file
inline constexpr std::uint64_t kFileSizeLimit = 268'435'456;         // one file of any kind
inline constexpr std::size_t kUrlLengthLimit = 2048;
inline constexpr std::string_view kInternalResourceName = "__brask_internal";

struct CatalogFile {
    std::string resource;
    std::string path;
    std::string kind;      // "client-script", "shared-script" or "file"
    std::string download;  // "join" or "ondemand"
    bool cache = true;
    std::uint64_t size = 0;
    std::uint32_t order = 0;
    std::string sha256;
    std::string url;
};

struct ResourceCatalog {
    std::string revision;
    std::uint64_t total_bytes = 0;
    std::vector<CatalogFile> files;  // resources in document order, files in order within each
};

// Throws std::runtime_error with a fixed message; JSON syntax and type errors
// come out as the JSON library's own exceptions.
ResourceCatalog read_resource_catalog(std::span<const std::uint8_t> body);
ResourceCatalog read_resource_catalog(std::string_view body);

const std::string& catalog_required_string(const nlohmann::json& object, const char* key);

// The rule for resource names and resource-relative paths.
bool is_safe_relative_path(std::string_view text);

// True when a segment of the path is a name that Windows keeps for a device
// (CON, PRN, AUX, NUL, COM0..COM9, LPT0..LPT9), with any extension or case.
bool names_windows_device(std::string_view path);

// The rule for a file's request path on the resource server.
bool is_safe_resource_url(std::string_view url);

bool is_script_kind(std::string_view kind);

}  // namespace Brask::Client
