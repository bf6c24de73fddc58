// The play request the sound functions hand to the host is the audio engine's
// own; build_audio_play_request is the only place that fills one.
#pragma once

#include "client/audio/audio_play_request.h"
#include "client/runtime/client_script_host.h"
