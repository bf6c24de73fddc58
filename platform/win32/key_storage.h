// Persisted signing keys by name in a named storage provider, shaped like the
// NCrypt calls the device identity uses: open the provider, open / create /
// finalise / delete a key, the "Export Policy" and "Key Usage" properties,
// export of the ECC public blob, and signing of a digest. Results are the
// NTE_* status numbers the callers tell apart.
// Providers here: the platform (TPM) provider reports itself unavailable; the
// software provider keeps ECDSA P-256 keys (OpenSSL) in owner-only files, one
// per key name, under a folder of the user's configuration.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Brask::Platform {

using SecurityStatus = std::uint32_t;
inline constexpr SecurityStatus kNteSuccess = 0;
inline constexpr SecurityStatus kNteBadData = 0x80090005;
inline constexpr SecurityStatus kNteBadKeyState = 0x8009000B;
inline constexpr SecurityStatus kNteNoKey = 0x8009000D;
inline constexpr SecurityStatus kNteExists = 0x8009000F;
inline constexpr SecurityStatus kNteNotFound = 0x80090011;
inline constexpr SecurityStatus kNteBadKeyset = 0x80090016;
inline constexpr SecurityStatus kNteProviderNotFound = 0x8009001E;  // NTE_PROV_DLL_NOT_FOUND
inline constexpr SecurityStatus kNteFail = 0x80090020;
inline constexpr SecurityStatus kNteInvalidHandle = 0x80090026;
inline constexpr SecurityStatus kNteInvalidParameter = 0x80090027;
inline constexpr SecurityStatus kNteBufferTooSmall = 0x80090028;
inline constexpr SecurityStatus kNteNotSupported = 0x80090029;
inline constexpr SecurityStatus kNtePermission = 0x80090010;        // NTE_PERM
inline constexpr SecurityStatus kNteDeviceNotReady = 0x80090030;

inline constexpr std::u16string_view kPlatformCryptoProvider = u"Microsoft Platform Crypto Provider";
inline constexpr std::u16string_view kSoftwareKeyStorageProvider = u"Microsoft Software Key Storage Provider";
inline constexpr std::u16string_view kAlgorithmEcdsaP256 = u"ECDSA_P256";
inline constexpr std::u16string_view kPropertyExportPolicy = u"Export Policy";
inline constexpr std::u16string_view kPropertyKeyUsage = u"Key Usage";
inline constexpr std::u16string_view kBlobEccPublic = u"ECCPUBLICBLOB";
inline constexpr std::uint32_t kKeyUsageSigning = 2;  // NCRYPT_ALLOW_SIGNING_FLAG
// ECC public blob: magic "ECS1" (P-256 signing), key length 32, then X and Y
// big-endian.
inline constexpr std::uint32_t kEccPublicP256Magic = 0x31534345;
inline constexpr std::size_t kEccPublicBlobSize = 72;
inline constexpr std::size_t kP256SignatureSize = 64;  // r then s, 32 bytes each, big-endian

// One key. Calls on a deleted key return kNteInvalidHandle. Freeing the
// object is NCryptFreeObject.
class StoredKey {
 public:
  virtual ~StoredKey() = default;
  // 4-byte little-endian values; stored with the key (persisted).
  virtual SecurityStatus set_property(std::u16string_view name, std::span<const std::byte> value) = 0;
  // Empty `out` asks for the size. kNteNotSupported for an unknown name,
  // kNteBufferTooSmall when `out` is too small.
  virtual SecurityStatus get_property(std::u16string_view name, std::span<std::byte> out,
                                      std::uint32_t& size) = 0;
  // Generates and persists a key made with create_key. kNteExists when
  // another writer persisted the name meanwhile.
  virtual SecurityStatus finalize() = 0;
  // Only kBlobEccPublic (kNteNotSupported otherwise); empty `out` asks for
  // the size. kNteBadKeyState before finalize.
  virtual SecurityStatus export_key(std::u16string_view blob_type, std::span<std::byte> out,
                                    std::uint32_t& size) = 0;
  // ECDSA over `digest` into r || s. kNtePermission when the key's usage does
  // not allow signing; kNteInvalidParameter for an empty digest.
  virtual SecurityStatus sign_hash(std::span<const std::byte> digest, std::span<std::byte> out,
                                   std::uint32_t& size) = 0;
  // Removes the persisted key; the object is unusable afterwards.
  virtual SecurityStatus delete_key() = 0;
};

class KeyStorageProvider {
 public:
  virtual ~KeyStorageProvider() = default;
  // kNteBadKeyset when no key of that name is persisted, kNteBadData when its
  // file is damaged.
  virtual SecurityStatus open_key(std::u16string_view name, std::unique_ptr<StoredKey>& key) = 0;
  // A new, not yet finalised key. kNteExists when the name is taken,
  // kNteNotSupported for another algorithm than kAlgorithmEcdsaP256.
  virtual SecurityStatus create_key(std::u16string_view algorithm, std::u16string_view name,
                                    std::unique_ptr<StoredKey>& key) = 0;
};

class KeyStorage {
 public:
  virtual ~KeyStorage() = default;
  // kNteDeviceNotReady for kPlatformCryptoProvider (no TPM here),
  // kNteProviderNotFound for an unknown name.
  virtual SecurityStatus open_provider(std::u16string_view name,
                                       std::unique_ptr<KeyStorageProvider>& provider) = 0;
};

class FileKeyStorage final : public KeyStorage {
 public:
  // Key files live in `folder` (created 0700).
  explicit FileKeyStorage(std::filesystem::path folder);
  // "keys" in the user's configuration folder.
  static std::filesystem::path default_folder();
  SecurityStatus open_provider(std::u16string_view name,
                               std::unique_ptr<KeyStorageProvider>& provider) override;

 private:
  std::filesystem::path folder_;
};

enum class KeyOperation { OpenKey, CreateKey, SetProperty, GetProperty, Finalize, Export, Sign, Delete };

// In-memory key storage for tests: the software provider's real P-256 keys in
// memory, providers that can be made available or failing, and failures
// injected per provider and operation. Keys outlive the provider and key
// objects, as persisted keys do, until the fake is destroyed.
class FakeKeyStorage final : public KeyStorage {
 public:
  // Like the real storage: the software provider opens, the platform
  // provider reports kNteDeviceNotReady.
  FakeKeyStorage();
  ~FakeKeyStorage() override;
  SecurityStatus open_provider(std::u16string_view name,
                               std::unique_ptr<KeyStorageProvider>& provider) override;

  // kNteSuccess makes a provider available (a working TPM for the platform
  // provider); any other status makes opening it fail with that status.
  void set_provider_status(std::u16string_view provider, SecurityStatus status);
  // Every later `operation` on the provider's objects fails with `status`;
  // kNteSuccess clears the failure.
  void fail(std::u16string_view provider, KeyOperation operation, SecurityStatus status);
  // Export hands out this blob (e.g. a malformed one) instead of the key's.
  void replace_public_blob(std::u16string_view provider, std::vector<std::byte> blob);
  bool has_key(std::u16string_view provider, std::u16string_view key_name) const;
  // Provider and key objects not yet freed: 0 once a caller freed them all.
  std::size_t live_objects() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace Brask::Platform
