// Neutral bodies of the bridge subsystem until it is built (listed in docs/architecture.md).
#include "native/bridge/cursor_guard.h"

namespace Brask {

bool install_gui_cursor_guard() { return false; }
void remove_gui_cursor_guard() {}
void refresh_gui_cursor_guard() {}
std::uint64_t gui_cursor_guard_coordinated_count() { return 0; }

}  // namespace Brask
