// A remote proxy's locomotion from its snapshots: the row of the fixed table,
// the eased speed, the hand-over between the ground overlay and the row's
// single-node asset, and the bind of that asset one step per game-thread tick.
#include <cmath>

#include "native/avatars/animation_helpers.h"
#include "native/avatars/locomotion_selection.h"
#include "native/avatars/visual_trace.h"
#include "native/combat/remote_ranged_records.h"
#include "native/core/kvo_native_mod.h"
#include "native/engine/debug_log.h"
#include "native/engine/engine_calls.h"
#include "native/engine/lookups.h"
#include "native/engine/object_validity.h"
#include "native/engine/property_access.h"
#include "native/engine/shared_helpers.h"
#include "platform/win32/clock.h"

namespace Brask {

using RC::Unreal::UObject;

namespace {

bool live(const UObject* o) { return is_live_object(o); }

// The derived image supplies four of the view's five values. The last is a plain 0 here, while the
// server image fills it from a byte of its own.
RangedRecordView derived_view(const RangedSyncImage& r) {
  return {r.u32(7), r.u32(11), r.u8(51), r.u8(52), 0};
}
RangedRecordView server_view(const RangedStateImage& r) {
  return {r.u32(7), r.u32(11), r.u8(39), r.u8(40), r.u8(41)};
}

}  // namespace

// Does nothing while the path stays the same, so locomotion_handover_tick holds the time of the
// last real change. The 500 ms hold in update_remote_locomotion is measured from that tick. A null
// reason is logged as empty text.
void KvoNativeMod::log_locomotion_handover(std::uint64_t tick_ms, bool overlay, const RC::CharType* reason) {
  RemoteAnimationState& a = current_player_context().animation;
  if ((a.handover_path_is_overlay != 0) == overlay) return;
  a.handover_path_is_overlay = overlay ? 1 : 0;
  a.locomotion_handover_tick = tick_ms;
  append_remote_visual_trace(VisualTraceLine(tick_ms, "locomotion-handover")
                                 .num("player=", current_player_context().identity.playerId)
                                 .word("path=", overlay ? "overlay" : "blendspace")
                                 .text("reason=", RC::StringViewType(reason != nullptr ? reason : STR("")))
                                 .num("overlayPhase=", a.overlay_phase)
                                 .text("overlayStage=", a.overlay_stage)
                                 .str());
}

// Gathers what row selection and the feed values read, with no engine object passed in. The bow
// fields are filled only while a ranged weapon is drawn; otherwise they keep the defaults of
// LocomotionInputs.
LocomotionInputs KvoNativeMod::remote_locomotion_inputs() {
  PlayerContext& c = current_player_context();
  const auto& mv = c.movement;
  const auto& in = c.movement_intake;
  LocomotionInputs li;
  li.movement_mode = mv.remoteMovementState;
  li.stance = in.action;
  li.traversal_kind = in.climbType;
  li.flags = in.flags;
  li.vertical_speed = mv.remoteVelocity[2];
  li.velocity_x = mv.remoteVelocity[0];
  li.velocity_y = mv.remoteVelocity[1];
  li.velocity_measured = mv.sampleValid != 0;
  li.standing_still = mv.reportsStop != 0;
  li.forward = in.chainForward;
  li.right = in.chainRight;
  li.ranged_ready = ranged_weapon_drawn();
  if (li.ranged_ready) [[unlikely]] {
    // Two records can describe the same bow, one derived and one from the server's latest state
    // packet. Both are brought to one view type so that choose_bow_state can pick between them for
    // this player.
    const RangedRecordView bow = choose_bow_state(derived_view(c.ranged_clear.rangedSync),
                                                  server_view(c.ranged_presentation.packets[kLatestRangedStateSlot]),
                                                  c.identity.playerId);
    li.bow_weapon_kind = bow.weapon_kind;
    li.bow_archery_state = bow.archery_state;
  }
  return li;
}

// Gives up the current bind attempt: the mesh is resumed and the stages start over. The step tick
// is stamped here because callers return past the stamp at the end of the switch.
// blend_bind_start_ms is kept, so an attempt begun at 5000 ms that fails at 5200 ms is retried
// from 6000 ms, not at once.
void KvoNativeMod::fail_locomotion_bind(UObject* mesh, const RC::CharType* message) {
  RemoteAnimationState& a = current_player_context().animation;
  write_native_debug_log(message);
  resume_quiesced_mesh(mesh);
  a.blend_bind_stage = 0;
  a.blend_bind_step_tick = game_thread_tick_counter();
}

// Runs in order: choose the row, ease the speed, offer the mesh to the ground overlay, and only if
// the overlay does not take it go on to feed_or_bind_locomotion_row. Returning early on the ground
// path means that the overlay owns the mesh or is still being waited for.
void KvoNativeMod::update_remote_locomotion(UObject* mesh, double speed, std::uint8_t moving_flag,
                                            std::optional<std::uint64_t> now_tick_at_hand) {
  PlayerContext& c = current_player_context();
  RemoteAnimationState& a = c.animation;
  auto& blend = c.locomotion_blend;
  if (!live(mesh)) [[unlikely]] {
    // With no cached mesh and both modes at -1, the next live mesh differs from what is
    // remembered, whatever its row, and so goes through a full rebind.
    a.sequence_mesh = nullptr;
    c.anim_feed.boundAnimInstance = nullptr;
    a.locomotion_binding_state = -1;
    blend.activeMode = -1;
    blend.pendingMode = -1;
    a.blend_bind_stage = 0;
    a.blend_bind_step_tick = 0;
    a.ladder_transition_start_ms = 0;
    return;
  }
  const double now = monotonic_now_ms();
  // Two clocks are in use: now_tick is in milliseconds and times the hand-over waits, while tick
  // counts game-thread ticks and limits the bind to one step in each.
  const std::uint64_t now_tick = now_tick_at_hand ? *now_tick_at_hand : Platform::tick_count_ms();
  const std::uint64_t tick = game_thread_tick_counter();
  const double dt = locomotion_time_step(a.last_locomotion_sample_ms, now);
  a.last_locomotion_sample_ms = now;

  const LocomotionInputs in = remote_locomotion_inputs();
  bool moving = moving_flag != 0;
  // The ladder state goes in as a local copy, and selection may change it, so every field is
  // copied back below. The initializer is positional and must follow the order of LadderState's
  // fields.
  LadderState ladder{a.ladder_side_known, a.ladder_on_right, a.ladder_direction, a.ladder_direction_tick,
                     a.ladder_transition_start_ms, a.ladder_transitions_completed};
  const LocomotionBindingView view{a.locomotion_binding_state == 1, blend.activeMode, blend.pendingMode};
  const int row = select_locomotion_row(in, moving, speed, view, ladder, now_tick, now);
  a.ladder_side_known = ladder.side_known;
  a.ladder_on_right = ladder.on_right;
  a.ladder_direction = ladder.direction;
  a.ladder_direction_tick = ladder.direction_tick;
  a.ladder_transition_start_ms = ladder.transition_start_ms;
  a.ladder_transitions_completed = ladder.transitions_completed;

  // Zeroing the speed before the easing step removes the tail that would otherwise be eased down
  // from the last speed.
  if (locomotion_idle_at_once(row, in)) {
    moving = false;
    blend.smoothedSpeed = 0;
  }
  blend.smoothedSpeed = ease_locomotion_speed(blend.smoothedSpeed, speed, moving, dt);
  const double s = blend.smoothedSpeed;

  // Ground overlay or the row's own asset. A hand-over only logs a change of path.
  const auto handover = [&](bool overlay, const RC::CharType* reason) {
    if ((a.handover_path_is_overlay != 0) != overlay) [[unlikely]]
      log_locomotion_handover(now_tick, overlay, reason);
  };
  const auto& ap = c.action_presentation;
  // An action in progress keeps the overlay from being stopped when the row leaves the ground. The
  // exception is action type 1 in phase 1 or 7 with weapon kind 6 or lower, which does not hold
  // it.
  const bool action_holds = (ap.visualPending != 0 || ap.visualActive != 0) &&
                            !(ap.actionType == 1 && (ap.phase == 1 || ap.phase == 7) && ap.weaponKind <= 6);
  const bool ground = row == 0 && !remote_hands_off_ground();
  const bool overlay_record = a.overlay_mesh != nullptr || c.ground_overlay.overlayInstance != nullptr ||
                              a.overlay_phase != 0;
  if (!ground && !action_holds && overlay_record) {
    stop_remote_layered_upper_body(false);
    a.overlay_wait_start_tick = 0;
    handover(false, u"not-ground-domain");
  } else if (ground) {
    // After a change to the row's asset the overlay is not tried for 500 ms, so the path cannot
    // flip every tick. With a change at 10000, tick 10400 still feeds the row and tick 10500 asks
    // the overlay again. A tick of 0 means no change was logged yet.
    const bool recent_blendspace = a.handover_path_is_overlay == 0 && a.locomotion_handover_tick != 0 &&
                                   now_tick - a.locomotion_handover_tick < 500;
    if (!recent_blendspace) {
      // Found live above, the hands on the ground; nothing since called the engine.
      if (feed_remote_ground_overlay(mesh, moving ? 1 : 0, true)) [[likely]] {
        a.overlay_wait_start_tick = 0;
        handover(true, u"overlay-owns-mesh");
        return;
      }
      // The wait starts at the first refused feed. If that was at 20000, calls up to 20999 return
      // without touching the row's asset, and from 21000 the row takes over. The start is not
      // cleared on timeout, so later refusals fall through without a second wait. Phase 255 skips
      // the wait altogether.
      if (a.overlay_wait_start_tick == 0) a.overlay_wait_start_tick = now_tick;
      const RC::CharType* reason = nullptr;
      if (a.overlay_phase == 255) {
        reason = u"overlay-gave-up";
      } else if (now_tick - a.overlay_wait_start_tick >= 1000) {
        reason = u"overlay-bind-timeout";
      } else {
        return;
      }
      handover(false, reason);
    }
  } else {
    // Clearing the wait gives the next return to the ground its full second again.
    a.overlay_wait_start_tick = 0;
    handover(false, u"not-ground-domain");
  }

  feed_or_bind_locomotion_row(mesh, row, s, moving, in, now, tick);
}

// Feeds the bound asset, or advances its bind by one stage. The row indexes both the asset cache
// and the table unchecked, so it must be a valid index. Stages 0 to 4 take at least five ticks,
// and feeding starts on a later call.
void KvoNativeMod::feed_or_bind_locomotion_row(UObject* mesh, int row, double s, bool moving,
                                               const LocomotionInputs& in, double now, std::uint64_t tick) {
  PlayerContext& c = current_player_context();
  RemoteAnimationState& a = c.animation;
  auto& blend = c.locomotion_blend;
  // Rebind on a mesh or row change.
  UObject*& cached = a.locomotion_row_assets[static_cast<std::size_t>(row)];
  // Zeroing the bind start lifts the one-second retry wait, so a new row starts binding without
  // delay. The fed rate of -1 lies far from ordinary rates, which makes the first feed write its
  // rate.
  if (a.sequence_mesh != mesh || blend.pendingMode != row) {
    a.sequence_mesh = mesh;
    if (!live(cached)) cached = nullptr;
    blend.blendSpace = cached;
    c.anim_feed.boundAnimInstance = nullptr;
    a.locomotion_binding_state = 0;
    blend.activeMode = -1;
    blend.pendingMode = row;
    a.blend_bind_stage = 0;
    a.blend_bind_step_tick = 0;
    a.blend_bind_start_ms = 0;
    a.fed_play_rate = -1;
    a.fed_blend_x = -1;
    blend.walkRunAxis = -1;
  }

  const RemoteLocomotionRow& spec = kRemoteLocomotionTable[static_cast<std::size_t>(row)];
  UObject* instance = anim_instance_of_mesh(mesh);
  const bool single = is_anim_single_node_instance(instance);
  if (a.locomotion_binding_state == 1) {
    // Feeding needs the very instance that finished the bind. If the engine replaced it, the
    // binding is dropped below and the stages begin again on a later tick.
    if (single && instance == c.anim_feed.boundAnimInstance && blend.activeMode == row) {
      // Reads the gait left by the previous feed, before this one overwrites it.
      const bool running = c.movement_intake.gait == u"Run" || c.movement_intake.gait == u"Sprint";
      const LocomotionFeedValues v = locomotion_feed_values(row, s, moving, running, in);
      if (spec.blend_space && !call_set_blend_space_position(instance, RC::Unreal::FVector(v.x, v.y, 0))) {
        write_native_debug_log(u"remote locomotion SetBlendSpacePosition failed");
        return;
      }
      // The rate is compared with the last one written, so small drifts add up: after 1.00, a rate
      // of 1.02 is skipped and 1.03 is written. A failed call leaves the old value, and the next
      // feed tries again.
      if (std::fabs(v.rate - a.fed_play_rate) >= 0.025F && call_set_play_rate(instance, v.rate)) a.fed_play_rate = v.rate;
      a.fed_blend_x = v.x;
      blend.walkRunAxis = v.y;
      a.fed_speed = s;
      a.locomotion_animating = v.animating ? 1 : 0;
      if (row == 0) {
        // An eased speed of 255 or more is a run; below that the animating flag decides between
        // walk and idle.
        a.locomotion_gait = s >= 255.0 ? 2 : (v.animating ? 1 : 0);
        c.movement_intake.gait = a.locomotion_gait == 2 ? u"Run" : a.locomotion_gait == 1 ? u"Walk" : u"Idle";
      } else {
        a.locomotion_gait = 0;
        c.movement_intake.gait = RC::StringType(spec.state_name, spec.state_name + std::char_traits<char>::length(spec.state_name));
      }
      return;
    }
    c.anim_feed.boundAnimInstance = nullptr;
    a.locomotion_binding_state = 0;
    a.blend_bind_stage = 0;
    a.blend_bind_step_tick = tick;
    return;
  }

  // A second call within the same tick must not advance the bind, since the next stage relies on
  // the instance as read on a later call.
  if (a.blend_bind_step_tick == tick) return;
  switch (a.blend_bind_stage) {
    case 0: {
      // Attempts start at least a second apart, measured from the start of the previous one. This
      // also spaces out repeated loads of a missing asset.
      if (a.blend_bind_start_ms > 0 && now - a.blend_bind_start_ms < 1000.0) return;
      a.blend_bind_start_ms = now;
      UObject* asset = live(cached) ? cached : blend.blendSpace;
      if (live(asset)) {
        ++a.locomotion_asset_cache_hits;
      } else {
        a.locomotion_row_load_attempted[static_cast<std::size_t>(row)] = 1;
        blend.blendSpaceLoadAttempted = 1;
        UObject* loaded = spec.blend_space ? load_soft_object_if(spec.object_path, true) : load_soft_object(spec.object_path);
        // Rooting the loaded asset keeps garbage collection from freeing it while only the mod's
        // cache points to it.
        asset = live(loaded) ? pin_object_to_root(loaded) : nullptr;
        if (!live(asset)) {
          write_native_debug_log(u"remote locomotion asset missing");
          return;
        }
      }
      cached = asset;
      blend.blendSpace = asset;
      if (a.mesh_quiesced != 0 || !single) {
        if (!quiesce_remote_animation_mesh(mesh)) return fail_locomotion_bind(mesh, u"remote-blendspace mesh quiesce failed");
        a.mesh_quiesced = 1;
        a.mesh_quiesced_tick = tick;
        if (!single && !call_set_animation_mode(mesh, 1))
          return fail_locomotion_bind(mesh, u"remote-blendspace SetAnimationMode failed");
      }
      a.blend_bind_stage = 1;
      break;
    }
    case 1:
      // The single flag was read at the top of this call. While the instance is still of another
      // kind, the mode is requested again and the stage stays at 1.
      if (single) {
        if (!live(blend.blendSpace) || !call_set_animation(mesh, blend.blendSpace))
          return fail_locomotion_bind(mesh, u"remote-blendspace mesh SetAnimation failed");
        const bool resumed = resume_remote_animation_mesh(mesh);
        a.mesh_quiesced = 0;
        a.mesh_quiesced_tick = 0;
        if (!resumed) return fail_locomotion_bind(mesh, u"remote-blendspace post-asset resume failed");
        c.anim_feed.boundAnimInstance = nullptr;
        a.blend_bind_stage = 2;
      } else if (!call_set_animation_mode(mesh, 1)) {
        return fail_locomotion_bind(mesh, u"remote-blendspace instance recreate failed");
      }
      break;
    default:
      // Losing the single-node instance midway voids the earlier stages, so the mesh is resumed
      // and the bind restarts from stage 0.
      if (!single) {
        resume_quiesced_mesh(mesh);
        c.anim_feed.boundAnimInstance = nullptr;
        a.blend_bind_stage = 0;
        break;
      }
      if (a.blend_bind_stage == 2) {
        if (!write_byte_property(instance, u"RootMotionMode", 1))
          return fail_locomotion_bind(mesh, u"remote-blendspace root-motion mode write failed");
        a.blend_bind_stage = 3;
      } else if (a.blend_bind_stage == 3) {
        if (!call_play_looping(mesh, spec.looping)) return fail_locomotion_bind(mesh, u"remote-blendspace mesh Play failed");
        c.anim_feed.boundAnimInstance = nullptr;
        a.blend_bind_stage = 4;
      } else if (a.blend_bind_stage == 4) {
        // A failed resume here keeps stage 4, so the next call repeats only this step instead of
        // the whole bind.
        if (!resume_remote_animation_mesh(mesh)) {
          a.mesh_quiesced = 0;
          a.mesh_quiesced_tick = 0;
          write_native_debug_log(u"remote-blendspace mesh resume failed");
          return;
        }
        a.mesh_quiesced = 0;
        a.mesh_quiesced_tick = 0;
        c.anim_feed.boundAnimInstance = instance;
        a.locomotion_binding_state = 1;
        blend.activeMode = row;
        a.blend_bind_stage = 5;
        // The transition clock for rows 5 to 8 starts when their asset is bound, not when the row
        // was chosen, so time spent binding does not count. Rows 3 and 4 clear it.
        if (row >= 5 && row <= 8) a.ladder_transition_start_ms = now;
        if (row == 3 || row == 4) a.ladder_transition_start_ms = 0;
        c.proxy.visualReady = 1;
        write_native_debug_log(u"remote locomotion asset initialized safely");
      }
      break;
  }
  a.blend_bind_step_tick = tick;
}

}  // namespace Brask
