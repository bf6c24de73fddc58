// One line of "remote-visual-trace.log": the event's own "tickMs=" stamp and
// key, then each further key after a blank with its value (flags 0 or 1,
// doubles default-formatted, texts quoted, pointers in hexadecimal).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "native/engine/shared_helpers.h"
#include "platform/ue4ss/core_types.h"

namespace Brask {

inline constexpr const char16_t* kRemoteVisualTraceLog = u"remote-visual-trace.log";

class VisualTraceLine {
 public:
  VisualTraceLine(std::uint64_t tick_ms, const char* event) {
    ascii("tickMs=");
    ascii(std::to_string(tick_ms));
    ascii(" event=");
    ascii(event);
  }
  VisualTraceLine& num(const char* key, std::int64_t value) { return raw(key, std::to_string(value)); }
  VisualTraceLine& flag(const char* key, bool value) { return raw(key, value ? "1" : "0"); }
  // As a default-formatted stream writes it ("%.6g"), without building a stream.
  VisualTraceLine& real(const char* key, double value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.6g", value);
    return raw(key, buffer);
  }
  VisualTraceLine& pointer(const char* key, const void* value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%llx",
                  static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(value)));
    return raw(key, buffer);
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
  VisualTraceLine& raw(const char* key, const std::string& value) {
    ascii(" ");
    ascii(key);
    ascii(value);
    return *this;
  }
  void ascii(const std::string& s) { text_.append(s.begin(), s.end()); }
  RC::StringType text_;
};

}  // namespace Brask
