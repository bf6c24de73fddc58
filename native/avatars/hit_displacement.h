// What the placement does to a proxy's target before smoothing: the running
// knock-back slide, and the floor found by sweeping the actor itself down.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <utility>

#include "platform/ue4ss/unreal.h"

namespace Brask {

struct PlayerContext;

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
