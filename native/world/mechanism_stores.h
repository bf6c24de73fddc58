// The objects that keep the host game's saved mechanism state, and the reader and
// writer of a trigger's saved step in the interactive subsystem's nested maps
// (persistent id -> generic data -> gameplay tag -> int). Every map is checked
// against the engine's layout and bounded before a slot is read. Game thread only.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/ue4ss/unreal.h"

namespace Brask {

inline constexpr std::int32_t kMaxSavedDataSlots = 4096;
inline constexpr std::int32_t kMaxSavedIntSlots = 128;
inline constexpr std::uint32_t kMaxTriggerState = 31;
inline constexpr char16_t kTriggerStateTag[] = u"SaveData.Interactive.Trigger.State";

// 0 interactive subsystem, 1 main player persistent data, 2 saved messages,
// 3 gameplay ability trigger; -1 for anything else or an object that is no live instance.
std::int32_t store_kind(const RC::Unreal::UObject* object);
// The same answer for a live class (its own path or a super's); -1 otherwise.
std::int32_t class_store_kind(const RC::Unreal::UClass* cls);
// Key and value sound, and the property's layout equal to the one the engine computes.
bool map_layout_matches(const RC::Unreal::FMapProperty* map);
// The actor's saved trigger step (0..31) in the store; nothing on any mismatch.
std::optional<std::uint32_t> read_saved_trigger_state(RC::Unreal::UObject* store, RC::Unreal::UObject* actor);
// Through the store's own "SetDataInt"; false without a call on any mismatch.
bool write_saved_trigger_state(RC::Unreal::UObject* store, RC::Unreal::UObject* actor, std::uint32_t value);

}  // namespace Brask
