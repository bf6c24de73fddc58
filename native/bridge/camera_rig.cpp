// The rig's sessions: ownership, the entry points, the tick, the intake's
// execution steps and the operations that set or start a motion.
#include "native/bridge/camera_rig.h"

#include <cmath>
#include <utility>

#include "native/engine/object_validity.h"

namespace Brask {

using RC::Unreal::AActor;
using RC::Unreal::UObject;
using Camera::Operation;
using Camera::Pose;

namespace {

// Drives a scripted camera session from command text to queued results. A submitted command is
// checked, parsed and tested against the session's owner, then either starts a session or acts on
// the running one, and the tick moves any timed motion forward afterwards. Outcomes leave through
// push_result, which samples the shared session, motion and reset state at the moment of the call,
// so state must be changed before the result that reports it. Teardown funnels through
// end_session, which answers pending requests, hands the view back and clears the state, in an
// order that matters.
UObject* weak(const RC::Unreal::FWeakObjectPtr& ptr) { return get_weak_object(ptr); }

}  // namespace

// ---- entry points ----

void CameraRig::submit_command(CameraRequestKind kind, std::string owner, std::int64_t generation,
                               std::int64_t request_id, std::string_view command_text, const CameraContext& context,
                               std::uint64_t now_ms) {
  try {
    CameraRequest request{kind, std::move(owner), generation, request_id};
    // The envelope is checked before the text, so a bad kind, owner, generation or id is reported
    // even when the command itself would not parse.
    if (!camera_request_envelope_is_valid(request)) {
      push_result(request, false, kCameraStatusError, "invalid-camera-request-envelope", context, now_ms);
      return;
    }
    CameraCommandReading reading = parse_camera_command(command_text);
    if (!reading.command) {
      const std::string_view error = reading.error.empty() ? std::string_view("invalid-camera-command") : reading.error;
      push_result(request, false, kCameraStatusError, error, context, now_ms);
      return;
    }
    execute_command(request, *reading.command, context, now_ms);
  } catch (...) {
    // Only allocation can throw here; the request then goes unanswered rather
    // than unwinding into the pipe drain.
  }
}

void CameraRig::release_owner(CameraRequestKind kind, std::string_view owner, std::int64_t generation,
                              const CameraContext& context, std::uint64_t now_ms) {
  if (!session_.active) return;
  const CameraSessionOwner& s = session_.owner;
  // All three parts must match. A late release from generation 3 leaves a session held by
  // generation 4 of the same owner running.
  if (s.kind != kind || s.owner != owner || s.generation != generation) return;
  cancel_session("camera-owner-released", true, false, context, now_ms);
}

void CameraRig::on_ipc_session_lost(CameraRequestKind kind, const CameraContext& context, std::string_view reason,
                                    std::uint64_t now_ms) {
  if (session_.active && session_.owner.kind == kind) cancel_session(reason, true, false, context, now_ms);
}

void CameraRig::cancel_all(const CameraContext& context, std::string_view reason, std::uint64_t now_ms) {
  if (session_.active) cancel_session(reason, true, false, context, now_ms);
}

void CameraRig::on_actor_end_play(AActor* actor, const CameraContext& context, std::uint64_t now_ms) {
  // A null actor must be dropped here, because an expired weak pointer also reads as null and
  // would match it below. The two guards are raised while the rig itself destroys an actor or
  // component, so its own teardown does not re-enter the session.
  if (actor == nullptr || !session_.active || actor_guard_ || component_guard_) return;
  const bool is_rig = actor == weak(session_.rig_actor);
  if (!is_rig && actor != weak(session_.pawn) && actor != weak(session_.initial_view_target)) return;
  // When the rig actor ends, the view is handed back at once. When the pawn or the initial target
  // ends, there is nothing good to return to yet, so force defers the handback until the pawn has
  // changed.
  cancel_session("camera-actor-end-play", is_rig, !is_rig, context, now_ms);
}

AActor* CameraRig::rig_actor() const { return static_cast<AActor*>(weak(session_.rig_actor)); }

void CameraRig::tick(const CameraContext& context, std::uint64_t now_ms) {
  // Reaping comes before the active check because retired actors and parked sources outlive the
  // session that made them.
  reap_retired_rig_actors(context);
  reap_parked_streaming_sources(context);
  if (!session_.active) return;
  if (!context_matches_session(context)) {
    cancel_session("camera-context-changed", true, false, context, now_ms);
    return;
  }
  if (!streaming_source_intact(context)) {
    cancel_session("camera-pawn-streaming-source-lost", true, false, context, now_ms);
    return;
  }
  // A running reset replaces the rest of the tick. The view-target check below must not run
  // meanwhile, since it fails as soon as a target other than the rig is pending.
  if (reset_.in_progress) {
    if (now_ms >= reset_.next_poll_ms) poll_reset(context, now_ms);
    return;
  }
  if (!rig_is_view_target(context)) {
    // restore is false because something else now holds the view, and handing it to the pawn would
    // take it away from that holder.
    cancel_session("camera-view-target-replaced", false, false, context, now_ms);
    return;
  }
  if (session_.pose_known && !Camera::camera_pose_is_valid(session_.pose)) {
    // The motion's request is answered with an error and cleared first. Otherwise cancel_session
    // would find the motion still set and answer the same request again as cancelled.
    if (motion_.kind != CameraMotionKind::none) {
      const CameraRequest request = motion_.request;
      motion_ = CameraMotion{};
      push_result(request, false, kCameraStatusError, "camera-pose-invalid", context, now_ms);
    }
    cancel_session("camera-pose-invalid", true, false, context, now_ms);
    return;
  }
  // A false return leaves motion_ in place, so its request can still be answered here before the
  // session goes.
  if (!update_motion(context, now_ms)) {
    if (motion_.kind != CameraMotionKind::none) {
      const CameraRequest request = motion_.request;
      motion_ = CameraMotion{};
      push_result(request, false, kCameraStatusError, "camera-motion-update-failed", context, now_ms);
    }
    cancel_session("camera-motion-update-failed", true, false, context, now_ms);
  }
}

// ---- sessions ----

bool CameraRig::is_same_session(const CameraRequest& request) const {
  return session_.active && camera_request_in_session(session_.owner, request);
}

bool CameraRig::context_matches_session(const CameraContext& context) const {
  // Liveness is tested before the comparison, because a null context pointer would equal an
  // expired weak pointer and pass as a match.
  if (!is_live_object(context.controller) || !is_live_object(context.pawn) || !is_live_object(context.world)) {
    return false;
  }
  return context.controller == weak(session_.controller) && context.pawn == weak(session_.pawn) &&
         context.world == weak(session_.world) && context.ready && context.position_valid;
}

void CameraRig::end_session(std::string_view reason, bool restore, bool force, const CameraContext& context,
                            std::uint64_t now_ms) {
  if (!session_.active) return;
  // The motion is answered while the session is still active, so its result shows an active camera
  // that is no longer moving.
  cancel_motion(reason, context, now_ms);
  // The waiters are moved out before clear_session replaces reset_, and are answered only after
  // it, in order of arrival, so their results report an inactive session.
  std::vector<CameraRequest> waiting = std::move(reset_.waiting);
  reset_.waiting.clear();
  hand_view_back(restore, force, context);
  clear_session();
  for (const CameraRequest& request : waiting) {
    push_result(request, false, kCameraStatusError, reason, context, now_ms);
  }
}

void CameraRig::cancel_session(std::string_view reason, bool restore, bool force, const CameraContext& context,
                               std::uint64_t now_ms) {
  if (!session_.active) return;
  // The owner is copied because end_session wipes session_, and the closing notice still has to be
  // addressed to it. That notice is a success with request id 0, which ties it to no single
  // command.
  const CameraSessionOwner owner = session_.owner;
  // The reason may live in a result that the end pushes out of the queue.
  const std::string why(reason);
  end_session(why, restore, force, context, now_ms);
  push_result(CameraRequest{owner.kind, owner.owner, owner.generation, 0}, true, kCameraStatusReset, why, context,
              now_ms);
}

void CameraRig::clear_session() {
  // Parking runs while the session's fields are still intact. The view must already have been
  // handed back, since the rig actor's handle is lost with session_.
  park_streaming_source();
  session_ = Session{};
  motion_ = CameraMotion{};
  reset_ = CameraResetTransition{};
}

void CameraRig::push_result(const CameraRequest& request, bool ok, std::string_view status, std::string_view error,
                            const CameraContext& context, std::uint64_t now_ms) {
  CameraStateInputs inputs;
  // The rig pose and the player position are left unset when unknown, rather than reported as
  // zeros. The view is read separately from the camera manager, so it can differ from the rig
  // pose.
  if (session_.pose_known) inputs.rig_pose = session_.pose;
  inputs.view = read_camera_pov(context.controller);
  inputs.context_ready = context.ready;
  if (context.position_valid) inputs.player = context.position;
  inputs.active = session_.active;
  inputs.moving = motion_.kind != CameraMotionKind::none;
  inputs.now_ms = now_ms;
  results_.push(make_camera_result(request, ok, status, error, write_camera_state_json(make_camera_state_sample(inputs))));
}

// ---- intake ----

void CameraRig::execute_command(const CameraRequest& request, const Camera::Command& command,
                                const CameraContext& context, std::uint64_t now_ms) {
  // Queries are answered before any ownership or readiness check, so every valid requester can
  // read the state, even while another owner holds the camera.
  if (command.operation == Operation::Query) {
    push_result(request, true, kCameraStatusState, {}, context, now_ms);
    return;
  }
  if (command.operation == Operation::Reset) {
    handle_reset(request, command, context, now_ms);
    return;
  }
  if (session_.active) {
    switch (camera_command_ownership(&session_.owner, request)) {
      case CameraOwnership::proceed:
        if (reset_.in_progress) {
          push_result(request, false, kCameraStatusError, "camera-reset-in-progress", context, now_ms);
          return;
        }
        break;
      case CameraOwnership::supersede:
        // The old session ends completely before the new generation goes on. The active checks
        // below are then skipped, and the command starts a session of its own from the current
        // view.
        cancel_session("camera-generation-superseded", true, false, context, now_ms);
        break;
      case CameraOwnership::refuse:
        push_result(request, false, kCameraStatusError, "camera-owned-by-another-resource", context, now_ms);
        return;
    }
  }
  if (!context.ready || !context.position_valid || !is_live_object(context.controller) ||
      !is_live_object(context.pawn) || !is_live_object(context.world)) {
    push_result(request, false, kCameraStatusError, "camera-not-ready", context, now_ms);
    return;
  }
  if (session_.active) {
    if (!streaming_source_intact(context)) {
      cancel_session("camera-pawn-streaming-source-lost", true, false, context, now_ms);
      push_result(request, false, kCameraStatusError, "camera-pawn-streaming-source-lost", context, now_ms);
      return;
    }
    if (!rig_is_view_target(context)) {
      // end_session is used rather than cancel_session, so the owner gets no separate reset
      // notice; the error pushed next tells the requester.
      end_session("camera-view-target-replaced", false, false, context, now_ms);
      push_result(request, false, kCameraStatusError, "camera-view-target-replaced", context, now_ms);
      return;
    }
    // The running motion is brought up to now_ms first, so a new command starts from where the
    // camera is now and not from the last tick. A motion that is due completes here instead of
    // being reported as superseded.
    if (!update_motion(context, now_ms)) {
      end_session("camera-motion-invalid", true, false, context, now_ms);
      push_result(request, false, kCameraStatusError, "camera-motion-invalid", context, now_ms);
      return;
    }
  }
  std::optional<Pose> base;
  // With a session the last written rig pose is the base; without one it is the player's current
  // view, so the camera takes over with no jump.
  if (session_.active && session_.pose_known) {
    base = session_.pose;
  } else {
    base = read_camera_pov(context.controller);
  }
  if (!base) {
    push_result(request, false, kCameraStatusError, "camera-pov-unavailable", context, now_ms);
    return;
  }
  run_operation(request, command, *base, context, now_ms);
}

// ---- operations ----

void CameraRig::run_operation(const CameraRequest& request, const Camera::Command& command, const Pose& base,
                              const CameraContext& context, std::uint64_t now_ms) {
  // Stop never starts a session, and it succeeds even when nothing is moving.
  if (command.operation == Operation::Stop) {
    if (session_.active) cancel_motion("camera-movement-stopped", context, now_ms);
    push_result(request, true, kCameraStatusApplied, {}, context, now_ms);
    return;
  }
  // The target is worked out before anything is spawned or cancelled, so a command with a bad
  // target leaves the current motion running.
  const CameraTarget target = camera_target_pose(command, base);
  if (!target.error.empty()) {
    push_result(request, false, kCameraStatusError, target.error, context, now_ms);
    return;
  }
  if (!session_.active) {
    std::string_view error;
    if (!begin_session(request, context, base, error)) {
      push_result(request, false, kCameraStatusError, error, context, now_ms);
      return;
    }
  }
  // The replaced request gets its cancelled result before motion_ is overwritten, which would lose
  // it.
  cancel_motion("camera-command-superseded", context, now_ms);

  switch (command.operation) {
    case Operation::Move: {
      motion_ = make_camera_move(request, command, session_.pose, target.pose, now_ms);
      push_result(request, true, kCameraStatusApplied, {}, context, now_ms);
      // A move of 0 ms is written at once and yields "applied" followed by "completed". If the
      // write fails, motion_ is still set, so end_session answers the request as cancelled and no
      // further result is needed.
      if (command.duration_ms == 0) {
        if (write_rig_pose(target.pose)) {
          complete_motion(context, now_ms);
        } else {
          end_session("camera-rig-write-failed", true, false, context, now_ms);
        }
      }
      return;
    }
    case Operation::Path:
      motion_ = make_camera_path(request, command, session_.pose, now_ms);
      push_result(request, true, kCameraStatusApplied, {}, context, now_ms);
      return;
    case Operation::Orbit: {
      motion_ = make_camera_orbit(request, command, session_.pose, now_ms);
      // The first advance happens at once, so an orbit that cannot be written is found before
      // "applied" is sent.
      if (!update_motion(context, now_ms)) {
        end_session("camera-orbit-invalid", true, false, context, now_ms);
        push_result(request, false, kCameraStatusError, "camera-orbit-invalid", context, now_ms);
        return;
      }
      // A zero-length orbit may have completed in its first advance, answering
      // "completed" before this "applied"; validation keeps orbits at 100 ms or more.
      push_result(request, true, kCameraStatusApplied, {}, context, now_ms);
      return;
    }
    default:
      // An immediate operation leaves motion_ empty, so "applied" is its only result and no
      // "completed" follows.
      if (write_rig_pose(target.pose)) {
        push_result(request, true, kCameraStatusApplied, {}, context, now_ms);
      } else {
        end_session("camera-rig-write-failed", true, false, context, now_ms);
        push_result(request, false, kCameraStatusError, "camera-rig-write-failed", context, now_ms);
      }
      return;
  }
}

// ---- motion ----

bool CameraRig::update_motion(const CameraContext& context, std::uint64_t now_ms) {
  if (motion_.kind == CameraMotionKind::none) return true;
  // Each advanced pose goes through write_rig_pose, so a lost rig actor or an invalid pose shows
  // up as a failed step.
  const CameraMotionStep step =
      advance_camera_motion(motion_, now_ms, [this](const Pose& pose) { return write_rig_pose(pose); });
  if (step == CameraMotionStep::failed) return false;
  if (step == CameraMotionStep::completed) complete_motion(context, now_ms);
  return true;
}

void CameraRig::complete_motion(const CameraContext& context, std::uint64_t now_ms) {
  if (motion_.kind == CameraMotionKind::none) return;
  // The request is copied and motion_ cleared before the push, so the result reports a camera at
  // rest and the request cannot be answered twice.
  const CameraRequest request = motion_.request;
  motion_ = CameraMotion{};
  push_result(request, true, kCameraStatusCompleted, {}, context, now_ms);
}

void CameraRig::cancel_motion(std::string_view reason, const CameraContext& context, std::uint64_t now_ms) {
  if (motion_.kind == CameraMotionKind::none) return;
  const CameraRequest request = motion_.request;
  motion_ = CameraMotion{};
  push_result(request, false, kCameraStatusCancelled, reason, context, now_ms);
}

}  // namespace Brask
