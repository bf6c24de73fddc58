// The start-up status document (fifteen keys in a fixed order, LF line ends).
#pragma once

#include <cstdint>
#include <string>

#include "native/diagnostics/diagnostics_state.h"

namespace Brask {

struct StartupStatusValues {
  std::int64_t tick = 0;
  std::int32_t state = 0;
  bool main_map_loaded_seen = false;
  StartupStatusFlags flags;
};

[[gnu::cold]] std::u16string compose_startup_status(const StartupStatusValues& values);

}  // namespace Brask
