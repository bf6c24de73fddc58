// Weapon and consumable kinds from names and catalog ids, and the small timing tables.
#include <cmath>
#include <cwctype>
#include <string_view>
#include <unordered_map>

#include "native/engine/identity_catalog.h"
#include "native/engine/item_catalog.h"
#include "native/engine/shared_helpers.h"
#include "native/items/items_authority.h"

namespace Brask {
namespace {

RC::StringType lower(RC::StringViewType text) {
  RC::StringType out(text);
  for (auto& c : out) c = static_cast<RC::CharType>(std::towlower(static_cast<wint_t>(c)));
  return out;
}

bool contains(const RC::StringType& text, RC::StringViewType needle) { return text.find(needle) != RC::StringType::npos; }

// Narrows the name before hashing; a character above 127 becomes '?', so names that differ only in
// such characters share an id. The caller must lower the text first, or the id changes with its
// case.
std::uint32_t hash_lower_name(RC::StringViewType lower_name) {
  std::string narrow;
  narrow.reserve(lower_name.size());
  for (auto c : lower_name) narrow.push_back(c > 127 ? '?' : static_cast<char>(c));
  return catalog_id_of_text(narrow);
}

}  // namespace

// The first group with a key anywhere in the text wins, so the group order matters. "crossbow_01"
// also contains "bow" and gives 8 only because the crossbow group comes first. "ItMw_1H_Axe_01"
// matches "1h_axe" and gives 3. No match gives 0.
std::uint8_t classify_weapon_name(RC::StringViewType text) {
  const RC::StringType t = lower(text);
  struct Group {
    std::initializer_list<RC::StringViewType> keys;
    std::uint8_t kind;
  };
  static const Group groups[] = {
      {{u"crossbow", u"cross_bow"}, 8},
      {{u"itmw_1h_torch", u"torch1h", u"t1h_"}, 5},
      {{u"sword2h", u"s2h", u"2h_sword", u"2handed_sword"}, 2},
      {{u"sword1h", u"s1h", u"1h_sword", u"1handed_sword", u"itmw_1h_sword"}, 1},
      {{u"axe2h", u"a2h", u"2h_axe"}, 4},
      {{u"axe1h", u"a1h", u"1h_axe"}, 3},
      {{u"mace2h", u"m2h", u"2h_mace"}, 6},
      {{u"mace1h", u"m1h", u"1h_mace"}, 5},
      {{u"rune", u"scroll", u"spell", u"magic"}, 9},
      {{u"bow"}, 7},
  };
  for (const auto& g : groups)
    for (auto k : g.keys)
      if (contains(t, k)) return g.kind;
  return 0;
}

std::uint8_t weapon_presentation_kind_of_name(std::string_view id) {
  // Built once in the catalogs' order of precedence (the first kind a text
  // gets stays): the remote passes ask for every player every tick.
  static const std::unordered_map<std::string_view, std::uint8_t> kinds = [] {
    std::unordered_map<std::string_view, std::uint8_t> m;
    // The torch goes in first and so keeps kind 5 even if a later catalog lists the same text. The
    // keys are views, so the catalogs' text must outlive this static map.
    m.emplace(kTorchTextId, 5);
    for (const auto& r : ranged_catalog()) m.emplace(r.text_id, r.crossbow ? 8 : 7);
    for (const auto& r : rune_catalog()) m.emplace(r.text_id, 9);
    for (const auto& r : melee_catalog()) {
      const std::string_view t = r.text_id;
      const bool two = t.starts_with("2h_");
      // A melee id with neither "axe" nor "mace" counts as 1 or 2. An id starting with "2h_" and
      // containing "axe" gives 4; without that prefix it gives 3.
      std::uint8_t kind = two ? 2 : 1;
      if (t.find("axe") != std::string_view::npos) {
        kind = two ? 4 : 3;
      } else if (t.find("mace") != std::string_view::npos) {
        kind = two ? 6 : 5;
      }
      m.emplace(t, kind);
    }
    return m;
  }();
  const auto it = kinds.find(id);
  return it != kinds.end() ? it->second : 0;
}

// Looks an id up in the same order of precedence as the name version, and passes melee rows to it
// so that both share one rule. Rune ids are hashed one by one for the comparison, so an unknown id
// costs a full pass.
std::uint8_t weapon_presentation_kind_of_item(std::uint32_t id) {
  if (id == 0) return 0;
  if (id == kTorchCatalogId) return 5;
  if (const auto* r = ranged_row_by_catalog_id(id)) return r->crossbow ? 8 : 7;
  if (const auto* m = melee_row_by_catalog_id(id)) return weapon_presentation_kind_of_name(m->text_id);
  for (const auto& r : rune_catalog())
    if (catalog_id_of_text(r.text_id) == id) return 9;
  return 0;
}

// Compares whole class names without regard to case, and the first table with a match decides.
// Rows give the hash of their text id, not of their class name.
std::uint32_t find_exact_catalog_class(RC::StringViewType class_name) {
  const RC::StringType name = lower(class_name);
  auto in = [&](std::span<const ItemCatalogRow> rows) -> std::uint32_t {
    for (const auto& r : rows)
      if (lower(r.class_name) == name) return catalog_id_of_text(r.text_id);
    return 0;
  };
  for (auto rows : {rune_catalog(), armor_catalog(), melee_catalog()})
    if (auto id = in(rows)) return id;
  if (lower(kTorchClassName) == name) return kTorchCatalogId;
  if (auto id = in(ammo_catalog())) return id;
  for (const auto& r : ranged_catalog())
    if (lower(r.class_name) == name) return catalog_id_of_text(r.text_id);
  for (auto known : item_class_table())
    if (lower(known) == name) return hash_lower_name(name);
  return 0;
}

// Finds the longest catalog class name contained in the text, so a specific name beats a shorter
// one inside it. The text must already be lowercase. Armor, ammo and the plain class table aren't
// searched.
std::uint32_t longest_catalog_match(RC::StringViewType lower_full_name) {
  std::uint32_t best = 0;
  std::size_t best_length = 0;
  auto consider = [&](RC::StringViewType class_name, std::uint32_t id) {
    const RC::StringType n = lower(class_name);
    // An equal length is skipped too, so the earlier catalog keeps a tie. Empty names would match
    // any text.
    if (n.empty() || n.size() <= best_length) return;
    if (lower_full_name.find(n) == RC::StringViewType::npos) return;
    best = id;
    best_length = n.size();
  };
  for (const auto& r : melee_catalog()) consider(r.class_name, catalog_id_of_text(r.text_id));
  consider(kTorchClassName, kTorchCatalogId);
  for (const auto& r : ranged_catalog()) consider(r.class_name, catalog_id_of_text(r.text_id));
  for (const auto& r : rune_catalog()) consider(r.class_name, catalog_id_of_text(r.text_id));
  return best;
}

// As with weapons, the first matching group wins. "ItFo_Beer" contains both "beer" and "itfo_",
// and gives 4 because drinks are tested before food.
std::uint8_t classify_consumable_name(RC::StringViewType text) {
  const RC::StringType t = lower(text);
  struct Group {
    std::initializer_list<RC::StringViewType> keys;
    std::uint8_t kind;
  };
  static const Group groups[] = {
      {{u"joint", u"specialjoint", u"consumeweed", u"smoke_l"}, 5},
      {{u"strongbeer", u"beer", u"booze", u"wine", u"water_", u"consume_drink"}, 4},
      {{u"potion", u"consume_potions", u"consumepotions"}, 3},
      {{u"plants_", u"plant_", u"herb", u"swampherb", u"consume_herbs"}, 2},
      {{u"itfo_", u"food", u"apple", u"bread", u"meat", u"cheese", u"stew", u"soup", u"consumefood", u"consume_food",
        u"consumebowl"},
       1},
  };
  for (const auto& g : groups)
    for (auto k : g.keys)
      if (contains(t, k)) return g.kind;
  return 0;
}

std::uint32_t consumable_kind_duration_ms(std::uint8_t kind) {
  switch (kind) {
    case 1: return 1335;
    case 2: return 1259;
    case 3: return 1001;
    case 4: return 1004;
    case 5: return 3124;
    default: return 0;
  }
}

// Covers exactly the kinds that have a duration in held_item_kind_duration_ms; the two must change
// together.
bool is_held_item_kind(std::uint8_t k) { return k >= 4 && k <= 6; }

// Not interchangeable with the consumable table: kind 4 lasts 3033 here and 1004 there.
std::uint32_t held_item_kind_duration_ms(std::uint8_t k) {
  switch (k) {
    case 4: return 3033;
    case 5: return 2167;
    case 6: return 4333;
    default: return 0;
  }
}

bool is_late_task_stage(std::uint8_t stage) { return stage == 6 || stage == 7; }

// A stored tick of 0 means never set. A tick slightly ahead of `now` still counts, without an
// unsigned wrap: stored 1010 at 1000 is recent, stored 1040 is not.
bool is_recent_tick(std::uint64_t stored, std::uint64_t now, std::uint64_t window) {
  if (stored == 0) return false;
  if (stored <= now) return now - stored <= window;
  return stored - now <= 32;
}

double normalize_angle_degrees_or(double angle, double fallback) {
  // Besides catching NaN and infinity, the limit keeps the loops below short. An angle of 450
  // becomes 90, and both 180 and -180 stay as they are.
  if (!std::isfinite(angle) || std::fabs(angle) > 100000.0) return fallback;
  while (angle > 180.0) angle -= 360.0;
  while (angle < -180.0) angle += 360.0;
  return angle;
}

bool is_ending_action_phase(std::uint8_t phase) {
  switch (phase) {
    case 6: case 9: case 11: case 15: case 17: case 19: case 21: case 22: return true;
    default: return false;
  }
}

// NaN and both infinities give 0, not the nearer bound, so the result can lie outside a range that
// excludes zero.
float finite_clamped(float v, float low, float high) {
  if (!std::isfinite(v)) return 0.0F;
  return v < low ? low : (v > high ? high : v);
}

std::optional<DrawSheathTiming> draw_sheath_timing(bool draw, std::uint8_t kind, std::uint32_t item_id) {
  struct Row {
    std::uint32_t d_total, d_switch, d_sound, s_total, s_switch, s_sound;
  };
  static constexpr Row kRows[] = {
      {1233, 300, 399, 2000, 500, 306},  {1800, 391, 468, 2367, 965, 787}, {1233, 266, 331, 2000, 500, 262},
      {1800, 376, 501, 2367, 1000, 704}, {1233, 266, 332, 2000, 500, 262}, {1800, 395, 527, 2367, 1003, 680},
  };
  // Tested before the kind, since the torch shares kind 5 with one-handed maces but has its own
  // timings.
  if (item_id == kTorchCatalogId) {
    return draw ? DrawSheathTiming{1233, 266, 0, false} : DrawSheathTiming{2000, 500, 0, false};
  }
  if (kind < 1 || kind > 6) return std::nullopt;
  // Kinds start at 1 and rows at 0: drawing kind 4 uses row 3 and gives 1800, 376 and 501. The
  // check above keeps kinds 7 to 9 out of the table.
  const Row& r = kRows[kind - 1];
  return draw ? DrawSheathTiming{r.d_total, r.d_switch, r.d_sound, true}
              : DrawSheathTiming{r.s_total, r.s_switch, r.s_sound, true};
}

// An item needs both a consumable definition and a prop visual; with only one of them it is
// refused before kinds are compared.
bool qualifies_as_consumable(std::uint32_t catalog_id, std::uint8_t wanted_kind) {
  const auto* row = consumable_definition_by_id(catalog_id);
  if (row == nullptr || consumable_prop_visual_by_id(catalog_id) == nullptr) return false;
  return consumable_kinds_compatible(row->kind, wanted_kind);
}

}  // namespace Brask
