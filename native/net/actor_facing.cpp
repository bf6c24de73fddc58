/*
 * Reads an actor's forward vector under the engine guard and turns its horizontal part into a yaw.
 */
#include "native/net/actor_facing.h"

#include <cmath>

#include "native/engine/engine_guard.h"
#include "native/engine/object_validity.h"
#include "native/engine/shared_helpers.h"

namespace Brask {

std::optional<double> read_actor_forward_vector(RC::Unreal::AActor* actor) {
  if (!is_live_object(actor)) return std::nullopt;
  // The guard hands back its first argument, the empty optional, when the engine call throws or
  // faults, so callers see only "no yaw".
  return EngineGuard::or_else(std::optional<double>{}, [&]() -> std::optional<double> {
    const RC::Unreal::FVector forward = actor->GetActorForwardVector();
    // The yaw needs only the horizontal part; z is not read.
    const double x = forward.GetX(), y = forward.GetY();
    if (!std::isfinite(x) || !std::isfinite(y)) return std::nullopt;
    if (std::hypot(x, y) < 0.001) return std::nullopt;
    return yaw_degrees_from_direction(x, y);
  });
}

}  // namespace Brask
