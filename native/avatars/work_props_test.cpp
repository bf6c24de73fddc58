// The work props' release queue: tokens are queued once with a capped delay.
#include "native/avatars/work_props.h"

#include <gtest/gtest.h>

#include <mutex>

namespace Brask {
namespace {

class WorkPropReleaseQueue : public ::testing::Test {
 protected:
  void SetUp() override { drain(); }
  void TearDown() override { drain(); }
  std::vector<WorkPropRelease> drain() {
    WorkPropTracking& t = work_prop_tracking();
    std::lock_guard<std::mutex> lock(t.release_mutex);
    std::vector<WorkPropRelease> out;
    out.swap(t.release_queue);
    return out;
  }
};

TEST_F(WorkPropReleaseQueue, QueuesOnceCapsTheDelayAndIgnoresZero) {
  std::uint64_t a = 7, b = 9, none = 0;
  queue_work_prop_release(a, 50);
  queue_work_prop_release(b, 5000);
  queue_work_prop_release(none, 100);
  queue_work_prop_release(a, 100);  // already released: a is 0 now
  EXPECT_EQ(a, 0U);
  EXPECT_EQ(b, 0U);
  const std::vector<WorkPropRelease> q = drain();
  ASSERT_EQ(q.size(), 2U);
  EXPECT_EQ(q[0].token, 7U);
  EXPECT_EQ(q[0].delay_ms, 50U);
  EXPECT_EQ(q[1].token, 9U);
  EXPECT_EQ(q[1].delay_ms, 2050U);
}

}  // namespace
}  // namespace Brask
