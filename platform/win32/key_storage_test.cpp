/*
 * Checks the key storage contract through the same interfaces for two implementations,
 * FileKeyStorage on a temporary folder and the in-memory FakeKeyStorage. The helpers carry a key
 * through its life: open a provider, create the key, set its properties, finalize it, then export
 * and sign. Signatures are checked by a separate OpenSSL path that sees just the exported public
 * blob. The tests pin exact status codes, since callers tell a missing, damaged, unfinished or
 * deleted key apart by them.
 */
#include "platform/win32/key_storage.h"

#include <gtest/gtest.h>

#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <fstream>

#include "platform/win32/test_temp_folder.h"

namespace Brask::Platform {
namespace {

constexpr std::u16string_view kKeyName = u"Brask.DeviceIdentity.Software.ECDSA-P256.v1";

// Property values travel as four little-endian bytes: 0x12345678 becomes 78 56 34 12.
std::array<std::byte, 4> u32le(std::uint32_t v) {
  return {std::byte(v & 0xFF), std::byte((v >> 8) & 0xFF), std::byte((v >> 16) & 0xFF), std::byte(v >> 24)};
}

std::unique_ptr<KeyStorageProvider> software(KeyStorage& storage) {
  std::unique_ptr<KeyStorageProvider> provider;
  EXPECT_EQ(storage.open_provider(kSoftwareKeyStorageProvider, provider), kNteSuccess);
  return provider;
}

// The properties are set before finalize(), and the returned key is ready to export and sign.
std::unique_ptr<StoredKey> create_signing_key(KeyStorageProvider& provider, std::u16string_view name) {
  std::unique_ptr<StoredKey> key;
  EXPECT_EQ(provider.create_key(kAlgorithmEcdsaP256, name, key), kNteSuccess);
  EXPECT_EQ(key->set_property(kPropertyExportPolicy, u32le(0)), kNteSuccess);
  EXPECT_EQ(key->set_property(kPropertyKeyUsage, u32le(kKeyUsageSigning)), kNteSuccess);
  EXPECT_EQ(key->finalize(), kNteSuccess);
  return key;
}

std::array<std::byte, kEccPublicBlobSize> public_blob(StoredKey& key) {
  std::array<std::byte, kEccPublicBlobSize> blob{};
  std::uint32_t size = 0;
  EXPECT_EQ(key.export_key(kBlobEccPublic, blob, size), kNteSuccess);
  EXPECT_EQ(size, kEccPublicBlobSize);
  return blob;
}

// Verifies r || s over `digest` with the X || Y from an exported blob, as the
// game server would.
bool verify(std::span<const std::byte> blob, std::span<const std::byte> digest, std::span<const std::byte> rs) {
  // 0x04 marks an uncompressed point, followed by X and Y of 32 bytes each, which makes 65. The
  // coordinates start at offset 8 of the blob, after its header, so the blob must hold at least 72
  // bytes.
  unsigned char point[65] = {0x04};
  std::memcpy(point + 1, blob.data() + 8, 64);
  OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
  OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0);
  OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point);
  OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
  EVP_PKEY* pkey = nullptr;
  EVP_PKEY_fromdata_init(ctx);
  EVP_PKEY_fromdata(ctx, &pkey, EVP_PKEY_PUBLIC_KEY, params);
  ECDSA_SIG* sig = ECDSA_SIG_new();
  // ECDSA_SIG_set0 takes ownership of both numbers, so ECDSA_SIG_free below releases them and they
  // must not be freed here.
  ECDSA_SIG_set0(sig, BN_bin2bn(reinterpret_cast<const unsigned char*>(rs.data()), 32, nullptr),
                 BN_bin2bn(reinterpret_cast<const unsigned char*>(rs.data()) + 32, 32, nullptr));
  unsigned char* der = nullptr;
  // EVP_PKEY_verify expects a DER signature, not the raw 64 bytes. With `der` null, i2d_ECDSA_SIG
  // allocates the buffer, hence the OPENSSL_free.
  int der_length = i2d_ECDSA_SIG(sig, &der);
  EVP_PKEY_CTX* vctx = EVP_PKEY_CTX_new(pkey, nullptr);
  // Only a result of 1 is a match; a wrong signature gives 0 and an error can be negative, so both
  // end up as false.
  bool ok = EVP_PKEY_verify_init(vctx) == 1 &&
            EVP_PKEY_verify(vctx, der, std::size_t(der_length), reinterpret_cast<const unsigned char*>(digest.data()),
                            digest.size()) == 1;
  EVP_PKEY_CTX_free(vctx);
  OPENSSL_free(der);
  ECDSA_SIG_free(sig);
  EVP_PKEY_free(pkey);
  EVP_PKEY_CTX_free(ctx);
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(bld);
  return ok;
}

// The platform provider is known but not ready, while an unknown name is not found. Both must
// leave `provider` null.
TEST(KeyStorage, PlatformProviderIsUnavailableAndUnknownProviderNotFound) {
  TempFolder folder;
  FileKeyStorage storage(folder.path);
  std::unique_ptr<KeyStorageProvider> provider;
  EXPECT_EQ(storage.open_provider(kPlatformCryptoProvider, provider), kNteDeviceNotReady);
  EXPECT_FALSE(provider);
  EXPECT_EQ(storage.open_provider(u"Some Other Provider", provider), kNteProviderNotFound);
  EXPECT_FALSE(provider);
}

TEST(KeyStorage, CreatedKeyPersistsExportsAndSignsVerifiably) {
  TempFolder folder;
  std::array<std::byte, kEccPublicBlobSize> blob;
  {
    // This scope destroys the storage, provider and key, so the second half of the test can get
    // the key only from the files.
    FileKeyStorage storage(folder.path / "keys");
    auto provider = software(storage);
    std::unique_ptr<StoredKey> missing;
    EXPECT_EQ(provider->open_key(kKeyName, missing), kNteBadKeyset);
    auto key = create_signing_key(*provider, kKeyName);
    std::uint32_t size = 0;
    EXPECT_EQ(key->export_key(kBlobEccPublic, {}, size), kNteSuccess);
    EXPECT_EQ(size, kEccPublicBlobSize) << "size query";
    // One byte less than the 72 of a full blob, 8 of header and 64 of coordinates.
    std::byte small[71];
    EXPECT_EQ(key->export_key(kBlobEccPublic, small, size), kNteBufferTooSmall);
    // `small` is too short as well, yet the expected status is kNteNotSupported, so the blob type
    // has to be judged before the buffer size.
    EXPECT_EQ(key->export_key(u"ECCPRIVATEBLOB", small, size), kNteNotSupported) << "private key never leaves";
    blob = public_blob(*key);
  }
  // The header is the four characters of the P-256 public key magic, then the coordinate length,
  // whose low byte is 32.
  EXPECT_EQ(std::memcmp(blob.data(), "ECS1", 4), 0);
  EXPECT_EQ(std::to_integer<int>(blob[4]), 32);
  // Fails if the 64 coordinate bytes are all zero, as in a blob with a header but no key.
  EXPECT_NE(std::count(blob.begin() + 8, blob.end(), std::byte{0}), 64);

  // A later run opens the same key, with its properties.
  FileKeyStorage storage(folder.path / "keys");
  auto provider = software(storage);
  std::unique_ptr<StoredKey> key;
  ASSERT_EQ(provider->open_key(kKeyName, key), kNteSuccess);
  EXPECT_EQ(public_blob(*key), blob);
  std::byte value[4];
  std::uint32_t size = 0;
  ASSERT_EQ(key->get_property(kPropertyExportPolicy, value, size), kNteSuccess);
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(std::to_integer<int>(value[0]), 0);
  ASSERT_EQ(key->get_property(kPropertyKeyUsage, value, size), kNteSuccess);
  EXPECT_EQ(std::to_integer<int>(value[0]), 2);
  EXPECT_EQ(key->get_property(u"Unknown", value, size), kNteNotSupported);

  std::array<std::byte, 32> digest;
  // Gives 32 different bytes, from 1 at index 0 to 218 at index 31.
  for (std::size_t i = 0; i < digest.size(); ++i) digest[i] = std::byte(i * 7 + 1);
  std::array<std::byte, 64> signature{};
  ASSERT_EQ(key->sign_hash(digest, signature, size), kNteSuccess);
  EXPECT_EQ(size, 64u);
  EXPECT_TRUE(verify(blob, digest, signature));
  // Flips one bit, turning the first byte from 1 to 0, which must be enough to break the
  // signature.
  digest[0] ^= std::byte{1};
  EXPECT_FALSE(verify(blob, digest, signature)) << "signature binds the digest";
}

TEST(KeyStorage, KeyFilesAreOwnerOnlyAndNamesCannotLeaveTheFolder) {
  TempFolder folder;
  auto keys = folder.path / "keys";
  FileKeyStorage storage(keys);
  auto provider = software(storage);
  create_signing_key(*provider, kKeyName);
  // Taken as a path below `keys`, this name would end up beside the temporary folder. The count of
  // two files in `keys` shows that it stayed inside.
  create_signing_key(*provider, u"../../escape");
  std::size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(keys)) {
    struct stat st;
    ASSERT_EQ(::stat(entry.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << entry.path();
    ++count;
  }
  EXPECT_EQ(count, 2u);
  // `keys` itself is the one entry expected in the temporary folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path), {}), 1);
  struct stat st;
  ASSERT_EQ(::stat(keys.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// Follows one key from creation to deletion and checks what is refused in each state: no export or
// signing before finalize(), no second creation under a persisted name, and nothing more through
// the handle after deletion.
TEST(KeyStorage, LifecycleErrors) {
  TempFolder folder;
  FileKeyStorage storage(folder.path);
  auto provider = software(storage);
  std::unique_ptr<StoredKey> key;
  EXPECT_EQ(provider->create_key(u"RSA", kKeyName, key), kNteNotSupported);

  ASSERT_EQ(provider->create_key(kAlgorithmEcdsaP256, kKeyName, key), kNteSuccess);
  std::array<std::byte, 64> out{};
  std::uint32_t size = 0;
  EXPECT_EQ(key->export_key(kBlobEccPublic, out, size), kNteBadKeyState);
  // The digest is a view of `out`, which just saves a second array; 32 bytes is a valid length, so
  // the status comes from the key's state.
  EXPECT_EQ(key->sign_hash(std::span(out).first(32), out, size), kNteBadKeyState);
  std::unique_ptr<StoredKey> other;
  EXPECT_EQ(provider->open_key(kKeyName, other), kNteBadKeyset) << "not persisted before finalize";
  ASSERT_EQ(key->finalize(), kNteSuccess);
  EXPECT_EQ(provider->create_key(kAlgorithmEcdsaP256, kKeyName, other), kNteExists);
  // The key is finalized by now, so it is the empty digest that gets refused.
  EXPECT_EQ(key->sign_hash({}, out, size), kNteInvalidParameter);

  // Two creators racing for one name: the second finalize loses, the first key stays.
  std::unique_ptr<StoredKey> a, b;
  // Both creations succeed because neither key is persisted yet, which leaves the decision to
  // finalize().
  ASSERT_EQ(provider->create_key(kAlgorithmEcdsaP256, u"race", a), kNteSuccess);
  ASSERT_EQ(provider->create_key(kAlgorithmEcdsaP256, u"race", b), kNteSuccess);
  ASSERT_EQ(a->finalize(), kNteSuccess);
  EXPECT_EQ(b->finalize(), kNteExists);
  ASSERT_EQ(provider->open_key(u"RACE", other), kNteSuccess) << "names ignore case";
  // The blob matches that of `a`, so the losing finalize() did not replace the stored key.
  EXPECT_EQ(public_blob(*other), public_blob(*a));

  ASSERT_EQ(key->delete_key(), kNteSuccess);
  EXPECT_EQ(key->sign_hash(std::span(out).first(32), out, size), kNteInvalidHandle);
  EXPECT_EQ(key->delete_key(), kNteInvalidHandle);
  EXPECT_EQ(provider->open_key(kKeyName, other), kNteBadKeyset);
}

TEST(KeyStorage, UsageWithoutSigningRefusesToSign) {
  TempFolder folder;
  FileKeyStorage storage(folder.path);
  auto provider = software(storage);
  std::unique_ptr<StoredKey> key;
  ASSERT_EQ(provider->create_key(kAlgorithmEcdsaP256, kKeyName, key), kNteSuccess);
  ASSERT_EQ(key->set_property(kPropertyKeyUsage, u32le(1)), kNteSuccess);  // decrypt only
  ASSERT_EQ(key->finalize(), kNteSuccess);
  std::array<std::byte, 64> out{};
  std::uint32_t size = 0;
  EXPECT_EQ(key->sign_hash(std::span(out).first(32), out, size), kNtePermission);
  // The value must be four bytes long, so three are refused.
  EXPECT_EQ(key->set_property(kPropertyKeyUsage, std::span(out).first(3)), kNteInvalidParameter);
}

// Opening a damaged key must give kNteBadData and not the kNteBadKeyset of an absent one, so that
// a caller can tell the two apart.
TEST(KeyStorage, DamagedKeyFileIsBadDataNotMissing) {
  TempFolder folder;
  FileKeyStorage storage(folder.path);
  auto provider = software(storage);
  create_signing_key(*provider, kKeyName);
  // The folder holds a single file, so the first entry is the key file and the test need not know
  // how its name is formed.
  auto file = std::filesystem::directory_iterator(folder.path)->path();
  auto size = std::filesystem::file_size(file);
  struct Case {
    const char* what;
    std::uintmax_t keep;
  } const cases[] = {{"header only", 16}, {"truncated key", size - 10}, {"empty", 0}};
  for (const auto& c : cases) {
    std::filesystem::resize_file(file, c.keep);
    std::unique_ptr<StoredKey> key;
    EXPECT_EQ(provider->open_key(kKeyName, key), kNteBadData) << c.what;
    EXPECT_FALSE(key);
  }
}

TEST(FakeKeyStorage, BehavesLikeTheSoftwareProviderAndKeepsKeysAcrossObjects) {
  FakeKeyStorage storage;
  std::unique_ptr<KeyStorageProvider> provider;
  EXPECT_EQ(storage.open_provider(kPlatformCryptoProvider, provider), kNteDeviceNotReady);
  EXPECT_EQ(storage.open_provider(u"Nope", provider), kNteProviderNotFound);
  provider = software(storage);
  std::array<std::byte, kEccPublicBlobSize> blob;
  {
    // The handle ends with this scope, so the open further down has to find the key in the vault.
    auto key = create_signing_key(*provider, kKeyName);
    blob = public_blob(*key);
  }
  EXPECT_TRUE(storage.has_key(kSoftwareKeyStorageProvider, kKeyName));
  // The two providers have separate vaults, so a key made in one does not show up in the other.
  EXPECT_FALSE(storage.has_key(kPlatformCryptoProvider, kKeyName));
  std::unique_ptr<StoredKey> key;
  // The provider is a temporary that dies at the end of this statement, so the lines below also
  // show that a key stays usable without it.
  ASSERT_EQ(software(storage)->open_key(kKeyName, key), kNteSuccess);
  EXPECT_EQ(public_blob(*key), blob);
  std::array<std::byte, 32> digest{};
  digest[0] = std::byte{1};
  std::array<std::byte, 64> signature{};
  std::uint32_t size = 0;
  ASSERT_EQ(key->sign_hash(digest, signature, size), kNteSuccess);
  EXPECT_TRUE(verify(blob, digest, signature));
}

TEST(FakeKeyStorage, InjectedFailuresAndLiveObjects) {
  FakeKeyStorage storage;
  // A working TPM, whose key opening fails with a code other than "not found".
  storage.set_provider_status(kPlatformCryptoProvider, kNteSuccess);
  // Injected while the provider is still closed; the fault belongs to the provider's name and so
  // applies once it is opened.
  storage.fail(kPlatformCryptoProvider, KeyOperation::OpenKey, kNteFail);
  {
    std::unique_ptr<KeyStorageProvider> tpm;
    ASSERT_EQ(storage.open_provider(kPlatformCryptoProvider, tpm), kNteSuccess);
    std::unique_ptr<StoredKey> key;
    EXPECT_EQ(tpm->open_key(kKeyName, key), kNteFail);
    EXPECT_FALSE(key);
    // Just the provider counts, as the failed open made no key object.
    EXPECT_EQ(storage.live_objects(), 1u);

    struct Case {
      KeyOperation op;
      SecurityStatus status;
    } const cases[] = {{KeyOperation::SetProperty, kNteBadKeyState}, {KeyOperation::Finalize, kNteDeviceNotReady}};
    for (const auto& c : cases) {
      storage.fail(kPlatformCryptoProvider, c.op, c.status);
      // Creation still works because a fault covers one operation. It also releases the key of the
      // previous round before making the new one.
      ASSERT_EQ(tpm->create_key(kAlgorithmEcdsaP256, kKeyName, key), kNteSuccess);
      SecurityStatus got = c.op == KeyOperation::SetProperty ? key->set_property(kPropertyKeyUsage, u32le(2))
                                                             : key->finalize();
      EXPECT_EQ(got, c.status);
      // Neither case gets as far as a completed finalize() on the inner key, so nothing may have
      // been stored.
      EXPECT_FALSE(storage.has_key(kPlatformCryptoProvider, kKeyName));
      storage.fail(kPlatformCryptoProvider, c.op, kNteSuccess);
    }
    // The provider and the key from the last round; both are released as the scope ends.
    EXPECT_EQ(storage.live_objects(), 2u);
  }
  EXPECT_EQ(storage.live_objects(), 0u) << "every handle freed";

  // A malformed public blob, as a broken provider might hand out.
  std::vector<std::byte> bad(kEccPublicBlobSize);
  // Claims 48-byte coordinates where a P-256 blob has 32; the other bytes stay zero.
  bad[4] = std::byte{48};
  storage.replace_public_blob(kSoftwareKeyStorageProvider, bad);
  auto provider = software(storage);
  auto key = create_signing_key(*provider, kKeyName);
  std::array<std::byte, kEccPublicBlobSize> out{};
  std::uint32_t size = 0;
  ASSERT_EQ(key->export_key(kBlobEccPublic, out, size), kNteSuccess);
  // The fake must pass the blob on unchanged, leaving its rejection to the code that consumes it.
  EXPECT_EQ(std::vector<std::byte>(out.begin(), out.end()), bad);
}

}  // namespace
}  // namespace Brask::Platform
