// The proxy placement core: where a remote player's proxy should stand this
// tick (interpolated over the snapshot history with the render delay on ENet, a
// two-snapshot blend on raw UDP, the latest snapshot on the file transport),
// the smoothing toward it, and the speed measured from the proxy's real
// movement. Pure: snapshots, times and options in; target, pose and sample out.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>

#include "native/net/net_context.h"

namespace Brask {

enum class ProxyTransport { kFile, kEnet, kRawUdp };

using Vec3d = std::array<double, 3>;

struct PlacementPose {
  Vec3d location{};
  double pitch = 0, yaw = 0, roll = 0;
};

struct PlacementInput {
  ProxyTransport transport = ProxyTransport::kFile;
  double now_ms = 0;
  // The latest snapshot.
  PlacementPose latest;
  Vec3d velocity{};
  double speed = 0;
  std::uint8_t movement_state = 1;
  std::uint16_t flags = 0;
  double received_ms = 0;  // snapshot_received_ms
  // The snapshot before it.
  bool previous_valid = false;
  double previous_received_ms = 0;
  PlacementPose previous;
  // The history, oldest at head.
  const MovementSamplesGroup* history = nullptr;
  double render_delay_ms = 55.0;
};

struct PlacementTarget {
  PlacementPose pose;
  double snapshot_age_ms = 0;
  double extrapolation_ms = 0;
  double interpolation_alpha = 1.0;
  bool interpolated = false;
  bool time_resolved = false;
};

// Inline: each placement takes several of both.
inline double distance3(const Vec3d& a, const Vec3d& b) {
  const double dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

namespace Detail {
inline double bring_into_half_turn(double degrees) {
  // Most angles are in range already; fmod would hand them back unchanged.
  if (degrees >= -180.0 && degrees <= 180.0) return degrees;
  if (!std::isfinite(degrees)) return 0.0;
  degrees = std::fmod(degrees, 360.0);
  if (degrees > 180.0) degrees -= 360.0;
  if (degrees < -180.0) degrees += 360.0;
  return degrees;
}
}  // namespace Detail

// a + (b - a) x t with the difference and the result brought into -180..180.
inline double lerp_angle_degrees(double a, double b, double t) {
  return Detail::bring_into_half_turn(a + Detail::bring_into_half_turn(b - a) * t);
}

// A moving state: flag bits 0 or 1, or a climbing or airborne movement state.
bool is_moving_state(std::uint8_t movement_state, std::uint16_t flags);

PlacementTarget resolve_placement_target(const PlacementInput& input);

struct SmoothingState {
  bool initialized = false;
  std::uint64_t last_tick = 0;
  double last_ms = 0;
  PlacementPose pose;
};

struct SmoothingStep {
  double correction_distance = 0;
  bool snapped = false;
};

struct SmoothingInput {
  ProxyTransport transport = ProxyTransport::kFile;
  double now_ms = 0;
  std::uint64_t tick = 0;
  bool hit_displacement_active = false;
  bool interpolated = false;
  double planar_speed_estimate = 0;
  double snapshot_speed = 0;
};

SmoothingStep smooth_toward(SmoothingState& state, const PlacementPose& target, const SmoothingInput& input);

struct MotionSampleState {
  bool valid = false;
  double ms = 0;
  Vec3d location{};
};

struct ProxyMotion {
  double speed = 0;
  bool moving = false;
};

// Speed of the proxy's own movement since the last sample.
ProxyMotion sample_proxy_motion(MotionSampleState& state, const Vec3d& read_location, double start_ms);

struct LocomotionInput {
  ProxyMotion measured;
  bool velocity_measured = false;
  bool treated_as_standing = false;
  double snapshot_speed = 0;
  Vec3d snapshot_velocity{};
  std::uint8_t movement_state = 1;
  std::uint16_t flags = 0;
  bool gait_sprint = false, gait_run = false;
  bool hit_reaction_hold = false;  // the current tick is before the hold tick
};

// The speed and moving flag the locomotion animation uses.
ProxyMotion locomotion_from_motion(const LocomotionInput& input);

}  // namespace Brask
