// The voice subsystem's record in the main object.
#pragma once

namespace Brask {

struct VoiceState {};

}  // namespace Brask
