// The identity subsystem's record in the main object.
#pragma once

namespace Brask {

struct IdentityState {};

}  // namespace Brask
