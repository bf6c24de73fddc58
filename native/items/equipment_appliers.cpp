// The server's equipment packets for remote players (9, 33, 19), the rune
// presence timing and the draw and sheath transitions of their weapons.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "native/core/kvo_native_mod.h"
#include "native/items/packet_fields.h"
#include "native/engine/feature_log.h"
#include "native/engine/item_catalog.h"
#include "native/engine/path_join.h"
#include "platform/win32/clock.h"

namespace Brask {
namespace {

using ItemsPacket::rd_f32;
using ItemsPacket::rd_u16;
using ItemsPacket::rd_u32;
using ItemsPacket::rd_u64;

// Turns server packets into the state of the current player context, which has to belong to the
// packet's player: the appliers refuse another id, and a sequence that isn't above the last
// accepted one. They store the new values and raise dirty flags for the presentation to pick up.
// An equipment change may start a draw or sheath transition, which a later call with a server id
// can adopt. Rune presence moves through states 0 to 3: packets enter a state, and
// advance_remote_rune_equip ends the timed ones, so it has to be called repeatedly.
std::uint64_t now_tick() { return Platform::clock_source().tick_count_ms(); }
RC::StringType num(std::uint64_t v) {
  const std::string s = std::to_string(v);
  return RC::StringType(s.begin(), s.end());
}
// Kinds 1 to 6; kinds 7 and 8 take the ranged path below and 0 counts as no weapon.
bool melee(std::uint8_t k) { return k >= 1 && k <= 6; }

}  // namespace

void KvoNativeMod::apply_remote_equipment_state(std::span<const std::uint8_t> packet) {
  if (packet.size() != kEquipmentStateLength || !core.options.combat_visual) return;
  PlayerContext& c = current_player_context();
  const std::uint32_t player = rd_u32(packet, 7), sequence = rd_u32(packet, 11);
  auto& r = c.remote_items;
  auto& eq = c.equipment;
  if (player == 0 || player != c.identity.playerId || sequence <= r.lastEquipmentSequence) return;
  // The old values are copied before the packet overwrites them, since change detection and the
  // sheath below compare against them. A previous sequence of 0 marks the first packet for this
  // context.
  const std::uint32_t previous_sequence = r.lastEquipmentSequence;
  const bool was_in_hand = eq.equipmentInHand != 0, had_equipped = eq.hasEquippedWeapon != 0;
  const std::uint8_t was_active = eq.equipmentWeapon, was_equipped = eq.equippedWeapon;
  const std::uint32_t was_item = eq.equipmentItemId;

  const std::uint8_t flags = packet[26];
  r.lastEquipmentSequence = sequence;
  eq.equipmentWeapon = packet[23];
  eq.equippedWeapon = packet[24];
  eq.equipmentStance = packet[25];
  // Bit 0 is combat, bit 1 in hand, bit 2 weapon equipped: flags 6 means out of combat with an
  // equipped weapon in hand.
  eq.equipmentInCombat = flags & 1;
  eq.equipmentInHand = (flags >> 1) & 1;
  eq.hasEquippedWeapon = (flags >> 2) & 1;
  eq.equipmentItemId = rd_u32(packet, 28);
  eq.weaponDamageBase = finite_clamped(rd_f32(packet, 32), 0.0F, 10000.0F);

  // Stance, combat and damage are stored without counting as a change, so a repeat that differs in
  // these alone neither logs nor marks the presentation dirty.
  const bool changed = previous_sequence == 0 || was_in_hand != (eq.equipmentInHand != 0) ||
                       was_active != eq.equipmentWeapon || was_equipped != eq.equippedWeapon ||
                       had_equipped != (eq.hasEquippedWeapon != 0) || was_item != eq.equipmentItemId;
  if (changed) {
    r.equipmentChanged = true;
    r.presentationDirty = true;
    append_feature_log_line(
        path_join(core.options.runtime_directory, u"equipment-presentation.log"),
        u"stage=remote-equipment-receive player=" + num(player) + u" sequence=" + num(sequence) + u" active=" +
            num(eq.equipmentWeapon) + u" equipped=" + num(eq.equippedWeapon) + u" flags=" + num(flags) +
            u" itemId=" + num(eq.equipmentItemId) + u" previousActive=" + num(was_active) + u" previousEquipped=" +
            num(was_equipped) + u" previousInHand=" + num(was_in_hand ? 1 : 0));
  }

  // Ranged hand: a synthetic equip state for the ranged presentation.
  const std::uint8_t ranged_kind = (eq.equipmentWeapon == 7 || eq.equipmentWeapon == 8)   ? eq.equipmentWeapon
                                   : (eq.equippedWeapon == 7 || eq.equippedWeapon == 8) ? eq.equippedWeapon
                                                                                        : 0;
  if (eq.hasEquippedWeapon != 0 && ranged_kind != 0) {
    // A ranged weapon that is merely equipped, say kind 7 with a sword of kind 1 in hand, counts
    // as not drawn and gets edge 0x81.
    const bool drawn = (eq.equipmentWeapon == 7 || eq.equipmentWeapon == 8) && eq.equipmentInHand != 0;
    const std::uint8_t edge = drawn ? 0x83 : 0x81;
    using S = RangedSyncPacket;
    auto& sync = c.ranged_clear.rangedSync;
    // Read ahead of the hand edge call, so the test below uses the server time as it stood before
    // that call.
    const std::uint64_t server_time = packet_u64(sync, S::kServerTimeMs);
    if (c.ranged_presentation.active == 0)
      apply_remote_ranged_hand_edge(player, ranged_kind, edge, eq.equipmentItemId);
    // A sync for the same player and kind that carries a server time is kept; anything else is
    // rebuilt from this packet.
    if (!(sync.u32(S::kPlayerId) == player && sync.u8(S::kWeaponKind) == ranged_kind && server_time != 0)) {
      sync.defaults();
      sync.put_u32(S::kPlayerId, player);
      sync.put_u8(S::kWeaponKind, ranged_kind);
      sync.put_u8(S::kArcheryState, drawn ? 2 : 1);
      sync.put_u16(S::kFlags, edge);
      sync.put_u32(S::kWeaponItemId, eq.equipmentItemId);
      r.presentationDirty = true;
    }
  }

  // Melee draw and sheath.
  const bool drawn_now = eq.equipmentInHand != 0 && melee(eq.equipmentWeapon);
  const bool drawn_before = was_in_hand && melee(was_active);
  // The first packet plays no transition: a player first seen armed simply is armed. Changing from
  // one melee weapon to another in hand is no edge either, as both sides are drawn.
  if (previous_sequence != 0 && drawn_now != drawn_before) {
    // A sheath needs the weapon that left the hand: with active kind 3 before and 0 now, the kind
    // is 3.
    const std::uint8_t kind = drawn_now ? eq.equipmentWeapon : melee(was_active) ? was_active : eq.equippedWeapon;
    const auto& ap = c.action_presentation;
    const auto& t = r.transition;
    // If an unfinished action already shows this draw (phase 1) or sheath (phase 7) with the same
    // kind, a second transition would play the movement twice.
    const bool server_action =
        ap.actionType == 1 && ap.finished == 0 && ap.phase == (drawn_now ? 1 : 7) && ap.weaponKind == kind;
    const bool running = t.active && t.draw == drawn_now && t.weapon_kind == kind;
    // Id 0 marks a transition inferred from the equipment state; a later call with a real id can
    // take it over.
    if (melee(kind) && !server_action && !running) advance_draw_sheath_transition(drawn_now, 0, now_tick(), kind);
  }

  // Out of combat a stance or a hit recovery left standing returns to locomotion.
  auto& ap = c.action_presentation;
  // An active transition, including one just started above, blocks the return to locomotion, which
  // would otherwise cut it short.
  if (eq.equipmentInCombat == 0 && ap.actionType != 1 && !r.transition.active &&
      (ap.actionType == 2 || ap.recoveryToLocomotion != 0)) {
    restore_remote_locomotion();
    ap.actionType = 0;
    ap.phase = 0;
    ap.flags = 0;
    ap.finished = 1;
    combat.combat_stage = "remote-equipment-holstered-to-locomotion";
  }
}

// Handles a call in one of four ways: it gives the server's id and start to a matching inferred
// transition, ignores a repeat of the running id, records one whose time is already over as
// complete, or starts a new one. Id 0 means inferred, and a start of 0 means unknown. Without a
// timing for the weapon the current transition stays untouched.
void KvoNativeMod::advance_draw_sheath_transition(bool draw, std::uint32_t id, std::uint64_t start, std::uint8_t kind) {
  PlayerContext& c = current_player_context();
  auto& t = c.remote_items.transition;
  const std::uint32_t item = c.equipment.equipmentItemId;
  const auto timing = draw_sheath_timing(draw, kind, item);
  if (!timing) return;
  const std::uint64_t now = now_tick();
  const bool torch = item == kTorchCatalogId;
  const RC::StringType word = draw ? u"draw" : u"sheath";
  // End, weapon switch and sound are offsets from one start, so moving the start moves them
  // together.
  auto place = [&](std::uint64_t from) {
    t.start_ms = from;
    t.end_ms = from + timing->total_ms;
    t.switch_ms = from + timing->switch_ms;
    t.sound_ms = from + timing->sound_ms;
  };
  // Marks an unplayed sound as handled too, so that it isn't heard after the movement has ended.
  auto finish = [&] {
    t.active = false;
    if (!t.sound_handled) t.sound_status = word + u"-sound-expired-authoritative";
    t.sound_handled = true;
    t.stage = word + u"-transition-authoritative-complete";
  };

  if (t.active && t.transition_id == 0 && id != 0 && t.draw == draw && t.weapon_kind == kind && t.item_id == item) {
    std::uint64_t from = start;
    // With now at 10000, a start of 10200 is taken as 10000, while 10300 is too far ahead and the
    // transition keeps the start it had.
    if (start == 0 || start > now + 250) from = t.start_ms != 0 ? t.start_ms : now;
    else if (start > now) from = now;
    t.transition_id = id;
    place(from);
    if (torch) t.sound_handled = true;
    t.presentation_dirty = true;
    // The server's start may lie so far back that the moved end has already passed; the transition
    // is then closed at once.
    if (now < t.end_ms) t.stage = word + u"-transition-authoritative-promoted";
    else finish();
    return;
  }
  if (t.active && id != 0 && t.transition_id == id && t.draw == draw && t.weapon_kind == kind && t.item_id == item) return;
  // An action that arrives after its whole duration is recorded with its id but not played.
  // Checking start <= now first keeps the unsigned subtraction from wrapping.
  if (id != 0 && start != 0 && start <= now && now - start >= timing->total_ms) {
    t = DrawSheathTransition{};
    t.draw = draw;
    t.weapon_kind = kind;
    t.item_id = item;
    t.transition_id = id;
    place(start);
    // Left unhandled on purpose, so that finish writes the expired sound status.
    t.sound_handled = false;
    t.presentation_dirty = true;
    finish();
    return;
  }
  std::uint64_t from = start;
  // A start in the recent past is kept, so the movement joins partway through. Only an inferred
  // start can be too old here: with a total of 600 ms, one more than 1350 ms back is replaced by
  // now.
  if (start == 0 || start > now || (id == 0 && now - start > timing->total_ms + 750)) from = now;
  // Carried over the reset below, so the last sound status stays readable until a new one is
  // written.
  const RC::StringType sound_status = t.sound_status;
  t = DrawSheathTransition{};
  t.sound_status = sound_status;
  t.active = true;
  t.draw = draw;
  t.weapon_kind = kind;
  t.item_id = item;
  t.transition_id = id;
  place(from);
  t.sound_handled = torch || !timing->has_sound;
  t.presentation_dirty = true;
  t.stage = word + u"-transition-started";
}

void KvoNativeMod::apply_remote_armor_appearance(std::span<const std::uint8_t> packet) {
  if (packet.size() != kArmorStateLength) return;
  PlayerContext& c = current_player_context();
  const std::uint32_t player = rd_u32(packet, 7), sequence = rd_u32(packet, 11);
  const std::uint8_t index = packet[23], flags = packet[24];
  const std::uint16_t version = rd_u16(packet, 25);
  auto& ap = c.appearance;
  const char16_t* reason = nullptr;
  // The first failing check gives the logged reason, so the order matters: a packet for another
  // player is reported as a context mismatch even if its sequence is stale too. The flag has to
  // agree with the index: index 0 goes with flag 0, index 5 with flag 1.
  if (player == 0) reason = u"zero-player";
  else if (player != c.identity.playerId) reason = u"context-mismatch";
  else if (sequence <= ap.remoteSequence) reason = u"stale-sequence";
  else if (version != 1) reason = u"catalog-version";
  else if (index > 24) reason = u"armor-index-range";
  else if (flags > 1) reason = u"flag-mask";
  else if ((flags & 1) != (index != 0 ? 1 : 0)) reason = u"flag-armor-mismatch";
  // Written before the state changes, so lastSequence and currentArmorIndex show the values the
  // packet was judged against. Refused packets are logged as well, except those with player 0.
  if (player != 0) {
    append_feature_log_line(
        path_join(core.options.runtime_directory, u"remote-visual-trace.log"),
        u"tickMs=" + num(now_tick()) + u" event=appearance-packet player=" + num(player) + u" result=" +
            RC::StringType(reason != nullptr ? reason : u"accepted") + u" sequence=" + num(sequence) +
            u" lastSequence=" + num(ap.remoteSequence) + u" armorIndex=" + num(index) + u" currentArmorIndex=" +
            num(ap.remoteArmorCatalogIndex) + u" appliedArmorIndex=" + num(ap.appliedCatalogIndex) + u" flags=" +
            num(flags) + u" contextPlayer=" + num(c.identity.playerId));
  }
  if (reason != nullptr) return;
  // Recorded even if the armor is unchanged, so that older packets stay refused.
  ap.remoteSequence = sequence;
  ap.remoteKnown = 1;
  // Both indices have to match: armor that was requested but not yet applied goes through the
  // steps below again.
  if (ap.remoteArmorCatalogIndex == index && ap.appliedCatalogIndex == index) return;
  ap.remoteArmorCatalogIndex = index;
  ap.dirty = 1;
  // 255 lies outside the accepted range 0 to 24, so no result resolved for the previous armor can
  // match the new index.
  c.resolved_catalog.resolvedCatalogIndex = 255;
  c.resolved_catalog.resolvedBodyCatalogIndex = 255;
  c.resolved_catalog.resolvedHeadCatalogIndex = 255;
  ap.assetPath.clear();
  c.mutable_state.mutableReadyCatalogIndex = 255;
  c.mutable_state.mutableRequestedCatalogIndex = 255;
  ap.materialOverrideArrayFound = 0;
  ap.materialOverrideClearSucceeded = 0;
  ap.materialOverridesBeforeClear = 0;
  ap.materialOverridesCleared = 0;
  ap.stage = u"received";
  auto& r = c.remote_items;
  r.spellMeshChange = true;
  r.rangedMeshChange = true;
  r.meshChangeIndex = index;
  r.meshChangeStatus = u"appearance-change-received";
  forget_remote_display_mesh();
}

namespace {

// Maps a server time to the local tick by adding the known offset, and falls back to now if there
// is no offset or the result is implausible. With now at 50000 and a window of 1333, results from
// 48667 to 50250 are accepted. One slightly ahead of now does no harm, as the advance step counts
// it as zero elapsed time.
double convert_server_time(const ItemsState& items, std::uint64_t server_ms, double now, double window) {
  if (!items.server_clock_offset_valid || server_ms == 0) return now;
  const double local = static_cast<double>(server_ms) + items.server_clock_offset_ms;
  // The floor of 0 matters while the tick count is still smaller than the window.
  const double earliest = std::max(now - std::max(window, 100.0), 0.0);
  if (!std::isfinite(local) || local < earliest || local > now + 250.0) return now;
  return local;
}

}  // namespace

void KvoNativeMod::apply_remote_equipment_presence(std::span<const std::uint8_t> packet) {
  if (packet.size() != kEquipmentPresenceLength || !core.options.magic_replication) return;
  PlayerContext& c = current_player_context();
  auto& stored = c.spell_presentation.equipmentPresence;
  auto& r = c.remote_items;
  const std::uint32_t player = rd_u32(packet, 7), sequence = rd_u32(packet, 11);
  if (player == 0 || player != c.identity.playerId || rd_u32(packet, 29) != kRuneCatalogHash) return;
  if (sequence <= stored.u32(11)) return;
  // Read before the copy below overwrites the stored packet, which is the only record of the
  // previous rune and flags.
  const bool had = r.presenceReceived && stored.u32(7) == player;
  const std::uint16_t previous_rune = stored.u16(23);
  const bool previously_held = had && previous_rune != 0 && (stored.u16(27) & 2) != 0;
  const std::uint16_t rune = rd_u16(packet, 23), flags = rd_u16(packet, 27);
  // Sequence and server time are left out, so a plain repeat updates the stored packet without
  // touching the presentation.
  const bool changed = !had || stored.u32(7) != player || previous_rune != rune || stored.u16(27) != flags;
  std::memcpy(stored.bytes.data(), packet.data(), kEquipmentPresenceLength);
  r.presenceReceived = true;
  const bool held = rune != 0 && (flags & 2) != 0;
  const double now = static_cast<double>(now_tick());
  const std::uint64_t server_ms = rd_u64(packet, 15);
  // State 0 is no rune, 1 equipping, 2 ready, 3 unequipping. The serial rises on each entry and
  // skips 0 when it wraps.
  auto set_state = [&](std::uint8_t state, std::uint16_t which, double start, bool idle) {
    r.presenceState = state;
    r.presenceRune = which;
    r.presenceStartMs = start;
    r.presenceIdle = idle;
    if (++r.presenceSerial == 0) r.presenceSerial = 1;
  };
  bool retired = false;
  if (!had) {
    // The first packet goes straight to ready or none, as a rune already held when the player is
    // first seen has no equip to show.
    set_state(held ? 2 : 0, held ? rune : 0, now, !held);
  } else if (!previously_held && held) {
    // Dated back to the server's time: a packet that took 400 ms leaves 933 ms of the equip.
    set_state(1, rune, convert_server_time(items, server_ms, now, 1333), false);
  } else if (previously_held && held && rune != previous_rune) {
    // Swapping a held rune skips the equip and is ready at once; a cast still shown for the old
    // rune has to go.
    set_state(2, rune, now, false);
    retired = retire_replaced_cast(c, player, rune);
  } else if (previously_held && !held) {
    // Keeps the previous rune through the unequip, since the packet may already name none.
    set_state(3, previous_rune, convert_server_time(items, server_ms, now, 1600), false);
    r.runeReady = false;
  }
  if (changed) {
    r.equipmentPresentation = true;
    r.presentationTimerMs = 0;
    r.equipmentChanged = true;
    r.presentationDirty = true;
    // A retired cast has written its own stage text, which this would overwrite.
    if (!retired) combat.magic_stage = "remote-equipment-received";
  }
}

// Ends the stored cast if it belongs to this player and to a rune other than the new one. Returns
// false with nothing changed if there is no such cast, so a cast of the new rune goes on.
bool KvoNativeMod::retire_replaced_cast(PlayerContext& c, std::uint32_t player, std::uint16_t new_rune) {
  auto& sp = c.spell_presentation;
  auto& cast = sp.castStates[0];
  // Id and rune are copied out because defaults() resets the packet they come from, and the id is
  // compared again further down.
  const std::uint32_t cast_id = cast.u32(11);
  const std::uint16_t cast_rune = cast.u16(35);
  if (cast.u32(7) != player || cast_id == 0 || cast_rune == 0 || cast_rune == new_rune) return false;
  sp.lastRetiredCastId = cast_id;
  cast.defaults();
  sp.castStateReceivedMs = 0;
  clear_spell_presentation(1);
  auto& second = sp.castStates[1];
  if (second.u16(35) != 0 && second.u16(35) != new_rune) second.defaults();
  auto& ap = c.action_presentation;
  // Only the action that shows this very cast is stopped; an attack or another cast on display
  // continues.
  if (ap.actionType == 6 && ap.weaponKind == 9 && ap.visualEventId == cast_id) {
    restore_remote_locomotion();
    ap.actionType = 0;
    ap.phase = 0;
    ap.visualEventId = 0;
    ap.durationMs = 0;
    ap.montageId = 0;
    ap.flags = 0;
    ap.finished = 1;
  }
  combat.magic_stage = "remote-rune-replacement-retired-old-cast";
  return true;
}

void KvoNativeMod::advance_remote_rune_equip(double now) {
  PlayerContext& c = current_player_context();
  auto& r = c.remote_items;
  // A start ahead of now counts as zero elapsed, not as a negative time.
  const double elapsed = now > r.presenceStartMs ? now - r.presenceStartMs : 0;
  if (r.presenceState == 1 && elapsed >= 1333) {
    r.presenceState = 2;
    // Ready time counts from this pass, not from the exact end of the 1333 ms.
    r.presenceStartMs = now;
    combat.magic_stage = "remote-rune-equip-to-ready";
  } else if (r.presenceState == 3 && elapsed >= 1600) {
    // After 1600 ms the rune that was kept for the unequip is dropped and the state returns to
    // idle.
    r.presenceState = 0;
    r.presenceRune = 0;
    r.presenceStartMs = 0;
    r.presenceIdle = true;
    // The readied spell is gone: whatever the proxy still shows of it ends.
    c.cast_presentation.presentation_reset_requested = true;
    combat.magic_stage = "remote-rune-unequip-complete";
  }
}

}  // namespace Brask
