/*
 * Adapts the platform file layer to what audio admission needs, turning a failed platform result
 * into an empty optional, false, an empty string or an empty handle, so callers get no error code.
 * Both open functions share one helper that refuses to follow a final link. Size, identity, seek
 * and read calls first ask allowed(), which lets an installed test hook fail them; the other calls
 * do not consult it. The hook is process-wide state guarded by hook_mutex, and the atomic hooked
 * flag spares calls the lock while no hook is set.
 */
#include "client/audio/audio_file_system.h"

#include <atomic>
#include <limits>
#include <mutex>
#include <span>

namespace Brask::Audio {

namespace P = Brask::Platform;

std::optional<PathAttributes> read_path_attributes(const std::string& path) {
    const auto attributes = P::file_attributes(path);
    if (!attributes) return std::nullopt;
    return PathAttributes{P::is_directory_attributes(attributes.value), P::is_reparse_attributes(attributes.value)};
}

namespace {

std::mutex hook_mutex;
FileCallHook hook;
std::atomic<bool> hooked{false};

// False when a test's hook fails this call.
bool allowed(FileCall call) {
    // Pairs with the release store in set_file_call_hook_for_testing.
    if (!hooked.load(std::memory_order_acquire)) return true;
    std::lock_guard lock(hook_mutex);
    // The hook may have been removed between the flag check and the lock, hence the null test. It
    // runs with hook_mutex held, so a hook must not itself make a hooked call or replace the hook:
    // the mutex is not recursive.
    return !hook || hook(call);
}

// Opens an existing path without following a final link; an empty handle when it cannot.
FileHandle open_existing_no_follow(const std::string& path, P::FileAccess access, bool backup_semantics) {
    P::OpenOptions options;
    options.access = access;
    options.share = P::kShareRead;
    options.disposition = P::FileDisposition::kOpenExisting;
    options.no_follow = true;
    options.backup_semantics = backup_semantics;
    auto opened = P::open_file(path, options);
    return opened ? std::move(opened.value) : FileHandle{};
}

}  // namespace

FileHandle open_directory_no_follow(const std::string& path) {
    // Windows gives out a handle to a directory only with backup semantics.
    return open_existing_no_follow(path, P::FileAccess::kAttributesOnly, true);
}

FileHandle open_file_no_follow(const std::string& path) {
    return open_existing_no_follow(path, P::FileAccess::kRead, false);
}

bool handle_is_reparse_point(const FileHandle& handle) { return P::is_reparse_point(handle); }

std::string final_path_of(const FileHandle& handle) {
    const auto path = P::final_path(handle);
    return path ? path.value.string() : std::string{};
}

std::optional<std::uint64_t> file_size_of(const FileHandle& handle) {
    if (!allowed(FileCall::size)) return std::nullopt;
    const auto size = handle.size();
    if (!size) return std::nullopt;
    return size.value;
}

bool read_file_identity(const FileHandle& handle, FileIdentity& identity) {
    if (!allowed(FileCall::identity)) return false;
    const auto read = P::file_identity(handle);
    if (!read) return false;
    const P::FileIdentity& id = read.value;
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    // Zero links means the file was deleted while still open. The sizes are unsigned here but
    // signed in FileIdentity, so a value above 2^63 - 1 would turn negative in the casts below.
    // Checking before the first assignment leaves identity untouched on failure.
    if (P::is_directory_attributes(id.attributes) || id.number_of_links == 0 || id.end_of_file > kMax || id.allocation_size > kMax)
        return false;
    identity.volume_serial = id.volume_serial;
    identity.file_id_low = id.file_id;
    identity.file_id_high = 0;
    identity.end_of_file = static_cast<std::int64_t>(id.end_of_file);
    identity.allocation_size = static_cast<std::int64_t>(id.allocation_size);
    identity.creation_time = static_cast<std::int64_t>(id.creation_time);
    identity.last_write_time = static_cast<std::int64_t>(id.last_write_time);
    identity.change_time = static_cast<std::int64_t>(id.change_time);
    identity.attributes = id.attributes;
    return true;
}

bool seek_file(FileHandle& handle, std::uint64_t offset) {
    if (!allowed(FileCall::seek)) return false;
    return handle.valid() && handle.seek(offset);
}

std::optional<std::size_t> read_file(FileHandle& handle, std::span<std::uint8_t> out) {
    if (!allowed(FileCall::read) || !handle.valid()) return std::nullopt;
    const auto got = handle.read(out);
    if (!got) return std::nullopt;
    return got.value;
}

std::optional<std::size_t> read_file_at(FileHandle& handle, std::uint64_t offset, void* buffer, std::size_t size) {
    if (!allowed(FileCall::read_at)) return std::nullopt;
    // Seeks on the handle directly, so a hook sees one read_at and no seek. The position moves,
    // and a later read_file continues after these bytes.
    if (!handle.valid() || !handle.seek(offset)) return std::nullopt;
    const auto got = handle.read(std::span<std::uint8_t>(static_cast<std::uint8_t*>(buffer), size));
    if (!got) return std::nullopt;
    return got.value;
}

FileHandle duplicate_handle(const FileHandle& handle) {
    auto duplicate = handle.duplicate();
    return duplicate ? std::move(duplicate.value) : FileHandle{};
}


void set_file_call_hook_for_testing(FileCallHook new_hook) {
    std::lock_guard lock(hook_mutex);
    hook = std::move(new_hook);
    // Stored after the hook is in place; an empty function converts to false and restores the
    // lock-free path.
    hooked.store(static_cast<bool>(hook), std::memory_order_release);
}

}  // namespace Brask::Audio
