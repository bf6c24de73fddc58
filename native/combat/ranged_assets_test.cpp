// A remote archer's ranged assets, loaded one step at a time from nothing.
#include <gtest/gtest.h>

#include "native/combat/ranged_test_fixture.h"

namespace Brask {
namespace {

using RangedAssetsTest = Testing::RangedEngineTest;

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

}  // namespace
}  // namespace Brask
