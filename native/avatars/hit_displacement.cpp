/*
 * Bends a proxy's target along a running knock-back slide and finds the floor under a point by
 * moving the actor itself. The slide keeps its state in the player context: each call derives the
 * progress from the tick, overwrites the target and clears the active flag when the slide is over.
 * The probe lifts the actor, sweeps it down, reads back where it stopped and lets
 * accept_probed_floor judge that height. Its result is therefore the height of the actor's
 * location at rest, not of the surface it touched.
 */
#include "native/avatars/hit_displacement.h"

#include <algorithm>
#include <cmath>

#include "native/core/kvo_native_mod.h"
#include "native/engine/engine_calls.h"
#include "native/engine/object_validity.h"
#include "native/engine/reflection_call.h"

namespace Brask {

using RC::Unreal::AActor;
using RC::Unreal::FVector;

bool set_actor_collision_enabled(AActor* actor, bool enabled) {
  if (actor == nullptr || !is_live_object(actor)) return false;
  try {
    actor->SetActorEnableCollision(enabled);
    return true;
  } catch (...) {
    return false;
  }
}

void apply_hit_slide(PlayerContext& c, std::array<double, 3>& target, std::uint64_t tick) {
  auto& record = c.hit_displacement;
  auto& slide = c.hit_slide;
  if (!record.hitDisplacementActive) return;
  // Measured before the target is overwritten below, while it still holds the caller's position.
  // Height is left out.
  const double d = std::hypot(target[0] - slide.target_position[0], target[1] - slide.target_position[1]);
  if (record.hitDisplacementWaitingForSnapshot && d <= 18.0) {
    record.hitDisplacementWaitingForSnapshot = 0;
    ++slide.remoteHitDisplacementSnapshotCatches;
  }
  double p = 1.0;
  if (const std::uint64_t duration = record.hitDisplacementDurationMs; duration > 0) {
    // A tick before the start counts as no time passed; the unsigned subtraction would otherwise
    // wrap and end the slide at once.
    const std::uint64_t elapsed = tick >= slide.start ? tick - slide.start : 0;
    p = std::clamp(static_cast<double>(elapsed) / static_cast<double>(duration), 0.0, 1.0);
  }
  record.hitDisplacementProgress = p;
  ++slide.apply_count;
  // Cubic ease-out, fast at first and slowing towards the end: p = 0.5 gives 1 - 0.125 = 0.875.
  const double e = 1.0 - std::pow(1.0 - p, 3.0);
  if (p < 1.0) {
    for (std::size_t i = 0; i < 3; ++i) {
      target[i] = slide.start_position[i] + (slide.target_position[i] - slide.start_position[i]) * e;
    }
    return;
  }
  target = slide.target_position;
  // The target already sits on the end point here, so returning with the slide still active is
  // what makes it hold.
  if (record.hitDisplacementWaitingForSnapshot && tick < slide.deadline) return;
  record.hitDisplacementActive = 0;
  ++slide.remoteHitDisplacementCompletions;
}

bool accept_probed_floor(double h, double x, double y, double z, double radius, double half_height,
                         const std::optional<std::array<double, 3>>& other) {
  // A stop within 5 units of the sweep's lower end means nothing was hit. The comparisons are
  // negated so that a NaN height is refused too.
  if (!(h > (z - 1400.0) + 5.0) || !(h <= (z + 400.0) + 5.0)) return false;
  if (other) {
    const double planar = std::hypot((*other)[0] - x, (*other)[1] - y);
    const double tolerance = std::clamp(half_height * 0.25 + 20.0, 30.0, 60.0);
    // The other actor's top is taken as its location plus 90, plus the probing actor's own half
    // height, since h is that actor's location. With a half height of 80 the tolerance is 40.
    if (planar <= radius + 54.0 && std::fabs(h - ((*other)[2] + 90.0 + half_height)) <= tolerance) return false;
  }
  return h - z <= 100.0;
}

std::pair<bool, double> probe_proxy_ground_height(AActor* actor, double x, double y, double z, double radius,
                                                  double half_height, AActor* other) {
  if (actor == nullptr || !std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z) || !std::isfinite(radius) ||
      !std::isfinite(half_height) || radius <= 0 || half_height <= 0) {
    return {false, 0.0};
  }
  if (!set_actor_collision_enabled(actor, true)) return {false, 0.0};
  bool moved = false;
  // The collision call just proved the actor live and cannot destroy it.
  const bool lifted = set_live_actor_location(actor, FVector(x, y, z + 400.0), false, nullptr, true, moved);
  RC::Unreal::FHitResult hit;
  // The sweep starts from the lifted position, so it may only run once the lift has succeeded.
  const bool swept = lifted && set_actor_location(actor, FVector(x, y, z - 1400.0), true, &hit, true, moved);
  FVector at;
  const bool read = swept && get_finite_actor_location(actor, at);
  set_actor_collision_enabled(actor, true);
  if (!read) return {false, 0.0};
  std::optional<std::array<double, 3>> other_location;
  FVector o;
  if (other != nullptr && other != actor && is_live_object(other) && get_finite_actor_location(other, o)) {
    other_location = std::array<double, 3>{o.GetX(), o.GetY(), o.GetZ()};
  }
  const double h = at.GetZ();
  if (!accept_probed_floor(h, x, y, z, radius, half_height, other_location)) return {false, 0.0};
  return {true, h};
}

void KvoNativeMod::apply_remote_hit_displacement(std::array<double, 3>& target, std::uint64_t tick) {
  apply_hit_slide(current_player_context(), target, tick);
}

}  // namespace Brask
