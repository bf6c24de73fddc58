// The packets combat sync sends to the game server: melee hit requests and
// monster hit intents, magic cast intents, ranged release intents and aim
// updates. Each is an offset table over a stored image (header pre-filled);
// fields are little-endian and packed without gaps.
#pragma once

#include <cstddef>
#include <cstdint>

#include "native/core/stored_packet.h"

namespace Brask {

// Type 11, 31 bytes, reliable on channel 1: a swing aimed at another player.
struct MeleeHitRequestPacket : StoredPacket<11, 31> {
  static constexpr std::size_t kPlayerId = 7, kTargetPlayerId = 11, kSequence = 15, kActionId = 19,
                               kSenderTickMs = 23;
};
static_assert(MeleeHitRequestPacket::kSenderTickMs + 8 == MeleeHitRequestPacket::kLength);

// Type 52, 51 bytes, reliable on channel 1: a swing aimed at a server monster.
struct MonsterHitIntentPacket : StoredPacket<52, 51> {
  static constexpr std::size_t kPlayerId = 7, kSequence = 11, kSenderTickMs = 15, kMonsterEntityId = 23,
                               kActionId = 31, kOne = 35, kWeaponKind = 36, kReserved = 37,
                               kTargetPoint = 39;
};
static_assert(MonsterHitIntentPacket::kActionId == MonsterHitIntentPacket::kMonsterEntityId + 8);
static_assert(MonsterHitIntentPacket::kTargetPoint == MonsterHitIntentPacket::kReserved + 2);
static_assert(MonsterHitIntentPacket::kTargetPoint + 12 == MonsterHitIntentPacket::kLength);

// Type 20, 82 bytes, reliable on channel 1: one phase of a local cast.
struct MagicCastIntentPacket : StoredPacket<20, 82> {
  static constexpr std::size_t kPlayerId = 7, kCastId = 11, kSequence = 15, kSenderTickMs = 19,
                               kSpellId = 27, kPhase = 29, kTargetingMode = 30, kLevel = 31,
                               kFlags = 32, kCatalogHash = 34, kTargetPlayerId = 38, kOrigin = 42,
                               kAimDirection = 54, kTargetPoint = 66, kCharge = 78;
  static constexpr std::uint16_t kFlagAlways = 0x0002, kFlagTargetAssisted = 0x0004,
                                 kFlagChargeable = 0x0008, kFlagCatalogBit3 = 0x0010,
                                 kFlagRepeat = 0x0080;
  // The version of the spell catalog both sides speak (`catalogHash`).
  static constexpr std::uint32_t catalogHash = kRuneCatalogHash;
};
static_assert(MagicCastIntentPacket::kCatalogHash == MagicCastIntentPacket::kFlags + 2);
static_assert(MagicCastIntentPacket::kOrigin == MagicCastIntentPacket::kTargetPlayerId + 4);
static_assert(MagicCastIntentPacket::kCharge + 4 == MagicCastIntentPacket::kLength);
static_assert(MagicCastIntentPacket::catalogHash == 1732331939u);

// Type 40, 77 bytes, reliable on channel 1 with a flush: a phase change,
// release edge or keep-alive of the local bow or crossbow.
struct RangedReleaseIntentPacket : StoredPacket<40, 77> {
  static constexpr std::size_t kPlayerId = 7, kActionId = 11, kShotId = 15, kSequence = 19,
                               kClientTickMs = 23, kWeaponKind = 31, kPhase = 32, kSkillTier = 33,
                               kReserved34 = 34, kFlags = 35, kRangedItemId = 37, kReserved41 = 41,
                               kTargetPlayerId = 45, kOrigin = 49, kAim = 61, kCharge = 73;
  static constexpr std::uint16_t kFlagEquipped = 1 << 0, kFlagActive = 1 << 1, kFlagAiming = 1 << 2,
                                 kFlagCrossbowLoaded = 1 << 3, kFlagQuickRelease = 1 << 4,
                                 kFlagTarget = 1 << 5;
};
static_assert(RangedReleaseIntentPacket::kWeaponKind == RangedReleaseIntentPacket::kClientTickMs + 8);
static_assert(RangedReleaseIntentPacket::kRangedItemId == RangedReleaseIntentPacket::kFlags + 2);
static_assert(RangedReleaseIntentPacket::kAim == RangedReleaseIntentPacket::kOrigin + 12);
static_assert(RangedReleaseIntentPacket::kCharge + 4 == RangedReleaseIntentPacket::kLength);

// Type 42, 63 bytes, unreliable on channel 0, never flushed: the aim while
// the local player aims or draws.
struct RangedAimUpdatePacket : StoredPacket<42, 63> {
  static constexpr std::size_t kPlayerId = 7, kActionId = 11, kAimSequence = 15, kClientTickMs = 19,
                               kTargetPlayerId = 27, kOrigin = 31, kAim = 43, kCharge = 55, kFlags = 59,
                               kReserved = 61;
  static constexpr std::uint16_t kFlagsBase = 6, kFlagCrossbowLoaded = 8, kFlagTarget = 32;
};
static_assert(RangedAimUpdatePacket::kTargetPlayerId == RangedAimUpdatePacket::kClientTickMs + 8);
static_assert(RangedAimUpdatePacket::kFlags == RangedAimUpdatePacket::kCharge + 4);
static_assert(RangedAimUpdatePacket::kReserved + 2 == RangedAimUpdatePacket::kLength);

}  // namespace Brask
