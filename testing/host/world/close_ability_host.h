// The local player's ability side of a door close, for the door sync's tests: an
// ability system component with LocalAnimMontageInfo (AnimMontage, AnimatingAbility)
// and ActivatableAbilities (Items of GameplayAbilitySpec: ActiveCount and the two
// instance arrays), the blocking interaction ability (m_InteractiveActor,
// m_AbilityEnded, CurrentMontage, ActiveTasks) and the close montage.
#pragma once

#include <vector>

#include "testing/host/host_builder.h"

namespace Brask::Testing {

struct CloseAbilityHost {
  explicit CloseAbilityHost(CannedGame& game);

  UScriptStruct* local_montage;
  UScriptStruct* ability_spec;
  UScriptStruct* spec_container;
  UClass* ability_system;
  UClass* blocking_ability;
  UClass* pawn_anim;  // the player's anim class with m_AbilitySystemComponent
  UObject* close_montage;

  // Gives the player's mesh an anim instance that holds a fresh ability component.
  UObject* give_component(const CannedGame::Player& player);
  // A blocking ability inside the component, working `door` (null: none), playing `montage`.
  UObject* make_ability(UObject* component, UObject* door, UObject* montage, bool ended = false);
  void set_local_montage(UObject* component, UObject* montage, UObject* animating);
  // Appends specs with these active counts; each holds `instance` as its non-replicated instance.
  void add_specs(UObject* component, const std::vector<uint8>& active, const std::vector<UObject*>& instances);
};

}  // namespace Brask::Testing
