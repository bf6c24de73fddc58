#include "platform/win32/key_storage.h"

#include <cstring>
#include <string>
#include <vector>

#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include "platform/win32/key_storage_file.h"
#include "platform/win32/key_storage_vault.h"

namespace Brask::Platform {
namespace {

constexpr char kMagic[8] = {'K', 'V', 'O', 'K', 'E', 'Y', '1', '\0'};
constexpr std::size_t kHeaderSize = sizeof kMagic + 8;
// Bounds a key file read; a P-256 private key in DER is about 120 bytes.
constexpr std::size_t kMaxKeyFile = 4096;
constexpr std::uint32_t kDefaultKeyUsage = 0x00FFFFFF;  // every usage allowed
constexpr std::uint32_t kDefaultExportPolicy = 0;

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

bool equal_ignoring_case(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i], y = b[i];
    if (x >= u'A' && x <= u'Z') x = char16_t(x + 32);
    if (y >= u'A' && y <= u'Z') y = char16_t(y + 32);
    if (x != y) return false;
  }
  return true;
}

std::uint32_t get_u32(std::span<const std::byte> b, std::size_t at) {
  return std::to_integer<std::uint32_t>(b[at]) | std::to_integer<std::uint32_t>(b[at + 1]) << 8 |
         std::to_integer<std::uint32_t>(b[at + 2]) << 16 | std::to_integer<std::uint32_t>(b[at + 3]) << 24;
}

void put_u32(std::span<std::byte> b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = std::byte((v >> (8 * i)) & 0xFF);
}

SecurityStatus copy_out(std::span<const std::byte> value, std::span<std::byte> out, std::uint32_t& size) {
  size = std::uint32_t(value.size());
  if (out.empty()) return kNteSuccess;
  if (out.size() < value.size()) return kNteBufferTooSmall;
  std::memcpy(out.data(), value.data(), value.size());
  return kNteSuccess;
}

class SoftwareKey final : public StoredKey {
 public:
  SoftwareKey(std::shared_ptr<KeyVault> vault, std::string id, Pkey key, std::uint32_t export_policy,
              std::uint32_t usage, bool finalized)
      : vault_(std::move(vault)), id_(std::move(id)), key_(std::move(key)), export_policy_(export_policy), usage_(usage),
        finalized_(finalized) {}

  SecurityStatus set_property(std::u16string_view name, std::span<const std::byte> value) override {
    if (deleted_) return kNteInvalidHandle;
    if (value.size() != 4) return kNteInvalidParameter;
    std::uint32_t* target = equal_ignoring_case(name, kPropertyExportPolicy) ? &export_policy_
                            : equal_ignoring_case(name, kPropertyKeyUsage)   ? &usage_
                                                                             : nullptr;
    if (!target) return kNteNotSupported;
    std::uint32_t old = *target;
    *target = get_u32(value, 0);
    if (finalized_ && !persist(true)) {
      *target = old;
      return kNteFail;
    }
    return kNteSuccess;
  }

  SecurityStatus get_property(std::u16string_view name, std::span<std::byte> out, std::uint32_t& size) override {
    if (deleted_) return kNteInvalidHandle;
    std::byte value[4];
    if (equal_ignoring_case(name, kPropertyExportPolicy)) put_u32(value, 0, export_policy_);
    else if (equal_ignoring_case(name, kPropertyKeyUsage)) put_u32(value, 0, usage_);
    else return kNteNotSupported;
    return copy_out(value, out, size);
  }

  SecurityStatus finalize() override {
    if (deleted_) return kNteInvalidHandle;
    if (finalized_) return kNteBadKeyState;
    key_.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    if (!key_) return kNteFail;
    if (!persist(false)) {
      key_.reset();
      return vault_->exists(id_) ? kNteExists : kNteFail;
    }
    finalized_ = true;
    return kNteSuccess;
  }

  SecurityStatus export_key(std::u16string_view blob_type, std::span<std::byte> out, std::uint32_t& size) override {
    if (deleted_) return kNteInvalidHandle;
    if (!equal_ignoring_case(blob_type, kBlobEccPublic)) return kNteNotSupported;
    if (!finalized_) return kNteBadKeyState;
    unsigned char point[65];
    std::size_t length = 0;
    if (EVP_PKEY_get_octet_string_param(key_.get(), OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point, &length) != 1 ||
        length != 65 || point[0] != 0x04)
      return kNteFail;
    std::byte blob[kEccPublicBlobSize];
    put_u32(blob, 0, kEccPublicP256Magic);
    put_u32(blob, 4, 32);
    std::memcpy(blob + 8, point + 1, 64);
    return copy_out(blob, out, size);
  }

  SecurityStatus sign_hash(std::span<const std::byte> digest, std::span<std::byte> out, std::uint32_t& size) override {
    if (deleted_) return kNteInvalidHandle;
    if (!finalized_) return kNteBadKeyState;
    if (digest.empty()) return kNteInvalidParameter;
    if (!(usage_ & kKeyUsageSigning)) return kNtePermission;
    size = kP256SignatureSize;
    if (out.empty()) return kNteSuccess;
    if (out.size() < kP256SignatureSize) return kNteBufferTooSmall;

    SecurityStatus status = kNteFail;
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key_.get(), nullptr);
    unsigned char der[80];
    std::size_t der_length = sizeof der;
    if (ctx && EVP_PKEY_sign_init(ctx) == 1 &&
        EVP_PKEY_sign(ctx, der, &der_length, reinterpret_cast<const unsigned char*>(digest.data()),
                      digest.size()) == 1) {
      const unsigned char* p = der;
      ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &p, long(der_length));
      const BIGNUM *r = nullptr, *s = nullptr;
      if (sig) ECDSA_SIG_get0(sig, &r, &s);
      auto* o = reinterpret_cast<unsigned char*>(out.data());
      if (r && s && BN_bn2binpad(r, o, 32) == 32 && BN_bn2binpad(s, o + 32, 32) == 32) status = kNteSuccess;
      ECDSA_SIG_free(sig);
    }
    EVP_PKEY_CTX_free(ctx);
    if (status != kNteSuccess) std::memset(out.data(), 0, kP256SignatureSize);
    return status;
  }

  SecurityStatus delete_key() override {
    if (deleted_) return kNteInvalidHandle;
    deleted_ = true;
    key_.reset();
    if (!finalized_) return kNteSuccess;
    return vault_->remove(id_) ? kNteSuccess : kNteBadKeyset;
  }

 private:
  bool persist(bool replace) {
    unsigned char* der = nullptr;
    int length = i2d_PrivateKey(key_.get(), &der);
    if (length <= 0) return false;
    SecretBytes content(kHeaderSize + std::size_t(length));
    std::memcpy(content.data(), kMagic, sizeof kMagic);
    put_u32(content.span(), sizeof kMagic, export_policy_);
    put_u32(content.span(), sizeof kMagic + 4, usage_);
    std::memcpy(content.data() + kHeaderSize, der, std::size_t(length));
    OPENSSL_clear_free(der, std::size_t(length));
    return vault_->store(id_, content.span(), replace);
  }

  std::shared_ptr<KeyVault> vault_;
  std::string id_;
  Pkey key_;
  std::uint32_t export_policy_;
  std::uint32_t usage_;
  bool finalized_;
  bool deleted_ = false;
};

class SoftwareProvider final : public KeyStorageProvider {
 public:
  explicit SoftwareProvider(std::shared_ptr<KeyVault> vault) : vault_(std::move(vault)) {}

  SecurityStatus open_key(std::u16string_view name, std::unique_ptr<StoredKey>& key) override {
    key.reset();
    if (name.empty()) return kNteInvalidParameter;
    auto id = key_vault_id(name);
    if (!vault_->exists(id)) return kNteBadKeyset;
    auto content = vault_->load(id);
    if (!content) return kNteBadKeyset;
    auto bytes = content->span();
    if (bytes.size() <= kHeaderSize || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0) return kNteBadData;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + kHeaderSize);
    Pkey pkey(d2i_PrivateKey(EVP_PKEY_EC, nullptr, &p, long(bytes.size() - kHeaderSize)));
    if (!pkey || EVP_PKEY_get_bits(pkey.get()) != 256) return kNteBadData;
    key = std::make_unique<SoftwareKey>(vault_, id, std::move(pkey), get_u32(bytes, sizeof kMagic),
                                        get_u32(bytes, sizeof kMagic + 4), true);
    return kNteSuccess;
  }

  SecurityStatus create_key(std::u16string_view algorithm, std::u16string_view name,
                            std::unique_ptr<StoredKey>& key) override {
    key.reset();
    if (name.empty()) return kNteInvalidParameter;
    if (algorithm != kAlgorithmEcdsaP256) return kNteNotSupported;
    auto id = key_vault_id(name);
    if (vault_->exists(id)) return kNteExists;
    key = std::make_unique<SoftwareKey>(vault_, id, nullptr, kDefaultExportPolicy, kDefaultKeyUsage, false);
    return kNteSuccess;
  }

 private:
  std::shared_ptr<KeyVault> vault_;
};

class FileVault final : public KeyVault {
 public:
  explicit FileVault(std::filesystem::path folder) : folder_(std::move(folder)) {}
  bool exists(const std::string& id) override { return file_exists(path(id)); }
  std::optional<SecretBytes> load(const std::string& id) override { return read_owner_file(path(id), kMaxKeyFile); }
  bool store(const std::string& id, std::span<const std::byte> data, bool replace) override {
    return write_owner_only_file(path(id), data, replace);
  }
  bool remove(const std::string& id) override {
    std::error_code ec;
    return std::filesystem::remove(path(id), ec);
  }

 private:
  std::filesystem::path path(const std::string& id) const { return folder_ / (id + ".key"); }
  std::filesystem::path folder_;
};

}  // namespace

// The id of a key: a hash of its case-folded name, so no name can reach
// outside the key folder.
std::string key_vault_id(std::u16string_view name) {
  std::vector<unsigned char> folded;
  for (char16_t c : name) {
    if (c >= u'A' && c <= u'Z') c = char16_t(c + 32);
    folded.push_back(static_cast<unsigned char>(c & 0xFF));
    folded.push_back(static_cast<unsigned char>(c >> 8));
  }
  unsigned char digest[32];
  unsigned int length = 0;
  EVP_Digest(folded.data(), folded.size(), digest, &length, EVP_sha256(), nullptr);
  std::string hex;
  for (unsigned i = 0; i < length; ++i) {
    hex += "0123456789abcdef"[digest[i] >> 4];
    hex += "0123456789abcdef"[digest[i] & 15];
  }
  return hex;
}

std::unique_ptr<KeyStorageProvider> make_software_provider(std::shared_ptr<KeyVault> vault) {
  return std::make_unique<SoftwareProvider>(std::move(vault));
}

FileKeyStorage::FileKeyStorage(std::filesystem::path folder) : folder_(std::move(folder)) {}

std::filesystem::path FileKeyStorage::default_folder() { return user_config_folder() / "keys"; }

SecurityStatus FileKeyStorage::open_provider(std::u16string_view name,
                                             std::unique_ptr<KeyStorageProvider>& provider) {
  provider.reset();
  if (name == kPlatformCryptoProvider) return kNteDeviceNotReady;
  if (name != kSoftwareKeyStorageProvider) return kNteProviderNotFound;
  provider = make_software_provider(std::make_shared<FileVault>(folder_));
  return kNteSuccess;
}

}  // namespace Brask::Platform
