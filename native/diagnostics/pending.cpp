// Neutral bodies of the diagnostics until they are built (listed in docs/architecture.md).
#include "native/core/kvo_native_mod.h"

namespace Brask {

void KvoNativeMod::write_progression_catalog() {}
void KvoNativeMod::write_locomotion_chain_audit(RC::Unreal::AActor*) {}
void KvoNativeMod::write_mp_debug_json(RC::StringViewType, RC::StringViewType) {}
void KvoNativeMod::write_combat_debug_json() {}

}  // namespace Brask
