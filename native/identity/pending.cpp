// Neutral bodies of the identity visuals until they are built (listed in docs/architecture.md).
#include "native/core/kvo_native_mod.h"

namespace Brask {

void KvoNativeMod::update_remote_identity_head_visual() {}

}  // namespace Brask
