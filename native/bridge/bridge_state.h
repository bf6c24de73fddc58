// The client bridge subsystem's record in the main object (with the camera rig).
#pragma once

#include <memory>

#include "native/bridge/camera_rig.h"
#include "native/bridge/client_runtime_bridge.h"

namespace Brask {

struct BridgeState {
  std::unique_ptr<ClientRuntimeBridge> pipe;
  std::unique_ptr<CameraRig> camera_rig;
};

}  // namespace Brask
