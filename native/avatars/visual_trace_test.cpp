// The trace line's numbers read as a default-formatted stream writes them.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>

#include "native/avatars/visual_trace.h"

namespace Brask {
namespace {

TEST(VisualTraceLine, RealsReadAsADefaultFormattedStreamWritesThem) {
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
    const RC::StringType line = VisualTraceLine(7, "e").real("speed=", v).str();
    EXPECT_EQ(std::string(line.begin(), line.end()), want) << v;
  }
}

}  // namespace
}  // namespace Brask
