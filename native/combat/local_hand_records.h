// The local player's hand presentation: latches that keep a drawn weapon, a
// spell or a carried item shown across short gaps in the samples, and the
// ranged weapon resolution over the sampled evidence.
#pragma once

#include <cstdint>

#include "native/engine/object_validity.h"

namespace Brask {

struct CachedAnimationAsset {
  WeakObjectHandle object = 0;
  std::uint32_t asset_id = 0;
};

struct LocalHandState {
  std::uint8_t equipment_in_hand_latched = 0;
  std::uint64_t equipment_in_hand_hold_until_ms = 0;
  std::uint64_t equipment_shelve_guard_until_ms = 0;
  std::uint8_t hand_identity_pending = 0;
  std::uint64_t hand_identity_pending_since_ms = 0;
  std::uint32_t hand_identity_deferrals = 0;
  std::uint32_t hand_identity_recoveries = 0;
  std::uint8_t hand_identity_recovery_source = 0;  // 0 none, 1 previous weapon, 2 equipped weapon
  std::uint64_t carry_hold_until_ms = 0;
  std::uint8_t spell_in_hand = 0;
  std::uint64_t spell_in_hand_hold_until_ms = 0;
  std::uint8_t ranged_resolution_override = 0;
  std::uint32_t ranged_override_rising_edges = 0;
  std::uint8_t has_item_in_hand = 0;
  std::uint8_t torch_in_hand = 0;
  std::uint64_t torch_release_guard_until_ms = 0;
  CachedAnimationAsset one_hand_draw_montage;
  CachedAnimationAsset two_hand_draw_back_montage;
  CachedAnimationAsset one_hand_shelve_animation;
  CachedAnimationAsset two_hand_shelve_back_montage;
};

struct RangedResolutionInput {
  std::uint8_t weapon_kind = 0;
  std::uint8_t ranged_catalog_kind = 0;
  std::uint8_t definition_kind = 0;
  std::uint8_t host_ranged_state = 0;
  std::int32_t archery_state = 0;
  std::uint8_t archery_state_valid = 0;
  std::uint8_t hand_flag = 0;
  std::uint8_t recent_ranged_evidence = 0;
  std::uint8_t firing = 0;
  std::uint8_t aim_hold = 0;
  std::uint8_t traversal = 0;
  std::uint8_t spell_flag = 0;
  std::uint8_t carry_flag = 0;
  std::uint8_t torch_in_hand = 0;
  std::uint8_t identity_from_equipped_weapon = 0;
};

struct RangedResolution {
  std::uint8_t kind = 0;
  std::uint8_t active = 0;
  std::uint8_t blocked = 0;
  std::uint8_t override_kind = 0;  // the input kind was not ranged and the result replaces it
};

RangedResolution resolve_ranged_weapon_kind(const RangedResolutionInput& input);

}  // namespace Brask
