/*
 * These tests drive the coalescer with encoded snapshots, check the result of each offer, and then
 * read what take returns. They cover replacement and order within a round, reuse of an earlier
 * round's storage, sizes on both sides of the index limit, refused packets, sequence wrap and
 * discarded rounds. The remaining tests corrupt position bytes in a packet and step the close
 * schedule through made-up times, so nothing here waits on a real clock.
 */
#include "native/net/snapshot_coalescing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "native/net/movement_snapshot.h"

namespace Brask {
namespace {

constexpr std::uint32_t kLocal = 1;

// x is the one coordinate a caller can vary, which lets a test tell two snapshots of the same
// player apart after coalescing.
std::array<std::uint8_t, 67> snapshot(std::uint32_t id, std::uint32_t sequence, float x = 1.0F) {
  MovementSnapshotFields f;
  f.player_id = id;
  f.sequence = sequence;
  f.position = {x, 2.0F, 3.0F};
  return encode_movement_snapshot(f);
}

TEST(SnapshotCoalescer, OnlyTheNewestOfAPlayerIsAppliedInFirstInsertionOrder) {
  SnapshotCoalescer c;
  EXPECT_EQ(c.offer(snapshot(2, 7), kLocal, -1.0), CoalesceResult::Stored);
  EXPECT_EQ(c.offer(snapshot(3, 1), kLocal, -1.0), CoalesceResult::Stored);
  EXPECT_EQ(c.offer(snapshot(2, 9), kLocal, -1.0), CoalesceResult::Stored);
  // Sequence 8 is newer than the first 7 but older than the 9 that replaced it, so this shows the
  // comparison is with the stored entry.
  EXPECT_EQ(c.offer(snapshot(2, 8), kLocal, -1.0), CoalesceResult::OutOfOrder);
  const auto entries = c.take(false, false);
  ASSERT_EQ(entries.size(), 2U);
  // Player 2 stays ahead of player 3 although its newest packet came last, because a replacement
  // is written in place.
  EXPECT_EQ(entries[0].player_id, 2U);
  EXPECT_EQ(entries[0].sequence, 9U);
  EXPECT_EQ(entries[1].player_id, 3U);
  EXPECT_TRUE(c.empty());
}

// A round starts on the room the last one's entries left: none of those
// entries is applied again, and the round keeps its own order.
TEST(SnapshotCoalescer, ARoundOnAnEarlierRoundsRoomHoldsOnlyItsOwnSnapshots) {
  SnapshotCoalescer first;
  for (std::uint32_t id = 2; id < 40; ++id)
    ASSERT_EQ(first.offer(snapshot(id, 7), kLocal, -1.0), CoalesceResult::Stored);
  std::vector<SnapshotCoalescer::Entry> room = first.take(false, false);
  ASSERT_EQ(room.size(), 38U);
  // The vector still holds 38 entries when it is moved in; the constructor must clear them and
  // keep only the storage.
  SnapshotCoalescer second(std::move(room));
  EXPECT_TRUE(second.empty());
  EXPECT_EQ(second.offer(snapshot(5, 6), kLocal, -1.0), CoalesceResult::Stored)
      << "an older sequence than the last round's is the context's to judge, not the room's";
  EXPECT_EQ(second.offer(snapshot(3, 8), kLocal, -1.0), CoalesceResult::Stored);
  const auto entries = second.take(false, false);
  ASSERT_EQ(entries.size(), 2U);
  EXPECT_EQ(entries[0].player_id, 5U);
  EXPECT_EQ(entries[0].sequence, 6U);
  EXPECT_EQ(entries[1].player_id, 3U);
}

// Rounds of every size up to and past what the store's index holds: each
// player keeps one entry in first-insertion order, a newer snapshot replaces
// it in place, an older one is refused, and a despawn's removal leaves the
// others findable.
TEST(SnapshotCoalescer, ABurstOfManyPlayersKeepsOneEntryEachInOrder) {
  // 128 is the largest count the index serves and 129 the first that falls back to walking. With
  // 129, the removals below bring the count back under the limit and the index into use again;
  // with 300 it stays off.
  for (const std::uint32_t players : {1U, 63U, 127U, 128U, 129U, 300U}) {
    SCOPED_TRACE(players);
    SnapshotCoalescer c;
    // Spread ids, so some share the index's first slot.
    auto id_of = [](std::uint32_t i) { return 2 + i * 37; };
    for (std::uint32_t i = 0; i < players; ++i)
      ASSERT_EQ(c.offer(snapshot(id_of(i), 5), kLocal, -1.0), CoalesceResult::Stored);
    for (std::uint32_t i = 0; i < players; ++i) {
      // The x value marks this packet. The next offer has an equal sequence and the default x, so
      // finding float(i) at the end proves that the refused packet did not overwrite it.
      ASSERT_EQ(c.offer(snapshot(id_of(i), 6, float(i)), kLocal, -1.0), CoalesceResult::Stored);
      ASSERT_EQ(c.offer(snapshot(id_of(i), 6), kLocal, -1.0), CoalesceResult::OutOfOrder);
    }
    c.remove(id_of(0));
    // For one player this is the same id as the line above, so the second removal finds nothing.
    c.remove(id_of(players / 2));
    c.remove(99999);  // no such player
    // Sequence 4 is below the 6 held before, so it can be stored only if remove forgot the old
    // sequence too. The player is now appended last.
    EXPECT_EQ(c.offer(snapshot(id_of(0), 4), kLocal, -1.0), CoalesceResult::Stored) << "its entry went with it";
    if (players > 2) {
      EXPECT_EQ(c.offer(snapshot(id_of(1), 6), kLocal, -1.0), CoalesceResult::OutOfOrder);
    }
    const auto entries = c.take(false, false);
    // Two players leave and one returns: 63 becomes 61, then 62. A single player leaves and
    // returns, which keeps 1.
    const std::size_t kept = players > 1 ? players - 1 : 1;
    ASSERT_EQ(entries.size(), kept);
    std::size_t at = 0;
    for (std::uint32_t i = 1; i < players; ++i) {
      // Player 0 is skipped by starting at 1 and the middle one here, so at counts only the
      // entries that kept their place.
      if (i == players / 2) continue;
      ASSERT_EQ(entries[at].player_id, id_of(i));
      EXPECT_EQ(entries[at].sequence, 6U);
      EXPECT_EQ(finite_speaker_position(entries[at].packet)->at(0), float(i));
      ++at;
    }
    EXPECT_EQ(entries.back().player_id, id_of(0));
    EXPECT_EQ(entries.back().sequence, 4U);
    // The next round starts empty on this room.
    SnapshotCoalescer next{std::vector<SnapshotCoalescer::Entry>(entries)};
    EXPECT_EQ(next.offer(snapshot(id_of(1), 6), kLocal, -1.0), CoalesceResult::Stored);
    EXPECT_EQ(next.take(false, false).size(), 1U);
  }
}

TEST(SnapshotCoalescer, SelfStaleAndDespawnedSnapshotsAreNotApplied) {
  SnapshotCoalescer c;
  EXPECT_EQ(c.offer(snapshot(kLocal, 5), kLocal, -1.0), CoalesceResult::SelfPacket);
  // Id 0 belongs to no player and gets the same result as the local id.
  EXPECT_EQ(c.offer(snapshot(0, 5), kLocal, -1.0), CoalesceResult::SelfPacket);
  EXPECT_EQ(c.offer(snapshot(2, 5), kLocal, 5.0), CoalesceResult::OutOfOrder) << "equal to the applied one";
  EXPECT_EQ(c.offer(snapshot(2, 6), kLocal, 5.0), CoalesceResult::Stored);
  c.remove(2);
  EXPECT_TRUE(c.take(false, false).empty());
  const auto whole = snapshot(2, 6);
  EXPECT_EQ(c.offer(std::span(whole).first(66), kLocal, -1.0), CoalesceResult::Malformed);
}

TEST(SnapshotCoalescer, SequencesCompareAcrossTheWrap) {
  struct Case {
    const char* name;
    // A double holds each 32-bit sequence exactly and still has room for -1 as "none yet".
    double applied;  // the context's last applied sequence
    std::uint32_t first, second;
    CoalesceResult first_result, second_result;
  };
  // Distance is judged modulo 2^32: from 0xFFFFFFFF to 4 is 5 steps ahead, while 0xFFFFFFFE lies
  // behind 5. From 0, 0x7FFFFFFF is the furthest that still counts as newer. Where the first offer
  // is refused no entry exists, so the second is judged by the applied sequence alone.
  const Case cases[] = {
      {"just past the wrap is newer", 4294967295.0, 0, 1, CoalesceResult::Stored, CoalesceResult::Stored},
      {"before the wrap stays older", 2.0, 0xFFFFFFF0u, 3, CoalesceResult::OutOfOrder, CoalesceResult::Stored},
      {"in the round across the wrap", 0xFFFFFFF0u, 0xFFFFFFFFu, 4, CoalesceResult::Stored, CoalesceResult::Stored},
      {"in the round, back over the wrap", 5.0, 9, 0xFFFFFFFEu, CoalesceResult::Stored, CoalesceResult::OutOfOrder},
      {"half the range ahead is older", 0.0, 0x80000000u, 0x7FFFFFFFu, CoalesceResult::OutOfOrder,
       CoalesceResult::Stored},
  };
  for (const Case& c : cases) {
    SnapshotCoalescer round;
    EXPECT_EQ(round.offer(snapshot(2, c.first), kLocal, c.applied), c.first_result) << c.name;
    EXPECT_EQ(round.offer(snapshot(2, c.second), kLocal, c.applied), c.second_result) << c.name;
  }
}

TEST(SnapshotCoalescer, ARoundThatResetTheSessionRevivesNoPlayerOfIt) {
  SnapshotCoalescer c;
  c.offer(snapshot(2, 7), kLocal, -1.0);
  EXPECT_TRUE(c.take(true, false).empty()) << "DISCONNECT or the mod's own data-2 disconnect in the round";
  c.offer(snapshot(2, 8), kLocal, -1.0);
  EXPECT_TRUE(c.take(false, true).empty()) << "terminal notice in the round";
  // The discarded entries must also leave the store, or a later round would apply them.
  EXPECT_TRUE(c.empty());
}

TEST(SpeakerPosition, OnlyFinitePositionsReachVoice) {
  EXPECT_EQ(finite_speaker_position(snapshot(2, 1, 4.0F)), (std::array<float, 3>{4.0F, 2.0F, 3.0F}));
  for (std::size_t axis = 0; axis < 3; ++axis) {
    for (const float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity()}) {
      auto packet = snapshot(2, 1, 4.0F);
      // Offsets 23, 27 and 31 are the three coordinates, so each is spoiled alone while the other
      // two stay finite.
      std::memcpy(packet.data() + 23 + 4 * axis, &bad, 4);
      EXPECT_FALSE(finite_speaker_position(packet)) << "axis " << axis << " " << bad;
    }
  }
}

TEST(WindowCloseSchedule, PostsAtOnceThenEvery250MsAtMostTwentyInAll) {
  WindowCloseSchedule s;
  EXPECT_FALSE(s.due(0)) << "nothing before the verdict";
  EXPECT_TRUE(s.start(1000));
  EXPECT_FALSE(s.start(1000)) << "one terminal disconnect only";
  // start(1000) sets the next deadline to 1250, and one millisecond earlier is still too soon.
  EXPECT_FALSE(s.due(1249));
  int posted = 1;
  // posted starts at 1 for the request that start granted. Requests 2 to 20 fall at 1250, 1500 and
  // so on up to 5750; the polls after that, up to 11200, check that the limit holds.
  for (std::uint64_t now = 1250; now < 1250 + 250 * 40; now += 50) posted += s.due(now) ? 1 : 0;
  EXPECT_EQ(posted, 20);
  EXPECT_EQ(s.requests(), 20);
}

}  // namespace
}  // namespace Brask
