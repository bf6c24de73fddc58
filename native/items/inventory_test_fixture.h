// Shared by the inventory map and drop watch tests: the consumables content, a
// local character and three item classes, two of them world items.
#pragma once

#include <optional>
#include <vector>

#include "native/items/items_test_fixture.h"
#include "testing/host/consumables/consumables_host.h"

namespace Brask::Testing {

// SetUp builds each test's world on top of ItemsTest: the host, then the classes, then the ids
// read from them, then the world item rows keyed by those ids. The members hold nothing useful
// before SetUp has run.
class InventoryContentTest : public ItemsTest {
 protected:
  using Bag = ConsumablesHost::Bag;
  using Slot = ConsumablesHost::Slot;
  void SetUp() override {
    ItemsTest::SetUp();
    content.emplace(*host);
    character = local_character();
    apple = host->item_class(u"ItFo_Apple");
    axe = host->item_class(u"ItMw_1H_Axe_01");
    // The stone gets no world item row below, so it serves as a class the table doesn't know.
    stone = host->item_class(u"ItMi_Unknown_Stone");
    apple_id = mod->item_catalog_id_of(apple);
    axe_id = mod->item_catalog_id_of(axe);
    // Zero means no catalog match, and the assert ends SetUp before a row can be stored under it.
    ASSERT_NE(apple_id, 0u);
    ASSERT_NE(axe_id, 0u);
    mod->items.world_item_catalog_fixture = {
        {apple_id, "apple", "itfo_apple", u"ItFo_Apple", u"/Game/Items/Food/BP_ItFo_Apple_World.BP_ItFo_Apple_World_C"},
        {axe_id, "itmw_1h_axe_01", "itmw_1h_axe_01", u"ItMw_1H_Axe_01",
         u"/Game/Items/Weapon/1Handed/BP_ItMw_1H_Axe_01_World.BP_ItMw_1H_Axe_01_World_C"}};
  }
  std::vector<Slot> slots(std::size_t n, UObject* definition, int32_t count = 1) {
    return std::vector<Slot>(n, Slot{0, definition, count});
  }
  // Optional because the content needs the host, which is dereferenced only after the base SetUp.
  std::optional<ConsumablesHost> content;
  CharacterStateHost::Character character{};
  RC::Unreal::UClass *apple = nullptr, *axe = nullptr, *stone = nullptr;
  std::uint32_t apple_id = 0, axe_id = 0;
};

}  // namespace Brask::Testing
