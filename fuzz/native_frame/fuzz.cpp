// Feeds arbitrary bytes to the runtime's pipe intake, with a host whose pipe
// never connects and fakes for the overlay, audio and scripts. Whatever the
// bytes, the intake must return without a crash, and the server sequence
// guard must never move backwards. Camera results also go to a connected
// tracker with requests of one resource pending (the host's own tracker
// never has any while its pipe is down): no result may be accepted for
// another resource.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "client/runtime/camera_command_tracker.h"
#include "client/runtime/internal_events.h"
#include "client/runtime/native_frame_handler.h"
#include "client/runtime/runtime_test_fakes.h"
#include "common/resource_event.h"

namespace {

using namespace Brask::Client;

struct World {
  Testing::FakeOverlay overlay;
  Testing::FakeScripts scripts;
  NativeIpcClient ipc{1};  // never polled: nothing leaves the process
  std::uint64_t now = 1;
  RuntimeHost host{ipc, overlay, [](const std::string&, const std::string&) {},
                   std::make_unique<Testing::FakeAudio>(), [this] { return now; }};
  World() {
    scripts.record_resource_events = false;
    host.set_scripts(&scripts);
  }
};

constexpr const char* kOwner = "cam";

// Generation 1 (clock reading 1), so mutated inputs reach past the checks.
struct Camera {
  CameraCommandTracker tracker{1, true};
  CameraEventSender send = [](std::string_view, std::vector<Brask::Net::EventArgument>) { return true; };
  void refill() {
    if (tracker.pending_count() != 0) return;
    for (auto op : {Brask::Camera::Operation::Move, Brask::Camera::Operation::Query,
                    Brask::Camera::Operation::Position}) {
      Brask::Camera::Command c;
      c.operation = op;
      if (Brask::Camera::camera_operation_is_timed(op)) c.duration_ms = 1000;
      tracker.submit(kOwner, c, send);
    }
  }
};

void feed_camera(const std::uint8_t* data, std::size_t size) {
  static Camera camera;
  camera.refill();
  Brask::Net::ResourceEventMessage message;
  if (!Brask::Net::decode_resource_event(data, size, message) || message.event_name != kCameraResultEvent) return;
  bool wrong_owner = false;
  camera.tracker.apply_result(message.arguments,
                              [&](const std::string& owner, std::int64_t, bool, const std::string&, const std::string&,
                                  const std::string&) { wrong_owner = owner != kOwner; });
  if (wrong_owner) std::abort();
  if (!camera.tracker.control_owner().empty() && camera.tracker.control_owner() != kOwner) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static World world;
  world.now += 7;
  static std::uint32_t sequence = 0;
  std::uint32_t before = sequence;
  handle_native_frame(std::span<const std::uint8_t>(data, size), world.host, &world.scripts, sequence);
  if (sequence < before) std::abort();
  feed_camera(data, size);
  return 0;
}
