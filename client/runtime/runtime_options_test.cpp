#include "client/runtime/runtime_options.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace Brask::Client {
namespace {

RuntimeOptions parse(std::vector<const char*> args) {
  args.insert(args.begin(), "kvo_client_runtime");
  return parse_command_line(int(args.size()), args.data());
}

std::string error_of(std::vector<const char*> args) {
  try {
    parse(std::move(args));
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

TEST(RuntimeOptions, GamePidRules) {
  struct Case {
    std::vector<const char*> args;
    std::string error;
    std::uint32_t pid;
  };
  const Case cases[] = {
      {{}, "--game-pid is required", 0},
      {{"--game-pid"}, "--game-pid is required", 0},  // last position: no value
      {{"--game-pid", "0"}, "Invalid --game-pid", 0},
      {{"--game-pid", "4294967296"}, "Invalid --game-pid", 0},
      {{"--game-pid", "-1"}, "Invalid --game-pid", 0},
      {{"--game-pid", "abc"}, "invalid stoull argument", 0},
      {{"--game-pid", "99999999999999999999999"}, "stoull argument out of range", 0},
      {{"--game-pid", "4294967295", "--cache-dir", "c"}, "", 4294967295u},
      {{"--game-pid", "12abc", "--cache-dir", "c"}, "", 12},
      {{"--game-pid", " 42", "--game-pid", "7", "--cache-dir", "c"}, "", 42},  // first one wins
      {{"--GAME-PID", "5"}, "--game-pid is required", 0},  // matches nothing: ignored
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(c.args), c.error) << (c.args.empty() ? "" : c.args.back());
    if (c.error.empty()) {
      EXPECT_EQ(parse(c.args).game_pid, c.pid);
    }
  }
}

// A launcher may pass more than the runtime takes: what matches nothing is
// ignored and named for the log, cut and with control characters replaced.
TEST(RuntimeOptions, IgnoresWhatMatchesNothing) {
  struct Case {
    std::vector<const char*> args;
    std::vector<std::string> ignored;
  };
  const Case cases[] = {
      {{"--game-pid", "9", "--cache-dir", "c", "--verbose"}, {"--verbose"}},
      {{"--game-pid", "9", "--cache-dir", "c", "--borderles"}, {"--borderles"}},
      {{"extra", "--game-pid", "9", "--cache-dir", "c"}, {"extra"}},
      {{"--game-pid", "9", "7", "--cache-dir", "c"}, {"7"}},
      {{"--game-pid", "9", "--cache-dir", "c", "bad\r\nline"}, {"bad??line"}},
      {{"--game-pid", "9", "--cache-dir", "c", "-game-pid", "x"}, {"-game-pid", "x"}},
      {{"--game-pid", "9", "--cache-dir", "c"}, {}},
      // A value that looks like a switch is still the value.
      {{"--game-pid", "9", "--cache-dir", "--borderless"}, {}},
      // A repeated switch is known; the first value wins.
      {{"--game-pid", "9", "--game-pid", "7", "--cache-dir", "c"}, {}},
      // A value switch in the last position has no value and is ignored.
      {{"--game-pid", "9", "--cache-dir", "c", "--log"}, {}},
      // Each switch is looked up on its own: a value that names a switch does
      // not hide the switch's own value.
      {{"--log", "--game-pid", "9", "--cache-dir", "c"}, {}},
      {{"--resource-url", "--cache-dir", "c", "--game-pid", "9"}, {}},
      {{"--gameplay-status", "--log", "l", "--game-pid", "9", "--cache-dir", "c"}, {}},
  };
  for (const auto& c : cases) {
    const RuntimeOptions o = parse(c.args);
    EXPECT_EQ(o.ignored, c.ignored) << c.args.back();
    EXPECT_EQ(o.ignored_count, c.ignored.size()) << c.args.back();
    EXPECT_EQ(o.game_pid, 9u) << c.args.back();
  }
  // What is taken is read as before around what is ignored.
  const RuntimeOptions around = parse({"--x", "--game-pid", "9", "--y", "--cache-dir", "c", "--borderless", "z"});
  EXPECT_TRUE(around.borderless);
  EXPECT_EQ(around.cache_dir, std::filesystem::path("c"));
  EXPECT_EQ(parse({"--game-pid", "9", "--cache-dir", "--borderless"}).cache_dir, std::filesystem::path("--borderless"));
  const RuntimeOptions shared = parse({"--log", "--game-pid", "9", "--resource-url", "--cache-dir", "c"});
  EXPECT_EQ(shared.game_pid, 9u);
  EXPECT_EQ(shared.log_path, std::filesystem::path("--game-pid"));
  EXPECT_EQ(shared.resource_url, "--cache-dir");
  EXPECT_EQ(shared.cache_dir, std::filesystem::path("c"));
}

TEST(RuntimeOptions, IgnoredLineIsBounded) {
  EXPECT_EQ(ignored_arguments_line(parse({"--game-pid", "9", "--cache-dir", "c"})), "");
  EXPECT_EQ(ignored_arguments_line(parse({"--game-pid", "9", "--cache-dir", "c", "-v", "a\tb"})),
            "Ignoring arguments that match nothing: '-v' 'a?b'");
  const std::string long_argument(500, 'a');
  std::vector<const char*> many = {"--game-pid", "9", "--cache-dir", "c", long_argument.c_str()};
  for (int i = 0; i < 20; ++i) many.push_back("-x");
  const RuntimeOptions o = parse(many);
  EXPECT_EQ(o.ignored_count, 21u);
  ASSERT_EQ(o.ignored.size(), kShownIgnoredArguments);
  EXPECT_EQ(o.ignored[0], std::string(kShownArgumentBytes, 'a'));
  std::string expected = "Ignoring arguments that match nothing: '" + std::string(200, 'a') + "'";
  for (std::size_t i = 1; i < kShownIgnoredArguments; ++i) expected += " '-x'";
  EXPECT_EQ(ignored_arguments_line(o), expected + " and 5 more");
}

TEST(RuntimeOptions, HelpNeedsNothingElse) {
  for (std::vector<const char*> args : {std::vector<const char*>{"--help"}, {"-h"}, {"--bogus", "--help"},
                                        {"--game-pid", "0", "-h"}}) {
    EXPECT_TRUE(parse(args).help) << args.back();
  }
  EXPECT_FALSE(parse({"--game-pid", "9", "--cache-dir", "c"}).help);
  // A switch's value is never the help switch.
  const RuntimeOptions named = parse({"--game-pid", "9", "--cache-dir", "--help", "--log", "-h"});
  EXPECT_FALSE(named.help);
  EXPECT_EQ(named.cache_dir, std::filesystem::path("--help"));
  EXPECT_EQ(named.log_path, std::filesystem::path("-h"));
}

TEST(RuntimeOptions, DefaultsAndPaths) {
  auto o = parse({"--game-pid", "9", "--cache-dir", "x/cache", "--borderless"});
  EXPECT_TRUE(o.borderless);
  EXPECT_EQ(o.resource_url, "http://127.0.0.1:7780");
  EXPECT_EQ(o.cache_dir, std::filesystem::path("x/cache"));
  EXPECT_EQ(o.log_path, std::filesystem::path("x/client-runtime.log"));
  EXPECT_TRUE(o.gameplay_status_path.empty());
  // A trailing separator still names the folder cache: the log goes beside it.
  EXPECT_EQ(parse({"--game-pid", "9", "--cache-dir", "x/cache/"}).log_path, std::filesystem::path("x/client-runtime.log"));

  auto given = parse({"--game-pid", "9", "--cache-dir", "c", "--log", "l.log", "--resource-url", "http://h:1",
                      "--gameplay-status", "s.json"});
  EXPECT_EQ(given.log_path, std::filesystem::path("l.log"));
  EXPECT_EQ(given.resource_url, "http://h:1");
  EXPECT_EQ(given.gameplay_status_path, std::filesystem::path("s.json"));
}

TEST(RuntimeOptions, BorderlessAnywhere) {
  EXPECT_TRUE(parse({"--borderless", "--game-pid", "9", "--cache-dir", "c"}).borderless);
  EXPECT_FALSE(parse({"--game-pid", "9", "--cache-dir", "c"}).borderless);
}

// The status file is read as plain JSON: the mod writes no comments into it.
TEST(RuntimeOptions, GameplayStatusIsPlainJson) {
  const auto path = std::filesystem::path(::testing::TempDir()) / ("kvo-status-" + std::to_string(::getpid()) + ".json");
  struct Case {
    const char* text;
    std::optional<bool> ready;
  };
  const Case cases[] = {
      {R"({"mainMapLoadedSeen": true})", true},
      {R"(/* c */ {"mainMapLoadedSeen": true})", std::nullopt},
      {R"([true])", std::nullopt},
  };
  for (const auto& c : cases) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << c.text;
    EXPECT_EQ(read_gameplay_status(path), c.ready) << c.text;
  }
  std::filesystem::remove(path);
  EXPECT_EQ(read_gameplay_status(path), std::nullopt);
  EXPECT_EQ(read_gameplay_status({}), true);
}

TEST(RuntimeOptions, CacheFolderFromLocalAppData) {
  const char* saved = std::getenv("LOCALAPPDATA");
  std::string keep = saved ? saved : "";
  ::setenv("LOCALAPPDATA", "/home/u/AppData/Local", 1);
  auto o = parse({"--game-pid", "9"});
  EXPECT_EQ(o.cache_dir, std::filesystem::path("/home/u/AppData/Local/KvoMultiplayer/resource-cache"));
  EXPECT_EQ(o.log_path, std::filesystem::path("/home/u/AppData/Local/KvoMultiplayer/client-runtime.log"));
  ::setenv("LOCALAPPDATA", std::string(260, 'a').c_str(), 1);
  EXPECT_EQ(error_of({"--game-pid", "9"}), "LOCALAPPDATA is unavailable");
  ::unsetenv("LOCALAPPDATA");
  EXPECT_EQ(error_of({"--game-pid", "9"}), "LOCALAPPDATA is unavailable");
  if (saved) ::setenv("LOCALAPPDATA", keep.c_str(), 1);
}

}  // namespace
}  // namespace Brask::Client
