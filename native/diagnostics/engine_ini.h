// The Engine.ini block that switches background idling, frame-rate smoothing and vsync off.
#pragma once

#include <string>

#include "platform/ue4ss/core_types.h"

namespace Brask {

inline constexpr const char* kEngineIniMarker = "KvoMultiplayerMVP.NoBackgroundThrottle.v3";

// The block's bytes, CRLF line ends.
std::string engine_ini_block();
// Appends the block to <folder>\Engine.ini unless the marker is already there;
// false when the folder or the file could not be made or written.
bool append_engine_ini_block(RC::StringViewType folder);

}  // namespace Brask
