// Host-game content for a remote proxy's weapon, torch fire and equipment
// sounds, on a canned game: "/Script/Kvo.EditorFunctionsLibrary" with
// `SpawnActorMeshInSocket` (an actor whose static-mesh component holds the mesh,
// attached to the socket), "/Script/Engine.StaticMeshComponent" ("StaticMesh",
// `SetStaticMesh`, the render and overlap flags), the melee catalogue's weapon
// meshes and the torch mesh, the torch fire class with "TargetBrightness",
// "Is Equipped" and "ToExtinguish", and FMOD's `PlayEventAttached` recorded.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "testing/host/host_builder.h"

namespace Brask::Testing {

struct RemotePresentationOptions {
  bool spawn_function = true;    // the library class and its function exist
  bool torch_fire_class = true;  // the torch fire class is loadable
  bool weapon_meshes = true;     // the catalogue meshes and the torch mesh are loadable
  // A game whose other hosts declared the static-mesh component and actor or
  // FMOD's statics first keeps theirs (sounds then go unrecorded here).
  bool keep_declared = false;
};

struct RemotePresentationHost {
  // Call before the proxy is spawned.
  static std::shared_ptr<RemotePresentationHost> add(CannedGame& game, const RemotePresentationOptions& options = {});
  // The sockets the weapon uses, on a proxy's skeletal mesh component.
  static void add_weapon_sockets(UObject* mesh);

  struct Sound {
    UObject* event;
    UObject* component;
  };
  std::vector<Sound> sounds;  // each PlayEventAttached, in order
  int spawns = 0;             // SpawnActorMeshInSocket calls that spawned
  int set_mesh_calls = 0;
  bool fail_set_static_mesh = false;  // SetStaticMesh throws: the call does not run
  std::vector<std::u16string> spawn_names;  // "PropName" of each spawn

  UClass* static_mesh_component = nullptr;
  UClass* static_mesh = nullptr;
  UClass* torch_fire = nullptr;
  UClass* fmod_event = nullptr;

  // A static mesh registered at an object path ("/Game/A/B.B").
  UObject* add_mesh(const char16_t* object_path);
  // The socket name and parent a component is attached under.
  static std::u16string socket_of(UObject* component);
  static UObject* parent_of(UObject* component);
};

}  // namespace Brask::Testing
