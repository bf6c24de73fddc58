// The spell presentation table: which spells have a row, the rows' values the
// cast detection and the cast intent read, and the lookup's order.
#include "native/combat/spell_records.h"

#include <gtest/gtest.h>

#include <string>

#include "native/combat/local_action_records.h"
#include "native/engine/item_catalog.h"

namespace Brask {
namespace {

TEST(SpellPresentation, EightSpellsHaveARowAndTheRestNone) {
  const struct {
    std::uint16_t spell;
    float scale;
    double blend_ms;
    std::uint8_t stages;
    std::uint32_t release_ms;
    bool second_socket, launch_montage, aura;
  } rows[] = {
      {2, 1.9F, 125, 1, 550, false, false, true},   {7, 1.35F, 125, 1, 500, false, false, false},
      {5, 10.0F, 130, 3, 333, false, true, false},  {6, 1.9F, 130, 3, 333, false, true, false},
      {12, 1.5F, 140, 4, 667, false, false, false}, {11, 1.1F, 120, 1, 1767, false, false, false},
      {1, 1.0F, 120, 1, 1200, true, false, false},  {4, 1.3F, 125, 1, 1300, false, false, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.spell);
    const SpellPresentationRow* p = spell_presentation_row(r.spell);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->spell_id, r.spell);
    EXPECT_EQ(std::u16string(p->hand_socket), u"Hand_R");
    EXPECT_EQ(p->second_socket != nullptr, r.second_socket);
    EXPECT_EQ(p->launch_montage != nullptr, r.launch_montage);
    EXPECT_EQ(p->rune_aura, r.aura ? 1 : 0);
    EXPECT_FLOAT_EQ(p->projectile_effect_scale, r.scale);
    EXPECT_EQ(p->blend_window_ms, r.blend_ms);
    EXPECT_EQ(p->charge_stage_count, r.stages);
    EXPECT_EQ(p->release.duration_ms, r.release_ms);
    // Every stage in use lies after the cast-in and before the release, and
    // plays for its length, as the cast-in does.
    for (int i = 0; i < p->charge_stage_count; ++i) {
      const SpellMontageSegment& st = p->charge_stages[i];
      EXPECT_GE(st.start_s, p->cast_in.end_s - 0.01F);
      EXPECT_LE(st.end_s, p->release.start_s + 0.01F);
      EXPECT_NEAR(st.duration_ms, (st.end_s - st.start_s) * 1000.0F, 1.0F) << "stage " << i;
    }
    EXPECT_NEAR(p->cast_in.duration_ms, (p->cast_in.end_s - p->cast_in.start_s) * 1000.0F, 1.0F);
    EXPECT_NE(p->cast_montage, nullptr);
    EXPECT_NE(p->hand_effect, nullptr);
  }
  for (std::uint16_t none : {0, 3, 8, 27, 28, 0xFFFF}) EXPECT_EQ(spell_presentation_row(none), nullptr) << none;
}

TEST(SpellPresentation, PathsAreTheGamesOwnAndUnusedOnesNull) {
  const SpellPresentationRow* light = spell_presentation_row(1);
  ASSERT_NE(light, nullptr);
  EXPECT_EQ(std::u16string(light->persistent_effect), u"/Game/Assets/VFX/Particles/Magic/P_Light_Ball.P_Light_Ball");
  EXPECT_EQ(std::u16string(light->second_socket), u"spine_03");
  EXPECT_EQ(light->projectile_effect, nullptr);
  EXPECT_EQ(light->impact_sound, nullptr);
  const SpellPresentationRow* milten = spell_presentation_row(6);
  ASSERT_NE(milten, nullptr);
  EXPECT_EQ(std::u16string(milten->projectile_effect),
            u"/Game/Assets/VFX/Particles/Magic/P_Fireball_ProjectileBall_v3.P_Fireball_ProjectileBall_v3");
  EXPECT_EQ(std::u16string(milten->launch_montage),
            u"/Game/AnimLibrary/Humanoid/Man/Items/RuneScrolls/Cast/Anims/Fire/Fireball/"
            u"A_Man_Fireball_Launch_Montage.A_Man_Fireball_Launch_Montage");
  const SpellPresentationRow* bolt = spell_presentation_row(2);
  ASSERT_NE(bolt, nullptr);
  EXPECT_EQ(bolt->hold_sound, nullptr);
  EXPECT_EQ(bolt->effect_color[0], 3.291875F);
}

TEST(SpellPresentation, FireballsChargeStagesSetItsLevelTimes) {
  // Cast time 500 ms, three levels: without its stages the levels would come at
  // 1000 and 1500 ms; its stages move them to 1800 and 2900.
  const struct {
    std::uint64_t held_ms;
    std::uint8_t level;
    float charge;
  } cases[] = {
      {1000, 1, 500.0F / 3000}, {1700, 1, 1200.0F / 3000}, {1800, 2, 0.5F},
      {2000, 2, 0.5F},          {2800, 2, 2300.0F / 3000}, {2900, 3, 1.0F},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.held_ms);
    for (std::uint16_t spell : {5, 6}) {
      const auto st = spell_charge_state(spell, 10000, 10000 + c.held_ms, 0);
      EXPECT_EQ(st.level, c.level);
      EXPECT_NEAR(st.charge, c.charge, 1e-5);
    }
  }
  // A cap from the native projectile keeps the level down.
  EXPECT_EQ(spell_charge_state(5, 10000, 13000, 2).level, 2);
}

}  // namespace
}  // namespace Brask
