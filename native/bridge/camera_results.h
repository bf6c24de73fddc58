// What the camera rig tells the requesting script: the request identity, the
// result records, their bounded queue and the state JSON that rides on each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/camera_command.h"
#include "common/resource_event.h"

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

// What a result's state is made from, after the operation changed the rig.
struct CameraStateInputs {
  std::optional<Camera::Pose> rig_pose;  // the rig's current pose, once it is known
  std::optional<Camera::Pose> view;      // the camera's point of view, when it could be read
  bool context_ready = false;
  std::optional<Camera::Vector3> player;  // the context's position, when valid
  bool active = false;
  bool moving = false;
  std::uint64_t now_ms = 0;
};

// The point of view wins over the rig's pose; ready needs a ready context, a
// valid position and a readable point of view.
CameraStateSample make_camera_state_sample(const CameraStateInputs& inputs);

// Compact JSON, members in byte order of their names, or "" when the pose
// fails the pose check or the player position is out of the world.
std::string write_camera_state_json(const CameraStateSample& sample);

CameraResult make_camera_result(const CameraRequest& request, bool ok, std::string_view status,
                                std::string_view error, std::string state);

inline constexpr std::string_view kCameraInternalResource = "__brask_internal";
inline constexpr std::string_view kCameraResultEvent = "cameraResult:v1";

// Only client requests (generation above 0) are answered over the pipe.
inline bool camera_result_goes_to_client(const CameraResult& result) { return result.generation > 0; }

// The internal event that carries a result to the client runtime: owner,
// generation, request id, ok, status, error, state.
Net::ResourceEventMessage camera_result_event(const CameraResult& result, std::uint32_t sequence);
// False, with `out` untouched, when the codec refuses the event.
bool encode_camera_result_event(const CameraResult& result, std::uint32_t sequence, std::vector<std::uint8_t>& out);

// The debug-log line for a failed result.
std::string camera_result_log_line(const CameraResult& result);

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
