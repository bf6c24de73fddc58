// The verified resource cache on disk: <root>/<revision>/resources/<name>/<path>
// and <root>/<revision>/catalog.json. Everything stays inside the root and no
// link or reparse point is followed on the way.
#pragma once

#include <filesystem>

#include "client/runtime/resource_catalog.h"

namespace Brask::Client {

// Makes sure `directory` lies inside `cache_root`, creates the directories on
// the way and refuses links at every level. Throws std::runtime_error or the
// standard file-system error of "create_directories"/"create_directory".
void resolve_cache_path(const std::filesystem::path& cache_root, const std::filesystem::path& directory);

// <revision_dir>/resources/<resource>/<path>, lexically normal. Throws "Unsafe catalog path".
std::filesystem::path check_catalog_path(const std::filesystem::path& revision_dir, const CatalogFile& entry);

// True only for a regular file (not a link) of the entry's size and digest. Never throws.
bool cached_file_is_valid(const std::filesystem::path& file, const CatalogFile& entry) noexcept;

}  // namespace Brask::Client
