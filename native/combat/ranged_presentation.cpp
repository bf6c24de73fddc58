// A remote archer's ranged presentation: the hand edges synthesised from draws
// and sheaths, and every tick the choice of the next ranged state to show
// (release queue, hand edge, aim transition, latest state, steady pose) and its
// animation request to the remote action state machine. Tick counts here are
// the system tick count.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "native/avatars/action_records.h"
#include "native/combat/log_text.h"
#include "native/combat/remote_ranged_records.h"
#include "native/combat/spell_helpers.h"
#include "native/combat/spell_records.h"
#include "native/core/kvo_native_mod.h"
#include "native/engine/identity_catalog.h"
#include "native/engine/shared_helpers.h"
#include "platform/win32/clock.h"

namespace Brask {

namespace {

using P = RangedStatePacket;
using S = RangedSyncPacket;
using AT = ArcheryState;

// Every row choice below asks only whether the kind is kBow, so the kind has to be checked with
// ranged_kind_7_or_8 beforehand.
constexpr std::uint8_t kBow = 7, kCrossbow = 8;

std::uint8_t st(AT s) { return static_cast<std::uint8_t>(s); }
std::uint8_t ty(ActionType t) { return static_cast<std::uint8_t>(t); }

// Compares modulo 2^32 through the signed difference, so it holds across the wrap: newer(3,
// 0xFFFFFFF0) sees 19 and is true. Equal ids are not newer, and ids exactly half the range apart
// are newer in neither direction.
bool newer(std::uint32_t a, std::uint32_t b) { return static_cast<std::int32_t>(a - b) > 0; }

// A visual counts from the moment it is queued, before the binding has started it. Without the
// pending half, a second record in the same tick could replace it unseen.
bool playing(const PlayerContext& c) {
  return c.action_presentation.visualPending != 0 || c.action_presentation.visualActive != 0;
}
bool playing_type(const PlayerContext& c, ActionType t) {
  return playing(c) && c.action_presentation.actionType == ty(t);
}

// An unknown row gives 0, which leaves the duration to the minimum asked for by the record.
std::uint32_t row_length(std::size_t row) {
  const auto rows = ranged_animation_catalog();
  return row < rows.size() ? rows[row].length_ms : 0;
}

std::string narrow_name(std::uint8_t state) { return narrow_ascii(archery_state_name(state)); }

// Recovery counts as a release whatever its shot id; the callers test for a non-zero shot
// themselves.
bool is_release_state(std::uint8_t s) { return s == st(AT::kRelease) || s == st(AT::kQuickRelease) || s == st(AT::kRecovery); }

// How a ranged state is shown: its animation row, loop flag, action type and phase.
struct RangedAnimationChoice {
  std::size_t row = 0;
  bool loop = false;
  ActionType type = ActionType::kNone;
  ActionPhase phase = ActionPhase::kNone;
};

// Picks the bow's row from the first number and the crossbow's from the second. None and cancelled
// have no animation and give an empty result. Looping entries are poses that may stand
// indefinitely, the others play once.
std::optional<RangedAnimationChoice> map_ranged_state(std::uint8_t state, std::uint8_t kind, std::uint32_t shot) {
  const bool bow = kind == kBow;
  const auto pick = [&](std::size_t b, std::size_t x, bool loop, ActionType t, ActionPhase p) {
    return RangedAnimationChoice{bow ? b : x, loop, t, p};
  };
  switch (static_cast<AT>(state)) {
    case AT::kEquipped: return pick(0, 10, false, ActionType::kEquip, ActionPhase::kEquipStart);
    case AT::kRelaxed: return pick(2, 12, true, ActionType::kCombatStance, ActionPhase::kCombatStance);
    // Only the bow has a one-shot way into the aim, row 18. The crossbow goes straight to its
    // looping aim, hence the loop flag !bow.
    case AT::kAimStart: return pick(18, 14, !bow, ActionType::kCombatStance, ActionPhase::kCombatStance);
    case AT::kAiming: return pick(4, 14, true, ActionType::kCombatStance, ActionPhase::kCombatStance);
    case AT::kNotchStart:
    case AT::kNotched: return pick(2, 14, true, ActionType::kCombatStance, ActionPhase::kCombatStance);
    case AT::kDrawStart:
    case AT::kDrawing: return pick(8, 16, false, ActionType::kAttack, ActionPhase::kAttackStart);
    case AT::kDrawHold:
    case AT::kLoaded: return pick(6, 17, true, ActionType::kCombatStance, ActionPhase::kCombatStance);
    case AT::kRelease:
    case AT::kQuickRelease: return pick(9, 15, false, ActionType::kAttack, ActionPhase::kAttackStart);
    case AT::kRecovery:
      // Recovery with a shot id uses the release's own row, so a client that missed the release
      // still shows the shot. Without one it is just the relaxed pose.
      if (shot != 0) return pick(9, 15, false, ActionType::kAttack, ActionPhase::kAttackRecovery);
      return pick(2, 12, true, ActionType::kCombatStance, ActionPhase::kCombatStance);
    case AT::kReloadStart:
    case AT::kReloading: return pick(16, 16, false, ActionType::kAttack, ActionPhase::kAttackRecovery);
    case AT::kUnequipped: return pick(1, 11, false, ActionType::kEquip, ActionPhase::kUnequip);
    default: return std::nullopt;
  }
}

// The phase a one-shot is remembered by, so its variants are not replayed.
std::uint8_t normalised_phase(std::uint8_t state, std::uint32_t shot) {
  if (state == st(AT::kDrawing)) return st(AT::kDrawStart);
  if ((state == st(AT::kQuickRelease) || state == st(AT::kRecovery)) && shot != 0) return st(AT::kRelease);
  if (state == st(AT::kReloading)) return st(AT::kReloadStart);
  return state;
}

// The shared stage text, written only on a change: every bowless player sets
// the same one each tick.
void set_ranged_stage(std::string& stage, std::string_view text) {
  if (stage != text) [[unlikely]]
    stage.assign(text);
}

// A player with no ranged weapon known, nothing ranged pending, no shot in
// flight and every ranged record already as the steps leave it for such a
// player: the weapon, nocked arrow and bow string steps would only rewrite what
// stands, and the queue, replay and aim steps have nothing to act on.
bool nothing_ranged_to_present(const PlayerContext& c) {
  const RemoteRangedState& r = c.remote_ranged.state;
  const RemoteRangedWeapon& w = c.remote_ranged.weapon;
  const RemoteNockedArrow& n = c.remote_ranged.nocked_arrow;
  const RemoteBowString& b = c.remote_ranged.bow_string;
  const auto& id = c.remote_identity;
  // The plain fields are folded with `|`, not `||`: a bowless player's tick
  // reads every one of them anyway, and one test takes less code and fewer
  // branches than a chain of them. (The release time is read only with a shot:
  // it lies on a line of its own.)
  const bool identity_busy = (id.appearanceBusy != 0) | (id.appearancePending != 0) | (id.rangedHoldUntilMs != 0) |
                             (id.requestedRevision != id.appliedRevision);
  const std::uint32_t aim_player = c.ranged_state_records.packets[kAimTransitionSlot].u32(P::kPlayerId);
  const bool ranged_pending = (r.release_queue_count != 0) | r.hand_edge_pending | r.weapon_transition_pending |
                              r.ranged_presentation_dirty | r.last_release_marked | (aim_player != 0);
  const bool weapon_held =
      ((w.weapon_handle | w.quiver_handle | w.ammo_handle | w.nocked_arrow_handle | w.legacy_weapon_handle) != 0) |
      (c.ranged_clear.bowComponent != nullptr) | (w.quiver_component != nullptr) | (w.ammo_component != nullptr) |
      (w.nocked_arrow_component != nullptr) | (c.ranged_clear.rangedVisualActor != nullptr);
  // The two refresh flags are tested inverted: a player without a ranged weapon is left with both
  // set, so a cleared one means the weapon step still has something to put in order.
  const bool weapon_shown = w.shown_drawn | (w.attach_parent != nullptr) | (w.quiver_parent != nullptr) |
                            (w.ammo_quiver != nullptr) |
                            ((w.attach_generation | w.quiver_generation | w.ammo_generation) != 0) |
                            (w.next_health_check_ms != 0) | !w.refresh_requested | !w.quiver_refresh_requested;
  const bool arrow_shown = (n.shown_mode != 0) | (n.attach_parent != nullptr) | (n.attach_generation != 0) |
                           (n.retry_ms != 0);
  // The pull offset is compared exactly, so a string even slightly away from rest keeps the full
  // pass running.
  const bool string_bound = (b.bind_stage != 0) | (b.bind_component != nullptr) |
                            (c.bow_string.pullOffset != RemoteBowString::kRestX) | (b.string_mode != 0);
  if (identity_busy | ranged_pending | weapon_held | weapon_shown | arrow_shown | string_bound) return false;
  if (r.last_release_shot != 0 && r.last_release_start_ms != 0) return false;
  if ((int(holds_literal(n.status, u"hidden")) & int(holds_literal(b.bind_status, u"inactive-rest"))) == 0) return false;
  // The used count is capped by the array's size, and slots beyond it are not looked at.
  const std::size_t used = std::min<std::size_t>(c.remote_ranged.shot_slots_used, c.ranged_shots.size());
  for (std::size_t i = 0; i < used; ++i)
    if (c.ranged_shots[i].active) return false;
  // Comes last, after the plain field tests. A known hand state means there is a weapon to show,
  // on the back or in the hand.
  return !context_hand_state_known(c);
}

}  // namespace

// Has three outcomes. The first edge, or one for another weapon kind, only seeds the state; an
// unchanged edge at most updates the item; a real change builds a draw or sheath record for the
// per-tick pass to play. For example, 0x83 seeds a drawn bow without any animation, and a
// following 0x81 plays the sheath.
void KvoNativeMod::apply_remote_ranged_hand_edge(std::uint32_t player_id, std::uint8_t weapon_kind,
                                                 std::uint16_t flags, std::uint32_t item_id) {
  PlayerContext& c = current_player_context();
  if (player_id == 0 || player_id != c.identity.playerId || !ranged_kind_7_or_8(weapon_kind)) return;
  RemoteRangedState& r = c.remote_ranged.state;
  auto& hand = c.ranged_presentation;
  // Bit 0: the hand state is known; bit 1 (only with it): the weapon is in the hand.
  const bool in_hand = (flags & 1) != 0;
  const bool drawn = in_hand && (flags & 2) != 0;
  // There is no earlier hand state of this weapon to move from, so nothing is animated. Pending
  // edges and transitions are dropped because they belong to the previous weapon.
  if (hand.active == 0 || hand.weaponKind != weapon_kind) {
    hand.active = 1;
    r.hand_in_hand = in_hand;
    hand.drawn = drawn ? 1 : 0;
    hand.weaponKind = weapon_kind;
    r.hand_item_id = item_id;
    c.ranged_presentation.packets[kHandEdgeSlot].defaults();
    r.hand_edge_ms = 0;
    r.hand_edge_pending = false;
    r.weapon_transition_pending = false;
    c.ranged_state_records.packets[kAimTransitionSlot].defaults();
    c.ranged_state_records.receivedMs[kAimTransitionSlot] = 0;
    c.remote_ranged.weapon.refresh_requested = true;
    c.remote_ranged.weapon.quiver_refresh_requested = true;
    reset_ranged_packet_record();
    if (drawn) forget_queued_ranged_animation();
    combat.ranged_stage = drawn ? "ranged-hand-state-seeded-hand" : "ranged-hand-state-seeded-back";
    return;
  }
  if (drawn == (hand.drawn != 0) && in_hand == r.hand_in_hand) {
    // A zero item id means not given here and must not erase the known one.
    if (item_id != 0) r.hand_item_id = item_id;
    ++r.hand_edges_ignored;
    return;
  }
  r.hand_in_hand = in_hand;
  hand.drawn = drawn ? 1 : 0;
  // While the hand state is known, a zero id keeps the former item. Once it is unknown, the new id
  // is stored even when it is zero.
  if (item_id != 0 || !in_hand) r.hand_item_id = item_id;
  // A pending aim transition belongs to the previous hand state, so it is dropped for a draw as
  // well as for a sheath.
  c.ranged_state_records.packets[kAimTransitionSlot].defaults();
  c.ranged_state_records.receivedMs[kAimTransitionSlot] = 0;
  if (drawn) {
    // After a draw the same action may legitimately be shown again. Without clearing the memory,
    // the one-shot test in queue_remote_ranged_animation would take it for a repeat.
    forget_queued_ranged_animation();
    ++r.hand_edges_draw;
  } else {
    reset_ranged_packet_record();
  }
  const std::uint64_t now = Platform::tick_count_ms();
  const bool bow = weapon_kind == kBow;
  // While this is set, update_remote_bow_presentation holds back the aim transition, the latest
  // state and the steady pose.
  r.weapon_transition_pending = true;
  r.weapon_transition_drawn = drawn;
  r.weapon_transition_kind = weapon_kind;
  r.weapon_transition_ms = now;
  r.weapon_transition_duration_ms = bow ? (drawn ? 871U : 1410U) : (drawn ? 586U : 893U);
  // These must be the rows map_ranged_state picks for kEquipped and kUnequipped, as the record
  // built below asks for that length as its minimum duration.
  r.weapon_transition_row_ms = row_length(bow ? (drawn ? 0 : 1) : (drawn ? 10 : 11));
  ++r.hand_edge_action_counter;
  // Synthesised actions have the top bit set, and their low 31 bits are kept from being zero:
  // counter 1 gives 0x80000001, and after 0x7FFFFFFF the counter steps over 0x80000000, which
  // gives 0x80000001 again.
  if ((r.hand_edge_action_counter & 0x7FFFFFFFU) == 0) ++r.hand_edge_action_counter;
  const std::uint32_t action = (r.hand_edge_action_counter & 0x7FFFFFFFU) | 0x80000000U;
  RangedStateImage& edge = c.ranged_presentation.packets[kHandEdgeSlot];
  edge.defaults();
  edge.put_u32(P::kPlayerId, player_id);
  edge.put_u32(P::kActionId, action);
  edge.put_u64(P::kServerTimeMs, now);
  edge.put_u64(P::kActionStartMs, now);
  edge.put_u32(P::kMinimumDurationMs, r.weapon_transition_row_ms);
  edge.put_u8(P::kWeaponKind, weapon_kind);
  edge.put_u8(P::kArcheryState, drawn ? st(AT::kEquipped) : st(AT::kUnequipped));
  // Phase 2 would make the queue accept the record without showing it.
  edge.put_u8(P::kPhase, 1);
  // A draw carries 0xC3, a weapon known but not drawn 0xC1, and an unknown hand state 0xC0.
  edge.put_u16(P::kFlags, static_cast<std::uint16_t>(192U | (in_hand ? 1U : 0U) | (drawn ? 2U : 0U)));
  edge.put_u32(P::kWeaponItemId, item_id);
  // Starts the period of 3500 ms in which the pass keeps trying to play this edge.
  r.hand_edge_ms = now;
  r.hand_edge_pending = true;
  c.remote_ranged.weapon.refresh_requested = true;
  r.ranged_presentation_dirty = true;
  c.anim_feed.animationPassRequested = 1;
  ++r.hand_edges;
  combat.ranged_stage = drawn ? "ranged-hand-edge-draw" : "ranged-hand-edge-sheath";
}

// Clears the memory that keeps one-shots from being repeated, without stopping what is playing.
// The dirty flag then lets the next pass weigh the latest state afresh.
void KvoNativeMod::forget_queued_ranged_animation() {
  PlayerContext& c = current_player_context();
  RemoteRangedState& r = c.remote_ranged.state;
  r.queued_action_id = r.queued_shot_id = r.queued_animation_id = 0;
  r.queued_phase = 0;
  r.queued_weapon_kind = 0;
  r.queued_from_edge = false;
  r.last_action_id = r.last_shot_id = r.last_animation_id = 0;
  r.ranged_presentation_dirty = true;
  c.anim_feed.animationPassRequested = 1;
}

// True means the record is dealt with, not that an animation was queued: refused, repeated and
// deferred records answer true as well. False means it cannot be shown now, and the callers keep
// their record for another try. The checks run from full-body actions over special states, asset
// and repeats to the release fence; the presentation is overwritten only after all of them.
bool KvoNativeMod::queue_remote_ranged_animation(const RangedStatePacket& record, bool from_edge) {
  PlayerContext& c = current_player_context();
  if (!combat.local_ranged.ranged_sync_enabled) return false;
  const std::uint32_t player = record.player_id();
  const std::uint8_t kind = record.weapon_kind(), state = record.archery_state();
  const std::uint32_t action = record.action_id(), shot = record.shot_id();
  if (player == 0 || player != c.identity.playerId || action == 0 || !ranged_kind_7_or_8(kind)) return false;
  auto& ap = c.action_presentation;
  RemoteActionRecord& rec = c.remote_action;
  RemoteRangedState& r = c.remote_ranged.state;
  // Recovery and the equip states are left out: they do not interrupt a hit reaction, whereas
  // aiming, drawing, releasing and reloading do.
  const bool active_phase = (state >= st(AT::kAimStart) && state <= st(AT::kQuickRelease)) ||
                            state == st(AT::kReloadStart) || state == st(AT::kReloading);
  if (playing_type(c, ActionType::kDodge)) {
    combat.ranged_stage = "dodge-full-body-action-preserved";
    return false;
  }
  if (playing_type(c, ActionType::kDeath)) return false;
  if (playing_type(c, ActionType::kHitReact) && !active_phase) return false;
  // Tests the action type alone, so the remains of a finished hit reaction are cleared too.
  if (ap.actionType == ty(ActionType::kHitReact) && active_phase) {
    reset_remote_action_presentation();
    ap.visualPending = 0;
    ap.visualActive = 0;
    combat.ranged_stage = "active-ranged-phase-interrupted-hit-react";
  }
  // A refused state is used up without being shown.
  if (record.phase() == 2) return true;
  const bool unequip = kind == kBow && (state == st(AT::kCancelled) || state == st(AT::kUnequipped));
  // Putting the bow away ends any interest in the last release, so its shot, start and mark go
  // together.
  if (unequip) {
    reset_ranged_packet_record();
    r.last_release_shot = 0;
    r.last_release_start_ms = 0;
    r.last_release_marked = false;
  }
  if (state == 0 || state > st(AT::kUnequipped)) return false;
  // Draws and sheaths are animated only from the hand edge. The same states from the server merely
  // end a ranged stance, otherwise one draw would play twice.
  if ((state == st(AT::kEquipped) || state == st(AT::kUnequipped)) && !from_edge) {
    if (playing_type(c, ActionType::kCombatStance) && ranged_kind_7_or_8(ap.weaponKind)) restore_remote_locomotion();
    return true;
  }
  // Nothing is queued for a cancel. The ids are remembered with animation 0 and the body returns
  // to locomotion.
  if (state == st(AT::kCancelled)) {
    restore_remote_locomotion();
    r.last_action_id = action;
    r.last_shot_id = shot;
    r.last_animation_id = 0;
    return true;
  }
  const std::optional<RangedAnimationChoice> choice = map_ranged_state(state, kind, shot);
  if (!choice) return false;
  const std::size_t row = choice->row;
  const std::uint32_t row_id = ranged_animation_id(row);
  RangedAnimationCacheEntry& entry = combat.ranged_visuals.animations.entries[row];
  if (resolve_cached_ranged_animation(entry.object, entry.id, entry.handle, row) == nullptr) {
    RemoteRangedAssets& assets = c.remote_ranged.assets;
    // An entry that holds something but fails the identity check is emptied, and the loader is
    // sent back to this row at once. An entry that was empty all along is simply still loading.
    if (entry.object != nullptr || entry.id != 0 || entry.handle != 0) {
      ++assets.cache_miss_count;
      assets.cache_miss_row = static_cast<std::uint8_t>(row);
      // Described before the entry is emptied on the next line, as the text is built from its
      // object and handle.
      assets.cache_miss_text = describe_cached_ranged_animation(entry.object, entry.handle, row);
      entry = RangedAnimationCacheEntry{};
      combat.ranged_visuals.rows_ok_frame = 0;
      assets.assets_ready = false;
      assets.cursor = static_cast<std::uint8_t>(row);
      assets.next_step_ms = 0;
      combat.ranged_stage = "ranged-animation-cache-identity-mismatch";
    } else {
      combat.ranged_stage = "ranged-animation-asset-pending";
    }
    return false;
  }
  const bool loop = choice->loop;
  const std::uint8_t type = ty(choice->type);
  const bool is_playing = playing(c);
  // Already shown: a loop refreshed in place, the same visual, or the same one-shot.
  if (loop && is_playing && ap.actionType == type && ap.weaponKind == kind && ap.montageId == row_id &&
      rec.visual_looping) {
    // Only the ids and the state move on, so the loop keeps its position. A crossbow going from
    // aiming to notched, both on row 14, lands here.
    ap.actionEventWatermark = action;
    ap.visualEventId = action;
    rec.action_variant = state;
    rec.server_start_time_ms = packet_u64(record, P::kActionStartMs);
    ++r.already_playing_count;
    return true;
  }
  // For a one-shot the shot id must agree too, so two shots under one action id are told apart.
  if (is_playing && ap.actionType == type && ap.weaponKind == kind && ap.visualEventId == action &&
      ap.montageId == row_id && rec.visual_looping == loop && ap.visualReverse == 0 &&
      (loop || shot == 0 || rec.attack_id == shot)) {
    ++r.already_playing_count;
    return true;
  }
  const std::uint8_t phase_norm = normalised_phase(state, shot);
  // This memory outlasts the animation, so a late copy of a finished one-shot is still recognised.
  // A shot is matched by its shot id even if the action id differs; other one-shots are matched by
  // action id.
  if (!loop && r.queued_animation_id == row_id && r.queued_weapon_kind == kind && r.queued_phase == phase_norm &&
      r.queued_from_edge == from_edge && (shot != 0 ? r.queued_shot_id == shot : r.queued_action_id == action)) {
    ++r.already_playing_count;
    return true;
  }
  const std::uint64_t now = Platform::tick_count_ms();
  // The steady aim usually follows hard on its own transition. Queueing it now would cut row 18
  // short, so it is passed over until the transition has run its length.
  if (playing_type(c, ActionType::kCombatStance) && !rec.visual_looping && ap.weaponKind == kBow &&
      ap.montageId == ranged_animation_id(18) && state == st(AT::kAiming) &&
      (ap.visualPending != 0 || now < rec.visual_start_tick + ap.durationMs)) {
    ++r.relax_to_aim_preserved_count;
    combat.ranged_stage = "bow-relax-to-aim-preserved";
    return true;
  }
  const RangedStateImage& fence = c.ranged_state_records.packets[kReleaseFenceSlot];
  // An expired fence is cleared before the tests below read it.
  if (r.release_fence_deadline_ms != 0 && !is_remote_bow_release_window_open(c, now)) reset_ranged_packet_record();
  // Any release whose shot differs from the fenced one may cut in, so rapid shots replace each
  // other. A repeat of the fenced shot is held back like any other state.
  const bool new_shot = kind == kBow && is_release_state(state) && shot != 0 && shot != fence.u32(P::kShotId);
  if (!new_shot && !unequip) {
    if (is_remote_bow_release_window_open(c, now)) {
      ++r.release_deferred_count;
      combat.ranged_stage = "bow-release-fence-deferred-" + narrow_name(state);
      return true;
    }
    // Covers a release that is still running although the fence window is closed, so a pose cannot
    // cut off the end of the shot.
    if (playing_type(c, ActionType::kAttack) && !rec.visual_looping && ap.weaponKind == kBow &&
        ap.montageId == ranged_animation_id(9) &&
        (ap.visualPending != 0 || now < rec.visual_start_tick + ap.durationMs)) {
      ++r.release_deferred_count;
      combat.ranged_stage = "bow-release-deferred-" + narrow_name(state);
      return true;
    }
  }
  std::uint32_t duration = row_length(row);
  const std::uint32_t wanted = record.u32(P::kMinimumDurationMs);
  // The record can lengthen a one-shot but not shorten it: a minimum of 900 ms on a row of 700
  // gives 900. Loops ignore it.
  if (!loop && wanted > duration) duration = wanted;
  std::uint64_t start = now;
  const std::uint64_t server_start = packet_u64(record, P::kActionStartMs);
  if (net.server_clock_offset_valid && server_start != 0) {
    // Limits how far the start may lie in the past, so late packets join a loop midway but do not
    // skip most of a one-shot. At tick 10000, a one-shot of 800 ms accepts starts from 9880 to
    // 10250: 9950 is used, whereas 9700 falls back to 10000.
    const double lead = loop ? std::max<double>(duration, 100.0) : std::min<double>(duration, 120.0);
    const double candidate = static_cast<double>(server_start) + net.server_clock_offset_ms;
    const double earliest = std::max(static_cast<double>(now) - lead, 0.0);
    if (std::isfinite(candidate) && candidate >= earliest && candidate <= static_cast<double>(now) + 250.0)
      start = static_cast<std::uint64_t>(candidate);
  }
  // Has to come before the fields are filled, because it resets the same presentation.
  reset_remote_action_presentation();
  ap.actionType = type;
  ap.phase = static_cast<std::uint8_t>(choice->phase);
  ap.weaponKind = kind;
  rec.action_grip = 0;
  rec.action_combo = 0;
  rec.action_interaction = record.u8(P::kPresentationByte);
  // 48 for a one-shot, 56 for a loop.
  ap.flags = static_cast<std::uint16_t>(48U + (loop ? 8U : 0U));
  ap.actionEventWatermark = action;
  ap.visualEventId = action;
  ap.durationMs = duration;
  rec.attack_id = shot;
  ap.montageId = row_id;
  rec.action_variant = state;
  rec.action_extra = record.u32(P::kPresentationWord);
  rec.server_start_time_ms = server_start;
  rec.visual_start_tick = start;
  rec.visual_receive_tick = now;
  // Stores a point 1000 units along the aim from the origin, as the raw bits of each float. With
  // origin 10 and direction 1 on an axis, the value is 1010.
  for (std::size_t i = 0; i < 3; ++i)
    rec.packet_values[i] = std::bit_cast<std::uint32_t>(packet_f32(record, P::kOrigin + 4 * i) +
                                                     1000.0F * packet_f32(record, P::kAimDirection + 4 * i));
  rec.visual_position = 0;
  rec.visual_segment_start = 0;
  rec.visual_segment_end = 0;
  // Pending is set and active cleared: the binding starts the animation later, but playing() is
  // true from here on, and the release queue relies on that to see its commit.
  ap.visualPending = 1;
  ap.visualActive = 0;
  rec.visual_looping = loop;
  ap.visualReverse = 0;
  ap.finished = 0;
  ap.recoveryToLocomotion = 0;
  // Row 9 is the bow's release, also when it is reached through a recovery with a shot id. The
  // fence holds other states back until the shot has played plus 500 ms: queued at 10000 with 700
  // ms, it ends at 11200.
  if (!loop && kind == kBow && row == 9) {
    c.ranged_state_records.packets[kReleaseFenceSlot] = record;
    c.ranged_state_records.receivedMs[kReleaseFenceSlot] = static_cast<double>(now);
    r.release_fence_deadline_ms = now + 500 + duration;
    // Runs once per shot, so a repeated record does not move the release time. The start is also
    // kept from going backwards when a later shot maps to an earlier server time.
    if (shot != 0 && shot != r.last_release_shot) {
      r.last_release_shot = shot;
      r.last_release_start_ms = std::max(r.last_release_start_ms, start);
      r.last_release_marked = record.u16(P::kAmmo) != 0;
    }
  }
  r.last_action_id = action;
  r.last_shot_id = shot;
  r.last_animation_id = row_id;
  // Loops leave this memory alone, so a one-shot seen before a pose is still known after it.
  if (!loop) {
    r.queued_action_id = action;
    r.queued_shot_id = shot;
    r.queued_animation_id = row_id;
    r.queued_phase = phase_norm;
    r.queued_weapon_kind = kind;
    r.queued_from_edge = from_edge;
  }
  ++r.queued_count;
  combat.ranged_stage = "animation-queued-" + narrow_name(state);
  return true;
}

// Turns the sync record into a pose that can stand, and queues it. It answers true without
// queueing while a full-body action or a ranged one-shot is running, and false if there is no
// drawn weapon of this player to show.
bool KvoNativeMod::settle_remote_ranged_pose(bool from_release, std::uint32_t shot_id) {
  PlayerContext& c = current_player_context();
  if (playing_type(c, ActionType::kDodge) || playing_type(c, ActionType::kHitReact) ||
      playing_type(c, ActionType::kDeath)) {
    combat.ranged_stage = "critical-full-body-action-preserved";
    return true;
  }
  if (playing(c) && !c.remote_action.visual_looping && ranged_kind_7_or_8(c.action_presentation.weaponKind)) {
    combat.ranged_stage = "one-shot-ranged-animation-running";
    return true;
  }
  const std::uint32_t player = c.identity.playerId;
  const RangedSyncImage& e = c.ranged_clear.rangedSync;
  // Both low flag bits are required: hand state known and weapon drawn.
  if (player == 0 || e.u32(S::kPlayerId) != player || (e.u16(S::kFlags) & 3) != 3) return false;
  RangedStatePacket base;
  base.put_u32(P::kPlayerId, player);
  // The queue refuses action 0, so a record without an action gets 1.
  base.put_u32(P::kActionId, e.u32(S::kActionId) != 0 ? e.u32(S::kActionId) : 1);
  base.put_u32(P::kShotId, e.u32(S::kShotId));
  base.put_u64(P::kServerTimeMs, packet_u64(e, S::kServerTimeMs));
  base.put_u64(P::kActionStartMs, packet_u64(e, S::kActionStartMs));
  base.put_u8(P::kWeaponKind, e.u8(S::kWeaponKind));
  base.put_u8(P::kArcheryState, e.u8(S::kArcheryState));
  base.put_u8(P::kPhase, 1);
  base.put_u8(P::kPresentationByte, e.u8(S::kPresentationByte));
  base.put_u16(P::kFlags, e.u16(S::kFlags));
  base.put_u32(P::kWeaponItemId, e.u32(S::kWeaponItemId));
  base.put_u32(P::kTargetPlayerId, e.u32(S::kTargetPlayerId));
  base.put_u16(P::kAmmo, e.u16(S::kAmmo));
  for (std::size_t i = 0; i < 3; ++i) {
    base.put_f32(P::kOrigin + 4 * i, packet_f32(e, S::kOrigin + 4 * i));
    base.put_f32(P::kAimDirection + 4 * i, packet_f32(e, S::kAimDirection + 4 * i));
  }
  base.put_f32(P::kCharge, packet_f32(e, S::kCharge));
  // After a shot the latest state may say more than the sync record. If it is an aim, or the
  // release of the very shot that ended, the archer goes back to aiming instead of the relaxed
  // pose a release would settle into.
  if (from_release) {
    const RangedStateImage& latest = c.ranged_presentation.packets[kLatestRangedStateSlot];
    const std::uint8_t ls = latest.u8(P::kArcheryState);
    const bool mine = latest.u32(P::kPlayerId) == player && latest.u8(P::kWeaponKind) == kBow;
    if (mine && (ls == st(AT::kAimStart) || ls == st(AT::kAiming) ||
                 (shot_id != 0 && is_release_state(ls) && latest.u32(P::kShotId) == shot_id))) {
      static_cast<RangedStateImage&>(base) = latest;
      base.put_u32(P::kShotId, 0);
      base.put_u32(P::kMinimumDurationMs, 0);
      base.put_u8(P::kArcheryState, st(AT::kAiming));
    }
    // A zero start makes the pose begin now; the old server start belongs to the action that has
    // just ended.
    base.put_u64(P::kActionStartMs, 0);
  }
  const std::uint8_t state = base.archery_state();
  // Each state is reduced to one of four looping poses: relaxed, aiming, held draw or loaded. A
  // one-shot left here would be played again instead of standing still.
  std::uint8_t steady = state;
  switch (static_cast<AT>(state)) {
    case AT::kNone:
    case AT::kEquipped:
    case AT::kRelease:
    case AT::kQuickRelease:
    case AT::kRecovery:
    case AT::kCancelled:
    case AT::kUnequipped: steady = st(AT::kRelaxed); break;
    case AT::kAimStart: steady = st(AT::kAiming); break;
    case AT::kNotchStart:
    // This keeps the row map_ranged_state shows for the notch: the bow's notch shares row 2 with
    // relaxed, the crossbow's shares row 14 with aiming.
    case AT::kNotched: steady = base.weapon_kind() == kCrossbow ? st(AT::kAiming) : st(AT::kRelaxed); break;
    case AT::kDrawStart:
    // A charge of 0.06 gives the held draw; 0.05 or less is still an aim.
    case AT::kDrawing: steady = base.charge() > 0.05F ? st(AT::kDrawHold) : st(AT::kAiming); break;
    case AT::kReloadStart:
    case AT::kReloading: steady = st(AT::kLoaded); break;
    default: break;
  }
  if (steady != state) {
    base.put_u8(P::kArcheryState, steady);
    // A pose derived from another state is no shot, and a leftover id would tie it to one.
    base.put_u32(P::kShotId, 0);
  }
  return queue_remote_ranged_animation(base, false);
}

// Runs once per tick for the current player. Assets and weapon come first, then at most one source
// supplies the next animation, and the arrow and string follow the outcome. Sources are tried in
// the order release queue, hand edge, aim transition, latest state, steady pose; a waiting earlier
// one keeps the later ones back.
void KvoNativeMod::update_remote_bow_presentation() {
  if (!combat.local_ranged.ranged_sync_enabled) return;
  PlayerContext& c = current_player_context();
  if (nothing_ranged_to_present(c)) {
    // What the full pass reports for such a player, without its clock readings:
    // no step that would read them has anything to time. The weapon, arrow and
    // string steps do not depend on the assets, so only the (paced) preload
    // runs while they are not ready, for when the player takes up a bow.
    if (!ranged_visual_assets_ready(*this)) preload_unready_ranged_visual_assets(monotonic_now_ms());
    const bool dodging = playing_type(c, ActionType::kDodge);
    set_ranged_stage(combat.ranged_stage, dodging ? "dodge-full-body-action-preserved" : "ranged-visuals-hidden");
    const bool equip_playing =
        playing_type(c, ActionType::kEquip) && ranged_kind_7_or_8(c.action_presentation.weaponKind);
    if (!dodging && !equip_playing) settle_remote_ranged_pose(false, 0);
    write_ranged_debug_json();
    return;
  }
  const std::uint32_t player = c.identity.playerId;
  // One reading of each clock for the player's whole pass.
  const std::uint64_t now = Platform::tick_count_ms();
  const double mono = monotonic_now_ms();
  preload_ranged_visual_assets(mono);
  update_remote_arrow_visuals(mono);
  const auto& id = c.remote_identity;
  const bool settled = id.appearanceBusy == 0 && id.appearancePending == 0;
  const bool hold_ahead = id.rangedHoldUntilMs > mono;
  // While the appearance is changing or a hold is ahead, no ranged state is chosen. Queue, edges
  // and dirty flag stay as they are for a later tick; just the weapon, arrow and string are kept
  // up.
  if (!settled || hold_ahead) {
    update_remote_ranged_weapon(mono);
    if (hold_ahead) c.anim_feed.animationPassRequested = 0;
    attach_remote_nocked_arrow(now, mono);
    bind_remote_bow_anim_class(now);
    write_ranged_debug_json();
    return;
  }
  update_remote_ranged_weapon(mono);
  RemoteRangedState& r = c.remote_ranged.state;
  const bool dodging = playing_type(c, ActionType::kDodge);
  if (dodging) combat.ranged_stage = "dodge-full-body-action-preserved";
  RangedStateImage& aim = c.ranged_state_records.packets[kAimTransitionSlot];
  if (aim.u32(P::kPlayerId) != 0) {
    // The pending transition is worth keeping only while it still describes a drawn bow of this
    // player starting to aim. Anything else is dropped here, before it can block the sources after
    // it.
    const bool keep = aim.u32(P::kPlayerId) == player && aim.u8(P::kWeaponKind) == kBow &&
                      aim.u8(P::kArcheryState) == st(AT::kAimStart) && aim.u32(P::kActionId) != 0 &&
                      aim.u8(P::kPhase) != 2 && aim.u8(P::kPhase) != 4 && c.ranged_presentation.active != 0 &&
                      c.ranged_presentation.drawn != 0;
    if (!keep) {
      aim.defaults();
      c.ranged_state_records.receivedMs[kAimTransitionSlot] = 0;
      combat.ranged_stage = "bow-aim-transition-pending-cancelled";
    }
  }
  bool queued = false, waiting_visual = false, waiting_asset = false;
  auto& slots = c.ranged_state_records.packets;
  if (!dodging) {
    if (r.release_queue_count > 0) {
      // Worked on as a copy, because the slots are shifted once the entry is committed.
      const RangedStatePacket entry = [&] {
        RangedStatePacket e;
        static_cast<RangedStateImage&>(e) = slots[kReleaseQueueFirstSlot];
        return e;
      }();
      const bool ok = queue_remote_ranged_animation(entry, false);
      const RangedStateImage& fence = slots[kReleaseFenceSlot];
      // The queue's true is not enough, as it also covers deferred and repeated records. The entry
      // counts as shown only when the playing attack carries its shot and the fence holds the same
      // player, action and shot. Otherwise it stays at the head for the next tick.
      const bool committed = ok && playing_type(c, ActionType::kAttack) && c.action_presentation.weaponKind == kBow &&
                             c.remote_action.attack_id == entry.shot_id() &&
                             fence.u32(P::kPlayerId) == entry.player_id() &&
                             fence.u32(P::kActionId) == entry.action_id() && fence.u32(P::kShotId) == entry.shot_id();
      if (committed) {
        r.release_queue_committed_shot = entry.shot_id();
        // Closes the gap in order: shots 2, 3, 4, 5 become 3, 4, 5 and an empty last slot.
        for (std::size_t i = 0; i + 1 < kReleaseQueueCapacity; ++i)
          slots[kReleaseQueueFirstSlot + i] = slots[kReleaseQueueFirstSlot + i + 1];
        slots[kReleaseQueueFirstSlot + kReleaseQueueCapacity - 1].defaults();
        --r.release_queue_count;
        c.anim_feed.animationPassRequested = 1;
        combat.ranged_stage = "bow-release-pending-edge-committed";
        queued = true;
      } else {
        waiting_visual = true;
        combat.ranged_stage = "bow-release-pending-edge-waiting-visual";
      }
    } else if (r.hand_edge_pending) {
      // An edge is retried for up to 3500 ms, for instance while its asset loads. One that is
      // older, or stamped ahead of the clock, is dropped, since a late draw would no longer match
      // the hand.
      if (r.hand_edge_ms != 0 && r.hand_edge_ms <= now && now - r.hand_edge_ms < 3501) {
        RangedStatePacket edge;
        static_cast<RangedStateImage&>(edge) = c.ranged_presentation.packets[kHandEdgeSlot];
        if (queue_remote_ranged_animation(edge, true)) {
          r.hand_edge_pending = false;
          c.ranged_presentation.packets[kHandEdgeSlot].defaults();
          r.hand_edge_ms = 0;
          queued = true;
        }
      } else {
        r.hand_edge_pending = false;
        c.ranged_presentation.packets[kHandEdgeSlot].defaults();
        r.hand_edge_ms = 0;
        combat.ranged_stage = "equipment-transition-expired";
      }
    }
    // The aim waits until the weapon has finished its way into the hand.
    if (!queued && !waiting_visual && !r.hand_edge_pending && !r.weapon_transition_pending &&
        aim.u32(P::kPlayerId) == player && player != 0) {
      RangedStatePacket transition;
      static_cast<RangedStateImage&>(transition) = aim;
      if (queue_remote_ranged_animation(transition, false)) {
        aim.defaults();
        c.ranged_state_records.receivedMs[kAimTransitionSlot] = 0;
        ++r.aim_transition_replayed_count;
        combat.ranged_stage = "bow-aim-transition-edge-replayed";
        queued = true;
      } else {
        // The record stays in its slot, and waiting_asset keeps a steady pose from being queued in
        // its place meanwhile.
        ++r.aim_transition_waiting_count;
        combat.ranged_stage = "bow-aim-transition-waiting-asset";
        waiting_asset = true;
      }
    }
  }
  // Replay test of the latest state against the standing record.
  const RangedStateImage& latest = c.ranged_presentation.packets[kLatestRangedStateSlot];
  const RangedSyncImage& e = c.ranged_clear.rangedSync;
  const std::uint8_t ls = latest.u8(P::kArcheryState);
  bool replay_due = false;
  if (latest.u32(P::kPlayerId) == player && player != 0 && latest.u32(P::kActionId) != 0 &&
      ranged_kind_7_or_8(latest.u8(P::kWeaponKind)) && latest.u8(P::kPhase) != 2) {
    const std::uint32_t ea = e.u32(S::kActionId), la = latest.u32(P::kActionId);
    const std::uint64_t et = packet_u64(e, S::kServerTimeMs), lt = packet_u64(latest, P::kServerTimeMs);
    const bool same_or_none = ea == 0 || ea == la;
    // States whose animation should be seen even if the sync record has moved on in the meantime.
    const bool one_shot = ls == st(AT::kAimStart) || ls == st(AT::kDrawStart) || ls == st(AT::kDrawing) ||
                          ls == st(AT::kRelease) || ls == st(AT::kQuickRelease) || ls == st(AT::kReloadStart) ||
                          ls == st(AT::kReloading) || (ls == st(AT::kRecovery) && latest.u32(P::kShotId) != 0);
    const std::uint32_t es = e.u32(S::kShotId), lsh = latest.u32(P::kShotId);
    const bool newer_record_shot = es != 0 && lsh != 0 && newer(es, lsh);
    // The latest state is due if the sync record is not usable, has an older action, or is no
    // later in time. With the same action and a later sync record only a one-shot is still due: a
    // release at 900 is shown although the record stands at 1000, an aim is not. A newer shot in
    // the record rules that out too.
    replay_due = e.u32(S::kPlayerId) != player || !ranged_kind_7_or_8(e.u8(S::kWeaponKind)) ||
                 (ea != 0 && newer(la, ea)) || (same_or_none && (et == 0 || et <= lt)) ||
                 (same_or_none && et > lt && one_shot && !newer_record_shot);
  }
  if (!dodging && r.ranged_presentation_dirty && !waiting_visual) {
    const bool blocked = queued || r.hand_edge_pending || r.weapon_transition_pending || waiting_asset;
    if (!blocked && replay_due) {
      RangedStatePacket state;
      static_cast<RangedStateImage&>(state) = latest;
      // The flag is cleared only once the queue has accepted the state, so a missing asset leads
      // to another try next tick.
      if (queue_remote_ranged_animation(state, false)) {
        r.ranged_presentation_dirty = false;
        queued = true;
      }
    } else if (!r.hand_edge_pending && !r.weapon_transition_pending && !replay_due) {
      // Nothing is pending and the standing record already covers the latest state, so there is
      // nothing left to replay.
      r.ranged_presentation_dirty = false;
    }
  }
  const bool equip_playing = playing_type(c, ActionType::kEquip) && ranged_kind_7_or_8(c.action_presentation.weaponKind);
  // The steady pose is the last resort. A running draw or sheath is left to finish, and a waiting
  // source must not be overtaken by a loop.
  if (!queued && !waiting_visual && !waiting_asset && !r.hand_edge_pending && !r.weapon_transition_pending &&
      !dodging && !equip_playing)
    settle_remote_ranged_pose(false, 0);
  // Called after the choice so that arrow and string go by the action picked in this same tick.
  attach_remote_nocked_arrow(now, mono);
  bind_remote_bow_anim_class(now);
  write_ranged_debug_json();
}

}  // namespace Brask
