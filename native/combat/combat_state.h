// Combat sync's record in the main object.
#pragma once

#include <string>

namespace Brask {

struct CombatState {
  std::string combat_stage = "idle";
  std::string magic_stage = "disabled";
  std::string ranged_stage = "disabled";
  std::string last_collision_function = "none";
};

}  // namespace Brask
