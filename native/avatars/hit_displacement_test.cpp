// The knock-back slide's eased path and its hold, the floor rules of the ground
// probe, and the probe itself against a swept move that stops on a floor or on
// another actor's capsule top.
#include "native/avatars/hit_displacement.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>

#include "native/avatars/proxy_placement.h"
#include "native/core/player_context.h"
#include "native/engine/engine_test_fixture.h"
#include "platform/ue4ss/stand_in.h"
#include "testing/host/host_builder.h"

namespace Brask {
namespace {

using namespace RC::Unreal;

// Runs apply_hit_slide on a bare player context, with no engine behind it. Each slide starts at
// tick 1000 and goes from the origin to (100, 0, 40), so the expected values are easy to work out.
class HitSlideTest : public ::testing::Test {
 protected:
  void start(std::uint64_t duration, bool waiting) {
    c->hit_displacement.hitDisplacementActive = 1;
    c->hit_displacement.hitDisplacementWaitingForSnapshot = waiting ? 1 : 0;
    c->hit_slide.start = 1000;
    c->hit_displacement.hitDisplacementDurationMs = static_cast<std::uint32_t>(duration);
    // The same 750 ms of grace after the slide's end that start_remote_hit_displacement gives.
    c->hit_slide.deadline = 1000 + duration + 750;
    c->hit_slide.start_position = {0, 0, 0};
    c->hit_slide.target_position = {100, 0, 40};
  }
  std::unique_ptr<PlayerContext> c = std::make_unique<PlayerContext>();
};

TEST_F(HitSlideTest, HalfwayInTimeIsSevenEighthsOfTheWay) {
  start(400, false);
  // The placement slides its pose's location: the angles beside it are not the slide's.
  PlacementPose pose{{500, 500, 500}, 7, 8, 9};
  // 200 of 400 ms is p = 0.5, eased to 0.875: 100 * 0.875 = 87.5 along x and 40 * 0.875 = 35 in
  // height. The 500s passed in must not show in the result.
  apply_hit_slide(*c, pose.location, 1200);
  EXPECT_DOUBLE_EQ(pose.location[0], 87.5);
  EXPECT_DOUBLE_EQ(pose.location[2], 35.0);
  EXPECT_EQ(pose.pitch, 7.0);
  EXPECT_EQ(c->hit_displacement.hitDisplacementActive, 1);
}

TEST_F(HitSlideTest, AZeroDurationSlideEndsAtOnce) {
  // With no duration the progress keeps its initial 1.0, so nothing is divided by zero and the
  // first call lands on the end.
  start(0, false);
  std::array<double, 3> t{500, 500, 500};
  apply_hit_slide(*c, t, 1000);
  EXPECT_EQ(t, (std::array<double, 3>{100, 0, 40}));
  EXPECT_EQ(c->hit_displacement.hitDisplacementActive, 0);
  EXPECT_EQ(c->hit_slide.remoteHitDisplacementCompletions, 1u);
  t = {1, 2, 3};
  apply_hit_slide(*c, t, 1001);  // never applied again once ended
  EXPECT_EQ(t, (std::array<double, 3>{1, 2, 3}));
}

TEST_F(HitSlideTest, TheEndHoldsUntilTheSnapshotsArriveOrTheDeadline) {
  start(200, true);
  std::array<double, 3> far{130, 0, 0};
  // The slide's time ended at 1200, but the target is 30 units from its end, more than the 18 that
  // count as arrived, and the deadline is 1950. So the slide holds at 100.
  apply_hit_slide(*c, far, 1300);
  EXPECT_EQ(far[0], 100.0);
  EXPECT_EQ(c->hit_displacement.hitDisplacementActive, 1);
  std::array<double, 3> near{110, 0, 0};
  // Now the target is 10 units off, which counts as a catch, and the same call goes on to complete
  // the slide.
  apply_hit_slide(*c, near, 1400);
  EXPECT_EQ(c->hit_slide.remoteHitDisplacementSnapshotCatches, 1u);
  EXPECT_EQ(c->hit_slide.remoteHitDisplacementCompletions, 1u);
  EXPECT_EQ(c->hit_displacement.hitDisplacementActive, 0);

  // start leaves the counters alone, so the completions below go on from 1 to 2.
  start(200, true);
  std::array<double, 3> stays{130, 0, 0};
  // Exactly the deadline, 1950. The hold needs a tick strictly below it, so the slide ends here
  // although the target is still 30 units off, and no catch is added.
  apply_hit_slide(*c, stays, 1000 + 200 + 750);
  EXPECT_EQ(c->hit_displacement.hitDisplacementActive, 0);
  EXPECT_EQ(c->hit_slide.remoteHitDisplacementCompletions, 2u);
  EXPECT_EQ(c->hit_slide.remoteHitDisplacementSnapshotCatches, 1u);
}

TEST(GroundProbeRules, FloorsAreAcceptedWithinTheSweepAndStepUp) {
  const struct {
    double h;
    // With z = 0 the sweep ends at -1400 and heights up to -1395 count as nothing hit, which puts
    // -1396 and -1394 on either side. The step-up limit of 100 is itself accepted.
    bool ok;
  } cases[] = {{-1396, false}, {-1394, true}, {120, false}, {80, true}, {100, true}};
  for (const auto& c : cases) EXPECT_EQ(accept_probed_floor(c.h, 0, 0, 0, 35, 80, std::nullopt), c.ok) << c.h;
}

TEST(GroundProbeRules, TheTopOfTheOtherActorIsNoFloor) {
  const std::array<double, 3> below{10, 0, 0};
  // Half height 80: top 170, tolerance 40; the step-up limit is raised by placing the point higher.
  for (double h : {130.0, 170.0, 210.0}) EXPECT_FALSE(accept_probed_floor(h, 0, 0, 150, 35, 80, below)) << h;
  // 211 is 41 above the top at 170, one unit outside the tolerance, and still only 61 above the
  // point.
  EXPECT_TRUE(accept_probed_floor(211, 0, 0, 150, 35, 80, below));
  EXPECT_TRUE(accept_probed_floor(170, 200, 0, 150, 35, 80, below));  // beyond radius + 54
  const std::array<double, 3> beside{0, 100, 0};
  EXPECT_TRUE(accept_probed_floor(170, 0, 0, 150, 35, 80, beside));  // as far off along y
  // Half height 300: top 390, tolerance 60.
  EXPECT_FALSE(accept_probed_floor(330, 0, 0, 300, 35, 300, below));
  // 300 * 0.25 + 20 would be 95, but the tolerance is capped at 60. 329 is 61 below the top, so it
  // is a floor again.
  EXPECT_TRUE(accept_probed_floor(329, 0, 0, 300, 35, 300, below));
}

// Gives the probe two spawned actors and a sweep blocker that stands in for the level's geometry.
// Until install_floor is called, no blocker is set.
class GroundProbeTest : public Testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    game.emplace();
    proxy = game->world->SpawnActor(game->character_class);
    other = game->world->SpawnActor(game->character_class);
  }
  // A floor at `floor_z` everywhere, and the other actor's capsule (radius 25,
  // half height 90) to stand on.
  void install_floor(double floor_z) {
    // The blocker returns where the moving actor's location stops, so floor_z already includes
    // that actor's half height.
    StandIn::SetSweepBlocker(game->world, [this, floor_z](AActor* a, const FVector& from, const FVector& to)
                                              -> std::optional<FVector> {
      double stop = floor_z;
      const FVector o = other->K2_GetActorLocation();
      // 60 is the two radii together, 35 for the probing actor and 25 for the other. The check on
      // a keeps the other actor from standing on itself.
      if (a != other && std::hypot(o.GetX() - to.GetX(), o.GetY() - to.GetY()) <= 60) {
        // The other's half height of 90 plus the probe's 80 puts the stop at the centre of an
        // actor standing on its head.
        stop = std::max(stop, o.GetZ() + 90 + 80);
      }
      // A stop outside the span of the downward move is no hit.
      if (stop < to.GetZ() || stop > from.GetZ()) return std::nullopt;
      return FVector(to.GetX(), to.GetY(), stop);
    });
  }
  std::optional<Testing::CannedGame> game;
  AActor* proxy = nullptr;
  AActor* other = nullptr;
};

TEST_F(GroundProbeTest, TheSweepFindsTheFloorAndLeavesTheActorThere) {
  install_floor(80);
  const auto [ok, h] = probe_proxy_ground_height(proxy, 500, 500, 0, 35, 80, other);
  EXPECT_TRUE(ok);
  EXPECT_DOUBLE_EQ(h, 80);
  EXPECT_DOUBLE_EQ(proxy->K2_GetActorLocation().GetZ(), 80);
}

TEST_F(GroundProbeTest, NothingBelowOrAFloorTooHighIsNoGround) {
  EXPECT_FALSE(probe_proxy_ground_height(proxy, 0, 0, 0, 35, 80, nullptr).first);  // no blocker: nothing hit
  install_floor(120);
  // 120 lies inside the sweep but more than 100 above the point.
  EXPECT_FALSE(probe_proxy_ground_height(proxy, 0, 0, 0, 35, 80, nullptr).first);
}

TEST_F(GroundProbeTest, LandingOnTheOtherActorsHeadIsIgnored) {
  install_floor(0);
  FHitResult hit;
  other->K2_SetActorLocation(FVector(0, 0, 0), false, hit, true);
  // The sweep stops at 0 + 90 + 80 = 170, only 70 above the point, so the step-up limit would let
  // it pass and only the rule about the other actor refuses it. At x = 300 the sweep misses the
  // capsule and finds the floor at 0.
  EXPECT_FALSE(probe_proxy_ground_height(proxy, 0, 0, 100, 35, 80, other).first);
  EXPECT_TRUE(probe_proxy_ground_height(proxy, 300, 0, 100, 35, 80, other).first);
}

TEST_F(GroundProbeTest, ANullActorMovesNothing) {
  EXPECT_FALSE(set_actor_collision_enabled(nullptr, true));
  EXPECT_FALSE(probe_proxy_ground_height(nullptr, 0, 0, 0, 35, 80, other).first);
  // A live actor with a NaN coordinate is refused by the same opening check, before the actor is
  // moved.
  EXPECT_FALSE(probe_proxy_ground_height(proxy, 0, 0, std::nan(""), 35, 80, other).first);
}

}  // namespace
}  // namespace Brask
