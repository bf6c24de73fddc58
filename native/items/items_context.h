// Player-context groups whose first writer is the items authority.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include "platform/ue4ss/core_types.h"

namespace Brask {

struct ConsumableActionRecord {
  std::uint32_t sequence = 0;
  std::uint64_t tick = 0;
  RC::StringType source;
  std::uint8_t phase = 0;
  std::uint32_t item_id = 0;
  std::uint32_t request_id = 0;
  double latency_ms = 0;
};

// At most kMaxEntries kept, oldest dropped.
struct ConsumableHistoryGroup {
  static constexpr std::size_t kMaxEntries = 256;
  std::deque<ConsumableActionRecord> entries;
};

}  // namespace Brask
