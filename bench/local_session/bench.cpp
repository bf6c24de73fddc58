// The local session's load on one client: the real mod (in-process, as the
// game would host it) joins the relay double over real ENet on loopback; the
// relay streams 63 seeded synthetic players at 30 snapshots/s each, which the
// mod spawns, places and presents. The game thread runs at 60 Hz on the real
// clock; the frame's tick (network round included) is timed beside an empty
// engine tick of the same run and the bare engine calls of one tick replayed at
// the same rate. The stand-in game holds the mod host's content. The bots' snapshots cross a seeded link that
// loses 2 % of them and holds each back up to a fifth of its period; every
// bot proxy's place is compared with its bot's true path at the delay that
// fits best, which is the snapshot's end-to-end delay (sample to placement).
// The render delay in effect is each stream's adapted one (no fixed delay is
// configured), so the delay is judged against its mean over the placements,
// and the lag the proxies show beyond each placement's own render delay (the
// tick's quantisation, the transit and the server timeline's offset) is fitted
// and printed beside it.
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "bench/combat_reaction_content.h"
#include "bench/config_folder.h"
#include "bench/engine_replay.h"
#include "bench/interaction_content.h"
#include "bench/tick_steps.h"
#include "native/avatars/animation_records.h"
#include "native/core/kvo_native_mod.h"
#include "native/engine/engine_calls.h"
#include "native/engine/lookups.h"
#include "native/engine/object_validity.h"
#include "platform/ue4ss/stand_in.h"
#include "testing/host/anim/anim_host.h"
#include "testing/host/host_builder.h"
#include "testing/mod_host/hit_content.h"
#include "testing/mod_host/session_content.h"
#include "testing/host/proxy/proxy_host.h"
#include "testing/peers/game_server/relay_server.h"

namespace {

using namespace RC::Unreal;

constexpr std::uint32_t kBots = 63;
constexpr double kFrameMs = 1000.0 / 60.0;
constexpr int kSettleFrames = 180;  // spawns and first placements
constexpr int kMeasuredFrames = 1200;
constexpr double kLoss = 0.02, kJitter = 0.2;
constexpr double kErrorBudget = 25, kDelaySlackMs = 20;

// Where each bot proxy stood after a tick, on the relay's clock.
struct Placed {
  std::uint32_t bot;
  double seconds;
  double x, y, z;
  double render_delay_ms;  // the proxy's stream's render delay at that tick
};
struct Fit {
  double delay_ms = 0, mean = 0, p95 = 0, max = 0;
  std::size_t samples = 0;
};
// The delay (from..to ms in steps of step ms, on top of each placement's own base)
// whose errors against the true paths are least on average.
template <typename Base>
Fit best_fit(const std::vector<Placed>& placed, std::uint64_t seed, int from, int to, int step, Base base) {
  std::vector<Brask::Testing::BotPath> paths;
  for (std::uint32_t i = 0; i < kBots; ++i) paths.emplace_back(seed, i);
  Fit best;
  best.mean = -1;
  std::vector<double> errors;
  for (int d = from; d <= to; d += step) {
    errors.clear();
    for (const Placed& p : placed) {
      const Brask::Testing::BotPose truth = paths[p.bot].at(p.seconds - (base(p) + d) / 1000.0);
      errors.push_back(std::hypot(p.x - truth.x, p.y - truth.y, p.z - truth.z));
    }
    if (errors.empty()) break;
    double sum = 0;
    for (double e : errors) sum += e;
    const double mean = sum / double(errors.size());
    if (best.mean >= 0 && mean >= best.mean) continue;
    std::sort(errors.begin(), errors.end());
    best = {double(d), mean, errors[std::min(errors.size() - 1, std::size_t(0.95 * double(errors.size())))],
            errors.back(), errors.size()};
  }
  return best;
}

struct Figures {
  double p50 = 0, p99 = 0, max = 0;
};
Figures figures(std::vector<double> us) {
  std::sort(us.begin(), us.end());
  auto at = [&](double q) { return us[std::min(us.size() - 1, static_cast<std::size_t>(q * double(us.size() - 1)))]; };
  return {at(0.50), at(0.99), us.back()};
}

double thread_cpu_us() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e6 + double(t.tv_nsec) / 1e3;
}

// With KVO_LOCAL_SESSION_TICKS=<file>: one line a measured tick (its CPU and
// wall time, faults and context switches, packets in and out, each traced
// step's time and count) and, after it, how long a fixed integer chain and a
// chase of dependent loads over 8 MB took: whether a slow tick did more work
// or ran while the core or the memory answered slower.
class TickRecord {
 public:
  bool open(Brask::KvoNativeMod& mod, const char* path) {
    out_ = std::fopen(path, "w");
    if (out_ == nullptr) return false;
    trace_ = &mod.core.tick.trace;
    trace_->enabled = true;
    trace_->probe = [this](const char* step) {
      const double t = now_us();
      if (current_ != nullptr) steps_[current_].first += t - since_;
      ++steps_[step].second;
      current_ = step;
      since_ = t;
    };
    ring_.assign(kRingLines * 16, 0);
    std::vector<std::uint32_t> order(kRingLines);
    for (std::uint32_t k = 0; k < kRingLines; ++k) order[k] = k;
    std::uint64_t r = 88172645463325252ULL;
    for (std::size_t k = order.size() - 1; k > 0; --k) {
      r ^= r << 13;
      r ^= r >> 7;
      r ^= r << 17;
      std::swap(order[k], order[r % (k + 1)]);
    }
    for (std::size_t k = 0; k < order.size(); ++k) ring_[order[k] * 16] = order[(k + 1) % order.size()] * 16;
    return true;
  }
  ~TickRecord() {
    if (out_ == nullptr) return;
    trace_->probe = nullptr;
    trace_->enabled = false;
    std::fclose(out_);
  }
  bool on() const { return out_ != nullptr; }
  void before() {
    for (auto& [step, v] : steps_) v = {0, 0};
    current_ = "tick_start";
    getrusage(RUSAGE_THREAD, &usage_);
    since_ = now_us();
  }
  void after(int tick, double cpu_us, double wall_us, std::uint32_t rx, std::uint32_t tx) {
    const double t = now_us();
    if (current_ != nullptr) steps_[current_].first += t - since_;
    current_ = nullptr;
    trace_->steps.clear();
    rusage u{};
    getrusage(RUSAGE_THREAD, &u);
    double c0 = thread_cpu_us();
    std::uint64_t x = std::uint64_t(tick) | 1;
    for (int j = 0; j < 40000; ++j) x = x * 6364136223846793005ULL + 1442695040888963407ULL;
    asm volatile("" : : "r"(x));
    const double chain_us = thread_cpu_us() - c0;
    c0 = thread_cpu_us();
    std::uint32_t at = 0;
    for (int j = 0; j < 4000; ++j) at = ring_[at];
    asm volatile("" : : "r"(at));
    const double loads_us = thread_cpu_us() - c0;
    std::fprintf(out_, "tick=%d cpu=%.1f wall=%.1f minflt=%ld nvcsw=%ld nivcsw=%ld rx=%u tx=%u chain=%.2f loads=%.2f",
                 tick, cpu_us, wall_us, u.ru_minflt - usage_.ru_minflt, u.ru_nvcsw - usage_.ru_nvcsw,
                 u.ru_nivcsw - usage_.ru_nivcsw, rx, tx, chain_us, loads_us);
    for (const auto& [step, v] : steps_)
      if (v.second != 0) std::fprintf(out_, " %s=%.1f/%d", step.c_str(), v.first, v.second);
    std::fputc('\n', out_);
  }

 private:
  static constexpr std::uint32_t kRingLines = 131072;  // 64-byte lines: 8 MB
  static double now_us() {
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now().time_since_epoch()).count();
  }
  std::FILE* out_ = nullptr;
  Brask::StepTrace* trace_ = nullptr;
  std::map<std::string, std::pair<double, int>> steps_;
  const char* current_ = nullptr;
  double since_ = 0;
  rusage usage_{};
  std::vector<std::uint32_t> ring_;
};

int run() {
  // The mod's device key lives under the configuration folder: one of its own.
  const Brask::Bench::ConfigFolder folder("kvo-bench-local-session");
  if (!folder.ok()) return 1;

  Brask::Testing::RelayConfig config;
  config.bots = kBots;
  config.seed = 7;
  config.bot_rate_hz = 30;
  config.bot_loss = kLoss;
  config.bot_jitter = kJitter;
  Brask::Testing::RelayServer relay(config);
  std::atomic<bool> stop{false};
  std::thread server([&] {
    while (!stop.load()) relay.service(1);
    relay.shutdown();
  });

  StandIn::Reset();
  Brask::reset_script_class_cache();
  Brask::reset_engine_call_caches();
  auto game = std::make_unique<Brask::Testing::CannedGame>();
  Brask::Testing::ProxyHost::add(*game);
  Brask::Testing::ProxyHost::add_nameplate_content(*game);
  // The mod host's content, as the session's game holds it: the locomotion
  // assets, what remote actions, spells and bow shots play and show, and the
  // hit reactions and weapons. Missing, the mod would keep retrying its loads.
  const auto anim = Brask::Testing::AnimHost::add(*game);
  for (const auto& row : Brask::kRemoteLocomotionTable) anim->add_locomotion_asset(row.object_path, row.blend_space);
  Brask::Testing::add_remote_action_content(*game, *anim);
  // The interaction clips and props (the meal's are in the action content) and
  // the defeated loop and stand-up the game has beside the hit content's entry.
  Brask::Bench::add_interaction_content(*anim, /*meal=*/false);
  Brask::Bench::add_defeated_sequences();
  Brask::Testing::FightContent fight(*game, *anim);
  Brask::Testing::HitContent hits(*game, *anim);
  const auto player = game->spawn_player();
  auto mod = std::make_unique<Brask::KvoNativeMod>();
  mod->core.options.runtime_directory = u"Q:\\nowhere";  // names no host file: nothing is written
  mod->core.options.transport = "enet";
  mod->core.options.server = "127.0.0.1";
  mod->core.options.port = relay.port();
  mod->core.options.server_id = config.server_id;
  mod->core.options.player_name = "Bench";
  mod->core.local_pawn = player.pawn;
  mod->core.main_map_loaded = true;
  UEngine* engine = StandIn::GetEngine();

  auto next = std::chrono::steady_clock::now();
  auto frame = [&] {
    mod->game_thread_tick(engine, float(kFrameMs / 1000.0));
    next += std::chrono::microseconds(std::int64_t(kFrameMs * 1000));
    const auto now = std::chrono::steady_clock::now();
    if (next < now) next = now;
    std::this_thread::sleep_until(next);
  };
  const auto join_start = std::chrono::steady_clock::now();
  for (int i = 0; i < 600 && mod->net.playerId == 0; ++i) frame();
  const double join_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - join_start).count();
  int status = 0;
  if (mod->net.playerId == 0) {
    std::printf("the mod did not join the relay within 10 s\n");
    status = 1;
  } else {
    for (int i = 0; i < kSettleFrames; ++i) frame();
    const std::uint64_t received_before = mod->net.packetsReceived;
    std::vector<double> wall, cpu;
    std::vector<Placed> placed;
    placed.reserve(std::size_t(kMeasuredFrames) * kBots);
    const auto measured_start = std::chrono::steady_clock::now();
    TickRecord record;
    if (const char* path = std::getenv("KVO_LOCAL_SESSION_TICKS"); path != nullptr && !record.open(*mod, path))
      std::printf("cannot write %s\n", path);
    // With KVO_LOCAL_SESSION_SWEEP_MB=<n>: n MB read after each measured tick,
    // as a frame's other work would, so every tick starts from cold caches.
    std::vector<std::uint64_t> sweep;
    if (const char* mb = std::getenv("KVO_LOCAL_SESSION_SWEEP_MB"); mb != nullptr)
      sweep.assign(std::size_t(std::max(0, std::atoi(mb))) << 17, 1);
    std::uint64_t swept = 0;
    for (int i = 0; i < kMeasuredFrames; ++i) {
      const std::uint32_t rx0 = mod->net.packetsReceived, tx0 = mod->net.packetsSent;
      if (record.on()) record.before();
      const double c0 = thread_cpu_us();
      const auto t0 = std::chrono::steady_clock::now();
      mod->game_thread_tick(engine, float(kFrameMs / 1000.0));
      wall.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
      cpu.push_back(thread_cpu_us() - c0);
      if (record.on())
        record.after(i, cpu.back(), wall.back(), mod->net.packetsReceived - rx0, mod->net.packetsSent - tx0);
      const double at = relay.seconds_since_start();
      for (std::uint32_t i = 0; i < kBots; ++i) {
        const auto* c = mod->find_player_context(101 + i);
        if (c == nullptr || !Brask::is_live_object(c->proxy.remoteProxy)) continue;
        const FVector where = c->proxy.remoteProxy->K2_GetActorLocation();
        placed.push_back({i, at, where.GetX(), where.GetY(), where.GetZ(), c->net_timing.renderDelayMs});
      }
      for (std::size_t k = 0; k < sweep.size(); k += 8) swept += sweep[k];
      next += std::chrono::microseconds(std::int64_t(kFrameMs * 1000));
      const auto now = std::chrono::steady_clock::now();
      if (next < now) next = now;
      std::this_thread::sleep_until(next);
    }
    asm volatile("" : : "r"(swept));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - measured_start).count();
    const double received = double(mod->net.packetsReceived - received_before) / seconds;
    std::size_t live = 0;
    for (std::uint32_t id = 101; id < 101 + kBots; ++id)
      if (const auto* c = mod->find_player_context(id); c != nullptr && Brask::is_live_object(c->proxy.remoteProxy))
        ++live;
    const double engine_s = Brask::Bench::best_seconds([] { StandIn::Tick(0.016F); }, 5, 2000);
    // The bare engine calls of one frame's tick, replayed at the same rate, each replay after the
    // thread idled as the tick does.
    Brask::Bench::EngineReplay bare =
        Brask::Bench::EngineReplay::record([&] { mod->game_thread_tick(engine, float(kFrameMs / 1000.0)); });
    std::vector<double> bare_us;
    for (int i = 0; i < 120; ++i) {
      const double c0 = thread_cpu_us();
      bare.run();
      bare_us.push_back(thread_cpu_us() - c0);
      next += std::chrono::microseconds(std::int64_t(kFrameMs * 1000));
      const auto now = std::chrono::steady_clock::now();
      if (next < now) next = now;
      std::this_thread::sleep_until(next);
    }
    const Figures b = figures(bare_us);
    const Figures w = figures(wall), c = figures(cpu);
    std::printf("local session, 1 real client + %u bots at 30 snapshots/s over ENet on loopback\n", kBots);
    std::printf("  joined after %.0f ms; %zu of %u bot proxies live; %.0f packets received per second\n", join_ms, live,
                kBots, received);
    std::printf("  game-thread tick p50 %.1f us, p99 %.1f us (budget 500 us: %.0f %%), max %.1f us\n", w.p50, w.p99,
                w.p99 / 5.0, w.max);
    std::printf("  on the game thread's CPU clock p50 %.1f us, p99 %.1f us, max %.1f us\n", c.p50, c.p99, c.max);
    std::printf("  empty engine tick %.2f us: tick p50 %.0fx it, p99 %.0fx it\n", engine_s * 1e6, w.p50 / (engine_s * 1e6),
                w.p99 / (engine_s * 1e6));
    std::printf("  its %zu bare ProcessEvent calls at 60 Hz p50 %.1f us, p99 %.1f us, max %.1f us (CPU clock): "
                "tick p50 %.2fx them\n",
                bare.size(), b.p50, b.p99, b.max, c.p50 / std::max(b.p50, 0.01));
    const auto none = [](const Placed&) { return 0.0; };
    const Fit coarse = best_fit(placed, config.seed, 0, 400, 5, none);
    // Then to the millisecond around it.
    const Fit fit = best_fit(placed, config.seed, int(coarse.delay_ms) - 5, int(coarse.delay_ms) + 5, 1, none);
    const double default_delay = mod->core.options.render_delay_ms;
    std::printf("  over a seeded link losing %.0f %% and holding snapshots up to %.0f %% of a period: "
                "%zu placements\n",
                kLoss * 100, kJitter * 100, fit.samples);
    std::printf("  proxy placement error mean %.1f, p95 %.1f, max %.1f units (budget p95 %.0f: %.0f %%)\n", fit.mean,
                fit.p95, fit.max, kErrorBudget, fit.p95 / kErrorBudget * 100);
    // No fixed delay is configured: each stream places at its adapted render
    // delay, whose mean over the placements is the one in effect.
    double in_effect = 0;
    for (const Placed& p : placed) in_effect += p.render_delay_ms;
    in_effect = placed.empty() ? 0 : in_effect / double(placed.size());
    const Fit beyond = best_fit(placed, config.seed, -50, 100, 1, [](const Placed& p) { return p.render_delay_ms; });
    std::printf("  end-to-end delay %.0f ms; render delay in effect %.1f ms (adapted from the default %.0f ms) "
                "+ %.0f ms: %.0f %% (against the default %.0f ms + %.0f ms: %.0f %%)\n",
                fit.delay_ms, in_effect, default_delay, kDelaySlackMs, fit.delay_ms / (in_effect + kDelaySlackMs) * 100,
                default_delay, kDelaySlackMs, fit.delay_ms / (default_delay + kDelaySlackMs) * 100);
    std::printf("  placed %.0f ms behind each placement's own render delay (tick, transit, timeline offset; "
                "error mean %.1f, p95 %.1f units there)\n",
                beyond.delay_ms, beyond.mean, beyond.p95);
    if (live < kBots) status = 1;
    // With KVO_LOCAL_SESSION_PHASES set: the tick's time by traced step, over frames of their own.
    if (std::getenv("KVO_LOCAL_SESSION_PHASES") != nullptr) {
      Brask::Bench::TickSteps steps(*mod);
      for (int i = 0; i < 600; ++i) {
        steps.frame([&] { mod->game_thread_tick(engine, float(kFrameMs / 1000.0)); });
        next += std::chrono::microseconds(std::int64_t(kFrameMs * 1000));
        const auto now = std::chrono::steady_clock::now();
        if (next < now) next = now;
        std::this_thread::sleep_until(next);
      }
      steps.print();
    }
  }
  mod.reset();
  game.reset();
  stop.store(true);
  server.join();
  return status;
}

}  // namespace

int main() { return run(); }
