// The animation tick settings a skeletal mesh component needs to follow its
// leader and keep animating while hidden parents or update-rate optimisation
// would stop it.
#pragma once

#include "native/engine/object_validity.h"

namespace Brask {

// Writes the pause, skeleton-update, update-rate, visibility-tick, rate-scale and
// tick flags, then enables the component's tick (logged under `label`).
bool apply_mesh_anim_tick_settings(UObject* component, StringViewType label);

}  // namespace Brask
