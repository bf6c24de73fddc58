#include "client/runtime/internal_events.h"
#include "client/runtime/native_ipc_client.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "client/runtime/runtime_test_support.h"

namespace Brask::Client {
namespace {

using Net::EventArgument;
using Testing::catalog_metadata;

std::vector<EventArgument> pose(double x, double fx, double fy = 0.0) {
  return {x, 0.0, 0.0, fx, fy, 0.0};
}

TEST(ListenerPose, EnforcesPositionAndForwardBounds) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* what;
    std::vector<EventArgument> args;
    bool accepted;
  };
  const Case cases[] = {
      {"x at the limit", pose(1'000'000.0, 1.0), true},
      {"x beyond the limit", pose(1'000'000.5, 1.0), false},
      {"negative x at the limit", pose(-1'000'000.0, 1.0), true},
      {"forward length 0.5", pose(0, 0.5), true},
      {"forward length 1.5", pose(0, 1.5), true},
      {"forward length 0.49", pose(0, 0.49), false},
      {"forward length 1.51", pose(0, 1.51), false},
      {"NaN", pose(nan, 1.0), false},
      {"huge forward overflowing its square", pose(0, 1e300, 1e300), false},
      {"five arguments", {0.0, 0.0, 0.0, 1.0, 0.0}, false},
      {"an integer among them", {std::int64_t(0), 0.0, 0.0, 1.0, 0.0, 0.0}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(read_listener_pose(c.args).has_value(), c.accepted) << c.what;
  auto p = read_listener_pose({1.5, -2.0, 3.0, 0.0, 1.0, 0.0});
  ASSERT_TRUE(p);
  EXPECT_EQ(p->position, (std::array<float, 3>{1.5f, -2.0f, 3.0f}));
  EXPECT_EQ(p->forward, (std::array<float, 3>{0.0f, 1.0f, 0.0f}));
}

TEST(CatalogMetadata, ReadsRevisionAndBytes) {
  auto summary = read_catalog_metadata(catalog_metadata("rev-7", 123456789012ull));
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->revision, "rev-7");
  EXPECT_EQ(summary->total_bytes, 123456789012ull);
}

TEST(CatalogMetadata, RevisionWithoutNulStopsAtPayloadEnd) {
  auto payload = catalog_metadata("", 1);
  std::fill(payload.begin() + 23, payload.end(), std::uint8_t('r'));
  auto summary = read_catalog_metadata(payload);
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->revision, std::string(344 - 23, 'r'));
}

TEST(CatalogMetadata, RefusesOtherSizesAndKinds) {
  EXPECT_FALSE(read_catalog_metadata(catalog_metadata("r", 1, 343)));
  EXPECT_FALSE(read_catalog_metadata(catalog_metadata("r", 1, 345)));
  auto wrong_kind = catalog_metadata("r", 1);
  wrong_kind[6] = 18;
  EXPECT_FALSE(read_catalog_metadata(wrong_kind));
}

}  // namespace
}  // namespace Brask::Client
