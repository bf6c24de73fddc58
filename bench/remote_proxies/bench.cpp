// Cost of update_remote_proxy for 64 remote players with live proxies (one
// tick's worth: each context selected, then updated) beside the bare engine
// work it does (its ProcessEvent calls, recorded by the stand-in and
// replayed straight, and its reads of the proxies' root locations; budget
// 2x) and one empty engine tick, and of
// apply_movement_snapshot beside a bare decode of the same 67-byte packets,
// with its floor (the decode and the intake's own arithmetic, nothing else),
// all in the same run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "bench/bench_support.h"
#include "bench/engine_replay.h"
#include "native/avatars/movement_intake.h"
#include "native/core/kvo_native_mod.h"
#include "native/net/movement_snapshot.h"
#include "platform/ue4ss/stand_in.h"
#include "platform/win32/clock.h"
#include "testing/host/host_builder.h"
#include "testing/host/proxy/proxy_host.h"

namespace {

using namespace RC::Unreal;
constexpr std::uint32_t kPlayers = 64;

std::array<std::uint8_t, 67> packet_for(std::uint32_t id, std::uint32_t seq, std::uint64_t ticks) {
  Brask::MovementSnapshotFields f;
  f.player_id = id;
  f.sequence = seq;
  f.ticks = ticks;
  f.position = {static_cast<float>(id * 40), static_cast<float>(seq % 100), 100};
  f.velocity = {120, 0, 0};
  f.speed = 120;
  f.flags = 2;
  f.gait = 1;
  return Brask::encode_movement_snapshot(f);
}

struct Fixture {
  Brask::Platform::FakeClock clock;
  std::unique_ptr<Brask::Testing::CannedGame> game;
  std::unique_ptr<Brask::KvoNativeMod> mod;
  AActor* pawn = nullptr;
  std::uint32_t sequence = 10;
  std::vector<std::array<std::uint8_t, 67>> packets;
  Fixture() {
    StandIn::Reset();
    Brask::Platform::set_clock_source(clock);
    clock.advance_ms(100000);
    game = std::make_unique<Brask::Testing::CannedGame>();
    Brask::Testing::ProxyHost::add(*game);
    pawn = game->spawn_player().pawn;
    mod = std::make_unique<Brask::KvoNativeMod>();
    mod->core.options.runtime_directory = u"Q:\\nowhere";  // names no host file: nothing is written
    mod->core.options.transport = "enet";
    mod->core.local_pawn = pawn;
    mod->net.playerId = 1000;
    for (std::uint32_t id = 1; id <= kPlayers; ++id) {
      for (std::uint32_t s = 1; s <= 4; ++s) {
        clock.advance_ms(33);
        const auto p = packet_for(id, s, clock.tick_count_ms());
        mod->apply_movement_snapshot(p);
      }
      packets.push_back(packet_for(id, 0, clock.tick_count_ms()));
    }
    // Spawns are paced (two a tick), so give each round a tick of its own until all stand.
    for (std::uint32_t round = 0; round < kPlayers; ++round) {
      mod->core.update_counter.fetch_add(1);
      update_all();
    }
  }
  void update_all() {
    for (std::uint32_t id = 1; id <= kPlayers; ++id) {
      mod->select_player_context(id, false);
      mod->update_remote_proxy(pawn);
    }
    mod->clear_player_context_selection();
  }
  // The next packet of the next player, with a fresh sequence.
  std::span<const std::uint8_t> next_packet(std::size_t& cursor) {
    auto& p = packets[cursor];
    cursor = (cursor + 1) % packets.size();
    // A round of every player is one snapshot period: each player's packets
    // arrive 33 ms apart, as at 30 snapshots a second, so the intake's history
    // look-back finds a sample old enough as it does in a session.
    if (cursor == 0) {
      ++sequence;
      clock.advance_ms(33);
    }
    std::memcpy(p.data() + 11, &sequence, 4);
    return p;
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

void BM_UpdateRemoteProxies64(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) f.update_all();
}
BENCHMARK(BM_UpdateRemoteProxies64);

}  // namespace

int main(int argc, char** argv) {
  return Brask::Bench::run_then_report(argc, argv, [] {
    Fixture& f = fixture();
    std::size_t live = 0;
    for (std::uint32_t id = 1; id <= kPlayers; ++id) {
      if (Brask::is_live_object(f.mod->find_player_context(id)->proxy.remoteProxy)) ++live;
    }
    const double engine_s = Brask::Bench::best_seconds([] { StandIn::Tick(0.016F); }, 5, 2000);
    Brask::Bench::EngineReplay bare = Brask::Bench::EngineReplay::record([&f] { f.update_all(); });
    // The update reads where a placed proxy stands from its root's property,
    // not through an engine call; the bare form of that read is a copy from
    // the property, its address found beforehand as the replay's calls are.
    std::vector<const void*> root_locations;
    for (std::uint32_t id = 1; id <= kPlayers; ++id) {
      AActor* proxy = f.mod->find_player_context(id)->proxy.remoteProxy;
      if (!Brask::is_live_object(proxy)) continue;
      UObject* root = *proxy->GetValuePtrByPropertyNameInChain<UObject*>(u"RootComponent");
      if (root == nullptr) continue;
      if (const void* at = root->GetValuePtrByPropertyNameInChain(u"RelativeLocation")) root_locations.push_back(at);
    }
    auto bare_work = [&bare, &root_locations] {
      bare.run();
      for (const void* at : root_locations) {
        FVector read;
        std::memcpy(read.Bytes(), at, 24);
        benchmark::DoNotOptimize(read);
      }
    };
    // Alternating rounds, so a busy machine slows both alike.
    double update_s = 1e9, bare_s = 1e9;
    for (int round = 0; round < 7; ++round) {
      update_s = std::min(update_s, Brask::Bench::best_seconds([&f] { f.update_all(); }, 1, 200));
      bare_s = std::min(bare_s, Brask::Bench::best_seconds(bare_work, 1, 200));
    }
    std::printf("update_remote_proxy, %u players with %zu live proxies: %.2f us per tick\n", kPlayers, live,
                update_s * 1e6);
    std::printf("its %zu bare ProcessEvent calls and %zu bare root location reads: %.2f us; ratio update/bare: %.2f "
                "(budget 2)\n", bare.size(), root_locations.size(), bare_s * 1e6, update_s / bare_s);
    std::printf("empty engine tick: %.2f us; ratio update/engine tick: %.1f\n", engine_s * 1e6, update_s / engine_s);
    std::size_t cursor = 0;
    double decode_s = 1e9, apply_s = 1e9;
    // The floor: the decode and the intake's own arithmetic on the player's
    // context, with no context lookup and one clock reading per round.
    std::vector<Brask::PlayerContext*> contexts;
    for (std::uint32_t id = 1; id <= kPlayers; ++id) contexts.push_back(f.mod->find_player_context(id));
    auto clock_now = [&] {
      return Brask::IntakeClock{f.clock.high_resolution_ms(), f.clock.tick_count_ms(),
                                f.mod->game_thread_tick_counter(), false};
    };
    Brask::IntakeClock round_clock = clock_now();
    auto intake_only = [&] {
      const std::size_t at = cursor;
      const auto fields = Brask::decode_movement_snapshot(f.next_packet(cursor));
      if (at == 0) round_clock = clock_now();
      benchmark::DoNotOptimize(Brask::apply_enet_snapshot_fields(*contexts[at], *fields, round_clock));
    };
    double floor_s = 1e9;
    for (int round = 0; round < 7; ++round) {  // alternating, as above
      decode_s = std::min(decode_s, Brask::Bench::best_seconds(
          [&] { benchmark::DoNotOptimize(Brask::decode_movement_snapshot(f.next_packet(cursor))); }, 1, 20000));
      apply_s = std::min(apply_s, Brask::Bench::best_seconds(
          [&] { benchmark::DoNotOptimize(f.mod->apply_movement_snapshot(f.next_packet(cursor))); }, 1, 20000));
      floor_s = std::min(floor_s, Brask::Bench::best_seconds(intake_only, 1, 20000));
    }
    std::printf("apply_movement_snapshot: %.1f ns; bare decode of the same 67-byte packets: %.1f ns; ratio %.1f\n",
                apply_s * 1e9, decode_s * 1e9, apply_s / decode_s);
    std::printf("the decode and the intake's arithmetic alone (no lookup, a clock reading a round): %.1f ns; "
                "ratio %.1f\n",
                floor_s * 1e9, floor_s / decode_s);
    f.mod.reset();
    Brask::Platform::reset_clock_source();
  });
}
