// Neutral bodies of the mod core's parts that are not built yet (docs/architecture.md
// lists them); each goes when its part lands.
#include "native/core/kvo_native_mod.h"

namespace Brask {



}  // namespace Brask
