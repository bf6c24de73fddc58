/*
 * Turns RmlUi's cursor requests into system cursors and announces the current shape through
 * properties on the overlay window. A request updates the remembered id and handle; only while the
 * publishing flag is set does it also write the properties and change the real cursor. The cursor
 * itself is set only when the overlay is in front and visible.
 */
#include "client/overlay/overlay_system_interface.h"

#include <cstdio>

#include "common/gui_cursor_protocol.h"

namespace Brask::Overlay {

std::uint32_t cursor_id_for_name(const Rml::String& name) {
  if (name == "move") return GuiCursor::kMove;
  // Matches by prefix, so every scroll cursor name gets the move shape.
  if (name.size() >= 12 && name.compare(0, 12, "rmlui-scroll") == 0) return GuiCursor::kMove;
  if (name == "pointer") return GuiCursor::kHand;
  if (name == "resize") return GuiCursor::kResize;
  if (name == "cross") return GuiCursor::kCross;
  if (name == "text") return GuiCursor::kTextBeam;
  if (name == "unavailable") return GuiCursor::kUnavailable;
  if (name == "arrow" || name.empty()) return GuiCursor::kArrow;
  return 0;
}

OverlaySystemInterface::OverlaySystemInterface(Platform::WindowHandle window, std::uint32_t game_process_id)
    : game_process_id_(game_process_id),
      cursor_id_(GuiCursor::kArrow),
      cursor_handle_(Platform::desktop().load_cursor(GuiCursor::kArrow)) {
  // overlay_window belongs to the base class, so it cannot go in the initialiser list.
  overlay_window = window;
}

bool OverlaySystemInterface::in_front_and_visible() const {
  auto& d = Platform::desktop();
  if (!overlay_window || d.foreground_window() != overlay_window) return false;
  auto info = d.window_info(overlay_window);
  return info && info->visible;
}

void OverlaySystemInterface::SetMouseCursor(const Rml::String& cursor_name) {
  const std::uint32_t id = cursor_id_for_name(cursor_name);
  // An unknown name leaves the current cursor as it is.
  if (id == 0) return;
  // Handle and id change together; if loading fails, the previous pair stays in use.
  if (Platform::CursorHandle handle = Platform::desktop().load_cursor(id)) {
    cursor_handle_ = handle;
    cursor_id_ = id;
  }
  // The choice is remembered even while not publishing, so a later publish uses the latest shape.
  if (!publishing_) return;
  publish_cursor_shape();
  refresh_cursor();
}

bool OverlaySystemInterface::LogMessage(Rml::Log::Type type, const Rml::String& message) {
  if (type == Rml::Log::LT_ERROR) ++errors_logged_;
  return SystemInterface_Win32::LogMessage(type, message);
}

void OverlaySystemInterface::publish_cursor_shape() {
  auto& d = Platform::desktop();
  bool done = false;
  if (overlay_window && GuiCursor::is_known_shape(cursor_id_)) {
    // The process property first, so a reader never sees a shape alone.
    done = d.set_property(overlay_window, GuiCursor::kGameProcessProperty, std::intptr_t(game_process_id_)) &&
           d.set_property(overlay_window, GuiCursor::kShapeProperty, std::intptr_t(cursor_id_));
  }
  // Reported once per object, since a lasting failure would otherwise print at each cursor change.
  if (!done && !publish_failure_reported_) {
    std::fputs("GUI cursor ownership publication failed; native cursor coordination unavailable.\n", stderr);
    publish_failure_reported_ = true;
  }
}

void OverlaySystemInterface::stop_publishing() {
  publishing_ = false;
  // The window may already be gone. Only the shape property is removed; the process property
  // stays.
  if (overlay_window && Platform::desktop().is_window(overlay_window)) {
    Platform::desktop().remove_property(overlay_window, GuiCursor::kShapeProperty);
  }
}

void OverlaySystemInterface::refresh_cursor() {
  if (!publishing_ || !in_front_and_visible()) return;
  auto& d = Platform::desktop();
  if (cursor_handle_ != 0 && cursor_handle_ != d.current_cursor()) d.set_cursor(cursor_handle_);
}

}  // namespace Brask::Overlay
