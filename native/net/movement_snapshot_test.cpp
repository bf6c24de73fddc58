/*
 * Drives the sampler with hand-timed readouts whose distances and gaps give round speeds, then
 * checks the packet's bytes, its round trip and its refusals. A sampler needs one sample before it
 * can measure a velocity, so most motion tests begin with a throwaway call. Holds and the counter
 * carry over between calls, so table rows use a fresh or copied sampler.
 */
#include "native/net/movement_snapshot.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

namespace Brask {
namespace {

// With the module present and state 1, the state code does not depend on the movement mode. No
// input, action or ladder is set, so a slow sample counts as idle unless a test adds something.
MovementReadout at(std::uint64_t ticks, double x, double y = 0, double z = 0) {
  MovementReadout r;
  r.ticks = ticks;
  r.position = {x, y, z};
  r.locomotion_module = true;
  r.movement_state = 1;
  return r;
}

TEST(MovementSampler, StandingStillSendsNoMotion) {
  MovementSampler s;
  s.sample(at(1000, 5), 1);
  const auto f = s.sample(at(1016, 5), 1);
  EXPECT_EQ(f.speed, 0.0F);
  EXPECT_EQ(f.velocity, (std::array<float, 3>{}));
  EXPECT_EQ(f.gait, 0);
  // Bits 0 and 1 are the active and in-motion flags; an idle sample sets neither.
  EXPECT_EQ(f.flags & 0x3, 0);
  EXPECT_EQ(f.state_code, 1);
  EXPECT_EQ(f.sequence, 2U) << "incremented before each snapshot";
}

TEST(MovementSampler, ATeleportIsSentWithoutVelocity) {
  MovementSampler s;
  s.sample(at(1000, 0), 1);
  // The 20 ms gap is short enough for a velocity to be computed, so it is the 1200 limit that
  // removes it.
  const auto f = s.sample(at(1020, 50), 1);  // 2500 units per second
  EXPECT_EQ(f.speed, 0.0F);
  EXPECT_EQ(f.velocity[0], 0.0F);
}

TEST(MovementSampler, GaitFollowsSpeedAndWalkClass) {
  struct Case {
    double speed;
    std::uint8_t walk;
    std::uint8_t gait;
  };
  // The first two rows get their gait from speed, above 42 and above 92. In the third, walk class
  // 2 gives 3 although the speed alone gives 1; in the last both give 1.
  const Case cases[] = {{60, 0, 2}, {100, 0, 3}, {10, 2, 3}, {20, 0, 1}};
  for (const Case& c : cases) {
    MovementSampler s;
    auto first = at(1000, 0);
    first.walk_speed = c.walk;
    s.sample(first, 1);
    // Over 100 ms a tenth of the speed is the distance to cover.
    auto second = at(1100, c.speed / 10.0);
    second.walk_speed = c.walk;
    second.movement_input_amount = 1;
    const auto f = s.sample(second, 1);
    EXPECT_EQ(f.gait, c.gait) << c.speed;
    EXPECT_TRUE(f.flags & 1);
  }
}

TEST(MovementSampler, ASlowSampleRightAfterAFastOneKeepsTheHeldVelocity) {
  MovementSampler s;
  s.sample(at(1000, 0), 1);
  auto fast = at(1100, 5);  // 50 per second
  fast.movement_input_amount = 1;
  s.sample(fast, 1);
  auto slow = at(1200, 7);  // 20 per second, 100 ms later
  slow.movement_input_amount = 1;
  // 20 is above the idle limit of 8 but below 35, and 100 ms is inside the 110 ms window, so the
  // earlier 50 is sent instead.
  const auto f = s.sample(slow, 1);
  EXPECT_FLOAT_EQ(f.speed, 50.0F);
  EXPECT_FLOAT_EQ(f.velocity[0], 50.0F);
}

TEST(MovementSampler, LadderClimbingRisesWithinItsLimitsAndHoldsBriefly) {
  MovementSampler s;
  auto ladder = [](std::uint64_t t, double z) {
    auto r = at(t, 0, 0, z);
    r.on_ladder = true;
    return r;
  };
  s.sample(ladder(1000, 0), 1);
  // 500 is under the 600 accepted as a measurement, so it is used but clamped to 300.
  const auto rising = s.sample(ladder(1100, 50), 1);  // 500 per second up
  EXPECT_EQ(rising.state_code, 9);
  EXPECT_TRUE(rising.flags & (1 << 2));
  EXPECT_FLOAT_EQ(rising.velocity[2], 300.0F);

  MovementSampler t;
  t.sample(ladder(1000, 0), 1);
  auto input = ladder(1100, 0);
  // The height does not change, so the measured speed is 0 and only the input can give a
  // direction.
  input.climbing_input = {0, 0, 1};
  const auto climbing = t.sample(input, 1);
  EXPECT_FLOAT_EQ(climbing.velocity[2], float(kLadderClimbSpeed));
  EXPECT_TRUE(climbing.flags & (1 << 2));
  // This sample borrows the hold without renewing it. The hold still dates from 1100, so at 1280
  // exactly 180 ms have passed and the strict comparison ends it.
  EXPECT_FLOAT_EQ(t.sample(ladder(1250, 0), 1).velocity[2], float(kLadderClimbSpeed)) << "150 ms later";
  EXPECT_EQ(t.sample(ladder(1280, 0), 1).velocity[2], 0.0F) << "180 ms after the input stopped";

  // Drifting at 8 units a second is no climb; just above it is.
  for (const double z : {2.0, 2.001}) {
    SCOPED_TRACE(z);
    MovementSampler u;
    u.sample(ladder(1000, 0), 1);
    const auto drift = u.sample(ladder(1250, z), 1);
    const bool climbs = z > 2.0;
    EXPECT_EQ(drift.velocity[2], climbs ? float(z / 0.25) : 0.0F);
    EXPECT_EQ((drift.flags & (1 << 2)) != 0, climbs);
  }
}

TEST(MovementSampler, SwimmingDownwardsSetsDescendingAndItsSwimmingBit) {
  MovementSampler s;
  auto r = at(1000, 0, 0, 100);
  r.movement_state = 2;
  s.sample(r, 1);
  // The drop of 10 units passes the 15 a second needed for bit 3, and state 2 then adds bit 4.
  auto down = at(1100, 0, 0, 90);  // 100 per second down
  down.movement_state = 2;
  const auto f = s.sample(down, 1);
  EXPECT_EQ(f.state_code, 2);
  EXPECT_TRUE(f.flags & (1 << 3));
  EXPECT_TRUE(f.flags & (1 << 4));
}

// Outside the ladder a climb-like state takes the movement component's vertical
// velocity when it is the larger, but only while that stays within 2500.
TEST(MovementSampler, AClimbLikeStateTakesTheComponentsLargerVerticalVelocityUpTo2500) {
  struct Row {
    std::array<double, 3> component;
    float vertical;
  };
  const Row rows[] = {
      {{3000, 0, -2500}, -2500.0F},  // at the limit; the horizontal part does not count
      {{0, 0, 2501}, 0.0F},          // beyond it the component is ignored
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.component[2]);
    MovementSampler s;
    auto r = at(1000, 0);
    r.movement_state = 3;
    s.sample(r, 1);
    // Only the tick and the component change. The position stays put, so the measured vertical
    // speed is 0 and a nonzero result can only be the component's.
    r.ticks = 1100;
    r.component_velocity = row.component;
    EXPECT_EQ(s.sample(r, 1).velocity[2], row.vertical);
  }
}

TEST(MovementSampler, StateCodeFallsBackToTheMovementMode) {
  MovementSampler s;
  MovementReadout r;
  r.ticks = 1;
  r.movement_mode = 3;
  EXPECT_EQ(s.sample(r, 1).state_code, 3) << "no locomotion module: falling";
  r.locomotion_module = true;
  // The mode is still 3 here, so getting 1 shows that an out-of-range state does not fall through
  // to the mode.
  r.movement_state = 20;
  EXPECT_EQ(s.sample(r, 1).state_code, 1) << "13 and above go as 1";
  // State 0 does defer to the mode even with the module present, and mode 4 maps to 2.
  r.movement_state = 0;
  r.movement_mode = 4;
  EXPECT_EQ(s.sample(r, 1).state_code, 2);
}

// The JSON snapshot's velocity is the pose's alone, over gaps up to a second,
// with a 280 ms hold; it shares the counter and previous sample with the packet's.
TEST(MovementSampler, TheFallbackSnapshotDerivesItsVelocityFromThePoseAlone) {
  MovementSampler s;
  MovementReadout first = at(1000, 0);
  // State 3 is climb-like, so sample() would take this -900 as its vertical velocity.
  first.component_velocity = std::array<double, 3>{0, 0, -900};
  first.movement_state = 3;
  first.locomotion_module = true;
  const auto a = s.sample_fallback(first);
  EXPECT_EQ(a.sequence, 1U);
  EXPECT_EQ(a.velocity[2], 0) << "nothing of the component";
  // A gap of 700 ms is too long for sample(), which stops at half a second, but not for the
  // fallback. The result also sets the hold at tick 1700.
  const auto b = s.sample_fallback(at(1700, 70));  // 0.7 s later: 100 units a second
  EXPECT_NEAR(b.velocity[0], 100, 1e-9);
  EXPECT_NEAR(b.speed, 100, 1e-9);
  struct Row {
    std::uint64_t ticks;
    double x, speed;
  };
  // Slow samples 200 ms and 300 ms after the fast one; a gap of a second is no velocity.
  for (const Row row : {Row{1900, 71, 100}, Row{2000, 71.5, 5}, Row{3000, 80, 0}}) {
    SCOPED_TRACE(row.ticks);
    // Copying gives every row the same hold and previous sample, and leaves the counter of s at 2
    // for the check below.
    MovementSampler copy = s;
    EXPECT_NEAR(copy.sample_fallback(at(row.ticks, row.x)).speed, row.speed, 1e-9);
  }
  // This sample is idle, which clears the hold from 1700. Without it the jump in the next check
  // would be sent with the held 100 instead of 0.
  EXPECT_EQ(s.sample(at(1710, 70), 1).sequence, 3U);
  EXPECT_EQ(s.sample_fallback(at(1720, 50)).speed, 0) << "a jump of 2000 units a second is none";
}

TEST(MovementSnapshotPacket, IsLaidOutByteForByteAndRoundTrips) {
  MovementSnapshotFields f;
  f.player_id = 7;
  f.sequence = 9;
  // Eight different bytes, so a wrong byte order shows up in the comparison.
  f.ticks = 0x0102030405060708ULL;
  f.position = {1.0F, 2.0F, 3.0F};
  f.pitch = 5.0F;
  f.yaw = -90.0F;
  f.roll = 6.0F;
  f.velocity = {-7.0F, 8.0F, -9.0F};
  f.speed = 4.0F;
  f.state_code = 9;
  f.gait = 2;
  f.flags = 0x1234;
  const auto p = encode_movement_snapshot(f);
  // Four magic bytes, the version 35 in two bytes and type 3 make up the header. The player id,
  // sequence and ticks follow, low byte first.
  const std::uint8_t head[] = {'T', 'R', 'V', 'O', 35, 0, 3, 7, 0, 0, 0, 9, 0, 0, 0, 8, 7, 6, 5, 4, 3, 2, 1};
  EXPECT_EQ(std::memcmp(p.data(), head, sizeof head), 0);
  // Every float little-endian at its place, in wire order.
  const float reals[] = {1.0F, 2.0F, 3.0F, 5.0F, -90.0F, 6.0F, -7.0F, 8.0F, -9.0F, 4.0F};
  for (std::size_t i = 0; i < std::size(reals); ++i) {
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(reals[i]);
    const std::size_t at = 23 + 4 * i;
    // The cast on the top byte keeps the shift unsigned; negative floats such as -90 have their
    // highest bit set.
    EXPECT_EQ(p[at] | (p[at + 1] << 8) | (p[at + 2] << 16) | (std::uint32_t(p[at + 3]) << 24), bits) << "float " << i;
  }
  EXPECT_EQ(p[63], 9);
  EXPECT_EQ(p[64], 2);
  EXPECT_EQ(p[65], 0x34);
  EXPECT_EQ(p[66], 0x12);
  auto back = decode_movement_snapshot(p);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->player_id, f.player_id);
  EXPECT_EQ(back->sequence, f.sequence);
  EXPECT_EQ(back->ticks, f.ticks);
  EXPECT_EQ(back->position, f.position);
  EXPECT_EQ(back->pitch, f.pitch);
  EXPECT_EQ(back->yaw, f.yaw);
  EXPECT_EQ(back->roll, f.roll);
  EXPECT_EQ(back->velocity, f.velocity);
  EXPECT_EQ(back->speed, f.speed);
  EXPECT_EQ(back->state_code, f.state_code);
  EXPECT_EQ(back->gait, f.gait);
  EXPECT_EQ(back->flags, f.flags);
}

TEST(MovementSnapshotPacket, DecodeRefusesWhatIsNotASnapshot) {
  MovementSnapshotFields f;
  f.player_id = 7;
  const auto good = encode_movement_snapshot(f);
  // The unchanged packet must decode first, so that each refusal below comes from its one change.
  ASSERT_TRUE(decode_movement_snapshot(good));
  struct Case {
    const char* name;
    std::size_t at;  // byte changed (kMovementSnapshotSize: none)
    std::uint8_t value;
    std::size_t size;
  };
  const Case cases[] = {
      {"one byte short", kMovementSnapshotSize, 0, kMovementSnapshotSize - 1},
      {"one byte long", kMovementSnapshotSize, 0, kMovementSnapshotSize + 1},
      {"empty", kMovementSnapshotSize, 0, 0},
      {"another magic", 0, 'X', kMovementSnapshotSize},
      {"the magic's last byte", 3, 'X', kMovementSnapshotSize},
      {"another version", 4, 36, kMovementSnapshotSize},
      {"the version's high byte", 5, 1, kMovementSnapshotSize},
      {"another type", 6, 27, kMovementSnapshotSize},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> bytes(good.begin(), good.end());
    bytes.resize(c.size, 0);
    // The short and empty cases skip this write. In the long case index 67 is the padding byte,
    // which gets the 0 it already holds.
    if (c.at < bytes.size()) bytes[c.at] = c.value;
    EXPECT_FALSE(decode_movement_snapshot(bytes)) << c.name;
  }
}

TEST(WrapDegrees, WrapsAndFallsBack) {
  EXPECT_DOUBLE_EQ(wrap_degrees(190, 0), -170);
  // -540 + 360 is -180, which is not below -180, so wrapping stops there and does not go on to
  // 180.
  EXPECT_DOUBLE_EQ(wrap_degrees(-540, 0), -180);
  EXPECT_DOUBLE_EQ(wrap_degrees(1e6, 12), 12);
  EXPECT_DOUBLE_EQ(wrap_degrees(std::nan(""), 12), 12);
}

}  // namespace
}  // namespace Brask
