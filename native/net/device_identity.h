// The per-user device signing key (ECDSA P-256 in a CNG-shaped key store) with
// its public key and serial, and the registry record that names which key
// belongs to this user. Owned by the main object.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <array>

namespace Brask::Platform {
class KeyStorage;
class KeyStorageProvider;
class StoredKey;
class Registry;
}  // namespace Brask::Platform

namespace Brask {

using DevicePublicKey = std::array<std::uint8_t, 64>;
using DeviceSignature = std::array<std::uint8_t, 64>;
using ProofDigest = std::array<std::uint8_t, 32>;

inline constexpr std::u16string_view kDeviceIdentityRegistryKey = u"Software\\Brask\\Security";
inline constexpr std::u16string_view kDeviceIdentityRegistryValue = u"DeviceIdentityV1";
inline constexpr std::u16string_view kHardwareDeviceKeyName = u"Brask.DeviceIdentity.TPM.ECDSA-P256.v1";
inline constexpr std::u16string_view kSoftwareDeviceKeyName = u"Brask.DeviceIdentity.Software.ECDSA-P256.v1";

enum class DeviceKeyChoice : std::uint8_t { Hardware, Software };

// Result of opening or creating one choice.
enum class DeviceKeyStep : std::uint8_t { Done = 0, NotThere = 1, Failed = 2 };

struct DeviceIdentityRecord {
  enum class Status : std::uint8_t { Absent, Valid, Invalid };
  Status status = Status::Absent;
  DeviceKeyChoice choice = DeviceKeyChoice::Software;
  std::string serial;
};

// 32 lowercase hex digits of the first 16 bytes of SHA-256 over the serial
// label and the public key.
std::string device_serial_for(const DevicePublicKey& public_key);

// SHA-256 over the device-proof label, version and challenge id (big-endian),
// nonce, public key and the three length-prefixed texts.
ProofDigest build_device_proof_digest(std::uint16_t protocol_version, std::uint64_t challenge_id,
                                       std::span<const std::uint8_t, 32> nonce, const DevicePublicKey& public_key,
                                       std::string_view serial, std::string_view server_id,
                                       std::string_view player_name);

DeviceIdentityRecord read_device_identity_record(Platform::Registry& registry);
void write_device_identity_record(Platform::Registry& registry, DeviceKeyChoice choice, std::string_view serial);

class DeviceIdentity {
 public:
  // The user's own key folder and registry store.
  DeviceIdentity();
  DeviceIdentity(Platform::KeyStorage& storage, Platform::Registry& registry);
  DeviceIdentity(const DeviceIdentity&) = delete;
  DeviceIdentity& operator=(const DeviceIdentity&) = delete;
  virtual ~DeviceIdentity();

  // Loads the key the record names, or finds or creates one when there is no
  // record; false when no identity can be had.
  virtual bool ensure();
  virtual std::string serial() const;
  virtual bool is_hardware_backed() const;
  bool is_ready() const;
  const DevicePublicKey& public_key() const { return public_key_; }
  // r || s of the device proof digest; `out` is zero on every failure.
  virtual bool sign_challenge(std::uint16_t protocol_version, std::uint64_t challenge_id,
                              std::span<const std::uint8_t, 32> nonce, std::string_view server_id,
                              std::string_view player_name, DeviceSignature& out);
  void release();

 private:
  DeviceKeyStep open_persisted_device_key(DeviceKeyChoice choice);
  DeviceKeyStep create_persisted_device_key(DeviceKeyChoice choice);
  bool finish_device_key(std::unique_ptr<Platform::KeyStorageProvider>& provider,
                         std::unique_ptr<Platform::StoredKey>& key, bool hardware);

  std::unique_ptr<Platform::KeyStorage> owned_storage_;
  std::unique_ptr<Platform::Registry> owned_registry_;
  Platform::KeyStorage* storage_ = nullptr;
  Platform::Registry* registry_ = nullptr;
  std::unique_ptr<Platform::KeyStorageProvider> provider_;
  std::unique_ptr<Platform::StoredKey> key_;
  DevicePublicKey public_key_{};
  std::string serial_;
  bool hardware_backed_ = false;
};

}  // namespace Brask
