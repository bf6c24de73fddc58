// Saves a frame as PNG for the local session's pictures of the overlay.
#pragma once

#include <string>

#include "platform/d3d12/stand_in.h"

namespace Brask::D3d12Impl {
bool write_png(const std::string& path, const D3d12StandIn::Frame& frame);
}
