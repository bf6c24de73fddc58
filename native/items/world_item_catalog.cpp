/*
 * Holds a fixed table of world items and finds a row by its catalog id with a linear search over
 * whichever rows the caller passes in.
 */
#include "native/items/world_item_catalog.h"

#include <array>

#include "native/engine/item_catalog.h"

namespace Brask {
namespace {

constexpr std::array<WorldItemCatalogRow, 2> kRows{{
    {catalog_id_of_text("itfo_apple"), "apple", "itfo_apple", u"ItFo_Apple",
     u"/Game/Items/Food/BP_ItFo_Apple_World.BP_ItFo_Apple_World_C"},
    {catalog_id_of_text("itmw_1h_axe_01"), "itmw_1h_axe_01", "itmw_1h_axe_01", u"ItMw_1H_Axe_01",
     u"/Game/Items/Weapon/1Handed/BP_ItMw_1H_Axe_01_World.BP_ItMw_1H_Axe_01_World_C"},
}};

}  // namespace

std::span<const WorldItemCatalogRow> world_item_catalog() { return kRows; }

const WorldItemCatalogRow* find_world_item_row(std::span<const WorldItemCatalogRow> rows, std::uint32_t catalog_id) {
  // Zero means no item; refusing it first keeps a default-constructed row, whose id is also 0,
  // from matching.
  if (catalog_id == 0) return nullptr;
  for (const WorldItemCatalogRow& row : rows)
    if (row.catalog_id == catalog_id) return &row;
  return nullptr;
}

}  // namespace Brask
