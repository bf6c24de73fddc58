// What the server receives from the tick driver and the start-up senders: the
// state requests of the welcome's warm-up and of the join retries, and the
// world-object observations; and a start-up that a callback re-enters.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "native/core/core_test_fixture.h"
#include "native/net/live_session_test_support.h"

namespace Brask::Testing {
namespace {

// Joins a mod to a live session and ticks it by hand under the test clock, so the packets the
// server holds can be matched with exact times.
class TickDriverPinning : public ModTest {
 protected:
  void SetUp() override {
    ModTest::SetUp();
    game.emplace();
    mod = make_mod();
    mod->ensure_runtime_ready();
    // The session works on a mod that has finished its start-up, so this follows
    // ensure_runtime_ready.
    session.emplace(*mod);
    engine = RC::Unreal::StandIn::GetEngine();
  }
  void TearDown() override {
    // The reverse of the set-up order: the session refers to the mod and must not outlive it.
    session.reset();
    mod.reset();
    game.reset();
    ModTest::TearDown();
  }
  // Actor-tick mode with a live local pawn: the mode in which the tick polls the session.
  void start_gameplay() {
    // The state is written directly, without a map load or a hook installation.
    player = game->spawn_player();
    mod->core.local_pawn = player.pawn;
    mod->core.main_map_loaded = true;
    mod->core.hooks.actor_tick = true;
  }
  // The clock moves first, so the tick sees the new time; 0 ticks again at the same moment. The
  // frame time passed in stays 0.016 however far the clock moved.
  void tick_after(std::uint64_t ms) {
    clock.advance_ms(ms);
    mod->game_thread_tick(engine, 0.016F);
  }
  // The tick counts (offset 15) of the state requests the server holds.
  std::vector<std::uint64_t> request_ticks() const {
    std::vector<std::uint64_t> out;
    for (const Bytes& p : session->of_type(31)) out.push_back(get_u64(p, 15));
    return out;
  }

  std::optional<CannedGame> game;
  std::optional<LiveSession> session;
  RC::Unreal::UEngine* engine = nullptr;
  CannedGame::Player player{};
};

// The counts are running totals. The steps land at 0, 299, 300, 599, 600, 900, 1200 and 2200 ms,
// so each of the first two intervals is checked one millisecond early and on time, and the last
// two steps show that no fifth request follows.
TEST_F(TickDriverPinning, AloneAfterTheWelcomeFourStateRequestsGoOut300MsApart) {
  start_gameplay();
  ASSERT_TRUE(session->join());
  const std::uint64_t t0 = clock.tick_count_ms();
  struct Step {
    std::uint64_t advance_ms;
    std::size_t requests;
  } steps[] = {{0, 1}, {299, 1}, {1, 2}, {299, 2}, {1, 3}, {300, 4}, {300, 4}, {1000, 4}};
  for (const Step& s : steps) {
    // Evaluated before the clock moves, hence the added step: the trace shows the time since t0 at
    // which the tick will run.
    SCOPED_TRACE(clock.tick_count_ms() + s.advance_ms - t0);
    tick_after(s.advance_ms);
    EXPECT_TRUE(session->server_gets(31, s.requests));
  }
  EXPECT_EQ(request_ticks(), (std::vector<std::uint64_t>{t0, t0 + 300, t0 + 600, t0 + 900}));
  const auto requests = session->received_of_type(31);
  for (std::size_t i = 0; i < requests.size(); ++i) {
    const Bytes& p = requests[i].bytes;
    // The player id is at 7, the sequence at 11 and the eight-byte tick count at 15, which ends
    // the packet at 23.
    ASSERT_EQ(p.size(), 23U);
    EXPECT_TRUE(requests[i].reliable && requests[i].channel == 1);
    EXPECT_EQ(get_u32(p, 7), 1U) << "the local player id";
    EXPECT_EQ(get_u32(p, 11), i + 1) << "the request sequence";
  }
  EXPECT_EQ(mod->net.stateRequestsSent, 4U);
  // The warm-up is spent: nothing is left to poll for.
  const auto polls = mod->core.tick.engineTickPolls;
  tick_after(300);
  tick_after(300);
  EXPECT_EQ(mod->core.tick.engineTickPolls, polls);
}

// The welcome's reliable snapshots go out from the tick's session poll, even
// while the actor tick keeps up (no fallback pass sends one).
TEST_F(TickDriverPinning, TheSessionPollSendsTheWelcomesReliableSnapshots) {
  start_gameplay();
  ASSERT_TRUE(session->join());
  ASSERT_EQ(mod->net.reliable_snapshot_burst, 3U);
  // Equal frame numbers make the actor tick look up to date, so the snapshot can't have come from
  // the fallback pass.
  mod->core.update_counter = 100;
  mod->core.tick.last_actor_tick_frame = 100;
  tick_after(0);
  EXPECT_EQ(mod->core.tick.engineTickFallbacks, 0U);
  ASSERT_TRUE(session->server_gets(3, 1));
  const auto snapshots = session->received_of_type(3);
  EXPECT_TRUE(snapshots[0].reliable && snapshots[0].channel == 1);
  // The burst started at 3 and one poll spends one snapshot.
  EXPECT_EQ(mod->net.reliable_snapshot_burst, 2U);
}

// The wait doubles from 1 s and stops growing at 8 s: the requests fall at 0, 1, 3, 7, 15, 23, 31
// and 39 s.
TEST_F(TickDriverPinning, AnIncompleteJoinRetriesAfterOneTwoFourAndThenEightSecondsEightTimes) {
  start_gameplay();
  ASSERT_TRUE(session->join());
  // A snapshot of player 2, built by hand. With the lifecycle packet it makes the remote player
  // known and seen, while the name and identity are held back, which keeps the join incomplete.
  Bytes snapshot = wire_packet(3, 67);
  put_u32(snapshot, 7, 2);
  put_u32(snapshot, 11, 1);
  ASSERT_TRUE(session->deliver({lifecycle_packet(4, 2), snapshot}));
  ASSERT_NE(mod->find_player_context(2), nullptr);
  ASSERT_TRUE(mod->find_player_context(2)->server_timeline.remoteSnapshotSeen);

  // The loop moves the clock by 100 before its first tick, so that tick is time zero of the
  // schedule.
  const std::uint64_t t0 = clock.tick_count_ms() + 100;
  // 500 ticks reach 49.9 s after t0. A ninth request would be due at 47 s, so the run is long
  // enough to show that none is sent.
  for (int i = 0; i < 500; ++i) {
    tick_after(100);
    session->wait_socket(0);
  }
  ASSERT_TRUE(session->server_gets(31, 8));
  std::vector<std::uint64_t> expected;
  for (std::uint64_t at : {0, 1000, 3000, 7000, 15000, 23000, 31000, 39000}) expected.push_back(t0 + at);
  EXPECT_EQ(request_ticks(), expected);
  EXPECT_EQ(mod->net.join_retry_attempts, 8U);
  EXPECT_EQ(mod->net.warmup_count, 4U) << "with a remote player the requests are the join's, not the warm-up's";

  // The server completes the join: the retry state is cleared.
  ASSERT_TRUE(session->deliver({name_packet(2, "Ada"), identity_packet(2, 1, 2, "Ada")}));
  tick_after(100);
  EXPECT_FALSE(mod->net.join_retry_armed);
  EXPECT_EQ(mod->net.join_retry_attempts, 0U);
  EXPECT_EQ(mod->net.join_retry_next_ms, 0U);
}

// An observation without a key or without a kind counts as empty, even with all its flags set. The
// three booleans become bits 0x1, 0x2 and 0x4, so the last row's first two give 0x3.
TEST_F(TickDriverPinning, ObservationsCarryKeyKindAndFlagBitsInOrderAndEmptyOnesAreNotSent) {
  ASSERT_TRUE(session->join());
  const auto dropped = mod->net.droppedPackets;
  struct Row {
    MultiplayerWorldPolicy::WorldObjectObservation observation;
    bool sent;
    std::uint8_t flags;
  } rows[] = {
      {{0x1122334455667788ULL, 3, true, false, false}, true, 0x1},
      {{0x0102030405060708ULL, 9, false, true, false}, true, 0x2},
      {{0, 4, true, true, true}, false, 0},
      {{77, 0, true, true, true}, false, 0},
      {{42, 255, false, false, true}, true, 0x4},
      {{43, 1, true, true, false}, true, 0x3},
  };
  // Keeps the rows that were sent, in order, so packet i can be compared with entry i although the
  // table has empty rows between them.
  std::vector<const Row*> sent;
  for (const Row& row : rows) {
    EXPECT_EQ(policy()->observation_sender(row.observation), row.sent) << row.observation.object_key;
    if (row.sent) sent.push_back(&row);
  }
  ASSERT_TRUE(session->server_gets(34, sent.size()));
  EXPECT_EQ(mod->core.observations_sent, sent.size());
  EXPECT_EQ(mod->net.droppedPackets, dropped) << "an empty observation is no failure";
  const auto packets = session->received_of_type(34);
  for (std::size_t i = 0; i < packets.size(); ++i) {
    SCOPED_TRACE(i);
    const Bytes& p = packets[i].bytes;
    // The header runs to 15, then come the tick count, the key at 23, the kind at 31 and the flags
    // at 32, 33 bytes in all.
    ASSERT_EQ(p.size(), 33U);
    EXPECT_TRUE(packets[i].reliable && packets[i].channel == 1);
    EXPECT_EQ(get_u32(p, 7), 1U);
    EXPECT_EQ(get_u32(p, 11), i + 1) << "empty observations take no sequence number";
    EXPECT_EQ(get_u64(p, 15), clock.tick_count_ms());
    EXPECT_EQ(get_u64(p, 23), sent[i]->observation.object_key);
    EXPECT_EQ(p[31], sent[i]->observation.kind);
    EXPECT_EQ(p[32], sent[i]->flags);
  }
}

// The host's packet limit makes the library refuse a send on the connected peer.
TEST_F(TickDriverPinning, ARefusedObservationIsNotSentIsCountedAsDroppedAndSpendsItsSequenceNumber) {
  ASSERT_TRUE(session->join());
  auto* host = static_cast<ENetHost*>(mod->net.enet_host);
  const auto dropped = mod->net.droppedPackets;
  const auto sent = mod->net.packetsSent;
  const std::size_t limit = host->maximumPacketSize;
  // One byte less than the 33 of an observation, so ENet refuses this send while the peer stays
  // connected.
  host->maximumPacketSize = 32;
  EXPECT_FALSE(policy()->observation_sender({5, 3, true, false, false})) << "so the policy sends it again";
  // Restored before the second send, which has to succeed with the same observation.
  host->maximumPacketSize = limit;
  EXPECT_EQ(mod->net.droppedPackets, dropped + 1);
  EXPECT_EQ(mod->net.packetsSent, sent);
  EXPECT_EQ(mod->core.observations_sent, 0U);
  EXPECT_TRUE(policy()->observation_sender({5, 3, true, false, false}));
  ASSERT_TRUE(session->server_gets(34, 1));
  // The refused send had taken number 1.
  EXPECT_EQ(get_u32(session->received_of_type(34)[0].bytes, 11), 2U);
  EXPECT_EQ(mod->core.observations_sent, 1U);
}

// A policy whose set-up calls back into the mod, as a hook fired during it would.
class ReentrantPolicy : public RecordingPolicy {
 public:
  ReentrantPolicy(Journal j, KvoNativeMod& m) : RecordingPolicy(std::move(j)), mod(m) {}
  void configure(const Config& c, const RC::StringType& dir) override {
    RecordingPolicy::configure(c, dir);
    mod.ensure_runtime_ready();
    journal->push_back("policy:reentry-returned");
  }
  KvoNativeMod& mod;
};

TEST_F(TickDriverPinning, ACallBackIntoStartUpFromItsOwnThreadReturnsAtOnce) {
  // The fixture's session refers to the mod that the next line replaces.
  session.reset();
  mod = make_mod();
  // Put in place before the start-up, which configures whatever policy it finds.
  mod->world.policy = std::make_unique<ReentrantPolicy>(journal, *mod);
  mod->ensure_runtime_ready();
  EXPECT_TRUE(mod->core.runtime_ready.load());
  // Exactly one entry also shows that the inner call did not configure the policy again.
  EXPECT_EQ(std::count(journal->begin(), journal->end(), "policy:reentry-returned"), 1);
  EXPECT_TRUE(has_log(u"runtime ready"));
}

}  // namespace
}  // namespace Brask::Testing
