// The overlay's cursor window properties, shared by the overlay (which
// publishes them on its own window) and the mod's cursor guard (which reads
// them from the game process). Both ends must spell them identically.
#pragma once

#include <array>
#include <cstdint>

namespace Brask::GuiCursor {

// The overlay window's class name (case-sensitive).
inline constexpr const char* kOverlayWindowClass = "Brask-RmlUi-DX12-Overlay";
// The system cursor id the overlay wants; removed when publication stops.
inline constexpr const char* kShapeProperty = "Brask.GuiCursor.Shape.v1";
// The game process id the overlay serves; stays until the window is destroyed.
inline constexpr const char* kGameProcessProperty = "Brask.GuiCursor.GameProcess.v1";

// The only cursor ids a reader accepts: arrow, text beam, cross, diagonal
// resize, four-way move, unavailable, hand.
inline constexpr std::array<std::int32_t, 7> kCursorIds = {32512, 32513, 32515, 32642, 32646, 32648, 32649};

constexpr bool is_published_cursor_id(std::int64_t id) {
  for (std::int32_t allowed : kCursorIds) {
    if (id == allowed) return true;
  }
  return false;
}

}  // namespace Brask::GuiCursor
