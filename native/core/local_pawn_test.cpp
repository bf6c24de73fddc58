#include <functional>
#include <optional>
#include <stdexcept>

#include "native/core/core_test_fixture.h"
#include "platform/ue4ss/stand_in.h"
#include "platform/win32/process.h"
#include "testing/alloc_counter/alloc_counter.h"

namespace Brask::Testing {
namespace {

using namespace RC::Unreal;

class LocalPawnTest : public ModTest {
 protected:
  void SetUp() override {
    ModTest::SetUp();
    game.emplace();
    // The mod reads both Pawn and AcknowledgedPawn from a controller, so the second property is
    // added to the class before any test spawns one.
    ClassBuilder(game->player_controller_class).object(u"AcknowledgedPawn", game->pawn_class);
    mod = make_mod();
  }
  std::optional<CannedGame> game;
};

TEST_F(LocalPawnTest, APossessedPawnIsFoundThroughItsControllerAndLogged) {
  auto player = game->spawn_player();
  // The lookup only returns the pawn; it does not store it in core.local_pawn, so a second call
  // would search and log again.
  EXPECT_EQ(mod->find_local_player_actor(), player.pawn);
  const auto lines = feature_log("local-player-binding.log");
  ASSERT_EQ(lines.size(), 1U);
  // rfind with position 0 is a starts-with test; the actor's full name that follows is left open.
  EXPECT_EQ(lines[0].rfind("stage=acquired source=player-controller actor=\"", 0), 0U) << lines[0];
}

TEST_F(LocalPawnTest, AcknowledgedPawnServesWhenPawnIsEmpty) {
  // A null Pawn makes the lookup go on to the controller's second property, and the candidate
  // check accepts a match in either one.
  auto player = game->spawn_player();
  *player.controller->GetValuePtrByPropertyNameInChain<UObject*>(u"Pawn") = nullptr;
  *player.controller->GetValuePtrByPropertyNameInChain<UObject*>(u"AcknowledgedPawn") = player.pawn;
  EXPECT_TRUE(mod->is_gameplay_pawn_candidate(player.pawn));
  EXPECT_EQ(mod->find_local_player_actor(), player.pawn);
}

TEST_F(LocalPawnTest, RefusedCandidates) {
  // Each case breaks one condition of an otherwise possessed pawn or passes something that is no
  // pawn instance. The cases that damage a player spawn their own, so the damage does not carry
  // over to the next case.
  auto player = game->spawn_player();
  struct Case {
    const char* name;
    std::function<UObject*()> make;
  } cases[] = {
      {"remote proxy", [&] {
         // The pawn is still possessed locally; being listed as the proxy of player 5 is enough to
         // refuse it.
         mod->get_or_create_player_context(5)->proxy.remoteProxy = player.pawn;
         return static_cast<UObject*>(player.pawn);
       }},
      {"class default", [&] { return game->character_class->GetClassDefaultObject(); }},
      {"spectator by name", [&] {
         auto p = game->spawn_player();
         StandIn::Rename(p.pawn, u"SpectatorPawn_0");
         return static_cast<UObject*>(p.pawn);
       }},
      {"not possessed", [&] {
         auto p = game->spawn_player();
         *p.controller->GetValuePtrByPropertyNameInChain<UObject*>(u"Pawn") = nullptr;
         return static_cast<UObject*>(p.pawn);
       }},
      {"controller without a local player", [&] {
         // The controller still names the pawn, but without a Player object it does not count as
         // the local player's controller.
         auto p = game->spawn_player();
         *p.controller->GetValuePtrByPropertyNameInChain<UObject*>(u"Player") = nullptr;
         return static_cast<UObject*>(p.pawn);
       }},
      {"not a pawn", [&] { return static_cast<UObject*>(player.controller); }},
      {"null", [] { return static_cast<UObject*>(nullptr); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(mod->is_gameplay_pawn_candidate(c.make()));
  }
  mod->erase_player_context(5);
}

// Running out of memory while checking a controller (its full name is built
// the first time a name is seen) counts as no local player, never as one.
TEST_F(LocalPawnTest, AControllerCheckThatRunsOutOfMemoryIsNoLocalPlayer) {
  auto player = game->spawn_player();
  // A new name misses the table of kept name checks, so the full name has to be built, which
  // allocates.
  StandIn::Rename(player.controller, u"PlayerController_NeverSeenBefore");
  // Starts true, so that only a real refusal from the call can satisfy the check below.
  bool local = true;
  {
    // The inner block lifts the refusal before the expectations run, as they may allocate
    // themselves.
    RefuseThreadAllocations refuse(1);
    local = mod->is_local_player_object(player.controller);
  }
  EXPECT_FALSE(local);
  // The exception leaves before the table is written, so no half-made verdict is kept and this ask
  // judges the name afresh.
  EXPECT_TRUE(mod->is_local_player_object(player.controller));
}

TEST_F(LocalPawnTest, AMenuMapPawnIsRefusedEvenWhenPossessed) {
  auto travelled = game->travel(u"MenuMap");
  EXPECT_FALSE(mod->is_gameplay_pawn_candidate(travelled.player.pawn));
  // The same steps in a map with another name are accepted, which pins the refusal above on the
  // map's name.
  auto world = game->travel(u"Overworld");
  EXPECT_TRUE(mod->is_gameplay_pawn_candidate(world.player.pawn));
}

// The name checks are kept between asks: a rename of the pawn, of its level or
// of its controller is seen on the next ask, and a rename back restores it.
TEST_F(LocalPawnTest, TheNameChecksFollowARenameOfThePawnItsLevelAndItsController) {
  auto player = game->spawn_player();
  ASSERT_TRUE(mod->is_gameplay_pawn_candidate(player.pawn));
  // The second ask finds the pawn and its controller in the table, so the renames below are tested
  // against kept verdicts.
  ASSERT_TRUE(mod->is_gameplay_pawn_candidate(player.pawn));
  UObject* level = player.pawn->GetOuter();
  ASSERT_NE(level, nullptr);
  // Copies taken before any rename; the cases hold references to them for the way back.
  const StringType pawn_name = player.pawn->GetName(), level_name = level->GetName(),
                   controller_name = player.controller->GetName();
  struct Case {
    const char* name;
    UObject* object;
    const char16_t* renamed;
    const StringType& back;
  } cases[] = {
      {"pawn as a spectator", player.pawn, u"SpectatorPawn_7", pawn_name},
      {"pawn as a class default", player.pawn, u"Default__Pawn_7", pawn_name},
      {"level no longer the persistent one", level, u"StreamedLevel", level_name},
      {"controller as a class default", player.controller, u"Default__Controller_7", controller_name},
  };
  // The table has four slots, replaced in turn. The pawn, its controller and the two renamed pawns
  // fill it, so the renamed level evicts the first pawn entry and the rename back has to judge the
  // pawn again. In the last case the pawn's own entry still matches, and the refusal comes from
  // the controller's name.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StandIn::Rename(c.object, c.renamed);
    EXPECT_FALSE(mod->is_gameplay_pawn_candidate(player.pawn));
    StandIn::Rename(c.object, c.back);
    EXPECT_TRUE(mod->is_gameplay_pawn_candidate(player.pawn));
  }
}

// Within one game-thread tick the verdict on the same pawn is kept; the next
// tick, a dropped local pawn, another thread or an ask outside a tick checks
// again, and a destroyed pawn is refused at once.
TEST_F(LocalPawnTest, TheVerdictIsKeptOnlyWithinOneTick) {
  struct Case {
    const char* name;
    std::function<void(KvoNativeMod&, CannedGame::Player&)> then;
    bool verdict;
  } cases[] = {
      {"same tick", [](KvoNativeMod&, CannedGame::Player&) {}, true},
      {"next tick", [](KvoNativeMod& m, CannedGame::Player&) { ++m.core.tick.tick_count; }, false},
      {"local pawn dropped", [](KvoNativeMod& m, CannedGame::Player& p) {
         // Invalidation returns at once when no pawn is cached, so one is set first; otherwise the
         // kept verdict would not be cleared.
         m.core.local_pawn = p.pawn;
         m.invalidate_local_pawn(u"test");
       }, false},
      {"outside a tick", [](KvoNativeMod& m, CannedGame::Player&) { m.core.tick.in_tick = false; }, false},
      {"another thread", [](KvoNativeMod& m, CannedGame::Player&) { m.core.game_thread_id += 1; }, false},
      {"pawn destroyed", [](KvoNativeMod&, CannedGame::Player& p) {
         StandIn::DestroyActor(p.pawn);
         StandIn::CollectGarbage();
       }, false},
      // Destroyed by a call the tick makes, before any collection.
      {"pawn destroyed, not yet collected", [](KvoNativeMod&, CannedGame::Player& p) { StandIn::DestroyActor(p.pawn); },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new mod starts without a kept verdict, so no case sees the answer of the one before.
    mod = make_mod();
    auto player = game->spawn_player();
    mod->core.tick.in_tick = true;
    mod->core.tick.tick_count = 7;
    mod->core.game_thread_id = Platform::current_thread_id();
    // Stores the verdict true for tick 7. With the pawn let go below, a fresh check says false, so
    // a true answer can only be the kept one: asked at tick 7 it stands, at tick 8 it does not.
    // Liveness is tested before the kept verdict, which is why a destroyed pawn is refused even
    // within the tick.
    ASSERT_TRUE(mod->is_gameplay_pawn_candidate(player.pawn));
    // The controller lets the pawn go.
    *player.controller->GetValuePtrByPropertyNameInChain<UObject*>(u"Pawn") = nullptr;
    c.then(*mod, player);
    EXPECT_EQ(mod->is_gameplay_pawn_candidate(player.pawn), c.verdict);
    mod->core.tick.in_tick = false;
  }
}

TEST_F(LocalPawnTest, InvalidationLogsTheReasonResetsTheListenerAndCancelsTheCamera) {
  pipe()->connected = true;
  mod->invalidate_local_pawn(u"x");  // nothing cached: nothing happens
  EXPECT_TRUE(feature_log("local-player-binding.log").empty());
  EXPECT_TRUE(pipe()->sent.empty());
  auto player = game->spawn_player();
  mod->core.local_pawn = player.pawn;
  // The cached pointer now leads to a collected object, so the log must write a placeholder
  // instead of asking it for its name.
  StandIn::DestroyActor(player.pawn);
  StandIn::CollectGarbage();
  journal->clear();
  mod->invalidate_local_pawn(nullptr);
  EXPECT_EQ(mod->core.local_pawn, nullptr);
  const auto lines = feature_log("local-player-binding.log");
  ASSERT_EQ(lines.size(), 1U);
  EXPECT_EQ(lines[0], "stage=rejected actor=\"<unreadable>\" reason=\"unspecified\"");
  EXPECT_EQ(pipe()->events(), std::vector<std::string>{"audioListenerReset"});
  EXPECT_EQ(*journal, std::vector<std::string>{"camera:cancel:camera-pawn-replaced"});
}

TEST_F(LocalPawnTest, ACachedPawnNoLongerPossessedIsReplacedByTheNewOne) {
  auto old_player = game->spawn_player();
  mod->core.local_pawn = old_player.pawn;
  *old_player.controller->GetValuePtrByPropertyNameInChain<UObject*>(u"Pawn") = nullptr;
  // The old controller may still turn up in the search, but it no longer names a pawn and is
  // passed over.
  auto new_player = game->spawn_player();
  EXPECT_EQ(mod->find_local_player_actor(), new_player.pawn);
  const auto lines = feature_log("local-player-binding.log");
  // The rejection of the old pawn comes first, then the acquisition of the new one.
  ASSERT_EQ(lines.size(), 2U);
  EXPECT_NE(lines[0].find("reason=\"cached pawn is no longer locally possessed\""), std::string::npos);
}


// Makes the cancel fail, a step with others both before and after it in the invalidation.
class ThrowingCancelCamera : public RecordingCamera {
 public:
  using RecordingCamera::RecordingCamera;
  void cancel_all(const CameraContext&, std::string_view, std::uint64_t) override {
    throw std::runtime_error("cancel failed");
  }
};

// A step of the invalidation that throws must not keep the dropped pawn: the
// tick would otherwise fail at the same test on every frame from then on.
TEST_F(LocalPawnTest, AThrowingInvalidationStepStillDropsThePawn) {
  SubObjectFactories f;
  Journal j = journal;
  f.world_policy = [j] { return std::make_unique<RecordingPolicy>(j); };
  f.pipe_bridge = [j] { return std::make_unique<RecordingBridge>(j); };
  f.camera_rig = [j] { return std::make_unique<ThrowingCancelCamera>(j); };
  f.voice_chat = [j] { return std::make_unique<RecordingVoice>(j); };
  mod = std::make_unique<KvoNativeMod>(std::move(f));
  // The mod is built directly to get the throwing camera in, so the directory for its log is set
  // by hand.
  mod->core.options.runtime_directory = runtime_dir();
  pipe()->connected = true;
  auto player = game->spawn_player();
  mod->core.local_pawn = player.pawn;
  mod->core.signals.listener_tracking_enabled = true;
  // The first exception is held back until the remaining steps have run and is then rethrown, so
  // the caller sees the failure and the pawn is gone as well.
  EXPECT_ANY_THROW(mod->invalidate_local_pawn(u"gone"));
  EXPECT_EQ(mod->core.local_pawn, nullptr);
  const auto lines = feature_log("local-player-binding.log");
  // The log line and the listener reset both come after the failed cancel, so they show that the
  // later steps ran.
  ASSERT_EQ(lines.size(), 1U);
  EXPECT_NE(lines[0].find("reason=\"gone\""), std::string::npos) << lines[0];
  EXPECT_EQ(pipe()->events(), std::vector<std::string>{"audioListenerReset"});
}

}  // namespace
}  // namespace Brask::Testing
