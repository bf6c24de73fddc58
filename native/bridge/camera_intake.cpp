/*
 * Decides whether a camera request is well formed, whether it may use the camera, and what command
 * its JSON text holds. Reading goes from the size check through JSON parsing and the version check
 * to the members, and ends in the shared validation. Helpers throw Malformed from any depth and
 * parse_camera_command turns it into an error word, so no half-filled command gets out. The
 * envelope, id and ownership functions keep no state: the caller passes in the session or the last
 * id.
 */
#include "native/bridge/camera_intake.h"

#include <cmath>
#include <exception>
#include <utility>

#include <nlohmann/json.hpp>

namespace Brask {
namespace {

using nlohmann::json;

// Any fault that has no word of its own; callers map it to "malformed-camera-command".
struct Malformed {};

const json& member(const json& object, const char* key) {
  if (!object.is_object()) throw Malformed{};
  auto it = object.find(key);
  if (it == object.end()) throw Malformed{};
  return *it;
}

// Returns a reference into the parsed document without a copy, so the document must outlive it;
// root in parse_camera_command does.
const std::string& string_member(const json& object, const char* key) {
  const json& value = member(object, key);
  if (!value.is_string()) throw Malformed{};
  return value.get_ref<const std::string&>();
}

double number_member(const json& object, const char* key) {
  if (!object.is_object()) throw Malformed{};
  try {
    return Camera::read_camera_number(object, key);
  } catch (const std::exception&) {
    throw Malformed{};
  }
}

std::uint32_t duration_member(const json& object, const char* key) {
  const double value = number_member(object, key);
  // The negated comparison also catches NaN. Range and whole-number checks come before the cast,
  // because converting an out-of-range double to an unsigned integer is undefined: 250.0 becomes
  // 250, while 10.5 and -1 are refused.
  if (!(value >= 0.0) || value > double(Camera::kMaxDurationMs) || value != std::floor(value)) throw Malformed{};
  return std::uint32_t(value);
}

Camera::Pose pose_member(const json& object, const char* key) {
  const json& pose = member(object, key);
  if (!pose.is_object()) throw Malformed{};
  Camera::Pose out;
  out.x = number_member(pose, "x");
  out.y = number_member(pose, "y");
  out.z = number_member(pose, "z");
  out.pitch = number_member(pose, "pitch");
  out.yaw = number_member(pose, "yaw");
  out.roll = number_member(pose, "roll");
  out.fov = number_member(pose, "fov");
  return out;
}

CameraCommandReading refuse(std::string error) { return CameraCommandReading{std::nullopt, std::move(error)}; }

// The members in their fixed order, so the first fault decides the word.
CameraCommandReading read_members(const json& root) {
  Camera::Command command;
  const std::string& op = string_member(root, "op");
  const std::string& easing = string_member(root, "easing");
  const auto operation = Camera::parse_camera_operation(op);
  const auto easing_value = Camera::parse_camera_easing(easing);
  // Both strings are read before either is judged, so a missing easing is malformed even beside an
  // unknown op. An unknown op in turn wins over faults in later members, such as absent points.
  if (!operation || !easing_value) return refuse("invalid-operation-or-easing");
  command.operation = *operation;
  command.easing = *easing_value;

  command.pose = pose_member(root, "pose");
  const json& focus = member(root, "focus");
  if (!focus.is_object()) throw Malformed{};
  command.focus.x = number_member(focus, "x");
  command.focus.y = number_member(focus, "y");
  command.focus.z = number_member(focus, "z");
  command.duration_ms = duration_member(root, "durationMs");
  const json& loop = member(root, "loop");
  if (!loop.is_boolean()) throw Malformed{};
  command.loop = loop.get<bool>();
  command.radius = number_member(root, "radius");
  command.height = number_member(root, "height");
  command.start_angle = number_member(root, "startAngle");
  command.sweep_angle = number_member(root, "sweepAngle");

  const json& points = member(root, "points");
  // A missing points member has already thrown in member(); a wrong type or too many points gets
  // its own word here. The limit is checked before reserve, which bounds the allocation.
  if (!points.is_array() || points.size() > Camera::kMaxPathPoints) return refuse("invalid-path-points");
  command.points.reserve(points.size());
  for (const json& element : points) {
    if (!element.is_object()) throw Malformed{};
    Camera::PathPoint point;
    point.pose = pose_member(element, "pose");
    point.duration_ms = duration_member(element, "durationMs");
    point.hold_ms = duration_member(element, "holdMs");
    command.points.push_back(point);
  }

  std::string error;
  if (!Camera::validate_camera_command(command, error)) {
    // The fallback word keeps a refusal from carrying an empty error, which would look like a
    // success.
    return refuse(error.empty() ? std::string("invalid-camera-command") : std::move(error));
  }
  return CameraCommandReading{std::move(command), {}};
}

}  // namespace

bool camera_request_envelope_is_valid(const CameraRequest& request) {
  if (request.owner.empty() || request.owner.size() > kMaxCameraOwnerBytes) return false;
  // Reads bytes as unsigned: with a signed char, UTF-8 bytes such as 0xC3 would be negative and
  // fail the below-0x20 test.
  for (unsigned char byte : request.owner) {
    if (byte < 0x20 || byte == 0x7F) return false;
  }
  if (request.request_id < 1) return false;
  if (request.kind == CameraRequestKind::client) return request.generation >= 1;
  // Testing for the server kind by name refuses a kind value outside the enumerators, even with
  // generation 0.
  return request.kind == CameraRequestKind::server && request.generation == 0;
}

std::int64_t next_server_camera_request_id(std::int64_t last) {
  // The largest id is one below the int64 maximum, so last + 1 cannot overflow. Zero, a negative
  // value and the largest id itself lead to 1.
  return last >= 1 && last < kMaxServerCameraRequestId ? last + 1 : 1;
}

bool camera_request_in_session(const CameraSessionOwner& session, const CameraRequest& request) {
  return session.kind == request.kind && session.owner == request.owner && session.generation == request.generation;
}

CameraOwnership camera_command_ownership(const CameraSessionOwner* session, const CameraRequest& request) {
  if (!session || camera_request_in_session(*session, request)) return CameraOwnership::proceed;
  // Only a client's own newer connection may take over; the server and other
  // resources never take the camera from anyone.
  if (session->kind == CameraRequestKind::client && request.kind == CameraRequestKind::client &&
      session->owner == request.owner && request.generation > session->generation) {
    return CameraOwnership::supersede;
  }
  // With client "a" holding at generation 5, its request at 6 has superseded above; 4, another
  // owner or another kind ends here.
  return CameraOwnership::refuse;
}

bool camera_reset_may_proceed(const CameraSessionOwner* session, const CameraRequest& request) {
  return !session || camera_request_in_session(*session, request);
}

CameraCommandReading parse_camera_command(std::string_view text) {
  try {
    if (text.empty() || text.size() > kMaxCameraCommandBytes) return refuse("invalid-command-size");
    const json root = json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false,
                                  /*ignore_comments=*/false);
    if (root.is_discarded()) return refuse("malformed-camera-command");
    // An array such as [1] is valid JSON that cannot hold a version, so it gets the version word;
    // an object lacking the member is malformed.
    if (!root.is_object()) return refuse("unsupported-camera-version");
    const auto version = root.find("version");
    if (version == root.end()) return refuse("malformed-camera-command");
    // JSON number equality: 1 and 1.0 pass, "1" and true do not.
    if (!version->is_number() || *version != json(1)) return refuse("unsupported-camera-version");
    return read_members(root);
  } catch (const Malformed&) {
    return refuse("malformed-camera-command");
  } catch (...) {
    return refuse("malformed-camera-command");
  }
}

}  // namespace Brask
