// The client bridge subsystem's record in the main object (with the camera rig).
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "native/bridge/camera_rig.h"
#include "native/bridge/client_runtime_bridge.h"

namespace Brask {

struct BridgeState {
  std::unique_ptr<ClientRuntimeBridge> pipe;
  std::unique_ptr<CameraRig> camera_rig;
  // Script events from the client runtime for the game server, each exactly as
  // received; the game session forwards and removes them. At most 256.
  std::deque<std::vector<std::uint8_t>> pending_client_events;
  // The pipe session the camera work belongs to (the bridge's connection epoch).
  std::uint64_t last_pipe_session = 0;
  // Set by the game session when the server ended the session for good; the
  // camera's context is never ready after it.
  bool session_ended_for_good = false;
};

// How old the server's position read-back may be for the camera to use it.
inline constexpr std::uint64_t kCameraReadbackMaxAgeMs = 250;

inline constexpr std::size_t kPendingClientEventLimit = 256;
inline constexpr std::size_t kClientEventsPerIntake = 32;

}  // namespace Brask
