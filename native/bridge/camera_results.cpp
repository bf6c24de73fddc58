/*
 * Turns what the rig knows after an operation into the answer a script receives. Inputs become a
 * sample, the sample becomes JSON text, and that text travels inside a CameraResult, which waits
 * in a bounded queue or is encoded as an internal event. Bad poses and exceptions while writing or
 * encoding come back as an empty string or false, not as exceptions.
 */
#include "native/bridge/camera_results.h"

#include <exception>
#include <utility>

#include <nlohmann/json.hpp>

namespace Brask {

CameraStateSample make_camera_state_sample(const CameraStateInputs& inputs) {
  CameraStateSample sample;
  // The order matters: the view is applied second so that it replaces the rig's pose. With
  // neither, the default pose stays.
  if (inputs.rig_pose) sample.pose = *inputs.rig_pose;
  if (inputs.view) sample.pose = *inputs.view;
  if (inputs.player) sample.player = *inputs.player;
  sample.ready = inputs.context_ready && inputs.player.has_value() && inputs.view.has_value();
  sample.active = inputs.active;
  sample.moving = inputs.moving;
  sample.sample_time_ms = inputs.now_ms;
  return sample;
}

std::string write_camera_state_json(const CameraStateSample& sample) {
  // JSON has no form for NaN or infinity, so the values are checked before anything is written.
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

Net::ResourceEventMessage camera_result_event(const CameraResult& result, std::uint32_t sequence) {
  Net::ResourceEventMessage message;
  message.player_id = 0;
  message.sequence = sequence;
  message.flags = 0;
  message.resource_name = std::string(kCameraInternalResource);
  message.event_name = std::string(kCameraResultEvent);
  // The arguments carry no names, so their order and types are the contract with the receiver.
  message.arguments = {result.owner,  result.generation, result.request_id, result.ok,
                       result.status, result.error,      result.state};
  return message;
}

bool encode_camera_result_event(const CameraResult& result, std::uint32_t sequence, std::vector<std::uint8_t>& out) {
  try {
    return Net::encode_resource_event(camera_result_event(result, sequence), out);
  } catch (const std::exception&) {
    return false;
  }
}

std::string camera_result_log_line(const CameraResult& result) {
  return "camera result owner=" + result.owner + " phase=" + result.status + " error=" + result.error;
}

// Room is made before adding, so the queue does not exceed 64 even for a moment. A drop destroys
// the oldest result, and with it whatever an earlier front() pointed to.
void CameraResultQueue::push(CameraResult result) {
  while (results_.size() >= kCapacity) results_.pop_front();
  results_.push_back(std::move(result));
}

void CameraResultQueue::pop() {
  // Calling pop_front on an empty deque is undefined, hence the check.
  if (!results_.empty()) results_.pop_front();
}

}  // namespace Brask
