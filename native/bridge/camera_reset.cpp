// The reset operation: blends the view back to the player and answers only
// when the camera manager has finished the blend or it has clearly failed.
#include "native/bridge/camera_rig.h"
#include "native/engine/object_validity.h"

namespace Brask {

using RC::Unreal::UObject;

void CameraRig::handle_reset(const CameraRequest& request, const Camera::Command& command,
                             const CameraContext& context, std::uint64_t now_ms) {
  if (!session_.active) {
    push_result(request, true, kCameraStatusReset, {}, context, now_ms);
    return;
  }
  if (!camera_reset_may_proceed(&session_.owner, request)) {
    push_result(request, false, kCameraStatusError, "camera-owned-by-another-resource", context, now_ms);
    return;
  }
  if (reset_.in_progress) {
    if (reset_.waiting.size() < kMaxCameraResetWaiters) {
      reset_.waiting.push_back(request);
    } else {
      push_result(request, false, kCameraStatusError, "too-many-camera-reset-waiters", context, now_ms);
    }
    return;
  }
  if (!rig_is_view_target(context)) {
    end_session("camera-view-target-replaced", false, false, context, now_ms);
    push_result(request, true, kCameraStatusReset, {}, context, now_ms);
    return;
  }
  cancel_motion("camera-reset", context, now_ms);
  UObject* target = restore_target(context);
  if (target == nullptr ||
      !set_view_target_with_blend(context.controller, target, command.duration_ms, command.easing)) {
    push_result(request, false, kCameraStatusError, "camera-reset-view-target-failed", context, now_ms);
    return;
  }
  reset_.waiting.push_back(request);
  reset_.in_progress = true;
  reset_.retried = false;
  reset_.restore_target = target;
  reset_.next_poll_ms = now_ms + command.duration_ms + kCameraResetPollMs;
  reset_.deadline_ms = now_ms + command.duration_ms + kCameraResetDeadlineMs;
  if (command.duration_ms == 0) poll_reset(context, now_ms);
}

void CameraRig::poll_reset(const CameraContext& context, std::uint64_t now_ms) {
  if (!reset_.in_progress) return;
  // Every path below either keeps polling (returns) or ends the transition,
  // finished or timed out.
  bool timed_out = false;
  UObject* rig = get_weak_object(session_.rig_actor);
  if (rig != nullptr && find_camera_manager(context.controller)) {
    UObject* current = current_view_target();
    UObject* pending = pending_view_target();
    UObject* restore = get_weak_object(reset_.restore_target);
    const bool interfered = pending != nullptr && pending != rig && pending != restore;
    if (current != rig && pending != rig) {
      // The blend is over.
    } else if (now_ms < reset_.deadline_ms) {
      reset_.next_poll_ms = now_ms + kCameraResetPollMs;
      return;
    } else if (interfered) {
      // Another camera took over; the view is not ours to wait for.
    } else if (!reset_.retried) {
      // One forced retry without a blend, while the view still shows the rig.
      if (current == rig && restore != nullptr && is_object_in_world(restore, context.world)) {
        reset_.retried = true;
        if (set_view_target_with_blend(context.controller, restore, 0, Camera::Easing::Linear)) {
          reset_.next_poll_ms = reset_.deadline_ms = now_ms + kCameraResetPollMs;
          return;
        }
      }
      timed_out = current == rig;
    } else {
      timed_out = current == rig;
    }
  }
  std::vector<CameraRequest> waiting = std::move(reset_.waiting);
  retire_rig_actor(false, false);
  clear_session();
  for (const CameraRequest& request : waiting) {
    if (timed_out) {
      push_result(request, false, kCameraStatusError, "camera-reset-transition-timeout", context, now_ms);
    } else {
      push_result(request, true, kCameraStatusReset, {}, context, now_ms);
    }
  }
}

}  // namespace Brask
