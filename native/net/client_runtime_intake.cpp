// The game thread's intake from the client runtime's pipe: internal events
// steer input capture, bound keys, listener tracking and the camera; every
// other event waits for the game server.
#include <string>
#include <string_view>
#include <variant>

#include "common/resource_event.h"
#include "native/core/kvo_native_mod.h"
#include "native/engine/debug_log.h"
#include "platform/win32/clock.h"

namespace Brask {

namespace {

// Events under this resource name are handled here and never reach the queue for the game server.
constexpr std::string_view kInternalResource = "__brask_internal";

template <typename T>
bool is(const Net::EventArgument& a) {
  return std::holds_alternative<T>(a);
}

}  // namespace

// Takes a limited number of frames from the pipe, decodes each and either acts on it at once or
// queues it. A frame that is rejected costs one turn of the loop and does not stop the ones behind
// it.
void KvoNativeMod::process_client_runtime_events() {
  if (!bridge.pipe) return;
  ClientRuntimeBridge& pipe = *bridge.pipe;
  const std::uint64_t session = pipe.connection_epoch();
  // The camera rig hears of a new pipe session before any frame is taken, so commands of the new
  // session are not dropped together with the old one's.
  if (session != bridge.last_pipe_session && bridge.camera_rig) {
    bridge.camera_rig->on_ipc_session_lost(CameraRequestKind::client, sample_camera_context(), "camera-ipc-session-changed",
                                           Platform::tick_count_ms());
  }
  bridge.last_pipe_session = session;

  auto& hooks = core.hooks;
  auto& signals = core.signals;
  std::vector<std::uint8_t> frame;
  // The limit bounds the work of one call; frames beyond it stay in the pipe for the next call.
  for (std::size_t taken = 0; taken < kClientEventsPerIntake; ++taken) {
    if (!pipe.pop_inbound(frame)) break;
    Net::ResourceEventMessage message;
    // A message that carries the deliver flag is refused here even when it decodes well.
    if (!Net::decode_resource_event(frame, message) || (message.flags & Net::kResourceEventDeliverFlag) != 0) {
      write_native_debug_log(u"client IPC resource event rejected during decode");
      continue;
    }
    if (message.resource_name != kInternalResource) {
      // At the limit the oldest event makes room, so the queue keeps the newest ones and cannot
      // grow while nobody drains it.
      if (bridge.pending_client_events.size() >= kPendingClientEventLimit) {
        bridge.pending_client_events.pop_front();
        write_native_debug_log(u"client IPC pending resource queue dropped oldest event");
      }
      // The undecoded frame is queued, not the message; the reset afterwards gives the moved-from
      // buffer a known empty state for the next pop.
      bridge.pending_client_events.push_back(std::move(frame));
      frame = {};
      continue;
    }
    const auto& args = message.arguments;
    const std::string& name = message.event_name;
    // Without a rig both camera events fall through to the last branch and are logged as
    // unsupported.
    const bool camera = bridge.camera_rig != nullptr;
    if (message.player_id != 0 || message.flags != 0) {
      write_native_debug_log(u"client IPC unsupported internal event rejected");
    } else if (camera && name == "cameraCommand:v1" && args.size() == 4) {
      // Arguments of other types are dropped without a log line. The connection check keeps a
      // command left over from a closed pipe from taking the camera; a release needs no such
      // check.
      if (is<std::string>(args[0]) && is<std::int64_t>(args[1]) && is<std::int64_t>(args[2]) &&
          is<std::string>(args[3]) && pipe.is_connected()) {
        bridge.camera_rig->submit_command(CameraRequestKind::client, std::get<std::string>(args[0]), std::get<std::int64_t>(args[1]),
                                          std::get<std::int64_t>(args[2]), std::get<std::string>(args[3]),
                                          sample_camera_context(), Platform::tick_count_ms());
      }
    } else if (camera && name == "cameraRelease:v1" && args.size() == 2) {
      if (is<std::string>(args[0]) && is<std::int64_t>(args[1])) {
        bridge.camera_rig->release_owner(CameraRequestKind::client, std::get<std::string>(args[0]),
                                         std::get<std::int64_t>(args[1]), sample_camera_context(), Platform::tick_count_ms());
      }
    } else if (name == "audioListenerTracking" && args.size() == 1) {
      if (!is<bool>(args[0])) {
        write_native_debug_log(u"client IPC malformed audio listener tracking rejected");
      } else if (std::get<bool>(args[0]) != signals.listener_tracking_enabled) {
        signals.listener_tracking_enabled = std::get<bool>(args[0]);
        signals.listener_reset_signalled = false;
        send_audio_listener_reset(true);
        write_native_debug_log(signals.listener_tracking_enabled
                                   ? u"client runtime requested audio listener tracking"
                                   : u"client runtime released audio listener tracking");
      }
    } else if (name == "inputCapture" && args.size() == 1) {
      if (!is<bool>(args[0])) {
        write_native_debug_log(u"client IPC malformed input capture rejected");
      } else if (std::get<bool>(args[0]) != hooks.input_capture_wanted) {
        hooks.input_capture_wanted = std::get<bool>(args[0]);
        write_native_debug_log(hooks.input_capture_wanted ? u"client runtime requested native input capture"
                                                          : u"client runtime requested native input release");
      }
    } else if (name == "boundKeyCapture" && args.size() == 2) {
      // The key is checked as a signed 64-bit value before the cast, since a negative number would
      // become a huge index into bound_keys.
      if (!is<std::int64_t>(args[0]) || !is<bool>(args[1]) || std::get<std::int64_t>(args[0]) < 1 ||
          std::get<std::int64_t>(args[0]) > 255) {
        write_native_debug_log(u"client IPC malformed bound-key capture rejected");
      } else {
        const bool bound = std::get<bool>(args[1]);
        hooks.bound_keys[std::size_t(std::get<std::int64_t>(args[0]))] = bound;
        hooks.bound_key_capture = false;
        // Recomputed from the whole table: with keys 65 and 66 bound, releasing 65 leaves the
        // capture on, releasing 66 as well turns it off.
        for (bool key : hooks.bound_keys) hooks.bound_key_capture = hooks.bound_key_capture || key;
        write_native_debug_log(bound ? u"client runtime registered native bound key"
                                     : u"client runtime released native bound key");
      }
    } else {
      write_native_debug_log(u"client IPC unsupported internal event rejected");
    }
  }
}

}  // namespace Brask
