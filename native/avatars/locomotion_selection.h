// Pure rules of a remote proxy's locomotion: which of the 17 rows a snapshot
// asks for (ground, jump, swim, ladder sides and transitions, traversal, wall
// climbing, a bow drawn while moving), the speed easing, and the blend
// position, play rate and animating flag fed to the bound row. No engine calls.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace Brask {

// What the locomotion reads of the latest snapshot and the bow state.
struct LocomotionInputs {
  std::uint8_t movement_mode = 1;
  std::uint8_t stance = 0;          // the snapshot's action nibble
  std::uint8_t traversal_kind = 0;  // the snapshot's climb nibble, 0..15
  std::uint16_t flags = 0;          // bit 2 up input, bit 3 down input, bit 4 swim flag
  double vertical_speed = 0;
  double velocity_x = 0, velocity_y = 0;  // the jump row's horizontal speed, made only for it
  bool velocity_measured = false;  // the two still flags
  bool standing_still = false;
  double forward = 0, right = 0;  // movement direction relative to the facing
  std::uint8_t bow_weapon_kind = 0;  // the bow state, read (and filled) only while ranged_ready
  std::uint8_t bow_archery_state = 0;
  bool ranged_ready = false;
};

struct LadderState {
  std::uint8_t side_known = 0;
  std::uint8_t on_right = 1;
  std::int8_t direction = 0;
  std::uint64_t direction_tick = 0;  // system tick ms
  double transition_start_ms = 0;
  std::uint32_t transitions_completed = 0;
};

// The binding as the row selection sees it.
struct LocomotionBindingView {
  bool bound = false;   // binding state 1
  int bound_row = -1;
  int wanted_row = -1;
};

bool locomotion_climb_up(const LocomotionInputs& in);
bool locomotion_climb_down(const LocomotionInputs& in);
// Swimming, in the air, traversal, ladder and wall climbing: the modes that
// play their own rows and skip the action machine.
bool is_special_movement_mode(std::uint8_t mode);

// Length of a ladder transition row at this vertical speed, in ms.
double ladder_transition_ms(double vertical_speed);

// The row for this pass; updates the ladder state (reset off the ladder).
int select_locomotion_row(const LocomotionInputs& in, bool moving, double presentation_speed,
                          const LocomotionBindingView& binding, LadderState& ladder, std::uint64_t now_tick,
                          double now_ms);

// The four below are inline: every player's pass runs them, and out of line
// each was a cold code line of its own.

// Seconds since the last sample (1/60 for the first), clamped to 1/240..0.25.
inline double locomotion_time_step(double last_sample_ms, double now_ms) {
  if (last_sample_ms > 0 && now_ms > last_sample_ms)
    return std::clamp((now_ms - last_sample_ms) / 1000.0, 1.0 / 240.0, 0.25);
  return 1.0 / 60.0;
}

// The eased speed; `moving` is the flag after the row's idle rule.
inline double ease_locomotion_speed(double smoothed, double presentation_speed, bool moving, double dt) {
  if (!std::isfinite(smoothed)) smoothed = 0;
  const double speed = std::isfinite(presentation_speed) ? presentation_speed : 0.0;
  const double target = moving ? std::clamp(speed, 0.0, 850.0) : 0.0;
  const double k = target > smoothed ? 22.0 : 30.0;
  // At the target, with a step that cannot overflow, the easing adds nothing
  // (a standing player, every pass); a negative zero still takes the
  // addition, which makes it positive.
  const bool at_target = target == smoothed && !std::signbit(smoothed) && dt >= 0;
  if (!at_target) smoothed += (target - smoothed) * (1.0 - std::exp(-k * dt));
  if (!moving && smoothed < 3.0) smoothed = 0;
  return smoothed;
}

// Row 0, mode 1 and both still flags: shown at speed 0 at once.
inline bool locomotion_idle_at_once(int row, const LocomotionInputs& in) {
  return row == 0 && in.movement_mode == 1 && in.velocity_measured && in.standing_still;
}

struct LocomotionFeedValues {
  float x = 0, y = 0, rate = 1.0F;
  bool animating = false;
};

// Ground blend position and rate of the walk/run blend space at speed s.
inline LocomotionFeedValues ground_blend_values(double s) {
  LocomotionFeedValues v;
  v.x = static_cast<float>(std::clamp(s / 120.0, 0.0, 1.0));
  v.y = static_cast<float>(std::clamp(s, 120.0, 350.0));
  v.rate = s > 350.0 ? static_cast<float>(std::clamp(s / 350.0, 1.0, 1.35)) : 1.0F;
  return v;
}
LocomotionFeedValues locomotion_feed_values(int row, double smoothed, bool moving, bool running,
                                            const LocomotionInputs& in);

// One ranged record as the bow-state choice reads it.
struct RangedRecordView {
  std::uint32_t player_id = 0;
  std::uint32_t action_id = 0;
  std::uint8_t weapon_kind = 0;
  std::uint8_t archery_state = 0;
  std::uint8_t status = 0;
};

// The equipment-derived bow state, replaced by the server's ranged state when
// that belongs to the player, is a bow not rejected, and is not older by its
// action id in serial order.
RangedRecordView choose_bow_state(const RangedRecordView& derived, const RangedRecordView& server,
                                  std::uint32_t player_id);

}  // namespace Brask
