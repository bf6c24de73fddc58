/*
 * Drives the mod's client signals against a test game, pipe and clock, and checks which events
 * reach the pipe and in what order. The fixture starts connected but without a pawn, so a test
 * that needs gameplay calls start_gameplay first. Time moves only when a test advances the clock,
 * which makes the 50 ms pose spacing exact. Some tests call one signal method directly, while
 * others run a whole game tick to cover the steps around it.
 */
#include <functional>
#include <optional>

#include "common/resource_event.h"
#include "native/core/core_test_fixture.h"
#include "platform/ue4ss/stand_in.h"
#include "testing/host/host_builder.h"

namespace Brask::Testing {
namespace {

using namespace RC::Unreal;
using Events = std::vector<std::string>;

class SignalsTest : public ModTest {
 protected:
  void SetUp() override {
    ModTest::SetUp();
    game.emplace();
    mod = make_mod();
    pipe()->connected = true;
  }
  // Can be called again in one test: each call spawns another player and makes its pawn the local
  // one, which is how a pawn change is produced.
  AActor* start_gameplay() {
    player = game->spawn_player();
    mod->core.local_pawn = player.pawn;
    mod->core.main_map_loaded = true;
    return player.pawn;
  }
  // Takes engine units, 100 to a metre. A failed assertion here ends this helper but not the test
  // that called it.
  void place(double x, double y, double z) {
    FHitResult hit;
    ASSERT_TRUE(player.pawn->K2_SetActorLocation(FVector(x, y, z), false, hit, true));
  }
  std::optional<CannedGame> game;
  CannedGame::Player player{};
};

TEST_F(SignalsTest, GameplayReadyIsQueuedOncePerConnection) {
  mod->send_gameplay_ready_signal();
  EXPECT_TRUE(pipe()->sent.empty());  // gameplay has not started
  start_gameplay();
  mod->send_gameplay_ready_signal();
  mod->send_gameplay_ready_signal();
  EXPECT_EQ(pipe()->events(), Events{"gameplayReady"});
  Net::ResourceEventMessage m;
  ASSERT_TRUE(Net::decode_resource_event(pipe()->sent[0], m));
  EXPECT_EQ(m.resource_name, "__brask_internal");
  EXPECT_TRUE(m.arguments.empty());
  // A disconnect seen by a tick clears it.
  pipe()->connected = false;
  // The disconnect has to be seen by a call. The epoch is left alone here, so it is the
  // disconnected branch that clears the flag.
  mod->send_gameplay_ready_signal();
  pipe()->connected = true;
  mod->send_gameplay_ready_signal();
  EXPECT_EQ(pipe()->events(), (Events{"gameplayReady", "gameplayReady"}));
}

TEST_F(SignalsTest, AReconnectBetweenTwoTicksStartsFromScratch) {
  start_gameplay();
  mod->send_gameplay_ready_signal();
  // Set after the first signal, which has recorded the epoch; the values must then be cleared by
  // the epoch change alone, as the pipe stays connected throughout.
  mod->core.signals.listener_tracking_enabled = true;
  mod->core.hooks.bound_keys['V'] = true;
  pipe()->epoch = 2;  // the client went and came back before this tick
  mod->send_gameplay_ready_signal();
  EXPECT_EQ(pipe()->events(), (Events{"gameplayReady", "gameplayReady"}));
  EXPECT_FALSE(mod->core.signals.listener_tracking_enabled);
  EXPECT_FALSE(mod->core.hooks.bound_keys['V']);
}

TEST_F(SignalsTest, PoseIsSentEvery50MsInMetresWhileTracking) {
  start_gameplay();
  place(250, -100, 50);
  mod->send_audio_listener_pose();
  EXPECT_TRUE(pipe()->sent.empty());  // tracking not requested
  mod->core.signals.listener_tracking_enabled = true;
  mod->send_audio_listener_pose();
  // Dropped, because the clock has not moved since the pose before it. After 50 ms the deadline is
  // met exactly and the next pose goes out, giving two in all.
  mod->send_audio_listener_pose();
  clock.advance_ms(50);
  mod->send_audio_listener_pose();
  ASSERT_EQ(pipe()->events(), (Events{"audioListenerPose", "audioListenerPose"}));
  Net::ResourceEventMessage m;
  ASSERT_TRUE(Net::decode_resource_event(pipe()->sent[0], m));
  ASSERT_EQ(m.arguments.size(), 6U);
  EXPECT_EQ(std::get<double>(m.arguments[0]), 2.5);
  EXPECT_EQ(std::get<double>(m.arguments[1]), -1.0);
  EXPECT_EQ(std::get<double>(m.arguments[2]), 0.5);
}

TEST_F(SignalsTest, PositionLimitAndRepeatedFailuresSendOneReset) {
  start_gameplay();
  mod->core.signals.listener_tracking_enabled = true;
  place(100000000.0, 0, 0);  // exactly 1,000,000 m
  mod->send_audio_listener_pose();
  EXPECT_EQ(pipe()->events(), Events{"audioListenerPose"});
  // 100000001 / 100 is 1000000.01, just past the inclusive limit that the position before it met.
  place(100000001.0, 0, 0);
  clock.advance_ms(50);
  mod->send_audio_listener_pose();
  clock.advance_ms(50);
  // This call is not held back by the deadline, which the reset zeroed. It fails the range check
  // again, and the latch keeps a second reset from being queued.
  mod->send_audio_listener_pose();
  EXPECT_EQ(pipe()->events(), (Events{"audioListenerPose", "audioListenerReset"}));
}

// Each way the pose can stop: one reset, then a pose again only for a live
// pawn in gameplay.
TEST_F(SignalsTest, APawnLostOrOutOfGameplaySendsOneReset) {
  struct Row {
    const char* name;
    std::function<void()> lose;
    Events after;
  } rows[] = {
      {"the pawn is destroyed", [this] { StandIn::DestroyActor(player.pawn); },
       {"audioListenerPose", "audioListenerReset"}},
      {"gameplay has not started", [this] { mod->core.main_map_loaded = false; },
       {"audioListenerPose", "audioListenerReset"}},
      {"another pawn", [this] { start_gameplay(); },
       {"audioListenerPose", "audioListenerReset", "audioListenerPose", "audioListenerPose"}},
  };
  // In the last row the first pass queues the reset and the new pawn's pose in one call, and the
  // second pass adds another pose, which makes four events with the opening one.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Repairs what the row before it broke, a destroyed pawn or an unloaded map. The opening pose
    // is then due at once, and it re-arms the reset for this row.
    start_gameplay();
    mod->core.signals.listener_tracking_enabled = true;
    pipe()->sent.clear();
    mod->send_audio_listener_pose();
    row.lose();
    for (int i = 0; i < 2; ++i) {
      clock.advance_ms(50);
      mod->send_audio_listener_pose();
    }
    EXPECT_EQ(pipe()->events(), row.after);
  }
}

// A client runtime that goes away while a bound key holds the game's input
// gives that input back in the same tick.
TEST_F(SignalsTest, ADisconnectWhileABoundKeyCapturesReleasesTheViewportInThatTick) {
  UObject* client = make_game_viewport_client();
  mod->core.hooks.bound_keys['V'] = true;
  mod->core.hooks.bound_key_held = true;
  mod->apply_viewport_input_capture(StandIn::GetEngine());
  // Shows that the capture was in place, without which the zero expected after the disconnect
  // would prove nothing.
  ASSERT_EQ(client->Bytes()[937], 1);
  pipe()->connected = false;
  mod->game_thread_tick(StandIn::GetEngine(), 0.016F);
  EXPECT_EQ(client->Bytes()[937], 0);
  EXPECT_FALSE(mod->core.hooks.viewport_captured);
}

// A client runtime that comes back is a new connection: the first loss of the
// pose it sees, here the local pawn's invalidation, queues its reset.
TEST_F(SignalsTest, AfterTheClientReconnectsAnInvalidatedPawnSendsTheReset) {
  start_gameplay();
  pipe()->connected = false;
  mod->game_thread_tick(StandIn::GetEngine(), 0.016F);
  pipe()->connected = true;
  pipe()->epoch = 2;
  mod->game_thread_tick(StandIn::GetEngine(), 0.016F);
  // Drops whatever the reconnect tick queued, so the comparison sees the invalidation alone.
  // Tracking was not enabled in this test: the reset does not depend on it.
  pipe()->sent.clear();
  mod->invalidate_local_pawn(u"test");
  EXPECT_EQ(pipe()->events(), Events{"audioListenerReset"});
}

TEST_F(SignalsTest, ResetWithoutAConnectedClientIsNotQueued) {
  pipe()->connected = false;
  // Set beforehand so that the last check shows the call cleared the latch, leaving a later reset
  // free to go out once a client is connected.
  mod->core.signals.listener_reset_signalled = true;
  mod->send_audio_listener_reset(true);
  EXPECT_TRUE(pipe()->sent.empty());
  EXPECT_FALSE(mod->core.signals.listener_reset_signalled);
}

TEST_F(SignalsTest, RefusedQueueIsRetriedNextTick) {
  start_gameplay();
  pipe()->refuse = true;
  mod->send_gameplay_ready_signal();
  // The flag follows the pipe's answer, not the attempt. If it were set on a refusal, the client
  // would not get the event on this connection.
  EXPECT_FALSE(mod->core.signals.gameplay_ready_signalled);
  pipe()->refuse = false;
  mod->send_gameplay_ready_signal();
  EXPECT_EQ(pipe()->events(), Events{"gameplayReady"});
}

}  // namespace
}  // namespace Brask::Testing
