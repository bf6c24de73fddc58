/*
 * Turns successive pawn readouts into movement snapshots and converts those to and from a
 * fixed-size packet. Sampling picks state and action, measures velocity against the previous
 * position, lets the ladder rule or the component's velocity adjust the vertical part, and drops
 * teleports. Only then does it apply the horizontal hold and work out gait and flags. Both
 * sampling methods share the previous sample, the hold and the counter, so a call to either
 * changes what the next one gives. Encoding and decoding keep no state.
 */
#include "native/net/movement_snapshot.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <utility>

#include "common/packet_header.h"
#include "native/core/stored_packet.h"

namespace Brask {
namespace {

// Horizontal limits in units per second: up to 8 a sample can still count as idle, above 35 it is
// worth holding, and above 1200 its velocity is dropped.
constexpr double kMovingSpeed = 8.0;
constexpr double kHoldSpeed = 35.0;
constexpr double kTeleportSpeed = 1200.0;

// Reads four bytes without a bounds check, so the caller must have checked the size. The casts
// keep the shift by 24 out of a signed int.
std::uint32_t le32_at(const std::uint8_t* p, std::size_t at) {
  return std::uint32_t(p[at]) | (std::uint32_t(p[at + 1]) << 8) | (std::uint32_t(p[at + 2]) << 16) |
         (std::uint32_t(p[at + 3]) << 24);
}

bool is_jump_action(std::uint8_t a) { return a == 3 || a == 14; }

// With the locomotion module its state is used, 13 and above becoming 1, and the ladder flag
// overrides it with 9. Without the module, or when that state is 0 off the ladder, the movement
// mode decides.
std::uint8_t state_code(const MovementReadout& r) {
  std::uint8_t code = 1;
  if (r.locomotion_module && r.movement_state) code = *r.movement_state >= 13 ? 1 : *r.movement_state;
  if (r.on_ladder) code = 9;
  if (!r.locomotion_module || code == 0) {
    switch (r.movement_mode.value_or(0)) {
      case 3: code = 3; break;
      case 4: code = 2; break;
      case 5: code = 4; break;
      default: code = 1; break;
    }
  }
  return code;
}

}  // namespace

double wrap_degrees(double value, double fallback) {
  // The loops below need this test: infinity minus 360 is still infinity and would never end. The
  // bound also limits the work to 278 turns.
  if (!std::isfinite(value) || std::fabs(value) > 100000.0) return fallback;
  while (value > 180.0) value -= 360.0;
  while (value < -180.0) value += 360.0;
  return value;
}

MovementSnapshotFields MovementSampler::sample(const MovementReadout& r, std::uint32_t player_id) {
  const std::uint64_t ticks = r.ticks;
  const double pitch = wrap_degrees(r.pitch, 0.0);
  const double roll = wrap_degrees(r.roll, 0.0);
  // An unusable yaw repeats the previous sample's, so the pawn does not snap to 0.
  double yaw = wrap_degrees(r.yaw, previous_.yaw);
  if (r.forward_yaw) yaw = *r.forward_yaw;
  const bool input = r.movement_input_amount > 0.05;

  // A jump-like action is reported for a while after it was seen.
  std::uint8_t action = r.movement_action;
  // Seen at tick 1000, a jump holds until 1260: a sample at 1259 with action 0 reports 14, one at
  // 1260 reports 0. A nonzero action is never replaced by the hold.
  if (is_jump_action(r.movement_action) || is_jump_action(r.requested_action) || is_jump_action(r.desired_action)) {
    action_hold_end_ = std::max(action_hold_end_, ticks + 260);
    action = is_jump_action(r.movement_action)    ? r.movement_action
             : is_jump_action(r.requested_action) ? r.requested_action
                                                  : r.desired_action;
  } else if (ticks < action_hold_end_ && action == 0) {
    action = 14;
  }

  const std::uint8_t state = state_code(r);
  on_ladder_ = r.on_ladder;
  climbing_input_ = r.climbing_input;
  const std::uint8_t walk_class = std::min<std::uint8_t>(r.walk_speed, 2);

  std::array<double, 3> velocity{};
  // Ticks are unsigned, so an equal or earlier tick must be kept from the subtraction, which would
  // divide by zero or wrap.
  if (previous_.valid && ticks > previous_.tick) {
    const double dt = double(ticks - previous_.tick) / 1000.0;
    if (dt > 0.0001 && dt < 0.5) {
      for (int i = 0; i < 3; ++i) velocity[i] = (r.position[i] - previous_.position[i]) / dt;
    }
  }

  bool moving = input;
  int ladder_direction = 0;
  const bool climb_like = is_climb_like_state(state);
  // Picks the vertical velocity from the measured speed, else the climbing input, else the recent
  // hold. Rising 50 units in 100 ms measures 500, which is accepted and clamped to 300; above 600
  // the measurement is passed over and the input is tried.
  auto ladder_rule = [&] {
    const double vz = velocity[2];
    if (std::fabs(vz) > 8.0 && std::fabs(vz) <= 600.0) {
      ladder_direction = vz > 0 ? 1 : -1;
      velocity[2] = std::clamp(vz, -300.0, 300.0);
    } else if (std::fabs(r.climbing_input[2]) > 0.05) {
      ladder_direction = r.climbing_input[2] > 0 ? 1 : -1;
      velocity[2] = ladder_direction * kLadderClimbSpeed;
    } else if (ladder_.direction != 0 && ticks - ladder_.tick < 180) {
      ladder_direction = ladder_.direction;
      velocity[2] = ladder_.vertical_speed;
      moving = input || ladder_direction != 0;
      return;
    } else {
      velocity[2] = 0;
      ladder_ = {};
      moving = input;
      return;
    }
    ladder_ = {ladder_direction, velocity[2], ticks};
    moving = input || ladder_direction != 0;
  };
  const bool usable_component = r.component_velocity && std::isfinite((*r.component_velocity)[2]) &&
                                std::fabs((*r.component_velocity)[2]) <= 2500.0;
  if (climb_like && state == 9) {
    ladder_rule();
    // A usable component reading keeps the vertical velocity just chosen but clears the hold, so
    // the next sample cannot borrow it.
    if (usable_component) {
      ladder_ = {};
      moving = input;
    }
  } else if (climb_like && usable_component) {
    const double z = (*r.component_velocity)[2];
    if (std::fabs(z) > std::fabs(velocity[2])) velocity[2] = z;
    ladder_ = {};
  } else {
    ladder_ = {};
  }

  double speed = std::hypot(velocity[0], velocity[1]);
  // The test is on horizontal speed, but the vertical part is cleared too.
  if (speed > kTeleportSpeed) {
    velocity = {};
    speed = 0;
  }
  // Decided before the hold is applied, and clears it, so a pawn that has stopped is not sent with
  // its old velocity.
  const bool idle = state == 1 && action == 0 && !moving && speed <= kMovingSpeed;
  if (idle) {
    velocity = {};
    speed = 0;
    hold_ = {};
  }
  // Climb-like states other than 3 and 4 must not inherit horizontal speed from before, so they
  // drop the hold.
  if (climb_like && state != 3 && state != 4) {
    hold_ = {};
  } else if (!idle && speed <= kHoldSpeed && hold_.set && ticks - hold_.tick < 110 && hold_.speed > kHoldSpeed) {
    velocity = hold_.velocity;
    speed = hold_.speed;
  }
  const bool in_motion = moving || speed > kMovingSpeed || (climb_like && std::fabs(velocity[2]) > kMovingSpeed);

  // Keeps the position as read but the velocity as sent, after clamps and holds. The next velocity
  // is therefore measured from true positions.
  previous_ = {true, ticks, r.position, velocity, speed, yaw};
  if (speed > kHoldSpeed && !idle) {
    hold_ = {velocity, speed, ticks, true};
  } else if (hold_.set && ticks - hold_.tick >= 520) {
    hold_.speed = 0;
  }

  std::uint8_t gait = 0;
  std::uint16_t flags = 0;
  if (speed > kMovingSpeed || in_motion || climb_like || action == 5) {
    gait = std::uint8_t(walk_class + 1);
    if (speed > kMovingSpeed) {
      // Speed can only raise the gait: at 60 with walk class 0 it is max(1, 2) = 2, at 10 with
      // class 2 it is max(3, 1) = 3.
      const std::uint8_t by_speed = speed > 92.0 ? 3 : speed > 42.0 ? 2 : 1;
      gait = std::max(gait, by_speed);
    }
    flags |= 1U << 0;
  }
  if (in_motion) flags |= 1U << 1;
  // Both directions can be set at once, since action 5 counts as rising even while falling faster
  // than 15.
  const bool rising = ladder_direction > 0 || velocity[2] > 15.0 || action == 5;
  const bool descending = ladder_direction < 0 || velocity[2] < -15.0;
  if (rising) flags |= 1U << 2;
  if (descending) flags |= 1U << 3;
  if (state == 2 && descending) flags |= 1U << 4;
  // The action fills bits 5 to 8 and the climb type bits 9 to 12, so the masks keep larger values
  // out of neighbouring bits. Action 14 adds 0x1C0.
  flags |= std::uint16_t((action & 0x0F) << 5);
  flags |= std::uint16_t((r.climb_type & 0x0F) << 9);

  MovementSnapshotFields f;
  f.player_id = player_id;
  f.sequence = std::uint32_t(++sequence_);
  f.ticks = ticks;
  for (int i = 0; i < 3; ++i) {
    f.position[i] = float(r.position[i]);
    f.velocity[i] = float(velocity[i]);
  }
  f.pitch = float(pitch);
  f.yaw = float(yaw);
  f.roll = float(roll);
  f.speed = float(speed);
  f.state_code = state;
  f.gait = gait;
  f.flags = flags;
  return f;
}

FallbackSnapshotFields MovementSampler::sample_fallback(const MovementReadout& r) {
  const std::uint64_t ticks = r.ticks;
  std::array<double, 3> velocity{};
  if (previous_.valid && ticks > previous_.tick) {
    const double dt = double(ticks - previous_.tick) / 1000.0;
    if (dt > 0.0001 && dt < 1.0) {
      for (int i = 0; i < 3; ++i) velocity[i] = (r.position[i] - previous_.position[i]) / dt;
    }
  }
  double speed = std::hypot(velocity[0], velocity[1]);
  if (speed > kTeleportSpeed) {
    velocity = {};
    speed = 0;
  }
  if (speed > kHoldSpeed) {
    // Only a fast sample sets the hold here; one that borrows it leaves the tick as it was.
    hold_ = {velocity, speed, ticks, true};
  } else if (hold_.set && ticks - hold_.tick < 280 && hold_.speed > kHoldSpeed) {
    velocity = hold_.velocity;
    speed = hold_.speed;
  } else if (hold_.set && ticks - hold_.tick >= 520) {
    hold_.speed = 0;
  }
  FallbackSnapshotFields f;
  f.pitch = wrap_degrees(r.pitch, 0.0);
  f.roll = wrap_degrees(r.roll, 0.0);
  // Must come before previous_ is replaced, because the fallback is the old yaw.
  f.yaw = r.forward_yaw ? *r.forward_yaw : wrap_degrees(r.yaw, previous_.yaw);
  previous_ = {true, ticks, r.position, velocity, speed, f.yaw};
  f.sequence = ++sequence_;
  f.position = r.position;
  f.velocity = velocity;
  f.speed = speed;
  return f;
}

std::array<std::uint8_t, kMovementSnapshotSize> encode_movement_snapshot(const MovementSnapshotFields& f) {
  // Written in place: sent every few ticks, it grows no buffer.
  StoredPacket<3, kMovementSnapshotSize> out;
  out.put_u32(7, f.player_id);
  out.put_u32(11, f.sequence);
  out.put_u64(15, f.ticks);
  // Each exchange hands out the current offset and moves on by 4. Nine floats from 23 end at 59,
  // where the speed goes, so the order of these loops is the wire order.
  std::size_t at = 23;
  for (float v : f.position) out.put_f32(std::exchange(at, at + 4), v);
  for (float v : {f.pitch, f.yaw, f.roll}) out.put_f32(std::exchange(at, at + 4), v);
  for (float v : f.velocity) out.put_f32(std::exchange(at, at + 4), v);
  out.put_f32(59, f.speed);
  out.put_u8(63, f.state_code);
  out.put_u8(64, f.gait);
  out.put_u16(65, f.flags);
  return out.bytes;
}

std::optional<MovementSnapshotFields> decode_movement_snapshot(std::span<const std::uint8_t> packet) {
  // The exact size makes the unchecked reads below valid, the last of them at offset 66.
  if (packet.size() != kMovementSnapshotSize) return std::nullopt;
  auto header = Net::read_packet_header(packet);
  if (!header || header->type != 3) return std::nullopt;
  // Every field at a fixed place in a packet of one size: read straight from
  // there (decoded for every snapshot of every player).
  const std::uint8_t* p = packet.data();
  MovementSnapshotFields f;
  f.player_id = le32_at(p, 7);
  f.sequence = le32_at(p, 11);
  f.ticks = std::uint64_t(le32_at(p, 15)) | (std::uint64_t(le32_at(p, 19)) << 32);
  // Written out (not a loop), so each field is one load.
  f.position = {std::bit_cast<float>(le32_at(p, 23)), std::bit_cast<float>(le32_at(p, 27)),
                std::bit_cast<float>(le32_at(p, 31))};
  f.pitch = std::bit_cast<float>(le32_at(p, 35));
  f.yaw = std::bit_cast<float>(le32_at(p, 39));
  f.roll = std::bit_cast<float>(le32_at(p, 43));
  f.velocity = {std::bit_cast<float>(le32_at(p, 47)), std::bit_cast<float>(le32_at(p, 51)),
                std::bit_cast<float>(le32_at(p, 55))};
  f.speed = std::bit_cast<float>(le32_at(p, 59));
  f.state_code = p[63];
  f.gait = p[64];
  f.flags = static_cast<std::uint16_t>(p[65] | (p[66] << 8));
  return f;
}

}  // namespace Brask
