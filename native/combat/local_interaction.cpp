// What kind of interaction the local player's montage shows, and the fixed
// montage windows of doors and the winch.
#include <array>
#include <cstdint>
#include <initializer_list>

#include "native/combat/action_montage.h"
#include "native/combat/local_action_records.h"
#include "native/engine/shared_helpers.h"

namespace Brask {

namespace {

constexpr std::uint32_t kPickaxeAxeCatalogId = 0xD0924F80;  // "2h_axe_pickaxe"

// The search is case-sensitive and the needles are lower case, so the text must be lowered first.
// An empty text matches none of them.
bool contains_any(const RC::StringType& text, std::initializer_list<const char16_t*> needles) {
  for (const char16_t* n : needles)
    if (text.find(n) != RC::StringType::npos) return true;
  return false;
}

}  // namespace

// The order decides: a path naming food and a seat is eating.
InteractionKind interaction_kind_from_action_path(const ActionMontageInfo& info) {
  const RC::StringType name = to_lower_wide(info.name);
  if (contains_any(name, {u"/actions/triggers/nh_trigger_winch_montage."})) return InteractionKind::kWinch;
  // The trailing dot requires the object suffix: a path that stops at man_opendoor_montage names
  // no door here and goes on to the later tests.
  if (contains_any(name, {u"/actions/door/man_opendoor_montage."})) return InteractionKind::kOpenDoor;
  if (contains_any(name, {u"/actions/door/man_closedoor_left_montage."})) return InteractionKind::kCloseDoor;
  if (contains_any(name, {u"consumeweed", u"smoke_l", u"/smoke/", u"joint"})) return InteractionKind::kSmoking;
  if (contains_any(name, {u"consumepotions", u"consume_potions", u"consume_drink"})) return InteractionKind::kDrinking;
  if (contains_any(name, {u"consumefood", u"consume_food", u"consume_herbs", u"consumebowl"}))
    return InteractionKind::kEating;
  if (contains_any(name, {u"pickaxe", u"mining", u"mine_"})) return InteractionKind::kMining;
  if (contains_any(name, {u"_sit_", u"/sit/", u"chair", u"bench", u"stool"})) return InteractionKind::kSitting;
  return InteractionKind::kOther;
}

// The evidence is tried in a fixed order and the first hit wins: montage path, carried consumable,
// seat stance, pickaxe in hand, then the axe's catalog id. An unnamed montage with a drink (4) in
// stance 2 therefore gives kDrinking, not kSitting.
InteractionKind classify_local_interaction(const ActionMontageInfo& montage, std::uint8_t locomotion_stance,
                                           std::uint8_t requested_locomotion_stance, bool active_item_is_pickaxe,
                                           std::uint8_t carried_consumable_kind, bool active_weapon_definition,
                                           bool carry_item_visual_present, std::uint8_t active_definition_weapon,
                                           std::uint32_t equipment_item_id, std::uint32_t sampled_weapon_item_id) {
  const InteractionKind from_path = interaction_kind_from_action_path(montage);
  if (from_path != InteractionKind::kOther) return from_path;
  switch (carried_consumable_kind) {
    case 1:  // food
    case 2:  // herb
      return InteractionKind::kEating;
    case 3:  // potion
    case 4:  // drink
      return InteractionKind::kDrinking;
    case 5:  // smoke
      return InteractionKind::kSmoking;
    default:
      break;
  }
  // The requested stance counts as well, so a player whose current stance is not yet 2 is already
  // sitting.
  if (locomotion_stance == 2 || requested_locomotion_stance == 2) return InteractionKind::kSitting;
  if (active_item_is_pickaxe) return InteractionKind::kMining;
  // The catalog id alone does not decide, because the same item can be held as a weapon: with
  // definition weapon 2 it falls through to kOther, with 4 and a carried visual or an active
  // definition it is mining.
  if ((equipment_item_id == kPickaxeAxeCatalogId || sampled_weapon_item_id == kPickaxeAxeCatalogId) &&
      (active_weapon_definition || carry_item_visual_present) && active_definition_weapon == 4)
    return InteractionKind::kMining;
  return InteractionKind::kOther;
}

InteractionMontageWindow action_montage_window(InteractionKind kind, ActionPhase phase, bool looping) {
  const bool ending = phase == ActionPhase::kInteractEnd || phase == ActionPhase::kCancelled;
  switch (kind) {
    case InteractionKind::kWinch:
      // Ending is tested before looping, so a winch cancelled in its loop still gets the closing
      // section. Durations are section lengths in whole milliseconds: 23.133333 - 19.0 = 4.133333
      // s gives 4133.
      if (ending) return {40.13332F, 42.13332F, 2000, false};
      if (looping) return {19.0F, 23.133333F, 4133, true};
      return {0.0F, 1.9333333F, 1933, false};
    case InteractionKind::kOpenDoor:
      // Doors have no closing section, so an ending phase breaks out to the empty window; the
      // looping flag is ignored for them.
      if (!ending) return {0.0F, 3.0F, 3000, false};
      break;
    case InteractionKind::kCloseDoor:
      if (!ending) return {0.0F, 1.5F, 1500, false};
      break;
    default:
      break;
  }
  return {};
}

}  // namespace Brask
