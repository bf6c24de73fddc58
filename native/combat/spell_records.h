// The spell presentation table's row, the archery states and the spell and
// archery helpers every magic and ranged step shares.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/ue4ss/core_types.h"

namespace Brask {

enum class ArcheryState : std::uint8_t {
  kNone = 0, kEquipped = 1, kRelaxed = 2, kAimStart = 3, kAiming = 4, kNotchStart = 5,
  kNotched = 6, kDrawStart = 7, kDrawing = 8, kDrawHold = 9, kRelease = 10,
  kQuickRelease = 11, kRecovery = 12, kReloadStart = 13, kReloading = 14, kLoaded = 15,
  kCancelled = 16, kUnequipped = 17,
};

// A played section of the cast montage.
struct SpellMontageSegment {
  float start_s = 0;
  float end_s = 0;
  std::uint32_t duration_ms = 0;
};

// One spell's presentation, 248 bytes. Asset references are UTF-16 object paths;
// an unused one is null.
struct SpellPresentationRow {
  std::uint16_t spell_id = 0;
  const char16_t* cast_montage = nullptr;
  const char16_t* hand_effect = nullptr;
  const char16_t* projectile_effect = nullptr;
  const char16_t* impact_effect = nullptr;
  const char16_t* persistent_effect = nullptr;
  const char16_t* cast_in_sound = nullptr;
  const char16_t* hold_sound = nullptr;  // loaded, never played
  const char16_t* launch_sound = nullptr;
  const char16_t* projectile_sound = nullptr;
  const char16_t* impact_sound = nullptr;
  const char16_t* end_sound = nullptr;
  const char16_t* hand_socket = nullptr;
  const char16_t* second_socket = nullptr;
  float projectile_effect_scale = 0;
  double blend_window_ms = 0;
  SpellMontageSegment cast_in;
  std::array<SpellMontageSegment, 4> charge_stages{};
  std::uint8_t charge_stage_count = 0;  // 1..4
  SpellMontageSegment release;
  std::array<float, 4> effect_color{};  // RGBA, "User.Color"
  std::uint8_t rune_aura = 0;           // 1 = rune aura and trail while charging
  const char16_t* launch_montage = nullptr;
  SpellMontageSegment launch;
};
static_assert(offsetof(SpellPresentationRow, cast_montage) == 8);
static_assert(offsetof(SpellPresentationRow, hand_socket) == 96);
static_assert(offsetof(SpellPresentationRow, projectile_effect_scale) == 112);
static_assert(offsetof(SpellPresentationRow, blend_window_ms) == 120);
static_assert(offsetof(SpellPresentationRow, cast_in) == 128);
static_assert(offsetof(SpellPresentationRow, charge_stages) == 140);
static_assert(offsetof(SpellPresentationRow, charge_stage_count) == 188);
static_assert(offsetof(SpellPresentationRow, release) == 192);
static_assert(offsetof(SpellPresentationRow, effect_color) == 204);
static_assert(offsetof(SpellPresentationRow, rune_aura) == 220);
static_assert(offsetof(SpellPresentationRow, launch_montage) == 224);
static_assert(offsetof(SpellPresentationRow, launch) == 232);
static_assert(sizeof(SpellPresentationRow) == 248);

// The names of the archery states and cast phases as logs print them; values
// past the table give "None".
const RC::CharType* archery_state_name(std::uint8_t state);
const RC::CharType* cast_phase_name(std::uint8_t phase);
// Spells 5 and 6 are one spell wherever an actor, a cast or a projectile is matched.
bool spell_matches(std::uint16_t a, std::uint16_t b);

const SpellPresentationRow* spell_presentation_row(std::uint16_t spell_id);
// The table's rows in order (0..7); null past the end.
inline constexpr std::size_t kSpellPresentationRows = 8;
const SpellPresentationRow* spell_presentation_row_at(std::size_t index);
std::uint16_t spell_id_from_asset_name(RC::StringViewType name);
std::uint16_t spell_class_id(RC::StringViewType name);
std::uint8_t fireball_level_from_class_name(RC::StringViewType name, std::uint16_t spell_id);
float hand_effect_scale(std::uint16_t spell_id, std::uint8_t level, float charge);

}  // namespace Brask
