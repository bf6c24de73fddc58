// The avatars subsystem's record in the main object.
#pragma once

namespace Brask {

struct AvatarsState {};

}  // namespace Brask
