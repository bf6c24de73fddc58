// Runs datagram and inbox text through the snapshot field extractors and,
// for inputs under 512 bytes, checks each against the std::regex matching it
// replaces: same first match, same number grammar, same conversion.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <regex>
#include <string>
#include <string_view>

#include "native/net/json_fields.h"

namespace {

// The regex helpers hold the reference answer: each finds the first match of a quoted key and
// returns its captured text, converted to double for numbers. The fuzz entry calls the extractors
// first, on input of any length, then compares them with the helpers on short input. A
// disagreement aborts.
void check(bool ok) {
  if (!ok) std::abort();
}

// Group 1 takes "5.", ".5" and "-1e3" but no leading plus; "1e" yields just 1, as the exponent is
// optional.
const std::string kNumber = R"re(\s*:\s*(-?(?:[0-9]+(?:\.[0-9]*)?|\.[0-9]+)(?:[eE][+-]?[0-9]+)?))re";

// stod throws on overflow such as 1e999, which counts as no value.
std::optional<double> convert(const std::string& digits) {
  try {
    return std::stod(digits);
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<double> regex_number(const std::string& text, const std::string& key) {
  std::smatch m;
  if (!std::regex_search(text, m, std::regex("\"" + key + "\"" + kNumber))) return std::nullopt;
  return convert(m[1].str());
}

// The body ends at the first closing brace, so a key after an inner object is not found.
std::optional<double> regex_nested(const std::string& text, const std::string& object, const std::string& key) {
  std::smatch m;
  if (!std::regex_search(text, m, std::regex("\"" + object + R"re("\s*:\s*\{([^}]*)\})re"))) return std::nullopt;
  return regex_number(m[1].str(), key);
}

std::optional<std::string> regex_string(const std::string& text, const std::string& key) {
  std::smatch m;
  if (!std::regex_search(text, m, std::regex("\"" + key + R"re("\s*:\s*"([^"]*)")re"))) return std::nullopt;
  return m[1].str();
}

// Two NaNs count as equal here, which plain == would deny.
bool same(const std::optional<double>& a, const std::optional<double>& b) {
  if (a.has_value() != b.has_value()) return false;
  if (!a) return true;
  return (*a == *b) || (*a != *a && *b != *b);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const auto type = Brask::json_find_string(text, "type");
  const auto id = Brask::json_find_number(text, "playerId");
  const auto x = Brask::json_find_nested_number(text, "position", "x");
  if (size >= 512) return 0;
  check(type == regex_string(text, "type"));
  check(same(id, regex_number(text, "playerId")));
  check(same(x, regex_nested(text, "position", "x")));
  check(same(Brask::json_find_number(text, "sequence"), regex_number(text, "sequence")));
  return 0;
}
