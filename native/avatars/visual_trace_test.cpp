// The trace line's numbers read as a default-formatted stream writes them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <sstream>
#include <string>

#include "native/avatars/visual_trace.h"

namespace Brask {
namespace {

TEST(VisualTraceLine, RealsReadAsADefaultFormattedStreamWritesThem) {
  // The values straddle the points where the form changes: 123456.0 keeps its six digits,
  // 1234567.0 turns into 1.23457e+06, and 1e-5 is written 1e-05.
  const double values[] = {0.0,
                           -0.0,
                           1.0,
                           -2.5,
                           300.0,
                           0.1,
                           1.0 / 3.0,
                           123456.0,
                           1234567.0,
                           1e-5,
                           -6.02e23,
                           std::numeric_limits<double>::denorm_min(),
                           std::numeric_limits<double>::max(),
                           std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity(),
                           std::numeric_limits<double>::quiet_NaN(),
                           -std::numeric_limits<double>::quiet_NaN()};
  for (double v : values) {
    std::ostringstream stream;
    stream << v;
    const std::string want = "tickMs=7 event=e speed=" + stream.str();
    // str() returns a reference into the temporary line, so the text is copied here before that
    // line goes away at the semicolon.
    const RC::StringType line = VisualTraceLine(7, "e").real("speed=", v).str();
    EXPECT_EQ(std::string(line.begin(), line.end()), want) << v;
  }
}

// Numbers read as std::to_string writes them, and a line longer than the
// room it starts with keeps every key.
TEST(VisualTraceLine, NumbersAndLongLinesReadAsWritten) {
  const std::int64_t values[] = {0, 7, -1, 1234567890123, std::numeric_limits<std::int64_t>::min(),
                                 std::numeric_limits<std::int64_t>::max()};
  for (std::int64_t v : values) {
    // The tick of all ones must print as 18446744073709551615; formatted as a signed number it
    // would read -1.
    const RC::StringType line = VisualTraceLine(~std::uint64_t{0}, "e").num("n=", v).flag("f=", v < 0).str();
    const std::string want =
        "tickMs=" + std::to_string(~std::uint64_t{0}) + " event=e n=" + std::to_string(v) + " f=" + (v < 0 ? "1" : "0");
    EXPECT_EQ(std::string(line.begin(), line.end()), want) << v;
  }
  const std::uintptr_t addresses[] = {0, 0x10, 0x7ffd1234abcdULL, ~std::uintptr_t{0}};
  for (std::uintptr_t a : addresses) {
    char hex[32];
    std::snprintf(hex, sizeof hex, "%llx", static_cast<unsigned long long>(a));
    // pointer() writes bare digits, so the 0x comes from the key, and a null address reads 0x0.
    const RC::StringType line = VisualTraceLine(1, "p").pointer("at=0x", reinterpret_cast<const void*>(a)).str();
    EXPECT_EQ(std::string(line.begin(), line.end()), std::string("tickMs=1 event=p at=0x") + hex) << hex;
  }
  VisualTraceLine line(3, "long");
  std::string want = "tickMs=3 event=long";
  // The head has 19 characters and the 60 rounds add 770 (10 of 12 and 50 of 13), well past the
  // 256 reserved.
  for (int i = 0; i < 60; ++i) {
    line.num("key=", i).word("w=", "abc");
    want += " key=" + std::to_string(i) + " w=abc";
  }
  line.text("t=", u"\u00e9");
  // The quoted text adds six units: blank, t, =, two quotes and the letter.
  EXPECT_EQ(line.str().size(), want.size() + 6);
  // The last six units are left out because the letter lies outside ASCII; the next check compares
  // them as UTF-16.
  EXPECT_EQ(std::string(line.str().begin(), line.str().end() - 6), want);
  EXPECT_EQ(line.str().substr(want.size()), u" t=\"\u00e9\"");
}

}  // namespace
}  // namespace Brask
