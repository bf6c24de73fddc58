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

}  // namespace

const PinnedClassHandle& remote_bow_class_pin() { return bow_class_pin(); }

RC::StringType describe_object_full_name(UObject* object) {
  if (!live(object)) return STR("null");
  return EngineGuard::or_else<RC::StringType>(STR("invalid"), [&] { return object->GetFullName(); });
}

std::optional<std::uint64_t> full_name_fingerprint(const UObject* object) {
  if (!live(object)) return std::nullopt;
  return EngineGuard::or_else<std::optional<std::uint64_t>>(std::nullopt, [&] {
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
  UObject* loaded = load_object_by_soft_path(kBowClassPath);
  if (!live(loaded)) {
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
  PlayerContext& c = current_player_context();
  RemoteRangedAssets& a = c.remote_ranged.assets;
  RangedAnimationCache& cache = combat.ranged_visuals.animations;
  if (!is_pinned_object_handle_valid(combat.ranged_visuals.bow_visual_class, a.bow_visual_class) &&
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
  const std::uint64_t frame_mark = core.update_counter.load() + 1;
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
  if (rows_ok) {
    static_assert(RangedVisualShared::kPlayerAssets == kAssetSteps.size() + 1);
    std::array<UObject*, RangedVisualShared::kPlayerAssets> held{a.bow_visual_class};
    for (std::size_t i = 0; i < kAssetSteps.size(); ++i) held[i + 1] = a.*kAssetSteps[i].field;
    RangedVisualShared& shared = combat.ranged_visuals;
    bool all = shared.player_assets_ok_frame == frame_mark && shared.player_assets_ok == held;
    if (!all) {
      all = true;
      for (UObject* o : held) all = all && live(o);
      if (all) {
        shared.player_assets_ok_frame = frame_mark;
        shared.player_assets_ok = held;
      }
    }
    if (all) {
      a.assets_ready = true;
      return;
    }
  }
  if (a.next_step_ms > now) return;
  a.next_step_ms = now + 90.0;
  const std::size_t step = a.cursor % 30U;
  bool stored = false;
  if (step < RangedAnimationCache::kRows) {
    RangedAnimationCacheEntry& e = cache.entries[step];
    if (resolve_cached_ranged_animation(e.object, e.id, e.handle, step) != nullptr) {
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
