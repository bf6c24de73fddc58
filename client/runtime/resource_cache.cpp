/*
 * Keeps what the resource cache touches on disk inside one root. Directories are created and
 * checked level by level, catalog entries become file paths, and a stored file is compared with
 * its entry. The functions share no state, and check_catalog_path only computes a path without
 * touching the disk.
 */
#include "client/runtime/resource_cache.h"

#include <stdexcept>
#include <system_error>

#include "client/runtime/resource_cache_files.h"
#include "common/sha256.h"

namespace Brask::Client {

namespace fs = std::filesystem;

void resolve_cache_path(const fs::path& cache_root, const fs::path& directory) {
    const fs::path root = fs::absolute(cache_root).lexically_normal();
    // Normalising works on text alone: <root>/rev/../../x becomes a sibling of the root and its
    // relative form starts with "..", while the root itself gives "." and passes.
    const fs::path target = fs::absolute(directory).lexically_normal();
    const fs::path relative = target.lexically_relative(root);
    // By its text: a first element like "..x" is refused as well.
    if (relative.empty() || relative.native().starts_with("..")) {
        throw std::runtime_error("Resource path escapes the cache root");
    }

    std::error_code ec;
    fs::create_directories(root, ec);
    if (ec) throw fs::filesystem_error("create_directories", root, ec);
    if (CacheFiles::is_link(root)) throw std::runtime_error("Resource cache root is a reparse point");

    // Each level is checked before the next is added, so nothing is created beneath a link; a
    // single create_directories call on the target would go through it.
    fs::path current = root;
    for (const fs::path& element : relative) {
        if (element.empty() || element == ".") continue;
        current /= element;
        // The status is that of the entry itself, so a dangling link counts as existing and
        // reaches the link test.
        const fs::file_status status = fs::symlink_status(current, ec);
        if (!fs::exists(status)) {
            fs::create_directory(current, ec);
            if (ec) throw fs::filesystem_error("create_directory", current, ec);
        }
        if (CacheFiles::is_link(current)) throw std::runtime_error("Resource cache path contains a reparse point");
    }
}

fs::path check_catalog_path(const fs::path& revision_dir, const CatalogFile& entry) {
    if (!is_safe_relative_path(entry.resource) || !is_safe_relative_path(entry.path)) {
        throw std::runtime_error("Unsafe catalog path");
    }
    return (revision_dir / "resources" / fs::path(entry.resource) / fs::path(entry.path)).lexically_normal();
}

bool cached_file_is_valid(const fs::path& file, const CatalogFile& entry) noexcept {
    try {
        std::error_code ec;
        if (!fs::is_regular_file(fs::status(file, ec))) return false;
        if (CacheFiles::is_link(file)) return false;
        const std::uintmax_t size = fs::file_size(file, ec);
        // Size first: a file of the wrong size is never hashed.
        if (ec || size != entry.size) return false;
        return sha256_file_hex(file) == entry.sha256;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace Brask::Client
