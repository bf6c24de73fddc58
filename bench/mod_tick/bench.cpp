// Cost of KvoNativeMod::game_thread_tick on the stand-in engine with a live local
// pawn and 64 remote player contexts, beside one engine tick with nothing hooked,
// in the same run. The budget is 0.5 ms per tick (3 % of a 60 Hz frame), and it
// must hold as the subsystems fill their bodies.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

#include "bench/bench_support.h"
#include "bench/mod_tick/story_guard_bench.h"
#include "native/core/kvo_native_mod.h"
#include "platform/ue4ss/stand_in.h"
#include "testing/host/host_builder.h"

namespace {

using namespace RC::Unreal;

struct Fixture {
  std::unique_ptr<Brask::Testing::CannedGame> game;
  std::unique_ptr<Brask::KvoNativeMod> mod;
  UEngine* engine = nullptr;
  Fixture() {
    StandIn::Reset();
    game = std::make_unique<Brask::Testing::CannedGame>();
    auto player = game->spawn_player();
    mod = std::make_unique<Brask::KvoNativeMod>();
    mod->core.options.runtime_directory = u"Q:\\nowhere";  // names no host file: nothing is written
    mod->core.local_pawn = player.pawn;
    mod->core.main_map_loaded = true;
    mod->core.options.remote_warmup = false;
    for (std::uint32_t id = 1; id <= 64; ++id) {
      Brask::PlayerContext* c = mod->get_or_create_player_context(id);
      c->server_timeline.remoteSnapshotSeen = 1;
      c->proxy.remoteProxy = game->spawn_player().pawn;
    }
    engine = StandIn::GetEngine();
    mod->game_thread_tick(engine, 0.016F);  // readiness and hook retries settle
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_EmptyEngineTick(benchmark::State& state) {
  fixture();
  for (auto _ : state) StandIn::Tick(0.016F);
}
BENCHMARK(BM_EmptyEngineTick);

void BM_GameThreadTick64(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) f.mod->game_thread_tick(f.engine, 0.016F);
}
BENCHMARK(BM_GameThreadTick64);

}  // namespace

int main(int argc, char** argv) {
  return Brask::Bench::run_then_report(argc, argv, [] {
    Fixture& f = fixture();
    const double engine_s = Brask::Bench::best_seconds([] { StandIn::Tick(0.016F); }, 5, 2000);
    const double tick_s = Brask::Bench::best_seconds([&f] { f.mod->game_thread_tick(f.engine, 0.016F); }, 5, 2000);
    std::printf("game_thread_tick, local pawn + 64 remote contexts: %.2f us (budget 500 us, %.1f %% of it)\n",
                tick_s * 1e6, tick_s * 1e6 / 5.0);
    std::printf("empty engine tick: %.2f us; ratio tick/engine tick: %.1f\n", engine_s * 1e6, tick_s / engine_s);
    Brask::Bench::report_story_guard_cost(*f.mod, f.mod->core.local_pawn);
  });
}
