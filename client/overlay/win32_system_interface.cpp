/*
 * Connects a Win32 window to RmlUi: it supplies time and clipboard text, places the IME windows at
 * the caret and turns window messages into context input. Messages enter through
 * translate_overlay_message, which sends keys through a range table, characters through surrogate
 * pairing and IME updates through composition_update to the text input editor. The editor replaces
 * a range of the active field as the composition changes and forgets that range on commit or
 * cancel. Windows text is UTF-16 while the editor counts in code points, so cursor positions are
 * converted on the way.
 */
#include "client/overlay/win32_system_interface.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/win32/clock.h"
#include "platform/win32/key_state.h"
#include "platform/win32/win_path.h"

namespace Brask::Overlay {
namespace {

using Platform::desktop;

// Nanoseconds on a steady clock, matching the 1e-9 seconds per tick that GetElapsedTime multiplies
// by.
std::int64_t counter_now() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Platform::steady_now().time_since_epoch()).count();
}

// Code points in UTF-8 text.
std::int32_t utf8_length(std::string_view text) {
  // Skips continuation bytes, which have the form 10xxxxxx: C3 A9 counts as one because only C3 is
  // a lead byte.
  return std::int32_t(std::count_if(text.begin(), text.end(), [](char c) { return (std::uint8_t(c) & 0xC0) != 0x80; }));
}

// Puts the high bits in the lead byte and six bits in each following byte. For 0x1F600 the result
// is F0 9F 98 80.
std::string utf8_of_code_point(char32_t c) {
  std::string out;
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    out += char(0xC0 | (c >> 6));
    out += char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += char(0xE0 | (c >> 12));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  } else {
    out += char(0xF0 | (c >> 18));
    out += char(0x80 | ((c >> 12) & 0x3F));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  }
  return out;
}

// Reads a composition string of the IME: its length in bytes, then the text.
std::u16string read_composition(std::uintptr_t imc, std::uint32_t index) {
  const std::int32_t bytes = desktop().imm_get_composition_string(imc, index, nullptr, 0);
  if (bytes <= 0) return {};
  // The IME reports bytes, so the size is halved to get UTF-16 units; an odd last byte is dropped.
  std::u16string text(std::size_t(bytes) / sizeof(char16_t), u'\0');
  if (text.empty()) return {};
  const std::int32_t got =
      desktop().imm_get_composition_string(imc, index, text.data(), std::uint32_t(text.size() * sizeof(char16_t)));
  if (got <= 0) return {};
  // The second call may report fewer bytes than the first. Taking the smaller size trims the
  // unused tail and never grows the string.
  text.resize(std::min(text.size(), std::size_t(got) / sizeof(char16_t)));
  return text;
}

// A run of consecutive virtual keys that maps to an equally long run of key identifiers starting
// at first_id.
struct KeyRange {
  std::uint8_t first_vk, last_vk, first_id;
};
// The ranges do not overlap, so their order does not affect the result. Keys in the gaps, such as
// 10, 22 or 160 to 165, have no identifier.
constexpr KeyRange kKeyRanges[] = {
    {8, 9, 69},      {12, 13, 71},    {16, 16, 138},   {17, 17, 140},   {18, 18, 142},   {19, 20, 73},
    {21, 21, 75},    {23, 25, 77},    {27, 27, 81},    {28, 31, 82},    {32, 32, 1},     {33, 47, 86},
    {48, 57, 2},     {65, 90, 12},    {91, 93, 101},   {95, 95, 105},   {96, 105, 51},   {106, 111, 62},
    {112, 135, 107}, {144, 145, 131}, {146, 146, 68},  {147, 150, 134}, {166, 183, 144}, {186, 192, 38},
    {219, 223, 45},  {225, 225, 162}, {226, 226, 50},  {227, 230, 163}, {246, 251, 167}, {253, 254, 173},
};

// The message handler's state; one overlay window per process.
char16_t g_pending_high_surrogate = 0;
// True from a successful track_mouse_leave until WM_MOUSELEAVE arrives, so tracking is not
// requested again on each move.
bool g_mouse_leave_armed = false;

}  // namespace

SystemInterface_Win32::SystemInterface_Win32() : start_ticks_(counter_now()) {}
SystemInterface_Win32::~SystemInterface_Win32() = default;

// The subtraction is done on integers, before the conversion to double, so a large clock value
// costs no precision. A difference of 1500000000 gives 1.5 seconds.
double SystemInterface_Win32::GetElapsedTime() { return double(counter_now() - start_ticks_) * tick_seconds_; }

void SystemInterface_Win32::SetClipboardText(const Rml::String& text) {
  if (!overlay_window) return;
  auto& d = desktop();
  if (!d.open_clipboard(overlay_window)) return;
  d.empty_clipboard();
  const std::u16string wide = Platform::utf8_to_utf16_lossy(text);
  // One extra unit copies the terminating NUL that CF_UNICODETEXT requires: two units of text take
  // 6 bytes.
  const std::size_t bytes = (wide.size() + 1) * sizeof(char16_t);
  if (std::uintptr_t block = d.global_alloc(Platform::GMEM_FIXED, bytes)) {
    if (void* memory = d.global_lock(block)) {
      std::memcpy(memory, wide.c_str(), bytes);
      d.global_unlock(block);
      // After a successful call the system owns the block and it must not be freed here; on
      // failure it is still ours.
      if (d.set_clipboard_data(Platform::CF_UNICODETEXT, block) == 0) d.global_free(block);
    } else {
      d.global_free(block);
    }
  }
  d.close_clipboard();
}

// Leaves text unchanged when no window is attached, the clipboard cannot be opened or it holds no
// Unicode text. The block belongs to the clipboard, so it is unlocked but not freed.
void SystemInterface_Win32::GetClipboardText(Rml::String& text) {
  if (!overlay_window) return;
  auto& d = desktop();
  if (!d.open_clipboard(overlay_window)) return;
  if (std::uintptr_t block = d.get_clipboard_data(Platform::CF_UNICODETEXT)) {
    // Another program wrote the block: read no further than it reaches, even
    // without a terminating NUL, and no more than the limit.
    const std::size_t units = std::min(d.global_size(block) / sizeof(char16_t), kClipboardTextLimit);
    if (const auto* memory = static_cast<const char16_t*>(d.global_lock(block))) {
      std::u16string_view view(memory, units);
      // find returns npos when there is no NUL, and min then keeps the whole view.
      view = view.substr(0, std::min(view.find(u'\0'), view.size()));
      // The conversion must finish before the unlock, because view points into the locked block.
      text = overlay_wide_to_utf8(view);
      d.global_unlock(block);
    }
  }
  d.close_clipboard();
}

void SystemInterface_Win32::ActivateKeyboard(Rml::Vector2f caret_position, float line_height) {
  if (!overlay_window) return;
  auto& d = desktop();
  const std::uintptr_t imc = d.imm_get_context(overlay_window);
  if (!imc) return;
  const auto x = std::int32_t(caret_position.x);
  const auto y = std::int32_t(caret_position.y);
  d.imm_set_composition_window(imc, Platform::CFS_FORCE_POSITION, {x, y});
  // The excluded rectangle covers the caret's line so that the candidate list does not hide it.
  // Fractions are cut off: a caret at (10.7, 20.2) with line height 15.9 gives {10, 20, 11, 37},
  // the bottom being 20 + 15 + 2.
  d.imm_set_candidate_window(imc, 0, Platform::CFS_EXCLUDE, {x, y},
                             Platform::WindowRect{x, y, x + 1, y + std::int32_t(line_height) + 2});
  d.imm_release_context(overlay_window, imc);
}

// Compares first, so a late notice from a previous field does not detach the one that has since
// become active.
void TextInputMethodEditor_Win32::OnDeactivate(Rml::TextInputContext* input_context) {
  if (context_ == input_context) context_ = nullptr;
}

// Drops the pointer before it can dangle; later editor calls then skip the field.
void TextInputMethodEditor_Win32::OnDestroy(Rml::TextInputContext* input_context) {
  if (context_ == input_context) context_ = nullptr;
}

void TextInputMethodEditor_Win32::begin_ime_composition() { ime_active_ = true; }

// Resetting the range to 0, 0 marks it as unset, so the next write_composition starts from the
// field's current selection.
void TextInputMethodEditor_Win32::end_ime_composition() {
  if (context_) context_->SetCompositionRange(0, 0);
  ime_active_ = false;
  ime_range_begin_ = 0;
  ime_range_end_ = 0;
}

// The first write replaces the selection and later writes replace the text of the one before. With
// the caret at 3, a two-character string sets the range to 3..5; a three-character update then
// replaces 3..5 and leaves 3..6.
void TextInputMethodEditor_Win32::write_composition(std::string_view composition) {
  if (!context_) return;
  if (ime_range_begin_ == 0 && ime_range_end_ == 0) {
    int start = 0, end = 0;
    context_->GetSelectionRange(start, end);
    ime_range_begin_ = std::uint32_t(std::max(start, 0));
    ime_range_end_ = std::uint32_t(std::max(end, 0));
  }
  context_->SetText(composition, int(ime_range_begin_), int(ime_range_end_));
  ime_range_end_ = ime_range_begin_ + std::uint32_t(utf8_length(composition));
}

// The text is written first because sync_ime_selection places the cursor relative to the updated
// range.
void TextInputMethodEditor_Win32::set_ime_composition_text(std::string_view composition) {
  write_composition(composition);
  sync_ime_selection();
  if (ime_cursor_ != -1 && context_) context_->SetCompositionRange(int(ime_range_begin_), int(ime_range_end_));
}

void TextInputMethodEditor_Win32::commit_ime_composition(std::string_view composition) {
  write_composition(composition);
  if (context_) {
    context_->SetCompositionRange(int(ime_range_begin_), int(ime_range_end_));
    context_->CommitComposition(composition);
  }
  // Puts the cursor behind the committed text. This has to come before end_ime_composition, which
  // clears the range it is computed from.
  set_ime_cursor(std::int32_t(ime_range_end_ - ime_range_begin_), true);
  end_ime_composition();
}

// Removes the uncommitted text and returns the cursor to where the composition began.
void TextInputMethodEditor_Win32::cancel_ime_composition() {
  if (context_) {
    context_->SetText({}, int(ime_range_begin_), int(ime_range_end_));
    context_->SetCursorPosition(int(ime_range_begin_));
  }
  end_ime_composition();
}

// The position counts code points from the start of the range; -1 selects the whole range instead.
// Without update, the change shows at the next sync.
void TextInputMethodEditor_Win32::set_ime_cursor(std::int32_t position, bool update) {
  ime_cursor_ = position;
  if (update) sync_ime_selection();
}

void TextInputMethodEditor_Win32::sync_ime_selection() {
  // An unset range means nothing has been written yet, so the user's own selection is left alone.
  if (!context_ || (ime_range_begin_ == 0 && ime_range_end_ == 0)) return;
  if (ime_cursor_ == -1) {
    context_->SetSelectionRange(int(ime_range_begin_), int(ime_range_end_));
  } else {
    context_->SetCursorPosition(int(ime_range_begin_) + ime_cursor_);
  }
}

Rml::Input::KeyIdentifier map_virtual_key(std::uintptr_t virtual_key) {
  if (virtual_key < 8 || virtual_key > 254) return Rml::Input::KI_UNKNOWN;
  for (const auto& r : kKeyRanges) {
    if (virtual_key >= r.first_vk && virtual_key <= r.last_vk) {
      // The offset within the range carries over: key 90 lies in {65, 90, 12} and gives 12 + 25 =
      // 37.
      return Rml::Input::KeyIdentifier(r.first_id + (virtual_key - r.first_vk));
    }
  }
  return Rml::Input::KI_UNKNOWN;
}

int read_key_modifiers() {
  auto& keys = Platform::key_state();
  int state = 0;
  // The lock keys count by their toggle state, the other modifiers by whether they are held down.
  if (keys.key_state(0x14) & Platform::kKeyToggledBit) state |= Rml::Input::KM_CAPSLOCK;
  if (keys.key_state(0x90) & Platform::kKeyToggledBit) state |= Rml::Input::KM_NUMLOCK;
  if (keys.key_state(0x10) & Platform::kKeyDownBit) state |= Rml::Input::KM_SHIFT;
  if (keys.key_state(0x11) & Platform::kKeyDownBit) state |= Rml::Input::KM_CTRL;
  if (keys.key_state(0x12) & Platform::kKeyDownBit) state |= Rml::Input::KM_ALT;
  return state;
}

std::string overlay_wide_to_utf8(std::u16string_view text) { return Platform::utf16_to_utf8(text); }

void reset_overlay_message_state() {
  g_pending_high_surrogate = 0;
  g_mouse_leave_armed = false;
}

namespace {

bool text_input(Rml::Context* context, char16_t unit) {
  char32_t code_point = 0;
  if (unit >= 0xD800 && unit <= 0xDBFF) {
    // Holds the first half of a pair until the next WM_CHAR; nothing reaches the context yet.
    g_pending_high_surrogate = unit;
    return true;
  }
  if (unit >= 0xDC00 && unit <= 0xDFFF) {
    const char16_t high = std::exchange(g_pending_high_surrogate, 0);
    // A low surrogate without its high half is no character.
    if (high == 0) return true;
    // Each half carries ten bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
    code_point = 0x10000 + ((char32_t(high) - 0xD800) << 10) + (char32_t(unit) - 0xDC00);
    return context->ProcessTextInput(utf8_of_code_point(code_point));
  }
  // An ordinary unit discards a waiting high surrogate, so it cannot pair with a low one that
  // comes later.
  g_pending_high_surrogate = 0;
  // Enter arrives as carriage return and is passed on as a line feed. Other control codes are
  // dropped here; keys such as Backspace and Tab reach the context through WM_KEYDOWN.
  code_point = unit == 13 ? 10 : unit;
  if ((code_point < 32 && code_point != 10) || code_point == 127) return true;
  return context->ProcessTextInput(Rml::Character(code_point));
}

void composition_update(Rml::Context*, TextInputMethodEditor_Win32& editor, Platform::WindowHandle window,
                        std::intptr_t flags) {
  auto& d = desktop();
  const std::uintptr_t imc = d.imm_get_context(window);
  if (!editor.is_composing()) editor.begin_ime_composition();
  if (flags & Platform::GCS_CURSORPOS) {
    // For GCS_CURSORPOS the return value is the position itself, in UTF-16 units, not a byte
    // count.
    const std::int32_t cursor = d.imm_get_composition_string(imc, Platform::GCS_CURSORPOS, nullptr, 0);
    const std::u16string composition = read_composition(imc, Platform::GCS_COMPSTR);
    // The IME's cursor may lie outside its own string.
    const std::size_t units = std::size_t(std::clamp<std::int64_t>(cursor, 0, std::int64_t(composition.size())));
    std::u16string_view before(composition.data(), units);
    // A cursor between the halves of a surrogate pair moves back before the pair, so no lone half
    // is converted.
    if (units > 0 && before.back() >= 0xD800 && before.back() <= 0xDBFF) before.remove_suffix(1);
    editor.set_ime_cursor(utf8_length(overlay_wide_to_utf8(before)), true);
  }
  // Comes after the cursor update so that it overrides it; the following text update then selects
  // the whole composition.
  if (flags & Platform::CS_NOMOVECARET) editor.set_ime_cursor(-1, false);
  // One message can carry both a result and a new composition. Committing first clears the old
  // range, so the new text goes in after the result instead of replacing it.
  if (flags & Platform::GCS_RESULTSTR) {
    editor.commit_ime_composition(overlay_wide_to_utf8(read_composition(imc, Platform::GCS_RESULTSTR)));
  }
  if (flags & Platform::GCS_COMPSTR) {
    editor.set_ime_composition_text(overlay_wide_to_utf8(read_composition(imc, Platform::GCS_COMPSTR)));
  }
  // An update with no flags means the composition was cancelled.
  if (flags == 0) editor.cancel_ime_composition();
  if (imc) d.imm_release_context(window, imc);
}

}  // namespace

bool translate_overlay_message(Rml::Context* context, TextInputMethodEditor_Win32& editor,
                               Platform::WindowHandle window, std::uint32_t message, std::uintptr_t wparam,
                               std::intptr_t lparam) {
  using namespace Platform;
  if (!context) return true;
  auto& d = desktop();
  // Asks the IME to complete its text before the click is processed, since the click may move the
  // caret or the focus.
  if (editor.is_composing() && message >= WM_LBUTTONDOWN && message <= WM_MBUTTONDBLCLK) {
    if (const std::uintptr_t imc = d.imm_get_context(window)) {
      d.imm_notify_ime(imc, NI_COMPOSITIONSTR, CPS_COMPLETE, 0);
      d.imm_release_context(window, imc);
    }
  }
  switch (message) {
    case WM_KEYDOWN: return context->ProcessKeyDown(map_virtual_key(wparam), read_key_modifiers());
    case WM_KEYUP: return context->ProcessKeyUp(map_virtual_key(wparam), read_key_modifiers());
    case WM_CHAR: return text_input(context, char16_t(wparam & 0xFFFF));
    case WM_MOUSEMOVE: {
      const bool result =
          context->ProcessMouseMove(low_word(std::uintptr_t(lparam)), high_word(std::uintptr_t(lparam)), read_key_modifiers());
      // Windows reports a leave once per request. If the request fails, the flag stays false and
      // the next move tries again.
      if (!g_mouse_leave_armed) g_mouse_leave_armed = d.track_mouse_leave(window);
      return result;
    }
    case WM_MOUSELEAVE:
      g_mouse_leave_armed = false;
      return context->ProcessMouseLeave();
    case WM_LBUTTONDOWN: {
      const bool result = context->ProcessMouseButtonDown(0, read_key_modifiers());
      // Capture keeps mouse messages coming while a drag runs outside the window, including the
      // button release.
      d.set_capture(window);
      return result;
    }
    case WM_LBUTTONUP:
      d.release_capture();
      return context->ProcessMouseButtonUp(0, read_key_modifiers());
    case WM_RBUTTONDOWN: return context->ProcessMouseButtonDown(1, read_key_modifiers());
    case WM_RBUTTONUP: return context->ProcessMouseButtonUp(1, read_key_modifiers());
    case WM_MBUTTONDOWN: return context->ProcessMouseButtonDown(2, read_key_modifiers());
    case WM_MBUTTONUP: return context->ProcessMouseButtonUp(2, read_key_modifiers());
    case WM_MOUSEWHEEL:
      // Reverses the sign and scales to notches: 120 becomes -1.
      return context->ProcessMouseWheel(float(high_word(wparam)) / -120.0f, read_key_modifiers());
    case WM_IME_STARTCOMPOSITION: editor.begin_ime_composition(); return false;
    case WM_IME_ENDCOMPOSITION:
      // Still composing here means no result was committed; the empty commit removes the
      // provisional text.
      if (editor.is_composing()) editor.commit_ime_composition({});
      return true;
    case WM_IME_COMPOSITION: composition_update(context, editor, window, lparam); return true;
    // Keeps default processing from turning these into WM_CHAR, which would type the committed
    // text a second time.
    case WM_IME_CHAR:
    case WM_IME_REQUEST: return false;
    default: return true;
  }
}

}  // namespace Brask::Overlay
