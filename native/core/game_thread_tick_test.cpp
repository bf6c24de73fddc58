/*
 * Runs the mod's game_thread_tick against canned engine objects and checks the order of the steps
 * it records, plus the state it leaves behind. A test arranges the pawn, transport and remote
 * contexts, calls tick(), and compares the returned step names with a list joined from shared
 * fragments. Where the state in the middle of a tick matters, a probe called with each step's name
 * samples the selected player or makes that step fail. State carries over between ticks of one
 * mod, so the order of calls within a test matters.
 */
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "native/core/breadcrumbs.h"
#include "native/core/core_test_fixture.h"
#include "native/engine/shared_helpers.h"

namespace Brask::Testing {
namespace {

using Trace = std::vector<std::string>;

class TickTest : public ModTest {
 protected:
  // Tracing is a setting of the mod object, so a test that replaces mod with a new one has to
  // enable it again.
  void SetUp() override {
    ModTest::SetUp();
    game.emplace();
    mod = make_mod();
    engine = RC::Unreal::StandIn::GetEngine();
    mod->core.tick.trace.enabled = true;
  }
  // Clearing first limits the result to this one tick, and the copy keeps it intact when a later
  // tick clears the trace. A tick that was refused gives an empty list.
  Trace tick() {
    mod->core.tick.trace.steps.clear();
    mod->game_thread_tick(engine, 0.016F);
    return Trace(mod->core.tick.trace.steps.begin(), mod->core.tick.trace.steps.end());
  }
  // A pawn the local player possesses, cached as the mod's local pawn.
  RC::Unreal::AActor* give_local_pawn() {
    // Kept in the fixture so that a test can later destroy this pawn or compare against it.
    player = game->spawn_player();
    mod->core.local_pawn = player.pawn;
    mod->core.main_map_loaded = true;
    return player.pawn;
  }
  // Only sets the flag; no actor ticks by itself here, so a test writes last_actor_tick_frame by
  // hand to act as one. The transport is needed too: with the flag alone and the file transport,
  // the tick neither polls nor runs the pass.
  void enter_actor_tick_mode() {
    mod->core.hooks.actor_tick = true;
    mod->core.options.transport = "enet";
  }
  // A remote context; `seen` marks a received snapshot.
  PlayerContext& remote(std::uint32_t id, bool seen) {
    // Repeated calls with one id reach the same context, so tests build up a player over several
    // lines. Each call also rewrites the seen flag, so a later call with false would undo an
    // earlier true.
    PlayerContext& c = *mod->get_or_create_player_context(id);
    c.server_timeline.remoteSnapshotSeen = seen ? 1 : 0;
    return c;
  }

  RC::Unreal::UEngine* engine = nullptr;
  std::optional<CannedGame> game;
  CannedGame::Player player{};
};

// Steps common to the start of the traces compared here. There are five, so index 5 of a trace is
// the first step after them.
const Trace kHead = {"update_work_prop_attachments", "ensure_runtime_ready", "install_consumable_authority_hooks",
                     "install_armor_authority_hook", "install_mechanism_door_query_hook"};
const Trace kSignals = {"send_gameplay_ready_signal", "update_chapter_screen", "process_client_runtime_events",
                        "send_audio_listener_pose", "apply_viewport_input_capture", "tick_voice_chat"};
// Expected only while the local pawn is live; without one the trace goes from kSignals straight to
// kTail.
const Trace kLocal = {"update_local_authority", "local_identity", "local_presentation"};
const Trace kTail = {"apply_server_position_command", "camera_rig", "world_state"};
// Follows the remote players. Its last entry, world_policy_tick, is what other tests look for as
// the sign of a tick that ran to its end.
const Trace kEnd = {"update_spell_projectile_visuals", "run_remote_presentation_warmup", "world_policy_tick"};

// Order and repeats are kept, so two "remote_player" entries in a fragment demand exactly two
// visits.
Trace join(std::initializer_list<Trace> parts) {
  Trace all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

TEST_F(TickTest, NullEngineAndReentryDoNothing) {
  // Shows that this setup does record steps, so the empty trace below means a refused tick and not
  // a silent one.
  EXPECT_TRUE(tick().size() > 0);
  const auto counter = mod->core.update_counter.load();
  const auto ticks = mod->core.tick.tick_count;
  mod->game_thread_tick(nullptr, 0.016F);
  // Imitates a call made from inside a running tick. The flag is put back by hand at the end
  // because no real tick owns it.
  mod->core.tick.in_tick = true;
  EXPECT_TRUE(tick().empty());
  EXPECT_EQ(mod->core.update_counter.load(), counter);
  EXPECT_EQ(mod->core.tick.tick_count, ticks);
  mod->core.tick.in_tick = false;
}

TEST_F(TickTest, EngineTickModeWithoutPawn) {
  // With no pawn the world policy is still ticked, but is told that there is no gameplay.
  EXPECT_EQ(tick(), join({kHead, {"run_front_end_automation", "network_tick"}, kSignals, kTail, kEnd}));
  EXPECT_EQ(policy()->ticks, 1);
  EXPECT_FALSE(policy()->last_gameplay);
}

// The debug pre-hook is installed by the first tick that has the option, once.
TEST_F(TickTest, TheAnimationDebugHookIsInstalledOnceWhenAsked) {
  mod->core.options.anim_hook_debug = true;
  const Trace first = tick();
  EXPECT_EQ(std::count(first.begin(), first.end(), "install_anim_pre_hook"), 1);
  EXPECT_TRUE(mod->core.hooks.anim_pre);
  EXPECT_EQ(tick(), join({kHead, {"run_front_end_automation", "network_tick"}, kSignals, kTail, kEnd}));
}

TEST_F(TickTest, EngineTickModeWithLivePawnAndRemotePlayers) {
  give_local_pawn();
  // The used count is one past the highest claimed slot, so a projectile in slot 7 goes with a
  // count of 8.
  remote(9, true).spell_projectiles[7].fallback_actor = game->spawn_player().pawn;
  remote(9, true).spell_presentation_tail.projectile_slots_used = 8;  // the slot was claimed
  remote(2, true).anim_feed.animationPassRequested = 1;
  // A bow shot and a spell each in the first of their slots.
  remote(2, true).ranged_shots[0].visual_actor = game->spawn_player().pawn;
  remote(2, true).remote_ranged.shot_slots_used = 1;
  remote(2, true).spell_projectiles[0].fallback_actor = game->spawn_player().pawn;
  remote(2, true).spell_presentation_tail.projectile_slots_used = 1;
  // The file transport never runs the remote animation pass.
  const Trace expected =
      join({kHead, {"run_front_end_automation", "network_tick"}, kSignals, kLocal, kTail, {"remote_player", "remote_player"}, kEnd});
  EXPECT_EQ(tick(), expected);
  EXPECT_EQ(policy()->proxies, 4U);
  // 10 holders, plus player 9's one spell, plus player 2's shot and spell, make 13. Player 9's
  // empty slots 0 to 6 lie below its used count and still add nothing.
  EXPECT_EQ(policy()->owned, 2U * 5 + 3);  // each player's five holders and its used slots only
  EXPECT_TRUE(policy()->last_gameplay);
  EXPECT_EQ(mod->core.selected_context, nullptr);
  for (std::uint32_t id : {2U, 9U})
    EXPECT_EQ(mod->find_player_context(id)->weapon_visuals.weaponPreloadStep, 1) << id << ": its weapon preload began";
}

TEST_F(TickTest, APendingAppearanceChangeBecomesARebuildOnceItsHoldHasPassed) {
  give_local_pawn();
  IdentityState& s = mod->identity;
  s.appearance_received = true;
  s.appearance_change_pending = true;
  s.appearance_change_not_before_ms = monotonic_now_ms() + 10000;
  // Any start value other than 255 would do; the check for 255 then shows that releasing the
  // change reset it.
  s.built_body_index = 80;
  tick();
  EXPECT_TRUE(s.appearance_change_pending);  // held back
  s.appearance_change_not_before_ms = 0;
  s.next_identity_rebuild_ms = 1e12;
  tick();
  EXPECT_FALSE(s.appearance_change_pending);
  EXPECT_EQ(s.built_body_index, 255);
  EXPECT_TRUE(s.identity_dirty);
  EXPECT_EQ(s.identity_status, u"mutable-identity-scheduled");
  // Releasing a change also moves the hold about 250 ms ahead, so another change arriving right
  // after it would have to wait in turn.
  EXPECT_GE(s.appearance_change_not_before_ms, monotonic_now_ms() + 249);
  EXPECT_GT(s.next_identity_rebuild_ms, 0.0) << "the rebuild is tried in that same tick";
}

// The fallback transports' peer lives in the default context; ENet never uses it.
TEST_F(TickTest, TheDefaultContextIsPresentedOnlyOnTheFallbackTransportsOnceItHoldsAPeer) {
  struct Case {
    const char* transport;
    bool seen;
    long presented;
  };
  // The last row shows that a fallback transport alone is not enough: the default context must
  // also have received a snapshot.
  const Case cases[] = {{"file", true, 1}, {"rawudp", true, 1}, {"enet", true, 0}, {"file", false, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.transport) + (c.seen ? " seen" : " silent"));
    // A new mod for each row keeps contexts and selection from the previous row out of the count.
    mod = make_mod();
    mod->core.tick.trace.enabled = true;
    give_local_pawn();
    mod->core.options.transport = c.transport;
    mod->core.options.raw_udp = std::string(c.transport) == "rawudp";
    mod->core.options.port = 1;
    remote(6, true);
    // With no player selected, the current context is the default one, which the probe sees as id
    // 0.
    mod->current_player_context().server_timeline.remoteSnapshotSeen = c.seen ? 1 : 0;
    std::vector<std::uint32_t> visited;
    KvoNativeMod* m = mod.get();
    // The selection is gone once the tick returns, so it has to be read while the step runs. The
    // probe holds a reference to visited, so this mod must not tick after that vector is gone.
    mod->core.tick.trace.probe = [m, &visited](const char* s) {
      if (std::string(s) == "remote_player") visited.push_back(m->core.selected_player_id);
    };
    tick();
    EXPECT_EQ(std::count(visited.begin(), visited.end(), 0U), c.presented);
    EXPECT_EQ(visited.front(), 6U) << "the named players first";
    // Two proxy entries per presented player: 4 when the default context joins player 6, otherwise
    // 2.
    EXPECT_EQ(policy()->proxies, 2U * static_cast<std::size_t>(1 + c.presented));
    EXPECT_EQ(mod->core.selected_context, nullptr);
  }
}

TEST_F(TickTest, RemotePlayersAreVisitedInAscendingIdOrderUnderTheirSelection) {
  give_local_pawn();
  // Created out of order on purpose, so the ascending result cannot come from the order of
  // creation.
  for (std::uint32_t id : {30U, 4U, 17U}) remote(id, true);
  std::vector<std::uint32_t> visited;
  KvoNativeMod* m = mod.get();
  mod->core.tick.trace.probe = [m, &visited](const char* s) {
    if (std::string(s) == "remote_player") visited.push_back(m->core.selected_player_id);
  };
  tick();
  EXPECT_EQ(visited, (std::vector<std::uint32_t>{4, 17, 30}));
  EXPECT_EQ(mod->core.selected_context, nullptr);
}

// A player the server only named has nothing to present: it is not visited
// and adds nothing to the world policy's lists; a shot or a proxy of its own
// is something to present.
TEST_F(TickTest, APlayerWithNothingToShowCostsThePresentationNothing) {
  give_local_pawn();
  for (std::uint32_t id = 100; id < 1100; ++id) remote(id, false);
  remote(2, false).remote_effects.effect_actor = game->spawn_player().pawn;
  // A shot id is enough to make the player worth a visit, even with no visual actor.
  remote(3, false).ranged_shots[5].shot_id = 77;
  remote(4, false).proxy.remoteProxy = game->spawn_player().pawn;
  remote(5, true);
  std::vector<std::uint32_t> visited;
  KvoNativeMod* m = mod.get();
  mod->core.tick.trace.probe = [m, &visited](const char* s) {
    if (std::string(s) == "remote_player") visited.push_back(m->core.selected_player_id);
  };
  tick();
  EXPECT_EQ(visited, (std::vector<std::uint32_t>{2, 3, 4, 5}));
  EXPECT_EQ(policy()->proxies, 8U);
  // Five holders for each of the four visited players, 20 in all. Player 3's shot has no actor and
  // adds none, and the thousand quiet players add none either.
  EXPECT_EQ(policy()->owned, 4U * 5);

  // A quiet player's slots change only under a server packet for it; after
  // one, they are read again.
  mod->find_player_context(100)->spell_projectiles[0].projectile_id = 9;
  visited.clear();
  tick();
  EXPECT_EQ(visited, (std::vector<std::uint32_t>{2, 3, 4, 5}));
  std::vector<std::uint8_t> delta(39, 0);
  // The literal contains a zero byte, so the length is given; a string copy would stop after five
  // bytes.
  std::memcpy(delta.data(), "TRVO\x23\x00\x0f", 7);
  // Names player 100, the one whose slot was written above, as the subject of the packet.
  delta[7] = 100;
  mod->net.playerId = 1;
  SnapshotCoalescer round;
  mod->dispatch_server_packet(delta, 1, true, round);
  // Drops whatever selection the dispatch left, so the tick starts with no player selected.
  mod->clear_player_context_selection();
  visited.clear();
  tick();
  EXPECT_EQ(visited, (std::vector<std::uint32_t>{2, 3, 4, 5, 100}));
}

// New players' proxies spawn two per loop, the waiting ones in turn: a flood
// of new players never makes one tick spawn them all.
TEST_F(TickTest, ProxiesOfNewPlayersSpawnTwoPerTickInTurn) {
  give_local_pawn();
  for (std::uint32_t id = 1; id <= 5; ++id) remote(id, true);
  const auto attempts = [&] {
    std::vector<std::uint32_t> out;
    for (std::uint32_t id = 1; id <= 5; ++id) out.push_back(mod->find_player_context(id)->proxy_state.spawn_attempts);
    return out;
  };
  tick();
  EXPECT_EQ(attempts(), (std::vector<std::uint32_t>{1, 1, 0, 0, 0}));
  tick();
  tick();
  // Five players at two per tick take three ticks: 1 and 2, then 3 and 4, then 5. Were the first
  // two retried before the others had a turn, this would read 3, 3, 0, 0, 0.
  EXPECT_EQ(attempts(), (std::vector<std::uint32_t>{1, 1, 1, 1, 1}));
}

TEST_F(TickTest, AnimationPassRunsOnlyForEnetAndRequestedContexts) {
  give_local_pawn();
  mod->core.options.transport = "enet";
  remote(2, true).anim_feed.animationPassRequested = 1;
  remote(5, true);
  const Trace t = tick();
  const Trace expected = {"remote_player", "run_remote_animation_pass", "remote_player"};
  // Looks for the three steps side by side, which places player 2's pass after its own
  // presentation and before player 5 is visited.
  auto at = std::search(t.begin(), t.end(), expected.begin(), expected.end());
  EXPECT_NE(at, t.end());
  EXPECT_EQ(mod->find_player_context(2)->animation_pass.passes, 1U);
  EXPECT_FALSE(mod->core.tick.animation_pass_running);
}

TEST_F(TickTest, ActorTickModeWithLivePawnPollsWhileAContextIsUnpresentedAndFallsBack) {
  give_local_pawn();
  enter_actor_tick_mode();
  remote(1, true);
  remote(3, false);
  // The actor tick has not reached the pawn yet: the tick runs the pass itself.
  // Player 3 has sent no snapshot: nothing to place or present yet. A new mod
  // still owes its reliable snapshots, so the poll tries one.
  const Trace expected = join({kHead, kSignals, kLocal,
                               {"session_poll", "send_movement_snapshot", "update_remote_proxy", "actor_tick_fallback", "actor_tick_pass",
                                "actor_tick_update_remote_proxy"},
                               kTail, {"remote_player"}, kEnd});
  // Player 1's proxy is updated twice, once by the poll and once by the fallback pass, under
  // different step names. Player 3 appears in neither.
  EXPECT_EQ(tick(), expected);
  EXPECT_EQ(mod->core.tick.engineTickPolls, 1U);
  EXPECT_EQ(mod->core.tick.engineTickProxyUpdates, 1U);
  EXPECT_EQ(mod->core.tick.engineTickFallbacks, 1U);
  // The fallback stamps the current frame just as a real actor tick would, so the pass counts as
  // done for it.
  EXPECT_EQ(mod->core.tick.last_actor_tick_frame, static_cast<std::int64_t>(mod->core.update_counter.load()));
  // The actor tick reached the pawn in this frame: no fallback in the next one.
  mod->core.tick.last_actor_tick_frame = static_cast<std::int64_t>(mod->core.update_counter.load()) + 1;
  // The stamp was set one ahead of the counter, so the coming tick finds its own frame already
  // served.
  const Trace next = tick();
  EXPECT_EQ(std::count(next.begin(), next.end(), "actor_tick_fallback"), 0);
  // Every player heard from and shown: a presentation nothing confirmed still
  // keeps the poll going.
  for (std::uint32_t id : {1U, 3U}) {
    PlayerContext& c = remote(id, true);
    c.proxy.remoteProxy = game->spawn_player().pawn;
    c.proxy.visualReady = 1;
  }
  // Earlier ticks have polled as well, so the checks below compare against this count and not
  // against zero.
  const auto polls = mod->core.tick.engineTickPolls;
  tick();
  EXPECT_EQ(mod->core.tick.engineTickPolls, polls + 1);
  // Once both are shown and confirmed the poll stops.
  for (std::uint32_t id : {1U, 3U}) {
    PlayerContext& c = *mod->find_player_context(id);
    c.proxy.remoteProxy = game->spawn_player().pawn;
    c.proxy.visualReady = 1;
    // The proxy and visualReady were already set in the round before, so this flag is the
    // condition that ends the polling.
    c.presentation.presentationConfirmed = 1;
  }
  const Trace quiet = tick();
  EXPECT_EQ(std::count(quiet.begin(), quiet.end(), "session_poll"), 0);
  EXPECT_EQ(mod->core.tick.engineTickPolls, polls + 1);
}

TEST_F(TickTest, ActorTickModeWithFileTransportNeverPollsOrRunsThePass) {
  give_local_pawn();
  // Sets the flag directly, without enter_actor_tick_mode, so the transport stays at the fixture's
  // default.
  mod->core.hooks.actor_tick = true;
  remote(1, true);
  EXPECT_EQ(tick(), join({kHead, kSignals, kLocal, kTail, {"remote_player"}, kEnd}));
}

TEST_F(TickTest, ActorTickModeWithoutPawnSearchesEveryFifthTick) {
  enter_actor_tick_mode();
  int searches = 0;
  for (int i = 0; i < 10; ++i) {
    const Trace t = tick();
    searches += static_cast<int>(std::count(t.begin(), t.end(), "find_local_player_actor"));
  }
  // The search depends on tick_count reaching a multiple of five, which happens twice in ten
  // ticks.
  EXPECT_EQ(searches, 2);
  // A pawn found there is kept and gameplay begins.
  player = game->spawn_player();
  while (mod->core.tick.tick_count % 5 != 4) tick();
  // The loop stops at a remainder of 4, so this is the tick that searches. From a count of 10 it
  // runs four ticks to 14, and this one is the 15th.
  tick();
  EXPECT_EQ(mod->core.local_pawn, player.pawn);
  EXPECT_EQ(mod->core.lifecycle_phase, 4U);
  EXPECT_TRUE(has_log(u"game-thread world ownership reacquired local pawn after travel"));
}

TEST_F(TickTest, APawnThatIsNoLongerPossessedIsDroppedBeforeUse) {
  give_local_pawn();
  // The mod's cached pointer is left as it was, so the tick has to find out by itself that the
  // pawn is gone.
  RC::Unreal::StandIn::DestroyActor(player.pawn);
  const Trace t = tick();
  // Directly after the five kHead steps, and so ahead of the steps that work on the pawn.
  EXPECT_EQ(t[5], "invalidate_local_pawn");
  EXPECT_EQ(mod->core.local_pawn, nullptr);
  EXPECT_EQ(std::count(t.begin(), t.end(), "update_local_authority"), 0);
}

TEST_F(TickTest, JoinRetryIsArmedOnlyWhileARemoteJoinIsIncomplete) {
  remote(4, true);
  tick();
  EXPECT_TRUE(mod->net.join_retry_armed);
  // With all three marks set the join counts as complete, so the next tick disarms the retry and
  // takes the attempts from 3 back to 0.
  mod->net.player_join_records[4] = PlayerJoinRecord{true, true, true};
  mod->net.join_retry_attempts = 3;
  tick();
  EXPECT_FALSE(mod->net.join_retry_armed);
  EXPECT_EQ(mod->net.join_retry_attempts, 0U);
  // A departed player or the local player's own id never count.
  mod->net.player_join_records.clear();
  // Clearing the records made player 4 incomplete again, so each check that follows rests on one
  // exclusion alone: first departed, then being the local player.
  mod->net.departed_player_ids.insert(4);
  EXPECT_FALSE(mod->has_incomplete_remote_join());
  mod->net.departed_player_ids.clear();
  mod->net.playerId = 4;
  EXPECT_FALSE(mod->has_incomplete_remote_join());
}

// A fault inside the world policy's tick shows in the crash log as its breadcrumb
// with no "returned" after it.
TEST_F(TickTest, TheWorldPolicyTickIsBracketedByBreadcrumbs) {
  reset_breadcrumbs_for_testing();
  tick();
  const std::int32_t written = breadcrumb_write_counter();
  // Stops the test here, because the lookups below step back two entries from the counter and
  // would go below zero.
  ASSERT_GE(written, 2);
  const BreadcrumbEntry& policy_tick = breadcrumb_slot(breadcrumb_slot_for(written - 2));
  EXPECT_STREQ(policy_tick.op.load(), "world-policy-tick");
  EXPECT_EQ(policy_tick.primary.load(), 0U);
  EXPECT_EQ(policy_tick.secondary.load(), 0U);
  EXPECT_EQ(policy_tick.player.load(), 0U);
  EXPECT_STREQ(breadcrumb_slot(breadcrumb_slot_for(written - 1)).op.load(), "returned");
}

TEST_F(TickTest, CameraRigActorIsExemptedOncePerDistinctActor) {
  // Made-up addresses used only for their identity. No actor lives there, so nothing the tick
  // reaches may dereference them.
  auto* a = reinterpret_cast<RC::Unreal::AActor*>(0x100);
  auto* b = reinterpret_cast<RC::Unreal::AActor*>(0x200);
  camera()->rig = a;
  tick();
  tick();
  camera()->rig = b;
  tick();
  camera()->rig = nullptr;
  tick();
  camera()->rig = b;
  tick();
  // The rigs seen are a, a, b, null, b: one exemption for a, one for b, and one more for b after
  // the null. The tick compares with the previous rig only, and a null makes it forget that one.
  EXPECT_EQ(policy()->exempted, 3);
}

TEST_F(TickTest, WarmupStepsOnceEvery250MsAfterTheMainMapAndCompletes) {
  give_local_pawn();
  tick();
  // The first step is taken at once; the 250 ms wait applies from the second on.
  EXPECT_EQ(mod->core.tick.warmup_step, 1U);
  clock.advance_ms(249);
  tick();
  EXPECT_EQ(mod->core.tick.warmup_step, 1U) << "too soon for the next step";
  clock.advance_ms(1);
  tick();
  EXPECT_EQ(mod->core.tick.warmup_step, 2U);
  // The last of these ticks comes 1100 ms after step two, so at one step per 250 ms the warm-up
  // has room for at most four more.
  for (int i = 0; i < 12; ++i) {
    tick();
    clock.advance_ms(100);
  }
  EXPECT_TRUE(mod->core.tick.warmup_complete);
  EXPECT_TRUE(has_log(u"remote presentation warm-up complete"));
  const auto& bow = mod->combat.ranged_visuals;
  // Either the class was found or a time for the next lookup was set; both prove that a lookup
  // took place.
  EXPECT_TRUE(bow.bow_visual_class.object != nullptr || bow.bow_class_registry_next_ms != 0)
      << "the remote bow's class was looked for before the first shot needs it";
}

TEST_F(TickTest, WarmupOffNeverRuns) {
  give_local_pawn();
  mod->core.options.remote_warmup = false;
  for (int i = 0; i < 12; ++i) {
    tick();
    // More than the 250 ms between steps, so each tick would be due one and only the option holds
    // the count at 0.
    clock.advance_ms(300);
  }
  EXPECT_EQ(mod->core.tick.warmup_step, 0U);
}

// Any step that throws or faults ends that tick only.
TEST_F(TickTest, AThrowingOrFaultingStepEndsOnlyThatTick) {
  give_local_pawn();
  // Needed for run_remote_animation_pass, one of the steps below, to occur at all.
  mod->core.options.transport = "enet";
  remote(2, true).anim_feed.animationPassRequested = 1;
  const char* steps[] = {"update_work_prop_attachments", "ensure_runtime_ready", "network_tick",
                         "send_gameplay_ready_signal", "update_local_authority", "run_remote_animation_pass",
                         "camera_rig", "world_policy_tick"};
  for (const char* step : steps) {
    // A machine fault and a C++ exception reach the tick by different routes, so each step is made
    // to fail both ways.
    for (bool fault : {false, true}) {
      SCOPED_TRACE(std::string(step) + (fault ? " faults" : " throws"));
      remote(2, true).anim_feed.animationPassRequested = 1;  // a finished pass clears its request
      const int ticks_before = policy()->ticks;
      mod->core.tick.trace.probe = [step, fault](const char* s) {
        if (std::string(s) != step) return;
        if (fault) Platform::raise_machine_fault(Platform::kExceptionAccessViolation, 0x10);
        throw std::runtime_error("step failed");
      };
      const Trace t = tick();
      ASSERT_FALSE(t.empty());
      // A step is recorded before the probe is called, so the failing one is the last name in the
      // trace.
      EXPECT_EQ(t.back(), step);
      EXPECT_FALSE(mod->core.tick.in_tick);
      EXPECT_FALSE(mod->core.tick.animation_pass_running);
      EXPECT_EQ(mod->core.selected_context, nullptr);
      // Holds even when world_policy_tick is the failing step, since the probe fails before the
      // policy itself is ticked.
      EXPECT_EQ(policy()->ticks, ticks_before);
      // Left in place, the probe would end the next tick at the same step.
      mod->core.tick.trace.probe = nullptr;
      const Trace next = tick();
      // Reaching the last step also proves that in_tick was released; a flag left set would have
      // refused this tick.
      EXPECT_EQ(next.back(), "world_policy_tick");
    }
  }
  EXPECT_TRUE(has_log(u"engine post-tick GameThread update failed"));
}

TEST_F(TickTest, AThrowingActorTickPassClearsItsFlag) {
  give_local_pawn();
  enter_actor_tick_mode();
  mod->core.tick.trace.probe = [](const char* s) {
    if (std::string(s) == "actor_tick_pass") throw std::runtime_error("pass failed");
  };
  // Called directly, not through tick(). Nothing in the test catches the exception, so the pass
  // itself has to stop and log it.
  mod->run_actor_tick_pass(player.pawn, 0.016F);
  EXPECT_FALSE(mod->core.tick.actor_tick_pass_running);
  EXPECT_TRUE(has_log(u"actor tick proxy update failed"));
}

}  // namespace
}  // namespace Brask::Testing
