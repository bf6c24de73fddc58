// The local movement snapshot: sampling of the pawn's pose and the game's
// movement data into the 67-byte packet, with the holds that smooth it. Pure:
// the caller reads the engine and hands in a readout.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace Brask {

inline constexpr std::size_t kMovementSnapshotSize = 67;
inline constexpr double kLadderClimbSpeed = 74.15270304176642;

// What the sender read this tick; unreadable values keep their defaults.
struct MovementReadout {
  std::uint64_t ticks = 0;
  std::array<double, 3> position{};
  double pitch = 0, yaw = 0, roll = 0;
  std::optional<double> forward_yaw;
  bool locomotion_module = false;
  std::optional<std::uint8_t> movement_state;  // m_MovementState
  std::uint8_t movement_action = 0, requested_action = 0, desired_action = 0;
  std::uint8_t climb_type = 0, walk_speed = 0;
  double movement_input_amount = 0;
  std::array<double, 3> climbing_input{};
  bool on_ladder = false;
  std::optional<std::uint8_t> movement_mode;  // of the movement component
  std::optional<std::array<double, 3>> component_velocity;
};

struct MovementSnapshotFields {
  std::uint32_t player_id = 0;
  std::uint32_t sequence = 0;
  std::uint64_t ticks = 0;
  std::array<float, 3> position{};
  float pitch = 0, yaw = 0, roll = 0;
  std::array<float, 3> velocity{};
  float speed = 0;
  std::uint8_t state_code = 1;
  std::uint8_t gait = 0;
  std::uint16_t flags = 0;
};

// What the raw-UDP and file transports' JSON snapshot carries.
struct FallbackSnapshotFields {
  std::uint64_t sequence = 0;
  std::array<double, 3> position{}, velocity{};
  double pitch = 0, yaw = 0, roll = 0, speed = 0;
};

std::array<std::uint8_t, kMovementSnapshotSize> encode_movement_snapshot(const MovementSnapshotFields& fields);
std::optional<MovementSnapshotFields> decode_movement_snapshot(std::span<const std::uint8_t> packet);

// Brings an angle into -180..180; a value that is not finite or beyond
// 100000 in magnitude gives `fallback`.
double wrap_degrees(double value, double fallback);

inline bool is_climb_like_state(std::uint8_t s) {
  return s == 2 || s == 3 || s == 4 || s == 5 || s == 6 || s == 9 || s == 11 || s == 12;
}

class MovementSampler {
 public:
  // Samples one snapshot; the sequence is the low 32 bits of the counter,
  // incremented first.
  MovementSnapshotFields sample(const MovementReadout& readout, std::uint32_t player_id);
  // The JSON snapshot of the fallback transports: the pose only, its velocity
  // from the previous sample (up to a second back) and a horizontal hold of
  // 280 ms; the previous sample, the hold and the counter are sample()'s.
  FallbackSnapshotFields sample_fallback(const MovementReadout& readout);
  // The local pawn changed or was placed: the next velocity starts from rest.
  void invalidate_previous() { previous_.valid = false; }
  // The pawn was put somewhere on purpose: the next sample starts from rest
  // there, and no held velocity carries over.
  void place_previous(std::uint64_t tick, const std::array<double, 3>& position, double yaw) {
    previous_ = Previous{true, tick, position, {}, 0.0, yaw};
    hold_ = HorizontalHold{};
  }
  bool previous_valid() const { return previous_.valid; }
  double previous_yaw() const { return previous_.yaw; }
  std::uint64_t sequence_counter() const { return sequence_; }
  // The last sample as the next one will start from (the diagnostics read it).
  const std::array<double, 3>& previous_position() const { return previous_.position; }
  const std::array<double, 3>& previous_velocity() const { return previous_.velocity; }
  double previous_speed() const { return previous_.speed; }
  int ladder_direction() const { return ladder_.direction; }
  // What the last sample read of the game's ladder: its on-ladder flag and climbing input.
  bool on_ladder() const { return on_ladder_; }
  const std::array<double, 3>& climbing_input() const { return climbing_input_; }
  double ladder_vertical_speed() const { return ladder_.vertical_speed; }
  // The raw-UDP hello draws on the same counter.
  std::uint64_t next_sequence() { return ++sequence_; }

 private:
  struct Previous {
    bool valid = false;
    std::uint64_t tick = 0;
    std::array<double, 3> position{}, velocity{};
    double speed = 0, yaw = 0;
  };
  struct HorizontalHold {
    std::array<double, 3> velocity{};
    double speed = 0;
    std::uint64_t tick = 0;
    bool set = false;
  };
  struct LadderHold {
    int direction = 0;
    double vertical_speed = 0;
    std::uint64_t tick = 0;
  };
  std::uint64_t sequence_ = 0;
  Previous previous_;
  HorizontalHold hold_;
  LadderHold ladder_;
  std::uint64_t action_hold_end_ = 0;
  bool on_ladder_ = false;
  std::array<double, 3> climbing_input_{};
};

}  // namespace Brask
