// The bridge subsystem's record in the main object.
#pragma once

namespace Brask {

struct BridgeState {};

}  // namespace Brask
