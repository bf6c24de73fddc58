// Cost of the multiplayer and combat dumps with 64 remote players in the mod
// (each with a full action trace), ms per write beside a bare write_utf8_file
// of the same bytes and against the dump's 1 s throttle, and the cost of a
// call with debug writes off; then the visibility audit per proxy
// (audit_case.cpp) beside the bare property writes it makes.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>

#include "bench/bench_support.h"
#include "bench/debug_dumps/audit_case.h"
#include "native/core/kvo_native_mod.h"
#include "native/diagnostics/debug_dumps.h"
#include "native/engine/path_join.h"
#include "platform/ue4ss/stand_in.h"

namespace {

using namespace Brask;
namespace fs = std::filesystem;

// Builds one mod that holds 64 player contexts and writes its dumps to a temp folder named after
// the process id, then times the dumps on it. The timings and the registered benchmarks share this
// single instance through fixture(), so an option or throttle stamp changed by one is seen by the
// next. Each dump timing goes through the mod's own write method, while its bare partner composes
// the text once and times only the file write. The lambda in main runs both halves of each case
// and prints their ratio.
struct Fixture {
  std::unique_ptr<KvoNativeMod> mod;
  fs::path folder;
  RC::StringType runtime;
  Fixture() {
    RC::Unreal::StandIn::Reset();
    SubObjectFactories f;
    f.device_identity = [] { return std::make_unique<DeviceIdentity>(); };
    mod = std::make_unique<KvoNativeMod>(std::move(f));
    folder = fs::temp_directory_path() / ("kvo-bench-debug-dumps-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const std::string z = "Z:" + folder.string();
    runtime.assign(z.begin(), z.end());
    // The mod gets the folder in Windows form, while the folder itself is created under its native
    // path: /tmp/kvo-bench-debug-dumps-42 becomes Z:\tmp\kvo-bench-debug-dumps-42.
    for (auto& c : runtime) c = c == u'/' ? u'\\' : c;
    mod->core.options.runtime_directory = runtime;
    mod->core.options.debug_writes = true;
    mod->core.options.transport = "enet";
    for (std::uint32_t id = 1; id <= 64; ++id) {
      // The id has to be selected first, because current_player_context then hands back the
      // context that the lines below fill.
      mod->select_player_context(id, true);
      PlayerContext& c = mod->current_player_context();
      c.movement.remoteSpeed = 10 + id;
      c.nameplate.nameplateText = u"Remote player";
      // Filling up to kMaxEntries gives each player the longest trace, so the dump is measured at
      // its largest history.
      for (std::uint64_t n = 0; n < ActionHistoryGroup::kMaxEntries; ++n) {
        ActionHistoryEntry e;
        e.sequence = n;
        e.stage = u"remote-action-applied";
        e.type = 3;
        e.phase = 4;
        c.action_history.entries.push_back(e);
      }
    }
  }
  ~Fixture() {
    std::error_code ignored;
    // The error_code overload reports a failed removal without throwing, which matters in a
    // destructor that runs at program exit.
    fs::remove_all(folder, ignored);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

double mp_dump() {
  return Bench::best_seconds([] { fixture().mod->write_mp_debug_json(u"snapshot", u"post-remote-update"); }, 5, 200);
}
double mp_bare() {
  Fixture& f = fixture();
  // Composed before the timing starts, so the timed lambda holds nothing but the write.
  const std::u16string text = compose_mp_debug_json(*f.mod, u"snapshot", u"post-remote-update");
  const RC::StringType path = path_join(f.runtime, u"native-mp-debug.json");
  return Bench::best_seconds([&] { write_utf8_file(path, text); }, 5, 200);
}
double combat_dump() {
  return Bench::best_seconds(
      [] {
        Fixture& f = fixture();
        f.mod->diagnostics.combat_debug_last_write_ms = 0;  // every call writes
        f.mod->write_combat_debug_json();
      },
      5, 200);
}
double combat_bare() {
  Fixture& f = fixture();
  const std::u16string text = compose_combat_debug_json(*f.mod);
  const RC::StringType path = path_join(f.runtime, u"native-combat-debug.json");
  return Bench::best_seconds([&] { write_utf8_file(path, text); }, 5, 200);
}

// Plain function pointers are enough here, since each timing function captures nothing and reaches
// its state through fixture().
struct DumpCase {
  const char* name;
  double (*dump_seconds)();
  double (*bare_seconds)();
};

void BM_MpDebugJson(benchmark::State& state) {
  for (auto _ : state) fixture().mod->write_mp_debug_json(u"snapshot", u"post-remote-update");
}
BENCHMARK(BM_MpDebugJson);

void BM_CombatDebugJson(benchmark::State& state) {
  for (auto _ : state) {
    // Without this reset, calls inside the throttle interval would skip the write, and the loop
    // would mostly time the skip.
    fixture().mod->diagnostics.combat_debug_last_write_ms = 0;
    fixture().mod->write_combat_debug_json();
  }
}
BENCHMARK(BM_CombatDebugJson);

void BM_DumpsWithDebugWritesOff(benchmark::State& state) {
  Fixture& f = fixture();
  f.mod->core.options.debug_writes = false;
  for (auto _ : state) {
    f.mod->write_combat_debug_json();
    f.mod->write_mp_debug_json(u"snapshot", u"post-remote-update");
  }
  // The fixture is shared, so writes must be back on before anything else times a dump.
  f.mod->core.options.debug_writes = true;
}
BENCHMARK(BM_DumpsWithDebugWritesOff);

}  // namespace

int main(int argc, char** argv) {
  return Bench::run_then_report(argc, argv, [] {
    const DumpCase cases[] = {{"write_mp_debug_json, 64 remote players", mp_dump, mp_bare},
                              {"write_combat_debug_json, 64 remote players", combat_dump, combat_bare}};
    for (const DumpCase& c : cases) {
      const double dump = c.dump_seconds(), bare = c.bare_seconds();
      // Both timings are in seconds per call: a dump of 0.002 beside a bare write of 0.001 prints
      // 2.000 ms, 1.000 ms, ratio 2.00 and 0.0020 of the throttle.
      std::printf("%s: %.3f ms per write; write_utf8_file of its bytes: %.3f ms; ratio %.2f; %.4f of its 1000 ms "
                  "throttle\n",
                  c.name, dump * 1e3, bare * 1e3, dump / bare, dump * 1e3 / 1000.0);
    }
    const Bench::AuditCase a = Bench::run_audit_case();
    // A bare time of zero prints a ratio of 0.00 instead of dividing by zero.
    std::printf("audit_proxy_visibility_json per proxy: %.2f us beside %.2f us of its %d bare property writes "
                "(%.2fx)\n",
                a.audit_us, a.bare_us, a.writes, a.bare_us > 0 ? a.audit_us / a.bare_us : 0.0);
  });
}
