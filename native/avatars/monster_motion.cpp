// The pure rules of the server monster proxies.
#include "native/avatars/monster_motion.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <string>

#include "native/avatars/monster_kinds.h"
#include "native/engine/shared_helpers.h"

namespace Brask {

namespace {

// Holds the arithmetic behind a shown monster: unpacking its stored packet, choosing where it
// should be now, easing its pose there, and deriving animation, blood scale and nameplate answers.
// In a tick the view feeds the target, the target feeds the pose step, the distance covered feeds
// the smoothed speed, and that speed feeds the run animation's rate. Nothing is remembered between
// calls, so the caller must store the returned pose and speed and pass them in again. Angles are
// in degrees except inside trigonometric calls.
constexpr double kDegToRad = std::numbers::pi / 180.0;

double f32_of(const MonsterStatePacket& p, std::size_t at) {
  float v;
  // Copying the bytes avoids reading a float through a pointer that may not be aligned for one.
  // The caller must keep at + 4 within the packet.
  std::memcpy(&v, p.bytes.data() + at, 4);
  return v;
}

}  // namespace

MonsterStateView view_monster_state(const MonsterStatePacket& p) {
  MonsterStateView s;
  for (std::size_t i = 0; i < 3; ++i) {
    s.position[i] = f32_of(p, MonsterStatePacket::kPosition + 4 * i);
    s.velocity[i] = f32_of(p, MonsterStatePacket::kVelocity + 4 * i);
  }
  s.yaw = f32_of(p, MonsterStatePacket::kYaw);
  s.state = p.action_kind();
  s.flags = p.flags();
  return s;
}

bool monster_is_moving(const MonsterStateView& s) {
  // The dead flag overrides the state, so a corpse whose packet still says 1 is not carried along
  // by its last velocity.
  return s.state == 1 && (s.flags & MonsterStatePacket::kFlagDead) == 0;
}

std::array<double, 3> monster_target(const MonsterStateView& s, double now_ms, double receive_ms) {
  // At 300 units a second, a state 50 ms old is carried 15 units on, and one 500 ms old only 30,
  // so a silent server does not make monsters run away. A receive time ahead of now counts as age
  // zero.
  const double age = std::clamp((now_ms - receive_ms) / 1000.0, 0.0, 0.1);
  std::array<double, 3> t = s.position;
  if (monster_is_moving(s)) {
    for (std::size_t i = 0; i < 3; ++i) t[i] += s.velocity[i] * age;
  }
  return t;
}

MonsterPose step_monster_pose(const MonsterPose& pose, const std::array<double, 3>& target, const MonsterStateView& s,
                              const MonsterKindDefinition& kind, double dt) {
  MonsterPose out = pose;
  const double dx = target[0] - pose.position[0], dy = target[1] - pose.position[1], dz = target[2] - pose.position[2];
  const double d_sq = dx * dx + dy * dy + dz * dz;
  // 1440000 is 1200 squared. The finite test is needed because a NaN compares false with the limit
  // and would otherwise be eased into every later pose.
  if (!pose.placed || !std::isfinite(d_sq) || d_sq > 1440000.0) {
    out.position = target;
    out.yaw = normalize_angle_degrees(kind.facing_offset + s.yaw);
    out.placed = true;
    return out;
  }
  // The exponential makes the eased share depend on elapsed time, not on tick count: two ticks of
  // 10 ms cover the same share as one of 20 ms, about 0.356.
  const double k = 1.0 - std::exp(-22.0 * dt);
  double sx = dx * k, sy = dy * k;
  const double horizontal = std::hypot(dx, dy);
  // The allowed speed grows with the gap, so a lagging proxy catches up faster. For the wolf 40
  // units away it is 120 + 756 = 876 a second, or 17.52 units in 20 ms. The floor of 4 units keeps
  // very short ticks from choking the step.
  const double limit = std::max(4.0, (std::min(360.0, 3.0 * horizontal) + 1.8 * kind.reference_speed) * dt);
  const double step = std::hypot(sx, sy);
  if (step > limit && step > 0.001) {
    // Scaling both axes by one factor shortens the step without bending its direction.
    sx *= limit / step;
    sy *= limit / step;
  }
  const double z_limit = std::max(2.0, 650.0 * dt);
  const double sz = std::clamp((1.0 - std::exp(-14.0 * dt)) * dz, -z_limit, z_limit);
  out.position = {pose.position[0] + sx, pose.position[1] + sy, pose.position[2] + sz};
  double facing = s.yaw;
  // So short a velocity says little about direction, so at 1 unit a second or less the packet's
  // yaw is used.
  if (monster_is_moving(s) && std::hypot(s.velocity[0], s.velocity[1]) > 1.0)
    facing = std::atan2(s.velocity[1], s.velocity[0]) / kDegToRad;
  const double desired = normalize_angle_degrees(kind.facing_offset + facing);
  const double max_turn = std::max(1.0, double(kind.turn_rate) * dt);
  // The remainder lies within -180..180, which picks the short way round: from 170 to -170 it
  // gives +20, not -340.
  const double turn = std::clamp(std::remainder(desired - pose.yaw, 360.0), -max_turn, max_turn);
  out.yaw = normalize_angle_degrees(pose.yaw + turn);
  return out;
}

float smooth_monster_speed(float speed, double moved, double dt, bool moving, const MonsterKindDefinition& kind) {
  const double measured = dt <= 0.0001 ? 0.0 : moved / dt;
  if (moving) {
    // The ceiling keeps a snap from looking like a sprint: 1500 units in 20 ms measure as 75000 a
    // second, but a wolf's goal stays at 756.
    const double goal = std::clamp(measured, 0.0, 1.8 * kind.reference_speed);
    return static_cast<float>(speed + (1.0 - std::exp(-12.0 * dt)) * (goal - speed));
  }
  // A stopped monster ignores the measured distance and fades at a higher rate than it speeds up,
  // so leftover easing does not keep its speed alive.
  return static_cast<float>(speed + (1.0 - std::exp(-22.0 * dt)) * (0.0 - speed));
}

std::uint8_t monster_animation_slot(std::uint8_t state, std::uint16_t flags, const MonsterKindDefinition& kind) {
  std::uint8_t slot = 0;
  // Death is tested before the state, so a dead flag on a running monster still gives slot 4. A
  // state above 4 leaves slot 0.
  if ((flags & MonsterStatePacket::kFlagDead) != 0 || state == 4) {
    slot = 4;
  } else if (state >= 1 && state <= 3) {
    slot = state;
  }
  return has_path(kind.animation_paths[slot]) ? slot : 0;
}

float monster_play_rate(std::uint8_t slot, float smoothed_speed, const MonsterKindDefinition& kind) {
  double rate = 1.0;
  if (slot == 1) {
    // Guards the division for a tiny or zero reference speed. The ratio is clamped before
    // run_rate_scale applies, so a large scale can still reach the outer limit: 1.45 * 5 = 7.25
    // becomes 3.
    const double ratio = kind.reference_speed <= 1.0F ? 1.0 : smoothed_speed / kind.reference_speed;
    rate = std::clamp(ratio, 0.65, 1.45) * kind.run_rate_scale;
  } else if (slot == 2) {
    rate = kind.attack_rate;
  } else if (slot == 3) {
    rate = kind.hit_rate;
  }
  return static_cast<float>(std::clamp(rate, 0.25, 3.0));
}

double monster_blood_scale(float capsule_radius) { return std::clamp(capsule_radius / 55.0, 0.35, 0.85); }

RC::StringType monster_nameplate_text(const RC::StringType& name, std::uint64_t id, std::uint16_t flags) {
  if ((flags & MonsterSpawnPacket::kFlagNoIdSuffix) != 0) return name;
  // Digits are plain ASCII, so widening them character by character gives the same text.
  const std::string digits = std::to_string(id);
  return name + STR(" [ID: ") + RC::StringType(digits.begin(), digits.end()) + STR("]");
}

bool monster_nameplate_visible(bool text_written, bool pawn_live, double pawn_x, double pawn_y, double pawn_yaw_deg,
                               double monster_x, double monster_y) {
  if (!text_written || !pawn_live) return false;
  const double dx = monster_x - pawn_x, dy = monster_y - pawn_y;
  const double d = std::hypot(dx, dy);
  // Written as a negation so that a NaN distance counts as too far.
  if (!(d <= 800.0)) return false;
  if (d <= 250.0) return true;
  const double yaw = pawn_yaw_deg * kDegToRad;
  // The dot product with the pawn's facing, divided by the distance, is the cosine of the angle
  // between them; 0.3 allows about 72 degrees to either side. The near case has already returned,
  // so the distance cannot be zero here.
  return (std::cos(yaw) * dx + std::sin(yaw) * dy) / d >= 0.3;
}

// The modulo runs on the full 64-bit id before the cast, which keeps the result within
// 2000..11999. Ids that differ by a multiple of 10000 share a layer.
std::int32_t monster_nameplate_layer(std::uint64_t id) { return static_cast<std::int32_t>(id % 10000) + 2000; }

}  // namespace Brask
