// Neutral bodies of the world subsystem's mechanism side until mechanism sync
// is built (listed in docs/architecture.md).
#include "native/world/multiplayer_world_policy.h"

namespace Brask {

void MultiplayerWorldPolicy::register_mechanism_store(RC::Unreal::UObject*, bool) {}
void MultiplayerWorldPolicy::register_mechanism_actor(RC::Unreal::UObject*) {}
void MultiplayerWorldPolicy::register_catalogued_mechanism(RC::Unreal::UObject*) {}
void MultiplayerWorldPolicy::register_door_close_candidate(RC::Unreal::UObject*) {}
bool MultiplayerWorldPolicy::send_mechanism_intent(std::uint32_t, std::uint32_t, std::uint32_t, std::uint8_t,
                                                   std::uint64_t) {
  return false;
}
std::uint8_t MultiplayerWorldPolicy::local_mechanism_use_recent() { return 0; }
void MultiplayerWorldPolicy::update_mechanism_use(double, RC::Unreal::AActor*) {}
void MultiplayerWorldPolicy::reconcile_door_close(double, RC::Unreal::AActor*) {}
void MultiplayerWorldPolicy::run_apply_probe(double, RC::Unreal::AActor*) {}
void MultiplayerWorldPolicy::discover_mechanism_stores(double, RC::Unreal::AActor*) {}
void MultiplayerWorldPolicy::trace_passive_mechanisms(double, RC::Unreal::AActor*) {}

}  // namespace Brask
