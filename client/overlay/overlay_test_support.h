// A fake desktop, process table, clock and keyboard installed for one test,
// with a game window of a fake game process and a resource folder.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "client/overlay/recording_renderer.h"
#include "client/overlay/rmlui_overlay.h"
#include "platform/win32/clock.h"
#include "platform/win32/desktop.h"
#include "platform/win32/key_state.h"
#include "platform/win32/process.h"
#include "platform/win32/test_temp_folder.h"

namespace Brask::Overlay::Testing {

// The fixture registers only kGamePid in the process table; kOtherPid is an id that is distinct
// from it.
inline constexpr std::uint32_t kGamePid = 5150;
inline constexpr std::uint32_t kGameThread = 5151;
inline constexpr std::uint32_t kOtherPid = 6160;

// The ids box and line must match those that chat() passes to register_chat.
inline constexpr char kChatRml[] =
    "<rml><head></head><body><div id=\"box\"><div id=\"messages\"></div>"
    "<input id=\"line\" type=\"text\"/><button id=\"send\"><span>Send</span></button></div></body></rml>";
inline constexpr char kFormRml[] =
    "<rml><head></head><body><div id=\"panel\"><p class=\"x\">plain</p></div>"
    "<input id=\"name\" type=\"text\" value=\"ann\"/></body></rml>";

// Installs the fakes for each test and offers helpers to start an overlay and drive it. A test
// calls start(), or fills overlay itself, before using tap(), overlay_visible() or recorder(),
// which all dereference it.
class OverlayFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    Platform::set_desktop(desktop);
    Platform::set_clock_source(clock);
    Platform::set_key_state(keys);
    Platform::set_process_table(processes);
    clock.advance_ms(1'000'000);
    processes.add(kGamePid, {});
    // The client area is inset 8 at the left, right and bottom and 30 at the top, so code that
    // mixes up the two rectangles gives visibly different numbers.
    game = make_window(kGamePid, kGameThread, u"DravikWindow", {100, 50, 1380, 810}, Platform::WindowRect{108, 80, 1372, 802});
    desktop.activate_as_user(game);
    write("ui/chat.rml", kChatRml);
    write("ui/form.rml", kFormRml);
  }
  void TearDown() override {
    // The overlay goes first, while the fakes it was running on are still installed.
    overlay.reset();
    Platform::reset_process_table();
    Platform::reset_key_state();
    Platform::reset_clock_source();
    Platform::reset_desktop();
  }

  Platform::WindowHandle make_window(std::uint32_t pid, std::uint32_t thread, std::u16string cls,
                                     Platform::WindowRect rect, std::optional<Platform::WindowRect> client = {}) {
    Platform::WindowInfo info;
    info.process_id = pid;
    info.thread_id = thread;
    info.class_name = std::move(cls);
    info.rect = rect;
    info.client = client;
    info.visible = true;
    return desktop.create_window(info);
  }
  void write(const std::string& relative, const std::string& text) {
    auto path = resources.path / relative;
    std::filesystem::create_directories(path.parent_path());
    // Binary mode keeps newline bytes unchanged, which image data needs. The temporary stream
    // closes at the end of the statement, so the file is complete on return.
    std::ofstream(path, std::ios::binary) << text;
  }
  RmlUiOverlay& start(bool borderless = false) {
    overlay = std::make_unique<RmlUiOverlay>(kGamePid, borderless, recording_renderer_factory());
    // The handlers are set before initialize(), so nothing reported during start-up is lost.
    // Events are joined with bars, in argument order, for easy comparison.
    overlay->set_gui_event_handler([this](const std::string& e, const std::string& r, const std::string& d,
                                          const std::string& el, const std::string& v) {
      events.push_back(e + "|" + r + "|" + d + "|" + el + "|" + v);
    });
    overlay->set_chat_state_handler([this](bool open) { chat_states.push_back(open); });
    overlay->set_input_state_handler([this](bool active) { input_states.push_back(active); });
    // EXPECT is used because ASSERT returns without a value, which a function returning a
    // reference cannot do.
    EXPECT_TRUE(overlay->initialize());
    return *overlay;
  }
  // Loads and registers the chat, with the hotkey on.
  std::uint64_t chat(RmlUiOverlay& o) {
    o.set_chat_hotkey_enabled(true);
    std::uint64_t doc = o.load_document("res", resources.path, "ui/chat.rml");
    EXPECT_NE(doc, 0u);
    EXPECT_TRUE(o.register_chat("res", doc, "box", "line"));
    return doc;
  }
  // Pumping after each change lets the overlay see the key down and then up; with a single pump at
  // the end it would find the key already released.
  void tap(int vk) {
    keys.press(vk);
    overlay->pump();
    keys.release(vk);
    overlay->pump();
  }
  bool overlay_visible() {
    auto info = desktop.window_info(overlay->window());
    return info && info->visible;
  }
  // The cast is unchecked and valid only for an overlay made by start(), which uses the recording
  // renderer.
  RecordingRenderer& recorder() { return *static_cast<RecordingRenderer*>(overlay->renderer()); }

  Platform::FakeDesktop desktop;
  Platform::FakeClock clock;
  Platform::FakeKeyState keys;
  Platform::FakeProcessTable processes;
  Platform::TempFolder resources;
  Platform::WindowHandle game = 0;
  std::unique_ptr<RmlUiOverlay> overlay;
  std::vector<std::string> events;
  std::vector<bool> chat_states;
  std::vector<bool> input_states;
};

}  // namespace Brask::Overlay::Testing
