// The movement intake on a bare context: sequence order, velocity cleaning,
// stops, the sender timeline, receive timing and refusal of non-finite input.
#include "native/avatars/movement_intake.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <memory>

#include "native/core/player_context.h"

namespace Brask {
namespace {

class IntakeTest : public ::testing::Test {
 protected:
  // A snapshot at `now` whose sender tick follows the local clock.
  IntakeResult enet(std::uint32_t seq, std::array<float, 3> pos, std::array<float, 3> vel = {}, float speed = 0,
                    std::uint8_t state = 1, std::uint16_t flags = 0, std::uint8_t gait = 0) {
    MovementSnapshotFields f;
    f.player_id = 7;
    f.sequence = seq;
    f.ticks = sender_offset + static_cast<std::uint64_t>(now);
    f.position = pos;
    f.velocity = vel;
    f.speed = speed;
    f.state_code = state;
    f.flags = flags;
    f.gait = gait;
    return apply_enet_snapshot_fields(*ctx, f, clock());
  }
  IntakeClock clock() const { return {now, static_cast<std::uint64_t>(now), frame, false}; }

  std::unique_ptr<PlayerContext> ctx = std::make_unique<PlayerContext>();
  double now = 1000;
  std::uint64_t frame = 1;
  std::uint64_t sender_offset = 50000;
};

TEST_F(IntakeTest, AStaleSequenceIsDroppedAndZeroIsAcceptedFirst) {
  EXPECT_EQ(enet(0, {0, 0, 0}), IntakeResult::kApplied);
  now += 50;
  EXPECT_EQ(enet(5, {1, 0, 0}), IntakeResult::kApplied);
  now += 50;
  EXPECT_EQ(enet(7, {2, 0, 0}), IntakeResult::kApplied);
  now += 50;
  EXPECT_EQ(enet(6, {3, 0, 0}), IntakeResult::kStale);
  EXPECT_EQ(ctx->movement.remoteSequence, 7.0);
  EXPECT_EQ(ctx->movement_intake.position[0], 2.0);
  EXPECT_EQ(ctx->movement_samples.count, 3u);
}

TEST_F(IntakeTest, AFirstSnapshotWithAnImplausibleVelocityIsZeroedByTheSpikeCheck) {
  ASSERT_EQ(enet(1, {0, 0, 0}, {300, 0, 0}, 20), IntakeResult::kApplied);
  EXPECT_EQ(ctx->movement.remoteVelocity[0], 0.0);
  EXPECT_EQ(ctx->movement.remoteSpeed, 0.0);
  EXPECT_EQ(ctx->movement_intake.spike, 1);
}

TEST_F(IntakeTest, AnIdlePlayerWithoutHistoryMotionStopsAtOnce) {
  for (std::uint32_t s = 1; s <= 4; ++s) {
    ASSERT_EQ(enet(s, {10, 10, 0}, {40, 0, 0}, 40), IntakeResult::kApplied);
    now += 50;
  }
  EXPECT_EQ(ctx->movement.remoteSpeed, 0.0);
  EXPECT_EQ(ctx->movement.remoteVelocity[0], 0.0);
  EXPECT_EQ(ctx->movement.reportsStop, 1);
  EXPECT_EQ(ctx->movement_intake.gait, RC::StringType(STR("Idle")));
}

TEST_F(IntakeTest, AReportedSpeedOutlivesStoppedMotionFor220Ms) {
  // Moving with input (bit 1) until t=1200, then standing still while still reporting speed 100.
  std::uint32_t seq = 1;
  for (int i = 0; i < 5; ++i, now += 50) enet(seq++, {static_cast<float>(i * 5), 0, 0}, {100, 0, 0}, 100, 1, 2);
  const float x = 20;
  const double stop_started = now;
  for (; now < stop_started + 500; now += 50) {
    enet(seq++, {x, 0, 0}, {100, 0, 0}, 100, 1, 2);
    const double since = ctx->progression.stationarySinceMs == 0 ? 0 : now - ctx->progression.stationarySinceMs;
    if (ctx->progression.stationarySinceMs != 0 && since < 220) {
      EXPECT_EQ(ctx->movement.remoteSpeed, 100.0) << "at " << now;
      EXPECT_EQ(ctx->movement.reportsStop, 0);
    }
    if (ctx->progression.stationarySinceMs != 0 && since >= 220) {
      EXPECT_EQ(ctx->movement.remoteSpeed, 0.0) << "at " << now;
      EXPECT_EQ(ctx->movement.reportsStop, 1);
    }
  }
  EXPECT_EQ(ctx->movement.reportsStop, 1);
}

TEST_F(IntakeTest, AStillLadderSnapshotStopsEvenWithReportedVelocity) {
  ASSERT_EQ(enet(1, {0, 0, 0}, {0, 0, 5}, 0, 9, 0x20), IntakeResult::kApplied);
  EXPECT_EQ(ctx->movement.reportsStop, 1);
  EXPECT_EQ(ctx->movement.remoteVelocity[2], 0.0);
  EXPECT_EQ(ctx->movement.remoteSpeed, 0.0);
}

TEST_F(IntakeTest, StateThirteenAndAboveReadsAsWalkingAndZeroStays) {
  enet(1, {0, 0, 0}, {}, 0, 13);
  EXPECT_EQ(ctx->movement.remoteMovementState, 1);
  now += 50;
  enet(2, {0, 0, 0}, {}, 0, 0);
  EXPECT_EQ(ctx->movement.remoteMovementState, 0);
}

TEST_F(IntakeTest, TheSenderTimelineRestartsOnAJumpAbove1500Ms) {
  for (std::uint32_t s = 1; s <= 32; ++s, now += 50) enet(s, {0, 0, 0});
  ASSERT_EQ(ctx->movement_samples.count, 32u);
  sender_offset += 1450;  // a jump of exactly 1500 ms is kept
  enet(40, {0, 0, 0});
  EXPECT_EQ(ctx->server_timeline.serverTimelineResets, 0u);
  EXPECT_EQ(ctx->movement_samples.count, 32u);
  now += 50;
  sender_offset += 1451;  // 1501 ms
  enet(41, {0, 0, 0});
  EXPECT_EQ(ctx->server_timeline.serverTimelineResets, 1u);
  EXPECT_EQ(ctx->movement_samples.count, 1u);
  EXPECT_EQ(ctx->movement_samples.head, 0u);
}

// After a jump the sender's new clock is the reference: the next snapshot
// adds to the history instead of restarting it again.
TEST_F(IntakeTest, AfterAJumpTheTimelineFollowsTheSendersNewClock) {
  for (std::uint32_t s = 1; s <= 3; ++s, now += 50) enet(s, {0, 0, 0});
  sender_offset += 2000;
  enet(4, {0, 0, 0});
  ASSERT_EQ(ctx->server_timeline.serverTimelineResets, 1u);
  const double jumped_at = now;
  now += 50;
  enet(5, {0, 0, 0});
  EXPECT_EQ(ctx->server_timeline.serverTimelineResets, 1u);
  EXPECT_EQ(ctx->movement_samples.count, 2u);
  EXPECT_DOUBLE_EQ(ctx->movement_samples.samples[1].sample_ms, jumped_at + 50);
}

TEST_F(IntakeTest, MappedSampleTimesOnlyRiseAndTheRingKeepsTheNewest32) {
  for (std::uint32_t s = 1; s <= 40; ++s) {
    now += (s % 3 == 0) ? 80 : 30;
    enet(s, {static_cast<float>(s), 0, 0});
  }
  const auto& ring = ctx->movement_samples;
  ASSERT_EQ(ring.count, 32u);
  double last = -1;
  for (std::uint32_t i = 0; i < ring.count; ++i) {
    const auto& s = ring.samples[(ring.head + i) % 32];
    EXPECT_GT(s.sample_ms, last);
    last = s.sample_ms;
    EXPECT_EQ(s.position[0], 9.0 + i);
  }
}

TEST_F(IntakeTest, ReceiveTimingCountsOutliersAndSettlesOnASteadyInterval) {
  const struct {
    double interval;
    bool outlier;
  } cases[] = {{3, true}, {300, true}, {std::numeric_limits<double>::quiet_NaN(), true}, {50, false}};
  for (const auto& c : cases) {
    auto fresh = std::make_unique<PlayerContext>();
    update_receive_timing_of(*fresh, c.interval, false);
    EXPECT_EQ(fresh->timing_samples.timingOutliers, c.outlier ? 1u : 0u) << c.interval;
    EXPECT_EQ(fresh->timing_samples.timingSamples, c.outlier ? 0u : 1u) << c.interval;
  }
  for (int i = 0; i < 400; ++i) update_receive_timing_of(*ctx, 50, false);
  EXPECT_NEAR(ctx->net_timing.targetRenderDelayMs, 75.5, 1e-9);
  EXPECT_NEAR(ctx->net_timing.renderDelayMs, 75.5, 0.01);
  // A late arrival raises the mean by 0.18 of its excess and the jitter by 0.14.
  auto late = std::make_unique<PlayerContext>();
  update_receive_timing_of(*late, 50, false);
  update_receive_timing_of(*late, 100, false);
  EXPECT_NEAR(late->net_timing.receiveIntervalEmaMs, 59.0, 1e-9);
  EXPECT_NEAR(late->net_timing.receiveJitterEmaMs, 7.0, 1e-9);
  EXPECT_NEAR(late->net_timing.targetRenderDelayMs, 59.0 * 1.35 + 7.0 * 2.5 + 8.0, 1e-9);
  auto fixed = std::make_unique<PlayerContext>();
  update_receive_timing_of(*fixed, 50, true);
  EXPECT_EQ(fixed->net_timing.renderDelayMs, 55.0);
  EXPECT_EQ(fixed->movement.receiveIntervalMs, 50.0);
}

TEST_F(IntakeTest, NonFiniteSnapshotsAreRefusedAndNonFiniteVelocitiesBecomeZero) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  EXPECT_EQ(enet(1, {nan, 0, 0}), IntakeResult::kNonFinite);
  EXPECT_EQ(enet(1, {0, 0, inf}), IntakeResult::kNonFinite);
  MovementSnapshotFields f;
  f.sequence = 1;
  f.yaw = nan;
  EXPECT_EQ(apply_enet_snapshot_fields(*ctx, f, clock()), IntakeResult::kNonFinite);
  EXPECT_EQ(ctx->server_timeline.remoteSnapshotSeen, 0);
  EXPECT_EQ(ctx->movement.remoteSequence, -1.0);

  ASSERT_EQ(enet(2, {1, 2, 3}, {nan, inf, -inf}, nan), IntakeResult::kApplied);
  for (double v : ctx->movement.remoteVelocity) EXPECT_TRUE(std::isfinite(v));
  EXPECT_TRUE(std::isfinite(ctx->movement.remoteSpeed));
}

TEST_F(IntakeTest, JsonSnapshotsTakeTheNextSequenceAndNeedAFullPosition) {
  JsonSnapshotFields j;
  j.x = 1;
  j.y = 2;
  EXPECT_EQ(apply_json_snapshot_fields(*ctx, j, clock()), IntakeResult::kMissingPosition);
  j.z = 3;
  EXPECT_EQ(apply_json_snapshot_fields(*ctx, j, clock()), IntakeResult::kApplied);
  EXPECT_EQ(ctx->movement.remoteSequence, 0.0);
  now += 33;
  EXPECT_EQ(apply_json_snapshot_fields(*ctx, j, clock()), IntakeResult::kApplied);
  EXPECT_EQ(ctx->movement.remoteSequence, 1.0);
  j.sequence = 1;
  EXPECT_EQ(apply_json_snapshot_fields(*ctx, j, clock()), IntakeResult::kStale);
  j.sequence = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(apply_json_snapshot_fields(*ctx, j, clock()), IntakeResult::kNonFinite);
  j.sequence = 5;
  j.timestamp = std::numeric_limits<double>::infinity();
  j.animation_state = "Run";
  EXPECT_EQ(apply_json_snapshot_fields(*ctx, j, clock()), IntakeResult::kApplied);
  EXPECT_EQ(ctx->movement_intake.remoteTick, 0.0);
  EXPECT_EQ(ctx->movement_intake.gait, RC::StringType(STR("Run")));
  EXPECT_EQ(ctx->movement_samples.count, 3u);
}

TEST_F(IntakeTest, JsonSlowSnapshotsDeriveVelocityFromTravelledDistance) {
  JsonSnapshotFields j;
  j.x = 0;
  j.y = 0;
  j.z = 0;
  j.timestamp = 1000;
  apply_json_snapshot_fields(*ctx, j, clock());
  now += 100;
  j.x = 20;  // 20 units in 100 ms of sender time
  j.timestamp = 1100;
  apply_json_snapshot_fields(*ctx, j, clock());
  EXPECT_NEAR(ctx->movement.remoteVelocity[0], 200.0, 1e-9);
  EXPECT_NEAR(ctx->movement.remoteSpeed, 200.0, 1e-9);
  EXPECT_EQ(ctx->movement_intake.velocityDerived, 1);
}

// A JSON record that pauses within 160 ms of a fast one bridges with the held
// velocity, and the flag says it did not come from the record.
TEST_F(IntakeTest, AJsonPauseBridgesWithTheHeldVelocityAndFlagsItDerived) {
  JsonSnapshotFields j;
  j.x = 0;
  j.y = 0;
  j.z = 0;
  j.vx = 100;
  apply_json_snapshot_fields(*ctx, j, clock());
  EXPECT_EQ(ctx->movement_intake.velocityDerived, 0);
  now += 50;
  j.vx = 0;
  apply_json_snapshot_fields(*ctx, j, clock());
  EXPECT_EQ(ctx->movement.remoteVelocity[0], 100.0);
  EXPECT_EQ(ctx->movement_intake.velocityDerived, 1);
}

// Finite JSON heights far apart: their difference overflows. The derived
// velocity must not carry the infinity into the kept velocities, from where a
// later spike would put it back in use.
TEST_F(IntakeTest, AnOverflowingJsonHeightJumpLeavesEveryKeptVelocityFinite) {
  JsonSnapshotFields j;
  j.x = 0;
  j.y = 0;
  j.z = -1.7e308;
  apply_json_snapshot_fields(*ctx, j, clock());
  now += 33;
  j.x = 5;  // a walk of 150 units/s on the ground, a jump out of range in height
  j.z = 1.7e308;
  ASSERT_EQ(apply_json_snapshot_fields(*ctx, j, clock()), IntakeResult::kApplied);
  auto all_finite = [](const std::array<double, 3>& v) {
    return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
  };
  EXPECT_TRUE(all_finite(ctx->movement.remoteVelocity));
  EXPECT_TRUE(all_finite(ctx->movement.lastGoodAnimVelocity));
  EXPECT_TRUE(all_finite(ctx->movement_intake.heldVelocity));
  now += 33;
  j.vx = 5000;  // a spike: the last good velocity comes back
  j.speed = 10;
  ASSERT_EQ(apply_json_snapshot_fields(*ctx, j, clock()), IntakeResult::kApplied);
  EXPECT_TRUE(all_finite(ctx->movement.lastGoodAnimVelocity));
  EXPECT_TRUE(all_finite(ctx->movement.remoteVelocity));
  // A yaw far out of any turn still heads somewhere.
  now += 33;
  j.vx.reset();
  j.speed = 300;
  j.yaw = 1.7e308;
  ASSERT_EQ(apply_json_snapshot_fields(*ctx, j, clock()), IntakeResult::kApplied);
  EXPECT_TRUE(all_finite(ctx->movement_intake.chainVelocity));
  EXPECT_TRUE(all_finite(ctx->movement_intake.chainAcceleration));
  EXPECT_TRUE(all_finite(ctx->locomotion_chain.prediction300));
  EXPECT_NEAR(std::hypot(ctx->movement_intake.chainVelocity[0], ctx->movement_intake.chainVelocity[1]), 300.0, 1e-6);
}

TEST_F(IntakeTest, TheLocomotionChainPredictsAlongTheHeading) {
  std::uint32_t seq = 1;
  for (int i = 0; i < 6; ++i, now += 50) enet(seq++, {static_cast<float>(i * 10), 0, 0}, {200, 0, 0}, 200, 1, 2, 2);
  EXPECT_NEAR(ctx->locomotion_chain.animationSpeed, 200.0, 1e-9);
  EXPECT_EQ(ctx->movement_intake.chainGait, 2);
  EXPECT_NEAR(ctx->locomotion_chain.prediction100[0], ctx->movement_intake.position[0] + 20.0, 1e-6);
  EXPECT_NEAR(ctx->movement_intake.chainForward, 1.0, 1e-9);
}

// Sample times follow the sender's clock from its first snapshot on, so a
// late arrival does not bend the history's spacing.
TEST_F(IntakeTest, SampleTimesFollowTheSendersClockFromTheFirstSnapshot) {
  ASSERT_EQ(enet(1, {0, 0, 0}), IntakeResult::kApplied);
  now += 50;
  sender_offset -= 17;  // sent 33 ms after the first, arrived 50 ms after it
  ASSERT_EQ(enet(2, {1, 0, 0}), IntakeResult::kApplied);
  EXPECT_DOUBLE_EQ(ctx->movement_samples.samples[1].sample_ms, 1033.0);
}

// Both planar components of a rejected spike go, not only the X one.
TEST_F(IntakeTest, ASpikeInEitherPlanarComponentIsZeroed) {
  const std::array<std::array<float, 3>, 2> spikes = {{{300, 0, 0}, {0, 300, 0}}};
  for (const auto& v : spikes) {
    ctx = std::make_unique<PlayerContext>();
    ASSERT_EQ(enet(1, {0, 0, 0}, v, 20), IntakeResult::kApplied);
    EXPECT_EQ(ctx->movement.remoteVelocity[0], 0.0) << v[1];
    EXPECT_EQ(ctx->movement.remoteVelocity[1], 0.0) << v[1];
    EXPECT_EQ(ctx->movement_intake.spike, 1);
  }
}

// Without a sample 90 ms old, the move since the last snapshot gives the
// velocity of a player that reports none.
TEST_F(IntakeTest, AMoveSinceTheLastSnapshotGivesTheVelocityWithoutOlderHistory) {
  ASSERT_EQ(enet(1, {0, 0, 0}, {}, 0, 1, 1), IntakeResult::kApplied);
  now += 40;
  ASSERT_EQ(enet(2, {10, 0, 0}, {}, 0, 1, 1), IntakeResult::kApplied);
  EXPECT_EQ(ctx->movement_intake.velocityDerived, 1);
  EXPECT_NEAR(ctx->movement.remoteSpeed, 250.0, 1e-9);
  EXPECT_NEAR(ctx->movement.remoteVelocity[0], 250.0, 1e-9);
}

// The history look-back gives each axis its own velocity: a walker going up
// a slope climbs at its own rate, not at its forward rate.
TEST_F(IntakeTest, TheHistoryVelocityKeepsEachAxisApart) {
  for (std::uint32_t s = 1; s <= 4; ++s, now += 50) {
    const float t = static_cast<float>(s) * 0.05F;
    ASSERT_EQ(enet(s, {120 * t, 50 * t, 30 * t}, {}, 0, 1, 1), IntakeResult::kApplied);
  }
  EXPECT_EQ(ctx->movement_intake.velocityDerived, 1);
  EXPECT_NEAR(ctx->movement.remoteVelocity[0], 120.0, 1e-3);
  EXPECT_NEAR(ctx->movement.remoteVelocity[1], 50.0, 1e-3);
  EXPECT_NEAR(ctx->movement.remoteVelocity[2], 30.0, 1e-3);
}

// Only a climber's height counts toward moving: drifts too short on the
// ground (about 0.5 units in 100 ms, under 0.55) give a climber its velocity
// when they reach 0.55 in space, and never a walker.
TEST_F(IntakeTest, OnlyAClimbersHeightCountsTowardTheHistoryMove) {
  struct Case {
    const char* name;
    std::uint8_t state;
    std::uint16_t flags;
    std::array<double, 3> moved;  // in the 100 ms the look-back spans
    bool derived;
  };
  const Case cases[] = {
      {"climbing, 0.57 in space", 2, 0, {0.35, 0.38, 0.25}, true},
      {"climbing, 0.58 in space", 2, 0, {0.4, 0.3, 0.3}, true},
      {"climbing, 0.54 in space", 2, 0, {0.45, 0.25, 0.17}, false},
      {"walking with input", 1, 1, {0.4, 0.3, 0.3}, false},
  };
  for (const Case& c : cases) {
    ctx = std::make_unique<PlayerContext>();
    now = 1000;
    for (std::uint32_t s = 1; s <= 4; ++s, now += 50) {
      const double half = static_cast<double>(s) / 2;
      const std::array<float, 3> at{static_cast<float>(c.moved[0] * half), static_cast<float>(c.moved[1] * half),
                                    static_cast<float>(c.moved[2] * half)};
      ASSERT_EQ(enet(s, at, {}, 0, c.state, c.flags), IntakeResult::kApplied) << c.name;
    }
    EXPECT_EQ(ctx->movement_intake.velocityDerived, c.derived ? 1 : 0) << c.name;
    EXPECT_EQ(ctx->movement.reportsMove, c.derived ? 1 : 0) << c.name;
    if (c.derived) {
      for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR(ctx->movement.remoteVelocity[i], c.moved[i] * 10, 1e-3) << c.name;
    }
  }
}

// A walking player with input held whose position pauses for a snapshot keeps
// its last velocity for up to 140 ms instead of stopping at once.
TEST_F(IntakeTest, AWalkingPlayersPauseKeepsTheHeldVelocityBriefly) {
  ASSERT_EQ(enet(1, {0, 0, 0}, {200, 0, 0}, 200, 1, 1), IntakeResult::kApplied);
  now += 50;
  ASSERT_EQ(enet(2, {0, 0, 0}, {}, 0, 1, 1), IntakeResult::kApplied);
  EXPECT_EQ(ctx->movement.remoteSpeed, 200.0);
  EXPECT_EQ(ctx->movement.remoteVelocity[0], 200.0);
}

// A JSON record without a rotation faces along X: every angle it lacks is 0.
TEST_F(IntakeTest, AJsonSnapshotWithoutARotationHasEveryAngleZero) {
  ctx->movement.pitch = ctx->movement.yaw = ctx->movement.roll = 45;
  JsonSnapshotFields j;
  j.x = 1;
  j.y = 2;
  j.z = 3;
  ASSERT_EQ(apply_json_snapshot_fields(*ctx, j, clock()), IntakeResult::kApplied);
  EXPECT_EQ(ctx->movement.pitch, 0.0);
  EXPECT_EQ(ctx->movement.yaw, 0.0);
  EXPECT_EQ(ctx->movement.roll, 0.0);
}

}  // namespace
}  // namespace Brask
