// The local pawn as the hit, life and scripted-animation presentation sees it:
// an animation instance whose montages honour their play rate, stop with a
// blend-out, jump only to sections they have and carry a root-motion mode; the
// pawn's blood component ("GetDravikBloodComponent", "RegisterHit"); its
// ability system with the health attribute set; and sword blanks held by
// StaticMeshActors on the mesh's "weapon_r" socket.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "testing/host/host_builder.h"

namespace Brask::Testing {

struct LocalPresentationHost {
  // Builds on the canned game's classes; call before any character exists.
  explicit LocalPresentationHost(CannedGame& game);

  CannedGame& game;
  UClass* anim_instance;     // "/Script/Kvo.DravikLocalAnimInstance"
  UClass* blood_component;   // "/Script/Kvo.DravikBloodComponent"
  UClass* ability_system;    // "/Script/GameplayAbilities.AbilitySystemComponent"
  UClass* health_set;        // "/Script/Kvo.AttributeSet_Health": Health, MaxHealth
  UClass* player_character;  // "/Script/Kvo.DravikLocalCharacter"
  UClass* static_mesh_component;
  UClass* static_mesh_actor;  // "/Script/Engine.StaticMeshActor"

  struct Play {
    UObject* instance;
    UObject* montage;
    float rate, start;
  };
  struct Stop {
    UObject* instance;
    UObject* montage;
    float blend_out;
  };
  struct Jump {
    UObject* montage;
    std::u16string section;
    bool done;
  };
  struct RegisterHit {
    FVector location;
    float size, severity;
  };
  struct State {
    std::map<UObject*, std::set<std::u16string>> sections;  // montage -> its section names
    std::vector<Play> plays;
    std::vector<Stop> stops;
    std::vector<Jump> jumps;
    std::vector<RegisterHit> hits;
    bool refuse_plays = false;
  };
  std::shared_ptr<State> state = std::make_shared<State>();
  double spine_height = 60;

  struct Pawn {
    AActor* pawn = nullptr;
    UObject* mesh = nullptr;
    UObject* anim_instance = nullptr;
    UObject* blood = nullptr;
    UObject* asc = nullptr;
    UObject* health = nullptr;
  };
  // A character at `at` with mesh "CharacterMesh0" (sockets "spine_03"
  // `spine_height` units up, "weapon_r"), its instance, blood component and a
  // health set at 100/100.
  Pawn spawn(const FVector& at = FVector());
  // A montage "/Game/<name>.<name>" of the given length with the named sections.
  UObject* make_montage(const char16_t* name, float length_s, std::set<std::u16string> sections = {});
  void set_health(const Pawn& p, float health, float max_health);
  // A StaticMeshActor whose mesh component holds a static mesh at `mesh_path`
  // (an object path) and is attached to the pawn mesh's `socket`.
  AActor* attach_prop(const Pawn& p, const char16_t* mesh_path, const char16_t* socket = u"weapon_r");
};

}  // namespace Brask::Testing
