// Combat sync's record in the main object.
#pragma once

#include <string>

#include "native/combat/combat_records.h"
#include "native/combat/local_action_records.h"
#include "native/combat/local_hand_records.h"
#include "native/combat/ranged_records.h"
#include "native/combat/remote_ranged_records.h"

namespace Brask {

struct CombatState {
  std::string combat_stage = "idle";
  std::string magic_stage = "disabled";
  std::string ranged_stage = "disabled";
  std::string last_collision_function = "none";
  // The local action sampler, its consume tracking and intent counters, and
  // the ranged assets shared by every remote player.
  LocalActionState local_action;
  LocalConsumeState local_consume;
  LocalMontageCaches local_montages;
  MeleeHitRequestState melee_hits;
  MagicIntentState magic_intents;
  RangedVisualShared ranged_visuals;
  LocalCastState local_cast;
  LocalRangedState local_ranged;
  LocalHandState local_hand;
};

}  // namespace Brask
