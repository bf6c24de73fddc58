// Host-game content for the server monster proxies' tests, over a canned game
// with ProxyHost's Character (add ProxyHost first): a fixture kind (skeletal
// mesh, animation blueprint class, five sequences, three FMOD events), the
// blood splash system, and on the Character's "Mesh", "CapsuleComponent" and
// "CharacterMovement" what the proxy writes and calls. The mesh's
// "SetAnimationMode" 1 puts a new single-node instance into
// "AnimScriptInstance", mode 0 an instance of "AnimClass"; "SetAnimation",
// "Play" and the instance's "SetPlayRate" keep what they were given; the
// FMOD statics and the Niagara library count their calls.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "native/avatars/presentation_records.h"
#include "testing/host/host_builder.h"

namespace Brask::Testing {

struct MonsterHost {
  // The fixture kind's asset paths ("/Game/Test/Monsters/...").
  static constexpr const char* kMesh = "/Game/Test/Monsters/SK_Fixture.SK_Fixture";
  static constexpr const char* kAnimClass = "/Game/Test/Monsters/Fixture_AnimBP.Fixture_AnimBP_C";
  static const std::array<const char*, 5> kAnimations;
  static const std::array<const char*, 3> kSounds;

  // Adds the content; `with_assets` false leaves the kind's assets unloadable.
  static void add(CannedGame& game, bool with_assets = true);
  // Registers the fixture kind's assets (after an add without them).
  static void add_kind_assets();
  // A catalog row with the fixture paths in place of its own.
  static MonsterKindDefinition with_fixture_paths(MonsterKindDefinition row);

  // What the stand-in saw.
  static UObject* animation_of(UObject* mesh);   // the last "SetAnimation"
  static bool looping_of(UObject* mesh);         // the last "Play"
  static float play_rate_of(UObject* instance);  // the last "SetPlayRate"
  static int sounds_played();                    // "PlayEventAttached" calls
  static UObject* last_sound();
  static int blood_spawns();                     // "SpawnSystemAtLocation" calls
  // The last "SetCollisionResponseToChannel" response for channels 0..2, -1 before any.
  static int capsule_response(std::size_t channel);
  static FVector vector_of(UObject* o, const char16_t* name);
  static UObject* asset(const char* path);
};

}  // namespace Brask::Testing
