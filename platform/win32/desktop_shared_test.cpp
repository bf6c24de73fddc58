#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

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

std::string file_text(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(SharedFileDesktop, TwoOpenersSeeOneDesktop) {
  TempFolder folder;
  const std::string file = (folder.path / "desktop").string();
  SharedFileDesktop a(file), b(file);
  ASSERT_TRUE(a.ok());
  WindowHandle w = a.create_window(game_window(current_process_id(), 77));
  ASSERT_NE(w, 0u);
  EXPECT_EQ(b.windows(), std::vector<WindowHandle>{w});
  EXPECT_TRUE(b.set_property(w, u"Brask.GuiCursor.Shape.v1", 32649));
  EXPECT_EQ(a.get_property(w, u"brask.guicursor.shape.v1"), 32649);
  EXPECT_TRUE(b.set_foreground_window(w));
  EXPECT_EQ(a.foreground_window(), w);
  WindowHandle second = b.create_window(game_window(current_process_id(), 77));
  EXPECT_NE(second, w) << "handles stay unique across openers";
  EXPECT_EQ(a.set_capture(w), 0u);
  EXPECT_EQ(b.capture(), w);
  EXPECT_EQ(b.show_cursor(false), -1);
  EXPECT_EQ(a.show_cursor(true), 0);
  // A state that shrinks leaves no bytes of the longer one behind.
  EXPECT_TRUE(a.destroy_window(second));
  EXPECT_EQ(b.windows(), std::vector<WindowHandle>{w});
  SharedFileDesktop c(file);
  EXPECT_EQ(c.windows(), std::vector<WindowHandle>{w});
  const std::string text = file_text(file);
  EXPECT_EQ(text.find(std::to_string(second)), std::string::npos) << text;
}

TEST(SharedFileDesktop, AnotherProcessSeesWindowsItsPostsLandAndItsWindowsGoWithIt) {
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
    const WindowHandle child_window = other.create_window(theirs);
    ok = ok && child_window != 0 && other.windows().front() == child_window;
    // It leaves its window visible, in the foreground and capturing, as a killed overlay does.
    ok = ok && other.set_foreground_window(child_window) && other.set_capture(child_window) == 0;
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
  // The ended process's window is gone, with its capture, for every opener; the
  // foreground went to the next window that can take it.
  EXPECT_EQ(parent.windows(), std::vector<WindowHandle>{w});
  EXPECT_EQ(parent.foreground_window(), w);
  EXPECT_EQ(parent.capture(), 0u);
  SharedFileDesktop later(file);
  EXPECT_EQ(later.windows(), std::vector<WindowHandle>{w});
  EXPECT_EQ(later.capture(), 0u);
}

// A process that ends while nothing on the desktop changes: its window goes
// at the next look, which comes a tenth of a second after the last, and the
// file is written without it.
TEST(SharedFileDesktop, AWindowOfAProcessThatEndedQuietlyGoesAtTheNextLook) {
  TempFolder folder;
  const std::string file = (folder.path / "desktop").string();
  double now_ms = 1000;
  SharedFileDesktop parent(file, [&] { return now_ms; });
  const WindowHandle w = parent.create_window(game_window(current_process_id(), current_thread_id()));
  int ready[2], go[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(go), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    SharedFileDesktop other(file);
    const bool ok = other.create_window(game_window(std::uint32_t(::getpid()), 99)) != 0;
    char c = ok ? 'y' : 'n';
    if (::write(ready[1], &c, 1) != 1 || ::read(go[0], &c, 1) != 1) ::_exit(2);
    ::_exit(ok ? 0 : 1);
  }
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  EXPECT_EQ(c, 'y');
  ASSERT_EQ(parent.windows().size(), 2u) << "the live child's window stays";
  ASSERT_EQ(::write(go[1], "g", 1), 1);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  for (int fd : {ready[0], ready[1], go[0], go[1]}) ::close(fd);
  now_ms += 99;
  EXPECT_EQ(parent.windows().size(), 2u) << "not looked at again within a tenth of a second";
  now_ms += 1;
  EXPECT_EQ(parent.windows(), std::vector<WindowHandle>{w});
  const std::string text = file_text(file);
  EXPECT_EQ(text.find("\"pid\":" + std::to_string(child)), std::string::npos) << "the file still holds it: " << text;
}

// A process that has exited but is not yet reaped runs no thread: its windows
// go as the system destroys them, though its id is still taken.
TEST(SharedFileDesktop, AWindowOfAnExitedButUnreapedProcessGoes) {
  TempFolder folder;
  const std::string file = (folder.path / "desktop").string();
  double now_ms = 1000;
  SharedFileDesktop parent(file, [&] { return now_ms; });
  const WindowHandle w = parent.create_window(game_window(current_process_id(), current_thread_id()));
  const pid_t child = ::fork();
  if (child == 0) {
    SharedFileDesktop other(file);
    ::_exit(other.create_window(game_window(std::uint32_t(::getpid()), 99)) != 0 ? 0 : 1);
  }
  // Waits for its exit without reaping it.
  siginfo_t info{};
  ASSERT_EQ(::waitid(P_PID, id_t(child), &info, WEXITED | WNOWAIT), 0);
  EXPECT_EQ(info.si_status, 0);
  ASSERT_EQ(::kill(child, 0), 0) << "the exited child still holds its id";
  now_ms += 100;
  EXPECT_EQ(parent.windows(), std::vector<WindowHandle>{w});
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
}

// Windows of live processes stay, whatever their id: this process's, a live
// child's, and one with no process (id 0); one whose id no process can have goes.
TEST(SharedFileDesktop, LiveProcessesKeepTheirWindows) {
  TempFolder folder;
  const std::string file = (folder.path / "desktop").string();
  double now_ms = 1000;
  SharedFileDesktop parent(file, [&] { return now_ms; });
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    char c = 0;
    ::_exit(::read(go[0], &c, 1) == 1 ? 0 : 2);
  }
  const WindowHandle own = parent.create_window(game_window(current_process_id(), current_thread_id()));
  const WindowHandle childs = parent.create_window(game_window(std::uint32_t(child), 99));
  const WindowHandle none = parent.create_window(game_window(0, 0));
  const WindowHandle impossible = parent.create_window(game_window(0xFFFFFFFFu, 98));
  ASSERT_NE(impossible, 0u);
  now_ms += 100;
  SharedFileDesktop other(file);
  EXPECT_EQ(other.windows().size(), 3u);
  for (const WindowHandle w : {own, childs, none}) EXPECT_TRUE(other.is_window(w)) << w;
  EXPECT_FALSE(other.is_window(impossible));
  ASSERT_EQ(::write(go[1], "g", 1), 1);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ::close(go[0]);
  ::close(go[1]);
}

TEST(SharedFileDesktop, ADamagedFileKeepsTheLastStateAndIsRewritten) {
  TempFolder folder;
  const std::string file = (folder.path / "desktop").string();
  SharedFileDesktop a(file);
  WindowHandle w = a.create_window(game_window(current_process_id(), 77));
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

// The game and its runtime read the desktop many times a frame: a read leaves
// the file (generation and state) as it was, and the next change still shows.
TEST(SharedFileDesktop, ReadsLeaveTheFileAsTheyFoundIt) {
  TempFolder folder;
  const std::string file = (folder.path / "desktop").string();
  SharedFileDesktop a(file), b(file);
  WindowHandle w = a.create_window(game_window(current_process_id(), 77));
  a.inject_key('T', true);
  const std::string before = file_text(file);
  EXPECT_EQ(b.windows(), std::vector<WindowHandle>{w});
  EXPECT_EQ(b.foreground_window(), 0u);
  EXPECT_EQ(b.get_property(w, u"none"), 0);
  EXPECT_EQ(b.async_key_state('T'), kKeyDownBit) << "pressed before b first looked";
  EXPECT_TRUE(a.is_window(w));
  EXPECT_EQ(file_text(file), before);
  EXPECT_TRUE(b.set_title(w, u"changed"));
  EXPECT_NE(file_text(file), before);
  EXPECT_EQ(a.window_info(w)->title, u"changed");
}

TEST(SharedFileDesktop, AKeyPressedThroughOneOpenerIsSeenByAnother) {
  TempFolder folder;
  const std::string file = (folder.path / "desktop").string();
  SharedFileDesktop game(file), runtime(file);
  EXPECT_EQ(runtime.async_key_state('T'), 0) << "first look: nothing pressed";
  game.inject_key('T', true);
  EXPECT_EQ(runtime.async_key_state('T'), std::int16_t(kKeyDownBit | kKeyPressedBit));
  EXPECT_EQ(runtime.async_key_state('T'), kKeyDownBit) << "the press was reported once";
  EXPECT_EQ(game.async_key_state('T'), std::int16_t(kKeyDownBit | kKeyPressedBit))
      << "each process has its own since-last-query bit";
  game.inject_key('T', true);  // auto-repeat
  EXPECT_EQ(runtime.async_key_state('T'), kKeyDownBit);
  game.inject_key('T', false);
  EXPECT_EQ(runtime.async_key_state('T'), 0);
  game.inject_key('T', true);
  game.inject_key('T', false);
  EXPECT_EQ(runtime.async_key_state('T'), kKeyPressedBit) << "a tap between two polls is not lost";
  game.inject_key(0x14, true);  // Caps Lock toggles on each press
  game.inject_key(0x14, false);
  EXPECT_EQ(runtime.key_state(0x14), kKeyToggledBit);
  for (int bad : {0, 256, -1, 70000}) {
    game.inject_key(bad, true);
    EXPECT_EQ(runtime.async_key_state(bad), 0) << bad;
    EXPECT_EQ(runtime.key_state(bad), 0) << bad;
  }
}

TEST(SharedFileDesktop, AKeyPressedInAnotherProcessIsSeenHere) {
  TempFolder folder;
  const std::string file = (folder.path / "desktop").string();
  SharedFileDesktop here(file);
  EXPECT_EQ(here.async_key_state(0x56), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    SharedFileDesktop other(file);
    other.inject_key(0x56, true);  // push-to-talk held by the player
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_EQ(here.async_key_state(0x56), std::int16_t(kKeyDownBit | kKeyPressedBit));
}

TEST(SharedFileDesktop, ADamagedOrTruncatedFileKeepsTheLastKeyboard) {
  TempFolder folder;
  const std::string file = (folder.path / "desktop").string();
  SharedFileDesktop a(file);
  a.inject_key('T', true);
  a.inject_key(0x90, true);
  std::string good;
  {
    std::ifstream in(file);
    good.assign((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  ASSERT_NE(good.find("\"keys\""), std::string::npos);
  const std::string body = good.substr(good.find('\n') + 1);
  const std::vector<std::string> damages = {
      "7\n" + body.substr(0, body.size() / 2),                                    // truncated mid-write
      "8\n" + body.substr(0, body.find("\"keys\"")) + "\"keys\":[[300,true,false,1]]}",  // key out of range
      "9\n" + body.substr(0, body.find("\"keys\"")) + "\"keys\":[[84,\"up\",false,1]]}",  // wrong type
      "10\n" + body.substr(0, body.find(",\"keys\"")) + body.substr(body.find(",\"monitors\"")),  // no keyboard
      "11",                                                                        // no state at all
  };
  for (const std::string& damage : damages) {
    { std::ofstream(file, std::ios::trunc) << damage; }
    EXPECT_EQ(a.key_state('T'), std::int16_t(kKeyDownBit | kKeyToggledBit)) << damage;
    EXPECT_EQ(a.key_state(0x90), std::int16_t(kKeyDownBit | kKeyToggledBit)) << damage;
    EXPECT_EQ(a.async_key_state('A'), 0) << damage;
  }
}

TEST(SharedFileDesktop, TheFileCannotMakeUsHoldMoreThanItsBounds) {
  TempFolder folder;
  const std::string file = (folder.path / "desktop").string();
  SharedFileDesktop a(file);
  WindowHandle w = a.create_window(game_window(current_process_id(), 77));
  a.inject_key('T', true);
  std::string good;
  {
    std::ifstream in(file);
    good.assign((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  const std::string body = good.substr(good.find('\n') + 1);
  // A state padded past the file bound, and a queue past Windows' quota.
  std::string huge = "20\n" + body;
  huge.insert(huge.size() - 1, ",\"pad\":\"" + std::string(SharedFileDesktop::kMaxFileBytes, 'x') + "\"");
  std::string queue = "[";
  for (std::size_t i = 0; i <= kMaxPostedMessages; ++i) queue += (i ? ",[1,256,0,0]" : "[1,256,0,0]");
  queue += "]";
  const std::string flooded = "21\n" + body.substr(0, body.find("\"threads\"")) +
                              "\"threads\":[{\"id\":77,\"active\":0,\"focus\":0,\"queue\":" + queue + "}]" +
                              body.substr(body.find(",\"windows\""));
  for (const std::string* damage : std::vector<const std::string*>{&huge, &flooded}) {
    { std::ofstream(file, std::ios::trunc) << *damage; }
    EXPECT_TRUE(a.is_window(w));
    EXPECT_EQ(a.key_state('T'), std::int16_t(kKeyDownBit | kKeyToggledBit));
    WindowMessage m;
    EXPECT_FALSE(a.peek_message(m, PM_NOREMOVE)) << "no message came from the damaged file";
    EXPECT_LT(std::filesystem::file_size(file), SharedFileDesktop::kMaxFileBytes) << "the next call repaired the file";
  }
}

TEST(FakeDesktop, AThreadQueueRefusesPostsPastItsQuota) {
  FakeDesktop d;
  WindowHandle w = d.create_window(game_window(current_process_id(), 77));
  for (std::size_t i = 0; i < kMaxPostedMessages; ++i) ASSERT_TRUE(d.post_message(w, WM_NULL, i, 0));
  EXPECT_FALSE(d.post_message(w, WM_NULL, 0, 0)) << "the queue's quota refuses the post";
  EXPECT_EQ(d.take_thread_messages(77).size(), kMaxPostedMessages);
  EXPECT_TRUE(d.post_message(w, WM_NULL, 0, 0)) << "a drained queue takes posts again";
  for (std::size_t i = 1; i < kMaxPostedMessages; ++i) ASSERT_TRUE(d.post_message(w, WM_NULL, i, 0));
  FakeDesktop other;
  other.import_shared_state(d.export_shared_state());
  EXPECT_EQ(other.take_thread_messages(77).size(), kMaxPostedMessages) << "a full queue is no damage";
}

}  // namespace
}  // namespace Brask::Platform
