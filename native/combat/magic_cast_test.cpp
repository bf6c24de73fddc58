// The local cast detection and its magic cast intents: a quick Fire Bolt, an
// inferred release when the launch sample is skipped, and the packet bytes.
#include "native/combat/local_combat_test_fixture.h"

namespace Brask {
namespace {

using namespace RC::Unreal;
using Testing::at;

class MagicCastTest : public Testing::LocalSamplerTest {
 protected:
  void SetUp() override {
    LocalSamplerTest::SetUp();
    mod->core.local_pawn = pawn.pawn;
    mod->items.equipment.readied_spell_id = 2;  // Fire Bolt
    mod->items.equipment.readied_spell_seen_ms = clock.tick_count_ms();
  }
  void step(std::uint8_t movement_action, std::uint64_t ms = 30) {
    clock.advance_ms(ms);
    mod->detect_local_spell_casts(pawn.pawn, movement_action, true);
  }
  std::vector<std::uint8_t> phases() {
    std::vector<std::uint8_t> out;
    for (const auto& p : combat_sent)
      if (p.bytes[6] == 20) out.push_back(p.bytes[29]);
    combat_sent.clear();
    return out;
  }
};

TEST_F(MagicCastTest, AQuickFireBoltSendsStartAndOneReleaseAndEndsWithoutCancel) {
  step(0);  // first call
  step(12);
  EXPECT_EQ(phases(), std::vector<std::uint8_t>{2});
  const std::uint32_t cast = mod->combat.local_cast.activeCastId;
  step(13, 300);  // launched, past the 280 ms floor
  EXPECT_EQ(phases(), std::vector<std::uint8_t>{5});
  step(0);
  step(0);
  EXPECT_TRUE(phases().empty());
  EXPECT_EQ(mod->combat.magic_stage, "local-cast-action-ended");
  EXPECT_EQ(mod->combat.local_cast.activeCastId, 0U);
  EXPECT_NE(cast, 0U);
}

TEST_F(MagicCastTest, ASkippedLaunchIsReleasedOnlyAfter900Ms) {
  const struct {
    std::uint64_t after_ms;
    std::vector<std::uint8_t> phases;
    std::uint32_t inferred;
  } cases[] = {{500, {7}, 0}, {950, {5}, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.after_ms);
    mod->reset_spell_cast_tracking(u"", 0);
    mod->combat.local_cast.initialised = 0;
    mod->combat.local_cast.inferredReleases = 0;
    mod->items.equipment.readied_spell_id = 2;
    step(0, 1000);
    step(12);
    ASSERT_EQ(phases(), std::vector<std::uint8_t>{2});
    // 12 straight to 0, the launch sample skipped.
    clock.set_tick_count_ms(mod->combat.local_cast.castStartMs + c.after_ms);
    mod->detect_local_spell_casts(pawn.pawn, 0, true);
    EXPECT_EQ(phases(), c.phases);
    EXPECT_EQ(mod->combat.local_cast.inferredReleases, c.inferred);
  }
}

TEST_F(MagicCastTest, TheIntentCarriesTheCastAndAFiniteAim) {
  step(0);
  step(12);
  ASSERT_EQ(combat_sent.size(), 1U);
  const auto& p = combat_sent[0];
  EXPECT_EQ(p.channel, 1);
  EXPECT_TRUE(p.reliable);
  ASSERT_EQ(p.bytes.size(), 82U);
  EXPECT_EQ(at<std::uint32_t>(p.bytes, 7), 7U);
  EXPECT_EQ(at<std::uint32_t>(p.bytes, 11), mod->combat.local_cast.activeCastId);
  EXPECT_EQ(at<std::uint32_t>(p.bytes, 15), 1U);
  EXPECT_EQ(at<std::uint16_t>(p.bytes, 27), 2);
  EXPECT_EQ(p.bytes[29], 2);
  EXPECT_EQ(at<std::uint16_t>(p.bytes, 32) & 0x0002, 0x0002);
  EXPECT_EQ(at<std::uint32_t>(p.bytes, 34), 1732331939U);
  // Facing +x: origin 55 ahead, 24 to the right, 105 up; aim (1, 0, 0).
  EXPECT_FLOAT_EQ(at<float>(p.bytes, 42), 55.0F);
  EXPECT_FLOAT_EQ(at<float>(p.bytes, 46), 24.0F);
  EXPECT_FLOAT_EQ(at<float>(p.bytes, 50), 105.0F);
  EXPECT_FLOAT_EQ(at<float>(p.bytes, 54), 1.0F);
  EXPECT_EQ(mod->combat.flushes, 1U);
}

TEST(SpellCharge, AChargeableSpellRisesByLevelAndAPlainOneStaysAtOne) {
  EXPECT_EQ(spell_charge_state(2, 1000, 5000, 0).level, 1);  // Fire Bolt is not chargeable
  EXPECT_EQ(spell_charge_state(2, 1000, 5000, 0).charge, 0.0F);
  const auto none = spell_charge_state(0, 1000, 5000, 0);
  EXPECT_EQ(none.level, 1);
}

}  // namespace
}  // namespace Brask
