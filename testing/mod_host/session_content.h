// The stand-in game's content for the session rows that show a remote
// player's actions, shots and spells, and the report lines that read them
// back from the mod, so the session's summary can judge what player 2 saw.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "testing/host/anim/anim_host.h"
#include "testing/host/host_builder.h"
#include "testing/host/magic/magic_host.h"
#include <map>
#include <set>
#include <vector>

namespace Brask {
class KvoNativeMod;
}

namespace Brask::Testing {

// The montages and sequences a remote player's melee actions play (the shared
// melee set, the fist attack and the dodges), each loadable by its soft path.
void add_remote_action_content(CannedGame& game, AnimHost& anim);

// A pause in the scripted path, as a player who stops to fight: "<from ms>:<ms
// held>" (from ms counted as --swings counts), begun at the first frame on the
// ground at or after it. While it lasts the path's clock stands, so the walk
// goes on afterwards from where it stopped.
class StandStill {
 public:
  // Throws OptionError for anything but "<ms>:<ms>" of at most 600,000 each.
  static std::optional<StandStill> parse(const std::string& text);
  // The path's time after the pauses so far, given the frame's time since
  // the path began (ms), the base the from-time counts from (negative: not
  // yet) and whether the pawn is on the ground; reports its edges.
  double path_ms(double since_path_ms, double now_ms, double base_ms, bool grounded);
  bool standing() const { return started_ms_ >= 0 && !over_; }
  // "stand still at=<ms> for=<ms>" when it began, "stand still over" when it ended; empty otherwise.
  std::string take_edge();

 private:
  std::uint64_t from_ms_ = 0, length_ms_ = 0;
  double started_ms_ = -1, paused_ms_ = 0;
  bool over_ = false;
  std::string edge_;
};

// The content a remote player's spells and bow shots show, on the magic
// host: the spell table's cast animations, hand, projectile and impact effects
// and sounds, the rune-scroll clips, the rune and burn effects; the bow,
// crossbow, quiver and ammo meshes, "/Script/Engine.StaticMeshActor" with its
// mesh component and the arrow trail. Build before any character.
class FightContent {
 public:
  FightContent(CannedGame& game, AnimHost& anim);
  // "spells projectiles=<n> moved=<0|1> impacts=<n> burns=<n> self=<0|1>" (the
  // remote Fire Bolt projectiles shown with a visual, whether one moved, the
  // impact effects spawned, the fires switched on on a burning actor, whether
  // one burns on this game's own character) and "ranged shots=<n> moved=<0|1> impacts=<n> removed=<n>" (the
  // remote arrows shown, whether one flew, the impacts applied, the arrows
  // whose visual went at their end); call once a frame, each comes only on change.
  std::vector<std::string> take_changed_lines(const KvoNativeMod& mod);

 private:
  struct Arrow {
    const void* actor;
    double x, y, z;
  };
  MagicHost magic_;
  UObject* impact_system_ = nullptr;
  UObject* burn_system_ = nullptr;
  // Both bounded by the ids seen in one session, at most kMaxShown each.
  std::set<std::uint32_t> spells_shown_, arrows_shown_, arrows_removed_;
  std::map<std::uint32_t, Arrow> arrows_;  // shown and not yet removed
  bool spell_moved_ = false, arrow_moved_ = false;
  std::string last_spells_, last_ranged_;
};

// "actions accepted=<n> <id>=<type>:<phase>:<pending><active>:<action id>...": the
// remote actions the mod took and what each remote player's presentation holds.
std::string remote_actions_line(const KvoNativeMod& mod);

// "props <id>=<shown 0|1>:<mesh name or ->...": the item each remote player's
// proxy holds in its hand (a meal's food) and whether it shows.
std::string remote_props_line(const KvoNativeMod& mod);

}  // namespace Brask::Testing
