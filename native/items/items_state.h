// The items subsystem's record in the main object.
#pragma once

namespace Brask {

struct ItemsState {};

}  // namespace Brask
