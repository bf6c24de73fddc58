// Records of the local action sampler and its detectors: the current local
// action and the raw signals it is decided from, the consume tracking, the
// melee and magic intent counters, and the arguments of every action intent.
// One instance each in the main object (there is one local player). Fields
// another record already keeps are listed in the folder README's table.
#pragma once

#include <array>
#include <cstdint>

#include "native/avatars/action_montage.h"
#include "native/avatars/action_records.h"
#include "native/combat/action_montage.h"
#include "native/combat/local_hand_records.h"
#include "native/engine/object_validity.h"
#include "platform/ue4ss/core_types.h"

namespace Brask {

// What every action intent of the sampler carries, in the sender's order.
struct ActionIntentArguments {
  std::uint8_t action_type = 0;  // ActionType
  std::uint8_t phase = 0;        // ActionPhase
  std::uint32_t action_id = 0;
  std::uint16_t flags = 0;  // 1 in combat, 2 a running action, 8 a looping presentation
  std::uint32_t montage_id = 0;
  std::uint32_t duration_ms = 0;
  std::uint32_t detail_id = 0;
  std::uint32_t visual = 0;
  std::uint8_t weapon_kind = 255;  // 255: the sender takes the sampler's current weapon
  std::uint8_t interaction_kind = 0;
  static constexpr std::uint16_t kFlagInCombat = 1, kFlagRunning = 2, kFlagLooping = 8;
};

// What the sampler fed the last equipment state it sent; a difference makes the next one due.
struct LocalEquipmentInputs {
  std::uint32_t player_id = 0;
  std::uint8_t in_combat = 0, show = 0, kind = 0, equipped = 0, has_equipped = 0, stance = 0;
  std::uint32_t item_id = 0;
  float damage = 0;
};

struct LocalSample;  // one full sample's working values (local_sample.h)

// The local player's sampled signals and current action. Times are system tick
// counts in ms unless marked monotonic; camelCase names are the combat debug keys.
struct LocalActionState {
  // Bindings, re-validated before every use.
  RC::Unreal::UObject* anim_instance = nullptr;
  RC::Unreal::UObject* combat_module = nullptr;      // DataModule_Combat
  RC::Unreal::UObject* locomotion_module = nullptr;  // DataModule_Locomotion

  // Raw signals of the last sample.
  std::uint8_t stance = 0;
  std::uint8_t desiredStance = 0;
  std::uint8_t locomotionStance = 0;
  std::uint8_t requestedLocomotionStance = 0;
  std::uint8_t itemState = 255;
  std::uint8_t attackState = 0;
  std::uint8_t attackCount = 0;
  std::uint8_t movementAction = 0;
  std::uint8_t requestedMovementAction = 0;
  std::uint8_t desiredMovementAction = 0;
  std::uint8_t rangedState = 0;
  std::uint8_t alive = 1;
  std::uint8_t isAggressive = 0;
  std::uint8_t rawHasItemInHand = 0;
  std::uint8_t weapon = 0;  // WeaponKind of the last sample
  std::uint8_t sampler_initialised = 0;

  // Current action.
  std::uint8_t actionType = 0;  // ActionType
  std::uint32_t actionId = 0;
  std::uint32_t consumableActionId = 0;  // the actionId the sampler claimed for its consume action
  std::uint32_t action_counter = 0;  // the last id issued; shared by every local action intent
  std::uint64_t action_start_ms = 0;
  std::uint64_t action_last_seen_ms = 0;
  std::uint32_t montageId = 0;
  std::uint32_t detail_id = 0;
  std::uint32_t duration_ms = 0;
  std::uint32_t visual = 0;
  RC::StringType montage_name;  // printed as "montage"
  std::uint8_t interactionKind = 0;
  std::uint64_t interactionNextResolveMs = 0;
  std::uint32_t interactionCorrectionsSent = 0;
  std::uint8_t hit_window_sent = 0;
  std::uint8_t recovery_sent = 0;
  std::uint8_t hit_request_sent = 0;
  // The attack state rose while no attack could start (a dodge's hold, traversal):
  // the attack that starts while it stays up opens its hit window.
  std::uint8_t attack_edge_pending = 0;
  std::uint64_t combatHoldUntilMs = 0;
  std::uint8_t inCombat = 0;

  // Dodge signal.
  std::uint8_t dodgeRawSignal = 0;
  std::uint64_t dodgeSignalHoldUntilMs = 0;
  std::uint32_t dodgeSignalEdges = 0;
  std::uint32_t dodgeStartsSent = 0;
  std::uint32_t dodgeEndsSent = 0;

  std::uint32_t torchReleaseEdges = 0;

  double last_sample_ms = 0;  // monotonic; 0 = never
  std::uint64_t aim_hold_until_ms = 0;

  // Release probe inputs; the probe itself is `LocalRangedState::release_probe`.
  std::uint8_t last_is_firing = 0;
  std::uint8_t release_state_latch = 0;
  std::uint32_t probe_fast_edges = 0;

  // Root motion to restore after a hit (filled by the hit-result applier).
  RC::Unreal::UObject* hit_root_motion_target = nullptr;
  std::uint64_t hit_root_motion_due_ms = 0;
  std::uint8_t hit_root_motion_mode = 0;
  std::uint8_t hitRootMotionOverrideActive = 0;
  std::uint32_t hitRootMotionRestores = 0;

  std::uint32_t localRapidHitWindows = 0;
  LocalEquipmentInputs equipment_inputs;      // at the sampler's last successful send
  LocalEquipmentInputs equipment_inputs_now;  // of the current sample
};

// The consume binding of an eat, drink or smoke action. The carried consumable
// and the consumable task live in `ItemsState::detection` (README table).
struct LocalConsumeState {
  std::uint32_t carried_bound_action_id = 0;  // 0 = the carried item is free
  std::uint32_t authority_action_id = 0;
  std::uint8_t committed = 0;
  std::uint32_t restart_item_id = 0;
  std::uint64_t restart_ms = 0;
  std::uint32_t restart_action_id = 0;
  std::uint8_t restart_consumable_kind = 0;
  std::uint32_t restart_count = 0;
  std::uint8_t refresh_requested = 0;
};

// The local attack and dodge montages, filled on first use and re-validated
// before each use; the index is the attack direction (R01, L01, B01, T01).
struct LocalMontageCaches {
  std::array<CachedAnimationAsset, 4> one_hand_attack{};
  std::array<CachedAnimationAsset, 4> two_hand_attack{};
  CachedAnimationAsset one_hand_dodge;
  CachedAnimationAsset two_hand_dodge;
};

// Sequences and counters of the melee hit requests (types 11 and 52).
struct MeleeHitRequestState {
  std::uint32_t player_hit_request_sequence = 0;
  std::uint32_t hitRequestsSent = 0;
  std::uint32_t monster_hit_intent_sequence = 0;
  std::uint32_t monster_hit_intents_sent = 0;
};

// The target chosen at the CastStart of an assist-eligible spell.
struct MagicTargetAssist {
  std::uint32_t cast_id = 0;
  std::uint32_t target_player_id = 0;
  std::array<float, 3> target_point{};
};

struct MagicIntentState {
  std::uint32_t intent_sequence = 0;  // 0 skipped
  MagicTargetAssist target_assist;
  std::uint32_t intentsSent = 0;
};

struct SpellChargeState {
  std::uint8_t level = 1;
  float charge = 0;
};

// Level and charge of a held spell from its catalog and presentation rows.
SpellChargeState spell_charge_state(std::uint16_t spell_id, std::uint64_t cast_start_ms, std::uint64_t now_ms,
                                    std::uint8_t level_cap);

InteractionKind classify_local_interaction(const ActionMontageInfo& montage, std::uint8_t locomotion_stance,
                                           std::uint8_t requested_locomotion_stance, bool active_item_is_pickaxe,
                                           std::uint8_t carried_consumable_kind, bool active_weapon_definition,
                                           bool carry_item_visual_present, std::uint8_t active_definition_weapon,
                                           std::uint32_t equipment_item_id, std::uint32_t sampled_weapon_item_id);

}  // namespace Brask
