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
void KvoNativeMod::mark_authoritative_identity_received(PlayerContext&) {}

void KvoNativeMod::configure_remote_proxy_collision() {}
bool KvoNativeMod::play_local_scripted_animation(float, std::uint8_t, const RC::CharType*) { return false; }
void KvoNativeMod::reset_remote_spell_state(std::uint8_t) {}
void KvoNativeMod::reset_remote_ranged_state(std::uint8_t) {}
void KvoNativeMod::clear_remote_work_prop(std::uint8_t) {}
void KvoNativeMod::clear_remote_weapon_visuals(std::uint8_t) {}
void KvoNativeMod::clear_remote_spell_orb(std::uint8_t, std::uint8_t) {}
void KvoNativeMod::restore_remote_locomotion() {}
void KvoNativeMod::update_remote_nameplate() {}
void KvoNativeMod::start_remote_hit_displacement(std::span<const std::uint8_t>) {}
void KvoNativeMod::start_local_hit_displacement(std::span<const std::uint8_t>) {}
bool KvoNativeMod::play_remote_sound(RC::Unreal::UObject*, RC::Unreal::UObject*, const RC::CharType*) { return false; }
void KvoNativeMod::reset_remote_action_presentation() {}

}  // namespace Brask
