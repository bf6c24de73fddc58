/*
 * Turns one pass's movement inputs into an animation row number, and a row number into the blend
 * position, play rate and animating flag that drive it. Row selection goes by movement mode first,
 * then stance, then a drawn bow, and falls back to ground row 0. The ladder is the one mode with
 * memory: its side and direction live in a LadderState that the caller owns and passes in again
 * each pass. The feed values depend only on their arguments, so they must be asked for with the
 * row that is to be shown.
 */
#include "native/avatars/locomotion_selection.h"

#include <algorithm>
#include <cmath>

#include "native/net/movement_snapshot.h"

namespace Brask {
namespace {

constexpr double kLadderTransitionSeconds = 0.46666667;
constexpr double kLadderMinClimbSpeed = 53.38994619007182;
constexpr std::uint64_t kLadderDirectionHoldMs = 100;

int ladder_row(const LocomotionInputs& in, const LocomotionBindingView& binding, LadderState& ladder,
               std::uint64_t now_tick, double now_ms) {
  const bool up = (in.flags & 0x04) != 0, down = (in.flags & 0x08) != 0;
  std::int8_t direction = 0;
  // Up and down held together cancel out and leave the choice to the vertical speed.
  if (up != down) {
    direction = up ? 1 : -1;
    ladder.direction_tick = now_tick;
  } else if (in.vertical_speed > 8.0) {
    direction = 1;
    ladder.direction_tick = now_tick;
  } else if (in.vertical_speed < -8.0) {
    direction = -1;
    // The hold does not refresh direction_tick, so it cannot prolong itself: a climb last seen at
    // tick 1000 still counts at 1099 and has ended at 1100.
    ladder.direction_tick = now_tick;
  } else if (ladder.direction != 0 && now_tick < ladder.direction_tick + kLadderDirectionHoldMs) {
    direction = ladder.direction;
  }
  ladder.direction = direction;
  if (ladder.side_known == 0) {
    ladder.side_known = 1;
    ladder.on_right = direction <= 0 ? 1 : 0;
    ladder.transition_start_ms = 0;
  }
  int candidate = ladder.on_right != 0 ? 4 : 3;
  // A row already wanted overrides the stored side, so a transition under way is not dropped when
  // the input changes.
  if (binding.wanted_row >= 3 && binding.wanted_row <= 8) candidate = binding.wanted_row;
  if (candidate >= 5) {
    // A transition ends only once its own row is bound and its time has run. The start time is
    // only read and zeroed here, so while it stays 0 the row is kept.
    const bool finished = binding.bound && binding.bound_row == candidate && ladder.transition_start_ms > 0 &&
                          now_ms >= ladder.transition_start_ms + ladder_transition_ms(in.vertical_speed);
    if (!finished) return candidate;
    // Rows 5 and 7 end on the right, 6 and 8 on the left. Holding up therefore alternates: 5
    // finishes, the side becomes right, and 6 is returned next.
    ladder.on_right = (candidate == 5 || candidate == 7) ? 1 : 0;
    ladder.transition_start_ms = 0;
    ++ladder.transitions_completed;
  } else {
    ladder.on_right = candidate == 4 ? 1 : 0;
  }
  const bool right = ladder.on_right != 0;
  if (direction > 0) return right ? 6 : 5;
  if (direction < 0) return right ? 8 : 7;
  return right ? 4 : 3;
}

}  // namespace

bool locomotion_climb_up(const LocomotionInputs& in) { return (in.flags & 0x04) != 0 || in.vertical_speed > 15.0; }
bool locomotion_climb_down(const LocomotionInputs& in) {
  return (in.flags & 0x08) != 0 || in.vertical_speed < -15.0;
}

// These are the modes select_locomotion_row gives a case of their own; keep the two lists in step.
bool is_special_movement_mode(std::uint8_t mode) {
  switch (mode) {
    case 2: case 3: case 4: case 5: case 6: case 9: case 11: case 12: return true;
    default: return false;
  }
}

double ladder_transition_ms(double vertical_speed) {
  const double magnitude = std::isfinite(vertical_speed) ? std::fabs(vertical_speed) : 0.0;
  // The clamp keeps the length between about 292 ms (rate 1.6) and 648 ms (rate 0.72).
  const double rate = std::clamp(std::max(magnitude, kLadderMinClimbSpeed) / kLadderClimbSpeed, 0.72, 1.6);
  return kLadderTransitionSeconds / rate * 1000.0;
}

int select_locomotion_row(const LocomotionInputs& in, bool moving, double presentation_speed,
                          const LocomotionBindingView& binding, LadderState& ladder, std::uint64_t now_tick,
                          double now_ms) {
  if (in.movement_mode == 9) return ladder_row(in, binding, ladder, now_tick, now_ms);
  const std::uint32_t completed = ladder.transitions_completed;
  // Clearing side_known makes the next ladder choose its starting side afresh; only the completed
  // count survives.
  ladder = LadderState{};
  ladder.transitions_completed = completed;
  switch (in.movement_mode) {
    case 2: case 12: return 2;
    case 11: return locomotion_climb_up(in) ? 13 : locomotion_climb_down(in) ? 14 : 12;
    case 5: case 6:
      switch (in.traversal_kind) {
        case 4: case 5: return 11;
        case 1: case 2: case 7: case 8: case 9: case 10: case 11: case 13: return 10;
        default: return in.stance == 2 ? 10 : 9;
      }
    case 3: case 4: return 1;
    default: break;
  }
  if (in.stance == 5) return 1;
  if (moving && presentation_speed > 7.0 && in.bow_weapon_kind == 7 && in.ranged_ready) {
    switch (in.bow_archery_state) {
      case 3: case 4: return 15;
      case 7: case 8: case 9: case 15: return 16;
      default: break;
    }
  }
  return 0;
}

LocomotionFeedValues locomotion_feed_values(int row, double s, bool moving, bool running,
                                            const LocomotionInputs& in) {
  const bool up = locomotion_climb_up(in), down = locomotion_climb_down(in);
  const double vz = std::isfinite(in.vertical_speed) ? std::fabs(in.vertical_speed) : 0.0;
  LocomotionFeedValues v;
  switch (row) {
    case 0:
      v = ground_blend_values(s);
      v.animating = moving;
      break;
    case 1: {
      const double horizontal = std::hypot(in.velocity_x, in.velocity_y);
      const double h = std::isfinite(horizontal) ? horizontal : 0.0;
      v.x = static_cast<float>(std::clamp(std::max(h, s), 0.0, 656.25));
      v.y = up ? 100.0F : 50.0F;
      v.animating = true;
      break;
    }
    case 2:
      // Down counts only with the swim flag set, and then wins over up.
      v.x = ((in.flags & 0x10) != 0 && down) ? 0.33333334F : up ? 0.6666667F : moving ? 1.0F : 0.0F;
      v.y = running ? 1.0F : 0.0F;
      v.animating = moving || up || down;
      break;
    case 5: case 6: case 7: case 8:
      v.rate = static_cast<float>(std::clamp(vz / kLadderClimbSpeed, 0.72, 1.6));
      v.animating = true;
      break;
    case 9: case 10: case 11:
      v.animating = true;
      break;
    case 13: case 14:
      v.rate = static_cast<float>(std::clamp(vz / 100.0, 0.7, 1.5));
      v.animating = true;
      break;
    case 15: case 16: {
      const double right = std::isfinite(in.right) ? std::clamp(in.right, -1.0, 1.0) : 0.0;
      const double forward = std::isfinite(in.forward) ? std::clamp(in.forward, -1.0, 1.0) : 0.0;
      v.x = static_cast<float>(right);
      v.y = static_cast<float>(forward);
      // With no clear direction the blend is fed full forward instead of its centre.
      if (std::fabs(right) < 0.01 && std::fabs(forward) < 0.01) v.y = 1.0F;
      v.rate = static_cast<float>(std::clamp(s / 350.0, 0.82, 1.25));
      v.animating = true;
      break;
    }
    default:  // 3, 4, 12: held poses
      break;
  }
  return v;
}

RangedRecordView choose_bow_state(const RangedRecordView& derived, const RangedRecordView& server,
                                  std::uint32_t player_id) {
  // Action ids wrap: the newer of two is the one ahead by signed difference.
  const bool not_older =
      derived.action_id == 0 || static_cast<std::int32_t>(server.action_id - derived.action_id) >= 0;
  // Equal ids favour the server. Across the wrap, server id 2 against derived 0xFFFFFFFE differs
  // by +4, so the server's record is taken.
  if (server.player_id == player_id && server.weapon_kind == 7 && server.status != 2 && not_older) return server;
  return derived;
}

}  // namespace Brask
