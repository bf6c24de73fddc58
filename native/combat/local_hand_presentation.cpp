// Which weapon the local player holds and whether it is drawn: holds and
// guards over the host's flickering hand flags, the weapon identity recovery,
// the spell in hand, and the draw and sheath intents.
#include <algorithm>
#include <cmath>

#include "native/avatars/melee_assets.h"
#include "native/combat/local_action_records.h"
#include "native/combat/local_sample.h"
#include "native/core/kvo_native_mod.h"
#include "native/engine/identity_catalog.h"
#include "native/engine/item_catalog.h"

namespace Brask {
namespace {

using RC::Unreal::UObject;

// The torch and fist paths are hashed as they stand with asset_path_id. The sword paths go through
// cached_animation_id, which loads the asset and sends the id the loader returns.
constexpr const char16_t* kTorchDrawPath = u"/Game/AnimLibrary/Humanoid/Man/Items/Torch1H/Draw/A_Man_T1H_Draw.A_Man_T1H_Draw";
constexpr const char16_t* kTorchShelvePath =
    u"/Game/AnimLibrary/Humanoid/Man/Items/Torch1H/Draw/A_Man_T1H_Shelve.A_Man_T1H_Shelve";
constexpr const char16_t* kFistDrawPath =
    u"/Game/AnimLibrary/Humanoid/Man/Items/Fist/Draw/Untrained/A_Man_Fists_Un_Draw.A_Man_Fists_Un_Draw";
constexpr const char16_t* kFistShelvePath =
    u"/Game/AnimLibrary/Humanoid/Man/Items/Fist/Draw/Untrained/A_Man_Fists_Un_Shelve.A_Man_Fists_Un_Shelve";
constexpr const char16_t* kOneHandDrawPath =
    u"/Game/AnimLibrary/Humanoid/Man/Items/Sword1H/Draw/Untrained/A_Man_S1H_Un_Draw_Montage.A_Man_S1H_Un_Draw_Montage";
constexpr const char16_t* kTwoHandDrawPath =
    u"/Game/AnimLibrary/Humanoid/Man/Items/Sword2H/Draw/Untrained/"
    u"A_Man_S2H_Un_DrawBack_Montage.A_Man_S2H_Un_DrawBack_Montage";
constexpr const char16_t* kOneHandShelvePath =
    u"/Game/AnimLibrary/Humanoid/Man/Items/Sword1H/Draw/Untrained/A_Man_S1H_Un_Shelve.A_Man_S1H_Un_Shelve";
constexpr const char16_t* kTwoHandShelvePath =
    u"/Game/AnimLibrary/Humanoid/Man/Items/Sword2H/Draw/Untrained/"
    u"A_Man_S2H_Un_ShelveBack_Montage.A_Man_S2H_Un_ShelveBack_Montage";

// Even kinds up to 6 are the two-handed ones. Kind 0, the odd kinds and 8 give false, so callers
// must have dealt with fists and ranged kinds before they rely on this.
bool two_handed(std::uint8_t k) { return k == 2 || k == 4 || k == 6; }

// The cached animation's id, loading it on first use.
std::uint32_t cached_animation_id(CachedAnimationAsset& cache, const char16_t* path, std::uint32_t default_ms) {
  // The cache keeps a weak handle, so an animation the engine has since unloaded fails the live
  // check and is loaded again instead of being trusted by its old id.
  if (cache.object != 0 && cache.asset_id != 0 && is_live_object(resolve_weak_object_handle(cache.object)))
    return cache.asset_id;
  const AnimationAssetRef loaded = load_animation_asset(path, default_ms);
  // A load that yields no live object is not cached, so the next call tries again. The loader's
  // path id is still returned, and the intent can go out with it.
  if (is_live_object(loaded.object) && loaded.path_id != 0) cache = {to_weak_object_handle(loaded.object), loaded.path_id};
  return loaded.path_id;
}

}  // namespace

// Works in a fixed order, because each step reads what the one before settled: carry hold, pending
// identity, recovered kind, hand flags, latch, definition, spell, aim hold and ranged resolution.
// Results go into `s` for this sample, while holds and latches stay in the combat state for the
// next. It reads h.has_item_in_hand as the state before this sample and does not update it.
void KvoNativeMod::sample_local_hand(LocalSample& s) {
  auto& a = combat.local_action;
  auto& h = combat.local_hand;
  auto& r = combat.local_ranged;
  const auto& e = items.equipment;
  const auto& d = items.detection;
  const std::uint64_t now = s.now;
  const bool visual_present = d.consume_evidence;
  const bool definition = e.definition_present;
  // Values above 9 are clamped to 9, which then fails the 1 to 8 tests below, so an out-of-range
  // kind cannot be recovered as a weapon.
  const std::uint8_t equipped = std::min<std::uint8_t>(e.equipped_kind, 9);

  // Armed and the carry hold.
  const bool carry_visual = d.visual_kind != 0 && (visual_present || definition);
  // The torch guard disarms whatever else is going on. Without it, a ranged, attack, block or cast
  // sample stays armed even if a carried item is visible.
  if (s.torch_guard ||
      (!s.ranged && !s.attacking && !s.block && !s.cast && (carry_visual || (s.kind == 0 && e.definition_kind == 0)))) {
    s.armed = false;
    if (carry_visual) {
      // Every sample that shows the carried item renews the hold. Last seen at 100000, it still
      // holds at 100299 and is over at 100300.
      h.carry_hold_until_ms = now + 300;
      s.carry_hold = true;
    } else {
      s.carry_hold = now < h.carry_hold_until_ms;
    }
  } else {
    // A real weapon or a combat action ends the carry hold at once, without waiting for the 300
    // ms.
    s.armed = true;
    h.carry_hold_until_ms = 0;
    s.carry_hold = false;
  }

  // Hand identity pending.
  const bool has_equipped = e.weapon_equipped && equipped >= 1 && equipped <= 8;
  // Pending means the host reports an item in hand and a weapon equipped, but nothing yet says
  // which weapon the hand shows. It depends on the carry hold worked out above, so that block must
  // stay first.
  if (s.traversal || !s.has_item || s.torch || s.kind != 0 || !has_equipped || visual_present || definition ||
      s.carry_hold || s.torch_guard) {
    h.hand_identity_pending = 0;
    h.hand_identity_pending_since_ms = 0;
  } else {
    // The start time is set when pending begins, not on later samples. Renewing it each time would
    // keep the 350 ms from ever running out.
    if (h.hand_identity_pending == 0) {
      h.hand_identity_pending_since_ms = now;
      ++h.hand_identity_deferrals;
    }
    h.hand_identity_pending = 1;
  }
  const bool ripe = h.hand_identity_pending != 0 && now >= h.hand_identity_pending_since_ms + 350;

  // Identity recovery.
  std::uint8_t source = 0;
  const std::uint8_t previous = std::min<std::uint8_t>(s.previous_weapon, 9);
  // Until the wait is over, the previous weapon stands in if something was already in hand (source
  // 1). From 350 ms on, the equipped kind takes over (source 2). With previous 1 and equipped 3,
  // kind is 1 at first and 3 from 350 ms.
  if (s.has_item && s.kind == 0 && equipped >= 1 && equipped <= 8 && !visual_present && !definition) {
    if (ripe) {
      source = 2;
      s.kind = equipped;
    } else if (h.has_item_in_hand != 0 && previous >= 1 && previous <= 8) {
      source = 1;
      s.kind = previous;
    }
  }
  // Counts changes of source, not samples: a recovery that goes from source 1 to 2 adds two, and
  // one that stays on source 1 adds one.
  if (source != 0 && source != h.hand_identity_recovery_source) ++h.hand_identity_recoveries;
  h.hand_identity_recovery_source = source;
  s.recovered = source != 0;

  // Hand flags.
  const bool shelve_open = now >= h.equipment_shelve_guard_until_ms;
  // An item whose weapon is still unknown does not count as a weapon in hand, so nothing is drawn
  // until recovery has named a kind.
  s.weapon_in_hand = !s.carry_hold && !s.torch_guard && s.item_or_torch && !(h.hand_identity_pending != 0 && !s.recovered);
  const bool item_state_carry =
      !s.carry_hold && !s.torch_guard && s.item_state == 1 && (visual_present || definition);
  s.latch_on = !s.traversal && shelve_open && (s.weapon_in_hand || item_state_carry);
  const bool carry_latch =
      !s.carry_hold && !s.torch_guard && s.item_state == 0 && !s.traversal && shelve_open && visual_present;
  s.sheath_request = s.item_state == 2 && !s.melee_active;
  // Melee activity latches the hand even when the item flags have dropped out, but not against the
  // torch guard or a running shelve guard.
  const bool wanted = s.latch_on || carry_latch || (!s.torch_guard && shelve_open && s.melee_active);

  // The latch, first match wins.
  auto clear_pending = [&] {
    // Drops the latch without the 180 ms grace, and restarts the identity wait from zero if the
    // hand becomes pending again.
    h.hand_identity_pending = 0;
    h.hand_identity_pending_since_ms = 0;
    h.equipment_in_hand_hold_until_ms = now;
    h.equipment_in_hand_latched = 0;
  };
  if (s.traversal) {
    a.combatHoldUntilMs = now;
    h.equipment_shelve_guard_until_ms = 0;
    clear_pending();
  } else if (s.torch_release || s.torch_guard) {
    h.equipment_shelve_guard_until_ms = 0;
    clear_pending();
  } else if (s.carry_hold) {
    // Unlike traversal and the torch, a carried item leaves a running shelve guard in place.
    clear_pending();
  } else if (s.sheath_request) {
    // The guard starts if there was something to put away. A weapon of kind 1 sheathed at 100000
    // cannot be latched again before 102200, and one of kind 7 not before 103583.
    if (h.equipment_in_hand_latched != 0 || h.has_item_in_hand != 0)
      h.equipment_shelve_guard_until_ms = now + ((s.kind == 7 || previous == 7) ? 3583 : 2200);
    clear_pending();
  } else if (!wanted) {
    // A flag that flickers off does not drop the weapon: the latch lasts until 180 ms after the
    // last sample that wanted it.
    if (now >= h.equipment_in_hand_hold_until_ms) h.equipment_in_hand_latched = 0;
  } else {
    if (s.latch_on || s.melee_active) h.equipment_shelve_guard_until_ms = 0;
    h.equipment_in_hand_latched = 1;
    h.equipment_in_hand_hold_until_ms = now + 180;
  }
  // Both edges compare the new latch with the hand state from before this sample, so they must
  // come after the latch chain.
  s.draw_edge = h.has_item_in_hand == 0 && h.equipment_in_hand_latched != 0;
  s.sheath_edge = h.has_item_in_hand != 0 && h.equipment_in_hand_latched == 0;

  // The definition's weapon.
  if (h.equipment_in_hand_latched != 0 && (visual_present || definition) && e.definition_kind != 0 &&
      (s.kind == 0 || (melee_weapon_kind(s.kind) && melee_weapon_kind(e.definition_kind) &&
                       (s.kind % 2) == (e.definition_kind % 2))))
    s.kind = e.definition_kind;

  // Spell in hand.
  const bool candidate = (s.kind == 9 || e.definition_kind == 9 || e.readied_spell_id != 0) &&
                         (s.cast || s.latch_on || (s.item_state != 2 && visual_present));
  // Putting the item away ends the spell at once, unless a cast is running. Otherwise the spell
  // outlives its last evidence by 250 ms.
  if (s.item_state == 2 && !s.cast) {
    h.spell_in_hand_hold_until_ms = now;
    h.spell_in_hand = 0;
  } else if (candidate) {
    h.spell_in_hand = 1;
    h.spell_in_hand_hold_until_ms = now + 250;
  } else if (now >= h.spell_in_hand_hold_until_ms) {
    h.spell_in_hand = 0;
  }

  // Second resolution with the aim hold's second pass.
  const bool aiming = s.aiming || s.ranged_state == 2;
  // Needs the spell flag settled just above. When the player merely stops aiming, neither branch
  // runs and the old deadline runs out by itself.
  if (s.traversal || s.carry_hold || h.spell_in_hand != 0 || s.torch) {
    a.aim_hold_until_ms = 0;
  } else if (aiming) {
    a.aim_hold_until_ms = now + 100;
  }
  s.aim_hold = now < a.aim_hold_until_ms;
  RangedResolutionInput in = ranged_resolution_input(s, e.definition_kind, h.equipment_in_hand_latched);
  in.spell_flag = h.spell_in_hand;
  in.carry_flag = s.carry_hold ? 1 : 0;
  in.identity_from_equipped_weapon = (s.recovered && s.kind == equipped) ? 1 : 0;
  const RangedResolution res = resolve_ranged_weapon_kind(in);
  // An override replaces the kind found so far. The counter goes up when an override begins, not
  // on each sample it lasts.
  if (res.override_kind != 0) {
    if (h.ranged_resolution_override == 0) ++h.ranged_override_rising_edges;
    s.kind = res.kind;
  }
  h.ranged_resolution_override = res.override_kind;
  s.resolved_ranged_kind = ranged_weapon_kind(s.kind) ? s.kind : res.kind;
  s.blocked = res.blocked;
  r.ranged_in_hand_sampled = (res.active != 0 && s.resolved_ranged_kind != 0) ? 1 : 0;
  // Kept from the last ranged sample, so a sample without a ranged kind does not erase it.
  if (ranged_weapon_kind(s.resolved_ranged_kind)) r.sampled_ranged_weapon_kind = s.resolved_ranged_kind;
}

// Decides whether the equipment state must be sent, and stores the inputs it compared in
// equipment_inputs_now even when the answer is no. send_sampler_equipment_state later records
// those as sent, so this has to run before it in a sample.
bool KvoNativeMod::local_equipment_state_due(const LocalSample& s) {
  const auto& h = combat.local_hand;
  const auto& e = items.equipment;
  const auto& last = combat.local_action.equipment_inputs;
  const bool spell = s.kind == 9;
  const bool show = spell ? h.spell_in_hand != 0
                          : ranged_weapon_kind(s.kind) ? combat.local_ranged.ranged_in_hand_sampled != 0
                                                       : h.equipment_in_hand_latched != 0;
  // A readied spell in hand is reported as 9 even while a sword is latched, and a hidden hand is
  // reported as kind 0.
  const std::uint8_t kind = !show ? 0 : (h.spell_in_hand != 0 && e.readied_spell_id != 0) ? 9 : s.kind;
  LocalEquipmentInputs now_inputs{net.playerId,
                                  static_cast<std::uint8_t>(s.in_combat ? 1 : 0),
                                  static_cast<std::uint8_t>(show ? 1 : 0),
                                  kind,
                                  e.equipped_kind,
                                  static_cast<std::uint8_t>(e.weapon_equipped ? 1 : 0),
                                  s.stance,
                                  e.equipped_item_id,
                                  e.weapon_damage_base};
  combat.local_action.equipment_inputs_now = now_inputs;
  // A new peer's first spawn notice raises the marker: it gets the state at once, not at the refresh.
  if (items.send_markers.equipment_state) return true;
  // Unchanged state is repeated every 500 ms. A send time of zero, or one later than now, counts
  // as not sent.
  if (!e.equipment_sent || e.sent_ms == 0 || e.sent_ms > s.now || s.now - e.sent_ms >= 500) return true;
  // The damage test is a negated <= so that a NaN counts as a change; a plain > would be false for
  // it.
  return last.player_id != now_inputs.player_id || last.in_combat != now_inputs.in_combat ||
         last.show != now_inputs.show || last.kind != now_inputs.kind || last.equipped != now_inputs.equipped ||
         last.has_equipped != now_inputs.has_equipped || last.stance != now_inputs.stance ||
         last.item_id != now_inputs.item_id || !(std::fabs(last.damage - now_inputs.damage) <= 0.01F);
}

bool KvoNativeMod::send_sampler_equipment_state() {
  publish_local_sampler_view();
  if (!send_local_equipment_state()) return false;
  // Recorded after a successful send. After a failed one the old inputs stay, so a change is still
  // seen as a change on the next sample.
  combat.local_action.equipment_inputs = combat.local_action.equipment_inputs_now;
  return true;
}

void KvoNativeMod::send_local_draw_intent(std::uint8_t kind, bool draw_edge) {
  auto& a = combat.local_action;
  auto& h = combat.local_hand;
  // The torch needs both the hand flag and the catalog id. It then replaces the caller's kind with
  // 5, so a call with kind 0 still draws a torch and not fists.
  const bool torch_draw = h.torch_in_hand != 0 && items.equipment.equipped_item_id == kTorchCatalogId;
  const std::uint8_t draw_kind = torch_draw ? 5 : kind;
  if (!(torch_draw || draw_kind <= 6) || !draw_edge) return;
  std::uint32_t animation = 0;
  if (torch_draw) {
    animation = asset_path_id(kTorchDrawPath);
  } else if (draw_kind == 0) {
    animation = asset_path_id(kFistDrawPath);
  } else if (two_handed(draw_kind)) {
    animation = cached_animation_id(h.two_hand_draw_back_montage, kTwoHandDrawPath, 1800);
  } else {
    animation = cached_animation_id(h.one_hand_draw_montage, kOneHandDrawPath, 1233);
  }
  const std::uint32_t duration = draw_kind == 0 ? 1300 : two_handed(draw_kind) ? 1800 : 1233;
  // The state goes out before the intent, and if it is refused the draw is not sent. The id is
  // already taken by then, so ids can have gaps.
  const std::uint32_t id = ++a.action_counter;
  if (!send_sampler_equipment_state()) return;
  send_sampler_intent({kTypeEquip, 1, id, 1, animation, duration, 0, 0, draw_kind, 0});
}

void KvoNativeMod::send_local_sheath_intent(const LocalSample& s) {
  auto& a = combat.local_action;
  auto& h = combat.local_hand;
  const auto& e = items.equipment;
  // The last equipment state sent can also mark this as a torch, for when the sample itself no
  // longer remembers one.
  const bool torch_sheath = s.torch_before || (e.sent_item_id == kTorchCatalogId && (e.sent_flags & 2) != 0);
  std::uint8_t sheath_kind = std::min<std::uint8_t>(s.previous_weapon, 9);
  // The current kind replaces the previous one if it is above 6, and the test below then refuses
  // it: previous 1 with current 7 sends no sheath. The torch is applied last and so beats both.
  if (s.kind > 6) sheath_kind = s.kind;
  if (torch_sheath) sheath_kind = 5;
  if (!(torch_sheath || sheath_kind <= 6) || !s.sheath_edge || s.carry_hold) return;
  std::uint32_t animation = 0;
  if (torch_sheath) {
    animation = asset_path_id(kTorchShelvePath);
  } else if (sheath_kind == 0) {
    animation = asset_path_id(kFistShelvePath);
  } else if (two_handed(sheath_kind)) {
    animation = cached_animation_id(h.two_hand_shelve_back_montage, kTwoHandShelvePath, 2367);
  } else {
    animation = cached_animation_id(h.one_hand_shelve_animation, kOneHandShelvePath, 2000);
  }
  // Fists take the one-handed 2000 ms here, whereas their draw has a duration of its own, 1300 ms.
  const std::uint32_t duration = two_handed(sheath_kind) ? 2367 : 2000;
  const std::uint32_t id = ++a.action_counter;
  send_sampler_intent({kTypeEquip, 7, id, 0, animation, duration, 0, 0, sheath_kind, 0});
}

}  // namespace Brask
