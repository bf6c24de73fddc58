// The diagnostics' record in the main object.
#pragma once

namespace Brask {

struct DiagnosticsState {
  bool last_mp_debug_write_known = false;
  unsigned long long last_mp_debug_write_tick = 0;
};

}  // namespace Brask
