// Everything between a camera request's arrival and its operation that needs
// no engine: the envelope check and the mod's reader of the command text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/camera_command.h"
#include "native/bridge/camera_results.h"

namespace Brask {

inline constexpr std::size_t kMaxCameraOwnerBytes = 96;
inline constexpr std::size_t kMaxCameraCommandBytes = 24'576;
// The server's request ids run 1 .. this, then start again at 1.
inline constexpr std::int64_t kMaxServerCameraRequestId = 9'223'372'036'854'775'806;

// Owner 1 to 96 bytes without control bytes (below 0x20, 0x7F), request id at
// least 1, generation at least 1 for a client and exactly 0 for the server.
bool camera_request_envelope_is_valid(const CameraRequest& request);

// The id after `last` for the next server camera request.
std::int64_t next_server_camera_request_id(std::int64_t last);

// Who holds the camera, as the ownership rules see it.
struct CameraSessionOwner {
  CameraRequestKind kind = CameraRequestKind::client;
  std::string owner;
  std::int64_t generation = 0;
};

enum class CameraOwnership : std::uint8_t {
  proceed,      // no session, or the request belongs to it
  supersede,    // same client owner with a newer generation: cancel, then begin anew
  refuse,       // "camera-owned-by-another-resource"
};

// Same kind, owner bytes and generation.
bool camera_request_in_session(const CameraSessionOwner& session, const CameraRequest& request);
// The ownership decision for a command other than query and reset; `session`
// is null without an active session.
CameraOwnership camera_command_ownership(const CameraSessionOwner* session, const CameraRequest& request);
// A reset never supersedes: it goes ahead only without a session or inside it.
bool camera_reset_may_proceed(const CameraSessionOwner* session, const CameraRequest& request);

// A read command, or no command and the error word that answers the request.
struct CameraCommandReading {
  std::optional<Camera::Command> command;
  std::string error;
};

// Strict reader of the camera command JSON: every member required, the same
// validation as the client runtime. Never throws.
CameraCommandReading parse_camera_command(std::string_view text);

}  // namespace Brask
