// Owner-only files for key material and the per-user stores (registry, keys,
// data protection master key): atomic creation with mode 0600 and no window
// in which the file is readable by others, bounded reads, and a byte buffer
// that wipes itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

namespace Brask::Platform {

// A byte buffer for secrets; its contents are wiped before the memory is
// released.
class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(std::size_t size) : bytes_(size) {}
  explicit SecretBytes(std::span<const std::byte> data) : bytes_(data.begin(), data.end()) {}
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  SecretBytes(SecretBytes&& other) noexcept : bytes_(std::move(other.bytes_)) { other.bytes_.clear(); }
  SecretBytes& operator=(SecretBytes&& other) noexcept;
  ~SecretBytes() { wipe(); }

  void wipe();
  std::span<std::byte> span() { return bytes_; }
  std::span<const std::byte> span() const { return bytes_; }
  std::byte* data() { return bytes_.data(); }
  std::size_t size() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }

 private:
  std::vector<std::byte> bytes_;
};

// $XDG_CONFIG_HOME/brask, else ~/.config/brask.
std::filesystem::path user_config_folder();

// Creates `folder` and missing parents with mode 0700.
bool ensure_private_folder(const std::filesystem::path& folder);

// Writes `data` to a fresh temporary file created 0600 with O_EXCL, syncs it,
// then moves it to `path`. With `replace` false an existing file is kept and
// the call fails, so two writers never overwrite each other's key.
bool write_owner_only_file(const std::filesystem::path& path, std::span<const std::byte> data,
                           bool replace);

// The whole file when it is a regular file of at most `max_size` bytes
// (links are not followed). nullopt when missing or unreadable.
std::optional<SecretBytes> read_owner_file(const std::filesystem::path& path, std::size_t max_size);

bool file_exists(const std::filesystem::path& path);

}  // namespace Brask::Platform
