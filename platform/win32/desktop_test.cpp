#include "platform/win32/desktop.h"

#include <gtest/gtest.h>

namespace Brask::Platform {
namespace {

WindowInfo overlay_window() {
  WindowInfo info;
  info.process_id = 42;
  info.thread_id = 7;
  info.class_name = u"Brask-RmlUi-DX12-Overlay";
  info.title = u"Kvo Multiplayer UI";
  info.rect = {0, 0, 1280, 720};
  info.tool_window = true;
  return info;
}

TEST(FakeDesktop, WindowsKeepTheirAttributesAndFrontToBackOrder) {
  FakeDesktop desktop;
  WindowInfo game_info;
  game_info.process_id = 9;
  game_info.thread_id = 1;
  game_info.class_name = u"Game";
  WindowHandle game = desktop.create_window(game_info);
  WindowHandle overlay = desktop.create_window(overlay_window());
  ASSERT_NE(game, 0u);
  ASSERT_NE(overlay, game);
  EXPECT_EQ(desktop.windows(), (std::vector<WindowHandle>{overlay, game}));
  EXPECT_TRUE(desktop.set_foreground_window(game));
  EXPECT_EQ(desktop.foreground_window(), game);
  EXPECT_EQ(desktop.windows().front(), game);

  EXPECT_TRUE(desktop.set_owner(overlay, game));
  EXPECT_FALSE(desktop.set_owner(overlay, overlay)) << "a window cannot own itself";
  EXPECT_FALSE(desktop.set_owner(overlay, 0xDEAD));
  EXPECT_TRUE(desktop.set_visible(overlay, true));
  EXPECT_TRUE(desktop.set_minimised(overlay, true));
  EXPECT_TRUE(desktop.set_rect(overlay, {10, 20, 110, 220}));
  auto info = desktop.window_info(overlay);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->process_id, 42u);
  EXPECT_EQ(info->thread_id, 7u);
  EXPECT_EQ(info->class_name, u"Brask-RmlUi-DX12-Overlay");
  EXPECT_EQ(info->owner, game);
  EXPECT_TRUE(info->visible && info->minimised && info->tool_window);
  EXPECT_EQ(info->rect, (WindowRect{10, 20, 110, 220}));

  // Destroying the owner leaves no dangling owner and no foreground window.
  EXPECT_TRUE(desktop.destroy_window(game));
  EXPECT_FALSE(desktop.is_window(game));
  EXPECT_EQ(desktop.foreground_window(), 0u);
  EXPECT_EQ(desktop.window_info(overlay)->owner, 0u);
  EXPECT_FALSE(desktop.set_visible(game, true));
  EXPECT_FALSE(desktop.window_info(game));
}

TEST(FakeDesktop, PropertiesAreIntegersByCaseInsensitiveName) {
  FakeDesktop desktop;
  WindowHandle w = desktop.create_window(overlay_window());
  EXPECT_EQ(desktop.get_property(w, u"Brask.GuiCursor.Shape.v1"), 0) << "missing reads as 0";
  EXPECT_TRUE(desktop.set_property(w, u"Brask.GuiCursor.GameProcess.v1", 1234));
  EXPECT_TRUE(desktop.set_property(w, u"Brask.GuiCursor.Shape.v1", 32649));
  EXPECT_EQ(desktop.get_property(w, u"brask.guicursor.shape.V1"), 32649);
  EXPECT_EQ(desktop.remove_property(w, u"Brask.GuiCursor.Shape.v1"), 32649);
  EXPECT_EQ(desktop.remove_property(w, u"Brask.GuiCursor.Shape.v1"), 0);
  EXPECT_EQ(desktop.get_property(w, u"Brask.GuiCursor.GameProcess.v1"), 1234) << "other property stays";
  EXPECT_FALSE(desktop.set_property(0xDEAD, u"x", 1));
  EXPECT_EQ(desktop.get_property(0xDEAD, u"x"), 0);

  desktop.fail_set_property(true);
  EXPECT_FALSE(desktop.set_property(w, u"Brask.GuiCursor.Shape.v1", 32512));
  EXPECT_EQ(desktop.get_property(w, u"Brask.GuiCursor.Shape.v1"), 0);
}

TEST(FakeDesktop, CloseRequestsAreQueuedNotDestroying) {
  FakeDesktop desktop;
  WindowHandle w = desktop.create_window(overlay_window());
  EXPECT_TRUE(desktop.post_close(w));
  EXPECT_TRUE(desktop.post_close(w));
  EXPECT_TRUE(desktop.is_window(w));
  EXPECT_EQ(desktop.take_close_requests(w), 2u);
  EXPECT_EQ(desktop.take_close_requests(w), 0u);
  EXPECT_FALSE(desktop.post_close(0xDEAD));
}

TEST(FakeDesktop, OnlySystemCursorIdsLoadAndSetCursorReturnsPrevious) {
  FakeDesktop desktop;
  for (std::uint32_t id : {kCursorArrow, kCursorTextBeam, kCursorCross, kCursorDiagonalResize,
                           kCursorMove, kCursorUnavailable, kCursorHand}) {
    CursorHandle c = desktop.load_cursor(id);
    EXPECT_NE(c, 0u) << id;
    EXPECT_EQ(FakeDesktop::cursor_id_of(c), id);
  }
  for (std::uint32_t id : {0u, 32514u, 32650u, 32511u}) EXPECT_EQ(desktop.load_cursor(id), 0u) << id;

  CursorHandle arrow = desktop.load_cursor(kCursorArrow);
  CursorHandle hand = desktop.load_cursor(kCursorHand);
  EXPECT_EQ(desktop.set_cursor(arrow), 0u);
  EXPECT_EQ(desktop.set_cursor(hand), arrow);
  EXPECT_EQ(desktop.current_cursor(), hand);
  EXPECT_EQ(desktop.set_cursor_calls(), 2u);
}

TEST(FakeDesktop, ClientAreaFollowsMovesAndNearestMonitorIsFound) {
  FakeDesktop desktop;
  desktop.set_monitors({{0, 0, 1920, 1080}, {1920, 0, 4480, 1440}});
  WindowInfo game_info;
  game_info.process_id = 9;
  game_info.rect = {100, 100, 916, 739};
  game_info.client = WindowRect{108, 131, 908, 731};  // frame and title bar around 800 by 600
  game_info.style = kStyleOverlappedWindow;
  WindowHandle game = desktop.create_window(game_info);
  WindowHandle overlay = desktop.create_window(overlay_window());
  EXPECT_EQ(desktop.client_rect(game), (WindowRect{108, 131, 908, 731}));
  EXPECT_EQ(desktop.client_rect(overlay), (WindowRect{0, 0, 1280, 720})) << "a popup is all client";
  EXPECT_FALSE(desktop.client_rect(0x1));

  // Moved onto the second monitor, the frame insets stay.
  ASSERT_TRUE(desktop.set_window_pos(game, {2000, 50, 2816, 689}, false));
  EXPECT_EQ(desktop.client_rect(game), (WindowRect{2008, 81, 2808, 681}));
  EXPECT_EQ(desktop.windows().front(), overlay) << "no z-order change without to_top";
  EXPECT_EQ(desktop.monitor_rect(game), (WindowRect{1920, 0, 4480, 1440}));
  // Off every monitor: the nearest one.
  ASSERT_TRUE(desktop.set_rect(game, {-900, 10, -100, 610}));
  EXPECT_EQ(desktop.monitor_rect(game), (WindowRect{0, 0, 1920, 1080}));

  ASSERT_TRUE(desktop.set_window_style(game, false, kStylePopup));
  EXPECT_EQ(desktop.window_style(game, false), kStylePopup);
  ASSERT_TRUE(desktop.set_window_style(overlay, true, 0x080800A0u));
  EXPECT_EQ(desktop.window_style(overlay, true), 0x080800A0u);
  EXPECT_TRUE(desktop.window_info(overlay)->tool_window);
  ASSERT_TRUE(desktop.set_window_pos(game, {0, 0, 10, 10}, true));
  EXPECT_EQ(desktop.windows().front(), game);
}

TEST(FakeDesktop, ShowActivatesOnlyWhenAskedAndClassesCaptureAndCursorCounterHold) {
  FakeDesktop desktop;
  WindowInfo game_info;
  game_info.process_id = 9;
  game_info.visible = true;
  WindowHandle game = desktop.create_window(game_info);
  WindowHandle overlay = desktop.create_window(overlay_window());
  ASSERT_TRUE(desktop.set_foreground_window(game));

  ASSERT_TRUE(desktop.show_window(overlay, ShowCommand::kShowNoActivate));
  EXPECT_TRUE(desktop.window_info(overlay)->visible);
  EXPECT_EQ(desktop.foreground_window(), game);
  ASSERT_TRUE(desktop.show_window(overlay, ShowCommand::kShow));
  EXPECT_EQ(desktop.foreground_window(), overlay);
  ASSERT_TRUE(desktop.show_window(overlay, ShowCommand::kHide));
  EXPECT_FALSE(desktop.window_info(overlay)->visible);
  EXPECT_EQ(desktop.foreground_window(), 0u);

  EXPECT_EQ(desktop.set_capture(overlay), 0u);
  EXPECT_EQ(desktop.capture(), overlay);
  EXPECT_EQ(desktop.set_capture(game), overlay);
  EXPECT_TRUE(desktop.release_capture());
  EXPECT_EQ(desktop.capture(), 0u);
  desktop.set_capture(overlay);
  desktop.destroy_window(overlay);
  EXPECT_EQ(desktop.capture(), 0u) << "a destroyed window holds no capture";

  // A class registered twice reports that it exists; after unregistering it
  // can be registered again.
  EXPECT_EQ(desktop.register_window_class(u"Brask-RmlUi-DX12-Overlay"), 0u);
  EXPECT_EQ(desktop.register_window_class(u"brask-rmlui-dx12-overlay"), kErrorClassAlreadyExists);
  EXPECT_EQ(desktop.unregister_window_class(u"Brask-RmlUi-DX12-Overlay"), 0u);
  EXPECT_EQ(desktop.unregister_window_class(u"Brask-RmlUi-DX12-Overlay"), kErrorClassDoesNotExist);
  EXPECT_EQ(desktop.register_window_class(u"Brask-RmlUi-DX12-Overlay"), 0u);

  // Every show is undone by one hide.
  EXPECT_EQ(desktop.show_cursor(true), 1);
  EXPECT_EQ(desktop.show_cursor(true), 2);
  EXPECT_EQ(desktop.show_cursor(false), 1);
  EXPECT_EQ(desktop.show_cursor(false), 0);
  EXPECT_EQ(desktop.show_cursor(false), -1);
}

}  // namespace
}  // namespace Brask::Platform
