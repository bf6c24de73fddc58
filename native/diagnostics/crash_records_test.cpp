/*
 * Checks the crash-record formatters against snprintf, and record_crash_exception end to end
 * through the log file it appends to. The fixture points a setup at a log in a temporary folder,
 * pins the record tick at 500 and puts a fake clock under the breadcrumbs, so the expected lines
 * can be spelled out. A test fills the breadcrumb ring, records an exception and splits the file
 * back into lines. The ring and the clock source belong to the process, so both are reset around
 * each test. The last test takes the same path from a real memory fault, through an observer and a
 * global pointer.
 */
#include "native/diagnostics/crash_records.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "native/core/breadcrumbs.h"
#include "platform/win32/clock.h"
#include "platform/win32/fault_guard.h"
#include "platform/win32/process.h"
#include "platform/win32/test_temp_folder.h"
#include "testing/alloc_counter/alloc_counter.h"


namespace Brask {
namespace {

// A missing file reads as empty text and gives no lines. A tail without CRLF is kept with a
// marker, so "a\r\nb" gives "a" and "b<no CRLF>" and a badly ended record fails its comparison.
std::vector<std::string> lines_of(const std::filesystem::path& p) {
  // Text mode on Windows would turn each CRLF into a bare LF, and the search below would find no
  // line end.
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  std::vector<std::string> out;
  const std::string all = s.str();
  std::size_t start = 0;
  while (start < all.size()) {
    const std::size_t end = all.find("\r\n", start);
    if (end == std::string::npos) {
      out.push_back(all.substr(start) + "<no CRLF>");
      break;
    }
    out.push_back(all.substr(start, end - start));
    start = end + 2;
  }
  return out;
}

// The wanted text is cut by snprintf at the row's own capacity, and the result is built from the
// returned length, so that length has to be what was stored and not what the full line would have
// needed.
TEST(CrashRecords, FormatterMatchesSnprintf) {
  const ModuleRange mod{0x10000, 0x20000};
  // The rows take an address inside the module (0x10abc gives offset 0xABC), an access fault with
  // too few parameters, the widest values, a cut to 39 characters, and a capacity of 1 that leaves
  // an empty string.
  struct Row {
    CrashException e;
    std::uint64_t tick;
    std::size_t capacity;
  } rows[] = {
      {{0xC0000005u, 0x10abc, 2, {1, 0xdeadbeefull}, 77}, 123456789ull, 512},
      {{0xC0000005u, 0x30000, 1, {8, 0x44}, 1}, 0, 512},
      {{0xC000001Du, 0xFFFFFFFFFFFFFFFFull, 0, {0, 0}, 4294967295u}, 18446744073709551615ull, 512},
      {{0xC0000094u, 0x1, 2, {0, 0}, 3}, 5, 40},
      {{0xC0000005u, 0x10000, 2, {0, 0x1}, 3}, 5, 1},
  };
  for (const auto& row : rows) {
    const auto& e = row.e;
    const bool in_mod = mod.contains(e.instruction_address);
    // The second row has the right code but one parameter, and the fourth has two parameters but
    // another code; both print operation and target as 0.
    const bool access = e.code == 0xC0000005u && e.parameter_count >= 2;
    char want[512];
    std::snprintf(want, row.capacity,
                  "tickMs=%llu event=exception-observed firstChance=1 code=0x%08lX address=0x%016llX inNativeMod=%d "
                  "nativeModOffset=0x%llX operation=%llu targetAddress=0x%016llX thread=%lu\r\n",
                  (unsigned long long)row.tick, (unsigned long)e.code, (unsigned long long)e.instruction_address,
                  in_mod ? 1 : 0, (unsigned long long)(in_mod ? e.instruction_address - mod.start : 0),
                  (unsigned long long)(access ? e.parameters[0] : 0), (unsigned long long)(access ? e.parameters[1] : 0),
                  (unsigned long)e.thread_id);
    char got[512];
    const std::size_t n = format_exception_line(got, row.capacity, row.tick, e, mod);
    EXPECT_EQ(std::string(got, n), std::string(want));
  }
  char want[192], got[192];
  std::snprintf(want, sizeof want, "tickMs=%llu event=exception-module name=\"UE4SS.dll\" offset=0x%llX\r\n", 9ull,
                0xABCDEFull);
  // The formatter fills the buffer while the constructor's arguments are evaluated, so the text is
  // there before the string copies it.
  EXPECT_EQ(std::string(got, format_framework_line(got, sizeof got, 9, 0xABCDEF)), want);
  // A capacity of 320 holds the whole line and 60 cuts it to 59 characters. The player id
  // 4000000000 would turn negative if it were printed as a signed 32-bit value.
  for (std::size_t capacity : {std::size_t(320), std::size_t(60)}) {
    CrashBreadcrumb b{"world-policy-tick", 0x1234, 0xFFFFFFFFFFFFFFFFull, 99, 7, 4000000000u};
    char w[320], g[320];
    std::snprintf(w, capacity,
                  "tickMs=%llu event=breadcrumb age=%ld op=\"%s\" primary=0x%016llX secondary=0x%016llX player=%u "
                  "thread=%lu\r\n",
                  (unsigned long long)b.tick_ms, 47L, b.operation, (unsigned long long)b.primary,
                  (unsigned long long)b.secondary, b.player_id, (unsigned long)b.thread_id);
    EXPECT_EQ(std::string(g, format_breadcrumb_line(g, capacity, 47, b)), std::string(w));
  }
}

class CrashRecordTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string path = (dir.path / "crash-context.log").string();
    // copy adds no terminator; the zeroed last byte of log_path, kept out of reach by the - 1,
    // ends the string.
    path.copy(setup.log_path, sizeof setup.log_path - 1);
    reset_breadcrumbs_for_testing();
    Platform::set_clock_source(clock);
    // Differs from the crumbs' small ticks, so a line shows which clock its time came from.
    setup.tick_ms = [] { return std::uint64_t(500); };
    setup.mod_module = {0x10000, 0x20000};
    setup.framework_module = {0x40000, 0x50000};
  }
  void TearDown() override {
    reset_breadcrumbs_for_testing();
    // The fake clock is a member of this fixture, so the process must let go of it before the
    // fixture is destroyed.
    Platform::reset_clock_source();
  }
  // The process's ring, crumb i at tick i with primary i.
  void write_crumbs(std::uint32_t n) {
    static const char* const kOps[] = {"op-a", "op-b", "op-c"};
    for (std::uint32_t i = 0; i < n; ++i) {
      // The crumb takes its tick when it is recorded, so the clock is set first.
      clock.set_tick_count_ms(i);
      record_breadcrumb(kOps[i % 3], i, 0, 0);
    }
  }
  std::vector<std::string> log() const { return lines_of(dir.path / "crash-context.log"); }

  Platform::TempFolder dir;
  Platform::FakeClock clock;
  CrashRecordSetup setup;
};

// The first record gives its own line, a module line because 0x40010 lies in the framework, and
// five crumbs: seven lines. The second lies in the mod, so it has no module line, and the ring now
// yields its full 48 crumbs with ages 0 to 47.
TEST_F(CrashRecordTest, BreadcrumbsFollowNewestFirstUpToTheRingSize) {
  write_crumbs(5);
  record_crash_exception(setup, CrashException{0xC0000005u, 0x40010, 2, {1, 0x8}, 9});
  auto lines = log();
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_NE(lines[0].find("code=0xC0000005 address=0x0000000000040010 inNativeMod=0 nativeModOffset=0x0 "
                          "operation=1 targetAddress=0x0000000000000008 thread=9"),
            std::string::npos);
  EXPECT_EQ(lines[1], "tickMs=500 event=exception-module name=\"UE4SS.dll\" offset=0x10");
  EXPECT_EQ(lines[2].rfind("tickMs=4 event=breadcrumb age=0 op=\"op-b\" primary=0x0000000000000004", 0), 0u);
  EXPECT_EQ(lines[6].rfind("tickMs=0 event=breadcrumb age=4 op=\"op-a\"", 0), 0u);
  write_crumbs(95);
  record_crash_exception(setup, CrashException{0xC0000094u, 0x10010, 0, {0, 0}, 9});
  lines = log();
  ASSERT_EQ(lines.size(), 7u + 1u + 48u);
  EXPECT_NE(lines[7].find("inNativeMod=1 nativeModOffset=0x10 operation=0 targetAddress=0x0000000000000000"),
            std::string::npos);
  EXPECT_NE(lines.back().find("age=47"), std::string::npos);
}

TEST_F(CrashRecordTest, BreadcrumbsAfterTheRingCounterWrappedStayNewestFirst) {
  // Two below the largest 32-bit signed value, so the five writes carry the counter into negative
  // numbers partway through.
  reset_breadcrumbs_for_testing(2147483647 - 2);
  write_crumbs(5);
  ASSERT_LT(breadcrumb_write_counter(), 0);
  record_crash_exception(setup, CrashException{0xC0000005u, 0x1, 2, {0, 0}, 9});
  const auto lines = log();
  ASSERT_EQ(lines.size(), 1u + 5u) << "slots never written are left out";
  for (std::uint32_t age = 0; age < 5; ++age) {
    EXPECT_EQ(lines[1 + age].rfind("tickMs=" + std::to_string(4 - age) + " event=breadcrumb age=" +
                                       std::to_string(age) + " ",
                                   0),
              0u)
        << lines[1 + age];
  }
}

TEST_F(CrashRecordTest, OnlyListedCodesCountAndAtMostEightAreRecorded) {
  record_crash_exception(setup, CrashException{0xE06D7363u, 0x1, 0, {0, 0}, 1});  // a software exception
  EXPECT_EQ(setup.records.load(), 0u);
  EXPECT_TRUE(log().empty());
  // Nine listed codes for a limit of eight: the ninth adds no line. The ring is empty here, so
  // each record is a single line.
  const std::uint32_t codes[] = {0xC0000005u, 0xC000001Du, 0xC00000FDu, 0xC0000094u,
                                 0xC0000096u, 0xC0000006u, 0xC0000005u, 0xC0000005u, 0xC0000005u};
  for (std::uint32_t code : codes) record_crash_exception(setup, CrashException{code, 0x1, 0, {0, 0}, 1});
  EXPECT_EQ(log().size(), 8u);
}

TEST_F(CrashRecordTest, AnEmptyPathWritesNothingButCounts) {
  setup.log_path[0] = '\0';
  record_crash_exception(setup, CrashException{0xC0000005u, 0x1, 0, {0, 0}, 1});
  EXPECT_EQ(setup.records.load(), 1u);
  EXPECT_FALSE(std::filesystem::exists(dir.path / "crash-context.log"));
}

TEST_F(CrashRecordTest, ARecordAllocatesNothing) {
  write_crumbs(60);
  // Read on this thread just before the records; log() allocates, so it is called after the
  // difference is taken.
  const std::size_t start = Testing::thread_allocations();
  for (std::uint32_t code : {0xC0000005u, 0xC0000006u, 0x12345678u, 0xC00000FDu})
    record_crash_exception(setup, CrashException{code, 0x40001, 2, {0, 0}, 1});
  EXPECT_EQ(Testing::thread_allocations() - start, 0u);
  // 0x12345678 is not a listed code, so three of the four calls write, each with a module line and
  // a full ring.
  EXPECT_EQ(log().size(), 3u * (1 + 1 + 48));
}

// Leads the observer to the running test's setup; while it is null, observe ignores the fault.
CrashRecordSetup* g_setup = nullptr;

void observe(const Platform::MachineFault& fault, void*) {
  if (g_setup == nullptr) return;
  record_crash_exception(*g_setup, crash_exception_from_fault(fault));
}

TEST_F(CrashRecordTest, ARealFaultIsRecordedFromTheFaultHandler) {
  write_crumbs(2);
  g_setup = &setup;
  const int id = Platform::add_first_chance_observer(&observe, nullptr);
  auto fault = Platform::run_fault_guarded([] {
    // Through a volatile address, so the compiler sees no object to bound-check.
    volatile std::uintptr_t address = 0x10;
    *reinterpret_cast<volatile int*>(address) = 1;
  });
  // The observer goes before the pointer is cleared and the fixture ends, so no later fault
  // reaches a setup that is gone.
  Platform::remove_first_chance_observer(id);
  g_setup = nullptr;
  ASSERT_TRUE(fault);
  const auto lines = log();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[0].find("code=0xC0000005"), std::string::npos);
  EXPECT_NE(lines[0].find("operation=1 targetAddress=0x0000000000000010 thread=" +
                          std::to_string(Platform::current_thread_id())),
            std::string::npos)
      << lines[0];
}

}  // namespace
}  // namespace Brask
