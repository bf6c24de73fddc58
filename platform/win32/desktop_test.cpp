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

}  // namespace
}  // namespace Brask::Platform
