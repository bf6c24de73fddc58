// Fuzz bytes composed into the diagnostic dumps (this branch's part of the
// target: the magic, ranged, proxy and mesh documents).
#include <cstdint>
#include <filesystem>

#include "fuzz/debug_dumps/magic_ranged_audit.h"
#include "fuzz/fuzz_mod.h"
#include "platform/win32/clock.h"

namespace {

struct World {
  Brask::KvoNativeMod* mod = nullptr;
  Brask::Platform::FakeClock clock;
};

World& world() {
  static World* w = [] {
    auto* out = new World;
    out->mod = Brask::Fuzz::new_fuzz_mod();
    Brask::Platform::set_clock_source(out->clock);
    out->clock.advance_ms(100000);
    std::filesystem::create_directories("/tmp/kvo-fuzz-debug-dumps");
    out->mod->core.options.runtime_directory = u"Z:\\tmp\\kvo-fuzz-debug-dumps";
    return out;
  }();
  return *w;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  World& w = world();
  Brask::Fuzz::Reader in{data, size};
  Brask::Fuzz::compose_magic_ranged_audit(*w.mod, w.clock, in);
  return 0;
}
