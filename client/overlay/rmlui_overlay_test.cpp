/*
 * Drives the overlay against the fixture's simulated desktop, processes, keys and clock, and
 * checks what a user or the game would notice: window placement and visibility, who receives
 * clicks and keys, and whether cursor, capture and foreground return to the game. A typical test
 * starts the overlay, changes the desktop or calls a method, runs pump so that the overlay reacts,
 * and then reads the desktop, the recording renderer or the recorded handler calls. The pumps
 * between steps matter, since much of the overlay's state follows the desktop only during a pass.
 * The first suite covers the window and its keys, the second taking and returning the input.
 */
#include "client/overlay/rmlui_overlay.h"

#include <gtest/gtest.h>

#include "client/overlay/overlay_test_support.h"
#include "common/gui_cursor_protocol.h"
#include "platform/rmlui/core.h"

namespace Brask::Overlay {
namespace {

using namespace Platform;
using Testing::kGamePid;
using Testing::kGameThread;
using Testing::kOtherPid;

// Adds nothing to the shared fixture; the separate name only groups the tests. GoogleTest builds a
// new fixture object for each test, so fixture members do not carry over from one test to the
// next.
class OverlayWindow : public Testing::OverlayFixture {};

TEST_F(OverlayWindow, InitialiseMakesAHiddenClickThroughToolWindowOfItsClass) {
  auto& o = start();
  ASSERT_NE(o.window(), 0u);
  auto info = desktop.window_info(o.window());
  ASSERT_TRUE(info);
  EXPECT_EQ(info->class_name, GuiCursor::kOverlayWindowClass);
  EXPECT_EQ(info->title, u"Kvo Multiplayer UI");
  EXPECT_FALSE(info->visible);
  // Masking before comparing demands that all four bits of the mask are set, while further
  // extended style bits do not fail the test.
  EXPECT_EQ(info->ex_style & 0x080800A0u, 0x080800A0u);
  EXPECT_TRUE(o.initialize()) << "a second initialize is a no-op";
  EXPECT_TRUE(o.is_game_running());
  // No pump follows, so the exit has to be visible to is_game_running directly and not only after
  // the next pass.
  processes.exit(kGamePid, 0);
  EXPECT_FALSE(o.is_game_running());
}

TEST_F(OverlayWindow, InitialiseFailsOnAMissingGameOrAnInvalidRenderer) {
  {
    // No process 4242 exists in the fixture, so initialize has to stop at opening the game. The
    // block ends this overlay before the next one is made.
    RmlUiOverlay missing(4242, false, recording_renderer_factory());
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(missing.initialize());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Could not open Dravik process 4242.\n");
  }
  // This renderer can be created but reports itself unusable, which separates the is_valid check
  // from the case of a factory that gives no renderer at all.
  struct Invalid final : RecordingRenderer {
    bool is_valid() const override { return false; }
  };
  RmlUiOverlay broken(kGamePid, false, [](WindowHandle, const RendererSettings&) {
    return std::unique_ptr<OverlayRenderer>(new Invalid);
  });
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(broken.initialize());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), kRendererInitFailed);
  broken.shutdown();
  // The one window left is the fixture's game window. The overlay window had already been made
  // when the renderer was rejected, so a failed initialize still needs the cleanup in shutdown.
  EXPECT_EQ(desktop.windows().size(), 1u) << "shutdown removed the half-made window";
  // No factory is no renderer: the overlay fails rather than draw where nobody sees it.
  RmlUiOverlay unset(kGamePid, false, OverlayRendererFactory{});
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(unset.initialize());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), kRendererInitFailed);
  EXPECT_EQ(unset.renderer(), nullptr);
  unset.shutdown();
}

TEST_F(OverlayWindow, TracksTheGameClientAreaAndShowsWithoutActivation) {
  auto& o = start();
  o.pump();
  auto info = desktop.window_info(o.window());
  EXPECT_TRUE(info->visible);
  // This is the client area, not the outer frame: 1372 - 108 gives the width of 1264 that the
  // renderer must report below.
  EXPECT_EQ(info->rect, (WindowRect{108, 80, 1372, 802}));
  EXPECT_EQ(info->owner, game);
  EXPECT_EQ(desktop.foreground_window(), game) << "shown without activation";
  // The window list starts with the topmost window, so front() being the overlay means nothing
  // covers it.
  EXPECT_EQ(desktop.windows().front(), o.window()) << "above its owner";
  EXPECT_EQ(recorder().viewport_width(), 1264);
  EXPECT_GE(recorder().frames_ended(), 1);
}

TEST_F(OverlayWindow, VisibilityFollowsTheGameWindowAndTheForeground) {
  auto& o = start();
  WindowHandle third = make_window(kOtherPid, 9, u"Other", {0, 0, 300, 300});
  // The steps run in order on one overlay and each starts from the desktop the previous one left.
  // Hiding steps are followed by a return to the game, so a window that stays hidden is caught as
  // well.
  struct Step {
    const char* what;
    std::function<void()> act;
    bool visible;
  } steps[] = {
      {"game in front", [] {}, true},
      {"game minimised", [&] { desktop.set_minimised(game, true); }, false},
      {"game restored", [&] { desktop.set_minimised(game, false); }, true},
      {"third program in front", [&] { desktop.activate_as_user(third); }, false},
      {"game back", [&] { desktop.activate_as_user(game); }, true},
      {"no foreground", [&] { desktop.activate_as_user(0); }, false},
      {"game back again", [&] { desktop.activate_as_user(game); }, true},
      {"closed by WM_CLOSE", [&] { desktop.send_message(o.window(), WM_CLOSE, 0, 0); }, true},
  };
  // One pump per step is enough for visibility to follow. After WM_CLOSE the game is still in
  // front, so that same pump shows the window again and true is expected.
  for (const auto& s : steps) {
    s.act();
    o.pump();
    EXPECT_EQ(overlay_visible(), s.visible) << s.what;
  }
  EXPECT_TRUE(desktop.is_window(o.window())) << "WM_CLOSE only hides";
}

TEST_F(OverlayWindow, NoGameWindowMeansHiddenAndNothingDrawn) {
  desktop.destroy_window(game);
  auto& o = start();
  // Several passes without a game window must neither show the overlay nor end a frame, so the
  // count stays at 0 and not merely low.
  for (int i = 0; i < 3; ++i) o.pump();
  EXPECT_FALSE(overlay_visible());
  EXPECT_EQ(recorder().frames_ended(), 0);
  // The search runs on every pass until a window turns up.
  WindowHandle late = make_window(kGamePid, kGameThread, u"DravikWindow", {0, 0, 800, 600});
  // The clock is not advanced here: with no window known, a single pump has to find the new one.
  desktop.activate_as_user(late);
  o.pump();
  EXPECT_TRUE(overlay_visible());
}

TEST_F(OverlayWindow, ConsoleWindowsNeverWinAndTheLargerClientAreaDoes) {
  desktop.destroy_window(game);
  // The console has the largest client area of the game's windows and its class name is written in
  // lower case, so it is only passed over if the class comparison ignores case.
  WindowHandle console = make_window(kGamePid, kGameThread, u"consolewindowclass", {0, 0, 1920, 1080});
  WindowHandle small = make_window(kGamePid, kGameThread, u"A", {0, 0, 640, 480});
  WindowHandle big = make_window(kGamePid, kGameThread, u"B", {10, 10, 1034, 778});
  // Larger than the expected winner but owned by another process, so size must count only among
  // the game's own windows.
  make_window(kOtherPid, 9, u"C", {0, 0, 1900, 1000});
  // The smaller window is put in front to show that area decides and not the foreground: 1024 by
  // 768 beats 640 by 480.
  desktop.activate_as_user(small);
  auto& o = start();
  o.pump();
  EXPECT_EQ(desktop.window_info(o.window())->owner, big);
  (void)console;
}

TEST_F(OverlayWindow, WmQuitIsSwallowed) {
  auto& o = start();
  // A quit message in the thread's queue must be removed by the pump without ending anything: the
  // peek afterwards finds the queue empty and the game still counts as running.
  desktop.post_quit_message(0);
  o.pump();
  WindowMessage m;
  EXPECT_FALSE(desktop.peek_message(m, PM_REMOVE));
  EXPECT_TRUE(o.is_game_running());
}

TEST_F(OverlayWindow, BorderlessTurnsAWindowedGameIntoAMonitorPopupAgainAndAgain) {
  desktop.set_window_style(game, false, kStyleOverlappedWindow);
  auto& o = start(true);
  o.pump();
  EXPECT_EQ(desktop.window_style(game, false) & kStyleOverlappedWindow, 0u);
  EXPECT_NE(desktop.window_style(game, false) & kStylePopup, 0u);
  EXPECT_EQ(desktop.window_info(game)->rect, (WindowRect{0, 0, 1920, 1080}));
  // The game restores its frame; the next search takes it away again.
  desktop.set_window_style(game, false, kStyleOverlappedWindow);
  // Once a game window is known the search is tied to the clock, so time has to pass before the
  // pump can notice the restored frame.
  clock.advance_ms(150);
  o.pump();
  EXPECT_EQ(desktop.window_style(game, false) & kStyleOverlappedWindow, 0u);
}

TEST_F(OverlayWindow, TheGameGetsEveryClickWhileNothingCaptures) {
  auto& o = start();
  chat(o);
  o.pump();
  desktop.take_thread_messages(kGameThread);
  for (auto msg : {WM_LBUTTONDOWN, WM_LBUTTONUP, WM_RBUTTONDOWN, WM_MOUSEMOVE}) {
    // inject_mouse returns the window that received the message. The point 500, 400 lies inside
    // the overlay's area, so the game gets it only because the overlay lets it through.
    EXPECT_EQ(desktop.inject_mouse({500, 400}, msg), game) << msg;
  }
  EXPECT_EQ(desktop.foreground_window(), game);
  // Open and close the chat once: afterwards the clicks go through again.
  EXPECT_TRUE(o.set_chat_active(true));
  o.pump();
  EXPECT_EQ(desktop.inject_mouse({500, 400}, WM_LBUTTONDOWN), o.window());
  EXPECT_TRUE(o.set_chat_active(false));
  o.pump();
  EXPECT_EQ(desktop.inject_mouse({500, 400}, WM_LBUTTONDOWN), game);
}

// T and Escape by the polled keys.
TEST_F(OverlayWindow, ChatHotkeyAndEscape) {
  auto& o = start();
  std::uint64_t doc = chat(o);
  std::uint64_t form = o.load_document("res", resources.path, "ui/form.rml");
  o.pump();
  // Drops whatever the setup reported, so the exact comparisons below count only changes caused by
  // the keys.
  chat_states.clear();

  o.set_chat_hotkey_enabled(false);
  tap(0x54);
  EXPECT_TRUE(chat_states.empty()) << "hotkey disabled";
  o.set_chat_hotkey_enabled(true);

  WindowHandle third = make_window(kOtherPid, 9, u"Other", {0, 0, 300, 300});
  desktop.activate_as_user(third);
  tap(0x54);
  EXPECT_TRUE(chat_states.empty()) << "third program in front";
  desktop.activate_as_user(game);
  // Lets the overlay see the game in front again before the key goes down, so the next press is
  // judged against the new foreground.
  o.pump();

  // The key stays down over three passes. The overlay has to react to the change from up to down,
  // since reacting to the held state would report the chat more than once.
  keys.press(0x54);
  o.pump();
  o.pump();
  o.pump();
  keys.release(0x54);
  o.pump();
  EXPECT_EQ(chat_states, std::vector<bool>{true}) << "held T opens once";
  EXPECT_EQ(input_states, std::vector<bool>{true});
  tap(0x1B);
  EXPECT_EQ(chat_states, (std::vector<bool>{true, false})) << "Escape closes";

  // UI input on another document: T does nothing, Escape sends one escape.
  ASSERT_TRUE(o.set_input_active(form, true, "name"));
  tap(0x54);
  EXPECT_EQ(chat_states.size(), 2u);
  events.clear();
  tap(0x1B);
  // The fields are event, resource, document, element and value. Escape belongs to the document as
  // a whole, so the last two are empty.
  EXPECT_EQ(events, std::vector<std::string>{"escape|res|form||"});
  EXPECT_EQ(input_states.back(), true) << "input stays active";
  (void)doc;
}

TEST_F(OverlayWindow, SizeReportsOfZeroAreIgnoredAndDpiSetsTheRatio) {
  auto& o = start();
  o.pump();
  // An lParam of 0 packs width 0 and height 0. Taking it over would shrink the viewport to
  // nothing, so the last real width of 1264 must survive.
  desktop.send_message(o.window(), WM_SIZE, 1, 0);
  o.pump();
  EXPECT_EQ(recorder().viewport_width(), 1264);
  // 144 dpi is 1.5 times the base of 96. That scales the content only; the viewport stays in
  // physical pixels at 1264.
  desktop.set_window_dpi(o.window(), 144);
  o.pump();
  EXPECT_EQ(recorder().viewport_width(), 1264);
}

class OverlayCapture : public Testing::OverlayFixture {};

TEST_F(OverlayCapture, ShowCursorCountReturnsToWhereItWasAfterAnyCycles) {
  desktop.show_cursor(false);
  desktop.show_cursor(false);  // the game hid its cursor twice: counter -2
  auto& o = start();
  chat(o);
  o.pump();
  // Repeating the cycle exposes a drift of the cursor counter: one missing or extra call per cycle
  // would leave it five off at the end.
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(o.set_chat_active(true));
    o.pump();
    EXPECT_EQ(desktop.foreground_window(), o.window());
    EXPECT_EQ(desktop.capture(), o.window());
    EXPECT_EQ(desktop.get_property(o.window(), GuiCursor::kShapeProperty), std::intptr_t(GuiCursor::kArrow));
    ASSERT_TRUE(o.set_chat_active(false));
    o.pump();
    EXPECT_EQ(desktop.foreground_window(), game);
    EXPECT_EQ(desktop.capture(), 0u);
  }
  // The call returns the counter after raising it, so -1 here means it stood at -2, where the
  // game's two hides had put it.
  EXPECT_EQ(desktop.show_cursor(true), -1) << "back at -2 before this call";
  for (const auto& clip : desktop.clip_cursor_calls()) EXPECT_FALSE(clip) << "never confines the cursor";
  EXPECT_EQ(desktop.get_property(o.window(), GuiCursor::kShapeProperty), 0);
  // Unlike the shape, which is cleared when the input goes back, the game's process id stays
  // published on the window.
  EXPECT_EQ(desktop.get_property(o.window(), GuiCursor::kGameProcessProperty), std::intptr_t(kGamePid));
}

// The main loop waits up to 100 ms when nothing asks for a pass; the overlay
// asks while typing or clicking must be handled at once, and only then.
TEST_F(OverlayCapture, AsksForPromptPassesOnlyWhileItHasTheInputOrMessagesWait) {
  auto& o = start();
  EXPECT_FALSE(o.needs_prompt_pass()) << "nothing shown";
  std::uint64_t doc = chat(o);
  std::uint64_t form = o.load_document("res", resources.path, "ui/form.rml");
  ASSERT_TRUE(o.show_document(form));
  o.pump();
  EXPECT_FALSE(o.needs_prompt_pass()) << "documents shown, input with the game";
  // The input is still with the game, so only the waiting message can make the answer true; the
  // pump that handles it makes it false again.
  ASSERT_TRUE(desktop.post_message(o.window(), WM_MOUSEMOVE, 0, 0));
  EXPECT_TRUE(o.needs_prompt_pass()) << "a message waits in the queue";
  o.pump();
  EXPECT_FALSE(o.needs_prompt_pass());

  ASSERT_TRUE(o.set_chat_active(true));
  o.pump();
  EXPECT_TRUE(o.needs_prompt_pass()) << "chat open";
  WindowHandle third = make_window(kOtherPid, 9, u"Other", {0, 0, 300, 300});
  // The chat stays open throughout. Only the foreground changes, which shows that an open chat
  // alone does not keep the loop running without a wait.
  desktop.activate_as_user(third);
  o.pump();
  EXPECT_FALSE(o.needs_prompt_pass()) << "chat open, a third program in front";
  desktop.activate_as_user(game);
  o.pump();
  EXPECT_TRUE(o.needs_prompt_pass()) << "back with the game";
  ASSERT_TRUE(o.set_chat_active(false));
  o.pump();
  EXPECT_FALSE(o.needs_prompt_pass()) << "chat closed";

  ASSERT_TRUE(o.set_input_active(form, true, "name"));
  o.pump();
  EXPECT_TRUE(o.needs_prompt_pass()) << "a document has the input";
  ASSERT_TRUE(o.set_input_active(form, false, ""));
  o.pump();
  EXPECT_FALSE(o.needs_prompt_pass());
  (void)doc;
}

TEST_F(OverlayCapture, AThirdProgramTakesTheCursorBackWithoutANewInputReport) {
  auto& o = start();
  chat(o);
  o.pump();
  ASSERT_TRUE(o.set_chat_active(true));
  o.pump();
  WindowHandle third = make_window(kOtherPid, 9, u"Other", {0, 0, 300, 300});
  desktop.activate_as_user(third);
  o.pump();
  EXPECT_EQ(desktop.capture(), 0u);
  EXPECT_EQ(desktop.get_property(o.window(), GuiCursor::kShapeProperty), 0);
  desktop.activate_as_user(game);
  o.pump();
  o.pump();
  EXPECT_EQ(desktop.foreground_window(), o.window());
  EXPECT_NE(desktop.get_property(o.window(), GuiCursor::kShapeProperty), 0);
  // Losing and regaining the foreground moves capture and cursor but does not end the input, so
  // the handler has heard a single true and no false.
  EXPECT_EQ(input_states, std::vector<bool>{true});
}

TEST_F(OverlayCapture, ForegroundLockIsPassedThroughAttachedInput) {
  desktop.lock_foreground(true);
  auto& o = start();
  chat(o);
  o.pump();
  ASSERT_TRUE(o.set_chat_active(true));
  o.pump();
  EXPECT_EQ(desktop.foreground_window(), o.window());
  ASSERT_TRUE(o.set_chat_active(false));
  // No pump comes before this check: closing the chat hands the foreground back within the call,
  // even with the lock on.
  EXPECT_EQ(desktop.foreground_window(), game);
}

TEST_F(OverlayCapture, InputGivingRules) {
  auto& o = start();
  std::uint64_t chat_doc = chat(o);
  std::uint64_t form = o.load_document("res", resources.path, "ui/form.rml");
  o.pump();
  o.set_chat_hotkey_enabled(false);
  // The hotkey switch also gates input for documents, so a request made while it is off is refused
  // although the document is loaded.
  EXPECT_FALSE(o.set_input_active(form, true, "")) << "before gameplay is ready";
  o.set_chat_hotkey_enabled(true);
  // An element that does not exist refuses the whole request. Nothing may be captured or reported,
  // which the empty input_states confirms.
  EXPECT_FALSE(o.set_input_active(form, true, "missing"));
  EXPECT_TRUE(input_states.empty());
  ASSERT_TRUE(o.set_chat_active(true));
  ASSERT_TRUE(o.set_input_active(form, true, "name"));
  EXPECT_EQ(chat_states.back(), false) << "the chat closed first";
  // The input passes from chat to form without a false in between, so a listener does not see the
  // game get its input back for a moment.
  EXPECT_EQ(input_states, std::vector<bool>{true}) << "never both, no gap";
  EXPECT_FALSE(o.set_chat_active(true)) << "no chat while UI input is active";
  // The form holds the input, yet the call names the chat document: when switching off, the id
  // need not be that of the holder.
  ASSERT_TRUE(o.set_input_active(chat_doc, false, "")) << "any loaded document ends it";
  EXPECT_EQ(input_states, (std::vector<bool>{true, false}));
}

TEST_F(OverlayCapture, ShutdownWhileCapturingGivesEverythingBack) {
  desktop.show_cursor(false);
  auto& o = start();
  chat(o);
  o.pump();
  ASSERT_TRUE(o.set_chat_active(true));
  o.pump();
  ASSERT_EQ(desktop.capture(), o.window());
  // The handle is kept because the check after shutdown needs the old window to ask whether it
  // still exists.
  const WindowHandle window = o.window();
  o.shutdown();
  EXPECT_EQ(desktop.capture(), 0u);
  EXPECT_EQ(desktop.foreground_window(), game);
  EXPECT_FALSE(desktop.is_window(window));
  // The single hide at the start put the counter at -1, so raising it once has to return 0.
  EXPECT_EQ(desktop.show_cursor(true), 0) << "the counter was back at -1";
  o.shutdown();  // twice is fine
  o.pump();      // and does nothing
}

TEST_F(OverlayCapture, AResizeWhileTheChatIsOpenFocusesTheInputAgain) {
  auto& o = start();
  std::uint64_t doc = chat(o);
  o.pump();
  ASSERT_TRUE(o.set_chat_active(true));
  o.pump();
  Rml::Context* context = Rml::GetContext("brask-overlay");
  // Focus is moved off the input line by hand. Without this the final check would pass even if the
  // resize did nothing to the focus.
  context->GetDocument("chat")->GetElementById("box")->Focus();
  desktop.set_window_pos(game, WindowRect{100, 50, 900, 650}, false);
  clock.advance_ms(150);
  o.pump();
  EXPECT_EQ(context->GetFocusElement(), context->GetDocument("chat")->GetElementById("line"));
  // The new outer width is 900 - 100 = 800, and the frame takes 16 of it, leaving a client width
  // of 784.
  EXPECT_EQ(recorder().viewport_width(), 800 - 16);
  (void)doc;
}

TEST_F(OverlayCapture, ClosingTheInputDocumentEndsTheInput) {
  auto& o = start();
  // No chat is set up in this test, so the switch that also permits document input is turned on
  // directly.
  o.set_chat_hotkey_enabled(true);
  std::uint64_t form = o.load_document("res", resources.path, "ui/form.rml");
  o.pump();
  ASSERT_TRUE(o.set_input_active(form, true, ""));
  // Closing the document that holds the input reports the end of it without a separate
  // set_input_active call, and the closed id is refused from then on.
  ASSERT_TRUE(o.close_document(form));
  EXPECT_EQ(input_states, (std::vector<bool>{true, false}));
  EXPECT_FALSE(o.show_document(form));
}

}  // namespace
}  // namespace Brask::Overlay
