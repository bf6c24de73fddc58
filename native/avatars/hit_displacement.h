// What the placement does to a proxy's target before smoothing: the running
// knock-back slide, and the floor found by sweeping the actor itself down.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "platform/ue4ss/unreal.h"

namespace Brask {

struct PlayerContext;

// A hit result's knock-back as both starters plan it; invalid when the hit
// gives no slide (no usable direction, under half a unit).
struct KnockbackPlan {
  bool valid = false;
  std::array<double, 2> direction{};  // normalised
  double distance = 0;                // 0.5..240
  std::uint32_t attacker_id = 0, event_id = 0;
  bool from_victim = false;  // the slide starts where the victim stands
  std::uint32_t duration_ms = 0;
  std::uint8_t reaction = 0;
  std::uint32_t reaction_duration_ms = 0;
  std::array<double, 3> hit_position{};
};
KnockbackPlan plan_knockback(std::span<const std::uint8_t> hit_result_packet);
// Where the slide ends, at the start's height.
std::array<double, 3> knockback_target(const KnockbackPlan& plan, const std::array<double, 3>& start);

// The engine's SetActorEnableCollision; false for a null actor or a throw.
bool set_actor_collision_enabled(RC::Unreal::AActor* actor, bool enabled);

// Moves the slide's target along its eased path (in and out); a slide whose
// end the snapshots have not reached holds there until they do or its deadline.
void apply_hit_slide(PlayerContext& context, std::array<double, 3>& target, std::uint64_t tick);

// Whether a sweep that stopped at h is a floor for a point at z: something was
// hit, not above the step-up limit, and not the top of the other actor.
bool accept_probed_floor(double h, double x, double y, double z, double radius, double half_height,
                         const std::optional<std::array<double, 3>>& other_location);

// Sweeps the actor from 400 above the point to 1400 below it; the floor height
// when one was found. Leaves the actor where the sweep stopped.
std::pair<bool, double> probe_proxy_ground_height(RC::Unreal::AActor* actor, double x, double y, double z,
                                                  double radius, double half_height, RC::Unreal::AActor* other);

}  // namespace Brask
