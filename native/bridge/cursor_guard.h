// The guard in front of the game's SetCursor import.
#pragma once

#include <cstdint>

namespace Brask {

bool install_gui_cursor_guard();
void remove_gui_cursor_guard();
void refresh_gui_cursor_guard();
std::uint64_t gui_cursor_guard_coordinated_count();

}  // namespace Brask
