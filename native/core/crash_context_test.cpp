#include "native/core/crash_context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "native/core/breadcrumbs.h"
#include "platform/win32/clock.h"
#include "platform/win32/fault_guard.h"
#include "platform/win32/files.h"
#include "platform/win32/process.h"
#include "native/engine/path_join.h"
#include "platform/win32/test_temp_folder.h"
#include "platform/win32/win_path.h"
#include "testing/alloc_counter/alloc_counter.h"

namespace Brask {
namespace {

class CrashContextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_crash_context_for_testing();
    reset_breadcrumbs_for_testing();
    clock_.set_tick_count_ms(1000);
    Platform::set_clock_source(clock_);
  }
  void TearDown() override {
    reset_crash_context_for_testing();
    reset_breadcrumbs_for_testing();
    Platform::reset_clock_source();
  }
  RC::StringType dir() const { return *Platform::utf8_to_utf16(folder_.path.string()); }
  std::vector<std::string> lines() const {
    const auto text = Platform::read_text_file(folder_.path / "crash-context.log");
    std::vector<std::string> out;
    std::size_t start = 0;
    while (text && start < text.value.size()) {
      const std::size_t end = text.value.find("\r\n", start);
      if (end == std::string::npos) break;
      out.push_back(text.value.substr(start, end - start));
      start = end + 2;
    }
    return out;
  }
  std::vector<std::string> events(const std::string& event) const {
    std::vector<std::string> out;
    for (const std::string& line : lines()) {
      if (line.find(" event=" + event) != std::string::npos) out.push_back(line);
    }
    return out;
  }
  Platform::FakeClock clock_;
  Platform::TempFolder folder_;
};

TEST_F(CrashContextTest, FiftyBreadcrumbsLeaveTheLastFortyEight) {
  static const char* const kTags[] = {"t0", "t1", "t2", "t3", "t4", "t5", "t6", "t7", "t8", "t9"};
  for (std::uint32_t i = 0; i < 50; ++i) record_breadcrumb(kTags[i % 10], i, i * 2, i);
  EXPECT_EQ(breadcrumb_write_counter(), 50);
  // The 49th and 50th overwrote the first two slots.
  EXPECT_EQ(breadcrumb_slot(0).primary.load(), 48u);
  EXPECT_EQ(breadcrumb_slot(1).primary.load(), 49u);
  EXPECT_EQ(breadcrumb_slot(2).primary.load(), 2u);
  EXPECT_STREQ(breadcrumb_slot(47).op.load(), "t7");
  record_breadcrumb_returned();
  EXPECT_STREQ(breadcrumb_slot(2).op.load(), "returned");
  EXPECT_EQ(breadcrumb_slot(2).player.load(), 0u);
  EXPECT_EQ(breadcrumb_slot(2).tick_ms.load(), 1000u);
  EXPECT_EQ(breadcrumb_slot(2).thread.load(), Platform::current_thread_id()) << "the log names each crumb's thread";
  // A stamp read by the caller just before is stored as given.
  record_breadcrumb_at(1234, "t0", 1, 2, 3);
  EXPECT_STREQ(breadcrumb_slot(3).op.load(), "t0");
  EXPECT_EQ(breadcrumb_slot(3).tick_ms.load(), 1234u);
  EXPECT_EQ(breadcrumb_slot(3).player.load(), 3u);
  record_breadcrumb_returned_at(1240);
  EXPECT_STREQ(breadcrumb_slot(4).op.load(), "returned");
  EXPECT_EQ(breadcrumb_slot(4).tick_ms.load(), 1240u);
}

TEST_F(CrashContextTest, SlotStaysInRangeWhenTheCounterWraps) {
  EXPECT_EQ(breadcrumb_slot_for(INT_MAX), static_cast<std::size_t>(INT_MAX % 48));
  // -1 sign-extends to 2^64 - 1, which is 15 modulo 48.
  EXPECT_EQ(breadcrumb_slot_for(-1), 15u);
  EXPECT_EQ(breadcrumb_slot_for(INT_MIN), static_cast<std::size_t>(static_cast<std::uint64_t>(std::int64_t{INT_MIN}) % 48));
  reset_breadcrumbs_for_testing(INT_MAX);
  record_breadcrumb("a", 1, 0, 0);
  record_breadcrumb("b", 2, 0, 0);
  EXPECT_EQ(breadcrumb_write_counter(), INT_MIN + 1);
  EXPECT_STREQ(breadcrumb_slot(breadcrumb_slot_for(INT_MIN)).op.load(), "b");
}

TEST_F(CrashContextTest, InstallsOnceAndLogsTheSessionAndTheLoadedModules) {
  install_crash_context_log(dir());
  ASSERT_TRUE(crash_context_log_installed());
  const std::vector<std::string> log = lines();
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[0].rfind("tickMs=1000 event=session-start pid=", 0), 0u) << log[0];
  // The game's executable is not loaded here: no line, no error.
  ASSERT_EQ(events("module").size(), 2u);
  EXPECT_NE(events("module")[0].find("name=\"main.dll\" base=0x"), std::string::npos);
  EXPECT_NE(events("module")[1].find("name=\"UE4SS.dll\""), std::string::npos);

  Platform::TempFolder other;
  install_crash_context_log(*Platform::utf8_to_utf16(other.path.string()));
  EXPECT_FALSE(std::filesystem::exists(other.path / "crash-context.log"));
  EXPECT_EQ(lines().size(), log.size());
}

TEST_F(CrashContextTest, TooLongAPathInstallsNothing) {
  const RC::StringType long_dir = dir() + u"\\" + RC::StringType(250, u'd');
  install_crash_context_log(long_dir);
  EXPECT_FALSE(crash_context_log_installed());
  // Without a log path the handler writes nothing either.
  on_vectored_exception({Platform::kExceptionAccessViolation, 0, 0, 0});
  EXPECT_TRUE(lines().empty());
}

// The limit is on the log's whole path: 259 units fit, 260 do not.
TEST_F(CrashContextTest, TheLogsPathMayHaveAtMost259Units) {
  const auto folder = [&](std::size_t n) { return dir() + u"\\" + RC::StringType(n, u'd'); };
  const std::size_t one = path_join(folder(1), kCrashContextLogName).size();
  for (const auto& [units, installed] : {std::pair{259U, true}, std::pair{260U, false}}) {
    SCOPED_TRACE(units);
    const RC::StringType f = folder(1 + units - one);
    ASSERT_EQ(path_join(f, kCrashContextLogName).size(), units);
    install_crash_context_log(f);
    EXPECT_EQ(crash_context_log_installed(), installed);
    remove_crash_context_log();
  }
}

TEST_F(CrashContextTest, AGuardedFaultIsReportedWithTheRingNewestFirst) {
  install_crash_context_log(dir());
  record_breadcrumb("customization-publish-material", 0x1234, 7, 3);
  clock_.advance_ms(5);
  record_breadcrumb_returned();
  const auto fault = Platform::run_fault_guarded([] { Platform::raise_machine_fault(Platform::kExceptionAccessViolation, 0x40); });
  ASSERT_TRUE(fault);

  const std::vector<std::string> observed = events("exception-observed");
  ASSERT_EQ(observed.size(), 1u);
  EXPECT_EQ(observed[0].rfind("tickMs=1005 event=exception-observed firstChance=1 code=0xC0000005 address=0x", 0), 0u)
      << observed[0];
  // The raising code lies in the module that holds the mod's code.
  EXPECT_NE(observed[0].find("inNativeMod=1"), std::string::npos) << observed[0];
  EXPECT_NE(observed[0].find("targetAddress=0x0000000000000040"), std::string::npos) << observed[0];
  const std::vector<std::string> crumbs = events("breadcrumb");
  ASSERT_EQ(crumbs.size(), 2u);
  EXPECT_EQ(crumbs[0].rfind("tickMs=1005 event=breadcrumb age=0 op=\"returned\" primary=0x0000000000000000 "
                            "secondary=0x0000000000000000 player=0 thread=",
                            0),
            0u)
      << crumbs[0];
  EXPECT_EQ(crumbs[1].rfind("tickMs=1000 event=breadcrumb age=1 op=\"customization-publish-material\" "
                            "primary=0x0000000000001234 secondary=0x0000000000000007 player=3 thread=",
                            0),
            0u)
      << crumbs[1];
}

volatile std::uintptr_t g_bad_address = 0x10;

TEST_F(CrashContextTest, ARealFaultIsRecordedFromTheSignalHandler) {
  install_crash_context_log(dir());
  record_breadcrumb("world-policy-tick", 1, 2, 0);
  const auto fault = Platform::run_fault_guarded([] { *reinterpret_cast<volatile int*>(g_bad_address) = 1; });
  ASSERT_TRUE(fault);
  const std::vector<std::string> observed = events("exception-observed");
  ASSERT_EQ(observed.size(), 1u);
  EXPECT_NE(observed[0].find("code=0xC0000005 "), std::string::npos) << observed[0];
  EXPECT_NE(observed[0].find("inNativeMod=1"), std::string::npos) << observed[0];
  EXPECT_NE(observed[0].find(" operation=1 targetAddress=0x0000000000000010 thread=" +
                             std::to_string(Platform::current_thread_id())),
            std::string::npos)
      << observed[0];
  ASSERT_EQ(events("breadcrumb").size(), 1u);
  EXPECT_NE(events("breadcrumb")[0].find("op=\"world-policy-tick\""), std::string::npos);
}

TEST_F(CrashContextTest, ARecordOfAnyCodeAllocatesNothing) {
  install_crash_context_log(dir());
  for (int i = 0; i < 60; ++i) record_breadcrumb("op", static_cast<std::uint64_t>(i), 0, 0);
  const std::uint32_t codes[] = {0xC0000005u, 0xC0000006u, 0xC000001Du, 0xC00000FDu, 0xC0000094u,
                                 0xC0000096u, 0xE06D7363u, 0x12345678u, 0u,          0xFFFFFFFFu};
  const std::size_t start = Testing::thread_allocations();
  for (std::uint32_t code : codes) on_vectored_exception({code, 0x40, 0x1234, 1, 2, 7});
  EXPECT_EQ(Testing::thread_allocations() - start, 0u);
  EXPECT_EQ(events("exception-observed").size(), 6u);
  EXPECT_EQ(events("breadcrumb").size(), 6u * kBreadcrumbSlots);
}

TEST_F(CrashContextTest, ReportsEightFaultsAndOnlyMachineFaultCodes) {
  install_crash_context_log(dir());
  on_vectored_exception({0xE06D7363u, 0, 0, 0});  // a C++ exception is not a machine fault
  EXPECT_TRUE(events("exception-observed").empty());
  for (int i = 0; i < 10; ++i) on_vectored_exception({0xC0000094u, 0, 0, 0});
  EXPECT_EQ(events("exception-observed").size(), kCrashContextFaultReports);
  remove_crash_context_log();
  EXPECT_FALSE(crash_context_log_installed());
}

// Once removed (the mod unloading), the handler is gone: a later fault
// reaches no code of the mod and leaves no line.
TEST_F(CrashContextTest, AFaultAfterTheRemovalLeavesNoLine) {
  install_crash_context_log(dir());
  remove_crash_context_log();
  ASSERT_TRUE(Platform::run_fault_guarded([] { Platform::raise_machine_fault(Platform::kExceptionAccessViolation, 0x40); }));
  EXPECT_TRUE(events("exception-observed").empty());
}

// Under ThreadSanitizer: writers on many threads share the ring through the
// one atomic counter and never race on a field.
TEST_F(CrashContextTest, ConcurrentWritersEachGetASlot) {
  static const char* const kTags[] = {"w0", "w1", "w2", "w3"};
  constexpr int kPerThread = 2000;
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([t] {
      for (int i = 0; i < kPerThread; ++i) record_breadcrumb(kTags[t], static_cast<std::uint64_t>(i), 0, static_cast<std::uint32_t>(t));
    });
  }
  // A reader that walks the ring meanwhile, as the fault handler would.
  std::thread reader([] {
    for (int round = 0; round < 200; ++round) {
      for (std::size_t s = 0; s < kBreadcrumbSlots; ++s) (void)breadcrumb_slot(s).op.load(std::memory_order_relaxed);
    }
  });
  for (std::thread& w : writers) w.join();
  reader.join();
  EXPECT_EQ(breadcrumb_write_counter(), 4 * kPerThread);
  const std::set<std::string> tags(std::begin(kTags), std::end(kTags));
  for (std::size_t s = 0; s < kBreadcrumbSlots; ++s) {
    ASSERT_NE(breadcrumb_slot(s).op.load(), nullptr);
    EXPECT_TRUE(tags.count(breadcrumb_slot(s).op.load()));
  }
}

}  // namespace
}  // namespace Brask
