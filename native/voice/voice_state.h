// The voice subsystem's record in the main object.
#pragma once

#include <memory>

#include "native/voice/voice_chat.h"

namespace Brask {

// Set by the game session from the local player's speaker packet; reset to
// these values on every welcome and session reset.
struct LocalVoiceFlags {
  bool voice_allowed = true;
  bool push_to_talk_required = true;
  bool muted = false;
};

struct VoiceState {
  std::unique_ptr<VoiceChat> chat;
  LocalVoiceFlags local_flags;
  // The voice tick's state line: what was logged last, and whether one was.
  bool state_logged = false;
  bool logged_connected = false;
  bool logged_push_to_talk = false;
  // When voice-debug.json is written next, on the monotonic_now_ms clock.
  double next_debug_write_ms = 0;
};

}  // namespace Brask
