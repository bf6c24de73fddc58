// The local pawn's defeat, loop, stand-up and transient knockdown montages,
// driven by the mode and dirty flag that the life and hit appliers set.
#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

#include "native/avatars/animation_helpers.h"
#include "native/avatars/melee_assets.h"
#include "native/avatars/presentation_helpers.h"
#include "native/core/kvo_native_mod.h"
#include "native/engine/engine_calls.h"
#include "native/engine/lookups.h"
#include "native/engine/object_validity.h"
#include "native/engine/property_access.h"
#include "native/engine/shared_helpers.h"
#include "platform/win32/clock.h"

namespace Brask {

using RC::Unreal::UObject;

namespace {

constexpr const RC::CharType* kFolder = u"/Game/AnimLibrary/Humanoid/Man/Items/NoWeapon/Hits/Defeated/";

// Package and object share one name, so X becomes the folder followed by X.X.
RC::StringType defeated_path(RC::StringViewType name) {
  RC::StringType path(kFolder);
  path.append(name).append(u".").append(name);
  return path;
}

// The trailing space in the prefix keeps out classes whose name merely begins with AnimMontage.
// Every load below has to pass this check before its slot is kept.
bool loaded(const AssetSlot& slot) {
  if (!is_live_object(slot.object) || slot.path_id == 0) return false;
  return describe_object_full_name(slot.object).rfind(u"AnimMontage ", 0) == 0;
}

AssetSlot slot_of(const AnimationAssetRef& ref) { return {ref.object, ref.path_id}; }

}  // namespace

// Direction 0 to 3 picks F, B, L or R, so 2 gives the L_In montage. A higher value would index
// past kLetters and yields an empty reference instead, which loaded() refuses.
AnimationAssetRef defeated_in_montage(std::uint8_t direction) {
  if (direction > 3) return {nullptr, 0, 900, {}};
  static constexpr const RC::CharType* kLetters[4] = {u"F", u"B", u"L", u"R"};
  const RC::StringType name = RC::StringType(u"A_Man_NWpn_Hit_Defeated_Push_Humanoid_") + kLetters[direction] +
                              u"_In_Montage";
  return load_animation_asset(defeated_path(name).c_str(), direction == 0 ? 1200 : 1300);
}

// Plays the montage of a local life visual; the played length when it started
// (non-finite or too short counts as none).
static std::optional<double> play_life_montage(UObject* instance, UObject* montage, float rate) {
  // Zero is finite, so a call that never ran can be told from one that ran and answered NaN or
  // infinity. The result has three meanings: nullopt did not start, 0.0 started without a usable
  // length, and a larger value is the length in seconds at normal rate.
  float played = 0;
  const bool ok = call_montage_play(instance, montage, rate, 0.0F, true, played);
  // The call ran when it answered a length the wrapper refused (not finite).
  if (!ok && std::isfinite(played)) return std::nullopt;
  return std::isfinite(played) && played > 0.05F ? static_cast<double>(played) : 0.0;
}

void KvoNativeMod::release_local_life_root_motion(UObject* instance) {
  LifeRootMotionOverride& o = avatars.local_life.root_motion_override;
  // The saved mode goes back only to the instance it was read from. The records are cleared either
  // way, so an override whose instance was replaced does not linger.
  if (o.active && o.anim_instance == instance && is_live_object(instance))
    call_set_root_motion_mode(instance, o.saved_mode, u"local life restore root motion");
  o = LifeRootMotionOverride{};
  avatars.local_life.bound_instance = nullptr;
  avatars.local_life.bound_montage = nullptr;
}

// Modes are 0 idle, 1 entry, 2 loop and 3 stand-up. A mode change sets dirty and clears active;
// the start step plays the montage of that mode and flips both flags. Two clocks run side by side:
// now gates preloads, retries and the watchdog, while tick is compared with mode_end and the
// control lock, so a time from one must not be stored for the other.
void KvoNativeMod::update_local_defeated_presentation() {
  if (!is_live_object(core.local_pawn)) return;
  LocalLifeVisual& v = avatars.local_life;
  const double now = monotonic_now_ms();
  const std::uint64_t tick = Platform::tick_count_ms();
  auto& stage = avatars.life_visual_stage;

  // 2. Forget what died.
  for (AssetSlot* s : {&v.entry, &v.loop, &v.stand_up}) {
    if (s->object != nullptr && !is_live_object(s->object)) *s = AssetSlot{};
  }
  for (AssetSlot& s : v.directional_entries) {
    if (s.object != nullptr && !is_live_object(s.object)) s = AssetSlot{};
  }

  // 3. Base preload, one asset per due time.
  const auto base_ready = [&] { return loaded(v.entry) && loaded(v.loop) && loaded(v.stand_up); };
  v.assets_ready = base_ready();
  if (!v.assets_ready && (v.preload_due_ms == 0 || now >= v.preload_due_ms)) {
    struct Base {
      AssetSlot* slot;
      const RC::CharType* name;
      std::uint32_t ms;
      std::uint8_t code;
    };
    const Base bases[3] = {{&v.entry, u"A_Man_NWpn_Hit_Defeated_Push_Humanoid_F_In_Montage", 1200, 1},
                           {&v.loop, u"A_Man_NWpn_Hit_Defeated_Push_Humanoid_Loop_01_Montage", 11100, 2},
                           {&v.stand_up, u"A_Man_NWpn_Hit_Defeated_Push_Humanoid_Out_Montage", 4800, 3}};
    for (const Base& b : bases) {
      if (loaded(*b.slot)) continue;
      const AssetSlot got = slot_of(load_animation_asset(defeated_path(b.name).c_str(), b.ms));
      if (loaded(got)) {
        *b.slot = got;
        v.last_loaded = b.code;
        v.preload_due_ms = now + 150;
      } else {
        stage = "local-life-assets-preload-waiting";
        v.preload_due_ms = now + 1500;
      }
      // One load attempt per pass: after a success the next is due in 150 ms, after a failure in
      // 1500 ms. The search stops at the first unloaded slot, so a missing entry also holds back
      // the loop and the stand-up.
      break;
    }
    v.assets_ready = base_ready();
  }

  // 4. Directional entries.
  if (v.assets_ready) {
    // Direction 0 is the base entry itself, which is why the search below begins at 1.
    if (v.directional_entries[0].object == nullptr) v.directional_entries[0] = v.entry;
    if (now >= v.preload_due_ms) {
      for (std::uint8_t d = 1; d < 4; ++d) {
        if (loaded(v.directional_entries[d])) continue;
        const AssetSlot got = slot_of(defeated_in_montage(d));
        if (loaded(got)) {
          v.directional_entries[d] = got;
          v.preload_due_ms = now + 150;
        } else {
          stage = "local-directional-defeated-preload-waiting";
          v.preload_due_ms = now + 1500;
        }
        break;
      }
    }
  }

  // 5. Timed mode changes.
  bool release = false;
  if (v.active && v.mode_end != 0 && tick >= v.mode_end) {
    if (v.mode == 1) {
      // A pawn that is still defeated goes into the loop; with life_state 0 it was only knocked
      // down and gets up. As dirty is set, the next montage can start further down in this same
      // call.
      v.mode = v.life_state != 0 ? 2 : 3;
      v.dirty = true;
      v.active = false;
      v.mode_end = 0;
      stage = v.mode == 2 ? "local-defeated-loop-transition" : "local-defeated-standup-transition";
    } else if (v.mode == 3) {
      v.mode = 0;
      v.dirty = v.active = false;
      v.mode_end = 0;
      net.combat_results.transientKnockdownDirection = 0;
      stage = "local-defeated-standup-complete";
      release = true;
    }
  }
  // 6, 7.
  if (!release && v.mode == 0 && v.root_motion_override.active && v.life_state == 0) release = true;
  const bool watchdog = v.mode == 2 && v.active && now >= v.watchdog_due_ms;
  if (!v.dirty && !watchdog && !release) return;

  // 8. Mesh and instance.
  UObject* mesh = nullptr;
  UObject* instance = local_scripted_instance(mesh);
  if (instance == nullptr) {
    stage = "local-life-mesh-or-anim-unavailable";
    // dirty stays set, so the start is tried again. The delay gates only step 11; the lookup
    // itself repeats on the next call.
    v.retry_due_ms = now + 250;
    return;
  }
  if (describe_object_full_name(instance).find(u"AnimSingleNodeInstance") != RC::StringType::npos) {
    stage = "local-life-single-node-refused";
    v.retry_due_ms = now + 500;
    return;
  }
  // 9. Release.
  if (release) {
    // A pass that found no instance does not lose the release: mode 0 with the override still
    // active asks for it again while life_state is 0.
    release_local_life_root_motion(instance);
    return;
  }
  // 10. Watchdog.
  if (watchdog) {
    v.watchdog_due_ms = now + 200;
    ++v.lifeVisualWatchdogChecks;
    if (v.bound_instance == instance) {
      const std::optional<bool> playing = call_montage_is_playing(instance, v.loop.object);
      // No answer is not the same as stopped, so the loop is left alone until the next check 200
      // ms later.
      if (!playing) {
        stage = "local-defeated-loop-watchdog-unavailable";
        return;
      }
      if (*playing) return;
      ++v.lifeVisualWatchdogRestarts;
      v.retry_due_ms = 0;
      stage = "local-defeated-loop-watchdog-restart";
    } else {
      ++v.lifeVisualRebinds;
      stage = "local-defeated-loop-rebind";
    }
    v.dirty = true;
    v.active = false;
  }
  // 11. Start.
  if (!v.dirty || v.mode < 1 || v.mode > 3 || now < v.retry_due_ms) return;
  // Evaluated at each start, so an entry can run at 1.25 and its stand-up at 1.0 if the control
  // lock ran out in between.
  const bool transient = v.life_state == 0 && tick < net.freeze.combatControlLockedUntilMs && (v.mode == 1 || v.mode == 3);
  const float rate = transient ? 1.25F : 1.0F;
  const AssetSlot* chosen = nullptr;
  double expected = 0;
  if (v.mode == 1) {
    std::uint8_t d = net.combat_results.transientKnockdownDirection;
    if (d > 3) d = 0;
    chosen = transient && loaded(v.directional_entries[d]) ? &v.directional_entries[d] : &v.entry;
    // The expected times already include the rate, for example 5600 / 1.25 = 4480 for the
    // stand-up, so they are not divided again when the duration is worked out.
    static constexpr double kTransientEntry[4] = {1947, 1920, 2133, 2133};
    expected = transient ? kTransientEntry[d] : 2433;
  } else if (v.mode == 2) {
    chosen = &v.loop;
    expected = 11100;
  } else {
    chosen = &v.stand_up;
    expected = transient ? 4480 : 5600;
  }
  if (!loaded(*chosen) || !is_live_object(mesh)) {
    stage = "local-life-montage-waiting-preload";
    v.retry_due_ms = now + 250;
    return;
  }
  LifeRootMotionOverride& o = v.root_motion_override;
  // The mode is read only when no override is held for this instance. Reading it again between
  // entry, loop and stand-up would save the 1 set here, and the original mode would be lost.
  if (!(o.active && o.anim_instance == instance)) {
    std::uint8_t saved = read_byte_property(instance, u"RootMotionMode").value_or(0);
    LocalActionState& la = combat.local_action;
    // A hit override on this instance has its own saved mode, and that is the one to give back,
    // not the value now in the property. Clearing its record hands the duty to the life override.
    if (la.hitRootMotionOverrideActive != 0 && la.hit_root_motion_target == instance) {
      saved = la.hit_root_motion_mode;
      la.hitRootMotionOverrideActive = 0;
      la.hit_root_motion_target = nullptr;
      la.hit_root_motion_due_ms = 0;
    }
    if (call_set_root_motion_mode(instance, 1, u"local life ignore root motion") ||
        write_byte_property(instance, u"RootMotionMode", 1)) {
      o = {instance, saved, true};
    }
  }
  const std::optional<double> played = play_life_montage(instance, chosen->object, rate);
  if (!played) {
    stage = "local-life-montage-play-failed";
    v.retry_due_ms = now + 250;
    return;
  }
  ++v.lifeVisualStarts;
  v.dirty = false;
  v.active = true;
  v.loop_playing = v.mode == 2;
  v.bound_instance = instance;
  v.bound_montage = chosen->object;
  v.retry_due_ms = 0;
  v.watchdog_due_ms = now + 1000;
  const double duration = *played > 0 ? *played / rate * 1000.0 : expected;
  const auto whole = static_cast<std::uint64_t>(duration);
  if (v.mode == 1) {
    // The entry ends early so that the next montage takes over while it still plays: 2.5 s at rate
    // 1.25 is 2000 ms, less 100 gives 1900. A defeat without a usable length gets 2433 - 450 =
    // 1983. A length not above the cut is kept whole, because the unsigned subtraction would wrap.
    const std::uint64_t cut = transient ? 100 : 450;
    v.mode_end = tick + (whole > cut ? whole - cut : whole);
    stage = transient ? "local-transient-knockdown-entry-active" : "local-defeated-entry-active";
  } else if (v.mode == 2) {
    v.mode_end = 0;
    stage = "local-defeated-loop-active";
  } else {
    v.mode_end = tick + 100 + whole;
    stage = transient ? "local-transient-knockdown-standup-active" : "local-defeated-standup-active";
  }
  combat.combat_stage = stage;
}

}  // namespace Brask
