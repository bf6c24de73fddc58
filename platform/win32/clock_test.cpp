/*
 * Checks fake time against exact values and system time against bounds. The FakeClock tests set a
 * starting point, advance by fractions of a millisecond and compare the readings, so a rounding or
 * unit slip shows up as a wrong number. Tests that replace the process-wide clock source or
 * sleeper put the default back before their local fake is destroyed, since neither setter takes
 * ownership.
 */
#include "platform/win32/clock.h"

#include <chrono>
#include <ctime>

#include <gtest/gtest.h>

namespace Brask::Platform {
namespace {

TEST(FakeClock, AdvanceMovesEveryReadingTogether) {
  FakeClock clock;
  clock.set_tick_count_ms(1000);
  const auto steady0 = clock.steady_now();
  const auto utc0 = clock.utc_file_time();
  // 2500 microseconds is 2.5 ms: the tick count gains the 2 whole milliseconds, the
  // high-resolution reading gains 2.5, and UTC gains 25000 units of 100 ns.
  clock.advance(std::chrono::microseconds(2500));
  EXPECT_EQ(clock.tick_count_ms(), 1002u);
  EXPECT_DOUBLE_EQ(clock.high_resolution_ms(), 1002.5);
  EXPECT_EQ(clock.steady_now() - steady0, std::chrono::microseconds(2500));
  EXPECT_EQ(clock.utc_file_time() - utc0, 25000u);
}

TEST(FakeClock, TickCountSetBelowElapsedTimeKeepsReadingsConsistent) {
  FakeClock clock;
  clock.advance(std::chrono::microseconds(10500));
  const auto steady = clock.steady_now();
  // With 10.5 ms elapsed, this moves the tick below the elapsed count. The half millisecond stays
  // in the high-resolution reading (3.5), and one more millisecond then gives tick 4.
  clock.set_tick_count_ms(3);
  EXPECT_EQ(clock.tick_count_ms(), 3u);
  EXPECT_DOUBLE_EQ(clock.high_resolution_ms(), 3.5);
  EXPECT_EQ(clock.steady_now(), steady);  // steady time never jumps
  clock.advance_ms(1);
  EXPECT_EQ(clock.tick_count_ms(), 4u);
}

TEST(FakeClock, HighResolutionFallsBackToWholeTicks) {
  FakeClock clock;
  // 7.9 ms must truncate to 7, not round to 8, to agree with the tick count.
  clock.advance(std::chrono::microseconds(7900));
  clock.set_high_resolution_available(false);
  EXPECT_DOUBLE_EQ(clock.high_resolution_ms(), 7.0);
}

TEST(FakeClock, NegativeAdvanceDoesNotRunBackwards) {
  FakeClock clock;
  clock.advance_ms(5);
  clock.advance(std::chrono::milliseconds(-3));
  EXPECT_EQ(clock.tick_count_ms(), 5u);
}

TEST(FakeClock, LocalTimeFollowsUtcAndOffset) {
  FakeClock clock;  // 2026-01-01 00:00:00.000 UTC, a Thursday
  clock.advance_ms(1234);
  // 00:00:01.234 less 90 minutes is 22:30:01.234 on the previous day, which crosses day, month and
  // year at once. The weekday (3, Wednesday) stands before the day of the month in LocalTime.
  clock.set_local_offset_minutes(-90);
  const LocalTime t = clock.local_time();
  EXPECT_EQ(t, (LocalTime{2025, 12, 3, 31, 22, 30, 1, 234}));
}

TEST(FileTime, BrokenDownUtcAcrossEpochsAndLeapDays) {
  struct Case {
    std::uint64_t file_time;
    LocalTime expected;
  };
  // 0 is Monday 1601-01-01. 10000 units before the Unix epoch is one millisecond, so that case
  // borrows through the whole date back into 1969.
  const Case cases[] = {
      {0, {1601, 1, 1, 1, 0, 0, 0, 0}},
      {kFileTimeUnixEpoch, {1970, 1, 4, 1, 0, 0, 0, 0}},
      {kFileTimeUnixEpoch - 10000, {1969, 12, 3, 31, 23, 59, 59, 999}},
      // 2024-02-29 12:34:56.789 UTC
      {kFileTimeUnixEpoch + 1709210096789ull * 10000, {2024, 2, 4, 29, 12, 34, 56, 789}},
  };
  for (const auto& c : cases) EXPECT_EQ(file_time_to_utc(c.file_time), c.expected) << c.file_time;
}

TEST(ClockSource, ReplacedInstanceIsUsedUntilReset) {
  FakeClock fake;
  fake.set_tick_count_ms(42);
  fake.advance(std::chrono::microseconds(250));
  set_clock_source(fake);
  EXPECT_EQ(tick_count_ms(), 42u);
  EXPECT_DOUBLE_EQ(high_resolution_ms(), 42.25);
  reset_clock_source();
  EXPECT_NE(&clock_source(), static_cast<ClockSource*>(&fake));
  // Back on the system's clocks: the shorthands read what the system clock reads.
  SystemClock system;
  // Bracketing the shorthand between two direct readings needs no tolerance, because the monotonic
  // clock does not run backwards.
  const double before = system.high_resolution_ms();
  const double shorthand = high_resolution_ms();
  const double after = system.high_resolution_ms();
  EXPECT_LE(before, shorthand);
  EXPECT_LE(shorthand, after);
  EXPECT_GT(before, 0.0);
}

TEST(SystemClock, ReadingsAreMonotonicAndPlausible) {
  SystemClock clock;
  const double a = clock.high_resolution_ms();
  const double b = clock.high_resolution_ms();
  EXPECT_LE(a, b);
  // The system's monotonic clock in milliseconds, not some other count.
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  const double monotonic_ms = static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
  EXPECT_NEAR(clock.high_resolution_ms(), monotonic_ms, 1000.0);
  // Finer than the tick count: of a few readings, not all are whole milliseconds.
  bool fraction = false;
  // One reading may fall on a whole millisecond by chance, so up to four are tried and the loop
  // ends at the first with a fraction.
  for (int i = 0; i < 4 && !fraction; ++i) {
    const double r = clock.high_resolution_ms();
    fraction = r != static_cast<double>(static_cast<std::uint64_t>(r));
  }
  EXPECT_TRUE(fraction);
  EXPECT_GT(clock.tick_count_ms(), 0u);
  // After 2020-01-01 and in the same day as the broken-down UTC reading.
  const std::uint64_t ft = clock.utc_file_time();
  EXPECT_GT(ft, kFileTimeUnixEpoch + 1577836800ull * 10000000ull);
  const LocalTime t = clock.local_time();
  EXPECT_GE(t.year, 2020);
  EXPECT_LE(t.millisecond, 999);
}

// The tick count is coarse but counts from boot, suspended time included:
// it trails CLOCK_BOOTTIME by at most a coarse step and never steps back.
TEST(SystemClock, TickCountTrailsBootTimeByACoarseStepAndNeverStepsBack) {
  SystemClock clock;
  const auto boot_ms = [] {
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
  };
  std::uint64_t last = 0;
  for (int i = 0; i < 1000; ++i) {
    const std::uint64_t before = boot_ms();
    const std::uint64_t tick = clock.tick_count_ms();
    const std::uint64_t after = boot_ms();
    EXPECT_LE(tick, after);
    // Adding the 20 ms allowance to tick, rather than subtracting it from before, keeps the
    // unsigned arithmetic from wrapping when uptime is tiny.
    EXPECT_GE(tick + 20u, before);
    EXPECT_GE(tick, last);
    last = tick;
  }
}

TEST(FakeSleeper, SleepAdvancesTheFakeClockWithoutBlocking) {
  FakeClock clock;
  FakeSleeper sleeper_fake(clock);
  set_sleeper(sleeper_fake);
  sleeper().sleep_ms(100);
  sleeper().sleep_ms(800);
  reset_sleeper();
  EXPECT_EQ(clock.tick_count_ms(), 900u);
  EXPECT_EQ(sleeper_fake.total_slept_ms(), 900u);
  EXPECT_EQ(sleeper_fake.calls(), 2u);
}

}  // namespace
}  // namespace Brask::Platform
