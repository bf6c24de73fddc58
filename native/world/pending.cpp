// Neutral bodies of the world subsystem's mechanism side until mechanism sync
// is built (listed in docs/architecture.md).
#include "native/world/multiplayer_world_policy.h"

namespace Brask {

void MultiplayerWorldPolicy::register_mechanism_actor(RC::Unreal::UObject*) {}
void MultiplayerWorldPolicy::discover_mechanism_stores(double, RC::Unreal::AActor*) {}
void MultiplayerWorldPolicy::trace_passive_mechanisms(double, RC::Unreal::AActor*) {}

}  // namespace Brask
