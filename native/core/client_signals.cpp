// Internal events to the client runtime: gameplay ready, the listener pose and its reset.
#include <cmath>
#include <vector>

#include "common/resource_event.h"
#include "native/core/kvo_native_mod.h"
#include "native/engine/debug_log.h"
#include "native/engine/object_validity.h"
#include "native/engine/shared_helpers.h"

namespace Brask {

namespace {

constexpr const char* kInternalResource = "__brask_internal";

}  // namespace

// A live pawn is not enough by itself: the main map must also be loaded or the lifecycle phase
// must be 4.
bool KvoNativeMod::gameplay_started() {
  return core.local_pawn != nullptr && is_live_object(core.local_pawn) &&
         (core.main_map_loaded || core.lifecycle_phase == 4);
}

// Leaves epoch_known and connection_epoch to the caller. Listener tracking and key bindings go
// back to off and stay off until they are set again.
void KvoNativeMod::reset_client_signals_for_new_connection() {
  auto& s = core.signals;
  s.gameplay_ready_signalled = false;
  s.listener_tracking_enabled = false;
  s.listener_pose_pawn = nullptr;
  s.listener_pose_next_ms = 0;
  s.listener_reset_signalled = false;
  core.hooks.bound_key_capture = false;
  core.hooks.bound_keys.fill(false);
}

namespace {

// True only when the event was both encoded and accepted by the pipe. Callers set their flags on
// true alone, so a refused event can be tried again. Two events queued in one tick share a
// sequence.
bool queue_internal_event(ClientRuntimeBridge& pipe, std::uint64_t tick, const char* event,
                          std::vector<Net::EventArgument> arguments) {
  Net::ResourceEventMessage message;
  message.sequence = static_cast<std::uint32_t>(tick);
  message.resource_name = kInternalResource;
  message.event_name = event;
  message.arguments = std::move(arguments);
  std::vector<std::uint8_t> bytes;
  return Net::encode_resource_event(message, bytes) && pipe.enqueue_outbound(bytes);
}

}  // namespace

void KvoNativeMod::send_gameplay_ready_signal() {
  if (!bridge.pipe) return;
  auto& s = core.signals;
  if (!bridge.pipe->is_connected()) {
    reset_client_signals_for_new_connection();
    s.epoch_known = false;
    return;
  }
  // A client that reconnected between two ticks is a new connection too.
  const std::uint64_t epoch = bridge.pipe->connection_epoch();
  // Must run before the new epoch is stored, or the two would always match. An unknown epoch, at
  // start or after a seen disconnect, is adopted without a reset.
  if (s.epoch_known && epoch != s.connection_epoch) reset_client_signals_for_new_connection();
  s.connection_epoch = epoch;
  s.epoch_known = true;
  if (s.gameplay_ready_signalled || !gameplay_started()) return;
  if (queue_internal_event(*bridge.pipe, core.tick.tick_count, "gameplayReady", {})) {
    s.gameplay_ready_signalled = true;
    write_native_debug_log(u"client runtime gameplay-ready IPC signal queued");
  }
}

void KvoNativeMod::send_audio_listener_pose() {
  auto& s = core.signals;
  if (!bridge.pipe || !bridge.pipe->is_connected()) {
    s.listener_pose_pawn = nullptr;
    s.listener_pose_next_ms = 0;
    s.listener_reset_signalled = false;
    return;
  }
  if (!s.listener_tracking_enabled) return;
  RC::Unreal::AActor* pawn = core.local_pawn;
  if (pawn == nullptr || !is_live_object(pawn) || !gameplay_started()) {
    send_audio_listener_reset(true);
    return;
  }
  // The reset also zeroes the deadline, so the new pawn's pose can go out in this same call
  // instead of waiting out the old pawn's 50 ms.
  if (s.listener_pose_pawn != nullptr && s.listener_pose_pawn != pawn) send_audio_listener_reset(true);
  const double now = monotonic_now_ms();
  if (now < s.listener_pose_next_ms) return;
  // Moved on before the pose is queued, so a refused pose also waits 50 ms. A pose rejected below
  // has its deadline zeroed by the reset and is tried on the next call.
  s.listener_pose_next_ms = now + 50.0;
  const RC::Unreal::FVector location = pawn->K2_GetActorLocation();
  const RC::Unreal::FVector forward = pawn->GetActorForwardVector();
  const double lx = location.GetX() / 100.0, ly = location.GetY() / 100.0, lz = location.GetZ() / 100.0;
  const double fx = forward.GetX(), fy = forward.GetY(), fz = forward.GetZ();
  const auto in_range = [](double v) { return std::isfinite(v) && std::fabs(v) <= 1000000.0; };
  const double length_sq = fx * fx + fy * fy + fz * fz;
  // The squared bounds accept a forward vector of length 0.5 to 1.5, which is sent without being
  // normalised. NaN needs the isfinite tests, because it compares false against both bounds.
  if (!in_range(lx) || !in_range(ly) || !in_range(lz) || !std::isfinite(fx) || !std::isfinite(fy) ||
      !std::isfinite(fz) || !std::isfinite(length_sq) || length_sq < 0.25 || length_sq > 2.25) {
    send_audio_listener_reset(true);
    return;
  }
  if (queue_internal_event(*bridge.pipe, core.tick.tick_count, "audioListenerPose", {lx, ly, lz, fx, fy, fz})) {
    s.listener_pose_pawn = pawn;
    // A queued pose re-arms the reset, so the next loss is reported again.
    s.listener_reset_signalled = false;
  }
}

// With send false or no connection, this clears the latch and queues nothing.
void KvoNativeMod::send_audio_listener_reset(bool send) {
  auto& s = core.signals;
  s.listener_pose_pawn = nullptr;
  s.listener_pose_next_ms = 0;
  if (!send || !bridge.pipe || !bridge.pipe->is_connected()) {
    s.listener_reset_signalled = false;
    return;
  }
  if (s.listener_reset_signalled) return;
  if (queue_internal_event(*bridge.pipe, core.tick.tick_count, "audioListenerReset", {})) {
    s.listener_reset_signalled = true;
    write_native_debug_log(u"client runtime audio listener reset queued");
  }
}

}  // namespace Brask
