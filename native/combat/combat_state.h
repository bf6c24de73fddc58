// Combat sync's record in the main object.
#pragma once

#include <string>

#include "native/combat/combat_records.h"
#include "native/combat/local_hand_records.h"
#include "native/combat/ranged_records.h"

namespace Brask {

struct CombatState {
  std::string combat_stage = "idle";
  std::string magic_stage = "disabled";
  std::string ranged_stage = "disabled";
  std::string last_collision_function = "none";
  LocalCastState local_cast;
  LocalRangedState local_ranged;
  LocalHandState local_hand;
};

}  // namespace Brask
