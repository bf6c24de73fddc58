// The archery and cast-phase names and the fireball level of a class name.
#include <array>
#include <cwctype>
#include <string>

#include "native/combat/spell_records.h"

namespace Brask {

const RC::CharType* archery_state_name(std::uint8_t state) {
  static constexpr std::array<const char16_t*, 18> kNames = {
      u"None",    u"Equipped",      u"Relaxed",  u"AimStart",    u"Aiming",    u"NotchStart",
      u"Notched", u"DrawStart",     u"Drawing",  u"DrawHold",    u"Release",   u"QuickRelease",
      u"Recovery", u"ReloadStart",  u"Reloading", u"Loaded",     u"Cancelled", u"Unequipped"};
  return state < kNames.size() ? kNames[state] : kNames[0];
}

const RC::CharType* cast_phase_name(std::uint8_t phase) {
  static constexpr std::array<const char16_t*, 9> kNames = {
      u"None", u"Equip", u"CastStart", u"Charging", u"Channeling", u"Release", u"Recovery", u"Cancel", u"Completed"};
  return phase < kNames.size() ? kNames[phase] : kNames[0];
}

bool spell_matches(std::uint16_t a, std::uint16_t b) {
  auto fold = [](std::uint16_t s) { return s == 6 ? std::uint16_t{5} : s; };
  return fold(a) == fold(b);
}

std::uint8_t fireball_level_from_class_name(RC::StringViewType name, std::uint16_t spell_id) {
  if (spell_id != 5 && spell_id != 6) return 0;
  std::u16string lower(name);
  for (char16_t& ch : lower) ch = static_cast<char16_t>(std::towlower(static_cast<wint_t>(ch)));
  if (lower.find(u"bp_fireball_lvl4_c") != std::u16string::npos) return 4;
  if (lower.find(u"bp_fireball_lvl3_c") != std::u16string::npos) return 3;
  if (lower.find(u"bp_fireball_lvl2_c") != std::u16string::npos) return 2;
  if (lower.find(u"bp_fireball_lvl1_c") != std::u16string::npos) return 1;
  return 0;
}

}  // namespace Brask
