// The mod's side of the camera: sampling the local player's context and
// forwarding results over the pipe, with the real rig in a stand-in world.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "client/runtime/camera_command_tracker.h"
#include "client/runtime/native_ipc_client.h"
#include "common/resource_event.h"
#include "native/bridge/queue_bridge_test_fixture.h"
#include "native/core/kvo_native_mod.h"
#include "native/engine/engine_test_fixture.h"
#include "platform/win32/clock.h"
#include "testing/host/camera/camera_host.h"

namespace Brask {
namespace {

using Testing::CameraHost;
using Testing::CannedGame;
using Testing::QueueBridge;

// Runs a real KvoNativeMod with its real camera rig in a canned game world under a fake clock, and
// checks the sampled context and the path of results. make_mod builds the mod around whichever
// pipe bridge it is given: most tests use a QueueBridge, whose inbound and sent lists they fill
// and read directly, and one uses the default bridge with a real client. Commands enter as pipe
// frames or straight at the rig. Nothing ticks by itself, so each test calls the mod's intake and
// forwarding steps itself, in that order.
class CameraModTest : public Testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    Platform::set_clock_source(clock);
    // A fixed start tick, from which the read-back test counts its ages.
    clock.set_tick_count_ms(5000);
    game = std::make_unique<CannedGame>();
    host = std::make_unique<CameraHost>(*game);
    // Has to come before make_mod, which stores this player's pawn in the mod. The location is in
    // centimetres.
    player = host->spawn_player(FVector(100, 200, 300));
    make_mod([] { return std::make_unique<QueueBridge>(); });
  }
  // A connected mod on the main map with the player's pawn, over `pipe`.
  void make_mod(std::function<std::unique_ptr<ClientRuntimeBridge>()> pipe) {
    SubObjectFactories f = SubObjectFactories::defaults();
    // Only the pipe factory is replaced; the mod's other parts come from the defaults.
    f.pipe_bridge = std::move(pipe);
    mod = std::make_unique<KvoNativeMod>(std::move(f));
    mod->core.local_pawn = player.pawn;
    // Together with the nonzero player id below, these make the sampled context ready; a test
    // takes one away to see it fail.
    mod->core.main_map_loaded = true;
    mod->net.connected = true;
    mod->net.playerId = 7;
  }
  void TearDown() override {
    // The mod goes first because it holds a pointer to a pawn of the host's world, and the fake
    // clock stays installed until everything that may read it is gone.
    mod.reset();
    host.reset();
    game.reset();
    Platform::reset_clock_source();
    EngineTest::TearDown();
  }
  // The cast holds only while the mod was built with a QueueBridge, so the test over the real pipe
  // must not call this or sent_arguments.
  QueueBridge& pipe() { return static_cast<QueueBridge&>(*mod->bridge.pipe); }
  // The runtime's internal event `name` as one pipe frame.
  static std::vector<std::uint8_t> internal_frame(std::string_view name, std::vector<Net::EventArgument> args) {
    Net::ResourceEventMessage m;
    m.resource_name = "__brask_internal";
    m.event_name = std::string(name);
    m.arguments = std::move(args);
    std::vector<std::uint8_t> frame;
    EXPECT_TRUE(Net::encode_resource_event(m, frame));
    return frame;
  }
  CameraRig& rig() { return *mod->bridge.camera_rig; }

  std::vector<Net::EventArgument> sent_arguments(std::size_t i) {
    Net::ResourceEventMessage m;
    // at() throws for a missing frame, so a wrong index fails the test instead of reading past the
    // end.
    EXPECT_TRUE(Net::decode_resource_event(pipe().sent.at(i), m));
    EXPECT_EQ(m.event_name, "cameraResult:v1");
    return m.arguments;
  }

  Platform::FakeClock clock;
  std::unique_ptr<CannedGame> game;
  std::unique_ptr<CameraHost> host;
  CameraHost::Player player{};
  std::unique_ptr<KvoNativeMod> mod;
};

TEST_F(CameraModTest, ContextNamesTheLocalPlayerAndItsRootPosition) {
  const CameraContext c = mod->sample_camera_context();
  EXPECT_EQ(c.controller, player.controller);
  EXPECT_EQ(c.pawn, player.pawn);
  EXPECT_EQ(c.world, game->world);
  EXPECT_TRUE(c.ready);
  ASSERT_TRUE(c.position_valid);
  // The player was spawned at 100, 200, 300 cm, and the context is in metres.
  EXPECT_DOUBLE_EQ(c.position.x, 1.0);
  EXPECT_DOUBLE_EQ(c.position.y, 2.0);
  EXPECT_DOUBLE_EQ(c.position.z, 3.0);
}

TEST_F(CameraModTest, ContextReadinessFollowsTheSession) {
  struct Case {
    const char* name;
    std::function<void(KvoNativeMod&)> change;
    // False by default, so only the case that stays ready has to say so.
    bool ready = false;
  };
  const Case cases[] = {
      {"not connected", [](KvoNativeMod& m) { m.net.connected = false; }},
      {"no player id", [](KvoNativeMod& m) { m.net.playerId = 0; }},
      {"ended for good", [](KvoNativeMod& m) { m.bridge.session_ended_for_good = true; }},
      {"not in gameplay", [](KvoNativeMod& m) { m.core.main_map_loaded = false; }},
      {"gameplay phase without the map marker",
       [](KvoNativeMod& m) {
         m.core.main_map_loaded = false;
         m.core.lifecycle_phase = 4;
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts again from a ready state, asserted below before the change, so one case
    // cannot affect the next and a lost readiness comes from its own change.
    mod->net.connected = true;
    mod->net.playerId = 7;
    mod->bridge.session_ended_for_good = false;
    mod->core.main_map_loaded = true;
    // Phase 3 is not the gameplay phase, so readiness rests on the map marker alone until a case
    // sets phase 4.
    mod->core.lifecycle_phase = 3;
    ASSERT_TRUE(mod->sample_camera_context().ready);
    c.change(*mod);
    const CameraContext context = mod->sample_camera_context();
    EXPECT_EQ(context.ready, c.ready);
    // The pawn is named even where the context is not ready.
    EXPECT_EQ(context.pawn, player.pawn);
  }
}

TEST_F(CameraModTest, ContextIsEmptyWithoutALocalPlayer) {
  mod->core.local_pawn = nullptr;
  CameraContext c = mod->sample_camera_context();
  EXPECT_EQ(c.controller, nullptr);
  EXPECT_FALSE(c.ready);
  // The pawn is put back so that the second half fails only because the controller has no Player
  // and thus is not local.
  mod->core.local_pawn = player.pawn;
  *player.controller->GetValuePtrByPropertyNameInChain<UObject*>(u"Player") = nullptr;
  c = mod->sample_camera_context();
  EXPECT_EQ(c.controller, nullptr);
  EXPECT_FALSE(c.position_valid);
}

TEST_F(CameraModTest, AttachedRootUsesTheServerReadbackWhileItIsFresh) {
  UObject* root = *player.pawn->GetValuePtrByPropertyNameInChain<UObject*>(u"RootComponent");
  AActor* carrier = game->world->SpawnActor(game->character_class);
  *root->GetValuePtrByPropertyNameInChain<UObject*>(u"AttachParent") =
      *carrier->GetValuePtrByPropertyNameInChain<UObject*>(u"RootComponent");
  // The root now has a parent and no read-back is set, so there is no source for a position.
  EXPECT_FALSE(mod->sample_camera_context().position_valid);

  ServerPositionReadback& readback = mod->net.position_readback;
  readback.set = true;
  readback.pawn = player.pawn;
  readback.location_cm[0] = 700;
  readback.tick_ms = 5000;
  // Exactly 250 ms after the reading, which is still accepted; one millisecond more is not.
  clock.set_tick_count_ms(5250);
  CameraContext c = mod->sample_camera_context();
  ASSERT_TRUE(c.position_valid);
  EXPECT_DOUBLE_EQ(c.position.x, 7.0);
  clock.set_tick_count_ms(5251);
  EXPECT_FALSE(mod->sample_camera_context().position_valid) << "a read-back older than 250 ms";
  // The age is back to 100 ms, so only the foreign pawn can be the reason for the refusal.
  clock.set_tick_count_ms(5100);
  readback.pawn = carrier;
  EXPECT_FALSE(mod->sample_camera_context().position_valid) << "a read-back of another pawn";
  *root->GetValuePtrByPropertyNameInChain<UObject*>(u"AttachParent") = nullptr;
  // The read-back is valid again with x at 7 m, so getting 1 m shows that the root's own location
  // was used.
  readback.pawn = player.pawn;
  c = mod->sample_camera_context();
  ASSERT_TRUE(c.position_valid);
  EXPECT_DOUBLE_EQ(c.position.x, 1.0) << "an unattached root wins over a fresh read-back";
}

TEST_F(CameraModTest, CommandCrossesThePipeAndItsResultsReachTheTracker) {
  Client::CameraCommandTracker tracker(0, true);
  Camera::Command pose;
  pose.operation = Camera::Operation::Pose;
  pose.pose = Camera::Pose{1, 2, 6, 0, 45, 0, 60};
  tracker.submit("res", pose, [&](std::string_view name, std::vector<Net::EventArgument> args) {
    // Stands in for the runtime's send: the frame goes straight into the list the mod reads its
    // input from.
    pipe().inbound.push_back(internal_frame(name, std::move(args)));
    return true;
  });
  // Intake comes first, because it hands the command to the rig, whose result the next call then
  // forwards.
  mod->process_client_runtime_events();
  mod->forward_camera_results();
  ASSERT_EQ(pipe().sent.size(), 1U);
  std::vector<std::string> heard;
  EXPECT_TRUE(tracker.apply_result(sent_arguments(0), [&](const std::string&, std::int64_t id, bool, const std::string& status,
                                                          const std::string&, const std::string&) {
    heard.push_back(std::to_string(id) + ":" + status);
  }));
  // The first command of a new tracker has id 1.
  EXPECT_EQ(heard, (std::vector<std::string>{"1:applied"}));
  EXPECT_EQ(tracker.control_owner(), "res");
  // Checks the effect in the world as well as the reply: the player's camera manager now looks
  // through the rig's actor.
  EXPECT_EQ(CameraHost::view_target(player.manager), rig().rig_actor());
}

TEST_F(CameraModTest, CommandRoundTripsOverTheRealPipe) {
  // The mod's own bridge and the runtime's own pipe client: runtime → pipe → rig → pipe → runtime.
  mod.reset();
  // The old mod was reset beforehand, because the assignment inside make_mod would destroy it only
  // after the new one was built, leaving two alive for a moment.
  make_mod(SubObjectFactories::defaults().pipe_bridge);

  // Both ends of the pipe live in this process, so the client gets this process's own id.
  Client::NativeIpcClient client(std::uint32_t(::getpid()));
  // Real time is needed here since the fake clock stands still. The ten-second deadline turns a
  // lost connection or reply into a failure instead of a hang.
  const auto start = std::chrono::steady_clock::now();
  const auto deadline = start + std::chrono::seconds(10);
  auto until = [&](auto done) {
    while (!done()) {
      const auto now = std::chrono::steady_clock::now();
      if (now > deadline) return false;
      // The client makes progress only when polled, so every wait goes through this loop.
      client.poll(std::uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count()));
      std::this_thread::sleep_for(std::chrono::milliseconds(1));  // the bridge's worker runs on its own
    }
    return true;
  };
  ASSERT_TRUE(until([&] { return client.is_connected() && mod->bridge.pipe->is_connected(); }));

  Client::CameraCommandTracker tracker(0, true);
  Camera::Command pose;
  pose.operation = Camera::Operation::Pose;
  pose.pose = Camera::Pose{1, 2, 6, 0, 45, 0, 60};
  ASSERT_TRUE(tracker.submit("res", pose, [&](std::string_view name, std::vector<Net::EventArgument> args) {
    return client.send(internal_frame(name, std::move(args)));
  }));

  // Internal events of the runtime's own resource arrive as control frames,
  // beside the mod's start-up signals.
  Net::ResourceEventMessage m;
  // The reply may take several rounds, so each one repeats intake and forwarding and then empties
  // the client's control frames, passing over other events. The match stays in m for the checks
  // below.
  ASSERT_TRUE(until([&] {
    mod->process_client_runtime_events();
    mod->forward_camera_results();
    std::vector<std::uint8_t> frame;
    while (client.pop_control_frame(frame)) {
      if (Net::decode_resource_event(frame, m) && m.event_name == "cameraResult:v1") return true;
    }
    return false;
  }));
  std::vector<std::string> heard;
  EXPECT_TRUE(tracker.apply_result(m.arguments, [&](const std::string&, std::int64_t id, bool, const std::string& status,
                                                    const std::string&, const std::string&) {
    heard.push_back(std::to_string(id) + ":" + status);
  }));
  EXPECT_EQ(heard, (std::vector<std::string>{"1:applied"}));
  EXPECT_EQ(CameraHost::view_target(player.manager), rig().rig_actor());
}

TEST_F(CameraModTest, SeventyResultsBetweenForwardsSendAndLogTheLast64) {
  for (int i = 1; i <= 70; ++i) {
    // An empty command is refused for its size, so each call leaves one failed result in the rig
    // without needing a valid pose.
    rig().submit_command(CameraRequestKind::client, "res", 1, i, "", mod->sample_camera_context(), 5000);
  }
  const std::size_t lines_before = log_lines().size();
  mod->forward_camera_results();
  ASSERT_EQ(pipe().sent.size(), 64U);
  // Argument 2 is the request id. Of ids 1 to 70 the oldest six are gone, so 7 comes first and 70
  // last.
  EXPECT_EQ(std::get<std::int64_t>(sent_arguments(0)[2]), 7);
  EXPECT_EQ(std::get<std::int64_t>(sent_arguments(63)[2]), 70);
  const std::vector<std::u16string> lines = log_lines();
  // Failed results are logged even when they were also sent, while the six dropped ones leave no
  // line.
  ASSERT_EQ(lines.size() - lines_before, 64U);
  EXPECT_EQ(lines.back(), u"camera result owner=res phase=error error=invalid-command-size");
}

TEST_F(CameraModTest, RefusedHandOverKeepsTheResultForTheNextTick) {
  rig().submit_command(CameraRequestKind::client, "res", 1, 1, "", mod->sample_camera_context(), 5000);
  pipe().refuse = true;
  mod->forward_camera_results();
  // The refused result is still at the front; the second forward then sends it once and empties
  // the queue.
  EXPECT_NE(rig().front_result(), nullptr);
  pipe().refuse = false;
  mod->forward_camera_results();
  EXPECT_EQ(pipe().sent.size(), 1U);
  EXPECT_EQ(rig().front_result(), nullptr);
}

TEST_F(CameraModTest, ServerResultsAndResultsWithoutAClientOnlyReachTheLog) {
  rig().submit_command(CameraRequestKind::server, "srv", 0, 1, "", mod->sample_camera_context(), 5000);
  // The pipe is connected here, so the result stays off it because of its server kind alone.
  mod->forward_camera_results();
  pipe().connected = false;
  rig().submit_command(CameraRequestKind::client, "res", 1, 1, "", mod->sample_camera_context(), 5000);
  // Without a connection the client's result is logged and popped, not kept.
  mod->forward_camera_results();
  pipe().connected = true;
  // Connected again, this forward has nothing left to send, which shows that the earlier result
  // was not held back for later.
  mod->forward_camera_results();
  EXPECT_TRUE(pipe().sent.empty());
  const std::vector<std::u16string> lines = log_lines();
  ASSERT_GE(lines.size(), 2U);
  EXPECT_EQ(lines[lines.size() - 2], u"camera result owner=srv phase=error error=invalid-command-size");
  EXPECT_EQ(lines.back(), u"camera result owner=res phase=error error=invalid-command-size");
}

}  // namespace
}  // namespace Brask
