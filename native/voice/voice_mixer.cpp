// The playback callback's mix: every audible speaker placed in stereo by
// distance and direction. Runs on the device thread: no lock, no allocation.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "native/voice/voice_engine.h"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define KVO_MIX_SSE2 1
#else
#define KVO_MIX_SSE2 0
#endif

namespace Brask {
namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;
constexpr std::uint64_t kPositionMaxAgeMs = 750;
constexpr float kNearDistance = 80.0f;
constexpr float kMinPositionalGain = 0.08f;
constexpr float kSilentGain = 0.0001f;

struct Placement {
  float gain = 1.0f;
  float pan = 0.0f;
};

// Gain and pan of a positional speaker; gain 0 at or beyond his max distance.
Placement place(const VoiceSpeakerSlot& slot, const float listener[3], const float right[3], std::uint64_t now) {
  Placement out;
  const std::uint64_t t = slot.position_ms.load(kRelaxed);
  if (!slot.has_position.load(kRelaxed) || t == 0 || t > now || now - t > kPositionMaxAgeMs) return out;
  float d[3];
  for (int i = 0; i < 3; ++i) d[i] = slot.position[i].load(kRelaxed) - listener[i];
  const float dist_sq = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
  if (!std::isfinite(dist_sq)) return out;
  const float dist = std::sqrt(dist_sq);
  const float maxd = clamp_finite(slot.max_distance.load(kRelaxed), 50.0f, 50000.0f);
  if (dist >= maxd) {
    out.gain = 0.0f;
    return out;
  }
  // Both finite here, so plain compares do what fmax would without its call.
  const float span = maxd - kNearDistance > 1.0f ? maxd - kNearDistance : 1.0f;
  const float x = clamp_finite((dist - kNearDistance) / span, 0.0f, 1.0f);
  const float falloff = (1.0f - x) * (1.0f - x);
  out.gain = falloff > kMinPositionalGain ? falloff : kMinPositionalGain;
  if (dist > 1.0f) out.pan = clamp_finite((right[0] * d[0] + right[1] * d[1] + right[2] * d[2]) / dist, -1.0f, 1.0f);
  return out;
}

// out[2k] += in[k] * left, out[2k + 1] += in[k] * right. The SSE2 path
// duplicates each sample into its stereo pair instead of splitting the
// interleaved output, which is what the compiler's own vectorising does.
void add_scaled(float* __restrict out, const float* __restrict in, std::uint32_t count, float left, float right) {
  std::uint32_t k = 0;
#if KVO_MIX_SSE2
  const __m128 gains = _mm_setr_ps(left, right, left, right);
  for (; k + 4 <= count; k += 4) {
    const __m128 s = _mm_loadu_ps(in + k);
    float* o = out + 2 * std::size_t(k);
    _mm_storeu_ps(o, _mm_add_ps(_mm_loadu_ps(o), _mm_mul_ps(_mm_unpacklo_ps(s, s), gains)));
    _mm_storeu_ps(o + 4, _mm_add_ps(_mm_loadu_ps(o + 4), _mm_mul_ps(_mm_unpackhi_ps(s, s), gains)));
  }
#endif
  for (; k < count; ++k) {
    out[2 * k] += in[k] * left;
    out[2 * k + 1] += in[k] * right;
  }
}

// Into [-1, 1]; NaN becomes 1 as fmax(-1, fmin(1, x)) makes it, in compares that vectorise.
void clamp_unit(float* __restrict out, std::size_t count) {
  std::size_t k = 0;
#if KVO_MIX_SSE2
  // minps gives its second operand when the first is NaN.
  const __m128 one = _mm_set1_ps(1.0f), minus_one = _mm_set1_ps(-1.0f);
  for (; k + 4 <= count; k += 4) {
    _mm_storeu_ps(out + k, _mm_max_ps(_mm_min_ps(_mm_loadu_ps(out + k), one), minus_one));
  }
#endif
  for (; k < count; ++k) {
    const float x = out[k];
    const float upper = x <= 1.0f ? x : 1.0f;
    out[k] = upper >= -1.0f ? upper : -1.0f;
  }
}

}  // namespace

void on_voice_playback(VoiceEngine& engine, float* output, std::uint32_t frame_count) {
  engine.counters.playback_callbacks.fetch_add(1, kRelaxed);
  engine.counters.playback_samples.fetch_add(frame_count, kRelaxed);
  std::memset(output, 0, sizeof(float) * 2 * frame_count);
  if (!engine.running.load(kRelaxed) || !engine.enabled.load(kRelaxed)) return;

  float listener[3];
  float right[3];
  for (int i = 0; i < 3; ++i) {
    listener[i] = engine.listener_position[i].load(kRelaxed);
    right[i] = engine.listener_right[i].load(kRelaxed);
  }
  const float right_sq = right[0] * right[0] + right[1] * right[1] + right[2] * right[2];
  if (!std::isfinite(right_sq) || right_sq < 0.0001f) {
    right[0] = 0.0f;
    right[1] = 1.0f;
    right[2] = 0.0f;
  } else {
    const float length = std::sqrt(right_sq);
    for (float& c : right) c /= length;
  }
  const std::uint64_t now = engine.clock().now_ms();

  // First the gains of every audible speaker, then the sums: the placement
  // maths of one speaker does not wait on the previous one's samples.
  struct Audible {
    VoiceSpeakerSlot* slot;
    float left_gain, right_gain;
  };
  Audible audible[kVoiceSlots];
  std::size_t audible_count = 0;
  for (VoiceSpeakerSlot& slot : engine.slots) {
    const std::uint32_t id = slot.player_id.load(std::memory_order_acquire);
    if (id == kSlotFree || id == kSlotClaiming || !slot.active.load(kRelaxed)) continue;
    if ((slot.flags.load(kRelaxed) & 1) == 0) continue;
    const std::uint8_t mode = slot.mode.load(kRelaxed);
    if (mode == 0) continue;
    Placement placement;
    if (mode == 1) placement = place(slot, listener, right, now);
    const float total = placement.gain * clamp_finite(slot.volume.load(kRelaxed), 0.0f, 2.0f);
    if (total <= kSilentGain) continue;
    // The pan lies in [-1, 1], so both halves are in [0, 1].
    audible[audible_count++] = {&slot, std::sqrt((1.0f - placement.pan) * 0.5f) * total,
                                std::sqrt((1.0f + placement.pan) * 0.5f) * total};
  }

  for (std::size_t n = 0; n < audible_count; ++n) {
    VoiceSpeakerSlot& slot = *audible[n].slot;
    const float left_gain = audible[n].left_gain;
    const float right_gain = audible[n].right_gain;
    // A run of samples from the frame in play at a time, summed in one straight loop.
    for (std::uint32_t i = 0; i < frame_count;) {
      if (slot.current_pos >= kVoiceFrame) {
        const std::uint32_t read = slot.pcm_read.load(kRelaxed);
        if (read == slot.pcm_write.load(std::memory_order_acquire)) break;
        if (frame_count - i >= kVoiceFrame) {
          // The whole frame plays in this callback: mix it from the ring, then free it.
          add_scaled(output + 2 * std::size_t(i), slot.pcm[read], kVoiceFrame, left_gain, right_gain);
          slot.pcm_read.store((read + 1) % kPcmRingFrames, std::memory_order_release);
          i += kVoiceFrame;
          continue;
        }
        std::memcpy(slot.current, slot.pcm[read], sizeof(slot.current));
        slot.pcm_read.store((read + 1) % kPcmRingFrames, std::memory_order_release);
        slot.current_pos = 0;
      }
      const auto run = std::uint32_t(std::min<std::uint64_t>(frame_count - i, kVoiceFrame - slot.current_pos));
      add_scaled(output + 2 * std::size_t(i), slot.current + slot.current_pos, run, left_gain, right_gain);
      slot.current_pos += run;
      i += run;
    }
  }
  clamp_unit(output, 2 * std::size_t(frame_count));
}

}  // namespace Brask
