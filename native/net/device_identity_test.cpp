#include "native/net/device_identity.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "common/session_labels.h"
#include "common/sha256.h"
#include "platform/win32/key_storage.h"
#include "platform/win32/registry.h"
#include "platform/win32/test_temp_folder.h"
#include "testing/peers/game_server/proof_check.h"

namespace Brask {
namespace {

using namespace Platform;

// Counts record reads, so a test sees whether the registry was consulted.
class CountingRegistry final : public Registry {
 public:
  std::uint32_t get_value(std::u16string_view key, std::u16string_view name, RegistryValue& out) override {
    ++reads;
    return inner.get_value(key, name, out);
  }
  std::uint32_t set_value(std::u16string_view key, std::u16string_view name, const RegistryValue& value) override {
    return inner.set_value(key, name, value);
  }
  std::uint32_t delete_value(std::u16string_view key, std::u16string_view name) override {
    return inner.delete_value(key, name);
  }
  MemoryRegistry inner;
  int reads = 0;
};

std::optional<std::u16string> record(Registry& registry) {
  return registry.get_string(kDeviceIdentityRegistryKey, kDeviceIdentityRegistryValue);
}

std::u16string widen(std::string_view text) { return std::u16string(text.begin(), text.end()); }

std::uint32_t property(FakeKeyStorage& storage, std::u16string_view provider_name, std::u16string_view key_name,
                       std::u16string_view property_name) {
  std::unique_ptr<KeyStorageProvider> provider;
  EXPECT_EQ(storage.open_provider(provider_name, provider), kNteSuccess);
  std::unique_ptr<StoredKey> key;
  EXPECT_EQ(provider->open_key(key_name, key), kNteSuccess);
  std::array<std::byte, 4> value{};
  std::uint32_t size = 0;
  EXPECT_EQ(key->get_property(property_name, value, size), kNteSuccess);
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | std::to_integer<std::uint32_t>(value[std::size_t(i)]);
  return v;
}

TEST(DeviceIdentity, FirstRunWithATpmCreatesTheHardwareKeyAndRecordsIt) {
  FakeKeyStorage storage;
  storage.set_provider_status(kPlatformCryptoProvider, kNteSuccess);
  CountingRegistry registry;
  DeviceIdentity identity(storage, registry);
  ASSERT_TRUE(identity.ensure());
  EXPECT_TRUE(identity.is_hardware_backed());
  EXPECT_EQ(identity.serial(), device_serial_for(identity.public_key()));
  EXPECT_EQ(record(registry), u"v1|tpm|" + widen(identity.serial()));
  EXPECT_TRUE(storage.has_key(kPlatformCryptoProvider, kHardwareDeviceKeyName));
  EXPECT_FALSE(storage.has_key(kSoftwareKeyStorageProvider, kSoftwareDeviceKeyName));
  EXPECT_EQ(property(storage, kPlatformCryptoProvider, kHardwareDeviceKeyName, kPropertyExportPolicy), 0U);
  EXPECT_EQ(property(storage, kPlatformCryptoProvider, kHardwareDeviceKeyName, kPropertyKeyUsage), 2U);
  // A second call answers at once, without the registry.
  const int reads = registry.reads;
  EXPECT_TRUE(identity.ensure());
  EXPECT_EQ(registry.reads, reads);
}

TEST(DeviceIdentity, WithoutATpmTheSoftwareKeyIsMadeAndALaterRunOpensTheSameOne) {
  FakeKeyStorage storage;
  MemoryRegistry registry;
  std::string serial;
  {
    DeviceIdentity identity(storage, registry);
    ASSERT_TRUE(identity.ensure());
    EXPECT_FALSE(identity.is_hardware_backed());
    serial = identity.serial();
    EXPECT_EQ(record(registry), u"v1|software|" + widen(serial));
  }
  EXPECT_EQ(storage.live_objects(), 0U) << "handles are freed with the identity";
  DeviceIdentity again(storage, registry);
  ASSERT_TRUE(again.ensure());
  EXPECT_EQ(again.serial(), serial);
  // The serial is the server's own derivation from the public key.
  Testing::Bytes64 key{};
  std::copy(again.public_key().begin(), again.public_key().end(), key.begin());
  EXPECT_EQ(Testing::server_device_serial(key), serial);
}

TEST(DeviceIdentity, RealKeysInOwnerOnlyFilesSurviveTheProcessAndSignVerifiably) {
  TempFolder folder;
  std::string serial;
  {
    FileKeyStorage storage(folder.path / "keys");
    FileRegistry registry(folder.path / "registry.dat");
    DeviceIdentity identity(storage, registry);
    ASSERT_TRUE(identity.ensure());
    serial = identity.serial();
  }
  for (const auto& entry : std::filesystem::directory_iterator(folder.path / "keys")) {
    struct stat st {};
    ASSERT_EQ(::stat(entry.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0U) << entry.path();
  }
  FileKeyStorage storage(folder.path / "keys");
  FileRegistry registry(folder.path / "registry.dat");
  DeviceIdentity identity(storage, registry);
  ASSERT_TRUE(identity.ensure());
  EXPECT_EQ(identity.serial(), serial);

  std::array<std::uint8_t, 32> nonce{};
  nonce.fill(0x5A);
  DeviceSignature signature{};
  ASSERT_TRUE(identity.sign_challenge(35, 0x0102030405060708ULL, nonce, "00112233445566778899aabb", "Rook", signature));
  Testing::Bytes64 key{};
  std::copy(identity.public_key().begin(), identity.public_key().end(), key.begin());
  const Testing::Bytes32 digest = Testing::server_proof_digest(35, 0x0102030405060708ULL, nonce, key, serial,
                                                               "00112233445566778899aabb", "Rook");
  Testing::Bytes64 rs{};
  std::copy(signature.begin(), signature.end(), rs.begin());
  EXPECT_TRUE(Testing::server_verify_signature(key, digest, rs));
  EXPECT_EQ(build_device_proof_digest(35, 0x0102030405060708ULL, nonce, identity.public_key(), serial,
                                      "00112233445566778899aabb", "Rook"),
            digest);
}

TEST(DeviceIdentity, AnOpenErrorOtherThanNotFoundStopsWithoutTryingTheSoftwareKey) {
  FakeKeyStorage storage;
  storage.set_provider_status(kPlatformCryptoProvider, kNteSuccess);
  storage.fail(kPlatformCryptoProvider, KeyOperation::OpenKey, kNteFail);
  MemoryRegistry registry;
  DeviceIdentity identity(storage, registry);
  EXPECT_FALSE(identity.ensure());
  EXPECT_FALSE(storage.has_key(kSoftwareKeyStorageProvider, kSoftwareDeviceKeyName));
  EXPECT_FALSE(record(registry));
  EXPECT_EQ(storage.live_objects(), 0U);
}

TEST(DeviceIdentity, ARecordWhoseKeyWasDeletedFailsForGoodAndMakesNoNewKey) {
  FakeKeyStorage storage;
  MemoryRegistry registry;
  const std::u16string text = u"v1|software|0123456789abcdef0123456789abcdef";
  registry.set_string(kDeviceIdentityRegistryKey, kDeviceIdentityRegistryValue, text);
  DeviceIdentity identity(storage, registry);
  EXPECT_FALSE(identity.ensure());
  EXPECT_FALSE(storage.has_key(kSoftwareKeyStorageProvider, kSoftwareDeviceKeyName));
  EXPECT_EQ(record(registry), text);
}

TEST(DeviceIdentity, ARecordOfAnotherKeysSerialIsRefused) {
  FakeKeyStorage storage;
  MemoryRegistry registry;
  {
    DeviceIdentity first(storage, registry);
    ASSERT_TRUE(first.ensure());
  }
  registry.set_string(kDeviceIdentityRegistryKey, kDeviceIdentityRegistryValue,
                      u"v1|software|0123456789abcdef0123456789abcdef");
  DeviceIdentity identity(storage, registry);
  EXPECT_FALSE(identity.ensure());
  EXPECT_FALSE(identity.is_ready());
  EXPECT_EQ(storage.live_objects(), 0U);
}

TEST(DeviceIdentity, InvalidRecordsFailWithoutOpeningOrCreatingAnything) {
  struct Case {
    const char* what;
    RegistryType type;
    std::u16string text;
  };
  const std::u16string serial = u"0123456789abcdef0123456789abcdef";
  const Case cases[] = {
      {"upper-case serial", RegistryType::String, u"v1|tpm|0123456789ABCDEF0123456789ABCDEF"},
      {"31 characters", RegistryType::String, u"v1|tpm|" + serial.substr(1)},
      {"33 characters", RegistryType::String, u"v1|tpm|" + serial + u"0"},
      {"expandable string", RegistryType::ExpandString, u"v1|tpm|" + serial},
      {"unknown prefix", RegistryType::String, u"v2|tpm|" + serial},
      {"short text", RegistryType::String, u"v1|tp"},
      {"too long for the buffer", RegistryType::String, u"v1|software|" + serial + std::u16string(60, u'0')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeKeyStorage storage;
    MemoryRegistry registry;
    RegistryValue value{c.type, {}};
    for (char16_t u : c.text) {
      value.data.push_back(std::byte(u & 0xFF));
      value.data.push_back(std::byte(u >> 8));
    }
    value.data.push_back(std::byte{0});
    value.data.push_back(std::byte{0});
    registry.set_value(kDeviceIdentityRegistryKey, kDeviceIdentityRegistryValue, value);
    EXPECT_EQ(read_device_identity_record(registry).status, DeviceIdentityRecord::Status::Invalid);
    DeviceIdentity identity(storage, registry);
    EXPECT_FALSE(identity.ensure());
    EXPECT_FALSE(storage.has_key(kSoftwareKeyStorageProvider, kSoftwareDeviceKeyName));
    EXPECT_FALSE(storage.has_key(kPlatformCryptoProvider, kHardwareDeviceKeyName));
  }
}

TEST(DeviceIdentity, KeysThatCannotBeCompletedAreDeletedAgain) {
  struct Case {
    const char* what;
    KeyOperation operation;
  };
  const Case cases[] = {{"finalise", KeyOperation::Finalize},
                        {"set property", KeyOperation::SetProperty},
                        {"export", KeyOperation::Export}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeKeyStorage storage;
    storage.fail(kSoftwareKeyStorageProvider, c.operation, kNteFail);
    MemoryRegistry registry;
    DeviceIdentity identity(storage, registry);
    EXPECT_FALSE(identity.ensure());
    EXPECT_FALSE(storage.has_key(kSoftwareKeyStorageProvider, kSoftwareDeviceKeyName));
    EXPECT_FALSE(record(registry));
    EXPECT_EQ(storage.live_objects(), 0U);
  }
}

TEST(DeviceIdentity, MalformedPublicBlobsAreRefused) {
  std::vector<std::byte> wrong_length(kEccPublicBlobSize, std::byte{7});
  const std::uint8_t header_31[8] = {0x45, 0x43, 0x53, 0x31, 31, 0, 0, 0};
  std::memcpy(wrong_length.data(), header_31, 8);
  std::vector<std::byte> zero_point(kEccPublicBlobSize, std::byte{0});
  const std::uint8_t header_32[8] = {0x45, 0x43, 0x53, 0x31, 32, 0, 0, 0};
  std::memcpy(zero_point.data(), header_32, 8);
  for (const auto& blob : {wrong_length, zero_point}) {
    FakeKeyStorage storage;
    storage.replace_public_blob(kSoftwareKeyStorageProvider, blob);
    MemoryRegistry registry;
    DeviceIdentity identity(storage, registry);
    EXPECT_FALSE(identity.ensure());
    EXPECT_FALSE(storage.has_key(kSoftwareKeyStorageProvider, kSoftwareDeviceKeyName));
  }
}

TEST(DeviceIdentity, AnExistingKeyThatAllowsExportIsNeverUsed) {
  FakeKeyStorage storage;
  {
    std::unique_ptr<KeyStorageProvider> provider;
    ASSERT_EQ(storage.open_provider(kSoftwareKeyStorageProvider, provider), kNteSuccess);
    std::unique_ptr<StoredKey> key;
    ASSERT_EQ(provider->create_key(kAlgorithmEcdsaP256, kSoftwareDeviceKeyName, key), kNteSuccess);
    const std::array<std::byte, 4> allow{std::byte{1}, {}, {}, {}};
    ASSERT_EQ(key->set_property(kPropertyExportPolicy, allow), kNteSuccess);
    ASSERT_EQ(key->finalize(), kNteSuccess);
  }
  MemoryRegistry registry;
  DeviceIdentity identity(storage, registry);
  EXPECT_FALSE(identity.ensure());
  EXPECT_FALSE(record(registry));
}

TEST(DeviceIdentity, SigningRefusesAnEmptyChallengeWithAZeroSignature) {
  FakeKeyStorage storage;
  MemoryRegistry registry;
  DeviceIdentity identity(storage, registry);
  ASSERT_TRUE(identity.ensure());
  std::array<std::uint8_t, 32> nonce{};
  DeviceSignature signature;
  signature.fill(0xEE);
  EXPECT_FALSE(identity.sign_challenge(35, 1, nonce, "00112233445566778899aabb", "Rook", signature));
  EXPECT_EQ(signature, DeviceSignature{});
  nonce[31] = 1;
  signature.fill(0xEE);
  EXPECT_FALSE(identity.sign_challenge(35, 0, nonce, "00112233445566778899aabb", "Rook", signature));
  EXPECT_EQ(signature, DeviceSignature{});
  storage.fail(kSoftwareKeyStorageProvider, KeyOperation::Sign, kNteFail);
  EXPECT_FALSE(identity.sign_challenge(35, 1, nonce, "00112233445566778899aabb", "Rook", signature));
  EXPECT_EQ(signature, DeviceSignature{});
  DeviceIdentity released(storage, registry);
  EXPECT_FALSE(released.sign_challenge(35, 1, nonce, "00112233445566778899aabb", "Rook", signature));
}

TEST(DeviceProofDigest, CoversEveryFieldInItsPlace) {
  std::array<std::uint8_t, 32> nonce{};
  for (std::size_t i = 0; i < nonce.size(); ++i) nonce[i] = std::uint8_t(i);
  DevicePublicKey key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = std::uint8_t(0x80 + i);
  std::vector<std::uint8_t> expected(Net::kDeviceProofLabel.begin(), Net::kDeviceProofLabel.end());
  const std::uint8_t fixed[] = {0, 35, 1, 2, 3, 4, 5, 6, 7, 8};
  expected.insert(expected.end(), std::begin(fixed), std::end(fixed));
  expected.insert(expected.end(), nonce.begin(), nonce.end());
  expected.insert(expected.end(), key.begin(), key.end());
  for (std::string_view text : {std::string_view("0123456789abcdef0123456789abcdef"),
                                std::string_view("00112233445566778899aabb"), std::string_view("Rook")}) {
    expected.push_back(std::uint8_t(text.size()));
    expected.insert(expected.end(), text.begin(), text.end());
  }
  EXPECT_EQ(expected.size(), 130U + 32 + 24 + 4);
  EXPECT_EQ(build_device_proof_digest(35, 0x0102030405060708ULL, nonce, key, "0123456789abcdef0123456789abcdef",
                                      "00112233445566778899aabb", "Rook"),
            sha256(expected));
}

// The version goes in big-endian, both of its bytes: a version past 255 moves the first.
TEST(DeviceProofDigest, VersionIsBigEndianInBothBytes) {
  const std::array<std::uint8_t, 32> nonce{};
  const DevicePublicKey key{};
  for (const std::uint16_t version : {std::uint16_t(0x0100), std::uint16_t(0x1234), std::uint16_t(0xFFFF)}) {
    std::vector<std::uint8_t> expected(Net::kDeviceProofLabel.begin(), Net::kDeviceProofLabel.end());
    expected.insert(expected.end(), {std::uint8_t(version >> 8), std::uint8_t(version & 0xFF)});
    expected.insert(expected.end(), 8 + 32 + key.size(), 0);
    expected.insert(expected.end(), {1, 's', 1, 'v', 1, 'p'});
    EXPECT_EQ(build_device_proof_digest(version, 0, nonce, key, "s", "v", "p"), sha256(expected)) << version;
  }
}

// The prefix is one byte: a text of 256 bytes or more carries its length's low byte.
TEST(DeviceProofDigest, LongTextsCarryTheirLengthsLowByte) {
  const std::array<std::uint8_t, 32> nonce{};
  const DevicePublicKey key{};
  for (const std::size_t size : {std::size_t(255), std::size_t(256), std::size_t(257), std::size_t(1000)}) {
    const std::string name(size, 'n');
    std::vector<std::uint8_t> expected(Net::kDeviceProofLabel.begin(), Net::kDeviceProofLabel.end());
    expected.insert(expected.end(), 10 + 32 + key.size(), 0);
    expected.insert(expected.end(), {1, 's', 1, 'v', std::uint8_t(size & 0xFF)});
    expected.insert(expected.end(), name.begin(), name.end());
    EXPECT_EQ(build_device_proof_digest(0, 0, nonce, key, "s", "v", name), sha256(expected)) << size;
  }
}

}  // namespace
}  // namespace Brask
