// Data protection for the current user, shaped like CryptProtectData /
// CryptUnprotectData with an entropy blob: a blob made for one entropy opens
// only with that entropy, and any change to it fails. Linux: AES-256-GCM
// (OpenSSL) under a per-user master key kept in an owner-only file, created
// on first use; the entropy is authenticated with the blob.
// Blob: "KVD1", 12-byte nonce, ciphertext, 16-byte tag.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <span>
#include <vector>

#include "platform/win32/key_storage_file.h"
#include "platform/win32/platform_types.h"

namespace Brask::Platform {

inline constexpr std::uint32_t kErrorInvalidData = 13;

class DataProtection {
 public:
  virtual ~DataProtection() = default;
  // kErrorSuccess, or kErrorAccessDenied when the master key cannot be made
  // or read.
  virtual std::uint32_t protect(std::span<const std::byte> plaintext, std::span<const std::byte> entropy,
                                std::vector<std::byte>& blob) = 0;
  // kErrorSuccess, or kErrorInvalidData for a wrong entropy, a damaged or
  // foreign blob, or a missing master key. `plaintext` is empty on failure.
  virtual std::uint32_t unprotect(std::span<const std::byte> blob, std::span<const std::byte> entropy,
                                  SecretBytes& plaintext) = 0;
};

class UserDataProtection final : public DataProtection {
 public:
  explicit UserDataProtection(std::filesystem::path master_key_file);
  // "protect.key" in the user's configuration folder.
  static std::filesystem::path default_master_key_file();

  std::uint32_t protect(std::span<const std::byte> plaintext, std::span<const std::byte> entropy,
                        std::vector<std::byte>& blob) override;
  std::uint32_t unprotect(std::span<const std::byte> blob, std::span<const std::byte> entropy,
                          SecretBytes& plaintext) override;

 private:
  // Loads the master key, creating it first when `create` is set.
  bool master_key(bool create);

  std::filesystem::path file_;
  std::mutex mutex_;
  SecretBytes key_;
};

}  // namespace Brask::Platform
