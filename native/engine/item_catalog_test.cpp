/*
 * Holds the item tables to fixed values, to naming rules and to each other. The text id is the
 * common key: catalog_id_of_text hashes it to a 32-bit id, and the lookups under test go from an
 * id, a text id or a class name to a row, an id or a class name. Weapon class and asset names are
 * rebuilt from the text id by capitalised_words and compared with what the row stores. Spell rows
 * are matched to rune rows by position, and consumable rows to their prop visuals by index, so
 * reordering one table of such a pair breaks its test.
 */
#include "native/engine/item_catalog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <span>
#include <string>

#include "native/engine/shared_helpers.h"
#include "platform/win32/win_path.h"

namespace Brask {
namespace {

std::string u8(RC::StringViewType s) { return Platform::utf16_to_utf8(s); }

// Every underscore-separated word capitalised, "1h"/"2h" as "1H"/"2H".
std::string capitalised_words(std::string_view text_id) {
  // "2h_sword_light_01" becomes "2H_Sword_Light_01": a digit has no upper case, so the number
  // words pass through unchanged and only the 'h' of a leading "2h" needs its own rule.
  std::string out;
  std::size_t start = 0;
  while (start <= text_id.size()) {
    // find gives npos for the last word, and min turns that into the text's size. start then
    // becomes size + 1, which ends the loop; an empty text makes one pass and returns an empty
    // string.
    const std::size_t end = std::min(text_id.find('_', start), text_id.size());
    std::string word(text_id.substr(start, end - start));
    if (word == "1h" || word == "2h") word[1] = 'H';
    // The cast to unsigned char is needed because toupper is undefined for a negative char value.
    if (!word.empty()) word[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(word[0])));
    if (!out.empty()) out += '_';
    out += word;
    start = end + 1;
  }
  return out;
}

// The empty text yields the 32-bit FNV-1a offset basis, since no byte is mixed in. A hash of 0
// becomes 1, which leaves 0 free as the "no item" answer that the class lookups return.
TEST(ItemCatalog, CatalogIdsAreFnv1aWithZeroMappedToOne) {
  EXPECT_EQ(catalog_id_of_text("itmw_1h_torch"), 0xC57E7325u);
  EXPECT_EQ(catalog_id_of_text(""), 0x811C9DC5u);
  EXPECT_EQ(catalog_id_of_text("fxdsatwp"), 1u);  // hashes to 0
  EXPECT_EQ(catalog_id_of_text("2h_axe_pickaxe"), 0xD0924F80u);
}

TEST(ItemCatalog, TablesCarryTheirRowCountsAndDistinctIds) {
  EXPECT_EQ(rune_catalog().size(), 27u);
  EXPECT_EQ(armor_catalog().size(), 24u);
  EXPECT_EQ(melee_catalog().size(), 103u);
  EXPECT_EQ(ammo_catalog().size(), 2u);
  EXPECT_EQ(ranged_catalog().size(), 26u);
  EXPECT_EQ(spell_catalog().size(), 27u);
  EXPECT_EQ(consumable_catalog().size(), 92u);
  EXPECT_EQ(consumable_prop_visuals().size(), 92u);
  // One set takes the ids of six tables, so a collision inside a table or between two of them
  // makes it smaller than the 274 rows. The spell table is left out because its text ids repeat
  // those of the runes.
  std::set<std::uint32_t> ids;
  for (const auto& r : rune_catalog()) ids.insert(catalog_id_of_text(r.text_id));
  for (const auto& r : armor_catalog()) ids.insert(catalog_id_of_text(r.text_id));
  for (const auto& r : melee_catalog()) ids.insert(catalog_id_of_text(r.text_id));
  for (const auto& r : ammo_catalog()) ids.insert(catalog_id_of_text(r.text_id));
  for (const auto& r : ranged_catalog()) ids.insert(catalog_id_of_text(r.text_id));
  for (const auto& r : consumable_catalog()) ids.insert(r.catalog_id);
  EXPECT_EQ(ids.size(), 27u + 24 + 103 + 2 + 26 + 92);
}

// The first row of a catalog with an id, as a scan in catalog order finds it.
template <typename Row>
const Row* first_with_id(std::span<const Row> rows, std::uint32_t id) {
  // Returns the address of the row inside the table, so the test below compares which row was
  // found and not just equal contents. Should two rows share an id, the earlier one is the
  // expected answer.
  for (const Row& row : rows)
    if (catalog_id_of_text(row.text_id) == id) return &row;
  return nullptr;
}

// Checks the id lookups against a plain scan. Each id is also asked of the other table, so a
// lookup that answers with a row of the wrong family fails here.
TEST(ItemCatalog, EveryMeleeAndRangedRowIsFoundByItsIdAndOthersAreNot) {
  for (const auto& row : melee_catalog()) {
    const std::uint32_t id = catalog_id_of_text(row.text_id);
    EXPECT_EQ(melee_row_by_catalog_id(id), first_with_id(melee_catalog(), id)) << row.text_id;
    EXPECT_EQ(ranged_row_by_catalog_id(id), first_with_id(ranged_catalog(), id)) << row.text_id;
  }
  for (const auto& row : ranged_catalog()) {
    const std::uint32_t id = catalog_id_of_text(row.text_id);
    EXPECT_EQ(ranged_row_by_catalog_id(id), first_with_id(ranged_catalog(), id)) << row.text_id;
    EXPECT_EQ(melee_row_by_catalog_id(id), first_with_id(melee_catalog(), id)) << row.text_id;
  }
  // These ids match no row: 0 stands for no item, 1 is what a zero hash is mapped to, the third is
  // the largest 32-bit value and the last is the hash of an unknown text.
  for (const std::uint32_t id : {0u, 1u, 0xFFFFFFFFu, catalog_id_of_text("not_an_item")}) {
    EXPECT_EQ(melee_row_by_catalog_id(id), nullptr) << id;
    EXPECT_EQ(ranged_row_by_catalog_id(id), nullptr) << id;
  }
}

TEST(ItemCatalog, MeleeAndRangedClassNamesFollowTheirTextIds) {
  for (const auto& row : melee_catalog()) {
    // The capital inside a smith name cannot be rebuilt from the lower-case id:
    // "smith_intermediatesword_03" would give "Smith_Intermediatesword_03", while the class has
    // "IntermediateSword". One such row is checked by its literal name below.
    if (row.text_id.starts_with("smith_")) continue;
    EXPECT_EQ(u8(row.class_name), "ItMw_" + capitalised_words(row.text_id)) << row.text_id;
  }
  EXPECT_EQ(u8(melee_row_by_catalog_id(catalog_id_of_text("1h_sword_01"))->class_name), "ItMw_1H_Sword_01");
  EXPECT_EQ(u8(melee_row_by_catalog_id(catalog_id_of_text("smith_intermediatesword_03"))->class_name),
            "ItMw_Smith_IntermediateSword_03");
  EXPECT_EQ(u8(melee_row_by_catalog_id(catalog_id_of_text("2h_sword_light_01_stone"))->class_name),
            "ItMw_2H_Sword_Light_01_Stone");
  for (const auto& row : ranged_catalog()) {
    const std::string cls = "ItRw_" + capitalised_words(row.text_id);
    EXPECT_EQ(u8(row.class_name), cls);
    // An asset path names the package and then, after the dot, the object in it; the _C suffix is
    // that of a Blueprint's generated class. For "bow_war_03" the object is
    // BP_ItRw_Bow_War_03_Visual_C.
    EXPECT_EQ(u8(row.visual_class_path), "/Game/Items/Weapon/Ranged/BP_" + cls + "_Visual.BP_" + cls + "_Visual_C");
    // Long bows 11 and 12 have their own class and visual but reuse the mesh of long bow 10, so
    // the naming rule has to be bent for these two rows.
    const std::string mesh = row.text_id == "bow_long_11" || row.text_id == "bow_long_12" ? "ItRw_Bow_Long_10" : cls;
    EXPECT_EQ(u8(row.skeletal_mesh_path), "/Game/Assets/Items/Weapons/Ranged/SK_" + mesh + ".SK_" + mesh);
    EXPECT_EQ(row.crossbow, row.text_id.starts_with("crossbow_") ? 1 : 0);
  }
}

// The kind does not follow from the first word of the text id: the torch counts as a one-handed
// mace and a smith sword as a one-handed sword. Runes have a kind of their own, while armour,
// ammunition and food yield kWeaponNone.
TEST(ItemCatalog, WeaponKinds) {
  struct Case {
    const char* text_id;
    std::uint8_t kind;
  };
  const Case cases[] = {
      {"2h_axe_pickaxe", kWeaponTwoHandedAxe}, {"1h_mace_warhammer_01", kWeaponOneHandedMace},
      {"smith_intermediatesword_02", kWeaponOneHandedSword}, {"1h_axe_sickle_01", kWeaponOneHandedAxe},
      {"2h_sword_uriziel_01", kWeaponTwoHandedSword}, {"itmw_1h_torch", kWeaponOneHandedMace},
      {"bow_war_03", kWeaponBow}, {"crossbow_04", kWeaponCrossbow}, {"fire_bolt", kWeaponRune},
      {"mercenary", kWeaponNone}, {"arrow", kWeaponNone}, {"itfo_apple", kWeaponNone},
  };
  for (const auto& c : cases) EXPECT_EQ(weapon_kind_for_catalog_id(catalog_id_of_text(c.text_id)), c.kind) << c.text_id;
}

TEST(ItemCatalog, ClassLookupsCompareLowerCasedNames) {
  EXPECT_EQ(rune_catalog_id_for_class(u"itar_rune_firebolt"), catalog_id_of_text("fire_bolt"));
  EXPECT_EQ(rune_catalog_id_for_class(u"ItAr_Rune_FireBolt"), 0u);  // the caller lower-cases
  EXPECT_EQ(armor_catalog_id_for_class(u"ebr_armor_h_02"), catalog_id_of_text("heavy_baron_armor_02"));
  EXPECT_EQ(melee_catalog_id_for_class(u"itmw_2h_axe_pickaxe"), kPickaxeCatalogId);
  EXPECT_EQ(ammo_catalog_id_for_class(u"itam_bolt"), catalog_id_of_text("bolt"));
  EXPECT_EQ(ranged_catalog_id_for_class(u"itrw_crossbow_02"), catalog_id_of_text("crossbow_02"));
  // The melee class lookup does not know the torch; catalog_id_for_class, tested next, does and
  // returns kTorchCatalogId for the same class name.
  EXPECT_EQ(melee_catalog_id_for_class(u"itmw_1h_torch"), 0u);

  struct Case {
    RC::StringType lower_class;
    std::uint32_t id;
  };
  // The last row drops the final digit of a real class name and must give 0, which shows that
  // whole names are compared and a matching beginning is not enough.
  const Case cases[] = {
      {u"itar_rune_light", catalog_id_of_text("light")}, {u"sld_armor", catalog_id_of_text("mercenary")},
      {u"itmw_1h_sword_01", catalog_id_of_text("1h_sword_01")}, {u"itmw_1h_torch", kTorchCatalogId},
      {u"itam_arrow", catalog_id_of_text("arrow")}, {u"itrw_bow_long_12", catalog_id_of_text("bow_long_12")},
      {u"itfo_apple", 0}, {u"", 0}, {u"itmw_1h_sword_0", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(catalog_id_for_class(c.lower_class), c.id) << u8(c.lower_class);
}

TEST(ItemCatalog, ClassNameForTextId) {
  struct Case {
    const char* text_id;
    const char16_t* class_name;
  };
  const Case cases[] = {
      {"fire_bolt", u"ItAr_Rune_FireBolt"},
      {"templar", u"Tpl_Armor"},
      {"2h_axe_pickaxe", u"ItMw_2H_Axe_Pickaxe"},
      {"itmw_1h_torch", u"ItMw_1H_Torch"},
      {"bolt", u"ItAm_Bolt"},
      {"bow_small_05", u"ItRw_Bow_Small_05"},
      // Consumables only through the known classes, compared ignoring case.
      {"itfo_apple", u"ItFo_Apple"},
      {"ITFO_APPLE", u"ItFo_Apple"},
      {"crw_armor_h", u"Crw_Armor_H"},
      {"FIRE_BOLT", u""},  // text ids compare exactly, and it names no class
      {"unknown_item", u""},
      {"", u""},
  };
  for (const auto& c : cases) EXPECT_EQ(u8(class_name_for_catalog_id(c.text_id)), u8(c.class_name)) << c.text_id;
}

TEST(ItemCatalog, RowLookups) {
  // ASSERT_NE ends the test on a missing row, so the next line does not dereference null.
  ASSERT_NE(armor_row_by_id("dread_robe"), nullptr);
  EXPECT_EQ(u8(armor_row_by_id("dread_robe")->class_name), "Dmb_Armor_M");
  EXPECT_EQ(armor_row_by_id("Dread_Robe"), nullptr);
  ASSERT_NE(ranged_row_by_id("crossbow_01"), nullptr);
  EXPECT_EQ(ranged_row_by_catalog_id(catalog_id_of_text("crossbow_01")), ranged_row_by_id("crossbow_01"));
  EXPECT_EQ(ranged_row_by_catalog_id(kPickaxeCatalogId), nullptr);
  EXPECT_EQ(melee_row_by_catalog_id(0), nullptr);
}

TEST(ItemCatalog, SpellRows) {
  EXPECT_EQ(spell_definition_by_id(0), nullptr);
  EXPECT_EQ(spell_definition_by_id(28), nullptr);
  // Spell ids count from 1 in rune order, so spell 5 belongs to rune_catalog()[4]. Ids 0 and 28
  // lie just outside the 27 rows and find nothing.
  for (std::uint16_t id = 1; id <= 27; ++id) {
    const auto* spell = spell_definition_by_id(id);
    ASSERT_NE(spell, nullptr);
    EXPECT_EQ(spell->spell_id, id);
    EXPECT_EQ(spell->text_id, rune_catalog()[id - 1].text_id);
    EXPECT_EQ(spell->rune_class, rune_catalog()[id - 1].class_name);
    EXPECT_TRUE(spell->max_charge_level == 1 || spell->max_charge_level == 3);
  }
  EXPECT_TRUE(spell_is_flag8(1));
  EXPECT_FALSE(spell_is_flag8(2));
  // An id without a spell row answers false for either flag test, so callers may ask about an id
  // they have not looked up first.
  EXPECT_FALSE(spell_is_flag8(99));
  EXPECT_FALSE(spell_is_flag0(0));
  std::set<std::uint16_t> flag0;
  for (const auto& s : spell_catalog())
    if (spell_is_flag0(s.spell_id)) flag0.insert(s.spell_id);
  EXPECT_EQ(flag0, (std::set<std::uint16_t>{1, 2, 4, 5, 6, 7, 11, 12}));

  const auto& fire_ball = *spell_definition_by_id(5);
  EXPECT_TRUE(spell_has_flag(fire_ball, kSpellFlagChargeable));
  EXPECT_EQ(fire_ball.max_charge_level, 3);
  EXPECT_EQ(fire_ball.mode, 2);
  EXPECT_FLOAT_EQ(fire_ball.cast_range, 5500.0f);
  EXPECT_FLOAT_EQ(fire_ball.effect_reference_size, 40.0f);
  EXPECT_EQ(fire_ball.lead_time_ms, 500u);
  EXPECT_EQ(fire_ball.cast_duration_ms, 900u);
  const auto& swamp = *spell_definition_by_id(27);
  EXPECT_EQ(swamp.text_id, "teleport_swamp_camp");
  EXPECT_EQ(swamp.flags, 0x0080);
  EXPECT_EQ(swamp.cast_duration_ms, 1500u);
  // 0xFF7F is every bit of a 16-bit value except 0x0080, the one bit this spell has set. The test
  // must therefore find no common bit and return false.
  EXPECT_FALSE(spell_has_flag(swamp, 0xFF7F));
}

TEST(ItemCatalog, ConsumableRowsFollowTheFamilyRules) {
  struct Case {
    const char* text_id;
    const char16_t* class_name;
    std::uint8_t kind, variant, flags;
    bool mana, max_mana;
  };
  // In these rows variant 0 goes together with flags 4, and variant 1 with flags 0. The longer
  // name can change the kind: strongbeer is kind 4, but strongbeer_magic_ee is kind 3. A perma
  // mana potion sets max_mana_gain and leaves mana_restore unset.
  const Case cases[] = {
      {"itfo_apple", u"ItFo_Apple", 1, 1, 0, false, false},
      {"itfo_dragonsbreathstew", u"ItFo_DragonsbreathStew", 1, 1, 0, false, false},
      {"itfo_syrarecipe", u"ItFo_SyraRecipe", 1, 1, 0, false, false},
      {"itfo_seaforestbrew", u"ItFo_SeaforestBrew", 1, 1, 0, false, false},
      {"itfo_plants_orcspore", u"ItFo_Plants_OrcSpore", 2, 0, 4, false, false},
      {"itmi_plants_swampherb_01", u"ItMi_Plants_Swampherb_01", 2, 1, 0, false, false},
      {"itfo_potion_haste_02", u"ItFo_Potion_Haste_02", 3, 0, 4, false, false},
      {"itfo_potion_mana_03", u"ItFo_Potion_Mana_03", 3, 1, 0, true, false},
      {"itfo_potion_mana_perma_01", u"ItFo_Potion_Mana_Perma_01", 3, 1, 0, false, true},
      {"itfo_potion_health_01", u"ItFo_Potion_Health_01", 3, 1, 0, false, false},
      {"itfo_potion_strongbeer_magic_ee", u"ItFo_Potion_Strongbeer_Magic_EE", 3, 1, 0, false, false},
      {"itfo_potion_water_01", u"ItFo_Potion_Water_01", 4, 1, 0, false, false},
      {"itfo_potion_strongbeer", u"ItFo_Potion_Strongbeer", 4, 1, 0, false, false},
      {"itmi_joint_02", u"ItMi_Joint_02", 5, 1, 0, false, false},
      {"itmi_specialjoint", u"ItMi_Specialjoint", 5, 0, 4, false, false},
  };
  for (const auto& c : cases) {
    const auto* row = consumable_definition_by_id(catalog_id_of_text(c.text_id));
    ASSERT_NE(row, nullptr) << c.text_id;
    EXPECT_EQ(row->text_id, c.text_id);
    EXPECT_EQ(u8(row->class_name), u8(c.class_name)) << c.text_id;
    EXPECT_EQ(row->kind, c.kind) << c.text_id;
    EXPECT_EQ(row->variant, c.variant) << c.text_id;
    EXPECT_EQ(row->flags, c.flags) << c.text_id;
    EXPECT_EQ(row->mana_restore.non_zero, c.mana) << c.text_id;
    EXPECT_EQ(row->max_mana_gain.non_zero, c.max_mana) << c.text_id;
  }
  EXPECT_EQ(consumable_definition_by_id(catalog_id_of_text("itfo_potion_mana_01"))->mana_restore.amount, 30.0f);
  EXPECT_FALSE(consumable_definition_by_id(catalog_id_of_text("itfo_potion_mana_02"))->mana_restore.amount);

  int special = 0, mana = 0;
  for (std::size_t i = 0; i < consumable_catalog().size(); ++i) {
    const auto& row = consumable_catalog()[i];
    EXPECT_EQ(row.catalog_id, catalog_id_of_text(row.text_id));
    // Both tables list the same ids in the same order. Comparing addresses on the next line also
    // shows that the id lookup returns this very entry, which a duplicate id earlier in the table
    // would prevent.
    EXPECT_EQ(consumable_prop_visuals()[i].catalog_id, row.catalog_id);
    EXPECT_EQ(consumable_prop_visual_by_id(row.catalog_id), &consumable_prop_visuals()[i]);
    // A true comparison adds 1, so this counts the rows with variant 0. The next line counts the
    // two mana fields separately; a row with both set would add 2.
    special += row.variant == 0;
    mana += row.mana_restore.non_zero + row.max_mana_gain.non_zero;
  }
  EXPECT_EQ(special, 5);
  EXPECT_EQ(mana, 6);
  EXPECT_EQ(u8(consumable_prop_visual_by_id(catalog_id_of_text("itfo_apple"))->static_mesh_path),
            "/Game/Assets/Items/Food/SM_ItFo_Apple.SM_ItFo_Apple");
  EXPECT_EQ(consumable_definition_by_id(kTorchCatalogId), nullptr);
  EXPECT_EQ(consumable_prop_visual_by_id(0), nullptr);
}

}  // namespace
}  // namespace Brask
