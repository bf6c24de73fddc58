/*
 * Puts text and numbers into forms that callers can compare, display or compute with, and settles
 * odd input by a fixed result instead of an exception. The functions keep no state between calls;
 * the clock, path normalisation and UTF conversions are passed on to the platform layer. The UTF-8
 * check decodes by hand, since it must judge each code point as well as the encoding.
 */
#include "native/engine/shared_helpers.h"

#include <algorithm>
#include <cmath>
#include <cwctype>
#include <limits>
#include <numbers>

#include "platform/win32/clock.h"
#include "platform/win32/win_path.h"

namespace Brask {

double monotonic_now_ms() { return Platform::high_resolution_ms(); }

RC::StringType to_lower_wide(RC::StringType text) {
  // Each unit maps to exactly one unit, so the length never changes and the two halves of a
  // surrogate pair are handled separately.
  for (auto& unit : text) unit = static_cast<char16_t>(std::towlower(static_cast<std::wint_t>(unit)));
  return text;
}

RC::StringType lowercase_wide_copy(RC::StringType path) {
  return to_lower_wide(Platform::lexically_normal(path));
}

RC::StringType strip_class_prefix(RC::StringViewType full_name) {
  const auto blank = full_name.find(u' ');
  // For "Actor /Game/T.A" the blank is at 5 and the text from 6 on is returned. "Actor " has
  // nothing after its blank and comes back whole.
  if (blank == RC::StringViewType::npos || blank + 1 >= full_name.size()) return RC::StringType(full_name);
  return RC::StringType(full_name.substr(blank + 1));
}

bool contains_any_substring(RC::StringViewType text, std::span<const RC::StringViewType> needles) {
  for (const auto needle : needles) {
    if (needle.empty()) return true;
    if (needle.size() > text.size()) continue;
    if (text.find(needle) != RC::StringViewType::npos) return true;
  }
  return false;
}

bool contains_any_substring(RC::StringViewType text, std::initializer_list<RC::StringViewType> needles) {
  return contains_any_substring(text, std::span<const RC::StringViewType>(needles.begin(), needles.size()));
}

std::string to_ascii_lossy(RC::StringViewType text) {
  // Starts as all question marks, so the loop only has to fill in the ASCII units. A character
  // stored as a surrogate pair gives two of them.
  std::string out(text.size(), '?');
  for (std::size_t i = 0; i < text.size(); ++i)
    if (text[i] < 0x80) out[i] = static_cast<char>(text[i]);
  return out;
}

namespace {

bool is_printable_code_point(std::uint32_t cp) {
  return (cp >= 0x20 && cp <= 0x7E) || (cp >= 0xA0 && cp <= 0x2027) || (cp >= 0x202A && cp <= 0xD7FF) ||
         (cp >= 0xE000 && cp <= 0x10FFFF);
}

}  // namespace

bool is_valid_utf8_text(std::string_view text, std::size_t max_bytes, bool allow_empty) {
  if (text.empty()) return allow_empty;
  if (text.size() > max_bytes) return false;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    std::size_t len = 1;
    std::uint32_t cp = b0;
    std::uint32_t smallest = 0;
    if (b0 >= 0x80) {
      // C0 and C1 are left out because they could only begin overlong forms of ASCII; bytes above
      // F4 would begin code points past 0x10FFFF.
      if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2, cp = b0 & 0x1F, smallest = 0x80;
      } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3, cp = b0 & 0x0F, smallest = 0x800;
      } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4, cp = b0 & 0x07, smallest = 0x10000;
      } else {
        return false;
      }
      // Must come before the loop below, which reads len - 1 further bytes without checking the
      // end of the text.
      if (len > text.size() - i) return false;
      for (std::size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(text[i + k]);
        if ((b & 0xC0) != 0x80) return false;
        // Each continuation byte adds six bits: E2 82 AC starts as 0x2, becomes 0x82 and ends as
        // 0x20AC.
        cp = (cp << 6) | (b & 0x3F);
      }
      // Refuses overlong forms, such as E0 80 80, which decodes to 0 although three bytes must
      // encode at least 0x800.
      if (cp < smallest) return false;
    }
    if (!is_printable_code_point(cp)) return false;
    i += len;
  }
  return true;
}

std::optional<RC::StringType> decode_utf8_display_text(std::string_view text) {
  constexpr std::size_t kMaxDisplayUnits = 256;  // also the byte bound of the input
  if (text.empty() || text.size() > kMaxDisplayUnits) return std::nullopt;
  auto wide = Platform::utf8_to_utf16(text);
  if (!wide || wide->empty() || wide->size() > kMaxDisplayUnits) return std::nullopt;
  for (const auto unit : *wide)
    if (unit < 0x20 || unit == 0x7F) return std::nullopt;
  return wide;
}

std::string json_escape(std::string_view text) {
  // The platform codec's lossy decoding replaces exactly the bytes that start
  // no well-formed sequence, one U+FFFD each.
  const std::string repaired = Platform::utf16_to_utf8(Platform::utf8_to_utf16_lossy(text));
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(repaired.size() + 8);
  for (const char c : repaired) {
    // Where char is signed, bytes from 0x80 up would be negative and pass the test for control
    // characters below; as unsigned they are copied unchanged.
    const auto b = static_cast<unsigned char>(c);
    switch (b) {
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default:
        if (b < 0x20) {
          out += "\\u00";
          // The two hex digits come from the high and low half of the byte, so 0x1F gives 1 and f
          // after the two zeros.
          out += kHex[b >> 4];
          out += kHex[b & 0xF];
        } else {
          out += c;
        }
    }
  }
  return out;
}

double normalize_angle_degrees(double degrees) {
  if (!std::isfinite(degrees)) return std::numeric_limits<double>::quiet_NaN();
  // Whole turns are taken off one at a time for ordinary angles; far-off
  // angles are first brought within one turn so the loops stay short.
  constexpr double kFewTurns = 3600.0;
  // fmod keeps the sign, so 4000 becomes 40 and -4000 becomes -40. Below this limit the loops need
  // at most ten steps; 190 takes one and ends at -170.
  if (std::fabs(degrees) > kFewTurns) degrees = std::fmod(degrees, 360.0);
  while (degrees > 180.0) degrees -= 360.0;
  while (degrees < -180.0) degrees += 360.0;
  return degrees;
}

double yaw_degrees_from_direction(double x, double y) {
  return normalize_angle_degrees(std::atan2(y, x) * 180.0 / std::numbers::pi);
}

float smoothstep_unit(float x) {
  // Outside 0..1 the curve turns back: without the clamp, 1.5 would give 0 instead of 1.
  x = std::clamp(x, 0.0f, 1.0f);
  return x * x * (3.0f - 2.0f * x);
}

float compute_animation_position(std::int64_t elapsed_ms, std::uint64_t length_ms, float loop_start_s,
                                 bool looping) {
  constexpr double kShortestLength = 0.1;  // seconds; a zero length plays as this
  constexpr double kShortestLoop = 0.05;   // seconds; a shorter loop holds its start
  const double length = std::max(static_cast<double>(length_ms) / 1000.0, kShortestLength);
  const double t = std::max(static_cast<double>(elapsed_ms), 0.0) / 1000.0;
  if (looping && t >= length) {
    // A loop start that is not a number re-enters at the clip's start.
    const double wanted = std::isnan(loop_start_s) ? 0.0 : static_cast<double>(loop_start_s);
    // Keeps the loop start short of the clip's end, so the span used as the divisor below stays
    // positive.
    const double start = std::clamp(wanted, 0.0, std::max(length - kShortestLoop, 0.0));
    const double span = length - start;
    if (span <= kShortestLoop) return static_cast<float>(start);
    // With a 2 s clip, a loop start of 0.5 and 4 s elapsed, the span is 1.5, the 2 s past the end
    // leave 0.5, and the position is 1.0.
    return static_cast<float>(start + std::fmod(t - length, span));
  }
  // A play that does not loop stays at the clip's end once its time has run out.
  return static_cast<float>(std::clamp(t, 0.0, length));
}

}  // namespace Brask
