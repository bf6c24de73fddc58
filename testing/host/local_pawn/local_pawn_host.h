// The game's local player as the session reads it: the player character with
// its root and controller, the movement component, the locomotion data module
// and the animation instance with the fields the snapshot sender reads, and
// the game's top-level windows on the desktop.
#pragma once

#include <cstdint>

#include "platform/win32/desktop.h"
#include "testing/host/host_builder.h"

namespace Brask::Testing {

struct LocalPawnHost {
  // Builds on the canned game's classes; call before any character exists.
  explicit LocalPawnHost(CannedGame& game);

  CannedGame& game;
  // "/Script/Kvo.DravikPlayerCharacter" (a Character: capsule root, Controller,
  // "CharMoveComp" movement with MovementMode and Velocity, the mesh),
  // with m_DataModule_Locomotion and a "DataModuleComponent".
  UClass* player_character;
  UClass* locomotion_module;      // m_MovementState .. m_ClimbingInput
  UClass* data_module_component;  // m_DataModules (array of objects)
  UClass* anim_instance;          // AnimInstance: m_DesiredMovementAction, bIsOnLadder

  struct Pawn {
    AActor* pawn = nullptr;
    AActor* controller = nullptr;
    UObject* local_player = nullptr;
    UActorComponent* mesh = nullptr;
    UObject* anim_instance = nullptr;
    UActorComponent* movement = nullptr;
    UObject* locomotion = nullptr;
  };
  // A possessed player character at `at` with its own local player,
  // controller, anim instance and locomotion module.
  Pawn spawn(const FVector& at = FVector());

  // Movement data as the game writes it (vectors at the engine's width).
  static void set_movement(const Pawn& p, uint8 movement_mode, const FVector& velocity);
  struct Locomotion {
    uint8 movement_state = 1, movement_action = 0, requested_action = 0, climb_type = 0, walk_speed = 0;
    float input_amount = 0;
    FVector climbing_input;
    uint8 desired_action = 0;
    bool on_ladder = false;
  };
  static void set_locomotion(const Pawn& p, const Locomotion& values);

  // The game's windows of this process: the main window (1920 x 1080,
  // visible, returned), a larger owned popup, a tool window and a hidden one;
  // and a larger window of another process. Each one the largest-window
  // rule must skip but the main one.
  static Platform::WindowHandle add_game_windows(Platform::Desktop& desktop, std::uint32_t process_id);
};

}  // namespace Brask::Testing
