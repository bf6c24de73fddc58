// The catalogue of synchronised mechanisms and the door state snapshot that the
// state handling, the native-use worker and the step-query override share.
// Game thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "native/combat/log_text.h"
#include "native/world/mechanism_readers.h"

namespace Brask {

// The rows that sync in a real game: the registry's plus the old camp gate and its winch.
std::span<const MechanismRegistryEntry> mechanism_catalogue();
inline constexpr std::uint64_t kOldCampGateId = 0x4a61dec9a00c9f9cULL;
inline constexpr std::uint64_t kOldCampWinchId = 0x5e258dbf95fb6cb6ULL;
inline constexpr std::uint32_t kMechanismLogBudget = 4096;
inline constexpr char16_t kSimpleDoorAnimClass[] =
    u"/game/animlibrary/humanoid/man/actions/door/doorstandard_right_animbp.doorstandard_right_animbp_c";

struct DoorStateSnapshot {
  bool simpleTwoStep = false;
  bool canBeUsed = false;
  bool isBeingUsed = false;
  std::int32_t numUses = 0;
  std::int32_t state = 0;
  std::int32_t forceState = 0;
  std::int32_t interactionKind = 0;
};
// All zero when any of the five state members cannot be read.
DoorStateSnapshot read_door_state(RC::Unreal::UObject* component, RC::Unreal::UObject* item,
                                  RC::Unreal::UObject* extra, RC::Unreal::UObject* anim);
// The part of the snapshot that does not depend on the item: the five state
// members and the component's and extra data's half of the two-step test. A
// visit that asks about several items reads it once, then adds each item's half.
struct DoorStateReading {
  bool readable = false;  // all five state members read
  bool doorSideSimple = false;
  DoorStateSnapshot values;  // simpleTwoStep and interactionKind left clear
};
DoorStateReading read_door_state_reading(RC::Unreal::UObject* component, RC::Unreal::UObject* extra,
                                         RC::Unreal::UObject* anim);
// read_door_state for `item`, with the rest taken from `reading`.
DoorStateSnapshot door_state_for_item(const DoorStateReading& reading, RC::Unreal::UObject* item);

// The door's player ("SetPLayerCollision") or navigation collision function when its
// path and parameter block are exactly as the game declares them; else null.
RC::Unreal::UFunction* find_door_collision_function(RC::Unreal::UObject* object, bool nav_mesh);

// "GetCurrentStateName" of a state machine, when its signature is exactly the engine's.
std::optional<RC::StringType> read_current_state_name(RC::Unreal::UObject* anim, std::uint32_t machine_index);
// "IgnoreActorWhenMoving" of a primitive component; true when the checked call was made.
bool ignore_actor_when_moving(RC::Unreal::UObject* component, RC::Unreal::UObject* actor, bool ignore);
bool stop_ignoring_actor(RC::Unreal::UObject* component, RC::Unreal::UObject* actor);
// The door's player or navigation collision, the player variant ignoring the pawn.
bool set_door_collision(RC::Unreal::UObject* object, bool nav_mesh, bool enable, RC::Unreal::UObject* local_pawn);
// "SetAnimationMode" (blueprint mode, forced re-init); a given component is first made unusable.
bool set_animation_mode_reinit(RC::Unreal::UObject* mesh, RC::Unreal::UObject* component);
bool reset_door_animation(RC::Unreal::UObject* mesh, RC::Unreal::UObject* component);

// The runtime index of the anim class's one "Movement" state machine whose states
// name "Idle_0".."Idle_<n-1>"; -1 for any other shape.
std::int32_t find_movement_state_machine(RC::Unreal::UObject* anim, std::int32_t step_count);

// Whether the local pawn's close-door ability still holds `door` (its montage is the
// close montage and a live blocking ability names the door); `detail` says what was
// found. `cursor` walks the active specs, 32 per check.
bool close_ability_active(RC::Unreal::UObject* pawn, RC::Unreal::UObject* door, std::uint64_t& cursor,
                          RC::StringType& detail);

// Decimal text of a signed number for the mechanism lines (unsigned ones use
// the log lines' decimal_text).
RC::StringType decimal_text_signed(std::int64_t v);

// Little-endian fields of a type-66 state.
struct MechanismStateView {
  std::uint64_t epoch, reply, id, revision, linked;
  std::uint32_t source, owner;
  std::uint8_t step, stepCount, busy, accepted;
};
MechanismStateView view_mechanism_state(const std::array<std::uint8_t, 59>& packet);

}  // namespace Brask
