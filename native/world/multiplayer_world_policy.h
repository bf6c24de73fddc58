// Suppression of single-player world logic and mechanism sync: the main object's
// first sub-object. Its operations are virtual so that tests can record them.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "platform/ue4ss/unreal.h"

namespace Brask {

namespace Net {
struct MechanismIntentPacket {
  std::array<std::uint8_t, 51> bytes{};
};
}  // namespace Net

class MultiplayerWorldPolicy {
 public:
  struct Config {
    bool enabled = true;
    bool dryRun = false;
    std::array<bool, 5> switches{true, true, true, true, true};
    bool aiSpawnSuppression = true;
    bool destroyNpcStates = true;
    std::uint32_t limitA = 20000;
    std::uint32_t limitB = 64;
    std::uint32_t actorBudget = 12;
    std::uint32_t propertyBudget = 256;
  };
  struct WorldObjectObservation {
    std::uint64_t object_key = 0;
    std::uint8_t kind = 0;
    bool first = false, second = false, third = false;
  };
  using IntentSender = std::function<bool(const Net::MechanismIntentPacket&)>;
  using ObservationSender = std::function<bool(const WorldObjectObservation&)>;

  MultiplayerWorldPolicy() = default;
  MultiplayerWorldPolicy(const MultiplayerWorldPolicy&) = delete;
  MultiplayerWorldPolicy& operator=(const MultiplayerWorldPolicy&) = delete;
  virtual ~MultiplayerWorldPolicy() = default;

  virtual void configure(const Config& config, const RC::StringType& runtime_directory);
  virtual void set_observation_sender(ObservationSender sender);
  virtual void set_begin_play_hook_installed(bool installed);
  virtual void on_actor_begin_play(RC::Unreal::AActor* actor);
  virtual void on_actor_end_play(RC::Unreal::AActor* actor);
  virtual void exempt_object(RC::Unreal::UObject* actor);
  // (step, override): override only for a door whose synchronised state should answer.
  virtual std::pair<std::uint32_t, bool> on_door_step_query(RC::Unreal::UObject* door, std::uint32_t step);
  virtual void tick(RC::Unreal::AActor* local_pawn, const std::vector<RC::Unreal::UObject*>& proxies,
                    const std::vector<RC::Unreal::UObject*>& owned, bool gameplay);
  virtual void on_session_reset();
  virtual void receive_mechanism_packet(std::array<std::uint8_t, 59> packet);
  virtual void apply_world_object_decision(const std::array<std::uint8_t, 33>& packet);
  virtual void on_mechanism_session_connected(std::uint64_t epoch, std::uint32_t player_id);

  IntentSender mechanism_intent_sender;
};

}  // namespace Brask
