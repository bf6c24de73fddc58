// The mod's side of the camera rig: the local player's context that every rig
// call is given, and the results' way out to the client runtime.
#include <cmath>
#include <cstring>
#include <string>

#include "native/bridge/camera_rig.h"
#include "native/core/kvo_native_mod.h"
#include "native/engine/debug_log.h"
#include "native/engine/object_validity.h"
#include "native/engine/property_access.h"
#include "native/engine/reflection_call.h"
#include "platform/win32/clock.h"

namespace Brask {

using RC::Unreal::AActor;
using RC::Unreal::UObject;

namespace {

// Samples who and where the local player is for the camera rig, and moves the rig's results out to
// the pipe and the log. sample_camera_context goes from the cached pawn to its controller and on
// to the pawn that controller holds now, and returns an empty context when a link is missing.
// forward_camera_results takes results in order and pops each only when it is done with, so a
// refused one holds back those behind it.
constexpr std::uint32_t kGameplayPhase = 4;

bool position_in_world(const Camera::Vector3& p) {
  return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z) && std::fabs(p.x) <= Camera::kMaxCoordinate &&
         std::fabs(p.y) <= Camera::kMaxCoordinate && std::fabs(p.z) <= Camera::kMaxCoordinate;
}

// "RelativeLocation" as three doubles, read only from a root that has no parent.
std::optional<Camera::Vector3> root_location(UObject* pawn, bool& root_usable) {
  root_usable = false;
  UObject* root = read_object_property(pawn, u"RootComponent");
  if (!is_live_object(root)) return std::nullopt;
  // With a parent, RelativeLocation is an offset from that parent and not a world position.
  // root_usable stays false, which lets the caller turn to the server's read-back.
  if (read_object_property(root, u"AttachParent") != nullptr) return std::nullopt;
  root_usable = true;
  std::optional<PropertyLeaf> leaf = resolve_property_leaf(root, u"RelativeLocation");
  // Anything but 24 bytes is not three doubles. root_usable is already true here, so the read-back
  // does not step in and the position stays invalid.
  if (!leaf || leaf->value == nullptr || property_bytes(leaf->property) != 24) return std::nullopt;
  double cm[3];
  std::memcpy(cm, leaf->value, sizeof cm);
  return Camera::Vector3{cm[0] / 100.0, cm[1] / 100.0, cm[2] / 100.0};
}

}  // namespace

CameraContext KvoNativeMod::sample_camera_context() {
  CameraContext context;
  try {
    AActor* cached = core.local_pawn;
    if (!is_live_object(cached)) return {};
    UObject* controller = read_object_property(cached, u"Controller");
    if (!is_local_player_object(controller)) return {};
    UObject* pawn = read_object_property(controller, u"Pawn");
    if (!is_gameplay_pawn_candidate(pawn)) pawn = read_object_property(controller, u"AcknowledgedPawn");
    if (pawn == nullptr) return {};
    context.controller = controller;
    context.pawn = static_cast<AActor*>(pawn);
    context.world = pawn->GetWorld();
    const bool gameplay = core.main_map_loaded || core.lifecycle_phase == kGameplayPhase;
    // Readiness is separate from the position: a context that is not ready still names the
    // controller and pawn.
    context.ready = is_live_object(context.world) && gameplay && net.connected && net.playerId != 0 &&
                    !bridge.session_ended_for_good;

    bool root_usable = false;
    std::optional<Camera::Vector3> position = root_location(pawn, root_usable);
    const ServerPositionReadback& readback = net.position_readback;
    if (!root_usable && readback.set && readback.pawn == pawn &&
        Platform::tick_count_ms() - readback.tick_ms <= kCameraReadbackMaxAgeMs) {
      position = Camera::Vector3{readback.location_cm[0] / 100.0, readback.location_cm[1] / 100.0,
                                 readback.location_cm[2] / 100.0};
    }
    if (position && position_in_world(*position)) {
      context.position = *position;
      context.position_valid = true;
    }
    return context;
  } catch (...) {
    return {};
  }
}

void KvoNativeMod::forward_camera_results() {
  if (!bridge.camera_rig) return;
  CameraRig& rig = *bridge.camera_rig;
  const auto sequence = static_cast<std::uint32_t>(core.update_counter.load());
  while (const CameraResult* result = rig.front_result()) {
    if (camera_result_goes_to_client(*result) && bridge.pipe && bridge.pipe->is_connected()) {
      std::vector<std::uint8_t> message;
      // A result that cannot be encoded is not retried; it goes on to the log and is popped, so it
      // cannot block the queue. A refused hand-over returns before logging, so the later retry
      // does not log it twice.
      if (encode_camera_result_event(*result, sequence, message) && !bridge.pipe->enqueue_outbound(message)) {
        return;  // tried first on the next tick
      }
    }
    if (!result->ok) {
      const std::string line = camera_result_log_line(*result);
      RC::StringType wide;
      // The step through unsigned char prevents sign extension: byte 0xE9 becomes 0x00E9, not
      // 0xFFE9.
      for (const char c : line) wide.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
      write_native_debug_log(wide);
    }
    rig.pop_result();
  }
}

}  // namespace Brask
