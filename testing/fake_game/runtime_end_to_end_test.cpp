// The real kvo_client_runtime beside kvo_fake_game playing the game: it must
// download the resources, connect to the game's pipe, run the client script
// that answers the game's event, and exit with 0 once the game has ended.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/gui_cursor_protocol.h"
#include "platform/win32/desktop.h"
#include "testing/resource_server/resource_server.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Child {
  pid_t pid = -1;
  ~Child() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
  // The exit code once the child ends within `limit`; -1 otherwise.
  int wait_exit(std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(5ms);
    }
    return -1;
  }
};

// With `error_file`, the child's standard error goes there.
Child spawn(const std::vector<std::string>& args, const fs::path& error_file = {}) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  Child child;
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  if (!error_file.empty()) {
    ::posix_spawn_file_actions_addopen(&actions, 2, error_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  EXPECT_EQ(::posix_spawn(&child.pid, argv[0], &actions, nullptr, argv.data(), environ), 0) << args[0];
  ::posix_spawn_file_actions_destroy(&actions);
  return child;
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Waits for another process to write `needle`; false after `limit`.
bool wait_for_text(const fs::path& path, const std::string& needle, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (read_text(path).find(needle) != std::string::npos) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// Every catalog request is answered with `status` (and its Retry-After when given).
void refuse_catalog(Brask::Testing::ResourceServer& resources, int status, const char* retry_after = nullptr) {
  Brask::Testing::Fault busy;
  busy.kind = Brask::Testing::Misbehaviour::Status;
  busy.status = status;
  if (retry_after != nullptr) busy.retry_after = retry_after;
  busy.times = -1;
  resources.add_fault("/v1/catalog.json", busy);
}

// The stand-in game with nothing to send, once it serves its pipe.
Child start_quiet_game(const fs::path& dir, const fs::path& report) {
  Child game = spawn({KVO_FAKE_GAME, "--report", report.string(), "--stop-file", (dir / "stop").string()});
  EXPECT_TRUE(wait_for_text(report, "serving pid=", 10s));
  return game;
}

constexpr const char* kScript = R"(
addEvent("ping", true)
addEventHandler("ping", nil, function(who) triggerServerEvent("pong", nil, who) end)
addEventHandler("onClientResourceStart", nil, function() triggerServerEvent("started", nil) end)
)";

struct Case {
  const char* what;
  bool session_names_downloaded_catalog;
  int burst = 0;  // server events the game sends at once right after readiness
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.what; }

class RuntimeEndToEnd : public ::testing::TestWithParam<Case> {};

TEST_P(RuntimeEndToEnd, DownloadsConnectsAnswersAndStopsWithTheGame) {
  const Case& c = GetParam();
  fs::path dir = fs::path(::testing::TempDir()) / ("kvo-e2e-" + std::to_string(::getpid()) + "-" +
                                                   std::to_string(c.session_names_downloaded_catalog) + "-" +
                                                   std::to_string(c.burst));
  fs::remove_all(dir);
  fs::create_directories(dir);

  Brask::Testing::ResourceServer resources;
  std::string revision = Brask::Testing::revision_from("end-to-end");
  Brask::Testing::ServedFile script{"hello", "client.lua", kScript, "client-script", "join", 0, ""};
  resources.set_files({script}, revision);

  fs::path report = dir / "game-report.txt";
  std::string session_revision = c.session_names_downloaded_catalog ? revision : Brask::Testing::revision_from("swapped");
  Child game = spawn({KVO_FAKE_GAME, "--report", report.string(), "--stop-file", (dir / "stop").string(),
                      "--catalog-revision", session_revision, "--catalog-bytes",
                      std::to_string(script.body.size()), "--ping-resource", "hello", "--burst",
                      std::to_string(c.burst)});
  ASSERT_TRUE(wait_for_text(report, "serving pid=", 10s));
  const std::string game_pid = std::to_string(game.pid);

  fs::path log = dir / "client-runtime.log";
  // Readiness comes from the game's pipe, after its catalog metadata.
  Child runtime = spawn({KVO_CLIENT_RUNTIME, "--game-pid", game_pid, "--resource-url",
                         resources.endpoint(), "--cache-dir", (dir / "cache").string(), "--log", log.string(),
                         "--gameplay-status", (dir / "no-status.json").string()});

  ASSERT_TRUE(wait_for_text(report, "connected client=" + std::to_string(runtime.pid), 30s)) << read_text(report);
  ASSERT_TRUE(wait_for_text(log, "Gameplay world ready via native IPC; chat hotkey enabled", 30s)) << read_text(log);
  if (c.session_names_downloaded_catalog) {
    ASSERT_TRUE(wait_for_text(report, "frame hello:pong 'from-game'", 30s)) << read_text(report);
    EXPECT_NE(read_text(report).find("frame hello:started"), std::string::npos);
  } else {
    ASSERT_TRUE(wait_for_text(log, "Client resources not started: session catalog revision=", 30s)) << read_text(log);
  }
  // The capture frame may reach the game's report after the log line above.
  EXPECT_TRUE(wait_for_text(report, "frame __brask_internal:inputCapture false", 30s)) << read_text(report);

  std::ofstream(dir / "stop") << "stop";
  EXPECT_EQ(game.wait_exit(10s), 0);
  EXPECT_EQ(runtime.wait_exit(20s), 0) << read_text(log);

  std::string text = read_text(log);
  std::vector<std::string> expected = {
      "info: Starting client runtime for game pid=" + game_pid + "\n",
      "info: Resource hello/client.lua 1/1\n",
      "info: Client IPC connected\n",
      "info: Received catalog metadata revision=" + session_revision + " bytes=" + std::to_string(script.body.size()),
      "info: Game exited; client runtime stopped\n",
  };
  if (c.session_names_downloaded_catalog) {
    expected.push_back("info: Native IPC ready; client resources started\n");
    expected.push_back("info: Queued client resource event hello:pong sequence=");
  }
  for (const auto& line : expected) EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  EXPECT_TRUE(text.ends_with("info: Game exited; client runtime stopped\n"));
  if (!c.session_names_downloaded_catalog) {
    EXPECT_EQ(text.find("hello:started"), std::string::npos) << "no script may run on a swapped catalog";
  }
  fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Sessions, RuntimeEndToEnd,
                         ::testing::Values(Case{"matching catalog", true}, Case{"swapped catalog", false},
                                           // Readiness at the head of 5,000 frames still starts the scripts.
                                           Case{"burst after readiness", true, 5000}),
                         [](const auto& info) {
                           if (info.param.burst != 0) return "Burst";
                           return info.param.session_names_downloaded_catalog ? "Matching" : "Swapped";
                         });

// One session desktop file for the game, the runtime and this test: the
// runtime's overlay finds the other process's game window, sits over its
// client area, owned by it, shows while the game is in front, and publishes
// its cursor properties once a document takes the input.
TEST(RuntimeSessionDesktop, OverlayTracksTheGameWindowOfAnotherProcess) {
  fs::path dir = fs::path(::testing::TempDir()) / ("kvo-e2e-desktop-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path desktop_file = dir / "desktop";
  ::setenv(Brask::Platform::SharedFileDesktop::kEnvironmentVariable, desktop_file.c_str(), 1);

  // A document that takes the input once the scripts start, so the overlay
  // captures and publishes its cursor for the game's process to read.
  Brask::Testing::ResourceServer resources;
  const std::string script_text =
      "addEventHandler(\"onClientResourceStart\", nil, function()\n"
      "  local d = guiLoadDocument(\"ui/panel.rml\")\n"
      "  guiShow(d)\n"
      "  guiSetInputActive(d, true, \"name\")\n"
      "end)\n";
  Brask::Testing::ServedFile script{"panel", "client.lua", script_text, "client-script", "join", 0, ""};
  Brask::Testing::ServedFile document{
      "panel", "ui/panel.rml",
      "<rml><head></head><body><input id=\"name\" type=\"text\" value=\"ann\"/></body></rml>", "file", "join", 1,
      ""};
  resources.set_files({script, document}, Brask::Testing::revision_from("desktop"));
  fs::path report = dir / "game-report.txt";
  Child game = spawn({KVO_FAKE_GAME, "--report", report.string(), "--stop-file", (dir / "stop").string(),
                      "--game-window", "1024x640"});
  ASSERT_TRUE(wait_for_text(report, "serving pid=", 10s));
  fs::path log = dir / "client-runtime.log";
  Child runtime = spawn({KVO_CLIENT_RUNTIME, "--game-pid", std::to_string(game.pid), "--resource-url",
                         resources.endpoint(), "--cache-dir", (dir / "cache").string(), "--log", log.string()});
  ::unsetenv(Brask::Platform::SharedFileDesktop::kEnvironmentVariable);

  Brask::Platform::SharedFileDesktop desktop(desktop_file.string());
  ASSERT_TRUE(desktop.ok());
  Brask::Platform::WindowHandle overlay = 0, game_window = 0;
  std::optional<Brask::Platform::WindowInfo> info;
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < deadline) {
    for (auto w : desktop.windows()) {
      auto i = desktop.window_info(w);
      if (!i) continue;
      if (i->class_name == Brask::GuiCursor::kOverlayWindowClass && i->process_id == std::uint32_t(runtime.pid)) {
        overlay = w;
        info = i;
      }
      if (i->process_id == std::uint32_t(game.pid)) game_window = w;
    }
    // The script may give its document the input before the first pass has
    // placed the overlay: wait for the placement as well.
    if (info && info->visible && info->owner == game_window && game_window != 0 &&
        info->rect == Brask::Platform::WindowRect{108, 80, 1132, 720} &&
        desktop.get_property(overlay, Brask::GuiCursor::kShapeProperty) != 0) {
      break;
    }
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_NE(overlay, 0u) << read_text(log);
  ASSERT_TRUE(info);
  EXPECT_TRUE(info->visible);
  EXPECT_EQ(info->owner, game_window);
  EXPECT_EQ(info->rect, (Brask::Platform::WindowRect{108, 80, 1132, 720}));
  EXPECT_EQ(desktop.window_info(overlay)->ex_style & 0x080800A0u, 0x00080080u)
      << "a layered tool window that takes clicks while it has the input";
  EXPECT_EQ(desktop.windows().front(), overlay) << "above the game window";
  // What the mod's cursor guard reads from the game's side.
  EXPECT_EQ(desktop.get_property(overlay, Brask::GuiCursor::kGameProcessProperty), std::intptr_t(game.pid))
      << read_text(log);
  EXPECT_TRUE(Brask::GuiCursor::is_known_shape(desktop.get_property(overlay, Brask::GuiCursor::kShapeProperty)))
      << read_text(log);
  EXPECT_EQ(desktop.foreground_window(), overlay) << "the overlay has the input";
  EXPECT_EQ(desktop.capture(), overlay);

  std::ofstream(dir / "stop") << "stop";
  EXPECT_EQ(game.wait_exit(10s), 0);
  EXPECT_EQ(runtime.wait_exit(20s), 0) << read_text(log);
  fs::remove_all(dir);
}

// A server that answers every catalog request with 429 and "Retry-After: 60"
// used to hold the runtime for hours after its game had gone.
TEST(RuntimeStartupWait, EndsWhenTheGameExitsDuringARetryAfterPause) {
  fs::path dir = fs::path(::testing::TempDir()) / ("kvo-e2e-wait-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);

  Brask::Testing::ResourceServer resources;
  refuse_catalog(resources, 429, "60");

  fs::path report = dir / "game-report.txt";
  Child game = start_quiet_game(dir, report);

  fs::path errors = dir / "runtime-stderr.txt";
  Child runtime = spawn({KVO_CLIENT_RUNTIME, "--game-pid", std::to_string(game.pid), "--resource-url",
                         resources.endpoint(), "--cache-dir", (dir / "cache").string(), "--log",
                         (dir / "client-runtime.log").string()},
                        errors);
  // The runtime is inside the first 60 s pause once the server has answered it.
  for (auto until = std::chrono::steady_clock::now() + 10s;
       resources.request_count("/v1/catalog.json") == 0 && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(resources.request_count("/v1/catalog.json"), 1u);

  std::ofstream(dir / "stop") << "stop";
  EXPECT_EQ(game.wait_exit(10s), 0);
  EXPECT_EQ(runtime.wait_exit(10s), 1);
  EXPECT_EQ(read_text(errors), "Kvo client runtime: Game exited while waiting for resource server\n");
  EXPECT_EQ(resources.request_count("/v1/catalog.json"), 1u);
  fs::remove_all(dir);
}

}  // namespace

namespace {

// A terminate request ends the runtime at every stage, its log written up to
// then; once audio had started, SIGTERM was taken and ignored.
struct TerminateCase {
  const char* what;
  bool server_busy;        // the catalog is refused: the runtime is still waiting for it
  const char* log_before;  // what the log says before the request
  bool stall_download = false;  // a second file's body stops halfway: the runtime is mid-download
};

void PrintTo(const TerminateCase& c, std::ostream* os) { *os << c.what; }

class RuntimeTerminate : public ::testing::TestWithParam<TerminateCase> {};

TEST_P(RuntimeTerminate, EndsOnSigtermWithItsLogWritten) {
  const TerminateCase& c = GetParam();
  fs::path dir = fs::path(::testing::TempDir()) /
                 ("kvo-e2e-term-" + std::to_string(::getpid()) + "-" + c.what);
  fs::remove_all(dir);
  fs::create_directories(dir);
  Brask::Testing::ResourceServer resources;
  Brask::Testing::ServedFile script{"hello", "client.lua", kScript, "client-script", "join", 0, ""};
  Brask::Testing::ServedFile stalled{"hello", "data.bin", std::string(4096, 'd'), "file", "join", 1, ""};
  if (c.stall_download) {
    resources.set_files({script, stalled}, Brask::Testing::revision_from("terminate-stalled"));
    Brask::Testing::Fault stop;
    stop.kind = Brask::Testing::Misbehaviour::StalledBody;
    stop.times = -1;
    resources.add_fault(Brask::Testing::ResourceServer::url_of(stalled), stop);
  } else {
    resources.set_files({script}, Brask::Testing::revision_from("terminate"));
  }
  if (c.server_busy) refuse_catalog(resources, 503);
  fs::path report = dir / "game-report.txt";
  Child game = start_quiet_game(dir, report);
  fs::path log = dir / "client-runtime.log";
  Child runtime = spawn({KVO_CLIENT_RUNTIME, "--game-pid", std::to_string(game.pid), "--resource-url",
                         resources.endpoint(), "--cache-dir", (dir / "cache").string(), "--log", log.string()});
  ASSERT_TRUE(wait_for_text(log, c.log_before, 30s)) << read_text(log);
  if (c.stall_download) {
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (resources.request_count(Brask::Testing::ResourceServer::url_of(stalled)) == 0 &&
           std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(10ms);
    ASSERT_NE(resources.request_count(Brask::Testing::ResourceServer::url_of(stalled)), 0u) << read_text(log);
  }

  ASSERT_EQ(::kill(runtime.pid, SIGTERM), 0);
  EXPECT_EQ(runtime.wait_exit(5s), 128 + SIGTERM) << read_text(log);
  EXPECT_NE(read_text(log).find(c.log_before), std::string::npos);
  std::ofstream(dir / "stop") << "stop";
  EXPECT_EQ(game.wait_exit(10s), 0);
  fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Stages, RuntimeTerminate,
                         ::testing::Values(TerminateCase{"WaitingForTheServer", true, "failed"},
                                           TerminateCase{"Downloading", false, "Starting client runtime", true},
                                           TerminateCase{"ResourcesStarted", false, "client resources started"}),
                         [](const ::testing::TestParamInfo<TerminateCase>& info) { return std::string(info.param.what); });

}  // namespace

namespace {

// The programs themselves, not only their parsers: a bad argument is one line
// naming it, the usage after it, and a non-zero exit; --help is the usage alone.
// The client runtime's errors are its own fixed texts.
TEST(ProgramArguments, BadArgumentsAreNamedAndRefused) {
  const fs::path dir = fs::path(::testing::TempDir()) / ("kvo-e2e-args-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path errors = dir / "stderr.txt";
  const std::string report = (dir / "r").string(), stop = (dir / "s").string();
  struct Case {
    std::vector<std::string> args;
    int exit;
    std::string first_line;
    bool usage = true;
  };
  const Case cases[] = {
      {{KVO_FAKE_GAME, "--report", report, "--stop-file", stop, "--burst", "12x"}, 2,
       "kvo_fake_game: --burst takes a number from 0 to 65536, not '12x'"},
      {{KVO_FAKE_GAME, "--report", report, "--stop-file", stop, "--game-window", "12xq"}, 2,
       "kvo_fake_game: --game-window takes <w>x<h> with sides from 1 to 16384, not '12xq'"},
      {{KVO_FAKE_GAME, "--report", report}, 2, "kvo_fake_game: --stop-file is required"},
      {{KVO_FAKE_GAME, "--reprot", report}, 2, "kvo_fake_game: unknown option '--reprot'"},
      // The runtime ignores what matches nothing (a launcher may pass more);
      // its option errors are fixed texts without the usage.
      {{KVO_CLIENT_RUNTIME, "--verbose", "--game-pid", "x", "--cache-dir", (dir / "c").string()}, 1,
       "Kvo client runtime: invalid stoull argument", false},
  };
  for (const auto& c : cases) {
    Child child = spawn(c.args, errors);
    EXPECT_EQ(child.wait_exit(10s), c.exit) << c.first_line;
    const std::string text = read_text(errors);
    EXPECT_EQ(text.substr(0, text.find('\n')), c.first_line);
    EXPECT_EQ(text.find("usage: ") != std::string::npos, c.usage) << text;
  }
  EXPECT_FALSE(fs::exists(report)) << "nothing ran";
  fs::remove_all(dir);
}

}  // namespace
