// The items authority's record in the main object.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "native/engine/object_validity.h"

namespace Brask {

struct WorldItemRecord {
  WeakObjectHandle handle = 0;
  RC::StringType text;
  std::uint8_t flags = 0;
  double end_ms = 0;
  bool pending = false;
  double next_attempt_ms = 0;
};

struct ItemsState {
  std::vector<WorldItemRecord> world_items;
  std::string last_result = "not-started";
  std::string consumable_result = "not-seen";
};

}  // namespace Brask
