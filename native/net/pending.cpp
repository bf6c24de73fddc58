// Neutral bodies of the session's services whose appliers are not built yet
// (listed in docs/architecture.md): nothing done, false.
#include "native/core/kvo_native_mod.h"

namespace Brask {

bool KvoNativeMod::apply_authoritative_health(float, float) { return false; }

}  // namespace Brask
