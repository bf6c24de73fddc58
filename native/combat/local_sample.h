// The working values of one full local action sample, shared by the
// sampler's steps in this folder.
#pragma once

#include <cstdint>

#include "native/combat/local_hand_records.h"
#include "platform/ue4ss/core_types.h"

namespace Brask {

inline constexpr std::uint8_t kTypeNone = 0, kTypeEquip = 1, kTypeStance = 2, kTypeAttack = 3, kTypeBlock = 4,
                              kTypeDodge = 5, kTypeCast = 6, kTypeHitReact = 7, kTypeDeath = 8, kTypeInteract = 9;

inline bool melee_weapon_kind(std::uint8_t k) { return k >= 1 && k <= 6; }
inline bool ranged_weapon_kind(std::uint8_t k) { return k == 7 || k == 8; }
inline bool consume_interaction(std::uint8_t k) { return k >= 4 && k <= 6; }
inline bool cast_movement_action(std::uint8_t a) { return a == 12 || a == 13; }

// What one full sample works with.
struct LocalSample {
  std::uint64_t now = 0;
  RC::Unreal::UObject* instance = nullptr;
  RC::Unreal::UObject* combat = nullptr;
  RC::Unreal::UObject* locomotion = nullptr;
  bool in_combat_prop = false, alive = true, firing = false, aiming = false, throwing = false, crossbow = false,
       aggressive = false, has_item = false, torch = false, item_or_torch = false;
  bool torch_release = false, torch_guard = false;
  std::uint8_t item_state = 255, stance = 0, desired_stance = 0, attack_state = 0, attack_count = 0, ranged_state = 0,
               movement_action = 0, requested_action = 0, desired_action = 0;
  bool dodge_raw = false, traversal = false, aim_hold = false;
  std::uint8_t kind = 0;
  bool first_override = false;
  std::uint8_t kind_before_first = 0;
  std::uint8_t ranged_catalog_kind = 0;
  std::int32_t archery_state = 0;
  bool archery_valid = false, recent_evidence = false;
  bool ranged = false, attacking = false, block = false, dodge = false, cast = false, interact = false,
       melee_active = false;
  std::uint8_t mechanism_kind = 0;
  bool armed = true, carry_hold = false, weapon_in_hand = false, latch_on = false, sheath_request = false,
       draw_edge = false, sheath_edge = false, recovered = false;
  bool torch_before = false;
  std::uint8_t previous_weapon = 0;  // the last sample's kind, before this one is stored
  bool in_combat = false;
  std::uint8_t resolved_ranged_kind = 0, blocked = 0;
  bool equipment_due = false;
  std::uint8_t decided = kTypeNone;
  bool attack_restart = false;
};

// The resolution input of both passes from the sample; the hand flag and the
// spell, carry and identity flags are the pass's own.
inline RangedResolutionInput ranged_resolution_input(const LocalSample& s, std::uint8_t definition_kind,
                                                     std::uint8_t hand_flag) {
  RangedResolutionInput in;
  in.weapon_kind = s.kind;
  in.ranged_catalog_kind = s.ranged_catalog_kind;
  in.definition_kind = definition_kind;
  in.host_ranged_state = s.ranged_state;
  in.archery_state = s.archery_valid ? s.archery_state : 0;
  in.archery_state_valid = s.archery_valid ? 1 : 0;
  in.hand_flag = hand_flag;
  in.recent_ranged_evidence = s.recent_evidence ? 1 : 0;
  in.firing = s.firing ? 1 : 0;
  in.aim_hold = s.aim_hold ? 1 : 0;
  in.traversal = s.traversal ? 1 : 0;
  in.torch_in_hand = s.torch ? 1 : 0;
  return in;
}

}  // namespace Brask
