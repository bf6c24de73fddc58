// Neutral bodies of the remote avatars until they are built (listed in docs/architecture.md).
#include "native/avatars/action_montage.h"
#include "native/avatars/animation_helpers.h"
#include "native/avatars/presentation_helpers.h"
#include "native/avatars/work_props.h"
#include "native/core/kvo_native_mod.h"

namespace Brask {

void update_work_prop_attachments(const RC::StringType&, bool) {}

void KvoNativeMod::update_local_defeated_presentation() {}
void KvoNativeMod::update_local_knockback_loop_end() {}
void KvoNativeMod::update_local_hit_displacement() {}
void KvoNativeMod::watch_local_scripted_animation() {}

// Until the local player's animation is built, the stop only rewrites the
// stored request when asked, so the next server's revisions count from zero.
bool KvoNativeMod::play_local_scripted_animation(float, std::uint8_t keep_record, const RC::CharType*) {
  if (keep_record == 0) avatars.local_scripted.request = ScriptedAnimationRequest{};
  return false;
}
void KvoNativeMod::start_remote_hit_displacement(std::span<const std::uint8_t>) {}
void KvoNativeMod::start_local_hit_displacement(std::span<const std::uint8_t>) {}

bool KvoNativeMod::stop_local_scripted_animation(float, bool, const RC::CharType*) { return true; }
void KvoNativeMod::schedule_local_scripted_retry(const RC::CharType*, double) {}
void KvoNativeMod::clear_local_scripted_montage(bool, float, bool) {}

}  // namespace Brask

// Work-prop tracking and the defeated entry montage: neutral until
// their presentation is built.
namespace Brask {

std::uint64_t start_work_prop_tracking(RC::Unreal::UObject*, std::uint32_t, std::uint32_t, const RC::StringType&) {
  return 0;
}
bool scan_work_props(WorkPropTrackingRecord&, bool) { return false; }
bool is_smith_work_prop(RC::Unreal::UObject*, RC::Unreal::UObject*, RC::Unreal::UObject*& prop_actor) {
  prop_actor = nullptr;
  return false;
}
void destroy_tracked_work_props(WorkPropTrackingRecord&, const RC::StringType&) {}
ObjectIdentity make_object_identity_with_serial(RC::Unreal::UObject*) { return {}; }

AnimationAssetRef defeated_in_montage(std::uint8_t) { return {nullptr, 0, 900, {}}; }
}  // namespace Brask
