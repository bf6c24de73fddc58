// The world subsystem's record in the main object.
#pragma once

#include <memory>

#include "native/world/multiplayer_world_policy.h"

namespace Brask {

struct WorldState {
  std::unique_ptr<MultiplayerWorldPolicy> policy;
};

}  // namespace Brask
