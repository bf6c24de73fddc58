// The remote action records of a player context: what the server reported of the
// player's current action, the machine that plays it and the weapon in its hand.
// Fields the context already keeps in an older group live there only (see the
// folder README's mapping table); these records hold the rest.
#pragma once

#include <array>
#include <cstdint>

#include "native/engine/object_validity.h"
#include "native/engine/revised_text.h"
#include "platform/ue4ss/core_types.h"

namespace Brask {

enum class ActionType : std::uint8_t {
  kNone = 0, kEquip = 1, kCombatStance = 2, kAttack = 3, kBlock = 4, kDodge = 5,
  kCast = 6, kHitReact = 7, kDeath = 8, kInteract = 9,
};

enum class ActionPhase : std::uint8_t {
  kNone = 0, kEquipStart = 1, kCombatStance = 2, kAttackStart = 3, kHitWindow = 4,
  kAttackRecovery = 5, kAttackEnd = 6, kUnequip = 7, kBlockStart = 8, kBlockEnd = 9,
  kDodgeStart = 10, kDodgeEnd = 11, kCastStart = 12, kCastLoop = 13, kCastRelease = 14,
  kCastCancel = 15, kHitReactStart = 16, kHitReactEnd = 17, kDeathStart = 18, kDeathEnd = 19,
  kInteractStart = 20, kInteractEnd = 21, kCancelled = 22,
};

enum class InteractionKind : std::uint8_t {
  kOther = 1, kMining = 2, kSitting = 3, kEating = 4, kDrinking = 5, kSmoking = 6,
  kOpenDoor = 7, kCloseDoor = 8, kWinch = 9,
};

enum class CastPhase : std::uint8_t {
  kNone = 0, kEquip = 1, kCastStart = 2, kCharging = 3, kChanneling = 4, kRelease = 5,
  kRecovery = 6, kCancel = 7, kCompleted = 8,
};

// The current remote action of a player, zero when the context is made. Its type,
// phase, weapon kind, flags, action id (`actionEventWatermark`), hit reaction,
// event id, duration, asset id, end-phase marker (`finished`) and the
// visual_pending / visual_active / visual_reverse / layered / recovery flags live
// in `action_presentation`.
struct RemoteActionRecord {
  // Read by every tick's pass, so first; each is described where its
  // neighbours are below.
  std::uint64_t visual_start_tick = 0;
  std::uint32_t swing_id = 0;
  std::uint8_t visual_init_phase = 0;  // binding phase 0..4
  bool scripted_visual = false;
  std::uint8_t action_grip = 0;
  std::uint8_t action_combo = 0;
  std::uint8_t action_interaction = 0;  // InteractionKind; Death records: life visual mode 1..3
  std::uint32_t attack_id = 0;
  std::uint32_t action_variant = 0;     // eating 1 or 2, drinking 3 or 4, smoking 5
  std::uint32_t action_extra = 0;
  std::uint64_t server_start_time_ms = 0;
  std::uint64_t visual_receive_tick = 0;
  std::uint64_t receive_age_ms = 0;
  std::array<std::uint32_t, 4> packet_values{};  // the server's words, never read as floats
  float visual_position = 0;            // seconds
  float visual_segment_start = 0;
  float visual_segment_end = 0;         // a section exists past start + 0.001
  float scripted_loop_start = 0;
  std::uint16_t scripted_animation_id = 0;
  std::uint64_t visual_init_frame = 0;
  bool visual_looping = false;
  bool consumable_live = false;
  bool consumable_late_bind = false;
  bool consumable_rebased = false;
  // Applier bookkeeping: the presentation value, the carried value, the hold
  // flag, the per-action marker and the consumable bytes.
  std::uint32_t presentation_value = 0;
  std::uint32_t carried_value = 0;
  bool hold = false;
  bool action_marker = false;
  std::uint8_t consumable_bytes[2] = {0, 0};
  // The last melee attack and its combo, and when its hit lands (tick ms).
  std::uint32_t last_attack_action_id = 0;
  std::uint32_t attack_combo_action_id = 0;
  std::uint8_t attack_combo_weapon = 0;
  std::uint64_t hit_contact_tick = 0;
  // The swing request the equipment sounds consume (its id, 0 = none, is
  // `swing_id` above).
  std::uint32_t swing_weapon_kind = 0;
  std::uint64_t swing_time_ms = 0;
};

// The action machine's own bookkeeping; the combat latch flag lives in
// `action_assets.combatLocomotionLatched`, the dodge visual count in
// `action_assets.dodgeVisualStarts` and the pass request in
// `anim_feed.animationPassRequested`.
struct RemoteActionMachineState {
  std::uint64_t combat_locomotion_since = 0;  // system ms; 0 = no timer running
  bool moving_visual_suppressed = false;
  std::uint32_t moving_visual_suppressions = 0;
  std::uint32_t moving_visual_resumes = 0;
  std::uint32_t visual_transition_chains = 0;
  std::uint32_t last_completed_cast_event = 0;
  double stance_restart_ms = 0;               // 0 = never
  std::uint32_t remote_hit_recovery_transitions = 0;
  // Ranged one-shot ends: bow shots and bow aim transitions that ended.
  std::uint32_t bow_shots_ended = 0, bow_aim_transitions_ended = 0;
};

// What the animation feed gate keeps per player between two feeds.
struct RemoteAnimFeedState {
  std::uint64_t fed_tick = UINT64_MAX;  // mod tick of the last feed
  RC::StringType last_result;
  double last_trace_ms = 0;
  double last_feed_ms = 0;  // 0 = none
  double speed = 0, velocity_x = 0, velocity_y = 0, vertical = 0;
  bool moving = false;
  double moving_changed_ms = 0;
  std::uint8_t gait = 0;  // 0 idle, 1 walk, 2 run, 3 sprint
  double previous_x = 0, previous_y = 0;
  bool spike = false;
  bool traced_moving = false, traced_written = false;
  std::int64_t traced_speed_step = -1;
  RC::StringType audit_text;
};

// The weapon shown on a proxy. The actor and its handle, the attached-in-hand
// flag, the bound generation, visible, prepared and the four repair counters live
// in `weapon_visuals`.
struct ItemCatalogRow;

struct RemoteWeaponVisual {
  RC::Unreal::UObject* component = nullptr;
  WeakObjectHandle component_handle = 0;
  RC::Unreal::UObject* bound_parent = nullptr;
  RC::StringType socket_name;
  RC::Unreal::UObject* held_weapon_mesh = nullptr;
  std::uint32_t shown_item_id = 0;  // the torch's id for the torch; 0 for a fallback sword
  std::uint8_t shown_kind = 0;
  bool dirty = false;
  double check_due_ms = 0;          // integrity check every 150 ms
  double create_retry_ms = 0;
  // The status's revision when it last held the hidden word: a hidden player
  // keeps it without the text being read.
  std::uint64_t hidden_status_revision = 0;
  RevisedText status;
  const ItemCatalogRow* kind_row = nullptr;  // the melee row whose weapon kind `kind_of_row` holds
  std::uint8_t kind_of_row = 0;
};

}  // namespace Brask
