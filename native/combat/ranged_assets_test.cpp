// A remote archer's ranged assets, loaded one step at a time from nothing.
#include <gtest/gtest.h>

#include "native/combat/ranged_test_fixture.h"
#include "testing/host/host_builder.h"

namespace Brask {
namespace {

using RangedAssetsTest = Testing::RangedEngineTest;
using Testing::kArcher;

// Each mesh, class and the trail comes from its own path in one pass of the
// steps, after which the player's assets are ready.
TEST_F(RangedAssetsTest, EveryAssetLoadsFromItsPathInOnePass) {
  load_ranged_animations();
  RemoteRangedAssets& a = mod->current_player_context().remote_ranged.assets;
  a = RemoteRangedAssets{};
  for (int step = 0; step < 40 && !a.assets_ready; ++step) {
    clock.advance_ms(90);
    mod->preload_ranged_visual_assets();
  }
  EXPECT_TRUE(a.assets_ready);
  // Every player of a frame gets the same answer, the first and the ones after.
  EXPECT_TRUE(ranged_visual_assets_ready(*mod));
  EXPECT_TRUE(ranged_visual_assets_ready(*mod));
  EXPECT_EQ(a.bow_visual_class, ranged->bow_class);
  EXPECT_EQ(a.bow_mesh, ranged->bow_mesh);
  EXPECT_EQ(a.crossbow_mesh, ranged->crossbow_mesh);
  EXPECT_EQ(a.quiver_mesh, ranged->quiver_mesh);
  EXPECT_EQ(a.crossbow_quiver_mesh, ranged->crossbow_quiver_mesh);
  EXPECT_EQ(a.quiver_arrows_mesh, ranged->quiver_arrows_mesh);
  EXPECT_EQ(a.arrow_mesh, ranged->arrow_mesh);
  EXPECT_EQ(a.bolt_mesh, ranged->bolt_mesh);
  EXPECT_EQ(a.static_mesh_actor_class, ranged->static_mesh_actor);
  EXPECT_EQ(a.static_mesh_component_class, engine->static_mesh_component);
  EXPECT_EQ(a.arrow_trail_system, ranged->arrow_trail);
  EXPECT_EQ(a.skeletal_mesh_component_class, engine->skeletal_mesh_component);
}

class RangedAssetsWithoutBowClassTest : public Testing::RangedEngineTest {
 protected:
  void SetUp() override {
    host_options.bow_class = false;
    RangedEngineTest::SetUp();
  }
};

// Without the mod's bow class in the content the class is looked for again
// only every two seconds.
TEST_F(RangedAssetsWithoutBowClassTest, AMissingBowClassIsLookedForAgainAfterTwoSeconds) {
  RemoteRangedAssets& a = mod->current_player_context().remote_ranged.assets;
  const double t0 = monotonic_now_ms();
  mod->preload_ranged_visual_assets();
  EXPECT_EQ(a.bow_visual_class, nullptr);
  EXPECT_EQ(a.bow_visual_class_status, u"class-pending-reference-pose");
  EXPECT_DOUBLE_EQ(a.bow_visual_class_retry_ms, t0 + 2000.0);
  clock.advance_ms(1999);
  mod->preload_ranged_visual_assets();
  EXPECT_DOUBLE_EQ(a.bow_visual_class_retry_ms, t0 + 2000.0) << "not looked for before the two seconds";
  clock.advance_ms(1);
  mod->preload_ranged_visual_assets();
  EXPECT_DOUBLE_EQ(a.bow_visual_class_retry_ms, t0 + 4000.0);
}

// Players whose retries fall due in one frame share its failed load; the next
// frame loads again, so a class that is there by then is found.
TEST_F(RangedAssetsWithoutBowClassTest, AFailedBowClassLoadAnswersOnlyWithinItsFrame) {
  mod->core.update_counter.fetch_add(1);
  const double t0 = monotonic_now_ms();
  mod->preload_ranged_visual_assets();
  ASSERT_EQ(mod->current_player_context().remote_ranged.assets.bow_visual_class_status,
            u"class-pending-reference-pose");
  // Within the same frame the class appears (content never does; here it
  // shows which answer a second player gets).
  RC::Unreal::UClass* bow =
      Testing::ClassBuilder(u"/Game/Brask/Animation/ABP_BraskRemoteBowVisual", u"ABP_BraskRemoteBowVisual_C",
                            engine->anim_instance)
          .get();
  bow->GetObjectItem()->SetRootSet();
  RC::Unreal::StandIn::AddAsset(u"/Game/Brask/Animation/ABP_BraskRemoteBowVisual.ABP_BraskRemoteBowVisual_C", bow);
  ASSERT_TRUE(mod->select_player_context(kArcher + 1, true));
  RemoteRangedAssets& other = mod->current_player_context().remote_ranged.assets;
  mod->preload_ranged_visual_assets();
  EXPECT_EQ(other.bow_visual_class, nullptr) << "the frame's failed load answers";
  EXPECT_EQ(other.bow_visual_class_status, u"class-pending-reference-pose");
  EXPECT_DOUBLE_EQ(other.bow_visual_class_retry_ms, t0 + 2000.0);
  // The next frame, once the retry is due, loads the path again.
  clock.advance_ms(2000);
  mod->core.update_counter.fetch_add(1);
  mod->preload_ranged_visual_assets();
  EXPECT_EQ(other.bow_visual_class, bow);
  EXPECT_EQ(other.bow_visual_class_status, u"class-preloaded");
  ASSERT_TRUE(mod->select_player_context(kArcher, false));
  mod->preload_ranged_visual_assets();
  EXPECT_EQ(mod->current_player_context().remote_ranged.assets.bow_visual_class, bow) << "from the pinned class";
}


// A player without the bow class, tick after tick of the bow pass behind
// another player's (who checks the shared rows first in each frame): each
// paced step and each class retry comes in the very tick it falls due and in
// no other, and a row found no longer resolving in a new frame is emptied and
// stepped to at once, between steps.
TEST_F(RangedAssetsWithoutBowClassTest, StepsAndRetriesComeExactlyWhenDueBetweenIdleTicks) {
  load_ranged_animations();
  PlayerContext& c = mod->current_player_context();
  RemoteRangedAssets& a = c.remote_ranged.assets;
  const auto frame = [&](std::uint64_t ms) {
    clock.advance_ms(ms);
    mod->core.update_counter.fetch_add(1);
    ASSERT_TRUE(mod->select_player_context(kArcher + 1, true));
    mod->update_remote_bow_presentation();
    ASSERT_TRUE(mod->select_player_context(kArcher, false));
    mod->update_remote_bow_presentation();
  };
  frame(0);
  ASSERT_EQ(a.bow_visual_class_status, u"class-pending-reference-pose");
  int steps = 0, retries = 0;
  for (int i = 0; i < 420; ++i) {  // 4.2 s in 10 ms ticks: every due time is a tick
    const double step_due = a.next_step_ms, retry_due = a.bow_visual_class_retry_ms;
    const std::uint8_t cursor = a.cursor;
    frame(10);
    const double now = monotonic_now_ms();
    const bool stepped = a.next_step_ms != step_due, retried = a.bow_visual_class_retry_ms != retry_due;
    ASSERT_EQ(stepped, step_due <= now) << "tick " << i;
    ASSERT_EQ(retried, retry_due <= now) << "tick " << i;
    if (!stepped) {
      ASSERT_EQ(a.cursor, cursor) << "tick " << i;
    }
    steps += stepped;
    retries += retried;
  }
  EXPECT_GE(steps, 20);
  EXPECT_EQ(retries, 2);
  EXPECT_EQ(a.bow_visual_class, nullptr);
  // Just after a step, a row stops resolving: the next frame finds it.
  for (const double due = a.next_step_ms; a.next_step_ms == due;) frame(10);
  ASSERT_GT(a.next_step_ms, monotonic_now_ms() + 10.0);
  RangedAnimationCacheEntry& row = mod->combat.ranged_visuals.animations.entries[3];
  row.handle ^= 1;
  frame(10);
  EXPECT_EQ(row.handle, 0U);
  EXPECT_EQ(a.cursor, 3) << "stepped to the emptied row between steps";
}

}  // namespace
}  // namespace Brask
