// The scripted player's movement as the game's movement writes it: its
// movement component's mode and velocity, its locomotion data module and its
// animation instance, for walking and the path's hops, and for the episodes of
// --moves ("<ms>:<jump|ladder|swim>:<ms held>", comma-separated, counted as
// --swings counts): a jump on the way, a ladder climbed on the spot (up for
// the first half, down again for the second, the path's clock standing) and a
// stretch swum on the water's surface.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "testing/host/local_pawn/local_pawn_host.h"
#include "testing/peers/game_server/relay_server.h"

namespace Brask::Testing {

class MovementScript {
 public:
  enum class Kind : std::uint8_t { Jump, Ladder, Swim };
  struct Episode {
    std::uint64_t at_ms = 0, held_ms = 0;
    Kind kind = Kind::Jump;
  };
  // Throws OptionError for anything but the form above: at most 16 episodes,
  // each time at most 600,000 ms, each held 200 to 10,000 ms.
  static MovementScript parse(const std::string& script);
  bool empty() const { return episodes_.empty(); }

  // The path's time after the ladders so far, given the time the path has run
  // (ms), the frame's time and the base the episodes count from (negative:
  // not yet); an episode begins at the first grounded frame at or after its time.
  double path_ms(double along_ms, double now_ms, double base_ms, bool grounded);
  // The frame's pose with the episode under way applied, and the movement data
  // the game writes for it, written to the pawn.
  struct Frame {
    BotPose pose;
    std::uint8_t mode = 1;  // the movement component's MovementMode
    LocalPawnHost::Locomotion locomotion;
  };
  Frame apply(const BotPose& path_pose, double now_ms) const;
  static void write(const LocalPawnHost::Pawn& pawn, const Frame& frame);
  // "move <kind> at=<ms> for=<ms>" for each episode begun, "move <kind> over" for each ended, since the last call.
  std::vector<std::string> take_edges();

  // A ladder climbs at this speed (units a second); a jump leaves the ground at kJumpSpeed.
  static constexpr double kClimbSpeed = 100, kJumpSpeed = 420, kGravity = 980;

 private:
  std::vector<Episode> episodes_;
  std::size_t next_ = 0;
  std::optional<Episode> current_;
  double started_ms_ = -1, started_along_ms_ = 0, paused_ms_ = 0;
  std::vector<std::string> edges_;
};

}  // namespace Brask::Testing
