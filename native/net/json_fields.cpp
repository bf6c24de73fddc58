/*
 * Reads single values out of JSON text without parsing its structure. Each lookup searches for the
 * quoted key followed by a colon and hands the position of the value to a matcher, which accepts
 * it or lets the search go on to the next occurrence. Matches are views into the caller's text and
 * are converted or copied only at the end, so results do not depend on the text's lifetime.
 */
#include "native/net/json_fields.h"

#include <cerrno>
#include <cstdlib>

namespace Brask {
namespace {

// The white space of the C locale's isspace, as the ECMAScript \s of std::regex over char.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// After an occurrence of "key" at `at`: white space, a colon, white space; the
// position after them, or npos.
std::size_t after_colon(std::string_view text, std::size_t at) {
  std::size_t i = at;
  while (i < text.size() && is_space(text[i])) ++i;
  if (i >= text.size() || text[i] != ':') return std::string_view::npos;
  ++i;
  while (i < text.size() && is_space(text[i])) ++i;
  // May equal text.size() when nothing follows the colon, so matchers check the bound before
  // reading.
  return i;
}

// Length of the number that starts at `i`, 0 when none does.
std::size_t number_length(std::string_view t, std::size_t i) {
  const std::size_t start = i;
  if (i < t.size() && t[i] == '-') ++i;
  std::size_t j = i;
  if (j < t.size() && is_digit(t[j])) {
    while (j < t.size() && is_digit(t[j])) ++j;
    // Digits after the point are optional here: "5." has length 2. A leading point needs a digit
    // after it.
    if (j < t.size() && t[j] == '.') {
      ++j;
      while (j < t.size() && is_digit(t[j])) ++j;
    }
  } else if (j + 1 < t.size() && t[j] == '.' && is_digit(t[j + 1])) {
    j += 2;
    while (j < t.size() && is_digit(t[j])) ++j;
  } else {
    return 0;
  }
  if (j < t.size() && (t[j] == 'e' || t[j] == 'E')) {
    std::size_t k = j + 1;
    if (k < t.size() && (t[k] == '+' || t[k] == '-')) ++k;
    // An exponent without digits is left out: "1e+" has length 1.
    if (k < t.size() && is_digit(t[k])) {
      while (k < t.size() && is_digit(t[k])) ++k;
      j = k;
    }
  }
  return j - start;
}

// Calls `match(position after the colon's white space)` for every occurrence
// of "key" in order, until it gives a value.
template <typename Match>
auto first_match(std::string_view text, std::string_view key, Match match) -> decltype(match(std::size_t{})) {
  std::string quoted;
  quoted.reserve(key.size() + 2);
  quoted.push_back('"');
  quoted.append(key);
  quoted.push_back('"');
  for (std::size_t at = text.find(quoted); at != std::string_view::npos; at = text.find(quoted, at + 1)) {
    const std::size_t value = after_colon(text, at + quoted.size());
    // The quoted key without a colon, for instance as a string value, is passed over.
    if (value == std::string_view::npos) continue;
    // A value of the wrong kind does not end the search: in {"a":"x","a":5} a number lookup for a
    // gives 5.
    if (auto found = match(value)) return found;
  }
  return {};
}

std::optional<double> to_double(std::string_view digits) {
  // strtod needs a terminating null, which a view into the middle of the text lacks.
  const std::string copy(digits);
  errno = 0;
  char* end = nullptr;
  const double value = std::strtod(copy.c_str(), &end);
  // The whole copy must be consumed and in range, so 1e999 gives nothing.
  if (errno == ERANGE || end != copy.c_str() + copy.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<double> json_find_number(std::string_view text, std::string_view key) {
  std::optional<std::string_view> digits = first_match(text, key, [&](std::size_t i) -> std::optional<std::string_view> {
    const std::size_t n = number_length(text, i);
    if (n == 0) return std::nullopt;
    return text.substr(i, n);
  });
  if (!digits) return std::nullopt;
  // Conversion comes after the search, so a number out of range is not replaced by a later
  // occurrence.
  return to_double(*digits);
}

std::optional<double> json_find_nested_number(std::string_view text, std::string_view object, std::string_view key) {
  std::optional<std::string_view> body = first_match(text, object, [&](std::size_t i) -> std::optional<std::string_view> {
    if (i >= text.size() || text[i] != '{') return std::nullopt;
    // An inner object's brace ends the body too: in {"b":{"c":1},"d":2} the key d is not reached.
    const std::size_t close = text.find('}', i + 1);
    if (close == std::string_view::npos) return std::nullopt;
    return text.substr(i + 1, close - i - 1);
  });
  if (!body) return std::nullopt;
  return json_find_number(*body, key);
}

std::optional<std::string> json_find_string(std::string_view text, std::string_view key) {
  std::optional<std::string_view> value = first_match(text, key, [&](std::size_t i) -> std::optional<std::string_view> {
    if (i >= text.size() || text[i] != '"') return std::nullopt;
    const std::size_t close = text.find('"', i + 1);
    if (close == std::string_view::npos) return std::nullopt;
    // The next quote ends the text even after a backslash.
    return text.substr(i + 1, close - i - 1);
  });
  if (!value) return std::nullopt;
  return std::string(*value);
}

}  // namespace Brask
