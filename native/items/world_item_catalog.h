// The world item catalog: the items that can lie in the world, with the
// blueprint class the game spawns for each. This build carries only the rows
// it knows; tests and benchmarks hand in rows of their own (ItemsState).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "platform/ue4ss/core_types.h"

namespace Brask {

struct WorldItemCatalogRow {
  std::uint32_t catalog_id = 0;
  std::string_view key;
  std::string_view item_id;
  RC::StringViewType class_name;
  RC::StringViewType world_class_path;
};

std::span<const WorldItemCatalogRow> world_item_catalog();
// The row of `catalog_id` in `rows`; null when none.
const WorldItemCatalogRow* find_world_item_row(std::span<const WorldItemCatalogRow> rows, std::uint32_t catalog_id);

}  // namespace Brask
