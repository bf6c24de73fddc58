// The montage section an interaction plays for its kind and phase.
#pragma once

#include <cstdint>

#include "native/avatars/action_records.h"

namespace Brask {

struct InteractionMontageWindow {
  float start = 0.0f;  // seconds into the montage
  float end = 0.0f;
  std::uint32_t duration_ms = 0;
  bool loop = false;
};

InteractionMontageWindow interaction_montage_window(InteractionKind kind, ActionPhase phase, bool loop);

}  // namespace Brask
