// The server's hit, consumable, state-sync and life results as the appliers
// read them, and what the appliers keep in the main object and per player.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>

#include "native/core/stored_packet.h"

namespace Brask {

// Type 12, 78 bytes.
struct HitResultLayout {
  static constexpr std::size_t kLength = 78;
  static constexpr std::size_t kAttackerId = 7, kTargetId = 11, kHitId = 15, kRequestId = 19, kServerTimeMs = 23,
                               kResult = 31, kDamage = 32, kHealthAfter = 36, kMaxHealth = 40, kFlags = 44,
                               kReaction = 46, kDirection = 47, kSurface = 48, kReactionFlags = 49,
                               kKnockdownDurationMs = 50, kImpactLocation = 54, kKnockbackDirection = 66,
                               kKnockbackDistance = 74;
  static constexpr std::uint16_t kFlagFatal = 1, kFlagImpactEffect = 2;
};

// Type 30, 56 bytes.
struct ConsumableResultLayout {
  static constexpr std::size_t kLength = 56;
  static constexpr std::size_t kPlayerId = 7, kSequence = 11, kItemId = 23, kVisual = 27, kResult = 28,
                               kRejectReason = 29, kQuantity = 30, kHealth = 32, kMaxHealth = 36, kMana = 40,
                               kMaxMana = 44;
};

// Type 27, 67 bytes.
struct StateSyncLayout {
  static constexpr std::size_t kLength = 67;
  static constexpr std::size_t kPlayerId = 7, kCatalogHash = 55, kMana = 59, kMaxMana = 63;
};

// Type 36, 47 bytes.
struct LifeStateLayout {
  static constexpr std::size_t kLength = 47;
  static constexpr std::size_t kPlayerId = 7, kRevision = 11, kServerTimeMs = 15, kReviveAtMs = 23, kHealth = 31,
                               kSecondValue = 35, kState = 39, kFlags = 40;
};

// A little-endian field of a packet whose length the caller checked.
template <typename T>
T packet_field(std::span<const std::uint8_t> p, std::size_t at) {
  T v{};
  std::memcpy(&v, p.data() + at, sizeof v);
  return v;
}

// The hit key of the impact effect and sound: attacker high, hit id (or the
// request id when 0) low.
inline std::uint64_t hit_presentation_key(std::uint32_t attacker, std::uint32_t hit_id) {
  return (static_cast<std::uint64_t>(attacker) << 32) | hit_id;
}

// The main object's record of the appliers (the combat debug file's keys).
struct CombatResultRecord {
  std::uint32_t hitResultsReceived = 0, hitResultsAccepted = 0, knockdownsReceived = 0;
  std::uint32_t attackerId = 0, targetId = 0, requestId = 0;
  std::uint8_t result = 0;
  float damage = 0, targetHealthAfter = 0, targetMaxHealth = 0;
  std::array<std::uint8_t, 4> reaction_bytes{};  // offsets 46..49
  std::uint32_t bloodFxAttempts = 0, bloodFxStarted = 0, bloodFxFailures = 0;
  std::uint32_t bloodNativeFxStarted = 0, bloodSplashFxStarted = 0;
  std::uint32_t localHitVisualAttempts = 0, localHitVisualStarts = 0;
  double hitVisualApplyMs = 0;
  float hitVisualDuration = 0;  // seconds
  std::uint32_t hitRootMotionSuppressions = 0;
  std::uint8_t transientKnockdownDirection = 0;
  // The last local hit: attacker, hit id; valid once one was stored.
  bool last_local_hit_valid = false;
  std::uint32_t last_local_hit_attacker = 0, last_local_hit_id = 0;
  std::uint32_t lifeStateRevision = 0;
  bool local_alive = true;
  // Authoritative health.
  float authoritativeHealthTarget = 0, authoritativeHealthReadback = 0;
  std::uint32_t authoritativeHealthApplyAttempts = 0, authoritativeHealthCorrections = 0;
  double last_health_apply_ms = 0;
  // The local state-sync copy (type 27).
  StateSyncImage local_state_sync;
  // Consumable results.
  std::uint8_t consumable_last_result = 0, consumable_last_reject_reason = 0;
  std::uint16_t consumable_quantity_remaining = 0;
  float last_consumable_mana = 0;
  std::uint64_t next_consumable_intent_ms = 0;  // tick ms
};

// Per player: the keys that make a repeated hit result present nothing twice.
struct RemoteHitGroup {
  std::uint64_t last_impact_effect_key = 0, last_impact_sound_key = 0;
  std::uint32_t last_hit_attacker = 0, last_hit_id = 0;
  std::uint32_t reaction_serial = 0;
  std::uint32_t remoteHitReactionRestarts = 0;
};

}  // namespace Brask
