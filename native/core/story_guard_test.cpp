/*
 * Drives the guard through StoryHost, whose enter call sends a character into a region trait and
 * returns whether the story action ran, so false means blocked. The fixture publishes a mod
 * through g_mod, installs the guard and connects, and each test then changes one condition at a
 * time. A test clock stands in for real time, which lets the trace spacing be checked to the
 * millisecond. The results are read from the return of enter, the per-row counters and the log
 * text.
 */
#include "native/core/story_guard.h"

#include <gtest/gtest.h>

#include <thread>

#include "native/core/chapter_screen.h"
#include "native/core/core_test_fixture.h"
#include "testing/host/story/story_host.h"

namespace Brask::Testing {
namespace {

class StoryGuardTest : public ModTest {
 protected:
  void SetUp() override {
    ModTest::SetUp();
    game = std::make_unique<CannedGame>();
    story = std::make_unique<StoryHost>(*game);
    player = game->spawn_player();
    mod = make_mod();
    // The callback finds its state through g_mod and lets every call run while that is null, so
    // the mod is published before any test enters a region.
    g_mod.store(mod.get());
    mod->install_chapter_trigger_guard();
    connect(true);
  }
  void TearDown() override {
    // StoryHost was built on the game object, so it goes first.
    story.reset();
    game.reset();
    ModTest::TearDown();
  }
  void connect(bool connected) {
    // Refreshes the chapter-screen state that the guard reads, with the test's own thread as the
    // caller.
    ChapterScreenVisual::update(mod->core.chapter_screen, player.pawn, connected, runtime_dir());
  }
  std::unique_ptr<CannedGame> game;
  std::unique_ptr<StoryHost> story;
  CannedGame::Player player{};
};

// Each blocked row has near misses that differ in one respect, so a guard that dropped one of its
// tests would fail the case named after it.
TEST_F(StoryGuardTest, BlocksExactlyTheThreeStoryActions) {
  struct Case {
    const char* what;
    int volume_row;  // -1: a volume of another name
    // A function rather than a class pointer, since the classes belong to the StoryHost of the
    // running test.
    UClass* (*trait)(StoryHost&);
    bool blocked;
    // The defaults describe an ordinary volume and trait. A case spells out the fields up to the
    // one it changes, so the other-world case has to repeat false and 0 before its true.
    bool foreign_volume_class = false;
    uint32 trait_flags = 0;
    bool other_world = false;
  };
  const Case cases[] = {
      {"row 1", 0, [](StoryHost& s) { return s.traits[0]; }, true},
      {"row 2", 1, [](StoryHost& s) { return s.traits[1]; }, true},
      {"row 3", 2, [](StoryHost& s) { return s.traits[2]; }, true},
      {"row 1 trait in a volume of another name", -1, [](StoryHost& s) { return s.traits[0]; }, false},
      {"row 2 trait in row 1's volume", 0, [](StoryHost& s) { return s.traits[1]; }, false},
      {"same-named trait of another module", 0, [](StoryHost& s) { return s.foreign_trait; }, false},
      {"another trait", 0, [](StoryHost& s) { return s.ambient_trait; }, false},
      {"same-named volume class of another module", 0, [](StoryHost& s) { return s.traits[0]; }, false, true},
      {"archetype of the trait", 0, [](StoryHost& s) { return s.traits[0]; }, false, false, RF_ArchetypeObject},
      {"volume in another world", 0, [](StoryHost& s) { return s.traits[0]; }, false, false, 0, true},
  };
  UWorld* other = StandIn::CreateWorld(u"/Game/Maps/Other", u"Other");
  for (const Case& c : cases) {
    UWorld* world = c.other_world ? other : game->world;
    const char16_t* name = c.volume_row < 0 ? u"RegionVolume_UAID_0000000000000000_1" : StoryHost::kVolumeNames[c.volume_row];
    AActor* volume = story->spawn_volume(world, name, c.foreign_volume_class ? story->foreign_volume : nullptr);
    UObject* trait = story->add_trait(volume, c.trait(*story), c.trait_flags);
    EXPECT_EQ(!story->enter(trait, player.pawn), c.blocked) << c.what;
    // Several cases use the first volume's name, so the old actor is destroyed and collected
    // before the next one is spawned under it.
    StandIn::DestroyActor(volume);
    StandIn::CollectGarbage();
  }
}

TEST_F(StoryGuardTest, RunsNormallyWhileDisconnectedOrOffTheGameThread) {
  AActor* volume = story->spawn_volume(game->world, StoryHost::kVolumeNames[0]);
  UObject* trait = story->add_trait(volume, story->traits[0]);
  bool ran_elsewhere = false;
  // The join comes before the check, so the flag is read only after the other thread has written
  // it. The same trait is blocked below from the test's thread.
  std::thread([&] { ran_elsewhere = story->enter(trait, player.pawn); }).join();
  EXPECT_TRUE(ran_elsewhere);
  connect(false);
  EXPECT_TRUE(story->enter(trait, player.pawn));
  connect(true);
  EXPECT_FALSE(story->enter(trait, player.pawn));
  // Without the mod object the callback stays registered but inert.
  mod.reset();
  g_mod.store(nullptr);
  EXPECT_TRUE(story->enter(trait, player.pawn));
}

// Four entries at one moment trace counts 1 to 3 and silence the fourth. The fifth, 4999 ms later,
// is silent too; one more millisecond reaches the limit exactly and traces count=6.
TEST_F(StoryGuardTest, TracesTheFirstThreeBlocksThenOnePerFiveSecondsPerRow) {
  AActor* volume = story->spawn_volume(game->world, StoryHost::kVolumeNames[0]);
  UObject* trait = story->add_trait(volume, story->traits[0]);
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(story->enter(trait, player.pawn));
  clock.advance_ms(4999);
  EXPECT_FALSE(story->enter(trait, player.pawn));
  clock.advance_ms(1);
  EXPECT_FALSE(story->enter(trait, player.pawn));
  // Another row has its own counter and time, so its first block is traced at once although the
  // first row has just written a line.
  AActor* volume3 = story->spawn_volume(game->world, StoryHost::kVolumeNames[2]);
  EXPECT_FALSE(story->enter(story->add_trait(volume3, story->traits[2]), player.pawn));
  EXPECT_EQ(feature_log("chapter-screen.log"),
            (std::vector<std::string>{"stage=automatic-chapter-guard-installed",
                                      "stage=chapter1-region-action-blocked count=1",
                                      "stage=chapter1-region-action-blocked count=2",
                                      "stage=chapter1-region-action-blocked count=3",
                                      "stage=chapter1-region-action-blocked count=6",
                                      "stage=orc-enclave-fight-action-blocked count=1"}));
  EXPECT_EQ(mod->core.story_guard.rows[0].blocked_count, 6u);
}

TEST_F(StoryGuardTest, InstallsOnceWithItsOptions) {
  // SetUp has already installed the guard, so this call has to return at the guard_installed test.
  mod->install_chapter_trigger_guard();
  EXPECT_TRUE(mod->core.story_guard.guard_installed);
  EXPECT_TRUE(has_log(u"chapter1 region action pre-dispatch guard installed"));
  EXPECT_TRUE(has_log(u"firemages region action pre-dispatch guard installed (BUILD93)"));
  EXPECT_TRUE(has_log(u"orc enclave fight region action pre-dispatch guard installed (BUILD93)"));
  AActor* volume = story->spawn_volume(game->world, StoryHost::kVolumeNames[1]);
  EXPECT_FALSE(story->enter(story->add_trait(volume, story->traits[1]), player.pawn));
  EXPECT_EQ(mod->core.story_guard.rows[1].blocked_count, 1u);  // one callback, not two
}

}  // namespace
}  // namespace Brask::Testing
