// The few file operations the resource cache needs, over the platform's
// file layer (links count as reparse points, errors are Windows numbers).
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

namespace Brask::Client::CacheFiles {

// A symbolic link or any other reparse point, judged without following it.
bool is_link(const std::filesystem::path& path);

// Removes whatever entry has this name (a link itself, never its target).
// Failures are ignored: the exclusive create below refuses what is left.
void remove_entry(const std::filesystem::path& path) noexcept;

// Creates `path` as a new regular file without following links (fails when
// anything exists at that name), writes all bytes and flushes them to disk.
// Throws "Cannot create resource cache file" or "Cannot write resource cache file".
void create_new_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

// Moves `from` over `to`, replacing it, and makes the move durable. Throws
// std::system_error "Atomic resource cache replacement failed" with the Windows code.
void replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace Brask::Client::CacheFiles
