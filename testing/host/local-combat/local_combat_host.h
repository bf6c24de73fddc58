// The local player's combat signals: the animation instance's combat flags,
// the combat data module with its current attack, the locomotion stances and
// the archery component, on the local pawn of local_pawn/.
#pragma once

#include <cstdint>

#include "testing/host/local_pawn/local_pawn_host.h"

namespace Brask::Testing {

struct LocalCombatHost {
  // Builds on the local pawn's classes (and gives player controllers "ControlRotation"); call before any character exists.
  explicit LocalCombatHost(CannedGame& game);

  CannedGame& game;
  LocalPawnHost pawns;
  UClass* combat_module;      // "DataModule_Combat": stances, attack state and count, ranged state, "GetCurrentAttack"
  UClass* attack_class;       // "GetAttackMontage"
  UClass* archery_component;  // m_CurrentArcheryState (int32), m_ArrowInHand
  UClass* anim_config_class;  // named as the game's weapon configs

  struct Pawn : LocalPawnHost::Pawn {
    UObject* combat = nullptr;
    UObject* archery = nullptr;
  };
  // The right hand's socket on the pawn's mesh, relative to the mesh.
  static inline const FVector kHandSocket{30.0, 18.0, 120.0};
  // A local pawn whose combat module sits in its DataModuleComponent, with a "Hand_R" socket.
  Pawn spawn(const FVector& at = FVector());

  // The signals the sampler reads, as the game writes them.
  struct Signals {
    bool in_combat = false, alive = true, firing = false, aiming = false, throwing = false, crossbow = false,
         aggressive = false, item_in_hand = false, torch_in_hand = false;
    uint8 item_state = 0, stance = 0, desired_stance = 0, attack_state = 0, attack_count = 0, ranged_state = 0;
    uint8 locomotion_stance = 0, requested_locomotion_stance = 0, movement_action = 0, requested_action = 0,
          desired_action = 0, movement_state = 1;
    int32 archery_state = 0;
  };
  static void set(const Pawn& p, const Signals& s);
  // The montage the instance plays now (nullptr: none), and the attack that carries one.
  static void play(const Pawn& p, UObject* montage);
  static void set_attack(const Pawn& p, UObject* attack);
  // The weapon config whose name the sampler classifies ("...Sword1H..."); nullptr clears it.
  UObject* set_anim_config(const Pawn& p, const char16_t* name);
};

}  // namespace Brask::Testing
