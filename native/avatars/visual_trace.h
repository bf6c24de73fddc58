// One line of "remote-visual-trace.log": the event's own "tickMs=" stamp and
// key, then each further key after a blank with its value (flags 0 or 1,
// doubles default-formatted, texts quoted, pointers in hexadecimal).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "native/engine/shared_helpers.h"
#include "platform/ue4ss/core_types.h"

namespace Brask {

inline constexpr const char16_t* kRemoteVisualTraceLog = u"remote-visual-trace.log";

// Built only on the way to the trace file: out of line and cold, so that the
// tick's functions keep the building out of their hot code.
class VisualTraceLine {
 public:
  [[gnu::cold]] VisualTraceLine(std::uint64_t tick_ms, const char* event);
  [[gnu::cold]] VisualTraceLine& num(const char* key, std::int64_t value);
  [[gnu::cold]] VisualTraceLine& flag(const char* key, bool value);
  // As a default-formatted stream writes it ("%.6g", which to_chars writes
  // alike), without building a stream.
  [[gnu::cold]] VisualTraceLine& real(const char* key, double value);
  // In lowercase hexadecimal ("%llx").
  [[gnu::cold]] VisualTraceLine& pointer(const char* key, const void* value);
  [[gnu::cold]] VisualTraceLine& text(const char* key, RC::StringViewType value);
  [[gnu::cold]] VisualTraceLine& text(const char* key, const std::string& value);
  // An unquoted word.
  [[gnu::cold]] VisualTraceLine& word(const char* key, const char* value);
  const RC::StringType& str() const { return text_; }

 private:
  // The blank, the key and the value in one step of the text's size.
  VisualTraceLine& raw(const char* key, std::string_view value);
  void ascii(std::string_view s);
  RC::StringType text_;
};

}  // namespace Brask
