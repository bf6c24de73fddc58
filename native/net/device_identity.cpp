#include "native/net/device_identity.h"

#include <cstring>

#include "common/session_labels.h"
#include "common/sha256.h"
#include "platform/win32/key_storage.h"
#include "platform/win32/registry.h"

namespace Brask {
namespace {

using namespace Platform;

constexpr std::string_view kTpmPrefix = "v1|tpm|";
constexpr std::string_view kSoftwarePrefix = "v1|software|";
constexpr std::size_t kRecordBufferBytes = 192;
constexpr std::size_t kSerialLength = 32;

std::u16string_view provider_name(DeviceKeyChoice choice) {
  return choice == DeviceKeyChoice::Hardware ? kPlatformCryptoProvider : kSoftwareKeyStorageProvider;
}
std::u16string_view key_name(DeviceKeyChoice choice) {
  return choice == DeviceKeyChoice::Hardware ? kHardwareDeviceKeyName : kSoftwareDeviceKeyName;
}
// A missing hardware provider only means "try the software one".
DeviceKeyStep unavailable(DeviceKeyChoice choice) {
  return choice == DeviceKeyChoice::Hardware ? DeviceKeyStep::NotThere : DeviceKeyStep::Failed;
}

bool is_serial_text(std::string_view text) {
  if (text.size() != kSerialLength) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::array<std::byte, 4> dword_bytes(std::uint32_t v) {
  return {std::byte(v & 0xFF), std::byte((v >> 8) & 0xFF), std::byte((v >> 16) & 0xFF), std::byte(v >> 24)};
}

}  // namespace

std::string device_serial_for(const DevicePublicKey& public_key) {
  Sha256 hasher;
  hasher.update(Net::kDeviceSerialLabel);
  hasher.update(public_key);
  Sha256Digest digest = hasher.finish();
  std::string hex = digest_to_hex(digest);
  hex.resize(kSerialLength);
  return hex;
}

ProofDigest build_device_proof_digest(std::uint16_t protocol_version, std::uint64_t challenge_id,
                                       std::span<const std::uint8_t, 32> nonce, const DevicePublicKey& public_key,
                                       std::string_view serial, std::string_view server_id,
                                       std::string_view player_name) {
  // Hashed piece by piece, as one message: label, version and challenge (big-endian),
  // nonce, key, then each text behind its length's low byte.
  Sha256 hasher;
  hasher.update(Net::kDeviceProofLabel);
  std::array<std::uint8_t, 10> numbers{std::uint8_t(protocol_version >> 8), std::uint8_t(protocol_version & 0xFF)};
  for (int i = 0; i < 8; ++i) numbers[2 + i] = std::uint8_t(challenge_id >> (56 - 8 * i));
  hasher.update(numbers);
  hasher.update(nonce);
  hasher.update(public_key);
  for (const std::string_view text : {serial, server_id, player_name}) {
    const std::uint8_t length = std::uint8_t(text.size() & 0xFF);
    hasher.update(&length, 1);
    hasher.update(text);
  }
  return hasher.finish();
}

DeviceIdentityRecord read_device_identity_record(Registry& registry) {
  DeviceIdentityRecord record;
  std::array<std::byte, kRecordBufferBytes> buffer{};
  std::uint32_t size = 0;
  RegistryType type = RegistryType::None;
  const std::uint32_t error =
      registry.get_sz(kDeviceIdentityRegistryKey, kDeviceIdentityRegistryValue, buffer, size, type);
  if (error == kErrorFileNotFound || error == kErrorPathNotFound) return record;
  record.status = DeviceIdentityRecord::Status::Invalid;
  if (error != kErrorSuccess || type != RegistryType::String) return record;
  if (size < 2 || size > kRecordBufferBytes || size % 2 != 0) return record;
  const std::size_t units = size / 2;
  auto unit = [&](std::size_t i) {
    return char16_t(std::to_integer<std::uint16_t>(buffer[2 * i]) |
                    (std::to_integer<std::uint16_t>(buffer[2 * i + 1]) << 8));
  };
  if (unit(units - 1) != 0) return record;
  std::string text;
  for (std::size_t i = 0; i + 1 < units && unit(i) != 0; ++i) {
    const char16_t c = unit(i);
    text.push_back(c < 0x80 ? char(c) : '?');
  }
  if (text.size() < kTpmPrefix.size()) return record;
  std::string_view rest;
  if (text.starts_with(kTpmPrefix)) {
    record.choice = DeviceKeyChoice::Hardware;
    rest = std::string_view(text).substr(kTpmPrefix.size());
  } else if (text.size() >= kSoftwarePrefix.size() && text.starts_with(kSoftwarePrefix)) {
    record.choice = DeviceKeyChoice::Software;
    rest = std::string_view(text).substr(kSoftwarePrefix.size());
  } else {
    return record;
  }
  if (!is_serial_text(rest)) return record;
  record.status = DeviceIdentityRecord::Status::Valid;
  record.serial = std::string(rest);
  return record;
}

void write_device_identity_record(Registry& registry, DeviceKeyChoice choice, std::string_view serial) {
  if (serial.size() != kSerialLength) return;
  std::u16string text;
  for (char c : choice == DeviceKeyChoice::Hardware ? kTpmPrefix : kSoftwarePrefix) text.push_back(char16_t(c));
  for (char c : serial) text.push_back(char16_t(static_cast<unsigned char>(c)));
  // A failed write only means the next run searches again and finds the same key.
  (void)registry.set_string(kDeviceIdentityRegistryKey, kDeviceIdentityRegistryValue, text);
}

DeviceIdentity::DeviceIdentity() = default;

DeviceIdentity::DeviceIdentity(KeyStorage& storage, Registry& registry) : storage_(&storage), registry_(&registry) {}

DeviceIdentity::~DeviceIdentity() { release(); }

void DeviceIdentity::release() {
  key_.reset();
  provider_.reset();
  public_key_.fill(0);
  std::fill(serial_.begin(), serial_.end(), '\0');
  serial_.clear();
  hardware_backed_ = false;
}

bool DeviceIdentity::is_ready() const {
  bool nonzero = false;
  for (std::uint8_t b : public_key_) nonzero |= b != 0;
  return provider_ && key_ && nonzero && !serial_.empty();
}

std::string DeviceIdentity::serial() const { return serial_; }

bool DeviceIdentity::is_hardware_backed() const { return is_ready() && hardware_backed_; }

bool DeviceIdentity::finish_device_key(std::unique_ptr<KeyStorageProvider>& provider, std::unique_ptr<StoredKey>& key,
                                       bool hardware) {
  std::array<std::byte, 4> policy{};
  std::uint32_t size = 0;
  if (key->get_property(kPropertyExportPolicy, policy, size) != kNteSuccess || size != 4) return false;
  for (std::byte b : policy) {
    if (b != std::byte{0}) return false;
  }
  std::uint32_t blob_size = 0;
  if (key->export_key(kBlobEccPublic, {}, blob_size) != kNteSuccess || blob_size != kEccPublicBlobSize) return false;
  std::array<std::byte, kEccPublicBlobSize> blob{};
  std::uint32_t written = 0;
  if (key->export_key(kBlobEccPublic, blob, written) != kNteSuccess || written != blob_size) return false;
  auto le32 = [&](std::size_t at) {
    return std::to_integer<std::uint32_t>(blob[at]) | (std::to_integer<std::uint32_t>(blob[at + 1]) << 8) |
           (std::to_integer<std::uint32_t>(blob[at + 2]) << 16) | (std::to_integer<std::uint32_t>(blob[at + 3]) << 24);
  };
  if (le32(0) != kEccPublicP256Magic || le32(4) != 32) return false;
  DevicePublicKey public_key{};
  bool nonzero = false;
  for (std::size_t i = 0; i < public_key.size(); ++i) {
    public_key[i] = std::to_integer<std::uint8_t>(blob[8 + i]);
    nonzero |= public_key[i] != 0;
  }
  if (!nonzero) return false;
  public_key_ = public_key;
  serial_ = device_serial_for(public_key);
  hardware_backed_ = hardware;
  provider_ = std::move(provider);
  key_ = std::move(key);
  return true;
}

DeviceKeyStep DeviceIdentity::open_persisted_device_key(DeviceKeyChoice choice) {
  std::unique_ptr<KeyStorageProvider> provider;
  if (storage_->open_provider(provider_name(choice), provider) != kNteSuccess || !provider) return unavailable(choice);
  std::unique_ptr<StoredKey> key;
  const SecurityStatus status = provider->open_key(key_name(choice), key);
  if (status != kNteSuccess || !key) {
    const bool missing = status == kNteNoKey || status == kNteNotFound || status == kNteBadKeyset;
    return missing ? DeviceKeyStep::NotThere : DeviceKeyStep::Failed;
  }
  return finish_device_key(provider, key, choice == DeviceKeyChoice::Hardware) ? DeviceKeyStep::Done
                                                                              : DeviceKeyStep::Failed;
}

DeviceKeyStep DeviceIdentity::create_persisted_device_key(DeviceKeyChoice choice) {
  const bool hardware = choice == DeviceKeyChoice::Hardware;
  std::unique_ptr<KeyStorageProvider> provider;
  if (storage_->open_provider(provider_name(choice), provider) != kNteSuccess || !provider) return unavailable(choice);
  std::unique_ptr<StoredKey> key;
  const SecurityStatus created = provider->create_key(kAlgorithmEcdsaP256, key_name(choice), key);
  if (created == kNteExists) {
    key.reset();
    if (provider->open_key(key_name(choice), key) == kNteSuccess && key && finish_device_key(provider, key, hardware)) {
      return DeviceKeyStep::Done;
    }
    return DeviceKeyStep::Failed;
  }
  if (created != kNteSuccess || !key) return unavailable(choice);
  const auto policy = dword_bytes(0);
  const auto usage = dword_bytes(kKeyUsageSigning);
  if (key->set_property(kPropertyExportPolicy, policy) == kNteSuccess &&
      key->set_property(kPropertyKeyUsage, usage) == kNteSuccess && key->finalize() == kNteSuccess &&
      finish_device_key(provider, key, hardware)) {
    return DeviceKeyStep::Done;
  }
  // A key made here that cannot be completed is not left behind.
  if (key->delete_key() != kNteSuccess) return DeviceKeyStep::Failed;
  return unavailable(choice);
}

bool DeviceIdentity::ensure() {
  if (is_ready()) return true;
  if (storage_ == nullptr) {
    // The user's own stores, opened only when first needed.
    owned_storage_ = std::make_unique<FileKeyStorage>(FileKeyStorage::default_folder());
    owned_registry_ = std::make_unique<FileRegistry>(FileRegistry::default_path());
    storage_ = owned_storage_.get();
    registry_ = owned_registry_.get();
  }
  release();
  const DeviceIdentityRecord record = read_device_identity_record(*registry_);
  if (record.status == DeviceIdentityRecord::Status::Invalid) return false;
  if (record.status == DeviceIdentityRecord::Status::Valid) {
    if (open_persisted_device_key(record.choice) == DeviceKeyStep::Done && serial_.size() == kSerialLength &&
        record.serial.size() == kSerialLength && constant_time_equal(serial_, record.serial)) {
      return true;
    }
    release();
    return false;
  }
  struct Attempt {
    bool create;
    DeviceKeyChoice choice;
  };
  const Attempt order[] = {{false, DeviceKeyChoice::Hardware},
                           {false, DeviceKeyChoice::Software},
                           {true, DeviceKeyChoice::Hardware},
                           {true, DeviceKeyChoice::Software}};
  for (const Attempt& attempt : order) {
    const DeviceKeyStep step =
        attempt.create ? create_persisted_device_key(attempt.choice) : open_persisted_device_key(attempt.choice);
    if (step == DeviceKeyStep::Done) {
      write_device_identity_record(*registry_, attempt.choice, serial_);
      return true;
    }
    if (step == DeviceKeyStep::Failed) {
      release();
      return false;
    }
  }
  return false;
}

bool DeviceIdentity::sign_challenge(std::uint16_t protocol_version, std::uint64_t challenge_id,
                                    std::span<const std::uint8_t, 32> nonce, std::string_view server_id,
                                    std::string_view player_name, DeviceSignature& out) {
  out.fill(0);
  bool nonce_set = false;
  for (std::uint8_t b : nonce) nonce_set |= b != 0;
  if (!is_ready() || challenge_id == 0 || !nonce_set) return false;
  const Sha256Digest digest =
      build_device_proof_digest(protocol_version, challenge_id, nonce, public_key_, serial_, server_id, player_name);
  std::array<std::byte, kP256SignatureSize> signature{};
  std::uint32_t size = 0;
  const SecurityStatus status =
      key_->sign_hash(std::as_bytes(std::span<const std::uint8_t>(digest)), signature, size);
  if (status != kNteSuccess || size != kP256SignatureSize) {
    out.fill(0);
    return false;
  }
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = std::to_integer<std::uint8_t>(signature[i]);
  return true;
}

}  // namespace Brask
