// Factories of the main object's four owned sub-objects (and the device identity),
// so tests can hand it recorders. The defaults make the real ones.
#pragma once

#include <functional>
#include <memory>

#include "native/bridge/camera_rig.h"
#include "native/bridge/client_runtime_bridge.h"
#include "native/net/device_identity.h"
#include "native/voice/voice_chat.h"
#include "native/world/multiplayer_world_policy.h"

namespace Brask {

struct SubObjectFactories {
  std::function<std::unique_ptr<MultiplayerWorldPolicy>()> world_policy;
  std::function<std::unique_ptr<ClientRuntimeBridge>()> pipe_bridge;
  std::function<std::unique_ptr<CameraRig>()> camera_rig;
  std::function<std::unique_ptr<VoiceChat>()> voice_chat;
  std::function<std::unique_ptr<DeviceIdentity>()> device_identity;

  static SubObjectFactories defaults();
};

}  // namespace Brask
