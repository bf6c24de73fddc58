/*
 * Computes where the camera is at a given time and hands each pose to a writer. camera_target_pose
 * works out an operation's goal, a make_ function fills a CameraMotion, and advance_camera_motion
 * is then called with the current time until it reports completed or failed. Moves and orbits
 * compute their pose from the start time; a path also keeps its place in the schedule inside the
 * motion, so its calls build on one another. Time must not run backwards, since the differences
 * are unsigned.
 */
#include "native/bridge/camera_motion.h"

#include <algorithm>
#include <cmath>
#include <exception>

namespace Brask {
namespace {

using Camera::Easing;
using Camera::Operation;
using Camera::Pose;

// NaN counts as the start so a bad time never reaches a pose.
double clamp_unit(double t) {
  if (!(t > 0.0)) return 0.0;
  return t > 1.0 ? 1.0 : t;
}

bool write_checked(const Pose& pose, const CameraPoseWriter& write) {
  // The pose check comes first, so an invalid pose never reaches the writer; an empty
  // std::function counts as a failed write.
  if (!Camera::camera_pose_is_valid(pose) || !write) return false;
  try {
    return write(pose);
  } catch (const std::exception&) {
    return false;
  }
}

CameraMotionStep advance_move(CameraMotion& motion, std::uint64_t now_ms, const CameraPoseWriter& write) {
  const double t = camera_motion_progress(motion.start_ms, motion.duration_ms, now_ms);
  // t may exceed 1 on a late tick; easing clamps it, so the last pose written is the target. With
  // start 1000 and duration 500, time 1250 gives 0.5, and 1600 gives 1.2, shown as 1 and
  // completed.
  const Pose pose = interpolate_camera_pose(motion.from, motion.to, camera_ease(t, motion.easing));
  if (!write_checked(pose, write)) return CameraMotionStep::failed;
  return t >= 1.0 ? CameraMotionStep::completed : CameraMotionStep::running;
}

CameraMotionStep advance_orbit(CameraMotion& motion, std::uint64_t now_ms, const CameraPoseWriter& write) {
  double t = camera_motion_progress(motion.start_ms, motion.duration_ms, now_ms);
  // Keeps only the fraction of the current round: progress 2.25 becomes 0.25, so the easing runs
  // anew each time.
  if (motion.loop) t -= std::floor(t);
  const auto pose = camera_orbit_pose(motion.orbit, camera_ease(t, motion.easing));
  if (!pose || !write_checked(*pose, write)) return CameraMotionStep::failed;
  return !motion.loop && t >= 1.0 ? CameraMotionStep::completed : CameraMotionStep::running;
}

// Absolute schedule: arrivals and hold ends are computed from the previous
// ones, not from the tick, so late ticks catch up without drift.
CameraMotionStep advance_path(CameraMotion& motion, std::uint64_t now_ms, const CameraPoseWriter& write) {
  int advances = 0;
  for (;;) {
    if (motion.point_index >= motion.points.size()) return CameraMotionStep::failed;
    const Camera::PathPoint& point = motion.points[motion.point_index];
    if (!motion.holding) {
      const std::uint64_t elapsed = now_ms - motion.segment_start_ms;
      // A duration of 0 never enters this branch, so the division below cannot be by zero.
      if (elapsed < point.duration_ms) {
        const double e = camera_ease(double(elapsed) / double(point.duration_ms), motion.easing);
        return write_checked(interpolate_camera_pose(motion.from, point.pose, e), write) ? CameraMotionStep::running
                                                                                        : CameraMotionStep::failed;
      }
      // A point reached late is still written exactly. Starting at 1000 with 250 ms travel and 100
      // ms hold, a tick at 1400 writes the point, sets the arrival to 1250 and the hold end to
      // 1350, and goes on 50 ms into the next segment.
      if (!write_checked(point.pose, write)) return CameraMotionStep::failed;
      motion.holding = true;
      motion.segment_start_ms += point.duration_ms;
    }
    if (now_ms - motion.segment_start_ms < point.hold_ms) return CameraMotionStep::running;
    const bool last = motion.point_index + 1 == motion.points.size();
    if (last && !motion.loop) return CameraMotionStep::completed;
    motion.holding = false;
    motion.point_index = last ? 0 : motion.point_index + 1;
    motion.segment_start_ms += point.hold_ms;
    motion.from = point.pose;  // the pose just written
    // A looping path whose durations and holds are all 0 would never leave this loop without the
    // cap. Once it is hit, the time still owed is dropped by starting the segment at now.
    if (++advances >= kMaxPathAdvancesPerTick) {
      motion.segment_start_ms = now_ms;
      return CameraMotionStep::running;
    }
  }
}

}  // namespace

// Every curve maps 0 to 0 and 1 to 1, so a motion starts and ends on its poses. At 0.25 Smooth
// gives 0.15625, In 0.0625 and Out 0.4375.
double camera_ease(double t, Easing easing) {
  t = clamp_unit(t);
  switch (easing) {
    case Easing::Linear:
      return t;
    case Easing::Smooth:
      return t * t * (3.0 - 2.0 * t);
    case Easing::In:
      return t * t;
    case Easing::Out:
      return t * (2.0 - t);
  }
  return t;
}

double camera_lerp(double p, double q, double e) {
  // Ends of opposite sign take the weighted sum, because q - p could overflow for huge values;
  // with equal signs it cannot.
  if ((p <= 0.0 && q >= 0.0) || (p >= 0.0 && q <= 0.0)) return (1.0 - e) * p + e * q;
  if (e == 1.0) return q;
  const double m = std::fma(e, q - p, p);
  // Rounding could carry m just past q, so the result is held back to it: from 10 to 20 the
  // smaller of q and m is taken, from 20 to 10 the larger.
  return (e > 1.0) == (q > p) ? std::max(q, m) : std::min(q, m);
}

double camera_lerp_angle(double p, double q, double e) {
  // The inner remainder picks the short way round, the outer one brings the sum back into range.
  // From 170 to -170 the difference -340 becomes 20, so e = 0.75 gives 185, returned as -175.
  return std::remainder(std::remainder(q - p, 360.0) * e + p, 360.0);
}

Pose interpolate_camera_pose(const Pose& a, const Pose& b, double e) {
  e = clamp_unit(e);
  Pose out;
  out.x = camera_lerp(a.x, b.x, e);
  out.y = camera_lerp(a.y, b.y, e);
  out.z = camera_lerp(a.z, b.z, e);
  out.fov = camera_lerp(a.fov, b.fov, e);
  out.pitch = camera_lerp_angle(a.pitch, b.pitch, e);
  out.yaw = camera_lerp_angle(a.yaw, b.yaw, e);
  out.roll = camera_lerp_angle(a.roll, b.roll, e);
  return out;
}

bool aim_camera_at(Pose& pose, const Camera::Vector3& point) {
  const double dx = point.x - pose.x;
  const double dy = point.y - pose.y;
  const double dz = point.z - pose.z;
  const double h = std::hypot(dx, dy);
  // Also refuses NaN distances.
  if (!(std::hypot(h, dz) >= 0.0001)) return false;
  pose.pitch = std::atan2(dz, h) * kDegreesPerRadian;
  // Straight above or below the camera there is no horizontal direction to take, so the yaw stays
  // as it was.
  if (h > 0.0001) pose.yaw = std::atan2(dy, dx) * kDegreesPerRadian;
  pose.roll = 0.0;
  return true;
}

std::optional<Pose> camera_orbit_pose(const CameraOrbit& orbit, double e) {
  const double angle = (e * orbit.sweep_angle + orbit.start_angle) * kRadiansPerDegree;
  Pose pose;
  pose.x = orbit.focus.x + std::cos(angle) * orbit.radius;
  pose.y = orbit.focus.y + std::sin(angle) * orbit.radius;
  pose.z = orbit.focus.z + orbit.height;
  pose.fov = orbit.fov;
  pose.roll = 0.0;
  // Aiming reads x, y and z from the pose, so the position has to be set before this call.
  if (!aim_camera_at(pose, orbit.focus)) return std::nullopt;
  return pose;
}

double camera_motion_progress(std::uint64_t start_ms, std::uint32_t duration_ms, std::uint64_t now_ms) {
  if (duration_ms == 0) return 1.0;
  // Left unclamped: a result of 1 or more signals completion, and a looping orbit takes its
  // fraction from it.
  return double(now_ms - start_ms) / double(duration_ms);
}

CameraMotionStep advance_camera_motion(CameraMotion& motion, std::uint64_t now_ms, const CameraPoseWriter& write) {
  switch (motion.kind) {
    case CameraMotionKind::none:
      return CameraMotionStep::running;
    case CameraMotionKind::move:
      return advance_move(motion, now_ms, write);
    case CameraMotionKind::path:
      return advance_path(motion, now_ms, write);
    case CameraMotionKind::orbit:
      return advance_orbit(motion, now_ms, write);
  }
  return CameraMotionStep::failed;
}

CameraMotion make_camera_move(const CameraRequest& request, const Camera::Command& command, const Pose& current,
                              const Pose& target, std::uint64_t now_ms) {
  CameraMotion motion;
  motion.kind = CameraMotionKind::move;
  motion.request = request;
  motion.easing = command.easing;
  motion.start_ms = now_ms;
  motion.duration_ms = command.duration_ms;
  motion.from = current;
  motion.to = target;
  return motion;
}

CameraMotion make_camera_path(const CameraRequest& request, const Camera::Command& command, const Pose& current,
                              std::uint64_t now_ms) {
  CameraMotion motion;
  motion.kind = CameraMotionKind::path;
  motion.request = request;
  motion.easing = command.easing;
  motion.points = command.points;
  motion.point_index = 0;
  motion.holding = false;
  motion.segment_start_ms = now_ms;
  motion.loop = command.loop;
  // The first segment runs from here to point 0 over that point's own duration.
  motion.from = current;
  return motion;
}

CameraMotion make_camera_orbit(const CameraRequest& request, const Camera::Command& command, const Pose& current,
                               std::uint64_t now_ms) {
  CameraMotion motion;
  motion.kind = CameraMotionKind::orbit;
  motion.request = request;
  motion.easing = command.easing;
  motion.start_ms = now_ms;
  motion.duration_ms = command.duration_ms;
  motion.loop = command.loop;
  // No starting pose is stored: the first write already puts the camera on the orbit, without
  // travel from where it was.
  motion.orbit = CameraOrbit{command.focus,       command.radius,      command.height,
                             command.start_angle, command.sweep_angle, current.fov};
  return motion;
}

CameraTarget camera_target_pose(const Camera::Command& command, const Pose& base) {
  // Starts from the base so that a position, rotation, look-at or fov operation keeps the fields
  // it does not set; path and orbit leave the pose alone and only check their data.
  CameraTarget target{base, {}};
  Pose& t = target.pose;
  switch (command.operation) {
    case Operation::Position:
      t.x = command.pose.x;
      t.y = command.pose.y;
      t.z = command.pose.z;
      break;
    case Operation::Rotation:
      t.pitch = command.pose.pitch;
      t.yaw = command.pose.yaw;
      t.roll = command.pose.roll;
      break;
    case Operation::LookAt:
      if (!aim_camera_at(t, command.focus)) target.error = "camera-look-at-degenerate";
      break;
    case Operation::Fov:
      t.fov = command.pose.fov;
      break;
    case Operation::Pose:
    case Operation::Move:
      t = command.pose;
      break;
    case Operation::Path:
      for (const Camera::PathPoint& point : command.points) {
        if (!Camera::camera_pose_is_valid(point.pose)) target.error = "camera-pose-invalid";
      }
      break;
    case Operation::Orbit:
      if (!Camera::camera_orbit_in_bounds(command.focus, command.radius, command.height)) {
        target.error = "camera-orbit-out-of-world-bounds";
      }
      break;
    default:
      target.error = "camera-operation-unsupported";
      break;
  }
  // Reduced before the final check, so that it judges the angles handed back: 270 becomes -90.
  t.pitch = std::remainder(t.pitch, 360.0);
  t.yaw = std::remainder(t.yaw, 360.0);
  t.roll = std::remainder(t.roll, 360.0);
  // Keeps an earlier, more specific error. An invalid base pose refuses the request even where the
  // operation did not touch the bad field.
  if (target.error.empty() && !Camera::camera_pose_is_valid(t)) target.error = "camera-pose-invalid";
  return target;
}

}  // namespace Brask
