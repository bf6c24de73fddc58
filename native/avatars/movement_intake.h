// Remote movement intake: an accepted snapshot becomes the movement fields of a
// player context (cleaned velocity, state, history on a smoothed sender
// timeline, receive timing and the locomotion chain). Pure over the context:
// the caller hands in the clock readings.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "native/net/movement_snapshot.h"

namespace Brask {

struct PlayerContext;

// The fields the fallback transports' extractors found in one JSON snapshot;
// absent ones stay empty.
struct JsonSnapshotFields {
  std::optional<double> sequence;
  std::optional<double> x, y, z;
  std::optional<double> pitch, yaw, roll;
  std::optional<double> vx, vy, vz;
  std::optional<double> speed;
  std::optional<double> timestamp;
  std::optional<std::string> animation_state;
};

struct IntakeClock {
  double now_ms = 0;          // monotonic_now_ms
  std::uint64_t ticks = 0;    // GetTickCount64
  std::uint64_t frame = 0;    // the mod's tick counter
  bool fixed_render_delay = false;
};

enum class IntakeResult { kApplied, kStale, kNonFinite, kMissingPosition };

// Mod-wide counters of the intake.
struct MovementIntakeCounters {
  std::uint32_t appliedSnapshots = 0;
  std::uint32_t outOfOrderPackets = 0;
  std::uint32_t selfPackets = 0;
  std::uint32_t nonFiniteSnapshots = 0;
};

inline constexpr std::uint32_t kSampleRingSize = 32;

IntakeResult apply_enet_snapshot_fields(PlayerContext& context, const MovementSnapshotFields& fields,
                                        const IntakeClock& clock);
IntakeResult apply_json_snapshot_fields(PlayerContext& context, const JsonSnapshotFields& fields,
                                        const IntakeClock& clock);
void update_receive_timing_of(PlayerContext& context, double interval_ms, bool fixed_render_delay);
void update_locomotion_chain_of(PlayerContext& context, double now_ms, std::uint64_t frame);

// The render delay the timing estimator aims at for a mean and jitter.
double target_render_delay_ms(double mean_ms, double jitter_ms);

}  // namespace Brask
