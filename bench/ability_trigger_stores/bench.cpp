// The scan of the local ability component's ability list that each store pass runs:
// 1024 entries (the most it reads), each with full instance lists (8 non-replicated
// and 8 replicated consume abilities), six triggers already registered. µs per
// call (64 entries visited) beside its 3 ms bound and beside the bare liveness
// reads of the 1024 references those 64 entries hold.
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

#include "bench/bench_support.h"
#include "native/world/multiplayer_world_policy.h"
#include "platform/ue4ss/stand_in.h"
#include "platform/win32/clock.h"
#include "testing/host/consumables/consumables_host.h"

namespace {

using namespace Brask;
using namespace Brask::Testing;

struct Fixture {
  Platform::FakeClock clock;
  std::optional<CannedGame> game;
  std::optional<CharacterStateHost> characters;
  std::optional<ConsumablesHost> content;
  CharacterStateHost::Character character{};
  std::vector<UObject*> references;
  std::unique_ptr<MultiplayerWorldPolicy> policy;

  Fixture() {
    StandIn::Reset();
    Platform::set_clock_source(clock);
    clock.advance_ms(5000);
    game.emplace();
    characters.emplace(*game);
    content.emplace(*characters);
    character = characters->spawn_character();
    std::vector<UObject*> abilities;
    for (int i = 0; i < 16; ++i) abilities.push_back(content->make_ability(character, false));
    const std::vector<UObject*> first(abilities.begin(), abilities.begin() + 8);
    const std::vector<UObject*> second(abilities.begin() + 8, abilities.end());
    for (int i = 0; i < 1024; ++i) {
      if (i % 100 == 0 && i < 600) {
        content->add_ability_spec(character, abilities[0], 0, {content->make_ability_trigger(character)}, second);
      } else {
        content->add_ability_spec(character, abilities[0], 0, first, second);
      }
    }
    for (UObject* a : abilities) references.push_back(a);
    policy = std::make_unique<MultiplayerWorldPolicy>();
    policy->configure({}, RC::StringType());
    policy->tick(character.actor, {}, {}, true);
    policy->discover_ability_trigger_stores(character.actor);
    for (int i = 0; i < 16; ++i) policy->discover_ability_trigger_stores(character.actor);  // all six met
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

double g_scan = 0, g_bare = 0;

void BM_DiscoverAbilityTriggerStores(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) f.policy->discover_ability_trigger_stores(f.character.actor);
}
BENCHMARK(BM_DiscoverAbilityTriggerStores)->Unit(benchmark::kMicrosecond);

void measure() {
  Fixture& f = fixture();
  g_scan = Bench::best_seconds([&] { f.policy->discover_ability_trigger_stores(f.character.actor); }, 5, 200);
  // 64 entries x 16 references: the liveness test of each, nothing else.
  g_bare = Bench::best_seconds(
      [&] {
        std::size_t n = 0;
        for (int s = 0; s < 64; ++s)
          for (UObject* o : f.references) n += is_live_instance(o) ? 1 : 0;
        benchmark::DoNotOptimize(n);
      },
      5, 200);
}

}  // namespace

int main(int argc, char** argv) {
  return Brask::Bench::run_then_report(argc, argv, [] {
    measure();
    std::size_t triggers = 0;
    for (const MechanismStoreRecord& r : fixture().policy->mechanismStores) triggers += r.kind == 3 ? 1 : 0;
    std::printf(
        "ability_trigger_stores: discover_ability_trigger_stores %.1f us per call over 64 of 1024 specs "
        "(bound 3000 us, %zu triggers kept), bare liveness reads %.1f us, ratio %.2f\n",
        g_scan * 1e6, triggers, g_bare * 1e6, g_scan / g_bare);
  });
}
