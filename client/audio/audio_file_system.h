// The file services that audio admission needs, as one thin layer over the OS.
// Symbolic links stand for reparse points.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace Brask::Audio {

// Owns one open file descriptor; -1 when none.
class FileHandle {
public:
    FileHandle() = default;
    explicit FileHandle(int fd) : fd_(fd) {}
    FileHandle(FileHandle&& other) noexcept : fd_(other.release()) {}
    FileHandle& operator=(FileHandle&& other) noexcept;
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    ~FileHandle() { reset(); }

    bool valid() const { return fd_ >= 0; }
    int get() const { return fd_; }
    int release();
    void reset();

private:
    int fd_ = -1;
};

struct PathAttributes {
    bool directory = false;
    bool regular = false;
    bool reparse_point = false;
};

// Attributes of the path itself (a link is reported, not followed).
std::optional<PathAttributes> read_path_attributes(const std::string& path);

// Opens without following a link in the last component. A directory is opened
// for attributes only; a file for reading.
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

bool read_file_identity(const FileHandle& handle, FileIdentity& identity);

// Reads at an explicit offset, so concurrent users of one descriptor never
// depend on a shared file pointer. Returns the bytes read, or nothing on error.
std::optional<std::size_t> read_file_at(const FileHandle& handle, std::uint64_t offset, void* buffer, std::size_t size);

FileHandle duplicate_handle(const FileHandle& handle);

}  // namespace Brask::Audio
