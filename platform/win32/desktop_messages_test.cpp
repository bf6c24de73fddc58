/*
 * Drives FakeDesktop through its public calls and checks the window rules it reproduces: message
 * order, click routing, activation, the foreground lock, ownership, clipboard, IME and DPI. The
 * fixture owns one desktop per test, with a visible game window that belongs to another thread id.
 * Test windows share one procedure, which files what it receives in a Recorder found through the
 * window's user data. Messages sent straight to a window therefore show up in Recorder::got, while
 * posted ones wait in a thread queue until a test peeks or takes them. Many tests empty one or
 * both first, so that creation traffic is not counted.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/win32/desktop.h"
#include "platform/win32/process.h"

namespace Brask::Platform {
namespace {

constexpr std::uint32_t kGamePid = 4242;
// Stands for a thread other than the one running the test. The tests on click routing, focus and
// the foreground lock depend on this id differing from current_thread_id().
constexpr std::uint32_t kGameThread = 777;

// A window procedure is a plain function and cannot carry the fixture with it, so it reaches the
// desktop through this pointer. It is set in SetUp before the class is registered and cleared in
// TearDown.
FakeDesktop* g_desktop = nullptr;

// One procedure for every test window; it records what it got and answers
// from the record that its creation parameter names.
struct Recorder {
  FakeDesktop* desktop = nullptr;
  std::vector<WindowMessage> got;
  // Returned as they are for WM_NCHITTEST and WM_MOUSEACTIVATE, without asking the default
  // procedure, so a test can choose how a click is routed.
  std::intptr_t hit_test = HTCLIENT;
  std::intptr_t mouse_activate = MA_ACTIVATE;
  // Makes the procedure answer 0 to WM_NCCREATE, which calls off the creation, so make() returns
  // 0.
  bool refuse_create = false;
};

std::intptr_t recorder_proc(std::uintptr_t window, std::uint32_t message, std::uintptr_t wparam, std::intptr_t lparam) {
  if (message == WM_NCCREATE) {
    // For WM_NCCREATE, lparam points to the creation record, which carries the caller's parameter.
    // This is the first message a window gets, so storing the recorder here lets later messages
    // find it in the user data.
    auto* create = reinterpret_cast<CreateStruct*>(lparam);
    auto* r = static_cast<Recorder*>(create->create_param);
    if (!r) return g_desktop->def_window_proc(window, message, wparam, lparam);
    g_desktop->set_window_long_ptr(window, GWLP_USERDATA, reinterpret_cast<std::intptr_t>(r));
    r->got.push_back({window, message, wparam, lparam});
    return r->refuse_create ? 0 : 1;
  }
  auto* r = reinterpret_cast<Recorder*>(g_desktop->get_window_long_ptr(window, GWLP_USERDATA));
  // With no recorder stored, the message still gets the default handling instead of a null
  // dereference.
  if (!r) return g_desktop->def_window_proc(window, message, wparam, lparam);
  r->got.push_back({window, message, wparam, lparam});
  if (message == WM_NCHITTEST) return r->hit_test;
  if (message == WM_MOUSEACTIVATE) return r->mouse_activate;
  return g_desktop->def_window_proc(window, message, wparam, lparam);
}


class DesktopMessages : public ::testing::Test {
 protected:
  void SetUp() override {
    g_desktop = &desktop;
    std::uint32_t error = 0;
    // Registered as "Test-Class", created as "test-class" in make() and unregistered as
    // "TEST-CLASS" in the first test, so class names have to match without regard to case.
    ASSERT_NE(desktop.register_class_ex(WindowClass{u"Test-Class", CS_HREDRAW | CS_VREDRAW, recorder_proc, 1, 0},
                                        &error),
              0);
    WindowInfo info;
    info.process_id = kGamePid;
    info.thread_id = kGameThread;
    info.class_name = u"GameClass";
    info.rect = {0, 0, 800, 600};
    info.visible = true;
    // Made from a plain record and not from a registered class, so no recorder sees its messages;
    // tests read them from the queue of kGameThread.
    game = desktop.create_window(info);
  }
  void TearDown() override { g_desktop = nullptr; }

  // Creates a popup and shows it without activating it, so the foreground stays as the test left
  // it. The window keeps a pointer to r, so r must live as long as the window receives messages.
  // Returns 0 if creation was refused, and then nothing is shown.
  WindowHandle make(Recorder& r, std::uint32_t ex_style, WindowRect rect = {0, 0, 800, 600}) {
    std::uint32_t error = 0;
    CreateWindowParams p;
    p.ex_style = ex_style;
    p.class_name = u"test-class";
    p.style = kStylePopup;
    p.x = rect.left;
    p.y = rect.top;
    p.width = rect.right - rect.left;
    p.height = rect.bottom - rect.top;
    p.create_param = &r;
    WindowHandle w = desktop.create_window_ex(p, &error);
    if (w) desktop.show_window(w, ShowCommand::kShowNoActivate);
    return w;
  }
  // Takes the messages out of the game thread's queue and keeps their numbers. Calling it and
  // ignoring the result empties the queue before a measured step.
  std::vector<std::uint32_t> game_messages() {
    std::vector<std::uint32_t> out;
    for (const auto& m : desktop.take_thread_messages(kGameThread)) out.push_back(m.message);
    return out;
  }

  FakeDesktop desktop;
  WindowHandle game = 0;
};

TEST_F(DesktopMessages, CreationSendsTheParameterAndDestroySendsNcDestroyLast) {
  Recorder r;
  WindowHandle w = make(r, 0);
  ASSERT_NE(w, 0u);
  ASSERT_GE(r.got.size(), 2u);
  EXPECT_EQ(r.got[0].message, WM_NCCREATE);
  EXPECT_EQ(r.got[1].message, WM_CREATE);
  EXPECT_EQ(desktop.get_window_long_ptr(w, GWLP_USERDATA), reinterpret_cast<std::intptr_t>(&r));
  EXPECT_EQ(desktop.window_info(w)->thread_id, current_thread_id());
  // A class cannot be removed while one of its windows exists; the same call succeeds below once
  // the window is destroyed.
  EXPECT_EQ(desktop.unregister_window_class(u"TEST-CLASS"), kErrorClassHasWindows);
  r.got.clear();
  EXPECT_TRUE(desktop.destroy_window(w));
  ASSERT_EQ(r.got.size(), 2u);
  EXPECT_EQ(r.got[1].message, WM_NCDESTROY);
  EXPECT_EQ(desktop.unregister_window_class(u"TEST-CLASS"), kErrorSuccess);

  Recorder refusing;
  refusing.refuse_create = true;
  EXPECT_EQ(make(refusing, 0), 0u);
  std::uint32_t error = 0;
  CreateWindowParams unknown;
  unknown.class_name = u"Nope";
  EXPECT_EQ(desktop.create_window_ex(unknown, &error), 0u);
  EXPECT_EQ(error, kErrorCannotFindWindowClass);
}

TEST_F(DesktopMessages, ThreadQueueDispatchesAndKeepsWmQuitAsAMessage) {
  Recorder r;
  WindowHandle w = make(r, 0);
  r.got.clear();
  desktop.post_message(w, WM_KEYDOWN, 0x41, 0);
  desktop.post_quit_message(3);
  // A handle that names no window makes the post fail, and the checks below show that nothing was
  // queued for it.
  EXPECT_FALSE(desktop.post_message(0xDEAD0, WM_NULL, 0, 0));
  WindowMessage m;
  ASSERT_TRUE(desktop.peek_message(m, PM_REMOVE));
  desktop.dispatch_message(m);
  ASSERT_TRUE(desktop.peek_message(m, PM_REMOVE));
  // WM_QUIT comes out of peek_message as an ordinary message with the exit code in wparam. It is
  // not dispatched here, so the recorder ends up with the key-down alone.
  EXPECT_EQ(m.message, WM_QUIT);
  EXPECT_EQ(m.wparam, 3u);
  EXPECT_FALSE(desktop.peek_message(m, PM_REMOVE));
  ASSERT_EQ(r.got.size(), 1u);
  EXPECT_EQ(r.got[0].message, WM_KEYDOWN);
  EXPECT_TRUE(desktop.take_thread_messages(kGameThread).empty()) << "another thread's queue is untouched";
}

// TranslateMessage posts the key's character to its window, in the case
// shift gives it; keys without a character post nothing.
TEST_F(DesktopMessages, TranslateMessagePostsTheKeysCharacter) {
  Recorder r;
  WindowHandle w = make(r, 0);
  struct Case {
    int key;
    bool shift;
    std::uintptr_t character;  // 0: none
  } cases[] = {{'H', false, 'h'}, {'H', true, 'H'}, {'7', false, '7'}, {0x0D, false, '\r'},
               {0x20, false, ' '}, {0x08, false, 0x08}, {0x25, false, 0}, {0x70, false, 0}};
  for (const Case& c : cases) {
    if (c.shift) desktop.inject_key(0x10, true);
    // The result is true for arrow and function keys too, which have no character: it tells that
    // the message was a key-down, not that something was posted.
    EXPECT_TRUE(desktop.translate_message(WindowMessage{w, WM_KEYDOWN, std::uintptr_t(c.key), 1}));
    if (c.shift) desktop.inject_key(0x10, false);
    std::vector<WindowMessage> posted;
    // Empties the queue in every round, so a character left from one case cannot be counted in the
    // next.
    WindowMessage m;
    while (desktop.peek_message(m, PM_REMOVE)) posted.push_back(m);
    if (c.character == 0) {
      EXPECT_TRUE(posted.empty()) << c.key;
    } else {
      ASSERT_EQ(posted.size(), 1u) << c.key;
      EXPECT_EQ(posted[0].window, w);
      EXPECT_EQ(posted[0].message, WM_CHAR);
      EXPECT_EQ(posted[0].wparam, c.character) << c.key;
    }
  }
  EXPECT_FALSE(desktop.translate_message(WindowMessage{w, WM_KEYUP, 'H', 1}));
  WindowMessage m;
  EXPECT_FALSE(desktop.peek_message(m, PM_REMOVE));
}

// Keys typed faster than the pump: each key's character is the next message
// after its key-down, ahead of the keys queued behind it. Otherwise the
// Enter that sends a chat line is handled before the last letters arrive.
TEST_F(DesktopMessages, TranslatedCharactersComeBeforeTheKeysQueuedAfterThem) {
  Recorder r;
  WindowHandle w = make(r, 0);
  // Injected keys go to the foreground window, and make() does not activate, so this has to come
  // before the loop. All six key messages are queued before the first peek.
  desktop.set_foreground_window(w);
  for (int key : {int('H'), int('I'), 0x0D}) {
    desktop.inject_key(key, true);
    desktop.inject_key(key, false);
  }
  std::string seen;  // key-downs in upper case, characters as typed
  WindowMessage m;
  // The first peek gives H down, and translating it puts 'h' ahead of H up, so seen becomes "Hh".
  // Appending characters at the back of the queue would give "HI<enter>hi<cr>" instead.
  while (desktop.peek_message(m, PM_REMOVE)) {
    desktop.translate_message(m);
    if (m.message == WM_KEYDOWN) seen += m.wparam == 0x0D ? std::string("<enter>") : std::string(1, char(m.wparam));
    if (m.message == WM_CHAR) seen += m.wparam == '\r' ? std::string("<cr>") : std::string(1, char(m.wparam));
  }
  EXPECT_EQ(seen, "HhIi<enter><cr>");
}

// Which window gets a click over the game, by the covering window's style and
// hit-test answer: only layered + transparent lets it through across threads.
TEST_F(DesktopMessages, ClicksReachTheGameOnlyThroughALayeredTransparentWindow) {
  struct Case {
    const char* name;
    std::uint32_t ex_style;
    std::intptr_t hit_test;
    bool game_gets_click;
  } cases[] = {
      {"layered transparent", kExStyleLayered | kExStyleTransparent | kExStyleNoActivate, HTTRANSPARENT, true},
      {"layered transparent, client hit", kExStyleLayered | kExStyleTransparent, HTCLIENT, true},
      {"HTTRANSPARENT across threads stays", kExStyleLayered, HTTRANSPARENT, false},
      {"plain client", 0, HTCLIENT, false},
  };
  for (const auto& c : cases) {
    Recorder r;
    r.hit_test = c.hit_test;
    // Keeps the click from activating the overlay, so the rows differ in routing alone.
    r.mouse_activate = MA_NOACTIVATE;
    WindowHandle overlay = make(r, c.ex_style);
    // Both queues are emptied after the overlay is created, so what is found after the click was
    // caused by the click.
    desktop.take_thread_messages(current_thread_id());
    game_messages();
    WindowHandle target = desktop.inject_mouse({100, 100}, WM_LBUTTONDOWN);
    EXPECT_EQ(target == game, c.game_gets_click) << c.name;
    auto got = game_messages();
    EXPECT_EQ(!got.empty() && got.back() == WM_LBUTTONDOWN, c.game_gets_click) << c.name;
    desktop.destroy_window(overlay);
  }
}

TEST_F(DesktopMessages, HitTestTransparentPassesToAWindowOfTheSameThread) {
  Recorder below, above;
  // Both windows belong to the test's thread, so HTTRANSPARENT hands the mouse on to the next one
  // below. The third row of the test above shows the same answer failing to reach another thread's
  // window.
  above.hit_test = HTTRANSPARENT;
  WindowHandle lower = make(below, 0);
  WindowHandle upper = make(above, 0);
  desktop.bring_window_to_top(upper);
  EXPECT_EQ(desktop.inject_mouse({10, 10}, WM_MOUSEMOVE), lower);
}

TEST_F(DesktopMessages, ActivationFollowsMouseActivateAndNoActivate) {
  struct Case {
    std::uint32_t ex_style;
    std::intptr_t answer;
    bool activated;
    bool click_posted;
  } cases[] = {
      {0, MA_ACTIVATE, true, true},
      {0, MA_NOACTIVATE, false, true},
      {0, MA_ACTIVATEANDEAT, true, false},
      {kExStyleNoActivate, MA_ACTIVATE, false, true},
  };
  for (const auto& c : cases) {
    // Gives the foreground back to the game in each round; otherwise a window activated earlier
    // could blur the result. MA_ACTIVATEANDEAT activates but drops the click, and the no-activate
    // style wins over an MA_ACTIVATE answer.
    desktop.activate_as_user(game);
    Recorder r;
    r.mouse_activate = c.answer;
    WindowHandle w = make(r, c.ex_style);
    desktop.take_thread_messages(current_thread_id());
    desktop.inject_mouse({5, 5}, WM_LBUTTONDOWN);
    EXPECT_EQ(desktop.foreground_window() == w, c.activated) << c.answer;
    bool posted = false;
    for (const auto& m : desktop.take_thread_messages(current_thread_id())) posted |= m.message == WM_LBUTTONDOWN;
    EXPECT_EQ(posted, c.click_posted) << c.answer;
    desktop.destroy_window(w);
  }
}

TEST_F(DesktopMessages, CaptureTakesAllMouseInputInClientCoordinates) {
  Recorder r;
  WindowHandle w = make(r, 0, {100, 100, 300, 300});
  desktop.set_capture(w);
  // The point lies outside the window, whose rectangle ends at 300, 300, yet capture sends it
  // there. Relative to the corner at 100, 100 it becomes 700 - 100 = 600 and 500 - 100 = 400.
  EXPECT_EQ(desktop.inject_mouse({700, 500}, WM_MOUSEMOVE), w);
  auto got = desktop.take_thread_messages(current_thread_id());
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(low_word(std::uintptr_t(got.back().lparam)), 600);
  EXPECT_EQ(high_word(std::uintptr_t(got.back().lparam)), 400);
  desktop.release_capture();
  EXPECT_EQ(desktop.inject_mouse({700, 500}, WM_MOUSEMOVE), game);
}

TEST_F(DesktopMessages, ForegroundLockNeedsTheForegroundThreadOrAnAttachment) {
  Recorder r;
  WindowHandle w = make(r, 0);
  desktop.activate_as_user(game);
  desktop.lock_foreground(true);
  EXPECT_FALSE(desktop.set_foreground_window(w));
  EXPECT_EQ(desktop.set_focus(game), 0u) << "another thread's window";
  // Attaching joins this thread's input to that of the foreground thread, and the request refused
  // above is now granted and moves the focus as well. A thread cannot be attached to itself, as
  // the last check shows.
  EXPECT_TRUE(desktop.attach_thread_input(current_thread_id(), kGameThread, true));
  EXPECT_TRUE(desktop.set_foreground_window(w));
  EXPECT_EQ(desktop.foreground_window(), w);
  EXPECT_EQ(desktop.focus(), w);
  EXPECT_TRUE(desktop.attach_thread_input(current_thread_id(), kGameThread, false));
  EXPECT_FALSE(desktop.attach_thread_input(current_thread_id(), current_thread_id(), true));
}

TEST_F(DesktopMessages, OwnedWindowStaysAboveAndHidesWithItsOwner) {
  Recorder r;
  WindowHandle w = make(r, kExStyleNoActivate);
  // Setting this index on an existing window changes its owner. Activating the game then raises
  // it, but the owned window has to stay in front.
  desktop.set_window_long_ptr(w, GWLP_HWNDPARENT, std::intptr_t(game));
  desktop.activate_as_user(game);
  auto order = desktop.windows();
  EXPECT_EQ(order.front(), w) << "owned above its owner";
  desktop.set_minimised(game, true);
  EXPECT_FALSE(desktop.window_info(w)->visible);
  desktop.set_minimised(game, false);
  EXPECT_TRUE(desktop.window_info(w)->visible);
}

TEST_F(DesktopMessages, SetWindowPosFlagsMoveSizeAndReportTheClientSize) {
  Recorder r;
  WindowHandle w = make(r, kExStyleNoActivate);
  r.got.clear();
  desktop.activate_as_user(game);
  EXPECT_TRUE(desktop.set_window_pos_ex(w, 0, 10, 20, 640, 480, SWP_NOACTIVATE | SWP_NOOWNERZORDER));
  // Width and height are added to the position: 10 + 640 = 650 and 20 + 480 = 500. The WM_SIZE
  // that follows carries the client size, here equal to the whole popup.
  EXPECT_EQ(desktop.window_info(w)->rect, (WindowRect{10, 20, 650, 500}));
  EXPECT_EQ(desktop.foreground_window(), game);
  ASSERT_FALSE(r.got.empty());
  EXPECT_EQ(r.got.back().message, WM_SIZE);
  EXPECT_EQ(r.got.back().lparam, make_lparam(640, 480));
  r.got.clear();
  // With these flags the zero position and size must be ignored, the frame change counted once and
  // no WM_SIZE sent.
  EXPECT_TRUE(desktop.set_window_pos_ex(w, 0, 0, 0, 0, 0, 0x37));
  EXPECT_EQ(desktop.window_info(w)->rect, (WindowRect{10, 20, 650, 500})) << "no move, no size";
  EXPECT_EQ(desktop.frame_changes(w), 1u);
  for (const auto& m : r.got) EXPECT_NE(m.message, WM_SIZE);
}

TEST_F(DesktopMessages, MouseLeaveIsPostedOnceWhenTheCursorLeaves) {
  Recorder r;
  WindowHandle w = make(r, 0, {0, 0, 100, 100});
  desktop.inject_mouse({50, 50}, WM_MOUSEMOVE);
  // One request gives at most one WM_MOUSELEAVE. The first move outside uses it up, so the second
  // move must not post another.
  EXPECT_TRUE(desktop.track_mouse_leave(w));
  desktop.take_thread_messages(current_thread_id());
  desktop.inject_mouse({400, 400}, WM_MOUSEMOVE);
  desktop.inject_mouse({410, 400}, WM_MOUSEMOVE);
  int leaves = 0;
  for (const auto& m : desktop.take_thread_messages(current_thread_id())) leaves += m.message == WM_MOUSELEAVE;
  EXPECT_EQ(leaves, 1);
}

TEST_F(DesktopMessages, ClipboardOwnsItsBlocksAndNeedsToBeOpen) {
  // Six bytes hold 'h', 'i' and the terminating zero, two bytes each.
  std::uintptr_t block = desktop.global_alloc(GMEM_FIXED, 6);
  std::memcpy(desktop.global_lock(block), u"hi", 6);
  desktop.global_unlock(block);
  EXPECT_EQ(desktop.set_clipboard_data(CF_UNICODETEXT, block), 0u) << "not open";
  ASSERT_TRUE(desktop.open_clipboard(game));
  EXPECT_FALSE(desktop.open_clipboard(game)) << "already open";
  EXPECT_TRUE(desktop.empty_clipboard());
  EXPECT_EQ(desktop.set_clipboard_data(CF_UNICODETEXT, block), block);
  // global_free returns 0 on success and the block itself on failure. Once set_clipboard_data
  // succeeds, the caller may no longer free the block.
  EXPECT_EQ(desktop.global_free(block), block) << "the clipboard owns it now";
  EXPECT_EQ(desktop.get_clipboard_data(CF_UNICODETEXT), block);
  EXPECT_EQ(desktop.global_size(block), 6u);
  EXPECT_TRUE(desktop.close_clipboard());
  EXPECT_EQ(desktop.get_clipboard_data(CF_UNICODETEXT), 0u) << "closed";
}

TEST_F(DesktopMessages, ScriptedImeReportsBytesAndCompletesOnNotify) {
  Recorder r;
  WindowHandle w = make(r, 0);
  desktop.take_thread_messages(current_thread_id());
  desktop.ime_compose(w, u"\u304b\u306a", 1);
  std::uintptr_t imc = desktop.imm_get_context(w);
  ASSERT_NE(imc, 0u);
  // A null buffer asks for the size, given in bytes: two UTF-16 units make 4. The cursor position
  // is counted in characters, so it is 1.
  EXPECT_EQ(desktop.imm_get_composition_string(imc, GCS_COMPSTR, nullptr, 0), 4);
  EXPECT_EQ(desktop.imm_get_composition_string(imc, GCS_CURSORPOS, nullptr, 0), 1);
  EXPECT_TRUE(desktop.imm_notify_ime(imc, NI_COMPOSITIONSTR, CPS_COMPLETE, 0));
  EXPECT_EQ(desktop.ime_state(w).result, u"\u304b\u306a");
  EXPECT_TRUE(desktop.imm_release_context(w, imc));
  // Each context obtained must be released; this count returns to 0 when the calls balance.
  EXPECT_EQ(desktop.ime_contexts_outstanding(), 0);
  std::vector<std::uint32_t> got;
  for (const auto& m : desktop.take_thread_messages(current_thread_id())) got.push_back(m.message);
  EXPECT_EQ(got, (std::vector<std::uint32_t>{WM_IME_STARTCOMPOSITION, WM_IME_COMPOSITION, WM_IME_COMPOSITION,
                                             WM_IME_ENDCOMPOSITION}));
}

TEST_F(DesktopMessages, DpiAwarenessOnceAndWindowDpiDefaultsTo96) {
  Recorder r;
  WindowHandle w = make(r, 0);
  EXPECT_EQ(desktop.dpi_for_window(w), 96u);
  EXPECT_EQ(desktop.dpi_for_window(0), 0u);
  EXPECT_TRUE(desktop.set_process_dpi_awareness_context(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2));
  EXPECT_FALSE(desktop.set_process_dpi_awareness_context(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2));
  r.got.clear();
  desktop.set_window_dpi(w, 144);
  // The recorder has the message without any peek or dispatch, so WM_DPICHANGED is sent straight
  // to the procedure and not posted.
  ASSERT_EQ(r.got.size(), 1u);
  EXPECT_EQ(r.got[0].message, WM_DPICHANGED);
  EXPECT_EQ(desktop.dpi_for_window(w), 144u);
}

TEST(ProcessDesktop, SetDesktopReplacesTheDefaultUntilReset) {
  FakeDesktop mine;
  Desktop* before = &desktop();
  set_desktop(mine);
  EXPECT_EQ(&desktop(), &mine);
  // Must run before mine goes out of scope, since set_desktop leaves the process pointing at this
  // local object.
  reset_desktop();
  EXPECT_EQ(&desktop(), before);
}

}  // namespace
}  // namespace Brask::Platform
