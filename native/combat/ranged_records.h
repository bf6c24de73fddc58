// Records of the local archery detector and of the remote bow hand state.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "native/combat/spell_records.h"
#include "platform/ue4ss/core_types.h"

namespace Brask {

// Follows one arrow in hand from draw to release; resets keep the generation.
struct ArcheryReleaseTracker {
  std::uint64_t arrow = 0;  // identity (address) of the arrow last recorded
  std::uint64_t generation = 0;
  std::uint64_t edge_generation = 0;
  std::uint8_t weapon_kind = 0;
  std::uint8_t last_raw = 255;
  std::uint8_t edge_kind = 0;
  bool initialized = false;
  bool armed = false;
  bool fired = false;
  bool ready = false;
  bool has_arrow = false;
  bool arrow_swapped = false;
  bool fired_latch = false;
  bool can_release = false;
};

struct ArcheryReleaseSample {
  std::uint8_t weapon_kind = 0;
  std::uint8_t raw_state = 0;
  std::uint64_t arrow = 0;
  bool component_live = false;
  bool ranged_active = false;
};

// What the sampler last saw of a release, for the detector to confirm.
struct ArcheryReleaseProbe {
  bool valid = false;
  std::uint8_t raw_state = 255;
  std::uint8_t proof_flags = 0;
  std::uint8_t weapon_kind = 0;
  std::uint64_t tick_ms = 0;
};

// The local player's archery detector.
struct LocalRangedState {
  bool ranged_sync_enabled = true;
  RC::Unreal::UObject* archery_component = nullptr;
  std::uint32_t ranged_action_id = 0;
  std::uint32_t ranged_shot_id = 0;
  std::uint32_t ranged_release_sequence = 0;
  std::uint32_t ranged_aim_sequence = 0;
  std::uint8_t last_raw_archery_state = 255;
  std::uint8_t last_host_ranged_state = 0;
  std::uint8_t last_weapon_in_hand = 0;
  std::uint8_t ranged_in_hand_sampled = 0;
  bool ranged_active = false;
  ArcheryState last_ranged_phase = ArcheryState{};
  std::uint8_t sampled_ranged_weapon_kind = 0;
  std::uint8_t ranged_skill_tier = 0;
  float last_ranged_charge = 0.0f;
  std::uint64_t last_aim_send_ms = 0;
  std::uint64_t last_release_intent_ms = 0;
  std::uint64_t phase_start_ms = 0;
  std::uint64_t last_valid_raw_ms = 0;
  RC::Unreal::UObject* last_arrow_in_hand = nullptr;
  bool muzzle_sample_valid = false;
  std::array<float, 3> muzzle_sample{};
  std::uint64_t muzzle_sample_ms = 0;
  std::uint32_t muzzle_sample_count = 0;
  ArcheryReleaseTracker release_tracker;
  std::uint64_t last_release_edge_ms = 0;
  std::uint32_t fast_edge_count = 0;
  ArcheryReleaseProbe release_probe;
  std::uint32_t duplicate_release_count = 0;
  std::uint32_t actor_fallback_count = 0;
  std::uint8_t archery_component_source = 0;  // 0 none, 1 property, 2 kept, 3 bow, 4 crossbow, 5 archery class
  bool ranged_sampled_before = false;
  bool archery_component_valid = false;
  bool crossbow_loaded = false;
  bool raw_state_valid = false;
  bool ranged_engaged_latch = false;
  bool ranged_recent_hold = false;
  bool ranged_blocked = false;
  std::uint64_t ranged_block_grace_until_ms = 0;
  std::uint32_t grace_bypass_count = 0;
  std::uint32_t bow_aiming_override_count = 0;
  std::uint32_t bow_aimstart_override_count = 0;
  // Sent counters of the release intents and aim updates.
  std::uint32_t release_intents_sent = 0;
  std::uint32_t aim_updates_sent = 0;
};

// A remote player's bow or crossbow in hand, from whichever source knows it.
struct RemoteRangedHandState {
  std::uint8_t weapon_kind = 0;  // 7 bow, 8 crossbow
  std::uint16_t flags = 0;       // bit 0 in hand, bit 1 drawn
  std::uint32_t item_id = 0;
  std::uint64_t state_time_ms = 0;
  std::uint8_t source = 0;  // 1 equipment record, 2 ranged state packet, 3 hand edge
  bool valid = false;
};

// Where a ranged packet's shot leaves the player, where it goes, and the assisted target.
struct RangedAim {
  std::array<float, 3> origin{};
  std::array<float, 3> aim{};
  std::uint32_t target_player_id = 0;
  bool from_hand = false;
};

inline bool ranged_kind_7_or_8(std::uint8_t kind) { return kind == 7 || kind == 8; }

// The unit aim of a pitch and yaw in degrees; nothing when either is not finite.
std::optional<std::array<float, 3>> aim_direction_from_rotation(double pitch_degrees, double yaw_degrees);
// Of proxies (world locations of their actors) the one nearest the aim line
// from origin; within 1.0 of the best the nearer along the aim wins.
std::optional<std::size_t> choose_aim_target(const std::array<float, 3>& origin, const std::array<float, 3>& aim,
                                             std::span<const std::array<double, 3>> proxies);

// 0 no edge, 1 release edge, 2 fast edge.
std::uint8_t advance_archery_release_tracker(ArcheryReleaseTracker& tracker, const ArcheryReleaseSample& sample);
void reset_archery_release_tracker(ArcheryReleaseTracker& tracker, std::uint8_t weapon_kind, bool keep_fired_latch);

}  // namespace Brask
