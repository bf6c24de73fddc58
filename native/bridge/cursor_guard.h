// The guard in front of the game executable's SetCursor import: while the
// client runtime's overlay window is in front and asks for a cursor for this
// game process, the game's SetCursor calls (from any thread) show the
// overlay's cursor instead, and the game's last choice comes back once its
// own window is in front again. Process-wide: installed by the mod's
// constructor, refreshed by the engine-tick pre step, removed first by the
// destructor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/win32/desktop.h"

namespace Brask {

bool install_gui_cursor_guard();
void remove_gui_cursor_guard();
void refresh_gui_cursor_guard();
std::uint64_t gui_cursor_guard_coordinated_count();

// The slot of USER32's SetCursor in a loaded 64-bit image's import address
// table, or nullptr when the image is not one the guard may patch.
std::uint64_t* find_set_cursor_import_slot(std::span<std::byte> image);

// What the patched slot points to; SetCursor's signature.
Platform::CursorHandle gui_cursor_guard(Platform::CursorHandle cursor);

// The cursor the overlay in front asks for on behalf of `process_id`, or 0.
Platform::CursorHandle resolve_overlay_cursor(std::uint32_t process_id);

// Replaces the slot's value `expected` with `desired` under a temporary
// PAGE_READWRITE; false when the protection cannot be changed or the slot
// no longer holds `expected`.
bool write_import_slot(std::uint64_t* slot, std::uint64_t expected, std::uint64_t desired);

// Forgets the installation and the count, and this thread's deferred cursor,
// without touching any slot (tests only).
void reset_gui_cursor_guard_for_testing();

}  // namespace Brask
