// Small free functions every mod subsystem shares: the monotonic millisecond
// clock, wide-text case and prefix helpers, UTF-8 checks and JSON escaping,
// angle and easing arithmetic, and the playback position of a looping
// animation. Pure apart from the clock; none of them throws but for allocation.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/ue4ss/core_types.h"

namespace Brask {

// Milliseconds of the high-resolution counter (the tick count when the
// machine has none). Any thread.
double monotonic_now_ms();

// Whether two texts hold the same characters, as one byte compare: stage
// texts are compared every pass, and equal code units are equal bytes (the
// character traits' compare goes a unit at a time).
inline bool same_text(RC::StringViewType a, RC::StringViewType b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(a[0])) == 0);
}

// Every UTF-16 unit lower-cased by the C library's wide lower-casing.
RC::StringType to_lower_wide(RC::StringType text);
// The path in its lexically normal form, then lower-cased unit by unit.
RC::StringType lowercase_wide_copy(RC::StringType path);

// The text after the first blank when that blank comes before the last
// character (a full name gives its object path); otherwise the whole text.
RC::StringType strip_class_prefix(RC::StringViewType full_name);

// True when some needle occurs in the text (case-sensitive); an empty needle
// matches at once, an empty list never.
bool contains_any_substring(RC::StringViewType text, std::span<const RC::StringViewType> needles);
bool contains_any_substring(RC::StringViewType text, std::initializer_list<RC::StringViewType> needles);

// One byte per unit: units below 128 as they are, every other unit '?'.
std::string to_ascii_lossy(RC::StringViewType text);

// Well-formed UTF-8 of at most max_bytes whose characters are all printable
// (no C0, DEL or C1 controls, no U+2028/U+2029, no surrogates).
bool is_valid_utf8_text(std::string_view text, std::size_t max_bytes, bool allow_empty);

// Display text from peer-supplied UTF-8: strict decoding, 1 to 256 UTF-16
// units, none below 0x20 nor 0x7F; nothing otherwise.
std::optional<RC::StringType> decode_utf8_display_text(std::string_view text);

// The text repaired to well-formed UTF-8 (each stray byte becomes U+FFFD) and
// escaped for a JSON string; no surrounding quotes.
std::string json_escape(std::string_view text);

// The angle brought into -180..180 by whole turns; both ends stay. A
// non-finite angle gives NaN.
double normalize_angle_degrees(double degrees);
// atan2(y, x) in degrees, brought into -180..180.
double yaw_degrees_from_direction(double x, double y);
// x clamped to 0..1, then x * x * (3 - 2x).
float smoothstep_unit(float x);

// Playback position in seconds of an animation of length_ms after
// elapsed_ms (a start ahead of now counts as 0); a looping play returns to
// loop_start_s once past the end.
float compute_animation_position(std::int64_t elapsed_ms, std::uint64_t length_ms, float loop_start_s,
                                 bool looping);

}  // namespace Brask
