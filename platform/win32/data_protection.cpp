/*
 * Seals and opens byte strings with AES-256-GCM under one 32-byte key per object. protect and
 * unprotect both take the mutex and then call master_key, which reads the key file once and caches
 * the result in key_; protect alone may create the file. The entropy is covered by the tag but not
 * stored in the blob, so the caller must supply it again.
 */
#include "platform/win32/data_protection.h"

#include <climits>
#include <cstring>

#include <openssl/evp.h>
#include <openssl/rand.h>

namespace Brask::Platform {
namespace {

constexpr unsigned char kMagic[4] = {'K', 'V', 'D', '1'};
constexpr std::size_t kKeySize = 32;
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
constexpr std::size_t kOverhead = sizeof kMagic + kNonceSize + kTagSize;

const unsigned char* u8(const std::byte* p) { return reinterpret_cast<const unsigned char*>(p); }
unsigned char* u8(std::byte* p) { return reinterpret_cast<unsigned char*>(p); }

// Frees the context on every return path. Allocation can yield null, so both users test ctx first.
struct CipherContext {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  ~CipherContext() { EVP_CIPHER_CTX_free(ctx); }
};

}  // namespace

UserDataProtection::UserDataProtection(std::filesystem::path master_key_file)
    : file_(std::move(master_key_file)) {}

std::filesystem::path UserDataProtection::default_master_key_file() {
  return user_config_folder() / "protect.key";
}

// The caller must hold mutex_, since key_ is filled here without a lock. The second pass serves a
// process that lost the race to create the file: its write fails, and it then reads the winner's
// key.
bool UserDataProtection::master_key(bool create) {
  if (key_.size() == kKeySize) return true;
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (auto existing = read_owner_file(file_, kKeySize)) {
      // A master key file of another size is damaged; it is never replaced,
      // since blobs made with it would be lost.
      if (existing->size() != kKeySize) return false;
      key_ = std::move(*existing);
      return true;
    }
    if (!create || file_exists(file_)) return false;
    SecretBytes fresh(kKeySize);
    if (RAND_priv_bytes(u8(fresh.data()), int(kKeySize)) != 1) return false;
    // Without replacing: if another process made the key first, use theirs.
    if (write_owner_only_file(file_, fresh.span(), false)) {
      // The key is adopted only once it is on disk; blobs made with an unsaved key could not be
      // opened later.
      key_ = std::move(fresh);
      return true;
    }
  }
  return false;
}

std::uint32_t UserDataProtection::protect(std::span<const std::byte> plaintext, std::span<const std::byte> entropy,
                                          std::vector<std::byte>& blob) {
  blob.clear();
  // OpenSSL takes these lengths as int. Leaving room for the 32 bytes of overhead also keeps the
  // finished blob within the INT_MAX limit in unprotect.
  if (plaintext.size() > INT_MAX - kOverhead || entropy.size() > INT_MAX) return kErrorInvalidParameter;
  std::lock_guard lock(mutex_);
  if (!master_key(true)) return kErrorAccessDenied;
  std::vector<std::byte> out(kOverhead + plaintext.size());
  std::memcpy(out.data(), kMagic, sizeof kMagic);
  std::byte* nonce = out.data() + sizeof kMagic;
  std::byte* body = nonce + kNonceSize;
  // GCM loses its protection if a nonce repeats under one key, so each blob gets a new random one.
  if (RAND_bytes(u8(nonce), int(kNonceSize)) != 1) return kErrorAccessDenied;
  CipherContext c;
  int n = 0;
  // Order matters: updates with a null output add authenticated data and must precede the
  // plaintext, and the tag can be fetched only after the final call. 12 bytes is GCM's default
  // nonce length, so none is set.
  bool ok = c.ctx && EVP_EncryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, u8(key_.data()), u8(nonce)) == 1 &&
            EVP_EncryptUpdate(c.ctx, nullptr, &n, kMagic, sizeof kMagic) == 1 &&
            (entropy.empty() || EVP_EncryptUpdate(c.ctx, nullptr, &n, u8(entropy.data()), int(entropy.size())) == 1) &&
            (plaintext.empty() ||
             EVP_EncryptUpdate(c.ctx, u8(body), &n, u8(plaintext.data()), int(plaintext.size())) == 1) &&
            EVP_EncryptFinal_ex(c.ctx, u8(body) + plaintext.size(), &n) == 1 &&
            EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, int(kTagSize), u8(body) + plaintext.size()) == 1;
  if (!ok) return kErrorAccessDenied;
  blob = std::move(out);
  return kErrorSuccess;
}

std::uint32_t UserDataProtection::unprotect(std::span<const std::byte> blob, std::span<const std::byte> entropy,
                                            SecretBytes& plaintext) {
  plaintext.wipe();
  if (blob.size() < kOverhead || blob.size() > INT_MAX || entropy.size() > INT_MAX ||
      std::memcmp(blob.data(), kMagic, sizeof kMagic) != 0)
    return kErrorInvalidData;
  std::lock_guard lock(mutex_);
  if (!master_key(false)) return kErrorInvalidData;
  const std::byte* nonce = blob.data() + sizeof kMagic;
  const std::byte* body = nonce + kNonceSize;
  // Cannot wrap, as blobs under 32 bytes were rejected above; a blob of exactly 32 bytes holds an
  // empty plaintext.
  std::size_t length = blob.size() - kOverhead;
  std::vector<unsigned char> tag(u8(body + length), u8(body + length) + kTagSize);
  SecretBytes out(length);
  CipherContext c;
  int n = 0;
  // Authenticated data must go in as in protect, magic first, then entropy. The tag is set before
  // the final call, which compares it.
  bool ok = c.ctx && EVP_DecryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, u8(key_.data()), u8(nonce)) == 1 &&
            EVP_DecryptUpdate(c.ctx, nullptr, &n, kMagic, sizeof kMagic) == 1 &&
            (entropy.empty() || EVP_DecryptUpdate(c.ctx, nullptr, &n, u8(entropy.data()), int(entropy.size())) == 1) &&
            (length == 0 || EVP_DecryptUpdate(c.ctx, u8(out.data()), &n, u8(body), int(length)) == 1) &&
            EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, int(kTagSize), tag.data()) == 1 &&
            EVP_DecryptFinal_ex(c.ctx, u8(out.data()) + length, &n) == 1;
  if (!ok) return kErrorInvalidData;  // `out` wipes the unauthenticated bytes
  plaintext = std::move(out);
  return kErrorSuccess;
}

}  // namespace Brask::Platform
