// A seeded network model (jitter, loss, reordering, hitches, a burst after a
// stall) in front of the jitter buffers and the mix, on an injected clock. It
// checks what a listener hears: the worst delay from encoding to playout and
// the output that starved while a speaker was talking.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "native/voice/voice_test_support.h"

namespace Brask {
namespace {

struct Profile {
  const char* name;
  std::uint64_t base_delay_ms;
  std::uint64_t jitter_ms;      // uniform extra delay 0..jitter
  double loss;                  // chance a frame never arrives
  double reorder;               // chance a frame is held back 20..40 ms
  double hitch;                 // chance a frame is held back 100 ms
  std::uint64_t stall_every_ms; // 0 = none; frames sent in a stall arrive together at its end
  std::uint64_t stall_ms;
  // What a listener may hear at worst.
  std::uint64_t max_delay_ms;
  std::uint64_t max_starved_ms;
};

class SplitMix {
 public:
  explicit SplitMix(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  double unit() { return static_cast<double>(next() >> 11) / 9007199254740992.0; }
  std::uint64_t below(std::uint64_t n) { return n == 0 ? 0 : next() % (n + 1); }

 private:
  std::uint64_t state_;
};

struct Outcome {
  std::uint64_t worst_delay_ms = 0;
  std::uint64_t starved_ms = 0;
  std::size_t played = 0;
};

constexpr std::uint32_t kSpeaker = 7;
constexpr std::uint32_t kFrames = 450;  // 9 s; tags stay below 500
constexpr std::uint64_t kStart = 10000;

Outcome simulate(const Profile& p, std::uint64_t seed) {
  VoiceTestEngine t;
  t.clock.set_ms(kStart);
  // Mixed without position at a volume that makes the output equal the samples.
  t.engine->set_speaker_properties({kSpeaker, 2, 1, 1600, std::sqrt(2.0f)});

  SplitMix rng(seed);
  std::multimap<std::uint64_t, std::uint32_t> arrivals;  // arrival time -> sequence
  for (std::uint32_t seq = 1; seq <= kFrames; ++seq) {
    const std::uint64_t sent = kStart + 20ull * (seq - 1);
    if (rng.unit() < p.loss) continue;
    std::uint64_t arrival = sent + p.base_delay_ms + rng.below(p.jitter_ms);
    if (rng.unit() < p.reorder) arrival += 20 + rng.below(20);
    if (rng.unit() < p.hitch) arrival += 100;
    if (p.stall_every_ms != 0) {
      const std::uint64_t phase = (sent - kStart) % p.stall_every_ms;
      const std::uint64_t stall_from = p.stall_every_ms - p.stall_ms;
      if (phase >= stall_from) arrival = std::max(arrival, sent - phase + p.stall_every_ms + p.base_delay_ms);
    }
    arrivals.emplace(arrival, seq);
  }

  Outcome out;
  std::vector<bool> heard(kFrames + 1, false);
  bool started = false;
  const std::uint64_t last_send = kStart + 20ull * (kFrames - 1);
  std::vector<float> buffer(2 * 480);
  std::uint64_t starved_samples = 0;
  for (std::uint64_t now = kStart; now <= last_send + 400; ++now) {
    t.clock.set_ms(now);
    if (now % 5 == 0) {  // one network pass
      while (!arrivals.empty() && arrivals.begin()->first <= now) {
        t.receive(kSpeaker, arrivals.begin()->second);
        arrivals.erase(arrivals.begin());
      }
      t.drain();
    }
    if (now % 10 == 0) {  // one playback callback of 10 ms
      on_voice_playback(*t.engine, buffer.data(), 480);
      for (std::uint32_t i = 0; i < 480; ++i) {
        const float v = buffer[2 * i];
        if (v == 0.0f) {
          if (started) ++starved_samples;
          continue;
        }
        started = true;
        if (v > 0.5f) continue;  // concealed
        const auto tag = static_cast<std::uint32_t>(std::lround(v * 1024.0f)) - 1;
        if (tag == 0 || tag > kFrames || heard[tag]) continue;
        heard[tag] = true;
        ++out.played;
        // Silence counts as starved only when more speech followed it.
        out.starved_ms = starved_samples / 48;
        const std::uint64_t sent = kStart + 20ull * (tag - 1);
        const std::uint64_t played_at = now + i / 48;
        out.worst_delay_ms = std::max(out.worst_delay_ms, played_at - sent);
      }
    }
  }
  return out;
}

const Profile kProfiles[] = {
    {"clean", 30, 0, 0.0, 0.0, 0.0, 0, 0, 90, 0},
    {"jitter 40 ms", 30, 40, 0.0, 0.0, 0.0, 0, 0, 140, 20},
    {"5 % loss", 30, 10, 0.05, 0.0, 0.0, 0, 0, 190, 100},
    {"reordering", 30, 10, 0.0, 0.15, 0.0, 0, 0, 140, 20},
    {"hitches", 30, 10, 0.0, 0.0, 0.02, 0, 0, 180, 100},
    // Three stalls: each starves for about the stall less the queued audio.
    {"burst after a 300 ms stall", 30, 5, 0.0, 0.0, 0.0, 3000, 300, 400, 750},
    {"everything", 40, 30, 0.03, 0.05, 0.01, 4000, 200, 300, 350},
};

void PrintTo(const Profile& p, std::ostream* os) { *os << p.name; }

// One case per profile, so ctest runs them side by side.
class VoiceNetworkSim : public ::testing::TestWithParam<Profile> {};

TEST_P(VoiceNetworkSim, WorstDelayAndStarvationStayBounded) {
  const Profile& p = GetParam();
  const std::uint64_t seeds[] = {1, 2, 3, 42, 1234};
  for (std::uint64_t seed : seeds) {
    const Outcome o = simulate(p, seed);
    SCOPED_TRACE(::testing::Message() << p.name << " seed " << seed << ": worst delay " << o.worst_delay_ms
                                      << " ms, starved " << o.starved_ms << " ms, played " << o.played);
    EXPECT_LE(o.worst_delay_ms, p.max_delay_ms);
    EXPECT_LE(o.starved_ms, p.max_starved_ms);
    EXPECT_GT(o.played, kFrames * 8 / 10) << "most frames were heard";
  }
}

INSTANTIATE_TEST_SUITE_P(Profiles, VoiceNetworkSim, ::testing::ValuesIn(kProfiles),
                         [](const ::testing::TestParamInfo<Profile>& info) {
                           std::string name;
                           for (const char* c = info.param.name; *c != '\0'; ++c)
                             if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                           return name;
                         });

}  // namespace
}  // namespace Brask
