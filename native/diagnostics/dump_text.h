// The layout of the magic and ranged debug documents: top-level members one per
// line, each object member on one line with its members separated by ", ".
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "native/diagnostics/status_text.h"
#include "native/engine/shared_helpers.h"
#include "platform/ue4ss/unreal.h"

namespace Brask {

// One one-line JSON object: "key": value pairs, texts between quotes escaped for JSON.
class DumpObject {
 public:
  explicit DumpObject(std::u16string& out) : out_(out) { out_ += u'{'; }
  // The closing brace may need memory: it fails like any append (the dump is
  // then dropped), but not while an earlier failure unwinds, which would end the process.
  ~DumpObject() noexcept(false) {
    if (std::uncaught_exceptions() == unwinding_) out_ += u'}';
  }
  DumpObject(const DumpObject&) = delete;
  DumpObject& operator=(const DumpObject&) = delete;

  DumpObject& u(std::u16string_view key, std::uint64_t value) { return raw(key, digits(std::to_string(value))); }
  DumpObject& i(std::u16string_view key, std::int64_t value) { return raw(key, digits(std::to_string(value))); }
  DumpObject& b(std::u16string_view key, bool value) { return raw(key, value ? u"true" : u"false"); }
  DumpObject& f(std::u16string_view key, double value) { return raw(key, json_number(value)); }
  DumpObject& s(std::u16string_view key, std::u16string_view text) {
    std::u16string quoted = u"\"";
    append_json_text(quoted, text);
    quoted += u'"';
    return raw(key, quoted);
  }
  // Narrow status words, one unit per byte.
  DumpObject& s(std::u16string_view key, std::string_view text) { return s(key, std::u16string(text.begin(), text.end())); }
  DumpObject& s(std::u16string_view key, const char16_t* text) { return s(key, std::u16string_view(text)); }
  DumpObject& raw(std::u16string_view key, std::u16string_view value) {
    if (!first_) out_ += u", ";
    first_ = false;
    out_ += u'"';
    out_ += key;
    out_ += u"\": ";
    out_ += value;
    return *this;
  }

 private:
  static std::u16string digits(const std::string& d) { return std::u16string(d.begin(), d.end()); }
  std::u16string& out_;
  bool first_ = true;
  int unwinding_ = std::uncaught_exceptions();
};

// Starts a top-level member line: two blanks, the key, ": ".
inline void dump_member(std::u16string& out, std::u16string_view key) {
  out += u"  \"";
  out += key;
  out += u"\": ";
}

// Ends a top-level member line.
inline void dump_end_member(std::u16string& out, bool last = false) { out += last ? u"\n" : u",\n"; }

// The live object an object property of a live object holds; null when the
// object is not live, the property holds nothing live, or a read throws.
RC::Unreal::UObject* read_live_object_property(RC::Unreal::UObject* object, const char16_t* name);

// A one-second throttle: true (and the time stored, before anything is
// composed, so a failed dump still waits) when the last write is a second old.
inline bool pass_one_second_throttle(double& last_ms) {
  const double now = monotonic_now_ms();
  if (last_ms > 0 && last_ms + 1000.0 > now) return false;
  last_ms = now;
  return true;
}

}  // namespace Brask
