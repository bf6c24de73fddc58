/*
 * Drives the chapter screen through its request queue and ChapterScreenVisual::update, against a
 * canned game whose story host records the widget calls. Time moves only when a test advances the
 * clock, so fades, retries and expiry are checked at exact milliseconds. Tests of the screen alone
 * run on a state owned by the fixture; those that need the pre-hook create a mod and publish it in
 * g_mod, because the hook finds its state only that way. Results are read from the recorded calls,
 * the widget's root flag, the stories' class values and the feature log.
 */
#include "native/core/chapter_screen.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "native/core/core_test_fixture.h"
#include "testing/host/story/story_host.h"

namespace Brask::Testing {
namespace {

// The defaults make an acceptable request, so each test spells out only the part it is about.
ChapterScreenRequest show(std::string number, std::string name, std::uint32_t duration_ms = 2000,
                          std::string owner = "story") {
  return {std::move(owner), std::move(number), std::move(name), duration_ms, true};
}
ChapterScreenRequest hide(std::string owner = "story") { return {std::move(owner), {}, {}, 0, false}; }

// Sets up one connected player and hands its pawn to update unless a test passes another. The
// story host is built on the game, so it is created after it and destroyed before it.
class ChapterScreenTest : public ModTest {
 protected:
  void SetUp() override {
    ModTest::SetUp();
    game = std::make_unique<CannedGame>();
    story = std::make_unique<StoryHost>(*game);
    player = game->spawn_player();
  }
  void TearDown() override {
    story.reset();
    game.reset();
    ModTest::TearDown();
  }
  // One update after `ms` more milliseconds.
  void update(std::uint64_t ms = 0, bool connected = true, AActor* pawn = nullptr) {
    // The clock moves first, so the update sees the new time: update(150) is a tick 150 ms after
    // the previous one.
    clock.advance_ms(ms);
    ChapterScreenVisual::update(state(), pawn != nullptr ? pawn : player.pawn, connected, runtime_dir());
  }
  // Switches to the mod's state as soon as a mod exists and back to the fixture's own once it is
  // reset, so a test should create its mod before the first update.
  ChapterScreenState& state() { return mod ? mod->core.chapter_screen : own_state; }
  // Null once remove_chapter_widget has cleared the identity, whether or not the widget object
  // itself still exists.
  UObject* widget() { return resolve_weak_object_handle(state().widget_identity.handle); }
  // Holds the texts of both blocks in call order, so one complete build gives number, name,
  // number, name.
  std::vector<std::u16string> texts() const {
    std::vector<std::u16string> out;
    for (const auto& c : *story->widget_calls) {
      if (c.function == u"SetText") out.push_back(c.text);
    }
    return out;
  }
  // Searches from the newest call backwards; -1 means no opacity was ever set, a value the fades
  // can't produce.
  float last_opacity_call() const {
    for (auto it = story->widget_calls->rbegin(); it != story->widget_calls->rend(); ++it) {
      if (it->function == u"SetRenderOpacity") return it->value;
    }
    return -1.0f;
  }

  std::unique_ptr<CannedGame> game;
  std::unique_ptr<StoryHost> story;
  CannedGame::Player player{};
  ChapterScreenState own_state;
};

TEST(ChapterScreenIntake, AcceptsOnlyWhatTheWidgetCanShow) {
  struct Case {
    ChapterScreenRequest request;
    bool accepted;
  };
  const std::string name256(256, 'n');
  // The duration and owner limits are tested on both sides: 1000 and 30000 ms pass where 999 and
  // 30001 fail, and an owner of 96 bytes passes where 97 or none fails.
  const Case cases[] = {
      {show("1", "The Beginning"), true},
      {show("1", ""), true},  // shown with an empty name
      {show("Kapitel \xC3\xBC", "Name"), true},
      {show("1", name256), true},
      {show("1", "x", 999), false},
      {show("1", "x", 30001), false},
      {show("1", "x", 1000), true},
      {show("1", "x", 30000), true},
      {show("", "x"), false},
      {show("1", "x", 2000, std::string(97, 'o')), false},
      {show("1", "x", 2000, std::string(96, 'o')), true},
      {show("1", "x", 2000, ""), false},
      // Names of 257 to 512 bytes passed intake and then failed to show three times.
      {show("1", name256 + "n"), false},
      {show("1", std::string(512, 'n')), false},
      {show("1", "tab\there"), false},
      {show("1\x7F", "x"), false},
      {show("\xC0\x80", "x"), false},
      {show("1", "\xED\xA0\x80"), false},
      {show(std::string(257, '1'), "x"), false},
  };
  for (const Case& c : cases) {
    // The message prints sizes and duration instead of the texts, since some of them are not
    // printable.
    EXPECT_EQ(chapter_show_request_acceptable(c.request), c.accepted)
        << c.request.chapter_number.size() << "/" << c.request.chapter_name.size() << "/" << c.request.duration_ms;
  }
}

TEST_F(ChapterScreenTest, ShowsTheScreenFadesItAndTakesItDownAtItsEnd) {
  update();
  queue_chapter_screen_request(state(), show("Chapter 1", "The Isle"));
  update();
  ASSERT_EQ(story->created_widgets().size(), 1u);
  UObject* w = widget();
  ASSERT_EQ(w, story->created_widgets()[0]);
  EXPECT_TRUE(w->GetObjectItem()->IsRootSet());
  // Each text appears twice because the build writes both blocks before and again after
  // AddToViewport.
  EXPECT_EQ(texts(), (std::vector<std::u16string>{u"Chapter 1", u"The Isle", u"Chapter 1", u"The Isle"}));
  EXPECT_EQ(story->count(u"SetTextureParameterValue"), 1);
  EXPECT_EQ(story->count(u"AddToViewport"), 1);
  for (const auto& c : *story->widget_calls) {
    if (c.function == u"SetVisibility") {
      EXPECT_EQ(c.number, 3);
    }
    if (c.function == u"AddToViewport") {
      EXPECT_EQ(c.number, 20);
    }
    if (c.function == u"PlayAnimation") {
      EXPECT_FLOAT_EQ(c.value, 3.25f);  // 6500 / 2000
    }
  }
  EXPECT_FALSE(*w->GetValuePtrByPropertyNameInChain<bool>(u"bIsFocusable"));
  EXPECT_EQ(feature_log("chapter-screen.log").back(), "stage=custom-chapter-shown revision=1");

  // The steps add up to 150, 300, 400, 1750 and 2000 ms of a 2000 ms screen: half way through the
  // 300 ms fade-in, full, still full, half way through the 500 ms fade-out, and over.
  update(150);
  EXPECT_FLOAT_EQ(last_opacity_call(), 0.5f);
  update(150);
  EXPECT_FLOAT_EQ(last_opacity_call(), 1.0f);
  const int opacity_calls = story->count(u"SetRenderOpacity");
  update(100);
  EXPECT_EQ(story->count(u"SetRenderOpacity"), opacity_calls);  // unchanged opacity, no call
  update(1350);  // 250 ms before the end
  EXPECT_FLOAT_EQ(last_opacity_call(), 0.5f);
  update(250);
  EXPECT_EQ(widget(), nullptr);
  EXPECT_EQ(story->count(u"RemoveFromParent"), 1);
  // The widget was not rooted before the build, so taking it down has to release the root flag
  // again.
  EXPECT_FALSE(w->GetObjectItem()->IsRootSet());
}

// The name used to pass intake and then fail the build three times.
TEST_F(ChapterScreenTest, AnEmptyNameIsShownAsEmptyText) {
  update();
  queue_chapter_screen_request(state(), show("2", ""));
  update();
  ASSERT_NE(widget(), nullptr);
  // The empty name is still written to its block, both times, so no text left in the widget can
  // show through.
  EXPECT_EQ(texts(), (std::vector<std::u16string>{u"2", u"", u"2", u""}));
}

TEST_F(ChapterScreenTest, CreationIsTriedThreeTimesHalfASecondApart) {
  *story->create_fails = true;
  update();
  queue_chapter_screen_request(state(), show("3", "x", 5000));
  // The attempts fall at 0, 500 and 1000 ms. The tick at 499 ms is one too early, and the one at
  // 2000 ms adds no fourth try although the 5000 ms screen is still running.
  update();
  update(499);
  update(1);
  update(500);
  update(1000);
  EXPECT_EQ(feature_log("chapter-screen.log"),
            (std::vector<std::string>{"stage=automatic-chapter-guard-installed",
                                      "stage=custom-chapter-create-failed attempt=1",
                                      "stage=custom-chapter-create-failed attempt=2",
                                      "stage=custom-chapter-create-failed attempt=3"}));
}

// A failure after "Create" left the widget rooted for good.
TEST_F(ChapterScreenTest, AFailureAfterCreateTakesTheWidgetDown) {
  // The three steps fail at different depths: SetText before the widget is in the viewport,
  // AddToViewport on entering it, and PlayAnimation when it is already there.
  for (const char16_t* step : {u"AddToViewport", u"PlayAnimation", u"SetText"}) {
    CallRecorder recorder;
    UFunction* f = story->notification_widget->FindFunctionInChain(FName(step));
    // SetText belongs to the text block and not to the notification widget, hence the second
    // lookup.
    if (f == nullptr) f = story->text_block->FindFunctionInChain(FName(step));
    recorder.watch(f);
    recorder.inject(step, CallRecorder::Failure::Throw);
    story->widget_calls->clear();
    update(1000);
    // The owner is the first three letters of the step's name, such as "Add", so each round has
    // its own owner and the hide at the end matches it.
    queue_chapter_screen_request(state(), show("4", "x", 1500, std::string(step, step + 3)));
    update();
    ASSERT_EQ(story->created_widgets().size(), 1u);
    UObject* w = story->created_widgets()[0];
    EXPECT_EQ(widget(), nullptr);
    EXPECT_FALSE(w->GetObjectItem()->IsRootSet());
    const auto lines = feature_log("chapter-screen.log");
    ASSERT_FALSE(lines.empty());
    // rfind with position 0 is a prefix test; the attempt number after the prefix is left open.
    EXPECT_EQ(lines.back().rfind("stage=custom-chapter-create-failed attempt=", 0), 0U) << lines.back();
    recorder.inject(step, CallRecorder::Failure::None);
    // The next round's first update drains this hide before it would build anything, so the failed
    // screen gets no second attempt in that round.
    queue_chapter_screen_request(state(), hide(std::string(step, step + 3)));
  }
}

TEST_F(ChapterScreenTest, HideNeedsTheOwnerAndANewShowRebuilds) {
  update();
  queue_chapter_screen_request(state(), show("5", "a", 10000, "owner-a"));
  update();
  // The screen belongs to owner-a, so this hide changes nothing. The show from owner-b below does
  // replace it, because a show needs no matching owner.
  queue_chapter_screen_request(state(), hide("owner-b"));
  update(10);
  EXPECT_NE(widget(), nullptr);
  queue_chapter_screen_request(state(), show("6", "b", 10000, "owner-b"));
  update(10);
  ASSERT_EQ(story->created_widgets().size(), 2u);
  EXPECT_EQ(widget(), story->created_widgets()[1]);
  // One removal for the first widget only; the second is still up at this point.
  EXPECT_EQ(story->count(u"RemoveFromParent"), 1);
  EXPECT_EQ(texts().back(), u"b");
  queue_chapter_screen_request(state(), hide("owner-b"));
  update(10);
  EXPECT_EQ(widget(), nullptr);
}

TEST_F(ChapterScreenTest, RequestsWithoutAWorldAreDroppedAndTheQueueHoldsThirtyTwo) {
  queue_chapter_screen_request(state(), show("7", "x"));
  // The update without a connection drains the queue and returns, so the request is gone before
  // the next, connected update could show it.
  update(0, false);
  EXPECT_FALSE(state().guard_active);
  update();
  EXPECT_TRUE(story->created_widgets().empty());
  // No update runs in between, so the queue fills up and the last eight requests are dropped.
  for (int i = 0; i < 40; ++i) queue_chapter_screen_request(state(), show("8", "x"));
  EXPECT_EQ(state().queue.size(), 32u);
}

TEST_F(ChapterScreenTest, TheStoryNotificationIsEmptiedWhileConnectedAndRestoredAfter) {
  mod = make_mod();
  // The pre-hook reads g_mod on each call; without this store it would return at once and the side
  // story below would keep its class.
  g_mod.store(mod.get());
  story->main_story = story->make_story(game->world, u"MainStory");
  UObject* other_class = story->make_story(game->world, u"OtherStory", u"/Game/UI/W_Other.W_Other_C");
  update();
  // The main story is emptied by the update's own check, with no notification request made.
  EXPECT_EQ(story->notification_class_of(story->main_story), u"");
  EXPECT_TRUE(state().guard_active);
  const std::vector<std::string> log = feature_log("chapter-screen.log");
  EXPECT_EQ(log, (std::vector<std::string>{"stage=automatic-chapter-guard-installed",
                                           "stage=automatic-chapter-notification-suppressed"}));

  // The pre-hook empties a story the game asks to notify.
  UObject* side = story->make_story(game->world, u"SideStory");
  story->request_chapter_notification(side);
  EXPECT_EQ(story->notification_class_of(side), u"");
  // This story uses another widget class, so the hook compares the path and leaves it alone.
  story->request_chapter_notification(other_class);
  EXPECT_EQ(story->notification_class_of(other_class), u"/Game/UI/W_Other.W_Other_C");

  // The game sets one anew meanwhile: that one stays the game's on restore.
  side->GetValuePtrByPropertyNameInChain<FSoftObjectPtr>(u"ChapterNotificationWidgetClass")
      ->ObjectID.SetPath(u"/Game/UI/W_New.W_New_C");
  // Losing the connection restores the saved classes: the main story gets its old one back, while
  // the side story is no longer empty and is skipped.
  update(100, false);
  EXPECT_FALSE(state().guard_active);
  EXPECT_EQ(story->notification_class_of(story->main_story), StoryHost::kWidgetClassPath);
  EXPECT_EQ(story->notification_class_of(side), u"/Game/UI/W_New.W_New_C");

  // Once the mod object is gone, the hook that stays registered does nothing.
  update(100);
  // The reconnect just before makes the guard active again, so a published mod would have this
  // story emptied; with g_mod null the hook returns first.
  UObject* late = story->make_story(game->world, u"LateStory");
  mod.reset();
  g_mod.store(nullptr);
  story->request_chapter_notification(late);
  EXPECT_EQ(story->notification_class_of(late), StoryHost::kWidgetClassPath);
}

TEST_F(ChapterScreenTest, AtMostEightStoriesAreSuppressedAndOtherWorldsAreLeftAlone) {
  mod = make_mod();
  g_mod.store(mod.get());
  update();
  std::vector<UObject*> stories;
  // One story more than there are records. The ninth keeps its class because it could not be
  // restored later.
  for (int i = 0; i < 9; ++i) {
    const std::u16string name = u"Story" + std::u16string(1, static_cast<char16_t>(u'A' + i));
    stories.push_back(story->make_story(game->world, name.c_str()));
    story->request_chapter_notification(stories.back());
  }
  for (int i = 0; i < 8; ++i) EXPECT_EQ(story->notification_class_of(stories[i]), u"");
  EXPECT_EQ(story->notification_class_of(stories[8]), StoryHost::kWidgetClassPath);

  // The request comes from a story outside the bound pawn's world, which is refused before its
  // class is looked at.
  UWorld* elsewhere = StandIn::CreateWorld(u"/Game/Maps/Other", u"Other");
  UObject* foreign = story->make_story(elsewhere, u"ForeignStory");
  story->request_chapter_notification(foreign);
  EXPECT_EQ(story->notification_class_of(foreign), StoryHost::kWidgetClassPath);
  // The class default object is recognised by the Default__ in its name, so the class's defaults
  // are never edited.
  UObject* defaults = story->game_story->GetClassDefaultObject();
  EXPECT_EQ(ChapterScreenVisual::find_chapter_notification_widget_class(defaults), nullptr);
}

// Under ThreadSanitizer: the command handler's appends and the update's
// drain share only the queue mutex.
TEST_F(ChapterScreenTest, QueueWritersAndTheUpdateShareOnlyTheMutex) {
  update();
  std::atomic<bool> stop{false};
  std::vector<std::thread> writers;
  for (int t = 0; t < 3; ++t) {
    // stop is captured by reference, so the writers must be joined before it goes out of scope; t
    // is copied because the loop changes it.
    writers.emplace_back([this, &stop, t] {
      int i = 0;
      while (!stop.load()) {
        // Durations of 1000 to 1002 ms are all acceptable, so the updates really apply these shows
        // and replace the screen while the writers keep appending.
        queue_chapter_screen_request(state(), show(std::to_string(t) + "-" + std::to_string(i++), "x", 1000 + t));
        std::this_thread::yield();
      }
    });
  }
  for (int round = 0; round < 200; ++round) update(1);
  stop.store(true);
  for (std::thread& w : writers) w.join();
  std::lock_guard<std::mutex> lock(state().queue_mutex);
  // The writers may have refilled the queue after the last drain, so only the upper limit is
  // certain, not an exact size.
  EXPECT_LE(state().queue.size(), kChapterScreenQueueLimit);
}

}  // namespace
}  // namespace Brask::Testing
