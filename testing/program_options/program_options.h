// The command line of the test programs that play the game: switches that
// take the next argument as their value, switches that stand alone, and
// `--help`. Anything else, a switch without its value, or a value that does
// not read as asked, is an `OptionError` whose text names the argument.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace Brask::Testing {

struct OptionError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct WindowSize {
  int width = 0;
  int height = 0;
};

class ProgramOptions {
 public:
  // Throws OptionError for an argument outside `value_switches` and `flag_switches`.
  ProgramOptions(int argc, const char* const* argv, std::vector<std::string> value_switches,
                 std::vector<std::string> flag_switches = {});

  bool help() const { return help_; }
  bool flag(std::string_view name) const;
  // The value given (the first when repeated), or nothing.
  std::optional<std::string> value(std::string_view name) const;
  std::string value_or(std::string_view name, std::string fallback) const;
  // A decimal number of at most `max`, digits only; `fallback` when absent.
  std::uint64_t number(std::string_view name, std::uint64_t fallback, std::uint64_t max) const;
  // "<w>x<h>", each 1..`max_side`; nothing when absent.
  std::optional<WindowSize> window_size(std::string_view name, int max_side = 16384) const;
  // `name` must be given.
  std::string required(std::string_view name) const;

 private:
  bool help_ = false;
  std::map<std::string, std::string, std::less<>> values_;
  std::vector<std::string> flags_;
};

// One argument as an error message shows it: control bytes replaced, bounded.
std::string shown_argument(std::string_view text);

// The comma-separated items of a script option ("a,b,c"); a trailing comma adds none.
std::vector<std::string> list_items(const std::string& text);

}  // namespace Brask::Testing
