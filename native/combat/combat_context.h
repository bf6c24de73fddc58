// Player-context groups whose first writer is combat sync.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "native/combat/remote_ranged_records.h"
#include "native/engine/object_validity.h"
#include "platform/ue4ss/core_types.h"

namespace Brask {

// An impact effect that follows a player (the burning state).
struct AttachedEffectSlot {
  std::uint32_t target_player_id = 0;
  RC::Unreal::UObject* target_actor = nullptr;
  WeakObjectHandle target_actor_handle = 0;
  RC::Unreal::UObject* component = nullptr;
  WeakObjectHandle component_handle = 0;
  RC::Unreal::UObject* attach_parent = nullptr;  // null when unattached
  double expiry_ms = 0;                          // monotonic
  bool attached = false;                         // hangs on the target's mesh: never moved
  bool active = false;
};
// The burning effects of a context: 12 entries of which the first 4 are used.
struct BurnVfxGroup {
  static constexpr std::size_t kSlotsInUse = 4;
  std::array<AttachedEffectSlot, 12> entries{};
};
struct SpellVisualTransformsGroup {
  std::array<double, 9> transform{};
};
// The persistent spell on a remote caster (`RemotePersistentSpell`): the orb
// component is `orb_actor`/`orb_handle`.
struct SpellOrbGroup {
  RC::Unreal::UObject* orb_actor = nullptr;
  WeakObjectHandle orb_handle = 0;
  RC::Unreal::UObject* attached_mesh = nullptr;
  WeakObjectHandle attached_mesh_handle = 0;
  std::uint32_t cast_id = 0;   // "persistentCastId"
  std::uint64_t end_tick = 0;  // system ms; 0 = no end
  std::uint16_t spell_id = 0;  // "persistentSpell"; 0 = none
  RC::Unreal::UObject* light = nullptr;  // PointLightComponent
  WeakObjectHandle light_handle = 0;
  std::uint32_t light_spawns = 0;  // "persistentPointLightSpawns"
  double retry_ms = 0;             // monotonic
  std::uint32_t orb_spawns = 0;       // "persistentOrbSpawns"
  std::uint32_t spawn_failures = 0;   // "persistentSpawnFailures"
  RC::StringType stage;               // "persistentStage"
};
using RemotePersistentSpell = SpellOrbGroup;
// The rune visual actor in a remote caster's hand (`RemoteRuneVisual`): its
// actor is `rune_actor`/`rune_handle`, and `hidden` is the inverse of shown.
struct RuneVisualGroup {
  // What every tick's pass reads comes first, the rest after: an idle
  // player's pass reads the fields before the texts and no text.
  RC::Unreal::UObject* rune_actor = nullptr;
  RC::Unreal::UObject* attached_mesh = nullptr;
  RC::Unreal::UObject* root = nullptr;
  double orbit_start_ms = 0;
  double return_start_ms = 0;
  std::uint32_t orbit_cast_id = 0;  // "orbitCastId"
  std::uint8_t hidden = 1;
  bool orbit_active = false;
  bool returning = false;
  bool attach_needed = true;  // the root must go to "weapon_rSocket" again
  // Which texts a steady pass would write again are known to stand, so it need
  // not read their heap buffers; every other write of those texts clears its bit.
  static constexpr std::uint8_t kStageNoOwner = 1;      // `stage` "destroyed-no-presentation-owner"
  static constexpr std::uint8_t kOrbitStageInactive = 2;  // `orbit_stage` "inactive"
  std::uint8_t known_stages = 0;
  std::uint32_t attach_failures = 0;  // "attachFailures"; here, the group keeps its size
  RC::StringType orbit_stage;  // "orbitStage"
  RC::StringType stage;        // "stage"
  WeakObjectHandle rune_handle = 0;
  std::array<double, 3> rune_position{};
  std::uint32_t orbit_returns = 0;  // "orbitReturns"
  std::uint32_t orbit_starts = 0;   // "orbitStarts"
  std::array<double, 3> return_from{};
  WeakObjectHandle attached_mesh_handle = 0;
  RC::Unreal::UObject* actor_class = nullptr;
  WeakObjectHandle actor_class_handle = 0;
  double retry_ms = 0;  // monotonic
  WeakObjectHandle root_handle = 0;
  std::uint32_t spawns = 0;  // "spawns"
  std::uint16_t rune_spell = 0;
};
using RemoteRuneVisual = RuneVisualGroup;
// The charge effects of a remote cast (`RemoteChargeVisual`); the json names
// are the "remoteChargeVisual" keys of the magic debug file.
struct SpellPresentationTailGroup {
  // What every tick's pass reads comes first, the rest after.
  RC::Unreal::UObject* spell_visual_actor = nullptr;
  RC::Unreal::UObject* aura_component = nullptr;
  RC::Unreal::UObject* hand_component = nullptr;
  RC::Unreal::UObject* trail_component = nullptr;
  double keep_alive_due_ms = 0;
  std::uint32_t aura_cast_id = 0;   // "bodyCastId"
  std::uint32_t hand_cast_id = 0;   // "castId"
  std::uint32_t trail_cast_id = 0;  // "runeTrailCastId"
  // Remote projectiles are claimed from the first free slot of the player's
  // table: none ever stood at or past this one.
  std::uint8_t projectile_slots_used = 0;
  bool aura_active = false;
  bool hand_active = false;
  bool trail_active = false;
  // The idle pass's texts known to stand in `stage` and `aura_stage` (0 none,
  // 1 "inactive-phase", 2 "spell-not-in-hand"); every other write of them clears it.
  std::uint8_t idle_stages = 0;
  std::uint32_t aura_activations = 0;  // "bodyActivations"; here, the group keeps its size
  RC::StringType aura_stage;  // "bodyStage"
  RC::StringType stage;       // "stage"
  WeakObjectHandle spell_visual_handle = 0;
  WeakObjectHandle aura_component_handle = 0;
  double aura_retry_ms = 0;
  std::uint32_t aura_spawns = 0;           // "bodySpawns"
  std::uint32_t hand_activations = 0;      // "activations"
  std::uint32_t hand_attach_failures = 0;  // "attachFailures"
  RC::Unreal::UObject* hand_attached_mesh = nullptr;
  WeakObjectHandle hand_attached_mesh_handle = 0;
  WeakObjectHandle hand_component_handle = 0;
  std::uint32_t keep_alive_calls = 0;  // "keepAliveCalls"
  double hand_retry_ms = 0;
  std::uint32_t hand_spawns = 0;  // "spawns"
  std::uint16_t hand_spell = 0;
  std::uint32_t trail_activations = 0;  // "runeTrailActivations"
  WeakObjectHandle trail_component_handle = 0;
  std::uint32_t trail_spawns = 0;  // "runeTrailSpawns"
};
using RemoteChargeVisual = SpellPresentationTailGroup;
// A visual-only actor an impact left behind (the Ice Block piece).
struct VisualActorSlot {
  std::uint32_t projectile_id = 0;
  std::uint32_t second_id = 0;
  std::uint32_t target_player_id = 0;
  RC::Unreal::UObject* actor = nullptr;
  WeakObjectHandle actor_handle = 0;
  double expiry_ms = 0;  // monotonic
  bool active = false;
};
struct RemoteEffectsGroup {
  RC::Unreal::UObject* effect_actor = nullptr;
  WeakObjectHandle effect_handle = 0;
  // Slots at or past this index have never been filled since the last reset,
  // so the per-tick pass stops here.
  std::uint8_t visual_actors_used = 0;
  // Set when a burning entry is made, cleared by an expiry pass that finds none
  // left. Beside the effect actor, which every pass reads: a pass over many
  // players skips those with nothing to end at the cost of no other read.
  bool burn_maybe_active = false;
  std::array<VisualActorSlot, 12> visual_actors{};
  bool own_piece = false;  // set while the mod finishes spawning its own ice piece
  std::uint32_t last_impact_sound_projectile_id = 0;
};

// A remote caster's cast animation bookkeeping. The deferred cast state is
// `spell_presentation.castStates[1]`, the moving flag
// `action_machine.moving_visual_suppressed` and the last completed cast id
// `action_machine.last_completed_cast_event`.
struct RemoteCastPresentationState {
  bool deferred_cast_pending = false;
  std::uint32_t cast_in_sound_cast_id = 0;
  std::uint32_t launch_sound_cast_id = 0;
  std::uint32_t visualTransitionDeferrals = 0;
  bool presentation_reset_requested = false;  // raised by the equipment and rune appliers
  std::uint32_t cast_rejects = 0;             // stale or mismatched cast states
  std::string action_stage;                   // the remote action status of a cast
};

}  // namespace Brask
