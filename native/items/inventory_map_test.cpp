// The inventory map readers: totals, their limits, the slot lookups, world item
// actors and the definition cache's bound.
#include "native/items/inventory_test_fixture.h"

namespace Brask {
namespace {

using InventoryMapTest = Testing::InventoryContentTest;
using Bag = Testing::ConsumablesHost::Bag;
using Slot = Testing::ConsumablesHost::Slot;

// Apple is summed over both bags, 3 + 2 = 5. The stone has no world item row, slot 4 has a count
// of 0 and slot 6 has no definition, so none of them adds an entry or fails the read.
TEST_F(InventoryMapTest, TotalsAddEveryBagAndSkipEmptyAndUnknownSlots) {
  content->give_inventory(character, {Bag{1, {{1, apple, 3}, {2, axe, 1}, {3, stone, 9}, {4, apple, 0}}},
                                      Bag{5, {{5, apple, 2}, {6, nullptr, 4}}}});
  const auto totals = mod->read_local_inventory_totals(character.actor);
  ASSERT_TRUE(totals.has_value());
  EXPECT_EQ(*totals, (InventoryTotals{{apple_id, 5}, {axe_id, 1}}));
}

// Ten kinds in a fixed cycle over eight memo entries that are replaced oldest first: each kind has
// been pushed out by the time it comes round again, so a wrong pairing of object and id would show
// in the sums.
TEST_F(InventoryMapTest, TotalsStayRightPastEightDistinctDefinitions) {
  // Ten kinds in turn, eight of them no world item: every lookup memo entry is replaced.
  std::vector<RC::Unreal::UClass*> kinds{apple, axe};
  for (int i = 0; i < 8; ++i) kinds.push_back(host->item_class((u"ItMi_Unknown_" + std::u16string(1, u'A' + i)).c_str()));
  std::vector<Slot> all;
  for (std::uint32_t i = 0; i < 100; ++i) all.push_back({i, kinds[i % kinds.size()], static_cast<int32_t>(1 + i % 3)});
  content->give_inventory(character, {Bag{1, all}});
  std::int32_t apples = 0, axes = 0;
  // Kind 0 is the apple and kind 1 the axe; the other eight add 0. Apples sit at 0, 10, ... 90
  // with counts 1, 2, 3 repeating, which gives 19; axes at 1, 11, ... 91 give 20.
  for (std::uint32_t i = 0; i < 100; ++i) (i % 10 == 0 ? apples : i % 10 == 1 ? axes : apples) += i % 10 < 2 ? 1 + i % 3 : 0;
  const auto totals = mod->read_local_inventory_totals(character.actor);
  ASSERT_TRUE(totals.has_value());
  EXPECT_EQ(*totals, (InventoryTotals{{apple_id, apples}, {axe_id, axes}}));
}

// Each limit is tried at its last accepted value and just past it. The stone cases show that slots
// and counts are limited even for unknown items, and the two bags of 5000 that the slot limit
// holds for the sum of 10000. An inventory without bags is a failed read.
TEST_F(InventoryMapTest, TotalsFailWholeAtEveryLimit) {
  struct Case {
    const char* name;
    std::vector<Bag> bags;
    bool read;
  } cases[] = {
      {"64 bags", std::vector<Bag>(64, Bag{1, slots(1, apple)}), true},
      {"65 bags", std::vector<Bag>(65, Bag{1, slots(1, apple)}), false},
      {"8192 slots", {Bag{1, slots(8192, stone)}}, true},
      {"8193 slots in one bag", {Bag{1, slots(8193, stone)}}, false},
      {"5000 slots in each of two bags", {Bag{1, slots(5000, stone)}, Bag{2, slots(5000, stone)}}, false},
      {"one count of 100000", {Bag{1, {{1, apple, 100000}}}}, true},
      {"one count above 100000", {Bag{1, {{1, apple, 100001}}}}, false},
      {"a count above 100000 of an unknown item", {Bag{1, {{1, stone, 100001}}}}, false},
      {"60000 and 50000 of one item", {Bag{1, {{1, apple, 60000}, {2, apple, 50000}}}}, false},
      {"60000 and 50000 of two items", {Bag{1, {{1, apple, 60000}, {2, axe, 50000}}}}, true},
      {"no bags", {}, false},
  };
  for (auto& c : cases) {
    // A new character for each case, so no inventory carries over to the next.
    auto ch = host->spawn_character();
    content->give_inventory(ch, c.bags);
    EXPECT_EQ(mod->read_local_inventory_totals(ch.actor).has_value(), c.read) << c.name;
  }
}

TEST_F(InventoryMapTest, CorruptedArraysAndModulesYieldNothing) {
  UObject* container = content->give_inventory(character, {Bag{1, {{1, apple, 3}}}, Bag{2, {{2, axe, 1}}}});
  ASSERT_EQ(mod->find_local_data_module_container(character.actor), container);
  // A count past the array's capacity is never walked.
  content->slots_of(container, 1)->ArrayNum = 1000;
  EXPECT_FALSE(mod->read_local_inventory_totals(character.actor).has_value());
  // The entry exists, but its bag is refused before its slots are visited, so the answer is 0.
  EXPECT_EQ(mod->find_slot_item_by_entry_id(container, 2), 0u);
  content->slots_of(container, 1)->ArrayNum = -1;
  EXPECT_FALSE(mod->read_local_inventory_totals(character.actor).has_value());
  content->slots_of(container, 1)->ArrayNum = 1;
  // Past the capacity, not only past the bags given: the slack beyond them holds whatever the allocator left.
  content->bags_of(container)->ArrayNum = content->bags_of(container)->ArrayMax + 1;
  EXPECT_FALSE(mod->read_local_inventory_totals(character.actor).has_value());
  content->bags_of(container)->ArrayNum = 2;
  // Shows that both counts were put back properly; otherwise the failures expected further down
  // could come from the damage done above.
  ASSERT_TRUE(mod->read_local_inventory_totals(character.actor).has_value());

  UObject* component = *character.state->GetValuePtrByPropertyNameInChain<UObject*>(u"DataModuleComponent");
  auto* modules = component->GetValuePtrByPropertyNameInChain<RC::Unreal::FScriptArray>(u"m_DataModules");
  modules->ArrayNum = 1;  // only the plain module
  EXPECT_EQ(mod->find_local_data_module_container(character.actor), nullptr);
  // A component whose one module is the container is enough.
  UObject* plain = static_cast<UObject**>(modules->Data)[0];
  static_cast<UObject**>(modules->Data)[0] = container;
  EXPECT_EQ(mod->find_local_data_module_container(character.actor), container);
  // Puts the plain module back, so the container is not left in the array for the next step.
  static_cast<UObject**>(modules->Data)[0] = plain;
  modules->ArrayNum = 0;
  EXPECT_EQ(mod->find_local_data_module_container(character.actor), nullptr);
  // Without a container module the totals are absent, not empty.
  EXPECT_FALSE(mod->read_local_inventory_totals(character.actor).has_value());
}

// An unknown item (entry 11, or type 3 at index 1) and a missing slot both give 0. Index 2 is one
// past the two slots of bag 3, types 0 and 15 lie just outside the accepted 1 to 14, and type 4 is
// valid but has no bag.
TEST_F(InventoryMapTest, SlotLookupsByEntryIdAndPosition) {
  UObject* container =
      content->give_inventory(character, {Bag{3, {{10, apple, 1}, {11, stone, 1}}}, Bag{5, {{12, axe, 1}}}});
  struct ById {
    std::uint32_t entry, want;
  } by_id[] = {{10, apple_id}, {12, axe_id}, {11, 0}, {99, 0}};
  for (const auto& c : by_id) EXPECT_EQ(mod->find_slot_item_by_entry_id(container, c.entry), c.want) << c.entry;
  struct ByPosition {
    std::uint8_t type;
    std::int32_t index;
    std::uint32_t want;
  } by_position[] = {{3, 0, apple_id}, {5, 0, axe_id}, {3, 1, 0}, {3, 2, 0}, {3, -1, 0},
                     {0, 0, 0},        {15, 0, 0},     {4, 0, 0}};
  for (const auto& c : by_position)
    EXPECT_EQ(mod->find_slot_item_by_position(container, c.type, c.index), c.want)
        << int{c.type} << " " << c.index;
}

TEST_F(InventoryMapTest, WorldItemActorGivesItsOwnAndItsReplicatedItem) {
  auto* both = content->spawn_world_item(apple, 2, axe, 3);
  auto own = mod->read_world_item_actor_state(both);
  ASSERT_TRUE(own.has_value());
  EXPECT_EQ(own->actor_definition_id, apple_id);
  EXPECT_EQ(own->replicated_definition_id, axe_id);
  EXPECT_EQ(own->actor_count, 2u);
  EXPECT_EQ(own->replicated_count, 3u);
  // A definition outside the catalog gives id 0 while its count is still reported.
  auto* unknown = content->spawn_world_item(stone, 4);
  own = mod->read_world_item_actor_state(unknown);
  ASSERT_TRUE(own.has_value());
  EXPECT_EQ(own->actor_definition_id, 0u);
  EXPECT_EQ(own->actor_count, 4u);
  EXPECT_EQ(own->replicated_definition_id, 0u);
  EXPECT_FALSE(mod->read_world_item_actor_state(nullptr).has_value());
}

TEST_F(InventoryMapTest, DefinitionCacheEmptiesBeforePassingItsBound) {
  auto& cache = mod->items.definition_ids;
  // Fills the cache to exactly its limit, so the next new definition has to empty it.
  for (std::uint64_t i = 1; i <= 2048; ++i) cache.emplace(i << 40, 5);
  EXPECT_EQ(mod->world_item_catalog_id_of_definition(apple), apple_id);
  // All 2048 entries went before the apple was added, which leaves the apple alone.
  EXPECT_EQ(cache.size(), 1u);
  // A cached answer stands even when the catalog changes.
  mod->items.world_item_catalog_fixture.erase(mod->items.world_item_catalog_fixture.begin());
  EXPECT_EQ(mod->world_item_catalog_id_of_definition(apple), apple_id);
  EXPECT_EQ(mod->world_item_catalog_id_of_definition(stone), 0u);
  // The stone's 0 is cached as well, next to the apple.
  EXPECT_EQ(cache.size(), 2u);
}

}  // namespace
}  // namespace Brask
