// Small helpers the spell appliers, projectiles and visuals share: packet
// field reads, finite checks, the clocks, and the engine calls that end a
// component or actor the mod owns.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <type_traits>
#include <utility>

#include "platform/ue4ss/core_types.h"

#include "native/engine/object_validity.h"
#include "native/engine/shared_helpers.h"
#include "platform/ue4ss/unreal.h"
#include "platform/win32/clock.h"

namespace Brask {

struct SpellProjectileRecord;

namespace SpellWire {

template <typename T>
T read(std::span<const std::uint8_t> p, std::size_t at) {
  T v{};
  if (at + sizeof(T) <= p.size()) std::memcpy(&v, p.data() + at, sizeof(T));
  return v;
}
inline std::uint32_t u32(std::span<const std::uint8_t> p, std::size_t at) { return read<std::uint32_t>(p, at); }
inline std::uint16_t u16(std::span<const std::uint8_t> p, std::size_t at) { return read<std::uint16_t>(p, at); }
inline std::uint8_t u8(std::span<const std::uint8_t> p, std::size_t at) { return read<std::uint8_t>(p, at); }
inline float f32(std::span<const std::uint8_t> p, std::size_t at) { return read<float>(p, at); }
inline std::uint64_t u64(std::span<const std::uint8_t> p, std::size_t at) { return read<std::uint64_t>(p, at); }

}  // namespace SpellWire

inline bool finite3(float x, float y, float z) { return std::isfinite(x) && std::isfinite(y) && std::isfinite(z); }
inline bool finite3(const std::array<float, 3>& v) { return finite3(v[0], v[1], v[2]); }

inline std::uint64_t spell_now_tick() { return Platform::clock_source().tick_count_ms(); }

// A stage text written only when it changes: the per-tick paths set the
// same long text every tick, and each assignment would allocate. One pass
// over both texts, stopping at the first difference or the text's end.
template <typename Text>
  requires std::is_pointer_v<std::remove_cvref_t<Text>>
inline void set_stage(RC::StringType& stage, Text&& text) {
  const char16_t* t = text;
  const std::size_t n = stage.size();
  const char16_t* kept = stage.data();
  std::size_t i = 0;
  while (i < n && t[i] != u'\0' && t[i] == kept[i]) ++i;
  if (i == n && t[n] == u'\0') return;
  stage = t;
}
// Whether `text` is the literal `word`. The literal's length is a constant, so
// a short one's bytes go as a few 8-byte words (the last one overlapping the
// one before) instead of a call into the library's compare, which is the
// cheaper for a long one.
template <std::size_t N>
inline bool holds_literal(const RC::StringType& text, const char16_t (&word)[N]) {
  constexpr std::size_t n = N - 1, bytes = n * sizeof(char16_t), w = sizeof(std::uint64_t);
  if (text.size() != n) return false;
  if constexpr (bytes < w) {
    for (std::size_t i = 0; i < n; ++i)
      if (text[i] != word[i]) return false;
    return true;
  } else if constexpr (bytes > 4 * w) {
    return same_text(text, RC::StringViewType(word, n));
  } else {
    const auto* a = reinterpret_cast<const unsigned char*>(text.data());
    const auto* b = reinterpret_cast<const unsigned char*>(word);
    const auto at = [](const unsigned char* p) {
      std::uint64_t v = 0;
      std::memcpy(&v, p, sizeof v);
      return v;
    };
    // One test of all the words folded: the text usually matches, and a test
    // a word would be a branch each.
    std::uint64_t diff = at(a + bytes - w) ^ at(b + bytes - w);
    for (std::size_t i = 0; i + w <= bytes; i += w) diff |= at(a + i) ^ at(b + i);
    return diff == 0;
  }
}
// A literal's length is known: its whole text against the stage in one
// byte compare (the character traits' compare goes a character at a time;
// words measure no cheaper for stage texts, most of which are long).
template <std::size_t N>
inline void set_stage(RC::StringType& stage, const char16_t (&text)[N]) {
  constexpr std::size_t n = N - 1;
  if (same_text(stage, RC::StringViewType(text, n))) return;
  stage.assign(text, n);
}
inline void set_stage(RC::StringType& stage, const RC::StringType& text) {
  if (same_text(stage, text)) return;
  stage = text;
}

// The stage writes of the rune visual and charge groups, each forgetting what
// the steady passes know to stand in the text it writes.
template <typename Rune, typename Text>
inline void set_rune_stage(Rune& v, Text&& text) {
  v.known_stages = static_cast<std::uint8_t>(v.known_stages & ~Rune::kStageNoOwner);
  set_stage(v.stage, std::forward<Text>(text));
}
template <typename Rune, typename Text>
inline void set_orbit_stage(Rune& v, Text&& text) {
  v.known_stages = static_cast<std::uint8_t>(v.known_stages & ~Rune::kOrbitStageInactive);
  set_stage(v.orbit_stage, std::forward<Text>(text));
}
template <typename Tail, typename Text>
inline void set_tail_stage(Tail& t, Text&& text) {
  t.idle_stages = 0;
  set_stage(t.stage, std::forward<Text>(text));
}
template <typename Tail, typename Text>
inline void set_aura_stage(Tail& t, Text&& text) {
  t.idle_stages = 0;
  set_stage(t.aura_stage, std::forward<Text>(text));
}

// Resets a projectile record to the empty one (level 1, radius 24).
void reset_spell_projectile(SpellProjectileRecord& r);
// "Deactivate", then the component's destruction; false when it was not live.
bool destroy_effect_component(RC::Unreal::UObject* component);
// Hidden, collision off, destroyed; false when it was not live.
bool destroy_fallback_actor(RC::Unreal::UObject* actor);
// Ends both visuals of a record (as at expiry) and clears its handles.
void destroy_projectile_visuals(SpellProjectileRecord& r);
// A one-bool host call ("Activate" with "bReset", "SetPaused" with "bInPaused").
bool invoke_bool(RC::Unreal::UObject* target, const char16_t* function, const char16_t* param, bool value);
bool invoke_vector(RC::Unreal::UObject* target, const char16_t* function, const char16_t* param,
                   const RC::Unreal::FVector& v);
// The standard settings of an effect the mod drives itself: not auto-destroyed,
// no scalability, a local-player effect, rendering on, not paused.
void configure_owned_effect(RC::Unreal::UObject* component);
// The engine vector of three floats.
RC::Unreal::FVector spell_vector(const std::array<float, 3>& v);
RC::Unreal::FVector spell_vector(double x, double y, double z);

}  // namespace Brask
