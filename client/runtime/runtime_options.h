// The client runtime's command line.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace Brask::Client {

// What `--help` prints.
inline constexpr const char* kRuntimeUsage =
    "usage: kvo_client_runtime --game-pid PID [--resource-url URL] [--cache-dir DIR] [--log FILE]\n"
    "                          [--gameplay-status FILE] [--borderless]\n";

// How many of the arguments that match nothing are named, and how much of each.
inline constexpr std::size_t kShownIgnoredArguments = 16;
inline constexpr std::size_t kShownArgumentBytes = 200;

struct RuntimeOptions {
  bool help = false;  // `--help` or `-h`: nothing else is read
  std::uint32_t game_pid = 0;
  bool borderless = false;
  std::string resource_url = "http://127.0.0.1:7780";
  std::filesystem::path cache_dir;
  std::filesystem::path log_path;
  std::filesystem::path gameplay_status_path;
  // Arguments that are neither a switch nor a switch's value, in order: the
  // first kShownIgnoredArguments, cut and with control characters replaced.
  std::vector<std::string> ignored;
  std::size_t ignored_count = 0;
};

// Reads a switch-then-value command line; throws std::runtime_error (or the
// standard conversion errors of the pid) with fixed messages. Arguments that
// match nothing are ignored (a launcher may pass more than the runtime takes)
// and kept in `ignored` for one log line.
RuntimeOptions parse_command_line(int argc, const char* const* argv);

// The log line naming the ignored arguments; empty when there are none.
std::string ignored_arguments_line(const RuntimeOptions& options);

// "mainMapLoadedSeen" of the mod's start-up status file: true for an empty
// path, nothing while the file is missing, partly written or not as expected.
std::optional<bool> read_gameplay_status(const std::filesystem::path& path);

}  // namespace Brask::Client
