// The client runtime's command line.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

namespace Brask::Client {

// What `--help` prints and what follows a refused argument.
inline constexpr const char* kRuntimeUsage =
    "usage: kvo_client_runtime --game-pid PID [--resource-url URL] [--cache-dir DIR] [--log FILE]\n"
    "                          [--gameplay-status FILE] [--borderless]\n";

// An argument the runtime does not take; the caller prints the usage after it.
struct RuntimeUsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct RuntimeOptions {
  bool help = false;  // `--help` or `-h`: nothing else is read
  std::uint32_t game_pid = 0;
  bool borderless = false;
  std::string resource_url = "http://127.0.0.1:7780";
  std::filesystem::path cache_dir;
  std::filesystem::path log_path;
  std::filesystem::path gameplay_status_path;
};

// Reads a switch-then-value command line; throws std::runtime_error (or the
// standard conversion errors of the pid) with fixed messages, and
// `RuntimeUsageError` naming the first argument that is neither a known
// switch nor a switch's value.
RuntimeOptions parse_command_line(int argc, const char* const* argv);

// "mainMapLoadedSeen" of the mod's start-up status file: true for an empty
// path, nothing while the file is missing, partly written or not as expected.
std::optional<bool> read_gameplay_status(const std::filesystem::path& path);

}  // namespace Brask::Client
