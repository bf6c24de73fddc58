// Neutral bodies of the diagnostics until they are built (listed in docs/architecture.md).
#include "native/core/kvo_native_mod.h"
#include "native/diagnostics/proxy_audit.h"

namespace Brask {

void KvoNativeMod::write_magic_debug_json() {}
void KvoNativeMod::write_ranged_debug_json() {}
void KvoNativeMod::write_proxy_components_dump(RC::Unreal::AActor*) {}
void KvoNativeMod::trace_anim_feed(RC::StringViewType, RC::Unreal::UObject*, RC::Unreal::UFunction*) {}
void audit_proxy_visibility_json(KvoNativeMod&, RC::Unreal::AActor*) {}

}  // namespace Brask
