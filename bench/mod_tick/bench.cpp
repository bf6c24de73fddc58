// Cost of KvoNativeMod::game_thread_tick on the stand-in engine as a session
// frame has it: a live local pawn and 64 remote players whose proxies the mod
// spawned itself, each streaming movement snapshots at 30 Hz with seeded
// jitter through the mod's intake, with the customization, nameplates, melee
// preloads and the world policy running. Per-tick p50/p99/max beside an empty
// engine tick and beside the bare engine calls one tick makes (recorded by
// the stand-in, replayed straight), in one run; then the same frame with a
// proxy spawn that keeps failing (no proxy class). Budget: p99 0.5 ms.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "bench/bench_support.h"
#include "bench/engine_replay.h"
#include "bench/mod_tick/story_guard_bench.h"
#include "native/core/kvo_native_mod.h"
#include "native/engine/engine_calls.h"
#include "native/engine/lookups.h"
#include "native/net/movement_snapshot.h"
#include "platform/ue4ss/stand_in.h"
#include "platform/win32/clock.h"
#include "testing/host/host_builder.h"
#include "testing/host/proxy/proxy_host.h"

namespace {

using namespace RC::Unreal;
constexpr std::uint32_t kPlayers = 64;
constexpr std::uint32_t kSeed = 45;
constexpr double kFrameMs = 1000.0 / 60.0;
constexpr double kSnapshotMs = 1000.0 / 30.0;
constexpr double kJitterMs = 8.0;  // each gap is 33.3 ms +- up to 8 ms

// One player's snapshot stream: a walk around a circle of its own.
struct Stream {
  std::uint32_t id = 0;
  std::uint32_t sequence = 0;
  double next_ms = 0;
};

std::array<std::uint8_t, 67> snapshot(const Stream& s, double now_ms) {
  Brask::MovementSnapshotFields f;
  f.player_id = s.id;
  f.sequence = s.sequence;
  f.ticks = static_cast<std::uint64_t>(now_ms);
  const double angle = now_ms / 1000.0 + s.id;
  f.position = {static_cast<float>(s.id * 200 + 300 * std::cos(angle)), static_cast<float>(300 * std::sin(angle)),
                100};
  f.velocity = {static_cast<float>(-300 * std::sin(angle)), static_cast<float>(300 * std::cos(angle)), 0};
  f.speed = 300;
  f.flags = 2;
  f.gait = 1;
  return Brask::encode_movement_snapshot(f);
}

// The customization a player's server record would carry: skin colour and a tattoo preset.
std::array<std::uint8_t, 31> customization(std::uint32_t player) {
  std::array<std::uint8_t, 31> p{'T', 'R', 'V', 'O', 35, 0, 64};
  const std::uint32_t revision = 1;
  std::memcpy(p.data() + 7, &player, 4);
  std::memcpy(p.data() + 11, &revision, 4);
  p[23] = 3;
  p[24] = 120;
  p[25] = 90;
  p[26] = 60;
  const std::uint16_t preset = 2, catalog = 1;
  std::memcpy(p.data() + 27, &preset, 2);
  std::memcpy(p.data() + 29, &catalog, 2);
  return p;
}

struct Session {
  Brask::Platform::FakeClock clock;
  std::unique_ptr<Brask::Testing::CannedGame> game;
  std::unique_ptr<Brask::KvoNativeMod> mod;
  UEngine* engine = nullptr;
  std::vector<Stream> streams;
  std::mt19937 rng{kSeed};
  double now_ms = 100000;
  double carry_ms = 0;

  explicit Session(bool proxies_spawn) {
    StandIn::Reset();
    Brask::reset_script_class_cache();
    Brask::reset_engine_call_caches();
    Brask::Platform::set_clock_source(clock);
    clock.advance_ms(static_cast<std::uint64_t>(now_ms));
    game = std::make_unique<Brask::Testing::CannedGame>();
    if (proxies_spawn) Brask::Testing::ProxyHost::add(*game);
    Brask::Testing::ProxyHost::add_nameplate_content(*game);
    Brask::Testing::ProxyHost::add_melee_assets(*game);
    auto player = game->spawn_player();
    mod = std::make_unique<Brask::KvoNativeMod>();
    mod->core.options.runtime_directory = u"Q:\\nowhere";  // names no host file: nothing is written
    mod->core.options.transport = "enet";
    mod->core.options.server.clear();  // no server to reach: the session stays quiet
    mod->core.options.remote_warmup = false;
    mod->core.local_pawn = player.pawn;
    mod->core.main_map_loaded = true;
    mod->net.playerId = 1000;
    if (mod->world.policy) {
      Brask::MultiplayerWorldPolicy::Config config;
      config.enabled = true;
      mod->world.policy->configure(config, mod->core.options.runtime_directory);
    }
    engine = StandIn::GetEngine();
    std::uniform_real_distribution<double> phase(0, kSnapshotMs);
    for (std::uint32_t id = 1; id <= kPlayers; ++id) {
      streams.push_back({id, 1, now_ms + phase(rng)});
      mod->apply_customization_packet(customization(id));
    }
    for (int i = 0; i < 120; ++i) frame();  // spawns, first placements, preloads and the policy's sweep settle
  }
  ~Session() {
    mod.reset();
    game.reset();
    Brask::Platform::reset_clock_source();
  }

  // The snapshots due by now, in arrival order per player.
  void deliver() {
    std::uniform_real_distribution<double> jitter(-kJitterMs, kJitterMs);
    for (Stream& s : streams) {
      while (s.next_ms <= now_ms) {
        mod->apply_movement_snapshot(snapshot(s, s.next_ms));
        ++s.sequence;
        s.next_ms += kSnapshotMs + jitter(rng);
      }
    }
  }
  void advance() {
    carry_ms += kFrameMs;
    const auto whole = static_cast<std::uint64_t>(carry_ms);
    carry_ms -= static_cast<double>(whole);
    clock.advance_ms(whole);
    now_ms += static_cast<double>(whole);
  }
  void tick() { mod->game_thread_tick(engine, static_cast<float>(kFrameMs / 1000.0)); }
  void frame() {
    advance();
    deliver();
    tick();
  }

  std::size_t live_proxies() const {
    std::size_t live = 0;
    for (std::uint32_t id = 1; id <= kPlayers; ++id)
      if (const auto* c = mod->find_player_context(id); c != nullptr && Brask::is_live_object(c->proxy.remoteProxy))
        ++live;
    return live;
  }
};

struct TickFigures {
  double p50 = 0, p99 = 0, max = 0;
};

// Times `frames` session frames; only the mod's tick is inside the timing.
TickFigures time_ticks(Session& s, int frames) {
  std::vector<double> us;
  us.reserve(static_cast<std::size_t>(frames));
  for (int i = 0; i < frames; ++i) {
    s.advance();
    s.deliver();
    const auto start = std::chrono::steady_clock::now();
    s.tick();
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(us.begin(), us.end());
  auto at = [&](double q) { return us[std::min(us.size() - 1, static_cast<std::size_t>(q * (us.size() - 1)))]; };
  return {at(0.50), at(0.99), us.back()};
}

void report(const char* title, Session& s) {
  const TickFigures t = time_ticks(s, 3000);
  const double engine_s = Brask::Bench::best_seconds([] { StandIn::Tick(0.016F); }, 5, 2000);
  s.advance();
  s.deliver();
  Brask::Bench::EngineReplay bare = Brask::Bench::EngineReplay::record([&s] { s.tick(); });
  const double bare_s = Brask::Bench::best_seconds([&bare] { bare.run(); }, 5, 50);
  std::printf("%s, %zu of %u proxies live:\n", title, s.live_proxies(), kPlayers);
  std::printf("  game_thread_tick p50 %.1f us, p99 %.1f us (budget 500 us: %.0f %%), max %.1f us\n", t.p50, t.p99,
              t.p99 / 5.0, t.max);
  std::printf("  empty engine tick %.2f us: p50 %.0fx it\n", engine_s * 1e6, t.p50 / (engine_s * 1e6));
  if (bare.size() == 0) {
    std::printf("  it makes no ProcessEvent calls\n");
  } else {
    std::printf("  its %zu bare ProcessEvent calls %.1f us: p50 %.2fx them\n", bare.size(), bare_s * 1e6,
                t.p50 / (bare_s * 1e6));
  }
}

std::unique_ptr<Session>& session() {
  static std::unique_ptr<Session> s;
  if (!s) s = std::make_unique<Session>(true);
  return s;
}

void BM_EmptyEngineTick(benchmark::State& state) {
  session();
  for (auto _ : state) StandIn::Tick(0.016F);
}
BENCHMARK(BM_EmptyEngineTick);

void BM_SessionFrame64(benchmark::State& state) {
  Session& s = *session();
  for (auto _ : state) s.frame();
}
BENCHMARK(BM_SessionFrame64);

}  // namespace

int main(int argc, char** argv) {
  return Brask::Bench::run_then_report(argc, argv, [] {
    Session& live = *session();
    report("session frame, local pawn + 64 remote players (30 Hz snapshots, seeded jitter)", live);
    Brask::Bench::report_story_guard_cost(*live.mod, live.mod->core.local_pawn);
    session().reset();
    Session failing(false);
    report("the same frame, every proxy spawn failing", failing);
  });
}
