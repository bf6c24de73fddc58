// Neutral bodies of the combat subsystem's members until it is built (listed in docs/architecture.md).
#include "native/core/kvo_native_mod.h"

namespace Brask {}  // namespace Brask
