// The pure rules of the server monster proxies: the state check, the motion
// target and steps, the animation slot and rate, and the nameplate text and
// visibility.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "native/avatars/presentation_records.h"
#include "platform/ue4ss/core_types.h"

namespace Brask {

// A type-51 packet every field of which is in range (its kind a catalog row).
bool is_valid_monster_state(std::span<const std::uint8_t> packet, std::span<const MonsterKindDefinition> catalog);

// Fields of a stored state as numbers.
struct MonsterStateView {
  std::array<double, 3> position{}, velocity{};
  double yaw = 0;
  std::uint8_t state = 0;
  std::uint16_t flags = 0;
};
MonsterStateView view_monster_state(const MonsterStatePacket& packet);

// State 1 without the dead flag.
bool monster_is_moving(const MonsterStateView& s);
// The stored position, extrapolated by the state's age (0..0.1 s) when moving.
std::array<double, 3> monster_target(const MonsterStateView& s, double now_ms, double receive_ms);

// One tick's smoothing of position and yaw towards the target.
struct MonsterPose {
  std::array<double, 3> position{};
  double yaw = 0;
  bool placed = false;
};
MonsterPose step_monster_pose(const MonsterPose& pose, const std::array<double, 3>& target, const MonsterStateView& s,
                              const MonsterKindDefinition& kind, double dt);
// The smoothed horizontal speed after a tick that moved `moved` units.
float smooth_monster_speed(float speed, double moved, double dt, bool moving, const MonsterKindDefinition& kind);

// Slot 0 idle, 1 run, 2 attack, 3 hit, 4 death; a slot without a path is idle.
std::uint8_t monster_animation_slot(std::uint8_t state, std::uint16_t flags, const MonsterKindDefinition& kind);
// The play rate of a slot, within 0.25..3.
float monster_play_rate(std::uint8_t slot, float smoothed_speed, const MonsterKindDefinition& kind);
// The blood splash's uniform scale for a capsule radius.
double monster_blood_scale(float capsule_radius);

// "Name [ID: n]", or the bare name with flag bit 1.
RC::StringType monster_nameplate_text(const RC::StringType& name, std::uint64_t id, std::uint16_t flags);
// Near (800) and either close (250) or faced by the pawn (cosine 0.3).
bool monster_nameplate_visible(bool text_written, bool pawn_live, double pawn_x, double pawn_y, double pawn_yaw_deg,
                               double monster_x, double monster_y);
// The nameplate widget's layer: (id mod 10000) + 2000.
std::int32_t monster_nameplate_layer(std::uint64_t id);

}  // namespace Brask
