#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "native/combat/ranged_records.h"

namespace Brask {
namespace {

struct Step {
  std::uint8_t raw;
  std::uint8_t edge;  // expected result
  std::uint64_t arrow = 0x1000;
};

ArcheryReleaseSample sample(std::uint8_t kind, const Step& s) {
  return {kind, s.raw, s.arrow, true, true};
}

// Each sequence of raw states (one per tick) must report every shot exactly once.
TEST(ArcheryReleaseTracker, ReportsEachShotOnce) {
  struct Case {
    const char* what;
    std::uint8_t kind;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"draw, release, nock, next release", 7, {{15, 0}, {16, 0}, {9, 1}, {10, 0}, {14, 0}, {15, 0}, {9, 1}}},
      {"a draw straight to a nock state is a fast edge and arms the next shot",
       7, {{8, 0}, {14, 2}, {9, 1}}},
      {"the nock state after a reported release reports nothing", 7, {{16, 0}, {9, 1}, {14, 0}, {14, 0}}},
      {"a release seen without its draw, once", 7, {{9, 1}, {9, 0}, {10, 0}}},
      {"after a cancel no release without a draw", 7, {{15, 0}, {12, 0}, {9, 0}, {15, 0}, {9, 1}}},
      {"a crossbow releases on 21 only", 8, {{15, 0}, {9, 0}, {21, 1}, {22, 0}, {21, 0}}},
      {"a crossbow draw to its nock state is a fast edge", 8, {{16, 0}, {23, 2}}},
      {"Relaxed is no fast-edge source", 7, {{3, 0}, {14, 0}}},
  };
  for (const Case& tc : cases) {
    ArcheryReleaseTracker t;
    reset_archery_release_tracker(t, tc.kind, false);
    for (std::size_t i = 0; i < tc.steps.size(); ++i)
      EXPECT_EQ(advance_archery_release_tracker(t, sample(tc.kind, tc.steps[i])), tc.steps[i].edge)
          << tc.what << ", tick " << i;
  }
}

TEST(ArcheryReleaseTracker, EdgesCarryTheirShotsGeneration) {
  ArcheryReleaseTracker t;
  reset_archery_release_tracker(t, 7, false);
  advance_archery_release_tracker(t, sample(7, {15, 0}));
  ASSERT_EQ(advance_archery_release_tracker(t, sample(7, {9, 1})), 1);
  const std::uint64_t first = t.edge_generation;
  advance_archery_release_tracker(t, sample(7, {15, 0}));
  ASSERT_EQ(advance_archery_release_tracker(t, sample(7, {14, 2})), 2);
  EXPECT_GT(t.edge_generation, first);
  EXPECT_EQ(t.edge_kind, 2);
  EXPECT_TRUE(t.armed) << "a bow's fast edge arms the next shot";
  // Another arrow drawn before the first was reported is a shot of its own,
  // also when the hand read empty in between.
  const std::uint64_t drawn = t.generation;
  advance_archery_release_tracker(t, sample(7, {15, 0, 0}));
  EXPECT_EQ(t.generation, drawn) << "an empty hand is no new arrow";
  advance_archery_release_tracker(t, sample(7, {15, 0, 0x2000}));
  EXPECT_EQ(t.generation, drawn + 1);
  advance_archery_release_tracker(t, sample(7, {15, 0, 0x2000}));
  EXPECT_EQ(t.generation, drawn + 1) << "the same arrow still drawn is no new one";
  // An idle sample is a sample seen as well (the ranged dump's arrowSampleKnown).
  ArcheryReleaseTracker idle;
  reset_archery_release_tracker(idle, 7, false);
  advance_archery_release_tracker(idle, sample(7, {2, 0}));
  EXPECT_TRUE(idle.initialized);
  EXPECT_TRUE(idle.has_arrow);
}

TEST(ArcheryReleaseTracker, ResetKeepsTheGenerationAndTheLatchOnlyForTheSameWeapon) {
  struct Case {
    std::uint8_t new_kind;
    bool keep;
    bool latch;
  };
  const Case cases[] = {{7, true, true}, {7, false, false}, {8, true, false}};
  for (const Case& tc : cases) {
    ArcheryReleaseTracker t;
    reset_archery_release_tracker(t, 7, false);
    advance_archery_release_tracker(t, sample(7, {15, 0}));
    advance_archery_release_tracker(t, sample(7, {9, 1}));
    const std::uint64_t generation = t.generation;
    reset_archery_release_tracker(t, tc.new_kind, tc.keep);
    EXPECT_EQ(t.generation, generation);
    EXPECT_EQ(t.fired_latch, tc.latch);
    EXPECT_EQ(t.last_raw, 255);
    EXPECT_TRUE(t.ready);
    EXPECT_TRUE(t.can_release);
    EXPECT_FALSE(t.armed);
    EXPECT_EQ(t.weapon_kind, tc.new_kind);
  }
}

// A tracker no reset has touched yet (no archery component found) follows no
// weapon and is not ready: a release state before any draw is no shot.
TEST(ArcheryReleaseTracker, AFreshTrackerReportsNoReleaseBeforeItsFirstDraw) {
  const struct {
    std::uint8_t kind, release;
  } cases[] = {{7, 9}, {8, 21}};
  for (const auto& [kind, release] : cases) {
    ArcheryReleaseTracker t;
    EXPECT_EQ(advance_archery_release_tracker(t, sample(kind, {release, 0})), 0) << int(kind);
    EXPECT_EQ(advance_archery_release_tracker(t, sample(kind, {15, 0})), 0) << int(kind);
    EXPECT_EQ(advance_archery_release_tracker(t, sample(kind, {release, 1})), 1) << int(kind);
  }
}

// A latched shot stays reported across a reset that keeps the latch.
TEST(ArcheryReleaseTracker, AKeptLatchStopsASecondReportOfTheSameShot) {
  ArcheryReleaseTracker t;
  reset_archery_release_tracker(t, 7, false);
  advance_archery_release_tracker(t, sample(7, {15, 0}));
  ASSERT_EQ(advance_archery_release_tracker(t, sample(7, {9, 1})), 1);
  reset_archery_release_tracker(t, 7, true);
  EXPECT_EQ(advance_archery_release_tracker(t, sample(7, {9, 0})), 0);
}

// Unreadable states between ticks and a generation counter at its end must not
// produce a second report or a generation of 0.
TEST(ArcheryReleaseTracker, HostileStatesAndTheGenerationWrap) {
  ArcheryReleaseTracker t;
  reset_archery_release_tracker(t, 7, false);
  t.generation = UINT64_MAX;
  advance_archery_release_tracker(t, sample(7, {15, 0}));
  EXPECT_EQ(t.generation, 1u) << "the generation skips 0";
  ASSERT_EQ(advance_archery_release_tracker(t, sample(7, {9, 1})), 1);
  for (std::uint8_t raw : {255, 24}) {
    EXPECT_EQ(advance_archery_release_tracker(t, sample(7, {raw, 0})), 0) << int(raw);
    EXPECT_EQ(advance_archery_release_tracker(t, sample(7, {9, 0})), 0) << "the same shot after raw " << int(raw);
  }
  EXPECT_EQ(advance_archery_release_tracker(t, {0, 9, 0x1000, true, true}), 0) << "no ranged weapon";
  EXPECT_EQ(advance_archery_release_tracker(t, {7, 9, 0x1000, true, false}), 0) << "ranged not active";
}

}  // namespace
}  // namespace Brask
