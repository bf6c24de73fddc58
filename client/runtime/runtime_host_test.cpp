/*
 * Tests the host with fakes for the overlay, audio and scripts but with a real IPC client. Without
 * a connection, events stay in the client's queue and the tests judge by return values and exact
 * log text; after connect(), wire() reads the decoded events from a pipe server in the same
 * process. Time is a variable that tests move by hand, so rate limits and retry waits need no
 * sleeping.
 */
#include "client/runtime/runtime_host.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <regex>

#include "client/runtime/runtime_log.h"
#include "client/runtime/runtime_test_support.h"
#include "client/runtime/test_scratch_dir.h"
#include "client/audio/audio_play_request.h"
#include "testing/fake_game/frame_pipe_server.h"

namespace Brask::Client {
namespace {

using Net::EventArgument;
using namespace Brask::Client::Testing;

// The clock starts at 10,000, past the limits' starting value of 0, so the first failure or send
// is never held back.
class HostTest : public RuntimeHostTest {
 protected:
  HostTest() : RuntimeHostTest(10'000) {}
  // Null until connect(), so a test that does not call it runs with the pipe down.
  std::unique_ptr<Brask::Testing::FramePipeServer> server;

  void SetUp() override { make_host(); }

  // The server must exist before the poll in which the client connects, and both sides use this
  // process's id. A failed ASSERT here leaves only this helper; the test body goes on.
  void connect() {
    server = std::make_unique<Brask::Testing::FramePipeServer>(std::uint32_t(::getpid()));
    ipc.poll(now);
    ASSERT_TRUE(ipc.is_connected());
    ASSERT_TRUE(server->accept());
  }

  // Everything the host queued, as the mod receives it.
  std::vector<Net::ResourceEventMessage> wire() {
    std::vector<Net::ResourceEventMessage> out;
    // The host only queues; polling is what moves frames to the pipe. 300 rounds exceed the 256
    // events the queue holds, so one frame per round would be enough to empty it.
    for (int i = 0; i < 300; ++i) ipc.poll(now);
    for (const auto& frame : server->read_frames()) {
      Net::ResourceEventMessage m;
      EXPECT_TRUE(Net::decode_resource_event(frame, m));
      out.push_back(m);
    }
    return out;
  }
};

TEST_F(HostTest, LogsAudioOutputOnConstruction) {
  EXPECT_TRUE(log.contains("info", "Audio output unavailable"));
}

// An event sent before the connection is kept and arrives later with its original number.
TEST_F(HostTest, ClientEventQueuesWithSequenceAndLogsWhileDisconnected) {
  EXPECT_TRUE(host->send_client_event("hud", "ping", {std::int64_t(3)}));
  EXPECT_TRUE(log.contains("info", "Queued client resource event hud:ping sequence=1 ipcConnected=false ipcSentFrames=0"));
  connect();
  auto events = wire();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].sequence, 1u);
  EXPECT_EQ(events[0].flags, 0u);
  EXPECT_EQ(events[0].player_id, 0u);
  EXPECT_EQ(events[0].resource_name, "hud");
  EXPECT_EQ(events[0].arguments, (std::vector<EventArgument>{std::int64_t(3)}));
}

TEST_F(HostTest, ReservedResourceCannotSendButLongerNameCan) {
  EXPECT_FALSE(host->send_client_event("__brask_internal", "x", {}));
  EXPECT_TRUE(log.contains("error", "Rejected client event from reserved internal resource"));
  EXPECT_EQ(host->event_sequence(), 0u) << "a refused reserved event uses no number";
  // The longer name shows that the whole name is compared, not a prefix.
  EXPECT_TRUE(host->send_client_event("__brask_internalx", "x", {}));
}

TEST_F(HostTest, UnencodableEventUsesItsSequenceNumber) {
  ASSERT_TRUE(host->send_client_event("hud", "a", {}));
  // An event name of 129 characters cannot be encoded, yet it takes number 2, so the next event is
  // logged with sequence=3.
  EXPECT_FALSE(host->send_client_event("hud", std::string(129, 'e'), {}));
  EXPECT_EQ(log.count_starting("Rejected client resource event hud:"), 1u);
  ASSERT_TRUE(host->send_client_event("hud", "b", {}));
  EXPECT_TRUE(log.contains("info", "Queued client resource event hud:b sequence=3 ipcConnected=false ipcSentFrames=0"));
}

TEST_F(HostTest, FullPipeQueueRefusesClientEvent) {
  // With no connection nothing leaves the queue, so 256 events fill it. The next one is refused
  // but still takes number 257.
  for (int i = 0; i < 256; ++i) ASSERT_TRUE(host->send_client_event("hud", "e", {}));
  EXPECT_FALSE(host->send_client_event("hud", "e", {}));
  EXPECT_TRUE(log.contains("error", "Failed to queue client resource event hud:e sequence=257 ipcConnected=false ipcSentFrames=0"));
}

// The capture event falls between two script events and gets the number between theirs, so the
// order on the wire matches the numbering.
TEST_F(HostTest, InternalEventsShareTheSequenceCounter) {
  connect();
  host->send_client_event("hud", "a", {});
  host->set_input_capture("hud", true);
  host->send_client_event("hud", "b", {});
  auto events = wire();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[1].resource_name, "__brask_internal");
  EXPECT_EQ(events[1].event_name, "inputCapture");
  EXPECT_EQ(events[1].arguments, (std::vector<EventArgument>{true}));
  for (std::uint32_t i = 0; i < 3; ++i) EXPECT_EQ(events[i].sequence, i + 1);
  EXPECT_TRUE(log.contains("info", "Queued native input-capture state active=true sequence=2"));
}

TEST_F(HostTest, BoundKeySentOnlyOnFirstCaptureAndLastRelease) {
  connect();
  host->set_bound_key_capture("a", 0x41, true);
  host->set_bound_key_capture("b", 0x41, true);
  host->set_bound_key_capture("a", 0x41, true);   // already held
  host->set_bound_key_capture("c", 0x41, false);  // never captured
  // 0 and 256 lie just outside the accepted range of 1 to 255 and must produce no event.
  host->set_bound_key_capture("a", 0, true);
  host->set_bound_key_capture("a", 256, true);
  host->set_bound_key_capture("a", 0x41, false);
  // Resource b still holds the key, so the release by a sends nothing.
  EXPECT_EQ(host->bound_key_count(0x41), 1u);
  host->set_bound_key_capture("b", 0x41, false);
  auto events = wire();
  ASSERT_EQ(events.size(), 2u);
  // The key 0x41 arrives as the integer 65.
  EXPECT_EQ(events[0].arguments, (std::vector<EventArgument>{std::int64_t(65), true}));
  EXPECT_EQ(events[1].arguments, (std::vector<EventArgument>{std::int64_t(65), false}));
  EXPECT_TRUE(log.contains("info", "Queued native bound-key capture virtualKey=65 active=false sequence=2"));
}

TEST_F(HostTest, InputCaptureSendsOnlyChanges) {
  host->set_input_capture("a", true);
  host->set_input_capture("a", true);
  host->set_input_capture("b", true);  // set changes, aggregate does not
  host->set_input_capture("a", false);
  host->set_input_capture("b", false);
  // Five calls give two events: active with the first capture by a, and inactive once b, the last
  // holder, lets go.
  EXPECT_EQ(log.count_starting("Queued native input-capture state"), 2u);
  // The forced call repeats the inactive state, which brings the inactive lines to two.
  EXPECT_TRUE(host->send_input_capture_state(true));
  EXPECT_EQ(log.count_starting("Queued native input-capture state active=false"), 2u);
}

TEST_F(HostTest, KeyBindingsNeedReadyForegroundAndNoCapture) {
  overlay.hotkey = true;
  EXPECT_TRUE(host->key_bindings_enabled());
  // Each case breaks one condition and then restores it. The check after undo makes sure that
  // nothing carries over into the next case.
  struct Case {
    const char* what;
    std::function<void()> apply, undo;
  };
  const Case cases[] = {
      {"before gameplay", [&] { overlay.hotkey = false; }, [&] { overlay.hotkey = true; }},
      {"game not foreground", [&] { overlay.game_foreground = false; }, [&] { overlay.game_foreground = true; }},
      {"chat open", [&] { host->set_overlay_input_active(true); }, [&] { host->set_overlay_input_active(false); }},
      {"resource captures input", [&] { host->set_input_capture("r", true); }, [&] { host->set_input_capture("r", false); }},
  };
  for (const auto& c : cases) {
    c.apply();
    EXPECT_FALSE(host->key_bindings_enabled()) << c.what;
    c.undo();
    EXPECT_TRUE(host->key_bindings_enabled()) << c.what;
  }
}

TEST_F(HostTest, AudioFailuresAreRateLimitedWithSuppressedCount) {
  // The ten failures fall at 10000 to 10180, all inside the first one's window, so one is logged
  // and nine are counted.
  audio->op_result = false;
  for (int i = 0; i < 10; ++i) {
    host->set_sound_volume("hud", 4, 0.5);
    now += 20;
  }
  EXPECT_EQ(log.count_starting("Audio set-"), 1u);
  EXPECT_TRUE(log.contains("warning", "Audio set-volume failed resource=hud sound=4 detail=sound is not a 3D sound"));
  // Brings the clock to 11200, past the end of the window at 11000.
  now += 1000;
  // With no error text the detail part is left out of the line.
  audio->error.clear();
  host->set_sound_looped("fx", 9, true);
  // The count covers failures of another resource and operation, since all share one window.
  EXPECT_TRUE(log.contains("warning", "Audio set-looped failed resource=fx sound=9 suppressed=9"));
  // Queries never log.
  host->get_sound_volume("hud", 4);
  host->is_sound_paused("hud", 4);
  EXPECT_EQ(log.count_starting("Audio set-"), 2u);
}

TEST_F(HostTest, FailedPlayLogsWithoutSoundIdAndUpdatesTracking) {
  connect();
  // Set by hand on the fake, so tracking has something to report even though the play itself
  // fails.
  audio->sounds_3d = true;
  AudioPlayRequest request;
  request.owner = "fx";
  audio->error = "global sound limit reached";
  EXPECT_EQ(host->play_sound(request), 0u);
  // A failed play has no sound id, so the line goes from the resource straight to the detail.
  EXPECT_TRUE(log.contains("warning", "Audio play failed resource=fx detail=global sound limit reached"));
  EXPECT_TRUE(log.contains("info", "Native audio listener tracking enabled"));
}

TEST_F(HostTest, ListenerTrackingFollows3dSoundsAndRetriesAfterRefusal) {
  EXPECT_FALSE(host->send_listener_tracking(false)) << "nothing sent while disconnected";
  connect();
  audio->sounds_3d = true;
  EXPECT_TRUE(host->send_listener_tracking(false));
  EXPECT_TRUE(log.contains("info", "Native audio listener tracking enabled"));
  // True again without a second log line: the state is already known to the mod's side of the
  // queue.
  EXPECT_TRUE(host->send_listener_tracking(false));
  EXPECT_EQ(log.count_starting("Native audio listener tracking"), 1u);

  // A full queue refuses: one audio failure line, and no retry for 250 ms.
  for (int i = 0; i < 256; ++i) ipc.send(std::vector<std::uint8_t>{'T', 'R', 'V', 'O', 35, 0, 18});
  // The frames above went straight to the IPC client, so the host's counter did not move. Nothing
  // polls from here on, so the queue stays full while the connection stays up.
  audio->sounds_3d = false;
  audio->pose_set = true;
  EXPECT_FALSE(host->send_listener_tracking(false));
  // The pose is cleared although the event is refused.
  EXPECT_EQ(audio->pose_resets, 1);
  EXPECT_TRUE(log.contains("info", "Native audio listener pose reset"));
  EXPECT_TRUE(log.contains("warning",
                           "Audio listener-tracking-send failed resource=__brask_internal detail=internal IPC queue "
                           "rejected the event"));
  std::uint32_t sequence = host->event_sequence();
  // 100 ms is inside the 250 ms wait, so the call must return before it takes a number.
  now += 100;
  EXPECT_FALSE(host->send_listener_tracking(false));
  EXPECT_EQ(host->event_sequence(), sequence) << "no attempt inside the retry window";
}

TEST_F(HostTest, GuiEventsGoToOwningResourceAndChatToAll) {
  host->dispatch_gui_event("click", "hud", "main", "ok", "v");
  EXPECT_TRUE(scripts.calls.empty()) << "no scripts yet";
  host->set_scripts(&scripts);
  host->dispatch_gui_event("click", "hud", "main", "ok", "secret");
  // "focus" has no script event, so it reaches neither the scripts nor the log.
  host->dispatch_gui_event("focus", "hud", "main", "ok", "v");
  host->dispatch_chat_state(true);
  ASSERT_EQ(scripts.calls.size(), 2u);
  EXPECT_EQ(scripts.calls[0].kind, "gui");
  EXPECT_EQ(scripts.calls[0].resource, "hud");
  EXPECT_EQ(scripts.calls[0].event, "onClientGuiClick");
  EXPECT_EQ(scripts.calls[0].source, "client-ui");
  EXPECT_EQ(scripts.calls[0].arguments,
            (std::vector<EventArgument>{std::string("main"), std::string("ok"), std::string("secret")}));
  EXPECT_EQ(scripts.calls[1].kind, "broadcast");
  EXPECT_EQ(scripts.calls[1].event, "onClientChatOpen");
  // The six bytes of "secret" are counted, and the text itself is not in the line.
  EXPECT_TRUE(log.contains("info", "GUI click resource=hud document=main element=ok bytes=6"));
  EXPECT_EQ(log.count_starting("GUI focus"), 0u);
}

TEST_F(HostTest, ConnectionChangeResetsCameraOfAffectedResources) {
  connect();
  // The tracker reads the connection state when the host is constructed, and the first host was
  // built before connect(), so a second one is needed.
  make_host();  // tracker starts connected
  host->set_scripts(&scripts);
  Camera::Command command;
  ASSERT_TRUE(host->camera_submit_command("cam", command));
  // Reporting the state the tracker already has must not reset a camera.
  host->notify_ipc_connection(true);
  EXPECT_TRUE(scripts.calls.empty()) << "state unchanged";
  host->notify_ipc_connection(false);
  ASSERT_EQ(scripts.calls.size(), 1u);
  EXPECT_EQ(scripts.calls[0].resource, "cam");
  EXPECT_EQ(scripts.calls[0].event, "onClientCameraReset");
  EXPECT_EQ(scripts.calls[0].source, "__brask_internal");
  EXPECT_EQ(scripts.calls[0].arguments, (std::vector<EventArgument>{std::string("ipc-disconnected"), std::string()}));
}

TEST_F(HostTest, CameraEventsNotSentWhileDisconnected) {
  Camera::Command command;
  EXPECT_FALSE(host->camera_submit_command("cam", command));
  EXPECT_FALSE(host->send_camera_event("cameraRelease:v1", {}));
  // Both attempts stop at the connection check, before a number is taken.
  EXPECT_EQ(host->event_sequence(), 0u);
}

TEST_F(HostTest, OverlayCallbacksReachHostAndInputStateSendsOnlyChanges) {
  install_overlay_callbacks(overlay, *host);
  host->set_scripts(&scripts);
  // The fake keeps the installed handlers, and the test calls them as the overlay would.
  overlay.gui_handler("submit", "hud", "login", "form", "abc");
  overlay.chat_handler(false);
  ASSERT_EQ(scripts.calls.size(), 2u);
  EXPECT_EQ(scripts.calls[0].event, "onClientGuiSubmit");
  EXPECT_EQ(scripts.calls[1].event, "onClientChatClose");

  overlay.input_handler(true);
  // The repeated state is dropped in the handler, so still only one line is logged.
  overlay.input_handler(true);
  EXPECT_TRUE(host->overlay_input_active());
  EXPECT_EQ(log.count_starting("Queued native input-capture state active=true"), 1u);
  host->set_input_capture("hud", true);  // the aggregate stays active
  // The overlay lets go, but "hud" still captures, so nothing is sent until it releases too.
  overlay.input_handler(false);
  EXPECT_EQ(log.count_starting("Queued native input-capture state"), 1u);
  host->set_input_capture("hud", false);
  EXPECT_EQ(log.count_starting("Queued native input-capture state active=false"), 1u);
}

TEST_F(HostTest, SlotsForwardToOverlayUnchanged) {
  overlay.call_result = false;
  // The overlay's refusal must come back to the script as it is.
  EXPECT_FALSE(host->gui_show(3));
  EXPECT_EQ(host->gui_load_document("hud", "/r", "ui/main.rml"), 7u);
  host->gui_set_class(3, "el", "active", true);
  // Text, author and colour all differ, so arguments passed in the wrong order would show in the
  // recorded call.
  host->gui_append_text(3, "messages", "hi: there", "ann:bob", "#ff8800");
  EXPECT_EQ(overlay.calls, (std::vector<std::string>{"show_document 3", "load_document hud ui/main.rml",
                                                     "set_element_class el active on",
                                                     "append_chat_message messages [hi: there] [ann:bob] [#ff8800]"}));
}

// A script's text with a line feed wrote a bare continuation line into the
// log, which could pass for one of the runtime's own lines.
TEST_F(HostTest, EveryLineOfAScriptMessageCarriesTheResourcePrefix) {
  struct Case {
    const char* what;
    std::string message;
    std::vector<std::string> lines;
  };
  // In the last case the null byte is added as a separate string, because a string built from a
  // plain literal would end at it. Escape, delete and null each become one question mark, and the
  // printable "[2J" stays.
  const Case cases[] = {
      {"one line", "hello\tworld", {"[hud] hello\tworld"}},
      {"forged runtime line", "ok\n[123] info: Resource synchronization complete",
       {"[hud] ok", "[hud] [123] info: Resource synchronization complete"}},
      {"CR LF, lone CR, empty lines", "a\r\nb\rc\n\nd\n", {"[hud] a", "[hud] b", "[hud] c", "[hud] ", "[hud] d", "[hud] "}},
      {"other control bytes", std::string("x\x1b[2Jy\x7f", 7) + std::string(1, '\0'), {"[hud] x?[2Jy??"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Removes the line logged at construction and those of the case before.
    log.lines.clear();
    host->log_script_message("hud", "warning", c.message);
    std::vector<std::string> got;
    for (const auto& l : log.lines) {
      EXPECT_EQ(l.level, "warning");
      got.push_back(l.message);
    }
    EXPECT_EQ(got, c.lines);
  }
}

// Through the real log file: every line has its stamp, level and prefix.
TEST(RuntimeHostLogFile, ScriptLinesCannotForgeRuntimeLines) {
  const auto dir = fresh_test_dir("kvo-host-log");
  RuntimeLog file_log(dir / "client-runtime.log", [] { return std::int64_t(42); });
  // Never polled, so this host runs without a connection.
  NativeIpcClient ipc{std::uint32_t(::getpid())};
  FakeOverlay overlay;
  RuntimeHost host(ipc, overlay, [&](const std::string& level, const std::string& message) {
    file_log.write(level, message);
  }, std::make_unique<FakeAudio>(), [] { return std::uint64_t(0); });
  host.log_script_message("hud", "info", "line one\n[42] info: Game exited; client runtime stopped\rthree");
  // getline splits only at line feeds and binary mode leaves the bytes alone, so a carriage return
  // that got through would show up in the compared text.
  std::ifstream in(dir / "client-runtime.log", std::ios::binary);
  std::string line;
  std::vector<std::string> lines;
  while (std::getline(in, line)) lines.push_back(line);
  ASSERT_GE(lines.size(), 3u);
  // The size check above must come first, as end() - 3 is out of range for a shorter list.
  lines.erase(lines.begin(), lines.end() - 3);  // after the audio output line
  EXPECT_EQ(lines, (std::vector<std::string>{"[42] info: [hud] line one",
                                             "[42] info: [hud] [42] info: Game exited; client runtime stopped",
                                             "[42] info: [hud] three"}));
  std::filesystem::remove_all(dir);
}

// Text a script or a document supplies reaches the pipe-path lines masked.
TEST_F(HostTest, PipePathLinesMaskControlBytes) {
  EXPECT_FALSE(host->send_client_event("hud", "ev\n[1] info: forged", {}));  // the codec refuses it
  EXPECT_TRUE(log.contains("error", "Rejected client resource event hud:ev?[1] info: forged"));
  host->set_scripts(&scripts);
  // Here the carriage return and the line feed are masked one by one and give two question marks;
  // log_script_message would treat the pair as one line break.
  host->dispatch_gui_event("click", "hud", "1", "send\r\nbutton", "");
  EXPECT_EQ(log.count_starting("GUI click resource=hud document=1 element=send??button"), 1u);
  for (const auto& l : log.lines) {
    EXPECT_EQ(l.message.find_first_of("\r\n"), std::string::npos) << l.message;
  }
}

}  // namespace
}  // namespace Brask::Client
