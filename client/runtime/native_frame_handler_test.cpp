/*
 * Feeds encoded payloads straight to handle_native_frame, without MainLoop, and checks what
 * reaches audio, scripts, host and log. The fixture keeps the last server sequence between calls,
 * as the loop does, so several feeds in one test act like frames of one run. Only the camera test
 * opens a pipe, because it needs the generation from a command that was really sent.
 */
#include "client/runtime/native_frame_handler.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "client/runtime/internal_events.h"
#include "client/runtime/runtime_test_support.h"
#include "testing/fake_game/frame_pipe_server.h"

namespace Brask::Client {
namespace {

using Net::EventArgument;
using namespace Brask::Client::Testing;

class FrameTest : public RuntimeHostTest {
 protected:
  FrameTest() : RuntimeHostTest(100'000) {}
  // Handed over by reference and raised by delivered server events. Each test gets a new fixture
  // and so starts at 0.
  std::uint32_t last = 0;

  void SetUp() override {
    make_host();
    host->set_scripts(&scripts);
  }
  bool feed(const std::vector<std::uint8_t>& payload) { return handle_native_frame(payload, *host, &scripts, last); }
  // Player id and flags are set after the event is built, so that a test can also make senders the
  // handler must refuse. The event is then encoded, so decoding is tested along with the handling.
  bool feed_internal(std::string name, std::vector<EventArgument> args = {}, std::uint32_t player = 0,
                     std::uint16_t flags = 0) {
    auto m = make_internal_event(3, name, std::move(args));
    m.player_id = player;
    m.flags = flags;
    return feed(encode(m));
  }
  std::size_t warnings() const { return log.count_starting("Rejected malformed or unsupported internal IPC event"); }
};

TEST_F(FrameTest, ListenerPoseReachesAudioEngine) {
  // False although the pose is accepted, since only readiness gives true. The numbers are exact as
  // floats, so the comparison below needs no tolerance.
  EXPECT_FALSE(feed_internal("audioListenerPose", {1.0, 2.0, 3.0, 0.0, 1.0, 0.0}));
  ASSERT_EQ(audio->poses.size(), 1u);
  EXPECT_EQ(audio->poses[0], (std::array<float, 6>{1, 2, 3, 0, 1, 0}));
  feed_internal("audioListenerReset");
  EXPECT_EQ(audio->pose_resets, 1);
  EXPECT_TRUE(log.contains("info", "Native audio listener pose reset"));
  EXPECT_EQ(warnings(), 0u);
}

// Nine refusals come 100 ms apart, at 0 to 800 ms, and share one warning. The clock stands at 900
// after the rows, so the tenth refusal comes at 5,900 ms, outside the window, and is logged.
TEST_F(FrameTest, MalformedInternalEventsWarnAtMostEvery5s) {
  struct Case {
    const char* what;
    std::string name;
    std::vector<EventArgument> args;
    std::uint32_t player;
    std::uint16_t flags;
  };
  const Case cases[] = {
      {"five pose numbers", "audioListenerPose", {0.0, 0.0, 0.0, 1.0, 0.0}, 0, 0},
      {"integer in pose", "audioListenerPose", {std::int64_t(0), 0.0, 0.0, 1.0, 0.0, 0.0}, 0, 0},
      {"pose out of range", "audioListenerPose", {1'000'000.5, 0.0, 0.0, 1.0, 0.0, 0.0}, 0, 0},
      {"gameplayReady with argument", "gameplayReady", {true}, 0, 0},
      {"reset with argument", "audioListenerReset", {true}, 0, 0},
      {"wrong player id", "gameplayReady", {}, 4, 0},
      {"delivery flag", "gameplayReady", {}, 0, 1},
      {"unknown name", "inputCapture", {true}, 0, 0},
      {"camera result nobody asked for", "cameraResult:v1",
       {std::string("a"), std::int64_t(1), std::int64_t(1), true, std::string("applied"), std::string(), std::string()},
       0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(feed_internal(c.name, c.args, c.player, c.flags)) << c.what;
    now += 100;
  }
  EXPECT_TRUE(audio->poses.empty());
  EXPECT_EQ(warnings(), 1u);
  now += 5000;
  feed_internal("nope");
  EXPECT_EQ(warnings(), 2u);
}

// Counting the rate-limited warning could not see a row stop refusing; each row
// now names its reason and shows that nothing changed.
TEST_F(FrameTest, EachMalformedInternalEventIsRefusedForItsReasonAndChangesNothing) {
  using enum InternalEventOutcome;
  struct Case {
    const char* what;
    std::string name;
    std::vector<EventArgument> args;
    std::uint32_t player;
    std::uint16_t flags;
    InternalEventOutcome why;
  };
  const std::vector<EventArgument> result{std::string("cam"), std::int64_t(1), std::int64_t(1), true,
                                          std::string("applied"), std::string(), std::string()};
  // In the bad_sender rows the name and arguments are valid, so the player id or the flags alone
  // cause the refusal.
  const Case cases[] = {
      {"five pose numbers", "audioListenerPose", {0.0, 0.0, 0.0, 1.0, 0.0}, 0, 0, bad_arguments},
      {"integer in pose", "audioListenerPose", {std::int64_t(0), 0.0, 0.0, 1.0, 0.0, 0.0}, 0, 0, bad_arguments},
      {"pose out of range", "audioListenerPose", {1'000'000.5, 0.0, 0.0, 1.0, 0.0, 0.0}, 0, 0, bad_arguments},
      {"pose from a player", "audioListenerPose", {0.0, 0.0, 0.0, 1.0, 0.0, 0.0}, 2, 0, bad_sender},
      {"gameplayReady with argument", "gameplayReady", {true}, 0, 0, bad_arguments},
      {"reset with argument", "audioListenerReset", {true}, 0, 0, bad_arguments},
      {"reset with delivery flag", "audioListenerReset", {}, 0, 1, bad_sender},
      {"wrong player id", "gameplayReady", {}, 4, 0, bad_sender},
      {"delivery flag", "gameplayReady", {}, 0, 1, bad_sender},
      {"unknown name", "inputCapture", {true}, 0, 0, unknown_event},
      {"camera result nobody asked for", "cameraResult:v1", result, 0, 0, camera_result_refused},
      {"camera result with too few arguments", "cameraResult:v1", {std::string("cam")}, 0, 0, camera_result_refused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto m = make_internal_event(3, c.name, c.args);
    m.player_id = c.player;
    m.flags = c.flags;
    // The direct call gives the reason, which handle_native_frame does not report. Feeding the
    // same event encoded then shows that the full path refuses it too.
    EXPECT_EQ(handle_internal_event(m, *host), c.why);
    EXPECT_FALSE(feed(encode(m)));  // never readiness
    // The rows share one fixture, so these checks cover the present row and all rows before it.
    EXPECT_TRUE(audio->poses.empty());
    EXPECT_EQ(audio->pose_resets, 0);
    EXPECT_TRUE(scripts.calls.empty());
    EXPECT_FALSE(host->camera_state("cam"));
    EXPECT_FALSE(log.contains("info", "Native audio listener pose reset"));
  }
}

TEST_F(FrameTest, CameraResultsReachTheOwningScript) {
  Brask::Testing::FramePipeServer server{std::uint32_t(::getpid())};
  ipc.poll(now);
  ASSERT_TRUE(ipc.is_connected());
  ASSERT_TRUE(server.accept());
  // MainLoop is not running here, so the test itself tells the host that the pipe is up before it
  // submits a command.
  host->notify_ipc_connection(true);
  Camera::Command command;
  auto id = host->camera_submit_command("cam", command);
  ASSERT_TRUE(id);
  const std::string idle_state =
      R"({"version":1,"x":0,"y":0,"z":0,"pitch":0,"yaw":0,"roll":0,"fov":90,"playerX":0,"playerY":0,)"
      R"("playerZ":0,"ready":true,"active":false,"moving":false,"sampleTimeMs":1})";
  // The 14 is the length of "active":false with its quotes. The two states differ in that field
  // alone, so camera_state shows whether the answer's state was taken over.
  const std::string active_state = std::string(idle_state).replace(idle_state.find("\"active\":false"), 14,
                                                                   "\"active\":true");
  // Polls until the queued command has been written to the pipe; the server can read it only after
  // that.
  for (int i = 0; i < 4; ++i) ipc.poll(now);
  // The mod answers with the generation the command carried.
  Net::ResourceEventMessage sent;
  auto frames = server.read_frames();
  ASSERT_EQ(frames.size(), 1u);
  ASSERT_TRUE(Net::decode_resource_event(frames[0], sent));
  // The second argument of the sent command is its generation. The answers below have to repeat
  // it, so it is read from the frame and not assumed.
  auto g = std::get<std::int64_t>(sent.arguments[1]);

  feed_internal("cameraResult:v1", {std::string("cam"), g, std::int64_t(*id), true, std::string("applied"),
                                    std::string(), active_state});
  ASSERT_EQ(scripts.calls.size(), 1u);
  EXPECT_EQ(scripts.calls[0].resource, "cam");
  EXPECT_EQ(scripts.calls[0].event, "onClientCameraCommandResult");
  EXPECT_EQ(scripts.calls[0].source, "__brask_internal");
  // The script gets the request id, the success flag, the status, the empty text and the state.
  // The owner's name has become the call's resource, and the generation is not passed on.
  EXPECT_EQ(scripts.calls[0].arguments,
            (std::vector<EventArgument>{std::int64_t(*id), true, std::string("applied"), std::string(), active_state}));
  ASSERT_TRUE(host->camera_state("cam"));
  EXPECT_TRUE(host->camera_state("cam")->active);

  // The rig resets on its own: request id 0.
  feed_internal("cameraResult:v1", {std::string("cam"), g, std::int64_t(0), true, std::string("reset"),
                                    std::string("view-target-lost"), idle_state});
  // With request id 0 the same event name reaches the script as a reset, with the reason and the
  // state and without an id or success flag. The stored camera state is dropped as well.
  ASSERT_EQ(scripts.calls.size(), 2u);
  EXPECT_EQ(scripts.calls[1].event, "onClientCameraReset");
  EXPECT_EQ(scripts.calls[1].arguments, (std::vector<EventArgument>{std::string("view-target-lost"), idle_state}));
  EXPECT_FALSE(host->camera_state("cam"));
  EXPECT_EQ(warnings(), 0u);
}

TEST_F(FrameTest, GameplayReadyIsTheOnlyTrueResult) {
  EXPECT_TRUE(feed_internal("gameplayReady"));
}

// Only 4 and 9 get through. After 4 is delivered its copy and the lower 2 are refused, while the
// unmarked 3 is dropped without raising the guard. The player id of 2 does no harm here, though it
// would refuse an internal event.
TEST_F(FrameTest, ServerEventsNeedFlagAndRisingSequence) {
  auto event = [](std::uint32_t seq, std::uint16_t flags) {
    Net::ResourceEventMessage m;
    m.player_id = 2;
    m.sequence = seq;
    m.flags = flags;
    m.resource_name = "hud";
    m.event_name = "e" + std::to_string(seq);
    m.arguments = {std::string("x")};
    return encode(m);
  };
  feed(event(0, 1));  // sequence 0 is never newer
  feed(event(3, 0));  // not marked for delivery
  feed(event(4, 1));
  feed(event(4, 1));  // replay
  feed(event(2, 1));
  // Flags 3 hold the delivery bit and one more, so the handler must test that bit and not compare
  // the whole value.
  feed(event(9, 3));
  ASSERT_EQ(scripts.calls.size(), 2u);
  EXPECT_EQ(scripts.calls[0].event, "e4");
  EXPECT_EQ(scripts.calls[0].resource, "hud");
  EXPECT_EQ(scripts.calls[0].arguments, (std::vector<EventArgument>{std::string("x")}));
  EXPECT_EQ(scripts.calls[1].event, "e9");
  EXPECT_EQ(last, 9u);
}

TEST_F(FrameTest, BadPayloadsAreIgnoredSilently) {
  // The broken payloads below start from a valid readiness event, so one accepted by mistake would
  // return true and be noticed.
  auto valid = encode(make_internal_event(1, "gameplayReady", {}));
  const std::vector<std::uint8_t> truncated(valid.begin(), valid.end() - 1);
  auto wrong_kind = valid;
  wrong_kind[6] = 19;
  auto short_metadata = std::vector<std::uint8_t>{'T', 'R', 'V', 'O', 35, 0, 17, 0, 0};
  const std::vector<std::uint8_t> cases[] = {{}, {'T', 'R', 'V', 'O', 35, 0}, truncated, wrong_kind, short_metadata};
  for (const auto& c : cases) EXPECT_FALSE(feed(c));
  // That line is in the log before the first payload is fed, so a count of 1 means that no payload
  // added a warning.
  EXPECT_TRUE(log.lines.size() == 1u) << "only the audio description";
}

TEST_F(FrameTest, CatalogMetadataIsLoggedOnOneLineAndKeptForTheSessionCheck) {
  EXPECT_FALSE(feed(catalog_metadata("rev-7", 1234)));
  EXPECT_TRUE(log.contains("info", "Received catalog metadata revision=rev-7 bytes=1234"));
  // A hostile server's revision may not break the log into forged lines.
  EXPECT_FALSE(feed(catalog_metadata("r1\nerror: forged\r\x7f", 5)));
  EXPECT_TRUE(log.contains("info", "Received catalog metadata revision=r1?error: forged?? bytes=5"));
  ASSERT_TRUE(host->session_catalog());
  // The second metadata has replaced the first. Its revision keeps the control characters, because
  // the session check must compare the real value and not the form made for the log.
  EXPECT_EQ(host->session_catalog()->revision, "r1\nerror: forged\r\x7f") << "compared as received";
  EXPECT_EQ(host->session_catalog()->total_bytes, 5u);
}

}  // namespace
}  // namespace Brask::Client
