// The world subsystem's record in the main object.
#pragma once

namespace Brask {

struct WorldState {};

}  // namespace Brask
