// State of the mod core's story guard part, one field group of CoreState.
#pragma once

namespace Brask {

struct StoryGuardState {};

}  // namespace Brask
