// Neutral bodies of the identity visuals until they are built (listed in docs/architecture.md).
#include "native/core/kvo_native_mod.h"

namespace Brask {

void KvoNativeMod::update_remote_armor_mesh_generation() {}
void KvoNativeMod::update_remote_appearance_visual() {}
void KvoNativeMod::update_remote_identity_head_visual() {}

bool KvoNativeMod::clear_remote_identity_head_visual(std::uint8_t) { return false; }

}  // namespace Brask
