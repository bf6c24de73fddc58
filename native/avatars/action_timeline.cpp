// Where a remote action's timeline stands: the knockdown montage's intro, loop
// and outro, and the montage section an interaction plays for its phase.
#include <algorithm>
#include <cmath>

#include "native/avatars/action_montage.h"
#include "native/avatars/animation_helpers.h"
#include "native/combat/action_montage.h"

namespace Brask {

float looping_action_montage_position(std::uint64_t elapsed_ms, std::uint32_t duration_ms) {
  // The montage's outro needs 1800 ms after an intro of 1533 ms, so a hold
  // shorter than 3333 ms would cut into both.
  const std::uint64_t d = std::max<std::uint64_t>(duration_ms, 3333);
  const std::uint64_t t = std::min(elapsed_ms, d);
  if (t < 1533) return static_cast<float>(static_cast<double>(t) / 1000.0);
  if (t >= d - 1800) {
    return static_cast<float>(5.2 + std::clamp(static_cast<double>(t - (d - 1800)) / 1000.0, 0.0, 1.8));
  }
  return static_cast<float>(1.5333333 + std::fmod(static_cast<double>(t - 1533) / 1000.0, 3.6666667));
}

InteractionMontageWindow interaction_montage_window(InteractionKind kind, ActionPhase phase, bool loop) {
  const auto k = static_cast<std::uint8_t>(kind);
  if (k >= 7 && k <= 9) return action_montage_window(kind, phase, loop);
  struct Rows {
    InteractionMontageWindow entry, loop, exit;
  };
  static constexpr Rows rows[] = {
      {{0.0F, 1.973333F, 1973, false}, {1.973333F, 10.24F, 8267, true}, {10.24F, 14.533334F, 4293, false}},
      {{0.0F, 1.366667F, 1367, false}, {5.3F, 21.105866F, 15806, true}, {451.17258F, 452.13925F, 967, false}},
      {{0.0F, 3.033F, 3033, false}, {0.0F, 3.033F, 3033, false}, {0.0F, 3.033F, 3033, false}},
      {{0.0F, 2.167F, 2167, false}, {0.0F, 2.167F, 2167, false}, {0.0F, 2.167F, 2167, false}},
      {{0.0F, 4.333F, 4333, false}, {0.0F, 4.333F, 4333, false}, {0.0F, 4.333F, 4333, false}},
  };
  if (k < 2 || k > 6) return {};
  const Rows& r = rows[k - 2];
  if (phase == ActionPhase::kInteractEnd || phase == ActionPhase::kCancelled) return r.exit;
  return loop ? r.loop : r.entry;
}

}  // namespace Brask
