/*
 * Checks the process layer against real children forked here and against made-up entries in a
 * FakeProcessTable, then checks the text parsers and module lookups. The Linux tests follow one
 * path: fork, open the id for a handle, then wait, query or terminate through it, with the child
 * left unreaped so that its id and exit state stay readable. The process-wide table and the
 * command line are shared state, so a test that overrides one resets it before it ends. The parser
 * tests run tables of fixed inputs; the module tests look up addresses of this very binary.
 */
#include "platform/win32/process.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <thread>

#include "platform/win32/clock.h"
#include "platform/win32/win_path.h"

namespace Brask::Platform {
namespace {

// The limited query right is enough for exit code, creation time and image path, so the full query
// right is left out.
constexpr std::uint32_t kAll = kSynchronize | kProcessTerminate | kProcessQueryLimitedInformation;
// The entry keeps the defaults running = true and kStillActive; an open_error other than
// kErrorSuccess makes open refuse the id.
FakeProcessTable::Entry fake_entry(std::uint64_t creation, std::uint32_t open_error = kErrorSuccess) {
  FakeProcessTable::Entry e;
  e.creation_time = creation;
  e.image_path = "C:\\Game\\Kvo.exe";
  e.open_error = open_error;
  return e;
}

constexpr std::uint32_t kLongWaitMs = 10000;  // bounds a wait that should end at once

// A child of this test; reaped when the guard goes.
struct Child {
  explicit Child(const char* script) {
    pid = ::fork();
    // In the forked copy, _exit ends the process at once if the exec fails; returning instead
    // would let a second test runner go on.
    if (pid == 0) {
      ::execl("/bin/sh", "sh", "-c", script, static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  ~Child() {
    // A failed fork leaves -1 here, and kill(-1, SIGKILL) would signal every process this user may
    // signal.
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
  pid_t pid = -1;
};

TEST(LinuxProcess, ChildExitCodeIsSeenAfterTheWait) {
  Child child("exit 7");
  ASSERT_GT(child.pid, 0);
  LinuxProcessTable table;
  // The shell may already have ended; unreaped, it is a zombie that still holds its id, so the
  // open works either way.
  auto h = table.open(static_cast<std::uint32_t>(child.pid), kAll);
  ASSERT_TRUE(h);
  EXPECT_EQ(h.value->wait(kLongWaitMs), WaitResult::kSignaled);
  EXPECT_EQ(h.value->exit_code().value, 7u);
  EXPECT_EQ(h.value->exit_code().value, 7u);  // the wait status is not consumed
  EXPECT_EQ(h.value->terminate(24), kErrorAccessDenied);  // already ended
}

TEST(LinuxProcess, RunningChildTimesOutThenTerminatesWithTheGivenCode) {
  // With exec the sleeper takes over the shell's process, so the signals and the wait reach it
  // rather than a shell with a sleeper below it.
  Child child("exec sleep 30");
  ASSERT_GT(child.pid, 0);
  LinuxProcessTable table;
  auto h = table.open(static_cast<std::uint32_t>(child.pid), kAll);
  ASSERT_TRUE(h);
  EXPECT_EQ(h.value->wait(0), WaitResult::kTimeout);
  EXPECT_EQ(h.value->wait(20), WaitResult::kTimeout);
  EXPECT_EQ(h.value->exit_code().value, kStillActive);

  auto created = h.value->creation_time();
  ASSERT_TRUE(created);
  const std::uint64_t now = SystemClock().utc_file_time();
  // File times count 100 ns units, so 5 s is 5 * 10,000,000 = 50,000,000.
  const std::uint64_t slack = 5ull * 10000000;  // boot time is known to the second
  EXPECT_LT(created.value, now + slack);
  // The slack stands on both sides, so a creation time up to 10 s before now passes; adding it on
  // the left loosens the lower bound further.
  EXPECT_GT(created.value + slack, now - slack);

  EXPECT_EQ(h.value->terminate(24), kErrorSuccess);
  EXPECT_EQ(h.value->wait(kLongWaitMs), WaitResult::kSignaled);
  // A process killed by a foreign SIGKILL would report 128 + 9 = 137; the code handed to terminate
  // has to win over that.
  EXPECT_EQ(h.value->exit_code().value, 24u);
  // A second handle on the same ended process reports the same code.
  auto again = table.open(static_cast<std::uint32_t>(child.pid), kProcessQueryLimitedInformation);
  // This handle did not make the terminate call, so the code 24 cannot live in the first handle
  // alone.
  ASSERT_TRUE(again);
  EXPECT_EQ(again.value->exit_code().value, 24u);
  EXPECT_EQ(again.value->creation_time().value, created.value);
}

TEST(LinuxProcess, NonChildIsWaitedOnAndTerminated) {
  // The intermediate child starts the sleeper and exits, so the sleeper is
  // not our child; its id comes back through a pipe.
  int fds[2];
  // The pipe must exist before the fork, so that the middle child inherits the end it writes the
  // id to.
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t middle = ::fork();
  if (middle == 0) {
    const pid_t grandchild = ::fork();
    if (grandchild == 0) {
      ::execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // A failed inner fork sends -1, which the check on id below turns into a test failure.
    const std::int32_t id = grandchild;
    (void)!::write(fds[1], &id, sizeof id);
    ::_exit(0);
  }
  ::close(fds[1]);
  ASSERT_GT(middle, 0);
  // The sleeper inherits the write end too, so a lost id would not show as end of file while it
  // runs; the poll bounds the wait to 10 s.
  pollfd ready{fds[0], POLLIN, 0};
  const bool reported = ::poll(&ready, 1, int(kLongWaitMs)) == 1;
  std::int32_t id = 0;
  const bool got_id = reported && ::read(fds[0], &id, sizeof id) == static_cast<ssize_t>(sizeof id);
  ::close(fds[0]);
  ::waitpid(middle, nullptr, 0);
  ASSERT_TRUE(got_id);
  // Must come before the kill guard is built, for the same reason as in Child: an id of -1 would
  // address far more than one process.
  ASSERT_GT(id, 0);
  // The sleeper shares our output; it must not outlive a failed check.
  struct Kill {
    pid_t pid;
    // Kills without reaping: once the middle child exits, the sleeper belongs to another parent
    // and its wait status is not ours to take.
    ~Kill() { ::kill(pid, SIGKILL); }
  } kill_sleeper{id};

  LinuxProcessTable table;
  auto h = table.open(static_cast<std::uint32_t>(id), kAll);
  ASSERT_TRUE(h);
  EXPECT_EQ(h.value->wait(0), WaitResult::kTimeout);
  EXPECT_EQ(h.value->exit_code().value, kStillActive);
  EXPECT_EQ(h.value->terminate(24), kErrorSuccess);
  EXPECT_EQ(h.value->wait(kLongWaitMs), WaitResult::kSignaled);
  EXPECT_EQ(h.value->exit_code().value, 24u);
}

TEST(LinuxProcess, MissingRightsAreRefused) {
  Child child("exec sleep 30");
  LinuxProcessTable table;
  auto h = table.open(static_cast<std::uint32_t>(child.pid), kSynchronize);
  ASSERT_TRUE(h);
  EXPECT_EQ(h.value->exit_code().error, kErrorAccessDenied);
  // The child is still running, so the refusal comes from the handle's rights and not from the
  // rule that an ended process gives the same error.
  EXPECT_EQ(h.value->terminate(1), kErrorAccessDenied);
  EXPECT_EQ(h.value->creation_time().error, kErrorAccessDenied);
  EXPECT_EQ(h.value->image_path().error, kErrorAccessDenied);
  auto q = table.open(static_cast<std::uint32_t>(child.pid), kProcessQueryLimitedInformation);
  ASSERT_TRUE(q);
  // The result is kFailed, not kTimeout, so a caller can tell a handle that cannot wait from a
  // process that still runs.
  EXPECT_EQ(q.value->wait(0), WaitResult::kFailed);  // no synchronize right
}

TEST(LinuxProcess, UnknownIdsAreInvalidParameters) {
  LinuxProcessTable table;
  EXPECT_EQ(table.open(0, kAll).error, kErrorInvalidParameter);
  // As a signed 32-bit pid_t this value is -16, which no process can have.
  EXPECT_EQ(table.open(0xFFFFFFF0u, kAll).error, kErrorInvalidParameter);
  pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ::waitpid(gone, nullptr, 0);  // reaped: the id names nothing now
  EXPECT_EQ(table.open(static_cast<std::uint32_t>(gone), kAll).error, kErrorInvalidParameter);
}

TEST(LinuxProcess, CurrentProcessImagePath) {
  // Uses the process-wide table, so it relies on no fake being left installed by another test.
  auto h = process_table().open(current_process_id(), kProcessQueryLimitedInformation);
  ASSERT_TRUE(h);
  EXPECT_EQ(h.value->image_path().value, std::filesystem::read_symlink("/proc/self/exe"));
  EXPECT_EQ(h.value->exit_code().value, kStillActive);
  EXPECT_NE(current_thread_id(), 0u);
}

// Each thread's id is the system's id of that thread, asked again or first
// asked on a fresh thread (hooks tell the game thread from others by it).
TEST(LinuxProcess, ThreadIdsAreTheSystemsIdsOfEachThread) {
  const auto system_id = [] { return static_cast<std::uint32_t>(::syscall(SYS_gettid)); };
  EXPECT_EQ(current_thread_id(), system_id());
  // The second call reads the id kept by the first, which must still match what the kernel says.
  EXPECT_EQ(current_thread_id(), system_id());
  // The two start out different, so the comparison below fails if the thread does not set them.
  std::uint32_t other = 0, other_system = 1;
  // A new thread starts with its own t_thread_id at 0 and so goes through take_thread_id; an id
  // kept per process would give it the main thread's.
  std::thread t([&] {
    other = current_thread_id();
    other_system = system_id();
  });
  t.join();
  EXPECT_EQ(other, other_system);
  EXPECT_NE(other, current_thread_id());
}

TEST(FakeProcessTable, WaitHookEndsTheProcessAndTerminationIsRecorded) {
  FakeProcessTable table;
  table.add(100, fake_entry(5));
  FakeClock clock;
  int waits = 0;
  // The hook runs before the result is taken: the third wait moves the clock to 3 * 500 = 1500 ms,
  // ends process 100 and so returns kSignaled itself.
  table.set_on_wait([&](std::uint32_t pid, std::uint32_t timeout) {
    clock.advance_ms(timeout);
    if (++waits == 3) table.exit(pid, 0);
  });
  set_process_table(table);
  auto h = process_table().open(100, kAll);
  // Reset before the ASSERT, which returns on failure and would leave the global pointing at a
  // destroyed local table. The waits below also show that an open handle does not need its table
  // to stay installed.
  reset_process_table();
  ASSERT_TRUE(h);
  EXPECT_EQ(h.value->wait(500), WaitResult::kTimeout);
  EXPECT_EQ(h.value->wait(500), WaitResult::kTimeout);
  EXPECT_EQ(h.value->wait(500), WaitResult::kSignaled);
  EXPECT_EQ(clock.tick_count_ms(), 1500u);
  EXPECT_EQ(h.value->exit_code().value, 0u);
  EXPECT_EQ(h.value->terminate(24), kErrorAccessDenied);

  table.add(200, fake_entry(9));
  auto t = table.open(200, kProcessTerminate | kProcessQueryLimitedInformation);
  ASSERT_TRUE(t);
  EXPECT_EQ(t.value->terminate(24), kErrorSuccess);
  EXPECT_EQ(t.value->exit_code().value, 24u);
  // The braces make a list of one element, 24, not 24 elements; exactly one termination must be on
  // record.
  EXPECT_EQ(table.entry(200)->terminations, std::vector<std::uint32_t>{24});
}

TEST(FakeProcessTable, HandleKeepsNamingTheProcessItOpenedWhenTheIdIsReused) {
  FakeProcessTable table;
  table.add(7, fake_entry(1));
  auto old_handle = table.open(7, kAll);
  ASSERT_TRUE(old_handle);
  table.remove(7);
  table.add(7, fake_entry(2));  // another process, same id
  EXPECT_EQ(old_handle.value->wait(0), WaitResult::kSignaled);
  EXPECT_EQ(old_handle.value->terminate(24), kErrorAccessDenied);
  // The refused terminate must not have reached the new process that now holds id 7.
  EXPECT_TRUE(table.entry(7)->running);
  EXPECT_EQ(table.open(8, kAll).error, kErrorInvalidParameter);
  table.add(9, fake_entry(3, kErrorAccessDenied));
  EXPECT_EQ(table.open(9, kAll).error, kErrorAccessDenied);
}

TEST(CommandLine, SplitsWithWindowsQuotingRules) {
  struct Case {
    std::u16string line;
    std::vector<std::u16string> args;
  };
  // An empty line gives no argument, but a pair of quotes gives an empty one. One backslash before
  // a quote is 2 * 0 + 1, so no backslash and a literal quote remain; two are 2 * 1, so one
  // remains and the quote closes. An unclosed quote runs to the end of the line.
  const Case cases[] = {
      {u"", {}},
      {u"  a   b\tc ", {u"a", u"b", u"c"}},
      {u"\"a b\" c", {u"a b", u"c"}},
      {u"\"\" x", {u"", u"x"}},
      {u"a\\\\b", {u"a\\\\b"}},              // backslashes not before a quote stay
      {u"a\\\"b", {u"a\"b"}},                // odd count escapes the quote
      {u"\"a\\\\\" b", {u"a\\", u"b"}},      // even count halves and closes
      {u"\"a\"\"b\"", {u"a\"b"}},            // doubled quote inside quotes
      {u"--pipe=\\\\.\\pipe\\kvo", {u"--pipe=\\\\.\\pipe\\kvo"}},
      {u"\"unterminated arg", {u"unterminated arg"}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_command_line(c.line), c.args) << utf16_to_utf8(c.line);
}

TEST(CommandLine, QuotingRoundTripsAndTestOverride) {
  // The path with a blank needs quotes, so its last backslash must be doubled or it would escape
  // the closing quote; the empty text needs quotes to survive at all.
  const std::u16string args[] = {u"plain", u"", u"with space", u"q\"uote", u"trail\\", u"C:\\Program Files\\x\\",
                                 u"\\\\\"mixed\\\" \\"};
  std::u16string line;
  // The blank after the last argument must not produce an extra empty one.
  for (const auto& a : args) line += quote_argument(a) + u" ";
  EXPECT_EQ(split_command_line(line), std::vector<std::u16string>(std::begin(args), std::end(args)));

  set_command_line_for_testing(u"game.exe -trvoPort=7777");
  EXPECT_EQ(command_line(), u"game.exe -trvoPort=7777");
  reset_command_line();
  EXPECT_FALSE(command_line().empty());
  EXPECT_EQ(split_command_line(command_line()).size() >= 1, true);
}

TEST(ProcStat, FieldsStartAfterTheLastParenthesis) {
  struct Case {
    std::string_view text;
    std::vector<std::string> fields;
  };
  // In the second case the last ')' follows c, so the fields are R and 7; stopping at the first
  // would take "b)" for the state. Text without a parenthesis gives an empty list.
  const Case cases[] = {
      {"42 (game) S 1 42\n", {"S", "1", "42"}},
      {"42 (a) b) (c) R 7", {"R", "7"}},  // a command name may hold ')' and spaces
      {"42 (x)", {}},
      {"42 no name S 1", {}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_proc_stat_fields(c.text), c.fields) << c.text;
}

TEST(ModuleRanges, MapsAreGroupedPerFile) {
  const std::string maps =
      "7f0000000000-7f0000001000 r--p 00000000 08:01 1234 /usr/lib/Main.so\n"
      "7f0000001000-7f0000005000 r-xp 00001000 08:01 1234 /usr/lib/Main.so\n"
      "7f0000005000-7f0000006000 rw-p 00000000 00:00 0 \n"
      "7f0000006000-7f0000008000 rw-p 00005000 08:01 1234 /usr/lib/Main.so\n"
      "7e0000000000-7e0000002000 r-xp 00000000 08:01 99 /tmp/old lib.so (deleted)\n"
      "7ffd00000000-7ffd00021000 rw-p 00000000 00:00 0 [stack]\n"
      "garbage line\n"
      "7f0000009000-7f0000009000 r--p 00000000 08:01 1 /empty\n";
  const auto mods = parse_module_ranges(maps);
  // Anonymous memory, the stack, the malformed line and the zero-length mapping yield no module.
  ASSERT_EQ(mods.size(), 2u);
  // Listed after Main.so in the text but first by address; the blank in the name stays and the "
  // (deleted)" mark goes.
  EXPECT_EQ(mods[0].name, "old lib.so");
  EXPECT_EQ(mods[0].size(), 0x2000u);
  EXPECT_EQ(mods[1].name, "Main.so");
  EXPECT_EQ(mods[1].base, 0x7f0000000000u);
  // The range spans all three Main.so mappings, so it also covers the anonymous hole from 5000 to
  // 6000 between them.
  EXPECT_EQ(mods[1].end, 0x7f0000008000u);
  EXPECT_TRUE(mods[1].contains(0x7f0000007fffu));
  EXPECT_FALSE(mods[1].contains(0x7f0000008000u));
}

TEST(ModuleRanges, ThisBinaryContainsItsOwnCode) {
  const auto self = std::filesystem::read_symlink("/proc/self/exe");
  const auto by_address = module_containing(reinterpret_cast<std::uintptr_t>(&parse_module_ranges));
  ASSERT_TRUE(by_address);
  // Holds because parse_module_ranges is linked into the test binary itself, not loaded from a
  // shared library.
  EXPECT_EQ(by_address->path, self);
  std::string upper = self.filename().string();
  // toupper is undefined for negative values, which a plain char above 0x7F may have.
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const auto by_name = find_module(upper);
  ASSERT_TRUE(by_name);
  EXPECT_EQ(by_name->base, by_address->base);
  EXPECT_FALSE(find_module("no-such-module.dll"));
}

// Same text as the literal below but in writable data, so the lookup has to judge the memory and
// not its content.
char16_t g_writable_name[] = u"GetInventory";
const char16_t* const g_literal = u"GetInventory";

// Only memory no one can write counts: a string literal does; writable
// globals, the stack and the heap do not, whatever they hold.
TEST(ReadOnlyImageSpan, HoldsLiteralsButNoWritableMemory) {
  const auto literal = read_only_image_span(g_literal);
  ASSERT_TRUE(literal);
  EXPECT_TRUE(literal->contains(g_literal));
  // The name has 12 letters, so index 11 is the last one, 22 bytes past the start.
  EXPECT_TRUE(literal->contains(g_literal + 11));
  // Cast to char pointers so that the step is one byte: the span must exclude the byte before
  // start and end itself.
  EXPECT_FALSE(literal->contains(reinterpret_cast<const char*>(literal->start) - 1));
  EXPECT_FALSE(literal->contains(reinterpret_cast<const char*>(literal->end)));
  char16_t on_stack[] = u"GetInventory";
  const auto on_heap = std::make_unique<char16_t[]>(16);
  for (const void* p : {static_cast<const void*>(g_writable_name), static_cast<const void*>(on_stack),
                        static_cast<const void*>(on_heap.get()), static_cast<const void*>(nullptr)}) {
    EXPECT_FALSE(read_only_image_span(p)) << p;
    EXPECT_FALSE(literal->contains(p)) << p;
  }
}

}  // namespace
}  // namespace Brask::Platform
