// Remote magic's host content on a CannedGame: Niagara spawns at a location
// (and GameplayStatics' emitter spawn) return components registered with the
// world context actor that record activation, deactivation, parameters and
// destruction; FMOD events; the spell presentation assets; the Ice Block piece.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "testing/host/host_builder.h"

namespace Brask::Testing {

struct MagicHost {
  struct Effect {
    UObject* component = nullptr;
    UObject* system = nullptr;
    bool auto_destroy = false;
    int activations = 0, deactivations = 0, moves = 0;
    bool active = false, paused = false;
    std::map<std::u16string, float> floats;
    UObject* actor_parameter = nullptr;
  };
  struct Seen {
    std::vector<Effect> effects;
    int sounds = 0;
    bool fail_spawns = false, fail_activation = false;
    int emitter_spawns = 0;
    // The actor an effect spawned with a world as its context lives on, per world.
    std::map<UWorld*, AActor*> world_owners;
  };

  // Adds the classes to the game (call before spawning characters).
  explicit MagicHost(CannedGame& game);
  CannedGame& game;
  UClass* niagara_system;
  UClass* niagara_component;
  UClass* piece_class;
  std::shared_ptr<Seen> seen = std::make_shared<Seen>();

  // Assets a loader finds by object path ("/Game/A/B.B").
  UObject* add_system(const char16_t* path);
  UObject* add_sound(const char16_t* path);
  UObject* add_animation(const char16_t* path);
  void add_piece_class();  // "/Game/Items/Magic/IceBlock/BP_IceBlockPiece.BP_IceBlockPiece_C"

  // Components the mod spawned without auto-destroy that are not destroyed
  // yet (auto-destroyed ones end with their effect in the engine).
  int live_effects() const;
  Effect* effect_of(UObject* component);
};

}  // namespace Brask::Testing
