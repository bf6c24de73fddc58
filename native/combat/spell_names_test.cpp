// Names as the logs print them and the fireball level of a spell actor's class.
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "native/combat/spell_records.h"

namespace Brask {
namespace {

// Checks the name tables, the fireball folding, the lookups from asset and class names, and the
// hand effect scale. Most tests run a local table of cases through one function, so a new case is
// usually one more row. The expected asset ids also depend on the spell catalog, which is asked
// before the aliases.
TEST(SpellNames, ArcheryStatesAndCastPhasesHaveTheirLoggedNamesAndOutOfRangeIsNone) {
  EXPECT_EQ(std::u16string(archery_state_name(0)), u"None");
  EXPECT_EQ(std::u16string(archery_state_name(11)), u"QuickRelease");
  EXPECT_EQ(std::u16string(archery_state_name(17)), u"Unequipped");
  // 18 is the first value past the table, so this pins the bound itself, next to the last valid
  // name at 17.
  EXPECT_EQ(std::u16string(archery_state_name(18)), u"None");
  EXPECT_EQ(std::u16string(cast_phase_name(3)), u"Charging");
  EXPECT_EQ(std::u16string(cast_phase_name(8)), u"Completed");
  EXPECT_EQ(std::u16string(cast_phase_name(255)), u"None");
}

TEST(SpellNames, TheTwoFireballsAreOneSpell) {
  EXPECT_TRUE(spell_matches(5, 6));
  EXPECT_TRUE(spell_matches(6, 5));
  EXPECT_TRUE(spell_matches(2, 2));
  EXPECT_FALSE(spell_matches(2, 7));
  // 0 means no spell elsewhere in these functions, and it must not fold into a fireball.
  EXPECT_FALSE(spell_matches(0, 5));
}

// The cases cover mixed case, a path with an instance suffix, a fireball without a level, and a
// level text under spell 2, where the spell id alone forces 0.
TEST(SpellNames, FireballLevelComesFromTheClassNameOfAFireballOnly) {
  struct Case {
    const char16_t* name;
    std::uint16_t spell;
    std::uint8_t level;
  } cases[] = {
      {u"BP_Fireball_Lvl4_C", 5, 4},
      {u"/Game/Magic/BP_FIREBALL_LVL2_C_0", 6, 2},
      {u"BP_Fireball_Lvl1_C", 5, 1},
      {u"BP_Fireball_C", 5, 0},
      {u"BP_Fireball_Lvl3_C", 2, 0},  // not a fireball
  };
  for (const Case& c : cases) EXPECT_EQ(fireball_level_from_class_name(c.name, c.spell), c.level);
}

// The plain and Milten rune names share a beginning, so the first two rows fail if the longest
// match stops winning. Rows such as A_Rune_Light_Glow contain only an alias text, here rune_light,
// and reach the second stage.
TEST(SpellNames, AssetNamesGiveTheLongestRuneClassTheyContainElseAnAlias) {
  struct Case {
    const char16_t* name;
    std::uint16_t spell;
  } cases[] = {
      {u"ItAr_Rune_FireBall_MiltenSleeper_Player", 6},
      {u"ItAr_Rune_FireBall", 5},
      {u"/Game/Items/ITAR_RUNE_ICEBOLT.ItAr_Rune_IceBolt_C", 7},
      {u"ItAr_Rune_Heal", 3},                          // a catalog spell without presentation
      {u"BP_ItAr_Rune_BallLightningVisual_C", 12},    // the catalog's own class name
      {u"SomeBallLightningVisual", 12},                // alias group only
      {u"BP_FireBall_Lvl2_C_3", 5},
      {u"A_Rune_Light_Glow", 1},
      {u"fireball_milten_copy", 6},
      {u"ItAr_Rune", 0},
      {u"", 0},
  };
  // The name's length is printed on failure as a hint to which row it was; some rows may share a
  // length.
  for (const Case& c : cases) EXPECT_EQ(spell_id_from_asset_name(c.name), c.spell) << std::u16string(c.name).size();
}

// Unlike the asset name lookup, this one wants the actor's class text: BP_Fireball_C gives 5 there
// through its alias, but 0 here because no level follows.
TEST(SpellNames, SpellActorClassNamesGiveTheirSpellAndPiecesOrDefaultsGiveNone) {
  struct Case {
    const char16_t* name;
    std::uint16_t spell;
  } cases[] = {
      {u"BP_FireBolt_C /Game/Maps/World.World:PersistentLevel.BP_FireBolt_C_12", 2},
      {u"BP_IceBolt_C_0", 7},
      {u"BP_Fireball_Lvl3_C_4", 5},
      {u"BP_BallLightning_C_1", 12},
      {u"BP_FistOfWindActor_C_2", 4},
      {u"BP_IceBlock_C_7", 11},
      {u"BP_IceBlock_C BP_IceBlockPiece_C_3", 0},  // a piece, not the cast
      {u"BP_IceBlock_C_Invocation BP_IceBlock_Invocation_C", 0},
      {u"Default__BP_FireBolt_C", 0},  // class default object
      {u"BP_Fireball_C", 0},           // no level: not a spell actor class
      {u"bp_", 0},                     // shorter than every text
      {u"", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(spell_class_id(c.name), c.spell) << std::u16string(c.name).size();
}

// The fire rows vary level and charge to show that neither counts. For spell 12 at level 9 and
// full charge the sum is 0.95 + 0.35 + 0.64 = 1.94, which the cap brings to 1.55.
TEST(SpellNames, HandEffectScaleIsFixedForFireSpellsAndGrowsWithChargeAndLevelElsewhere) {
  struct Case {
    std::uint16_t spell;
    std::uint8_t level;
    float charge;
    float scale;
  } cases[] = {
      {2, 4, 1.0F, 1.15F},
      {5, 1, 0.0F, 1.5F},
      {6, 3, 0.7F, 1.5F},
      {7, 3, 0.5F, 1.285F},
      {7, 0, 0.0F, 0.95F},   // level 0 counts as 1
      {12, 1, -3.0F, 0.95F}, // charge clamped up
      {12, 9, 1.0F, 1.55F},  // capped
      {11, 2, std::numeric_limits<float>::quiet_NaN(), 1.03F},
      {11, 1, std::numeric_limits<float>::infinity(), 0.95F},
  };
  // The tolerance absorbs float rounding in the sum; the fixed scales would also pass an exact
  // comparison.
  for (const Case& c : cases) EXPECT_NEAR(hand_effect_scale(c.spell, c.level, c.charge), c.scale, 1e-5F) << c.spell;
}

}  // namespace
}  // namespace Brask
