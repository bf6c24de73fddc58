// One line of "remote-visual-trace.log": the event's own "tickMs=" stamp and
// key, then each further key after a blank with its value (flags 0 or 1,
// doubles default-formatted, texts quoted, pointers in hexadecimal).
#pragma once

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>

#include "native/engine/shared_helpers.h"
#include "platform/ue4ss/core_types.h"

namespace Brask {

inline constexpr const char16_t* kRemoteVisualTraceLog = u"remote-visual-trace.log";

class VisualTraceLine {
 public:
  VisualTraceLine(std::uint64_t tick_ms, const char* event) {
    // Room for a usual line at once, not grown key by key.
    text_.reserve(kUsualLength);
    ascii("tickMs=");
    ascii(decimal(tick_ms).view());
    ascii(" event=");
    ascii(event);
  }
  VisualTraceLine& num(const char* key, std::int64_t value) { return raw(key, decimal(value).view()); }
  VisualTraceLine& flag(const char* key, bool value) { return raw(key, value ? "1" : "0"); }
  // As a default-formatted stream writes it ("%.6g", which to_chars writes
  // alike), without building a stream.
  VisualTraceLine& real(const char* key, double value) {
    char buffer[32];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 6).ptr;
    return raw(key, std::string_view(buffer, static_cast<std::size_t>(end - buffer)));
  }
  // In lowercase hexadecimal ("%llx").
  VisualTraceLine& pointer(const char* key, const void* value) {
    char buffer[24];
    const auto address = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(value));
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, address, 16).ptr;
    return raw(key, std::string_view(buffer, static_cast<std::size_t>(end - buffer)));
  }
  VisualTraceLine& text(const char* key, RC::StringViewType value) {
    ascii(" ");
    ascii(key);
    text_.push_back(u'"');
    text_.append(value);
    text_.push_back(u'"');
    return *this;
  }
  VisualTraceLine& text(const char* key, const std::string& value) {
    return text(key, RC::StringType(value.begin(), value.end()));
  }
  // An unquoted word.
  VisualTraceLine& word(const char* key, const char* value) { return raw(key, value); }
  const RC::StringType& str() const { return text_; }

 private:
  static constexpr std::size_t kUsualLength = 256;
  // A number's digits as std::to_string writes them, without a heap text.
  struct Digits {
    char buffer[24];
    std::size_t size;
    std::string_view view() const { return {buffer, size}; }
  };
  template <typename Integer>
  static Digits decimal(Integer value) {
    Digits d{};
    d.size = static_cast<std::size_t>(std::to_chars(d.buffer, d.buffer + sizeof d.buffer, value).ptr - d.buffer);
    return d;
  }
  // The blank, the key and the value in one step of the text's size.
  VisualTraceLine& raw(const char* key, std::string_view value) {
    const std::string_view k(key);
    const std::size_t at = text_.size();
    text_.resize(at + 1 + k.size() + value.size());
    char16_t* out = text_.data() + at;
    *out++ = u' ';
    widen(value, widen(k, out));
    return *this;
  }
  // Each byte widened as a char converts, as appending the text's range did.
  static char16_t* widen(std::string_view s, char16_t* out) {
    for (const char ch : s) *out++ = static_cast<char16_t>(ch);
    return out;
  }
  void ascii(std::string_view s) {
    const std::size_t at = text_.size();
    text_.resize(at + s.size());
    widen(s, text_.data() + at);
  }
  RC::StringType text_;
};

}  // namespace Brask
