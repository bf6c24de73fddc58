/*
 * Checks the functions that turn a remote archer's ranged packets into stored state: the bow
 * release queue, the recovery state built from a projectile packet, the window held open by the
 * release fence, and the choice of the source that names the weapon in hand. The tests fill packet
 * images field by field, pass them to one function and read back its result code, the returned
 * record or the slots it wrote in a PlayerContext. Times are passed in as plain numbers, so no
 * clock takes part. The table-driven tests build a fresh context or fresh images per row, so no
 * row inherits state from the one before.
 */
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>

#include <gtest/gtest.h>

#include "native/combat/remote_ranged_records.h"
#include "native/core/player_context.h"

namespace Brask {
namespace {

using P = RangedStatePacket;

// The defaults make a record the queue accepts as long as the shot id is not zero, so a case
// changes just the argument it is about. The status argument goes into the kPhase byte, where 2
// marks a refused state.
RangedStatePacket release_state(std::uint32_t shot, std::uint8_t state = 10, std::uint8_t kind = 7,
                                std::uint8_t status = 1) {
  RangedStatePacket r;
  r.put_u32(P::kPlayerId, 5);
  r.put_u32(P::kActionId, 40);
  r.put_u32(P::kShotId, shot);
  r.put_u8(P::kWeaponKind, kind);
  r.put_u8(P::kArcheryState, state);
  r.put_u8(P::kPhase, status);
  return r;
}

// Index 0 is the oldest entry, because the queue lies in consecutive packet slots from
// kReleaseQueueFirstSlot on.
std::uint32_t queued_shot(const PlayerContext& c, std::size_t i) {
  return c.ranged_state_records.packets[kReleaseQueueFirstSlot + i].u32(P::kShotId);
}

// A burst of five releases within one tick must keep the newest four in order.
TEST(RangedReleaseQueue, FullQueueDropsTheOldestAndKeepsOrder) {
  auto c = std::make_unique<PlayerContext>();
  for (std::uint32_t shot = 1; shot <= 4; ++shot) EXPECT_EQ(enqueue_remote_ranged_release(*c, release_state(shot)), 1);
  // Result 3 means queued at the cost of the oldest entry. With shots 1 to 4 stored, shot 5 pushes
  // out shot 1 and the slots then hold 2, 3, 4 and 5, hence i + 2 in the loop below.
  EXPECT_EQ(enqueue_remote_ranged_release(*c, release_state(5)), 3);
  EXPECT_EQ(c->remote_ranged.state.release_queue_count, 4);
  EXPECT_EQ(c->remote_ranged.state.release_queue_dropped, 1u);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(queued_shot(*c, i), i + 2);
  // The neighbouring slots (aim transition, fence) are not queue storage.
  EXPECT_EQ(c->ranged_state_records.packets[kAimTransitionSlot].u32(P::kShotId), 0u);
  EXPECT_EQ(c->ranged_state_records.packets[kReleaseFenceSlot].u32(P::kShotId), 0u);
}

// Stale shots, across the 32-bit wrap too, and states that are not bow releases are refused.
TEST(RangedReleaseQueue, RefusesStaleAndForeignStates) {
  struct Case {
    const char* what;
    // Copied into release_queue_last_shot, the shot id that decides whether a record is stale.
    std::uint32_t last;
    RangedStatePacket record;
    // 0 is a record the queue does not take at all, 1 a queued one and 2 a stale one.
    std::uint8_t result;
  };
  // Shot ids are compared modulo 2^32. From 0xFFFFFFF0 to 3 the distance is 19, so shot 3 counts
  // as newer although its number is smaller; the other way round it is -19 and the shot is stale.
  // A zero shot id gives 0, not 2, even though the last shot is zero as well.
  const Case cases[] = {
      {"same shot again", 9, release_state(9), 2},
      {"older shot", 9, release_state(8), 2},
      {"newer shot across the wrap", 0xFFFFFFF0u, release_state(3), 1},
      {"older shot across the wrap", 3, release_state(0xFFFFFFF0u), 2},
      {"crossbow release", 0, release_state(1, 10, 8), 0},
      {"rejected status", 0, release_state(1, 10, 7, 2), 0},
      {"aiming is not a release", 0, release_state(1, 4), 0},
      {"recovery is queued", 0, release_state(1, 12), 1},
      {"no shot id", 0, release_state(0), 0},
  };
  for (const Case& tc : cases) {
    auto c = std::make_unique<PlayerContext>();
    c->remote_ranged.state.release_queue_last_shot = tc.last;
    EXPECT_EQ(enqueue_remote_ranged_release(*c, tc.record), tc.result) << tc.what;
    // Stale and foreign records must leave the queue empty, so the count is checked along with the
    // result code.
    EXPECT_EQ(c->remote_ranged.state.release_queue_count, tc.result == 1 ? 1 : 0) << tc.what;
  }
}

// Builds a projectile packet with two awkward fields: a NaN in the second position coordinate and
// every flag bit set. The caller picks the velocity, from which the aim direction is derived.
RangedProjectilePacket shot_packet(std::uint32_t shot, float vx, float vy, float vz) {
  using R = RangedProjectilePacket;
  RangedProjectilePacket p;
  p.put_u32(R::kOwnerId, 5);
  p.put_u32(R::kActionId, 40);
  p.put_u32(R::kShotId, shot);
  p.put_u64(R::kServerTimeMs, 123456789012ull);
  p.put_u8(R::kWeaponKind, 7);
  p.put_u8(R::kPresentationByte, 3);
  p.put_u16(R::kFlags, 0xFFFF);
  p.put_u32(R::kWeaponItemId, 77);
  p.put_u32(R::kTargetPlayerId, 9);
  p.put_f32(R::kPosition, 10.0F);
  p.put_f32(R::kPosition + 4, std::numeric_limits<float>::quiet_NaN());
  p.put_f32(R::kPosition + 8, 30.0F);
  p.put_f32(R::kVelocity, vx);
  p.put_f32(R::kVelocity + 4, vy);
  p.put_f32(R::kVelocity + 8, vz);
  return p;
}

TEST(RecoveryFromRemoteShot, BuildsABowRecoveryStateWithSanitisedVectors) {
  RangedStatePacket out;
  // The velocity (0, 300, 400) has length 500, so the aim direction must come out as (0, 0.6,
  // 0.8). The argument 2 is the ammo count that reappears in kAmmo.
  ASSERT_TRUE(build_recovery_state_from_remote_shot(shot_packet(8, 0.0F, 300.0F, 400.0F), 2, out));
  EXPECT_EQ(out.u32(P::kPlayerId), 5u);
  EXPECT_EQ(out.u32(P::kShotId), 8u);
  EXPECT_EQ(packet_u64(out, P::kServerTimeMs), 123456789012ull);
  EXPECT_EQ(packet_u64(out, P::kActionStartMs), 123456789012ull);
  EXPECT_EQ(out.archery_state(), 12);
  EXPECT_EQ(out.phase(), 1);
  // Of the shot's flags only the bits in 60 are kept and 195 is always added. With 0xFFFF as input
  // that is 60 | 195 = 255.
  EXPECT_EQ(out.flags(), (0xFFFF & 60) | 195);
  EXPECT_EQ(out.u16(P::kAmmo), 2);
  EXPECT_EQ(out.u32(P::kTargetPlayerId), 9u);
  EXPECT_EQ(packet_f32(out, P::kOrigin + 4), 0.0F);  // the NaN coordinate
  EXPECT_FLOAT_EQ(packet_f32(out, P::kAimDirection + 4), 0.6F);
  EXPECT_FLOAT_EQ(packet_f32(out, P::kAimDirection + 8), 0.8F);
}

TEST(RecoveryFromRemoteShot, RefusesOrKeepsTheDefaultAim) {
  RangedStatePacket out;
  out.put_u32(P::kShotId, 99);
  EXPECT_FALSE(build_recovery_state_from_remote_shot(shot_packet(0, 1, 0, 0), 0, out));
  EXPECT_EQ(out.u32(P::kShotId), 99u) << "a refused shot leaves the record untouched";
  const float inf = std::numeric_limits<float>::infinity();
  // A zero velocity has no direction and an infinite one cannot be normalised. Both shots are
  // still accepted, with the aim falling back to the X axis.
  for (const auto& v : {std::array<float, 3>{0, 0, 0}, std::array<float, 3>{inf, 0, 0}}) {
    ASSERT_TRUE(build_recovery_state_from_remote_shot(shot_packet(4, v[0], v[1], v[2]), 0, out));
    EXPECT_EQ(packet_f32(out, P::kAimDirection), 1.0F);
    EXPECT_EQ(packet_f32(out, P::kAimDirection + 4), 0.0F);
  }
}

}  // namespace
}  // namespace Brask

namespace Brask {
namespace {

// The fence holds a bow release only while it plays or until its deadline.
TEST(BowReleaseWindow, OpenWhileTheFencedReleasePlaysOrBeforeItsDeadline) {
  struct Case {
    const char* what;
    std::uint32_t fence_player;
    std::uint8_t fence_kind;
    bool playing;
    bool looping;
    std::uint32_t playing_shot;
    std::uint64_t deadline;
    std::uint64_t now;
    bool open;
  };
  // A deadline of 0 means there is none, and the deadline itself is already outside: 1499 is open
  // against 1500, while 1500 is closed. In the last two rows the fenced shot 8 plays and the
  // deadline is ahead, so the player or weapon kind of the fence alone closes the window.
  const Case cases[] = {
      {"the fenced release plays", 5, 7, true, false, 8, 0, 1000, true},
      {"another shot plays, no deadline", 5, 7, true, false, 9, 0, 1000, false},
      {"a looping pose is no release", 5, 7, true, true, 8, 0, 1000, false},
      {"before the deadline", 5, 7, false, false, 0, 1500, 1499, true},
      {"at the deadline", 5, 7, false, false, 0, 1500, 1500, false},
      {"another player's fence", 6, 7, true, false, 8, 1500, 1000, false},
      {"a crossbow fence", 5, 8, true, false, 8, 1500, 1000, false},
  };
  for (const Case& tc : cases) {
    auto c = std::make_unique<PlayerContext>();
    c->identity.playerId = 5;
    RangedStateImage& fence = c->ranged_state_records.packets[kReleaseFenceSlot];
    fence.put_u32(P::kPlayerId, tc.fence_player);
    fence.put_u32(P::kActionId, 40);
    fence.put_u32(P::kShotId, 8);
    fence.put_u8(P::kWeaponKind, tc.fence_kind);
    // A visual that is merely pending counts as playing, so visualActive can stay zero here.
    c->action_presentation.visualPending = tc.playing ? 1 : 0;
    c->action_presentation.actionType = 3;
    c->action_presentation.weaponKind = 7;
    c->remote_action.visual_looping = tc.looping;
    c->remote_action.attack_id = tc.playing_shot;
    c->remote_ranged.state.release_fence_deadline_ms = tc.deadline;
    EXPECT_EQ(is_remote_bow_release_window_open(*c, tc.now), tc.open) << tc.what;
  }
}

}  // namespace
}  // namespace Brask

namespace Brask {
namespace {

// Which source names the remote bow or crossbow, and the hand edge's word on in-hand and drawn.
TEST(RemoteRangedHandState, PicksTheSourceThatAgreesWithTheHand) {
  using E = RangedSyncPacket;
  struct Source {
    std::uint32_t player;
    std::uint8_t kind;
    std::uint16_t flags;
    std::uint32_t item;
    // Goes into the state record only; the equipment record is filled without it.
    std::uint8_t status;
  };
  struct Hand {
    bool known;
    std::uint8_t kind;
    bool in_hand, drawn;
    std::uint32_t item;
  };
  struct Case {
    const char* what;
    Source equipment, latest;
    Hand hand;
    bool valid;
    // Source 1 is the equipment record, 2 the latest state and 3 the hand edge.
    std::uint8_t source, kind;
    std::uint16_t flags;
    std::uint32_t item;
  };
  // A known hand edge overrides bits 0 and 1 of the chosen source's flags and leaves the others:
  // 0x80 with a drawn bow in hand becomes 0x83, and 0x83 with an empty hand becomes 0x80. A zero
  // item id is filled from another source that agrees on the weapon, as with 22 and 33.
  const Case cases[] = {
      {"the equipment record", {5, 7, 0x83, 11, 0}, {0, 0, 0, 0, 0}, {false, 0, false, false, 0}, true, 1, 7, 0x83, 11},
      {"its missing item from the state", {5, 7, 0x81, 0, 0}, {5, 7, 0, 22, 1}, {false, 0, false, false, 0}, true, 1, 7, 0x81, 22},
      {"the state when the record is another kind than the hand",
       {5, 8, 0x83, 11, 0}, {5, 7, 0x80, 0, 1}, {true, 7, true, true, 33}, true, 2, 7, 0x83, 33},
      {"the hand edge when nothing agrees", {5, 8, 3, 11, 0}, {5, 8, 3, 22, 1}, {true, 7, true, false, 33}, true, 3, 7, 1, 33},
      {"the hand's in-hand bit wins", {5, 7, 0x83, 11, 0}, {0, 0, 0, 0, 0}, {true, 7, false, false, 0}, true, 1, 7, 0x80, 11},
      {"a rejected state and another player's record", {6, 7, 3, 11, 0}, {5, 7, 3, 22, 2}, {false, 0, false, false, 0}, false, 0, 0, 0, 0},
  };
  for (const Case& tc : cases) {
    RangedSyncImage equipment;
    equipment.put_u32(E::kPlayerId, tc.equipment.player);
    equipment.put_u8(E::kWeaponKind, tc.equipment.kind);
    equipment.put_u16(E::kFlags, tc.equipment.flags);
    equipment.put_u32(E::kWeaponItemId, tc.equipment.item);
    RangedStateImage latest;
    latest.put_u32(P::kPlayerId, tc.latest.player);
    latest.put_u8(P::kWeaponKind, tc.latest.kind);
    latest.put_u16(P::kFlags, tc.latest.flags);
    latest.put_u32(P::kWeaponItemId, tc.latest.item);
    latest.put_u8(P::kPhase, tc.latest.status);
    const RemoteRangedHandState got = resolve_remote_ranged_hand_state(
        5, equipment, latest, tc.hand.known, tc.hand.kind, tc.hand.in_hand, tc.hand.drawn, tc.hand.item);
    EXPECT_EQ(got.valid, tc.valid) << tc.what;
    // Without a valid source the remaining fields carry no meaning for the test, so they are not
    // compared.
    if (!tc.valid) continue;
    EXPECT_EQ(got.source, tc.source) << tc.what;
    EXPECT_EQ(got.weapon_kind, tc.kind) << tc.what;
    EXPECT_EQ(got.flags, tc.flags) << tc.what;
    EXPECT_EQ(got.item_id, tc.item) << tc.what;
  }
}

// The cheap validity answer agrees with the full resolution on every mix of
// player, kinds, rejected state and hand edge.
TEST(RemoteRangedHandState, KnownAgreesWithTheFullResolution) {
  using E = RangedSyncPacket;
  const std::uint32_t players[] = {0, 5, 6};
  // 7 and 8 are the ranged kinds; 0 and 9 lie on either side of them and must not count.
  const std::uint8_t kinds[] = {0, 7, 8, 9};
  // The loops cover 4608 combinations, among them a self id of 0 meeting records whose player id
  // is 0 as well.
  for (std::uint32_t self : {0u, 5u})
    for (std::uint32_t ep : players)
      for (std::uint8_t ek : kinds)
        for (std::uint32_t sp : players)
          for (std::uint8_t sk : kinds)
            for (std::uint8_t phase : {1, 2})
              for (bool known : {false, true})
                for (std::uint8_t hk : kinds) {
                  RangedSyncImage equipment;
                  equipment.put_u32(E::kPlayerId, ep);
                  equipment.put_u8(E::kWeaponKind, ek);
                  RangedStateImage latest;
                  latest.put_u32(P::kPlayerId, sp);
                  latest.put_u8(P::kWeaponKind, sk);
                  latest.put_u8(P::kPhase, phase);
                  // In-hand, drawn and item are fixed because the short form does not take them:
                  // validity must not depend on them.
                  const bool full =
                      resolve_remote_ranged_hand_state(self, equipment, latest, known, hk, true, false, 0).valid;
                  ASSERT_EQ(remote_ranged_hand_state_known(self, equipment, latest, known, hk), full)
                      << self << " " << ep << "/" << int(ek) << " " << sp << "/" << int(sk) << "/" << int(phase) << " "
                      << known << "/" << int(hk);
                }
}

}  // namespace
}  // namespace Brask
