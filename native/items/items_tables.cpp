// The progression tables (stats, skills, guilds) and the sweep's item class table.
// Only the rows this build knows carry attribute or class names; README lists the gaps.
#include <algorithm>
#include <cwctype>
#include <vector>

#include "native/engine/item_catalog.h"
#include "native/items/items_authority.h"

namespace Brask {
namespace {

// Holds the fixed progression rows and builds one sorted list of item class names from the item
// catalogs. The stat, skill and guild arrays are compile-time data handed out as spans, so callers
// read them in place and own nothing. A row's position matters: stat and guild ids equal their
// index, and a skill has no id besides its index, so a row inserted in the middle renumbers those
// after it. The class list is built on first use and then shared by later callers.
constexpr StatRow kStats[] = {
    {0, "alcohol", u"", u"", 0.0F, 100000.0F},
    {1, "max_alcohol", u"", u"", 0.0F, 100000.0F},
    {2, "alcohol_depletion_rate", u"", u"", 0.0F, 100000.0F},
    {3, "super_armor", u"", u"", 0.0F, 100000.0F},
    {4, "max_super_armor", u"", u"", 0.0F, 100000.0F},
    {5, "resistance_blunt", u"", u"Resistance_Blunt", 0.0F, 100000.0F},
    {6, "resistance_edge", u"", u"Resistance_Edge", 0.0F, 100000.0F},
    {7, "resistance_point", u"", u"Resistance_Point", 0.0F, 100000.0F},
    {8, "resistance_fire", u"", u"", 0.0F, 100000.0F},
    {9, "resistance_energy", u"", u"", 0.0F, 100000.0F},
    {10, "resistance_ice", u"", u"", 0.0F, 100000.0F},
    {11, "resistance_wind", u"", u"", 0.0F, 100000.0F},
    {12, "resistance_falling", u"", u"", 0.0F, 100000.0F},
    {13, "dexterity", u"", u"Dexterity", 0.0F, 100000.0F},
    {14, "fatigue", u"", u"", 0.0F, 100000.0F},
    {15, "max_fatigue", u"", u"", 0.0F, 100000.0F},
    {16, "fatigue_fill_ratio", u"", u"", 0.0F, 100000.0F},
    {17, "fatigue_fill_ratio_period", u"", u"", 0.0F, 100000.0F},
    {18, "fatigue_max_threshold_index", u"", u"", 0.0F, 100000.0F},
    {19, "fatigue_recovery_per_sleep_hour", u"", u"", 0.0F, 100000.0F},
    {20, "health", u"AttributeSet_Health", u"Health", 0.0F, 100000.0F},
    {21, "max_health", u"AttributeSet_Health", u"MaxHealth", 1.0F, 100000.0F},
    {22, "damage_multiplier", u"", u"DamageMultiplier", 0.0F, 100.0F},
    {23, "health_recovery_per_sleep_hour", u"", u"", 0.0F, 100000.0F},
    {24, "level", u"", u"", 0.0F, 1000.0F},
    {25, "experience", u"", u"", 0.0F, 1000000000.0F},
    {26, "skill_points", u"", u"", 0.0F, 1000000.0F},
    {27, "xp_executed_bounty", u"", u"", 0.0F, 1000000000.0F},
    {28, "xp_kill_or_defeat_bounty", u"", u"", 0.0F, 1000000000.0F},
    {29, "toughness", u"", u"", 0.0F, 100000.0F},
    {30, "toughness_a", u"", u"", 0.0F, 100000.0F},
    {31, "toughness_b", u"", u"", 0.0F, 100000.0F},
    {32, "toughness_c", u"", u"", 0.0F, 100000.0F},
    {33, "lockpick_durability", u"", u"", 0.0F, 100000.0F},
    {34, "lockpick_precision", u"", u"", 0.0F, 100000.0F},
    {35, "mana", u"AttributeSet_Mana", u"Mana", 0.0F, 100000.0F},
    {36, "max_mana", u"AttributeSet_Mana", u"MaxMana", 0.0F, 100000.0F},
    {37, "magician_level", u"AttributeSet_Mana", u"MagicianLevel", 0.0F, 6.0F},
    {38, "mana_recovery_per_sleep_hour", u"", u"", 0.0F, 100000.0F},
    {39, "speed_modifier", u"", u"", 0.0F, 100.0F},
    {40, "oxygen", u"", u"", 0.0F, 100000.0F},
    {41, "max_oxygen", u"", u"", 0.0F, 100000.0F},
    {42, "oxygen_depletion_rate", u"", u"", 0.0F, 100000.0F},
    {43, "oxygen_recovery_rate", u"", u"", 0.0F, 100000.0F},
    {44, "oxygen_critical_level_percent", u"", u"", 0.0F, 100.0F},
    {45, "pickpocketing", u"", u"", 0.0F, 100000.0F},
    {46, "sleep_time", u"", u"", 0.0F, 100000.0F},
    {47, "max_sleep_time", u"", u"", 0.0F, 100000.0F},
    {48, "sleep_recovery_amount", u"", u"", 0.0F, 100000.0F},
    {49, "sleep_recovery_period", u"", u"", 0.0F, 100000.0F},
    {50, "max_rest_time", u"", u"", 0.0F, 100000.0F},
    {51, "strength", u"AttributeSet_Strength", u"Strength", 0.0F, 100000.0F},
    {52, "critical_fists", u"", u"", 0.0F, 100.0F},
    {53, "critical_one_hand", u"", u"", 0.0F, 100.0F},
    {54, "critical_two_hand", u"", u"", 0.0F, 100.0F},
    {55, "critical_orc", u"", u"", 0.0F, 100.0F},
    {56, "swampweed", u"", u"", 0.0F, 100000.0F},
    {57, "max_swampweed", u"", u"", 0.0F, 100000.0F},
    {58, "swampweed_depletion_rate", u"", u"", 0.0F, 100000.0F},
};
// Checks the number of rows only. Two swapped rows or a repeated id would still compile, so the
// ids must be kept running from 0 to 58 by hand.
static_assert(std::size(kStats) == kStatCount);

// A row's index is the number skill_row_by_key returns, so the order is part of the data:
// acrobatics is 0, 1h0 is 13 and scavenging is 70. An empty second column means that no class name
// is known for the skill; only the first and last rows have one.
constexpr SkillRow kSkills[] = {
    {"acrobatics", u"GE_Skill_Acrobatics"},
    {"diving", u""},
    {"sneak", u""},
    {"climbing", u""},
    {"riding", u""},
    {"c0", u""},
    {"camateur", u""},
    {"c1", u""},
    {"c2", u""},
    {"c3", u""},
    {"c4", u""},
    {"c5", u""},
    {"c6", u""},
    {"1h0", u""},
    {"1h1", u""},
    {"1h2", u""},
    {"2h0", u""},
    {"2h1", u""},
    {"2h2", u""},
    {"f0", u""},
    {"f1", u""},
    {"f2", u""},
    {"orc0", u""},
    {"orc1", u""},
    {"orc2", u""},
    {"bow0", u""},
    {"bow1", u""},
    {"bow2", u""},
    {"cb0", u""},
    {"cb1", u""},
    {"cb2", u""},
    {"pl0", u""},
    {"pl1", u""},
    {"pl2", u""},
    {"pp0", u""},
    {"pp1", u""},
    {"pp2", u""},
    {"alchemy", u""},
    {"smith0", u""},
    {"smith1", u""},
    {"smith2", u""},
    {"runes", u""},
    {"mining0", u""},
    {"mining1", u""},
    {"mining2", u""},
    {"orcish0", u""},
    {"orcish1", u""},
    {"orcish2", u""},
    {"claws", u""},
    {"fins", u""},
    {"fur", u""},
    {"minecrawlerplates", u""},
    {"minecrawlermandibles", u""},
    {"organs", u""},
    {"reptileskin", u""},
    {"plates1", u""},
    {"plates2", u""},
    {"secretion", u""},
    {"shadowbeasthorn", u""},
    {"swampsharkskin", u""},
    {"skin", u""},
    {"skullarmor", u""},
    {"spines", u""},
    {"bloodflysting", u""},
    {"sting", u""},
    {"swampsharkteeth", u""},
    {"teeth", u""},
    {"firetongue", u""},
    {"trollhorn", u""},
    {"ulumulu", u""},
    {"scavenging", u"GE_Skill_Scavenging"},
};
// Catches a row added or dropped without the count being changed, but not a change of order.
static_assert(std::size(kSkills) == kSkillCount);

// From row 1 on, the last column is the class name without its GE_ prefix and with dots for
// underscores: GE_Guild_Human_OldCamp_Guard gives Guild.Human.OldCamp.Guard. Change both together.
// Row 0 stands for no guild and leaves both empty.
constexpr GuildRow kGuilds[] = {
    {0, "none", u"", ""},
    {1, "necro", u"GE_Guild_Human_DemonSummoner", "Guild.Human.DemonSummoner"},
    {2, "digger", u"GE_Guild_Human_OldCamp_Digger", "Guild.Human.OldCamp.Digger"},
    {3, "shadow", u"GE_Guild_Human_OldCamp_Shadow", "Guild.Human.OldCamp.Shadow"},
    {4, "guard", u"GE_Guild_Human_OldCamp_Guard", "Guild.Human.OldCamp.Guard"},
    {5, "firemage", u"GE_Guild_Human_OldCamp_FireMage", "Guild.Human.OldCamp.FireMage"},
    {6, "peasant", u"GE_Guild_Human_NewCamp_Peasant", "Guild.Human.NewCamp.Peasant"},
    {7, "scraper", u"GE_Guild_Human_NewCamp_Scraper", "Guild.Human.NewCamp.Scraper"},
    {8, "rogue", u"GE_Guild_Human_NewCamp_Rogue", "Guild.Human.NewCamp.Rogue"},
    {9, "mercenary", u"GE_Guild_Human_NewCamp_Mercenary", "Guild.Human.NewCamp.Mercenary"},
    {10, "watermage", u"GE_Guild_Human_NewCamp_WaterMage", "Guild.Human.NewCamp.WaterMage"},
    {11, "novice", u"GE_Guild_Human_SwampCamp_Novice", "Guild.Human.SwampCamp.Novice"},
    {12, "templar", u"GE_Guild_Human_SwampCamp_Templar", "Guild.Human.SwampCamp.Templar"},
    {13, "guru", u"GE_Guild_Human_SwampCamp_Guru", "Guild.Human.SwampCamp.Guru"},
};
// Like the checks above, this covers the count and not that the ids run from 0 to 13.
static_assert(std::size(kGuilds) == kGuildCount);

// Class names of the host game's items named outside the typed catalogs.
constexpr RC::StringViewType kNamedClasses[] = {u"Crw_Armor_H", u"Dmb_Armor_M", u"Ebr_Armor_H_01",
                                               u"Tpl_Armor",   u"Vlk_Armor_L", u"Vlk_Armor_M"};

// Orders names by their lower-cased characters, one code unit at a time, with a shorter name
// before a longer one that begins with it. ItFo_Apple and itfo_apple are each not less than the
// other, which is how the duplicate check below recognises equal names. Both sides must be folded
// alike, or std::sort loses the consistent ordering it requires.
bool less_ignoring_case(RC::StringViewType a, RC::StringViewType b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](auto x, auto y) {
    return std::towlower(static_cast<wint_t>(x)) < std::towlower(static_cast<wint_t>(y));
  });
}

// Gathers names from several sources, then cleans, sorts and removes duplicates in that order. The
// result holds views, not copies, so the catalogs' strings must live as long as the table made
// from it.
std::vector<RC::StringViewType> build_item_classes() {
  std::vector<RC::StringViewType> out(std::begin(kNamedClasses), std::end(kNamedClasses));
  // The braced list works because these four catalogs return the same type; a catalog with another
  // row type needs a loop of its own, as below.
  for (auto rows : {armor_catalog(), melee_catalog(), rune_catalog(), ammo_catalog()})
    for (const auto& r : rows) out.push_back(r.class_name);
  for (const auto& r : ranged_catalog()) out.push_back(r.class_name);
  for (const auto& r : consumable_catalog()) out.push_back(r.class_name);
  out.push_back(kTorchClassName);
  // Catalog rows may lack a class name. Left in, they would sort to the front and survive as one
  // empty entry.
  std::erase_if(out, [](RC::StringViewType s) { return s.empty(); });
  // std::unique compares only neighbours, so equal names have to be brought together first, by the
  // same comparison.
  std::sort(out.begin(), out.end(), less_ignoring_case);
  // Two names count as equal when neither sorts before the other. Where spellings differ only in
  // case, one is kept, and since std::sort is not stable it is not fixed which.
  out.erase(std::unique(out.begin(), out.end(),
                        [](auto a, auto b) { return !less_ignoring_case(a, b) && !less_ignoring_case(b, a); }),
            out.end());
  return out;
}

}  // namespace

// The arrays have static storage, so these spans stay valid for the whole run and may be kept.
std::span<const StatRow> stat_table() { return kStats; }
std::span<const SkillRow> skill_table() { return kSkills; }
std::span<const GuildRow> guild_table() { return kGuilds; }

// Scans the rows for an exact, case-sensitive match and gives the row's index, for example 1 for
// diving. An unknown or empty key gives no value. Index 0 is a real row, so callers must test the
// optional itself and not the number inside it.
std::optional<std::size_t> skill_row_by_key(std::string_view key) {
  for (std::size_t i = 0; i < std::size(kSkills); ++i)
    if (kSkills[i].key == key) return i;
  return std::nullopt;
}

std::span<const RC::StringViewType> item_class_table() {
  // Built once, on the first call; the language makes that initialisation safe when threads race
  // for it. Waiting until then also avoids depending on the order in which static data of other
  // source files is set up. The vector is const and never rebuilt, so the returned span does not
  // go stale.
  static const std::vector<RC::StringViewType> table = build_item_classes();
  return table;
}

}  // namespace Brask
