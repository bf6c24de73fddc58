// The remote melee overlay animation class, one cache per process, shared by the
// game-thread tick's warm-up and the remote melee preloader.
#pragma once

#include <cstdint>

#include "native/engine/object_validity.h"

namespace Brask {

inline constexpr char16_t kMeleeOverlayClassPath[] =
    u"/Game/Brask/Animation/ABP_BraskRemoteMeleeOverlay.ABP_BraskRemoteMeleeOverlay_C";
inline constexpr char16_t kMeleeOverlayPackage[] = u"/Game/Brask/Animation/ABP_BraskRemoteMeleeOverlay";
inline constexpr char16_t kMeleeOverlayAssetName[] = u"ABP_BraskRemoteMeleeOverlay_C";

struct MeleeOverlayClassCache {
  PinnedClassHandle pinned;
  std::uint64_t next_direct_load_ms = 0;  // system tick; 0 = at once
};

MeleeOverlayClassCache& melee_overlay_class_cache();

// Steps 1 to 3 of the acquisition: the cached class, else the soft path, else (at
// most once per 5000 ms) the asset registry. `step_word` receives the outcome word.
UObject* acquire_melee_overlay_class(const char*& step_word, bool& load_returned);

}  // namespace Brask
