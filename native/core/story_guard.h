// The story-region guard: a ProcessEvent pre-callback that cancels exactly the
// three single-player story actions of the game's region volumes (the change
// to chapter 1, a cinematic, a quest fight) while a multiplayer world is
// active, and leaves every other call of the same function alone.
#pragma once

#include "native/core/story_guard_state.h"
#include "platform/ue4ss/unreal.h"

namespace Brask::ChapterTriggerGuard {

inline constexpr const char16_t* kWatchedFunction = u"BP_HandleCharacterEnteringRegion";
inline constexpr RC::StringViewType kRegionVolumeClassPath = u"/Script/Kvo.RegionVolume";

struct GuardedRow {
  const char16_t* trait;             // the trait class's short name
  const char16_t* trait_class_path;  // compared as text
  const char16_t* volume;            // the volume actor's name
  const char16_t* stage;
};
extern const GuardedRow kGuardedRows[3];

// Registers the callback once (later calls do nothing) and logs it.
void install(StoryGuardState& state);

// The callback's body: true when the call was cancelled.
bool block_story_region_action(RC::Unreal::TCallbackIterationData<void>& data, RC::Unreal::UObject* context,
                               RC::Unreal::UFunction* function, void* params);

}  // namespace Brask::ChapterTriggerGuard
