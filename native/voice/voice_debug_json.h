// The text of voice-debug.json: one key a line in a fixed order, two-space
// indent, LF after every line.
#pragma once

#include <string>

#include "native/voice/voice_engine.h"

namespace Brask {

std::u16string format_voice_debug_json(const VoiceStatus& status, bool gameplay_ready);

}  // namespace Brask
