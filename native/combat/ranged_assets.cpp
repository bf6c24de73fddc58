// The ranged visual assets of a remote archer: meshes, classes, the trail and
// the 19 shared ranged animations, loaded one per step (at most one step per
// 90 ms per player) because each load stalls the game thread; once ready a
// tick costs only the validity checks.
#include <array>
#include <optional>

#include "native/avatars/animation_helpers.h"
#include "native/combat/remote_ranged_records.h"
#include "native/core/kvo_native_mod.h"
#include "native/engine/engine_guard.h"
#include "native/engine/identity_catalog.h"
#include "native/engine/lookups.h"
#include "native/engine/object_validity.h"
#include "native/engine/shared_helpers.h"
#include "platform/win32/clock.h"

namespace Brask {

namespace {

using RC::Unreal::UObject;

constexpr const char16_t* kBowClassPath = u"/Game/Brask/Animation/ABP_BraskRemoteBowVisual.ABP_BraskRemoteBowVisual_C";

struct AssetStep {
  UObject* RemoteRangedAssets::* field;
  const char16_t* path;
  bool script_class;
};

// Steps 19..29.
constexpr std::array<AssetStep, 11> kAssetSteps{{
    {&RemoteRangedAssets::bow_mesh, u"/Game/Assets/Items/Weapons/Ranged/SK_ItRw_Bow_Small_01.SK_ItRw_Bow_Small_01", false},
    {&RemoteRangedAssets::crossbow_mesh, u"/Game/Assets/Items/Weapons/Ranged/SK_ItRw_Crossbow_01.SK_ItRw_Crossbow_01", false},
    {&RemoteRangedAssets::quiver_mesh, u"/Game/Assets/Characters/Humans/Clothes/Quiver/Models/SM_Quiver.SM_Quiver", false},
    {&RemoteRangedAssets::crossbow_quiver_mesh,
     u"/Game/Assets/Characters/Humans/Clothes/Quiver/Models/SM_Quiver_Crossbow_02.SM_Quiver_Crossbow_02", false},
    {&RemoteRangedAssets::quiver_arrows_mesh, u"/Game/Assets/Items/Misc/SM_ItAm_Arrow_Broken_B.SM_ItAm_Arrow_Broken_B", false},
    {&RemoteRangedAssets::arrow_mesh, u"/Game/Assets/Items/Misc/SM_itAm_Arrow_02.SM_itAm_Arrow_02", false},
    {&RemoteRangedAssets::bolt_mesh, u"/Game/Assets/Items/Misc/SM_ItAm_Bolt.SM_ItAm_Bolt", false},
    {&RemoteRangedAssets::static_mesh_actor_class, u"/Script/Engine.StaticMeshActor", true},
    {&RemoteRangedAssets::static_mesh_component_class, u"/Script/Engine.StaticMeshComponent", true},
    {&RemoteRangedAssets::arrow_trail_system, u"/Game/Assets/VFX/Particles/Combat/Arrow/P_ArrowTrail.P_ArrowTrail", false},
    {&RemoteRangedAssets::skeletal_mesh_component_class, u"/Script/Engine.SkeletalMeshComponent", true},
}};

bool live(const UObject* o) { return o != nullptr && is_live_object(o); }

PinnedClassHandle& bow_class_pin() {
  static PinnedClassHandle pin;
  return pin;
}

// Whether the shared bow class pin still holds `held`. The pin is shared and
// only collection or a new pin could void it, neither of which happens within a
// frame, so one engine check a frame serves every player holding that pin.
bool bow_class_pinned(RangedVisualShared& shared, const UObject* held, std::uint64_t frame_mark) {
  const PinnedClassHandle& pin = shared.bow_visual_class;
  if (held == nullptr || held != pin.object) return false;
  if (shared.bow_class_ok_frame == frame_mark && shared.bow_class_ok.object == pin.object &&
      shared.bow_class_ok.handle == pin.handle)
    return true;
  if (!is_pinned_object_handle_valid(pin, held)) return false;
  shared.bow_class_ok_frame = frame_mark;
  shared.bow_class_ok = pin;
  return true;
}

// The player's assets in the order of `RangedVisualShared::player_assets_ok`:
// the bow class, then the assets of steps 19..29 (`player_assets_live` reads
// them in the same order).
std::array<UObject*, RangedVisualShared::kPlayerAssets> held_assets(const RemoteRangedAssets& a) {
  return {a.bow_visual_class,     a.bow_mesh,        a.crossbow_mesh,           a.quiver_mesh,
          a.crossbow_quiver_mesh, a.quiver_arrows_mesh, a.arrow_mesh,            a.bolt_mesh,
          a.static_mesh_actor_class, a.static_mesh_component_class, a.arrow_trail_system,
          a.skeletal_mesh_component_class};
}

// All 19 shared rows resolve; checked once a frame, as the cache is shared.
bool rows_resolve(RangedVisualShared& shared, std::uint64_t frame_mark) {
  if (shared.rows_ok_frame == frame_mark) return true;
  for (std::size_t row = 0; row < RangedAnimationCache::kRows; ++row) {
    const RangedAnimationCacheEntry& e = shared.animations.entries[row];
    if (resolve_cached_ranged_animation(e.object, e.id, e.handle, row) == nullptr) return false;
  }
  shared.rows_ok_frame = frame_mark;
  return true;
}

// Every asset the player holds is live; players holding the very same objects
// share one check a frame.
bool player_assets_live(RangedVisualShared& shared, const RemoteRangedAssets& a, std::uint64_t frame_mark) {
  // A player still without the bow class (the usual bowless case) holds one dead asset.
  if (a.bow_visual_class == nullptr) return false;
  const auto& k = shared.player_assets_ok;
  if (shared.player_assets_ok_frame == frame_mark && k[0] == a.bow_visual_class && k[1] == a.bow_mesh &&
      k[2] == a.crossbow_mesh && k[3] == a.quiver_mesh && k[4] == a.crossbow_quiver_mesh &&
      k[5] == a.quiver_arrows_mesh && k[6] == a.arrow_mesh && k[7] == a.bolt_mesh &&
      k[8] == a.static_mesh_actor_class && k[9] == a.static_mesh_component_class && k[10] == a.arrow_trail_system &&
      k[11] == a.skeletal_mesh_component_class)
    return true;
  const std::array<UObject*, RangedVisualShared::kPlayerAssets> held = held_assets(a);
  for (UObject* o : held)
    if (!live(o)) return false;
  shared.player_assets_ok_frame = frame_mark;
  shared.player_assets_ok = held;
  return true;
}

}  // namespace

bool ranged_visual_assets_ready(KvoNativeMod& mod) {
  RemoteRangedAssets& a = mod.current_player_context().remote_ranged.assets;
  // The usual bowless player: without the class nothing below can hold.
  if (a.bow_visual_class == nullptr) [[likely]]
    return false;
  RangedVisualShared& shared = mod.combat.ranged_visuals;
  const std::uint64_t frame_mark = mod.core.update_counter.load() + 1;
  if (!bow_class_pinned(shared, a.bow_visual_class, frame_mark) || !rows_resolve(shared, frame_mark) ||
      !player_assets_live(shared, a, frame_mark))
    return false;
  a.assets_ready = true;
  return true;
}

const PinnedClassHandle& remote_bow_class_pin() { return bow_class_pin(); }

RC::StringType describe_object_full_name(UObject* object) {
  if (!live(object)) return STR("null");
  return EngineGuard::or_else<RC::StringType>(STR("invalid"), [&] { return object->GetFullName(); });
}

std::optional<std::uint64_t> full_name_fingerprint(const UObject* object) {
  if (object == nullptr) return std::nullopt;
  // The liveness check under the walk's own fault guard: a fault in either
  // answers "no fingerprint".
  return EngineGuard::or_else<std::optional<std::uint64_t>>(std::nullopt, [&]() -> std::optional<std::uint64_t> {
    if (!Detail::live_unguarded(object)) return std::nullopt;
    std::uint64_t h = 14695981039346656037ull;
    const auto mix = [&h](std::uint64_t v) { h = (h ^ v) * 1099511628211ull; };
    const auto mix_name = [&mix](RC::Unreal::FName n) {
      mix((static_cast<std::uint64_t>(n.GetComparisonIndex()) << 32) | n.GetNumber());
    };
    const RC::Unreal::UClass* cls = object->GetClassPrivate();
    mix(reinterpret_cast<std::uintptr_t>(cls));
    if (cls != nullptr) mix_name(cls->GetFName());
    int steps = 0;
    for (const UObject* o = object; o != nullptr && steps < 64; o = o->GetOuterPrivate(), ++steps) {
      mix(reinterpret_cast<std::uintptr_t>(o));
      mix(reinterpret_cast<std::uintptr_t>(o->GetClassPrivate()));
      mix_name(o->GetFName());
    }
    return std::optional<std::uint64_t>(h);
  });
}

const RC::StringType& describe_object_full_name(UObject* object, WeakObjectHandle handle, FullNameMemo& memo) {
  const std::optional<std::uint64_t> names = handle != 0 ? full_name_fingerprint(object) : std::nullopt;
  if (names && memo.handle == handle && memo.names == *names) return memo.text;
  memo.text = describe_object_full_name(object);
  memo.handle = names ? handle : 0;
  memo.names = names.value_or(0);
  return memo.text;
}

UObject* KvoNativeMod::load_remote_bow_visual_class() {
  RangedVisualShared& shared = combat.ranged_visuals;
  if (UObject* cached = resolve_weak_object_of_class(shared.bow_visual_class, kBowClassPath)) {
    bow_class_pin() = shared.bow_visual_class;
    return cached;
  }
  // One failed load of the path a frame answers for every later call in it.
  const std::uint64_t frame_mark = core.update_counter.load() + 1;
  UObject* loaded = shared.bow_class_missing_frame == frame_mark ? nullptr : load_object_by_soft_path(kBowClassPath);
  if (!live(loaded)) {
    shared.bow_class_missing_frame = frame_mark;
    const std::uint64_t tick = Platform::tick_count_ms();
    if (shared.bow_class_registry_next_ms != 0 && tick < shared.bow_class_registry_next_ms) return nullptr;
    shared.bow_class_registry_next_ms = tick + 5000;
    loaded = load_asset_from_registry(u"/Game/Brask/Animation/ABP_BraskRemoteBowVisual", u"ABP_BraskRemoteBowVisual_C");
    if (!live(loaded)) return nullptr;
  }
  UObject* pinned = pin_class_handle(shared.bow_visual_class, loaded, kBowClassPath);
  bow_class_pin() = shared.bow_visual_class;
  return pinned;
}

void KvoNativeMod::preload_ranged_visual_assets() {
  if (!combat.local_ranged.ranged_sync_enabled) return;
  preload_ranged_visual_assets(monotonic_now_ms());
}

void KvoNativeMod::preload_ranged_visual_assets(double now) {
  if (!combat.local_ranged.ranged_sync_enabled) return;
  if (ranged_visual_assets_ready(*this)) return;
  preload_unready_ranged_visual_assets(now);
}

void KvoNativeMod::preload_unready_ranged_visual_assets(double now) {
  const RemoteRangedAssets& a = current_player_context().remote_ranged.assets;
  const std::uint64_t frame_mark = core.update_counter.load() + 1;
  // Most ticks of a player without the bow class: its retry and the next step
  // not due, the shared rows already found resolving this frame. The full pass
  // would load nothing and write nothing, so it is not entered.
  const bool idle = (a.bow_visual_class == nullptr) & (a.bow_visual_class_retry_ms > now) & (a.next_step_ms > now) &
                    (combat.ranged_visuals.rows_ok_frame == frame_mark);
  if (idle) [[likely]]
    return;
  step_ranged_visual_preload(now);
}

void KvoNativeMod::step_ranged_visual_preload(double now) {
  PlayerContext& c = current_player_context();
  RemoteRangedAssets& a = c.remote_ranged.assets;
  RangedAnimationCache& cache = combat.ranged_visuals.animations;
  const std::uint64_t frame_mark = core.update_counter.load() + 1;
  if (!bow_class_pinned(combat.ranged_visuals, a.bow_visual_class, frame_mark) &&
      (a.bow_visual_class_retry_ms == 0 || a.bow_visual_class_retry_ms <= now)) {
    UObject* cls = load_remote_bow_visual_class();
    if (live(cls) && EngineGuard::catching(false, [&] { return cls->IsA(RC::Unreal::UClass::StaticClass()); })) {
      a.bow_visual_class = cls;
      a.bow_visual_class_retry_ms = 0;
      a.bow_visual_class_status = STR("class-preloaded");
    } else {
      a.bow_visual_class = nullptr;
      a.bow_visual_class_retry_ms = now + 2000.0;
      a.bow_visual_class_status = STR("class-pending-reference-pose");
    }
  }
  bool rows_ok = combat.ranged_visuals.rows_ok_frame == frame_mark;
  for (std::size_t row = 0; !rows_ok && row <= RangedAnimationCache::kRows; ++row) {
    if (row == RangedAnimationCache::kRows) {
      rows_ok = true;
      combat.ranged_visuals.rows_ok_frame = frame_mark;
      break;
    }
    RangedAnimationCacheEntry& e = cache.entries[row];
    if (resolve_cached_ranged_animation(e.object, e.id, e.handle, row) != nullptr) continue;
    if (e.id != 0 || e.handle != 0) {
      ++a.cache_miss_count;
      a.cache_miss_row = static_cast<std::uint8_t>(row);
      a.cache_miss_text = describe_cached_ranged_animation(e.object, e.handle, row);
    }
    e = RangedAnimationCacheEntry{};
    a.cursor = static_cast<std::uint8_t>(row);
    a.assets_ready = false;
    break;
  }
  static_assert(RangedVisualShared::kPlayerAssets == kAssetSteps.size() + 1);
  if (rows_ok && player_assets_live(combat.ranged_visuals, a, frame_mark)) {
    a.assets_ready = true;
    return;
  }
  if (a.next_step_ms > now) return;
  a.next_step_ms = now + 90.0;
  const std::size_t step = a.cursor % 30U;
  bool stored = false;
  if (step < RangedAnimationCache::kRows) {
    RangedAnimationCacheEntry& e = cache.entries[step];
    // The rows walk above left every row resolving in this frame (nothing is
    // collected within one), or the cursor on the row it just emptied.
    if (rows_ok) {
      stored = true;
    } else {
      const RC::StringType path(ranged_animation_catalog()[step].path);
      UObject* loaded = try_load_soft_object(path.c_str());
      if (live(loaded) && !is_ranged_animation_asset(loaded, step)) {
        ++a.cache_miss_count;
        a.cache_miss_row = static_cast<std::uint8_t>(step);
        a.cache_miss_text = describe_object_full_name(loaded);
        e = RangedAnimationCacheEntry{};
      } else if (live(loaded)) {
        pin_object_to_root(loaded);
        const std::uint32_t id = ranged_animation_id(step);
        const WeakObjectHandle handle = to_weak_object_handle(loaded);
        if (id != 0 && handle != 0) {
          e = {loaded, id, handle};
          stored = true;
        }
      }
    }
  } else {
    const AssetStep& s = kAssetSteps[step - RangedAnimationCache::kRows];
    UObject*& field = a.*s.field;
    if (!live(field)) {
      field = s.script_class ? EngineGuard::or_else<UObject*>(nullptr, [&] {
        return RC::Unreal::UObjectGlobals::FindObject<RC::Unreal::UClass>(nullptr, nullptr, s.path, false, nullptr);
      })
                             : load_object_by_soft_path(s.path);
      if (!live(field)) field = nullptr;
    }
    stored = field != nullptr;
  }
  if (stored) {
    a.cursor = static_cast<std::uint8_t>((step + 1) % 30U);
    if (step == 29) ++a.passes;
  } else {
    a.next_step_ms = now + 750.0;
  }
  a.assets_ready = false;
  combat.ranged_stage = stored ? "visual-preload-progress" : "visual-preload-waiting";
}

}  // namespace Brask
