// Neutral bodies of the remote avatars until they are built (listed in docs/architecture.md).
#include "native/avatars/work_props.h"
#include "native/core/kvo_native_mod.h"

namespace Brask {

void update_work_prop_attachments(const RC::StringType&, bool) {}

void KvoNativeMod::update_local_defeated_presentation() {}
void KvoNativeMod::update_local_knockback_loop_end() {}
void KvoNativeMod::update_local_hit_displacement() {}
void KvoNativeMod::watch_local_scripted_animation() {}
void KvoNativeMod::update_server_monster_proxies() {}
void KvoNativeMod::preload_remote_melee_assets() {}
void KvoNativeMod::run_remote_animation_pass() {}
void KvoNativeMod::watch_remote_locomotion_binding(bool) {}
void KvoNativeMod::update_remote_proxy(RC::Unreal::AActor*) {}
void KvoNativeMod::on_anim_feed_pre_hook(RC::Unreal::UObject*, RC::Unreal::UFunction*) {}
void KvoNativeMod::destroy_remote_player_visuals(std::uint32_t) {}

}  // namespace Brask
