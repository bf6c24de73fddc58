// The placement core's numeric cases, and a seeded stream of snapshots through
// the intake and placement that must keep the proxy near the true path.
#include "native/avatars/proxy_placement.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <deque>
#include <memory>
#include <random>
#include <vector>

#include "native/avatars/movement_intake.h"
#include "native/core/player_context.h"

namespace Brask {
namespace {

MovementSamplesGroup history_of(std::initializer_list<std::pair<double, std::uint8_t>> entries) {
  MovementSamplesGroup h;
  double x = 0;
  for (const auto& [t, state] : entries) {
    MovementSample& s = h.samples[h.count++];
    s.sample_ms = t;
    s.position = {x, 0, 0};
    s.velocity = {1000, 0, 0};
    s.state_code = state;
    x += 100;
  }
  return h;
}

TEST(PlacementTarget, EnetInterpolatesBetweenTheEntriesAroundTheRenderTime) {
  const auto h = history_of({{100, 1}, {150, 1}, {200, 1}});
  PlacementInput in;
  in.transport = ProxyTransport::kEnet;
  in.history = &h;
  in.now_ms = 230;
  in.render_delay_ms = 55;  // render time 175
  const auto t = resolve_placement_target(in);
  EXPECT_TRUE(t.interpolated);
  EXPECT_DOUBLE_EQ(t.interpolation_alpha, 0.5);
  EXPECT_DOUBLE_EQ(t.pose.location[0], 150.0);
}

TEST(PlacementTarget, EnetExtrapolatesOnlyMovingStatesAndAtMost120Ms) {
  const struct {
    std::uint8_t state;
    double after_newest;
    double expected_ms;
  } cases[] = {{1, 30, 0}, {3, 30, 30}, {3, 500, 120}};
  for (const auto& c : cases) {
    const auto h = history_of({{100, 1}, {200, c.state}});
    PlacementInput in;
    in.transport = ProxyTransport::kEnet;
    in.history = &h;
    in.render_delay_ms = 55;
    in.now_ms = 200 + c.after_newest + 55;
    const auto t = resolve_placement_target(in);
    EXPECT_FALSE(t.interpolated);
    EXPECT_DOUBLE_EQ(t.extrapolation_ms, c.expected_ms) << int(c.state) << " " << c.after_newest;
    EXPECT_DOUBLE_EQ(t.pose.location[0], 100.0 + c.expected_ms) << int(c.state);
  }
}

TEST(PlacementTarget, RawUdpBlendsWithA35MsLeadAndExtrapolatesFromReceipt) {
  PlacementInput in;
  in.transport = ProxyTransport::kRawUdp;
  in.received_ms = 1000;
  in.previous_valid = true;
  in.previous_received_ms = 950;
  in.previous.location = {0, 0, 0};
  in.latest.location = {100, 0, 0};
  in.velocity = {200, 0, 0};
  in.speed = 200;
  in.now_ms = 1010;
  const auto t = resolve_placement_target(in);
  EXPECT_DOUBLE_EQ(t.interpolation_alpha, 0.5);
  // The blend's 50 plus 10 ms of velocity on top.
  EXPECT_DOUBLE_EQ(t.pose.location[0], 52.0);
  EXPECT_DOUBLE_EQ(t.snapshot_age_ms, 10.0);
}

// Past the newest snapshot raw UDP carries a moving player on by its velocity,
// moving by its speed or by a movement flag; the rest of the pose stays.
TEST(PlacementTarget, RawUdpExtrapolatesPastTheNewestOnlyWhatMoves) {
  const struct {
    double speed;
    std::uint16_t flags;
    double expected_ms;
  } cases[] = {{200, 0, 65}, {0, 1, 65}, {0, 0, 0}};
  for (const auto& c : cases) {
    PlacementInput in;
    in.transport = ProxyTransport::kRawUdp;
    in.received_ms = 1000;
    in.previous_valid = true;
    in.previous_received_ms = 950;
    in.previous.location = {0, 0, 0};
    in.latest.location = {100, 0, 0};
    in.latest.pitch = 5;
    in.latest.yaw = 30;
    in.velocity = {200, 0, 0};
    in.speed = c.speed;
    in.movement_state = 1;
    in.flags = c.flags;
    in.now_ms = 1100;  // 2.3 windows after the previous, less the lead
    const auto t = resolve_placement_target(in);
    EXPECT_DOUBLE_EQ(t.extrapolation_ms, c.expected_ms) << c.speed << " " << c.flags;
    if (c.expected_ms == 0) continue;
    EXPECT_DOUBLE_EQ(t.pose.location[0], 100.0 + 200 * 0.065) << c.speed;
    EXPECT_DOUBLE_EQ(t.pose.pitch, 5.0);
    EXPECT_DOUBLE_EQ(t.pose.yaw, 30.0);
  }
}

TEST(PlacementTarget, TheFileTransportUsesTheLatestSnapshotAsIs) {
  PlacementInput in;
  in.latest.location = {5, 6, 7};
  in.velocity = {500, 0, 0};
  in.speed = 500;
  in.received_ms = 100;
  in.now_ms = 200;
  const auto t = resolve_placement_target(in);
  EXPECT_EQ(t.pose.location, (Vec3d{5, 6, 7}));
  EXPECT_EQ(t.snapshot_age_ms, 0.0);
}

TEST(PlacementTarget, AMissingYawComesFromTheVelocity) {
  PlacementInput in;
  in.velocity = {0, 100, 0};
  in.speed = 100;
  EXPECT_DOUBLE_EQ(resolve_placement_target(in).pose.yaw, 90.0);
  in.speed = 30;
  EXPECT_DOUBLE_EQ(resolve_placement_target(in).pose.yaw, 0.0);
}

TEST(PlacementSmoothing, LargeCorrectionsSnapByTransport) {
  const struct {
    ProxyTransport transport;
    double correction;
    bool snaps;
  } cases[] = {{ProxyTransport::kEnet, 950, true},
               {ProxyTransport::kFile, 950, true},
               {ProxyTransport::kEnet, 600, false},
               {ProxyTransport::kFile, 600, true}};
  for (const auto& c : cases) {
    SmoothingState st;
    SmoothingInput in;
    in.transport = c.transport;
    in.now_ms = 1000;
    // The first placement is a snap whatever the transport.
    EXPECT_TRUE(smooth_toward(st, PlacementPose{}, in).snapped);
    in.now_ms = 1016;
    PlacementPose target;
    target.location = {c.correction, 0, 0};
    const auto step = smooth_toward(st, target, in);
    EXPECT_EQ(step.snapped, c.snaps) << c.correction;
    EXPECT_DOUBLE_EQ(step.correction_distance, c.correction);
    if (!c.snaps) {
      EXPECT_LT(st.pose.location[0], c.correction);
    }
  }
}

TEST(PlacementSmoothing, LowLatencyStepsAreLimitedByTheCatchUpSpeed) {
  SmoothingState st;
  SmoothingInput in;
  in.transport = ProxyTransport::kRawUdp;
  in.now_ms = 1000;
  smooth_toward(st, PlacementPose{}, in);
  in.now_ms = 1020;  // dt 0.02 s, reference 220: limit max(12, 0.02 * 220 * 1.45 + 8) = 14.38
  PlacementPose target;
  target.location = {300, 0, 0};
  smooth_toward(st, target, in);
  EXPECT_NEAR(st.pose.location[0], 14.38, 1e-9);
  // A correction within the limit closes by 1 - e^(-25 dt).
  in.now_ms = 1040;
  const double from = st.pose.location[0];
  target.location = {from + 5, 0, 0};
  smooth_toward(st, target, in);
  EXPECT_NEAR(st.pose.location[0], from + 5 * (1 - std::exp(-0.5)), 1e-9);
}

TEST(PlacementAngles, LerpTakesTheShortWayRound) {
  EXPECT_DOUBLE_EQ(lerp_angle_degrees(170, -170, 0.5), 180.0);
  EXPECT_DOUBLE_EQ(lerp_angle_degrees(-170, 170, 0.25), -175.0);
  EXPECT_DOUBLE_EQ(lerp_angle_degrees(10, 30, 0.5), 20.0);
}

TEST(PlacementMotion, MeasuredSpeedAndTheGaitFloor) {
  MotionSampleState st;
  EXPECT_FALSE(sample_proxy_motion(st, {0, 0, 0}, 1000).moving);
  const auto m = sample_proxy_motion(st, {10, 0, 0}, 1050);
  EXPECT_DOUBLE_EQ(m.speed, 200.0);
  EXPECT_TRUE(m.moving);
  EXPECT_DOUBLE_EQ(sample_proxy_motion(st, {10 + 600, 0, 0}, 1100).speed, 0.0);  // a jump is no sample

  LocomotionInput in;
  in.flags = 1;
  in.gait_run = true;
  const auto floor = locomotion_from_motion(in);
  EXPECT_DOUBLE_EQ(floor.speed, 48.0);
  EXPECT_TRUE(floor.moving);
  in.velocity_measured = in.treated_as_standing = true;
  EXPECT_FALSE(locomotion_from_motion(in).moving);
  in = {};
  in.measured = {300, true};
  in.hit_reaction_hold = true;
  EXPECT_FALSE(locomotion_from_motion(in).moving);
  in.movement_state = 3;
  in.snapshot_speed = 2000;
  EXPECT_DOUBLE_EQ(locomotion_from_motion(in).speed, 850.0);
}

// From the oldest entry on: a render time before the second entry blends the
// first two, one on an entry starts from it.
TEST(PlacementTarget, EnetInterpolatesFromTheOldestEntryOn) {
  const auto h = history_of({{100, 1}, {150, 1}, {200, 1}});
  const struct {
    double render_ms, alpha, x;
  } cases[] = {{100, 0, 0}, {125, 0.5, 50}, {150, 0, 100}};
  for (const auto& c : cases) {
    PlacementInput in;
    in.transport = ProxyTransport::kEnet;
    in.history = &h;
    in.render_delay_ms = 55;
    in.now_ms = c.render_ms + 55;
    const auto t = resolve_placement_target(in);
    EXPECT_TRUE(t.interpolated) << c.render_ms;
    EXPECT_DOUBLE_EQ(t.interpolation_alpha, c.alpha) << c.render_ms;
    EXPECT_DOUBLE_EQ(t.pose.location[0], c.x) << c.render_ms;
  }
}

// A ring whose oldest entry sits anywhere, its samples wrapping past the last
// slot, places as the same samples stored from slot 0; a sample out of order
// still ends the search at the first one after the render time.
TEST(PlacementTarget, AWrappedHistoryPlacesAsTheSameSamplesInOrder) {
  constexpr std::uint32_t kCapacity = MovementSamplesGroup::kCapacity;
  const std::vector<double> in_order = {100, 150, 200, 250, 300};
  const std::vector<double> out_of_order = {100, 220, 180, 250, 300};
  std::vector<double> full;
  for (std::uint32_t i = 0; i < kCapacity; ++i) full.push_back(100.0 + 10.0 * i);
  const struct {
    const std::vector<double>* times;
    std::uint32_t head;
  } rings[] = {{&in_order, 0},  {&in_order, kCapacity - 2}, {&in_order, kCapacity - 1}, {&in_order, kCapacity - 5},
               {&out_of_order, kCapacity - 3}, {&full, 0}, {&full, 7}, {&full, kCapacity - 1}};
  for (const auto& r : rings) {
    MovementSamplesGroup straight, wrapped;
    const std::vector<double>& times = *r.times;
    for (std::uint32_t i = 0; i < times.size(); ++i) {
      for (auto* h : {&straight, &wrapped}) {
        const std::uint32_t slot = h == &straight ? i : (r.head + i) % kCapacity;
        MovementSample& s = h->samples[slot];
        s.sample_ms = times[i];
        s.position = {10.0 * i, 0, 0};
        s.velocity = {1000, 0, 0};
        s.state_code = 3;
      }
    }
    straight.count = wrapped.count = static_cast<std::uint32_t>(times.size());
    wrapped.head = r.head;
    for (const double render_ms : {50.0, 100.0, 125.0, 190.0, 210.0, 260.0, 299.0, 300.0, 330.0, 500.0}) {
      PlacementInput in;
      in.transport = ProxyTransport::kEnet;
      in.render_delay_ms = 55;
      in.now_ms = render_ms + 55;
      in.history = &straight;
      const auto want = resolve_placement_target(in);
      in.history = &wrapped;
      const auto got = resolve_placement_target(in);
      EXPECT_EQ(got.interpolated, want.interpolated) << r.head << " " << render_ms;
      EXPECT_DOUBLE_EQ(got.interpolation_alpha, want.interpolation_alpha) << r.head << " " << render_ms;
      EXPECT_DOUBLE_EQ(got.extrapolation_ms, want.extrapolation_ms) << r.head << " " << render_ms;
      EXPECT_DOUBLE_EQ(got.pose.location[0], want.pose.location[0]) << r.head << " " << render_ms;
    }
  }
  // The out-of-order ring: at 190 the search stops at 220, blending from 100.
  MovementSamplesGroup h;
  for (std::uint32_t i = 0; i < out_of_order.size(); ++i) {
    MovementSample& s = h.samples[(kCapacity - 3 + i) % kCapacity];
    s.sample_ms = out_of_order[i];
    s.position = {10.0 * i, 0, 0};
  }
  h.count = static_cast<std::uint32_t>(out_of_order.size());
  h.head = kCapacity - 3;
  PlacementInput in;
  in.transport = ProxyTransport::kEnet;
  in.history = &h;
  in.render_delay_ms = 55;
  in.now_ms = 190 + 55;
  const auto t = resolve_placement_target(in);
  EXPECT_TRUE(t.interpolated);
  EXPECT_DOUBLE_EQ(t.interpolation_alpha, 90.0 / 120.0);
  EXPECT_DOUBLE_EQ(t.pose.location[0], 7.5);
}

// Bit for bit the same target, else the first field that differs.
::testing::AssertionResult same_target(const PlacementTarget& got, const PlacementTarget& want) {
  auto bits = [](double v) { return std::bit_cast<std::uint64_t>(v); };
  const struct {
    const char* name;
    double got, want;
  } fields[] = {{"alpha", got.interpolation_alpha, want.interpolation_alpha},
                {"extrapolation", got.extrapolation_ms, want.extrapolation_ms},
                {"x", got.pose.location[0], want.pose.location[0]},
                {"y", got.pose.location[1], want.pose.location[1]},
                {"z", got.pose.location[2], want.pose.location[2]},
                {"pitch", got.pose.pitch, want.pose.pitch},
                {"yaw", got.pose.yaw, want.pose.yaw},
                {"roll", got.pose.roll, want.pose.roll}};
  if (got.interpolated != want.interpolated) {
    return ::testing::AssertionFailure() << "interpolated " << got.interpolated << " beside " << want.interpolated;
  }
  for (const auto& f : fields) {
    if (bits(f.got) != bits(f.want)) {
      return ::testing::AssertionFailure() << f.name << " " << f.got << " beside " << f.want;
    }
  }
  return ::testing::AssertionSuccess();
}

// A hostile stream through the intake (sender ticks of 0, sender restarts, the
// receive clock standing, going back or not finite, JSON records in between)
// places, at render times on, beside and far from every sample time, exactly as
// the walk from the oldest sample does: the search from the newest end is taken
// only while the ring's times never went back.
TEST(PlacementTarget, TheSearchFromTheNewestEndFindsThePairTheWalkFromTheOldestFinds) {
  const double steps[] = {0, 0, 1, 16.6, 33.3, 33.3, 45, 90, 140, -0.5, -40};
  std::uint64_t ordered = 0, unordered = 0;
  for (std::uint32_t seed = 1; seed <= 16; ++seed) {
    std::mt19937 rng(seed);
    auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
    auto ctx = std::make_unique<PlayerContext>();
    double now = 1000, tick = 70000;
    std::array<float, 3> pos{0, 0, 0};
    for (std::uint32_t seq = 1; seq <= 200; ++seq) {
      const double step = steps[pick(std::size(steps))];
      now += seed % 2 == 1 || step >= 0 ? step : -step;  // odd seeds' clocks also go back
      if (seed % 4 == 0 && pick(61) == 0) now = NAN;
      else if (!std::isfinite(now)) now = 3000.0 * seed;
      tick += pick(50) == 0 ? 5000.0 : 33.0;
      for (auto& p : pos) p += static_cast<float>(static_cast<int>(pick(41)) - 20);
      const IntakeClock clock{now, static_cast<std::uint64_t>(seq) * 16, seq, false};
      if (pick(13) == 0) {
        JsonSnapshotFields j;
        j.x = pos[0], j.y = pos[1], j.z = pos[2];
        j.yaw = static_cast<double>(pick(360));
        apply_json_snapshot_fields(*ctx, j, clock);
      } else {
        MovementSnapshotFields f;
        f.player_id = 3;
        f.sequence = seq;
        f.ticks = seed % 3 == 0 && pick(7) == 0 ? 0 : static_cast<std::uint64_t>(tick);
        f.position = pos;
        f.yaw = static_cast<float>(pick(720)) - 360.0f;
        f.velocity = {static_cast<float>(pick(400)), 0, 0};
        f.speed = static_cast<float>(pick(400));
        f.flags = static_cast<std::uint16_t>(pick(4));
        f.state_code = static_cast<std::uint8_t>(pick(13));
        apply_enet_snapshot_fields(*ctx, f, clock);
      }
      const MovementSamplesGroup& ring = ctx->movement_samples;
      if (ring.count < 2) continue;
      ++(ring.sampleOrdered ? ordered : unordered);
      MovementSamplesGroup walked = ring;
      walked.sampleOrdered = 0;
      std::vector<double> renders = {-1e9, 1e18, NAN};
      for (std::uint32_t i = 0; i < ring.count; ++i) {
        const double t = ring.samples[(ring.head + i) % MovementSamplesGroup::kCapacity].sample_ms;
        for (const double d : {0.0, -0.0005, 0.0005, -5.0, 5.0}) renders.push_back(t + d);
      }
      for (const double render : renders) {
        PlacementInput in;
        in.transport = ProxyTransport::kEnet;
        in.now_ms = render + 55;
        in.render_delay_ms = 55;
        in.history = &ring;
        const PlacementTarget got = resolve_placement_target(in);
        in.history = &walked;
        const PlacementTarget want = resolve_placement_target(in);
        // The context is streamed only on a failure: a message built for every
        // render time was most of the test's cost.
        ASSERT_TRUE(same_target(got, want)) << "seed " << seed << " seq " << seq << " render " << render;
      }
    }
  }
  // Both searches were compared often enough for the comparison to mean something.
  EXPECT_GT(ordered, 500u);
  EXPECT_GT(unordered, 300u);
}

// Exactly at the latest snapshot the blend ends there, and the receipt
// extrapolation of a moving player still applies on top.
TEST(PlacementTarget, RawUdpAtTheEndOfTheBlendStillExtrapolatesFromReceipt) {
  PlacementInput in;
  in.transport = ProxyTransport::kRawUdp;
  in.received_ms = 1000;
  in.previous_valid = true;
  in.previous_received_ms = 950;
  in.latest.location = {100, 0, 0};
  in.velocity = {200, 0, 0};
  in.speed = 200;
  in.now_ms = 1035;  // t = 1
  const auto t = resolve_placement_target(in);
  EXPECT_DOUBLE_EQ(t.interpolation_alpha, 1.0);
  EXPECT_DOUBLE_EQ(t.pose.location[0], 107.0);
}

// Two updates in one millisecond (the engine tick and the actor tick of one
// frame) step by the default 1/60 s, not by a whole jump to the target.
TEST(PlacementSmoothing, AnUpdateInTheSameMillisecondStepsASixtiethOfASecond) {
  SmoothingState st;
  SmoothingInput in;
  in.transport = ProxyTransport::kRawUdp;
  in.now_ms = 1000;
  smooth_toward(st, PlacementPose{}, in);
  PlacementPose target;
  target.location = {300, 0, 0};
  smooth_toward(st, target, in);
  EXPECT_NEAR(st.pose.location[0], 220.0 * 1.45 / 60.0 + 8.0, 1e-9);
}

// During a knock-back slide, and on an interpolated ENet target, the proxy
// stands on the target and still turns toward the player's facing; the file
// transport moves a fixed share.
TEST(PlacementSmoothing, ASlideTakesTheTargetAndTheFileTransportBlendsAFixedShare) {
  const double turned = 1 - std::exp(-0.4);
  const struct {
    ProxyTransport transport;
    bool slide, interpolated;
    double x, pitch, yaw;
  } cases[] = {
      {ProxyTransport::kEnet, true, false, 300, 10 * turned, 20 * turned},
      {ProxyTransport::kEnet, false, true, 300, 10 * turned, 20 * turned},
      {ProxyTransport::kFile, false, false, 300 * 0.35, 10 * 0.42, 20 * 0.42},
  };
  for (const auto& c : cases) {
    SmoothingState st;
    SmoothingInput in;
    in.transport = c.transport;
    in.now_ms = 1000;
    smooth_toward(st, PlacementPose{}, in);
    in.now_ms = 1020;  // dt 0.02 s
    in.hit_displacement_active = c.slide;
    in.interpolated = c.interpolated;
    PlacementPose target;
    target.location = {300, 0, 0};
    target.pitch = 10;
    target.yaw = 20;
    smooth_toward(st, target, in);
    EXPECT_NEAR(st.pose.location[0], c.x, 1e-9) << c.slide;
    EXPECT_NEAR(st.pose.pitch, c.pitch, 1e-9) << c.slide;
    EXPECT_NEAR(st.pose.yaw, c.yaw, 1e-9) << c.slide;
  }
}

// The hit-reaction hold stills only a standing player: one whose snapshot
// speed and planar velocity are both at most 6.
TEST(PlacementMotion, TheHitReactionHoldStillsOnlyAStandingPlayer) {
  const struct {
    double speed, vx;
    bool held;
  } cases[] = {{0, 0, true}, {6, 6, true}, {0, 100, false}, {100, 0, false}};
  for (const auto& c : cases) {
    LocomotionInput in;
    in.measured = {120, true};
    in.hit_reaction_hold = true;
    in.snapshot_speed = c.speed;
    in.snapshot_velocity = {c.vx, 0, 0};
    const ProxyMotion m = locomotion_from_motion(in);
    EXPECT_EQ(m.moving, !c.held) << c.speed << " " << c.vx;
    EXPECT_EQ(m.speed, c.held ? 0.0 : 120.0) << c.speed << " " << c.vx;
  }
}

// A sender walking a wide circle at 300 units/s, snapshots every 33 ms of its
// own clock, delivered with jitter, loss and hitches to a 60 Hz receiver.
struct StreamCase {
  std::uint32_t seed;
  double jitter_ms;
  double loss;
  double hitch_chance;
};

class SeededStream : public ::testing::TestWithParam<StreamCase> {};

Vec3d true_position(double t_ms) {
  const double w = 300.0 / 800.0;  // rad/s on radius 800
  const double a = w * t_ms / 1000.0;
  return {800 * std::cos(a), 800 * std::sin(a), 100};
}
Vec3d true_velocity(double t_ms) {
  const double w = 300.0 / 800.0;
  const double a = w * t_ms / 1000.0;
  return {-300 * std::sin(a), 300 * std::cos(a), 0};
}

TEST_P(SeededStream, TheProxyStaysNearTheTruePathAndTheRenderDelayInRange) {
  const StreamCase c = GetParam();
  std::mt19937 rng(c.seed);
  std::uniform_real_distribution<double> unit(0, 1);
  auto ctx = std::make_unique<PlayerContext>();
  struct InFlight {
    double arrive;
    MovementSnapshotFields f;
  };
  std::deque<InFlight> flight;
  const std::uint64_t clock_offset = 7'000'000;  // the sender's tick count runs elsewhere
  double hitch_until = 0;
  std::uint32_t seq = 0;
  double next_send = 0;
  SmoothingState smoothing;
  double worst = 0;
  std::uint32_t frames = 0;
  for (double now = 1000; now < 21000; now += 1000.0 / 60.0) {
    for (; next_send <= now; next_send += 33) {
      MovementSnapshotFields f;
      f.player_id = 9;
      f.sequence = ++seq;
      f.ticks = clock_offset + static_cast<std::uint64_t>(next_send);
      const auto p = true_position(next_send);
      const auto v = true_velocity(next_send);
      f.position = {static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2])};
      f.velocity = {static_cast<float>(v[0]), static_cast<float>(v[1]), 0};
      f.speed = 300;
      f.state_code = 1;
      f.flags = 2;
      f.gait = 2;
      if (unit(rng) < c.loss) continue;
      double arrive = next_send + 40 + unit(rng) * c.jitter_ms;
      if (unit(rng) < c.hitch_chance) hitch_until = std::max(hitch_until, next_send + 150 + unit(rng) * 150);
      if (arrive < hitch_until) arrive = hitch_until;
      flight.push_back({arrive, f});
    }
    // Deliver what has arrived; newest per frame, as the dispatcher keeps it.
    const MovementSnapshotFields* newest = nullptr;
    for (const auto& p : flight) {
      if (p.arrive <= now && (newest == nullptr || p.f.sequence > newest->sequence)) newest = &p.f;
    }
    if (newest != nullptr) {
      apply_enet_snapshot_fields(*ctx, *newest, {now, static_cast<std::uint64_t>(now), frames, false});
    }
    std::erase_if(flight, [&](const InFlight& p) { return p.arrive <= now; });
    ++frames;
    if (!ctx->server_timeline.remoteSnapshotSeen) continue;

    const double delay = ctx->net_timing.renderDelayMs;
    ASSERT_GE(delay, 35.0);
    ASSERT_LE(delay, 140.0);
    PlacementInput in;
    in.transport = ProxyTransport::kEnet;
    in.now_ms = now;
    in.latest = {ctx->movement_intake.position, ctx->movement.pitch, ctx->movement.yaw, ctx->movement.roll};
    in.velocity = ctx->movement.remoteVelocity;
    in.speed = ctx->movement.remoteSpeed;
    in.movement_state = ctx->movement.remoteMovementState;
    in.flags = ctx->movement_intake.flags;
    in.received_ms = ctx->movement_intake.receiveMs;
    in.history = &ctx->movement_samples;
    in.render_delay_ms = delay;
    const auto target = resolve_placement_target(in);
    SmoothingInput s;
    s.transport = ProxyTransport::kEnet;
    s.now_ms = now;
    s.interpolated = target.interpolated;
    s.snapshot_speed = in.speed;
    smooth_toward(smoothing, target.pose, s);
    if (now < 2000) continue;  // settling
    // The closest point of the last 600 ms of the true path.
    double best = 1e18;
    for (double t = now - 600; t <= now; t += 2) {
      const auto p = true_position(t);
      const auto& q = smoothing.pose.location;
      best = std::min(best, std::hypot(p[0] - q[0], p[1] - q[1]));
    }
    worst = std::max(worst, best);
  }
  EXPECT_LT(worst, 10.0) << "seed " << c.seed;
}

INSTANTIATE_TEST_SUITE_P(Streams, SeededStream,
                         ::testing::Values(StreamCase{1, 5, 0, 0}, StreamCase{2, 30, 0.05, 0},
                                           StreamCase{3, 60, 0.1, 0.002}, StreamCase{4, 90, 0.2, 0.01}));

}  // namespace
}  // namespace Brask
