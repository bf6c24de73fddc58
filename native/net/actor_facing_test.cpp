/*
 * Exercises read_actor_forward_vector on a spawned pawn in three ways: through real rotations,
 * through a replaced engine function that returns chosen vectors, and through dead actors and
 * injected failures. The first way shows that the yaw agrees with the engine's rotation, the
 * second reaches limits that no rotation gives exactly.
 */
#include "native/net/actor_facing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

#include "native/engine/engine_test_fixture.h"
#include "testing/host/host_builder.h"

namespace Brask {
namespace {

using RC::Unreal::FRotator;
using Testing::CallRecorder;
using Testing::CannedGame;

class ActorFacing : public Testing::EngineTest {};

TEST_F(ActorFacing, YawOfTheForwardVector) {
  CannedGame game;
  auto p = game.spawn_player();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double pitch, yaw, roll;
    std::optional<double> expected;
  };
  // The horizontal length is the cosine of the pitch: at 89.9 degrees it is about 0.0017 and
  // passes the 0.001 limit, at 89.95 about 0.0009 and does not.
  const Case cases[] = {
      {0, 0, 0, 0.0},
      {0, 90, 0, 90.0},
      {0, -135, 0, -135.0},
      {0, 270, 0, -90.0},       // wrapped into -180..180
      {30, 45, 10, 45.0},       // pitch and roll leave the yaw alone
      {90, 45, 0, std::nullopt},  // straight up: no horizontal direction
      {-90, 0, 0, std::nullopt},
      {89.9, 45, 0, 45.0},           // horizontal length 0.0017: still a direction
      {89.95, 45, 0, std::nullopt},  // 0.0009: below 0.001, none
      {0, nan, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.pitch << " " << c.yaw << " " << c.roll);
    ASSERT_TRUE(p.pawn->K2_SetActorRotation(FRotator(c.pitch, c.yaw, c.roll), false));
    const std::optional<double> yaw = read_actor_forward_vector(p.pawn);
    // The assert stops the test on a mismatch, so the dereference below is reached only with a
    // value present on both sides.
    ASSERT_EQ(yaw.has_value(), c.expected.has_value());
    if (c.expected) {
      EXPECT_NEAR(*yaw, *c.expected, 1e-6);
    }
  }
}

// The engine's own vector, so its edges can be set exactly.
TEST_F(ActorFacing, EdgesOfTheForwardVector) {
  CannedGame game;
  auto p = game.spawn_player();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double x, y, z;
    std::optional<double> expected;
  };
  // With z at 1 the vector as a whole is never short, so these rows show that the limit looks at x
  // and y alone.
  const Case cases[] = {
      {0.001, 0, 1, 0.0},           // horizontal length exactly 0.001: still a direction
      {0, -0.001, 1, -90.0},
      {0.0009, 0, 1, std::nullopt},
      {1, 1, nan, 45.0},            // only x and y make the yaw
      {nan, 1, 0, std::nullopt},
      {1, nan, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << " " << c.y << " " << c.z);
    // Replaces the native body of the reflected function, so the vector reaches the reader
    // unchanged; the case is captured by value because the handler outlives the loop pass.
    Testing::set_native(RC::Unreal::AActor::StaticClass()->FindFunction(RC::Unreal::FName(u"GetActorForwardVector")),
                        [c](Testing::Call& call) { call.ret(RC::Unreal::FVector(c.x, c.y, c.z)); });
    const std::optional<double> yaw = read_actor_forward_vector(p.pawn);
    ASSERT_EQ(yaw.has_value(), c.expected.has_value());
    if (c.expected) {
      EXPECT_NEAR(*yaw, *c.expected, 1e-6);
    }
  }
}

TEST_F(ActorFacing, NothingForADeadActorOrAFailedCall) {
  EXPECT_FALSE(read_actor_forward_vector(nullptr));
  CannedGame game;
  auto p = game.spawn_player();
  {
    // The recorder lives in its own block, so its injected failures are gone before the destroyed
    // pawn is tried.
    CallRecorder recorder;
    recorder.watch_all(RC::Unreal::AActor::StaticClass());
    recorder.inject(u"GetActorForwardVector", CallRecorder::Failure::Throw);
    EXPECT_FALSE(read_actor_forward_vector(p.pawn));
    recorder.inject(u"GetActorForwardVector", CallRecorder::Failure::Fault);
    EXPECT_FALSE(read_actor_forward_vector(p.pawn));
  }
  // The pointer itself stays non-null after the destroy, so this covers the liveness check and not
  // just the null case.
  p.pawn->K2_DestroyActor();
  EXPECT_FALSE(read_actor_forward_vector(p.pawn));
}

}  // namespace
}  // namespace Brask
