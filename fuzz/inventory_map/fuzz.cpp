// Lays arbitrary bytes out as the character's inventory map on the stand-in
// engine: bag and slot counts (some past their capacity, negative or past the
// limits), slot definitions of every kind (none, a world item, an item the
// catalog lacks, an object that is no class) and raw counts and ids. Then the
// map readers run. Whatever the bytes: nothing is read outside the arrays'
// storage, the totals equal a plain model of the limits (64 bags, 8192 slots,
// counts up to 100,000 per slot and per item) and the slot finders answer only
// items of slots that exist.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "fuzz/fuzz_mod.h"
#include "fuzz/fuzz_reader.h"
#include "testing/host/consumables/consumables_host.h"

namespace {

using namespace Brask;
using RC::Unreal::FScriptArray;
using RC::Unreal::UObject;
using Testing::ConsumablesHost;

void check(bool condition) {
  if (!condition) std::abort();
}

constexpr int kBags = 66;         // two past the bag limit
constexpr int kSlotsPerBag = 130;  // 8580 slots in all, past the slot limit

struct World {
  KvoNativeMod* mod = nullptr;
  std::optional<Testing::CannedGame> game;
  std::optional<Testing::CharacterStateHost> host;
  std::optional<ConsumablesHost> content;
  Testing::CharacterStateHost::Character c{};
  UObject* container = nullptr;
  std::vector<UObject*> definitions;  // null, apple, axe, stone, a plain object
  std::vector<std::uint32_t> ids;     // their world item catalog ids
  std::vector<FScriptArray> arrays;   // each bag's slot array as allocated
  FScriptArray bags{};
};

World& world() {
  static World* w = [] {
    auto* s = new World;
    s->mod = Fuzz::new_connected_items_mod(u"Z:\\tmp\\kvo-fuzz-inventory-map");
    s->game.emplace();
    s->host.emplace(*s->game);
    s->content.emplace(*s->host);
    s->c = s->host->spawn_character();
    s->mod->core.local_pawn = s->c.actor;
    UObject* apple = s->host->item_class(u"ItFo_Apple");
    UObject* axe = s->host->item_class(u"ItMw_1H_Axe_01");
    UObject* stone = s->host->item_class(u"ItMi_Unknown_Stone");
    UObject* plain = RC::Unreal::StandIn::NewObject(Testing::engine_class(u"Object"), s->c.actor, u"NotAClass");
    s->mod->items.world_item_catalog_fixture = {
        {s->mod->item_catalog_id_of(apple), "apple", "itfo_apple", u"ItFo_Apple", u"/Game/Items/BP_Apple.BP_Apple_C"},
        {s->mod->item_catalog_id_of(axe), "axe", "itmw_1h_axe_01", u"ItMw_1H_Axe_01", u"/Game/Items/BP_Axe.BP_Axe_C"}};
    s->definitions = {nullptr, apple, axe, stone, plain};
    for (UObject* d : s->definitions) s->ids.push_back(d == nullptr ? 0 : s->mod->world_item_catalog_id_of_definition(d));
    check(s->ids[1] != 0 && s->ids[2] != 0 && s->ids[3] == 0 && s->ids[4] == 0);
    std::vector<ConsumablesHost::Bag> bags(kBags);
    for (auto& b : bags) b = {1, std::vector<ConsumablesHost::Slot>(kSlotsPerBag, {0, nullptr, 0})};
    s->container = s->content->give_inventory(s->c, bags);
    s->bags = *s->content->bags_of(s->container);
    for (int b = 0; b < kBags; ++b) s->arrays.push_back(*s->content->slots_of(s->container, b));
    return s;
  }();
  return *w;
}

// A count as the corrupted map may hold it: in range most of the time, else anything.
std::int32_t array_count(Fuzz::Reader& r, std::int32_t capacity) {
  const std::uint8_t mode = r.byte();
  switch (mode & 0x3) {
    case 0: return static_cast<std::int32_t>(r.byte()) % (capacity + 1);
    case 1: return capacity;
    case 2: return static_cast<std::int32_t>(r.word());
    default: return capacity + 1 + (mode >> 2);
  }
}

// The totals the limits allow, or none where the readers must give up.
std::optional<InventoryTotals> model(const World& w, const FScriptArray& bags, const std::vector<FScriptArray>& slots) {
  if (bags.ArrayNum < 1 || bags.ArrayNum > 64 || bags.ArrayNum > bags.ArrayMax) return std::nullopt;
  InventoryTotals totals;
  std::int32_t seen = 0;
  for (int b = 0; b < bags.ArrayNum; ++b) {
    const FScriptArray& a = slots[b];
    if (a.ArrayNum < 0 || a.ArrayNum > 8192 || a.ArrayNum > a.ArrayMax || (a.ArrayNum > 0 && a.Data == nullptr) ||
        seen + a.ArrayNum > 8192)
      return std::nullopt;
    seen += a.ArrayNum;
    for (int s = 0; s < a.ArrayNum; ++s) {
      const auto* slot = static_cast<const std::uint8_t*>(a.Data) + s * 24;
      std::int32_t count;
      UObject* definition;
      std::memcpy(&count, slot + 16, 4);
      std::memcpy(&definition, slot + 8, 8);
      if (count < 1) continue;
      if (count > 100000) return std::nullopt;
      std::uint32_t id = 0;
      for (std::size_t d = 0; d < w.definitions.size(); ++d)
        if (w.definitions[d] == definition) id = w.ids[d];
      if (id == 0) continue;
      std::int32_t& total = totals[id];
      if (total > 100000 - count) return std::nullopt;
      total += count;
    }
  }
  return totals;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  World& w = world();
  KvoNativeMod& m = *w.mod;
  Fuzz::Reader r{data, size};
  FScriptArray* bags = w.content->bags_of(w.container);
  *bags = w.bags;
  bags->ArrayNum = array_count(r, kBags);
  if ((r.byte() & 0x7) == 7) bags->ArrayMax = bags->ArrayNum > 0 ? bags->ArrayNum - 1 : 0;  // a count past the capacity
  std::vector<FScriptArray> slots(w.arrays);
  for (int b = 0; b < kBags; ++b) {
    FScriptArray& a = slots[b];
    a.ArrayNum = r.more() ? array_count(r, kSlotsPerBag) : 0;
    if ((r.byte() & 0x1f) == 31) a.ArrayMax = a.ArrayNum > 0 ? a.ArrayNum - 1 : 0;
    auto* bag = static_cast<std::uint8_t*>(w.bags.Data) + b * 24;
    std::memcpy(bag, &a, sizeof a);
    bag[16] = r.byte();  // its inventory type
  }
  // Slot contents, bag by bag, as far as the bytes go.
  for (int b = 0; b < kBags && r.more(); ++b) {
    auto* bytes = static_cast<std::uint8_t*>(w.arrays[b].Data);
    const int n = std::min<int>(kSlotsPerBag, r.byte());
    for (int s = 0; s < n && r.more(); ++s) {
      const std::uint32_t id = r.byte();
      UObject* definition = w.definitions[r.byte() % w.definitions.size()];
      const std::uint8_t kind = r.byte();
      const std::int32_t count = (kind & 0x80) != 0 ? static_cast<std::int32_t>(r.word()) : kind % 8;
      std::memcpy(bytes + s * 24 + 4, &id, 4);
      std::memcpy(bytes + s * 24 + 8, &definition, 8);
      std::memcpy(bytes + s * 24 + 16, &count, 4);
    }
  }

  const auto totals = m.read_local_inventory_totals(w.c.actor);
  const auto expected = model(w, *bags, slots);
  check(totals.has_value() == expected.has_value());
  if (totals) {
    for (const auto& [id, total] : *totals) check(total >= 1 && total <= 100000 && expected->count(id) == 1);
    for (const auto& [id, total] : *expected) check(totals->count(id) == 1 && totals->at(id) == total);
  }
  const std::uint32_t found = m.find_slot_item_by_entry_id(w.container, r.byte());
  check(found == 0 || found == w.ids[1] || found == w.ids[2]);
  const std::uint32_t at = m.find_slot_item_by_position(w.container, r.byte(), static_cast<std::int32_t>(r.word()));
  check(at == 0 || at == w.ids[1] || at == w.ids[2]);

  // The next input starts from the arrays as allocated.
  *bags = w.bags;
  for (int b = 0; b < kBags; ++b) std::memcpy(static_cast<std::uint8_t*>(w.bags.Data) + b * 24, &w.arrays[b], sizeof w.arrays[b]);
  return 0;
}
