/*
 * Supplies the real time source; the clock object and the free function read the same steady
 * clock, so their times can be compared.
 */
#include "native/voice/voice_clock.h"

#include <chrono>

namespace Brask {
namespace {

class SteadyVoiceClock final : public VoiceClock {
 public:
  std::uint64_t now_ms() override { return steady_now_ms(); }
};

}  // namespace

// The cast drops fractions: 1999 microseconds give 1.
std::uint64_t steady_now_ms() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

VoiceClock& steady_voice_clock() {
  static SteadyVoiceClock clock;
  return clock;
}

}  // namespace Brask
