// The playback callback's mix: every audible speaker placed in stereo by
// distance and direction. Runs on the device thread: no lock, no allocation.
#include <cmath>
#include <cstring>

#include "native/voice/voice_engine.h"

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
  const float x = clamp_finite((dist - kNearDistance) / std::fmax(maxd - kNearDistance, 1.0f), 0.0f, 1.0f);
  out.gain = std::fmax((1.0f - x) * (1.0f - x), kMinPositionalGain);
  if (dist > 1.0f) out.pan = clamp_finite((right[0] * d[0] + right[1] * d[1] + right[2] * d[2]) / dist, -1.0f, 1.0f);
  return out;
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
    const float left_gain = std::sqrt(std::fmax((1.0f - placement.pan) * 0.5f, 0.0f)) * total;
    const float right_gain = std::sqrt(std::fmax((1.0f + placement.pan) * 0.5f, 0.0f)) * total;

    for (std::uint32_t i = 0; i < frame_count; ++i) {
      if (slot.current_pos >= kVoiceFrame) {
        const std::uint32_t read = slot.pcm_read.load(kRelaxed);
        if (read == slot.pcm_write.load(std::memory_order_acquire)) break;
        std::memcpy(slot.current, slot.pcm[read], sizeof(slot.current));
        slot.pcm_read.store((read + 1) % kPcmRingFrames, std::memory_order_release);
        slot.current_pos = 0;
      }
      const float sample = slot.current[slot.current_pos++];
      output[2 * i] += sample * left_gain;
      output[2 * i + 1] += sample * right_gain;
    }
  }
  for (std::uint32_t i = 0; i < 2 * frame_count; ++i) output[i] = std::fmax(-1.0f, std::fmin(1.0f, output[i]));
}

}  // namespace Brask
