// Neutral body of the voice tick until it is built (listed in docs/architecture.md).
#include "native/core/kvo_native_mod.h"

namespace Brask {

void KvoNativeMod::tick_voice_chat() {}

}  // namespace Brask
