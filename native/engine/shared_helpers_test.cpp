/*
 * Pins down exact results of the text, UTF-8, JSON, angle, easing, animation and path helpers,
 * largely through local tables that a loop checks row by row. Each loop streams input of the row
 * into its assertion, so a failure names the case that broke. The clock test is the one that
 * changes state outside its own body: it installs a fake clock source and has to put the default
 * back before it ends.
 */
#include "native/engine/shared_helpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "native/engine/path_join.h"
#include "platform/win32/clock.h"
#include "platform/win32/win_path.h"

namespace Brask {
namespace {

// Turns either side of a comparison into UTF-8, so a mismatch prints as an ordinary std::string.
std::string u8(RC::StringViewType s) { return Platform::utf16_to_utf8(s); }

TEST(SharedHelpers, MonotonicClockFollowsTheHighResolutionCounterAndFallsBackToTheTick) {
  Platform::FakeClock clock;
  Platform::set_clock_source(clock);
  clock.set_tick_count_ms(5000);
  clock.advance_ms(250);
  const double with_counter = monotonic_now_ms();
  clock.advance_ms(40);
  // Compares a difference, since the counter's starting point is not fixed by the test; the tick
  // fallback below is compared as an absolute value.
  EXPECT_DOUBLE_EQ(monotonic_now_ms() - with_counter, 40.0);
  clock.set_high_resolution_available(false);
  EXPECT_DOUBLE_EQ(monotonic_now_ms(), static_cast<double>(clock.tick_count_ms()));
  // The installed source is the local clock, so it must be replaced before the function returns.
  // The EXPECT macros carry on after a failure, so this line is still reached.
  Platform::reset_clock_source();
}

TEST(SharedHelpers, StripClassPrefixKeepsTheObjectPathOrTheWholeText) {
  struct Case {
    RC::StringType in, out;
  };
  // The cut is at the first blank: "Class /Script/Engine.Actor extra" loses "Class " and keeps its
  // second blank, and a leading blank counts as an empty prefix.
  const Case cases[] = {
      {u"AnimMontage /Game/A/B.B", u"/Game/A/B.B"},
      {u"Class /Script/Engine.Actor extra", u"/Script/Engine.Actor extra"},
      {u"NoBlank", u"NoBlank"},
      {u"Trailing ", u"Trailing "},  // the only blank is the last character
      {u" Leading", u"Leading"},
      {u"", u""},
  };
  for (const auto& c : cases) EXPECT_EQ(u8(strip_class_prefix(c.in)), u8(c.out)) << u8(c.in);
}

TEST(SharedHelpers, ContainsAnySubstring) {
  // An empty needle matches even empty text, while an empty list of needles matches nothing.
  EXPECT_TRUE(contains_any_substring(u"", {u"", u"x"}));
  EXPECT_TRUE(contains_any_substring(u"abc", {u"", u"x"}));
  EXPECT_FALSE(contains_any_substring(u"abc", {}));
  EXPECT_TRUE(contains_any_substring(u"W_MainMenu_C /Engine/Transient.X", {u"Update", u"Transient"}));
  EXPECT_FALSE(contains_any_substring(u"abc", {u"ABC", u"abcd"}));  // case-sensitive; longer needle skipped
}

TEST(SharedHelpers, LowerCasingIsUnitByUnitAndPathsAreNormalisedFirst) {
  EXPECT_EQ(u8(to_lower_wide(u"AnimMontage /Game/X_Y.Z")), "animmontage /game/x_y.z");
  // "." is dropped, ".." takes "Me" away with it and slashes become backslashes before the letters
  // are lowered.
  EXPECT_EQ(u8(lowercase_wide_copy(u"C:/Users/./Me/../Them/Sessions")), "c:\\users\\them\\sessions");
}

TEST(SharedHelpers, AsciiLossyKeepsTheLength) {
  EXPECT_EQ(to_ascii_lossy(u"ok \u00e9\u4e2d\U0001F600!"), "ok ????" "!");  // the emoji is two units
}

TEST(SharedHelpers, Utf8TextRule) {
  struct Case {
    std::string bytes;
    // Inclusive limit: the six bytes of "Player" pass at 6 and fail at 5.
    std::size_t max;
    bool allow_empty;
    bool valid;
  };
  // The rows sit on both sides of each boundary. C2 85 decodes to U+0085, inside the refused
  // control range, while C2 A0 is U+00A0, the first code point after it.
  const Case cases[] = {
      {"", 16, true, true},
      {"", 16, false, false},
      {"Player", 6, false, true},
      {"Player", 5, false, false},
      {"e\xCC\x81", 16, false, true},          // e + combining acute
      {"\xC0\x80", 16, false, false},          // overlong NUL
      {"\xE0\x80\xAF", 16, false, false},      // overlong slash
      {"\xED\xA0\x80", 16, false, false},      // surrogate
      {"\xE2\x80\xA8", 16, false, false},      // U+2028
      {"\xE2\x80\xA9", 16, false, false},      // U+2029
      {"\xE2\x80\xA7", 16, false, true},       // U+2027
      {"\x80", 16, false, false},              // lone continuation
      {"\xC3", 16, false, false},              // cut sequence
      {"\xC3(", 16, false, false},             // bad continuation
      {"\xF4\x8F\xBF\xBF", 16, false, true},   // U+10FFFF
      {"\xF4\x90\x80\x80", 16, false, false},  // above U+10FFFF
      {"\xF5\x80\x80\x80", 16, false, false},
      {"a\tb", 16, false, false},              // C0
      {"a\x7F", 16, false, false},             // DEL
      {"\xC2\x85", 16, false, false},          // C1
      {"\xC2\xA0", 16, false, true},           // no-break space
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_valid_utf8_text(c.bytes, c.max, c.allow_empty), c.valid) << ::testing::PrintToString(c.bytes);
}

TEST(SharedHelpers, DisplayTextDecoding) {
  EXPECT_EQ(decode_utf8_display_text("Ren\xC3\xA9"), RC::StringType(u"Ren\u00e9"));
  EXPECT_FALSE(decode_utf8_display_text(""));
  EXPECT_FALSE(decode_utf8_display_text("a\nb"));
  EXPECT_FALSE(decode_utf8_display_text("a\x7F"));
  EXPECT_FALSE(decode_utf8_display_text("\xFF"));
  EXPECT_FALSE(decode_utf8_display_text("\xED\xA0\x80"));
  // 256 is the longest accepted length for this ASCII text; one more is refused rather than cut.
  EXPECT_TRUE(decode_utf8_display_text(std::string(256, 'x')));
  EXPECT_FALSE(decode_utf8_display_text(std::string(257, 'x')));
}

TEST(SharedHelpers, JsonEscapeRepairsThenEscapes) {
  struct Case {
    std::string in, out;
  };
  // Each invalid byte becomes its own U+FFFD (EF BF BD), while valid multi-byte text, "/" and DEL
  // pass unescaped. "\xFF" and "B" are separate literals because a hex escape would swallow the B
  // as another digit.
  const Case cases[] = {
      {"A\xFF" "B", "A\xEF\xBF\xBD" "B"},
      {"\x01", "\\u0001"},
      {"\x1F", "\\u001f"},
      {"t\tn\nr\r", "t\\tn\\nr\\r"},
      {"q\"b\\", "q\\\"b\\\\"},
      {"\xC3\xA9/\x7F", "\xC3\xA9/\x7F"},
      {"\xE2\x82", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // each byte of a cut sequence
      {"\xC0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(json_escape(c.in), c.out) << ::testing::PrintToString(c.in);
}

TEST(SharedHelpers, AngleArithmetic) {
  struct Case {
    double in, out;
  };
  // Both ends of the range are kept, so 180 and -180 stay as they are. 1e12 leaves 280 after whole
  // turns; adding 90 gives 370, which is 10.
  const Case cases[] = {{540, 180}, {-181, 179}, {180, 180}, {-180, -180}, {720, 0}, {-540, -180},
                        {1e12 + 90, 10}, {359.5, -0.5}};
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(normalize_angle_degrees(c.in), c.out) << c.in;
  // A non-finite angle used to spin for ever taking off turns.
  EXPECT_TRUE(std::isnan(normalize_angle_degrees(INFINITY)));
  EXPECT_TRUE(std::isnan(normalize_angle_degrees(-INFINITY)));
  EXPECT_TRUE(std::isnan(normalize_angle_degrees(NAN)));

  // The arguments are x, then y: (0, 1) points along y and gives 90.
  EXPECT_DOUBLE_EQ(yaw_degrees_from_direction(0, 1), 90);
  EXPECT_DOUBLE_EQ(yaw_degrees_from_direction(-1, 0), 180);
  EXPECT_DOUBLE_EQ(yaw_degrees_from_direction(1, -1), -45);
}

TEST(SharedHelpers, Smoothstep) {
  EXPECT_FLOAT_EQ(smoothstep_unit(-1.0f), 0.0f);
  EXPECT_FLOAT_EQ(smoothstep_unit(0.5f), 0.5f);
  // 3t² - 2t³ at 0.25 is 0.1875 - 0.03125 = 0.15625; inputs outside 0 to 1 are clamped.
  EXPECT_FLOAT_EQ(smoothstep_unit(0.25f), 0.15625f);
  EXPECT_FLOAT_EQ(smoothstep_unit(3.0f), 1.0f);
}

TEST(SharedHelpers, AnimationPosition) {
  struct Case {
    std::int64_t elapsed;
    std::uint64_t length;
    float loop_start;
    bool looping;
    float position;
  };
  // Elapsed time and length are in milliseconds, loop start and position in seconds. At 2600 ms a
  // 2 s clip is 0.6 s past its end, so a loop from 0.5 gives 1.1 and a clip that does not loop
  // stays at 2.0.
  const Case cases[] = {
      {-1500, 2000, 0.5f, false, 0.0f},  // a start ahead of now holds the beginning, not the end
      {-1, 2000, 0.5f, true, 0.0f},
      {2600, 2000, 0.5f, true, 1.1f},    // 0.5 + 0.6 modulo 1.5
      {2600, 2000, 0.5f, false, 2.0f},
      {1200, 2000, 0.5f, true, 1.2f},    // before the end a loop plays straight
      {500, 0, 0.0f, false, 0.1f},       // a zero length plays as 0.1 s
      {2100, 2000, 1.97f, true, 1.95f},  // loop start clamped to length - 0.05, which holds
      {2300, 2000, -3.0f, true, 0.3f},   // negative loop start clamped to 0
      {2300, 2000, std::numeric_limits<float>::quiet_NaN(), true, 0.3f},  // no loop start: the clip's start
      {0, 2000, 0.0f, false, 0.0f},
  };
  for (const auto& c : cases)
    EXPECT_NEAR(compute_animation_position(c.elapsed, c.length, c.loop_start, c.looping), c.position, 1e-6)
        << c.elapsed << " " << c.length << " " << c.loop_start;
}

TEST(PathJoin, WindowsJoin) {
  struct Case {
    RC::StringType folder, name, joined;
  };
  // A separator is added only where the folder does not already end in one, and existing
  // separators keep their style. "C:" gets none because C:x.log is relative to the drive's current
  // folder, unlike C:\x.log.
  const Case cases[] = {
      {u"C:\\Kvo\\runtime", u"ranged-sync.log", u"C:\\Kvo\\runtime\\ranged-sync.log"},
      {u"C:\\Kvo\\runtime\\", u"ranged-sync.log", u"C:\\Kvo\\runtime\\ranged-sync.log"},
      {u"C:/Kvo/runtime/", u"x.log", u"C:/Kvo/runtime/x.log"},
      {u"C:\\Kvo", u"D:\\other\\x.log", u"D:\\other\\x.log"},  // a drive wins
      {u"C:\\Kvo", u"\\root\\x.log", u"C:\\root\\x.log"},      // a root wins, the drive stays
      {u"C:\\Kvo", u"", u"C:\\Kvo"},
      {u"", u"x.log", u"x.log"},
      {u"C:", u"x.log", u"C:x.log"},
      {u"\\\\server\\share", u"x.log", u"\\\\server\\share\\x.log"},
  };
  for (const auto& c : cases) EXPECT_EQ(u8(path_join(c.folder, c.name)), u8(c.joined)) << u8(c.folder);
}

}  // namespace
}  // namespace Brask
