// State of the mod core's crash-context part, one field group of CoreState.
#pragma once

namespace Brask {

struct CrashContextState {};

}  // namespace Brask
