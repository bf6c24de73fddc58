// The remote action machine: once per tick and remote player it chooses what the
// proxy shows of the player's action record (preloads and the hand prop first,
// then defeat, holding gates, spell and stance corrections, the idle stance,
// one-shot endings) and hands the rest to the playback binding. Also the
// records the presentation writes itself: defeat, stance, rune readiness,
// interaction segments and scripted one-shots.
#include <algorithm>
#include <cmath>
#include <string>

#include "native/avatars/action_montage.h"
#include "native/avatars/animation_helpers.h"
#include "native/avatars/melee_assets.h"
#include "native/core/kvo_native_mod.h"
#include "native/engine/debug_log.h"
#include "native/engine/engine_calls.h"
#include "native/engine/feature_log.h"
#include "native/engine/identity_catalog.h"
#include "native/engine/item_catalog.h"
#include "native/engine/object_validity.h"
#include "native/engine/path_join.h"
#include "native/engine/shared_helpers.h"
#include "platform/win32/clock.h"

namespace Brask {

using RC::Unreal::UObject;

namespace {

// Entering the combat latch takes 80 ms of wanted motion and leaving it takes 160 ms of stillness,
// so one slow sample does not flip the pose. The 250 ms spaces out attempts to start a melee
// stance.
constexpr double kLatchEnterMs = 80, kLatchLeaveMs = 160, kStanceRetryMs = 250;
// The entry speeds lie above the staying speed: a melee player needs more than 18 to count as
// fast, but once latched keeps the latch down to 4.
constexpr double kMagicThreshold = 6.0, kMeleeThreshold = 18.0, kStayMoving = 4.0;
constexpr double kRecentSampleMs = 220;
constexpr std::uint64_t kCastLoopTimeoutMs = 3500;
// Offsets of the stored spell cast state (21) and equipment presence (19).
constexpr std::size_t kCastStatePlayerId = 7, kCastStateCastId = 11, kCastStateSpellId = 35, kCastStatePhase = 37,
                      kCastStateResult = 38, kEquipmentPresenceRevision = 11;

// The latest snapshot's motion flags: in motion, with the velocity reset by
// the intake's confirmed stop.
bool snapshot_velocity_reset(const PlayerContext& c) {
  return c.movement.reportsMove != 0 && c.movement.reportsStop != 0;
}

// Whether the spell of a cast holds a charge (its catalog row's flag bit 2).
bool spell_holds_charge(std::uint16_t spell_id) {
  // Ids outside 1 to 27 are refused before the catalog is walked, and an id without a row holds no
  // charge either.
  if (spell_id < 1 || spell_id > 27) return false;
  for (const SpellDefinition& row : spell_catalog())
    if (row.spell_id == spell_id) return (row.flags & 4U) != 0;
  return false;
}

// Decimal digits are plain ASCII, so copying them character by character into the wider string
// loses nothing.
RC::StringType num(std::uint64_t v) {
  const std::string s = std::to_string(v);
  return RC::StringType(s.begin(), s.end());
}

// An asset needs both a live object and a path id, since the records store the path id as their
// montage id.
bool usable(const AnimationAssetRef& r) { return is_live_object(r.object) && r.path_id != 0; }

// The result is signed on purpose: a start mapped slightly into the future gives a negative
// elapsed time, which compares below any duration instead of wrapping to a huge one. A zero start
// tick means no timeline and reads as 0.
std::int64_t elapsed_of(const RemoteActionRecord& r, std::uint64_t now) {
  return r.visual_start_tick == 0 ? 0 : static_cast<std::int64_t>(now) - static_cast<std::int64_t>(r.visual_start_tick);
}

// Clears what names the action but not its weapon kind, duration or pending and active marks.
// Callers therefore restore locomotion first and then clear the record. With end_phase_too false,
// the finished mark survives.
void clear_record(ActionPresentationGroup& ap, bool end_phase_too) {
  ap.actionType = ap.phase = 0;
  ap.visualEventId = ap.montageId = 0;
  ap.flags = 0;
  if (end_phase_too) ap.finished = 0;
}

// Draw and sheath lengths by family: fists, one-handed (odd), two-handed (even).
std::uint32_t equip_hold_ms(std::uint8_t weapon, bool drawing) {
  // The hold depends on parity alone: weapon 3 draws in 1233 ms and weapon 4 in 1800 ms, while
  // sheathing takes 2000 and 2367 ms.
  if (weapon == 0) return drawing ? 1300 : 2000;
  return weapon % 2 == 1 ? (drawing ? 1233 : 2000) : (drawing ? 1800 : 2367);
}

// Seconds since the action started; the range includes from and excludes until.
struct PropWindow {
  double from, until;
};
// Indexed by the normalized consumable variant. The {0, 0} row is an empty range, so variant 0
// never shows the prop.
constexpr PropWindow kPropWindows[6] = {{0, 0}, {0.607001, 2.035559}, {0.588841, 1.959241},
                                        {0.4, 1.650695}, {0.4, 1.648325}, {0.483531, 3.12426}};

}  // namespace

// Drops playback state, hit details, the scripted marks and the binding, but leaves action type,
// phase, weapon, montage, duration, event id and start tick in place. The begin functions call it
// first and then overwrite those fields; calling it after writing a new record would cancel its
// pending mark.
void KvoNativeMod::reset_remote_action_presentation() {
  PlayerContext& c = current_player_context();
  stop_remote_layered_upper_body(true);
  ActionPresentationGroup& ap = c.action_presentation;
  RemoteActionRecord& r = c.remote_action;
  ap.visualPending = ap.visualActive = ap.visualReverse = 0;
  ap.visualLayeredWithLocomotion = ap.recoveryToLocomotion = 0;
  ap.hitReactionKind = ap.hitDirection = ap.hitSurface = 0;
  r.visual_looping = r.scripted_visual = false;
  r.visual_position = r.visual_segment_start = r.visual_segment_end = r.scripted_loop_start = 0;
  r.scripted_animation_id = 0;
  r.visual_init_phase = 0;
  r.visual_init_frame = 0;
  c.action_binding = RemoteActionBinding{};
}

// Forces the proxy to a standstill when the movement data agrees. A false result means nothing was
// written; a true result means the speeds, the gait and the combat latch were all zeroed together,
// so no later reader sees a leftover speed beside an idle gait.
bool KvoNativeMod::settle_remote_locomotion_idle() {
  PlayerContext& c = current_player_context();
  const MovementGroup& mv = c.movement;
  const double planar = std::hypot(mv.remoteVelocity[0], mv.remoteVelocity[1]);
  // All three speeds must be at most 6. A NaN fails its comparison and so counts as moving, unless
  // the snapshot already reports a confirmed stop.
  const bool still = mv.speed <= 6.0 && mv.remoteSpeed <= 6.0 && planar <= 6.0;
  if (!snapshot_velocity_reset(c) && !still) return false;
  c.proxy_state.locomotion_speed = 0;
  c.proxy_state.locomotion_moving = 0;
  c.proxy_state.motion_sample_valid = 0;
  c.locomotion_blend.smoothedSpeed = 0;
  RemoteAnimationState& a = c.animation;
  a.fed_speed = 0;
  a.fed_blend_x = a.fed_play_rate = 0;
  a.locomotion_gait = 0;
  a.locomotion_animating = 0;
  c.action_assets.combatLocomotionLatched = 0;
  c.action_machine.combat_locomotion_since = 0;
  c.movement_intake.gait = STR("Idle");
  return true;
}

// Runs the stages in a fixed order of precedence, and the first one that claims the tick returns.
// Several stages rewrite the shared action record, so moving one changes what the later ones see.
bool KvoNativeMod::update_remote_action_animation(UObject* mesh, double speed, bool moving) {
  if (!core.options.combat_visual || !is_live_object(mesh)) return false;
  PlayerContext& c = current_player_context();
  ActionPresentationGroup& ap = c.action_presentation;
  RemoteActionRecord& r = c.remote_action;
  RemoteActionMachineState& ms = c.action_machine;
  ensure_interaction_assets_loaded();
  advance_remote_combat_preloads();

  RemoteActionMachineTick tick;
  // One clock reading serves the whole tick, so the gates, the latch and the expiry checks agree
  // on the time.
  tick.now = Platform::tick_count_ms();
  const std::uint64_t now = tick.now;
  // This value is for the gates below; it is computed again before the expiry checks because a
  // stance may have been started in between.
  tick.elapsed = elapsed_of(r, now);
  tick.speed = speed;
  tick.moving = moving;
  auto visual_on = [&] { return ap.visualPending != 0 || ap.visualActive != 0; };
  tick.scripted = r.scripted_visual && r.scripted_animation_id != 0 && visual_on();

  const bool interaction_record = ap.actionType == 9 && r.action_interaction >= 2 && r.action_interaction <= 9 && visual_on();
  if (interaction_record) [[unlikely]] {
    const std::uint8_t kind = r.action_interaction;
    // The variant is capped at 255 before it is narrowed, since a plain cast would turn 256 into 0
    // and select another consumable.
    const std::uint8_t v = kind >= 4 && kind <= 6
                               ? normalize_consumable_variant(kind, static_cast<std::uint8_t>(std::min<std::uint32_t>(r.action_variant, 255)))
                               : 0;
    // Kind 2 shows its prop for the whole action, kinds 4 to 6 only inside their time window, and
    // the remaining kinds keep it hidden.
    bool visible = kind == 2;
    if (kind >= 4 && kind <= 6 && ap.visualActive != 0 && r.visual_start_tick != 0) {
      const double t = now >= r.visual_start_tick ? static_cast<double>(now - r.visual_start_tick) / 1000.0 : 0.0;
      // The range check on v comes first because it guards the table index. For variant 1, 700 ms
      // after the start is 0.7 s and shows the prop, while 2100 ms is past 2.035559 and hides it.
      visible = v <= 5 && t >= kPropWindows[v].from && t < kPropWindows[v].until;
    }
    update_remote_consumable_prop(mesh, kind, v, r.attack_id, visible);
  } else if (c.remote_prop.component != nullptr || c.remote_prop.shown != 0) [[unlikely]] {
    // Without an interaction record, a prop still attached or marked as shown belongs to an
    // earlier action and is removed.
    clear_remote_work_prop(1);
  }

  // Defeat comes before everything the proxy might otherwise show.
  const bool death_on = ap.actionType == 8 && visual_on();
  if (c.life.lifeState != 0 && !death_on) [[unlikely]] {
    // A defeated player with no defeat record on screen goes straight to the loop, mode 2. Mode 1
    // is kept, so an entry still waiting to start is not skipped.
    if (c.life.lifeVisualMode == 0 || c.life.lifeVisualMode == 3) c.life.lifeVisualMode = 2;
    c.life.lifeVisualDirty = 1;
  }
  if (c.life.lifeVisualDirty != 0) [[unlikely]] {
    // Only a successful start clears the dirty mark, so a missing asset is tried again on the next
    // tick.
    if (begin_remote_defeated_visual(mesh)) return true;
    if (c.life.lifeState != 0) {
      combat.combat_stage = "remote-life-visual-waiting-preload";
      // While the player is defeated, nothing below may run, even though the asset is missing. The
      // result only says whether an earlier defeat visual is still on. A player who is up again
      // falls through to the normal stages.
      return death_on;
    }
  }

  // Each reading once: the presented kind is made of the same two.
  const bool readied = spell_readied();
  const bool ranged_drawn = ranged_weapon_drawn();
  const std::uint8_t hand = presented_weapon_kind(readied, ranged_drawn);
  // A cast or rune record that is still on counts as magic even after the rune was put away. The
  // end of a cast therefore has to ask spell_readied() itself.
  tick.magic = readied || hand == 9 || (visual_on() && ap.weaponKind == 9 && (ap.actionType == 1 || ap.actionType == 2 || ap.actionType == 6));
  const bool magic = tick.magic;
  const bool ranged = ranged_drawn || hand == 7 || hand == 8;
  const bool in_combat = c.equipment.equipmentInCombat != 0;
  const bool drawn = in_combat || magic || ranged;
  // Fists are ready at any time, kinds 1 to 6 need the weapon in hand unless magic or ranged
  // applies, and other kinds count only through magic or ranged.
  const bool combat_ready = hand == 0 ? true : hand <= 6 ? (c.equipment.equipmentInHand != 0 || magic || ranged) : (magic || ranged);
  std::uint8_t& latched = c.action_assets.combatLocomotionLatched;
  if (!visual_on() && !drawn && c.remote_items.presenceState == 0 && c.animation.layered_clip_key == 0 &&
      ap.visualLayeredWithLocomotion == 0 && !ms.moving_visual_suppressed) {
    // Nothing on, drawn or held, no rune and no layered clip left: of the
    // machine below only the latch's reset and the upper-body feed remain,
    // and with no action and no rune the feed takes no clip. Written only
    // when set: a steady player's lines stay clean.
    if (latched != 0) latched = 0;
    if (ms.combat_locomotion_since != 0) ms.combat_locomotion_since = 0;
    const std::uint8_t T = ap.actionType;
    if (T != 5 && T != 7 && T != 8)
      feed_remote_layered_upper_body(mesh, speed, moving ? 1 : 0, now,
                                     static_cast<std::uint64_t>(std::max<std::int64_t>(tick.elapsed, 0)));
    return false;
  }
  // Magic counts as moving at a much lower speed than melee: at speed 10 a caster is fast and a
  // swordsman is not.
  const double threshold = magic ? kMagicThreshold : kMeleeThreshold;
  // A NaN, infinite or negative speed is treated as not fast, which keeps a bad sample from
  // setting the latch.
  const bool fast = std::isfinite(speed) && speed >= 0 && speed > threshold;
  // A velocity the intake measured from the positions and then zeroed (a
  // stop it confirmed) is no motion.
  const bool velocity_reset = snapshot_velocity_reset(c);
  // Motion the intake derived from positions counts even when the speed passed in is still low, as
  // long as the snapshot reports no stop.
  const bool snapshot_motion = c.movement.reportsMove != 0 && c.movement_intake.velocityDerived != 0 &&
                               c.movement.reportsStop == 0;
  // One read serves the sample age and the latch below: only arithmetic comes between.
  const double mono = monotonic_now_ms();
  // Can come out negative if the receive stamp is later than this reading; such a sample is
  // rejected below rather than taken as fresh.
  const double sample_age = mono - c.movement_intake.receiveMs;
  // The last sample's own speed: the last good moving speed outlives a stop.
  const bool recent_motion = c.movement_intake.receiveValid != 0 && sample_age >= 0 && sample_age <= kRecentSampleMs &&
                             c.movement.remoteSpeed > threshold && !velocity_reset;
  const bool moving_any = fast || snapshot_motion || recent_motion;
  const bool magic_moving = magic && moving_any, ranged_moving = ranged && moving_any, fists_moving = hand == 0 && moving_any;
  tick.arg_fast = moving && fast;

  // The combat latch, with hysteresis on both edges.
  if (!drawn || !combat_ready) {
    // Sheathing the weapon drops the latch at once, without the 160 ms delay, and also forgets a
    // half-finished wait.
    latched = 0;
    ms.combat_locomotion_since = 0;
  } else if (latched == 0) {
    const bool want = tick.arg_fast || fists_moving || magic_moving || ranged_moving;
    if (!want) {
      // The wait must be unbroken: one tick without wanted motion starts the 80 ms over.
      ms.combat_locomotion_since = 0;
    } else if (fists_moving || magic_moving || ranged_moving) {
      // Fists, magic and ranged latch on the first moving tick; only armed melee has to wait.
      latched = 1;
      ms.combat_locomotion_since = 0;
    } else {
      // The same timestamp field times both edges, entering while unlatched and leaving while
      // latched, which is why each transition and each interruption sets it back to 0. With a
      // first fast tick at 1000, the latch closes on the first tick at or after 1080.
      if (ms.combat_locomotion_since == 0) ms.combat_locomotion_since = now;
      if (now >= ms.combat_locomotion_since + static_cast<std::uint64_t>(kLatchEnterMs)) {
        latched = 1;
        ms.combat_locomotion_since = 0;
      }
    }
  } else {
    // For armed melee the lower staying speed applies here: at speed 10 a latched player stays
    // latched, although the same speed would not have latched him.
    const bool still = !fists_moving && !magic_moving && !ranged_moving && !(moving && std::isfinite(speed) && speed >= kStayMoving);
    if (!still) {
      ms.combat_locomotion_since = 0;
    } else {
      if (ms.combat_locomotion_since == 0) ms.combat_locomotion_since = now;
      // If stillness begins at 2000, the latch holds through 2159 and opens on the first tick from
      // 2160 on.
      if (now >= ms.combat_locomotion_since + static_cast<std::uint64_t>(kLatchLeaveMs)) {
        latched = 0;
        ms.combat_locomotion_since = 0;
      }
    }
  }
  tick.latched = latched != 0;

  const std::uint8_t T = ap.actionType, W = ap.weaponKind;
  // Fist stances, attacks and guards count as moving either by the latch or because the layered
  // upper body is already in use, so such an action keeps its gate when the latch opens.
  const bool fist_action_moving = visual_on() && W == 0 && (T == 2 || T == 3 || T == 4) &&
                                  (tick.latched || ap.visualLayeredWithLocomotion != 0);
  const bool melee_block = visual_on() && T == 4 && W >= 1 && W <= 6;
  const std::uint32_t rune_id = combat.magic_assets.idle_rune_animation_id;
  // The rune id must be nonzero, or a record with montage id 0 would pass for the rune stance
  // before the asset is loaded.
  const bool own_rune_stance = visual_on() && T == 2 && W == 9 && rune_id != 0 && ap.montageId == rune_id;
  const bool full_body = T == 5 || T == 7 || T == 8;
  const bool magic_action = T == 6 || (W == 9 && (T == 1 || T == 2));
  // A finished magic action is let past the moving-cast branch below so that end_remote_one_shot
  // can complete or chain it. A loop, or a record whose duration is still 0, is never done by
  // time.
  const bool magic_done = magic_action && visual_on() && !r.visual_looping && ap.durationMs != 0 &&
                          tick.elapsed >= static_cast<std::int64_t>(ap.durationMs);
  const bool fist_attack_done = fist_action_moving && T == 3 && !r.visual_looping && ap.durationMs != 0 &&
                                tick.elapsed >= static_cast<std::int64_t>(ap.durationMs);
  const bool equip_hold = visual_on() && T == 1 && (ap.phase == 1 || ap.phase == 7) && W <= 6;

  // The layered upper body gets the first claim on actions other than full-body, scripted and
  // interaction ones. When it takes a clip the tick ends here, and the suppression mark is dropped
  // because the action is visible again.
  if (!full_body && !tick.scripted && !interaction_record &&
      feed_remote_layered_upper_body(mesh, speed, moving ? 1 : 0, now, static_cast<std::uint64_t>(std::max<std::int64_t>(tick.elapsed, 0)))) {
    ms.moving_visual_suppressed = false;
    c.anim_feed.animationPassRequested = 1;
    return true;
  }

  // Holding gates: a running draw, sheath or guard is left alone.
  if (equip_hold && tick.elapsed < static_cast<std::int64_t>(equip_hold_ms(W, ap.phase == 1))) {
    // The animation pass is still requested while the gate holds. For example, a one-handed draw
    // at 900 ms is under its 1233 ms and is held, and at 1300 ms it goes on to the stages below.
    c.anim_feed.animationPassRequested = 1;
    return false;
  }
  if (melee_block) {
    const MeleeAnimationAssets& m = avatars.melee_assets;
    // Odd weapon kinds use the one-handed guard and even ones the two-handed; weapons 1 to 6 are
    // the only ones that reach this point.
    const AnimationAssetRef& guard = W % 2 == 1 ? m.one_hand_idles[1] : m.two_hand_idles[1];
    if (!usable(guard)) {
      const std::uint8_t stage = W % 2 == 1 ? 4 : 17;
      const bool waiting = combat.combat_stage == "remote-melee-guard-waiting-preload";
      // Rewinds the melee preloader to the step for this guard. If the stage text and step show
      // that this is already under way, nothing is touched, since rewinding on each tick would
      // keep resetting its pass count. The first request is due at once, and a repeated one after
      // 500 ms.
      if (!(waiting && c.weapon_visuals.weaponPreloadStep == stage)) {
        c.weapon_visuals.weaponPreloadComplete = 0;
        c.weapon_visuals.weaponPreloadPasses = 0;
        c.weapon_visuals.weaponPreloadStep = stage;
        // The melee preloader compares against the monotonic clock.
        c.melee_preload.next_due_ms = waiting ? monotonic_now_ms() + 500.0 : 0.0;
      }
      combat.combat_stage = "remote-melee-guard-waiting-preload";
    }
    c.anim_feed.animationPassRequested = 1;
    // The guard is held whether or not its asset is ready, so the expiry checks below cannot end
    // it.
    return false;
  }
  if (fist_action_moving && !fist_attack_done) {
    // Only the preload marks are of interest here. The tick returns either way, and a finished
    // fist attack is the one fist action that goes on to the ending code.
    hold_remote_fist_gate();
    c.anim_feed.animationPassRequested = 1;
    return false;
  }

  // The gates have passed, so a layered clip left over from an earlier action must go before the
  // full-body path runs.
  if (c.animation.layered_clip_key != 0 || ap.visualLayeredWithLocomotion != 0) stop_remote_layered_upper_body(true);

  // A moving caster shows plain locomotion instead of the cast or rune pose. The suppression mark
  // stays set across ticks, so the counter rises once per episode and the other branch can tell
  // that a cast may have to be resumed.
  if (magic && tick.latched) {
    if (!ms.moving_visual_suppressed) ++ms.moving_visual_suppressions;
    ms.moving_visual_suppressed = true;
    if (!full_body && !magic_done) {
      if (magic_action && visual_on()) {
        // A record still pending while the binding state is 1 never took over the mesh, so
        // dropping the record is enough. Otherwise locomotion has to be restored.
        if (ap.visualPending != 0 && ap.visualActive == 0 && c.animation.locomotion_binding_state == 1) {
          reset_remote_action_presentation();
        } else {
          restore_remote_locomotion();
        }
      }
      combat.magic_stage = T == 6 ? "remote-moving-cast-on-base-locomotion" : "remote-moving-rune-on-base-locomotion";
      combat.combat_stage = combat.magic_stage;
      return false;
    }
  } else if (ms.moving_visual_suppressed) {
    ms.moving_visual_suppressed = false;
    ++ms.moving_visual_resumes;
    const SpellCastStateImage& cast = c.spell_presentation.castStates[0];
    const std::uint8_t phase = cast.u8(kCastStatePhase);
    // On coming to a stop, the stored cast is shown again only if it belongs to this player, has
    // an id and is in phase 2 to 6. If applying it fails, the tick carries on as if nothing had
    // been suppressed.
    if (!full_body && magic && cast.u32(kCastStatePlayerId) == c.identity.playerId && cast.u32(kCastStateCastId) != 0 &&
        phase >= 2 && phase <= 6 && apply_remote_cast_animation(cast, true)) {
      ++ms.visual_transition_chains;
      combat.magic_stage = "remote-moving-cast-resumed-stationary";
      return true;
    }
  }

  // Each correction ends the tick with locomotion restored. The fitting stance is started on a
  // later tick, once no visual is on.
  auto correct = [&](const char* text) {
    restore_remote_locomotion();
    combat.combat_stage = text;
    return false;
  };
  // The rune pose is wrong both when magic has ended and when the player is moving under the
  // latch.
  if (own_rune_stance && (!magic || tick.latched))
    return correct(magic ? "remote-rune-ready-to-locomotion" : "remote-rune-ready-unequipped");
  // A magic user must not keep a melee stance, nor a rune stance whose montage differs from the
  // current idle rune asset.
  if (magic && visual_on() && T == 2 && !own_rune_stance) return correct("remote-foreign-rune-stance-to-locomotion");
  if (ranged && visual_on() && T == 2 && W != 7 && W != 8) return correct("remote-stale-melee-stance-to-ranged");
  if (visual_on() && T == 2 && ap.recoveryToLocomotion == 0 && tick.latched) {
    // The bow transition with animation 18 may play out under the latch unless the player is
    // really fast. Any other stance gives way to combat locomotion.
    const bool aim_transition = !r.visual_looping && W == 7 && ap.montageId == ranged_animation_id(18);
    if (!(aim_transition && !tick.arg_fast)) return correct("remote-stance-to-combat-locomotion");
    combat.combat_stage = "bow-aim-transition-locomotion-tail-preserved";
  }

  if (!visual_on()) {
    // With no action on, a latched player is left to locomotion; the idle stances below are for
    // players who stand still.
    if (tick.latched) return false;
    if (magic) return begin_remote_rune_ready_visual(mesh);
    if (ranged || !in_combat) return false;
    if (ms.stance_restart_ms > 0 && mono < ms.stance_restart_ms + kStanceRetryMs) return false;
    // Stamped before the attempt, so a failed start also waits 250 ms. After a success the code
    // does not return: the new stance is bound in this same tick.
    ms.stance_restart_ms = mono;
    if (!begin_remote_melee_stance_visual(mesh, false)) return false;
  }

  // Timeline restarts before binding.
  tick.elapsed = elapsed_of(r, now);
  // This is the same expiry rule as in end_remote_one_shot, applied to a record that has not been
  // bound yet.
  const bool one_shot_due = !r.visual_looping && ap.durationMs != 0 && tick.elapsed >= static_cast<std::int64_t>(ap.durationMs);
  if (ap.visualPending != 0 && one_shot_due) {
    if (ap.actionType != 1 && (ap.weaponKind == 7 || ap.weaponKind == 8)) {
      // A ranged action that ran out while waiting for its asset starts over now, so that it is
      // seen instead of ending unseen.
      r.visual_start_tick = now;
      if (ap.weaponKind == 7 && ap.actionType == 3 && ap.montageId == ranged_animation_id(9)) {
        c.ranged_state_records.receivedMs[kReleaseFenceSlot] = static_cast<double>(now);
        // The fence moves along with the late start: with now at 10000 and a duration of 800 ms,
        // it lies at 11300.
        c.remote_ranged.state.release_fence_deadline_ms = now + 500 + ap.durationMs;
        ++c.remote_ranged.state.release_late_starts;
      }
    } else if (ap.actionType == 9 && r.action_interaction >= 4 && r.action_interaction <= 6) {
      // A live consumable may be restarted once, and only if it was at most 750 ms old on receipt.
      // The rebased mark stops a use whose asset stays missing from being restarted forever.
      if (r.consumable_live && !r.consumable_rebased && r.receive_age_ms <= 750) {
        r.visual_start_tick = now;
        r.consumable_rebased = true;
        combat.combat_stage = "remote-consumable-live-prebind-rebased";
      } else {
        // An expired consumable is dropped completely: prop, playback state, locomotion and
        // record. Clearing only some of these would leave the interaction branch at the top of the
        // tick active.
        clear_remote_work_prop(1);
        reset_remote_action_presentation();
        restore_remote_locomotion();
        clear_record(ap, true);
        r.action_interaction = 0;
        combat.combat_stage = "remote-consumable-expired-before-bind";
        return false;
      }
    } else if (ap.actionType == 9 && (r.action_interaction == 2 || r.action_interaction == 3 || r.action_interaction >= 7)) {
      // Other interactions have no age limit and simply begin when they can be bound.
      r.visual_start_tick = now;
    }
    // Needed because the start tick may just have moved; the old value would make the ending code
    // finish the restarted action at once.
    tick.elapsed = elapsed_of(r, now);
  }

  // A value means the ending code has settled this tick, and false is a valid answer as well as
  // true. Only an empty result goes on to the binding.
  if (const auto ended = end_remote_one_shot(mesh, tick)) return *ended;
  RemoteActionTickContext binding{this, &c, now, tick.scripted};
  return step_remote_action_binding(mesh, binding, tick.elapsed);
}

// Keeps a moving fist action in place and, if its asset is missing, clears the attempt marks so
// that the preloader tries again. Without that, a single failed attempt would leave the action
// without its clip.
bool KvoNativeMod::hold_remote_fist_gate() {
  PlayerContext& c = current_player_context();
  RemoteCombatPreloadState& p = c.combat_preload;
  const RemoteCombatAssetCache& k = avatars.combat_assets;
  const std::uint8_t T = c.action_presentation.actionType;
  auto rearm = [&](const char* text) {
    c.action_assets.assetPreloadAttempted = 0;
    c.action_assets.assetPreloadAttempts = 0;
    const double now = monotonic_now_ms();
    // The retry is moved to at least 750 ms from now and never brought forward: a due time of now
    // + 1000 stays, while now + 200 becomes now + 750.
    if (!(p.asset_preload_next_ms > 0 && p.asset_preload_next_ms >= now + 750)) p.asset_preload_next_ms = now + 750;
    combat.combat_stage = text;
    return true;
  };
  if (T == 3) {
    // The attempted mark must be set for a new try to be ordered. Clearing it means later ticks
    // wait for the preloader instead of pushing its due time back each time.
    if (!is_live_object(k.fist_attack_sequence) && p.attack_asset_preload_attempted) {
      p.attack_asset_preload_attempted = false;
      return rearm("remote-fist-upper-body-waiting-preload");
    }
    return true;
  }
  const std::uint8_t stance = c.equipment.equipmentStance, grip = c.remote_action.action_grip;
  // A guard uses slot 1 regardless of grip. Otherwise slot 1 needs grip or stance 1 or 3; grip 0
  // with stance 2 gives slot 0.
  const std::uint8_t slot = T == 4 ? 1 : (grip == 1 || grip == 3 || stance == 1 || stance == 3) ? 1 : 0;
  if (usable(k.fist_stance_slots[slot]) || !p.stance_asset_preload_attempted) return true;
  p.stance_asset_preload_attempted = false;
  return rearm("remote-fist-stance-waiting-preload");
}

// Marks a scripted request as done, so the queueing code will not play it again, and resets the
// retry bookkeeping.
void KvoNativeMod::complete_remote_scripted_entry(std::uint32_t revision) {
  PlayerContext& c = current_player_context();
  RemoteScriptedAnimationState& s = c.remote_scripted;
  auto& request = static_cast<ScriptedAnimationRequest&>(c.scripted_animation.packet);
  // If a newer request arrived during playback, its play flag and stored mark stay untouched and
  // it can still be queued.
  if (request.revision() == revision) {
    s.scripted_completed_revision = revision;
    request.put_u16(ScriptedAnimationRequest::kFlags,
                    static_cast<std::uint16_t>(request.flags() & ~(ScriptedAnimationRequest::kFlagPlay | ScriptedAnimationRequest::kFlagLoop)));
    // The queueing function tests this mark first, so clearing it lets later ticks leave at once.
    c.action_presentation.scriptedPlayStored = 0;
  }
  ++s.withdrawals;
  s.scripted_retry_at_tick = 0;
  s.scripted_attempt_revision = 0;
  s.scripted_attempts = 0;
  s.scripted_given_up_revision = 0;
}

// Decides what follows an action whose time is up. An empty result means nothing ended and the
// record should be bound or advanced as usual; otherwise the value is what the tick returns.
// Defeat, casts, interactions and scripted clips come first because they have their own
// successors, and the shared rules for weapons and movement follow.
std::optional<bool> KvoNativeMod::end_remote_one_shot(UObject* mesh, const RemoteActionMachineTick& tick) {
  PlayerContext& c = current_player_context();
  ActionPresentationGroup& ap = c.action_presentation;
  RemoteActionRecord& r = c.remote_action;
  RemoteActionMachineState& ms = c.action_machine;
  const std::uint8_t T = ap.actionType, W = ap.weaponKind, P = ap.phase;
  const bool due = !r.visual_looping && ap.durationMs != 0 && tick.elapsed >= static_cast<std::int64_t>(ap.durationMs);
  const bool in_combat = c.equipment.equipmentInCombat != 0;

  // Defeat: entry into the loop, stand-up into locomotion.
  if (T == 8 && due) {
    LifeGroup& life = c.life;
    // Still defeated: the finished entry is followed by the loop. Returning true even when the
    // loop asset is missing keeps the shared rules below from starting a stance on a defeated
    // player.
    if (life.lifeState != 0) {
      life.lifeVisualMode = 2;
      life.lifeVisualDirty = 1;
      if (!begin_remote_defeated_visual(mesh)) combat.combat_stage = "remote-defeated-loop-waiting-preload";
      return true;
    }
    KnockdownGroup& kd = c.knockdown;
    // A transient knockdown has no loop: once its entry has ended, the mode goes from 1 to 3 and
    // the stand-up plays.
    if (kd.transientKnockdown != 0 && life.lifeVisualMode == 1) {
      life.lifeVisualMode = 3;
      kd.transientKnockdownPhase = 3;
      life.lifeVisualDirty = 1;
      combat.combat_stage = begin_remote_defeated_visual(mesh) ? "remote-transient-knockdown-standup-pending"
                                                               : "remote-transient-knockdown-standup-waiting-preload";
      return true;
    }
    // Reached after a stand-up. The life marks are cleared together with the record, since a dirty
    // mark left set would have the next tick try another defeat visual.
    restore_remote_locomotion();
    clear_record(ap, true);
    life.lifeVisualMode = 0;
    life.lifeVisualDirty = 0;
    if (kd.transientKnockdown != 0) {
      kd.transientKnockdown = kd.transientKnockdownPhase = kd.transientKnockdownDirection = 0;
      kd.transientKnockdownEventKey = 0;
      combat.combat_stage = "remote-transient-knockdown-standup-complete";
    } else {
      combat.combat_stage = "remote-defeated-standup-complete";
    }
    return true;
  }

  if (T == 6) {
    const SpellCastStateImage& cast = c.spell_presentation.castStates[0];
    const bool mine = cast.u32(kCastStatePlayerId) == c.identity.playerId;
    const std::uint8_t cast_phase = cast.u8(kCastStatePhase);
    const std::uint32_t cast_id = cast.u32(kCastStateCastId);
    if (r.visual_looping) {
      const double arrived = c.spell_presentation.castStateReceivedMs;
      // A charge may be held without limit while the stored state is this same cast, with result
      // 1, in phase 3 or 4, and the spell can hold a charge.
      const bool hold = mine && cast_id == ap.visualEventId && cast.u8(kCastStateResult) == 1 &&
                        (cast_phase == 3 || cast_phase == 4) && spell_holds_charge(cast.u16(kCastStateSpellId));
      // Any other loop ends once no cast state has arrived for more than 3500 ms, so a lost end
      // message cannot leave the caster looping.
      if (!hold && arrived > 0 && monotonic_now_ms() - arrived > static_cast<double>(kCastLoopTimeoutMs)) {
        // The deferred phase is thrown away as well, or it could start after the cast has been
        // given up.
        c.spell_presentation.castStates[1] = SpellCastStateImage{};
        c.cast_presentation.deferred_cast_pending = false;
        restore_remote_locomotion();
        clear_record(ap, false);
        combat.magic_stage = "remote-cast-loop-timeout";
        return true;
      }
    } else if (due) {
      const bool same_cast = mine && cast_id == ap.visualEventId;
      auto chain = [&](const char* text) {
        ++ms.visual_transition_chains;
        combat.magic_stage = text;
        return true;
      };
      // The entry segment, phase 12, leads into the charge while the cast is still in phases 2 to
      // 4. The stored cast stays as received: only the copy is set to phase 3. If applying it
      // fails, the general rules below take over.
      if (P == 12 && same_cast && cast_phase >= 2 && cast_phase <= 4) {
        SpellCastStateImage charge = cast;
        charge.put_u8(kCastStatePhase, 3);
        charge.put_u64(23, 0);
        charge.put_u32(31, 333);
        if (apply_remote_cast_animation(charge, true)) return chain("remote-cast-in-to-charge-chain");
      } else if (P == 12 && same_cast && (cast_phase == 5 || cast_phase == 6)) {
        // The cast was already released during the entry, so the charge is skipped. On failure the
        // function still returns true, which keeps the record and tries again next tick.
        if (apply_remote_cast_animation(cast, true)) return chain("remote-cast-in-to-launch-chain");
        combat.magic_stage = "remote-cast-release-chain-waiting";
        return true;
      }
      // From here on the segment counts as completed, because the entry chains above did not take
      // it.
      ms.last_completed_cast_event = ap.visualEventId;
      if (c.cast_presentation.deferred_cast_pending) {
        const SpellCastStateImage taken = c.spell_presentation.castStates[1];
        // The slot is emptied before the phase is applied and filled again on failure, so the
        // phase is neither played twice nor lost when its asset is late.
        c.spell_presentation.castStates[1] = SpellCastStateImage{};
        c.cast_presentation.deferred_cast_pending = false;
        if (apply_remote_cast_animation(taken, true)) return chain("remote-cast-deferred-phase-chain");
        c.spell_presentation.castStates[1] = taken;
        c.cast_presentation.deferred_cast_pending = true;
        combat.magic_stage = "remote-cast-deferred-chain-waiting";
        return true;
      }
      // The signed difference finds a newer cast even when the id wraps: id 2 after 0xFFFFFFFF
      // gives 3, which is positive, while an equal or older id gives 0 or less.
      if (mine && static_cast<std::int32_t>(cast_id - ap.visualEventId) > 0 && cast_phase >= 2 && cast_phase <= 6) {
        if (apply_remote_cast_animation(cast, true)) return chain("remote-cast-latest-phase-chain");
        combat.magic_stage = "remote-cast-latest-chain-waiting";
        return true;
      }
      // The caster's own readiness: the playing Cast record itself counts as
      // magic, which would hold a caster who put the rune away on its last frame.
      if (!spell_readied()) {
        restore_remote_locomotion();
        clear_record(ap, false);
        combat.magic_stage = P == 14 ? "remote-cast-launch-complete" : "remote-cast-phase-complete";
        return true;
      }
      // A caster standing still with the rune out goes back to the ready pose. While its asset is
      // pending the old record stays, so this is tried again each tick.
      if (!tick.latched) {
        if (begin_remote_rune_ready_visual(mesh)) return chain("remote-cast-to-ready-chain");
        combat.magic_stage = "remote-cast-ready-chain-waiting";
        return true;
      }
      restore_remote_locomotion();
      clear_record(ap, false);
      ++ms.visual_transition_chains;
      combat.magic_stage = "remote-cast-to-moving-locomotion";
      return false;
    }
  }

  const bool interaction = T == 9 && r.action_interaction >= 2 && r.action_interaction <= 9;
  if (interaction && due) {
    const std::uint8_t kind = r.action_interaction;
    // For kinds 2, 3 and 9 the end of the phase 20 entry starts the looping part. That record is
    // looping, so it is never due and cannot come through here again.
    if (P == 20 && (kind == 2 || kind == 3 || kind == 9)) {
      play_remote_interaction_montage(kind, 20, true);
      combat.combat_stage = "remote-interaction-entry-to-loop";
      return true;
    }
    // The remaining interactions, and the exits of the looping kinds, finish here; the prop goes
    // first, then the record.
    clear_remote_work_prop(1);
    restore_remote_locomotion();
    clear_record(ap, true);
    r.action_interaction = 0;
    combat.combat_stage = "remote-interaction-exit-complete";
    return true;
  }

  if (tick.scripted && due) {
    // The revision is read before locomotion is restored, because the completion call and the log
    // line below still need it.
    const std::uint32_t revision = ap.visualEventId;
    if (c.animation.mesh_quiesced != 0) {
      // A mesh that was quiesced has to be resumed before locomotion is given back to it.
      resume_remote_animation_mesh(mesh);
      c.animation.mesh_quiesced = 0;
      c.animation.mesh_quiesced_tick = 0;
    }
    restore_remote_locomotion();
    complete_remote_scripted_entry(revision);
    c.remote_scripted.scripted_stage = STR("one-shot-complete");
    write_native_debug_log(u"scripted animation remote one-shot completed");
    append_feature_log_line(path_join(core.options.runtime_directory, u"scripted-animation.log"),
                            u"stage=one-shot-complete scope=remote player=" + num(c.identity.playerId) +
                                u" revision=" + num(revision));
    return true;
  }

  if (!due || tick.scripted) return std::nullopt;

  // A hit recovery also has type 7 but carries the recovery mark. Leaving it out here keeps a
  // recovery from starting another recovery.
  const bool hit = T == 7 && ap.recoveryToLocomotion == 0;
  const bool fast_move = tick.moving && std::isfinite(tick.speed) && tick.speed > 7.0;
  auto restore = [&](const char* text, bool result) {
    restore_remote_locomotion();
    if (text != nullptr) combat.combat_stage = text;
    return result;
  };
  // A hit taken with a ranged weapon drawn ends by the ranged rules too, whatever weapon kind the
  // hit record holds.
  if (W == 7 || W == 8 || (hit && ranged_weapon_drawn())) {
    const bool aim_transition = T == 2 && W == 7 && ap.montageId == ranged_animation_id(18);
    const bool shot = T == 3 && W == 7 && ap.montageId == ranged_animation_id(9);
    // Fast movement cuts a ranged ending short, except for the bow transition, which still goes on
    // into its held pose.
    if (!aim_transition && fast_move) {
      if (shot) {
        reset_ranged_packet_record();
        ++ms.bow_shots_ended;
      }
      restore_remote_locomotion();
      combat.ranged_stage = "ranged-action-to-moving-locomotion";
      return false;
    }
    // The attack id is taken before the resets and handed to the pose call; other endings pass 0.
    const std::uint32_t shot_id = shot ? r.attack_id : 0;
    if (shot) reset_ranged_packet_record();
    // These two chain directly into another ranged pose, so their playback state is dropped first.
    // Other ranged actions keep theirs until the pose call has decided.
    if (aim_transition || shot) reset_remote_action_presentation();
    if (settle_remote_ranged_pose(aim_transition || shot, shot_id)) {
      if (aim_transition) {
        ++ms.bow_aim_transitions_ended;
        combat.ranged_stage = "bow-relax-to-aim-chain-complete";
      } else if (shot) {
        ++ms.bow_shots_ended;
        combat.ranged_stage = "bow-release-reload-chain-complete";
      } else {
        combat.ranged_stage = "ranged-action-to-persistent-pose";
      }
      return true;
    }
    return restore(nullptr, true);
  }
  if (T == 5) {
    // After a dodge a running player goes straight into locomotion. Starting a stance here would
    // freeze the run for a tick.
    if (fast_move) return restore("remote-dodge-to-moving-locomotion", false);
    if (in_combat && begin_remote_melee_stance_visual(mesh, false)) {
      combat.combat_stage = "remote-dodge-to-combat-stance";
      return true;
    }
    return restore("remote-dodge-to-locomotion", true);
  }
  if (T == 1) {
    // Only a finished draw may go into the stance, and only for a player standing still with the
    // weapon in hand. Sheathing ends in locomotion.
    if (P == 1 && !tick.moving && in_combat && c.equipment.equipmentInHand != 0 && begin_remote_melee_stance_visual(mesh, false))
      return true;
    return restore(P == 7 ? "remote-sheath-to-locomotion" : "remote-draw-to-locomotion", true);
  }
  if (T == 3 && W == 0 && tick.latched && in_combat && begin_remote_melee_stance_visual(mesh, false)) {
    combat.combat_stage = "remote-fist-attack-to-layered-stance";
    return true;
  }
  // The settling call has side effects and runs only for a hit on a moving player. If it confirms
  // a standstill, the hit is treated as one taken while standing and goes on to the recovery
  // below.
  if (tick.moving && !(hit && settle_remote_locomotion_idle()))
    return restore(hit ? "remote-hit-to-moving-locomotion" : "remote-action-to-moving-locomotion", false);
  // Out of combat this starts a 320 ms recovery that leads back to locomotion; in combat it starts
  // the looping stance directly.
  if (hit && begin_remote_melee_stance_visual(mesh, !in_combat)) {
    ++ms.remote_hit_recovery_transitions;
    return true;
  }
  // This is also where a hit recovery ends: its mark sends it back to locomotion instead of into a
  // stance.
  if (ap.recoveryToLocomotion != 0 || !in_combat) return restore(nullptr, true);
  if (!begin_remote_melee_stance_visual(mesh, false)) return restore(nullptr, true);
  return true;
}

// Writes the defeat record for the current life mode: 1 entry, 2 loop, 3 stand-up. All checks come
// before the first write, so a false result leaves the running visual and the dirty mark as they
// were, and the caller can try again.
bool KvoNativeMod::begin_remote_defeated_visual(UObject* mesh) {
  PlayerContext& c = current_player_context();
  LifeGroup& life = c.life;
  const KnockdownGroup& kd = c.knockdown;
  if (!is_live_object(mesh) || life.lifeVisualMode < 1 || life.lifeVisualMode > 3) return false;
  const RemoteCombatAssetCache& k = avatars.combat_assets;
  const bool K = kd.transientKnockdown != 0;
  const AnimationAssetRef* chosen = nullptr;
  std::uint32_t length = 0;
  const std::uint8_t mode = life.lifeVisualMode;
  if (mode == 1) {
    static constexpr std::uint32_t kEntry[4] = {1947, 1920, 2133, 2133};
    // A direction of 4 or more falls back to 0, which keeps both the montage slot and the length
    // table in range.
    const std::uint8_t d = kd.transientKnockdownDirection >= 4 ? 0 : kd.transientKnockdownDirection;
    if (K && usable(k.knockdown_entry_montages[d])) {
      chosen = &k.knockdown_entry_montages[d];
      length = kEntry[d];
    } else {
      // Without a directional montage, a knockdown borrows the ordinary defeat entry, cut to 1947
      // ms instead of 2433.
      chosen = &k.defeated_entry;
      length = K ? 1947 : 2433;
    }
  } else if (mode == 2) {
    chosen = &k.defeated_loop;
    length = 11100;
  } else {
    chosen = &k.defeated_stand_up;
    length = K ? 4480 : 5600;
  }
  if (!usable(*chosen)) {
    combat.combat_stage = "remote-life-visual-asset-unavailable";
    return false;
  }
  ActionPresentationGroup& ap = c.action_presentation;
  RemoteActionRecord& r = c.remote_action;
  reset_remote_action_presentation();
  const std::uint64_t now = Platform::tick_count_ms();
  ap.actionType = 8;
  ap.phase = mode == 3 ? 19 : 18;
  ap.weaponKind = 0;
  r.action_grip = r.action_combo = 0;
  // The interaction field carries the life mode here. It is not mistaken for an interaction,
  // because those checks also require action type 9.
  r.action_interaction = mode;
  ap.flags = mode == 2 ? 58 : 50;
  ap.visualEventId = K ? static_cast<std::uint32_t>(kd.transientKnockdownEventKey) : life.lifeStateRevision;
  ap.durationMs = length;
  r.attack_id = r.action_variant = r.action_extra = 0;
  ap.montageId = chosen->path_id;
  // Knockdowns keep no server time and start at the local tick; only a real change of life state
  // is aligned to the server clock.
  r.server_start_time_ms = K ? 0 : life.lifeStateServerTimeMs;
  r.visual_receive_tick = now;
  r.visual_start_tick = now;
  if (!K && mode != 2 && net.server_clock_offset_valid && life.lifeStateServerTimeMs != 0) {
    const double mapped = static_cast<double>(life.lifeStateServerTimeMs) + net.server_clock_offset_ms;
    // A server time of 500000 with an offset of -2000 maps to 498000; with now at 499000, the
    // entry starts 1000 ms in. Times more than a second ahead are ignored, and a failed mapping
    // leaves the start at now.
    if (std::isfinite(mapped) && mapped >= 0 && mapped <= static_cast<double>(now + 1000))
      r.visual_start_tick = static_cast<std::uint64_t>(mapped);
  }
  r.packet_values = {};
  r.visual_position = r.visual_segment_start = r.visual_segment_end = 0;
  r.visual_init_phase = 0;
  r.visual_init_frame = 0;
  ap.visualPending = 1;
  ap.visualActive = 0;
  r.visual_looping = mode == 2;
  ap.finished = life.lifeState == 2 ? 1 : 0;
  ap.recoveryToLocomotion = 0;
  // Cleared last, once the record is complete; this ends the retries from the tick.
  life.lifeVisualDirty = 0;
  combat.combat_stage = mode == 1 ? "remote-defeated-entry-pending" : mode == 2 ? "remote-defeated-loop-pending"
                                                                               : "remote-defeated-standup-pending";
  return true;
}

// Starts the idle stance for the presented weapon, or with hit_recovery the same pose as a short
// one-shot that returns to locomotion.
bool KvoNativeMod::begin_remote_melee_stance_visual(UObject* mesh, bool hit_recovery) {
  if (!is_live_object(mesh)) return false;
  PlayerContext& c = current_player_context();
  const std::uint8_t k = presented_weapon_kind();
  // A weapon that is not in hand gets no armed stance; the caller then falls back to locomotion or
  // tries later.
  if (k >= 1 && k <= 6 && c.equipment.equipmentInHand == 0) {
    combat.combat_stage = "remote-melee-stance-without-weapon";
    return false;
  }
  const std::uint8_t stance = c.equipment.equipmentStance;
  const std::uint8_t g = stance == 1 || stance == 3 ? 1 : 0;
  MeleeAnimationAssets& m = avatars.melee_assets;
  RemoteCombatAssetCache& cache = avatars.combat_assets;
  // The cache slot is chosen by pointer because it is written back below: a sequence found by
  // lookup is stored there and serves the next start directly.
  AnimationAssetRef* slot = k == 2 || k == 4 || k == 6   ? &m.two_hand_idles[g]
                            : k == 1 || k == 3 || k == 5 ? &m.one_hand_idles[g]
                                                         : &cache.fist_stance_slots[g];
  AnimationAssetRef taken;
  if (usable(*slot)) {
    taken = *slot;
    // A cached asset always gets a nominal length of 1000 ms. The stance loops, so this length
    // does not end it.
    taken.duration_ms = 1000;
  } else {
    taken = melee_idle_sequence(k, stance);
  }
  if (!usable(taken)) {
    combat.combat_stage = "remote-stance-asset-unavailable";
    return false;
  }
  *slot = taken;
  // The ordinary fist stance is also published as the ready idle, and its preload is marked as
  // done, because it has just been found usable.
  if (k != 1 && k != 2 && k != 3 && k != 4 && k != 5 && k != 6 && g == 0) {
    cache.fists_ready_idle = taken;
    c.combat_preload.stance_asset_preloaded = true;
  }
  ActionPresentationGroup& ap = c.action_presentation;
  RemoteActionRecord& r = c.remote_action;
  reset_remote_action_presentation();
  const std::uint64_t now = Platform::tick_count_ms();
  ap.actionType = hit_recovery ? 7 : 2;
  ap.phase = hit_recovery ? 17 : 2;
  ap.weaponKind = k;
  r.action_grip = stance;
  // An in-combat stance gives 48 + 1 + 8 = 57, the same flags the rune pose uses; a recovery out
  // of combat gives 48.
  ap.flags = static_cast<std::uint16_t>(48 + (c.equipment.equipmentInCombat != 0 ? 1 : 0) + (hit_recovery ? 0 : 8));
  ap.durationMs = hit_recovery ? 320 : taken.duration_ms;
  ap.montageId = taken.path_id;
  r.visual_start_tick = r.visual_receive_tick = now;
  r.visual_position = 0;
  r.visual_init_phase = 0;
  r.visual_init_frame = 0;
  ap.finished = 0;
  r.visual_looping = !hit_recovery;
  ap.visualPending = 1;
  ap.visualActive = 0;
  // end_remote_one_shot reads this mark after 320 ms and restores locomotion instead of starting
  // another stance.
  ap.recoveryToLocomotion = hit_recovery ? 1 : 0;
  combat.combat_stage = hit_recovery ? "remote-hit-recovery-pending" : "remote-stance-pending";
  return true;
}

// Starts the looping rune pose, and does nothing unless replication of magic is on and a spell is
// readied.
bool KvoNativeMod::begin_remote_rune_ready_visual(UObject* mesh) {
  if (!core.options.magic_replication || !is_live_object(mesh) || !spell_readied()) return false;
  PlayerContext& c = current_player_context();
  ensure_magic_assets_loaded();
  const MagicAssetSlots& g = combat.magic_assets;
  if (!is_live_object(g.idle_rune_animation) || g.idle_rune_animation_id == 0) {
    combat.magic_stage = "remote-rune-ready-asset-pending";
    return false;
  }
  ActionPresentationGroup& ap = c.action_presentation;
  RemoteActionRecord& r = c.remote_action;
  // If the pose is already pending or playing it is left alone; starting it again would throw it
  // back to the first frame on each call.
  if (ap.actionType == 2 && ap.weaponKind == 9 && ap.montageId == g.idle_rune_animation_id && r.visual_looping &&
      (ap.visualPending != 0 || ap.visualActive != 0))
    return true;
  // Keeps the low 30 bits of the presence revision and sets bit 30, so revision 5 becomes
  // 0x40000005. The event id is thus never 0, even for revision 0.
  const std::uint32_t revision = (c.spell_presentation.equipmentPresence.u32(kEquipmentPresenceRevision) & 0x3FFFFFFFU) | 0x40000000U;
  reset_remote_action_presentation();
  const std::uint64_t now = Platform::tick_count_ms();
  ap.actionType = 2;
  ap.phase = 2;
  ap.weaponKind = 9;
  r.action_grip = r.action_combo = r.action_interaction = 0;
  ap.flags = 57;
  ap.actionEventWatermark = ap.visualEventId = revision;
  ap.durationMs = 6167;
  r.attack_id = 0;
  ap.montageId = g.idle_rune_animation_id;
  r.action_variant = r.action_extra = 0;
  r.server_start_time_ms = 0;
  r.visual_start_tick = r.visual_receive_tick = now;
  r.packet_values = {};
  r.visual_position = r.visual_segment_start = r.visual_segment_end = 0;
  r.visual_init_phase = 0;
  r.visual_init_frame = 0;
  ap.visualPending = 1;
  r.visual_looping = true;
  ap.visualActive = ap.visualReverse = ap.finished = ap.recoveryToLocomotion = 0;
  c.anim_feed.animationPassRequested = 1;
  combat.magic_stage = "remote-rune-ready-pending";
  combat.combat_stage = "remote-rune-ready-pending";
  return true;
}

// Rewrites the record for one segment of an interaction, either an entry, a loop or an exit, while
// keeping the identity of the action it belongs to.
bool KvoNativeMod::play_remote_interaction_montage(std::uint8_t kind, std::uint8_t phase, bool loop) {
  if (kind < 2 || kind > 9) return false;
  ensure_interaction_assets_loaded();
  PlayerContext& c = current_player_context();
  ActionPresentationGroup& ap = c.action_presentation;
  RemoteActionRecord& r = c.remote_action;
  const std::uint8_t v =
      kind >= 4 && kind <= 6 ? normalize_consumable_variant(kind, static_cast<std::uint8_t>(std::min<std::uint32_t>(r.action_variant, 255))) : 0;
  static constexpr std::uint8_t kSlotOfKind[10] = {0, 0, 0, 1, 2, 4, 6, 13, 14, 15};
  // Two variants have their own asset: kind 4 uses slot 2, but slot 3 for variant 2, and kind 5
  // uses slot 4, but slot 5 for variant 4.
  std::uint8_t slot = kSlotOfKind[kind];
  if (kind == 4 && v == 2) slot = 3;
  if (kind == 5 && v == 4) slot = 5;
  const AssetSlot& asset = avatars.interaction_assets.slots[slot];
  const bool montage_usable = is_live_object(asset.object) && asset.path_id != 0;
  if (kind >= 4 && kind <= 6 && phase == 20 && r.consumable_live && !montage_usable) r.consumable_late_bind = true;
  const InteractionMontageWindow w =
      interaction_montage_window(static_cast<InteractionKind>(kind), static_cast<ActionPhase>(phase), loop);
  // A phase without a window is refused before the reset, so the current visual keeps playing.
  if (w.duration_ms == 0) return false;
  // These values are taken before the record is rewritten and put back afterwards, so the new
  // segment still carries the event, attack and server time of its action.
  const std::uint32_t action_id = ap.actionEventWatermark, attack_id = r.attack_id, extra = r.action_extra;
  const std::uint64_t server = r.server_start_time_ms, received = r.visual_receive_tick, started = r.visual_start_tick;
  const auto values = r.packet_values;
  reset_remote_action_presentation();
  const std::uint64_t now = Platform::tick_count_ms();
  ap.actionType = 9;
  ap.phase = phase;
  r.action_combo = 0;
  r.action_interaction = kind;
  ap.flags = w.loop ? 58 : 50;
  ap.actionEventWatermark = ap.visualEventId = action_id;
  ap.durationMs = w.duration_ms;
  // A montage that is not loaded yet leaves the id at 0, but the record is still queued as pending
  // so the action can be bound later.
  ap.montageId = montage_usable ? asset.path_id : 0;
  r.attack_id = kind >= 4 && kind <= 6 ? attack_id : 0;
  r.action_variant = kind >= 4 && kind <= 6 ? v : 0;
  r.action_extra = extra;
  r.server_start_time_ms = server;
  r.packet_values = values;
  // Consumables keep their original start, because the prop window and the expiry are measured
  // from it. Other kinds start a new timeline with each segment.
  r.visual_start_tick = kind >= 4 && kind <= 6 && started != 0 ? started : now;
  r.visual_receive_tick = received != 0 ? received : r.visual_start_tick;
  r.visual_position = r.visual_segment_start = w.start;
  r.visual_segment_end = w.end;
  ap.finished = phase == 21 || phase == 22 ? 1 : 0;
  ap.visualPending = 1;
  ap.visualActive = 0;
  r.visual_looping = w.loop;
  ap.visualReverse = 0;
  combat.combat_stage = !montage_usable ? "remote-interaction-waiting-preload"
                        : w.loop        ? "remote-interaction-loop-pending"
                                        : "remote-interaction-segment-pending";
  return true;
}

// Turns the stored scripted request into a pending visual, if nothing more important has the
// proxy. A true result means the requested revision is queued or already showing.
bool KvoNativeMod::queue_remote_scripted_animation_visual(UObject* mesh) {
  PlayerContext& c = current_player_context();
  // No play request stored: nothing below would queue one.
  if (c.action_presentation.scriptedPlayStored == 0) [[likely]]
    return false;
  const auto& request = static_cast<const ScriptedAnimationRequest&>(c.scripted_animation.packet);
  RemoteScriptedAnimationState& s = c.remote_scripted;
  ActionPresentationGroup& ap = c.action_presentation;
  RemoteActionRecord& r = c.remote_action;
  const std::uint32_t revision = request.revision();
  // A request is refused if it is for another player, has revision 0 or no play flag, or was
  // already completed or given up; otherwise each tick would start a finished clip again.
  if (request.player_id() != c.identity.playerId || revision == 0 ||
      (request.flags() & ScriptedAnimationRequest::kFlagPlay) == 0 || !is_live_object(mesh) ||
      revision == s.scripted_completed_revision || revision == s.scripted_given_up_revision)
    return false;
  const ScriptedAnimationDefinition* row = scripted_animation_by_id(request.animation_id());
  if (row == nullptr) {
    s.scripted_stage = STR("catalog-entry-missing");
    return false;
  }
  const bool visual_on = ap.visualPending != 0 || ap.visualActive != 0;
  const bool other_owns = !r.scripted_visual && visual_on;
  const std::uint8_t mode = c.movement.remoteMovementState;
  const bool special_mode = mode == 2 || mode == 3 || mode == 4 || mode == 5 || mode == 6 || mode == 9 || mode == 11 || mode == 12;
  // Combat, defeat, a readied spell, a ranged weapon, special movement modes or another visual
  // take precedence. The request stays stored, so it is tried again when they end.
  if (other_owns || c.life.lifeState != 0 || c.equipment.equipmentInCombat != 0 || spell_readied() ||
      ranged_weapon_drawn() || special_mode) {
    if (r.scripted_visual && visual_on) {
      restore_remote_locomotion();
      ++s.withdrawals;
    }
    ++s.deferrals;
    s.scripted_stage = STR("deferred-higher-priority-visual");
    return false;
  }
  if (r.scripted_visual && visual_on && ap.visualEventId == revision) return true;
  const std::uint64_t now = Platform::tick_count_ms();
  // The retry time is checked only after the running visual was recognised, so waiting for a retry
  // never interrupts a clip that plays.
  if (now < s.scripted_retry_at_tick) return false;
  if (r.scripted_visual) reset_remote_action_presentation();

  std::uint64_t start = s.request_received != 0 ? s.request_received : now;
  // The server time is put together from two 32-bit halves, low half first, at offsets 15 and 19.
  // The second one ends at byte 22, hence the minimum of 23 bytes.
  const std::uint64_t server_start = request.bytes.size() >= 23 ? static_cast<std::uint64_t>(request.u32(15)) |
                                                                      (static_cast<std::uint64_t>(request.u32(19)) << 32)
                                                                : 0;
  if (net.server_clock_offset_valid && server_start != 0) {
    const double mapped = static_cast<double>(server_start) + net.server_clock_offset_ms;
    // Unlike the defeat visual, a start mapped up to a second ahead is pulled back to now, so
    // elapsed time never begins negative.
    if (std::isfinite(mapped) && mapped >= 0 && mapped <= static_cast<double>(now + 1000))
      start = std::min<std::uint64_t>(static_cast<std::uint64_t>(mapped), now);
  }
  const bool loop = (request.flags() & ScriptedAnimationRequest::kFlagLoop) != 0;
  reset_remote_action_presentation();
  // The whole record is replaced, so no attack, grip or consumable marks of an earlier action
  // survive into the clip. The fields below must therefore be written after this line.
  r = RemoteActionRecord{};
  ap.actionType = ap.phase = ap.weaponKind = 0;
  ap.hitReactionKind = ap.hitDirection = ap.hitSurface = 0;
  ap.finished = 0;
  // A looped clip gets (2 | 12) * 4 = 56 and a single one 12 * 4 = 48.
  ap.flags = static_cast<std::uint16_t>(((loop ? 2 : 0) | 12) * 4);
  ap.visualEventId = revision;
  // With duration 0 the clip cannot become due, so it is not ended by time until a real length has
  // been stored.
  ap.durationMs = 0;
  ap.montageId = 0;
  r.server_start_time_ms = server_start;
  r.visual_start_tick = start;
  r.visual_receive_tick = now;
  r.action_variant = request.animation_id();
  r.scripted_animation_id = request.animation_id();
  r.scripted_loop_start = row->loop_start_s;
  ap.visualPending = 1;
  r.visual_looping = loop;
  r.scripted_visual = true;
  c.anim_feed.animationPassRequested = 1;
  s.scripted_stage = STR("visual-queued");
  const std::string alias(row->text_id);
  const RC::StringType text = u"player=" + num(c.identity.playerId) + u" revision=" + num(revision) + u" alias=" +
                              RC::StringType(alias.begin(), alias.end()) + u" looped=" + num(loop ? 1 : 0);
  write_native_debug_log(u"scripted animation remote visual queued " + text);
  append_feature_log_line(path_join(core.options.runtime_directory, u"scripted-animation.log"),
                          u"stage=visual-queued scope=remote " + text);
  return true;
}

}  // namespace Brask
