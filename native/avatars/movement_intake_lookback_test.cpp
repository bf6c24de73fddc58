// The intake's history look-back when no sample is old enough or the receive
// clock went back, and the chain's gait from the ENet and JSON paths.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <memory>
#include <random>
#include <vector>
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

namespace Brask {
namespace {

// Every value the intake and the chain leave behind, as bits, so two contexts
// can be compared exactly (NaN included).
std::vector<std::uint64_t> intake_image(const PlayerContext& c) {
  std::vector<std::uint64_t> out;
  auto d = [&](double v) { out.push_back(std::bit_cast<std::uint64_t>(v)); };
  auto d3 = [&](const std::array<double, 3>& v) { for (double x : v) d(x); };
  auto u = [&](std::uint64_t v) { out.push_back(v); };
  const auto& mv = c.movement;
  u(mv.velocitySpikeRejected), d(mv.receiveIntervalMs), d(mv.speed), d3(mv.lastGoodAnimVelocity);
  u(mv.remoteMovementState), d(mv.pitch), d(mv.yaw), d(mv.roll);
  u(mv.reportsMove), u(mv.reportsStop), u(mv.sampleValid), d(mv.remoteSequence), d(mv.remoteSpeed);
  d3(mv.remoteVelocity), u(mv.lastRestFrame), u(mv.lastMotionFrame);
  const auto& in = c.movement_intake;
  d3(in.position), d(in.remoteTick), d(in.currentSampleMs), u(in.action), u(in.climbType), u(in.flags);
  u(in.gaitClass);
  for (auto ch : in.gait) u(static_cast<std::uint64_t>(ch));
  u(in.previous.valid), d(in.previous.receive_ms), d(in.previous.sample_ms), d3(in.previous.position);
  d3(in.heldVelocity), d(in.heldSpeed), u(in.heldTick), u(in.heldTickValid), u(in.velocityDerived), u(in.spike);
  d(in.velocityMagnitude), d(in.speedDifference), d(in.derivedDistance), d(in.derivedSpeed), d(in.historyAgeMs);
  d(in.receiveMs), u(in.receiveValid), u(in.receiveTick), u(in.receiveFrame);
  d(in.chainTimeMs), u(in.chainTimeValid), d3(in.chainVelocity), d3(in.chainAcceleration), d(in.chainYaw);
  d(in.chainPreviousYaw), d(in.chainForward), d(in.chainRight), d(in.chainSpeedFraction);
  d(in.chainHeading[0]), d(in.chainHeading[1]), u(in.chainSpike), u(in.chainMoving), u(in.chainGait);
  d(in.lastMotionMs), d3(in.predictionYaw), u(in.recentHead), u(in.recentCount);
  for (const auto& r : in.recent) d(r.t), d(r.x), d(r.y), d(r.z), d(r.yaw);
  const auto& ch = c.locomotion_chain;
  d(ch.animationSpeed), d(ch.heading), d(ch.acceleration), d(ch.yawRate);
  d3(ch.prediction100), d3(ch.prediction200), d3(ch.prediction300);
  const auto& ring = c.movement_samples;
  u(ring.count), u(ring.head);
  for (const auto& s : ring.samples) {
    d(s.receive_ms), d(s.sample_ms), d3(s.position), d(s.yaw), d3(s.velocity), d(s.speed);
    u(s.state_code), u(s.gait_class), u(s.flags);
  }
  const auto& t = c.server_timeline;
  u(t.remoteSnapshotSeen), u(t.serverTimelineInitialized), u(t.lastRemoteTick), d(t.serverTimelineOffsetMs);
  d(t.lastSampleMs), u(t.serverTimelineRebases), u(t.serverTimelineResets);
  d(c.progression.stationarySinceMs);
  return out;
}

// A hostile stream (receive clock steps of exactly 90 ms and around it, equal
// times, the clock going back, NaN and infinite clocks, sender restarts, ring
// wrap-around, odd velocities, yaws and gaits, JSON records in between) gives
// the same result as one whose history is walked every time.
TEST(LookBackDifferentialTest, SkippingTheWalkLeavesEverythingAsWalkingDoes) {
  const double steps[] = {0, 0, 1, 16.6, 30, 33.3, 45, 89.999, 90, 90, 90.0000001, 100, 140, 259.9, 260, 261,
                          -0.5, -40, -120, 1e-9};
  const float odd[] = {0, -0.0f, 1e-30f, 5, 12, 18, 35, 200, 281, 1200, 1201, 1e30f, -300, NAN, INFINITY};
  const float yaws[] = {0, -0.0f, 180, -180, 179.99f, 180.01f, 540, -725, 1e7f, 90};
  std::uint64_t skipped = 0, walked = 0;
  for (std::uint32_t seed = 1; seed <= 24; ++seed) {
    std::mt19937 rng(seed);
    auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
    auto subject = std::make_unique<PlayerContext>();
    auto walker = std::make_unique<PlayerContext>();
    double now = 1000, tick = 70000;
    std::array<float, 3> pos{0, 0, 0};
    for (std::uint32_t seq = 1; seq <= 300; ++seq) {
      // Odd seeds' clocks also go back; even seeds' only go forward or stay.
      // Every third seed is a burst: mostly steps far below the look-back.
      const double step = steps[pick(std::size(steps))] * (seed % 3 == 0 && pick(8) != 0 ? 0.05 : 1.0);
      now += seed % 2 == 1 || step >= 0 ? step : -step;
      if (seed % 5 == 0 && pick(97) == 0) now = pick(2) ? NAN : INFINITY;
      else if (!std::isfinite(now)) now = 2000.0 * seed;
      tick += pick(40) == 0 ? 5000.0 : 33.0;
      for (auto& p : pos) p += static_cast<float>(static_cast<int>(pick(41)) - 20) * (pick(9) == 0 ? 8.0f : 0.3f);
      const auto& ring = subject->movement_samples;
      const bool skips = ring.receiveOrdered && ring.count > 0 &&
                         ring.samples[ring.head % kSampleRingSize].receive_ms > now - 90.0;
      ++(skips ? skipped : walked);
      walker->movement_samples.receiveOrdered = 0;  // always walk
      const IntakeClock clock{now, static_cast<std::uint64_t>(seq) * 16, seq, pick(5) == 0};
      if (pick(11) == 0) {
        JsonSnapshotFields j;
        j.x = pos[0], j.y = pos[1], j.z = pos[2];
        j.vx = odd[pick(std::size(odd))];
        j.speed = odd[pick(std::size(odd))];
        j.yaw = yaws[pick(std::size(yaws)) % 9];
        const char* texts[] = {"Sprint", "Run", "Walk", "Idle", "sprint", "RUN", "", "Run "};
        j.animation_state = std::string(texts[pick(std::size(texts))]);
        ASSERT_EQ(apply_json_snapshot_fields(*subject, j, clock), apply_json_snapshot_fields(*walker, j, clock));
      } else {
        MovementSnapshotFields f;
        f.player_id = 3;
        f.sequence = pick(13) == 0 ? seq - 2 : seq;
        f.ticks = pick(29) == 0 ? 0 : static_cast<std::uint64_t>(tick);
        f.position = pos;
        f.yaw = yaws[pick(std::size(yaws))];
        f.pitch = yaws[pick(std::size(yaws))];
        f.velocity = {odd[pick(std::size(odd))], odd[pick(std::size(odd))], odd[pick(std::size(odd))]};
        f.speed = odd[pick(std::size(odd))];
        f.flags = static_cast<std::uint16_t>(rng());
        f.gait = static_cast<std::uint8_t>(pick(6));
        f.state_code = static_cast<std::uint8_t>(pick(15));
        ASSERT_EQ(apply_enet_snapshot_fields(*subject, f, clock), apply_enet_snapshot_fields(*walker, f, clock));
      }
      ASSERT_EQ(intake_image(*subject), intake_image(*walker)) << "seed " << seed << " seq " << seq;
    }
  }
  // Both ways were taken often enough for the comparison to mean something.
  EXPECT_GT(skipped, 300u);
  EXPECT_GT(walked, 1000u);
}

}  // namespace
}  // namespace Brask
