// Neutral bodies of the items authority's parts not built yet (listed in docs/architecture.md).
#include "native/core/kvo_native_mod.h"

namespace Brask {

void KvoNativeMod::update_remote_consumable_prop(RC::Unreal::UObject*, std::uint8_t, std::uint8_t, std::uint32_t, bool) {}

}  // namespace Brask
