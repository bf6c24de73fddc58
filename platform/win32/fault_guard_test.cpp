#include "platform/win32/fault_guard.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <csignal>
#include <cstring>
#include <thread>

#include <sys/mman.h>
#include <unistd.h>

#include "platform/win32/process.h"

namespace Brask::Platform {
namespace {

// Keeps the compiler from proving the null store away.
volatile std::uintptr_t g_bad_address = 0x10;

void touch_bad_memory() {
  auto* p = reinterpret_cast<volatile int*>(g_bad_address);
  *p = 1;
}

TEST(FaultGuard, ReturnsNothingWhenBodyCompletes) {
  int ran = 0;
  EXPECT_FALSE(run_fault_guarded([&] { ++ran; }).has_value());
  EXPECT_EQ(ran, 1);
  EXPECT_FALSE(fault_guard_active());
}

TEST(FaultGuard, CatchesRealSegfaultWithAddress) {
  auto fault = run_fault_guarded(touch_bad_memory);
  ASSERT_TRUE(fault.has_value());
  EXPECT_EQ(fault->code, kExceptionAccessViolation);
  EXPECT_EQ(fault->address, 0x10u);
  EXPECT_FALSE(fault_guard_active());
  // The guard is usable again afterwards.
  EXPECT_TRUE(run_fault_guarded(touch_bad_memory).has_value());
}

TEST(FaultGuard, RaisedFaultEndsOnlyTheInnermostGuard) {
  bool outer_continued = false;
  std::optional<MachineFault> inner;
  auto outer = run_fault_guarded([&] {
    inner = run_fault_guarded([] { raise_machine_fault(kExceptionInPageError, 0x1234); });
    outer_continued = true;
  });
  EXPECT_FALSE(outer.has_value());
  EXPECT_TRUE(outer_continued);
  ASSERT_TRUE(inner.has_value());
  EXPECT_EQ(inner->code, kExceptionInPageError);
  EXPECT_EQ(inner->address, 0x1234u);
}

TEST(FaultGuard, ExceptionsPassThroughAndRestoreState) {
  EXPECT_THROW(run_fault_guarded([] { throw std::runtime_error("x"); }), std::runtime_error);
  EXPECT_FALSE(fault_guard_active());
}

TEST(FaultGuard, GuardsArePerThread) {
  std::optional<MachineFault> other;
  std::thread t([&] { other = run_fault_guarded(touch_bad_memory); });
  t.join();
  EXPECT_TRUE(other.has_value());
  EXPECT_FALSE(fault_guard_active());
}

// The inline guard must report the same as the record-returning one: a
// fault ends only its own guard, the record reaches a caller that asked for
// it, a caller that did not still learns of the fault, and an exception
// leaves no guard behind.
TEST(FaultGuard, InlineGuardReportsFaultsAndUnlinksOnEveryExit) {
  MachineFault fault;
  auto faulting = [] { touch_bad_memory(); };
  EXPECT_FALSE(run_guarded_body(faulting, &fault));
  EXPECT_EQ(fault.code, kExceptionAccessViolation);
  EXPECT_EQ(fault.address, 0x10u);
  EXPECT_EQ(fault.thread_id, current_thread_id());
  EXPECT_FALSE(fault_guard_active());

  EXPECT_FALSE(run_guarded_body(faulting, nullptr));
  EXPECT_FALSE(fault_guard_active());

  int ran = 0;
  bool inner_returned = true;
  auto outer = [&] {
    auto raising = [] { raise_machine_fault(kExceptionInPageError, 0x1234); };
    inner_returned = run_guarded_body(raising, nullptr);
    ++ran;
  };
  EXPECT_TRUE(run_guarded_body(outer, nullptr));
  EXPECT_FALSE(inner_returned);
  EXPECT_EQ(ran, 1);

  auto throwing = [] { throw std::runtime_error("x"); };
  EXPECT_THROW(run_guarded_body(throwing, nullptr), std::runtime_error);
  EXPECT_FALSE(fault_guard_active());
}

#if defined(__x86_64__)
// Sets every callee-saved register but the frame pointer, then faults: the
// body's epilogue never runs, so only the guard can give them back.
void clobber_and_fault() {
  asm volatile("movq $-1, %%rbx\n movq $-1, %%r12\n movq $-1, %%r13\n movq $-1, %%r14\n movq $-1, %%r15" ::
                   : "rbx", "r12", "r13", "r14", "r15");
  touch_bad_memory();
}

std::uint64_t mix(std::uint64_t seed, bool fault) {
  std::uint64_t a = seed * 3, b = seed * 5, c = seed * 7, d = seed * 11, e = seed * 13;
  for (int i = 0; i < 4; ++i) {
    auto body = [fault] {
      if (fault) clobber_and_fault();
    };
    if (run_guarded_body(body, nullptr) == fault) return 0;
    a += b;
    b += c;
    c += d;
    d += e;
    e += seed;
  }
  return a ^ (b << 1) ^ (c << 2) ^ (d << 3) ^ (e << 4);
}

// Optimised even in debug builds, so the values live across the guards in
// callee-saved registers.
[[gnu::optimize("O2"), gnu::noinline]] std::uint64_t mix_optimised(std::uint64_t seed, bool fault) {
  return mix(seed, fault);
}

volatile std::uint64_t g_seed = 0x9E37;

TEST(FaultGuard, CallerRegistersSurviveAFaultedGuard) {
  const std::uint64_t expected = mix_optimised(g_seed, false);
  ASSERT_NE(expected, 0u);
  EXPECT_EQ(mix_optimised(g_seed, true), expected);
  EXPECT_EQ(mix(g_seed, true), expected);
  EXPECT_FALSE(fault_guard_active());
}
#endif

// After an exception left an inner guard, or a fault ended one, the guard
// around it is the thread's innermost again: a later fault in the outer body
// ends the outer guard, with its own record, on the first thread and on a
// fresh one whose first guard this is.
TEST(FaultGuard, AFaultAfterAnInnerGuardExitedEndsTheOuterGuard) {
  enum class Inner { Threw, Faulted, Returned };
  for (const Inner how : {Inner::Threw, Inner::Faulted, Inner::Returned}) {
    for (const bool fresh_thread : {false, true}) {
      SCOPED_TRACE(static_cast<int>(how) * 2 + (fresh_thread ? 1 : 0));
      bool inner_returned = false, caught = false, outer_returned = true, active_after = true;
      int reached = 0;
      MachineFault fault;
      auto run = [&] {
        auto outer = [&] {
          auto inner = [how] {
            if (how == Inner::Threw) throw std::runtime_error("inner");
            if (how == Inner::Faulted) raise_machine_fault(kExceptionInPageError, 0x1234);
          };
          try {
            inner_returned = run_guarded_body(inner, nullptr);
          } catch (const std::runtime_error&) {
            caught = true;
          }
          ++reached;
          touch_bad_memory();
          ++reached;
        };
        outer_returned = run_guarded_body(outer, &fault);
        active_after = fault_guard_active();
      };
      if (fresh_thread) {
        std::thread t(run);
        t.join();
      } else {
        run();
      }
      EXPECT_FALSE(outer_returned);
      EXPECT_EQ(reached, 1);
      EXPECT_EQ(caught, how == Inner::Threw);
      EXPECT_EQ(inner_returned, how == Inner::Returned);
      EXPECT_EQ(fault.code, kExceptionAccessViolation);
      EXPECT_EQ(fault.address, 0x10u);
      EXPECT_FALSE(active_after);
    }
  }
  // And the record-returning guard, after an exception went through one.
  EXPECT_THROW(run_fault_guarded([] { throw std::runtime_error("x"); }), std::runtime_error);
  const auto after = run_fault_guarded(touch_bad_memory);
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(after->address, 0x10u);
  EXPECT_FALSE(fault_guard_active());
}

struct Seen {
  int count = 0;
  std::uint32_t code = 0;
};

// Counts the faults a first-chance observer is shown, and keeps the last code.
int observe(Seen& seen) {
  return add_first_chance_observer(
      [](const MachineFault& f, void* user) {
        auto* s = static_cast<Seen*>(user);
        ++s->count;
        s->code = f.code;
      },
      &seen);
}

TEST(FaultGuard, FirstChanceObserverSeesFaultAndHandlingContinues) {
  Seen seen;
  int id = observe(seen);
  ASSERT_GE(id, 0);
  auto fault = run_fault_guarded(touch_bad_memory);
  EXPECT_TRUE(fault.has_value());
  EXPECT_EQ(seen.count, 1);
  EXPECT_EQ(seen.code, kExceptionAccessViolation);
  remove_first_chance_observer(id);
  run_fault_guarded(touch_bad_memory);
  EXPECT_EQ(seen.count, 1);
}

#if defined(KVO_FAULT_FIXUPS)
// A readable page followed by one that is not.
struct TwoPages {
  TwoPages() {
    size = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    base = static_cast<char*>(::mmap(nullptr, 2 * size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    if (base != MAP_FAILED) ::mprotect(base + size, size, PROT_NONE);
  }
  ~TwoPages() {
    if (base != MAP_FAILED) ::munmap(base, 2 * size);
  }
  char* readable() const { return base + size - 8; }
  char* unreadable() const { return base + size; }
  std::size_t size = 0;
  char* base = nullptr;
};

// A listed read answers its fault itself: the observers see the fault, no
// guard is ended (the body around it goes on), and with no guard active the
// process lives on; either width, and the reader's value is left as it was.
TEST(FaultGuard, ListedReadsAnswerTheirFaultAndEndNoGuard) {
  TwoPages pages;
  ASSERT_NE(pages.base, MAP_FAILED);
  const std::uint64_t word = 0x1122334455667788ull;
  std::memcpy(pages.readable(), &word, sizeof word);
  Seen seen;
  const int id = observe(seen);
  ASSERT_GE(id, 0);
  for (const bool guarded : {false, true}) {
    SCOPED_TRACE(guarded);
    seen = Seen{};
    std::uint64_t wide = 7, wide_bad = 7;
    std::uint32_t narrow = 7, narrow_bad = 7, null_read = 7;
    bool ok_wide = false, bad_wide = true, ok_narrow = false, bad_narrow = true, bad_null = true;
    int reached = 0;
    auto body = [&] {
      ok_wide = read_or_fault(reinterpret_cast<const std::uint64_t*>(pages.readable()), wide);
      bad_wide = read_or_fault(reinterpret_cast<const std::uint64_t*>(pages.unreadable()), wide_bad);
      ++reached;
      ok_narrow = read_or_fault(reinterpret_cast<const std::uint32_t*>(pages.readable() + 4), narrow);
      bad_narrow = read_or_fault(reinterpret_cast<const std::uint32_t*>(pages.unreadable() + 4), narrow_bad);
      bad_null = read_or_fault(reinterpret_cast<const std::uint32_t*>(g_bad_address), null_read);
      ++reached;
    };
    if (guarded) {
      MachineFault fault;
      EXPECT_TRUE(run_guarded_body(body, &fault));
      EXPECT_EQ(fault.code, 0u);
    } else {
      body();
    }
    EXPECT_EQ(reached, 2);
    EXPECT_TRUE(ok_wide);
    EXPECT_EQ(wide, word);
    EXPECT_TRUE(ok_narrow);
    EXPECT_EQ(narrow, static_cast<std::uint32_t>(word >> 32));
    EXPECT_FALSE(bad_wide);
    EXPECT_FALSE(bad_narrow);
    EXPECT_FALSE(bad_null);
    EXPECT_EQ(wide_bad, 7u);
    EXPECT_EQ(narrow_bad, 7u);
    EXPECT_EQ(null_read, 7u);
    EXPECT_EQ(seen.count, 3);
    EXPECT_EQ(seen.code, kExceptionAccessViolation);
    EXPECT_FALSE(fault_guard_active());
  }
  remove_first_chance_observer(id);
  // A fault elsewhere in a guarded body still ends its guard.
  const auto after = run_fault_guarded(touch_bad_memory);
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(after->address, 0x10u);
}

// In a process where no guard ran yet, a listed read still answers its fault:
// loading the module put the handlers in place.
TEST(FaultGuardDeathTest, AListedReadAnswersItsFaultBeforeAnyGuardRan) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::uint32_t value = 7;
        const bool read = read_or_fault(reinterpret_cast<const std::uint32_t*>(g_bad_address), value);
        std::_Exit(!read && value == 7 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// Each of a module's units registers the module's one table when it loads:
// registering it again, many more times than there are tables, adds nothing
// (the list is fixed in size, and a full list ends the process).
TEST(FaultGuard, AModulesTableRegisteredAgainIsKeptOnce) {
  const Detail::FaultFixup* begin = Detail::__start_kvo_fault_fixups;
  const Detail::FaultFixup* end = Detail::__stop_kvo_fault_fixups;
  ASSERT_NE(begin, end);
  for (int i = 0; i < 40; ++i) Detail::register_fault_fixups(begin, end);
  std::uint32_t value = 7;
  EXPECT_FALSE(read_or_fault(reinterpret_cast<const std::uint32_t*>(g_bad_address), value));
}

// A module that unloads takes its table out: its reads are no longer resumed
// (a guard around one catches the fault instead), until it is loaded again.
TEST(FaultGuard, AnUnloadedModulesTableIsNoLongerConsulted) {
  const Detail::FaultFixup* begin = Detail::__start_kvo_fault_fixups;
  const Detail::FaultFixup* end = Detail::__stop_kvo_fault_fixups;
  ASSERT_NE(begin, end);
  Detail::unregister_fault_fixups(begin);
  bool read = true;
  int reached = 0;
  auto body = [&] {
    std::uint32_t value = 7;
    read = read_or_fault(reinterpret_cast<const std::uint32_t*>(g_bad_address), value);
    ++reached;
  };
  MachineFault fault;
  const bool returned = run_guarded_body(body, &fault);
  Detail::register_fault_fixups(begin, end);
  EXPECT_FALSE(returned);
  EXPECT_EQ(reached, 0);
  EXPECT_EQ(fault.code, kExceptionAccessViolation);
  EXPECT_EQ(fault.address, 0x10u);
  // Listed again: the read answers its fault itself.
  std::uint32_t value = 7;
  EXPECT_FALSE(read_or_fault(reinterpret_cast<const std::uint32_t*>(g_bad_address), value));
  EXPECT_EQ(value, 7u);
}
#endif

#if defined(__x86_64__)
// Real machine faults of the two other kinds, raised by the instruction
// itself (a C++ division by zero would be caught by the sanitizer first).
void execute_illegal_instruction() { asm volatile("ud2"); }
volatile std::uint32_t g_zero = 0;
void divide_by_zero() {
  std::uint32_t eax = 1, edx = 0;
  const std::uint32_t divisor = g_zero;
  asm volatile("divl %2" : "+a"(eax), "+d"(edx) : "r"(divisor));
}

TEST(FaultGuard, RecordsAreWindowsShapedForEachKindOfFault) {
  struct Row {
    const char* name;
    void (*body)();
    std::uint32_t code;
    std::uint32_t parameters;
    std::uint32_t operation;
  } rows[] = {
      {"write to a bad address", touch_bad_memory, kExceptionAccessViolation, 2, 1},
      {"illegal instruction", execute_illegal_instruction, kExceptionIllegalInstruction, 0, 0},
      {"integer division by zero", divide_by_zero, kExceptionIntegerDivideByZero, 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto fault = run_fault_guarded(row.body);
    ASSERT_TRUE(fault.has_value());
    EXPECT_EQ(fault->code, row.code);
    EXPECT_EQ(fault->parameter_count, row.parameters);
    EXPECT_EQ(fault->operation, row.operation);
    EXPECT_EQ(fault->thread_id, current_thread_id());
    EXPECT_NE(fault->instruction, 0u);
    if (row.parameters == 0) {
      EXPECT_EQ(fault->address, 0u) << "no data address for this code";
    }
  }
}
#endif

TEST(FaultGuard, SignalsMapToTheirExceptionCodes) {
  struct Row {
    int signal, si_code;
    std::uint32_t code;
  } rows[] = {
      {SIGSEGV, SEGV_MAPERR, kExceptionAccessViolation}, {SIGBUS, BUS_ADRERR, kExceptionInPageError},
      {SIGILL, ILL_ILLOPN, kExceptionIllegalInstruction}, {SIGILL, ILL_PRVOPC, kExceptionPrivilegedInstruction},
      {SIGFPE, FPE_INTDIV, kExceptionIntegerDivideByZero}, {SIGFPE, FPE_INTOVF, kExceptionIntegerOverflow},
      {SIGFPE, FPE_FLTDIV, kExceptionFloatDivideByZero},   {SIGTERM, 0, 0},
  };
  for (const Row& row : rows) EXPECT_EQ(exception_code_for_signal(row.signal, row.si_code), row.code) << row.signal;
}

}  // namespace
}  // namespace Brask::Platform
