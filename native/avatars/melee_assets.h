// The shared melee animation set of remote players: the animation loader every
// presentation uses, the small melee tables, and the staged preloader state.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "native/avatars/avatars_records.h"
#include "platform/ue4ss/core_types.h"

namespace Brask {

// Loads a montage or sequence by object path, rooted; the duration is its
// "SequenceLength" (above 0.05 s) clamped to 100..10000 ms, else the default.
// Anything but a montage or sequence gives an empty reference of 900 ms.
AnimationAssetRef load_animation_asset(const RC::CharType* path, std::uint32_t default_ms);

AnimationAssetRef melee_idle_sequence(std::uint8_t kind, std::uint8_t stance);
AnimationAssetRef draw_sheath_sequence(std::uint8_t kind, bool draw);
AnimationAssetRef sword_1h_attack_montage_path(std::uint8_t direction);
AnimationAssetRef sword_2h_attack_montage_path(std::uint8_t direction);
std::optional<std::uint8_t> one_hand_attack_direction_of(RC::StringViewType text);
std::optional<std::uint8_t> two_hand_attack_direction_of(RC::StringViewType text);
std::uint32_t melee_action_duration_ms(std::uint8_t kind, bool drawing);

// Shared by all remote players; every object in it is rooted by its loader.
struct MeleeAnimationAssets {
  AnimationAssetRef one_hand_draw, one_hand_sheath, two_hand_draw, two_hand_sheath;
  std::array<AnimationAssetRef, 2> one_hand_idles{}, two_hand_idles{};  // ready, blocking
  std::array<AnimationAssetRef, 4> one_hand_attacks{}, two_hand_attacks{};
  std::array<RC::Unreal::UObject*, 16> draw_sheath_sequences{};
  RC::Unreal::UObject* melee_overlay_anim_class = nullptr;
  std::array<RC::Unreal::UObject*, 4> one_hand_sounds{}, two_hand_sounds{};  // draw, sheath, swing, impact
  RC::Unreal::UObject* blood_splash = nullptr;
  // The update round in which a player's pass last found the whole shared cache usable: the
  // cache is one for all players, so later players of the same round need not check it again.
  std::uint64_t whole_in_round = UINT64_MAX;
};

inline constexpr std::uint8_t kMeleePreloadStages = 44;

// The sword meshes a weapon without a mesh of its own falls back to.
inline constexpr const char16_t* kOneHandSwordMeshPath =
    u"/Game/Assets/Items/Weapons/1Handed/SM_ItMw_1H_Sword_Old_01.SM_ItMw_1H_Sword_Old_01";
inline constexpr const char16_t* kTwoHandSwordMeshPath =
    u"/Game/Assets/Items/Weapons/2Handed/SM_ItMw_2H_Sword_Old_01.SM_ItMw_2H_Sword_Old_01";

}  // namespace Brask
