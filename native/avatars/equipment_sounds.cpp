// What a remote player holds, the cancellation of draws, sheaths and actions
// that no longer fit it, and the draw, sheath and swing sounds the transition
// and the remote attack schedule.
#include "native/avatars/presentation_helpers.h"
#include "native/avatars/visual_trace.h"
#include "native/core/kvo_native_mod.h"
#include "native/engine/engine_calls.h"
#include "native/engine/engine_guard.h"
#include "native/engine/item_catalog.h"
#include "native/engine/object_validity.h"
#include "platform/win32/clock.h"

namespace Brask {

using RC::Unreal::UObject;

namespace {

std::uint64_t now_tick() { return Platform::clock_source().tick_count_ms(); }
// Chooses between the two sound sets further down. Kinds other than 2, 4 and 6, including 0, fall
// to the one-hand set.
bool two_handed(std::uint32_t kind) { return kind == 2 || kind == 4 || kind == 6; }
bool melee(std::uint8_t kind) { return kind >= 1 && kind <= 6; }

// A draw that started at 1000 may still read as fists up to and including 1250 without being
// cancelled.
constexpr std::uint64_t kDrawGraceMs = 250;
constexpr std::uint64_t kTransitionSoundLateMs = 600;
constexpr std::uint64_t kSwingSoundLateMs = 500;

}  // namespace

// An active ranged presentation wins; otherwise the kind comes from byte 51 of the stored ranged
// sync.
std::uint8_t remote_ranged_kind(KvoNativeMod& mod) {
  const PlayerContext& c = mod.current_player_context();
  return c.ranged_presentation.active != 0 ? c.ranged_presentation.weaponKind : c.ranged_clear.rangedSync.u8(51);
}

HandReading remote_hand_reading(KvoNativeMod& mod) {
  const PlayerContext& c = mod.current_player_context();
  return read_hand_domain(c.equipment.equipmentWeapon, c.equipment.equipmentInHand != 0, mod.spell_readied(),
                          mod.ranged_weapon_drawn(), remote_ranged_kind(mod));
}

bool remote_melee_weapon_in_hand(KvoNativeMod& mod, bool to_hand, std::uint8_t transition_kind) {
  const PlayerContext& c = mod.current_player_context();
  return melee_weapon_in_hand(to_hand, transition_kind, c.equipment.equipmentWeapon, c.equipment.equipmentInHand != 0,
                              c.equipment.equippedWeapon, c.equipment.hasEquippedWeapon != 0, mod.spell_readied(),
                              mod.ranged_weapon_drawn(), remote_ranged_kind(mod));
}

void KvoNativeMod::cancel_mismatched_remote_hand_actions() { cancel_mismatched_remote_hand_actions(now_tick()); }

// Takes one hand reading and tests the draw or sheath transition and the action presentation
// against it separately, so either can be cancelled while the other goes on.
void KvoNativeMod::cancel_mismatched_remote_hand_actions(std::uint64_t now) {
  PlayerContext& c = current_player_context();
  const HandReading hand = remote_hand_reading(*this);
  // Stored only on a change: the word is asked for several times a tick.
  const RC::CharType* word = hand_domain_word(hand.domain);
  if (!same_text(c.hand_domain.hand_domain, word)) c.hand_domain.hand_domain = word;
  DrawSheathTransition& t = c.remote_items.transition;
  // Worked out before the transition can be cleared below, because the action check further down
  // uses it too. Without an active draw there is no grace.
  const bool draw_grace = hand.domain == HandDomain::kFists && t.active && t.draw && now <= t.start_ms + kDrawGraceMs;

  if (t.active) [[unlikely]] {
    // A transition may still show the state it starts from: empty hands for a draw, the same melee
    // weapon in hand for a sheath.
    const bool shows_start = t.draw ? (hand.domain == HandDomain::kEmpty || draw_grace)
                                    : (hand.domain == HandDomain::kMelee && hand.hand_kind == t.weapon_kind);
    // A torch being put away is tolerated until end_ms whatever the hand shows, unless a ranged
    // weapon or a spell has taken it over.
    const bool torch_sheath = !t.draw && t.item_id == kTorchCatalogId && now < t.end_ms &&
                              hand.domain != HandDomain::kRanged && hand.domain != HandDomain::kMagic;
    if (!remote_melee_weapon_in_hand(*this, t.draw, t.weapon_kind) && !shows_start && !torch_sheath) {
      // This also drops a sound that is still due, since play_remote_equipment_sounds runs this
      // check first and reads the transition only while it is active.
      t.active = false;
      t.sound_handled = true;
      c.weapon_visual.dirty = true;
      c.weapon_visual.status = u"cancelled-hand-domain-mismatch";
      ++c.melee_overlay.meleeDomainTransitionCancels;
    }
  }

  ActionPresentationGroup& ap = c.action_presentation;
  const std::uint8_t type = ap.actionType;
  // With a ranged hand of kind 7, an action of type 4 and weapon kind 2 is foreign, while the same
  // action with kind 7 stays.
  const bool foreign = type >= 1 && type <= 4 &&
                       (hand.domain == HandDomain::kRanged || hand.domain == HandDomain::kMagic) &&
                       ap.weaponKind != hand.hand_kind;
  // Needs a fists reading where the foreign case needs ranged or magic, so at most one of the two
  // holds and the stage text below is unambiguous.
  const bool stale_draw = type == 1 && ap.phase == 1 && melee(ap.weaponKind) && hand.domain == HandDomain::kFists &&
                          !draw_grace;
  if (!foreign && !stale_draw) [[likely]]
    return;
  if (ap.visualPending != 0 || ap.visualActive != 0) {
    restore_remote_locomotion();
  } else {
    reset_remote_action_presentation();
  }
  // Written after the restore or reset, so these values are the ones that remain. With type 0
  // neither test above matches on the next pass, and one cancellation is counted once.
  ap.actionType = 0;
  ap.phase = 0;
  ap.flags = 0;
  ap.montageId = 0;
  ap.durationMs = 0;
  ap.weaponKind = hand.hand_kind;
  ap.finished = 1;
  c.anim_feed.animationPassRequested = 1;
  combat.combat_stage = foreign ? "remote-foreign-hand-action-cancelled" : "remote-stale-melee-draw-cancelled";
  ++c.melee_overlay.meleeDomainActionCancels;
}

// Returns true only when the event was started. Every outcome updates a counter and the status
// text; a null tag selects the generic wording.
bool KvoNativeMod::play_remote_sound(UObject* sound, UObject* component, const RC::CharType* tag) {
  PlayerContext& c = current_player_context();
  RC::StringType& status = c.melee_preload.equipment_presentation_status;
  const RC::StringType label = tag != nullptr ? RC::StringType(tag) : RC::StringType();
  if (!is_live_object(sound) || !is_live_object(component)) {
    ++c.weapon_visuals.weaponSoundFailures;
    status = tag != nullptr ? label + u"-unavailable" : RC::StringType(u"sound-unavailable");
    return false;
  }
  if (!play_fmod_event_attached(sound, component)) {
    ++c.weapon_visuals.weaponSoundFailures;
    status = tag != nullptr ? label + u"-failed" : RC::StringType(u"play-failed");
    return false;
  }
  ++c.weapon_visuals.weaponSoundsPlayed;
  status = tag != nullptr ? label : RC::StringType(u"played");
  return true;
}

// Mismatched actions are cancelled first, so no sound is played for a transition that has just
// been dropped. Times are then compared against a single clock reading.
void KvoNativeMod::play_remote_equipment_sounds(UObject* mesh) {
  cancel_mismatched_remote_hand_actions();
  PlayerContext& c = current_player_context();
  const std::uint64_t now = now_tick();
  RemoteWeaponVisual& v = c.weapon_visual;
  // The handle's object and its liveness under one fault guard (nothing
  // between them calls the engine); after a fault, each under its own.
  UObject* weapon = nullptr;
  bool weapon_live = false;
  const WeakObjectHandle handle = v.component_handle;
  // A handle naming no slot resolves to nothing (a player without a weapon).
  const bool read = weak_handle_slot(handle) == 0 || EngineGuard::or_else(false, [&] {
    weapon = Detail::resolve_unguarded(handle);
    weapon_live = Detail::live_unguarded(weapon);
    return true;
  });
  if (!read) weapon = resolve_weak_object_handle(handle);
  // The stored pointer counts only while the handle still resolves to that same object; otherwise
  // both are cleared and the sound falls back to the mesh.
  if (weapon == nullptr || weapon != v.component) {
    // Cleared only when set: a player without a weapon leaves the line clean.
    if (v.component != nullptr) v.component = nullptr;
    if (v.component_handle != 0) v.component_handle = 0;
    weapon = nullptr;
    weapon_live = false;
  } else if (!read) {
    weapon_live = is_live_object(weapon);
  }
  UObject* target = weapon_live ? weapon : mesh;
  const MeleeAnimationAssets& assets = avatars.melee_assets;

  DrawSheathTransition& t = c.remote_items.transition;
  if (t.active) [[unlikely]] {
    // With switch_ms at 1400, a draw has the weapon in hand from 1400 on, and a sheath keeps it
    // there through 1399.
    const bool in_hand = t.draw ? now >= t.switch_ms : now < t.switch_ms;
    if (in_hand != (c.weapon_visuals.weaponAttachedInHand != 0)) v.dirty = true;
    if (!t.sound_handled && now >= t.sound_ms) {
      const auto& set = two_handed(t.weapon_kind) ? assets.two_hand_sounds : assets.one_hand_sounds;
      const RC::CharType* label = t.draw ? u"draw-sound" : u"sheath-sound";
      // The test above ensures now is not before sound_ms, so the unsigned difference cannot wrap.
      // A sound 600 ms late still plays; at 601 it expires.
      if (now - t.sound_ms > kTransitionSoundLateMs) {
        c.melee_preload.equipment_presentation_status = RC::StringType(label) + u"-expired";
      } else {
        play_remote_sound(set[t.draw ? 0 : 1], target, label);
      }
      // Set even when the sound expired or failed, so it is not retried on later passes.
      t.sound_handled = true;
    }
    // Comes after the sound step, so a pass that arrives late for both can still play the sound
    // before the transition ends.
    if (now >= t.end_ms) {
      t.active = false;
      v.dirty = true;
      v.status = t.draw ? u"draw-transition-complete" : u"sheath-transition-complete";
    }
  }

  RemoteActionRecord& r = c.remote_action;
  // An id of 0 means no swing is waiting.
  if (r.swing_id != 0 && now >= r.swing_time_ms) [[unlikely]] {
    if (now - r.swing_time_ms <= kSwingSoundLateMs) {
      const auto& set = two_handed(r.swing_weapon_kind) ? assets.two_hand_sounds : assets.one_hand_sounds;
      play_remote_sound(set[2], target, u"swing-sound");
    } else {
      c.melee_preload.equipment_presentation_status = u"swing-sound-expired";
    }
    // Cleared whether the swing was heard, failed or expired, so one record gives at most one
    // attempt.
    r.swing_id = 0;
    r.swing_weapon_kind = 0;
    r.swing_time_ms = 0;
  }
}

}  // namespace Brask
