// Weapon and consumable kinds from names and ids, the timing tables and the small rules.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "native/engine/item_catalog.h"
#include "native/items/items_authority.h"

namespace Brask {
namespace {

// A name can fit several groups, so the order of the checks matters: ItRw_Crossbow_01 also
// contains "bow" yet must give 8, not the 7 of ItRw_Bow_Long_02. The torch shares kind 5 with the
// one-handed mace, and a name that fits no group, the empty one included, gives 0.
TEST(ItemKinds, WeaponNamesAreClassifiedByTheFirstMatchingGroup) {
  const struct {
    const char16_t* name;
    std::uint8_t kind;
  } cases[] = {
      {u"ItRw_Crossbow_01", 8}, {u"ItRw_Bow_Long_02", 7}, {u"ItMw_1H_Torch", 5}, {u"ItMw_2H_Sword_01", 2},
      {u"ItMw_1H_Sword_01", 1}, {u"ItMw_2H_Axe_01", 4},   {u"ItMw_1H_Axe_02", 3}, {u"ItMw_2H_Mace_01", 6},
      {u"ItMw_1H_Mace_01", 5},  {u"ItAr_Rune_Light", 9},  {u"ItWr_Scroll_x", 9},  {u"ItMi_Gold", 0},
      {u"", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(classify_weapon_name(c.name), c.kind) << std::string(c.name, c.name + 3);
}

TEST(ItemKinds, TextIdsAndCatalogIdsGiveThePresentationKind) {
  EXPECT_EQ(weapon_presentation_kind_of_name("2h_axe_pickaxe"), 4);
  EXPECT_EQ(weapon_presentation_kind_of_name("itmw_1h_torch"), 5);
  EXPECT_EQ(weapon_presentation_kind_of_name("1h_axe_02"), 3);
  EXPECT_EQ(weapon_presentation_kind_of_name("bow_long_02"), 7);
  EXPECT_EQ(weapon_presentation_kind_of_name("light"), 9);
  EXPECT_EQ(weapon_presentation_kind_of_name("not_an_item"), 0);
  EXPECT_EQ(weapon_presentation_kind_of_item(kTorchCatalogId), 5);
  EXPECT_EQ(weapon_presentation_kind_of_item(catalog_id_of_text("1h_axe_02")), 3);
  EXPECT_EQ(weapon_presentation_kind_of_item(catalog_id_of_text("bow_long_02")), 7);
  EXPECT_EQ(weapon_presentation_kind_of_item(catalog_id_of_text("light")), 9);
  // Kind 0 answers both for no item and for an item that is no weapon, so the kind alone can't
  // tell a caller which of the two it had.
  EXPECT_EQ(weapon_presentation_kind_of_item(0), 0);
  EXPECT_EQ(weapon_presentation_kind_of_item(catalog_id_of_text("itfo_apple")), 0);  // no weapon at all
  // A melee id without a two-handed prefix and neither axe nor mace is a one-handed sword.
  for (const auto& row : melee_catalog()) {
    const std::string_view id = row.text_id;
    // The break below ends the scan at the first row that passes this filter, so one id stands for
    // the whole sword group.
    if (!id.starts_with("2h_") && id.find("axe") == id.npos && id.find("mace") == id.npos) {
      EXPECT_EQ(weapon_presentation_kind_of_name(id), 1) << id;
      break;
    }
  }
}

TEST(ItemKinds, ExactClassLookupUsesTheTablesThenTheKnownClasses) {
  // Case doesn't matter to the lookup: the all-lower-case spelling here and the mixed one on the
  // next line both find their rows.
  EXPECT_EQ(find_exact_catalog_class(u"itmw_1h_axe_02"), catalog_id_of_text("1h_axe_02"));
  EXPECT_EQ(find_exact_catalog_class(u"ItMw_1H_Torch"), kTorchCatalogId);
  // A known class outside the typed tables hashes its own lower-cased name.
  EXPECT_EQ(find_exact_catalog_class(u"ItFo_Apple"), catalog_id_of_text("itfo_apple"));
  // This class gives the id of a different text, not the hash of its own lower-cased name as the
  // apple does.
  EXPECT_EQ(find_exact_catalog_class(u"Crw_Armor_H"), catalog_id_of_text("crawler_plate_armor"));
  EXPECT_EQ(find_exact_catalog_class(u"Nothing_Here"), 0U);
}

TEST(ItemKinds, TheLongestContainedClassNameWins) {
  // Both the short and the longer class occur; the longer one decides.
  EXPECT_EQ(longest_catalog_match(u"/game/itmw_1h_axe_02_bp.itmw_1h_axe_02_bp_c"), catalog_id_of_text("1h_axe_02"));
  // The class name need only be contained in the path, so the trailing "_x" does no harm.
  EXPECT_EQ(longest_catalog_match(u"/game/itar_rune_light_x"), catalog_id_of_text("light"));
  // A shorter class the scan meets later does not replace a longer one.
  EXPECT_EQ(longest_catalog_match(u"/game/itmw_1h_torch_rack.itmw_2h_axe_light_01_c"),
            catalog_id_of_text("2h_axe_light_01"));
  EXPECT_EQ(longest_catalog_match(u"nothing"), 0U);
}

TEST(ItemKinds, ConsumableNamesFollowTheListOrder) {
  EXPECT_EQ(classify_consumable_name(u"ItFo_Plants_Herb_01"), 2);
  EXPECT_EQ(classify_consumable_name(u"ItFo_Apple"), 1);
  // This name holds both "potion" and "joint" and must give 5, so the joint check has to come
  // before the one that gives ItPo_Potion_Health its 3.
  EXPECT_EQ(classify_consumable_name(u"potion_joint"), 5);
  EXPECT_EQ(classify_consumable_name(u"Consume_StrongBeer"), 4);
  EXPECT_EQ(classify_consumable_name(u"ItPo_Potion_Health"), 3);
  EXPECT_EQ(classify_consumable_name(u""), 0);
  EXPECT_EQ(consumable_kind_duration_ms(5), 3124U);
  EXPECT_EQ(consumable_kind_duration_ms(9), 0U);
  // Consumable kinds and held-item interaction kinds are separate numberings: 5 lasts 3124 ms as a
  // consumable but 2167 ms as an interaction.
  EXPECT_EQ(held_item_kind_duration_ms(4), 3033U);
  EXPECT_TRUE(is_held_item_kind(6));
  EXPECT_FALSE(is_held_item_kind(7));
  EXPECT_TRUE(is_late_task_stage(7));
  EXPECT_FALSE(is_late_task_stage(5));
}

TEST(ItemKinds, RecentTicksAllowOnlyAShortLeadIntoTheFuture) {
  // A stored tick of 0 means never. Taken as a time, its age of 100 ms would fit the 1000 ms
  // window.
  EXPECT_FALSE(is_recent_tick(0, 100, 1000));
  // A stored tick may lie up to 32 ms ahead of now, even with a window of 0. It needs its own
  // branch, because the unsigned now minus stored would wrap to a huge age.
  EXPECT_TRUE(is_recent_tick(1032, 1000, 0));
  EXPECT_FALSE(is_recent_tick(1033, 1000, 0));
  // The window's end is inclusive: an age of 500 ms passes and 501 ms does not.
  EXPECT_TRUE(is_recent_tick(500, 1000, 500));
  EXPECT_FALSE(is_recent_tick(499, 1000, 500));
}

TEST(ItemKinds, AnglesWrapOrFallBack) {
  // 540 - 360 = 180 and -190 + 360 = 170. Both ends of the range stay as they are, so 180 and -180
  // are not folded into one another.
  EXPECT_DOUBLE_EQ(normalize_angle_degrees_or(540, 1), 180);
  EXPECT_DOUBLE_EQ(normalize_angle_degrees_or(-190, 1), 170);
  EXPECT_DOUBLE_EQ(normalize_angle_degrees_or(-180, 1), -180);
  EXPECT_DOUBLE_EQ(normalize_angle_degrees_or(std::nan(""), 7), 7);
  // Finite but too large also takes the fallback; wrapping would have given -160.
  EXPECT_DOUBLE_EQ(normalize_angle_degrees_or(200000, 7), 7);
}

TEST(ItemKinds, DrawAndSheathTimingsComeFromTheTable) {
  const auto torch = draw_sheath_timing(true, 1, kTorchCatalogId);
  ASSERT_TRUE(torch);
  EXPECT_EQ(torch->total_ms, 1233U);
  EXPECT_EQ(torch->switch_ms, 266U);
  EXPECT_FALSE(torch->has_sound);
  const auto sheath = draw_sheath_timing(false, 2, 1);
  ASSERT_TRUE(sheath);
  EXPECT_EQ(sheath->total_ms, 2367U);
  EXPECT_EQ(sheath->sound_ms, 787U);
  // A kind without a row gives an empty optional, not zero times, so callers must test the result
  // before reading it.
  EXPECT_FALSE(draw_sheath_timing(true, 7, 1));
  EXPECT_FALSE(draw_sheath_timing(true, 0, 1));
  // How long each held-item interaction (eat, drink, smoke) lasts; nothing else holds an item.
  const std::pair<std::uint8_t, std::uint32_t> held[] = {{4, 3033}, {5, 2167}, {6, 4333}, {0, 0}, {7, 0}};
  // The cast to int makes a failure print the kind as a number; a uint8_t would be streamed as a
  // character.
  for (const auto& [kind, ms] : held) EXPECT_EQ(held_item_kind_duration_ms(kind), ms) << int{kind};
}

TEST(ItemKinds, EndingPhasesClearTheTaskFlag) {
  for (std::uint8_t p : {6, 9, 11, 15, 17, 19, 21, 22}) EXPECT_TRUE(is_ending_action_phase(p)) << int(p);
  // 20 lies between the ending phases 19 and 21 but ends nothing, so the set can't be replaced by
  // a range comparison.
  for (std::uint8_t p : {0, 1, 3, 8, 12, 20}) EXPECT_FALSE(is_ending_action_phase(p)) << int(p);
}

TEST(ItemKinds, TablesCarryTheNamedRows) {
  // The size checks are ASSERTs because the fixed indexes after them would read past a shorter
  // table.
  ASSERT_EQ(stat_table().size(), 59U);
  EXPECT_EQ(stat_table()[24].key, "level");
  EXPECT_FLOAT_EQ(stat_table()[24].maximum, 1000.0F);
  EXPECT_FLOAT_EQ(stat_table()[21].minimum, 1.0F);
  EXPECT_EQ(stat_table()[37].attribute, u"MagicianLevel");
  ASSERT_EQ(skill_table().size(), 71U);
  EXPECT_EQ(skill_table()[70].effect_class, u"GE_Skill_Scavenging");
  // The lookup returns an optional, and an empty one compares unequal to 6, so a missing key fails
  // here too.
  EXPECT_EQ(skill_row_by_key("camateur"), 6U);
  ASSERT_EQ(guild_table().size(), 14U);
  EXPECT_EQ(guild_table()[13].effect_class, u"GE_Guild_Human_SwampCamp_Guru");
  // The catalog file prints each row's id, and commands index the tables by that id.
  for (std::size_t i = 0; i < stat_table().size(); ++i) EXPECT_EQ(stat_table()[i].id, i) << stat_table()[i].key;
  for (std::size_t i = 0; i < guild_table().size(); ++i) EXPECT_EQ(guild_table()[i].id, i) << guild_table()[i].key;
  // The sweep's class table is sorted ignoring case and holds the armor rows.
  const auto classes = item_class_table();
  ASSERT_FALSE(classes.empty());
  EXPECT_EQ(classes.front(), u"Crw_Armor_H");
}

TEST(ItemKinds, FiniteClampTurnsNonFiniteIntoZero) {
  // Infinity becomes 0, not the upper limit of 10000, so the finite check has to come before the
  // clamp.
  EXPECT_EQ(finite_clamped(std::numeric_limits<float>::infinity(), 0, 10000), 0.0F);
  EXPECT_EQ(finite_clamped(std::nanf(""), 0, 10000), 0.0F);
  EXPECT_EQ(finite_clamped(20000, 0, 10000), 10000.0F);
  EXPECT_EQ(finite_clamped(-5, 0, 10000), 0.0F);
}

}  // namespace
}  // namespace Brask
