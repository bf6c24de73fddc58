// The world subsystem's record in the main object.
#pragma once

#include <memory>

#include "native/world/multiplayer_world_policy.h"
#include "native/world/world_environment.h"

namespace Brask {

struct WorldState {
  std::unique_ptr<MultiplayerWorldPolicy> policy;
  WorldEnvironmentState world_environment;
};

}  // namespace Brask
