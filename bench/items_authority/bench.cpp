// Cost of the items authority on the stand-in engine: a server inventory reset
// over a generated 829-row class table (ticks taken, microseconds per tick)
// beside three bare RemoveAllItemsOfClass calls (one tick's sweep rows), and a
// full progression pass beside 16 bare TrySetAttributeBaseValue calls (its budget).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <optional>

#include "bench/bench_support.h"
#include "native/core/kvo_native_mod.h"
#include "native/engine/invoke_wrappers.h"
#include "native/engine/engine_calls.h"
#include "platform/win32/process.h"
#include "testing/host/character-state/character_state_host.h"

namespace {

using namespace RC::Unreal;
using Brask::AuthoritativeInventoryOperation;

// Members are destroyed in reverse order: the mod goes before the host and the game it works on.
// The optionals delay building those two until the engine has been reset.
struct Fixture {
  std::optional<Brask::Testing::CannedGame> game;
  std::optional<Brask::Testing::CharacterStateHost> host;
  Brask::Testing::CharacterStateHost::Character c{};
  std::unique_ptr<Brask::KvoNativeMod> mod;
  std::vector<UClass*> classes;
  Fixture() {
    StandIn::Reset();
    game.emplace();
    host.emplace(*game);
    c = host->spawn_character();
    Brask::SubObjectFactories f;
    f.device_identity = [] { return std::make_unique<Brask::DeviceIdentity>(); };
    mod = std::make_unique<Brask::KvoNativeMod>(std::move(f));
    mod->core.local_pawn = c.actor;
    // The benchmark's own thread plays the game thread, so the mod must be driven from the thread
    // that built the fixture.
    mod->core.game_thread_id = Brask::Platform::current_thread_id();
    // Each name goes both to the mod's sweep list and to the host as a class, so every row of the
    // sweep has a class behind it.
    for (int i = 0; i < 829; ++i) {
      RC::StringType name = u"ItMi_Bench_";
      for (char ch : std::to_string(i)) name.push_back(static_cast<char16_t>(ch));
      mod->items.sweep_class_fixture.push_back(name);
      classes.push_back(host->item_class(name));
    }
    // Room for 1,048,576 recorded calls up front. clear() keeps the capacity, so the log need not
    // grow inside timed code.
    host->world->calls.reserve(1 << 20);
  }
};

// Built on first use and shared by all the benchmarks, so what one leaves in the mod is there for
// the next.
Fixture& fixture() {
  static Fixture f;
  return f;
}

// Tick count of the latest reset, kept aside because the function returns only the time per tick.
int g_reset_ticks = 0;

// Queues one reset and drives it until the inventory phase ends, then averages. At three rows a
// tick, sweeping 829 classes alone takes 277 ticks. The loop runs at least once, so the division
// is defined.
double reset_seconds_per_tick() {
  Fixture& f = fixture();
  f.host->world->calls.clear();
  f.mod->enqueue_authoritative_inventory_operation({AuthoritativeInventoryOperation::kReset, "", "", 0});
  int ticks = 0;
  const auto start = std::chrono::steady_clock::now();
  do {
    f.mod->reconcile_authoritative_inventory(f.c.actor, 4);
    ++ticks;
  } while (f.mod->inventory_phase_active() && ticks < 100000);
  // The cap turns a reset that never ends into an abort with its cursors printed, instead of a
  // hang.
  if (ticks >= 100000) {
    std::fprintf(stderr, "reset did not finish: cursor %zu restore %zu result %s\n", f.mod->items.reconcile.sweep_cursor,
                 f.mod->items.reconcile.restore_cursor, f.mod->items.last_result.c_str());
    std::abort();
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  g_reset_ticks = ticks;
  return seconds / ticks;
}

void bare_three_removes() {
  Fixture& f = fixture();
  // Only the first three classes are used, the same ones on each call.
  for (int i = 0; i < 3; ++i)
    Brask::invoke_with_class_arg(f.c.inventory, u"RemoveAllItemsOfClass", u"ItemClass", f.classes[i]);
  f.host->world->calls.clear();
}

void progression_pass() {
  Fixture& f = fixture();
  auto& p = f.mod->items.progression;
  // Every stat is marked pending again before each pass, so each timed run is handed the same
  // work. The mask sets one bit per stat: 4 stats would give 15. The shift needs fewer than 64
  // stats.
  for (std::size_t i = 0; i < Brask::kStatCount; ++i) p.pending[i] = 10;
  p.pending_mask = (std::uint64_t{1} << Brask::kStatCount) - 1;
  f.mod->run_progression_and_grant_pass(f.c.actor, false);
  f.host->world->calls.clear();
}

void bare_sixteen_sets() {
  Fixture& f = fixture();
  for (int i = 0; i < 16; ++i) Brask::try_set_attribute_base_value(f.c.asc, u"Strength", 10.0F);
  f.host->world->calls.clear();
}

void BM_ResetTick(benchmark::State& state) {
  // The library times the whole reset here, not one tick; the ticks counter lets a reader divide.
  for (auto _ : state) benchmark::DoNotOptimize(reset_seconds_per_tick());
  state.counters["ticks"] = g_reset_ticks;
}
BENCHMARK(BM_ResetTick)->Unit(benchmark::kMillisecond);

void BM_BareThreeRemoves(benchmark::State& state) {
  for (auto _ : state) bare_three_removes();
}
BENCHMARK(BM_BareThreeRemoves)->Unit(benchmark::kMicrosecond);

void BM_ProgressionPass(benchmark::State& state) {
  for (auto _ : state) progression_pass();
}
BENCHMARK(BM_ProgressionPass)->Unit(benchmark::kMicrosecond);

void BM_BareSixteenSets(benchmark::State& state) {
  for (auto _ : state) bare_sixteen_sets();
}
BENCHMARK(BM_BareSixteenSets)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  return Brask::Bench::run_then_report(argc, argv, [] {
    // A start value above any real time, so the first of the five resets replaces it.
    double reset_tick = 1e9;
    for (int r = 0; r < 5; ++r) reset_tick = std::min(reset_tick, reset_seconds_per_tick());
    const double removes = Brask::Bench::best_seconds(bare_three_removes, 5, 200);
    const double pass = Brask::Bench::best_seconds(progression_pass, 5, 200);
    const double sets = Brask::Bench::best_seconds(bare_sixteen_sets, 5, 200);
    // The ratio compares one average reset tick with three bare calls, not the whole reset.
    std::printf("inventory reset: %d ticks, %.2f us per tick, %.2f us for 3 bare RemoveAllItemsOfClass, ratio %.2f\n",
                g_reset_ticks, reset_tick * 1e6, removes * 1e6, reset_tick / removes);
    std::printf("progression pass: %.2f us, %.2f us for 16 bare TrySetAttributeBaseValue, ratio %.2f\n", pass * 1e6,
                sets * 1e6, pass / sets);
  });
}
