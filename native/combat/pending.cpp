// Neutral bodies of combat sync until it is built (listed in docs/architecture.md).
#include "native/core/kvo_native_mod.h"

namespace Brask {

void KvoNativeMod::observe_spell_actor_begin_play(RC::Unreal::AActor* actor) {
  // Until spell tracking exists the world policy still sees every BeginPlay.
  if (world.policy) world.policy->on_actor_begin_play(actor);
}
void KvoNativeMod::on_local_projectile_end_play(RC::Unreal::AActor*, RC::Unreal::EEndPlayReason) {}
void KvoNativeMod::sample_local_actions(RC::Unreal::AActor*) {}
void KvoNativeMod::track_local_projectile_location(RC::Unreal::AActor*) {}
void KvoNativeMod::update_remote_bow_presentation() {}
void KvoNativeMod::update_remote_spell_presentation() {}
void KvoNativeMod::update_spell_projectile_visuals() {}
void KvoNativeMod::load_remote_bow_visual_class() {}

void KvoNativeMod::destroy_remote_projectile_visuals(std::uint8_t) {}
RangedShotRecord* KvoNativeMod::find_active_ranged_projectile(std::uint32_t) { return nullptr; }
SpellProjectileRecord* KvoNativeMod::find_active_spell_projectile(std::uint32_t) { return nullptr; }
void KvoNativeMod::reset_local_projectile_tracking() {}
void KvoNativeMod::clear_spell_presentation(std::uint8_t) {}
void KvoNativeMod::reset_ranged_packet_record() {}

}  // namespace Brask
