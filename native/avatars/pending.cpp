// Neutral bodies of the remote avatars until they are built (listed in docs/architecture.md).
#include "native/avatars/action_montage.h"
#include "native/avatars/animation_helpers.h"
#include "native/avatars/presentation_helpers.h"
#include "native/avatars/work_props.h"
#include "native/core/kvo_native_mod.h"

namespace Brask {



void KvoNativeMod::clear_remote_weapon_visuals(std::uint8_t) {}
bool KvoNativeMod::play_remote_sound(RC::Unreal::UObject*, RC::Unreal::UObject*, const RC::CharType*) { return false; }

bool KvoNativeMod::feed_remote_layered_upper_body(RC::Unreal::UObject*, double, std::uint8_t, std::uint64_t,
                                                  std::uint64_t) {
  return false;
}
bool KvoNativeMod::sample_remote_magic_upper_body(std::uint64_t, MagicUpperBodySample&) { return false; }
bool KvoNativeMod::update_remote_weapon_visuals(RC::Unreal::UObject*) { return false; }
void KvoNativeMod::play_remote_equipment_sounds(RC::Unreal::UObject*) {}
void KvoNativeMod::cancel_mismatched_remote_hand_actions() {}

}  // namespace Brask


// Built beside the proxy; neutral until the nameplate and the knock-back land.
namespace Brask {
// Free helpers of the animation steps.
RC::Unreal::AActor* spawn_actor_mesh_in_socket(RC::Unreal::AActor*, RC::Unreal::UObject*, RC::Unreal::UObject*,
                                               RC::StringViewType, RC::StringViewType) {
  return nullptr;
}

}  // namespace Brask

// Remote animation steps and samples; neutral until their behaviour lands.
namespace Brask {

bool KvoNativeMod::report_layered_upper_body_failure(const LayeredClipSelection&, const RC::CharType*, bool) {
  return false;
}
bool KvoNativeMod::take_magic_upper_body_sample(std::uint64_t, LayeredClipSelection&) { return false; }
bool KvoNativeMod::take_ranged_upper_body_sample(std::uint64_t, LayeredClipSelection&) { return false; }
bool KvoNativeMod::remote_rune_in_hand(std::uint64_t) { return false; }
bool KvoNativeMod::fill_magic_upper_body_sample(MagicUpperBodySample&, std::uint8_t, std::uint8_t, std::uint32_t,
                                                std::uint16_t, std::uint32_t, float, float, float, bool) {
  return false;
}
bool KvoNativeMod::sample_remote_ranged_upper_body(std::uint64_t, RangedUpperBodySample&) { return false; }
}  // namespace Brask

// Torch fire, work-prop tracking and the defeated entry montage: neutral until
// their presentation is built.
namespace Brask {
bool KvoNativeMod::ensure_remote_torch_fire(RC::Unreal::UObject*) { return false; }
void KvoNativeMod::clear_remote_torch_fire(bool) {}
void KvoNativeMod::record_torch_fire_stage(const RC::CharType*) {}

}  // namespace Brask
