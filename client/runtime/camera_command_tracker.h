// Bookkeeping of the scripts' camera requests to the mod's camera rig: request
// ids, the one resource that holds camera control, the latest camera state per
// resource, and a new session generation on every pipe connection change.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "client/runtime/client_script_host.h"
#include "common/camera_command.h"
#include "common/resource_event.h"

namespace Brask::Client {

struct PendingCameraCommand {
  std::string owner;
  Camera::Operation operation = Camera::Operation::Query;
  bool took_control = false;
};

// Sends one internal event to the mod; true when it was queued.
using CameraEventSender = std::function<bool(std::string_view, std::vector<Net::EventArgument>)>;
// Hears every accepted result: owner, request id (0 for the rig's own reset),
// ok, status, error, state text.
using CameraResultListener = std::function<void(const std::string&, std::int64_t, bool, const std::string&,
                                                const std::string&, const std::string&)>;

inline constexpr std::size_t kMaxPendingCameraCommands = 256;
inline constexpr std::size_t kMaxCameraStateBytes = 4096;
inline constexpr std::int64_t kMaxCameraId = 9'223'372'036'854'775'807;

// The state JSON of a camera result, or nothing when it breaks any rule.
std::optional<CameraStateSample> read_camera_pose(std::string_view text);

// Whether `status` may answer a request of `operation` with this `ok`.
bool camera_result_status_allowed(Camera::Operation operation, bool ok, std::string_view status);

class CameraCommandTracker {
 public:
  CameraCommandTracker(std::uint64_t now_ms, bool connected);

  std::optional<std::uint64_t> submit(const std::string& owner, const Camera::Command& command,
                                      const CameraEventSender& send);
  void release_owner(const std::string& owner, const CameraEventSender& send);
  // The resources whose camera work was forgotten; empty when nothing changed.
  std::vector<std::string> set_connected(bool connected);
  std::optional<CameraStateSample> state_of(const std::string& owner) const;
  bool apply_result(const std::vector<Net::EventArgument>& arguments, const CameraResultListener& listener);
  bool has_later_control_command(const std::string& owner, std::int64_t request_id) const;

  std::int64_t generation() const { return generation_; }
  const std::string& control_owner() const { return control_owner_; }
  std::size_t pending_count() const { return pending_.size(); }
  // Lets tests reach the end of the id range.
  void set_last_request_id_for_test(std::int64_t id) { last_request_id_ = id; }

 private:
  void forget_owner(const std::string& owner);

  std::int64_t generation_ = 1;
  std::int64_t last_request_id_ = 0;
  bool connected_ = false;
  std::string control_owner_;
  // The resource whose control just ended through one of its results: the
  // rig answers a session it ends with "cancelled"/"error" first and its own
  // reset after, and that reset must still reach the resource.
  std::string ended_owner_;
  std::unordered_map<std::int64_t, PendingCameraCommand> pending_;
  std::unordered_map<std::string, CameraStateSample> states_;
};

}  // namespace Brask::Client
