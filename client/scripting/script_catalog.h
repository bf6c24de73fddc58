// The part of the resource catalog the script runtime reads: one record per
// catalog file, in catalog order. The catalog reader in client/runtime fills it
// from its own records (resource, path, kind, download, size, order, sha256).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Brask::Client {

struct ScriptCatalogFile {
    std::string resource;  // owning resource's name
    std::string path;      // relative, '/'-separated
    std::string kind;      // "client-script", "shared-script" or "file"
    std::string download;  // "join" or "ondemand"; scripts must be "join"
    std::uint64_t size = 0;
    std::uint32_t order = 0;
    std::string sha256;  // 64 lowercase hex digits
};

// What the script runtime takes of the synchronised resources.
struct ScriptCatalog {
    std::vector<ScriptCatalogFile> files;
};

}  // namespace Brask::Client
