#include "client/runtime/client_runtime.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "client/runtime/main_loop.h"
#include "client/runtime/runtime_options.h"
#include "client/runtime/runtime_test_support.h"
#include "common/sha256.h"
#include "platform/win32/clock.h"
#include "platform/win32/key_state.h"

#include <unistd.h>

namespace Brask::Client {
namespace {

namespace fs = std::filesystem;

fs::path scratch_dir(const char* name) {
  auto dir = fs::path(::testing::TempDir()) / (std::string("kvo-rt-") + name + "-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  return dir;
}

// Timers are created on the script clock and fired by the loop's update(now):
// two time bases made every timer fire on the first pass.
TEST(ClientRuntimeClock, ScriptsAndLoopShareOneTimeBase) {
  Platform::FakeClock clock;
  Platform::set_clock_source(clock);
  clock.advance_ms(6'000'000);
  auto script_clock = runtime_script_clock();
  EXPECT_EQ(script_clock(), double(runtime_steady_ms()));
  clock.advance_ms(250);
  EXPECT_EQ(script_clock(), double(runtime_steady_ms()));
  Platform::reset_clock_source();
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(ClientRuntimeExit, FailuresGoToStandardErrorWithCode1) {
  auto dir = scratch_dir("exit");
  auto log = (dir / "runtime.log").string();
  auto cache = (dir / "cache").string();
  const std::string own_pid = std::to_string(::getpid());
  // Off Windows nothing sets LOCALAPPDATA: without --cache-dir the runtime stops.
  const char* saved = std::getenv("LOCALAPPDATA");
  const std::string keep = saved ? saved : "";
  ::unsetenv("LOCALAPPDATA");
  struct Case {
    std::vector<const char*> args;
    std::string line;
    bool log_written;
    std::string log_line = "";  // a line the log holds
  };
  const Case cases[] = {
      {{"kvo_client_runtime"}, "Kvo client runtime: --game-pid is required\n", false},
      {{"kvo_client_runtime", "--game-pid", "0"}, "Kvo client runtime: Invalid --game-pid\n", false},
      {{"kvo_client_runtime", "--game-pid", "x"}, "Kvo client runtime: invalid stoull argument\n", false},
      // A misspelt switch matches nothing and is ignored, its value with it.
      {{"kvo_client_runtime", "--game-pid", "9", "--cache", cache.c_str()},
       "Kvo client runtime: LOCALAPPDATA is unavailable\n", false},
      // The overlay opens the game process first; a missing one is fatal, and
      // the overlay's own line comes before the runtime's.
      {{"kvo_client_runtime", "--game-pid", "4294967295", "--cache-dir", cache.c_str(), "--log", log.c_str()},
       "Could not open Dravik process 4294967295.\nKvo client runtime: RmlUi overlay initialization failed\n", true},
      {{"kvo_client_runtime", "--launcher-extra", "--game-pid", own_pid.c_str(), "--resource-url", "https://h", "--log",
        log.c_str(), "--cache-dir", cache.c_str(), "7\x1b[2J"},
       "Kvo client runtime: Only http:// resource endpoints are supported\n", true,
       "warning: Ignoring arguments that match nothing: '--launcher-extra' '7?[2J'\n"},
  };
  for (const auto& c : cases) {
    fs::remove_all(dir);
    ::testing::internal::CaptureStderr();
    int code = run_client_runtime(int(c.args.size()), c.args.data());
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, 1) << c.line;
    EXPECT_EQ(err, c.line);
    EXPECT_EQ(fs::exists(log), c.log_written) << c.line;
    if (!c.log_line.empty()) {
      EXPECT_NE(read_text(log).find(c.log_line), std::string::npos) << read_text(log);
    }
  }
  if (saved) ::setenv("LOCALAPPDATA", keep.c_str(), 1);
  fs::remove_all(dir);
}

TEST(ClientRuntimeExit, HelpPrintsTheUsageAndStops) {
  const char* args[] = {"kvo_client_runtime", "--help"};
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(run_client_runtime(2, args), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), kRuntimeUsage);
}

// The script runtime the program builds reads the platform's keyboard: a
// key bound by a script fires its handler on press and release through the
// main loop's passes (without a reader no key ever read as down).
class ClientRuntimeKeys : public Testing::RuntimeHostTest {
 protected:
  ClientRuntimeKeys() : RuntimeHostTest(10'000) {}
  void SetUp() override {
    Platform::set_key_state(keyboard);
    root = scratch_dir("keys");
    make_host();
  }
  void TearDown() override {
    Platform::reset_key_state();
    fs::remove_all(root);
  }
  void add_script(const std::string& code) {
    const auto file = root / "resources" / "keys" / "main.lua";
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << code;
    catalog.files.push_back({"keys", "main.lua", "client-script", "join", true, code.size(), 0,
                             sha256_hex(std::string_view(code)), ""});
  }
  std::vector<std::string> script_lines() const {
    std::vector<std::string> out;
    for (const auto& l : log.lines)
      if (l.message.rfind("[keys] ", 0) == 0) out.push_back(l.message.substr(7));
    return out;
  }

  Platform::FakeKeyState keyboard;
  fs::path root;
  ResourceCatalog catalog;
};

TEST_F(ClientRuntimeKeys, BoundKeyFiresThroughTheMainLoop) {
  add_script(R"(
    bindKey("f5", "both", function(key, state) outputDebugString("handler " .. key .. " " .. state) end)
  )");
  ClientScriptRuntime runtime = make_client_script_runtime(catalog, root, host.get());
  ScriptRuntimeAdapter<ClientScriptRuntime> adapter(runtime);
  host->set_scripts(&adapter);
  install_overlay_callbacks(overlay, *host);
  overlay.hotkey = true;  // no status file: gameplay is ready at once
  MainLoop loop(MainLoopSettings{{}, CatalogIdentity{"r1", 1, ""}, std::uint32_t(::getpid())}, ipc, overlay, *host,
                adapter, log.writer(), [this] { return now; });
  const auto pass = [&] {
    now += 1;
    ASSERT_TRUE(loop.run_pass());
  };
  pass();
  ASSERT_TRUE(loop.resources_started());
  EXPECT_EQ(loop.idle_wait_ms(), 1u);  // a bound key is polled on every pass
  EXPECT_TRUE(script_lines().empty());
  keyboard.press(0x74);  // F5
  pass();
  EXPECT_EQ(script_lines(), std::vector<std::string>{"handler f5 down"});
  pass();  // held: no second edge
  keyboard.release(0x74);
  pass();
  EXPECT_EQ(script_lines(), (std::vector<std::string>{"handler f5 down", "handler f5 up"}));
  // With the chat holding the input a press is not delivered, nor its release.
  overlay.input_handler(true);
  keyboard.press(0x74);
  pass();
  keyboard.release(0x74);
  pass();
  EXPECT_EQ(script_lines().size(), 2u);
  loop.finish();
}

// Scripts that bind keys oddly, through the runtime the program builds: a
// name that is no key, a handler that fails, one that binds a key held right
// now and one that rebinds its own key. None stops the others or the loop.
TEST_F(ClientRuntimeKeys, OddBindingsNeitherStopTheLoopNorOtherHandlers) {
  add_script(R"(
    outputDebugString("refused " .. tostring(bindKey("f25", "down", print)) .. " " ..
                      tostring(bindKey("nokey", "down", print)) .. " " .. tostring(bindKey("a", "pressed", print)))
    bindKey("f5", "down", function() error("boom") end)
    bindKey("f5", "both", function(key, state)
      outputDebugString("second " .. key .. " " .. state)
      if state == "up" then bindKey("g", "down", function() outputDebugString("g down") end) end
    end)
    local function again(key, state)
      outputDebugString("again " .. state)
      unbindKey("h")
      bindKey("h", "both", again)
    end
    bindKey("h", "both", again)
  )");
  ClientScriptRuntime runtime = make_client_script_runtime(catalog, root, host.get());
  ScriptRuntimeAdapter<ClientScriptRuntime> adapter(runtime);
  host->set_scripts(&adapter);
  install_overlay_callbacks(overlay, *host);
  overlay.hotkey = true;
  MainLoop loop(MainLoopSettings{{}, CatalogIdentity{"r1", 1, ""}, std::uint32_t(::getpid())}, ipc, overlay, *host,
                adapter, log.writer(), [this] { return now; });
  const auto pass = [&] {
    now += 1;
    ASSERT_TRUE(loop.run_pass());
  };
  pass();
  ASSERT_TRUE(loop.resources_started());
  EXPECT_EQ(script_lines(), std::vector<std::string>{"refused false false false"});
  keyboard.press(0x47);  // G, held while the handler below binds it
  keyboard.press(0x74);  // F5
  pass();
  keyboard.release(0x74);
  pass();
  pass();  // G still held since it was bound: no press of it
  keyboard.release(0x47);
  pass();
  keyboard.press(0x47);  // a new press of G
  pass();
  keyboard.release(0x47);
  pass();
  // H's handler unbinds and rebinds H on the press: the new binding starts
  // with H down, so its release is silent.
  keyboard.press(0x48);
  pass();
  keyboard.release(0x48);
  pass();
  keyboard.press(0x48);
  pass();
  std::vector<std::string> lines = script_lines();
  // The failing handler is reported under its key, and the next one runs.
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[1].rfind("key f5 down: ", 0), 0u) << lines[1];
  EXPECT_NE(lines[1].find(": boom"), std::string::npos) << lines[1];
  lines.erase(lines.begin() + 1);
  EXPECT_EQ(lines, (std::vector<std::string>{"refused false false false", "second f5 down", "second f5 up", "g down",
                                             "again down", "again down"}));
  loop.finish();
}

TEST(ClientScriptRuntimeKeys, ARuntimeWithoutAKeyReaderIsRefused) {
  EXPECT_THROW(ClientScriptRuntime(ScriptCatalog{}, "root", ScriptLimits{}, nullptr, steady_script_clock(),
                                   KeyStateReader{}),
               std::invalid_argument);
}

}  // namespace
}  // namespace Brask::Client
