#include "client/runtime/client_runtime.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "client/runtime/runtime_options.h"
#include "platform/win32/clock.h"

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

TEST(ClientRuntimeExit, FailuresGoToStandardErrorWithCode1) {
  auto dir = scratch_dir("exit");
  auto log = (dir / "runtime.log").string();
  auto cache = (dir / "cache").string();
  const std::string own_pid = std::to_string(::getpid());
  struct Case {
    std::vector<const char*> args;
    std::string line;
    bool log_written;
  };
  const Case cases[] = {
      {{"kvo_client_runtime"}, "Kvo client runtime: --game-pid is required\n", false},
      {{"kvo_client_runtime", "--game-pid", "0"}, "Kvo client runtime: Invalid --game-pid\n", false},
      {{"kvo_client_runtime", "--game-pid", "9", "--cache", cache.c_str()},
       "Kvo client runtime: unknown option '--cache'\n" + std::string(kRuntimeUsage), false},
      // The overlay opens the game process first; a missing one is fatal.
      {{"kvo_client_runtime", "--game-pid", "4294967295", "--cache-dir", cache.c_str(), "--log", log.c_str()},
       "Could not open Dravik process 4294967295.\nKvo client runtime: RmlUi overlay initialization failed\n", true},
      {{"kvo_client_runtime", "--game-pid", own_pid.c_str(), "--resource-url", "https://h", "--log", log.c_str(),
        "--cache-dir", cache.c_str()},
       "Kvo client runtime: Only http:// resource endpoints are supported\n", true},
  };
  for (const auto& c : cases) {
    fs::remove_all(dir);
    ::testing::internal::CaptureStderr();
    int code = run_client_runtime(int(c.args.size()), c.args.data());
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, 1) << c.line;
    EXPECT_EQ(err, c.line);
    EXPECT_EQ(fs::exists(log), c.log_written) << c.line;
  }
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

}  // namespace
}  // namespace Brask::Client
