// A hit reaction through the hit result applier beside the bare Montage_Play a
// local reaction ends in, on the upper-body program's world: the local pawn
// hit by proxy 7 (health, displacement, root-motion guard, the montage), and
// a remote proxy hit (its reaction queued for the animation pass).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/upper_body_hits/upper_body_fixture.h"
#include "native/avatars/animation_helpers.h"
#include "native/engine/engine_calls.h"
#include "native/engine/object_validity.h"
#include "native/net/combat_results.h"
#include "native/net/message_table.h"
#include "testing/peers/game_server/hit_packets.h"

namespace Brask::Bench {
namespace {

using namespace RC::Unreal;
constexpr std::uint32_t kAttacker = 7, kRemoteTarget = 5;

struct HitCase {
  UpperBodyFixture& f;
  UObject* instance = nullptr;
  UObject* montage = nullptr;
  std::vector<std::uint8_t> local_hit, remote_hit;
  std::uint32_t hit_id = 0;

  explicit HitCase(UpperBodyFixture& fixture) : f(fixture) {
    auto& cache = f.mod->avatars.combat_assets;
    for (std::uint8_t i = 0; i < cache.hit_react_montages.size(); ++i) {
      const std::u16string name = u"BenchHit" + std::u16string(1, char16_t(u'A' + i));
      UObject* m = f.game->make_montage((u"/Game/Bench/" + name + u"." + name).c_str());
      pin_object_to_root(m);
      cache.hit_react_montages[i] = {m, 900u + i, 1600, describe_object_full_name(m)};
    }
    montage = cache.hit_react_montages[0].object;
    instance = anim_instance_of_mesh(*f.pawn->GetValuePtrByPropertyNameInChain<UObject*>(u"Mesh"));
    Testing::HitResultFields h;
    h.attacker_id = kAttacker;
    h.flags = 0;  // no impact effect: the reaction itself is measured
    h.target_id = f.mod->net.playerId;
    local_hit = Testing::build_hit_result(h);
    h.target_id = kRemoteTarget;
    remote_hit = Testing::build_hit_result(h);
  }
  // Each hit is new, as the server's are.
  void apply(std::vector<std::uint8_t>& packet) {
    ++hit_id;
    std::memcpy(packet.data() + HitResultLayout::kHitId, &hit_id, 4);
    f.mod->apply_routed_packet(ServerRoute::HitResult, packet, 0);
  }
  void bare() {
    float length = 0;
    call_montage_play(instance, montage, 1.0F, 0.0F, true, length);
    benchmark::DoNotOptimize(length);
  }
};

HitCase& hit_case() {
  static HitCase c(upper_body_fixture());
  return c;
}

void BM_HitReactionLocal(benchmark::State& state) {
  HitCase& c = hit_case();
  for (auto _ : state) c.apply(c.local_hit);
}
BENCHMARK(BM_HitReactionLocal);

void BM_HitReactionBareMontagePlay(benchmark::State& state) {
  HitCase& c = hit_case();
  for (auto _ : state) c.bare();
}
BENCHMARK(BM_HitReactionBareMontagePlay);

}  // namespace

void report_hit_reaction_case(UpperBodyFixture& f) {
  HitCase& c = hit_case();
  const auto starts = f.mod->net.combat_results.localHitVisualStarts;
  c.apply(c.local_hit);
  const bool played = f.mod->net.combat_results.localHitVisualStarts == starts + 1;
  c.apply(c.remote_hit);
  const std::string remote_stage = f.mod->combat.combat_stage;
  double local_s = 1e9, remote_s = 1e9, bare_s = 1e9;
  for (int round = 0; round < 7; ++round) {  // alternating, so a busy machine slows all alike
    local_s = std::min(local_s, best_seconds([&] { c.apply(c.local_hit); }, 1, 2000));
    remote_s = std::min(remote_s, best_seconds([&] { c.apply(c.remote_hit); }, 1, 2000));
    bare_s = std::min(bare_s, best_seconds([&] { c.bare(); }, 1, 2000));
  }
  std::printf("local hit reaction through apply_hit_result (%s): %.3f us\n", played ? "montage played" : "NOT PLAYED",
              local_s * 1e6);
  std::printf("its bare Montage_Play: %.3f us; ratio applier/bare: %.2f\n", bare_s * 1e6, local_s / bare_s);
  std::printf("remote hit through apply_hit_result (%s): %.3f us; ratio to bare Montage_Play: %.2f\n",
              remote_stage.c_str(), remote_s * 1e6, remote_s / bare_s);
}

}  // namespace Brask::Bench
