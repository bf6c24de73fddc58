#include "native/bridge/camera_results.h"

#include <exception>
#include <utility>

#include <nlohmann/json.hpp>

namespace Brask {

std::string write_camera_state_json(const CameraStateSample& sample) {
  if (!Camera::camera_pose_is_valid(sample.pose) || !Camera::camera_vector_is_valid(sample.player)) return {};
  try {
    // The library's object keeps its members sorted by name and writes doubles
    // the way the runtime's reader expects them.
    nlohmann::json out = nlohmann::json::object();
    out["active"] = sample.active;
    out["fov"] = sample.pose.fov;
    out["moving"] = sample.moving;
    out["pitch"] = sample.pose.pitch;
    out["playerX"] = sample.player.x;
    out["playerY"] = sample.player.y;
    out["playerZ"] = sample.player.z;
    out["ready"] = sample.ready;
    out["roll"] = sample.pose.roll;
    out["sampleTimeMs"] = sample.sample_time_ms;
    out["version"] = 1;
    out["x"] = sample.pose.x;
    out["y"] = sample.pose.y;
    out["yaw"] = sample.pose.yaw;
    out["z"] = sample.pose.z;
    return out.dump();
  } catch (const std::exception&) {
    return {};
  }
}

CameraResult make_camera_result(const CameraRequest& request, bool ok, std::string_view status,
                                std::string_view error, std::string state) {
  CameraResult result;
  result.owner = request.owner;
  result.generation = request.generation;
  result.request_id = request.request_id;
  result.ok = ok;
  result.status = std::string(status);
  result.error = std::string(error);
  result.state = std::move(state);
  return result;
}

void CameraResultQueue::push(CameraResult result) {
  while (results_.size() >= kCapacity) results_.pop_front();
  results_.push_back(std::move(result));
}

void CameraResultQueue::pop() {
  if (!results_.empty()) results_.pop_front();
}

}  // namespace Brask
