// The remote consumable props' seam to the remote action side, which owns the
// interaction asset cache and the held-prop clearing (listed in docs/architecture.md).
#include "native/core/kvo_native_mod.h"

namespace Brask {

RC::Unreal::UObject* KvoNativeMod::remote_prop_asset(std::uint8_t visual_kind) {
  if (items.remote_prop_seam.mesh) return items.remote_prop_seam.mesh(visual_kind);
  // To wire: the cache's prop slots, the pickaxe first, then one fallback per visual kind.
  return nullptr;
}

void KvoNativeMod::clear_remote_prop(bool destroy) {
  if (items.remote_prop_seam.clear) {
    items.remote_prop_seam.clear(destroy);
    return;
  }
  clear_remote_work_prop(destroy ? 1 : 0);
}

}  // namespace Brask
