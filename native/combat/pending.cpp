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

// With this empty body, a tick that asks for the bow presentation changes nothing on the remote
// actor.
void KvoNativeMod::update_remote_bow_presentation() {}
// The null result gives a caller no class to spawn from.
RC::Unreal::UObject* KvoNativeMod::load_remote_bow_visual_class() { return nullptr; }

RangedShotRecord* KvoNativeMod::find_active_ranged_projectile(std::uint32_t) { return nullptr; }
void KvoNativeMod::reset_ranged_packet_record() {}

// apply_ranged_state and apply_ranged_sync call this before they overwrite their stored packet, so
// a real body can still compare the new hand values with the previous ones.
void KvoNativeMod::apply_remote_ranged_hand_edge(std::uint32_t, std::uint8_t, std::uint16_t, std::uint32_t) {}
void KvoNativeMod::forget_queued_ranged_animation() {}
bool KvoNativeMod::queue_remote_ranged_animation(const RangedStatePacket&, bool) { return false; }
bool KvoNativeMod::settle_remote_ranged_pose(bool, std::uint32_t) { return false; }
bool KvoNativeMod::update_remote_ranged_weapon() { return false; }
void KvoNativeMod::clear_remote_ranged_components(bool) {}
void KvoNativeMod::update_remote_arrow_visuals(double) {}
// False reports that no visual was made. The record is left as it was, so its visual_pending flag
// is not cleared here.
bool KvoNativeMod::spawn_remote_arrow_visual(RangedShotRecord&) { return false; }
void KvoNativeMod::preload_ranged_visual_assets() {}
void KvoNativeMod::bind_remote_bow_anim_class(std::uint64_t) {}
void KvoNativeMod::attach_remote_nocked_arrow(std::uint64_t) {}
void KvoNativeMod::hide_remote_nocked_arrow(const RC::CharType*) {}
void KvoNativeMod::reset_remote_bow_string(bool, bool) {}
void KvoNativeMod::fail_remote_bow_bind(const RC::CharType*) {}


// The local action records' and the remote ranged records' free functions.
bool is_bow_anim_instance(RC::Unreal::UObject*) { return false; }
// apply_remote_ranged_projectile calls this just before it overwrites a free slot with an empty
// record. That is the last moment at which the old record's actor can still be reached.
void destroy_projectile_visual_record(RangedShotRecord&) {}


}  // namespace Brask
