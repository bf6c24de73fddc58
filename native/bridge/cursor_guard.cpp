// The cursor guard's module state is atomic: the guard runs on whatever thread
// calls SetCursor while the game thread installs, refreshes and removes it.
#include "native/bridge/cursor_guard.h"

#include <atomic>
#include <string_view>

#include "common/gui_cursor_protocol.h"
#include "platform/win32/loaded_image.h"
#include "platform/win32/pe_image.h"
#include "platform/win32/process.h"

namespace Brask {

namespace {

using Platform::CursorHandle;

std::atomic<std::uintptr_t> g_original_set_cursor{0};
std::atomic<std::uint64_t*> g_patched_slot{nullptr};
std::atomic<bool> g_guard_active{false};
std::atomic<std::uint64_t> g_coordinated_count{0};

// Per thread: the game's request that the overlay's cursor replaced.
thread_local bool t_cursor_deferred = false;
thread_local CursorHandle t_deferred_cursor = 0;

// GetClassNameW reads into this many units, the last for the terminator.
constexpr std::size_t kClassNameUnits = 64;

CursorHandle call_original(CursorHandle cursor) {
  const std::uintptr_t original = g_original_set_cursor.load(std::memory_order_acquire);
  if (original == 0) return 0;
  return reinterpret_cast<CursorHandle (*)(CursorHandle)>(original)(cursor);
}

std::uint64_t guard_address() { return reinterpret_cast<std::uint64_t>(&gui_cursor_guard); }

}  // namespace

std::uint64_t* find_set_cursor_import_slot(std::span<std::byte> image) {
  if (image.empty()) return nullptr;
  return Platform::find_import_slot(image, "USER32.dll", "SetCursor");
}

bool write_import_slot(std::uint64_t* slot, std::uint64_t expected, std::uint64_t desired) {
  std::uint32_t previous = 0;
  if (!Platform::virtual_protect(slot, sizeof *slot, Platform::PAGE_READWRITE, &previous)) return false;
  const bool exchanged = Platform::swap_import_slot(slot, expected, desired);
  std::uint32_t ignored = 0;
  (void)Platform::virtual_protect(slot, sizeof *slot, previous, &ignored);
  return exchanged;
}

bool install_gui_cursor_guard() {
  // Still on record after a removal that found someone else's redirect: that
  // slot is theirs now, so the guard is not installed.
  if (g_patched_slot.load() != nullptr) return g_guard_active.load(std::memory_order_acquire);
  const Platform::ModuleHandle user32 = Platform::get_module_handle(u"user32.dll");
  const std::uintptr_t real = user32 != 0 ? Platform::get_proc_address(user32, "SetCursor") : 0;
  std::uint64_t* slot = find_set_cursor_import_slot(Platform::module_image(Platform::get_module_handle(u"")));
  // Anything else in the slot (another component's redirect) is left alone.
  if (real == 0 || slot == nullptr || Platform::read_import_slot(slot) != real) return false;
  // The slot will point into this module: it must never be unloaded.
  Platform::ModuleHandle self = 0;
  if (!Platform::get_module_handle_ex(
          Platform::GET_MODULE_HANDLE_EX_FLAG_PIN | Platform::GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
          reinterpret_cast<const void*>(&gui_cursor_guard), &self))
    return false;
  g_original_set_cursor.store(real, std::memory_order_release);
  if (!write_import_slot(slot, real, guard_address())) return false;
  g_patched_slot.store(slot);
  g_guard_active.store(true, std::memory_order_release);
  return true;
}

CursorHandle resolve_overlay_cursor(std::uint32_t process_id) {
  Platform::Desktop& desktop = Platform::desktop();
  const Platform::WindowHandle window = desktop.foreground_window();
  if (window == 0) return 0;
  const std::intptr_t shape = desktop.get_property(window, GuiCursor::kShapeProperty);
  if (!GuiCursor::is_known_shape(shape)) return 0;
  if (desktop.get_property(window, GuiCursor::kGameProcessProperty) != static_cast<std::intptr_t>(process_id)) {
    return 0;
  }
  const auto info = desktop.window_info(window);
  if (!info || !info->visible || info->minimised) return 0;
  if (info->thread_id == Platform::current_thread_id()) return 0;
  const std::u16string_view class_name =
      std::u16string_view(info->class_name).substr(0, kClassNameUnits - 1);
  if (class_name != GuiCursor::kOverlayWindowClass) return 0;
  return desktop.load_cursor(static_cast<std::uint32_t>(shape));
}

CursorHandle gui_cursor_guard(CursorHandle cursor) {
  if (g_guard_active.load(std::memory_order_acquire)) {
    if (const CursorHandle overlay = resolve_overlay_cursor(Platform::current_process_id())) {
      t_deferred_cursor = cursor;
      t_cursor_deferred = true;
      g_coordinated_count.fetch_add(1, std::memory_order_relaxed);
      return call_original(overlay);
    }
  }
  t_cursor_deferred = false;
  return call_original(cursor);
}

void refresh_gui_cursor_guard() {
  if (!t_cursor_deferred || g_original_set_cursor.load(std::memory_order_acquire) == 0) return;
  if (resolve_overlay_cursor(Platform::current_process_id()) != 0) return;
  Platform::Desktop& desktop = Platform::desktop();
  const auto info = desktop.window_info(desktop.foreground_window());
  if (!info || info->thread_id != Platform::current_thread_id() ||
      info->process_id != Platform::current_process_id())
    return;
  t_cursor_deferred = false;
  call_original(t_deferred_cursor);
}

void remove_gui_cursor_guard() {
  g_guard_active.store(false, std::memory_order_release);
  refresh_gui_cursor_guard();
  std::uint64_t* slot = g_patched_slot.load();
  if (slot == nullptr) return;
  // Someone who redirected the slot after us keeps it; the slot stays ours on record.
  if (write_import_slot(slot, guard_address(), g_original_set_cursor.load())) g_patched_slot.store(nullptr);
}

std::uint64_t gui_cursor_guard_coordinated_count() { return g_coordinated_count.load(std::memory_order_relaxed); }

void reset_gui_cursor_guard_for_testing() {
  g_guard_active.store(false);
  g_patched_slot.store(nullptr);
  g_original_set_cursor.store(0);
  g_coordinated_count.store(0);
  t_cursor_deferred = false;
  t_deferred_cursor = 0;
}

}  // namespace Brask
