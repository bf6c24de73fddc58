// Neutral bodies of the voice subsystem until it is built (listed in docs/architecture.md).
#include "native/core/kvo_native_mod.h"
#include "native/voice/voice_chat.h"

namespace Brask {

bool VoiceChat::start(const std::string&, const std::array<std::uint8_t, 63>&) { return false; }
void VoiceChat::stop() {}
void VoiceChat::set_speaker_properties(const std::array<std::uint8_t, 39>&) {}
void VoiceChat::set_speaker_position(std::uint32_t, float, float, float) {}

void KvoNativeMod::tick_voice_chat() {}

}  // namespace Brask
