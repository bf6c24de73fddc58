// The per-tick spell presentation of one remote player (its rune, charge,
// cast animation, persistent spell, projectiles and the impact effects that
// follow it) and the clean-ups that end what it shows.
#include <algorithm>
#include <span>

#include "native/avatars/animation_helpers.h"
#include "native/combat/melee_target.h"
#include "native/combat/remote_ranged_records.h"
#include "native/combat/spell_helpers.h"
#include "native/combat/spell_records.h"
#include "native/core/kvo_native_mod.h"
#include "native/engine/engine_calls.h"
#include "native/engine/engine_guard.h"
#include "native/engine/invoke_wrappers.h"
#include "native/engine/shared_helpers.h"

namespace Brask {

using RC::Unreal::AActor;
using RC::Unreal::UObject;

namespace {

// With destroy false the component is left as it is and only the slot forgets it; the slot returns
// to its defaults either way, so a caller can't reach the component through it afterwards.
void end_attached_effect(AttachedEffectSlot& s, bool destroy) {
  if (destroy && is_live_object(s.component)) {
    invoke_no_param_function(s.component, u"DeactivateSystem");
    destroy_effect_component(s.component);
  }
  s = AttachedEffectSlot{};
}

// Same contract as end_attached_effect, for a whole actor: the slot is emptied even when the actor
// is no longer live or destroy is false.
void end_visual_actor(VisualActorSlot& s, bool destroy) {
  if (destroy && is_live_object(s.actor)) hide_and_destroy_actor(static_cast<AActor*>(s.actor));
  s = VisualActorSlot{};
}

// The rarely taken steps of a pass, out of its code: a requested reset of
// what the player shows, and the wait for its appearance to settle.
[[gnu::cold]] [[gnu::noinline]] void end_reset_presentation(KvoNativeMod& mod) {
  PlayerContext& c = mod.current_player_context();
  auto& cp = c.cast_presentation;
  mod.clear_remote_rune_visual(true);
  c.rune_visual.attach_needed = false;
  // Set after the rune is cleared, so that this reason is the stage left standing.
  set_rune_stage(c.rune_visual, u"destroyed-terminal-equipment-state");
  mod.clear_spell_presentation(true);
  c.spell_presentation.castStates[1].defaults();
  cp.deferred_cast_pending = false;
  auto& ap = c.action_presentation;
  // Only a spell action is cut short: type 6 with any weapon, or types 1 and 2 while the weapon
  // kind is 9. For example, type 1 with weapon kind 3 keeps playing, while type 1 with kind 9 is
  // ended, locomotion is restored and the record is marked finished with no montage.
  if (ap.actionType == 6 || (ap.weaponKind == 9 && (ap.actionType == 1 || ap.actionType == 2))) {
    mod.restore_remote_locomotion();
    ap.actionType = 0;
    ap.weaponKind = mod.presented_weapon_kind();
    ap.visualEventId = 0;
    ap.durationMs = 0;
    ap.montageId = 0;
    ap.flags = 0;
    ap.finished = 1;
  }
  c.action_machine.moving_visual_suppressed = false;
  // The request is dropped here, so one request gives one reset and the next pass goes straight
  // on.
  cp.presentation_reset_requested = false;
  mod.combat.magic_stage = "remote-spell-presentation-reset";
}

// Nothing new is shown while the appearance settles, but an orb or light attached to a mesh other
// than the current one is taken down at once. It goes without its end sound and keeps its
// identity, so the group still holds the spell id, cast id and end tick of the persistent spell.
[[gnu::cold]] [[gnu::noinline]] void wait_for_appearance(KvoNativeMod& mod) {
  PlayerContext& c = mod.current_player_context();
  set_rune_stage(c.rune_visual, u"waiting-for-appearance-stabilization");
  set_tail_stage(c.spell_presentation_tail, u"waiting-for-appearance-stabilization");
  set_aura_stage(c.spell_presentation_tail, u"waiting-for-appearance-stabilization");
  auto& orb = c.spell_orb;
  UObject* mesh = mod.find_character_mesh_component();
  if ((is_live_object(orb.orb_actor) || is_live_object(orb.light)) && orb.attached_mesh != mesh) {
    mod.clear_remote_spell_orb(1, 0, 1);
    mod.combat.magic_stage = "persistent-spell-waiting-for-current-mesh";
  }
}

}  // namespace

void KvoNativeMod::update_remote_spell_presentation() {
  if (!core.options.magic_replication) return;
  PlayerContext& c = current_player_context();
  // One reading of each clock for the player's whole pass.
  const std::uint64_t now_tick = spell_now_tick();
  // Cancelling and the equip advance run before the appearance check below, so both go on while
  // the presentation is held back.
  cancel_mismatched_remote_hand_actions(now_tick);
  advance_remote_rune_equip(static_cast<double>(now_tick));
  auto& cp = c.cast_presentation;
  if (cp.presentation_reset_requested) [[unlikely]]
    end_reset_presentation(*this);
  const double now = monotonic_now_ms();
  auto& rb = c.remote_identity;
  // The hold is a deadline on the monotonic clock, not the tick count, and 0 means none. With a
  // deadline of 5000, a pass at 4999 still waits; a pass at 5000 presents again and sets the field
  // back to 0.
  const bool hold = rb.rebindHoldMs > 0 && rb.rebindHoldMs > now;
  if (rb.rebindPending == 0 && rb.appearancePending == 0 && !hold) {
    if (rb.rebindHoldMs > 0) [[unlikely]] {
      rb.rebindHoldMs = 0;
      set_stage(rb.rebindStage, u"stable-on-current-mesh");
    }
    // The equip was advanced at this tick count above and nothing since moves
    // the rune's presence, so a second advance would find nothing to do.
    present_remote_rune_visual(now_tick, now);
    ensure_magic_assets_loaded();
    const auto& cast = c.spell_presentation.castStates[0];
    // The stored cast is played only if it names this player and its field at 11 is not zero; any
    // other image is passed over.
    if (cast.u32(7) == c.identity.playerId && cast.u32(11) != 0) apply_remote_cast_animation(cast, false);
    update_remote_charge_visuals(now);
    update_remote_persistent_spell(now_tick, now);
  } else {
    wait_for_appearance(*this);
  }
  // Outside the branch above: projectiles in flight and effect expiry go on by time even while the
  // player's own visuals wait for the mesh.
  advance_spell_projectiles(std::span(c.spell_projectiles)
                                .first(std::min<std::size_t>(c.spell_presentation_tail.projectile_slots_used,
                                                             c.spell_projectiles.size())),
                            false, now);

  expire_remote_spell_effects(now, false);
  write_magic_debug_json();
}

// Ends burns and visual actors that have run out, or all active ones when end_all is set.
// burn_maybe_active lets a player without burns skip the slots, and it is worked out again here
// from the burns that were kept. Code that fills a burn slot must therefore set the flag, or the
// slot is never looked at.
void KvoNativeMod::expire_remote_spell_effects(double now, bool end_all) {
  PlayerContext& c = current_player_context();
  bool burning = false;
  for (std::size_t i = 0; c.remote_effects.burn_maybe_active && i < BurnVfxGroup::kSlotsInUse; ++i) {
    auto& s = c.burn_vfx.entries[i];
    if (!s.active) continue;
    // For end_all the pawn lookup is skipped: a null target fails the test below, so the burn
    // ends.
    AActor* target = end_all ? nullptr : find_player_pawn(s.target_player_id);
    // The target must still be the very actor the burn began on. If the player has a new pawn, the
    // burn ends rather than moving over to it. An expiry equal to now has already run out.
    if (now < s.expiry_ms && target != nullptr && s.target_actor == target && is_live_object(s.component)) {
      // An attached component moves with its parent; a loose one has to be carried to the target
      // on each pass.
      if (!s.attached) call_set_world_location(s.component, target->K2_GetActorLocation());
      burning = true;
      continue;
    }
    end_attached_effect(s, true);
  }
  c.remote_effects.burn_maybe_active = burning;
  auto& fx = c.remote_effects;
  const std::size_t filled = std::min<std::size_t>(fx.visual_actors_used, fx.visual_actors.size());
  for (auto& s : std::span(fx.visual_actors).first(filled)) {
    if (!s.active) continue;
    if (!end_all && now < s.expiry_ms && is_live_object(s.actor)) {
      // Repeated on each pass for as long as the actor stays, so that it cannot block anything
      // even if its collision was turned on in between.
      static_cast<AActor*>(s.actor)->SetActorEnableCollision(false);
      continue;
    }
    end_visual_actor(s, true);
  }
}

// A player ranked out of the nearest shows nothing: the shots in flight and
// the effects its spells left go with its proxy. The records stay, so a shot
// still flying when the player comes near is shown again.
void KvoNativeMod::take_down_ranked_out_visuals() {
  PlayerContext& c = current_player_context();
  if (c.ranged_shots.made()) {
    const std::size_t used = std::min<std::size_t>(c.remote_ranged.shot_slots_used, c.ranged_shots.size());
    // Only records that show something are touched, and the loop stops at the mark of slots ever
    // used.
    for (RangedShotRecord& s : std::span(c.ranged_shots).first(used))
      if (s.visual_actor != nullptr || s.trail_component != nullptr) destroy_projectile_visual_record(s);
  }
  if (c.spell_projectiles.made()) {
    const std::size_t used =
        std::min<std::size_t>(c.spell_presentation_tail.projectile_slots_used, c.spell_projectiles.size());
    for (SpellProjectileRecord& r : std::span(c.spell_projectiles).first(used))
      if (r.effect_component != nullptr || r.fallback_actor != nullptr)
        EngineGuard::or_else(false, [&] {
          destroy_projectile_visuals(r);
          return true;
        });
  }
  // With end_all set the time no longer matters, as no active effect is kept.
  expire_remote_spell_effects(monotonic_now_ms(), true);
}

// Brings the player's whole spell state back to the start: rune presence, cast bookkeeping,
// visuals, rebind state and projectiles. With destroy 0 most handles are just forgotten, though a
// live orb or light is still deactivated.
void KvoNativeMod::reset_remote_spell_state(std::uint8_t destroy) {
  PlayerContext& c = current_player_context();
  auto& r = c.remote_items;
  r.presenceState = 0;
  r.presenceRune = 0;
  r.presenceStartMs = 0;
  r.presenceReceived = false;
  auto& cp = c.cast_presentation;
  // The work a pending request would ask for is covered below, so the request is dropped with it.
  cp.presentation_reset_requested = false;
  c.action_machine.last_completed_cast_event = 0;
  cp.cast_in_sound_cast_id = 0;
  cp.launch_sound_cast_id = 0;
  c.remote_effects.last_impact_sound_projectile_id = 0;
  c.spell_presentation.castStates[1].defaults();
  cp.deferred_cast_pending = false;
  c.action_machine.moving_visual_suppressed = false;
  clear_remote_rune_visual(destroy != 0);
  clear_spell_presentation(destroy != 0);
  clear_remote_spell_orb(destroy, 0);
  for (auto& s : c.burn_vfx.entries) end_attached_effect(s, destroy != 0);
  for (auto& s : c.remote_effects.visual_actors) end_visual_actor(s, destroy != 0);
  // Lowered only after the loop above has emptied every slot; expire_remote_spell_effects reads no
  // further than this mark.
  c.remote_effects.visual_actors_used = 0;
  auto& rb = c.remote_identity;
  rb.rebindPending = 0;
  rb.rebindHoldMs = 0;
  rb.rebindArmorIndex = 255;
  set_stage(rb.rebindStage, u"cleared");
  for (auto& p : c.spell_projectiles) {
    if (destroy != 0) EngineGuard::or_else(false, [&] {
        destroy_projectile_visuals(p);
        return true;
      });
    // Comes after the destruction, which needs the pointers the record still holds.
    reset_spell_projectile(p);
  }
}

void KvoNativeMod::clear_spell_presentation(bool destroy) {
  PlayerContext& c = current_player_context();
  auto& t = c.spell_presentation_tail;
  // Not auto-destroyed: a component whose handle goes is destroyed too, or it
  // stays registered with the proxy for the rest of the session.
  if (destroy) {
    // These pointers live in the group that is overwritten below, so this is the last point at
    // which the components can be reached.
    destroy_effect_component(t.hand_component);
    destroy_effect_component(t.aura_component);
    destroy_effect_component(t.trail_component);
  }
  // The group is reset as a whole and its running counters are put back from the copy. A counter
  // added to the group needs its own line here, or it falls back to its default on every clear.
  const auto keep = t;
  t = SpellPresentationTailGroup{};
  t.aura_activations = keep.aura_activations;
  t.aura_spawns = keep.aura_spawns;
  t.hand_activations = keep.hand_activations;
  t.hand_attach_failures = keep.hand_attach_failures;
  t.keep_alive_calls = keep.keep_alive_calls;
  t.hand_spawns = keep.hand_spawns;
  t.trail_activations = keep.trail_activations;
  t.trail_spawns = keep.trail_spawns;
  set_tail_stage(t, u"cleared");
  set_aura_stage(t, u"cleared");
  // Only the orbit and return of the rune end here; the rest of its visual belongs to
  // clear_remote_rune_visual.
  auto& rv = c.rune_visual;
  rv.orbit_active = false;
  rv.returning = false;
  rv.orbit_cast_id = 0;
  rv.orbit_start_ms = 0;
  rv.return_start_ms = 0;
  set_orbit_stage(rv, u"cleared");
}

void KvoNativeMod::clear_remote_spell_orb(std::uint8_t destroy, std::uint8_t sound, std::uint8_t keep_identity) {
  PlayerContext& c = current_player_context();
  auto& o = c.spell_orb;
  // A live orb is deactivated even when destroy is 0, because its pointer is lost in the reset
  // below.
  if (is_live_object(o.orb_actor)) {
    deactivate_component(o.orb_actor);
    if (destroy != 0) call_destroy_component(o.orb_actor);
  }
  if (is_live_object(o.light)) {
    invoke_with_two_bools(o.light, u"SetHiddenInGame", u"NewHidden", true, u"bPropagateToChildren", true);
    deactivate_component(o.light);
    if (destroy != 0) call_destroy_component(o.light);
  }
  // Must run before the reset, which wipes the spell id. The range check guards the index into the
  // end sounds, and the sound plays on the character's mesh since the orb may be gone by now.
  if (sound != 0 && o.spell_id < MagicAssetSlots::kSpellIds) {
    UObject* mesh = find_character_mesh_component();
    UObject* end = combat.magic_assets.end_sounds[o.spell_id];
    if (is_live_object(mesh) && is_live_object(end)) play_fmod_event_attached(end, mesh);
  }
  const auto light_spawns = o.light_spawns, orb_spawns = o.orb_spawns, failures = o.spawn_failures;
  const auto spell = o.spell_id;
  const auto cast = o.cast_id;
  const auto end = o.end_tick;
  o = SpellOrbGroup{};
  // The identity outlives the visuals only on request, as when wait_for_appearance removes an orb
  // from an old mesh. The counters below are kept in every case.
  if (keep_identity != 0) {
    o.spell_id = spell;
    o.cast_id = cast;
    o.end_tick = end;
  }
  o.light_spawns = light_spawns;
  o.orb_spawns = orb_spawns;
  o.spawn_failures = failures;
  set_stage(o.stage, u"cleared");
}

}  // namespace Brask
