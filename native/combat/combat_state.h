// The combat subsystem's record in the main object.
#pragma once

namespace Brask {

struct CombatState {};

}  // namespace Brask
