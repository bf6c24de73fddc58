#include "platform/win32/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <system_error>

#include "platform/win32/clock.h"  // kFileTimeUnixEpoch

namespace Brask::Platform {
namespace fs = std::filesystem;

namespace {

std::uint64_t file_time_from(const statx_timestamp& ts) {
  if (ts.tv_sec < 0) return 0;
  return kFileTimeUnixEpoch + static_cast<std::uint64_t>(ts.tv_sec) * 10000000ull + ts.tv_nsec / 100ull;
}

std::uint32_t attributes_from_mode(mode_t mode, bool link_to_directory) {
  std::uint32_t a = 0;
  if (S_ISLNK(mode)) {
    a |= kFileAttributeReparsePoint;
    if (link_to_directory) a |= kFileAttributeDirectory;
    return a;
  }
  if (S_ISDIR(mode)) a |= kFileAttributeDirectory;
  if ((mode & S_IWUSR) == 0) a |= kFileAttributeReadOnly;
  return a == 0 ? kFileAttributeNormal : a;
}

std::uint32_t errno_error() { return win32_error_from_errno(errno); }

// Windows' sharing rules among the handles this process opened: what each
// handle may do to the file (read, write) and what it lets others do (its
// share mode). Attributes-only handles take no part, as on Windows.
struct OpenRecord {
  dev_t dev = 0;
  ino_t ino = 0;
  bool reads = false;
  bool writes = false;
  std::uint32_t share = 0;
};

std::mutex& share_mutex() {
  static auto* m = new std::mutex;
  return *m;
}

// By file descriptor; an entry lives exactly as long as its descriptor.
std::map<int, OpenRecord>& open_records() {
  static auto* records = new std::map<int, OpenRecord>;
  return *records;
}

bool sharing_conflicts_locked(const OpenRecord& wanted) {
  for (const auto& [fd, r] : open_records()) {
    if (r.dev != wanted.dev || r.ino != wanted.ino) continue;
    if ((wanted.reads && !(r.share & kShareRead)) || (wanted.writes && !(r.share & kShareWrite)) ||
        (r.reads && !(wanted.share & kShareRead)) || (r.writes && !(wanted.share & kShareWrite)))
      return true;
  }
  return false;
}

// True when a handle of this process on the named file does not share delete,
// so the name cannot be deleted, renamed or replaced.
bool delete_blocked(const struct stat& st) {
  std::lock_guard lock(share_mutex());
  for (const auto& [fd, r] : open_records()) {
    if (r.dev == st.st_dev && r.ino == st.st_ino && !(r.share & kShareDelete)) return true;
  }
  return false;
}

int open_flags_for(const OpenOptions& o, std::uint32_t& error) {
  int flags = O_CLOEXEC;
  switch (o.access) {
    case FileAccess::kAttributesOnly: flags |= O_PATH; break;
    case FileAccess::kRead: flags |= O_RDONLY; break;
    case FileAccess::kWrite: flags |= O_WRONLY; break;
    case FileAccess::kReadWrite: flags |= O_RDWR; break;
    case FileAccess::kAppend: flags |= O_WRONLY | O_APPEND; break;
  }
  const bool writes = o.access == FileAccess::kWrite || o.access == FileAccess::kReadWrite ||
                      o.access == FileAccess::kAppend;
  switch (o.disposition) {
    case FileDisposition::kCreateNew: flags |= O_CREAT | O_EXCL; break;
    case FileDisposition::kCreateAlways: flags |= O_CREAT | O_TRUNC; break;
    case FileDisposition::kOpenExisting: break;
    case FileDisposition::kOpenAlways: flags |= O_CREAT; break;
    case FileDisposition::kTruncateExisting: flags |= O_TRUNC; break;
  }
  if ((flags & (O_CREAT | O_TRUNC)) != 0 && !writes) {
    // Creating or truncating needs write access, on Windows as here.
    error = kErrorInvalidParameter;
    return -1;
  }
  if (o.no_follow) flags |= O_NOFOLLOW;
  if (o.write_through) flags |= O_SYNC;
  // Never block on a FIFO or device that stands where a file is expected.
  if ((flags & O_PATH) == 0) flags |= O_NONBLOCK;
  error = kErrorSuccess;
  return flags;
}

}  // namespace

std::uint32_t error_for_path(int err, const fs::path& path) {
  if (err == ENOTDIR) return kErrorPathNotFound;
  if (err == ENOENT) {
    const fs::path parent = path.parent_path();
    if (!parent.empty()) {
      struct stat st{};
      if (::stat(parent.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return kErrorPathNotFound;
    }
    return kErrorFileNotFound;
  }
  if (err == ELOOP) return kErrorCantResolveFilename;
  return win32_error_from_errno(err);
}

FileHandle::~FileHandle() { close(); }

FileHandle::FileHandle(FileHandle&& other) noexcept : fd_(other.fd_), share_(other.share_) { other.fd_ = -1; }

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = other.fd_;
    share_ = other.share_;
    other.fd_ = -1;
  }
  return *this;
}

void FileHandle::close() {
  if (fd_ >= 0) {
    {
      // Forgotten before the descriptor is closed, so its number cannot be
      // reused while the record still stands.
      std::lock_guard lock(share_mutex());
      open_records().erase(fd_);
    }
    ::close(fd_);
  }
  fd_ = -1;
}

Win32Result<std::size_t> FileHandle::read(std::span<std::uint8_t> out) {
  if (fd_ < 0) return Win32Result<std::size_t>::failure(kErrorInvalidHandle);
  for (;;) {
    const ssize_t n = ::read(fd_, out.data(), out.size());
    if (n >= 0) return {static_cast<std::size_t>(n)};
    if (errno == EINTR) continue;
    if (errno == EBADF) return Win32Result<std::size_t>::failure(kErrorAccessDenied);
    return Win32Result<std::size_t>::failure(errno == EIO ? kErrorReadFault : errno_error());
  }
}

std::uint32_t FileHandle::write_all(std::span<const std::uint8_t> bytes) {
  if (fd_ < 0) return kErrorInvalidHandle;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EBADF) return kErrorAccessDenied;
      return errno_error();
    }
    done += static_cast<std::size_t>(n);
  }
  return kErrorSuccess;
}

Win32Result<std::uint64_t> FileHandle::seek(std::uint64_t offset) {
  if (fd_ < 0) return Win32Result<std::uint64_t>::failure(kErrorInvalidHandle);
  if (offset > static_cast<std::uint64_t>(INT64_MAX)) return Win32Result<std::uint64_t>::failure(kErrorInvalidParameter);
  const off_t r = ::lseek(fd_, static_cast<off_t>(offset), SEEK_SET);
  if (r < 0) return Win32Result<std::uint64_t>::failure(errno_error());
  return {static_cast<std::uint64_t>(r)};
}

std::uint32_t FileHandle::set_end_of_file() {
  if (fd_ < 0) return kErrorInvalidHandle;
  const off_t at = ::lseek(fd_, 0, SEEK_CUR);
  if (at < 0) return errno_error();
  if (::ftruncate(fd_, at) != 0) return errno == EBADF || errno == EINVAL ? kErrorAccessDenied : errno_error();
  return kErrorSuccess;
}

Win32Result<std::uint64_t> FileHandle::size() const {
  if (fd_ < 0) return Win32Result<std::uint64_t>::failure(kErrorInvalidHandle);
  struct stat st{};
  if (::fstat(fd_, &st) != 0) return Win32Result<std::uint64_t>::failure(errno_error());
  return {static_cast<std::uint64_t>(st.st_size)};
}

std::uint32_t FileHandle::flush() {
  if (fd_ < 0) return kErrorInvalidHandle;
  if (::fsync(fd_) != 0) return errno == EBADF ? kErrorAccessDenied : errno_error();
  return kErrorSuccess;
}

Win32Result<FileHandle> FileHandle::duplicate() const {
  if (fd_ < 0) return Win32Result<FileHandle>::failure(kErrorInvalidHandle);
  std::lock_guard lock(share_mutex());
  const int d = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  if (d < 0) return Win32Result<FileHandle>::failure(errno_error());
  // A duplicate keeps the original's access and share mode.
  if (auto it = open_records().find(fd_); it != open_records().end()) open_records()[d] = it->second;
  return {FileHandle(d, share_)};
}

Win32Result<FileHandle> open_file(const fs::path& path, const OpenOptions& options) {
  std::uint32_t error = kErrorSuccess;
  int flags = open_flags_for(options, error);
  if (flags < 0) return Win32Result<FileHandle>::failure(error);
  // Truncation waits for the sharing check: a refused open changes nothing.
  const bool truncate = (flags & O_TRUNC) != 0;
  flags &= ~O_TRUNC;
  int fd;
  do {
    fd = ::open(path.c_str(), flags, static_cast<mode_t>(options.create_mode));
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    if (errno == EEXIST && options.disposition == FileDisposition::kCreateNew)
      return Win32Result<FileHandle>::failure(kErrorFileExists);
    return Win32Result<FileHandle>::failure(error_for_path(errno, path));
  }
  FileHandle handle(fd, options.share);
  if ((flags & O_NONBLOCK) != 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  struct stat st{};
  if (::fstat(fd, &st) != 0) return Win32Result<FileHandle>::failure(errno_error());
  if (S_ISDIR(st.st_mode) && !options.backup_semantics) return Win32Result<FileHandle>::failure(kErrorAccessDenied);
  if (options.access != FileAccess::kAttributesOnly) {
    OpenRecord record;
    record.dev = st.st_dev;
    record.ino = st.st_ino;
    record.reads = options.access == FileAccess::kRead || options.access == FileAccess::kReadWrite;
    record.writes = !record.reads || options.access == FileAccess::kReadWrite;
    record.share = options.share;
    std::lock_guard lock(share_mutex());
    if (sharing_conflicts_locked(record)) return Win32Result<FileHandle>::failure(kErrorSharingViolation);
    if (truncate && S_ISREG(st.st_mode) && ::ftruncate(fd, 0) != 0)
      return Win32Result<FileHandle>::failure(errno_error());
    open_records()[fd] = record;
  }
  return {std::move(handle)};
}

Win32Result<FileHandle> create_new_file(const fs::path& path, std::uint32_t mode) {
  OpenOptions o;
  o.access = FileAccess::kWrite;
  o.disposition = FileDisposition::kCreateNew;
  o.no_follow = true;
  o.share = 0;
  o.create_mode = mode;
  return open_file(path, o);
}

Win32Result<std::vector<std::uint8_t>> read_file(const fs::path& path, std::uint64_t max_bytes) {
  using R = Win32Result<std::vector<std::uint8_t>>;
  auto opened = open_file(path, OpenOptions{});
  if (!opened) return R::failure(opened.error);
  FileHandle& h = opened.value;
  auto size = h.size();
  if (!size) return R::failure(size.error);
  if (size.value > max_bytes) return R::failure(kErrorFileTooLarge);
  std::vector<std::uint8_t> data;
  data.reserve(static_cast<std::size_t>(size.value));
  std::uint8_t buf[65536];
  for (;;) {
    auto n = h.read(buf);
    if (!n) return R::failure(n.error);
    if (n.value == 0) break;
    // The file may grow while it is read; the limit still holds.
    if (data.size() + n.value > max_bytes) return R::failure(kErrorFileTooLarge);
    data.insert(data.end(), buf, buf + n.value);
  }
  return {std::move(data)};
}

Win32Result<std::string> read_text_file(const fs::path& path, std::uint64_t max_bytes) {
  auto r = read_file(path, max_bytes);
  if (!r) return Win32Result<std::string>::failure(r.error);
  return {std::string(r.value.begin(), r.value.end())};
}

std::uint32_t write_file(const fs::path& path, std::span<const std::uint8_t> bytes, bool write_through) {
  OpenOptions o;
  o.access = FileAccess::kWrite;
  o.disposition = FileDisposition::kCreateAlways;
  auto h = open_file(path, o);
  if (!h) return h.error;
  if (auto e = h.value.write_all(bytes); e != kErrorSuccess) return e;
  if (write_through) return h.value.flush();
  return kErrorSuccess;
}

std::uint32_t write_file(const fs::path& path, std::string_view text, bool write_through) {
  return write_file(path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), write_through);
}

std::uint32_t rewrite_file(const fs::path& path, std::span<const std::uint8_t> bytes) {
  OpenOptions o;
  o.access = FileAccess::kWrite;
  o.disposition = FileDisposition::kOpenAlways;
  auto h = open_file(path, o);
  if (!h) return h.error;
  // A failed write is cut where it stopped, as an emptied file would end.
  if (auto e = h.value.write_all(bytes); e != kErrorSuccess) {
    (void)h.value.set_end_of_file();
    return e;
  }
  const auto size = h.value.size();
  if (!size) return size.error;
  // Only a shorter text leaves old bytes to cut.
  if (size.value > bytes.size()) return h.value.set_end_of_file();
  return kErrorSuccess;
}

std::uint32_t rewrite_file(const fs::path& path, std::string_view text) {
  return rewrite_file(path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

std::uint32_t append_file(const fs::path& path, std::span<const std::uint8_t> bytes) {
  OpenOptions o;
  o.access = FileAccess::kAppend;
  o.disposition = FileDisposition::kOpenAlways;
  auto h = open_file(path, o);
  if (!h) return h.error;
  return h.value.write_all(bytes);
}

std::uint32_t append_file(const fs::path& path, std::string_view text) {
  return append_file(path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

namespace {

std::uint32_t sync_path(const fs::path& path, bool directory) {
  const int fd = ::open(path.empty() ? "." : path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | (directory ? O_DIRECTORY : 0));
  if (fd < 0) return errno_error();
  const int r = ::fsync(fd);
  const int saved = errno;
  ::close(fd);
  // Some file systems refuse fsync on a directory; the data itself is flushed.
  if (r != 0 && !(directory && (saved == EINVAL || saved == EROFS))) return win32_error_from_errno(saved);
  return kErrorSuccess;
}

bool rename_no_replace(const fs::path& from, const fs::path& to, int& err) {
#ifdef SYS_renameat2
  if (::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), 1u /* RENAME_NOREPLACE */) == 0)
    return true;
  err = errno;
  if (err != ENOSYS && err != EINVAL) return false;
#endif
  // Without renameat2: a hard link fails on an existing name, atomically.
  if (::link(from.c_str(), to.c_str()) != 0) {
    err = errno;
    return false;
  }
  ::unlink(from.c_str());
  return true;
}

std::uint32_t copy_across(const fs::path& from, const fs::path& to, bool replace, bool write_through) {
  auto data = read_file(from, UINT64_MAX);
  if (!data) return data.error;
  // Copy beside the target, then move it in, so the target is never half written.
  fs::path temp = to;
  temp += ".move-tmp";
  ::unlink(temp.c_str());
  auto h = create_new_file(temp);
  if (!h) return h.error;
  std::uint32_t e = h.value.write_all(data.value);
  if (e == kErrorSuccess && write_through) e = h.value.flush();
  h.value.close();
  if (e == kErrorSuccess) {
    int err = 0;
    if (replace) {
      if (::rename(temp.c_str(), to.c_str()) != 0) e = error_for_path(errno, to);
    } else if (!rename_no_replace(temp, to, err)) {
      e = err == EEXIST ? kErrorAlreadyExists : error_for_path(err, to);
    }
  }
  if (e != kErrorSuccess) {
    ::unlink(temp.c_str());
    return e;
  }
  ::unlink(from.c_str());
  return kErrorSuccess;
}

}  // namespace

std::uint32_t move_file(const fs::path& from, const fs::path& to, std::uint32_t flags) {
  const bool replace = (flags & kMoveReplaceExisting) != 0;
  const bool write_through = (flags & kMoveWriteThrough) != 0;
  struct stat src{};
  if (::lstat(from.c_str(), &src) != 0) return error_for_path(errno, from);
  struct stat dst{};
  if (::lstat(to.c_str(), &dst) == 0) {
    if (!replace) return kErrorAlreadyExists;
    // Windows never replaces a directory, nor replaces anything with one.
    if (S_ISDIR(dst.st_mode) || S_ISDIR(src.st_mode)) return kErrorAccessDenied;
    // An open target that does not share delete cannot be replaced.
    if (delete_blocked(dst)) return kErrorAccessDenied;
  }
  // Nor can an open source that does not share delete be renamed.
  if (delete_blocked(src)) return kErrorSharingViolation;
  if (write_through && S_ISREG(src.st_mode)) {
    if (auto e = sync_path(from, false); e != kErrorSuccess) return e;
  }
  int err = 0;
  bool moved;
  if (replace) {
    moved = ::rename(from.c_str(), to.c_str()) == 0;
    if (!moved) err = errno;
  } else {
    moved = rename_no_replace(from, to, err);
  }
  if (!moved) {
    if (err == EXDEV) {
      if ((flags & kMoveCopyAllowed) == 0 || !S_ISREG(src.st_mode)) return kErrorNotSameDevice;
      if (auto e = copy_across(from, to, replace, write_through); e != kErrorSuccess) return e;
    } else if (err == EEXIST) {
      return kErrorAlreadyExists;
    } else if (err == EISDIR || err == ENOTEMPTY) {
      return kErrorAccessDenied;
    } else {
      return error_for_path(err, to);
    }
  }
  if (write_through) return sync_path(to.parent_path(), true);
  return kErrorSuccess;
}

std::uint32_t replace_file_via_temp(const fs::path& target, const fs::path& temp, std::span<const std::uint8_t> bytes,
                                    bool write_through) {
  // A fresh, exclusive temp: a link planted under its name is removed, never followed.
  ::unlink(temp.c_str());
  auto h = create_new_file(temp);
  if (!h) return h.error;
  std::uint32_t e = h.value.write_all(bytes);
  if (e == kErrorSuccess && write_through) e = h.value.flush();
  h.value.close();
  if (e == kErrorSuccess) e = move_file(temp, target, kMoveReplaceExisting | (write_through ? kMoveWriteThrough : 0));
  if (e != kErrorSuccess) ::unlink(temp.c_str());
  return e;
}

std::uint32_t remove_file(const fs::path& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) return error_for_path(errno, path);
  if (S_ISDIR(st.st_mode)) return kErrorAccessDenied;
  if (delete_blocked(st)) return kErrorSharingViolation;
  if (::unlink(path.c_str()) != 0) return error_for_path(errno, path);
  return kErrorSuccess;
}

std::uint32_t remove_directory(const fs::path& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) return error_for_path(errno, path);
  if (!S_ISDIR(st.st_mode)) return kErrorDirectory;
  if (::rmdir(path.c_str()) != 0) {
    if (errno == ENOTEMPTY || errno == EEXIST) return kErrorDirNotEmpty;
    return error_for_path(errno, path);
  }
  return kErrorSuccess;
}

std::uint32_t make_directory(const fs::path& path) {
  if (::mkdir(path.c_str(), 0755) != 0) return error_for_path(errno, path);
  return kErrorSuccess;
}

Win32Result<std::uint32_t> file_attributes(const fs::path& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) return Win32Result<std::uint32_t>::failure(error_for_path(errno, path));
  bool link_to_dir = false;
  if (S_ISLNK(st.st_mode)) {
    struct stat target{};
    link_to_dir = ::stat(path.c_str(), &target) == 0 && S_ISDIR(target.st_mode);
  }
  return {attributes_from_mode(st.st_mode, link_to_dir)};
}

Win32Result<FileInfo> file_info(const fs::path& path) {
  auto a = file_attributes(path);
  if (!a) return Win32Result<FileInfo>::failure(a.error);
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) return Win32Result<FileInfo>::failure(error_for_path(errno, path));
  FileInfo info;
  info.attributes = a.value;
  // Windows reports no size for directories and links.
  info.size = S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0;
  info.last_write_time = st.st_mtim.tv_sec < 0 ? 0
                         : kFileTimeUnixEpoch + static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 10000000ull +
                               static_cast<std::uint64_t>(st.st_mtim.tv_nsec) / 100ull;
  return {info};
}

Win32Result<std::uint32_t> handle_attributes(const FileHandle& handle) {
  if (!handle.valid()) return Win32Result<std::uint32_t>::failure(kErrorInvalidHandle);
  struct stat st{};
  if (::fstat(handle.fd(), &st) != 0) return Win32Result<std::uint32_t>::failure(errno_error());
  return {attributes_from_mode(st.st_mode, false)};
}

bool is_directory_attributes(std::uint32_t a) {
  return a != kInvalidFileAttributes && (a & kFileAttributeDirectory) != 0;
}
bool is_reparse_attributes(std::uint32_t a) {
  return a != kInvalidFileAttributes && (a & kFileAttributeReparsePoint) != 0;
}

bool is_reparse_point(const FileHandle& handle) {
  auto a = handle_attributes(handle);
  return !a || is_reparse_attributes(a.value);
}

ComponentCheck check_components(const fs::path& root, const fs::path& relative) {
  ComponentCheck result;
  fs::path current = root;
  for (const fs::path& element : relative.relative_path()) {
    if (element.empty()) continue;
    current /= element;
    auto a = file_attributes(current);
    if (!a) {
      result.at = current;
      result.error = a.error;
      result.outcome = (a.error == kErrorFileNotFound || a.error == kErrorPathNotFound)
                           ? ComponentCheck::Outcome::kMissing
                           : ComponentCheck::Outcome::kError;
      return result;
    }
    if (is_reparse_attributes(a.value)) {
      result.at = current;
      result.outcome = ComponentCheck::Outcome::kReparsePoint;
      return result;
    }
  }
  return result;
}

Win32Result<fs::path> final_path(const FileHandle& handle) {
  using R = Win32Result<fs::path>;
  if (!handle.valid()) return R::failure(kErrorInvalidHandle);
  struct stat st{};
  if (::fstat(handle.fd(), &st) != 0) return R::failure(errno_error());
  // A deleted file has no path left; the kernel's " (deleted)" text is no path.
  if (st.st_nlink == 0 && !S_ISDIR(st.st_mode)) return R::failure(kErrorFileNotFound);
  const std::string link = "/proc/self/fd/" + std::to_string(handle.fd());
  std::string buf(256, '\0');
  for (;;) {
    const ssize_t n = ::readlink(link.c_str(), buf.data(), buf.size());
    if (n < 0) return R::failure(errno_error());
    if (static_cast<std::size_t>(n) < buf.size()) {
      buf.resize(static_cast<std::size_t>(n));
      break;
    }
    if (buf.size() >= (1u << 20)) return R::failure(kErrorFilenameExcedRange);
    buf.resize(buf.size() * 2);
  }
  if (buf.empty() || buf[0] != '/') return R::failure(kErrorInvalidHandle);  // socket:[…], pipe:[…]
  return {fs::path(buf)};
}

Win32Result<FileIdentity> file_identity(const FileHandle& handle) {
  using R = Win32Result<FileIdentity>;
  if (!handle.valid()) return R::failure(kErrorInvalidHandle);
  struct statx sx{};
  if (::statx(handle.fd(), "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0)
    return R::failure(errno_error());
  const mode_t mode = sx.stx_mode;
  if (S_ISDIR(mode) || S_ISLNK(mode) || sx.stx_nlink == 0) return R::failure(kErrorAccessDenied);
  FileIdentity id;
  id.volume_serial = (static_cast<std::uint64_t>(sx.stx_dev_major) << 32) | sx.stx_dev_minor;
  id.file_id = sx.stx_ino;
  id.end_of_file = sx.stx_size;
  id.allocation_size = sx.stx_blocks * 512ull;
  id.creation_time = (sx.stx_mask & STATX_BTIME) ? file_time_from(sx.stx_btime) : file_time_from(sx.stx_ctime);
  id.last_write_time = file_time_from(sx.stx_mtime);
  id.change_time = file_time_from(sx.stx_ctime);
  id.number_of_links = sx.stx_nlink;
  id.attributes = attributes_from_mode(mode, false);
  return {id};
}

fs::path full_path(const fs::path& path) {
  std::error_code ec;
  fs::path abs = fs::absolute(path, ec);
  if (ec) return path.lexically_normal();
  return abs.lexically_normal();
}

}  // namespace Brask::Platform
