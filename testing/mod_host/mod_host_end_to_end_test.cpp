// The real kvo_client_runtime beside the real mod in kvo_mod_host: the runtime
// downloads the resources, meets the mod on its pipe, starts the scripts once
// the mod reports gameplay, reconnects after a restart, and both end with 0
// once the host stops.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/gui_cursor_protocol.h"
#include "platform/win32/desktop.h"
#include "testing/peers/game_server/relay_server.h"
#include "testing/resource_server/resource_server.h"

// Runs the host and the runtime as separate processes and judges them by what they leave behind:
// report, log, audit and stderr files, exit codes and, in the door test, the relay's own lines.
// Each test starts children through spawn, which hands them the environment as it is at that
// moment, so a variable has to be set before the spawn that should see it. The end-to-end tests
// poll the growing files with wait_until, create the stop file, and then collect the exit codes
// through Child. A test that returns early leaves no child running, because Child's destructor
// kills what is left.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Owns one process: a pid above 0 still has to be reaped, -1 means there is none. Moves hand the
// pid over, so that a single owner kills and reaps it.
struct Child {
  pid_t pid = -1;
  Child() = default;
  Child(Child&& other) noexcept : pid(other.pid) { other.pid = -1; }
  Child& operator=(Child&& other) noexcept {
    // The swap gives the process held so far to `other`, whose destructor then kills and reaps it.
    std::swap(pid, other.pid);
    return *this;
  }
  ~Child() { kill(); }
  void kill() {
    // The check matters beyond tidiness: kill(-1, SIGKILL) would signal every process this user
    // may signal. The blocking waitpid after the signal reaps the child, so it is really gone when
    // this returns.
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      pid = -1;
    }
  }
  // The exit code once the child ends within `limit`; -1 otherwise.
  int wait_exit(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      // WNOHANG returns 0 at once while the child still runs, which lets the loop keep to its
      // limit.
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        // Once reaped, the number may be given to another process, so it is forgotten before the
        // destructor could signal it.
        pid = -1;
        // A death by signal becomes 128 plus its number, as shells show it: SIGSEGV (11) gives
        // 139, which cannot pass for the 0 or 2 the tests expect.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(5ms);
    }
    // The pid is kept on a timeout, so the destructor still kills the child.
    return -1;
  }
};

// Starts args[0], which must be a path since posix_spawn does not search PATH. Stderr is appended
// to `error_file`, so several children can share one file, as the two runtimes of the reconnect
// test do; stdout stays the test's own.
Child spawn(const std::vector<std::string>& args, const fs::path& error_file) {
  std::vector<char*> argv;
  // The pointers reach into the strings of `args`, which outlive the call; argv has to end with a
  // null pointer.
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  Child child;
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_addopen(&actions, 2, error_file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  // EXPECT rather than ASSERT, because gtest's ASSERT can only be used in functions that return
  // void.
  EXPECT_EQ(::posix_spawn(&child.pid, argv[0], &actions, nullptr, argv.data(), environ), 0) << args[0];
  ::posix_spawn_file_actions_destroy(&actions);
  return child;
}

// A file that does not exist yet reads as empty text, so polling can begin before the child has
// created it.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Polls until `found` holds for the file's text; false after `limit`.
template <typename Found>
bool wait_until(const fs::path& path, Found found, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (found(read_text(path))) return true;
    std::this_thread::sleep_for(10ms);
  }
  // One last look after the deadline, so text written during the final sleep still counts.
  return found(read_text(path));
}

// Callers end a needle with a newline where a value closes the line: "door step=1\n" matches
// neither a half-written line nor a step of 10.
bool wait_for_text(const fs::path& path, const std::string& needle, std::chrono::milliseconds limit) {
  return wait_until(path, [&](const std::string& t) { return t.find(needle) != std::string::npos; }, limit);
}

// Each call leaves a mark in the host's report: the binding boundKeys=1, the looping 3D sound
// listenerTracking=1, and the server event one more in clientEvents for every runtime that starts
// the script.
constexpr const char* kScript = R"(
addEventHandler("onClientResourceStart", nil, function()
  bindKey("F5", "down", function() end)
  playSound3D("sounds/tone.ogg", 100, 200, 300, true)
  triggerServerEvent("started", nil)
end)
)";

TEST(ModHostArguments, ABadWindowSizeIsNamedNotAConversionError) {
  const fs::path dir = fs::path(::testing::TempDir()) / ("kvo-mod-host-args-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path errors = dir / "stderr.txt";
  Child host = spawn({KVO_MOD_HOST, "--mod", KVO_NATIVE_LIBRARY_PATH, "--stop-file", (dir / "stop").string(),
                      "--report", (dir / "report").string(), "--game-window", "12xq"},
                     errors);
  // The host returns 2 for a bad option and 1 for other exceptions, so 2 shows the argument itself
  // was refused.
  EXPECT_EQ(host.wait_exit(10s), 2);
  const std::string text = read_text(errors);
  EXPECT_EQ(text.substr(0, text.find('\n')),
            "kvo_mod_host: --game-window takes <w>x<h> with sides from 1 to 16384, not '12xq'");
  EXPECT_NE(text.find("usage: kvo_mod_host"), std::string::npos);
  // The host parses its options before it writes its first report line, so a refused argument
  // leaves no report.
  EXPECT_FALSE(fs::exists(dir / "report"));
  fs::remove_all(dir);
}

// A key script the host cannot play is refused with its fault named, before the mod loads.
TEST(ModHostArguments, ABadKeyScriptIsNamed) {
  const fs::path dir = fs::path(::testing::TempDir()) / ("kvo-mod-host-keys-" + std::to_string(::getpid()));
  // The host splits an item at its first two colons only. "0:T:capture:1" therefore has the hold
  // field "capture:1", which is not the word capture and fails as a time; "0:TT" is neither a
  // single character nor 0x with digits; "T" has no colon at all.
  const struct {
    const char* script;
    const char* first_line;
  } cases[] = {
      {"0:T:hold", "kvo_mod_host: --keys: not a time in ms: hold"},
      {"0:T:capture:1", "kvo_mod_host: --keys: not a time in ms: capture:1"},
      {"0:TT", "kvo_mod_host: --keys: not a key: TT"},
      {"T", "kvo_mod_host: --keys: expected <ms>:<key>[:<held ms>|:capture]"},
  };
  for (const auto& c : cases) {
    // Emptied for each case: stderr is appended to, so the first line would otherwise still be
    // that of the case before.
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path errors = dir / "stderr.txt";
    Child host = spawn({KVO_MOD_HOST, "--mod", KVO_NATIVE_LIBRARY_PATH, "--stop-file", (dir / "stop").string(),
                        "--report", (dir / "report").string(), "--keys", c.script},
                       errors);
    EXPECT_EQ(host.wait_exit(10s), 2) << c.script;
    const std::string text = read_text(errors);
    EXPECT_EQ(text.substr(0, text.find('\n')), c.first_line);
    EXPECT_FALSE(fs::exists(dir / "report")) << c.script;
  }
  fs::remove_all(dir);
}

class ModHostEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(::testing::TempDir()) / ("kvo-mod-host-" + std::to_string(::getpid()));
    // Tests run in one process share this folder name and a failed test keeps its folder. A stop
    // file left there would end the next host before its first frame.
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "runtime");
    // The mod makes a device key and registry record: keep them in the test's folder.
    ::setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
    // The runtime's sounds play on SDL's silent device.
    ::setenv("SDL_AUDIODRIVER", "dummy", 1);
  }
  void TearDown() override {
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("SDL_AUDIODRIVER");
    ::unsetenv(Brask::Platform::SharedFileDesktop::kEnvironmentVariable);
    if (!HasFailure()) fs::remove_all(dir_);
  }
  // Both runtimes of a test share the cache folder but take their own log, so a line found in the
  // second log cannot come from the first runtime. The status path lies in the folder the host
  // passes to the mod as -trvoRuntime.
  Child start_runtime(const std::string& host_pid, const fs::path& log) {
    return spawn({KVO_CLIENT_RUNTIME, "--game-pid", host_pid, "--resource-url", resources_.endpoint(),
                  "--cache-dir", (dir_ / "cache").string(), "--log", log.string(), "--gameplay-status",
                  (dir_ / "runtime" / "native-startup-status.json").string()},
                 dir_ / "runtime-stderr.txt");
  }

  fs::path dir_;
  // A member, so it outlives the Child locals of the test body and still serves while they run.
  Brask::Testing::ResourceServer resources_;
};

TEST_F(ModHostEndToEnd, TheRuntimeMeetsTheModReconnectsAndStopsWithTheGame) {
  const std::string revision = Brask::Testing::revision_from("mod-host");
  resources_.set_files({{"hello", "client.lua", kScript, "client-script", "join", 0, ""},
                        {"hello", "sounds/tone.ogg", read_text(KVO_TEST_SOUND), "file", "join", 1, ""}},
                       revision);

  const fs::path report = dir_ / "host-report.txt";
  Child host = spawn({KVO_MOD_HOST, "--mod", KVO_NATIVE_LIBRARY_PATH, "--stop-file", (dir_ / "stop").string(),
                      "--report", report.string(), "--command-line",
                      "-trvoTransport=file -trvoRemoteWarmup=0 -trvoRuntime=" + (dir_ / "runtime").string()},
                     dir_ / "host-stderr.txt");
  // The host writes this line after it has loaded the mod and fired engine-ready, so the runtime
  // starts with the mod in place.
  ASSERT_TRUE(wait_for_text(report, "serving pid=", 20s)) << read_text(dir_ / "host-stderr.txt");
  const std::string host_pid = std::to_string(host.pid);

  // Download, the pipe, gameplay and the scripts.
  const fs::path first_log = dir_ / "client-runtime-1.log";
  Child runtime = start_runtime(host_pid, first_log);
  ASSERT_TRUE(wait_for_text(first_log, "info: Client IPC connected\n", 20s)) << read_text(first_log);
  // Read once, without further waiting: the start and download lines must already stand in the log
  // when the connect line appears.
  const std::string first = read_text(first_log);
  EXPECT_NE(first.find("info: Starting client runtime for game pid=" + host_pid + "\n"), std::string::npos);
  EXPECT_NE(first.find("info: Resource hello/client.lua 1/2\n"), std::string::npos) << first;
  EXPECT_NE(first.find("info: Resource hello/sounds/tone.ogg 2/2\n"), std::string::npos) << first;
  // Mod to runtime: gameplay, from the mod's start-up file (state 4 once the
  // network tick finds the local pawn) or its pipe signal, whichever is first.
  EXPECT_TRUE(wait_for_text(first_log, "; chat hotkey enabled\n", 20s))
      << read_text(first_log);
  EXPECT_TRUE(wait_for_text(first_log, "; client resources started\n", 20s))
      << read_text(first_log);
  // Runtime to mod: the script's server event waits in the mod for the server.
  EXPECT_TRUE(wait_for_text(first_log, "info: Queued client resource event hello:started sequence=", 20s))
      << read_text(first_log);
  // The script's key binding and 3D sound reach the mod as key capture and
  // listener tracking.
  EXPECT_TRUE(wait_for_text(report, " connected=1 clientEvents=1 boundKeys=1 listenerTracking=1 cursor=32515\n", 20s))
      << read_text(report) << read_text(first_log);
  // The start-up file the runtime polls is the mod's.
  const std::string status = read_text(dir_ / "runtime" / "native-startup-status.json");
  // rfind from position 0 can match only at the start, so this checks how the file begins.
  EXPECT_EQ(status.rfind("{\n  \"tick\": ", 0), 0u) << status;
  EXPECT_NE(status.find("\n  \"mainMapLoadedSeen\": "), std::string::npos) << status;

  // A runtime that dies is replaced; the mod serves the next one.
  runtime.kill();
  const fs::path second_log = dir_ / "client-runtime-2.log";
  Child second = start_runtime(host_pid, second_log);
  ASSERT_TRUE(wait_for_text(second_log, "info: Client IPC connected\n", 20s)) << read_text(second_log);
  EXPECT_TRUE(wait_for_text(second_log, "; chat hotkey enabled\n", 20s))
      << read_text(second_log);
  // The first runtime's event is still in the mod's list, so the second one's makes it 2.
  EXPECT_TRUE(wait_for_text(report, " connected=1 clientEvents=2 boundKeys=1 listenerTracking=1 cursor=32515\n", 20s))
      << read_text(report);
  EXPECT_NE(read_text(report).find(" connected=0 "), std::string::npos) << "the dead runtime's pipe was torn down";

  // The host looks only for the file's existence, at the start of each frame; the content does not
  // matter.
  std::ofstream(dir_ / "stop") << "stop";
  EXPECT_EQ(host.wait_exit(20s), 0) << read_text(dir_ / "host-stderr.txt");
  EXPECT_TRUE(std::regex_search(read_text(report), std::regex("stopped frames=[1-9][0-9]*\n")))
      << read_text(report);
  // The host was reaped just above, so its pid no longer names a process. The runtime gets no stop
  // signal from the test and has to end by itself.
  EXPECT_EQ(second.wait_exit(20s), 0) << read_text(second_log);
  EXPECT_TRUE(read_text(second_log).ends_with("info: Game exited; client runtime stopped\n")) << read_text(second_log);
}

// One session desktop file for the host, the runtime and this test: while the
// runtime's overlay has the input, the game's own SetCursor calls show the
// overlay's cursor through the mod's guard.
TEST_F(ModHostEndToEnd, TheOverlaysCursorWinsOverTheGamesWhileItHasTheInput) {
  const fs::path desktop_file = dir_ / "desktop";
  ::setenv(Brask::Platform::SharedFileDesktop::kEnvironmentVariable, desktop_file.c_str(), 1);
  const std::string script =
      "addEventHandler(\"onClientResourceStart\", nil, function()\n"
      "  local d = guiLoadDocument(\"ui/panel.rml\")\n"
      "  guiShow(d)\n"
      "  guiSetInputActive(d, true, \"name\")\n"
      "end)\n";
  resources_.set_files(
      {{"panel", "client.lua", script, "client-script", "join", 0, ""},
       {"panel", "ui/panel.rml", "<rml><head></head><body><input id=\"name\" type=\"text\" value=\"ann\"/></body></rml>",
        "file", "join", 1, ""}},
      Brask::Testing::revision_from("cursor"));

  const fs::path report = dir_ / "host-report.txt";
  Child host = spawn({KVO_MOD_HOST, "--mod", KVO_NATIVE_LIBRARY_PATH, "--stop-file", (dir_ / "stop").string(),
                      "--report", report.string(), "--game-window", "1024x640", "--command-line",
                      "-trvoTransport=file -trvoRemoteWarmup=0 -trvoRuntime=" + (dir_ / "runtime").string()},
                     dir_ / "host-stderr.txt");
  ASSERT_TRUE(wait_for_text(report, "serving pid=", 20s)) << read_text(dir_ / "host-stderr.txt");
  EXPECT_NE(read_text(report).find("serving pid=" + std::to_string(host.pid) + " cursorGuard=1\n"), std::string::npos)
      << read_text(report);
  EXPECT_TRUE(wait_for_text(report, " cursor=32515\n", 20s)) << "the game's own cross while alone";
  const fs::path log = dir_ / "client-runtime.log";
  Child runtime = spawn({KVO_CLIENT_RUNTIME, "--game-pid", std::to_string(host.pid), "--resource-url",
                         resources_.endpoint(), "--cache-dir", (dir_ / "cache").string(), "--log", log.string()},
                        dir_ / "runtime-stderr.txt");
  ::unsetenv(Brask::Platform::SharedFileDesktop::kEnvironmentVariable);

  // The overlay's shape, whichever it asks for, replaces the game's cross.
  const auto overlay_cursor_shown = [](const std::string& text) {
    // Both values must be on one line, so a cursor shown before the runtime connected does not
    // count. Static, because the predicate runs again at every poll.
    static const std::regex line(" connected=1 [^\n]* cursor=([0-9]+)\n");
    for (std::sregex_iterator it(text.begin(), text.end(), line), end; it != end; ++it) {
      const int shape = std::stoi((*it)[1].str());
      if (shape != 32515 && Brask::GuiCursor::is_known_shape(shape)) return true;
    }
    return false;
  };
  ASSERT_TRUE(wait_until(report, overlay_cursor_shown, 20s)) << read_text(report) << read_text(log);
  // It stays: every frame's own cross is answered with the overlay's cursor,
  // not merely overwritten now and then by the overlay's process.
  const std::size_t seen = read_text(report).size();
  // The predicate never holds, so this waits out the full 500 ms, about 30 frames at 60 Hz.
  wait_until(report, [](const std::string&) { return false; }, 500ms);
  // The host reports the pipe line whenever it changes, so a single frame back at the cross would
  // have added such a line.
  EXPECT_EQ(read_text(report).substr(seen).find(" cursor=32515\n"), std::string::npos) << read_text(report);

  std::ofstream(dir_ / "stop") << "stop";
  EXPECT_EQ(host.wait_exit(20s), 0) << read_text(dir_ / "host-stderr.txt");
  EXPECT_EQ(runtime.wait_exit(20s), 0) << read_text(log);
}

// Two games with the main map's first-zone door and the relay double between
// them over real ENet: the door one player opens natively reaches the relay as
// that player's intent, and the other game drives its own door open to the
// relay's state.
TEST_F(ModHostEndToEnd, ADoorOneGameOpensIsDrivenOpenInTheOther) {
  // Guards relay_log, which the service thread appends to while the test reads; relay_text returns
  // a copy, so searching it needs no lock.
  std::mutex log_mutex;
  std::string relay_log;
  Brask::Testing::RelayServer relay({}, [&](const std::string& line) {
    std::lock_guard lock(log_mutex);
    relay_log += line + "\n";
  });
  const auto relay_text = [&] {
    std::lock_guard lock(log_mutex);
    return relay_log;
  };
  std::atomic<bool> serving{true};
  std::thread service([&] {
    while (serving) relay.service(5);
    relay.shutdown();
  });
  const fs::path go = dir_ / "go";
  // Each game gets its own config and runtime folder. XDG_CONFIG_HOME belongs to the whole test
  // process, so it is set again right before each spawn. The stop file is shared and ends both
  // games.
  const auto start_game = [&](const std::string& name, std::vector<std::string> extra) {
    fs::create_directories(dir_ / name / "runtime");
    ::setenv("XDG_CONFIG_HOME", (dir_ / name / "config").c_str(), 1);
    std::vector<std::string> args = {
        KVO_MOD_HOST, "--mod", KVO_NATIVE_LIBRARY_PATH, "--stop-file", (dir_ / "stop").string(), "--report",
        (dir_ / name / "report.txt").string(), "--door", "--command-line",
        "-trvoRuntime=" + (dir_ / name / "runtime").string() +
            " -trvoTransport=enet -trvoServer=127.0.0.1 -trvoPort=" + std::to_string(relay.port()) +
            " -trvoServerId=00112233445566778899aabb -trvoPlayerName=" + name + " -trvoRemoteWarmup=0"};
    args.insert(args.end(), extra.begin(), extra.end());
    return spawn(args, dir_ / name / "stderr.txt");
  };
  fs::create_directories(dir_ / "opener");
  fs::create_directories(dir_ / "watcher");
  // The opener's 200 ms count from the moment the go file appears. Counted from its own join, the
  // door could open before the watcher is in.
  Child opener = start_game("opener", {"--door-open-at", "200", "--keys-after", go.string()});
  Child watcher = start_game("watcher", {});
  const fs::path opener_report = dir_ / "opener" / "report.txt", watcher_report = dir_ / "watcher" / "report.txt";
  ASSERT_TRUE(wait_for_text(opener_report, "joined id=", 20s)) << read_text(dir_ / "opener" / "stderr.txt");
  ASSERT_TRUE(wait_for_text(watcher_report, "joined id=", 20s)) << read_text(dir_ / "watcher" / "stderr.txt");
  const auto id_of = [&](const fs::path& report) {
    std::smatch m;
    const std::string text = read_text(report);
    // With no id found, "?" makes the search for the opener's relay line fail instead of matching
    // something else.
    return std::regex_search(text, m, std::regex("joined id=([0-9]+)")) ? m[1].str() : std::string("?");
  };
  const std::string opener_id = id_of(opener_report), watcher_id = id_of(watcher_report);
  std::ofstream(go) << "go";

  const fs::path watcher_audit = dir_ / "watcher" / "runtime" / "world-policy-audit.log";
  EXPECT_TRUE(wait_for_text(watcher_report, "door step=1\n", 20s)) << read_text(watcher_report) << relay_text();
  // The audit line shows that the mod applied the relay's state, beyond the door merely having
  // moved. The revision may be any number.
  EXPECT_TRUE(wait_until(
      watcher_audit,
      [](const std::string& t) {
        return std::regex_search(t, std::regex("mechanism-sync applied id=15216606677647158825 revision=[0-9]+ step=1\r?\n"));
      },
      20s))
      << read_text(watcher_audit);
  const std::string relayed = relay_text();
  // busy=1 fits the opener's timing: the door reaches step 1 at 300 ms into the use, which lasts
  // until 1500 ms.
  EXPECT_NE(relayed.find("mechanism id=15216606677647158825 from=" + opener_id + " step=1 busy=1 accepted=1\n"),
            std::string::npos)
      << relayed;
  // The space after the id keeps id 1 from matching a line of id 12.
  EXPECT_EQ(relayed.find("mechanism id=15216606677647158825 from=" + watcher_id + " "), std::string::npos)
      << "the watcher only followed: " << relayed;
  const std::string watched = read_text(watcher_report);
  // If the closed step was never reported, find gives npos, the largest value, and the comparison
  // fails.
  EXPECT_LT(watched.find("door step=0\n"), watched.find("door step=1\n")) << watched;
  EXPECT_EQ(watched.find("door use at="), std::string::npos);

  std::ofstream(dir_ / "stop") << "stop";
  EXPECT_EQ(opener.wait_exit(20s), 0) << read_text(dir_ / "opener" / "stderr.txt");
  EXPECT_EQ(watcher.wait_exit(20s), 0) << read_text(dir_ / "watcher" / "stderr.txt");
  // The relay serves until both games have exited. The thread is joined before the relay, log and
  // mutex it uses go out of scope.
  serving = false;
  service.join();
}

}  // namespace
