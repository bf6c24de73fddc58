// Neutral bodies of the world subsystem's mechanism side until mechanism sync
// is built (listed in docs/architecture.md).
#include "native/world/multiplayer_world_policy.h"

namespace Brask {

void MultiplayerWorldPolicy::register_mechanism_actor(RC::Unreal::UObject*) {}

}  // namespace Brask
