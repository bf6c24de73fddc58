#include "platform/win32/platform_types.h"

#include <cerrno>

namespace Brask::Platform {

std::uint32_t win32_error_from_errno(int err) noexcept {
  switch (err) {
    case 0: return kErrorSuccess;
    case ENOENT: return kErrorFileNotFound;
    case ENOTDIR: return kErrorPathNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR: return kErrorAccessDenied;
    case EEXIST: return kErrorAlreadyExists;
    case ENOTEMPTY: return kErrorDirNotEmpty;
    case EXDEV: return kErrorNotSameDevice;
    case EBADF: return kErrorInvalidHandle;
    case ENOMEM: return kErrorNotEnoughMemory;
    case EMFILE:
    case ENFILE: return kErrorTooManyOpenFiles;
    case ENOSPC:
    case EDQUOT: return kErrorDiskFull;
    case ENAMETOOLONG: return kErrorFilenameExcedRange;
    case ELOOP: return kErrorCantResolveFilename;
    case EINVAL: return kErrorInvalidParameter;
    case EBUSY:
    case ETXTBSY: return kErrorSharingViolation;
    case EPIPE: return kErrorBrokenPipe;
    case ENOTCONN: return kErrorPipeNotConnected;
    case EAGAIN: return kErrorNoData;
    case ETIMEDOUT: return kErrorWaitTimeout;
    case ENOSYS:
    case EOPNOTSUPP: return kErrorNotSupported;
    case EIO: return kErrorWriteFault;
    case ESRCH: return kErrorInvalidParameter;
    default: return kErrorInvalidFunction;
  }
}

}  // namespace Brask::Platform
