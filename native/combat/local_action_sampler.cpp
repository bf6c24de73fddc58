// The local player's per-tick combat observer: reads the pawn's animation
// instance and data modules, decides one current action and sends its edges
// as action intents, equipment states and the detectors' calls.
#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "native/combat/action_montage.h"
#include "native/combat/local_action_records.h"
#include "native/combat/local_sample.h"
#include "native/combat/log_text.h"
#include "native/core/kvo_native_mod.h"
#include "native/engine/call_cache.h"
#include "native/engine/debug_log.h"
#include "native/engine/engine_calls.h"
#include "native/engine/engine_guard.h"
#include "native/engine/feature_log.h"
#include "native/engine/identity_catalog.h"
#include "native/engine/invoke_wrappers.h"
#include "native/engine/item_catalog.h"
#include "native/engine/lookups.h"
#include "native/engine/path_join.h"
#include "native/engine/property_access.h"
#include "native/engine/shared_helpers.h"
#include "platform/win32/clock.h"

namespace Brask {
namespace {

using RC::Unreal::AActor;
using RC::Unreal::UObject;


// Turns a stale object pointer into null, so callers need one null test for both a missing and a
// destroyed object.
UObject* live(UObject* o) { return is_live_object(o) ? o : nullptr; }

// The fallback covers a null object as well as an unreadable property. Callers pick it so that a
// failed read does not look like an event: m_IsAlive falls back to true, because false would be
// decided as a death.
bool flag(UObject* o, const char16_t* name, bool fallback) {
  if (o == nullptr) return fallback;
  const auto v = read_bool_property(o, name);
  return v ? *v != 0 : fallback;
}
// Same contract as flag() for byte properties. Several callers pass the previous or a related
// value, so a failed read shows as no change rather than as a drop to zero.
std::uint8_t byte(UObject* o, const char16_t* name, std::uint8_t fallback) {
  if (o == nullptr) return fallback;
  return read_byte_property(o, name).value_or(fallback);
}

bool dodge_action(std::uint8_t a) { return a == 3 || a == 14; }
// Movement states that suppress combat: while one of them is up, the sample clears attack, block,
// dodge and cast, and does not report an interaction.
bool traversal_state(std::uint8_t s) {
  switch (s) {
    case 2: case 3: case 4: case 5: case 6: case 9: case 11: case 12: return true;
    default: return false;
  }
}

}  // namespace

// Copies the sampler's state into items.sampler for the item code. The copy is a snapshot, so it
// has to be repeated after each step that changes the sources. The drawn field comes from the held
// inCombat value, not from the raw animation flag.
void KvoNativeMod::publish_local_sampler_view() {
  const auto& a = combat.local_action;
  const auto& h = combat.local_hand;
  auto& v = items.sampler;
  v.hand_kind = a.weapon;
  v.stance = a.stance;
  v.drawn = a.inCombat != 0;
  v.weapon_in_hand = h.equipment_in_hand_latched != 0;
  v.ranged_in_hand = combat.local_ranged.ranged_in_hand_sampled != 0;
  v.torch_in_hand = h.torch_in_hand != 0;
  v.raw_hand = a.rawHasItemInHand != 0;
  v.spell_in_hand = h.spell_in_hand != 0;
  v.attack_count = a.attackCount;
  v.current_action_type = a.actionType;
  v.current_action_id = a.actionId;
  v.interaction_kind = a.interactionKind;
  v.hold_until_ms = h.carry_hold_until_ms;
  v.identity_pending = h.hand_identity_pending != 0;
  v.identity_recovery = h.hand_identity_recovery_source;
}

// Publishes before sending because an intent with weapon_kind 255 takes its weapon from the
// sampler's current state, which must therefore be up to date first.
bool KvoNativeMod::send_sampler_intent(const ActionIntentArguments& i) {
  publish_local_sampler_view();
  return send_local_action_intent(i.action_type, i.phase, i.action_id, i.flags, i.montage_id, i.duration_ms,
                                  i.detail_id, i.visual, i.weapon_kind, i.interaction_kind);
}

// Called in three ways: (true, true) after a caught exception, (true, false) when no animation
// instance is found, and (false, false) when the instance changed. A lost call nulls
// anim_instance, so whatever instance is found next, even the same one, goes through the
// changed-instance reset as well.
void KvoNativeMod::reset_local_action_bindings(bool lost, bool failure) {
  auto& a = combat.local_action;
  auto& h = combat.local_hand;
  auto& r = combat.local_ranged;
  auto& e = items.equipment;
  auto& d = items.detection;
  if (lost) a.anim_instance = nullptr;
  a.combat_module = nullptr;
  a.locomotion_module = nullptr;
  r.archery_component = nullptr;
  r.archery_component_source = 0;
  r.archery_component_valid = false;
  r.raw_state_valid = false;
  r.last_arrow_in_hand = nullptr;
  r.muzzle_sample_valid = false;
  r.muzzle_sample_ms = 0;
  reset_archery_release_tracker(r.release_tracker, r.sampled_ranged_weapon_kind, false);
  if (lost) {
    r.ranged_sampled_before = false;
    r.last_valid_raw_ms = 0;
    r.ranged_engaged_latch = false;
    r.ranged_recent_hold = false;
    r.ranged_blocked = false;
    r.ranged_in_hand_sampled = 0;
    r.ranged_block_grace_until_ms = 0;
    r.grace_bypass_count = 0;
    h.ranged_resolution_override = 0;
    a.aim_hold_until_ms = 0;
  } else {
    // On a change of instance the ranged latch survives and is also noted as a recent hold; the
    // lost branch above clears both.
    r.ranged_recent_hold = r.ranged_engaged_latch;
  }
  a.last_is_firing = 0;
  a.release_state_latch = 0;
  // Makes the next pass through the sample a baseline: it stores the raw values without comparing
  // them with those of the old instance.
  a.sampler_initialised = 0;
  // Hand, carry and consume fields.
  e.definition_present = false;
  e.pickaxe_in_hand = false;
  e.definition_kind = 0;
  e.carried_item_id = 0;
  d.candidate_item_id = 0;
  d.visual_kind = 0;
  d.carried_item_handle = 0;
  d.candidate_seen_ms = 0;
  d.candidate_action_id = 0;
  d.consume_evidence = false;
  d.observed_task_handle = 0;
  d.observed_stage = 255;
  d.observed_active = false;
  d.authority_item_id = 0;
  d.presentation_item_id = 0;
  auto& c = combat.local_consume;
  c.carried_bound_action_id = 0;
  c.authority_action_id = 0;
  c.committed = 0;
  h.carry_hold_until_ms = 0;
  // After an exception the in-hand latch and its timers are kept, so one failed sample does not
  // read as the weapon being put away.
  if (!failure) {
    h.equipment_in_hand_latched = 0;
    h.equipment_in_hand_hold_until_ms = 0;
    h.equipment_shelve_guard_until_ms = 0;
  }
  h.hand_identity_pending = 0;
  h.hand_identity_pending_since_ms = 0;
  h.hand_identity_recovery_source = 0;
  h.spell_in_hand = 0;
  h.spell_in_hand_hold_until_ms = 0;
  h.torch_in_hand = 0;
  h.torch_release_guard_until_ms = 0;
  a.interactionNextResolveMs = 0;
  a.requestedLocomotionStance = 0;
  a.attack_edge_pending = 0;
  // A lost binding leaves the current action fields set and stops here; the reset that follows
  // when an instance is found again drops them.
  if (lost) {
    a.locomotionStance = 0;
    return;
  }
  // A new instance drops the current action without an end phase.
  a.actionType = 0;
  a.actionId = 0;
  a.interactionKind = 0;
  a.montageId = 0;
  a.detail_id = 0;
  a.visual = 0;
  a.duration_ms = 0;
  a.montage_name.clear();
  a.hit_window_sent = a.recovery_sent = a.hit_request_sent = 0;
  a.combatHoldUntilMs = 0;
  e.equipment_sent = false;
}

// Looks for a ranged release on each call, ahead of the 25 ms limit of the full sample, so a short
// firing flag or release state between two samples is still caught. The result goes to
// release_probe, where proof bit 1 means a state edge and bit 2 a firing edge.
void KvoNativeMod::probe_local_release(std::uint64_t now) {
  auto& a = combat.local_action;
  auto& r = combat.local_ranged;
  UObject* instance = live(a.anim_instance);
  if (instance == nullptr) return;
  const bool firing = flag(instance, u"m_IsFiring", false);
  const bool firing_edge = firing && a.last_is_firing == 0;
  // Stored before any test of the edge, so a rising flag counts once. If the ranged conditions
  // below fail at that moment, the edge is not tried again while the flag stays up.
  a.last_is_firing = firing ? 1 : 0;
  UObject* component = live(read_object_property(instance, u"m_ArcheryComponent"));
  if (component == nullptr) component = live(r.archery_component);
  std::uint8_t kind = r.sampled_ranged_weapon_kind;
  bool state_edge = false;
  std::uint8_t raw = 255;
  if (component != nullptr) {
    const auto state = read_int32_property(component, u"m_CurrentArcheryState");
    if (!state) {
      // An unreadable state drops the latch, so the next release state counts as a new edge. A
      // readable state outside 0 to 23 leaves the latch as it was.
      a.release_state_latch = 0;
    } else if (*state >= 0 && *state <= 23) {
      // The three release states share one latch: 9 followed by 10 gives a single edge, while 9,
      // 3, 9 gives two. State 21 selects weapon kind 8, the other two kind 7.
      const bool release = *state == 9 || *state == 10 || *state == 21;
      if (release) {
        kind = *state == 21 ? 8 : 7;
        state_edge = a.release_state_latch == 0;
        raw = static_cast<std::uint8_t>(*state);
      }
      a.release_state_latch = release ? 1 : 0;
    }
  }
  // The firing flag needs support from the ranged state of the last full sample. A state edge
  // needs none, since the archery state already names the release.
  const bool firing_proof =
      firing_edge && ranged_weapon_kind(kind) && r.ranged_active && r.ranged_in_hand_sampled != 0 && !r.ranged_blocked;
  if (!state_edge && !firing_proof) [[likely]]
    return;
  // A release state that is merely still held also filled raw above; without an edge it must not
  // be recorded as evidence.
  if (!state_edge) raw = 255;
  const std::uint8_t proof = static_cast<std::uint8_t>((firing_proof ? 2 : 0) | (state_edge ? 1 : 0));
  auto& p = r.release_probe;
  // Both signals of one shot can arrive on different ticks. A state edge at 1000 and a firing edge
  // at 1100 with the same kind merge into proof 3 and count once. The tick then moves to 1100, so
  // the window slides. The test now >= tick_ms keeps the unsigned subtraction from wrapping.
  const bool duplicate = p.valid && p.weapon_kind == kind && now >= p.tick_ms && now - p.tick_ms <= 180;
  if (duplicate) {
    p.proof_flags = static_cast<std::uint8_t>(p.proof_flags | proof);
    // A firing edge alone carries raw 255 and must not overwrite the state already recorded for
    // this shot.
    if (state_edge) p.raw_state = raw;
  } else [[unlikely]] {
    ++a.probe_fast_edges;
    append_feature_log_line(path_join(core.options.runtime_directory, u"ranged-sync.log"),
                            u"stage=local-release-fast-edge weapon=" + decimal_text(kind) + u" raw=" + decimal_text(raw) +
                                u" proofFlags=" + decimal_text(proof));
    p.raw_state = raw;
    p.proof_flags = proof;
  }
  p.valid = true;
  p.weapon_kind = kind;
  p.tick_ms = now;
}

// Entry point for the pawn. A failure anywhere in the sample is caught here, and the bindings are
// dropped so that the next call looks them up again instead of reusing a pointer that may have
// caused it.
void KvoNativeMod::sample_local_actions(AActor* pawn) {
  if (!core.options.combat_visual || !is_live_object(pawn)) return;
  const bool ok = EngineGuard::catching(false, [&] {
    run_local_action_sample(pawn);
    return true;
  });
  if (!ok) [[unlikely]] {
    reset_local_action_bindings(true, true);
    combat.combat_stage = "local-detector-exception";
  }
}

// One pass: per-call work, the 25 ms gate, bindings, raw signals, weapon and hand, the decided
// action, then the sends. Until store_raw runs, the fields of a still hold the previous sample,
// and the edge tests depend on that.
void KvoNativeMod::run_local_action_sample(AActor* pawn) {
  auto& a = combat.local_action;
  auto& h = combat.local_hand;
  auto& r = combat.local_ranged;
  auto& e = items.equipment;
  auto& d = items.detection;
  LocalSample s;
  s.now = Platform::clock_source().tick_count_ms();
  const std::uint64_t now = s.now;

  probe_local_release(now);
  sample_carried_consumable(pawn);

  // Root motion of a hit reaction, restored when due.
  if (a.hitRootMotionOverrideActive != 0 && now >= a.hit_root_motion_due_ms) [[unlikely]] {
    if (UObject* target = live(a.hit_root_motion_target)) {
      if (call_set_root_motion_mode(target, a.hit_root_motion_mode, u"local hit restore root motion") ||
          write_byte_property(target, u"RootMotionMode", a.hit_root_motion_mode))
        ++a.hitRootMotionRestores;
    }
    a.hit_root_motion_target = nullptr;
    a.hit_root_motion_due_ms = 0;
    a.hitRootMotionOverrideActive = 0;
  }

  const double t = monotonic_now_ms();
  // Limits the full sample to one per 25 ms. After a sample at 1000, a call at 1016 returns here
  // and one at 1033 runs. The check for 0 lets the first sample through.
  if (a.last_sample_ms > 0 && t < a.last_sample_ms + 25.0) return;
  a.last_sample_ms = t;

  // The server's health again, so a value the game moved off it is queued anew.
  const auto& vitals = items.vitals;
  const double applied = net.combat_results.last_health_apply_ms;
  // Repeats at most every 100 ms: with the last apply at 5000, a sample at 5060 skips it and one
  // at 5100 applies again. A time of 0 means it was not applied yet.
  if (vitals.health_authoritative && (applied <= 0 || t >= applied + 100.0))
    apply_authoritative_health(vitals.health, vitals.max_health);

  // Bindings.
  // The classes resolved once per class load and the names made once, not on every sample.
  static const StringType mesh_name[] = {u"CharacterMesh0"};
  thread_local ClassPathSite mesh_class(u"/Script/Engine.SkeletalMeshComponent");
  UObject* mesh = live(find_component_by_class_and_name(pawn, mesh_class.resolve(), mesh_name));
  UObject* instance = nullptr;
  if (mesh != nullptr) {
    instance = live(read_object_property(mesh, u"AnimScriptInstance"));
    if (instance == nullptr) instance = live(read_object_property(mesh, u"PostProcessAnimInstance"));
  }
  // Nothing can be decided without an instance. The view is published after the reset so that its
  // readers do not keep seeing the old hand state.
  if (instance == nullptr) [[unlikely]] {
    reset_local_action_bindings(true, false);
    publish_local_sampler_view();
    return;
  }
  // The sample goes on after this reset, and since sampler_initialised is now 0 it becomes the
  // baseline for the new instance.
  if (instance != a.anim_instance) [[unlikely]] {
    reset_local_action_bindings(false, false);
    a.anim_instance = instance;
  }
  s.instance = instance;
  if (live(a.combat_module) == nullptr) a.combat_module = live(read_object_property(instance, u"m_DataModule_Combat"));
  if (live(a.locomotion_module) == nullptr)
    a.locomotion_module = live(read_object_property(instance, u"m_DataModule_Locomotion"));
  // Second way to the modules, by name in the component's array. If one is still missing the
  // sample continues, and the reads from it yield their fallbacks.
  if (a.combat_module == nullptr || a.locomotion_module == nullptr) {
    static const StringType component_name[] = {u"DataModuleComponent"};
    thread_local ClassPathSite component_class(u"/Script/Engine.ActorComponent");
    if (UObject* holder =
            live(find_component_by_class_and_name(pawn, component_class.resolve(), component_name))) {
      if (a.combat_module == nullptr) a.combat_module = live(find_array_element_by_name(holder, u"m_DataModules", u"DataModule_Combat"));
      if (a.locomotion_module == nullptr)
        a.locomotion_module = live(find_array_element_by_name(holder, u"m_DataModules", u"DataModule_Locomotion"));
    }
  }
  s.combat = a.combat_module;
  s.locomotion = a.locomotion_module;

  s.in_combat_prop = flag(instance, u"m_IsInCombat", false);
  s.alive = flag(instance, u"m_IsAlive", true);
  s.firing = flag(instance, u"m_IsFiring", false);
  s.aiming = flag(instance, u"m_IsAiming", false);
  s.throwing = flag(instance, u"bIsThrowing", false);
  s.crossbow = flag(instance, u"m_IsUsingCrossBow", false);
  s.aggressive = flag(instance, u"m_IsAggressive", false);
  s.has_item = flag(instance, u"bHasItemInHand", false);
  s.torch = flag(instance, u"bHasTorchInHand", false);
  s.item_or_torch = s.has_item || s.torch;

  // Torch release.
  s.torch_before = h.torch_in_hand != 0;
  // Falling edge of the torch flag. A release at 10000 sets the guard until 11250; taking a torch
  // in hand again clears it at once. The guard counts only while the carried item is still the
  // torch.
  if (h.torch_in_hand != 0 && !s.torch) [[unlikely]] {
    s.torch_release = true;
    h.torch_release_guard_until_ms = now + 1250;
    ++a.torchReleaseEdges;
    append_feature_log_line(path_join(core.options.runtime_directory, u"equipment-presentation.log"),
                            u"stage=local-torch-released throwing=" + decimal_text(s.throwing ? 1 : 0) + u" guardUntilMs=" +
                                decimal_text(h.torch_release_guard_until_ms));
  }
  if (s.torch) h.torch_release_guard_until_ms = 0;
  h.torch_in_hand = s.torch ? 1 : 0;
  s.torch_guard = now < h.torch_release_guard_until_ms && e.carried_item_id == kTorchCatalogId;

  s.item_state = byte(instance, u"m_ItemState", 255);
  s.stance = byte(s.combat, u"m_Stance", 0);
  s.desired_stance = byte(s.combat, u"m_DesiredStance", s.stance);
  s.attack_state = byte(s.combat, u"m_AttackState", 0);
  s.attack_count = byte(s.combat, u"m_AttackCount", a.attackCount);
  s.ranged_state = byte(s.combat, u"m_CurrentRangedState", 0);
  a.locomotionStance = byte(s.locomotion, u"m_Stance", 0);
  a.requestedLocomotionStance = byte(s.locomotion, u"m_RequestedStance", a.locomotionStance);
  s.movement_action = byte(s.locomotion, u"m_MovementAction", 0);
  s.requested_action = byte(s.locomotion, u"m_RequestedMovementAction", 0);
  s.desired_action = byte(instance, u"m_DesiredMovementAction", 0);
  if (s.movement_action == 0) s.movement_action = byte(instance, u"m_MovementAction", 0);

  // Dodge signal.
  s.dodge_raw = dodge_action(s.movement_action) || dodge_action(s.requested_action) || dodge_action(s.desired_action);
  // The signal is held for 260 ms, so a dodge seen for one sample at 1000 counts until 1259. Later
  // sightings extend the hold, and std::max keeps it from being shortened.
  if (s.dodge_raw) {
    if (a.dodgeRawSignal == 0) ++a.dodgeSignalEdges;
    a.dodgeSignalHoldUntilMs = std::max(a.dodgeSignalHoldUntilMs, now + 260);
    // The dodge may show only as a requested or desired action. Copying it into movement_action
    // lets the later tests see the same action as dodge_raw.
    if (!dodge_action(s.movement_action))
      s.movement_action = dodge_action(s.requested_action) ? s.requested_action : s.desired_action;
  }
  a.dodgeRawSignal = s.dodge_raw ? 1 : 0;
  a.requestedMovementAction = s.requested_action;
  a.desiredMovementAction = s.desired_action;

  if (s.locomotion != nullptr) s.traversal = traversal_state(byte(s.locomotion, u"m_MovementState", 1));

  // Aim hold, first pass.
  const bool aiming = s.aiming || s.ranged_state == 2;
  const bool task_active = d.observed_active;
  const std::uint8_t carried_kind = d.visual_kind;
  // Aiming is held 100 ms to bridge gaps between samples, but a traversal, torch, cast or
  // consumable cancels the hold at once, even if the aim flag is still up.
  if (s.traversal || s.torch || cast_movement_action(s.movement_action) || task_active || carried_kind != 0) {
    a.aim_hold_until_ms = 0;
  } else if (aiming) {
    a.aim_hold_until_ms = now + 100;
  }
  s.aim_hold = now < a.aim_hold_until_ms;

  // Weapon kind and the first ranged resolution.
  if (UObject* config = live(read_object_property(instance, u"m_CurrentAnimConfig")))
    s.kind = classify_weapon_name(config->GetFullName());
  // Later sources override earlier ones: the crossbow flag beats the configuration name, and a
  // cast beats both. Firing sets a kind only when nothing else has.
  if (s.crossbow) s.kind = 8;
  if (cast_movement_action(s.movement_action)) {
    s.kind = 9;
  } else if (s.firing && s.kind == 0) {
    s.kind = 7;
  }
  if (const auto* row = ranged_row_by_catalog_id(e.last_valid_ranged_id)) s.ranged_catalog_kind = row->crossbow ? 8 : 7;
  if (UObject* component = live(r.archery_component)) {
    if (const auto state = read_int32_property(component, u"m_CurrentArcheryState")) {
      s.archery_valid = *state >= 0 && *state <= 23;
      if (s.archery_valid) s.archery_state = *state;
    }
  }
  // Keeps valid raw evidence usable for 400 ms: seen at 2000, it still counts at 2400 but not at
  // 2401.
  s.recent_evidence = r.ranged_active && r.last_valid_raw_ms != 0 && now >= r.last_valid_raw_ms &&
                      now - r.last_valid_raw_ms <= 400;
  {
    RangedResolutionInput in = ranged_resolution_input(s, e.definition_kind, s.item_or_torch ? 1 : 0);
    in.spell_flag = (h.spell_in_hand != 0 || cast_movement_action(s.movement_action)) ? 1 : 0;
    in.carry_flag = (task_active || carried_kind != 0) ? 1 : 0;
    const RangedResolution res = resolve_ranged_weapon_kind(in);
    // Remembered so that the override can be taken back once the equipment sample is known.
    s.kind_before_first = s.kind;
    if (res.override_kind != 0) {
      s.kind = res.kind;
      s.first_override = true;
    }
  }

  // Equipment sample.
  const bool changed = a.sampler_initialised == 0 || s.kind != a.weapon || (s.item_or_torch ? 1 : 0) != a.rawHasItemInHand ||
                       s.item_state != a.itemState || s.attack_state != a.attackState ||
                       s.attack_count != a.attackCount || h.hand_identity_pending != 0;
  // Besides serving the equipment sample, this copy keeps the old spell_in_hand, which is compared
  // after the hand sample to find a change.
  publish_local_sampler_view();
  sample_local_equipment(pawn, changed || s.torch_guard);
  probe_consumable_abilities(pawn);
  const std::uint8_t equipped = std::min<std::uint8_t>(e.equipped_kind, 9);
  // When the override filled in an unknown kind but the equipped item is a melee weapon, the kind
  // returns to unknown.
  if (s.first_override && s.kind_before_first == 0 && melee_weapon_kind(equipped)) s.kind = 0;
  s.ranged = ranged_weapon_kind(s.kind);

  // Action flags.
  s.attacking = !s.ranged && (s.stance == 2 || s.attack_state == 1 || s.attack_state == 2 || s.movement_action == 15 ||
                              s.firing);
  s.block = s.stance == 1 || s.stance == 3;
  // The hold keeps the dodge decided for a while after the raw signal drops, so a brief gap does
  // not end the action.
  s.dodge = s.dodge_raw || now < a.dodgeSignalHoldUntilMs;
  s.cast = cast_movement_action(s.movement_action);
  if (world.policy) s.mechanism_kind = world.policy->local_mechanism_use_recent();
  const bool mechanism = s.mechanism_kind >= 7 && s.mechanism_kind <= 9;
  const bool consume_task = d.visual_kind != 0 && d.observed_active && d.observed_task_handle != 0;
  s.interact = !s.traversal && (s.movement_action == 7 || s.movement_action == 8 || a.locomotionStance == 2 ||
                                a.requestedLocomotionStance == 2 || consume_task || mechanism);
  if (s.traversal) s.attacking = s.block = s.dodge = s.cast = false;
  s.melee_active = s.attacking || s.block || s.cast;

  s.previous_weapon = a.weapon;
  sample_local_hand(s);
  // Recomputed so that it matches the weapon kind as it stands after the hand sample.
  s.ranged = ranged_weapon_kind(s.kind);

  // In combat.
  if ((!s.traversal && (h.equipment_in_hand_latched != 0 || (s.in_combat_prop && s.weapon_in_hand))) ||
      s.melee_active) {
    // A condition last met at 5000 keeps the player in combat until 5599. Item state 2 ends the
    // hold at once, because now < now is false, but only if no combat condition holds in the same
    // sample.
    a.combatHoldUntilMs = now + 600;
  } else if (s.item_state == 2) {
    a.combatHoldUntilMs = now;
  }
  const bool in_combat = now < a.combatHoldUntilMs;
  s.in_combat = in_combat;

  detect_local_spell_casts(pawn, s.movement_action, h.spell_in_hand != 0);
  // The published view still has the value from before the hand sample, so a mismatch is the
  // moment a spell entered or left the hand. Publishing in between would hide it.
  if (h.spell_in_hand != items.sampler.spell_in_hand) [[unlikely]] {
    publish_local_sampler_view();
    send_equipment_presence(true);
    combat.magic_stage = h.spell_in_hand != 0 ? "local-rune-entered-hand" : "local-rune-left-hand";
  }

  // The action type, first match wins.
  if (!s.alive) s.decided = kTypeDeath;
  else if (s.dodge) s.decided = kTypeDodge;
  else if (s.attacking && !s.ranged) s.decided = kTypeAttack;
  else if (s.cast) s.decided = kTypeCast;
  else if (s.block) s.decided = kTypeBlock;
  else if (s.interact) s.decided = kTypeInteract;
  else if (in_combat && !s.ranged) s.decided = kTypeStance;

  // Leaves out attackState and attackCount on purpose: the restart test below needs the old count,
  // and the pending edge at the end needs the old state. They are stored last.
  auto store_raw = [&] {
    a.inCombat = in_combat ? 1 : 0;
    a.alive = s.alive ? 1 : 0;
    a.weapon = s.kind;
    a.stance = s.stance;
    a.desiredStance = s.desired_stance;
    a.itemState = s.item_state;
    a.rangedState = s.ranged_state;
    a.isAggressive = s.aggressive ? 1 : 0;
    a.rawHasItemInHand = s.item_or_torch ? 1 : 0;
    h.has_item_in_hand = h.equipment_in_hand_latched;
  };

  // The first sample sets the baseline and sends the equipment state whether or not it is due. An
  // action already running is not started here but by the next sample; a dodge alone continues
  // below, so its start does not wait.
  if (a.sampler_initialised == 0) [[unlikely]] {
    a.sampler_initialised = 1;
    store_raw();
    a.attackState = s.attack_state;
    a.attackCount = s.attack_count;
    a.movementAction = s.movement_action;
    publish_local_sampler_view();
    local_equipment_state_due(s);
    send_sampler_equipment_state();
    detect_local_ranged_release(pawn, instance, s.resolved_ranged_kind, s.ranged_state, s.aim_hold,
                                r.ranged_in_hand_sampled != 0, s.traversal, s.blocked != 0, s.sheath_request);
    write_combat_debug_json();
    if (s.decided != kTypeDodge) return;
  }

  // Taken before store_raw, so the end intent carries the combat flag of the sample in which the
  // ending action was still current. The value 0 or 1 matches kFlagInCombat.
  const std::uint8_t stored_in_combat = a.inCombat;
  // A changed count during an attack is a new swing. With an unknown weapon only a rise is
  // accepted: 2 to 3 restarts, 2 to 0 does not. With a known weapon both do.
  s.attack_restart = s.decided == kTypeAttack && a.actionType == kTypeAttack && s.attack_count != a.attackCount &&
                     (s.kind != 0 || s.attack_count > a.attackCount);
  store_raw();
  publish_local_sampler_view();

  // Equipment state and the ranged detector.
  s.equipment_due = local_equipment_state_due(s);
  // When the torch release and the sheath edge fall in one sample, the equipment state waits until
  // the sheath intent has been sent.
  const bool deferred_equipment = s.equipment_due && s.torch_release && s.sheath_edge;
  if (s.equipment_due && !deferred_equipment) send_sampler_equipment_state();
  detect_local_ranged_release(pawn, instance, s.resolved_ranged_kind, s.ranged_state, s.aim_hold,
                              r.ranged_in_hand_sampled != 0, s.traversal, s.blocked != 0, s.sheath_request);

  send_local_draw_intent(s.kind, s.draw_edge);

  // Transitions.
  if (s.decided != kTypeNone) a.action_last_seen_ms = now;
  bool transition = s.decided != a.actionType || s.attack_restart;
  // Falling back to no action needs 90 ms without one: last seen at 1000, it survives at 1060 and
  // ends at 1090. A change to another action is not delayed by this.
  if (transition && s.decided == kTypeNone && a.actionType != kTypeNone && now < a.action_last_seen_ms + 90)
    transition = false;
  // The states that may cut a consume short; without one of them, a consume near its end is given
  // extra time below.
  const bool busy = s.decided == kTypeAttack || s.decided == kTypeBlock || s.decided == kTypeDodge ||
                    s.decided == kTypeCast || s.decided == kTypeDeath || s.armed || s.draw_edge ||
                    h.equipment_in_hand_latched != 0 || s.traversal;
  if (transition && !busy && consume_near_end(now) && now < a.action_last_seen_ms + 300) transition = false;
  restart_local_consume(now, transition);
  // Must precede the transition, which reads committed to choose the end phase and then clears it.
  // A busy transition skips this, so an interrupted consume is not committed on its way out.
  if (!transition || !busy) commit_authored_consumable(now);

  if (transition) [[unlikely]] {
    const std::uint8_t previous = a.actionType;
    const std::uint32_t previous_id = a.actionId;
    // A restarted attack sends no end for the previous swing, and an action with id 0 has nothing
    // to end.
    if (previous != kTypeNone && !s.attack_restart && previous_id != 0) {
      std::uint8_t phase = 22;
      bool send = true;
      switch (previous) {
        case kTypeAttack: phase = 6; break;
        case kTypeBlock: phase = 9; break;
        case kTypeDodge: phase = 11; break;
        case kTypeCast:
          // A cast whose release was seen and sent needs no further end. Seen but not sent gives
          // phase 14, and not seen gives 15.
          if (combat.local_cast.releaseObserved && combat.local_cast.actionReleaseSent) {
            send = false;
          } else {
            phase = combat.local_cast.releaseObserved ? 14 : 15;
          }
          break;
        case kTypeHitReact: phase = 17; break;
        case kTypeDeath: phase = 19; break;
        case kTypeInteract:
          phase = 21;
          // An uncommitted consume ends with 22 when a busy action interrupts it or it was not
          // near its end; otherwise the phase stays 21.
          if (consume_interaction(a.interactionKind) && combat.local_consume.committed == 0 && (busy || !consume_near_end(now)))
            phase = 22;
          break;
        default: break;
      }
      if (send) {
        // Built from the fields of the old action, so it has to be sent before they are cleared
        // below.
        ActionIntentArguments end{previous, phase, previous_id, stored_in_combat, a.montageId, a.duration_ms,
                                  a.detail_id, a.visual, 255,
                                  static_cast<std::uint8_t>(previous == kTypeInteract ? a.interactionKind : 0)};
        if (send_sampler_intent(end) && previous == kTypeDodge) ++a.dodgeEndsSent;
      }
      if (previous == kTypeCast) combat.local_cast.releaseObserved = combat.local_cast.actionReleaseSent = false;
      if (previous == kTypeInteract) bind_ended_consume(previous_id);
    }
    // Everything tied to the old action is cleared before the new one starts, so no id, montage or
    // sent mark carries over.
    a.actionType = kTypeNone;
    a.actionId = 0;
    a.montageId = a.detail_id = a.duration_ms = a.visual = 0;
    a.montage_name.clear();
    a.interactionKind = 0;
    a.interactionNextResolveMs = 0;
    a.hit_window_sent = a.recovery_sent = a.hit_request_sent = 0;
    auto& c = combat.local_consume;
    c.authority_action_id = 0;
    c.committed = 0;
    d.authority_item_id = 0;
    d.presentation_item_id = 0;
    start_local_action(s.decided, s.kind, now);
  }

  resolve_local_interaction(now);
  // Run again for the action that is current now, after a possible transition and the
  // interaction's resolution.
  commit_authored_consumable(now);
  advance_local_attack(pawn, s);

  send_local_sheath_intent(s);
  if (deferred_equipment) send_sampler_equipment_state();

  // Remembers a rise of the attack state to 1 that no attack has used. If it rises during a dodge,
  // the mark stays while the state remains 1, and clears once an attack has sent its hit window or
  // the state leaves 1. It needs the previous attackState, so it comes before the store below.
  a.attack_edge_pending =
      s.attack_state == 1 && (a.attackState != 1 || a.attack_edge_pending != 0) &&
              !(a.actionType == kTypeAttack && a.hit_window_sent != 0)
          ? 1
          : 0;
  a.attackState = s.attack_state;
  a.attackCount = s.attack_count;
  a.movementAction = s.movement_action;
  publish_local_sampler_view();
  write_combat_debug_json();
}

}  // namespace Brask
