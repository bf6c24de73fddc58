// A remote action's timeline: the knockdown montage position and the
// interaction windows.
#include <gtest/gtest.h>

#include "native/avatars/action_montage.h"
#include "native/avatars/animation_helpers.h"
#include "native/combat/action_montage.h"

namespace Brask {
namespace {

TEST(LoopingActionMontagePosition, WalksIntroLoopAndOutroAndStretchesShortHolds) {
  const struct {
    std::uint64_t elapsed;
    std::uint32_t duration;
    float expected;
  } cases[] = {
      {0, 5000, 0.0F},
      {1000, 5000, 1.0F},                   // intro
      {1532, 5000, 1.532F},
      {1533, 5000, 1.5333333F},             // loop starts
      {3000, 5000, 1.5333333F + 1.467F},
      {4500, 5000, 6.5F},                   // outro: 5.2 + 1.3
      {9000, 5000, 7.0F},                   // past the hold: the outro's end
      {2000, 1000, 5.2F + 0.467F},          // below 3333: the hold counts as 3333
      {2000, 3333, 5.2F + 0.467F},
      {1533 + 4000, 9000, 1.5333333F + 0.3333333F},  // the loop wraps after 3.6666667 s
      {3200, 5000, 5.2F},                   // the outro starts 1800 ms before the end
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(looping_action_montage_position(c.elapsed, c.duration), c.expected, 1e-4)
        << c.elapsed << " of " << c.duration;
  }
}

TEST(InteractionMontageWindow, PicksEntryLoopOrExitRowByPhaseAndLoopFlag) {
  const struct {
    std::uint8_t kind;
    ActionPhase phase;
    bool loop;
    InteractionMontageWindow expected;
  } cases[] = {
      {3, ActionPhase::kInteractStart, false, {0.0F, 1.366667F, 1367, false}},
      {3, ActionPhase::kInteractStart, true, {5.3F, 21.105866F, 15806, true}},
      {3, ActionPhase::kInteractEnd, true, {451.17258F, 452.13925F, 967, false}},  // exit wins over loop
      {2, ActionPhase::kCancelled, false, {10.24F, 14.533334F, 4293, false}},
      {2, ActionPhase::kInteractStart, true, {1.973333F, 10.24F, 8267, true}},
      {2, ActionPhase::kInteractStart, false, {0.0F, 1.973333F, 1973, false}},
      {4, ActionPhase::kInteractStart, true, {0.0F, 3.033F, 3033, false}},  // consumables have one segment
      {5, ActionPhase::kInteractEnd, false, {0.0F, 2.167F, 2167, false}},
      {5, ActionPhase::kInteractStart, false, {0.0F, 2.167F, 2167, false}},
      {5, ActionPhase::kInteractStart, true, {0.0F, 2.167F, 2167, false}},
      {6, ActionPhase::kInteractStart, false, {0.0F, 4.333F, 4333, false}},
      // No window: a zero duration is what keeps the remote machine from presenting the kind at all.
      {1, ActionPhase::kInteractStart, false, {0.0F, 0.0F, 0, false}},
      {10, ActionPhase::kInteractStart, true, {0.0F, 0.0F, 0, false}},
  };
  for (const auto& c : cases) {
    const auto w = interaction_montage_window(static_cast<InteractionKind>(c.kind), c.phase, c.loop);
    EXPECT_FLOAT_EQ(w.start, c.expected.start) << int(c.kind);
    EXPECT_FLOAT_EQ(w.end, c.expected.end) << int(c.kind);
    EXPECT_EQ(w.duration_ms, c.expected.duration_ms) << int(c.kind);
    EXPECT_EQ(w.loop, c.expected.loop) << int(c.kind);
  }
}

TEST(InteractionMontageWindow, DoorsAndWinchShareTheLocalSamplersWindows) {
  for (std::uint8_t kind : {7, 8, 9}) {
    for (bool loop : {false, true}) {
      for (ActionPhase phase : {ActionPhase::kInteractStart, ActionPhase::kInteractEnd}) {
        const auto k = static_cast<InteractionKind>(kind);
        const auto got = interaction_montage_window(k, phase, loop);
        const auto want = action_montage_window(k, phase, loop);
        EXPECT_EQ(got.duration_ms, want.duration_ms) << int(kind);
        EXPECT_FLOAT_EQ(got.start, want.start) << int(kind);
        EXPECT_FLOAT_EQ(got.end, want.end) << int(kind);
        EXPECT_EQ(got.loop, want.loop) << int(kind);
      }
    }
  }
}

}  // namespace
}  // namespace Brask
