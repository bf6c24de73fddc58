// The local close-ability check and the simple door's native close bridge.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "native/world/mechanism_sync.h"
#include "native/world/world_test_fixture.h"
#include "testing/host/world/close_ability_host.h"

namespace Brask::Testing {
namespace {

// Two doors exist so that an ability can point at the wrong one; check() always asks about door_.
class CloseAbilityTest : public WorldPolicyTest {
 protected:
  void SetUp() override {
    WorldPolicyTest::SetUp();
    // The ability host is built on *game_, so the base set-up has to run first, and TearDown drops
    // the host before the base.
    abilities_ = std::make_unique<CloseAbilityHost>(*game_);
    door_ = host_->spawn_door(game_->world, u"Door").actor;
    other_door_ = host_->spawn_door(game_->world, u"OtherDoor").actor;
  }
  void TearDown() override {
    abilities_.reset();
    WorldPolicyTest::TearDown();
  }
  bool check(std::uint64_t& cursor, RC::StringType& detail) {
    return close_ability_active(player_.pawn, door_, cursor, detail);
  }
  std::unique_ptr<CloseAbilityHost> abilities_;
  AActor* door_ = nullptr;
  AActor* other_door_ = nullptr;
};

TEST_F(CloseAbilityTest, OnlyTheCloseMontageOfABlockingAbilityOnThisDoorCounts) {
  std::uint64_t cursor = 0;
  RC::StringType detail;
  EXPECT_FALSE(check(cursor, detail));
  EXPECT_EQ(detail, u"no-local-ASC");
  UObject* component = abilities_->give_component(player_);
  UObject* other_montage = game_->make_montage(u"/Game/Anim/AM_Wave.AM_Wave");
  abilities_->set_local_montage(component, other_montage, nullptr);
  EXPECT_FALSE(check(cursor, detail));
  EXPECT_EQ(detail, u"not-current-close montage=/game/anim/am_wave.am_wave");
  struct Row {
    const char* what;
    bool other_door, ended;
    bool expected;
    const char16_t* detail_start;
  };
  // No specs exist yet, so a row the direct candidate fails goes on to the fallback and stops at
  // the empty spec array. strong-ok is the status of reading the animating ability, not a verdict
  // on it.
  const Row rows[] = {
      {"this door", false, false, true, u"direct/strong-ok"},
      {"another door", true, false, false, u"direct/strong-ok fallback/spec-count-bounds"},
      {"ended", false, true, false, u"direct/strong-ok fallback/spec-count-bounds"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    UObject* ability = abilities_->make_ability(component, row.other_door ? other_door_ : door_,
                                                abilities_->close_montage, row.ended);
    abilities_->set_local_montage(component, abilities_->close_montage, ability);
    EXPECT_EQ(check(cursor, detail), row.expected);
    EXPECT_EQ(detail.rfind(row.detail_start, 0), 0U) << Platform::utf16_to_utf8(detail);
  }
  // One spec gets past the count check, but its active count of 0 makes the walk skip it; the last
  // row's ended ability then supplies the text.
  abilities_->add_specs(component, {0}, {nullptr});  // nothing active: the direct candidate is told
  EXPECT_FALSE(check(cursor, detail));
  EXPECT_EQ(detail.rfind(u"direct/strong-ok candidate=/game/maps/", 0), 0U) << Platform::utf16_to_utf8(detail);
  EXPECT_NE(detail.find(u"sameDoor=1 notEnded=0 montageBacklink=1"), RC::StringType::npos);
}

TEST_F(CloseAbilityTest, ActiveSpecsAreWalkedThirtyTwoAtATime) {
  UObject* component = abilities_->give_component(player_);
  // With no animating ability the direct match cannot succeed, which leaves the spec walk as the
  // one way to a match.
  abilities_->set_local_montage(component, abilities_->close_montage, nullptr);
  std::uint64_t cursor = 0;
  RC::StringType detail;
  EXPECT_FALSE(check(cursor, detail));
  EXPECT_EQ(detail, u"direct/strong-null/stale fallback/spec-count-bounds");
  UObject* blocking = abilities_->make_ability(component, door_, abilities_->close_montage);
  std::vector<uint8> active(40, 1);
  std::vector<UObject*> instances(40, nullptr);
  // Index 35 lies beyond the first 32 visits, so the first check must miss it and the second must
  // find it.
  instances[35] = blocking;
  // An inactive spec still uses up a visit, so the cursor reaches 32 all the same.
  active[3] = 0;
  abilities_->add_specs(component, active, instances);
  EXPECT_FALSE(check(cursor, detail));  // specs 0..31
  EXPECT_EQ(cursor, 32U);
  // Resumes at 32 and stops on the hit at 35, which leaves the cursor at 36.
  EXPECT_TRUE(check(cursor, detail));
  EXPECT_EQ(detail.rfind(u"active-spec-fallback direct=strong-null/stale candidate=", 0), 0U);
}

// Without its own montage set, an ability holds the door through a montage
// task among its active ones that plays the close montage.
TEST_F(CloseAbilityTest, AnAbilityIsHeldThroughAnActiveMontageTaskPlayingTheCloseMontage) {
  UObject* component = abilities_->give_component(player_);
  // In lower case this path equals kMontageTask, the class a task from ActiveTasks must derive
  // from.
  UClass* task_class = ClassBuilder(u"/Script/Kvo", u"AbilityTask_PlayMontage_Extended", UObject::StaticClass())
                           .object(u"MontageToPlay", nullptr);
  UObject* wave = game_->make_montage(u"/Game/Anim/AM_Wave.AM_Wave");
  struct Row {
    const char* what;
    std::vector<UObject*> task_montages;
    bool held;
  };
  // The first row puts the wave montage ahead, so the walk has to go past an entry that does not
  // match.
  const Row rows[] = {
      {"the close montage second", {wave, abilities_->close_montage}, true},
      {"another montage only", {wave}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    UObject* ability = abilities_->make_ability(component, door_, nullptr);  // the same object each row
    auto* tasks = ability->GetValuePtrByPropertyNameInChain<FScriptArray>(u"ActiveTasks");
    // The ability is shared between rows, so tasks left from the first row would make the second
    // one held.
    tasks->ArrayNum = 0;
    tasks->AddUninitialized(static_cast<int32>(row.task_montages.size()), 8);
    for (std::size_t i = 0; i < row.task_montages.size(); ++i) {
      // Names differ by row and slot: Ta0 and Ta1 for the first row, Tb0 for the second.
      const char16_t name[] = {u'T', static_cast<char16_t>(u'a' + (&row - rows)), static_cast<char16_t>(u'0' + i), 0};
      // The ability is the task's outer, because montage_backlink ignores tasks that are not inner
      // objects of it.
      UObject* task = StandIn::NewObject(task_class, ability, name);
      *task->GetValuePtrByPropertyNameInChain<UObject*>(u"MontageToPlay") = row.task_montages[i];
      std::memcpy(static_cast<uint8*>(tasks->Data) + 8 * i, &task, 8);
    }
    abilities_->set_local_montage(component, abilities_->close_montage, ability);
    std::uint64_t cursor = 0;
    RC::StringType detail;
    EXPECT_EQ(check(cursor, detail), row.held) << Platform::utf16_to_utf8(detail);
  }
}

}  // namespace
}  // namespace Brask::Testing
