// Per-tick cost of remote magic on the stand-in engine with 64 remote players:
// the projectile pass (32 local records with mod visuals, 32 per remote player)
// beside the bare K2_SetWorldLocation of each visual it moves, and the spell
// presentation tick of 64 idle casters beside the liveness checks it makes.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

#include "bench/bench_support.h"
#include "native/combat/spell_records.h"
#include "native/core/kvo_native_mod.h"
#include "native/engine/engine_calls.h"
#include "platform/win32/clock.h"
#include "testing/host/magic/magic_host.h"

namespace {

using namespace RC::Unreal;

// One fixture, built on first use and shared by the benchmarks and the closing report, holds a
// fake world with a mod attached. It feeds in spawn packets, lets the visuals appear, then freezes
// the records so that each timed round repeats the same work. Each mod routine is paired with a
// bare loop making just the engine calls or liveness checks it needs, so their ratio shows the
// mod's own overhead. Work on a remote player happens between selecting its context and clearing
// the selection.
constexpr std::uint32_t kLocal = 7, kPlayers = 64, kSlots = 32;

std::vector<std::uint8_t> spawn_packet(std::uint32_t id, std::uint32_t owner) {
  // The last field, a four-byte float at 61, ends exactly at byte 65, so a further field needs a
  // larger buffer.
  std::vector<std::uint8_t> p(65, 0);
  std::memcpy(p.data(), "TRVO", 4);
  p[4] = 35;
  p[6] = 23;
  // The argument's type sets how many bytes are written: 100.0F fills four, while a plain 100.0
  // would fill eight and run over the next field. memcpy also copes with odd offsets such as 7.
  auto put = [&](std::size_t at, auto v) { std::memcpy(p.data() + at, &v, sizeof v); };
  put(7, id);
  put(11, owner);
  put(15, id);
  put(27, std::uint16_t{2});
  p[29] = 1;
  put(33, 100.0F);
  put(45, 900.0F);
  put(57, 24.0F);
  put(61, 10.0F);
  return p;
}

struct Fixture {
  Brask::Platform::FakeClock clock;
  std::optional<Brask::Testing::CannedGame> game;
  std::optional<Brask::Testing::MagicHost> magic;
  std::unique_ptr<Brask::KvoNativeMod> mod;
  std::vector<std::uint32_t> ids;
  std::vector<std::uint32_t> casters;  // 64 idle casters without projectiles
  std::vector<UObject*> visuals;
  Fixture() {
    StandIn::Reset();
    // The fixture moves this clock only by the one advance below, so timed rounds all see 100200
    // ms and nothing ages between them.
    Brask::Platform::set_clock_source(clock);
    clock.set_tick_count_ms(100000);
    game.emplace();
    magic.emplace(*game);
    const Brask::SpellPresentationRow* fire = Brask::spell_presentation_row(2);
    magic->add_system(fire->projectile_effect);
    magic->add_system(fire->impact_effect);
    Brask::SubObjectFactories f;
    f.device_identity = [] { return std::make_unique<Brask::DeviceIdentity>(); };
    mod = std::make_unique<Brask::KvoNativeMod>(std::move(f));
    mod->net.connected = true;
    mod->net.playerId = kLocal;
    // Accepts outgoing packets and drops them, so no network cost enters the figures.
    mod->combat.packet_sink = [](std::span<const std::uint8_t>, std::uint8_t, bool) { return true; };
    mod->core.local_pawn = game->spawn_player(FVector(0, 0, 0)).pawn;
    for (std::uint32_t s = 1; s <= kSlots; ++s) mod->apply_projectile_spawn(spawn_packet(s, kLocal));
    for (std::uint32_t p = 0; p < kPlayers; ++p) {
      const std::uint32_t id = 100 + p;
      Brask::PlayerContext* c = mod->get_or_create_player_context(id);
      c->proxy.remoteProxy = game->spawn_player(FVector(500.0 * p, 300, 0)).pawn;
      ids.push_back(id);
      mod->select_player_context(id, false);
      // Ids must not clash between owners: player 100 gets 10001 to 10032, player 163 gets 16301
      // to 16332, and the local records hold 1 to 32.
      for (std::uint32_t s = 1; s <= kSlots; ++s) mod->apply_projectile_spawn(spawn_packet(id * 100 + s, id));
      mod->clear_player_context_selection();
    }
    // The local records get mod visuals (the game showed none) after 180 ms;
    // then every record lives for the whole run.
    clock.advance_ms(200);
    // This pass has to come after the clock advance and before the collection below, which reads
    // the components it creates.
    pass();
    auto keep = [&](Brask::SpellProjectileRecord& r) {
      r.expiry_ms = 1e18;
      // Records without a component are left out, so the report's visual count shows whether
      // set-up worked; the most it can reach is 33 owners times 32, or 1056.
      if (r.effect_component != nullptr) visuals.push_back(r.effect_component);
    };
    for (auto& r : mod->core.local_spell_projectiles) keep(r);
    for (std::uint32_t id : ids)
      for (auto& r : mod->find_player_context(id)->spell_projectiles) keep(r);
    for (std::uint32_t p = 0; p < kPlayers; ++p) {
      // Ids 1000 to 1063 stay clear of the projectile owners' 100 to 163, so the projectile pass
      // never visits these casters.
      const std::uint32_t id = 1000 + p;
      mod->get_or_create_player_context(id)->proxy.remoteProxy = game->spawn_player(FVector(500.0 * p, -300, 0)).pawn;
      casters.push_back(id);
    }
    // Untimed rounds that take the casters past their first ticks before anything is measured.
    for (int i = 0; i < 5; ++i) presentation();
  }
  void pass() {
    mod->update_spell_projectile_visuals();
    for (std::uint32_t id : ids) {
      mod->select_player_context(id, false);
      mod->advance_spell_projectiles(mod->current_player_context().spell_projectiles, false);
    }
    // Dropping the selection keeps the last player's context from staying current for whatever
    // runs next.
    mod->clear_player_context_selection();
  }
  void presentation() {
    ++mod->core.tick.tick_count;  // one game-thread tick per round, as the tick driver counts
    for (std::uint32_t id : casters) {
      mod->select_player_context(id, false);
      mod->update_remote_spell_presentation();
    }
    mod->clear_player_context_selection();
  }
};

Fixture& fixture() {
  // Whoever calls first pays for the whole set-up; later callers get the same, already warmed
  // world.
  static Fixture f;
  return f;
}

void projectile_pass() { fixture().pass(); }

void bare_moves() {
  const FVector at(150, 0, 0);
  // One call per collected visual, all to the same point, leaves out the bookkeeping that the full
  // pass does around each move.
  for (UObject* c : fixture().visuals) benchmark::DoNotOptimize(Brask::call_set_world_location(c, at));
}

void presentation_tick() { fixture().presentation(); }

// The liveness tests one idle caster's tick needs: proxy, mesh, and the
// handles of its rune, charge effects, orb and light.
void bare_checks() {
  Fixture& f = fixture();
  for (std::uint32_t id : f.casters) {
    const Brask::PlayerContext& c = *f.mod->find_player_context(id);
    benchmark::DoNotOptimize(Brask::is_live_object(c.proxy.remoteProxy));
    // The local pawn is tested again for each caster, giving nine checks per caster with the proxy
    // and seven handles, or 576 a round.
    benchmark::DoNotOptimize(Brask::is_live_object(f.mod->core.local_pawn));
    for (UObject* o : {c.rune_visual.rune_actor, c.rune_visual.root, c.spell_presentation_tail.hand_component,
                       c.spell_presentation_tail.aura_component, c.spell_presentation_tail.trail_component,
                       c.spell_orb.orb_actor, c.spell_orb.light})
      benchmark::DoNotOptimize(Brask::is_live_object(o));
  }
}

void BM_ProjectilePass(benchmark::State& state) {
  for (auto _ : state) projectile_pass();
}
BENCHMARK(BM_ProjectilePass)->Unit(benchmark::kMicrosecond);
void BM_BareMoves(benchmark::State& state) {
  for (auto _ : state) bare_moves();
}
BENCHMARK(BM_BareMoves)->Unit(benchmark::kMicrosecond);
void BM_PresentationTick(benchmark::State& state) {
  for (auto _ : state) presentation_tick();
}
BENCHMARK(BM_PresentationTick)->Unit(benchmark::kMicrosecond);
void BM_BareChecks(benchmark::State& state) {
  for (auto _ : state) bare_checks();
}
BENCHMARK(BM_BareChecks)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  return Brask::Bench::run_then_report(argc, argv, [] {
    const double pass = Brask::Bench::best_seconds(projectile_pass, 5, 50);
    const double moves = Brask::Bench::best_seconds(bare_moves, 5, 50);
    const double tick = Brask::Bench::best_seconds(presentation_tick, 5, 200);
    const double checks = Brask::Bench::best_seconds(bare_checks, 5, 200);
    // Times are in seconds, hence the 1e6 factor: 0.0003 against 0.0001 prints 300.0 us, 100.0 us
    // and ratio 3.00. A ratio near 1 means the pass costs little beyond its location writes.
    std::printf("projectile pass (%zu visuals): %.1f us, %.1f us for its bare location writes, ratio %.2f\n",
                fixture().visuals.size(), pass * 1e6, moves * 1e6, pass / moves);
    std::printf("spell presentation tick (64 players): %.1f us, %.1f us for its bare validity checks, ratio %.2f\n",
                tick * 1e6, checks * 1e6, tick / checks);
  });
}
