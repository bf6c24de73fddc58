// The remote presentation warm-up and the overlay class acquisition it shares.
#include "native/core/kvo_native_mod.h"
#include "native/core/overlay_class.h"
#include "native/engine/debug_log.h"
#include "native/engine/lookups.h"
#include "native/engine/shared_helpers.h"
#include "platform/win32/clock.h"

namespace Brask {

// One cache for the whole process, created on first use, so every caller shares the same pinned
// class and the same load cooldown.
MeleeOverlayClassCache& melee_overlay_class_cache() {
  static MeleeOverlayClassCache cache;
  return cache;
}

// Tries the pinned class, then a load by soft path, then a load through the asset registry. The
// step word names the outcome on every path. load_returned can be true with a null result: the
// class was loaded but could not be pinned.
UObject* acquire_melee_overlay_class(const char*& step_word, bool& load_returned) {
  MeleeOverlayClassCache& cache = melee_overlay_class_cache();
  load_returned = false;
  // Read before the resolve, so a failure can be told apart: an empty cache is a first use, a
  // filled one has lost its class.
  const bool had_object = cache.pinned.object != nullptr;
  if (UObject* cached = resolve_weak_object_of_class(cache.pinned, kMeleeOverlayClassPath)) {
    step_word = "cache-live";
    return cached;
  }
  if (had_object) write_native_debug_log(u"overlay GC: unexpected retained class invalidation");
  UObject* loaded = load_object_by_soft_path(kMeleeOverlayClassPath);
  if (is_live_object(loaded)) {
    load_returned = true;
    // Rooted before the handle is taken, so garbage collection can't remove the class in between.
    pin_object_to_root(loaded);
    UObject* pinned = pin_class_handle(cache.pinned, loaded, kMeleeOverlayClassPath);
    step_word = pinned != nullptr ? "soft-asset-loaded" : "class-retention-rejected";
    return pinned;
  }
  const std::uint64_t now = Platform::tick_count_ms();
  // Zero means no direct load was tried yet. The time is set before the attempt, so a failure at
  // 20000 holds the next one back until 25000, while the soft path is tried on every call.
  if (cache.next_direct_load_ms != 0 && now < cache.next_direct_load_ms) {
    step_word = "direct-load-cooldown";
    return nullptr;
  }
  cache.next_direct_load_ms = now + 5000;
  UObject* direct = load_asset_from_registry(kMeleeOverlayPackage, kMeleeOverlayAssetName);
  load_returned = direct != nullptr;
  UObject* pinned = nullptr;
  if (is_live_object(direct)) {
    pin_object_to_root(direct);
    pinned = pin_class_handle(cache.pinned, direct, kMeleeOverlayClassPath);
  }
  step_word = pinned != nullptr ? "direct-load-ok" : "direct-load-failed";
  return pinned;
}

// Runs at most one step per call and 250 ms apart, so the loads don't share a frame. Completion
// takes a fourth pass, 750 ms after the first at the earliest. A step's result is ignored and the
// count moves on, so a failed load is not repeated here.
void KvoNativeMod::run_remote_presentation_warmup() {
  auto& t = core.tick;
  if (t.warmup_complete || !core.options.remote_warmup || !core.main_map_loaded) return;
  if (core.local_pawn == nullptr || !is_live_object(core.local_pawn)) return;
  const double now = monotonic_now_ms();
  if (now < t.warmup_next_ms) return;
  t.warmup_next_ms = now + 250.0;
  switch (t.warmup_step) {
    case 0:
      (void)find_skeletal_mesh(u"/Game/Assets/Characters/Humans/TierA/NH/Prebaked_NH.Prebaked_NH", u"Prebaked_NH");
      break;
    case 1: {
      const char* word = nullptr;
      bool returned = false;
      (void)acquire_melee_overlay_class(word, returned);
      break;
    }
    case 2:
      load_remote_bow_visual_class();
      break;
    default:
      t.warmup_complete = true;
      write_native_debug_log(u"remote presentation warm-up complete");
      return;
  }
  ++t.warmup_step;
}

}  // namespace Brask
