// Files: whole-file reads and writes, appends, temp-then-move replacement,
// MoveFileEx-style moves, exclusive creation without following links,
// Windows-shaped opens (access, share mode, disposition, no-follow), attribute
// and reparse-point queries, the final path and identity of an open file.
// Every failure is reported as a Windows error number (platform_types.h).
//
// Share modes hold among the handles of this process as on Windows: an open
// that an existing handle does not share (or whose own share mode excludes an
// existing handle) fails with kErrorSharingViolation without truncating
// anything; a file open without kShareDelete cannot be renamed or deleted
// (kErrorSharingViolation) nor replaced by a move (kErrorAccessDenied).
// Attributes-only handles take no part.
//
// Linux differences: other processes' handles are not seen, so sharing
// between processes is advisory; a symbolic link is what Windows calls a reparse point;
// the final path comes from /proc/self/fd; the identity is st_dev + st_ino;
// creation time is statx birth time where the file system keeps it, else the
// status-change time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win32/platform_types.h"

namespace Brask::Platform {

// Largest file read_file takes unless the caller says otherwise.
inline constexpr std::uint64_t kDefaultReadLimit = 512ull * 1024 * 1024;

enum class FileAccess { kAttributesOnly, kRead, kWrite, kReadWrite, kAppend };

// Share flags as Windows spells them (enforced within this process).
inline constexpr std::uint32_t kShareRead = 1;
inline constexpr std::uint32_t kShareWrite = 2;
inline constexpr std::uint32_t kShareDelete = 4;

enum class FileDisposition {
  kCreateNew,         // fails with kErrorFileExists when the name exists
  kCreateAlways,      // creates or truncates
  kOpenExisting,      // fails with kErrorFileNotFound / kErrorPathNotFound
  kOpenAlways,        // opens or creates
  kTruncateExisting,  // opens and truncates; the file must exist
};

struct OpenOptions {
  FileAccess access = FileAccess::kRead;
  std::uint32_t share = kShareRead | kShareWrite;
  FileDisposition disposition = FileDisposition::kOpenExisting;
  // Open the link itself rather than its target (FILE_FLAG_OPEN_REPARSE_POINT).
  // A data open of a link then fails; an attributes-only open gets the link.
  bool no_follow = false;
  // Allow directories to be opened (FILE_FLAG_BACKUP_SEMANTICS).
  bool backup_semantics = false;
  // Every write reaches the disk before it returns (FILE_FLAG_WRITE_THROUGH).
  bool write_through = false;
  // Permission bits of a file this open creates.
  std::uint32_t create_mode = 0644;
};

// An open file; closes on destruction. Move-only.
class FileHandle {
 public:
  FileHandle() = default;
  explicit FileHandle(int fd, std::uint32_t share = kShareRead | kShareWrite) : fd_(fd), share_(share) {}
  ~FileHandle();
  FileHandle(FileHandle&& other) noexcept;
  FileHandle& operator=(FileHandle&& other) noexcept;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;

  bool valid() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  std::uint32_t share_mode() const { return share_; }
  void close();

  // Reads up to out.size() bytes; 0 at the end of the file.
  Win32Result<std::size_t> read(std::span<std::uint8_t> out);
  // Writes every byte or fails.
  std::uint32_t write_all(std::span<const std::uint8_t> bytes);
  Win32Result<std::uint64_t> seek(std::uint64_t offset);
  // Cuts the file at the handle's position (SetEndOfFile).
  std::uint32_t set_end_of_file();
  Win32Result<std::uint64_t> size() const;
  // Flushes data and metadata to the disk (FlushFileBuffers).
  std::uint32_t flush();
  // A second handle on the same open file (DuplicateHandle).
  Win32Result<FileHandle> duplicate() const;

 private:
  int fd_ = -1;
  std::uint32_t share_ = 0;
};

Win32Result<FileHandle> open_file(const std::filesystem::path& path, const OpenOptions& options);

// Creates a new file for writing; fails when anything, a link included, has
// the name (O_CREAT|O_EXCL|O_NOFOLLOW).
Win32Result<FileHandle> create_new_file(const std::filesystem::path& path, std::uint32_t mode = 0644);

Win32Result<std::vector<std::uint8_t>> read_file(const std::filesystem::path& path,
                                                 std::uint64_t max_bytes = kDefaultReadLimit);
Win32Result<std::string> read_text_file(const std::filesystem::path& path,
                                        std::uint64_t max_bytes = kDefaultReadLimit);

// Creates or truncates the file and writes the bytes; write_through also
// flushes them to the disk.
std::uint32_t write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                         bool write_through = false);
std::uint32_t write_file(const std::filesystem::path& path, std::string_view text, bool write_through = false);
// The same end state as write_file, without emptying the file first: the
// bytes overwrite it from the start and the file is then cut at their end
// (OPEN_ALWAYS, WriteFile, SetEndOfFile). Emptying a file frees its blocks,
// which can wait on the disk (a discard, a flush at close); a rewrite of a
// status file from a thread that must not wait on the disk uses this.
std::uint32_t rewrite_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);
std::uint32_t rewrite_file(const std::filesystem::path& path, std::string_view text);
// Appends at the end, creating the file when missing.
std::uint32_t append_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);
std::uint32_t append_file(const std::filesystem::path& path, std::string_view text);

// MoveFileEx flags.
inline constexpr std::uint32_t kMoveReplaceExisting = 1;
inline constexpr std::uint32_t kMoveCopyAllowed = 2;
inline constexpr std::uint32_t kMoveWriteThrough = 8;

// Moves a file. Without kMoveReplaceExisting an existing target fails with
// kErrorAlreadyExists; a directory target fails with kErrorAccessDenied;
// across file systems it fails with kErrorNotSameDevice unless
// kMoveCopyAllowed. kMoveWriteThrough flushes the file and the target's
// folder before returning.
std::uint32_t move_file(const std::filesystem::path& from, const std::filesystem::path& to,
                        std::uint32_t flags);

// Writes the bytes to temp (created or truncated), then moves temp over
// target with replace-existing (and write-through when asked). On failure
// the temporary file is removed and target is untouched.
std::uint32_t replace_file_via_temp(const std::filesystem::path& target, const std::filesystem::path& temp,
                                    std::span<const std::uint8_t> bytes, bool write_through);

// DeleteFile: a directory fails with kErrorAccessDenied.
std::uint32_t remove_file(const std::filesystem::path& path);
// RemoveDirectory: must be empty (kErrorDirNotEmpty).
std::uint32_t remove_directory(const std::filesystem::path& path);
// CreateDirectory (named apart from std::filesystem for ADL): an existing name fails with kErrorAlreadyExists.
std::uint32_t make_directory(const std::filesystem::path& path);

// GetFileAttributes of the name itself (a link is not followed): directory,
// reparse point (a symbolic link; with the directory bit when it points at a
// directory), read-only when the owner cannot write, normal otherwise.
Win32Result<std::uint32_t> file_attributes(const std::filesystem::path& path);
Win32Result<std::uint32_t> handle_attributes(const FileHandle& handle);

// GetFileAttributesEx: attributes, size and last write time of the name
// itself (a link is not followed).
struct FileInfo {
  std::uint32_t attributes = 0;
  std::uint64_t size = 0;
  std::uint64_t last_write_time = 0;  // FILETIME units
};
Win32Result<FileInfo> file_info(const std::filesystem::path& path);
bool is_directory_attributes(std::uint32_t attributes);
bool is_reparse_attributes(std::uint32_t attributes);
// True when the handle is a link, and also when it cannot be queried.
bool is_reparse_point(const FileHandle& handle);

// The walk over every component below root.
struct ComponentCheck {
  enum class Outcome { kClean, kReparsePoint, kMissing, kError };
  Outcome outcome = Outcome::kClean;
  std::filesystem::path at;   // the component that ended the walk
  std::uint32_t error = kErrorSuccess;
};
// Appends each element of relative to root in turn and reads its attributes;
// stops at the first link, missing element or failure. Root is not examined.
ComponentCheck check_components(const std::filesystem::path& root, const std::filesystem::path& relative);

// GetFinalPathNameByHandle: the path the open file has now.
Win32Result<std::filesystem::path> final_path(const FileHandle& handle);

struct FileIdentity {
  std::uint64_t volume_serial = 0;  // st_dev
  std::uint64_t file_id = 0;        // st_ino
  std::uint64_t end_of_file = 0;
  std::uint64_t allocation_size = 0;
  std::uint64_t creation_time = 0;     // FILETIME units
  std::uint64_t last_write_time = 0;   // FILETIME units
  std::uint64_t change_time = 0;       // FILETIME units
  std::uint32_t number_of_links = 0;
  std::uint32_t attributes = 0;
  bool operator==(const FileIdentity&) const = default;
};
// Fails with kErrorAccessDenied for a directory or a link.
Win32Result<FileIdentity> file_identity(const FileHandle& handle);

// GetFullPathName: the absolute, lexically normal form of a path.
std::filesystem::path full_path(const std::filesystem::path& path);

// The Windows error for a failed call on path: ENOENT is kErrorPathNotFound
// when the parent folder is missing too, as Windows reports it.
std::uint32_t error_for_path(int err, const std::filesystem::path& path);

}  // namespace Brask::Platform
