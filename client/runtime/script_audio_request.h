// The play request named by the script host interface is the audio engine's
// own request; this gives the interface's name its definition.
#pragma once

#include "client/audio/audio_play_request.h"

namespace Brask::Client {

struct AudioPlayRequest : Audio::AudioPlayRequest {};

}  // namespace Brask::Client
