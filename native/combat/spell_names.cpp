// The archery and cast-phase names, the spell and fireball level of a spell
// actor's class name, and the hand effect's scale.
#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "native/combat/spell_records.h"
#include "native/engine/item_catalog.h"
#include "native/engine/shared_helpers.h"

namespace Brask {

// Turns archery states and cast phases into log names, and spell asset or actor names into spell
// ids and fireball levels. The name lookups lower the case first and then search for substrings,
// so paths, instance suffixes and letter case don't matter, but the order of the tests decides
// which match wins. Nothing is kept between calls, and a value or name that isn't recognised gives
// None or 0.
const RC::CharType* archery_state_name(std::uint8_t state) {
  static constexpr std::array<const char16_t*, 18> kNames = {
      u"None",    u"Equipped",      u"Relaxed",  u"AimStart",    u"Aiming",    u"NotchStart",
      u"Notched", u"DrawStart",     u"Drawing",  u"DrawHold",    u"Release",   u"QuickRelease",
      u"Recovery", u"ReloadStart",  u"Reloading", u"Loaded",     u"Cancelled", u"Unequipped"};
  return state < kNames.size() ? kNames[state] : kNames[0];
}

// The phase is the index into the names, so their order must follow the phase numbers: 3 gives
// Charging, and 9 or more falls back to None.
const RC::CharType* cast_phase_name(std::uint8_t phase) {
  static constexpr std::array<const char16_t*, 9> kNames = {
      u"None", u"Equip", u"CastStart", u"Charging", u"Channeling", u"Release", u"Recovery", u"Cancel", u"Completed"};
  return phase < kNames.size() ? kNames[phase] : kNames[0];
}

// Spell 6 folds to 5 on both sides, so 5 and 6 match either way round while every other id matches
// only itself.
bool spell_matches(std::uint16_t a, std::uint16_t b) {
  auto fold = [](std::uint16_t s) { return s == 6 ? std::uint16_t{5} : s; };
  return fold(a) == fold(b);
}

namespace {

std::u16string lower_name(RC::StringViewType name) { return to_lower_wide(RC::StringType(name)); }

}  // namespace

std::uint16_t spell_id_from_asset_name(RC::StringViewType name) {
  const std::u16string lower = lower_name(name);
  // The longest rune class contained wins, so the Milten fireball is not taken for the plain one.
  std::uint16_t best = 0;
  std::size_t best_length = 0;
  for (const SpellDefinition& row : spell_catalog()) {
    const std::u16string rune = lower_name(row.rune_class);
    // Only a strictly longer match replaces the best, so of two equally long ones the earlier
    // catalog row stays. An empty text would be found in every name.
    if (!rune.empty() && rune.size() > best_length && lower.find(rune) != std::u16string::npos) {
      best = row.spell_id;
      best_length = rune.size();
    }
  }
  if (best != 0) return best;
  struct Alias {
    std::array<std::u16string_view, 3> texts;
    std::uint16_t spell;
  };
  // Group order counts: bp_fireball_milten contains both fireball_milten and bp_fireball, and
  // gives 6 only because that group is tested first.
  static constexpr std::array<Alias, 8> kAliases = {{
      {{u"itar_rune_fireball_miltensleeper_player", u"fireball_milten", u""}, 6},
      {{u"bp_balllightning", u"balllightningvisual", u"ball_lightning"}, 12},
      {{u"bp_fistofwind", u"fistofwindvisual", u"fist_of_wind"}, 4},
      {{u"bp_iceblock", u"iceblockvisual", u"ice_block"}, 11},
      {{u"bp_icebolt", u"iceboltvisual", u"ice_bolt"}, 7},
      {{u"bp_fireball", u"fireballvisual", u"fire_ball"}, 5},
      {{u"bp_firebolt", u"fireboltvisual", u"fire_bolt"}, 2},
      {{u"bp_lightspellvisual", u"lightspellvisual", u"rune_light"}, 1},
  }};
  for (const Alias& alias : kAliases)
    for (std::u16string_view text : alias.texts)
      if (!text.empty() && lower.find(text) != std::u16string::npos) return alias.spell;
  return 0;
}

std::uint16_t spell_class_id(RC::StringViewType name) {
  const std::u16string lower = lower_name(name);
  auto has = [&lower](std::u16string_view text) { return lower.find(text) != std::u16string::npos; };
  // Must come first, since Default__BP_FireBolt_C also contains bp_firebolt_c and would give 2.
  if (has(u"default__")) return 0;  // a class default object
  if (has(u"bp_firebolt_c")) return 2;
  if (has(u"bp_icebolt_c")) return 7;
  if (has(u"bp_fireball_lvl1_c") || has(u"bp_fireball_lvl2_c") || has(u"bp_fireball_lvl3_c") ||
      has(u"bp_fireball_lvl4_c"))
    return 5;
  if (has(u"bp_balllightning_c")) return 12;
  if (has(u"bp_fistofwindactor_c")) return 4;
  // A full object name can hold both the block's class and a piece's or invocation's; either of
  // those rules the block out.
  if (has(u"bp_iceblock_c")) return has(u"bp_iceblockpiece_c") || has(u"bp_iceblock_invocation_c") ? 0 : 11;
  return 0;
}

float hand_effect_scale(std::uint16_t spell_id, std::uint8_t level, float charge) {
  if (spell_id == 2) return 1.15F;
  if (spell_id == 5 || spell_id == 6) return 1.5F;
  // NaN and infinity count as no charge; a NaN would otherwise pass through both clamps.
  const float c = std::isfinite(charge) ? std::clamp(charge, 0.0F, 1.0F) : 0.0F;
  const float steps = static_cast<float>(std::max<int>(level, 1) - 1);
  // Spell 7 at level 3 and half charge: 0.95 + 0.175 + 0.16 = 1.285.
  return std::clamp(0.95F + 0.35F * c + 0.08F * steps, 0.95F, 1.55F);
}

std::uint8_t fireball_level_from_class_name(RC::StringViewType name, std::uint16_t spell_id) {
  if (spell_id != 5 && spell_id != 6) return 0;
  const std::u16string lower = lower_name(name);
  // The highest level is tested first, so it wins if a name holds several.
  if (lower.find(u"bp_fireball_lvl4_c") != std::u16string::npos) return 4;
  if (lower.find(u"bp_fireball_lvl3_c") != std::u16string::npos) return 3;
  if (lower.find(u"bp_fireball_lvl2_c") != std::u16string::npos) return 2;
  if (lower.find(u"bp_fireball_lvl1_c") != std::u16string::npos) return 1;
  return 0;
}

}  // namespace Brask
