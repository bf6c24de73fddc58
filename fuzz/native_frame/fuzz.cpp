// Feeds arbitrary bytes to the runtime's pipe intake, with a host whose pipe
// never connects and fakes for the overlay, audio and scripts. Whatever the
// bytes, the intake must return without a crash, and the server sequence
// guard must never move backwards.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "client/runtime/native_frame_handler.h"
#include "client/runtime/runtime_test_fakes.h"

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static World world;
  world.now += 7;
  static std::uint32_t sequence = 0;
  std::uint32_t before = sequence;
  handle_native_frame(std::span<const std::uint8_t>(data, size), world.host, &world.scripts, sequence);
  if (sequence < before) std::abort();
  return 0;
}
