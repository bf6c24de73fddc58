/*
 * Builds one trace line as UTF-16 text in a single growing string. The constructor writes the tick
 * and the event, and the chained calls append to that same string, so the order of the calls is
 * the order in the line. Numbers are first written as narrow digits into a stack buffer, then
 * raw() widens key and value into the string. A key brings its own "=", since nothing here adds
 * one.
 */
#include "native/avatars/visual_trace.h"

#include <charconv>

namespace Brask {

namespace {

// Room for a usual line at once, not grown key by key.
constexpr std::size_t kUsualLength = 256;

// A number's digits as std::to_string writes them, without a heap text.
struct Digits {
  // The longest 64-bit value, -9223372036854775808, takes 20 characters; to_chars adds no
  // terminator, so size marks the end.
  char buffer[24];
  std::size_t size;
  // Points into this object and must not outlive it; num() uses it within the expression that made
  // the Digits.
  std::string_view view() const { return {buffer, size}; }
};

template <typename Integer>
Digits decimal(Integer value) {
  Digits d{};
  d.size = static_cast<std::size_t>(std::to_chars(d.buffer, d.buffer + sizeof d.buffer, value).ptr - d.buffer);
  return d;
}

// Each byte widened as a char converts, as appending the text's range did.
char16_t* widen(std::string_view s, char16_t* out) {
  // Where char is signed, a byte of 0x80 or more is sign-extended: 0xE9 becomes 0xFFE9.
  for (const char ch : s) *out++ = static_cast<char16_t>(ch);
  return out;
}

}  // namespace

VisualTraceLine::VisualTraceLine(std::uint64_t tick_ms, const char* event) {
  text_.reserve(kUsualLength);
  ascii("tickMs=");
  ascii(decimal(tick_ms).view());
  ascii(" event=");
  ascii(event);
}

VisualTraceLine& VisualTraceLine::num(const char* key, std::int64_t value) { return raw(key, decimal(value).view()); }

VisualTraceLine& VisualTraceLine::flag(const char* key, bool value) { return raw(key, value ? "1" : "0"); }

VisualTraceLine& VisualTraceLine::real(const char* key, double value) {
  char buffer[32];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 6).ptr;
  return raw(key, std::string_view(buffer, static_cast<std::size_t>(end - buffer)));
}

VisualTraceLine& VisualTraceLine::pointer(const char* key, const void* value) {
  char buffer[24];
  const auto address = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(value));
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, address, 16).ptr;
  return raw(key, std::string_view(buffer, static_cast<std::size_t>(end - buffer)));
}

VisualTraceLine& VisualTraceLine::text(const char* key, RC::StringViewType value) {
  ascii(" ");
  ascii(key);
  text_.push_back(u'"');
  text_.append(value);
  text_.push_back(u'"');
  return *this;
}

VisualTraceLine& VisualTraceLine::text(const char* key, const std::string& value) {
  return text(key, RC::StringType(value.begin(), value.end()));
}

VisualTraceLine& VisualTraceLine::word(const char* key, const char* value) { return raw(key, value); }

VisualTraceLine& VisualTraceLine::raw(const char* key, std::string_view value) {
  const std::string_view k(key);
  const std::size_t at = text_.size();
  // Grown once for blank, key and value; the output pointer is taken afterwards, since a resize
  // may move the text.
  text_.resize(at + 1 + k.size() + value.size());
  char16_t* out = text_.data() + at;
  *out++ = u' ';
  widen(value, widen(k, out));
  return *this;
}

void VisualTraceLine::ascii(std::string_view s) {
  const std::size_t at = text_.size();
  text_.resize(at + s.size());
  widen(s, text_.data() + at);
}

}  // namespace Brask
