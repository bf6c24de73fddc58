// The proxy spawn scheduler: the per-player back-off, the two attempts a tick
// over all players, their turns, and what resets a player's back-off.
#include <gtest/gtest.h>

#include "native/avatars/spawn_scheduler.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace Brask {
namespace {

constexpr double kTickMs = 16.0;

TEST(ProxySpawnScheduler, AFailedPlayerWaitsADoublingDelayCappedAtFiveSeconds) {
  ProxySpawnScheduler s;
  double now = 1000;
  std::uint64_t tick = 1;
  const std::vector<double> delays = {250, 500, 1000, 2000, 4000, 5000, 5000};
  for (const double delay : delays) {
    SCOPED_TRACE(delay);
    ASSERT_TRUE(s.may_attempt(7, tick++, now));
    s.record_result(7, false, now);
    EXPECT_EQ(s.retry_delay_ms(7), delay);
    EXPECT_FALSE(s.may_attempt(7, tick++, now + delay - 1));
    now += delay;
  }
  ASSERT_TRUE(s.may_attempt(7, tick++, now));
  s.record_result(7, true, now);  // a success forgets the back-off
  EXPECT_EQ(s.retry_delay_ms(7), 0.0);
  EXPECT_EQ(s.tracked(), 0u);
  ASSERT_TRUE(s.may_attempt(7, tick++, now));
  s.record_result(7, false, now);
  EXPECT_EQ(s.retry_delay_ms(7), 250.0);
}

TEST(ProxySpawnScheduler, ANewStreamForgetsTheBackOff) {
  ProxySpawnScheduler s;
  double now = 0;
  std::uint64_t tick = 1;
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(s.may_attempt(3, tick++, now));
    s.record_result(3, false, now);
    now += s.retry_delay_ms(3);
  }
  ASSERT_EQ(s.retry_delay_ms(3), 2000.0);
  ASSERT_TRUE(s.may_attempt(3, tick++, now));
  s.record_result(3, false, now);
  EXPECT_FALSE(s.may_attempt(3, tick++, now + 1));
  s.forget(3);
  EXPECT_TRUE(s.may_attempt(3, tick++, now + 1));
  s.record_result(3, false, now + 1);
  EXPECT_EQ(s.retry_delay_ms(3), 250.0);
}

// 64 players whose spawn always fails, all asking every 16 ms tick for a minute.
TEST(ProxySpawnScheduler, SixtyFourFailingPlayersGetTwoAttemptsATickInTurnAndOnTheirBackOff) {
  ProxySpawnScheduler s;
  constexpr std::uint32_t kPlayers = 64;
  std::vector<std::vector<double>> attempts(kPlayers + 1);
  std::vector<double> delay_before(kPlayers + 1, 0);
  std::vector<std::uint64_t> first_tick(kPlayers + 1, 0);
  for (std::uint64_t tick = 1; tick <= 60000 / kTickMs; ++tick) {
    const double now = static_cast<double>(tick) * kTickMs;
    int this_tick = 0;
    for (std::uint32_t id = 1; id <= kPlayers; ++id) {
      if (!s.may_attempt(id, tick, now)) continue;
      ++this_tick;
      auto& mine = attempts[id];
      if (mine.empty()) {
        first_tick[id] = tick;
      } else {
        // Never before its back-off, and never long after it: the turn comes
        // round in at most 32 ticks.
        const double gap = now - mine.back();
        EXPECT_GE(gap, delay_before[id]) << "player " << id;
        EXPECT_LE(gap, delay_before[id] + 33 * kTickMs) << "player " << id;
      }
      mine.push_back(now);
      s.record_result(id, false, now);
      delay_before[id] = s.retry_delay_ms(id);
    }
    ASSERT_LE(this_tick, ProxySpawnScheduler::kAttemptsPerTick) << "tick " << tick;
  }
  std::size_t fewest = SIZE_MAX, most = 0;
  for (std::uint32_t id = 1; id <= kPlayers; ++id) {
    EXPECT_LE(first_tick[id], 32u) << "player " << id;  // everyone's first try within 32 ticks
    fewest = std::min(fewest, attempts[id].size());
    most = std::max(most, attempts[id].size());
  }
  EXPECT_GE(fewest, 12u);  // capped at 5 s, a minute gives each player at least a dozen
  EXPECT_LE(most - fewest, 1u);
}

TEST(ProxySpawnScheduler, APlayerThatStopsAskingHoldsATurnForOneTickAtMost) {
  ProxySpawnScheduler s;
  for (std::uint32_t id = 1; id <= 4; ++id) {
    const bool allowed = s.may_attempt(id, 1, 0);
    EXPECT_EQ(allowed, id <= 2) << id;
    if (allowed) s.record_result(id, false, 0);
  }
  // Players 3 and 4 are gone; 1 and 2 ask again once due.
  EXPECT_FALSE(s.may_attempt(1, 2, 300));
  EXPECT_FALSE(s.may_attempt(2, 2, 300));
  EXPECT_TRUE(s.may_attempt(1, 3, 316));
  EXPECT_TRUE(s.may_attempt(2, 3, 316));
}

// A player served on its turn gives up its reserved slot: the tick's second
// one is still there for a player that joined since.
TEST(ProxySpawnScheduler, ATurnTakenLeavesTheSecondSlotToANewcomer) {
  ProxySpawnScheduler s;
  ASSERT_TRUE(s.may_attempt(1, 1, 0));
  s.record_result(1, false, 0);
  ASSERT_TRUE(s.may_attempt(1, 2, 250));  // due again: its turn this tick
  s.record_result(1, false, 250);
  EXPECT_TRUE(s.may_attempt(9, 2, 250));
  EXPECT_FALSE(s.may_attempt(10, 2, 250));
}

TEST(ProxySpawnScheduler, ANewPlayerTakesASlotNoTurnHoldsAndTheTableIsBounded) {
  ProxySpawnScheduler s;
  ASSERT_TRUE(s.may_attempt(1, 1, 0));
  s.record_result(1, false, 0);
  EXPECT_TRUE(s.may_attempt(2, 1, 0));  // the second slot of the tick
  EXPECT_FALSE(s.may_attempt(3, 1, 0));
  constexpr std::uint32_t kBound = 1024;  // as many players as the mod holds contexts for
  std::uint64_t tick = 2;
  for (std::uint32_t id = 1; id <= kBound + 1; ++id) s.may_attempt(id, tick, 10);
  EXPECT_EQ(s.tracked(), kBound);
  EXPECT_EQ(s.refused_over_bound(), 1u);
  // Players that stopped asking make room for a new one.
  for (std::uint32_t id = 1; id <= 10; ++id) s.may_attempt(id, tick + 2, 20);
  s.may_attempt(5000, tick + 2, 20);
  EXPECT_EQ(s.refused_over_bound(), 1u);
  EXPECT_LE(s.tracked(), kBound);
}

}  // namespace
}  // namespace Brask
