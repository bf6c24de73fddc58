#include "platform/win32/clock.h"

#include <atomic>
#include <ctime>
#include <thread>

namespace Brask::Platform {
namespace {

std::uint64_t read_clock_ns(clockid_t id, bool* ok) {
  timespec ts{};
  if (clock_gettime(id, &ts) != 0) {
    if (ok) *ok = false;
    return 0;
  }
  if (ok) *ok = true;
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<std::uint64_t>(ts.tv_nsec);
}

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void civil_from_days(std::int64_t z, int& y, unsigned& m, unsigned& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t yy = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<int>(yy + (m <= 2 ? 1 : 0));
}

LocalTime broken_down_from_file_time(std::uint64_t file_time) {
  // FILETIME counts from 1601; kFileTimeUnixEpoch is a whole number of ms.
  const std::int64_t ms_total =
      static_cast<std::int64_t>(file_time / 10000) - static_cast<std::int64_t>(kFileTimeUnixEpoch / 10000);
  std::int64_t days = ms_total / 86400000;
  std::int64_t ms_of_day = ms_total % 86400000;
  if (ms_of_day < 0) {
    ms_of_day += 86400000;
    --days;
  }
  int y;
  unsigned m, d;
  civil_from_days(days, y, m, d);
  LocalTime t;
  t.year = static_cast<std::uint16_t>(y);
  t.month = static_cast<std::uint16_t>(m);
  t.day = static_cast<std::uint16_t>(d);
  // 1970-01-01 was a Thursday.
  t.day_of_week = static_cast<std::uint16_t>(((days % 7) + 7 + 4) % 7);
  t.hour = static_cast<std::uint16_t>(ms_of_day / 3600000);
  t.minute = static_cast<std::uint16_t>(ms_of_day / 60000 % 60);
  t.second = static_cast<std::uint16_t>(ms_of_day / 1000 % 60);
  t.millisecond = static_cast<std::uint16_t>(ms_of_day % 1000);
  return t;
}

SystemClock& system_clock_instance() {
  static SystemClock clock;
  return clock;
}

SystemSleeper& system_sleeper_instance() {
  static SystemSleeper s;
  return s;
}

std::atomic<ClockSource*> g_clock{nullptr};
std::atomic<Sleeper*> g_sleeper{nullptr};

}  // namespace

std::uint64_t SystemClock::tick_count_ms() {
  bool ok = false;
  std::uint64_t ns = read_clock_ns(CLOCK_BOOTTIME, &ok);
  if (!ok) ns = read_clock_ns(CLOCK_MONOTONIC, nullptr);
  return ns / 1000000ull;
}

double SystemClock::high_resolution_ms() {
  bool ok = false;
  const std::uint64_t ns = read_clock_ns(CLOCK_MONOTONIC, &ok);
  if (!ok) return static_cast<double>(tick_count_ms());
  return static_cast<double>(ns) / 1e6;
}

std::chrono::steady_clock::time_point SystemClock::steady_now() { return std::chrono::steady_clock::now(); }

std::uint64_t SystemClock::utc_file_time() {
  const std::uint64_t ns = read_clock_ns(CLOCK_REALTIME, nullptr);
  return kFileTimeUnixEpoch + ns / 100ull;
}

LocalTime SystemClock::local_time() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  std::tm tm{};
  localtime_r(&ts.tv_sec, &tm);
  LocalTime t;
  t.year = static_cast<std::uint16_t>(tm.tm_year + 1900);
  t.month = static_cast<std::uint16_t>(tm.tm_mon + 1);
  t.day_of_week = static_cast<std::uint16_t>(tm.tm_wday);
  t.day = static_cast<std::uint16_t>(tm.tm_mday);
  t.hour = static_cast<std::uint16_t>(tm.tm_hour);
  t.minute = static_cast<std::uint16_t>(tm.tm_min);
  t.second = static_cast<std::uint16_t>(tm.tm_sec > 59 ? 59 : tm.tm_sec);
  t.millisecond = static_cast<std::uint16_t>(ts.tv_nsec / 1000000);
  return t;
}

// 2026-01-01T00:00:00Z as a FILETIME.
FakeClock::FakeClock() : utc_base_(kFileTimeUnixEpoch + 1767225600ull * 10000000ull) {}

std::uint64_t FakeClock::tick_count_ms() {
  std::lock_guard lock(mutex_);
  return tick_base_ms_ + elapsed_ns_ / 1000000ull;
}

double FakeClock::high_resolution_ms() {
  std::lock_guard lock(mutex_);
  // The base may have been set below the elapsed time; the tick arithmetic
  // wraps like the counter it models, and the fraction is added afterwards.
  const std::uint64_t whole = tick_base_ms_ + elapsed_ns_ / 1000000ull;
  if (!high_resolution_) return static_cast<double>(whole);
  return static_cast<double>(whole) + static_cast<double>(elapsed_ns_ % 1000000ull) / 1e6;
}

std::chrono::steady_clock::time_point FakeClock::steady_now() {
  std::lock_guard lock(mutex_);
  // Steady time is the elapsed time alone, so setting the tick count never moves it.
  return std::chrono::steady_clock::time_point(
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::nanoseconds(elapsed_ns_)));
}

std::uint64_t FakeClock::utc_file_time() {
  std::lock_guard lock(mutex_);
  return utc_base_ + elapsed_ns_ / 100ull;
}

LocalTime FakeClock::local_time() {
  std::lock_guard lock(mutex_);
  const std::int64_t shift = static_cast<std::int64_t>(local_offset_minutes_) * 60 * 10000000;
  return broken_down_from_file_time(static_cast<std::uint64_t>(
      static_cast<std::int64_t>(utc_base_ + elapsed_ns_ / 100ull) + shift));
}

void FakeClock::advance(std::chrono::nanoseconds by) {
  if (by.count() <= 0) return;  // Monotonic clocks never run backwards.
  std::lock_guard lock(mutex_);
  elapsed_ns_ += static_cast<std::uint64_t>(by.count());
}

void FakeClock::set_tick_count_ms(std::uint64_t ms) {
  std::lock_guard lock(mutex_);
  // Keep the sub-millisecond part so high_resolution_ms stays consistent.
  const std::uint64_t sub_ns = elapsed_ns_ % 1000000ull;
  tick_base_ms_ = ms - (elapsed_ns_ - sub_ns) / 1000000ull;
}

void FakeClock::set_utc_file_time(std::uint64_t file_time) {
  std::lock_guard lock(mutex_);
  utc_base_ = file_time - elapsed_ns_ / 100ull;
}

void FakeClock::set_local_offset_minutes(int minutes) {
  std::lock_guard lock(mutex_);
  local_offset_minutes_ = minutes;
}

void FakeClock::set_high_resolution_available(bool available) {
  std::lock_guard lock(mutex_);
  high_resolution_ = available;
}

ClockSource& clock_source() {
  ClockSource* c = g_clock.load(std::memory_order_acquire);
  return c ? *c : system_clock_instance();
}
void set_clock_source(ClockSource& source) { g_clock.store(&source, std::memory_order_release); }
void reset_clock_source() { g_clock.store(nullptr, std::memory_order_release); }

std::uint64_t tick_count_ms() { return clock_source().tick_count_ms(); }
double high_resolution_ms() { return clock_source().high_resolution_ms(); }
std::chrono::steady_clock::time_point steady_now() { return clock_source().steady_now(); }
std::uint64_t utc_file_time() { return clock_source().utc_file_time(); }
LocalTime local_time() { return clock_source().local_time(); }

LocalTime file_time_to_utc(std::uint64_t file_time) { return broken_down_from_file_time(file_time); }

void SystemSleeper::sleep_ms(std::uint64_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

void FakeSleeper::sleep_ms(std::uint64_t ms) {
  ++calls_;
  total_ms_ += ms;
  clock_.advance_ms(ms);
}

Sleeper& sleeper() {
  Sleeper* s = g_sleeper.load(std::memory_order_acquire);
  return s ? *s : system_sleeper_instance();
}
void set_sleeper(Sleeper& s) { g_sleeper.store(&s, std::memory_order_release); }
void reset_sleeper() { g_sleeper.store(nullptr, std::memory_order_release); }

}  // namespace Brask::Platform
