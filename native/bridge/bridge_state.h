// The client bridge subsystem's record in the main object (with the camera rig).
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "native/bridge/camera_rig.h"
#include "native/bridge/client_runtime_bridge.h"

namespace Brask {

// What the game session tells the camera's context sampling: the end of the
// session for good, and the pawn's location read back after a server spawn
// or teleport (engine centimetres, GetTickCount64 time).
struct CameraSessionReadback {
  bool terminal_disconnect = false;
  bool position_set = false;
  RC::Unreal::UObject* position_pawn = nullptr;
  double position_cm[3] = {0, 0, 0};
  std::uint64_t position_tick_ms = 0;
};

struct BridgeState {
  std::unique_ptr<ClientRuntimeBridge> pipe;
  std::unique_ptr<CameraRig> camera_rig;
  // Script events from the client runtime for the game server, each exactly as
  // received; the game session forwards and removes them. At most 256.
  std::deque<std::vector<std::uint8_t>> pending_client_events;
  // The pipe session the camera work belongs to (the bridge's connection epoch).
  std::uint64_t last_pipe_session = 0;
  CameraSessionReadback camera_session;
};

// How old the server's position read-back may be for the camera to use it.
inline constexpr std::uint64_t kCameraReadbackMaxAgeMs = 250;

inline constexpr std::size_t kPendingClientEventLimit = 256;
inline constexpr std::size_t kClientEventsPerIntake = 32;

}  // namespace Brask
