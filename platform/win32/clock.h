// Clocks: tick count, high-resolution monotonic milliseconds, steady clock,
// local time and UTC time in Windows terms, all read through one replaceable
// ClockSource so tests can drive time with FakeClock. Sleeper is the matching
// injectable wait; FakeSleeper advances a FakeClock instead of blocking.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>

namespace Brask::Platform {

// Broken-down local time with milliseconds (the fields of a SYSTEMTIME).
struct LocalTime {
  std::uint16_t year = 1601;
  std::uint16_t month = 1;   // 1..12
  std::uint16_t day_of_week = 0;  // 0 = Sunday
  std::uint16_t day = 1;     // 1..31
  std::uint16_t hour = 0;
  std::uint16_t minute = 0;
  std::uint16_t second = 0;
  std::uint16_t millisecond = 0;
  bool operator==(const LocalTime&) const = default;
};

// 100-ns intervals between 1601-01-01 (FILETIME epoch) and 1970-01-01.
inline constexpr std::uint64_t kFileTimeUnixEpoch = 116444736000000000ull;

class ClockSource {
 public:
  virtual ~ClockSource() = default;
  // Milliseconds since boot (GetTickCount64).
  virtual std::uint64_t tick_count_ms() = 0;
  // Monotonic high-resolution reading in milliseconds; without a
  // high-resolution counter this falls back to the tick count.
  virtual double high_resolution_ms() = 0;
  // Steady clock for deadlines.
  virtual std::chrono::steady_clock::time_point steady_now() = 0;
  // Wall clock, UTC, in 100-ns units since 1601-01-01.
  virtual std::uint64_t utc_file_time() = 0;
  // Wall clock in the local time zone.
  virtual LocalTime local_time() = 0;
};

// The OS clocks: CLOCK_BOOTTIME for the tick count, CLOCK_MONOTONIC for the
// high-resolution and steady readings, the system clock and localtime_r.
class SystemClock final : public ClockSource {
 public:
  std::uint64_t tick_count_ms() override;
  double high_resolution_ms() override;
  std::chrono::steady_clock::time_point steady_now() override;
  std::uint64_t utc_file_time() override;
  LocalTime local_time() override;
};

// A clock that only moves when a test advances it. All readings derive from
// one elapsed counter, so they stay consistent with each other. Thread-safe.
class FakeClock final : public ClockSource {
 public:
  // Starts at tick 0 and at 2026-01-01 00:00:00.000 UTC; the local time is
  // the UTC time shifted by local_offset_minutes.
  FakeClock();
  std::uint64_t tick_count_ms() override;
  double high_resolution_ms() override;
  std::chrono::steady_clock::time_point steady_now() override;
  std::uint64_t utc_file_time() override;
  LocalTime local_time() override;

  void advance(std::chrono::nanoseconds by);
  void advance_ms(std::uint64_t ms) { advance(std::chrono::milliseconds(ms)); }
  void set_tick_count_ms(std::uint64_t ms);
  void set_utc_file_time(std::uint64_t file_time);
  void set_local_offset_minutes(int minutes);
  // When false, high_resolution_ms() returns the tick count, as the fallback
  // for a machine without a high-resolution counter does.
  void set_high_resolution_available(bool available);

 private:
  struct Fields {
    std::uint64_t elapsed_ns, tick_base_ms, utc_base;
    int local_offset_minutes;
    bool high_resolution;
  };
  // Reads take no lock (a game frame reads the clock often): a sequence count,
  // odd while a writer (under the mutex) changes the fields, lets a reader
  // retry a torn read.
  Fields read() const;
  // The tick count alone: two fields under the same sequence check, as
  // cheap as the system's tick count read (a frame stamps many breadcrumbs).
  std::uint64_t read_tick_ms() const;
  template <typename Change>
  void write(Change&& change);

  std::mutex mutex_;
  std::atomic<std::uint64_t> sequence_{0};
  std::atomic<std::uint64_t> elapsed_ns_{0};
  std::atomic<std::uint64_t> tick_base_ms_{0};
  std::atomic<std::uint64_t> utc_base_{0};
  std::atomic<int> local_offset_minutes_{0};
  std::atomic<bool> high_resolution_{true};
};

// The process-wide clock source. Defaults to a SystemClock; tests install a
// FakeClock with set_clock_source (not owned; must outlive its use) and call
// reset_clock_source afterwards.
ClockSource& clock_source();
void set_clock_source(ClockSource& source);
void reset_clock_source();

// Shorthands for the current clock source.
std::uint64_t tick_count_ms();
double high_resolution_ms();
std::chrono::steady_clock::time_point steady_now();
std::uint64_t utc_file_time();
LocalTime local_time();

// Broken-down UTC time for a FILETIME value (FileTimeToSystemTime).
LocalTime file_time_to_utc(std::uint64_t file_time);

class Sleeper {
 public:
  virtual ~Sleeper() = default;
  virtual void sleep_ms(std::uint64_t ms) = 0;
};

class SystemSleeper final : public Sleeper {
 public:
  void sleep_ms(std::uint64_t ms) override;
};

// Advances its FakeClock by the requested time and records the total.
class FakeSleeper final : public Sleeper {
 public:
  explicit FakeSleeper(FakeClock& clock) : clock_(clock) {}
  void sleep_ms(std::uint64_t ms) override;
  std::uint64_t total_slept_ms() const { return total_ms_; }
  std::uint64_t calls() const { return calls_; }

 private:
  FakeClock& clock_;
  std::uint64_t total_ms_ = 0;
  std::uint64_t calls_ = 0;
};

// The process-wide sleeper, replaceable like the clock source.
Sleeper& sleeper();
void set_sleeper(Sleeper& s);
void reset_sleeper();

}  // namespace Brask::Platform
