// The world policy on 100,000 stand-in objects: the initial sweep beside a bare
// ForEachUObject over the same objects in the same run (ratio), classification
// in ns per object, and the longest tick while full action queues drain.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "bench/bench_support.h"
#include "native/world/multiplayer_world_policy.h"
#include "platform/ue4ss/stand_in.h"
#include "testing/host/world/world_host.h"

namespace {

using namespace Brask;
using namespace Brask::Testing;

// The world is built once and shared: a player, the host's classes and 100,000 objects in the
// persistent level. Policies are not shared; each measurement takes its own from armed_policy.
struct Fixture {
  std::unique_ptr<CannedGame> game;
  std::unique_ptr<WorldHost> host;
  CannedGame::Player player{};
  std::vector<UObject*> objects;

  Fixture() {
    StandIn::Reset();
    game = std::make_unique<CannedGame>();
    host = std::make_unique<WorldHost>();
    player = game->spawn_player();
    UClass* prop = ClassBuilder(u"/Script/Kvo", u"BenchProp", UObject::StaticClass()).prop<FIntProperty>(u"Value");
    UObject* level = game->world->PersistentLevel;
    for (int i = 0; i < 100000; ++i) {
      const std::string digits = std::to_string(i);
      // Unreal splits a name that ends in "_17" into a base and a number. The closing x, as in
      // "Obj_17x", keeps the digits part of the text, so each object has a distinct name string.
      const std::u16string name = u"Obj_" + std::u16string(digits.begin(), digits.end()) + u"x";
      UClass* cls = prop;
      // Three of every 50 objects get a class from the host: 2,000 of each kind, 6,000 in all. The
      // other 94,000 are plain BenchProp objects.
      switch (i % 50) {
        case 0: cls = host->quest; break;
        case 1: cls = host->npc_state; break;
        case 2: cls = host->spawning_request; break;
        default: break;
      }
      objects.push_back(StandIn::NewObject(cls, level, name));
    }
  }
  // Each call gives a fresh policy, so queues and counters of an earlier run do not carry over.
  // The world is set by hand before the swept classes are resolved.
  std::unique_ptr<MultiplayerWorldPolicy> armed_policy() const {
    auto p = std::make_unique<MultiplayerWorldPolicy>();
    p->configure({}, RC::StringType());
    p->world = game->world;
    p->resolve_swept_classes();
    return p;
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// Filled by measure and printed by main. All times are in seconds and are scaled only when
// printed.
double g_sweep = 0, g_bare = 0, g_classify = 0, g_longest_tick = 0, g_plain_actor = 0;
std::size_t g_ticks = 0;

// Building the policy is part of the timed loop, as a used policy would not repeat an initial
// sweep from the same state.
void BM_InitialSweep(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    auto p = f.armed_policy();
    p->sweep_current_world(false);
    benchmark::DoNotOptimize(p->counters[MultiplayerWorldPolicy::objectsScanned]);
  }
}
BENCHMARK(BM_InitialSweep)->Unit(benchmark::kMillisecond);

void BM_BareForEachUObject(benchmark::State& state) {
  for (auto _ : state) {
    std::size_t n = 0;
    UObjectGlobals::ForEachUObject([&](UObject* o, int32, int32) {
      // Counting gives the callback something to do, and the count is consumed below so the walk
      // is not optimised away.
      n += o != nullptr;
      return LoopAction::Continue;
    });
    benchmark::DoNotOptimize(n);
  }
}
BENCHMARK(BM_BareForEachUObject)->Unit(benchmark::kMillisecond);

void measure() {
  // The fixture must exist before the first timing, so that the sweep and the bare walk pass over
  // the same objects.
  Fixture& f = fixture();
  g_sweep = Bench::best_seconds(
      [&] {
        auto p = f.armed_policy();
        p->sweep_current_world(false);
      },
      3, 1);
  g_bare = Bench::best_seconds(
      [&] {
        std::size_t n = 0;
        UObjectGlobals::ForEachUObject([&](UObject* o, int32, int32) {
          n += o != nullptr;
          return LoopAction::Continue;
        });
        benchmark::DoNotOptimize(n);
      },
      3, 1);
  auto p = f.armed_policy();
  // The best round is divided by the number of objects: 0.05 s for 100,000 is 500 ns each.
  g_classify = Bench::best_seconds(
                   [&] {
                     for (UObject* o : f.objects) p->classify_world_object(o, false);
                   },
                   3, 1) /
               static_cast<double>(f.objects.size());
  // Plain actors that no rule takes: every name test runs and finds nothing.
  std::vector<UObject*> actors;
  // These are spawned only now so that they do not enlarge the object set of the two sweep timings
  // above.
  for (int i = 0; i < 2000; ++i) {
    const std::string digits = std::to_string(i);
    FActorSpawnParameters params;
    params.Name = FName((u"Rock_" + std::u16string(digits.begin(), digits.end()) + u"x").c_str());
    actors.push_back(f.game->world->SpawnActor(engine_class(u"Actor"), nullptr, nullptr, params));
  }
  g_plain_actor = Bench::best_seconds(
                      [&] {
                        for (UObject* o : actors) p->classify_world_object(o, false);
                      },
                      3, 1) /
                  static_cast<double>(actors.size());
  for (UObject* o : actors) static_cast<AActor*>(o)->K2_DestroyActor();
  // Full queues with saving switched off: tick until they are empty.
  auto drain = f.armed_policy();
  drain->saveGuardApplied = 1;
  // Classification alone fills the two queues here. No sweep runs on this policy, so the flags
  // that mark it complete and armed are set by hand below.
  for (UObject* o : f.objects) drain->classify_world_object(o, false);
  drain->initialSweepComplete = 1;
  drain->armed = 1;
  // There is no limit on ticks: the loop ends only because tick keeps taking actions off the
  // queues.
  while (!drain->priorityActions.empty() || !drain->actorActions.empty()) {
    const auto start = std::chrono::steady_clock::now();
    drain->tick(f.player.pawn, {}, {}, true);
    // The maximum is kept rather than a mean, since a single long tick is what a player would feel
    // as a stutter.
    g_longest_tick = std::max(g_longest_tick, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    ++g_ticks;
  }
}

}  // namespace

int main(int argc, char** argv) {
  return Brask::Bench::run_then_report(argc, argv, [] {
    measure();
    // The budget of 20 is printed beside the ratio for the reader; going over it does not change
    // the exit code.
    std::printf("world_policy: initial sweep %.2f ms, bare ForEachUObject %.2f ms, ratio %.2f (budget 20)\n",
                g_sweep * 1e3, g_bare * 1e3, g_sweep / g_bare);
    std::printf("world_policy: classify_world_object %.0f ns per object, %.0f ns per plain actor\n", g_classify * 1e9,
                g_plain_actor * 1e9);
    std::printf("world_policy: longest tick while the queues drain %.3f ms over %zu ticks\n", g_longest_tick * 1e3,
                g_ticks);
  });
}
