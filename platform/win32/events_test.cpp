/*
 * Checks event behaviour through the public calls alone: reset modes, shared names, wake-up across
 * threads and closed handles. Most waits use a zero timeout, which reads the state without
 * blocking. The last test covers COM initialisation, whose count belongs to the calling thread.
 */
#include "platform/win32/events.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/win32/com.h"

namespace Brask::Platform {
namespace {

// An auto-reset event must release one wait per SetEvent; a manual one stays set.
TEST(Events, AutoAndManualReset) {
  struct Case {
    int manual;
    std::uint32_t second_wait;
  };
  // After one SetEvent the first wait succeeds in both modes; the second tells them apart, timing
  // out for auto-reset (0) and succeeding again for manual (1).
  const Case cases[] = {{0, WAIT_TIMEOUT}, {1, WAIT_OBJECT_0}};
  for (const Case& c : cases) {
    HANDLE e = CreateEventW(nullptr, c.manual, 0, nullptr);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
    EXPECT_EQ(SetEvent(e), 1);
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(e, 0), c.second_wait) << "manual " << c.manual;
    EXPECT_EQ(ResetEvent(e), 1);
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
    EXPECT_EQ(CloseHandle(e), 1);
  }
}

// A second create of one name opens the same event and says so.
TEST(Events, NamedEventsAreShared) {
  HANDLE a = CreateEventW(nullptr, 0, 0, L"Event for copy queue fence");
  EXPECT_EQ(GetLastError(), 0u);
  // Asks for manual reset and an initially set event, the opposite of the first create, so the
  // timeout below shows that both arguments were ignored.
  HANDLE b = CreateEventW(nullptr, 1, 1, L"Event for copy queue fence");
  EXPECT_EQ(GetLastError(), 183u);
  ASSERT_NE(a, b);
  EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_TIMEOUT) << "the second create must not reset the settings";
  SetEvent(a);
  EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_OBJECT_0);
  CloseHandle(a);
  CloseHandle(b);
  HANDLE c = CreateEventW(nullptr, 0, 0, L"Event for copy queue fence");
  EXPECT_EQ(GetLastError(), 0u) << "the name goes with the last handle";
  CloseHandle(c);
}

TEST(Events, InfiniteWaitWakesOnSetFromAnotherThread) {
  HANDLE e = CreateEventW(nullptr, 0, 0, nullptr);
  // Passes whichever thread runs first: a set that comes before the wait stays in the flag.
  std::thread t([e] { SetEvent(e); });
  EXPECT_EQ(WaitForSingleObject(e, INFINITE), WAIT_OBJECT_0);
  t.join();
  CloseHandle(e);
}

TEST(Events, ClosedHandleFails) {
  HANDLE e = CreateEventW(nullptr, 0, 0, nullptr);
  CloseHandle(e);
  EXPECT_EQ(SetEvent(e), 0);
  EXPECT_EQ(GetLastError(), 6u);
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_FAILED);
  EXPECT_EQ(CloseHandle(e), 0);
}

TEST(Com, InitialisationIsPerThreadAndCounted) {
  // A fresh thread starts with no COM state, whatever earlier tests did on the main one.
  std::thread([] {
    EXPECT_FALSE(com_initialized());
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), kComOk);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), kComFalse);
    // The refused call adds nothing to the count, so two CoUninitialize calls still balance the
    // two that succeeded.
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), kRpcChangedMode);
    std::thread([] { EXPECT_FALSE(com_initialized()); }).join();
    CoUninitialize();
    EXPECT_TRUE(com_initialized()) << "two successful calls need two CoUninitialize";
    CoUninitialize();
    EXPECT_FALSE(com_initialized());
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), kComOk);
    CoUninitialize();
  }).join();
}

}  // namespace
}  // namespace Brask::Platform
