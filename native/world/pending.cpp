// Neutral bodies of the world subsystem until it is built (listed in docs/architecture.md).
#include "native/core/kvo_native_mod.h"
#include "native/world/multiplayer_world_policy.h"

namespace Brask {

void MultiplayerWorldPolicy::configure(const Config&, const RC::StringType&) {}
void MultiplayerWorldPolicy::set_observation_sender(ObservationSender) {}
void MultiplayerWorldPolicy::set_begin_play_hook_installed(bool) {}
void MultiplayerWorldPolicy::on_actor_begin_play(RC::Unreal::AActor*) {}
void MultiplayerWorldPolicy::on_actor_end_play(RC::Unreal::AActor*) {}
void MultiplayerWorldPolicy::exempt_object(RC::Unreal::UObject*) {}
std::pair<std::uint32_t, bool> MultiplayerWorldPolicy::on_door_step_query(RC::Unreal::UObject*, std::uint32_t step) {
  return {step, false};
}
void MultiplayerWorldPolicy::tick(RC::Unreal::AActor*, const std::vector<RC::Unreal::UObject*>&,
                                  const std::vector<RC::Unreal::UObject*>&, bool) {}
void MultiplayerWorldPolicy::on_session_reset() {}
void MultiplayerWorldPolicy::receive_mechanism_packet(std::array<std::uint8_t, 59>) {}
void MultiplayerWorldPolicy::apply_world_object_decision(const std::array<std::uint8_t, 33>&) {}
void MultiplayerWorldPolicy::on_mechanism_session_connected(std::uint64_t, std::uint32_t) {}

}  // namespace Brask
