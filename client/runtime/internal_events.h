// The fixed vocabulary of internal events that travel over the pipe under the
// reserved resource name, and the pure readers of what the mod sends.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "client/runtime/resource_catalog.h"
#include "common/resource_event.h"

namespace Brask::Client {

// kInternalResourceName (resource_catalog.h) is the reserved resource of these
// events: scripts may never send under it, and its events never reach the server.

// Runtime to mod.
inline constexpr std::string_view kInputCaptureEvent = "inputCapture";
inline constexpr std::string_view kBoundKeyCaptureEvent = "boundKeyCapture";
inline constexpr std::string_view kAudioListenerTrackingEvent = "audioListenerTracking";
inline constexpr std::string_view kCameraCommandEvent = "cameraCommand:v1";
inline constexpr std::string_view kCameraReleaseEvent = "cameraRelease:v1";
// Mod to runtime.
inline constexpr std::string_view kGameplayReadyEvent = "gameplayReady";
inline constexpr std::string_view kAudioListenerPoseEvent = "audioListenerPose";
inline constexpr std::string_view kAudioListenerResetEvent = "audioListenerReset";
inline constexpr std::string_view kCameraResultEvent = "cameraResult:v1";

// An internal event as the runtime sends it: player id 0, flags 0.
Net::ResourceEventMessage make_internal_event(std::uint32_t sequence, std::string_view name,
                                              std::vector<Net::EventArgument> arguments);

struct ListenerPose {
  std::array<float, 3> position{};
  std::array<float, 3> forward{};
};

// The arguments of "audioListenerPose": six finite numbers, the position
// within 1,000,000 on each axis and a forward vector whose squared length
// lies in [0.25, 2.25]. Anything else gives nothing.
std::optional<ListenerPose> read_listener_pose(const std::vector<Net::EventArgument>& arguments);

// The session's catalog metadata as far as the runtime reads it.
struct CatalogMetadataSummary {
  std::string revision;          // text from offset 23 up to its first NUL
  std::uint64_t total_bytes = 0;  // u64 at offset 15
};

// Reads a kind-17 payload of exactly 344 bytes; nothing for anything else.
// The revision never reads past the payload's end.
std::optional<CatalogMetadataSummary> read_catalog_metadata(std::span<const std::uint8_t> payload);

// Text from a peer (a catalog revision) made fit for one log line: control
// bytes become '?', so it cannot split or forge lines.
std::string log_safe(std::string_view text);

}  // namespace Brask::Client
