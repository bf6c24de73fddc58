/*
 * Pins the default values the ranged code starts from: 255 as a raw state not yet read, outside
 * the readable 0 to 23, zero ids, no component, no valid remote hand, and a 900 ms montage with no
 * object or name.
 */
#include "native/combat/ranged_records.h"

#include <gtest/gtest.h>

#include "native/combat/action_montage.h"

namespace Brask {
namespace {

TEST(RangedRecords, StartAsTheDetectorExpects) {
  const LocalRangedState local;
  EXPECT_TRUE(local.ranged_sync_enabled);
  EXPECT_EQ(local.last_raw_archery_state, 255);
  EXPECT_EQ(local.release_tracker.last_raw, 255);
  EXPECT_EQ(local.release_probe.raw_state, 255);
  EXPECT_EQ(local.ranged_action_id, 0u);
  EXPECT_EQ(local.archery_component, nullptr);

  const RemoteRangedHandState hand;
  EXPECT_FALSE(hand.valid);
  EXPECT_EQ(hand.weapon_kind, 0);

  const ActionMontageInfo info;
  EXPECT_EQ(info.duration_ms, 900u);
  EXPECT_EQ(info.object, 0u);
  EXPECT_TRUE(info.name.empty());
}

}  // namespace
}  // namespace Brask
