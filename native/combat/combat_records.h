// Records of combat sync shared with the server session: the ranged packets laid
// out by offset over their stored images, and the local cast record.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>

#include "native/core/stored_packet.h"

namespace Brask {

// Little-endian field reads at a byte offset of a stored packet image.
template <typename Image>
float packet_f32(const Image& image, std::size_t at) {
  float v;
  std::memcpy(&v, image.bytes.data() + at, 4);
  return v;
}
template <typename Image>
std::uint64_t packet_u64(const Image& image, std::size_t at) {
  std::uint64_t v;
  std::memcpy(&v, image.bytes.data() + at, 8);
  return v;
}

// Type 41, 91 bytes; an empty record is the image with weapon kind 7, flags
// 0x0080 and aim direction (1, 0, 0).
struct RangedStatePacket : RangedStateImage {
  static constexpr std::size_t kPlayerId = 7, kActionId = 11, kShotId = 15, kServerTimeMs = 19,
                               kActionStartMs = 27, kMinimumDurationMs = 35, kWeaponKind = 39,
                               kArcheryState = 40, kPhase = 41, kRejectReason = 42,
                               kPresentationByte = 43, kFlags = 45, kWeaponItemId = 47,
                               kTargetPlayerId = 51, kPresentationWord = 55, kAmmo = 59,
                               kOrigin = 63, kAimDirection = 75, kCharge = 87;
  std::uint32_t player_id() const { return u32(kPlayerId); }
  std::uint32_t action_id() const { return u32(kActionId); }
  std::uint32_t shot_id() const { return u32(kShotId); }
  std::uint8_t weapon_kind() const { return u8(kWeaponKind); }
  std::uint8_t archery_state() const { return u8(kArcheryState); }
  std::uint8_t phase() const { return u8(kPhase); }
  std::uint16_t flags() const { return u16(kFlags); }
  float charge() const { return packet_f32(*this, kCharge); }
};

// Type 48, 95 bytes: the standing ranged state, or an authoritative clear.
struct RangedSyncPacket : RangedSyncImage {
  static constexpr std::size_t kPlayerId = 7, kActionId = 11, kShotId = 15, kServerTimeMs = 19,
                               kActionStartMs = 27, kWeaponKind = 51, kArcheryState = 52,
                               kPresentationByte = 53, kFlags = 55, kAmmo = 57, kWeaponItemId = 59,
                               kTargetPlayerId = 63, kOrigin = 67, kAimDirection = 79, kCharge = 91;
  bool is_authoritative_clear() const {
    return u8(kWeaponKind) == 0 && u8(kArcheryState) == 17 && u32(kWeaponItemId) == 0 &&
           u32(kTargetPlayerId) == 0 && (u16(kFlags) & 0x83) == 0x80;
  }
};

// Type 43, 87 bytes: an arrow or bolt fired by a remote player.
struct RangedProjectilePacket : StoredPacket<43, 87> {
  static constexpr std::size_t kProjectileId = 7, kOwnerId = 11, kActionId = 15, kShotId = 19,
                               kServerTimeMs = 23, kWeaponKind = 31, kPresentationByte = 32,
                               kFlags = 33, kWeaponItemId = 35, kTargetPlayerId = 39,
                               kPosition = 43, kVelocity = 55, kGravityZ = 67, kLifetimeS = 75;
};

// Type 44, 47 bytes: position and velocity of a flying shot.
struct RangedProjectileUpdatePacket : StoredPacket<44, 47> {
  static constexpr std::size_t kProjectileId = 7, kSequence = 11, kPosition = 23, kVelocity = 35;
};

// Type 45, 20 bytes: a shot ended; only the projectile id is read.
struct RangedProjectileEndPacket : StoredPacket<45, 20> {
  static constexpr std::size_t kProjectileId = 7;
};

// Type 46, 79 bytes: where a shot struck, and whom (0 = the world).
struct RangedImpactPacket : StoredPacket<46, 79> {
  static constexpr std::size_t kProjectileId = 7, kOwnerId = 11, kStruckId = 15, kHitSerial = 19,
                               kServerTimeMs = 23, kImpactKind = 32, kFlags = 33, kImpactPoint = 43,
                               kShotDirection = 55, kDamage = 67, kHealthAfter = 71, kMaxHealth = 75;
};

// Type 12, 78 bytes: the hit result a player impact is handed on as.
struct RangedHitResultPacket : StoredPacket<12, 78> {
  static constexpr std::size_t kAttackerId = 7, kTargetId = 11, kHitId = 15, kRequestId = 19,
                               kServerTimeMs = 23, kResult = 31, kDamage = 32, kHealthAfter = 36,
                               kMaxHealth = 40, kFlags = 44, kReaction = 46, kReactionDurationMs = 50,
                               kImpactLocation = 54, kKnockbackDirection = 66, kKnockbackDistance = 74;
};

// The local player's current spell cast, with room for the send retries.
struct LocalCastState {
  std::uint32_t activeCastId = 0;
  std::uint16_t spellId = 0;
  std::uint64_t castStartMs = 0, releasePendingMs = 0;
  std::uint8_t observedLevel = 1;
  float observedCharge = 0;
  std::uint64_t lastChargingSendMs = 0;
  std::uint8_t lastSentLevel = 1;
  std::uint8_t repeatPending = 0;
  std::uint64_t repeatBaseMs = 0;
  std::uint32_t retryAttempts = 0;
  // Cast detection (README table: the spell, the announced spell, the spawn
  // serial and native projectile record, and the pending and repeat times kept
  // above, by the equipment sample or by the spell actor tracking).
  std::uint8_t movementAction = 0;
  std::uint8_t initialised = 0;
  std::uint32_t cast_counter = 0;
  std::uint64_t lastReleaseMs = 0;
  std::uint8_t cast_start_sent = 0;
  std::uint8_t release_pending = 0;
  std::uint8_t released = 0;
  std::uint8_t activeRepeat = 0;
  std::uint8_t releaseObserved = 0;
  std::uint8_t actionReleaseSent = 0;
  std::uint8_t channelling_at_start = 0;
  std::uint8_t native_level_cap = 0;
  float last_sent_charge = 0;
  std::uint32_t nativeProjectileSpawnConsumed = 0;
  std::uint32_t nativeProjectileSpawnsForAction = 0;
  std::uint32_t nativeLifecycleReleases = 0;
  std::atomic<std::uint32_t> nativeLifecycleDuplicates{0};
  std::uint32_t inferredReleases = 0;
  std::uint32_t repeatStarts = 0;
};

}  // namespace Brask
