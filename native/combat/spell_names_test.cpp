// Names as the logs print them and the fireball level of a spell actor's class.
#include <gtest/gtest.h>

#include <string>

#include "native/combat/spell_records.h"

namespace Brask {
namespace {

TEST(SpellNames, ArcheryStatesAndCastPhasesHaveTheirLoggedNamesAndOutOfRangeIsNone) {
  EXPECT_EQ(std::u16string(archery_state_name(0)), u"None");
  EXPECT_EQ(std::u16string(archery_state_name(11)), u"QuickRelease");
  EXPECT_EQ(std::u16string(archery_state_name(17)), u"Unequipped");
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
  EXPECT_FALSE(spell_matches(0, 5));
}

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

}  // namespace
}  // namespace Brask
