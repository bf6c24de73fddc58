// Neutral bodies of the diagnostics until they are built (listed in docs/architecture.md).
#include "native/core/kvo_native_mod.h"

namespace Brask {

void KvoNativeMod::apply_engine_ini_throttle_fallback() {}
void KvoNativeMod::write_startup_status() {}
void KvoNativeMod::write_progression_catalog() {}
void KvoNativeMod::write_locomotion_chain_audit(RC::Unreal::AActor*) {}
void KvoNativeMod::write_mp_debug_json(RC::StringViewType, RC::StringViewType) {}

}  // namespace Brask
