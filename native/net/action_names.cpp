/*
 * Maps the kind and phase bytes to texts through two constant tables in which the position of an
 * entry is its value in the packet, so an entry may only be added at the end.
 */
#include "native/net/action_names.h"

#include <array>

namespace Brask {

RC::StringViewType action_kind_name(std::uint8_t kind) {
  static constexpr std::array<const char16_t*, 10> kNames = {
      u"None", u"Equip", u"CombatStance", u"Attack", u"Block", u"Dodge", u"Cast", u"HitReact", u"Death", u"Interact"};
  return kind < kNames.size() ? kNames[kind] : kNames[0];
}

RC::StringViewType combat_phase_name(std::uint8_t phase) {
  static constexpr std::array<const char16_t*, 23> kNames = {
      u"None",          u"EquipStart",  u"CombatStance", u"AttackStart",   u"HitWindow",     u"AttackRecovery",
      u"AttackEnd",     u"Unequip",     u"BlockStart",   u"BlockEnd",      u"DodgeStart",    u"DodgeEnd",
      u"CastStart",     u"CastLoop",    u"CastRelease",  u"CastCancel",    u"HitReactStart", u"HitReactEnd",
      u"DeathStart",    u"DeathEnd",    u"InteractStart", u"InteractEnd",  u"Cancelled"};
  // 22 still reads "Cancelled"; 23 equals the table size and falls back to entry 0.
  return phase < kNames.size() ? kNames[phase] : kNames[0];
}

}  // namespace Brask
