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

// The real tick count is a shared-memory read of a few ns that moves in
// 10-16 ms steps, so the stand-in reads the coarse clock (a few ms steps, as
// cheap) rather than a fine one at ~40 ns. Time spent suspended counts, as in
// the real one: the boot-time offset is taken again once a second.
namespace {

std::atomic<std::uint64_t> g_suspend_offset_ns{0};
std::atomic<std::uint64_t> g_offset_taken_ns{0};
std::atomic<bool> g_offset_known{false};

// Without the coarse clock: the boot-time clock itself.
[[gnu::noinline, gnu::cold]] std::uint64_t tick_ms_without_coarse_clock() {
  bool ok = false;
  std::uint64_t ns = read_clock_ns(CLOCK_BOOTTIME, &ok);
  if (!ok) ns = read_clock_ns(CLOCK_MONOTONIC, nullptr);
  return ns / 1000000ull;
}

// Once a second, out of the read's line: the suspended time so far.
[[gnu::noinline]] void take_suspend_offset(std::uint64_t coarse) {
  bool boot_ok = false;
  const std::uint64_t boot = read_clock_ns(CLOCK_BOOTTIME, &boot_ok);
  const std::uint64_t mono = read_clock_ns(CLOCK_MONOTONIC, nullptr);
  // Only grows, so the tick count never steps back.
  const std::uint64_t offset = boot_ok && boot > mono ? boot - mono : 0;
  // Raised by compare-and-swap: two threads re-reading at once must not let
  // the smaller reading overwrite the larger one.
  std::uint64_t kept = g_suspend_offset_ns.load(std::memory_order_relaxed);
  while (offset > kept && !g_suspend_offset_ns.compare_exchange_weak(kept, offset, std::memory_order_relaxed)) {
  }
  g_offset_taken_ns.store(coarse, std::memory_order_relaxed);
  g_offset_known.store(true, std::memory_order_release);
}

std::uint64_t read_system_tick_ms() {
  bool ok = false;
  const std::uint64_t coarse = read_clock_ns(CLOCK_MONOTONIC_COARSE, &ok);
  if (!ok) return tick_ms_without_coarse_clock();
  if (!g_offset_known.load(std::memory_order_acquire) ||
      coarse - g_offset_taken_ns.load(std::memory_order_relaxed) >= 1000000000ull)
    take_suspend_offset(coarse);
  return (coarse + g_suspend_offset_ns.load(std::memory_order_relaxed)) / 1000000ull;
}

double read_system_high_resolution_ms() {
  bool ok = false;
  const std::uint64_t ns = read_clock_ns(CLOCK_MONOTONIC, &ok);
  if (!ok) return static_cast<double>(read_system_tick_ms());
  return static_cast<double>(ns) / 1e6;
}

}  // namespace

std::uint64_t SystemClock::tick_count_ms() { return read_system_tick_ms(); }
double SystemClock::high_resolution_ms() { return read_system_high_resolution_ms(); }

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

FakeClock::Fields FakeClock::read() const {
  for (;;) {
    const std::uint64_t before = sequence_.load(std::memory_order_acquire);
    if (before & 1u) continue;
    // A field seen new (its store a release) makes the odd sequence seen too;
    // acquire loads keep the second sequence read after them. No fences: the
    // thread sanitizer does not model them.
    const Fields f{elapsed_ns_.load(std::memory_order_acquire), tick_base_ms_.load(std::memory_order_acquire),
                   utc_base_.load(std::memory_order_acquire), local_offset_minutes_.load(std::memory_order_acquire),
                   high_resolution_.load(std::memory_order_acquire)};
    if (sequence_.load(std::memory_order_relaxed) == before) return f;
  }
}

std::uint64_t FakeClock::read_tick_ms() const {
  for (;;) {
    const std::uint64_t before = sequence_.load(std::memory_order_acquire);
    if (before & 1u) continue;
    const std::uint64_t elapsed = elapsed_ns_.load(std::memory_order_acquire);
    const std::uint64_t base = tick_base_ms_.load(std::memory_order_acquire);
    if (sequence_.load(std::memory_order_relaxed) == before) return base + elapsed / 1000000ull;
  }
}

template <typename Change>
void FakeClock::write(Change&& change) {
  std::lock_guard lock(mutex_);
  // An acquire increment keeps the field stores after the odd sequence.
  sequence_.fetch_add(1, std::memory_order_acquire);
  change();
  sequence_.fetch_add(1, std::memory_order_release);
}

std::uint64_t FakeClock::tick_count_ms() { return read_tick_ms(); }

double FakeClock::high_resolution_ms() {
  const Fields f = read();
  // The base may have been set below the elapsed time; the tick arithmetic
  // wraps like the counter it models, and the fraction is added afterwards.
  const std::uint64_t whole = f.tick_base_ms + f.elapsed_ns / 1000000ull;
  if (!f.high_resolution) return static_cast<double>(whole);
  return static_cast<double>(whole) + static_cast<double>(f.elapsed_ns % 1000000ull) / 1e6;
}

std::chrono::steady_clock::time_point FakeClock::steady_now() {
  const Fields f = read();
  // Steady time is the elapsed time alone, so setting the tick count never moves it.
  return std::chrono::steady_clock::time_point(
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::nanoseconds(f.elapsed_ns)));
}

std::uint64_t FakeClock::utc_file_time() {
  const Fields f = read();
  return f.utc_base + f.elapsed_ns / 100ull;
}

LocalTime FakeClock::local_time() {
  const Fields f = read();
  const std::int64_t shift = static_cast<std::int64_t>(f.local_offset_minutes) * 60 * 10000000;
  return broken_down_from_file_time(
      static_cast<std::uint64_t>(static_cast<std::int64_t>(f.utc_base + f.elapsed_ns / 100ull) + shift));
}

void FakeClock::advance(std::chrono::nanoseconds by) {
  if (by.count() <= 0) return;  // Monotonic clocks never run backwards.
  write([&] { elapsed_ns_.fetch_add(static_cast<std::uint64_t>(by.count()), std::memory_order_release); });
}

void FakeClock::set_tick_count_ms(std::uint64_t ms) {
  write([&] {
    // Keep the sub-millisecond part so high_resolution_ms stays consistent.
    const std::uint64_t elapsed = elapsed_ns_.load(std::memory_order_relaxed);
    const std::uint64_t sub_ns = elapsed % 1000000ull;
    tick_base_ms_.store(ms - (elapsed - sub_ns) / 1000000ull, std::memory_order_release);
  });
}

void FakeClock::set_utc_file_time(std::uint64_t file_time) {
  write([&] {
    utc_base_.store(file_time - elapsed_ns_.load(std::memory_order_relaxed) / 100ull, std::memory_order_release);
  });
}

void FakeClock::set_local_offset_minutes(int minutes) {
  write([&] { local_offset_minutes_.store(minutes, std::memory_order_release); });
}

void FakeClock::set_high_resolution_available(bool available) {
  write([&] { high_resolution_.store(available, std::memory_order_release); });
}

ClockSource& clock_source() {
  ClockSource* c = g_clock.load(std::memory_order_acquire);
  return c ? *c : system_clock_instance();
}
void set_clock_source(ClockSource& source) { g_clock.store(&source, std::memory_order_release); }
void reset_clock_source() { g_clock.store(nullptr, std::memory_order_release); }

// The system clock is final: with no other source installed its reading is a
// direct call, as the real tick count and counter reads are (no dispatch).
std::uint64_t tick_count_ms() {
  ClockSource* c = g_clock.load(std::memory_order_acquire);
  return c != nullptr ? c->tick_count_ms() : read_system_tick_ms();
}
double high_resolution_ms() {
  ClockSource* c = g_clock.load(std::memory_order_acquire);
  return c != nullptr ? c->high_resolution_ms() : read_system_high_resolution_ms();
}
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
