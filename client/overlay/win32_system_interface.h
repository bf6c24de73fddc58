// The overlay's Win32 layer for RmlUi: clock, clipboard, IME placement, the
// IME text input handler, and the translation of window messages into RmlUi
// input. Everything runs on the overlay's thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/rmlui/core.h"
#include "platform/win32/desktop.h"

namespace Brask::Overlay {

// Clipboard text is read up to this many UTF-16 units; longer text is cut.
inline constexpr std::size_t kClipboardTextLimit = 1u << 20;

class SystemInterface_Win32 : public Rml::SystemInterface {
 public:
  SystemInterface_Win32();
  ~SystemInterface_Win32() override;

  double GetElapsedTime() override;
  void SetClipboardText(const Rml::String& text) override;
  void GetClipboardText(Rml::String& text) override;
  void ActivateKeyboard(Rml::Vector2f caret_position, float line_height) override;
  void DeactivateKeyboard() override {}

  void attach_window(Platform::WindowHandle window) { overlay_window = window; }

 protected:
  Platform::WindowHandle overlay_window = 0;

 private:
  double tick_seconds_ = 1e-9;
  std::int64_t start_ticks_ = 0;
};

class TextInputMethodEditor_Win32 : public Rml::TextInputHandler {
 public:
  ~TextInputMethodEditor_Win32() override = default;
  void OnActivate(Rml::TextInputContext* input_context) override { context_ = input_context; }
  void OnDeactivate(Rml::TextInputContext* input_context) override;
  void OnDestroy(Rml::TextInputContext* input_context) override;

  bool is_composing() const { return ime_active_; }
  Rml::TextInputContext* active_context() const { return context_; }

  void begin_ime_composition();
  void end_ime_composition();
  void cancel_ime_composition();
  void set_ime_composition_text(std::string_view composition);
  void commit_ime_composition(std::string_view composition);
  void set_ime_cursor(std::int32_t position, bool update);
  void sync_ime_selection();

 private:
  void write_composition(std::string_view composition);

  Rml::TextInputContext* context_ = nullptr;
  bool ime_active_ = false;
  std::int32_t ime_cursor_ = -1;
  std::uint32_t ime_range_begin_ = 0;
  std::uint32_t ime_range_end_ = 0;
};

Rml::Input::KeyIdentifier map_virtual_key(std::uintptr_t virtual_key);
int read_key_modifiers();
// False when the context consumed the message; true when it should go on to
// the rest of the window procedure.
bool translate_overlay_message(Rml::Context* context, TextInputMethodEditor_Win32& editor,
                               Platform::WindowHandle window, std::uint32_t message, std::uintptr_t wparam,
                               std::intptr_t lparam);
std::string overlay_wide_to_utf8(std::u16string_view text);
// Clears the message handler's pending surrogate and mouse-leave tracking.
void reset_overlay_message_state();

}  // namespace Brask::Overlay
