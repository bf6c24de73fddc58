// The facing of an actor as a yaw, read from its forward vector. The knock-back
// presentation compares it with the yaw of the latest movement samples.
#pragma once

#include <optional>

#include "platform/ue4ss/unreal.h"

namespace Brask {

// Yaw in degrees (-180..180) of the actor's forward vector; nothing for a dead
// actor, a failed call, a non-finite component or a forward vector whose
// horizontal length is below 0.001 (looking straight up or down).
std::optional<double> read_actor_forward_vector(RC::Unreal::AActor* actor);

}  // namespace Brask
