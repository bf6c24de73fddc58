// Neutral bodies of combat sync until it is built (listed in docs/architecture.md).
#include "native/combat/action_montage.h"
#include "native/combat/local_action_records.h"
#include "native/combat/local_hand_records.h"
#include "native/combat/melee_target.h"
#include "native/combat/ranged_records.h"
#include "native/combat/remote_ranged_records.h"
#include "native/combat/spell_actor_records.h"
#include "native/combat/spell_records.h"
#include "native/core/kvo_native_mod.h"

namespace Brask {

void KvoNativeMod::update_remote_spell_presentation() {}
void KvoNativeMod::update_spell_projectile_visuals() {}

void KvoNativeMod::destroy_remote_projectile_visuals(std::uint8_t) {}
SpellProjectileRecord* KvoNativeMod::find_active_spell_projectile(std::uint32_t) { return nullptr; }
void KvoNativeMod::clear_spell_presentation(bool) {}

void KvoNativeMod::process_native_collision_event() {}
bool KvoNativeMod::send_magic_world_impact(const SpellProjectileRecord&, double, double, double) { return false; }
void KvoNativeMod::apply_projectile_spawn(std::span<const std::uint8_t>) {}
bool KvoNativeMod::spawn_spell_projectile_visual(SpellProjectileRecord&) { return false; }
void KvoNativeMod::destroy_local_projectile_visuals(bool) {}
RC::Unreal::AActor* KvoNativeMod::find_player_pawn(std::uint32_t) { return nullptr; }
bool KvoNativeMod::ensure_magic_assets_loaded() { return false; }
bool KvoNativeMod::preload_rune_scroll_animations() { return false; }
bool KvoNativeMod::update_remote_rune_visual() { return false; }
void KvoNativeMod::clear_remote_rune_visual(bool) {}
void KvoNativeMod::update_remote_charge_visuals() {}
bool KvoNativeMod::update_remote_persistent_spell() { return false; }
bool KvoNativeMod::spawn_spell_impact_vfx(std::span<const std::uint8_t>) { return false; }
bool KvoNativeMod::apply_burn_vfx(std::span<const std::uint8_t>) { return false; }
bool KvoNativeMod::spawn_ice_block_piece_visual(std::span<const std::uint8_t>) { return false; }


// The local action records' and the remote ranged records' free functions.

// Remote cast animation, and the gameplay-statics emitter spawn.
bool KvoNativeMod::apply_remote_cast_animation(const SpellCastStateImage&, bool) { return false; }
RC::Unreal::UObject* spawn_emitter_at_location(RC::Unreal::UObject*, RC::Unreal::UObject*, const RC::Unreal::FVector&,
                                               const RC::Unreal::FRotator&, const RC::Unreal::FVector&, bool, bool) {
  return nullptr;
}

}  // namespace Brask
