// Arbitrary movement input into the intake: the first byte picks the form.
// 0: the rest as 67-byte snapshots of one player, each a few ms after the last;
// 1: the rest as JSON field records (a presence byte, then raw doubles);
// 2: the rest as a player identity message for the nameplate's custom name.
// Whatever arrives, no movement value in the context may be NaN or infinite.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>

#include "native/avatars/movement_intake.h"
#include "native/avatars/nameplate_text.h"
#include "native/core/player_context.h"

namespace {

using Brask::PlayerContext;

void check(bool ok) {
  if (!ok) std::abort();
}
void finite(double v) { check(std::isfinite(v)); }
template <std::size_t N>
void finite(const std::array<double, N>& values) {
  for (double v : values) finite(v);
}

void check_context(const PlayerContext& c) {
  finite(c.movement.remoteVelocity);
  finite(c.movement.remoteSpeed);
  finite(c.movement.pitch);
  finite(c.movement.yaw);
  finite(c.movement.roll);
  finite(c.movement.lastGoodAnimVelocity);
  finite(c.movement.speed);
  finite(c.movement_intake.position);
  finite(c.movement_intake.heldVelocity);
  finite(c.movement_intake.heldSpeed);
  finite(c.movement_intake.chainVelocity);
  finite(c.movement_intake.chainAcceleration);
  finite(c.locomotion_chain.animationSpeed);
  finite(c.locomotion_chain.yawRate);
  finite(c.locomotion_chain.prediction100);
  finite(c.locomotion_chain.prediction200);
  finite(c.locomotion_chain.prediction300);
  finite(c.net_timing.renderDelayMs);
  check(c.net_timing.renderDelayMs >= 35.0 - 1e-9 || c.timing_samples.timingSamples == 0);
  check(c.movement_samples.count <= 32 && c.movement_samples.head < 32);
  for (std::uint32_t i = 0; i < c.movement_samples.count; ++i) {
    const auto& s = c.movement_samples.samples[(c.movement_samples.head + i) % 32];
    finite(s.position);
    finite(s.velocity);
    finite(s.sample_ms);
  }
}

double read_double(const std::uint8_t*& at, const std::uint8_t* end) {
  double v = 0;
  if (end - at >= 8) {
    std::memcpy(&v, at, 8);
    at += 8;
  } else {
    at = end;
  }
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t mode = data[0] % 3;
  const std::uint8_t* at = data + 1;
  const std::uint8_t* end = data + size;
  auto context = std::make_unique<PlayerContext>();
  Brask::IntakeClock clock{1000.0, 1000, 1, false};
  if (mode == 0) {
    while (end - at >= 67) {
      std::array<std::uint8_t, 67> packet{};
      std::memcpy(packet.data(), at, 67);
      // Keep the header valid so the snapshot reaches the intake.
      std::memcpy(packet.data(), "TRVO", 4);
      packet[4] = 35;
      packet[5] = 0;
      packet[6] = 3;
      at += 67;
      if (const auto fields = Brask::decode_movement_snapshot(packet)) {
        Brask::apply_enet_snapshot_fields(*context, *fields, clock);
        check_context(*context);
      }
      const double step = packet[66] % 64;
      clock.now_ms += step;
      clock.ticks += static_cast<std::uint64_t>(step);
      ++clock.frame;
    }
  } else if (mode == 1) {
    while (end - at >= 2) {
      const std::uint16_t present = static_cast<std::uint16_t>(at[0] | (at[1] << 8));
      at += 2;
      Brask::JsonSnapshotFields f;
      std::optional<double>* slots[] = {&f.sequence, &f.x, &f.y, &f.z, &f.pitch, &f.yaw, &f.roll,
                                        &f.vx, &f.vy, &f.vz, &f.speed, &f.timestamp};
      for (std::size_t i = 0; i < std::size(slots); ++i) {
        if (present & (1u << i)) *slots[i] = read_double(at, end);
      }
      if (present & (1u << 12)) f.animation_state = "Run";
      Brask::apply_json_snapshot_fields(*context, f, clock);
      check_context(*context);
      clock.now_ms += 16.0 + (present >> 13);
      clock.ticks += 16;
    }
  } else {
    const auto name = Brask::read_custom_display_name(std::span<const std::uint8_t>(at, end));
    if (name) check(!name->empty() && name->size() <= 256);
  }
  return 0;
}
