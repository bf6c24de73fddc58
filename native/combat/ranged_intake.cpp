// The pure half of the remote ranged intake: the bow release queue and the
// recovery state made from a remote projectile packet.
#include <cmath>
#include <cstdint>

#include "native/combat/remote_ranged_records.h"
#include "native/combat/spell_records.h"
#include "native/core/player_context.h"

namespace Brask {

namespace {

using P = RangedStatePacket;

// The phase value a packet must carry to be queued, and the one given to recovery states built
// here.
constexpr std::uint8_t kStatusAccepted = 1;
constexpr std::uint8_t kBow = 7;

bool is_release_or_recovery(std::uint8_t state) {
  return state == static_cast<std::uint8_t>(ArcheryState::kRelease) ||
         state == static_cast<std::uint8_t>(ArcheryState::kQuickRelease) ||
         state == static_cast<std::uint8_t>(ArcheryState::kRecovery);
}

// Keeps NaN and infinity from a remote packet out of the origin that is stored for later use.
float finite_or_zero(float v) { return std::isfinite(v) ? v : 0.0F; }

}  // namespace

// Returns 0 for a record that is not an accepted bow release, 1 when queued, 2 for a shot that is
// not newer than the last one queued, and 3 when queued at the cost of the oldest. The queue is a
// run of slots in the player's packet array with the oldest first, and the nocked arrow code reads
// that first slot.
std::uint8_t enqueue_remote_ranged_release(PlayerContext& queue, const RangedStateImage& record) {
  const std::uint32_t shot = record.u32(P::kShotId);
  if (record.u32(P::kPlayerId) == 0 || record.u32(P::kActionId) == 0 || shot == 0 ||
      record.u8(P::kWeaponKind) != kBow || record.u8(P::kPhase) != kStatusAccepted ||
      !is_release_or_recovery(record.u8(P::kArcheryState)))
    return 0;
  // A last shot of 0 means nothing was queued yet, so any shot is taken. Otherwise, after
  // 0xFFFFFFFF shot 1 differs by +2 and is newer, while a repeat differs by 0 and is refused.
  RemoteRangedState& q = queue.remote_ranged.state;
  // Shot ids wrap: only a positive signed difference is newer.
  if (q.release_queue_last_shot != 0 && static_cast<std::int32_t>(shot - q.release_queue_last_shot) < 1) return 2;
  // Kept apart from the slots, so a repeated packet is still refused after its release has left
  // the queue.
  q.release_queue_last_shot = shot;
  auto& slots = queue.ranged_state_records.packets;
  if (q.release_queue_count < kReleaseQueueCapacity) {
    slots[kReleaseQueueFirstSlot + q.release_queue_count] = record;
    ++q.release_queue_count;
    return 1;
  }
  // A full queue moves down one place and gives up its oldest record: A, B, C with D arriving
  // becomes B, C, D. The count stays at capacity and the loss is counted.
  for (std::size_t i = 0; i + 1 < kReleaseQueueCapacity; ++i)
    slots[kReleaseQueueFirstSlot + i] = slots[kReleaseQueueFirstSlot + i + 1];
  slots[kReleaseQueueFirstSlot + kReleaseQueueCapacity - 1] = record;
  q.release_queue_count = static_cast<std::uint8_t>(kReleaseQueueCapacity);
  ++q.release_queue_dropped;
  return 3;
}

// Makes the state packet a bow shot would have had in recovery, for a shot known from its
// projectile. On false, out has not been touched; on true it is rewritten from its defaults, so
// nothing of its earlier content remains.
bool build_recovery_state_from_remote_shot(const RangedProjectilePacket& packet, std::uint16_t marker,
                                           RangedStatePacket& out) {
  using R = RangedProjectilePacket;
  const std::uint32_t player = packet.u32(R::kOwnerId), action = packet.u32(R::kActionId),
                      shot = packet.u32(R::kShotId);
  if (player == 0 || action == 0 || shot == 0 || packet.u8(R::kWeaponKind) != kBow) return false;
  out.defaults();
  const std::uint64_t time = packet_u64(packet, R::kServerTimeMs);
  out.put_u32(P::kPlayerId, player);
  out.put_u32(P::kActionId, action);
  out.put_u32(P::kShotId, shot);
  out.put_u64(P::kServerTimeMs, time);
  // A projectile carries one time, which serves as both stamps, so the action starts at the very
  // moment of the packet.
  out.put_u64(P::kActionStartMs, time);
  out.put_u8(P::kWeaponKind, kBow);
  out.put_u8(P::kArcheryState, static_cast<std::uint8_t>(ArcheryState::kRecovery));
  out.put_u8(P::kPhase, kStatusAccepted);
  out.put_u8(P::kPresentationByte, packet.u8(R::kPresentationByte));
  // Bits 2 to 5 come from the projectile (mask 60), bits 0, 1, 6 and 7 are forced on (195) and
  // higher bits are dropped: 4 becomes 199 and 0 becomes 195. Bits 0 and 1 are the ones the hand
  // checks read as in hand and drawn.
  out.put_u16(P::kFlags, static_cast<std::uint16_t>((packet.u16(R::kFlags) & 60U) | 195U));
  out.put_u32(P::kWeaponItemId, packet.u32(R::kWeaponItemId));
  out.put_u32(P::kTargetPlayerId, packet.u32(R::kTargetPlayerId));
  // The caller's marker takes the ammo field, which the bow shot lookup reads as an arrow being
  // nocked when it is not zero.
  out.put_u16(P::kAmmo, marker);
  float v[3];
  for (std::size_t i = 0; i < 3; ++i) {
    out.put_f32(P::kOrigin + 4 * i, finite_or_zero(packet_f32(packet, R::kPosition + 4 * i)));
    v[i] = packet_f32(packet, R::kVelocity + 4 * i);
  }
  // Squares are summed in double, where even the largest float components do not overflow.
  const double len2 = static_cast<double>(v[0]) * v[0] + static_cast<double>(v[1]) * v[1] +
                      static_cast<double>(v[2]) * v[2];
  // One NaN or infinite component makes the sum non-finite, and a near-zero velocity has no
  // direction; in both cases the aim keeps its default. A velocity of (3000, 0, 4000) has length
  // 5000 and gives (0.6, 0, 0.8).
  if (std::isfinite(len2) && len2 > 0.000001) {
    const double len = std::sqrt(len2);
    for (std::size_t i = 0; i < 3; ++i) out.put_f32(P::kAimDirection + 4 * i, static_cast<float>(v[i] / len));
  }
  out.put_f32(P::kCharge, 0.0F);
  return true;
}

// Picks one source for the hand and records which: 1 the equipment sync, 2 the latest state
// packet, 3 the separately known hand. A packet source must belong to this player and name a
// ranged weapon, and it is passed over if its kind contradicts a known hand. With a known hand of
// 8, a sync of 7 and a state of 8, source 2 wins.
RemoteRangedHandState resolve_remote_ranged_hand_state(std::uint32_t player_id, const RangedSyncImage& equipment,
                                                       const RangedStateImage& latest, bool hand_state_known,
                                                       std::uint8_t hand_weapon_kind, bool hand_in_hand,
                                                       bool hand_drawn, std::uint32_t hand_item_id) {
  using E = RangedSyncPacket;
  const auto ranged = [](std::uint8_t kind) { return kind == 7 || kind == 8; };
  const std::uint8_t e_kind = equipment.u8(E::kWeaponKind), s_kind = latest.u8(P::kWeaponKind);
  const bool e_ok = player_id != 0 && equipment.u32(E::kPlayerId) == player_id && ranged(e_kind);
  const bool s_ok = player_id != 0 && latest.u32(P::kPlayerId) == player_id && ranged(s_kind) &&
                    latest.u8(P::kPhase) != 2;
  const bool h_known = hand_state_known && ranged(hand_weapon_kind);
  RemoteRangedHandState out;
  if (e_ok && (!h_known || e_kind == hand_weapon_kind)) {
    out = {e_kind, equipment.u16(E::kFlags), equipment.u32(E::kWeaponItemId),
           packet_u64(equipment, E::kServerTimeMs), 1, true};
    // The state packet may fill in a missing item id, but only when it speaks of the same weapon
    // kind.
    if (out.item_id == 0 && s_ok && s_kind == e_kind) out.item_id = latest.u32(P::kWeaponItemId);
  } else if (s_ok && (!h_known || s_kind == hand_weapon_kind)) {
    out = {s_kind, latest.u16(P::kFlags), latest.u32(P::kWeaponItemId), packet_u64(latest, P::kServerTimeMs), 2, true};
  } else if (h_known) {
    const std::uint16_t flags = static_cast<std::uint16_t>((hand_in_hand ? 1U : 0U) | (hand_in_hand && hand_drawn ? 2U : 0U));
    out = {hand_weapon_kind, flags, hand_item_id, 0, 3, true};
  } else {
    return out;
  }
  if (h_known && out.weapon_kind == hand_weapon_kind) {
    // The known hand overrules the packet on the two lowest bits and leaves the others: flags 0x41
    // with the weapon in hand and drawn become 0x43.
    out.flags = static_cast<std::uint16_t>((out.flags & ~3U) | (hand_in_hand ? 1U : 0U) | (hand_drawn ? 2U : 0U));
    if (out.item_id == 0) out.item_id = hand_item_id;
  }
  return out;
}

// Both context wrappers must pass the same packets and hand fields, or their answers about one
// player could differ.
RemoteRangedHandState resolve_context_hand_state(const PlayerContext& c) {
  return resolve_remote_ranged_hand_state(c.identity.playerId, c.ranged_clear.rangedSync,
                                          c.ranged_presentation.packets[kLatestRangedStateSlot],
                                          c.ranged_presentation.active != 0, c.ranged_presentation.weaponKind,
                                          c.remote_ranged.state.hand_in_hand, c.ranged_presentation.drawn != 0,
                                          c.remote_ranged.state.hand_item_id);
}

// A known ranged hand always yields a state, and without one either ranged
// source of this player does, whatever its kind.
bool remote_ranged_hand_state_known(std::uint32_t player_id, const RangedSyncImage& equipment,
                                    const RangedStateImage& latest, bool hand_state_known,
                                    std::uint8_t hand_weapon_kind) {
  using E = RangedSyncPacket;
  const auto ranged = [](std::uint8_t kind) { return kind == 7 || kind == 8; };
  // This holds even for player id 0, because the resolver's third source does not look at the id.
  if (hand_state_known && ranged(hand_weapon_kind)) return true;
  if (player_id == 0) return false;
  // Weapon kinds need no comparison here: without a known ranged hand the resolver has nothing for
  // a packet to contradict.
  return (equipment.u32(E::kPlayerId) == player_id && ranged(equipment.u8(E::kWeaponKind))) ||
         (latest.u32(P::kPlayerId) == player_id && ranged(latest.u8(P::kWeaponKind)) && latest.u8(P::kPhase) != 2);
}

// Gives the same answer as the valid field of resolve_context_hand_state without building the
// state, so a change to the resolver's conditions must be made in both.
bool context_hand_state_known(const PlayerContext& c) {
  return remote_ranged_hand_state_known(c.identity.playerId, c.ranged_clear.rangedSync,
                                        c.ranged_presentation.packets[kLatestRangedStateSlot],
                                        c.ranged_presentation.active != 0, c.ranged_presentation.weaponKind);
}

// The fence slot names the release being guarded and must hold a bow action of this very player.
// The window is then open while that shot's attack is still pending, however long that takes, or
// else until the deadline.
bool is_remote_bow_release_window_open(const PlayerContext& context, std::uint64_t now_ms) {
  const RangedStateImage& fence = context.ranged_state_records.packets[kReleaseFenceSlot];
  const std::uint32_t player = context.identity.playerId;
  if (player == 0 || fence.u32(P::kPlayerId) != player || fence.u32(P::kActionId) == 0 ||
      fence.u8(P::kWeaponKind) != kBow)
    return false;
  const auto& shown = context.action_presentation;
  const RemoteActionRecord& action = context.remote_action;
  // The attack id is matched with the fence's shot id, so a pending visual of another shot does
  // not hold the window open.
  if (shown.visualPending != 0 && shown.actionType == static_cast<std::uint8_t>(ActionType::kAttack) &&
      !action.visual_looping && shown.weaponKind == kBow && action.attack_id == fence.u32(P::kShotId))
    return true;
  const std::uint64_t deadline = context.remote_ranged.state.release_fence_deadline_ms;
  // A deadline of 0 means none is set, and the deadline itself is already outside: with 5000, the
  // window is open at 4999 and closed at 5000.
  return deadline != 0 && now_ms < deadline;
}

}  // namespace Brask
