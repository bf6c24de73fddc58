#include "client/runtime/client_runtime.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "client/runtime/runtime_test_fakes.h"
#include "platform/win32/clock.h"
#include "testing/resource_server/resource_server.h"

namespace Brask::Client {
namespace {

namespace fs = std::filesystem;
using namespace Brask::Client::Testing;

fs::path scratch_dir(const char* name) {
  auto dir = fs::path(::testing::TempDir()) / (std::string("kvo-rt-") + name + "-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  return dir;
}

class SyncTest : public ::testing::Test {
 protected:
  Platform::FakeClock clock;
  Platform::FakeSleeper sleeper{clock};
  FakeOverlay overlay;
  RecordingLog log;
  LogWriter writer = log.writer();
  fs::path cache = scratch_dir("cache");

  DownloaderOptions options() {
    DownloaderOptions o;
    o.sleeper = &sleeper;
    o.connect_timeout = std::chrono::milliseconds(200);
    return o;
  }
  void TearDown() override { fs::remove_all(cache); }
};

TEST_F(SyncTest, GivesUpAfter120FailedAttempts) {
  // Nothing listens on the port of a server that has just stopped.
  std::string endpoint;
  {
    Brask::Testing::ResourceServer gone;
    endpoint = gone.endpoint();
  }
  ResourceDownloader downloader(endpoint, cache, options());
  try {
    synchronize_resources(downloader, overlay, writer, sleeper);
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Resource server did not become ready within 60 seconds");
  }
  EXPECT_EQ(log.count_starting("Resource synchronization attempt "), 120u);
  EXPECT_EQ(log.count_starting("Resource synchronization attempt 120 failed: "), 1u);
  EXPECT_EQ(overlay.pumps, 120);
}

TEST_F(SyncTest, StopsWhenTheGameExitsWhileWaiting) {
  ResourceDownloader downloader("http://127.0.0.1:1", cache, options());
  overlay.game_running = false;
  try {
    synchronize_resources(downloader, overlay, writer, sleeper);
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Game exited while waiting for resource server");
  }
}

TEST_F(SyncTest, RetriesUntilServerHasTheFilesAndLogsProgress) {
  Brask::Testing::ResourceServer server;
  server.set_files({{"hud", "main.lua", "print('x')", "client-script", "join", 0, ""},
                    {"hud", "logo.png", "png", "file", "join", 0, ""}});
  server.add_fault("/v1/catalog.json", Brask::Testing::Fault{Brask::Testing::Misbehaviour::Status, 500, "", 0, false, 5});
  ResourceDownloader downloader(server.endpoint(), cache, options());
  auto result = synchronize_resources(downloader, overlay, writer, sleeper);
  EXPECT_EQ(result.catalog.files.size(), 2u);
  EXPECT_EQ(log.count_starting("Resource synchronization attempt 1 failed: "), 1u);
  EXPECT_EQ(log.count_starting("Resource synchronization attempt 2 failed: "), 0u);
  EXPECT_TRUE(log.contains("info", "Resource hud/main.lua 1/2"));
  EXPECT_TRUE(log.contains("info", "Resource hud/logo.png 2/2"));
}

TEST(ClientRuntimeExit, FailuresGoToStandardErrorWithCode1) {
  auto dir = scratch_dir("exit");
  auto log = (dir / "runtime.log").string();
  auto cache = (dir / "cache").string();
  struct Case {
    std::vector<const char*> args;
    const char* line;
    bool log_written;
  };
  const Case cases[] = {
      {{"kvo_client_runtime"}, "Kvo client runtime: --game-pid is required\n", false},
      {{"kvo_client_runtime", "--game-pid", "0"}, "Kvo client runtime: Invalid --game-pid\n", false},
      {{"kvo_client_runtime", "--game-pid", "4294967295", "--cache-dir", cache.c_str(), "--log", log.c_str()},
       "Kvo client runtime: Game exited while waiting for resource server\n", true},
      {{"kvo_client_runtime", "--game-pid", "4294967295", "--resource-url", "https://h", "--log", log.c_str(),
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

}  // namespace
}  // namespace Brask::Client
