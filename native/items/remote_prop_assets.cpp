// The remote consumable props' meshes and clearing come from the remote action
// side: its interaction asset cache and its held-prop clearing.
#include "native/core/kvo_native_mod.h"
#include "native/engine/object_validity.h"

namespace Brask {

RC::Unreal::UObject* KvoNativeMod::remote_prop_asset(std::uint8_t visual_kind) {
  if (items.remote_prop_seam.mesh) return items.remote_prop_seam.mesh(visual_kind);
  if (visual_kind > 5) return nullptr;
  if (visual_kind == 0) {
    RC::Unreal::UObject* mining = current_player_context().remote_prop.mining_prop_mesh;
    if (is_live_object(mining)) return mining;
  }
  RC::Unreal::UObject* prop = avatars.interaction_assets.slots[InteractionAssetCache::kPickaxeSlot + visual_kind].object;
  return is_live_object(prop) ? prop : nullptr;
}

void KvoNativeMod::clear_remote_prop(bool destroy) {
  if (items.remote_prop_seam.clear) {
    items.remote_prop_seam.clear(destroy);
    return;
  }
  clear_remote_work_prop(destroy ? 1 : 0);
}

}  // namespace Brask
