// Voice times: whole milliseconds of the steady clock, read through an
// injectable source so tests and the simulator drive time themselves.
#pragma once

#include <atomic>
#include <cstdint>

namespace Brask {

class VoiceClock {
 public:
  virtual ~VoiceClock() = default;
  // Must be lock-free: the mixer reads it on the device thread.
  virtual std::uint64_t now_ms() = 0;
};

// The steady clock (`steady_now_ms`).
VoiceClock& steady_voice_clock();
std::uint64_t steady_now_ms();

// A clock that moves only when a test sets or advances it.
class ManualVoiceClock final : public VoiceClock {
 public:
  explicit ManualVoiceClock(std::uint64_t start_ms = 1000) : now_(start_ms) {}
  std::uint64_t now_ms() override { return now_.load(std::memory_order_relaxed); }
  void set_ms(std::uint64_t ms) { now_.store(ms, std::memory_order_relaxed); }
  void advance_ms(std::uint64_t ms) { now_.fetch_add(ms, std::memory_order_relaxed); }

 private:
  std::atomic<std::uint64_t> now_;
};

// NaN or infinity becomes the lower bound; anything else is limited to the range.
inline float clamp_finite(float value, float low, float high) {
  if (!(value - value == 0.0f)) return low;
  return value < low ? low : (value > high ? high : value);
}

}  // namespace Brask
