// The camera's motion as plain functions over plain data: easing, the pose
// between two poses, aiming, the orbit, the path schedule and the target of an
// operation. The rig supplies the writer that puts a pose on its actor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "common/camera_command.h"
#include "native/bridge/camera_results.h"

namespace Brask {

enum class CameraMotionKind : std::uint8_t { none = 0, move = 1, path = 2, orbit = 3 };

struct CameraOrbit {
  Camera::Vector3 focus;
  double radius = 0.0;
  double height = 0.0;
  double start_angle = 0.0;  // degrees
  double sweep_angle = 0.0;  // degrees
  double fov = 90.0;         // kept for the whole orbit
};

// One running motion; while kind is none the other fields are not read.
struct CameraMotion {
  CameraMotionKind kind = CameraMotionKind::none;
  CameraRequest request;
  Camera::Easing easing = Camera::Easing::Linear;
  std::uint64_t start_ms = 0;
  std::uint32_t duration_ms = 0;
  Camera::Pose from;  // for a path: the start of the current segment
  Camera::Pose to;
  std::vector<Camera::PathPoint> points;
  std::size_t point_index = 0;
  bool holding = false;
  std::uint64_t segment_start_ms = 0;
  bool loop = false;
  CameraOrbit orbit;
};

enum class CameraMotionStep : std::uint8_t { failed, running, completed };

// Puts one pose on the rig actor; false when the write failed.
using CameraPoseWriter = std::function<bool(const Camera::Pose&)>;

// Points a path may pass in one advance, so a long stall cannot spin a tick.
inline constexpr int kMaxPathAdvancesPerTick = 128;

inline constexpr double kDegreesPerRadian = 57.29577951308232;
inline constexpr double kRadiansPerDegree = 0.017453292519943295;

double camera_ease(double t, Camera::Easing easing);
// Monotonic linear interpolation that never passes its end point.
double camera_lerp(double p, double q, double e);
// The shortest way from one angle to another, in [-180, 180].
double camera_lerp_angle(double p, double q, double e);
Camera::Pose interpolate_camera_pose(const Camera::Pose& a, const Camera::Pose& b, double e);
// False, with the pose unchanged, when the point is (almost) at the camera.
bool aim_camera_at(Camera::Pose& pose, const Camera::Vector3& point);
// The orbit's pose at eased progress e, or nothing when it cannot aim.
std::optional<Camera::Pose> camera_orbit_pose(const CameraOrbit& orbit, double e);

// Progress of a timed motion: (now - start) / duration, 1 for duration 0.
double camera_motion_progress(std::uint64_t start_ms, std::uint32_t duration_ms, std::uint64_t now_ms);

// Advances the motion to now, writing every pose it shows; each pose must pass
// the pose check and be written, else the step fails at that point. A
// completed motion is left for the caller to clear and answer.
CameraMotionStep advance_camera_motion(CameraMotion& motion, std::uint64_t now_ms, const CameraPoseWriter& write);

// The motions a command starts, from the camera's current pose.
CameraMotion make_camera_move(const CameraRequest& request, const Camera::Command& command,
                              const Camera::Pose& current, const Camera::Pose& target, std::uint64_t now_ms);
// The command's own duration is not used: each point carries its own.
CameraMotion make_camera_path(const CameraRequest& request, const Camera::Command& command,
                              const Camera::Pose& current, std::uint64_t now_ms);
// Keeps the current field of view for the whole orbit.
CameraMotion make_camera_orbit(const CameraRequest& request, const Camera::Command& command,
                               const Camera::Pose& current, std::uint64_t now_ms);

// The target of an operation from the base pose, with its angles reduced, or
// the error word that refuses the request.
struct CameraTarget {
  Camera::Pose pose;
  std::string_view error;  // empty on success
};
CameraTarget camera_target_pose(const Camera::Command& command, const Camera::Pose& base);

}  // namespace Brask
