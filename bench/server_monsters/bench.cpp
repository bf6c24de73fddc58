// Cost of update_server_monster_proxies for 256 moving monsters, the nearest
// 64 (the bound) with live proxies (one tick: the walk, motion, animation
// upkeep and nameplate look) beside the bare engine writes it has to make per
// live monster (the actor's location, the mesh's relative rotation and the
// four velocity vectors), in the same run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "bench/bench_support.h"
#include "native/core/kvo_native_mod.h"
#include "native/engine/engine_calls.h"
#include "native/engine/property_access.h"
#include "platform/ue4ss/stand_in.h"
#include "platform/win32/clock.h"
#include "testing/host/host_builder.h"
#include "testing/host/monsters/monster_host.h"
#include "testing/host/proxy/proxy_host.h"
#include "testing/peers/game_server/monster_packets.h"

namespace {

using namespace RC::Unreal;
constexpr std::uint64_t kMonsters = 256;

struct Fixture {
  Brask::Platform::FakeClock clock;
  std::unique_ptr<Brask::Testing::CannedGame> game;
  std::unique_ptr<Brask::KvoNativeMod> mod;
  std::uint32_t revision = 1;
  Fixture() {
    StandIn::Reset();
    Brask::Platform::set_clock_source(clock);
    clock.advance_ms(100000);
    game = std::make_unique<Brask::Testing::CannedGame>();
    Brask::Testing::ProxyHost::add(*game);
    Brask::Testing::ProxyHost::add_nameplate_content(*game);
    Brask::Testing::MonsterHost::add(*game);
    mod = std::make_unique<Brask::KvoNativeMod>();
    mod->core.options.runtime_directory = u"Q:\\nowhere";  // names no host file: nothing is written
    mod->core.local_pawn = game->spawn_player().pawn;
    for (auto& row : mod->avatars.monster_kinds) {
      if (row.kind_id == 3) row = Brask::Testing::MonsterHost::with_fixture_paths(row);
    }
    send_states();
    // One spawn attempt a tick: a tick for each monster, and a few for the assets.
    for (std::uint64_t i = 0; i < kMonsters + 16; ++i) tick();
  }
  void send_states() {
    ++revision;
    for (std::uint64_t id = 1; id <= kMonsters; ++id) {
      Brask::Testing::MonsterStateFields f;
      f.id = id;
      f.revision = revision;
      f.kind = 3;
      f.action_kind = 1;
      f.velocity = {200, 100, 0};
      f.position = {static_cast<float>((id % 16) * 300 + (revision % 50) * 4),
                    static_cast<float>((id / 16) * 300 + (revision % 50) * 2), 100};
      mod->apply_monster_state(Brask::Testing::build_monster_state(f), 1);
    }
  }
  void tick() {
    ++mod->core.tick.tick_count;
    clock.advance_ms(16);
    mod->update_server_monster_proxies();
  }
  // What the update writes per monster, made straight.
  struct Bare {
    AActor* actor;
    UObject* mesh;
    UObject* root;
    UObject* movement;
  };
  std::vector<Bare> bare_targets() {
    std::vector<Bare> out;
    for (auto& [id, r] : mod->avatars.monster_states) {
      auto* actor = static_cast<AActor*>(Brask::live_object_from_identity(r.actor));
      if (actor == nullptr) continue;
      out.push_back({actor, Brask::live_object_from_identity(r.mesh), Brask::read_object_property(actor, u"RootComponent"),
                     Brask::live_object_from_identity(r.movement)});
    }
    return out;
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void bare_writes(const std::vector<Fixture::Bare>& targets, double step) {
  for (const auto& t : targets) {
    bool moved = false;
    Brask::set_actor_location(t.actor, FVector(step, step, 100), false, nullptr, true, moved);
    Brask::call_set_relative_rotation(t.mesh, FRotator(0, step, 0));
    const FVector v(200, 100, 0);
    Brask::write_vector_property(t.root, u"ComponentVelocity", v);
    Brask::write_vector_property(t.movement, u"Velocity", v);
    Brask::write_vector_property(t.movement, u"LastUpdateVelocity", v);
    Brask::write_vector_property(t.movement, u"Acceleration", FVector(0, 0, 0));
  }
}

void BM_UpdateServerMonsters256(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) f.tick();
}
BENCHMARK(BM_UpdateServerMonsters256);

}  // namespace

int main(int argc, char** argv) {
  return Brask::Bench::run_then_report(argc, argv, [] {
    Fixture& f = fixture();
    const std::vector<Fixture::Bare> targets = f.bare_targets();
    // Fresh states every round keep the monsters moving, as the server's do.
    double update_s = 1e9, bare_s = 1e9;
    double step = 0;
    for (int round = 0; round < 7; ++round) {
      f.send_states();
      update_s = std::min(update_s, Brask::Bench::best_seconds([&f] { f.tick(); }, 1, 20));
      bare_s = std::min(bare_s, Brask::Bench::best_seconds([&] { bare_writes(targets, step += 1.0); }, 1, 20));
    }
    std::printf("update_server_monster_proxies, %llu monsters with %zu live proxies: %.2f us per tick\n",
                static_cast<unsigned long long>(kMonsters), targets.size(), update_s * 1e6);
    std::printf("their bare location, rotation and velocity writes: %.2f us; ratio update/bare writes: %.2f\n",
                bare_s * 1e6, update_s / bare_s);
    f.mod.reset();
    Brask::Platform::reset_clock_source();
  });
}
