// The voice step of the game-thread tick: enabled and push-to-talk from the
// game's state, one state line per change, voice-debug.json once a second, and
// the listener pose.
#include <exception>
#include <string>

#include "native/core/kvo_native_mod.h"
#include "native/core/wide_text.h"
#include "native/engine/debug_log.h"
#include "native/diagnostics/status_text.h"
#include "native/engine/object_validity.h"
#include "native/engine/path_join.h"
#include "native/engine/shared_helpers.h"
#include "native/voice/voice_debug_json.h"
#include "platform/win32/key_state.h"

namespace Brask {
namespace {

constexpr int kPushToTalkKey = 0x56;  // V, read globally as the game's own keys are

std::string voice_state_line(const VoiceStatus& s) {
  const auto flag = [](bool b) { return b ? "1" : "0"; };
  return std::string("voice state running=") + flag(s.running) + " connected=" + flag(s.connected) +
         " capture=" + flag(s.captureAvailable) + " playback=" + flag(s.playbackAvailable) +
         " enabled=" + flag(s.enabled) + " ptt=" + flag(s.pushToTalkPressed) +
         " authAccepted=" + std::to_string(s.authAccepted) + " authRejected=" + std::to_string(s.authRejected) +
         " sentFrames=" + std::to_string(s.sentFrames);
}

}  // namespace

void KvoNativeMod::tick_voice_chat() {
  VoiceChat* chat = voice.chat.get();
  if (chat == nullptr || !chat->is_running()) return;
  RC::Unreal::AActor* pawn = core.local_pawn;
  const bool gameplay_ready = is_live_object(pawn) && (core.lifecycle_phase == 4 || core.main_map_loaded);
  const LocalVoiceFlags& flags = voice.local_flags;
  chat->set_enabled(gameplay_ready && flags.voice_allowed && !flags.muted);
  // While the overlay holds the keyboard (the chat is open) V is typed text, not push-to-talk.
  const bool key_down = Platform::key_state().async_key_state(kPushToTalkKey) < 0 && !core.hooks.input_capture_wanted;
  const bool pressed = !flags.push_to_talk_required || key_down;
  chat->set_talking(gameplay_ready && pressed);

  VoiceStatus status;
  chat->status(status);
  if (!voice.state_logged || status.connected != voice.logged_connected ||
      status.pushToTalkPressed != voice.logged_push_to_talk) {
    write_native_debug_log(to_u16(voice_state_line(status)));
    voice.logged_connected = status.connected;
    voice.logged_push_to_talk = status.pushToTalkPressed;
    voice.state_logged = true;
  }

  // A failed write is not retried early: the next one is a second later either way.
  // No folder, no file: never the process's working folder.
  const double now = monotonic_now_ms();
  if (now >= voice.next_debug_write_ms) {
    if (!core.options.runtime_directory.empty())
      write_utf8_file(path_join(core.options.runtime_directory, u"voice-debug.json"),
                      format_voice_debug_json(status, gameplay_ready));
    voice.next_debug_write_ms = now + 1000;
  }

  if (!gameplay_ready) return;
  std::array<float, 3> position{}, forward{}, right{};
  try {
    const RC::Unreal::FVector location = pawn->K2_GetActorLocation();
    const RC::Unreal::FVector facing = pawn->GetActorForwardVector();
    position = {float(location.GetX()), float(location.GetY()), float(location.GetZ())};
    forward = {float(facing.GetX()), float(facing.GetY()), float(facing.GetZ())};
  } catch (const std::exception&) {
    return;
  } catch (...) {
    return;
  }
  // The horizontal direction to the pawn's right in the engine's Z-up frame.
  right = {-forward[1], forward[0], 0.0f};
  try {
    chat->set_listener_pose(position, forward, right);
  } catch (...) {
  }
}

}  // namespace Brask
