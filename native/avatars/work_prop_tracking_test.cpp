// The smithing animation's sword blanks on a fake clock: which are destroyed,
// when, and the release queue under a second thread.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "native/avatars/work_props.h"
#include "native/engine/engine_test_fixture.h"
#include "native/engine/object_validity.h"
#include "native/engine/property_access.h"
#include "platform/ue4ss/stand_in.h"
#include "platform/win32/clock.h"
#include "platform/win32/files.h"
#include "platform/win32/test_temp_folder.h"
#include "testing/host/host_builder.h"
#include "testing/host/presentation/local/local_presentation_host.h"

namespace Brask {
namespace {

constexpr const char16_t* kBlank = u"/Game/Assets/Items/Material/SM_ItMi_Smith_Swordraw.SM_ItMi_Smith_Swordraw";
// The hot mesh counts as a blank too: the tests attach it late and expect it to be tracked.
constexpr const char16_t* kHotBlank =
    u"/Game/Assets/Items/Material/SM_ItMi_Smith_Swordrawhot.SM_ItMi_Smith_Swordrawhot";

// The tracking state is global and outlives a test, so SetUp and TearDown both empty it; the
// clock, game and pawn are new for each test. Time moves only when a test advances the clock,
// which makes the millisecond sums below exact.
class WorkPropTrackingTest : public Testing::EngineTest {
 protected:
  void SetUp() override {
    Testing::EngineTest::SetUp();
    Platform::set_clock_source(clock);
    clock.advance_ms(100000);
    work_prop_tracking().records.clear();
    work_prop_tracking().release_queue.clear();
    // The clock starts over with each test, so a due time left by an earlier one could lie far
    // ahead and hold updates back.
    work_prop_tracking().next_update_ms = 0;
    game.emplace();
    host = std::make_unique<Testing::LocalPresentationHost>(*game);
    pawn = host->spawn();
    const std::string d = folder.path.string();
    dir = RC::StringType(d.begin(), d.end());
  }
  void TearDown() override {
    work_prop_tracking().records.clear();
    work_prop_tracking().release_queue.clear();
    // The clock is a member and dies with the fixture after TearDown, so the source is put back
    // while it still exists.
    Platform::reset_clock_source();
    Testing::EngineTest::TearDown();
  }
  // Moves time first, then runs one update, so the update sees the new time.
  void tick(std::uint64_t ms) {
    clock.advance_ms(ms);
    update_work_prop_attachments(dir, false);
  }
  static bool alive(RC::Unreal::AActor* a) { return is_live_object(a); }

  Platform::FakeClock clock;
  Platform::TempFolder folder;
  // Optional so that SetUp can build it after the fake clock is in place. The host is made from it
  // and is declared later, so it is destroyed first.
  std::optional<Testing::CannedGame> game;
  std::unique_ptr<Testing::LocalPresentationHost> host;
  Testing::LocalPresentationHost::Pawn pawn;
  RC::StringType dir;
};

TEST_F(WorkPropTrackingTest, OnlyTheBlanksThatAppearWhileItPlaysAreDestroyedWhenItEnds) {
  RC::Unreal::AActor* before = host->attach_prop(pawn, kBlank);
  RC::Unreal::AActor* elsewhere = host->attach_prop(pawn, kBlank, u"spine_03");
  std::uint64_t token = start_work_prop_tracking(pawn.mesh, 1, 4, dir);
  ASSERT_NE(token, 0u);
  tick(2000);
  RC::Unreal::AActor* late = host->attach_prop(pawn, kHotBlank);
  RC::Unreal::AActor* late_elsewhere = host->attach_prop(pawn, kBlank, u"spine_03");  // not in the hand
  tick(1000);  // the 3000 ms rescan
  // Only the late hand blank counts: the first two were in the baseline, and the other late one
  // hangs on spine_03.
  ASSERT_EQ(work_prop_tracking().records[0].tracked_count, 1);
  queue_work_prop_release(token, 9000);  // cut to 2050 ms
  tick(50);
  EXPECT_FALSE(alive(late));
  EXPECT_TRUE(alive(before));
  EXPECT_TRUE(alive(elsewhere));
  EXPECT_TRUE(alive(late_elsewhere));
  // The blank goes on the tick that drains the queue, but the record stays for the delay, counted
  // from that tick. With tracking begun at T, the drain is at T+3050 and the release at T+5100.
  EXPECT_EQ(work_prop_tracking().records[0].release_time, Platform::tick_count_ms() + 2050);
  // Lands exactly on release_time, so a record must end when the time is reached, not one tick
  // later.
  tick(2050);
  EXPECT_TRUE(work_prop_tracking().records.empty());
  EXPECT_TRUE(alive(before));
  // One clean-up line, for the one blank it took away.
  const std::string log = Platform::read_text_file(folder.path / "scripted-animation.log").value;
  const auto at = log.find("stage=work-prop-cleanup ");
  ASSERT_NE(at, std::string::npos) << log;
  const auto removed = log.find(" removed=", at);
  ASSERT_NE(removed, std::string::npos) << log;
  // The 9 is the length of " removed=" with its leading space; stoi stops at the first character
  // after the digits.
  EXPECT_EQ(std::stoi(log.substr(removed + 9)), 1) << log;
  EXPECT_EQ(log.find("stage=work-prop-cleanup ", at + 1), std::string::npos) << log;
}

// A blank is destroyed only while both its actor and its component are still
// the objects first seen: a component that became another is left alone.
TEST_F(WorkPropTrackingTest, ABlankWhoseComponentIsNoLongerTheOneSeenIsLeftAlone) {
  std::uint64_t token = start_work_prop_tracking(pawn.mesh, 1, 4, dir);
  ASSERT_NE(token, 0u);
  tick(2000);
  RC::Unreal::AActor* late = host->attach_prop(pawn, kHotBlank);
  tick(1000);  // the 3000 ms rescan
  ASSERT_EQ(work_prop_tracking().records[0].tracked_count, 1);
  // The actor stays the same object and only its root component changes identity, so the actor
  // check alone would still let it be destroyed.
  RC::Unreal::StandIn::Rename(read_object_property(late, u"RootComponent"), u"Reshaped");
  queue_work_prop_release(token, 0);
  tick(50);
  tick(50);
  // The record ends even though its blank was spared.
  EXPECT_TRUE(work_prop_tracking().records.empty());
  EXPECT_TRUE(alive(late));
}

TEST_F(WorkPropTrackingTest, AFifthConcurrentTrackingGetsNoToken) {
  // The pawn from SetUp plus four more makes five, one above the limit.
  std::vector<Testing::LocalPresentationHost::Pawn> pawns{pawn};
  for (int i = 0; i < 4; ++i) pawns.push_back(host->spawn());
  for (std::uint32_t i = 0; i < 4; ++i) EXPECT_NE(start_work_prop_tracking(pawns[i].mesh, i + 1, 1, dir), 0u);
  EXPECT_EQ(start_work_prop_tracking(pawns[4].mesh, 9, 1, dir), 0u);
  // A player's new tracking replaces its old one.
  EXPECT_NE(start_work_prop_tracking(pawns[4].mesh, 1, 2, dir), 0u);
  EXPECT_EQ(work_prop_tracking().records.size(), 4u);
}

TEST_F(WorkPropTrackingTest, TheReleaseQueueTakesAProducerThreadWhileTheTickDrainsIt) {
  std::vector<std::uint64_t> tokens;
  std::vector<Testing::LocalPresentationHost::Pawn> pawns;
  for (std::uint32_t i = 0; i < 4; ++i) {
    pawns.push_back(host->spawn());
    tokens.push_back(start_work_prop_tracking(pawns.back().mesh, i + 1, 1, dir));
  }
  std::atomic<bool> done{false};
  std::thread producer([&] {
    for (int round = 0; round < 500; ++round) {
      // The 500 rounds cycle through the four tokens, 125 each, with delays of 0 to 499 ms. A
      // token can come up again after its record has ended, and the drain must cope with that.
      std::uint64_t token = tokens[static_cast<std::size_t>(round) % tokens.size()];
      queue_work_prop_release(token, static_cast<std::uint64_t>(round));
    }
    done = true;
  });
  while (!done) {
    clock.advance_ms(50);
    update_work_prop_attachments(dir, true);
  }
  producer.join();
  // The producer may push after the loop's last drain and before done is seen. Once it is joined
  // nothing more can arrive, so one further update must empty the queue.
  update_work_prop_attachments(dir, true);
  {
    std::lock_guard<std::mutex> lock(work_prop_tracking().release_mutex);
    EXPECT_TRUE(work_prop_tracking().release_queue.empty());
  }
  // Records whose delay has run out are already gone; those left must have taken their release.
  for (const auto& r : work_prop_tracking().records) EXPECT_TRUE(r.releasing);
}

// Without a baseline no blank can be told apart from one that was there
// before: a mesh whose attachments cannot all be read gets no tracking.
TEST_F(WorkPropTrackingTest, AMeshWithMoreAttachmentsThanAreReadGetsNoToken) {
  host->attach_prop(pawn, kBlank);
  // With the hand blank this makes 129 attachments.
  for (int i = 0; i < 128; ++i) host->attach_prop(pawn, kBlank, u"spine_03");
  EXPECT_EQ(start_work_prop_tracking(pawn.mesh, 1, 4, dir), 0u);
  EXPECT_TRUE(work_prop_tracking().records.empty());
}

}  // namespace
}  // namespace Brask
