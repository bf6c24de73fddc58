// The few file services that audio admission needs, over platform/win32's
// files (symbolic links stand for reparse points on Linux).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "platform/win32/files.h"

namespace Brask::Audio {

using FileHandle = Brask::Platform::FileHandle;

struct PathAttributes {
    bool directory = false;
    bool reparse_point = false;
};

// Attributes of the path itself (a link is reported, not followed).
std::optional<PathAttributes> read_path_attributes(const std::string& path);

// Opens without following a link: a directory for attributes only, a file
// for reading with read sharing only.
FileHandle open_directory_no_follow(const std::string& path);
FileHandle open_file_no_follow(const std::string& path);

// True when the handle names a link, and when the query fails.
bool handle_is_reparse_point(const FileHandle& handle);

// The system's final path of an open handle; empty on failure.
std::string final_path_of(const FileHandle& handle);

std::optional<std::uint64_t> file_size_of(const FileHandle& handle);

struct FileIdentity {
    std::uint64_t volume_serial = 0;
    std::uint64_t file_id_low = 0;
    std::uint64_t file_id_high = 0;
    std::int64_t end_of_file = 0;
    std::int64_t allocation_size = 0;
    std::int64_t creation_time = 0;
    std::int64_t last_write_time = 0;
    std::int64_t change_time = 0;
    std::uint32_t attributes = 0;
    bool operator==(const FileIdentity&) const = default;
};

// Fails for a directory, a file pending deletion or impossible sizes.
bool read_file_identity(const FileHandle& handle, FileIdentity& identity);

// Positions the file for the next read().
bool seek_file(FileHandle& handle, std::uint64_t offset);
// Reads from the current position: the bytes read (0 at the end), or nothing on error.
std::optional<std::size_t> read_file(FileHandle& handle, std::span<std::uint8_t> out);

// Positions the file explicitly before reading. Returns the bytes read, or
// nothing on error.
std::optional<std::size_t> read_file_at(FileHandle& handle, std::uint64_t offset, void* buffer, std::size_t size);

FileHandle duplicate_handle(const FileHandle& handle);

// The layer's calls as a test sees them.
enum class FileCall { size, identity, seek, read, read_at };
// Runs before each such call; returning false makes that call fail. For tests, which
// install it while no other thread uses the layer; an empty hook removes it.
using FileCallHook = std::function<bool(FileCall)>;
void set_file_call_hook_for_testing(FileCallHook hook);

}  // namespace Brask::Audio
