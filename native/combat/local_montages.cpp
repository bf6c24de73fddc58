// The local player's attack and dodge montages: the current one the pawn
// plays, and the fixed sword and dodge assets when it plays none.
#include <algorithm>
#include <array>
#include <cmath>

#include "native/avatars/melee_assets.h"
#include "native/combat/action_montage.h"
#include "native/combat/local_action_records.h"
#include "native/engine/engine_guard.h"
#include "native/engine/identity_catalog.h"
#include "native/engine/invoke_wrappers.h"
#include "native/engine/property_access.h"

namespace Brask {
namespace {

using RC::Unreal::UObject;

// Indexed by attack direction; the names in the tests give R01, L01, B01 and T01 for 0 to 3. The
// montage caches use the same index.
constexpr std::array<std::uint32_t, 4> kOneHandAttackMs = {2456, 2539, 2594, 2573};
constexpr std::array<std::uint32_t, 4> kTwoHandAttackMs = {2867, 2967, 2967, 2967};
constexpr const char16_t* kFistAttackPath =
    u"/Game/AnimLibrary/Humanoid/Man/Items/Fist/Attack/Untrained/A_Man_Fists_Un_A_T01_Montage.A_Man_Fists_Un_A_T01_Montage";
constexpr const char16_t* kOneHandDodgePath =
    u"/Game/AnimLibrary/Humanoid/Man/Items/Sword1H/Dodges/Untrained/RH/A_Man_S1H_Un_Dodge_RH_B.A_Man_S1H_Un_Dodge_RH_B";
constexpr const char16_t* kTwoHandDodgePath =
    u"/Game/AnimLibrary/Humanoid/Man/Items/Sword2H/Dodges/Untrained/RH/A_Man_S2H_Un_Dodge_RH_B.A_Man_S2H_Un_Dodge_RH_B";
constexpr std::uint32_t kDodgeMs = 1167;

// Kinds outside 1 to 6 are neither one- nor two-handed, so callers must test both before they
// treat "not one-handed" as two-handed.
bool one_handed(std::uint8_t kind) { return kind == 1 || kind == 3 || kind == 5; }
bool two_handed(std::uint8_t kind) { return kind == 2 || kind == 4 || kind == 6; }

// Null means the entry is empty or its object is gone; the weak handle does not keep the asset
// alive, so this is checked at each use.
UObject* cached(const CachedAnimationAsset& c) {
  if (c.object == 0 || c.asset_id == 0) return nullptr;
  UObject* o = resolve_weak_object_handle(c.object);
  return is_live_object(o) ? o : nullptr;
}

// The caller has already resolved the object. A fault while reading its name costs only the name:
// id and duration still go out.
ActionMontageInfo from_cache(UObject* o, const CachedAnimationAsset& c, std::uint32_t duration_ms) {
  ActionMontageInfo info;
  info.object = c.object;
  info.montage_id = c.asset_id;
  info.duration_ms = duration_ms;
  info.name = EngineGuard::catching(RC::StringType{}, [&] { return o->GetFullName(); });
  return info;
}

// A failed load is passed on as handle 0 with the reference's id and duration, so the caller still
// gets a usable duration.
ActionMontageInfo from_loaded(const AnimationAssetRef& r) {
  ActionMontageInfo info;
  info.object = r.object != nullptr ? to_weak_object_handle(r.object) : 0;
  info.montage_id = r.path_id;
  info.duration_ms = r.duration_ms;
  info.name = r.full_name;
  return info;
}

// A failed load leaves the entry as it was, so the next call tries again instead of keeping a bad
// one.
void fill(CachedAnimationAsset& c, const AnimationAssetRef& r) {
  if (is_live_object(r.object) && r.path_id != 0) c = {to_weak_object_handle(r.object), r.path_id};
}

}  // namespace

// A fault anywhere inside discards what was gathered so far, detail id included, and returns the
// default record.
ActionMontageInfo get_current_attack_montage(UObject* animation_instance, UObject* combat_module) {
  return EngineGuard::catching(ActionMontageInfo{}, [&] {
    ActionMontageInfo info;
    UObject* montage = nullptr;
    if (is_live_object(animation_instance)) montage = invoke_object_return(animation_instance, u"GetCurrentActiveMontage");
    // The attack object is asked only when the animation instance reports no live montage. Its
    // detail id is kept even if the attack then yields no usable montage.
    if (!is_live_object(montage) && is_live_object(combat_module)) {
      UObject* attack = invoke_object_return(combat_module, u"GetCurrentAttack");
      if (is_live_object(attack)) {
        info.detail_id = asset_path_id(attack->GetFullName());
        montage = invoke_object_return(attack, u"GetAttackMontage");
      }
    }
    if (!is_live_object(montage)) return info;
    RC::StringType name = montage->GetFullName();
    // The prefix is 12 units long. An object of another class is refused here, before its id could
    // be sent as a montage.
    if (name.size() < 12 || name.rfind(u"AnimMontage ", 0) != 0) return info;
    info.object = to_weak_object_handle(montage);
    info.montage_id = asset_path_id(name);
    info.name = std::move(name);
    if (const auto seconds = read_real_property(montage, u"SequenceLength")) {
      // Seconds become milliseconds within 100 to 10000: 2.5 gives 2500, 0.06 gives 100, 12 gives
      // 10000. An unreadable, non-finite or tiny length leaves the default duration.
      if (std::isfinite(*seconds) && *seconds > 0.05)
        info.duration_ms = static_cast<std::uint32_t>(std::clamp(*seconds * 1000.0, 100.0, 10000.0));
    }
    return info;
  });
}

ActionMontageInfo classify_local_attack_montage(LocalMontageCaches& caches, std::uint8_t weapon_kind,
                                                UObject* animation_instance, UObject* combat_module,
                                                std::uint32_t action_id) {
  if (weapon_kind == 0) {
    ActionMontageInfo info;
    info.montage_id = asset_path_id(kFistAttackPath);
    info.duration_ms = 2867;
    info.name = kFistAttackPath;
    return info;
  }
  ActionMontageInfo current = get_current_attack_montage(animation_instance, combat_module);
  // Kinds that are neither one- nor two-handed have no fixed attacks, so whatever the pawn reports
  // is returned, even an empty record.
  if (!one_handed(weapon_kind) && !two_handed(weapon_kind)) return current;
  const bool one = one_handed(weapon_kind);
  auto& cache = one ? caches.one_hand_attack : caches.two_hand_attack;
  const auto& durations = one ? kOneHandAttackMs : kTwoHandAttackMs;
  if (current.object != 0 && current.montage_id != 0) {
    const auto direction = one ? one_hand_attack_direction_of(current.name) : two_hand_attack_direction_of(current.name);
    // A montage whose name gives no direction is not a known sword attack; it is dropped for the
    // kept or loaded one below.
    if (direction) {
      const std::size_t index = std::min<std::size_t>(*direction, 3);
      current.duration_ms = durations[index];
      cache[index] = {current.object, current.montage_id};
      return current;
    }
  }
  // With no direction to go by, the id's parity picks one of the first two attacks: id 3 gives
  // index 0, id 4 gives index 1. Indices 2 and 3 are filled only by played attacks.
  const std::uint8_t index = (action_id % 2 == 1) ? 0 : 1;
  if (UObject* o = cached(cache[index])) return from_cache(o, cache[index], durations[index]);
  const AnimationAssetRef loaded = one ? sword_1h_attack_montage_path(index) : sword_2h_attack_montage_path(index);
  fill(cache[index], loaded);
  return from_loaded(loaded);
}

ActionMontageInfo local_dodge_montage(LocalMontageCaches& caches, std::uint8_t weapon_kind) {
  // Other kinds get the default record, which names no montage.
  if (!one_handed(weapon_kind) && !two_handed(weapon_kind)) return {};
  const bool one = one_handed(weapon_kind);
  CachedAnimationAsset& cache = one ? caches.one_hand_dodge : caches.two_hand_dodge;
  if (UObject* o = cached(cache)) return from_cache(o, cache, kDodgeMs);
  const AnimationAssetRef loaded = load_animation_asset(one ? kOneHandDodgePath : kTwoHandDodgePath, kDodgeMs);
  fill(cache, loaded);
  return from_loaded(loaded);
}

}  // namespace Brask
