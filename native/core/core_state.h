// The mod core's record in the main object: lifecycle, hooks, tick driver, local
// pawn, signals, and the parts under their own headers.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "native/core/chapter_screen_state.h"
#include "native/core/crash_context_state.h"
#include "native/core/front_end_state.h"
#include "native/core/options_state.h"
#include "native/core/story_guard_state.h"
#include "platform/ue4ss/unreal.h"

namespace Brask {

struct CoreState {
  OptionsState options;
  FrontEndState front_end;
  StoryGuardState story_guard;
  ChapterScreenState chapter_screen;
  CrashContextState crash_context;
};

}  // namespace Brask
