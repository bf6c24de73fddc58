#include "bench/upper_body_hits/hit_reaction_case.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "bench/bench_support.h"
#include "native/avatars/animation_helpers.h"
#include "native/core/kvo_native_mod.h"
#include "native/engine/engine_calls.h"
#include "native/net/message_table.h"
#include "platform/ue4ss/stand_in.h"
#include "platform/win32/clock.h"
#include "testing/host/host_builder.h"
#include "testing/host/presentation/local/local_presentation_host.h"
#include "testing/peers/game_server/hit_packets.h"

namespace Brask::Bench {
namespace {

using namespace RC::Unreal;
constexpr std::uint32_t kTarget = 5;

struct HitFixture {
  Platform::FakeClock clock;
  std::unique_ptr<Testing::CannedGame> game;
  std::unique_ptr<Testing::LocalPresentationHost> host;
  std::unique_ptr<KvoNativeMod> mod;
  Testing::LocalPresentationHost::Pawn pawn;
  UObject* montage = nullptr;
  std::vector<std::uint8_t> packet;
  std::uint32_t hit_id = 0;

  HitFixture() {
    StandIn::Reset();
    Platform::set_clock_source(clock);
    clock.advance_ms(100000);
    game = std::make_unique<Testing::CannedGame>();
    host = std::make_unique<Testing::LocalPresentationHost>(*game);
    mod = std::make_unique<KvoNativeMod>();
    mod->core.options.runtime_directory = u"Q:\\nowhere";
    pawn = host->spawn();
    mod->core.local_pawn = pawn.pawn;
    mod->net.playerId = 1;
    auto& cache = mod->avatars.combat_assets;
    for (std::uint8_t i = 0; i < 24; ++i) {
      UObject* m = host->make_montage((u"BenchHit" + std::u16string(1, char16_t(u'A' + i))).c_str(), 1.6F);
      cache.hit_react_montages[i] = {m, 900u + i, 1600, describe_object_full_name(m)};
    }
    montage = cache.hit_react_montages[0].object;
    mod->select_player_context(kTarget, true);
    const FVector at(300, 0, 100);
    mod->current_player_context().proxy.remoteProxy = game->world->SpawnActor(game->character_class, &at, nullptr);
    mod->clear_player_context_selection();
    Testing::HitResultFields f;
    f.attacker_id = 7;
    f.target_id = kTarget;
    f.flags = 0;  // no impact effect: the reaction itself is measured
    packet = Testing::build_hit_result(f);
  }
  ~HitFixture() { Platform::reset_clock_source(); }
  void apply() {
    ++hit_id;  // each hit is new, as the server's are
    std::memcpy(packet.data() + 15, &hit_id, 4);
    mod->apply_routed_packet(ServerRoute::HitResult, packet, 0);
  }
  void bare() {
    float length = 0;
    call_montage_play(pawn.anim_instance, montage, 1.0F, 0.0F, true, length);
    benchmark::DoNotOptimize(length);
  }
};

HitFixture& fixture() {
  static HitFixture* f = new HitFixture;
  return *f;
}

}  // namespace

void register_hit_reaction_case() {
  benchmark::RegisterBenchmark("HitReaction/ApplyHitResult", [](benchmark::State& state) {
    HitFixture& f = fixture();
    for (auto _ : state) f.apply();
  });
  benchmark::RegisterBenchmark("HitReaction/BareMontagePlay", [](benchmark::State& state) {
    HitFixture& f = fixture();
    for (auto _ : state) f.bare();
  });
}

HitReactionTimes measure_hit_reaction_case() {
  HitFixture& f = fixture();
  HitReactionTimes t;
  t.applier_seconds = 1e9;
  t.bare_seconds = 1e9;
  for (int round = 0; round < 5; ++round) {
    t.applier_seconds = std::min(t.applier_seconds, best_seconds([&] { f.apply(); }, 1, 2000));
    t.bare_seconds = std::min(t.bare_seconds, best_seconds([&] { f.bare(); }, 1, 2000));
  }
  return t;
}

}  // namespace Brask::Bench
