// The framework's two callbacks: engine ready and the per-update round.
#include "native/core/kvo_native_mod.h"

namespace Brask {

void KvoNativeMod::on_engine_initialized() {}
void KvoNativeMod::on_framework_update() {}

}  // namespace Brask
