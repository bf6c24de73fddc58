#include "client/runtime/runtime_options.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "client/runtime/internal_events.h"
#include "client/runtime/runtime_log.h"

namespace Brask::Client {
namespace {

// GetEnvironmentVariableW's buffer for the default cache folder.
constexpr std::size_t kEnvironmentBuffer = 260;

std::optional<std::string> switch_value(int argc, const char* const* argv, const char* name) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], name) == 0) return std::string(argv[i + 1]);
  }
  return std::nullopt;
}

constexpr const char* kValueSwitches[] = {"--game-pid", "--resource-url", "--cache-dir", "--log", "--gameplay-status"};

bool is_value_switch(const char* argument) {
  for (const char* name : kValueSwitches)
    if (std::strcmp(argument, name) == 0) return true;
  return false;
}

// An argument right after a value switch is that switch's value, whatever it
// looks like: each switch is looked up on its own, so "--log --game-pid 9"
// reads the log "--game-pid" and the pid 9.
bool is_a_value(const char* const* argv, int i) { return i > 1 && is_value_switch(argv[i - 1]); }

void collect_ignored_arguments(int argc, const char* const* argv, RuntimeOptions& options) {
  for (int i = 1; i < argc; ++i) {
    if (is_value_switch(argv[i]) || std::strcmp(argv[i], "--borderless") == 0 || is_a_value(argv, i)) continue;
    if (options.ignored.size() < kShownIgnoredArguments)
      options.ignored.push_back(log_safe(std::string_view(argv[i]).substr(0, kShownArgumentBytes)));
    ++options.ignored_count;
  }
}

}  // namespace

RuntimeOptions parse_command_line(int argc, const char* const* argv) {
  RuntimeOptions options;
  for (int i = 1; i < argc; ++i) {
    if ((std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) && !is_a_value(argv, i)) {
      options.help = true;
      return options;
    }
  }
  collect_ignored_arguments(argc, argv, options);
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--borderless") == 0) options.borderless = true;
  }
  bool have_pid = false;
  if (auto pid = switch_value(argc, argv, "--game-pid")) {
    unsigned long long value = 0;
    // The messages are the ones the Windows runtime library gives, which
    // the launcher's logs already know.
    try {
      value = std::stoull(*pid);
    } catch (const std::invalid_argument&) {
      throw std::invalid_argument("invalid stoull argument");
    } catch (const std::out_of_range&) {
      throw std::out_of_range("stoull argument out of range");
    }
    if (value == 0 || value > std::numeric_limits<std::uint32_t>::max()) throw std::runtime_error("Invalid --game-pid");
    options.game_pid = std::uint32_t(value);
    have_pid = true;
  }
  if (auto url = switch_value(argc, argv, "--resource-url")) options.resource_url = *url;
  if (auto dir = switch_value(argc, argv, "--cache-dir")) options.cache_dir = *dir;
  if (auto log = switch_value(argc, argv, "--log")) options.log_path = *log;
  if (auto status = switch_value(argc, argv, "--gameplay-status")) options.gameplay_status_path = *status;
  if (!have_pid) throw std::runtime_error("--game-pid is required");

  if (options.cache_dir.empty()) {
    const char* local = std::getenv("LOCALAPPDATA");
    if (!local || local[0] == '\0' || std::strlen(local) >= kEnvironmentBuffer) {
      throw std::runtime_error("LOCALAPPDATA is unavailable");
    }
    options.cache_dir = std::filesystem::path(local) / "KvoMultiplayer" / "resource-cache";
  }
  if (options.log_path.empty()) options.log_path = default_log_path(options.cache_dir);
  return options;
}

std::string ignored_arguments_line(const RuntimeOptions& options) {
  if (options.ignored_count == 0) return {};
  std::string line = "Ignoring arguments that match nothing:";
  for (const auto& argument : options.ignored) line += " '" + argument + "'";
  if (options.ignored_count > options.ignored.size())
    line += " and " + std::to_string(options.ignored_count - options.ignored.size()) + " more";
  return line;
}

std::optional<bool> read_gameplay_status(const std::filesystem::path& path) {
  if (path.empty()) return true;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  auto root = nlohmann::json::parse(in, nullptr, false, false);
  if (root.is_discarded() || !root.is_object()) return std::nullopt;
  auto it = root.find("mainMapLoadedSeen");
  if (it == root.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

}  // namespace Brask::Client
