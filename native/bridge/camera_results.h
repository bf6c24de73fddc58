// What the camera rig tells the requesting script: the request identity, the
// result records, their bounded queue and the state JSON that rides on each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

#include "common/camera_command.h"

namespace Brask {

enum class CameraRequestKind : std::uint8_t { client = 0, server = 1 };

// Copied into every result that answers the request.
struct CameraRequest {
  CameraRequestKind kind = CameraRequestKind::client;
  std::string owner;
  std::int64_t generation = 0;
  std::int64_t request_id = 0;

  bool operator==(const CameraRequest&) const = default;
};

struct CameraResult {
  std::string owner;
  std::int64_t generation = 0;
  std::int64_t request_id = 0;  // 0 in the "reset" of a cancelled session
  bool ok = false;
  std::string status;
  std::string error;
  std::string state;  // state JSON, or empty

  bool operator==(const CameraResult&) const = default;
};

// Status words; each has a fixed ok value.
inline constexpr std::string_view kCameraStatusState = "state";
inline constexpr std::string_view kCameraStatusApplied = "applied";
inline constexpr std::string_view kCameraStatusCompleted = "completed";
inline constexpr std::string_view kCameraStatusReset = "reset";
inline constexpr std::string_view kCameraStatusCancelled = "cancelled";
inline constexpr std::string_view kCameraStatusError = "error";

// The input of the state JSON.
struct CameraStateSample {
  Camera::Pose pose;
  Camera::Vector3 player;
  bool ready = false;
  bool active = false;
  bool moving = false;
  std::uint64_t sample_time_ms = 0;
};

// Compact JSON, members in byte order of their names, or "" when the pose
// fails the pose check or the player position is out of the world.
std::string write_camera_state_json(const CameraStateSample& sample);

CameraResult make_camera_result(const CameraRequest& request, bool ok, std::string_view status,
                                std::string_view error, std::string state);

// Results waiting for the next forward, oldest first; the oldest are dropped
// past the cap so a burst between two forwards cannot grow memory.
class CameraResultQueue {
 public:
  static constexpr std::size_t kCapacity = 64;

  void push(CameraResult result);
  const CameraResult* front() const { return results_.empty() ? nullptr : &results_.front(); }
  void pop();
  std::size_t size() const { return results_.size(); }
  bool empty() const { return results_.empty(); }
  void clear() { results_.clear(); }

 private:
  std::deque<CameraResult> results_;
};

}  // namespace Brask
