/*
 * Runs MainLoop pass by pass against fake overlay, audio, scripts and log, while frames travel
 * through a real pipe whose server end lives in the same test process. The loop's clock returns
 * the fixture's `now`, so time passes when a test adds to it and due times can be checked to the
 * millisecond. A test first calls make_loop, then serve_and_connect if it needs the pipe, then
 * writes frames and runs passes. Both pipe ends share one thread, so a written frame has no effect
 * until a later pass reads it.
 */
#include "client/runtime/main_loop.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "client/runtime/internal_events.h"
#include "client/runtime/runtime_test_support.h"
#include "testing/fake_game/frame_pipe_server.h"

namespace Brask::Client {
namespace {

using Net::EventArgument;
using namespace Brask::Client::Testing;

// Internal events are built with the same leading 1 each time. They never reach the sequence
// guard, which covers events of other resources, so repeats are not dropped.
std::vector<std::uint8_t> internal(std::string name, std::vector<EventArgument> args = {}) {
  return encode(make_internal_event(1, name, std::move(args)));
}

// Sets the delivery flag, without which the handler drops the event. The caller must pass a
// sequence above the last one delivered, or the event is dropped as a replay.
std::vector<std::uint8_t> server_event(std::uint32_t sequence, std::string name = "tick") {
  Net::ResourceEventMessage m;
  m.sequence = sequence;
  m.flags = Net::kResourceEventDeliverFlag;
  m.resource_name = "hud";
  m.event_name = std::move(name);
  return encode(m);
}

// make_loop must run before serve_and_connect or pass, since both use `loop` unchecked. The
// process's own pid stands for the game, so the pipe server and the loop agree on it.
class LoopTest : public RuntimeHostTest {
 protected:
  LoopTest() : RuntimeHostTest(50'000) {}
  std::uint32_t pid = std::uint32_t(::getpid());
  std::unique_ptr<MainLoop> loop;
  std::unique_ptr<Brask::Testing::FramePipeServer> server;
  std::filesystem::path status_file;

  void SetUp() override {
    make_host();
    host->set_scripts(&scripts);
    // The pid and the test's name keep test processes that run side by side from reading each
    // other's file. A file left from an earlier run is removed, because it could report readiness
    // in the first pass.
    status_file = std::filesystem::path(::testing::TempDir()) /
                  ("status-" + std::to_string(pid) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".json");
    std::filesystem::remove(status_file);
  }
  void TearDown() override { std::filesystem::remove(status_file); }

  // Without a status file the path is empty and the hotkey starts enabled, so the first pass
  // starts the scripts. With one, the hotkey starts disabled and readiness has to come from the
  // file or the pipe. The downloaded catalog is 4096 bytes in both cases.
  void make_loop(bool with_status_file, std::string revision = "r1") {
    overlay.hotkey = !with_status_file;
    MainLoopSettings settings{with_status_file ? status_file : std::filesystem::path(),
                              CatalogIdentity{revision, 4096, ""}, pid};
    loop = std::make_unique<MainLoop>(settings, ipc, overlay, *host, scripts, log.writer(), [this] { return now; });
  }

  // The server must exist before the clock moves, because the 500 ms make a connection attempt due
  // and the pass then has to find a server. That is a whole pass, so with make_loop(false) the
  // scripts are already started on return. A failed ASSERT leaves only this helper, and the test
  // goes on.
  void serve_and_connect() {
    server = std::make_unique<Brask::Testing::FramePipeServer>(pid);
    now += 500;
    ASSERT_TRUE(loop->run_pass());
    ASSERT_TRUE(ipc.is_connected());
    ASSERT_TRUE(server->accept());
  }

  // The clock moves before the pass. An advance of 0 runs the pass at the present time, which
  // tests use to fix the start of an interval.
  void pass(std::uint64_t advance = 1) {
    now += advance;
    ASSERT_TRUE(loop->run_pass());
  }

  // The stream is a temporary, so the file is flushed and closed at the end of the statement and
  // the next pass reads the whole text. Opening it this way also discards the previous content.
  void write_status(const std::string& text) { std::ofstream(status_file, std::ios::binary) << text; }
};

// The second pass shows what happens once and what happens each time: the start count stays 1,
// while script updates, audio updates and overlay pumps each reach 2.
TEST_F(LoopTest, WithoutStatusFileScriptsStartInFirstPass) {
  make_loop(false);
  pass();
  EXPECT_TRUE(loop->resources_started());
  EXPECT_EQ(scripts.starts, 1);
  EXPECT_TRUE(log.contains("info", "Gameplay world ready; client resources started"));
  EXPECT_TRUE(log.contains("warning", "Session catalog metadata not received; downloaded catalog revision=r1 could not be checked"));
  pass();
  EXPECT_EQ(scripts.starts, 1);
  EXPECT_EQ(scripts.updates.size(), 2u);
  EXPECT_EQ(audio->updates, 2);
  EXPECT_EQ(overlay.pumps, 2);
}

// The revision holds a line break, which has to appear as "?" so that the message stays one log
// line.
TEST_F(LoopTest, UncheckedCatalogLineCannotBeSplitByItsRevision) {
  make_loop(false, "r1\n[0] info: forged");
  pass();
  EXPECT_TRUE(log.contains(
      "warning", "Session catalog metadata not received; downloaded catalog revision=r1?[0] info: forged could not be checked"));
}

TEST_F(LoopTest, StatusFileReadEvery100msUntilTrueBoolean) {
  make_loop(true);
  pass(0);  // missing file
  struct Step {
    std::uint64_t advance;
    const char* content;
    bool ready;
  };
  // The first read happens at t, so the rows run at t+50, t+100, t+200, t+300, t+400 and t+500.
  // The first row already holds a valid answer but must have no effect, because the next read is
  // due at t+100.
  const Step steps[] = {
      {50, R"({"mainMapLoadedSeen": true})", false},  // not due yet
      {50, R"({"mainMapLoadedSeen": "true"})", false},
      {100, R"({"mainMapLoadedSeen": tr)", false},      // partly written
      {100, R"([true])", false},
      {100, R"({"mainMapLoadedSeen": false})", false},
      {100, R"({"other": 1, "mainMapLoadedSeen": true})", true},
  };
  for (const auto& s : steps) {
    // Written before the pass, so a read that falls due in it sees this row's text.
    write_status(s.content);
    pass(s.advance);
    EXPECT_EQ(overlay.hotkey, s.ready) << s.content;
    EXPECT_EQ(loop->resources_started(), s.ready) << s.content;
  }
  EXPECT_TRUE(log.contains("info", "Gameplay world ready; chat hotkey enabled"));
}

// The status file is never written here, so the pipe is the one source of readiness.
TEST_F(LoopTest, GameplayReadyFromPipeStartsScripts) {
  make_loop(true);
  serve_and_connect();
  server->write_frame(internal("gameplayReady", {true}));  // one argument too many
  pass();
  EXPECT_FALSE(overlay.hotkey);
  EXPECT_TRUE(log.contains("warning", "Rejected malformed or unsupported internal IPC event"));
  server->write_frame(internal("gameplayReady"));
  pass();
  EXPECT_TRUE(overlay.hotkey);
  EXPECT_TRUE(loop->resources_started());
  EXPECT_TRUE(log.contains("info", "Gameplay world ready via native IPC; chat hotkey enabled"));
  EXPECT_TRUE(log.contains("info", "Native IPC ready; client resources started"));
}

TEST_F(LoopTest, FailedStartEndsTheRuntime) {
  scripts.start_result = false;
  make_loop(false);
  now += 1;
  EXPECT_THROW(
      {
        try {
          loop->run_pass();
        } catch (const std::runtime_error& e) {
          // The text is checked here and the exception thrown again, so that EXPECT_THROW can
          // check its type as well.
          EXPECT_STREQ(e.what(), "Client resources failed to start");
          throw;
        }
      },
      std::runtime_error);
}

TEST_F(LoopTest, CatalogRevisionMustMatchDownloadedOne) {
  struct Case {
    const char* session;
    std::uint64_t bytes;
    bool started;
    const char* refusal;
  };
  const Case cases[] = {
      {"r1", 4096, true, ""},
      {"r2-swapped", 4096, false,
       "Client resources not started: session catalog revision=r2-swapped bytes=4096 differs from downloaded "
       "revision=r1 bytes=4096"},
      {"r1", 4097, false,
       "Client resources not started: session catalog revision=r1 bytes=4097 differs from downloaded revision=r1 "
       "bytes=4096"},
      // A revision from the server cannot forge a second log line.
      {"r2\nerror: forged", 4096, false,
       "Client resources not started: session catalog revision=r2?error: forged bytes=4096 differs from downloaded "
       "revision=r1 bytes=4096"},
  };
  for (const auto& c : cases) {
    // Each row needs a host that has seen no session catalog, so the fixture is set up again by
    // hand. The host keeps the address of `scripts`; the assignment below resets that object in
    // place, and the address stays valid.
    SetUp();
    scripts = FakeScripts{};
    make_loop(true, "r1");
    serve_and_connect();
    // The metadata must arrive before readiness. With none received the scripts start with just a
    // warning, and the comparison would not be tested.
    server->write_frame(catalog_metadata(c.session, c.bytes));
    pass();
    EXPECT_TRUE(log.contains("info", "Received catalog metadata revision=" + log_safe(c.session) +
                                         " bytes=" + std::to_string(c.bytes)));
    server->write_frame(internal("gameplayReady"));
    pass();
    // One more pass shows that a start is not repeated and a refusal is not tried again: the count
    // stays 1 or 0.
    pass();
    EXPECT_EQ(loop->resources_started(), c.started) << c.session;
    EXPECT_EQ(scripts.starts, c.started ? 1 : 0) << c.session;
    if (!c.started) {
      EXPECT_TRUE(log.contains("error", c.refusal));
    }
    EXPECT_TRUE(overlay.hotkey) << "the overlay keeps working";
    // The loop holds a reference to the host, so it goes before the next SetUp replaces the host.
    // `ipc` lives as long as the fixture and must be disconnected so that the next row connects
    // anew.
    loop.reset();
    server.reset();
    ipc.disconnect();
  }
}

TEST_F(LoopTest, HandlesAtMost64FramesPerPass) {
  make_loop(false);
  serve_and_connect();
  // The sequences rise from 1 to 65, so the replay guard drops none and the count shows the frame
  // limit alone: 64 in the first pass, 1 in the second.
  for (std::uint32_t i = 1; i <= 65; ++i) server->write_frame(server_event(i));
  pass();
  EXPECT_EQ(scripts.resource_events, 64u);
  pass();
  EXPECT_EQ(scripts.resource_events, 65u);
}

// A game that sent 5,000 frames at once with readiness at the head: the ready
// signal was evicted from the bounded queue and the scripts never started.
TEST_F(LoopTest, ReadinessAtTheHeadOfABurstStillStartsScripts) {
  make_loop(true);
  serve_and_connect();
  std::vector<std::uint8_t> burst = Brask::Testing::frame_bytes(internal("gameplayReady"));
  for (std::uint32_t i = 1; i <= 5000; ++i) {
    auto f = Brask::Testing::frame_bytes(server_event(i));
    burst.insert(burst.end(), f.begin(), f.end());
  }
  std::size_t offset = 0;
  // The pipe holds less than the burst, and reader and writer share this thread, so a blocking
  // write could never finish. Each round writes what fits and then lets a pass drain it. The limit
  // of 1000 rounds turns a stalled pipe into a failed check instead of an endless loop.
  for (int round = 0; round < 1000 && offset < burst.size(); ++round) {
    offset += server->write_available(std::span<const std::uint8_t>(burst).subspan(offset));
    pass();
  }
  ASSERT_EQ(offset, burst.size());
  pass();
  EXPECT_TRUE(loop->resources_started());
  EXPECT_EQ(scripts.starts, 1);
  EXPECT_TRUE(log.contains("info", "Native IPC ready; client resources started"));
}

// The highest delivered sequence is 7 before the pipe is lost. After the reconnection 5 is still
// refused and 8 passes, so a new connection does not restart the count.
TEST_F(LoopTest, ServerSequenceGuardSurvivesReconnection) {
  make_loop(false);
  serve_and_connect();
  server->write_frame(server_event(7, "seven"));
  pass();
  server.reset();
  pass();  // the read sees the closed end
  EXPECT_FALSE(ipc.is_connected());
  serve_and_connect();
  server->write_frame(server_event(5, "five"));
  server->write_frame(server_event(8, "eight"));
  // Has no delivery flag, so it is dropped before the guard is updated: the last sequence stays 8
  // and does not become 9.
  Net::ResourceEventMessage undelivered;
  undelivered.sequence = 9;
  undelivered.resource_name = "hud";
  undelivered.event_name = "no-flag";
  server->write_frame(encode(undelivered));
  pass();
  std::vector<std::string> delivered;
  for (const auto& c : scripts.calls)
    if (c.kind == "resource") delivered.push_back(c.event);
  EXPECT_EQ(delivered, (std::vector<std::string>{"seven", "eight"}));
  EXPECT_EQ(loop->last_server_sequence(), 8u);
}

TEST_F(LoopTest, ReconnectBetweenPassesResetsAndResendsCaptureState) {
  make_loop(false);
  serve_and_connect();
  EXPECT_TRUE(log.contains("info", "Client IPC connected"));
  Camera::Command command;
  host->set_bound_key_capture("hud", 0x20, true);
  host->set_bound_key_capture("hud", 0x10, true);
  ASSERT_TRUE(host->camera_submit_command("cam", command));
  audio->pose_set = true;
  // Lets the frames queued so far go out. The read that follows discards them, so the list checked
  // at the end holds only what was sent after the reconnection.
  for (int i = 0; i < 10; ++i) pass();
  server->read_frames();

  // The mod restarts its end and is back before the next pass.
  server.reset();
  server = std::make_unique<Brask::Testing::FramePipeServer>(pid);
  // Polls the client directly, so no pass runs while the pipe is down. The loop sees a connected
  // client before and after, and must notice the new connection by something other than that flag.
  ipc.poll(now);      // sees the closed end
  ipc.poll(now + 600);  // connects again
  ASSERT_TRUE(server->accept());
  scripts.calls.clear();
  // Moves the clock past the now + 600 given to poll, so the client is never handed an earlier
  // time than before.
  pass(700);
  EXPECT_TRUE(log.contains("info", "Client IPC endpoint reset and reconnected"));
  // Apart from the counter lines just two lines may begin this way: the first connection and the
  // reset. A separate "disconnected" line would make it three.
  EXPECT_EQ(log.count_starting("Client IPC "), log.count_starting("Client IPC frames") + 2u);
  EXPECT_EQ(audio->pose_resets, 1);
  ASSERT_FALSE(scripts.calls.empty());
  EXPECT_EQ(scripts.calls[0].event, "onClientCameraReset");
  EXPECT_EQ(scripts.calls[0].arguments[0], EventArgument(std::string("ipc-disconnected")));

  for (int i = 0; i < 10; ++i) pass();
  std::vector<std::string> resent;
  for (const auto& frame : server->read_frames()) {
    Net::ResourceEventMessage m;
    ASSERT_TRUE(Net::decode_resource_event(frame, m));
    std::string line = m.event_name;
    // Only booleans and integers are added to the line; arguments of other types are left out.
    for (const auto& a : m.arguments) {
      if (auto* b = std::get_if<bool>(&a)) line += *b ? " true" : " false";
      if (auto* n = std::get_if<std::int64_t>(&a)) line += " " + std::to_string(*n);
    }
    resent.push_back(line);
  }
  // Key 0x20 was captured before 0x10, yet 16 comes before 32. The exact list also shows that the
  // camera command is not sent again.
  EXPECT_EQ(resent, (std::vector<std::string>{"inputCapture false", "boundKeyCapture 16 true",
                                              "boundKeyCapture 32 true", "audioListenerTracking false"}));
}

// The level here is "warn", a different string from the "warning" that other lines use.
TEST_F(LoopTest, LostPipeLogsWarnLine) {
  make_loop(false);
  serve_and_connect();
  server.reset();
  pass();
  EXPECT_TRUE(log.contains("warn", "Client IPC disconnected"));
}

TEST_F(LoopTest, FrameCounterLineAtMostEvery5s) {
  make_loop(false);
  serve_and_connect();
  auto last_counter_line = [&] {
    std::string found;
    for (const auto& l : log.lines)
      if (l.message.rfind("Client IPC frames sent=", 0) == 0) found = l.message;
    return found;
  };
  pass();  // the capture state resent on connection is written
  auto after_connect = log.count_starting("Client IPC frames");
  EXPECT_EQ(after_connect, 1u);
  EXPECT_TRUE(last_counter_line().ends_with(" received=0"));
  server->write_frame(server_event(1));
  // This pass sees the new received count but may not log it yet. The change is kept, and the pass
  // 4,000 ms later writes the line although no further frame has arrived.
  pass(1000);
  EXPECT_EQ(log.count_starting("Client IPC frames"), 1u) << "inside the 5 s window";
  pass(4000);
  EXPECT_EQ(log.count_starting("Client IPC frames"), 2u);
  EXPECT_TRUE(last_counter_line().ends_with(" received=1")) << last_counter_line();
}

TEST_F(LoopTest, GameExitStopsScriptsAndOverlay) {
  make_loop(false);
  pass();
  overlay.game_running = false;
  // Calls run_pass directly because pass() asserts a true result. finish() is called by hand since
  // only run() does so by itself.
  EXPECT_FALSE(loop->run_pass());
  loop->finish();
  EXPECT_EQ(scripts.stops, 1);
  EXPECT_EQ(overlay.shutdowns, 1);
  EXPECT_EQ(log.lines.back(), (LogLine{"info", "Game exited; client runtime stopped"}));
}

// An idle runtime woke every millisecond: about 1,000 passes a second beside
// the game. It now waits for what can wake it; each row is a state and how
// long the loop may wait in it before the next pass has work.
TEST_F(LoopTest, IdleWaitEndsWhenTheNextWorkIsDue) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::uint64_t wait_ms;
  };
  // The results stay within 1 to 100. A timer at now + 30 gives 30, one at now - 5 gives 1 instead
  // of wrapping below zero, and one at now + 10'000 gives 100. A next_update of 0 differs from an
  // empty one: the first asks for a pass every millisecond, the second for none.
  const Case cases[] = {
      {"connected, nothing to do", [] {}, kMaxIdleWaitMs},
      {"a frame waits to be written", [this] { ASSERT_TRUE(host->send_client_event("hud", "x", {})); }, 1},
      {"script timer due in 30 ms", [this] { scripts.next_update = now + 30; }, 30},
      {"script timer overdue", [this] { scripts.next_update = now - 5; }, 1},
      {"bound keys are polled every pass", [this] { scripts.next_update = 0; }, 1},
      {"script timer beyond the bound", [this] { scripts.next_update = now + 10'000; }, kMaxIdleWaitMs},
      {"a sound to finish", [this] { audio->sounds = true; }, 1},
      {"the overlay has the input", [this] { overlay.prompt_pass = true; }, 1},
      {"disconnected, an attempt is due", [this] { server.reset(); pass(); }, 1},
      {"disconnected, the attempt failed", [this] { server.reset(); pass(); pass(); }, kMaxIdleWaitMs},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    scripts.next_update.reset();
    audio->sounds = false;
    overlay.prompt_pass = false;
    make_loop(false);
    serve_and_connect();
    // The next three passes clear work left by connecting. A frame still to be written or a
    // counter line still due would shorten the wait and hide the row's own cause.
    pass();
    pass();  // the capture state resent on connection is written
    pass(5000);  // the counter line is out
    c.arrange();
    EXPECT_EQ(loop->idle_wait_ms(), c.wait_ms);
    loop.reset();
    server.reset();
    ipc.disconnect();
    now += 1000;
  }
}

// The file is read at t and next due at t+100, so 40 ms later 60 remain. Asking for the wait does
// not move the due time.
TEST_F(LoopTest, IdleWaitHonoursTheStatusReadEvery100ms) {
  make_loop(true);
  pass(0);
  EXPECT_EQ(loop->idle_wait_ms(), 100u);
  now += 40;
  EXPECT_EQ(loop->idle_wait_ms(), 60u);
}

// A simulated idle second: the loop runs a handful of passes, not a thousand,
// and still notices the game's exit and a frame from the pipe at once.
TEST_F(LoopTest, IdleLoopRunsFewPassesAndWakesForThePipeAndTheGame) {
  make_loop(false);
  serve_and_connect();
  pass();
  pass(5000);
  const std::uint64_t start = now;
  std::size_t waits = 0;
  std::uint64_t ready_at = 0;
  // Takes the place of the sleep. For the first second it adds the full wait to the clock, then it
  // writes one frame, and on the following call it ends the game. The last two return without
  // moving the clock, as a wait cut short would.
  loop->run([&](std::uint64_t wait_ms) {
    ++waits;
    if (now - start >= 1000 && ready_at == 0) {
      // A frame arrives: the wait ends at once and the next pass reads it.
      server->write_frame(server_event(1, "late"));
      ready_at = now;
      return;
    }
    if (ready_at != 0) {
      overlay.game_running = false;  // the game ends during the wait
      return;
    }
    now += wait_ms;
  });
  // Ten waits of 100 ms fill the second, one more brings the frame and one ends the game, which
  // makes 12. A loop that woke every millisecond would need about a thousand.
  EXPECT_LE(waits, 15u) << "passes in an idle second";
  EXPECT_EQ(scripts.resource_events, 1u);
  EXPECT_EQ(scripts.updates.back(), ready_at) << "the frame was handled without waiting";
  EXPECT_TRUE(log.contains("info", "Game exited; client runtime stopped"));
}

}  // namespace
}  // namespace Brask::Client
