// The one wide text a dump composes before it is written whole: appends of
// wide and ASCII text, integers in decimal, floats in the stream's default
// form and booleans as words.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "native/diagnostics/status_text.h"

namespace Brask {

class DumpText {
 public:
  explicit DumpText(std::size_t reserve = 1024) { text_.reserve(reserve); }

  DumpText& operator<<(std::u16string_view s) {
    text_.append(s);
    return *this;
  }
  DumpText& operator<<(const char16_t* s) { return *this << std::u16string_view(s); }
  DumpText& operator<<(const std::u16string& s) { return *this << std::u16string_view(s); }
  // ASCII literals of the document's own keys.
  DumpText& operator<<(const char* s) { return *this << std::string_view(s); }
  DumpText& operator<<(std::string_view s) {
    for (char c : s) text_.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
    return *this;
  }
  DumpText& operator<<(char c) {
    text_.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
    return *this;
  }
  DumpText& operator<<(bool b) { return *this << (b ? "true" : "false"); }
  // A text between double quotes, escaped as JSON needs it: a peer's name or an
  // exception's message may hold a quote, a backslash or a line break.
  DumpText& quoted(std::u16string_view s) {
    text_.push_back(u'"');
    append_json_text(text_, s);
    text_.push_back(u'"');
    return *this;
  }
  DumpText& quoted(std::string_view s) { return quoted(std::u16string(s.begin(), s.end())); }
  DumpText& operator<<(float f) { return *this << json_number(static_cast<double>(f)); }
  DumpText& operator<<(double d) { return *this << json_number(d); }
  template <typename T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>)
  DumpText& operator<<(T v) {
    // 8-bit values print as numbers, never as characters.
    if constexpr (std::is_signed_v<T>) {
      append_signed(static_cast<std::int64_t>(v));
    } else {
      append_unsigned(static_cast<std::uint64_t>(v));
    }
    return *this;
  }

  const std::u16string& str() const { return text_; }
  std::u16string take() { return std::move(text_); }

 private:
  void append_unsigned(std::uint64_t v) {
    char digits[24];
    int n = 0;
    do {
      digits[n++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v != 0);
    while (n > 0) text_.push_back(static_cast<char16_t>(digits[--n]));
  }
  void append_signed(std::int64_t v) {
    if (v < 0) {
      text_.push_back(u'-');
      append_unsigned(~static_cast<std::uint64_t>(v) + 1);
    } else {
      append_unsigned(static_cast<std::uint64_t>(v));
    }
  }
  std::u16string text_;
};

}  // namespace Brask
