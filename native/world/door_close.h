// The door-close watch's own pieces: the detector that finds a plain door stuck
// after a use, the choice of records a pass visits, and the description text of
// its lines. Game thread only; nothing here touches the game.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "native/world/multiplayer_world_policy.h"

namespace Brask {

inline constexpr double kDoorCloseRadius = 5000;
inline constexpr std::size_t kMaxChosenRecords = 9;
inline constexpr std::size_t kMaxRecordsToChoose = 1024;

// True once, when a use left the door at a state its interaction does not match:
// 1000 ms when open, 2800 ms when closed; never more than 30 s after the use began.
bool door_close_detector_step(DoorCloseTracker& tracker, double now_ms, const DoorCloseObservation& observation);

// Up to 8 records within 5000 units, nearest first (ties in list order), then the
// record of the round when not among them. Nothing for 0 or more than 1024 records.
struct RecordChoice {
  std::array<std::uint64_t, kMaxChosenRecords> index{};
  std::size_t count = 0;
};
RecordChoice choose_nearest_records(std::span<const DoorCloseRecord> records,
                                    const std::optional<std::array<double, 3>>& position, std::uint64_t round);
RecordChoice choose_nearest_records(std::span<const TrackedMechanismActor> actors,
                                    const std::optional<std::array<double, 3>>& position, std::uint64_t round);

// Removes, in order, the records whose door is gone; the number removed.
std::size_t remove_vanished_door_records(std::vector<DoorCloseRecord>& records);

// Appends " [label=<full name> outer=<outer> CDO=0|1 archetype=0|1]" (only the name
// for an object that is not live).
void append_object_detail(RC::StringType& text, RC::StringViewType label, const RC::Unreal::UObject* object);

// What one lock holder (the interact item, or the actor's definition) shows.
enum class LockHolder { Item, Definition };
struct LockSnapshot {
  bool admitted = false, keysEmpty = false, puzzleKeysEmpty = false, requiredObjectsEmpty = false,
       usableByPlayer = false, simpleDoor = false, difficultyReadable = false;
  RC::StringType lockName;  // empty when not admitted or unreadable
  bool complete() const;
  bool locked() const;  // a name read and other than "None"
};
LockSnapshot read_lock_snapshot(RC::Unreal::UObject* holder, RC::Unreal::UObject* actor,
                                RC::Unreal::UObject* interactive, RC::Unreal::UObject* extra,
                                RC::Unreal::UObject* anim, LockHolder mode);
// Both complete, and exactly one side locked or both locked under one name.
bool is_keyless_pair_eligible(const LockSnapshot& item, const LockSnapshot& definition);
// Clears the lock name and difficulty on both holders when they still show the
// expected names; true only when both read back cleared.
bool clear_keyless_lock_pair(RC::Unreal::UObject* item, RC::Unreal::UObject* definition, RC::Unreal::UObject* actor,
                             RC::Unreal::UObject* interactive, RC::Unreal::UObject* extra, RC::Unreal::UObject* anim,
                             RC::StringViewType expected_item_lock, RC::StringViewType expected_definition_lock);

}  // namespace Brask
