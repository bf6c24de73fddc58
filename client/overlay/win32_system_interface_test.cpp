/*
 * Checks the Win32 input layer and cursor publication against a fake desktop and fake key state.
 * The table tests call the mapping functions directly, the OverlaySystem tests use a bare window,
 * and the OverlayText tests run an overlay with a focused form field. In the last group, messages
 * sent to the window are judged mostly by the text that ends up in that field. Some of them call
 * translate_overlay_message directly to check its return value and the mouse capture.
 */
#include "client/overlay/win32_system_interface.h"

#include <gtest/gtest.h>

#include <cstring>

#include "client/overlay/overlay_system_interface.h"
#include "client/overlay/overlay_test_support.h"
#include "common/gui_cursor_protocol.h"

namespace Brask::Overlay {
namespace {

using namespace Platform;

// Samples the ends of the ranges and the gaps between them, where an off-by-one in the table would
// show. Keys without an identifier, and values outside 8 to 254, must give 0.
TEST(OverlayKeys, VirtualKeyTable) {
  struct Case {
    int vk;
    int id;
  } cases[] = {
      {0, 0},     {7, 0},     {8, 69},    {9, 70},    {10, 0},    {12, 71},   {13, 72},   {16, 138},
      {17, 140},  {18, 142},  {19, 73},   {20, 74},   {21, 75},   {22, 0},    {23, 77},   {25, 79},
      {27, 81},   {28, 82},   {31, 85},   {32, 1},    {33, 86},   {47, 100},  {48, 2},    {57, 11},
      {65, 12},   {90, 37},   {91, 101},  {93, 103},  {94, 0},    {95, 105},  {96, 51},   {105, 60},
      {106, 62},  {111, 67},  {112, 107}, {135, 130}, {144, 131}, {145, 132}, {146, 68},  {147, 134},
      {150, 137}, {160, 0},   {165, 0},   {166, 144}, {183, 161}, {186, 38},  {192, 44},  {219, 45},
      {223, 49},  {225, 162}, {226, 50},  {227, 163}, {230, 166}, {246, 167}, {251, 172}, {252, 0},
      {253, 173}, {254, 174}, {255, 0},   {1000, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(int(map_virtual_key(std::uintptr_t(c.vk))), c.id) << c.vk;
}

TEST(OverlayKeys, ModifiersFromKeyStateAndToggles) {
  FakeKeyState keys;
  set_key_state(keys);
  EXPECT_EQ(read_key_modifiers(), 0);
  keys.press(0x10);
  keys.press(0x11);
  keys.press(0x12);
  keys.press(0x14);
  // Caps Lock is no longer held after this, yet it is expected in the result because its toggle
  // state counts. Num Lock is toggled below without being pressed at all.
  keys.release(0x14);
  keys.set_toggled(0x90, true);
  keys.press(0x5B);  // Windows key: not reported
  keys.press(0x91);  // Scroll Lock: not reported
  EXPECT_EQ(read_key_modifiers(), Rml::Input::KM_SHIFT | Rml::Input::KM_CTRL | Rml::Input::KM_ALT |
                                      Rml::Input::KM_CAPSLOCK | Rml::Input::KM_NUMLOCK);
  // The fake is local to this test, so the global key state is reset before it goes out of scope.
  reset_key_state();
}

// Names match exactly, including case, and 0 stands for an unknown name. A name starting with the
// full "rmlui-scroll" gets the move cursor, while the shortened "rmlui-scrol" does not; an empty
// name gives the arrow.
TEST(OverlayCursor, NamesTable) {
  struct Case {
    const char* name;
    std::uint32_t id;
  } cases[] = {
      {"move", 32646},    {"rmlui-scroll-idle", 32646}, {"rmlui-scroll", 32646}, {"rmlui-scrol", 0},
      {"pointer", 32649}, {"Pointer", 0},               {"resize", 32642},       {"cross", 32515},
      {"text", 32513},    {"unavailable", 32648},       {"arrow", 32512},        {"", 32512},
      {"wait", 0},        {"help", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(cursor_id_for_name(c.name), c.id) << c.name;
}

// Gives each test a plain window whose procedure only forwards to the default one, so no overlay
// message handling interferes.
class OverlaySystem : public Testing::OverlayFixture {
 protected:
  WindowHandle window_ = 0;
  void SetUp() override {
    // The base fixture is set up first because the class registration and window creation below
    // use its desktop.
    OverlayFixture::SetUp();
    Testing::OverlayFixture::desktop.register_class_ex(
        WindowClass{u"Plain", 0, [](std::uintptr_t w, std::uint32_t m, std::uintptr_t wp, std::intptr_t lp) {
                      return Platform::desktop().def_window_proc(w, m, wp, lp);
                    }},
        nullptr);
    CreateWindowParams p;
    p.class_name = u"Plain";
    p.width = 100;
    p.height = 100;
    window_ = desktop.create_window_ex(p, nullptr);
  }
};

TEST_F(OverlaySystem, PublicationWritesProcessThenShapeAndReportsFailureOnce) {
  OverlaySystemInterface system(window_, 777);
  system.SetMouseCursor("pointer");
  EXPECT_EQ(desktop.get_property(window_, GuiCursor::kShapeProperty), 0) << "not publishing";
  system.SetMouseCursor("wait");
  EXPECT_EQ(system.cursor_id(), GuiCursor::kHand) << "unknown names change nothing";
  system.set_publishing(true);
  system.publish_cursor_shape();
  EXPECT_EQ(desktop.get_property(window_, GuiCursor::kGameProcessProperty), 777);
  EXPECT_EQ(desktop.get_property(window_, GuiCursor::kShapeProperty), std::intptr_t(GuiCursor::kHand));
  // While publishing is on, a cursor change updates the property by itself, with no further
  // publish call.
  system.SetMouseCursor("rmlui-scroll-idle");
  EXPECT_EQ(desktop.get_property(window_, GuiCursor::kShapeProperty), std::intptr_t(GuiCursor::kMove));
  system.stop_publishing();
  EXPECT_EQ(desktop.get_property(window_, GuiCursor::kShapeProperty), 0);
  EXPECT_EQ(desktop.get_property(window_, GuiCursor::kGameProcessProperty), 777) << "process property stays";

  // Both publish calls fail, but the expected output holds the message a single time.
  desktop.fail_set_property(true);
  system.set_publishing(true);
  ::testing::internal::CaptureStderr();
  system.publish_cursor_shape();
  system.publish_cursor_shape();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "GUI cursor ownership publication failed; native cursor coordination unavailable.\n");
}

TEST_F(OverlaySystem, ClipboardRoundTripIsBoundedAndSkipsOtherFormats) {
  SystemInterface_Win32 system;
  Rml::String text = "kept";
  system.GetClipboardText(text);
  EXPECT_EQ(text, "kept") << "no window";
  system.attach_window(window_);
  // Format 1 is not the Unicode format the reader asks for, so the earlier value must survive.
  desktop.put_clipboard_bytes(1, {'a', 'b', 0});  // CF_TEXT only
  system.GetClipboardText(text);
  EXPECT_EQ(text, "kept");
  // Covers a two-byte character and one that needs a surrogate pair in UTF-16.
  system.SetClipboardText("h\xC3\xA9llo \xF0\x9F\x98\x80");
  text.clear();
  system.GetClipboardText(text);
  EXPECT_EQ(text, "h\xC3\xA9llo \xF0\x9F\x98\x80");
  // Text without a terminating NUL stops at the end of its block.
  desktop.put_clipboard_bytes(CF_UNICODETEXT, {'x', 0, 'y', 0, 'z'});
  // Five bytes hold two whole UTF-16 units, so the odd last byte is ignored.
  system.GetClipboardText(text);
  EXPECT_EQ(text, "xy");
  std::vector<std::uint8_t> huge((kClipboardTextLimit + 10) * 2, 'a');
  // Clearing the odd bytes turns each pair into a little-endian u'a'. Each such unit becomes one
  // UTF-8 byte, so the size checked below equals the limit in units.
  for (std::size_t i = 1; i < huge.size(); i += 2) huge[i] = 0;
  desktop.put_clipboard_bytes(CF_UNICODETEXT, std::move(huge));
  system.GetClipboardText(text);
  EXPECT_EQ(text.size(), kClipboardTextLimit);
  // Opening succeeds only if the calls above closed the clipboard again.
  EXPECT_TRUE(desktop.open_clipboard(window_)) << "closed again after each call";
  desktop.close_clipboard();
}

TEST_F(OverlaySystem, ActivateKeyboardPlacesTheImeWindows) {
  SystemInterface_Win32 system;
  system.attach_window(window_);
  system.ActivateKeyboard({10.7f, 20.2f}, 15.9f);
  ImeState ime = desktop.ime_state(window_);
  EXPECT_EQ(ime.composition_style, CFS_FORCE_POSITION);
  EXPECT_EQ(ime.composition_position, (Point{10, 20}));
  EXPECT_EQ(ime.candidate_style, CFS_EXCLUDE);
  // The fractions are cut off before adding: 20 + 15 + 2 = 37 for the bottom edge.
  EXPECT_EQ(ime.candidate_exclude, (WindowRect{10, 20, 11, 37}));
  EXPECT_EQ(desktop.ime_contexts_outstanding(), 0);
}

// Starts an overlay showing a form whose emptied "name" field has the input focus, so typed and
// composed text lands there.
class OverlayText : public Testing::OverlayFixture {
 protected:
  void SetUp() override {
    OverlayFixture::SetUp();
    auto& o = start();
    o.set_chat_hotkey_enabled(true);
    doc = o.load_document("res", resources.path, "ui/form.rml");
    o.show_document(doc);
    o.pump();
    o.set_element_value(doc, "name", "");
    ASSERT_TRUE(o.set_input_active(doc, true, "name"));
    o.pump();
    // The pending surrogate and the mouse-leave flag are process-wide, so leftovers from an
    // earlier test must be cleared.
    reset_overlay_message_state();
  }
  // Goes through the window's own procedure, so the overlay's dispatch is exercised as well.
  void send(std::uint32_t message, std::uintptr_t wparam = 0, std::intptr_t lparam = 0) {
    desktop.send_message(overlay->window(), message, wparam, lparam);
  }
  std::string value() { return overlay->get_element_value(doc, "name"); }
  std::uint64_t doc = 0;
};

// A valid pair becomes one character, while a lone half of either kind vanishes and leaves the
// next letter intact. Backspace, Tab, 127 and 1 type nothing when they arrive as WM_CHAR.
TEST_F(OverlayText, CharactersSurrogatesAndControlCodes) {
  struct Case {
    std::vector<char16_t> units;
    std::string typed;
  } cases[] = {
      {{u'a', u'b'}, "ab"},
      {{0xD83D, 0xDE00}, "\xF0\x9F\x98\x80"},
      {{0xD83D, u'x'}, "x"},
      {{0xDE00, u'y'}, "y"},
      {{8, 9, 127, 1}, ""},
  };
  for (const auto& c : cases) {
    overlay->set_element_value(doc, "name", "");
    for (char16_t u : c.units) send(WM_CHAR, u);
    EXPECT_EQ(value(), c.typed);
  }
}

TEST_F(OverlayText, WheelAndClicks) {
  Rml::Context* context = Rml::GetContext("brask-overlay");
  // A separate editor that never starts composing, so the clicks below do not notify the IME.
  TextInputMethodEditor_Win32 editor;
  EXPECT_TRUE(translate_overlay_message(nullptr, editor, overlay->window(), WM_KEYDOWN, 0x41, 0))
      << "no context: not consumed";
  translate_overlay_message(context, editor, overlay->window(), WM_LBUTTONDOWN, 0, make_lparam(5, 5));
  EXPECT_EQ(desktop.capture(), overlay->window());
  translate_overlay_message(context, editor, overlay->window(), WM_LBUTTONUP, 0, make_lparam(5, 5));
  EXPECT_EQ(desktop.capture(), 0u);
  translate_overlay_message(context, editor, overlay->window(), WM_RBUTTONDOWN, 0, make_lparam(5, 5));
  EXPECT_EQ(desktop.capture(), 0u) << "right clicks take no capture";
  EXPECT_TRUE(translate_overlay_message(context, editor, overlay->window(), 0x9999, 0, 0));
  // Must be held back from default processing, unlike the unknown message above.
  EXPECT_FALSE(translate_overlay_message(context, editor, overlay->window(), WM_IME_CHAR, 0, 0));
}

TEST_F(OverlayText, ImeCompositionCommitsAndAClickCompletesIt) {
  desktop.ime_compose(overlay->window(), u"\u304b", 1);
  overlay->pump();
  EXPECT_EQ(value(), "\xE3\x81\x8B") << "composition shown in the field";
  desktop.ime_commit(overlay->window(), u"\u6f22");
  overlay->pump();
  // The committed character replaces the provisional one instead of following it.
  EXPECT_EQ(value(), "\xE6\xBC\xA2");
  // A click during a composition completes it first.
  desktop.ime_compose(overlay->window(), u"ab", 2);
  overlay->pump();
  send(WM_LBUTTONDOWN, 0, make_lparam(1, 1));
  send(WM_LBUTTONUP, 0, make_lparam(1, 1));
  auto notes = desktop.ime_state(overlay->window()).notifications;
  ASSERT_FALSE(notes.empty());
  // The fake records a notification with the action in the high word and its argument in the low
  // word.
  EXPECT_EQ(notes.back(), (NI_COMPOSITIONSTR << 16) | CPS_COMPLETE);
  overlay->pump();
  // The literal is split because a and b are hex digits and would otherwise be read as part of the
  // \xA2 escape.
  EXPECT_EQ(value(), "\xE6\xBC\xA2" "ab");
  EXPECT_EQ(desktop.ime_contexts_outstanding(), 0);
}

TEST_F(OverlayText, AnImeCursorPastItsStringIsClamped) {
  ImeState ime;
  ime.composition = u"xy";
  // Far beyond the two units of the string; composition_update clamps it to 2, and the -5 below to
  // 0.
  ime.cursor = 1'000'000;
  desktop.set_ime_state(overlay->window(), ime);
  send(WM_IME_STARTCOMPOSITION);
  send(WM_IME_COMPOSITION, 0, GCS_COMPSTR | GCS_CURSORPOS);
  EXPECT_EQ(value(), "xy");
  ime.cursor = -5;
  desktop.set_ime_state(overlay->window(), ime);
  send(WM_IME_COMPOSITION, 0, GCS_COMPSTR | GCS_CURSORPOS);
  // No flags are set, so the composed "xy" is removed and the field is empty again.
  send(WM_IME_COMPOSITION, 0, 0);  // cancelled
  EXPECT_EQ(value(), "");
}

}  // namespace
}  // namespace Brask::Overlay
