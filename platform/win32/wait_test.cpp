/*
 * Exercises waiting on a pipe client, a process or both, using real pipe ends with a forked child,
 * and then a faked process. Each test first waits with a zero timeout to show that nothing is
 * ready, then makes a source ready and waits again with the long limit, so a missed wake-up shows
 * up as a wrong result and not as a hang.
 */
#include "platform/win32/wait.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace Brask::Platform {
namespace {

constexpr std::uint32_t kLongWaitMs = 10000;  // bounds a wait that should end at once

struct Pair {
  std::unique_ptr<NamedPipeServer> server;
  std::unique_ptr<NamedPipeClient> client;
};

Pair connected_pair() {
  const std::string ascii = "\\\\.\\pipe\\kvo-wait-test-" + std::to_string(::getpid());
  const std::u16string name(ascii.begin(), ascii.end());
  std::uint32_t error = 1;
  Pair p;
  p.server = NamedPipeServer::create(name, error);
  EXPECT_EQ(error, kErrorSuccess);
  // The server end must exist before open(). By the time connect() runs the client is already
  // there, so it reports kErrorPipeConnected and not plain success.
  p.client = NamedPipeClient::open(name, error);
  EXPECT_EQ(error, kErrorSuccess);
  EXPECT_EQ(p.server->connect(), kErrorPipeConnected);
  return p;
}

// A child that blocks until killed; reaped when the guard goes.
struct Child {
  Child() {
    pid = ::fork();
    // The forked copy stays in this branch and leaves by _exit, so it never runs on into the
    // tests.
    if (pid == 0) {
      ::pause();
      ::_exit(0);
    }
  }
  ~Child() {
    // -1 marks a failed fork or a child the test reaped itself; kill(-1) would signal every
    // process this user may signal.
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
  pid_t pid = -1;
};

TEST(WaitForPipeOrProcess, WakesForBytesAndForAClosedServerEndButNotBefore) {
  Pair p = connected_pair();
  ASSERT_TRUE(p.server && p.client);
  EXPECT_EQ(wait_for_pipe_or_process(p.client.get(), nullptr, 0), WakeReason::kTimeout);
  const std::byte one[1] = {std::byte{7}};
  ASSERT_TRUE(p.server->write(one).ok());
  EXPECT_EQ(wait_for_pipe_or_process(p.client.get(), nullptr, kLongWaitMs), WakeReason::kPipeReadable);
  std::byte in[4];
  ASSERT_EQ(p.client->read(in).bytes, 1u);
  EXPECT_EQ(wait_for_pipe_or_process(p.client.get(), nullptr, 0), WakeReason::kTimeout) << "drained";
  p.server.reset();
  EXPECT_EQ(wait_for_pipe_or_process(p.client.get(), nullptr, kLongWaitMs), WakeReason::kPipeReadable)
      << "the caller's next read sees the broken pipe";
}

TEST(WaitForPipeOrProcess, WakesWhenTheProcessEndsAndPrefersItToThePipe) {
  Child child;
  ASSERT_GT(child.pid, 0);
  LinuxProcessTable table;
  auto process = table.open(std::uint32_t(child.pid), kSynchronize);
  ASSERT_TRUE(process);
  Pair p = connected_pair();
  EXPECT_EQ(wait_for_pipe_or_process(p.client.get(), process.value.get(), 0), WakeReason::kTimeout);
  const std::byte one[1] = {std::byte{1}};
  // The byte stays unread, so pipe and process are both ready at the wait and the result shows
  // which one wins.
  ASSERT_TRUE(p.server->write(one).ok());
  ::kill(child.pid, SIGKILL);
  ::waitpid(child.pid, nullptr, 0);  // ended for certain before the wait
  // Once reaped, the number may go to another process, so the guard must not signal it.
  child.pid = -1;
  EXPECT_EQ(wait_for_pipe_or_process(p.client.get(), process.value.get(), kLongWaitMs), WakeReason::kProcessEnded);
  EXPECT_EQ(wait_for_pipe_or_process(nullptr, process.value.get(), kLongWaitMs), WakeReason::kProcessEnded);
}

TEST(WaitForPipeOrProcess, ProcessWithoutADescriptorIsCheckedByItsOwnWait) {
  FakeProcessTable table;
  FakeProcessTable::Entry entry;
  table.add(40, entry);
  auto process = table.open(40, kSynchronize);
  ASSERT_TRUE(process);
  // With no descriptor to poll, the end has to be noticed through the process object.
  EXPECT_EQ(process.value->wait_descriptor(), -1);
  EXPECT_EQ(wait_for_pipe_or_process(nullptr, process.value.get(), 0), WakeReason::kTimeout);
  table.exit(40, 3);
  EXPECT_EQ(wait_for_pipe_or_process(nullptr, process.value.get(), kLongWaitMs), WakeReason::kProcessEnded);
}

}  // namespace
}  // namespace Brask::Platform
