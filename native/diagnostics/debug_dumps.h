// The combat, multiplayer and locomotion dumps: their documents as texts, so
// tests and benchmarks can compose them without the switches and throttles.
#pragma once

#include <exception>
#include <string>
#include <string_view>

#include "native/diagnostics/dump_stream.h"
#include "platform/ue4ss/unreal.h"

namespace Brask {

class KvoNativeMod;

// Logs "Brask <file> dropped: composing or writing it failed" the first time `logged` is false.
[[gnu::cold]] void log_dropped_dump_once(bool& logged, std::u16string_view file) noexcept;

inline constexpr double kCombatDumpIntervalMs = 1000.0;
inline constexpr double kLocomotionAuditIntervalMs = 500.0;
inline constexpr double kMovingSpeed = 25.0;

// One key per line at the given indentation; a comma before every key but the first.
class DumpLines {
 public:
  DumpLines(DumpText& out, const char* indent) : out_(out), indent_(indent) {}
  template <typename T>
  void kv(const char* key, const T& value) {
    start(key);
    out_ << value;
  }
  void b(const char* key, bool value) { kv(key, value); }
  // Text between quotes, escaped for JSON.
  void s(const char* key, std::u16string_view text) {
    start(key);
    out_.quoted(text);
  }
  void s(const char* key, std::string_view text) {
    start(key);
    out_.quoted(text);
  }
  // A value the caller writes after this call (a nested object).
  DumpText& key(const char* key) {
    start(key);
    return out_;
  }
  DumpText& out() { return out_; }

 private:
  void start(const char* key) {
    if (!first_) out_ << sep_;
    first_ = false;
    out_ << indent_ << '"' << key << "\": ";
  }
  DumpText& out_;
  const char* indent_;
  const char* sep_ = ",\n";
  bool first_ = true;
  friend class DumpInline;
};

// Members of a one-line object: "key": value, separated by ", ".
class DumpInline {
 public:
  explicit DumpInline(DumpText& out) : out_(out) { out_ << '{'; }
  // The closing brace may need memory: it fails like any append (the dump is
  // then dropped), but not while an earlier failure unwinds, which would end the process.
  ~DumpInline() noexcept(false) {
    if (std::uncaught_exceptions() == unwinding_) out_ << '}';
  }
  DumpInline(const DumpInline&) = delete;
  DumpInline& operator=(const DumpInline&) = delete;
  template <typename T>
  DumpInline& kv(const char* key, const T& value) {
    start(key);
    out_ << value;
    return *this;
  }
  DumpInline& b(const char* key, bool value) { return kv(key, value); }
  DumpInline& s(const char* key, std::u16string_view text) {
    start(key);
    out_.quoted(text);
    return *this;
  }
  DumpInline& s(const char* key, std::string_view text) {
    start(key);
    out_.quoted(text);
    return *this;
  }
  // A nested value the caller writes after this call.
  DumpText& key(const char* key) {
    start(key);
    return out_;
  }

 private:
  void start(const char* key) {
    if (!first_) out_ << ", ";
    first_ = false;
    out_ << '"' << key << "\": ";
  }
  DumpText& out_;
  bool first_ = true;
  int unwinding_ = std::uncaught_exceptions();
};

[[gnu::cold]] std::u16string compose_combat_debug_json(KvoNativeMod& mod);
[[gnu::cold]]
std::u16string compose_mp_debug_json(KvoNativeMod& mod, std::u16string_view stage, std::u16string_view detail);
[[gnu::cold]] std::u16string compose_locomotion_chain_audit(KvoNativeMod& mod, RC::Unreal::AActor* pawn);

// One actor's section of the locomotion audit; a null actor gives a complete section of nulls.
[[gnu::cold]]
std::u16string describe_locomotion_chain_json(KvoNativeMod& mod, std::u16string_view section,
                                              RC::Unreal::AActor* actor);

}  // namespace Brask
