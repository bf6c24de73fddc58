// The playback callback with 128 active positional speakers: seconds of 48 kHz
// stereo mixed per second of CPU, beside a plain sum of the same samples in
// the same run (the ratio is the cost of placement, ring reads and limiting).
// Also Opus encode and decode of 20 ms frames per CPU second, as streams per core.
#include <benchmark/benchmark.h>

#include <opus/opus.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <numbers>
#include <vector>

#include "bench/bench_support.h"
#include "native/voice/opus_codec.h"
#include "native/voice/voice_engine.h"

namespace {

using namespace Brask;

constexpr std::uint32_t kSpeakers = 128;
constexpr std::uint32_t kFrames = 960;  // one callback: 20 ms

// CPU time of the calling thread, so time spent preempted is not counted. Work done on another
// thread would not show up either.
double thread_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// Returns seconds per call from the fastest round. Averaging over reps spreads the cost of the two
// clock reads: 500 calls in 0.05 s give 0.0001 s. Both counts must be above zero.
template <typename F>
double best_cpu_seconds(F&& work, int rounds, int reps) {
  double best = 1e9;
  for (int r = 0; r < rounds; ++r) {
    const double start = thread_cpu_seconds();
    for (int i = 0; i < reps; ++i) work();
    best = std::min(best, (thread_cpu_seconds() - start) / reps);
  }
  return best;
}

struct MixWorld {
  // Declared before the engine, which is constructed with it; members are destroyed in reverse, so
  // the clock also outlives the engine.
  ManualVoiceClock clock{100000};
  std::unique_ptr<VoiceEngine> engine = std::make_unique<VoiceEngine>(clock);
  std::vector<float> out = std::vector<float>(2 * kFrames);

  MixWorld() {
    VoiceTicket ticket;
    ticket.player_id = 1;
    engine->reset_for_session("bench", ticket);
    engine->running = true;
    for (std::uint32_t i = 0; i < kSpeakers; ++i) {
      // Ids run from 100 to 227, clear of the local player's id 1.
      const std::uint32_t id = 100 + i;
      engine->set_speaker_properties({id, 1, 1, 1600.0f, 1.0f});
      // The speakers form a spiral, so each has its own direction and distance. Speaker 32 sits a
      // quarter turn round at 60 + 320 = 380; the last, 127, at 1330, still below the 1600 passed
      // above.
      const float angle = 2.0f * std::numbers::pi_v<float> * float(i) / kSpeakers;
      const float dist = 60.0f + 10.0f * float(i);
      engine->set_speaker_position(id, {dist * std::cos(angle), dist * std::sin(angle), 0.0f});
      VoiceSpeakerSlot& slot = *engine->find_slot(id);
      // Every ring frame gets a signal, shifted a little per speaker. At amplitude 0.01 the 128
      // voices add up to 1.28 at most before any gain.
      for (std::uint32_t f = 0; f < kPcmRingFrames; ++f) {
        for (std::uint32_t s = 0; s < kFrames; ++s) slot.pcm[f][s] = 0.01f * std::sin(0.01f * float(s + f + i));
      }
    }
  }
  // Queues one frame per speaker again: index bookkeeping only.
  void refill() {
    // Read 0 and write 1 leave one frame queued, ring frame 0. plain_sum adds up that same frame,
    // so both sides work on the same samples.
    for (VoiceSpeakerSlot& slot : engine->slots) {
      slot.pcm_read.store(0, std::memory_order_relaxed);
      slot.pcm_write.store(1, std::memory_order_relaxed);
      slot.current_pos = kVoiceFrame;
    }
  }
  void mix() {
    refill();
    on_voice_playback(*engine, out.data(), kFrames);
    benchmark::DoNotOptimize(out.data());
  }
  // Calls refill as mix does, so its cost is in both times. Only the first 128 slots are summed.
  void plain_sum() {
    refill();
    std::fill(out.begin(), out.end(), 0.0f);
    for (std::uint32_t i = 0; i < kSpeakers; ++i) sum_into(out.data(), engine->slots[i].pcm[0]);
    benchmark::DoNotOptimize(out.data());
  }
  // Unaliased, so the compiler vectorises the reference as it may the mixer.
  static void sum_into(float* __restrict dst, const float* __restrict samples) {
    for (std::uint32_t s = 0; s < kFrames; ++s) {
      // One mono sample feeds both interleaved channels at half gain: 0.01 at s = 3 adds 0.005 to
      // dst[6] and dst[7].
      dst[2 * s] += samples[s] * 0.5f;
      dst[2 * s + 1] += samples[s] * 0.5f;
    }
  }
};

void BM_VoiceMix128(benchmark::State& state) {
  MixWorld world;
  for (auto _ : state) world.mix();
  // Items are stereo frames, so items per second divided by 48000 says how many times faster than
  // real time it runs.
  state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_VoiceMix128);

void BM_PlainSum128(benchmark::State& state) {
  MixWorld world;
  for (auto _ : state) world.plain_sum();
  state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_PlainSum128);

// The index continues the phase from frame to frame. 300 Hz over 20 ms is exactly 6 periods, so
// there is no jump at a border, nor when the list wraps from frame 49 to 0.
std::vector<float> sine_frame(int index) {
  std::vector<float> frame(kFrames);
  for (std::uint32_t s = 0; s < kFrames; ++s) {
    frame[s] = 0.4f * std::sin(2.0f * std::numbers::pi_v<float> * 300.0f * float(index * 960 + int(s)) / 48000.0f);
  }
  return frame;
}

void report() {
  MixWorld world;
  const double mix = best_cpu_seconds([&] { world.mix(); }, 5, 500);
  const double sum = best_cpu_seconds([&] { world.plain_sum(); }, 5, 500);
  // Each call yields 0.02 s of audio, so 0.0001 s of CPU per call would print as 200 s of audio
  // per CPU second.
  std::printf("voice mix, %u positional speakers: %.1f s of audio per CPU second (plain sum %.1f; ratio %.2f)\n",
              kSpeakers, 0.02 / mix, 0.02 / sum, mix / sum);

  auto encoder = OpusVoiceEncoder::create();
  std::vector<std::vector<float>> frames;
  for (int i = 0; i < 50; ++i) frames.push_back(sine_frame(i));
  std::vector<std::vector<std::uint8_t>> packets;
  std::uint8_t payload[512];
  int next = 0;
  const double encode = best_cpu_seconds(
      [&] {
        const int n = encoder->encode(frames[next++ % 50].data(), payload);
        // Only the first 50 packets are kept, in stream order, for the decode run below. A
        // negative result from the encoder becomes an empty packet instead of a range that ends
        // before it starts.
        if (packets.size() < 50) packets.emplace_back(payload, payload + std::max(n, 0));
      },
      3, 500);
  int error = 0;
  OpusDecoder* decoder = opus_decoder_create(48000, 1, &error);
  float pcm[kFrames];
  next = 0;
  const double decode = best_cpu_seconds(
      [&] {
        // The encode run made 1500 calls, so the list is filled and the modulo never divides by
        // zero.
        const auto& p = packets[std::size_t(next++) % packets.size()];
        benchmark::DoNotOptimize(opus_decode_float(decoder, p.data(), int(p.size()), pcm, kFrames, 0));
      },
      3, 500);
  opus_decoder_destroy(decoder);
  // A stream needs 50 frames of 20 ms per second, so 5000 frames per second would be 100 streams.
  std::printf("opus 20 ms frames: encode %.0f/s (%.0f streams per core), decode %.0f/s (%.0f streams per core)\n",
              1.0 / encode, 1.0 / encode / 50.0, 1.0 / decode, 1.0 / decode / 50.0);
}

}  // namespace

int main(int argc, char** argv) { return Brask::Bench::run_then_report(argc, argv, report); }
