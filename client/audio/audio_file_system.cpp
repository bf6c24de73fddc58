// POSIX backing of the audio file services.
#include "client/audio/audio_file_system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>

namespace Brask::Audio {

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
    if (this != &other) {
        reset();
        fd_ = other.release();
    }
    return *this;
}

int FileHandle::release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

void FileHandle::reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

std::optional<PathAttributes> read_path_attributes(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    PathAttributes attributes;
    attributes.directory = S_ISDIR(st.st_mode);
    attributes.regular = S_ISREG(st.st_mode);
    attributes.reparse_point = S_ISLNK(st.st_mode);
    return attributes;
}

FileHandle open_directory_no_follow(const std::string& path) {
    return FileHandle(::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
}

FileHandle open_file_no_follow(const std::string& path) {
    // Non-blocking so that a FIFO swapped in cannot stall the caller.
    FileHandle handle(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!handle.valid()) return handle;
    struct stat st {};
    if (::fstat(handle.get(), &st) != 0 || !S_ISREG(st.st_mode)) return FileHandle{};
    const int flags = ::fcntl(handle.get(), F_GETFL);
    if (flags >= 0) ::fcntl(handle.get(), F_SETFL, flags & ~O_NONBLOCK);
    return handle;
}

bool handle_is_reparse_point(const FileHandle& handle) {
    struct stat st {};
    if (!handle.valid() || ::fstat(handle.get(), &st) != 0) return true;
    return S_ISLNK(st.st_mode);
}

std::string final_path_of(const FileHandle& handle) {
    if (!handle.valid()) return {};
    const std::string link = "/proc/self/fd/" + std::to_string(handle.get());
    std::string buffer(PATH_MAX, '\0');
    const ssize_t n = ::readlink(link.c_str(), buffer.data(), buffer.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= buffer.size()) return {};
    buffer.resize(static_cast<std::size_t>(n));
    if (buffer.ends_with(" (deleted)")) return {};
    return buffer;
}

std::optional<std::uint64_t> file_size_of(const FileHandle& handle) {
    struct stat st {};
    if (!handle.valid() || ::fstat(handle.get(), &st) != 0 || st.st_size < 0) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
}

bool read_file_identity(const FileHandle& handle, FileIdentity& identity) {
    struct stat st {};
    if (!handle.valid() || ::fstat(handle.get(), &st) != 0) return false;
    if (S_ISDIR(st.st_mode) || st.st_nlink == 0 || st.st_size < 0 || st.st_blocks < 0) return false;
    identity.volume_serial = static_cast<std::uint64_t>(st.st_dev);
    identity.file_id_low = static_cast<std::uint64_t>(st.st_ino);
    identity.file_id_high = 0;
    identity.end_of_file = st.st_size;
    identity.allocation_size = static_cast<std::int64_t>(st.st_blocks) * 512;
    identity.creation_time = 0;  // not kept by every file system here
    identity.last_write_time = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    identity.change_time = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    identity.attributes = st.st_mode;
    return true;
}

std::optional<std::size_t> read_file_at(const FileHandle& handle, std::uint64_t offset, void* buffer, std::size_t size) {
    if (!handle.valid() || offset > static_cast<std::uint64_t>(LLONG_MAX)) return std::nullopt;
    for (;;) {
        const ssize_t n = ::pread(handle.get(), buffer, size, static_cast<off_t>(offset));
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return std::nullopt;
    }
}

FileHandle duplicate_handle(const FileHandle& handle) {
    if (!handle.valid()) return FileHandle{};
    return FileHandle(::fcntl(handle.get(), F_DUPFD_CLOEXEC, 0));
}

}  // namespace Brask::Audio
