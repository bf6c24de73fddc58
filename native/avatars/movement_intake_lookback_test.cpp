// The intake's history look-back when no sample is old enough or the receive
// clock went back, and the chain's gait from the ENet and JSON paths.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "native/avatars/movement_intake.h"
#include "native/core/player_context.h"

namespace Brask {
namespace {

class LookBackTest : public ::testing::Test {
 protected:
  IntakeResult enet(std::uint32_t seq, std::array<float, 3> pos, std::uint16_t flags = 0, std::uint8_t gait = 0,
                    float speed = 0, std::uint8_t state = 1) {
    MovementSnapshotFields f;
    f.player_id = 7;
    f.sequence = seq;
    f.ticks = 50000 + static_cast<std::uint64_t>(now);
    f.position = pos;
    f.velocity = {speed, 0, 0};
    f.speed = speed;
    f.flags = flags;
    f.gait = gait;
    f.state_code = state;
    return apply_enet_snapshot_fields(*ctx, f, {now, static_cast<std::uint64_t>(now), 1, false});
  }

  std::unique_ptr<PlayerContext> ctx = std::make_unique<PlayerContext>();
  double now = 1000;
};

// A burst: every sample is younger than 90 ms, so none gives a velocity, until
// the first of them is old enough.
TEST_F(LookBackTest, ABurstHasNoHistoryUntilItsFirstSampleIs90MsOld) {
  for (std::uint32_t seq = 1; seq <= 40; ++seq) ASSERT_EQ(enet(seq, {0, 0, 0}), IntakeResult::kApplied);
  EXPECT_EQ(ctx->movement_samples.count, 32u);
  EXPECT_EQ(ctx->movement.sampleValid, 0);
  now += 89;
  ASSERT_EQ(enet(41, {0, 0, 0}), IntakeResult::kApplied);
  EXPECT_EQ(ctx->movement.sampleValid, 0);
  now += 1;
  ASSERT_EQ(enet(42, {9, 0, 0}), IntakeResult::kApplied);
  EXPECT_EQ(ctx->movement.sampleValid, 1);
  EXPECT_DOUBLE_EQ(ctx->movement_intake.historyAgeMs, 90.0);
  EXPECT_NEAR(ctx->movement.remoteVelocity[0], 100.0, 1e-9);
}

// The receive clock went back: the oldest sample is newer than the look-back,
// yet a later one is old enough and is the one used.
TEST_F(LookBackTest, AfterTheReceiveClockWentBackAnOldEnoughLaterSampleIsUsed) {
  ASSERT_EQ(enet(1, {0, 0, 0}), IntakeResult::kApplied);  // received at 1000
  now = 900;
  ASSERT_EQ(enet(2, {0, 0, 0}), IntakeResult::kApplied);  // received at 900
  now = 1040;
  ASSERT_EQ(enet(3, {14, 0, 0}), IntakeResult::kApplied);
  EXPECT_EQ(ctx->movement.sampleValid, 1);
  EXPECT_DOUBLE_EQ(ctx->movement_intake.historyAgeMs, 140.0);
  EXPECT_NEAR(ctx->movement.remoteVelocity[0], 100.0, 1e-9);
}

// After the ring was emptied by a timeline restart, it orders itself anew.
TEST_F(LookBackTest, ARingRefilledAfterARestartFindsItsOwnHistory) {
  ASSERT_EQ(enet(1, {0, 0, 0}), IntakeResult::kApplied);
  now = 900;
  ASSERT_EQ(enet(2, {0, 0, 0}), IntakeResult::kApplied);
  now = 5000;  // the sender's tick jumps too: the timeline restarts and the ring empties
  ASSERT_EQ(enet(3, {0, 0, 0}), IntakeResult::kApplied);
  ASSERT_EQ(ctx->movement_samples.count, 1u);
  now += 30;
  ASSERT_EQ(enet(4, {0, 0, 0}), IntakeResult::kApplied);
  EXPECT_EQ(ctx->movement.sampleValid, 0);
  now += 70;
  ASSERT_EQ(enet(5, {10, 0, 0}), IntakeResult::kApplied);
  EXPECT_EQ(ctx->movement.sampleValid, 1);
  EXPECT_DOUBLE_EQ(ctx->movement_intake.historyAgeMs, 100.0);
}

// The chain's gait while moving follows the snapshot's gait class; a stop on
// the ground walks.
TEST_F(LookBackTest, TheChainsGaitFollowsTheSnapshotsGaitClass) {
  struct Row {
    std::uint8_t gait;
    std::uint8_t chain_gait;
    const char16_t* text;
  };
  const Row rows[] = {{0, 1, u"Idle"}, {1, 1, u"Walk"}, {2, 2, u"Run"}, {3, 3, u"Sprint"}, {7, 3, u"Sprint"}};
  for (const Row& row : rows) {
    ctx = std::make_unique<PlayerContext>();
    now = 1000;
    ASSERT_EQ(enet(1, {0, 0, 0}, 2, row.gait, 200), IntakeResult::kApplied);
    EXPECT_EQ(ctx->movement_intake.chainGait, row.chain_gait) << int(row.gait);
    EXPECT_EQ(ctx->movement_intake.gait, row.text) << int(row.gait);
  }
  // Still on a ladder: stopped, so the text is idle, yet the climb keeps the
  // chain moving, at a walk.
  ctx = std::make_unique<PlayerContext>();
  ASSERT_EQ(enet(1, {0, 0, 0}, 0, 3, 0, 9), IntakeResult::kApplied);
  ASSERT_EQ(ctx->movement.reportsStop, 1);
  EXPECT_EQ(ctx->movement_intake.gait, u"Idle");
  EXPECT_EQ(ctx->movement_intake.chainMoving, 1);
  EXPECT_EQ(ctx->movement_intake.chainGait, 1);
}

// The JSON path's chain reads the gait text the record named.
TEST_F(LookBackTest, AJsonRecordsGaitTextSetsTheChainsGait) {
  const std::pair<const char*, std::uint8_t> rows[] = {{"Sprint", 3}, {"Run", 2}, {"Jog", 1}};
  for (const auto& [text, gait] : rows) {
    ctx = std::make_unique<PlayerContext>();
    JsonSnapshotFields j;
    j.x = 0;
    j.y = 0;
    j.z = 0;
    j.vx = 200;
    j.speed = 200;
    j.animation_state = std::string(text);
    ASSERT_EQ(apply_json_snapshot_fields(*ctx, j, {now, static_cast<std::uint64_t>(now), 1, false}),
              IntakeResult::kApplied);
    EXPECT_EQ(ctx->movement_intake.chainGait, gait) << text;
  }
}

// Heading along Y at a steady speed: each horizon's prediction moves Y by the
// speed times the horizon, and X and Z stay.
TEST_F(LookBackTest, TheChainPredictsEveryHorizonAlongAYHeading) {
  std::uint32_t seq = 1;
  for (int i = 0; i < 6; ++i, now += 50) {
    MovementSnapshotFields f;
    f.player_id = 7;
    f.sequence = seq++;
    f.ticks = 50000 + static_cast<std::uint64_t>(now);
    f.position = {5, static_cast<float>(i * 10), 40};
    f.yaw = 90;
    f.velocity = {0, 200, 0};
    f.speed = 200;
    f.flags = 2;
    f.gait = 2;
    ASSERT_EQ(apply_enet_snapshot_fields(*ctx, f, {now, static_cast<std::uint64_t>(now), 1, false}),
              IntakeResult::kApplied);
  }
  const auto& chain = ctx->locomotion_chain;
  const auto& at = ctx->movement_intake.position;
  const std::array<const std::array<double, 3>*, 3> horizons{&chain.prediction100, &chain.prediction200,
                                                             &chain.prediction300};
  for (std::size_t i = 0; i < horizons.size(); ++i) {
    const double s = 0.1 * static_cast<double>(i + 1);
    EXPECT_NEAR((*horizons[i])[0], at[0], 1e-6) << i;
    EXPECT_NEAR((*horizons[i])[1], at[1] + 200.0 * s, 1e-6) << i;
    EXPECT_NEAR((*horizons[i])[2], at[2], 1e-6) << i;
    EXPECT_NEAR(ctx->movement_intake.predictionYaw[i], 90.0, 1e-9) << i;
  }
  // The chain runs along its own heading: all forward, nothing to the side.
  EXPECT_NEAR(ctx->movement_intake.chainForward, 1.0, 1e-9);
  EXPECT_NEAR(ctx->movement_intake.chainRight, 0.0, 1e-9);
}

// A creeping move that the intake zeroes as at rest leaves the chain no speed,
// though the move flag keeps it from counting as stationary.
TEST_F(LookBackTest, ACreepZeroedAtRestGivesTheChainNoAnimationSpeed) {
  ASSERT_EQ(enet(1, {0, 0, 0}, 1, 1, 5), IntakeResult::kApplied);
  ASSERT_EQ(ctx->movement.remoteSpeed, 0.0);
  EXPECT_EQ(ctx->locomotion_chain.animationSpeed, 0.0);
  EXPECT_EQ(ctx->movement_intake.chainMoving, 1);
}

}  // namespace
}  // namespace Brask
