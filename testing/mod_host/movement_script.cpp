/*
 * Turns the text of --moves into a time-ordered list of episodes and plays them over the pose the
 * scripted path gives. Each frame path_ms comes first: it alone begins and ends episodes, and it
 * answers with the path's own time. apply then only reads that state to shape the pose and its
 * movement data, so it needs the same now_ms, and write hands the result to the pawn. Begun and
 * ended episodes queue as text until take_edges.
 */
#include "testing/mod_host/movement_script.h"

#include <algorithm>
#include <cmath>

#include "testing/program_options/program_options.h"

namespace Brask::Testing {
namespace {

constexpr std::size_t kMaxEpisodes = 16;

const char* name_of(MovementScript::Kind kind) {
  switch (kind) {
    case MovementScript::Kind::Jump: return "jump";
    case MovementScript::Kind::Ladder: return "ladder";
    case MovementScript::Kind::Swim: return "swim";
  }
  return "?";
}

// The game's codes: the component's movement modes and the locomotion's states and actions.
constexpr std::uint8_t kModeWalking = 1, kModeFalling = 3, kModeSwimming = 4, kModeFlying = 5;
constexpr std::uint8_t kStateGround = 1, kStateSwimming = 2, kStateFalling = 3, kStateLadder = 9;
constexpr std::uint8_t kActionJump = 3;
// A hop's first 150 ms are its jump.
constexpr double kJumpActionSpeed = MovementScript::kJumpSpeed - MovementScript::kGravity * 0.15;

}  // namespace

MovementScript MovementScript::parse(const std::string& script) {
  MovementScript out;
  const auto fail = [&](const std::string& item) {
    throw OptionError("--moves: expected <ms>:<jump|ladder|swim>:<ms held> (held 200 to 10000 ms): " +
                      shown_argument(item));
  };
  const auto ms = [&](const std::string& text, const std::string& item) {
    // Six digits at most keep stoull from overflowing; 999999 still gets past this test, so the
    // cap of 600000 is checked apart.
    if (text.empty() || text.size() > 6 || text.find_first_not_of("0123456789") != std::string::npos) fail(item);
    const std::uint64_t v = std::stoull(text);
    if (v > 600000) fail(item);
    return v;
  };
  for (const std::string& item : list_items(script)) {
    const std::size_t a = item.find(':');
    // With no first colon b becomes npos too, so one test covers either colon missing and a + 1
    // never wraps round to 0.
    const std::size_t b = a == std::string::npos ? a : item.find(':', a + 1);
    if (b == std::string::npos) fail(item);
    Episode e;
    e.at_ms = ms(item.substr(0, a), item);
    const std::string kind = item.substr(a + 1, b - a - 1);
    if (kind == "jump") {
      e.kind = Kind::Jump;
    } else if (kind == "ladder") {
      e.kind = Kind::Ladder;
    } else if (kind == "swim") {
      e.kind = Kind::Swim;
    } else {
      fail(item);
    }
    e.held_ms = ms(item.substr(b + 1), item);
    if (e.held_ms < 200 || e.held_ms > 10000) fail(item);
    if (out.episodes_.size() == kMaxEpisodes) throw OptionError("--moves: at most 16 episodes");
    out.episodes_.push_back(e);
  }
  // path_ms walks the list forward only, so it must be in order of time; episodes with equal times
  // keep their written order.
  std::stable_sort(out.episodes_.begin(), out.episodes_.end(),
                   [](const Episode& x, const Episode& y) { return x.at_ms < y.at_ms; });
  return out;
}

double MovementScript::path_ms(double along_ms, double now_ms, double base_ms, bool grounded) {
  // Ending comes before beginning, so a due episode can start in the frame that ends the last.
  // started_along_ms_ already has earlier ladders taken off, so the pause is set, not added:
  // ladders begun at 5000 and 9000, each standing 2000 ms, give 7000 - 5000 = 2000, then 11000 -
  // 7000 = 4000.
  if (current_ && now_ms - started_ms_ >= double(current_->held_ms)) {
    // A ladder climbed on the spot: the path goes on from where it stood.
    if (current_->kind == Kind::Ladder) paused_ms_ = along_ms - started_along_ms_;
    edges_.push_back(std::string("move ") + name_of(current_->kind) + " over");
    current_.reset();
  }
  // An episode that falls due during another waits for it and still gets its full held time,
  // counted from its own start.
  if (!current_ && next_ < episodes_.size() && base_ms >= 0 && now_ms - base_ms >= double(episodes_[next_].at_ms) &&
      grounded) {
    current_ = episodes_[next_++];
    started_ms_ = now_ms;
    started_along_ms_ = along_ms - paused_ms_;
    edges_.push_back(std::string("move ") + name_of(current_->kind) + " at=" + std::to_string(current_->at_ms) +
                     " for=" + std::to_string(current_->held_ms));
  }
  if (current_ && current_->kind == Kind::Ladder) return started_along_ms_;
  return along_ms - paused_ms_;
}

MovementScript::Frame MovementScript::apply(const BotPose& path_pose, double now_ms) const {
  Frame f;
  f.pose = path_pose;
  const double t = current_ ? std::max(0.0, now_ms - started_ms_) / 1000.0 : 0.0;
  if (current_ && current_->kind == Kind::Jump) {
    // The height peaks at 90 units after about 0.43 s and is back at 0 after about 0.86 s; for the
    // rest of a longer episode the path's pose stands unchanged.
    const double z = kJumpSpeed * t - kGravity / 2 * t * t;
    if (z > 0) {
      f.pose.z = float(double(path_pose.z) + z);
      f.pose.vz = float(kJumpSpeed - kGravity * t);
    }
  } else if (current_ && current_->kind == Kind::Ladder) {
    // Up for the first half, down the same way for the second.
    const double half = double(current_->held_ms) / 2000.0;
    // Held for 4000 ms, half is 2 s: the height added is 100 at 1 s, 200 at 2 s and 100 again at 3
    // s.
    const bool up = t < half;
    f.pose.z = float(double(path_pose.z) + kClimbSpeed * (up ? t : std::max(0.0, 2 * half - t)));
    f.pose.vx = f.pose.vy = 0;
    f.pose.vz = float(up ? kClimbSpeed : -kClimbSpeed);
    f.pose.speed = 0;
    f.mode = kModeFlying;
    f.locomotion.movement_state = kStateLadder;
    f.locomotion.on_ladder = true;
    f.locomotion.climb_type = 1;
    f.locomotion.climbing_input = FVector(0, 0, up ? 1 : -1);
    f.locomotion.input_amount = 1;
    // Leaves before the height test below, which would mark a climber above 0 as falling.
    return f;
  } else if (current_ && current_->kind == Kind::Swim) {
    // On the water's surface: the path's hops are strokes here.
    f.pose.z = 0;
    f.pose.vz = 0;
    f.mode = kModeSwimming;
    f.locomotion.movement_state = kStateSwimming;
    f.locomotion.input_amount = f.pose.speed > 0 ? 1.0F : 0.0F;
    return f;
  }
  const bool airborne = f.pose.z > 0;
  f.mode = airborne ? kModeFalling : kModeWalking;
  f.locomotion.movement_state = airborne ? kStateFalling : kStateGround;
  // The threshold is 420 - 980 * 0.15 = 273 units a second upward; slower rising and the whole
  // descent are falling without the jump action.
  if (airborne && f.pose.vz > kJumpActionSpeed) f.locomotion.movement_action = kActionJump;
  f.locomotion.input_amount = f.pose.speed > 0 ? 1.0F : 0.0F;
  f.locomotion.walk_speed = f.pose.gait == 2 ? 1 : 0;
  return f;
}

void MovementScript::write(const LocalPawnHost::Pawn& pawn, const Frame& frame) {
  LocalPawnHost::set_movement(pawn, frame.mode, FVector(frame.pose.vx, frame.pose.vy, frame.pose.vz));
  LocalPawnHost::set_locomotion(pawn, frame.locomotion);
}

std::vector<std::string> MovementScript::take_edges() {
  std::vector<std::string> out;
  out.swap(edges_);
  return out;
}

}  // namespace Brask::Testing
