// The overlay's RmlUi system interface: RmlUi's cursor names become Windows
// cursors, published on the overlay window for the mod's cursor guard while
// the overlay owns the cursor.
#pragma once

#include <cstdint>

#include "client/overlay/win32_system_interface.h"

namespace Brask::Overlay {

// The system cursor id for an RmlUi cursor name, or 0 for a name it does not know.
std::uint32_t cursor_id_for_name(const Rml::String& name);

class OverlaySystemInterface final : public SystemInterface_Win32 {
 public:
  OverlaySystemInterface(Platform::WindowHandle window, std::uint32_t game_process_id);

  void SetMouseCursor(const Rml::String& cursor_name) override;
  // Logs as the base does and counts errors: the library reports refused
  // markup only through its log.
  bool LogMessage(Rml::Log::Type type, const Rml::String& message) override;
  std::uint64_t errors_logged() const { return errors_logged_; }

  void publish_cursor_shape();
  // Clears the publishing flag and removes the shape property.
  void stop_publishing();
  // Sets the current cursor while publishing, in front and visible.
  void refresh_cursor();

  bool publishing() const { return publishing_; }
  void set_publishing(bool on) { publishing_ = on; }
  std::uint32_t cursor_id() const { return cursor_id_; }
  Platform::CursorHandle cursor_handle() const { return cursor_handle_; }

 private:
  bool in_front_and_visible() const;

  std::uint32_t game_process_id_;
  std::uint32_t cursor_id_;
  Platform::CursorHandle cursor_handle_;
  bool publishing_ = false;
  bool publish_failure_reported_ = false;
  std::uint64_t errors_logged_ = 0;
};

}  // namespace Brask::Overlay
