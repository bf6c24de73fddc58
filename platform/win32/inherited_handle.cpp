#include "platform/win32/inherited_handle.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/win32/platform_types.h"

namespace Brask::Platform {
namespace {

std::uint32_t win32_from_errno(int e) {
    switch (e) {
    case EBADF: return kErrorInvalidHandle;
    case EACCES: case EPERM: return kErrorAccessDenied;
    case EPIPE: return kErrorBrokenPipe;
    default: return kErrorInvalidParameter;
    }
}

bool to_fd(std::uint64_t handle, int& fd) {
    if (handle > static_cast<std::uint64_t>(INT_MAX)) return false;
    fd = static_cast<int>(handle);
    return true;
}

}  // namespace

std::optional<bool> handle_is_inheritable(std::uint64_t handle, std::uint32_t& error) {
    int fd = 0;
    if (!to_fd(handle, fd)) {
        error = kErrorInvalidHandle;
        return std::nullopt;
    }
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags < 0) {
        error = win32_from_errno(errno);
        return std::nullopt;
    }
    return (flags & FD_CLOEXEC) == 0;
}

bool seal_handle(std::uint64_t handle, std::uint32_t& error) {
    int fd = 0;
    if (!to_fd(handle, fd)) {
        error = kErrorInvalidHandle;
        return false;
    }
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags < 0 || ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) != 0) {
        error = win32_from_errno(errno);
        return false;
    }
    return true;
}

bool handle_is_pipe(std::uint64_t handle) {
    int fd = 0;
    struct stat st {};
    return to_fd(handle, fd) && ::fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode);
}

std::optional<std::size_t> read_handle(std::uint64_t handle, void* buffer, std::size_t size,
                                       std::uint32_t& error) {
    int fd = 0;
    if (!to_fd(handle, fd)) {
        error = kErrorInvalidHandle;
        return std::nullopt;
    }
    for (;;) {
        const ssize_t n = ::read(fd, buffer, size);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno == EINTR) continue;
        error = win32_from_errno(errno);
        return std::nullopt;
    }
}

void close_handle(std::uint64_t handle) {
    int fd = 0;
    if (to_fd(handle, fd)) ::close(fd);
}

}  // namespace Brask::Platform
