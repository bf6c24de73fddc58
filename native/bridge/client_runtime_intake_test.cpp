// The game thread's intake of the client runtime's events (defined in native/net).
#include <gtest/gtest.h>

#include <algorithm>

#include "common/resource_event.h"
#include "native/bridge/queue_bridge_test_fixture.h"
#include "native/core/kvo_native_mod.h"
#include "native/engine/engine_test_fixture.h"
#include "platform/win32/clock.h"

namespace Brask {
namespace {

using Args = std::vector<Net::EventArgument>;
using Testing::QueueBridge;

class CameraRecorder : public CameraRig {
 public:
  void on_ipc_session_lost(CameraRequestKind source, const CameraContext&, std::string_view reason, std::uint64_t) override {
    calls.push_back("lost:" + std::to_string(static_cast<int>(source)) + ":" + std::string(reason));
  }
  void submit_command(CameraRequestKind source, std::string owner, std::int64_t a, std::int64_t b, std::string_view json,
                      const CameraContext&, std::uint64_t) override {
    calls.push_back("submit:" + std::to_string(static_cast<int>(source)) + ":" + owner + ":" + std::to_string(a) + ":" +
                    std::to_string(b) + ":" + std::string(json));
  }
  void release_owner(CameraRequestKind source, std::string_view owner, std::int64_t first, const CameraContext&,
                     std::uint64_t) override {
    calls.push_back("release:" + std::to_string(static_cast<int>(source)) + ":" + std::string(owner) + ":" + std::to_string(first));
  }
  std::vector<std::string> calls;
};

std::vector<std::uint8_t> event(std::string resource, std::string name, Args args = {}, std::uint16_t flags = 0,
                                std::uint32_t player = 0) {
  Net::ResourceEventMessage m;
  m.player_id = player;
  m.flags = flags;
  m.resource_name = std::move(resource);
  m.event_name = std::move(name);
  m.arguments = std::move(args);
  std::vector<std::uint8_t> out;
  EXPECT_TRUE(Net::encode_resource_event(m, out));
  return out;
}

std::vector<std::uint8_t> internal(std::string name, Args args = {}, std::uint16_t flags = 0) {
  return event("__brask_internal", std::move(name), std::move(args), flags);
}

class IntakeTest : public Testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    Platform::set_clock_source(clock);
    SubObjectFactories f = SubObjectFactories::defaults();
    f.pipe_bridge = [] { return std::make_unique<QueueBridge>(); };
    f.camera_rig = [] { return std::make_unique<CameraRecorder>(); };
    mod = std::make_unique<KvoNativeMod>(std::move(f));
  }
  void TearDown() override {
    mod.reset();
    Platform::reset_clock_source();
    EngineTest::TearDown();
  }
  QueueBridge& pipe() { return static_cast<QueueBridge&>(*mod->bridge.pipe); }
  CameraRecorder& camera() { return static_cast<CameraRecorder&>(*mod->bridge.camera_rig); }
  // Runs the intake over `frames` and returns the debug log lines it wrote.
  std::vector<std::u16string> run(std::vector<std::vector<std::uint8_t>> frames) {
    const std::size_t before = log_lines().size();
    for (auto& f : frames) pipe().inbound.push_back(std::move(f));
    mod->process_client_runtime_events();
    auto lines = log_lines();
    return {lines.begin() + std::ptrdiff_t(std::min(before, lines.size())), lines.end()};
  }

  Platform::FakeClock clock;
  std::unique_ptr<KvoNativeMod> mod;
};

TEST_F(IntakeTest, InternalEventsAreCheckedByNameCountTypeAndValue) {
  const std::u16string unsupported = u"client IPC unsupported internal event rejected";
  const std::u16string reset = u"client runtime audio listener reset queued";
  struct Row {
    const char* what;
    std::vector<std::uint8_t> frame;
    std::vector<std::u16string> lines;
  } rows[] = {
      {"capture on", internal("inputCapture", {true}), {u"client runtime requested native input capture"}},
      {"capture unchanged", internal("inputCapture", {true}), {}},
      {"capture two args", internal("inputCapture", {true, true}), {unsupported}},
      {"capture integer", internal("inputCapture", {std::int64_t(1)}), {u"client IPC malformed input capture rejected"}},
      {"capture off", internal("inputCapture", {false}), {u"client runtime requested native input release"}},
      {"deliver flag", internal("inputCapture", {true}, 1), {u"client IPC resource event rejected during decode"}},
      {"other flag", internal("inputCapture", {true}, 2), {unsupported}},
      {"player id", event("__brask_internal", "inputCapture", {true}, 0, 5), {unsupported}},
      {"undecodable", std::vector<std::uint8_t>{'T', 'R', 'V', 'O', 35, 0, 18, 1}, {u"client IPC resource event rejected during decode"}},
      {"tracking on", internal("audioListenerTracking", {true}), {reset, u"client runtime requested audio listener tracking"}},
      {"tracking again", internal("audioListenerTracking", {true}), {}},
      {"tracking double", internal("audioListenerTracking", {1.0}), {u"client IPC malformed audio listener tracking rejected"}},
      {"tracking off", internal("audioListenerTracking", {false}), {reset, u"client runtime released audio listener tracking"}},
      {"key 0", internal("boundKeyCapture", {std::int64_t(0), true}), {u"client IPC malformed bound-key capture rejected"}},
      {"key 256", internal("boundKeyCapture", {std::int64_t(256), true}), {u"client IPC malformed bound-key capture rejected"}},
      {"key bool", internal("boundKeyCapture", {true, true}), {u"client IPC malformed bound-key capture rejected"}},
      {"key 255", internal("boundKeyCapture", {std::int64_t(255), true}), {u"client runtime registered native bound key"}},
      {"key 255 again", internal("boundKeyCapture", {std::int64_t(255), true}), {u"client runtime registered native bound key"}},
      {"key 255 off", internal("boundKeyCapture", {std::int64_t(255), false}), {u"client runtime released native bound key"}},
      {"unknown", internal("somethingElse"), {unsupported}},
      {"camera wrong count", internal("cameraRelease:v1", {std::string("r")}), {unsupported}},
      {"camera wrong type", internal("cameraRelease:v1", {std::string("r"), 1.0}), {}},
      {"gameplayReady is outbound only", internal("gameplayReady"), {unsupported}},
  };
  for (auto& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(run({row.frame}), row.lines);
  }
  EXPECT_TRUE(mod->bridge.pending_client_events.empty());
  EXPECT_FALSE(mod->core.hooks.input_capture_wanted);
  EXPECT_FALSE(mod->core.hooks.bound_keys[255]);
  EXPECT_FALSE(mod->core.signals.listener_tracking_enabled);
}

TEST_F(IntakeTest, BoundKeysAndCaptureAreStored) {
  run({internal("inputCapture", {true}), internal("boundKeyCapture", {std::int64_t(0x70), true})});
  EXPECT_TRUE(mod->core.hooks.input_capture_wanted);
  EXPECT_TRUE(mod->core.hooks.bound_keys[0x70]);
  EXPECT_TRUE(mod->core.hooks.bound_key_capture);
}

TEST_F(IntakeTest, TrackingChangeQueuesAForcedListenerReset) {
  mod->core.signals.listener_reset_signalled = true;
  run({internal("audioListenerTracking", {true})});
  ASSERT_EQ(pipe().sent.size(), 1u);
  Net::ResourceEventMessage m;
  ASSERT_TRUE(Net::decode_resource_event(pipe().sent[0], m));
  EXPECT_EQ(m.event_name, "audioListenerReset");
  EXPECT_EQ(m.resource_name, "__brask_internal");
}

TEST_F(IntakeTest, ScriptEventsWaitForTheServerUnchangedAndTheOldestIsDropped) {
  auto other_case = event("__Brask_internal", "inputCapture", {true});
  run({other_case});
  ASSERT_EQ(mod->bridge.pending_client_events.size(), 1u);
  EXPECT_EQ(mod->bridge.pending_client_events.front(), other_case);
  for (std::uint32_t i = 1; i < 256; ++i) mod->bridge.pending_client_events.push_back({std::uint8_t(i)});
  auto newest = event("chat", "say", {std::string("hi")});
  EXPECT_EQ(run({newest}), std::vector<std::u16string>{u"client IPC pending resource queue dropped oldest event"});
  EXPECT_EQ(mod->bridge.pending_client_events.size(), 256u);
  EXPECT_EQ(mod->bridge.pending_client_events.front(), std::vector<std::uint8_t>{1});
  EXPECT_EQ(mod->bridge.pending_client_events.back(), newest);
}

TEST_F(IntakeTest, AtMost32FramesPerCall) {
  for (int i = 0; i < 10000; ++i) pipe().inbound.push_back(event("chat", "say"));
  mod->process_client_runtime_events();
  EXPECT_EQ(pipe().inbound.size(), 10000u - 32u);
  EXPECT_EQ(mod->bridge.pending_client_events.size(), 32u);
  // Rejected frames count too.
  for (int i = 0; i < 40; ++i) pipe().inbound.push_front(internal("nope"));
  mod->process_client_runtime_events();
  EXPECT_EQ(pipe().inbound.size(), 10000u - 32u + 8u);
}

TEST_F(IntakeTest, CameraEventsReachTheRigAndANewSessionEndsTheOldWork) {
  run({internal("cameraCommand:v1", {std::string("res"), std::int64_t(3), std::int64_t(4), std::string("{}")}),
       internal("cameraRelease:v1", {std::string("res"), std::int64_t(3)})});
  EXPECT_EQ(camera().calls, (std::vector<std::string>{"submit:0:res:3:4:{}", "release:0:res:3"}));
  camera().calls.clear();
  pipe().connected = false;
  EXPECT_EQ(run({internal("cameraCommand:v1", {std::string("res"), std::int64_t(3), std::int64_t(4),
                                              std::string("{}")})}),
            std::vector<std::u16string>{});
  EXPECT_TRUE(camera().calls.empty());
  pipe().connected = true;
  pipe().epoch = 1;
  run({internal("cameraRelease:v1", {std::string("res"), std::int64_t(9)})});
  EXPECT_EQ(camera().calls, (std::vector<std::string>{"lost:0:camera-ipc-session-changed", "release:0:res:9"}));
  camera().calls.clear();
  run({});
  EXPECT_TRUE(camera().calls.empty());
}

TEST_F(IntakeTest, WithoutACameraRigCameraEventsAreUnsupported) {
  mod->bridge.camera_rig.reset();
  EXPECT_EQ(run({internal("cameraRelease:v1", {std::string("res"), std::int64_t(3)})}),
            std::vector<std::u16string>{u"client IPC unsupported internal event rejected"});
}

TEST_F(IntakeTest, CaptureIsReleasedWhileNoClientIsConnected) {
  run({internal("inputCapture", {true}), internal("boundKeyCapture", {std::int64_t(0x20), true})});
  ASSERT_TRUE(mod->core.hooks.input_capture_wanted);
  pipe().connected = false;
  mod->send_gameplay_ready_signal();
  EXPECT_FALSE(mod->core.hooks.input_capture_wanted);
  EXPECT_FALSE(mod->core.hooks.bound_keys[0x20]);
}

}  // namespace
}  // namespace Brask
