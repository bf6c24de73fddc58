// The voice subsystem's record in the main object.
#pragma once

#include <memory>

#include "native/voice/voice_chat.h"

namespace Brask {

struct LocalVoiceFlags {
  bool voice_enabled = false;
  bool push_to_talk_required = false;
  bool muted = false;
};

struct VoiceState {
  std::unique_ptr<VoiceChat> chat;
  LocalVoiceFlags local_flags;
};

}  // namespace Brask
