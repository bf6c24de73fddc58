/*
 * Numbers and sends the camera requests of scripts, then matches the rig's answers to them. submit
 * gives a request an id and records it under its owner; apply_result looks it up by generation, id
 * and owner, checks status and state, and only then changes the bookkeeping. Control has one owner
 * at a time: a non-query command takes it when it is free, and a release, a connection change, the
 * rig's reset or certain answers end it. ended_owner_ keeps the name of an owner that lost control
 * through an answer, so a following reset with id 0 can still be matched.
 */
#include "client/runtime/camera_command_tracker.h"

#include <algorithm>
#include <unordered_set>
#include <variant>

#include <nlohmann/json.hpp>

#include "client/runtime/internal_events.h"

namespace Brask::Client {
namespace {

using Camera::Operation;

// Compares before adding, because kMaxCameraId is the largest int64 value and one more would
// overflow. Wrapping to 1 keeps 0 free, which apply_result reads as the rig's own reset.
std::int64_t next_in_range(std::int64_t value) { return value >= kMaxCameraId ? 1 : value + 1; }

bool is_query(Operation operation) { return operation == Operation::Query; }

}  // namespace

std::optional<CameraStateSample> read_camera_pose(std::string_view text) {
  if (text.empty() || text.size() > kMaxCameraStateBytes) return std::nullopt;
  // With exceptions turned off, bad JSON comes back as a discarded value; the last argument
  // refuses comments in the text. The at() calls below still throw on a missing key, which the
  // catch turns into nullopt.
  auto root = nlohmann::json::parse(text, nullptr, false, false);
  if (root.is_discarded() || !root.is_object()) return std::nullopt;
  try {
    const auto& version = root.at("version");
    if (!version.is_number() || version.get<double>() != 1.0) return std::nullopt;
    CameraStateSample s;
    s.camera.x = Camera::read_camera_number(root, "x");
    s.camera.y = Camera::read_camera_number(root, "y");
    s.camera.z = Camera::read_camera_number(root, "z");
    s.camera.pitch = Camera::read_camera_number(root, "pitch");
    s.camera.yaw = Camera::read_camera_number(root, "yaw");
    s.camera.roll = Camera::read_camera_number(root, "roll");
    s.camera.fov = Camera::read_camera_number(root, "fov");
    s.player_x = Camera::read_camera_number(root, "playerX");
    s.player_y = Camera::read_camera_number(root, "playerY");
    s.player_z = Camera::read_camera_number(root, "playerZ");
    for (auto [key, field] : {std::pair{"ready", &s.ready}, std::pair{"active", &s.active},
                              std::pair{"moving", &s.moving}}) {
      const auto& value = root.at(key);
      if (!value.is_boolean()) return std::nullopt;
      *field = value.get<bool>();
    }
    const auto& time = root.at("sampleTimeMs");
    // The parser marks a whole number without a minus sign as unsigned, so 42 passes while -1 and
    // 42.0 are refused.
    if (!time.is_number_unsigned()) return std::nullopt;
    s.sample_time_ms = time.get<std::uint64_t>();
    if (!Camera::camera_pose_is_valid(s.camera) ||
        !Camera::camera_vector_is_valid(Camera::Vector3{s.player_x, s.player_y, s.player_z})) {
      return std::nullopt;
    }
    return s;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// A timed operation can be answered "applied" and later "completed" or "cancelled". With ok false,
// "cancelled" therefore fits Move but not Position, which can only fail with "error".
bool camera_result_status_allowed(Operation operation, bool ok, std::string_view status) {
  bool timed = Camera::camera_operation_is_timed(operation);
  if (!ok) return status == "error" || (timed && status == "cancelled");
  if (operation == Operation::Query) return status == "state";
  if (operation == Operation::Reset) return status == "reset";
  if (timed) return status == "applied" || status == "completed";
  return status == "applied";
}

// Keeps the first generation within 1 to kMaxCameraId: 1000 gives 999 + 1 = 1000. Zero is handled
// apart because now_ms - 1 would wrap around.
CameraCommandTracker::CameraCommandTracker(std::uint64_t now_ms, bool connected)
    : generation_(now_ms == 0 ? 1 : std::int64_t((now_ms - 1) % std::uint64_t(kMaxCameraId)) + 1),
      connected_(connected) {}

std::optional<std::uint64_t> CameraCommandTracker::submit(const std::string& owner, const Camera::Command& command,
                                                          const CameraEventSender& send) {
  if (!connected_ || owner.empty() || owner == kInternalResourceName || !send ||
      pending_.size() >= kMaxPendingCameraCommands) {
    return std::nullopt;
  }
  bool query = is_query(command.operation);
  if (!query && !control_owner_.empty() && control_owner_ != owner) return std::nullopt;
  std::string text = Camera::write_camera_command(command);
  if (text.empty()) return std::nullopt;

  std::int64_t id = last_request_id_;
  // After a wrap an old id may still be waiting for its answer. The search ends because the limit
  // above leaves fewer than 256 ids taken.
  do {
    id = next_in_range(id);
  } while (pending_.contains(id));
  // Stored before the send, so a failed send still uses up its id.
  last_request_id_ = id;

  if (!send(kCameraCommandEvent, {owner, generation_, id, text})) return std::nullopt;
  // Must be read before control_owner_ is set below; apply_result uses it to give control back
  // when the command that took it fails.
  bool took_control = !query && control_owner_.empty();
  pending_[id] = PendingCameraCommand{owner, command.operation, took_control};
  if (!query) {
    control_owner_ = owner;
    ended_owner_.clear();
  }
  return std::uint64_t(id);
}

// Leaves control_owner_ and ended_owner_ alone; both callers clear those themselves.
void CameraCommandTracker::forget_owner(const std::string& owner) {
  std::erase_if(pending_, [&](const auto& entry) { return entry.second.owner == owner; });
  states_.erase(owner);
}

void CameraCommandTracker::release_owner(const std::string& owner, const CameraEventSender& send) {
  bool held = !owner.empty() && control_owner_ == owner;
  // The result is ignored: control is dropped here even when the event was not queued.
  if (held && connected_ && send) send(kCameraReleaseEvent, {owner, generation_});
  forget_owner(owner);
  if (held) control_owner_.clear();
  if (ended_owner_ == owner) ended_owner_.clear();
}

std::vector<std::string> CameraCommandTracker::set_connected(bool connected) {
  if (connected == connected_) return {};
  connected_ = connected;
  // Moves on both loss and return of the connection, for example 1000, 1001, 1002, so answers to
  // requests from before the change fail the generation check.
  generation_ = next_in_range(generation_);
  // Names an owner once even if it has control, a state and pending requests. It has to be filled
  // before the containers are cleared, and its order is unspecified.
  std::unordered_set<std::string> names;
  if (!control_owner_.empty()) names.insert(control_owner_);
  for (const auto& [owner, state] : states_) names.insert(owner);
  for (const auto& [id, request] : pending_) names.insert(request.owner);
  control_owner_.clear();
  ended_owner_.clear();
  states_.clear();
  pending_.clear();
  return {names.begin(), names.end()};
}

std::optional<CameraStateSample> CameraCommandTracker::state_of(const std::string& owner) const {
  auto it = states_.find(owner);
  if (it == states_.end()) return std::nullopt;
  return it->second;
}

bool CameraCommandTracker::has_later_control_command(const std::string& owner, std::int64_t request_id) const {
  return std::any_of(pending_.begin(), pending_.end(), [&](const auto& entry) {
    return entry.first > request_id && entry.second.owner == owner && !is_query(entry.second.operation);
  });
}

bool CameraCommandTracker::apply_result(const std::vector<Net::EventArgument>& arguments,
                                        const CameraResultListener& listener) {
  if (arguments.size() != 7 || !listener) return false;
  const auto* owner = std::get_if<std::string>(&arguments[0]);
  const auto* generation = std::get_if<std::int64_t>(&arguments[1]);
  const auto* request_id = std::get_if<std::int64_t>(&arguments[2]);
  const auto* ok = std::get_if<bool>(&arguments[3]);
  const auto* status = std::get_if<std::string>(&arguments[4]);
  const auto* error = std::get_if<std::string>(&arguments[5]);
  const auto* state_text = std::get_if<std::string>(&arguments[6]);
  if (!owner || !generation || !request_id || !ok || !status || !error || !state_text) return false;
  if (owner->empty() || *generation < 1 || *generation != generation_ || *request_id < 0) return false;

  if (*request_id == 0) {
    // The rig ended the owner's camera session on its own.
    bool ended_here = control_owner_.empty() && *owner == ended_owner_;
    if (!*ok || *status != "reset" || (*owner != control_owner_ && !ended_here)) return false;
    auto state = read_camera_pose(*state_text);
    if (!state || state->active || state->moving) return false;
    forget_owner(*owner);
    control_owner_.clear();
    ended_owner_.clear();
    listener(*owner, 0, true, *status, *error, *state_text);
    return true;
  }

  auto it = pending_.find(*request_id);
  if (it == pending_.end() || it->second.owner != *owner) return false;
  // A copy, since the entry may be erased below while took_control is still needed.
  PendingCameraCommand request = it->second;
  if (!camera_result_status_allowed(request.operation, *ok, *status)) return false;
  std::optional<CameraStateSample> state;
  if (!state_text->empty()) {
    state = read_camera_pose(*state_text);
    if (!state) return false;
  } else if (*ok) {
    // Only a failure may come without a state.
    return false;
  }
  if (state) states_[*owner] = *state;

  bool still_running = *status == "applied" && Camera::camera_operation_is_timed(request.operation);
  if (!still_running) pending_.erase(it);

  bool holds = control_owner_ == *owner;
  bool lose = false;
  // An inactive state from the holder ends its control even when ok is true, whatever the
  // operation was.
  if (state && !state->active && holds) {
    lose = true;
  } else if (*ok) {
    if (request.operation != Operation::Reset && request.operation != Operation::Query) control_owner_ = *owner;
  } else if (request.took_control && holds) {
    lose = true;
  }
  // If commands 2 and 3 are both pending and 2 fails, 3 keeps control with its owner; the answer
  // to 3 then decides.
  if (lose && !has_later_control_command(*owner, *request_id)) {
    control_owner_.clear();
    ended_owner_ = *owner;
  }

  // Called last, so a listener that asks the tracker sees the new state and control.
  listener(*owner, *request_id, *ok, *status, *error, *state_text);
  return true;
}

}  // namespace Brask::Client
