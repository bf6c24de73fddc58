// The server's remote action packets (8, 10) and scripted animation states (63):
// checked, ordered and stored for the action machine, which plays them.
#include <algorithm>
#include <cmath>
#include <string>

#include "native/avatars/action_packet.h"
#include "native/avatars/melee_assets.h"
#include "native/avatars/presentation_helpers.h"
#include "native/core/kvo_native_mod.h"
#include "native/engine/debug_log.h"
#include "native/engine/feature_log.h"
#include "native/engine/identity_catalog.h"
#include "native/engine/item_catalog.h"
#include "native/engine/object_validity.h"
#include "native/engine/path_join.h"
#include "native/engine/shared_helpers.h"
#include "native/net/action_names.h"
#include "platform/win32/clock.h"

namespace Brask {

namespace {

using A = ActionPacket;

// Measured from the hit reaction's visual start. An attack whose server time is later than the
// reaction's need not wait this long.
constexpr std::uint64_t kHitInterruptMs = 140;
constexpr std::uint64_t kFutureStartSlackMs = 1000;
// Added to the clip's own length: a draw of 1233 ms is still applied at 1483 ms of age and ignored
// at 1484.
constexpr std::uint64_t kExpiredEquipSlackMs = 250;
// A new weapon attack is stored as if it began this much earlier, so its montage is entered part
// way in.
constexpr std::uint64_t kMeleeWindupMs = 180;

std::string narrow(RC::StringViewType text) { return std::string(text.begin(), text.end()); }

RC::StringType num(std::uint64_t v) {
  const std::string s = std::to_string(v);
  return RC::StringType(s.begin(), s.end());
}

// Phases in neither this set nor the end set, such as 2 and 4, update a running action without
// starting or ending one.
bool is_start_phase(std::uint8_t p) {
  return p == 1 || p == 3 || p == 7 || p == 8 || p == 10 || p == 12 || p == 16 || p == 18 || p == 20;
}
bool is_end_phase(std::uint8_t p) {
  return p == 6 || p == 9 || p == 11 || p == 15 || p == 17 || p == 19 || p == 21 || p == 22;
}
// A subset of the end phases. These hand the proxy back to locomotion even while a visual is
// active; the other end phases let an active visual play on.
bool is_abort_phase(std::uint8_t p) { return p == 9 || p == 15 || p == 22; }

// The contact time of a melee combo swing, less the 55 ms the server leads by.
std::uint64_t melee_contact_ms(std::uint8_t weapon_kind, std::uint8_t index) {
  // Odd weapon kinds read the first table and even kinds the second. An index above 3 uses the
  // last entry. Kind 2 at index 0 gives 679 - 55 = 624 ms after the start.
  static constexpr std::array<std::uint64_t, 4> kOne{587, 580, 795, 708}, kTwo{679, 729, 987, 750};
  const std::uint64_t t = (weapon_kind % 2 == 1 ? kOne : kTwo)[std::min<std::uint8_t>(index, 3)];
  return t > 55 ? t - 55 : t;
}

// A server time mapped to the tick clock, or nothing when it is unknown, not
// finite, negative or more than a second ahead; a start ahead of now is now.
std::optional<std::uint64_t> mapped_start(std::uint64_t server_ms, bool offset_valid, double offset_ms,
                                          std::uint64_t now) {
  if (!offset_valid || server_ms == 0) return std::nullopt;
  const double start = static_cast<double>(server_ms) + offset_ms;
  // The range is checked before the cast below, because converting a negative or non-finite double
  // to an unsigned integer is undefined. With now at 100000, a start of 100900 is returned as
  // 100000, while 101001 gives nothing.
  if (!std::isfinite(start) || start < 0 || start > static_cast<double>(now + kFutureStartSlackMs)) return std::nullopt;
  return std::min<std::uint64_t>(static_cast<std::uint64_t>(start), now);
}

}  // namespace

// Works on the player context the caller has selected and refuses a packet that names another
// player. The order matters: the serial check moves the watermark, then the states that own the
// body may refuse the packet, and only then is the record overwritten. After that, phases 20 to 22
// of interactions 2 to 9 take the lower half, and everything else returns from the block before
// it.
void KvoNativeMod::apply_remote_action(std::span<const std::uint8_t> bytes) {
  if (ActionPacket::view(bytes) == nullptr || !core.options.combat_visual) return;
  const A p{bytes};
  PlayerContext& c = current_player_context();
  const std::uint32_t player = p.u32(A::kPlayerId);
  const std::uint32_t action_id = p.u32(A::kActionId);
  if (player == 0 || player != c.identity.playerId || action_id == 0) return;
  ActionPresentationGroup& ap = c.action_presentation;
  RemoteActionRecord& r = c.remote_action;
  // Only writes the refusal to the history; the caller must still return, hence the "return
  // drop(...)" form.
  auto drop = [&](const RC::CharType* event) { record_consumable_action_history(event, bytes); };

  const std::uint8_t type = p.u8(A::kActionType), phase = p.u8(A::kPhase), weapon = p.u8(A::kWeaponKind);
  const std::uint8_t interaction = p.u8(A::kInteraction);
  const std::uint16_t flags = p.u16(A::kFlags);
  const std::uint32_t montage = p.u32(A::kMontageId);
  const std::uint64_t server_ms = p.u64(A::kServerTimeMs);
  const std::uint8_t packet_type = p.type();
  record_consumable_action_history(u"receive", bytes);
  if (type == 9 && interaction >= 4 && interaction <= 6) {
    append_feature_log_line(path_join(core.options.runtime_directory, u"consumable-sync.log"),
                            u"direction=receive playerId=" + num(player) + u" actionId=" + num(action_id) +
                                u" phase=" + num(phase) + u" interaction=" + num(interaction) + u" visual=" +
                                num(p.u32(A::kVisual)) + u" durationMs=" + num(p.u32(A::kDurationMs)) +
                                u" montageId=" + num(montage) + u" packetType=" + num(packet_type));
  }

  // Serial order: newer when the signed difference is positive.
  const std::uint32_t previous_watermark = c.life.actionEventWatermark;
  // Unsigned subtraction followed by a signed reading survives the wrap: 5 after 0xFFFFFFF0 gives
  // +21 and is newer, while 3 after 5 gives -2 and is older. Zero is a repeat, which goes on with
  // is_new false.
  const auto ahead = static_cast<std::int32_t>(action_id - previous_watermark);
  bool is_new = false;
  // A watermark of 0 means that no action has been seen yet. Without this case a first id of
  // 0xFFFFFFF0 would read as -16 and be dropped.
  if (previous_watermark == 0 || ahead > 0) {
    is_new = true;
  } else if (ahead < 0) {
    return drop(u"drop-out-of-order");
  }
  // Moved before the refusals below, so a refused packet still uses up its id: sent again, it is
  // no longer new.
  if (is_new) c.life.actionEventWatermark = action_id;

  if (type == 8) return drop(u"drop-life-owned-death");
  if (c.knockdown.transientKnockdown != 0) {
    combat.combat_stage = "remote-action-suppressed-by-knockdown";
    return drop(u"drop-knockdown-owned");
  }
  if (c.life.lifeState != 0) return drop(u"drop-not-alive");
  if (type == 6) return drop(u"drop-spell-state-owned");

  const std::uint64_t now = Platform::tick_count_ms();
  const bool visual_on = ap.visualPending != 0 || ap.visualActive != 0;
  // A hit reaction on show yields only to a new attack start (type 3, phase 3), and then only if
  // the server dates the attack later or the reaction has run for 140 ms. The comparison before
  // the subtraction keeps a start ahead of now from wrapping into a huge age.
  if (ap.actionType == 7 && visual_on) {
    const bool later_server = server_ms != 0 && r.server_start_time_ms != 0 && server_ms > r.server_start_time_ms;
    const bool waited = now >= r.visual_start_tick && now - r.visual_start_tick >= kHitInterruptMs;
    if (!(is_new && type == 3 && phase == 3 && (later_server || waited))) return drop(u"drop-hit-reaction-owned");
    record_consumable_action_history(u"hit-reaction-interrupted-by-new-attack", bytes);
    reset_remote_action_presentation();
  }

  ++avatars.accepted_remote_actions;
  if (type == 5) {
    if (phase == 10) ++c.action_assets.dodgeStartsReceived;
    if (phase == 11) ++c.action_assets.dodgeEndsReceived;
  }

  const bool interaction_consumable = type == 9 && interaction >= 2 && interaction <= 9;
  const bool lifecycle = interaction_consumable && phase >= 20 && phase <= 22;
  const bool montage_backed = montage != 0 && (flags & A::kFlagMontage) != 0;
  // Draw (phase 1) and sheath (phase 7) count as real actions even without a montage in the
  // packet, because their length and, when it is loaded, their clip are filled in locally further
  // down.
  const bool equip_sync = type == 1 && (phase == 1 || phase == 7) && weapon < 7;
  const bool offset_valid = net.server_clock_offset_valid;
  const double offset = net.server_clock_offset_ms;

  // Only packet type 10 is tested for age. The subtraction cannot wrap, since mapped_start never
  // returns a time after now. An unknown start lets the packet through.
  if (packet_type == 10 && equip_sync) {
    const std::uint32_t duration = melee_action_duration_ms(weapon, phase == 1);
    const auto start = mapped_start(server_ms, offset_valid, offset, now);
    if (duration != 0 && start && now - *start > duration + kExpiredEquipSlackMs) {
      combat.combat_stage = "remote-expired-hand-equipment-sync-ignored";
      drop(u"drop-expired-hand-equipment-state-sync");
      write_combat_debug_json();
      return;
    }
  }

  // The live ranged presentation decides the kind while it is active; otherwise it is read from
  // the stored ranged sync.
  const std::uint8_t hand_kind = c.ranged_presentation.active != 0 ? c.ranged_presentation.weaponKind
                                                                     : c.ranged_clear.rangedSync.u8(51);
  const HandReading hand = read_hand_domain(c.equipment.equipmentWeapon, c.equipment.equipmentInHand != 0,
                                            spell_readied(), ranged_weapon_drawn(), hand_kind);
  // A ranged weapon or spell in the hand excludes action types 1 to 5. Interactions (type 9) are
  // not affected.
  if ((hand.domain == HandDomain::kRanged || hand.domain == HandDomain::kMagic) && type >= 1 && type <= 5) {
    ++c.melee_overlay.meleeDomainActionCancels;
    combat.combat_stage = "remote-generic-action-rejected-by-exclusive-hand-domain";
    return drop(u"drop-exclusive-hand-domain");
  }

  // An action is real when it starts something, or belongs to the interaction lifecycle, and also
  // has something to show. Only real actions may replace a visual that is pending or active.
  const bool real = (is_start_phase(phase) || lifecycle) && (montage_backed || equip_sync || interaction_consumable);
  if (r.scripted_visual && visual_on && type != 0 && (is_start_phase(phase) || lifecycle)) {
    restore_remote_locomotion();
    ++c.remote_scripted.deferrals;
    c.remote_scripted.scripted_stage = STR("deferred-real-action-visual");
  }
  // Read again instead of reusing visual_on, because the restore above may have ended the scripted
  // visual.
  const bool still_on = ap.visualPending != 0 || ap.visualActive != 0;
  // A new id with nothing to show would overwrite the record of the visual now playing. Its id has
  // already moved the watermark.
  if (is_new && !real && still_on) return drop(u"drop-state-would-truncate-visual");

  // All three ids must match. An action refused earlier moved the watermark but never reached the
  // record, so its repeat is not "same" and is stored as a first arrival.
  const bool same = action_id == previous_watermark && ap.actionEventWatermark == action_id && ap.visualEventId == action_id;
  const bool same_active = same && interaction_consumable && still_on;
  bool mismatch = false;
  if (interaction >= 4 && interaction <= 6 && same_active) {
    // Each visual is read as a variant of its own consumable kind: read under
    // the packet's kind, both would always agree.
    const auto variant_of = [](std::uint8_t kind, std::uint32_t visual) {
      // Clamped before narrowing, so that a visual of 257 becomes 255 and not 1.
      return normalize_consumable_variant(kind, static_cast<std::uint8_t>(std::min<std::uint32_t>(visual, 255)));
    };
    const std::uint8_t old_variant = variant_of(r.action_interaction, r.action_variant);
    const std::uint8_t new_variant = variant_of(interaction, p.u32(A::kVisual));
    mismatch = old_variant != new_variant && !consumable_kinds_compatible(old_variant, new_variant);
  }

  // Kept apart from the fallback to now below, because the freshness test must tell an unknown
  // start from one that is really now.
  const auto known_start = mapped_start(server_ms, offset_valid, offset, now);
  std::uint64_t start = known_start.value_or(now);
  // Skipped for a repeat, whose stored start is kept. Starts below 180 become 0 instead of
  // wrapping.
  if (!same && type == 3 && phase == 3 && weapon >= 1 && weapon <= 6) start = start > kMeleeWindupMs ? start - kMeleeWindupMs : 0;

  const bool start_ready = interaction_consumable && interaction >= 4 && interaction <= 6 && phase == 20;
  // A live start counts as fresh unless it is known to be more than 750 ms old: 700 passes and 800
  // does not, and an unknown server time passes as well.
  const bool fresh = start_ready && packet_type == 8 && !(known_start && now - *known_start > 750);
  // A repeated start of a running interaction 7 to 9 leaves before the record is touched, so its
  // montage is not restarted.
  if (same_active && phase == 20 && interaction >= 7 && interaction <= 9 && r.action_interaction == interaction) return;

  // The record.
  const bool visual_was_active = ap.visualActive != 0;
  ap.actionType = type;
  ap.phase = phase;
  ap.weaponKind = weapon;
  r.action_grip = p.u8(A::kStance);
  r.action_combo = p.u8(A::kPresentationByte);
  r.action_interaction = interaction;
  ap.hitReactionKind = ap.hitDirection = ap.hitSurface = 0;
  ap.flags = flags;
  ap.actionEventWatermark = action_id;
  ap.visualEventId = action_id;
  ap.durationMs = p.u32(A::kDurationMs);
  r.attack_id = p.u32(A::kItemId);
  ap.montageId = montage;
  r.action_variant = p.u32(A::kVisual);
  r.presentation_value = p.u32(A::kValue59);
  r.server_start_time_ms = server_ms;
  // A repeat keeps the first start, so a packet sent again does not play the visual from its
  // beginning.
  if (!same || r.visual_start_tick == 0) r.visual_start_tick = start;
  r.visual_receive_tick = now;
  // A live repeat must not reset these fields. For a phase 21 packet start_ready is false, so
  // storing here would clear consumable_live just before the rebindable test below reads it. A
  // re-sent state (type 10) does start them over.
  if (!(same && packet_type == 8)) {
    r.receive_age_ms = start_ready && known_start && *known_start <= now ? now - *known_start : 0;
    r.consumable_live = fresh;
    r.consumable_bytes[0] = r.consumable_bytes[1] = 0;
  }
  r.packet_values = {p.u32(A::kValue55), p.u32(A::kValue63), p.u32(A::kValue67), p.u32(A::kValue71)};
  // The carried value survives only a repeat of an action whose visual is already active.
  if (!(same && visual_was_active)) r.carried_value = 0;
  r.hold = (flags & A::kFlagHold) != 0;
  if (is_new) r.action_marker = false;
  ap.finished = is_end_phase(phase) ? 1 : 0;
  r.scripted_visual = false;
  r.consumable_late_bind = false;
  // A consumable that starts now hands its item to the proxy's hand at once:
  // a create throttle left from an earlier prop would miss its window.
  if (fresh && (is_new || mismatch)) c.remote_prop.next_create_ms = 0;

  // Everything outside the interaction lifecycle ends in this block, so the code after it sees
  // only phases 20 to 22 of interactions 2 to 9.
  if (!lifecycle) {
    if (equip_sync) {
      const MeleeAnimationAssets& m = avatars.melee_assets;
      const bool draw = phase == 1;
      const AnimationAssetRef* ref = nullptr;
      if (weapon >= 1 && weapon <= 6) {
        const bool two = weapon % 2 == 0;
        // Even kinds use the two-hand clips and odd kinds the one-hand clips. Kind 0 has no clip,
        // so ref stays null.
        ref = two ? (draw ? &m.two_hand_draw : &m.two_hand_sheath) : (draw ? &m.one_hand_draw : &m.one_hand_sheath);
      }
      ap.weaponKind = weapon;
      ap.durationMs = melee_action_duration_ms(weapon, draw);
      ap.flags = static_cast<std::uint16_t>(ap.flags | A::kFlagMontage);
      // If the clip is not loaded, the montage id from the packet stays in place.
      if (ref != nullptr && is_live_object(ref->object) && ref->path_id != 0) ap.montageId = ref->path_id;
      if (weapon != 0) advance_draw_sheath_transition(draw, action_id, r.visual_start_tick, weapon);
    }
    const bool melee_in_hand = c.equipment.equipmentInHand != 0 && c.equipment.equipmentWeapon >= 1 &&
                               c.equipment.equipmentWeapon <= 6;
    // Finds the swing by its montage among the four combo entries. An entry with path id 0 is
    // skipped, so an unset asset cannot match a montage of 0. With no match the action id's parity
    // decides: 41 gives 0 and 42 gives 1.
    auto combo_index = [&] {
      const MeleeAnimationAssets& m = avatars.melee_assets;
      const auto& combos = weapon % 2 == 1 ? m.one_hand_attacks : m.two_hand_attacks;
      for (std::uint8_t i = 0; i < 4; ++i) {
        if (combos[i].path_id != 0 && combos[i].path_id == ap.montageId) return i;
      }
      return static_cast<std::uint8_t>(action_id % 2 == 1 ? 0 : 1);
    };
    // Only a new attack sets the contact time and asks for the swing sound, so repeats cannot ask
    // twice. For kind 1 at index 0 contact is 587 - 55 = 532 ms after the start, which is 352 ms
    // after arrival when the start is now less 180.
    if (type == 3 && phase == 3 && is_new && melee_in_hand) {
      r.hit_contact_tick = r.visual_start_tick + melee_contact_ms(weapon, combo_index());
      r.attack_combo_action_id = action_id;
      r.attack_combo_weapon = weapon;
      r.last_attack_action_id = action_id;
      // The swing sounds when the blow lands; a fist has no blade to sound.
      if (weapon >= 1 && weapon <= 6) {
        // Falls back to the action id, which was checked to be nonzero on entry, so a request
        // never carries id 0.
        r.swing_id = r.attack_id != 0 ? r.attack_id : action_id;
        r.swing_weapon_kind = weapon;
        r.swing_time_ms = r.hit_contact_tick;
      }
    } else if (type == 3 && phase == 4 && same && melee_in_hand) {
      // Phase 4 marks the contact itself, so the start is moved to put the visual at that point
      // now: a contact time of 532 ms gives a start of now - 532. A clock smaller than that gives
      // 0.
      const std::uint64_t t = melee_contact_ms(weapon, combo_index());
      r.visual_start_tick = t > now ? 0 : now - t;
      record_consumable_action_history(u"attack-contact-phase-lock", bytes);
    }
    if (!is_end_phase(phase)) {
      // A repeat leaves a montage that is already playing alone. Any other real action goes back
      // to pending, with its initialisation starting over.
      const bool keep_active = same && visual_was_active && ap.montageId != 0;
      if (real && !keep_active) {
        ap.visualPending = 1;
        ap.visualActive = 0;
        r.visual_init_phase = 0;
        r.visual_init_frame = 0;
      }
    } else {
      r.hold = false;
      // An attack or dodge can end before its visual has begun. If the end still carries the
      // montage, the visual stays pending so that it is shown.
      const bool stays_pending = same && montage_backed && (type == 3 || type == 5) && ap.visualPending != 0;
      if (!stays_pending) {
        ap.visualPending = 0;
        r.visual_init_phase = 0;
      }
      if (is_abort_phase(phase) || (ap.visualActive == 0 && !stays_pending)) restore_remote_locomotion();
    }
    combat.combat_stage = "remote-" + narrow(action_kind_name(type)) + "-" + narrow(combat_phase_name(phase));
    record_consumable_action_history(u"accepted", bytes);
    write_combat_debug_json();
    return;
  }

  if (interaction >= 7) {
    // Interaction 9 is left out for phase 21 because its ending has a montage of its own, played
    // further down.
    if (phase == 22 || (phase == 21 && interaction <= 8)) {
      reset_remote_action_presentation();
      restore_remote_locomotion();
      write_combat_debug_json();
      return;
    }
    if (packet_type == 10) {
      // The least age at which a re-sent state counts as already played. Phase 21 gets here only
      // for interaction 9, which then uses 2000 ms.
      const std::uint64_t minimum = phase == 20 ? (interaction == 9 ? 1933 : interaction == 7 ? 3000 : 1500)
                                                : (interaction == 9 ? 2000 : 0);
      if (minimum != 0 && now >= r.visual_start_tick && now - r.visual_start_tick >= minimum) {
        // Once the entry of interaction 9 is over, a re-sent start goes on with the variant chosen
        // by the true argument. The others have nothing left to show and are cleared.
        if (interaction == 9 && phase == 20) {
          play_remote_interaction_montage(9, 20, true);
        } else {
          reset_remote_action_presentation();
          restore_remote_locomotion();
        }
        write_combat_debug_json();
        return;
      }
    }
  } else if (interaction >= 4) {
    // The record already holds this packet, so type, phase and interaction are zeroed last;
    // otherwise the ended consumable would still read as the current action.
    auto clear_consumable = [&] {
      clear_remote_work_prop(1);
      reset_remote_action_presentation();
      restore_remote_locomotion();
      ap.actionType = ap.phase = 0;
      r.action_interaction = 0;
    };
    if (phase == 22) {
      clear_consumable();
      combat.combat_stage = "remote-consumable-cancelled";
      record_consumable_action_history(u"accepted-consumable-cancel", bytes);
      write_combat_debug_json();
      return;
    }
    if (same_active) {
      // With a start at 100000 and a duration of 3033, an end arriving at 103033 or later is
      // expired and clears the consumable. An earlier one leaves it playing.
      const bool expired = phase != 20 && r.visual_start_tick != 0 && ap.durationMs != 0 &&
                           now >= r.visual_start_tick + ap.durationMs;
      // A phase 21 repeat is kept even past the duration if the visual is still waiting to begin
      // and the start arrived no more than 750 ms old.
      const bool rebindable = phase == 21 && ap.visualPending != 0 && r.consumable_live &&
                              r.consumable_bytes[1] == 0 && r.receive_age_ms < 751;
      if (!expired || rebindable) {
        // A different consumable kind needs another prop and montage, so the old prop goes first.
        // For a compatible variant the values stored above are enough.
        if (phase == 20 && mismatch) {
          clear_remote_work_prop(1);
          play_remote_interaction_montage(interaction, 20, false);
          combat.combat_stage = "remote-consumable-profile-rebound";
        } else {
          combat.combat_stage =
              phase == 20 ? "remote-consumable-profile-corrected" : "remote-consumable-terminal-preserved";
        }
        record_consumable_action_history(u"accepted-consumable-same-action", bytes);
        write_combat_debug_json();
        return;
      }
    }
    // An end with no matching consumable running, or with one already expired, has nothing to
    // play.
    if (phase != 20) {
      clear_consumable();
      write_combat_debug_json();
      return;
    }
  }
  play_remote_interaction_montage(interaction, phase, false);
  combat.combat_stage = "remote-" + narrow(action_kind_name(type)) + "-" + narrow(combat_phase_name(phase));
  record_consumable_action_history(u"accepted-interaction", bytes);
  write_combat_debug_json();
}

namespace {

// Why a scripted state is refused, or null when it is well formed.
bool scripted_packet_valid(const ScriptedAnimationRequest& s) {
  const std::uint16_t flags = s.flags();
  if (s.player_id() == 0 || s.revision() == 0 || s.u16(ScriptedAnimationRequest::kFormat) != 1) return false;
  // Bit 0 means play, bit 1 means loop, and bit 2 must be set in each packet. Bits above these are
  // refused, so 0x0D fails because of bit 3.
  if (s.blend_out_ms() > 2000 || (flags & ~0x7U) != 0 || (flags & 4U) == 0) return false;
  const bool active = (flags & 1U) != 0;
  if ((flags & 2U) != 0 && !active) return false;
  const std::uint16_t id = s.animation_id();
  // A stop may leave the animation id at 0, but an id that is given must be in the catalog.
  if (active || id != 0) return scripted_animation_by_id(id) != nullptr;
  return true;
}

// Serial order across the wrap: with 10 stored, 10 + 0x7FFFFFFF is newer, while 10 + 0x80000000,
// exactly half the range, is not. A stored 0 means no request yet and accepts any revision.
bool revision_newer(std::uint32_t revision, std::uint32_t stored) {
  const std::uint32_t d = revision - stored;
  return stored == 0 || (d != 0 && d < 0x80000000U);
}

RC::StringType scripted_summary(const ScriptedAnimationRequest& s) {
  const bool active = (s.flags() & 1U) != 0;
  const ScriptedAnimationDefinition* row = active ? scripted_animation_by_id(s.animation_id()) : nullptr;
  const std::string alias = row != nullptr ? std::string(row->text_id) : std::string("none");
  return u"player=" + num(s.player_id()) + u" revision=" + num(s.revision()) + u" alias=" +
         RC::StringType(alias.begin(), alias.end()) + u" active=" + num(active ? 1 : 0) + u" looped=" +
         num((s.flags() & 2U) != 0 ? 1 : 0);
}

}  // namespace

// Validates first, so a refused packet changes nothing but the logs. The local player's request is
// stored for its driver, and another player's goes into that player's context. On either path only
// a newer revision replaces the stored one.
void KvoNativeMod::apply_scripted_animation(std::span<const std::uint8_t> bytes) {
  if (bytes.size() != ScriptedAnimationRequest::kLength) return;
  ScriptedAnimationRequest s;
  std::copy(bytes.begin(), bytes.end(), s.bytes.begin());
  const RC::StringType log = path_join(core.options.runtime_directory, u"scripted-animation.log");
  if (!scripted_packet_valid(s)) {
    write_native_debug_log(u"scripted animation packet rejected: invalid payload");
    append_feature_log_line(log, u"stage=packet-rejected reason=invalid-payload");
    return;
  }
  const bool active = (s.flags() & 1U) != 0;
  const std::uint64_t now = Platform::tick_count_ms();
  const std::uint32_t player = s.player_id();
  if (player == net.playerId) {
    LocalScriptedAnimationState& l = avatars.local_scripted;
    // The applied revision is the stored request's, so the session reset's
    // rewrite of the request lets a restarted server's revisions in again.
    if (!revision_newer(s.revision(), l.request.revision())) return;
    // The running animation is stopped before the new request is stored, using the new packet's
    // blend-out: 2000 ms becomes 2.0 seconds.
    if (l.playing) {
      stop_local_scripted_animation(static_cast<float>(s.blend_out_ms()) / 1000.0F, true,
                                    active ? u"replaced" : u"authoritative-stop");
    }
    l.request = s;
    l.request_received = now;
    // A play request waits for the driver; a withdrawal needs no more work.
    l.handled_revision = active ? 0 : s.revision();
    // Retry times and failure counts belong to the previous request, so the new one starts without
    // them.
    l.next_try = l.next_watch = 0;
    l.replay_failures = 0;
    l.stage_attempts = 0;
    l.montage_name.clear();
    l.playing = false;
    l.loop_replay = false;
    if (active) l.total_attempts = 0;
    ++l.requests_stored;
    avatars.local_scripted_animation_stage = active ? "accepted-pending" : "authoritative-stop";
    const RC::StringType text = scripted_summary(s);
    write_native_debug_log(u"scripted animation local state accepted " + text);
    append_feature_log_line(log, u"stage=packet-accepted scope=local " + text);
    return;
  }
  // Must come before the selection below, which can create a context: a late packet would
  // otherwise bring a departed player back.
  if (net.departed_player_ids.count(player) != 0) return;
  if (!select_player_context(player, true)) return;
  PlayerContext& c = current_player_context();
  const ScriptedAnimationRequest& stored = static_cast<const ScriptedAnimationRequest&>(c.scripted_animation.packet);
  if (!revision_newer(s.revision(), stored.revision())) return;
  RemoteScriptedAnimationState& rs = c.remote_scripted;
  // Only a scripted visual is cut here. A real action on show is left to finish.
  if (c.remote_action.scripted_visual &&
      (c.action_presentation.visualPending != 0 || c.action_presentation.visualActive != 0)) {
    restore_remote_locomotion();
    ++rs.deferrals;
  }
  c.scripted_animation.packet.bytes = s.bytes;
  c.action_presentation.scriptedPlayStored = active ? 1 : 0;
  rs.request_received = now;
  rs.scripted_retry_at_tick = 0;
  rs.scripted_attempt_revision = 0;
  rs.scripted_given_up_revision = 0;
  // A stop keeps the attempt count and the completed revision; only a play request starts them
  // over.
  if (active) {
    rs.scripted_attempts = 0;
    rs.scripted_completed_revision = 0;
  }
  ++rs.requests_accepted;
  rs.scripted_stage = active ? STR("accepted-pending") : STR("authoritative-stop");
  c.anim_feed.animationPassRequested = 1;
  const RC::StringType text = scripted_summary(s);
  write_native_debug_log(u"scripted animation remote state accepted " + text);
  append_feature_log_line(log, u"stage=packet-accepted scope=remote " + text);
}

}  // namespace Brask
