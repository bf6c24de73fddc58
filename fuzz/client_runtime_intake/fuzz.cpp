// Splits arbitrary bytes into pipe frames as the mod's pipe worker does and
// runs the game thread's intake over the kind-18 payloads. Whatever the bytes,
// nothing may crash, the splitter must consume only whole frames, and the
// intake must take at most 32 frames per call and keep the server queue at
// most 256 long.
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <span>
#include <vector>

#include "native/bridge/ipc_frames.h"
#include "native/bridge/queue_bridge_test_fixture.h"
#include "fuzz/fuzz_mod.h"
#include "native/core/kvo_native_mod.h"
#include "native/engine/engine_calls.h"
#include "native/engine/lookups.h"
#include "platform/ue4ss/stand_in.h"
#include "platform/ue4ss/unreal.h"

namespace {

using namespace Brask;

using Testing::QueueBridge;

KvoNativeMod& mod() {
  static KvoNativeMod* instance = [] {
    SubObjectFactories f = Fuzz::mod_factories();
    f.pipe_bridge = [] { return std::make_unique<QueueBridge>(); };
    return Fuzz::new_fuzz_mod(std::move(f));
  }();
  return *instance;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  KvoNativeMod& m = mod();
  auto& pipe = static_cast<QueueBridge&>(*m.bridge.pipe);
  pipe.inbound.clear();
  pipe.sent.clear();
  pipe.connected = size % 2 == 0;
  pipe.epoch += size % 3 == 0 ? 1 : 0;
  std::vector<std::uint8_t> buffer(data, data + size);
  const std::size_t before = buffer.size();
  split_ipc_frames(buffer, [&](std::span<const std::uint8_t> payload) {
    std::uint8_t kind = 0;
    if (read_ipc_header(payload, kind) && kind == kIpcKindResourceEvent) pipe.inbound.emplace_back(payload.begin(), payload.end());
  });
  if (buffer.size() > before) std::abort();
  while (!pipe.inbound.empty()) {
    const std::size_t queued = pipe.inbound.size();
    m.process_client_runtime_events();
    const std::size_t taken = queued - pipe.inbound.size();
    if (taken == 0 || taken > kClientEventsPerIntake) std::abort();
    if (m.bridge.pending_client_events.size() > kPendingClientEventLimit) std::abort();
  }
  return 0;
}
