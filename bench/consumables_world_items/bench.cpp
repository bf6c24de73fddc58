// Cost of the consumable readers on the stand-in engine: the local inventory
// totals over 64 bags of 128 slots (8192, four item kinds in turn) beside the bare reads of the same
// walk (the container's map found once, each slot's count and definition read
// in place), and one tick's ability probe over 1024 active specs of a
// non-consume ability beside the bare reads of each spec's two members, one
// pass over 2048 script texts and one world item pass that moves the visuals of
// 681 present items, each beside the bare location and rotation calls it makes
// (the pass also beside every engine call it makes for a moved visual, bare).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include "bench/bench_support.h"
#include "native/core/kvo_native_mod.h"
#include "native/engine/property_access.h"
#include "native/engine/engine_calls.h"
#include "native/engine/object_validity.h"
#include "platform/win32/process.h"
#include "testing/host/consumables/consumables_host.h"

namespace {

using namespace RC::Unreal;

struct Fixture {
  std::optional<Brask::Testing::CannedGame> game;
  std::optional<Brask::Testing::CharacterStateHost> host;
  std::optional<Brask::Testing::ConsumablesHost> content;
  Brask::Testing::CharacterStateHost::Character c{};
  std::unique_ptr<Brask::KvoNativeMod> mod;
  UObject* container = nullptr;
  Fixture() {
    StandIn::Reset();
    game.emplace();
    host.emplace(*game);
    content.emplace(*host);
    c = host->spawn_character();
    Brask::SubObjectFactories f;
    f.device_identity = [] { return std::make_unique<Brask::DeviceIdentity>(); };
    mod = std::make_unique<Brask::KvoNativeMod>(std::move(f));
    mod->core.local_pawn = c.actor;
    mod->core.game_thread_id = Brask::Platform::current_thread_id();
    UClass* apple = host->item_class(u"ItFo_Apple");
    mod->items.world_item_catalog_fixture = {
        {mod->item_catalog_id_of(apple), "apple", "itfo_apple", u"ItFo_Apple", u"/Game/Items/BP_Apple_World.BP_Apple_World_C"}};
    // A mixed inventory: the apple (a world item) beside three other kinds, in turn.
    UClass* kinds[] = {apple, host->item_class(u"ItMw_1H_Axe_01"), host->item_class(u"ItFo_Potion_Health_01"),
                       host->item_class(u"ItMi_Unknown_Stone")};
    std::vector<Brask::Testing::ConsumablesHost::Bag> bags(64);
    for (auto& b : bags) {
      b = {3, {}};
      for (std::uint32_t i = 0; i < 128; ++i) b.slots.push_back({i + 1, kinds[i % 4], 1});
    }
    container = content->give_inventory(c, bags);
    // A plain ability the scan must look at and pass over.
    UObject* other = StandIn::NewObject(Brask::Testing::engine_class(u"Object"), c.asc, u"Ability_Jump");
    for (int i = 0; i < 1024; ++i) content->add_ability_spec(c, other, 1, {});
    // The engine's text component as the text pass writes it, and 2048 texts within reach.
    Brask::Testing::make_text_render_component_class();
    for (std::uint64_t id = 1; id <= Brask::kMaxScriptTexts; ++id) {
      Brask::ScriptWorldText t;
      t.id = id;
      t.owner = "rp";
      t.text = u"Text";
      t.x = static_cast<double>(id);
      t.y = 300;
      t.visible_distance = 1e6;
      mod->items.script_texts.emplace(id, t);
    }
    mod->update_lua_world_texts();
    for (auto& [id, t] : mod->items.script_texts) components.push_back(t.component);
    // 681 apples lying in the world, each with its visual.
    Brask::Testing::ClassBuilder(u"/Game/Items/BP_Apple_World", u"BP_Apple_World_C", Brask::Testing::engine_class(u"Actor"))
        .default_subobject(u"DefaultSceneRoot", Brask::Testing::engine_class(u"SceneComponent"), u"DefaultSceneRoot");
    mod->net.connected = true;
    mod->items.packet_sink = [](std::span<const std::uint8_t>) { return true; };
    const std::uint32_t apple_id = mod->items.world_item_catalog_fixture[0].catalog_id;
    for (std::uint64_t key = 1; key <= kWorldItems; ++key) {
      std::vector<std::uint8_t> p(Brask::kWorldItemStateLength, 0);
      std::memcpy(p.data(), "TRVO", 4);
      p[4] = 35;
      p[6] = Brask::kWorldItemStateType;
      const std::uint32_t revision = 1, count = 1;
      const float x = 5000.0F + static_cast<float>(key) * 10.0F, y = 2000, z = 0, yaw = 0;
      const std::uint16_t flags = 5;
      std::memcpy(p.data() + 7, &key, 8);
      std::memcpy(p.data() + 15, &revision, 4);
      std::memcpy(p.data() + 27, &apple_id, 4);
      std::memcpy(p.data() + 31, &count, 4);
      std::memcpy(p.data() + 43, &x, 4);
      std::memcpy(p.data() + 47, &y, 4);
      std::memcpy(p.data() + 51, &z, 4);
      std::memcpy(p.data() + 55, &yaw, 4);
      std::memcpy(p.data() + 59, &flags, 2);
      mod->apply_world_item_state(p);
    }
    // A few spawns per pass: as many passes as they need.
    for (std::uint64_t pass = 0; pass <= kWorldItems / Brask::kWorldItemSpawnsPerTick; ++pass) mod->update_world_items();
    for (auto& [key, r] : mod->items.world_items)
      item_visuals.push_back(static_cast<AActor*>(Brask::resolve_weak_object_handle(r.visual)));
    if (std::count(item_visuals.begin(), item_visuals.end(), nullptr) != 0) {
      std::fprintf(stderr, "a world item has no visual\n");
      std::abort();
    }
  }
  static constexpr std::uint64_t kWorldItems = 681;
  std::vector<UObject*> components;
  std::vector<AActor*> item_visuals;
  float item_y = 2000;
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void totals() {
  auto t = fixture().mod->read_local_inventory_totals(fixture().c.actor);
  benchmark::DoNotOptimize(t);
}

void bare_walk() {
  Fixture& f = fixture();
  auto leaf = Brask::resolve_property_leaf(f.container, u"m_Inventory");
  FScriptArray bags;
  std::memcpy(&bags, leaf->value, sizeof bags);
  std::int64_t sum = 0;
  for (int b = 0; b < bags.ArrayNum; ++b) {
    FScriptArray slots;
    std::memcpy(&slots, static_cast<std::uint8_t*>(bags.Data) + b * 24, sizeof slots);
    for (int s = 0; s < slots.ArrayNum; ++s) {
      const auto* slot = static_cast<const std::uint8_t*>(slots.Data) + s * 24;
      std::int32_t count;
      UObject* definition;
      std::memcpy(&count, slot + 16, 4);
      std::memcpy(&definition, slot + 8, 8);
      sum += count + (definition != nullptr);
    }
  }
  benchmark::DoNotOptimize(sum);
}

void probe() { fixture().mod->probe_consumable_abilities(fixture().c.actor); }

void bare_specs() {
  Fixture& f = fixture();
  auto leaf = Brask::resolve_property_leaf(f.c.asc, u"ActivatableAbilities.Items");
  FScriptArray specs;
  std::memcpy(&specs, leaf->value, sizeof specs);
  std::int64_t sum = 0;
  for (int i = 0; i < specs.ArrayNum; ++i) {
    const auto* spec = static_cast<const std::uint8_t*>(specs.Data) + i * 48;
    UObject* ability;
    std::memcpy(&ability, spec + 8, 8);
    sum += spec[0] + (ability != nullptr);
  }
  benchmark::DoNotOptimize(sum);
}

// The bare reads with the tests the probe must make of each active spec: its
// ability live, and of one of the two consume ability classes.
void bare_specs_checked() {
  Fixture& f = fixture();
  static UClass* const quick = static_cast<UClass*>(
      UObjectGlobals::StaticFindObject(nullptr, nullptr, u"/Script/Kvo.GameplayAbilityConsumeQuick"));
  static UClass* const eat =
      static_cast<UClass*>(UObjectGlobals::StaticFindObject(nullptr, nullptr, u"/Script/Kvo.GameplayAbilityEatItem"));
  auto leaf = Brask::resolve_property_leaf(f.c.asc, u"ActivatableAbilities.Items");
  FScriptArray specs;
  std::memcpy(&specs, leaf->value, sizeof specs);
  std::int64_t sum = 0;
  for (int i = 0; i < specs.ArrayNum; ++i) {
    const auto* spec = static_cast<const std::uint8_t*>(specs.Data) + i * 48;
    if (spec[0] == 0) continue;
    UObject* ability;
    std::memcpy(&ability, spec + 8, 8);
    sum += Brask::is_live_object_unguarded(ability) && (ability->IsA(quick) || ability->IsA(eat));
  }
  benchmark::DoNotOptimize(sum);
}

void texts() {
  Fixture& f = fixture();
  f.mod->items.script_texts_next_update_ms = 0;  // past the 50 ms throttle
  f.mod->update_lua_world_texts();
}

void bare_text_calls() {
  Fixture& f = fixture();
  for (std::size_t i = 0; i < f.components.size(); ++i) {
    Brask::call_set_world_location(f.components[i], FVector(static_cast<double>(i + 1), 300, 0));
    Brask::call_set_world_rotation(f.components[i], FRotator(0, 90, 0));
  }
}

// Every item moved by a state of the same revision: the pass retires each visual and
// reuses it at the new place.
void world_items_moved() {
  Fixture& f = fixture();
  f.item_y = f.item_y == 2000 ? 2100 : 2000;
  for (auto& [key, r] : f.mod->items.world_items) {
    std::memcpy(r.state.data() + 47, &f.item_y, 4);
    r.state_changed = true;
    f.mod->mark_world_item_dirty(key, r);
  }
  f.mod->update_world_items();
}

void bare_item_calls() {
  Fixture& f = fixture();
  f.item_y = f.item_y == 2000 ? 2100 : 2000;
  bool moved = false, rotated = false;
  for (std::size_t i = 0; i < f.item_visuals.size(); ++i) {
    Brask::set_actor_location(f.item_visuals[i], FVector(5000.0 + static_cast<double>(i) * 10.0, f.item_y, 0), false,
                              nullptr, true, moved);
    Brask::set_actor_rotation(f.item_visuals[i], FRotator(0, 0, 0), true, rotated);
  }
}

// Every engine call the pass makes for one moved visual, bare: its tick state
// read, parking (hidden, no collision, no ticking), then its reuse (tick state
// back, teleport, rotation, shown, collision): the floor under the pass's ratio.
void bare_retire_and_reuse_calls() {
  Fixture& f = fixture();
  f.item_y = f.item_y == 2000 ? 2100 : 2000;
  static UFunction* const tick_enabled =
      f.item_visuals.front()->GetClassPrivate()->FindFunctionInChain(FName(u"IsActorTickEnabled"));
  bool moved = false, rotated = false;
  for (std::size_t i = 0; i < f.item_visuals.size(); ++i) {
    AActor* a = f.item_visuals[i];
    // The host game's actors may not declare the read: then there is no call, and ticking comes back on.
    alignas(16) std::uint8_t block[16] = {1};
    if (tick_enabled != nullptr) a->ProcessEvent(tick_enabled, block);
    a->SetActorHiddenInGame(true);
    a->SetActorEnableCollision(false);
    a->SetActorTickEnabled(false);
    a->SetActorTickEnabled(block[0] != 0);
    Brask::set_actor_location(a, FVector(5000.0 + static_cast<double>(i) * 10.0, f.item_y, 0), false, nullptr, true,
                              moved);
    Brask::set_actor_rotation(a, FRotator(0, 0, 0), true, rotated);
    a->SetActorHiddenInGame(false);
    a->SetActorEnableCollision(true);
  }
}

void BM_InventoryTotals(benchmark::State& state) {
  for (auto _ : state) totals();
}
BENCHMARK(BM_InventoryTotals)->Unit(benchmark::kMicrosecond);

void BM_BareInventoryWalk(benchmark::State& state) {
  for (auto _ : state) bare_walk();
}
BENCHMARK(BM_BareInventoryWalk)->Unit(benchmark::kMicrosecond);

void BM_AbilityProbe(benchmark::State& state) {
  for (auto _ : state) probe();
}
BENCHMARK(BM_AbilityProbe)->Unit(benchmark::kMicrosecond);

void BM_BareSpecReads(benchmark::State& state) {
  for (auto _ : state) bare_specs();
}
BENCHMARK(BM_BareSpecReads)->Unit(benchmark::kMicrosecond);

void BM_WorldTexts(benchmark::State& state) {
  for (auto _ : state) texts();
}
BENCHMARK(BM_WorldTexts)->Unit(benchmark::kMicrosecond);

void BM_BareTextCalls(benchmark::State& state) {
  for (auto _ : state) bare_text_calls();
}
BENCHMARK(BM_BareTextCalls)->Unit(benchmark::kMicrosecond);

void BM_WorldItemsMoved(benchmark::State& state) {
  for (auto _ : state) world_items_moved();
}
BENCHMARK(BM_WorldItemsMoved)->Unit(benchmark::kMicrosecond);

void BM_BareItemCalls(benchmark::State& state) {
  for (auto _ : state) bare_item_calls();
}
BENCHMARK(BM_BareItemCalls)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  return Brask::Bench::run_then_report(argc, argv, [] {
    const double t = Brask::Bench::best_seconds(totals, 5, 50);
    const double w = Brask::Bench::best_seconds(bare_walk, 5, 50);
    const double p = Brask::Bench::best_seconds(probe, 5, 50);
    const double s = Brask::Bench::best_seconds(bare_specs, 5, 50);
    std::printf("inventory totals over 8192 slots: %.2f us, %.2f us for the bare walk, ratio %.2f\n", t * 1e6, w * 1e6,
                t / w);
    std::printf("ability probe over 1024 specs: %.2f us, %.2f us for the bare spec reads, ratio %.2f\n", p * 1e6,
                s * 1e6, p / s);
    const double k = Brask::Bench::best_seconds(bare_specs_checked, 5, 50);
    std::printf("the same specs with each ability's liveness and class tested, bare: %.2f us, their ratio to the "
                "bare reads %.2f; the probe beside them %.2f\n",
                k * 1e6, k / s, p / k);
    const double x = Brask::Bench::best_seconds(texts, 5, 20);
    const double b = Brask::Bench::best_seconds(bare_text_calls, 5, 20);
    std::printf("text pass over 2048 texts: %.2f us, %.2f us for the bare location and rotation calls, ratio %.2f\n",
                x * 1e6, b * 1e6, x / b);
    const double m = Brask::Bench::best_seconds(world_items_moved, 5, 20);
    const double c = Brask::Bench::best_seconds(bare_item_calls, 5, 20);
    std::printf("world item pass moving 681 visuals: %.2f us, %.2f us for the bare location and rotation calls, "
                "ratio %.2f\n",
                m * 1e6, c * 1e6, m / c);
    const double all = Brask::Bench::best_seconds(bare_retire_and_reuse_calls, 5, 20);
    std::printf("the same pass: every engine call it makes for a moved visual, bare: %.2f us, their ratio to the "
                "bare location and rotation calls %.2f; the pass beside them %.2f\n",
                all * 1e6, all / c, m / all);
  });
}
