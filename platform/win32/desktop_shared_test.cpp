#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "platform/win32/desktop.h"
#include "platform/win32/process.h"
#include "platform/win32/test_temp_folder.h"

namespace Brask::Platform {
namespace {

WindowInfo game_window(std::uint32_t pid, std::uint32_t thread) {
  WindowInfo info;
  info.process_id = pid;
  info.thread_id = thread;
  info.class_name = u"DravikWindow";
  info.rect = {0, 0, 800, 600};
  info.visible = true;
  return info;
}

TEST(SharedFileDesktop, TwoOpenersSeeOneDesktop) {
  TempFolder folder;
  const std::string file = (folder.path / "desktop").string();
  SharedFileDesktop a(file), b(file);
  ASSERT_TRUE(a.ok());
  WindowHandle w = a.create_window(game_window(4242, 77));
  ASSERT_NE(w, 0u);
  EXPECT_EQ(b.windows(), std::vector<WindowHandle>{w});
  EXPECT_TRUE(b.set_property(w, u"Brask.GuiCursor.Shape.v1", 32649));
  EXPECT_EQ(a.get_property(w, u"brask.guicursor.shape.v1"), 32649);
  EXPECT_TRUE(b.set_foreground_window(w));
  EXPECT_EQ(a.foreground_window(), w);
  WindowHandle second = b.create_window(game_window(4242, 77));
  EXPECT_NE(second, w) << "handles stay unique across openers";
  EXPECT_EQ(a.set_capture(w), 0u);
  EXPECT_EQ(b.capture(), w);
  EXPECT_EQ(b.show_cursor(false), -1);
  EXPECT_EQ(a.show_cursor(true), 0);
}

TEST(SharedFileDesktop, AnotherProcessSeesWindowsAndItsPostsLandInTheQueue) {
  TempFolder folder;
  const std::string file = (folder.path / "desktop").string();
  SharedFileDesktop parent(file);
  WindowInfo mine = game_window(current_process_id(), current_thread_id());
  WindowHandle w = parent.create_window(mine);
  const pid_t child = ::fork();
  if (child == 0) {
    SharedFileDesktop other(file);
    bool ok = other.is_window(w) && other.window_info(w)->process_id == std::uint32_t(::getppid());
    ok = ok && other.post_message(w, WM_KEYDOWN, 0x54, 0);
    WindowInfo theirs = game_window(std::uint32_t(::getpid()), 99);
    theirs.class_name = u"Child";
    ok = ok && other.create_window(theirs) != 0;
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  WindowMessage m;
  ASSERT_TRUE(parent.peek_message(m, PM_REMOVE));
  EXPECT_EQ(m.window, w);
  EXPECT_EQ(m.message, WM_KEYDOWN);
  auto order = parent.windows();
  ASSERT_EQ(order.size(), 2u);
  EXPECT_EQ(parent.window_info(order.front())->class_name, u"Child");
}

TEST(SharedFileDesktop, ADamagedFileKeepsTheLastStateAndIsRewritten) {
  TempFolder folder;
  const std::string file = (folder.path / "desktop").string();
  SharedFileDesktop a(file);
  WindowHandle w = a.create_window(game_window(4242, 77));
  for (const char* damage : {"99\n{\"windows\":[{\"handle\":\"x\"}]}", "100\nnot json", "101\n[1,2]"}) {
    { std::ofstream(file, std::ios::trunc) << damage; }
    EXPECT_TRUE(a.is_window(w)) << damage;
    EXPECT_TRUE(a.set_title(w, u"again")) << damage;
  }
  SharedFileDesktop b(file);
  std::ifstream in(file);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(b.is_window(w)) << "the next write repaired the file: " << text.substr(0, 200);
}

}  // namespace
}  // namespace Brask::Platform
