/*
 * The constructor sorts the whole command line once into a help mark, a map of values and a list
 * of flags, and the const getters only read those. Every getter that takes a value goes through
 * `value`. Numbers and window sizes are parsed when they are asked for, so a malformed one throws
 * from its getter and not from the constructor.
 */
#include "testing/program_options/program_options.h"

#include <algorithm>
#include <charconv>

namespace Brask::Testing {
namespace {

constexpr std::size_t kShownArgumentBytes = 120;

bool contains(const std::vector<std::string>& list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

// `from_chars` takes no leading space or sign for an unsigned type and reports overflow through
// `ec`. The `p != end` test turns away trailing text: "12x" stops at the 'x'. Leading zeros pass,
// so "007" reads as 7.
std::optional<std::uint64_t> decimal(std::string_view text, std::uint64_t max) {
  std::uint64_t v = 0;
  const char* end = text.data() + text.size();
  auto [p, ec] = std::from_chars(text.data(), end, v);
  if (text.empty() || ec != std::errc() || p != end || v > max) return std::nullopt;
  return v;
}

}  // namespace

std::string shown_argument(std::string_view text) {
  std::string out(text.substr(0, kShownArgumentBytes));
  // The cast matters where `char` is signed: bytes from 0x80 up would otherwise be negative and be
  // replaced as control bytes.
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  return out;
}

std::vector<std::string> list_items(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find(',', start);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(start, end - start));
    // After the last item `end` is the size, so `start` passes it and the loop ends. For "a," it
    // becomes 2, the size, so no empty item follows.
    start = end + 1;
  }
  return out;
}

ProgramOptions::ProgramOptions(int argc, const char* const* argv, std::vector<std::string> value_switches,
                               std::vector<std::string> flag_switches) {
  // Starts at 1 to skip the program name. `--help` does not end the loop, so a bad argument after
  // it still throws.
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "--help" || a == "-h") {
      help_ = true;
    } else if (contains(value_switches, a)) {
      if (i + 1 >= argc) throw OptionError(std::string(a) + " needs a value");
      // The increment consumes the value even for a repeated switch, and keeps a value such as
      // "--help" from being read as a switch.
      values_.emplace(std::string(a), argv[++i]);  // the first one given wins
    } else if (contains(flag_switches, a)) {
      flags_.emplace_back(a);
    } else {
      throw OptionError("unknown option '" + shown_argument(a) + "'");
    }
  }
}

bool ProgramOptions::flag(std::string_view name) const { return contains(flags_, name); }

std::optional<std::string> ProgramOptions::value(std::string_view name) const {
  auto it = values_.find(name);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

std::string ProgramOptions::value_or(std::string_view name, std::string fallback) const {
  auto v = value(name);
  return v ? *v : std::move(fallback);
}

std::string ProgramOptions::required(std::string_view name) const {
  auto v = value(name);
  // An empty value counts as missing here, while `value` returns it as an empty string.
  if (!v || v->empty()) throw OptionError(std::string(name) + " is required");
  return *v;
}

std::uint64_t ProgramOptions::number(std::string_view name, std::uint64_t fallback, std::uint64_t max) const {
  auto v = value(name);
  // The fallback is returned unchecked and may lie above `max`.
  if (!v) return fallback;
  auto n = decimal(*v, max);
  if (!n) {
    throw OptionError(std::string(name) + " takes a number from 0 to " + std::to_string(max) + ", not '" +
                      shown_argument(*v) + "'");
  }
  return *n;
}

std::optional<WindowSize> ProgramOptions::window_size(std::string_view name, int max_side) const {
  auto v = value(name);
  if (!v) return std::nullopt;
  // Splits at the first 'x' only: "10x10x10" leaves "10x10" as the height, which `decimal`
  // refuses. Without an 'x' both sides stay empty and the same error is thrown.
  const auto x = v->find('x');
  const std::uint64_t max = static_cast<std::uint64_t>(max_side);
  std::optional<std::uint64_t> w, h;
  if (x != std::string::npos) {
    w = decimal(std::string_view(*v).substr(0, x), max);
    h = decimal(std::string_view(*v).substr(x + 1), max);
  }
  if (!w || !h || *w == 0 || *h == 0) {
    throw OptionError(std::string(name) + " takes <w>x<h> with sides from 1 to " + std::to_string(max_side) +
                      ", not '" + shown_argument(*v) + "'");
  }
  return WindowSize{static_cast<int>(*w), static_cast<int>(*h)};
}

}  // namespace Brask::Testing
