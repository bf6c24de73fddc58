/*
 * Carries out single file operations for the cache through the platform layer and turns failures
 * into exceptions, except in remove_entry. To replace a cached file, the bytes go to another name
 * with create_new_file and replace_file then moves them over the final one.
 */
#include "client/runtime/resource_cache_files.h"

#include <stdexcept>
#include <string>
#include <system_error>

#include "platform/win32/files.h"

namespace Brask::Client::CacheFiles {
namespace {

// The move failure carries a Windows error number; this category words it.
class WindowsErrorCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "windows"; }
    std::string message(int code) const override {
        // Error categories take a signed int, so the code goes back to the unsigned type of the
        // constants; replace_file makes the opposite cast.
        switch (static_cast<std::uint32_t>(code)) {
            case Platform::kErrorFileNotFound: return "The system cannot find the file specified.";
            case Platform::kErrorPathNotFound: return "The system cannot find the path specified.";
            case Platform::kErrorAccessDenied: return "Access is denied.";
            case Platform::kErrorNotSameDevice: return "The system cannot move the file to a different disk drive.";
            case Platform::kErrorSharingViolation:
                return "The process cannot access the file because it is being used by another process.";
            case Platform::kErrorDiskFull:
            case Platform::kErrorHandleDiskFull: return "There is not enough space on the disk.";
            case Platform::kErrorAlreadyExists: return "Cannot create a file when that file already exists.";
            case Platform::kErrorFilenameExcedRange: return "The filename or extension is too long.";
            default: return "Windows error " + std::to_string(code);
        }
    }
};

// An error code keeps only a pointer to its category and compares categories by address, so this
// must be one static object.
const std::error_category& windows_error_category() {
    static const WindowsErrorCategory category;
    return category;
}

}  // namespace

// Unreadable attributes give false, so false means only that no reparse point was seen, not that
// the entry exists.
bool is_link(const std::filesystem::path& path) {
    const auto attributes = Platform::file_attributes(path);
    return attributes.ok() && Platform::is_reparse_attributes(attributes.value);
}

void remove_entry(const std::filesystem::path& path) noexcept {
    (void)Platform::remove_file(path);
}

void create_new_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    auto created = Platform::create_new_file(path);
    if (!created.ok()) throw std::runtime_error("Cannot create resource cache file");
    Platform::FileHandle file = std::move(created.value);
    // Flushed before the move, so a crash never leaves a short file under the final name.
    if (file.write_all(bytes) != Platform::kErrorSuccess || file.flush() != Platform::kErrorSuccess) {
        throw std::runtime_error("Cannot write resource cache file");
    }
    file.close();
}

void replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    // Without the replace flag an existing target would make the move fail. Copying is not asked
    // for, so both names must lie on one volume; otherwise the move fails with the "different disk
    // drive" message.
    const std::uint32_t error =
        Platform::move_file(from, to, Platform::kMoveReplaceExisting | Platform::kMoveWriteThrough);
    if (error != Platform::kErrorSuccess) {
        throw std::system_error(static_cast<int>(error), windows_error_category(),
                                "Atomic resource cache replacement failed");
    }
}

}  // namespace Brask::Client::CacheFiles
