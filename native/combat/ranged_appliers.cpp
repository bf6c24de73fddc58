// The server's ranged appliers: states (41), standing syncs and clears (48),
// projectiles (43), their updates (44), ends (45) and impacts (46). They only
// record; the per-tick presentation does the engine work. Every stored vector
// is finite: the presentation moves actors and aims from them.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "native/combat/log_text.h"
#include "native/combat/remote_ranged_records.h"
#include "native/combat/spell_records.h"
#include "native/core/kvo_native_mod.h"
#include "native/engine/feature_log.h"
#include "native/engine/object_validity.h"
#include "native/engine/path_join.h"
#include "native/engine/shared_helpers.h"
#include "platform/win32/clock.h"

namespace Brask {

namespace {

using P = RangedStatePacket;
using S = RangedSyncPacket;

// Kind 7 alone takes part in the aim transition and the 0x80 resets below, while the tombstone and
// projectile checks also let kind 8 through.
constexpr std::uint8_t kBow = 7;
constexpr std::uint8_t kCancelled = 16, kUnequipped = 17, kAimStart = 3, kAiming = 4;

// The signed difference keeps the order right when ids wrap: 2 against 0xFFFFFFFE gives 4, so 2 is
// newer. Equal ids are neither newer nor older.
bool newer(std::uint32_t a, std::uint32_t b) { return static_cast<std::int32_t>(a - b) > 0; }
bool older(std::uint32_t a, std::uint32_t b) { return static_cast<std::int32_t>(a - b) < 0; }

RC::StringType num(std::uint64_t v) { return decimal_text(v); }
std::string narrow_name(std::uint8_t state) { return narrow_ascii(archery_state_name(state)); }

// The appliers check the exact packet length first. The smaller of the two sizes is still used, so
// the copy can neither read past the packet nor write past the image.
template <typename Image>
void copy_into(Image& image, std::span<const std::uint8_t> packet) {
  std::memcpy(image.bytes.data(), packet.data(), std::min(packet.size(), image.bytes.size()));
}

// A non-finite origin component becomes 0, a non-finite or null aim (1, 0, 0),
// a non-finite charge 0.
template <typename Image>
void sanitize_ranged_vectors(Image& image, std::size_t origin, std::size_t aim, std::size_t charge) {
  // Offsets are in bytes, and the three floats of a vector lie 4 bytes apart. Components are
  // repaired one by one, so a bad x leaves y and z as sent.
  for (std::size_t i = 0; i < 3; ++i)
    if (!std::isfinite(packet_f32(image, origin + 4 * i))) image.put_f32(origin + 4 * i, 0.0F);
  // The sum is a double, so squaring large floats cannot overflow, and a non-finite sum means a
  // non-finite component. An aim of (0.0005, 0, 0) gives 2.5e-7 and is replaced. An aim of (0, 3,
  // 4) gives 25 and is kept as it is, not normalized.
  double len2 = 0;
  for (std::size_t i = 0; i < 3; ++i) {
    const double v = packet_f32(image, aim + 4 * i);
    len2 += v * v;
  }
  if (!std::isfinite(len2) || len2 <= 1e-6) {
    image.put_f32(aim, 1.0F);
    image.put_f32(aim + 4, 0.0F);
    image.put_f32(aim + 8, 0.0F);
  }
  if (!std::isfinite(packet_f32(image, charge))) image.put_f32(charge, 0.0F);
}

bool finite3(const std::array<float, 3>& v) {
  return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

std::array<float, 3> read3(const auto& image, std::size_t at) {
  return {packet_f32(image, at), packet_f32(image, at + 4), packet_f32(image, at + 8)};
}

// Besides marking the presentation, this asks for an animation pass. A change that concerns the
// hand alone does not need that request and uses set_hand_dirty.
void set_action_dirty(PlayerContext& c) {
  c.remote_ranged.state.ranged_presentation_dirty = true;
  c.anim_feed.animationPassRequested = 1;
}
void set_hand_dirty(PlayerContext& c) {
  c.remote_ranged.weapon.refresh_requested = true;
  c.remote_ranged.weapon.quiver_refresh_requested = true;
}

// This decides only whether a release line is written to the log. The packet is offered to the
// release queue whatever the answer.
bool is_remote_ranged_release_state(const RangedStateImage& r) {
  const std::uint8_t st = r.u8(P::kArcheryState);
  return r.u32(P::kPlayerId) != 0 && r.u32(P::kActionId) != 0 && r.u32(P::kShotId) != 0 &&
         r.u8(P::kWeaponKind) == kBow && r.u8(P::kPhase) == 1 && (st == 10 || st == 11 || st == 12);
}

// Ends a shot record (type 45 or 46): the visual lingers `linger_ms` when live.
void end_shot(RangedShotRecord& shot, double now, double linger_ms) {
  // The record stays active after its end, so a late spawn with the same projectile id is still
  // refused as a duplicate. With now at 10000 and a linger of 180, a live visual expires at 10180
  // and a missing one at 10000, while clear_ms is 12000 for both.
  shot.visual_pending = false;
  shot.ended = true;
  const bool live = shot.visual_actor != nullptr && is_live_object(shot.visual_actor);
  shot.actor_missing_at_end = !live;
  shot.presentation_ms = 0;
  shot.expire_ms = live ? now + linger_ms : now;
  shot.land_ms = shot.expire_ms;
  shot.clear_ms = now + 2000.0;
}

}  // namespace

// Tombstone of the last authoritative clear: a packet passes with a later
// server time, or the same time and a newer action id.
bool ranged_packet_tombstoned(const RangedClearGroup& clear, std::uint64_t time, std::uint32_t action) {
  // Zero means that no clear with a server time has been recorded, so there is nothing to hold
  // packets back.
  if (clear.clearServerTimeMs == 0) return false;
  // Once a clear exists, a packet without a time is refused too, since it cannot be shown to be
  // later.
  if (time == 0 || time < clear.clearServerTimeMs) return true;
  // After a clear at time 5000 with action 12, a packet at 5000 passes with action 13 but not with
  // 12 or 0. A packet at 5001 passes with any action.
  if (time == clear.clearServerTimeMs)
    return !(clear.clearActionId != 0 && action != 0 && newer(action, clear.clearActionId));
  return false;
}

// The order of the steps matters. Stale packets are dropped before anything is stored, the vectors
// are cleaned before any record copies them, and the previous state is overwritten only after it
// has been compared with the new one.
void KvoNativeMod::apply_ranged_state(std::span<const std::uint8_t> packet) {
  if (packet.size() != P::kLength) return;
  RangedStatePacket pkt;
  copy_into(pkt, packet);
  const std::uint32_t player = pkt.player_id();
  if (player == 0) return;
  auto& counters = combat.ranged_counters;
  ++counters.statesReceived;
  const std::uint8_t state = pkt.archery_state();
  const RC::StringType state_name = archery_state_name(state);
  const RC::StringType log_path = path_join(core.options.runtime_directory, u"ranged-sync.log");
  if (player == net.playerId) {
    // For the local player only phase 2, a rejection, is of interest. It updates counters, stage
    // and log, and no remote record is touched.
    if (pkt.phase() != 2) return;
    ++counters.localRejectionsReceived;
    const std::uint8_t reason = pkt.u8(P::kRejectReason);
    counters.localLastRejectReason = reason;
    combat.ranged_stage = std::string("local-rejected-") + narrow_name(state) + "-reason-" +
                          std::to_string(reason);
    if (pkt.shot_id() != 0)
      append_feature_log_line(log_path, u"stage=local-release-rejected actionId=" + num(pkt.action_id()) +
                                            u" shotId=" + num(pkt.shot_id()) + u" phase=" + state_name +
                                            u" reason=" + num(reason));
    return;
  }
  PlayerContext& c = current_player_context();
  // The player's context must be selected before this call. A packet for someone else is dropped,
  // so it cannot land in the wrong player's records.
  if (c.identity.playerId != player) return;
  const std::uint8_t kind = pkt.weapon_kind();
  const std::uint64_t time = packet_u64(pkt, P::kServerTimeMs);
  // Other weapon kinds skip the tombstone, since a ranged clear says nothing about them.
  if (ranged_kind_7_or_8(kind) && ranged_packet_tombstoned(c.ranged_clear, time, pkt.action_id())) {
    ++c.ranged_clear.tombstoneRejects;
    combat.ranged_stage = "remote-action-rejected-by-clear-tombstone";
    return;
  }
  // This is a reference to the stored packet, not a copy. Whatever is needed from the previous
  // state has to be read before the assignment further down.
  RangedStateImage& last = c.ranged_presentation.packets[kLatestRangedStateSlot];
  const std::uint32_t last_action = last.u32(P::kActionId);
  // An action id of 0 on either side cannot be ordered, so such a packet goes on to the next
  // check.
  if (last_action != 0 && pkt.action_id() != 0 && older(pkt.action_id(), last_action)) return;
  const std::uint64_t last_time = packet_u64(last, P::kServerTimeMs);
  // Within one action a packet with an earlier server time is late and dropped. Equal times pass,
  // and so does a time of 0 on either side.
  if (last_action == pkt.action_id() && last_time != 0 && time != 0 && time < last_time) return;
  sanitize_ranged_vectors(pkt, P::kOrigin, P::kAimDirection, P::kCharge);

  const std::uint16_t flags = pkt.flags();
  // These packets empty the release queue and are not offered to it, so no shot from before the
  // bow was put away stays queued.
  if (kind == kBow && (flags & 0x80) != 0 && (state == kUnequipped || state == kCancelled || pkt.phase() == 4)) {
    reset_remote_ranged_records();
  } else {
    const std::uint8_t latch = enqueue_remote_ranged_release(c, pkt);
    if (is_remote_ranged_release_state(pkt))
      append_feature_log_line(log_path, u"stage=remote-release-state player=" + num(player) + u" actionId=" +
                                            num(pkt.action_id()) + u" shotId=" + num(pkt.shot_id()) +
                                            u" phase=" + state_name + u" latch=" + num(latch));
    // Latch results 1 and 3 ask for a new presentation even when the comparison below finds no
    // change of action.
    if (latch == 1 || latch == 3) set_action_dirty(c);
  }
  apply_remote_ranged_hand_edge(player, kind, flags, pkt.u32(P::kWeaponItemId));

  // This slot holds the packet that began the current aim, with its local arrival time. State 3
  // with flag bit 2, an action id and a live phase stores it, state 4 leaves it alone, and another
  // state such as 10, another weapon or phase 2 or 4 clears it.
  RangedStateImage& aim = c.ranged_state_records.packets[kAimTransitionSlot];
  const std::uint8_t phase = pkt.phase();
  const bool live_phase = phase != 2 && phase != 4;
  if (kind == kBow && state == kAimStart && pkt.action_id() != 0 && live_phase && (flags & 2) != 0) {
    aim = pkt;
    c.ranged_state_records.receivedMs[kAimTransitionSlot] = static_cast<double>(Platform::tick_count_ms());
  } else if (aim.u32(P::kPlayerId) != 0 && !(kind == kBow && live_phase && (state == kAimStart || state == kAiming))) {
    aim.defaults();
    c.ranged_state_records.receivedMs[kAimTransitionSlot] = 0;
  }

  // Only the two lowest flag bits count as a hand change. Going from 0x01 to 0x03 gives 2 after
  // the mask and counts, while 0x01 to 0x81 gives 0 and does not.
  const bool hand_change = last.u32(P::kPlayerId) != player || last.u8(P::kWeaponKind) != kind ||
                           last.u32(P::kWeaponItemId) != pkt.u32(P::kWeaponItemId) ||
                           ((last.u16(P::kFlags) ^ flags) & 3) != 0;
  // The action start time is compared as well, so an action that starts again with the same ids
  // and state still counts as a change.
  const bool action_change = last_action != pkt.action_id() || last.u32(P::kShotId) != pkt.shot_id() ||
                             last.u8(P::kWeaponKind) != kind || last.u8(P::kArcheryState) != state ||
                             last.u8(P::kPhase) != phase ||
                             packet_u64(last, P::kActionStartMs) != packet_u64(pkt, P::kActionStartMs);
  last = pkt;
  // A hand change marks the presentation directly, without the animation pass that an action
  // change requests below.
  if (hand_change) {
    set_hand_dirty(c);
    c.remote_ranged.state.ranged_presentation_dirty = true;
  }
  if (action_change) set_action_dirty(c);
  combat.ranged_stage = "remote-state-" + narrow_name(state);
}

// A sync either describes what the player holds and does, or is a clear that wipes the ranged
// records and sets the tombstone. Unlike a state packet, it puts nothing into the release queue.
void KvoNativeMod::apply_ranged_sync(std::span<const std::uint8_t> packet) {
  if (packet.size() != S::kLength) return;
  RangedSyncPacket pkt;
  copy_into(pkt, packet);
  const std::uint32_t player = pkt.u32(S::kPlayerId);
  if (player == 0 || player == net.playerId) return;
  PlayerContext& c = current_player_context();
  if (c.identity.playerId != player) return;
  RangedSyncImage& stored = c.ranged_clear.rangedSync;
  RangedStateImage& last = c.ranged_presentation.packets[kLatestRangedStateSlot];
  const std::uint8_t kind = pkt.u8(S::kWeaponKind), state = pkt.u8(S::kArcheryState);
  const std::uint64_t time = packet_u64(pkt, S::kServerTimeMs), stored_time = packet_u64(stored, S::kServerTimeMs),
                      last_time = packet_u64(last, P::kServerTimeMs);
  const std::uint32_t action = pkt.u32(S::kActionId);
  const bool clear = pkt.is_authoritative_clear();
  // An unknown time of 0 on either side does not make a sync old, and equal times pass.
  const bool older_sync = stored_time != 0 && time != 0 && stored_time > time;
  const bool last_is_player = last.u32(P::kPlayerId) == player;
  // A clear loses against a later ranged state. With the latest state at 5200, a clear stamped
  // 5000 is ignored and the newer action stays.
  const bool clear_older = clear && last_is_player && ranged_kind_7_or_8(last.u8(P::kWeaponKind)) && time != 0 &&
                           last_time != 0 && last_time > time;
  const bool tombstoned = ranged_kind_7_or_8(kind) && ranged_packet_tombstoned(c.ranged_clear, time, action);
  // Clears are exempt, because they may carry an old action id or none. The loop below finds the
  // newest known id for them.
  const bool newer_identity = !clear && action != 0 && last_is_player && last.u32(P::kActionId) != 0 &&
                              last.u8(P::kWeaponKind) == kind && older(action, last.u32(P::kActionId));
  // This check comes first, so each sync the tombstone refuses is counted, even one that the
  // checks below would drop as well.
  if (tombstoned) {
    ++c.ranged_clear.tombstoneRejects;
    combat.ranged_stage = "remote-sync-rejected-by-clear-tombstone";
    return;
  }
  if (newer_identity) {
    combat.ranged_stage = "remote-sync-rejected-by-newer-action-identity";
    return;
  }
  if (older_sync || clear_older) return;
  sanitize_ranged_vectors(pkt, S::kOrigin, S::kAimDirection, S::kCharge);
  if (clear) {
    // The tombstone takes the newest id known from four places. With 12 in the old tombstone, 14
    // in the stored sync, 15 in the latest state and 0 in the packet it becomes 15, so at the same
    // server time only action 16 or later passes. This has to run before the stored packets are
    // overwritten.
    std::uint32_t newest = c.ranged_clear.clearActionId;
    for (std::uint32_t candidate : {stored.u32(S::kActionId), last.u32(P::kActionId), action})
      if (candidate != 0 && (newest == 0 || newer(candidate, newest))) newest = candidate;
    c.ranged_clear.clearActionId = newest;
    // The tombstone only moves forward: a late earlier clear must not reopen it.
    if (time > c.ranged_clear.clearServerTimeMs) c.ranged_clear.clearServerTimeMs = time;
    stored = pkt;
    last.defaults();
    c.ranged_state_records.packets[kAimTransitionSlot].defaults();
    c.ranged_state_records.receivedMs[kAimTransitionSlot] = 0;
    // This empties the release queue and the next call drops the release fence. Both are needed,
    // since neither function touches the other's slots.
    reset_remote_ranged_records();
    reset_ranged_packet_record();
    RemoteRangedState& r = c.remote_ranged.state;
    // The stored hand edge, its pending flag and its time go together, so that no edge from before
    // the clear is still waiting.
    c.ranged_presentation.packets[kHandEdgeSlot].defaults();
    r.hand_edge_pending = false;
    r.hand_edge_ms = 0;
    c.ranged_presentation.active = 1;  // known: nothing in hand
    c.ranged_presentation.drawn = 0;
    c.ranged_presentation.weaponKind = 0;
    r.hand_in_hand = false;
    r.hand_item_id = 0;
    r.weapon_transition_pending = false;
    r.last_release_shot = 0;
    r.last_release_start_ms = 0;
    r.last_release_marked = false;
    c.ranged_presentation.nockState = 255;
    c.ranged_presentation.arrowNocked = 0;
    c.remote_ranged.nocked_arrow.status = u"hidden";
    set_hand_dirty(c);
    set_action_dirty(c);
    // An action shown for another weapon kind is left running, because the clear speaks for ranged
    // weapons alone.
    if (ranged_kind_7_or_8(c.action_presentation.weaponKind)) {
      restore_remote_locomotion();
      c.remote_action = RemoteActionRecord{};
    }
    combat.ranged_stage = "authoritative-ranged-clear-tombstoned";
    return;
  }
  const std::uint16_t flags = pkt.u16(S::kFlags);
  // No phase is tested here, unlike in the state applier, where phase 4 also leads to this reset.
  if (kind == kBow && (flags & 0x80) != 0 && (state == kUnequipped || state == kCancelled))
    reset_remote_ranged_records();
  apply_remote_ranged_hand_edge(player, kind, flags, pkt.u32(S::kWeaponItemId));
  // The comparison is with the last stored sync, not with the latest state packet. The two packet
  // types keep separate histories, and each finds its own changes.
  const bool hand_change = stored.u32(S::kPlayerId) != player || stored.u8(S::kWeaponKind) != kind ||
                           stored.u32(S::kWeaponItemId) != pkt.u32(S::kWeaponItemId) ||
                           ((stored.u16(S::kFlags) ^ flags) & 3) != 0;
  const bool action_change = stored.u32(S::kActionId) != action || stored.u32(S::kShotId) != pkt.u32(S::kShotId) ||
                             stored.u8(S::kWeaponKind) != kind || stored.u8(S::kArcheryState) != state ||
                             packet_u64(stored, S::kActionStartMs) != packet_u64(pkt, S::kActionStartMs);
  stored = pkt;
  // Here a hand change marks just the weapon and quiver. The presentation flag follows only from
  // an action change.
  if (hand_change) set_hand_dirty(c);
  if (action_change) set_action_dirty(c);
  combat.ranged_stage = "remote-sync-" + narrow_name(state);
}

// A spawn does two jobs: it may stand in for a release state, and it fills a shot record. No actor
// is created here; the record is only marked as waiting for its visual.
void KvoNativeMod::apply_remote_ranged_projectile(std::span<const std::uint8_t> packet) {
  using R = RangedProjectilePacket;
  if (packet.size() != R::kLength) return;
  RangedProjectilePacket pkt;
  copy_into(pkt, packet);
  const std::uint32_t id = pkt.u32(R::kProjectileId), owner = pkt.u32(R::kOwnerId);
  const std::uint8_t kind = pkt.u8(R::kWeaponKind);
  if (id == 0 || owner == 0 || !ranged_kind_7_or_8(kind)) return;
  // While the local id is still 0, a shot cannot be told from the player's own, so it is
  // suppressed as well.
  if (owner == net.playerId || net.playerId == 0) {
    combat.ranged_stage = "owner-projectile-visual-suppressed";
    return;
  }
  PlayerContext& c = current_player_context();
  const std::uint32_t action = pkt.u32(R::kActionId), shot_id = pkt.u32(R::kShotId);
  // Shot ids are compared together with the owner, so equal numbers from two players do not
  // collide. Ended shots that are still active count too, which stops a late repeat from flying
  // again.
  for (const RangedShotRecord& s : c.ranged_shots) {
    if (!s.active) continue;
    if (s.projectile_id == id) {
      combat.ranged_stage = "duplicate-projectile-spawn-ignored";
      return;
    }
    if (shot_id != 0 && s.shot_id == shot_id && s.player_id == owner) {
      combat.ranged_stage = "duplicate-projectile-shot-ignored";
      return;
    }
  }
  // A shot from nowhere would be spawned and moved there: refused whole.
  const std::array<float, 3> position = read3(pkt, R::kPosition);
  // This check comes before the release and the slot are touched, so a refused packet leaves
  // neither behind.
  if (!finite3(position)) {
    ++combat.ranged_counters.projectilesRefused;
    combat.ranged_stage = "projectile-position-not-finite";
    return;
  }
  const RC::StringType log_path = path_join(core.options.runtime_directory, u"ranged-sync.log");
  append_feature_log_line(log_path, u"stage=remote-projectile-received player=" + num(owner) + u" projectileId=" +
                                        num(id) + u" actionId=" + num(action) + u" shotId=" + num(shot_id) +
                                        u" weapon=" + num(kind));
  const std::uint64_t time = packet_u64(pkt, R::kServerTimeMs);
  // A projectile shows that the shot was released, so a release is built from it and offered to
  // the queue. If the owner is not the selected player or the tombstone refuses, only this part is
  // skipped and the shot itself is still recorded.
  if (owner == c.identity.playerId && !ranged_packet_tombstoned(c.ranged_clear, time, action)) {
    const RangedStateImage& last = c.ranged_presentation.packets[kLatestRangedStateSlot];
    const RangedSyncImage& sync = c.ranged_clear.rangedSync;
    // The ammo count comes from the latest state if that is for this very shot, otherwise from the
    // last bow sync of this owner, and stays 0 if neither fits.
    std::uint16_t ammo = 0;
    if (last.u32(P::kPlayerId) == owner && last.u8(P::kWeaponKind) == kBow && last.u32(P::kShotId) == shot_id)
      ammo = last.u16(P::kAmmo);
    else if (sync.u32(S::kPlayerId) == owner && sync.u8(S::kWeaponKind) == kBow)
      ammo = sync.u16(S::kAmmo);
    RangedStatePacket release;
    if (build_recovery_state_from_remote_shot(pkt, ammo, release)) {
      const std::uint8_t latch = enqueue_remote_ranged_release(c, release);
      append_feature_log_line(log_path, u"stage=remote-release-projectile-proof player=" + num(owner) +
                                            u" actionId=" + num(action) + u" shotId=" + num(shot_id) +
                                            u" latch=" + num(latch));
      if (latch == 1 || latch == 3) {
        set_action_dirty(c);
        combat.ranged_stage = "bow-release-synthesized-from-projectile";
      }
    }
  }
  RangedShotRecord* slot = nullptr;
  for (RangedShotRecord& s : c.ranged_shots)
    if (!s.active) {
      slot = &s;
      break;
    }
  // The release was handled above, so a full table costs only the flying visual and not the
  // release.
  if (slot == nullptr) {
    combat.ranged_stage = "projectile-capacity-reached";
    return;
  }
  // This is a high-water mark, counted from 1: filling index 4 gives 5. Reusing a lower slot does
  // not reduce it.
  const auto used = static_cast<std::uint8_t>(slot - c.ranged_shots.data() + 1);
  if (used > c.remote_ranged.shot_slots_used) c.remote_ranged.shot_slots_used = used;
  // The old visual must be released before the record is replaced, because the assignment drops
  // the pointer to it.
  destroy_projectile_visual_record(*slot);
  *slot = RangedShotRecord{};
  const double now = monotonic_now_ms();
  slot->projectile_id = id;
  slot->active = true;
  slot->player_id = owner;
  slot->action_id = action;
  slot->shot_id = shot_id;
  slot->weapon_kind = kind;
  slot->update_ms = now;
  // A lifetime that is not a number gives the longest flight.
  const double lifetime_ms = static_cast<double>(packet_f32(pkt, R::kLifetimeS)) * 1000.0;
  // A lifetime of 0.1 s becomes 250 ms, 3 s stays 3000 ms, and 60 s is cut to 10000 ms.
  slot->expire_ms = now + (std::isfinite(lifetime_ms) ? std::clamp(lifetime_ms, 250.0, 10000.0) : 10000.0);
  slot->land_ms = slot->expire_ms;
  slot->origin = position;
  // The launch values keep the start of the flight. Later updates move origin and velocity and
  // leave these two alone.
  slot->launch_origin = position;
  for (std::size_t i = 0; i < 3; ++i) {
    const float v = packet_f32(pkt, R::kVelocity + 4 * i);
    slot->velocity[i] = std::isfinite(v) ? v : 0.0F;
  }
  // This is the cleaned velocity as it stands, not a unit vector, so its length is the launch
  // speed.
  slot->launch_direction = slot->velocity;
  const float gravity = packet_f32(pkt, R::kGravityZ);
  // A gravity of 0 is finite and is kept; the fallback applies only when the value is not a number
  // or is infinite.
  slot->gravity = std::isfinite(gravity) ? gravity : -735.0F;
  // The flag leaves the spawning to the presentation. end_shot takes it back, so a shot that ends
  // early is no longer waiting for a visual.
  slot->visual_pending = true;
  ++combat.ranged_counters.projectilesAccepted;
  combat.ranged_stage = "projectile-spawn-pending";
}

void KvoNativeMod::apply_ranged_projectile_update(std::span<const std::uint8_t> packet) {
  using U = RangedProjectileUpdatePacket;
  if (packet.size() != U::kLength) return;
  RangedProjectileUpdatePacket pkt;
  copy_into(pkt, packet);
  RangedShotRecord* shot = find_active_ranged_projectile(pkt.u32(U::kProjectileId));
  // An ended shot takes no more updates, so its lingering visual is not moved away from where it
  // ended.
  if (shot == nullptr || shot->ended) return;
  const std::uint32_t sequence = pkt.u32(U::kSequence);
  // Updates may arrive twice or out of order. After sequence 7, another 7 or a 6 is dropped, and
  // once 9 is in, 8 comes too late.
  if (sequence <= shot->sequence) return;
  shot->sequence = sequence;
  shot->update_ms = monotonic_now_ms();
  // Each component is taken on its own. A position of (100, NaN, 50) moves x and z and keeps the
  // old y.
  for (std::size_t i = 0; i < 3; ++i) {
    const float p = packet_f32(pkt, U::kPosition + 4 * i), v = packet_f32(pkt, U::kVelocity + 4 * i);
    if (std::isfinite(p)) shot->origin[i] = p;
    if (std::isfinite(v)) shot->velocity[i] = v;
  }
  ++combat.ranged_counters.projectileUpdates;
}

void KvoNativeMod::apply_ranged_projectile_end(std::span<const std::uint8_t> packet) {
  using E = RangedProjectileEndPacket;
  if (packet.size() != E::kLength) return;
  RangedProjectileEndPacket pkt;
  copy_into(pkt, packet);
  RangedShotRecord* shot = find_active_ranged_projectile(pkt.u32(E::kProjectileId));
  if (shot == nullptr) return;
  // An end packet carries no point to move to here, so the visual lingers 180 ms at its last known
  // origin, against 220 ms after an impact.
  end_shot(*shot, monotonic_now_ms(), 180.0);
  ++combat.ranged_counters.projectileEnds;
}

void KvoNativeMod::apply_ranged_impact(std::span<const std::uint8_t> packet) {
  using I = RangedImpactPacket;
  using H = RangedHitResultPacket;
  if (packet.size() != I::kLength) return;
  RangedImpactPacket pkt;
  copy_into(pkt, packet);
  ++combat.ranged_counters.impacts;
  const std::uint32_t id = pkt.u32(I::kProjectileId), owner = pkt.u32(I::kOwnerId),
                      struck = pkt.u32(I::kStruckId);
  const std::array<float, 3> point = read3(pkt, I::kImpactPoint);
  // The shot has to be found before the selection below changes, because the lookup searches the
  // records of the currently selected player.
  if (RangedShotRecord* shot = find_active_ranged_projectile(id)) {
    // The shot ends either way; it moves only to a point it can be shown at.
    if (finite3(point)) shot->origin = point;
    end_shot(*shot, monotonic_now_ms(), 220.0);
  }
  const std::uint32_t local = net.playerId;
  // The struck player comes first, then the owner, and the local player is never selected. With
  // local id 1, owner 2 hitting 1 selects 2, owner 1 hitting 3 selects 3, and owner 1 hitting
  // nobody clears the selection. The choice remains in place after this call.
  if (struck != 0 && struck != local) {
    select_player_context(struck, true);
  } else if (owner != 0 && owner != local) {
    select_player_context(owner, true);
  } else {
    clear_player_context_selection();
  }
  const std::uint8_t impact_kind = pkt.u8(I::kImpactKind);
  const float damage = packet_f32(pkt, I::kDamage);
  // A player impact without positive, finite damage still ends the shot and counts as an impact,
  // but no hit is built from it.
  if (impact_kind == 1 && struck != 0 && std::isfinite(damage) && damage > 0.0F) {
    RangedHitResultPacket hit;
    hit.put_u32(H::kAttackerId, owner);
    hit.put_u32(H::kTargetId, struck);
    // The top two bits are replaced by 01, so projectile 5 gives 0x40000005. The result is never 0
    // and always lies between 0x40000000 and 0x7FFFFFFF.
    hit.put_u32(H::kHitId, (id & 0x3FFFFFFFU) | 0x40000000U);
    hit.put_u32(H::kRequestId, pkt.u32(I::kHitSerial));
    hit.put_u64(H::kServerTimeMs, packet_u64(pkt, I::kServerTimeMs));
    hit.put_u8(H::kResult, 1);
    hit.put_f32(H::kDamage, damage);
    hit.put_f32(H::kHealthAfter, packet_f32(pkt, I::kHealthAfter));
    hit.put_f32(H::kMaxHealth, packet_f32(pkt, I::kMaxHealth));
    hit.put_u16(H::kFlags, (pkt.u8(I::kFlags) & 1) != 0 ? 3 : 2);
    hit.put_u32(H::kReactionDurationMs, 1633);
    for (std::size_t i = 0; i < 3; ++i) hit.put_f32(H::kImpactLocation + 4 * i, point[i]);
    // The knockback vector is the reversed horizontal shot direction at unit length: (3, 4) gives
    // (-0.6, -0.8). For a shot that is nearly vertical the length is too small to divide by, and
    // the packet keeps its default direction.
    const double dx = packet_f32(pkt, I::kShotDirection), dy = packet_f32(pkt, I::kShotDirection + 4);
    const double len = std::sqrt(dx * dx + dy * dy);
    if (std::isfinite(len) && len > 0.001) {
      hit.put_f32(H::kKnockbackDirection, static_cast<float>(-dx / len));
      hit.put_f32(H::kKnockbackDirection + 4, static_cast<float>(-dy / len));
    }
    hit.put_f32(H::kKnockbackDistance, 48.0F);
    // The hit is handed on only after the context has been chosen above, so the applier runs with
    // that selection.
    hand_on_ranged_hit(hit);
  }
  combat.ranged_stage = impact_kind == 1 ? "authoritative-player-impact" : "authoritative-world-impact";
}

// The hit built from a player impact goes through the hit result applier as
// the server's own would; the last one is kept for the debug files.
void KvoNativeMod::hand_on_ranged_hit(const RangedHitResultPacket& hit) {
  ++combat.ranged_counters.hitsHandedOn;
  // The copy is taken before the applier runs, so the record shows the hit as it was handed on.
  combat.ranged_counters.last_hit = hit;
  apply_hit_result(hit.bytes);
}

RangedShotRecord* KvoNativeMod::find_active_ranged_projectile(std::uint32_t projectile_id) {
  // Id 0 never names a shot. Otherwise ended shots are found as well while they are active, and
  // callers that care must test the ended flag themselves. The pointer leads into the selected
  // player's own array and must not be kept once that slot may be reused.
  if (projectile_id == 0) return nullptr;
  for (RangedShotRecord& s : current_player_context().ranged_shots)
    if (s.active && s.projectile_id == projectile_id) return &s;
  return nullptr;
}

// The queue's packets and its counters are reset together, so the count never refers to emptied
// slots. The release fence is not part of this and survives the call.
void KvoNativeMod::reset_remote_ranged_records() {
  PlayerContext& c = current_player_context();
  for (std::size_t i = 0; i < kReleaseQueueCapacity; ++i) {
    c.ranged_state_records.packets[kReleaseQueueFirstSlot + i].defaults();
    c.ranged_state_records.receivedMs[kReleaseQueueFirstSlot + i] = 0;
  }
  RemoteRangedState& r = c.remote_ranged.state;
  r.release_queue_count = 0;
  r.release_queue_last_shot = 0;
  r.release_queue_committed_shot = 0;
  r.release_queue_dropped = 0;
}

// The fence packet, its arrival time and its deadline belong together. The authoritative clear
// drops them along with the queue, while the 0x80 resets clear the queue alone.
void KvoNativeMod::reset_ranged_packet_record() {
  PlayerContext& c = current_player_context();
  c.ranged_state_records.packets[kReleaseFenceSlot].defaults();
  c.ranged_state_records.receivedMs[kReleaseFenceSlot] = 0;
  c.remote_ranged.state.release_fence_deadline_ms = 0;
}

}  // namespace Brask
