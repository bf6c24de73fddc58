// State of the mod core's chapter screen part, one field group of CoreState.
#pragma once

namespace Brask {

struct ChapterScreenState {};

}  // namespace Brask
