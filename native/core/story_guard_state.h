// State of the story-region guard, one field group of CoreState: per guarded
// row the number of blocked calls and the time before which no further trace
// line is written.
#pragma once

#include <array>
#include <cstdint>

namespace Brask {

struct StoryGuardRowState {
  std::uint64_t blocked_count = 0;
  std::uint64_t next_log_time = 0;
};

struct StoryGuardState {
  bool guard_installed = false;
  std::array<StoryGuardRowState, 3> rows{};
};

}  // namespace Brask
