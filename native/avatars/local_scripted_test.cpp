// The local pawn's scripted animation on a fake clock: plays, watchdog ends,
// deferral, stops and the retry accounting.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "native/avatars/work_props.h"
#include "native/core/kvo_native_mod.h"
#include "native/engine/engine_test_fixture.h"
#include "native/net/local_presentation_test_fixture.h"
#include "platform/win32/clock.h"
#include "platform/win32/test_temp_folder.h"
#include "testing/host/host_builder.h"
#include "testing/host/presentation/local/local_presentation_host.h"
#include "testing/host/proxy/proxy_host.h"
#include "testing/peers/game_server/action_packets.h"

namespace Brask {
namespace {

using Testing::build_scripted_animation;
using Testing::ScriptedAnimationFields;

constexpr std::uint32_t kLocal = 1;
constexpr const char16_t* kCrossArms =
    u"/Game/AnimLibrary/Humanoid/Man/Living/Idle/Man_Idle_CrossArms_02_Montage.Man_Idle_CrossArms_02_Montage";

class LocalScriptedTest : public Testing::LocalPresentationModTest {
 protected:
  void SetUp() override {
    LocalPresentationModTest::SetUp();
    montage = Testing::ProxyHost::add_asset(game->anim_montage_class, kCrossArms);
    *montage->GetValuePtrByPropertyNameInChain<float>(u"SequenceLength") = 4.0F;
    mod->core.tick.in_tick = true;
  }
  void request(std::uint32_t revision, std::uint16_t flags, std::uint16_t id = 1) {
    ScriptedAnimationFields f;
    f.player_id = kLocal;
    f.revision = revision;
    f.animation_id = id;
    f.flags = flags;
    mod->apply_scripted_animation(build_scripted_animation(f));
  }
  void tick(std::uint64_t ms) {
    clock.advance_ms(ms);
    mod->watch_local_scripted_animation();
  }
  void cut() { *pawn.anim_instance->GetValuePtrByPropertyNameInChain<UObject*>(u"CurrentMontage") = nullptr; }
  const std::string& status() const { return mod->avatars.local_scripted_animation_stage; }
  LocalScriptedAnimationState& l() { return mod->avatars.local_scripted; }
  static void clear_work_props(WorkPropTracking& t) {
    t.records.clear();
    t.release_queue.clear();
  }
  // Plays the forge's "work" loop (id 25) from fresh work prop tracking.
  WorkPropTracking& start_smith_work_loop() {
    WorkPropTracking& t = work_prop_tracking();
    clear_work_props(t);
    t.next_token = 1;
    UObject* smith = Testing::ProxyHost::add_asset(
        game->anim_montage_class,
        u"/Game/AnimLibrary/Humanoid/Man/Living/Smith/Man_Interact_SmithFire_Montage.Man_Interact_SmithFire_Montage");
    *smith->GetValuePtrByPropertyNameInChain<float>(u"SequenceLength") = 50.0F;
    request(1, 7, 25);
    tick(0);
    return t;
  }

  UObject* montage = nullptr;
};

TEST_F(LocalScriptedTest, AOneShotPlaysOnceAndEndsOnlyAfterASecondAndFiveStoppedChecks) {
  request(1, 5);
  tick(0);
  ASSERT_EQ(status(), "playing");
  ASSERT_EQ(host->state->plays.size(), 1u);
  EXPECT_EQ(host->state->plays[0].montage, montage);
  cut();
  for (int i = 0; i < 5; ++i) tick(100);
  EXPECT_EQ(status(), "one-shot-watchdog-debounce") << "five checks inside the first second";
  tick(500);
  EXPECT_EQ(status(), "one-shot-complete");
  EXPECT_EQ(l().handled_revision, 1u);
  tick(100);
  EXPECT_EQ(host->state->plays.size(), 1u);
}

TEST_F(LocalScriptedTest, ALoopIsReplayedAfterThreeStoppedChecksAndEndsWhenItMakesNoProgress) {
  request(1, 7);
  tick(0);
  cut();
  tick(100);
  tick(100);
  EXPECT_EQ(status(), "loop-watchdog-debounce");
  tick(100);
  EXPECT_EQ(status(), "playing");
  ASSERT_EQ(host->state->plays.size(), 2u);
  EXPECT_EQ(l().replay_failures, 1u);
  // Cut for good: the replays fail to hold and the loop ends.
  host->state->refuse_plays = true;
  for (int i = 0; i < 200 && l().handled_revision != 1; ++i) {
    cut();
    tick(100);
  }
  EXPECT_EQ(l().handled_revision, 1u);
  EXPECT_TRUE(status() == "loop-replay-terminal" || status() == "loop-watchdog-terminal") << status();
}

// A montage query that faults five checks running (backing off 100, 200, 400
// and 800 ms) turns the watchdog off for the request: when the query answers
// again and the loop has stopped, it is neither asked nor replayed.
TEST_F(LocalScriptedTest, FiveFailedMontageQueriesInARowTurnTheWatchdogOff) {
  Testing::CallRecorder recorder;
  RC::Unreal::UFunction* query = pawn.anim_instance->GetFunctionByNameInChain(u"Montage_IsPlaying");
  ASSERT_NE(query, nullptr);
  recorder.watch(query);
  request(1, 7);
  tick(0);
  ASSERT_EQ(status(), "playing");
  recorder.inject(u"Montage_IsPlaying", Testing::CallRecorder::Failure::Fault);
  recorder.clear();
  const auto asked = [&] { return recorder.count(u"Montage_IsPlaying"); };
  for (int i = 0; i < 10 && asked() == 0; ++i) tick(100);
  ASSERT_EQ(asked(), 1);
  EXPECT_EQ(status(), "watchdog-unavailable-retry");
  for (const std::uint64_t wait : {100u, 200u, 400u, 800u}) {
    const int before = asked();
    tick(wait - 1);
    EXPECT_EQ(asked(), before) << "within the " << wait << " ms back-off";
    tick(1);
    EXPECT_EQ(asked(), before + 1) << wait;
  }
  EXPECT_EQ(status(), "watchdog-unavailable-disabled");
  EXPECT_EQ(l().watchdog_failures, 5);
  recorder.inject(u"Montage_IsPlaying", Testing::CallRecorder::Failure::None);
  cut();
  for (int i = 0; i < 20; ++i) tick(100);
  EXPECT_EQ(asked(), 5) << "not asked again";
  EXPECT_EQ(host->state->plays.size(), 1u);
  EXPECT_EQ(status(), "watchdog-unavailable-disabled");
}

// A "work" loop replayed after it stopped keeps its work prop's tracking: the
// replay hands nothing back, so no blank made at the forge is taken away.
TEST_F(LocalScriptedTest, AReplayedWorkLoopKeepsItsWorkPropTracking) {
  WorkPropTracking& t = start_smith_work_loop();
  ASSERT_EQ(status(), "playing");
  const std::uint64_t token = l().work_prop_token;
  ASSERT_NE(token, 0u);
  cut();
  for (int i = 0; i < 3; ++i) tick(100);
  ASSERT_EQ(host->state->plays.size(), 2u) << "the loop is replayed";
  EXPECT_EQ(l().work_prop_token, token);
  {
    std::lock_guard<std::mutex> lock(t.release_mutex);
    EXPECT_TRUE(t.release_queue.empty());
  }
  clear_work_props(t);
}

// A loop replay whose montage has not played again yet tracks no montage but
// still holds the work prop: a reset then hands it back after the blend-out.
TEST_F(LocalScriptedTest, AResetBetweenAWorkLoopsReplaysHandsItsWorkPropBack) {
  WorkPropTracking& t = start_smith_work_loop();
  ASSERT_EQ(status(), "playing");
  const std::uint64_t token = l().work_prop_token;
  ASSERT_NE(token, 0u);
  // The replay forgets the montage and keeps the token until it plays again.
  l().work_prop_token = 0;
  mod->clear_local_scripted_montage(false, 0, true);
  l().work_prop_token = token;
  mod->stop_local_scripted_for_session_reset();
  EXPECT_EQ(status(), "session-reset");
  EXPECT_EQ(l().work_prop_token, 0u);
  {
    std::lock_guard<std::mutex> lock(t.release_mutex);
    ASSERT_EQ(t.release_queue.size(), 1u);
    EXPECT_EQ(t.release_queue[0].token, token);
    EXPECT_EQ(t.release_queue[0].delay_ms, 250u);  // the request's 0.2 s blend-out + 50 ms
  }
  clear_work_props(t);
}

TEST_F(LocalScriptedTest, ABowInHandDefersTheEmoteWithAShortBlendAndPuttingItAwayReplaysIt) {
  request(1, 7);
  tick(0);
  ASSERT_EQ(status(), "playing");
  mod->combat.local_action.weapon = 7;
  tick(16);
  ASSERT_EQ(host->state->stops.size(), 1u);
  EXPECT_FLOAT_EQ(host->state->stops[0].blend_out, 0.15F);
  EXPECT_EQ(status(), "deferred-higher-priority-visual");
  EXPECT_EQ(l().deferrals, 1u);
  mod->combat.local_action.weapon = 0;
  // The deferral holds the next try 250 ms after it was counted.
  tick(249);
  EXPECT_EQ(host->state->plays.size(), 1u) << "replayed before the deferral's next try";
  tick(1);
  EXPECT_EQ(status(), "playing");
  EXPECT_EQ(host->state->plays.size(), 2u);
}

TEST_F(LocalScriptedTest, StopsClampTheirBlendWaitForTheGameThreadAndTheResetForgetsTheRequest) {
  struct Case {
    const char* what;
    float blend;
    bool in_tick;
    bool result;
    float stopped_with;  // < 0: no stop call
    const char* status;
  };
  const Case cases[] = {{"a long blend is held to 2 s", 5.0F, true, true, 2.0F, "replaced"},
                        {"a negative blend is 0", -1.0F, true, true, 0.0F, "replaced"},
                        {"outside the tick the stop waits", 0.2F, false, false, -1.0F, "replaced-awaiting-game-thread"}};
  for (const Case& c : cases) {
    SetUp();
    request(1, 5);
    tick(0);
    mod->core.tick.in_tick = c.in_tick;
    EXPECT_EQ(mod->stop_local_scripted_animation(c.blend, true, u"replaced"), c.result) << c.what;
    EXPECT_EQ(status(), c.status) << c.what;
    if (c.stopped_with < 0) {
      EXPECT_TRUE(host->state->stops.empty()) << c.what;
      EXPECT_TRUE(l().pending_stop.pending) << c.what;
      mod->core.tick.in_tick = true;
      tick(0);
      EXPECT_EQ(host->state->stops.size(), 1u) << c.what;
    } else {
      ASSERT_EQ(host->state->stops.size(), 1u) << c.what;
      EXPECT_FLOAT_EQ(host->state->stops[0].blend_out, c.stopped_with) << c.what;
    }
    TearDown();
  }
  SetUp();
  request(9, 5);
  tick(0);
  mod->stop_local_scripted_for_session_reset();
  EXPECT_EQ(status(), "session-reset");
  ASSERT_EQ(host->state->stops.size(), 1u);
  EXPECT_FLOAT_EQ(host->state->stops[0].blend_out, 0.2F) << "the request's own blend-out";
  EXPECT_EQ(l().request.revision(), 0u);
  TearDown();
  // A reset after the pawn's animation instance was replaced forgets the
  // request too: the emote does not come back after the session ended.
  SetUp();
  request(9, 5);
  tick(0);
  *pawn.mesh->GetValuePtrByPropertyNameInChain<UObject*>(u"AnimScriptInstance") =
      RC::Unreal::StandIn::NewObject(pawn.anim_instance->GetClassPrivate(), pawn.mesh);
  mod->stop_local_scripted_for_session_reset();
  EXPECT_EQ(status(), "session-reset");
  EXPECT_EQ(l().request.revision(), 0u);
  tick(300);
  EXPECT_EQ(host->state->plays.size(), 1u);
}

// With the server clock known, the server's start time places the emote, held
// to now; one more than a second ahead is not believed and the request's
// arrival places it instead.
TEST_F(LocalScriptedTest, TheServersStartTimePlacesTheEmoteUnlessItIsMoreThanASecondAhead) {
  struct Case {
    const char* what;
    std::int64_t start_from_play;  // the mapped server start, relative to the play
    float position;                // seconds into the montage
  };
  const Case cases[] = {{"half a second before", -500, 0.5F},
                        {"a second ahead", 1000, 0.0F},
                        {"just over a second ahead", 1001, 0.2F},
                        {"at the play", 0, 0.0F}};
  for (const Case& c : cases) {
    SetUp();
    mod->items.server_clock_offset_valid = true;
    mod->items.server_clock_offset_ms = -1000.0;
    const std::uint64_t play_at = Platform::tick_count_ms() + 200;
    ScriptedAnimationFields f;
    f.player_id = kLocal;
    f.revision = 1;
    f.server_start_ms = static_cast<std::uint64_t>(static_cast<std::int64_t>(play_at) + c.start_from_play + 1000);
    mod->apply_scripted_animation(build_scripted_animation(f));
    tick(200);
    ASSERT_EQ(host->state->plays.size(), 1u) << c.what;
    EXPECT_NEAR(host->state->plays[0].start, c.position, 1e-3) << c.what;
    TearDown();
  }
}

TEST_F(LocalScriptedTest, ARequestThatKeepsFailingIsGivenUpByItsFirstLimit) {
  struct Case {
    const char* what;
    int stages;  // failures rotate over this many stage names
    std::uint64_t step_ms;
    int terminal_at;  // the failure that gives up
  };
  const Case cases[] = {{"twelve failures of one stage", 1, 10, 12},
                        {"thirty-two failures over many stages", 4, 10, 32},
                        {"the 15 s deadline", 1, 2000, 9}};
  const char16_t* names[] = {u"a", u"b", u"c", u"d"};
  for (const Case& c : cases) {
    SetUp();
    l().request.put_u32(ScriptedAnimationRequest::kRevision, 3);
    int terminal = 0;
    for (int i = 1; i <= 40 && terminal == 0; ++i) {
      mod->schedule_local_scripted_retry(names[(i - 1) % c.stages], 250);
      if (status().ends_with("-terminal")) terminal = i;
      clock.advance_ms(c.step_ms);
    }
    EXPECT_EQ(terminal, c.terminal_at) << c.what;
    EXPECT_EQ(l().handled_revision, 3u) << c.what;
    TearDown();
  }
  SetUp();
  // The back-off doubles from its base up to 2 s.
  l().request.put_u32(ScriptedAnimationRequest::kRevision, 4);
  const std::uint64_t delays[] = {250, 500, 1000, 2000, 2000};
  for (std::uint64_t d : delays) {
    mod->schedule_local_scripted_retry(u"mesh-or-anim-waiting", 250);
    EXPECT_EQ(l().next_try, Platform::tick_count_ms() + d);
  }
}

}  // namespace
}  // namespace Brask
