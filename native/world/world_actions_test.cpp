#include <functional>
#include <stdexcept>
#include "native/world/world_reflection.h"
#include "native/world/world_test_fixture.h"

namespace Brask::Testing {
namespace {

using P = MultiplayerWorldPolicy;

class ActionsTest : public WorldPolicyTest {
 protected:
  // Both flags start out true, so a guard that clears them shows up as a change to false, and a
  // flag still true afterwards shows that nothing was written.
  UObject* pds() {
    UObject* o = make(host_->persistent_data_subsystem, u"PersistentData");
    set_bool(o, u"bAllowSaveLoad", true);
    set_bool(o, u"m_IsAutosaveAllowedInCurrentMap", true);
    return o;
  }
  // The write goes through the bool property, not through a raw byte, so it holds for packed flags
  // as well. The cast result is used directly: the name must belong to a bool property somewhere
  // in the object's class chain.
  static void set_bool(UObject* o, const char16_t* name, bool v) {
    CastField<FBoolProperty>(o->GetPropertyByNameInChain(name))->SetPropertyValueInContainer(o, v);
  }
  static bool get_bool(UObject* o, const char16_t* name) {
    return CastField<FBoolProperty>(o->GetPropertyByNameInChain(name))->GetPropertyValueInContainer(o);
  }
  // Searching backwards from position 0 can match only at the start of a line, so this is a prefix
  // test. With no sweep logged the result is an empty string, and a search in it for the guard
  // text then fails the test.
  std::string initial_sweep_line() const {
    for (const std::string& l : audit_lines())
      if (l.rfind("initial sweep complete", 0) == 0) return l;
    return {};
  }
};

// Three outcomes of one tick. With persistent data the flags go to false and the item is removed;
// without it the guard is blocked and the removal waits in the queue; in a dry run both are
// reported and counted while flags and actor stay as they were.
TEST_F(ActionsTest, SaveGuardAppliedBlockedAndDryRun) {
  struct Case {
    bool with_pds, dry;
    const char* guard;
    // Compared only where a persistent data object exists, so the value in the blocked case is
    // never looked at.
    bool flags_after;
    std::uint64_t removed;
  };
  for (const Case c : {Case{true, false, "applied", false, 1}, Case{false, false, "BLOCKED", true, 0},
                       Case{true, true, "applied", true, 1}}) {
    // The expected counts are absolute, so each case has to start from fresh counters and empty
    // queues.
    rebuild();
    UObject* p = c.with_pds ? pds() : nullptr;
    AActor* item = spawn(host_->item_visual_world, u"Sword");
    WorldPolicyOptions o;
    o.dryRun = c.dry ? 1 : 0;
    configure(o);
    tick();
    const std::string line = initial_sweep_line();
    // The text that follows in the line is part of the search, which pins the guard value at both
    // ends: a longer word beginning with the expected one would not match.
    EXPECT_NE(line.find(std::string(" saveGuard=") + c.guard + " pendingActions="), std::string::npos) << line;
    if (p != nullptr) {
      EXPECT_EQ(get_bool(p, u"bAllowSaveLoad"), c.flags_after);
      EXPECT_EQ(get_bool(p, u"m_IsAutosaveAllowedInCurrentMap"), c.flags_after);
    }
    EXPECT_EQ(count(P::worldItemsRemoved), c.removed);
    if (c.removed == 0) {
      EXPECT_EQ(policy_->actorActions.size(), 1U);  // queued, not carried out
    }
    if (c.dry) {
      EXPECT_TRUE(is_live_object(item));  // nothing changed in the world
      EXPECT_EQ(count(P::saveGuardsApplied), 0U);
      EXPECT_EQ(policy_->samples.size(), 2U);  // "dry-run" then "ok"
    }
  }
}

// Follows 30 queued items through three runs: 12 are removed under the first budget, none under a
// budget of 0, and 16 under the last. That leaves the 2 that are held back, since 12 + 16 + 2 =
// 30.
TEST_F(ActionsTest, BudgetLimitsActionsPerTickAndWaitingEntriesCostNothing) {
  pds();
  WorldPolicyOptions o;
  o.actorBudgetPerTick = 12;
  configure(o);
  std::vector<AActor*> items;
  for (int i = 0; i < 30; ++i) {
    // The names only have to differ. From i = 26 the character runs past 'Z' into the punctuation
    // after it, which does no harm here.
    const std::u16string name = u"Item" + std::u16string(1, static_cast<char16_t>(u'A' + i));
    items.push_back(spawn(host_->item_visual_world, name.c_str()));
  }
  // Set by hand in place of a tick, because a tick would sweep and work through the queue itself,
  // and the budgets below would no longer be the only thing that limits it.
  policy_->world = game_->world;
  policy_->resolve_swept_classes();
  // The third argument picks the queue: false puts the entry in actorActions, true in
  // priorityActions.
  for (AActor* a : items) policy_->queue_action(kWorldItem, a, false, false);
  // Two entries wait for a retry time: they are passed over without budget.
  policy_->actorActions[0].notBeforeMs = 1e12;
  policy_->actorActions[1].notBeforeMs = 1e12;
  // The two waiting entries stand at the front. If passing over them used up budget, only 10 items
  // would be removed here instead of 12.
  EXPECT_EQ(policy_->process_action_queue(policy_->actorActions, 12, policy_now_ms()), 12U);
  EXPECT_EQ(count(P::worldItemsRemoved), 12U);
  EXPECT_EQ(policy_->actorActions.size(), 18U);
  // A budget of 0 means no work at all; it is not read as "no limit".
  EXPECT_EQ(policy_->process_action_queue(policy_->actorActions, 0, policy_now_ms()), 0U);
  // The budget is larger than what is left, so the run has to end by itself once only waiting
  // entries remain, without going round them until the budget is used up.
  EXPECT_EQ(policy_->process_action_queue(policy_->actorActions, 64, policy_now_ms()), 16U);
  EXPECT_EQ(policy_->actorActions.size(), 2U);  // only the waiting ones are left; the round ends
}

// One first attempt and three retries make four failures. The gaps between the attempts grow by
// 200 ms each time: 0, then 200, then 400 later at 600, then 600 later at 1200.
TEST_F(ActionsTest, FailingActionIsRetriedThreeTimesThenExhausted) {
  configure();
  policy_->world = game_->world;
  policy_->resolve_swept_classes();
  // A quest whose "State" is not a byte: the write is refused every time.
  UClass* odd = ClassBuilder(u"/Script/Kvo", u"OddQuest", UObject::StaticClass()).prop<FIntProperty>(u"State");
  UObject* q = make(odd, u"Odd");
  *q->GetValuePtrByPropertyNameInChain<int32>(u"State") = 0x01020304;
  policy_->queue_action(kQuest, q, true, false);
  std::vector<double> tried;
  double now = 0;
  // Time is passed in, so nothing depends on the real clock. The limit of 20 steps, up to 1900 ms,
  // ends the loop even if the entry never leaves the queue.
  for (int step = 0; step < 20 && !policy_->priorityActions.empty(); ++step) {
    const std::uint64_t failed = count(P::actionsFailed);
    policy_->process_action_queue(policy_->priorityActions, 256, now);
    // A time is noted only when the failure count moved, so passes in which the entry was still
    // waiting leave no mark.
    if (count(P::actionsFailed) != failed) tried.push_back(now);
    now += 100;
  }
  EXPECT_EQ(tried, (std::vector<double>{0, 200, 600, 1200}));
  EXPECT_EQ(count(P::actionsFailed), 4U);
  EXPECT_EQ(count(P::actionRetriesQueued), 3U);
  EXPECT_EQ(count(P::actionRetriesExhausted), 1U);
  ASSERT_EQ(policy_->samples.size(), 1U);
  EXPECT_NE(policy_->samples[0].find(u"\"result\":\"retry-exhausted\""), std::u16string::npos);
  // No byte of the stored value is zero, so even a one-byte write of state 0 into the wider member
  // would show up here.
  EXPECT_EQ(*q->GetValuePtrByPropertyNameInChain<int32>(u"State"), 0x01020304);  // untouched
  // Given up on, not forgotten as queued: seen again, it is queued again.
  EXPECT_TRUE(policy_->queue_action(kQuest, q, true, false));
  EXPECT_EQ(policy_->priorityActions.size(), 1U);
}

// Category 42 lies outside the nine that category_name knows. The dry run has to refuse it as
// well, since it would otherwise report success for an action that no real run could carry out.
TEST_F(ActionsTest, UnknownCategoryFails) {
  configure();
  policy_->world = game_->world;
  AActor* a = spawn(host_->item_visual_world, u"X");
  EXPECT_FALSE(policy_->execute_action(PolicyAction{42, a, 0, 0, 0}));
  WorldPolicyOptions dry;
  dry.dryRun = 1;
  configure(dry);
  EXPECT_FALSE(policy_->execute_action(PolicyAction{42, a, 0, 0, 0}));
}

// Hiding and destroying are tried apart: either one taking effect removes the actor from play.
TEST_F(ActionsTest, ARemovalWhoseHideOrDestroyFaultsStillCounts) {
  configure();
  struct Case {
    const char16_t* faulting;
    const char16_t* flag;  // the call's one parameter, if any
    bool live_after;
  };
  const Case cases[] = {
      {u"K2_DestroyActor", nullptr, true},               // hidden, left standing
      {u"SetActorHiddenInGame", u"bNewHidden", false},  // destroyed though the hide faulted
  };
  int n = 0;
  for (const Case& c : cases) {
    // Each case needs a class of its own, because the faulting function is attached to the class.
    // The increment happens here, so the failure messages below number the cases from 1.
    const std::u16string name = u"FaultyItem" + std::u16string(1, static_cast<char16_t>(u'a' + n++));
    FunctionSpec spec;
    if (c.flag != nullptr) spec.bool_param(c.flag);
    // Only the named function is replaced. The other one is inherited from the item class and
    // works, which is what separates "hidden but alive" from "destroyed though not hidden".
    UClass* cls = ClassBuilder(u"/Script/Kvo", name.c_str(), host_->item_visual_world)
                      .function(c.faulting, spec, [](Call&) { throw std::runtime_error("engine fault"); });
    AActor* a = spawn(cls, name.c_str());
    // There is no rebuild between these cases, so the counter is compared with its value just
    // before the call.
    const std::uint64_t before = count(P::worldItemsRemoved);
    EXPECT_TRUE(policy_->execute_action(PolicyAction{kWorldItem, a, 0, 0, 0})) << n;
    EXPECT_EQ(count(P::worldItemsRemoved), before + 1) << n;
    EXPECT_EQ(is_live_object(a), c.live_after) << n;
  }
}

// The call returns true although the actor is left standing: a protected actor counts as dealt
// with, not as a failure, and shows up in its own counter and sample.
TEST_F(ActionsTest, ExemptActorGivenToRemovalIsProtected) {
  configure();
  AActor* a = spawn(host_->item_visual_world, u"Mine");
  policy_->exempt_object(a);
  EXPECT_TRUE(policy_->remove_actor(a, kWorldItem));
  EXPECT_EQ(count(P::protectedSkipped), 1U);
  EXPECT_NE(policy_->samples.at(0).find(u"\"result\":\"protected\""), std::u16string::npos);
  EXPECT_TRUE(is_live_object(a));
}

// Whichever pass applies the guard (a sweep finding the persistent data, or
// the periodic guard), what waited for it is hidden at once, and only once.
TEST_F(ActionsTest, ActorQueuedBeforeTheGuardIsQuarantinedWhenItIsApplied) {
  // The functions look up the policy and the host when they are called, not when the table is
  // built, so they act on the fixture that the rebuild in the loop has just made.
  const struct {
    const char* name;
    std::function<void()> apply;
  } ways[] = {
      {"reconciliation sweep", [&] {
         pds();
         policy_->run_reconciliation_sweep(0);  // finds the subsystem
       }},
      {"periodic guard", [&] {
         policy_->classify_world_object(pds(), false);  // known now, as a BeginPlay would make it
         // Handing over a later time makes the guard due without moving the test clock.
         policy_->run_periodic_guards(policy_now_ms() + 150);
       }},
  };
  for (const auto& w : ways) {
    SCOPED_TRACE(w.name);
    rebuild();
    configure();
    tick();  // no persistent data yet: blocked
    ASSERT_FALSE(policy_->saveGuardApplied);
    AActor* item = spawn(host_->item_visual_world, u"Waiting");
    policy_->classify_world_object(item, false);
    // While the guard is blocked the item is only queued. Hiding it must wait for the guard, so
    // the count has to be 0 at this point for the later 1 to mean anything.
    EXPECT_EQ(count(P::pendingActorsQuarantined), 0U);
    w.apply();
    EXPECT_TRUE(policy_->saveGuardApplied);
    EXPECT_EQ(count(P::pendingActorsQuarantined), 1U);
    EXPECT_TRUE(is_live_object(item));  // hidden now, destroyed when its action runs
    EXPECT_EQ(World::read_bool_member(item, u"bHidden"), std::optional<bool>(true));
    EXPECT_EQ(World::read_bool_member(item, u"bActorEnableCollision"), std::optional<bool>(false));
    EXPECT_FALSE(item->ActorState.TickEnabled);  // its own logic runs no more
    policy_->run_periodic_guards(policy_now_ms() + 2000);
    EXPECT_EQ(count(P::pendingActorsQuarantined), 1U);
    clock_.advance_ms(200);
    tick();
    EXPECT_EQ(count(P::worldItemsRemoved), 1U);
    EXPECT_FALSE(is_live_object(item));
  }
}

// What the policy remembers of an object ends with it: a later object built in
// a collected one's memory is treated as new, never as the one it replaced.
TEST_F(ActionsTest, AnObjectInACollectedOnesMemoryIsNotTakenForIt) {
  // Reuse has to be on from the collection until the new object is made, and off again afterwards
  // so that later objects get memory of their own. The address check guards the test itself: at
  // any other address the case would pass without proving anything.
  auto in_old_memory = [&](UObject* old, UClass* cls, const char16_t* name, UObject* outer = nullptr) {
    StandIn::ReuseCollectedMemory(true);
    StandIn::MarkAsGarbage(old);  // no EndPlay: objects that are not actors have none
    StandIn::CollectGarbage();
    UObject* fresh = make(cls, name, outer);
    StandIn::ReuseCollectedMemory(false);
    EXPECT_EQ(static_cast<void*>(fresh), static_cast<void*>(old));
    return fresh;
  };
  auto state_of = [](UObject* q) { return *q->GetValuePtrByPropertyNameInChain<uint8>(u"State"); };
  // The time lies far ahead, so an entry that is left alone was refused for what it is and not
  // because it was not due yet.
  auto run_queue = [&] { policy_->process_action_queue(policy_->priorityActions, 64, policy_now_ms() + 1e6); };
  const struct {
    const char* name;
    std::function<void()> run;
  } cases[] = {
      {"completed quest", [&] {
         UObject* done = make(host_->quest, u"Done");
         policy_->classify_world_object(done, false);
         run_queue();
         // If the finished quest were remembered by address alone, the new one would be passed
         // over: its state would stay 3 and the counter would stop at 1.
         UObject* fresh = in_old_memory(done, host_->quest, u"Fresh");
         *fresh->GetValuePtrByPropertyNameInChain<uint8>(u"State") = 3;
         policy_->classify_world_object(fresh, false);
         run_queue();
         EXPECT_EQ(state_of(fresh), 0);  // disabled as any new quest is
         EXPECT_EQ(count(P::questsDisabled), 2U);
       }},
      {"queued quest", [&] {
         UObject* queued = make(host_->quest, u"Queued");
         policy_->classify_world_object(queued, false);
         UWorld* other = StandIn::CreateWorld(u"/Game/Maps/Other", u"Other");
         // The new quest lives in another world and is never classified, so the stale queue entry
         // is the only thing that could still change its state.
         UObject* elsewhere = in_old_memory(queued, host_->quest, u"Elsewhere", other->PersistentLevel);
         *elsewhere->GetValuePtrByPropertyNameInChain<uint8>(u"State") = 3;
         run_queue();
         EXPECT_EQ(state_of(elsewhere), 3);  // the collected quest's action is not run on it
         EXPECT_EQ(count(P::questsDisabled), 0U);
       }},
      {"flagged npc state", [&] {
         // Set by hand because classification writes the removal flag only once the save guard is
         // applied.
         policy_->saveGuardApplied = 1;
         UObject* flagged = make(host_->npc_state, u"Flagged");
         policy_->classify_world_object(flagged, false);
         ASSERT_TRUE(get_bool(flagged, u"bRemovedFromWorld"));
         UObject* fresh = in_old_memory(flagged, host_->npc_state, u"Fresh");
         policy_->classify_world_object(fresh, false);
         EXPECT_TRUE(get_bool(fresh, u"bRemovedFromWorld"));
         // A count of 2 shows that the second flag was written for the new object and was not
         // simply left over in the reused memory.
         EXPECT_EQ(count(P::npcStatesFlagged), 2U);
       }},
      {"save-guarded subsystem", [&] {
         UObject* guarded = pds();
         policy_->remember_object_ref(policy_->persistentDataSubsystems, guarded);
         ASSERT_TRUE(policy_->apply_save_guard());
         UObject* fresh = in_old_memory(guarded, host_->persistent_data_subsystem, u"PersistentData");
         // The flag is raised again so that a false value below can only come from the second
         // application of the guard.
         set_bool(fresh, u"bAllowSaveLoad", true);
         policy_->remember_object_ref(policy_->persistentDataSubsystems, fresh);
         ASSERT_TRUE(policy_->apply_save_guard());
         EXPECT_FALSE(get_bool(fresh, u"bAllowSaveLoad"));
         EXPECT_EQ(count(P::saveGuardsApplied), 2U);
       }},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    rebuild();
    configure();
    // Classification ignores objects while no world is set, and the class mask has no bits for
    // classes that are not resolved, so both must be in place before a case runs.
    policy_->world = game_->world;
    policy_->resolve_swept_classes();
    k.run();
  }
}

// Both list entries name the same object, so the second must find it queued already. The manager
// itself is remembered for later guard passes and gets no action of its own.
TEST_F(ActionsTest, SpawningManagerListingARequestTwiceQueuesItOnce) {
  configure();
  policy_->world = game_->world;
  policy_->resolve_swept_classes();
  AActor* manager = spawn(host_->spawning_manager, u"Manager");
  UObject* request = make(host_->spawning_request, u"Request");
  WorldHost::push_objects(manager, u"m_SpawningRequests", {request, request});
  policy_->classify_world_object(manager, false);
  ASSERT_EQ(policy_->priorityActions.size(), 1U);
  EXPECT_EQ(policy_->priorityActions[0].object, request);
  EXPECT_EQ(policy_->spawningManagers.size(), 1U);
}

// Requests a manager lists later are taken by the spawner guard, which comes round every 750 ms.
TEST_F(ActionsTest, ARequestListedLaterIsTakenByTheNextSpawnerGuard) {
  configure();
  tick();
  policy_->saveGuardApplied = 1;
  AActor* manager = spawn(host_->spawning_manager, u"Manager");
  // The manager is classified while its list is still empty, so it is remembered but queues
  // nothing. Only a later look at the remembered manager can find the request.
  policy_->classify_world_object(manager, false);
  ASSERT_EQ(policy_->spawningManagers.size(), 1U);
  UObject* request = make(host_->spawning_request, u"Late");
  WorldHost::push_objects(manager, u"m_SpawningRequests", {request});
  const WeakObjectHandle handle = to_weak_object_handle(request);
  clock_.advance_ms(800);
  tick();
  // After the tick the request may still be queued or may already be carried out. Both show that
  // it was taken, and the test does not fix which.
  EXPECT_TRUE(policy_->queuedObjects.contains(handle) || policy_->completedObjects.contains(handle));
}

TEST_F(ActionsTest, ExecutorClearsListsAndReferences) {
  configure();
  policy_->world = game_->world;
  policy_->resolve_swept_classes();
  // The request serves as its own item definition: any live object will do as a value that is not
  // null and must be cleared.
  UObject* request = make(host_->spawning_request, u"Req");
  *request->GetValuePtrByPropertyNameInChain<UObject*>(u"m_ItemDefinition") = request;
  EXPECT_TRUE(policy_->execute_action(PolicyAction{kSpawnRequest, request, 1, 0, 0}));
  EXPECT_EQ(*request->GetValuePtrByPropertyNameInChain<UObject*>(u"m_ItemDefinition"), nullptr);
  AActor* point = spawn(host_->world_point_script, u"Point");
  WorldHost::push_names(point, u"m_CreaturesToSpawn", {u"Wolf", u"Bear"});
  WorldHost::push_objects(point, u"m_ItemsToDeInstantiate", {point});
  EXPECT_TRUE(policy_->execute_action(PolicyAction{kWorldPoint, point, 1, 0, 0}));
  EXPECT_EQ(WorldHost::array_count(point, u"m_CreaturesToSpawn"), 0);
  EXPECT_EQ(WorldHost::array_count(point, u"m_ItemsToDeInstantiate"), 0);
  // The game fills an emptied list again: it must hold no capacity without memory.
  WorldHost::push_names(point, u"m_CreaturesToSpawn", {u"Boar"});
  EXPECT_EQ(WorldHost::array_count(point, u"m_CreaturesToSpawn"), 1);
  // Two separate actions are checked here: the subsystem's empties the list of ticking quests, the
  // quest's writes its state.
  UObject* subsystem = make(host_->quest_subsystem, u"Quests");
  UObject* quest = make(host_->quest, u"Q");
  *quest->GetValuePtrByPropertyNameInChain<uint8>(u"State") = 3;
  WorldHost::push_objects(subsystem, u"TickingQuestsWhenInStateRunning", {quest});
  EXPECT_TRUE(policy_->execute_action(PolicyAction{kQuestSubsystem, subsystem, 1, 0, 0}));
  EXPECT_EQ(WorldHost::array_count(subsystem, u"TickingQuestsWhenInStateRunning"), 0);
  EXPECT_TRUE(policy_->execute_action(PolicyAction{kQuest, quest, 1, 0, 0}));
  EXPECT_EQ(*quest->GetValuePtrByPropertyNameInChain<uint8>(u"State"), 0);
  // Four actions were executed, each of a different category, so the four counters together have
  // to come to 4.
  EXPECT_EQ(count(P::spawnRequestsDisabled) + count(P::worldPointsDisabled) + count(P::questSubsystemsDisabled) +
                count(P::questsDisabled),
            4U);
}

TEST_F(ActionsTest, AiSpawnSuppressionClearsBudgetAndTakesSpawnpoints) {
  configure();
  policy_->world = game_->world;
  policy_->resolve_swept_classes();
  AActor* settings = spawn(host_->world_settings, u"Settings");
  UObject* budget = make(host_->spawning_manager_config, u"Budget", settings);
  UObject* points = make(host_->spawnpoint_manager_config, u"Points", settings);
  *settings->GetValuePtrByPropertyNameInChain<UObject*>(u"SpawningManagerConfig") = budget;
  *settings->GetValuePtrByPropertyNameInChain<UObject*>(u"SpawnpointManagerConfig") = points;
  *budget->GetValuePtrByPropertyNameInChain<std::uint64_t>(u"m_AIBudget") = 40;
  *budget->GetValuePtrByPropertyNameInChain<float>(u"m_SpawnAreaRadius") = 2.5f;
  *budget->GetValuePtrByPropertyNameInChain<double>(u"m_NoSpawnAreaRadius") = 3.5;  // a double member
  *budget->GetValuePtrByPropertyNameInChain<float>(u"m_NoSpawnVisibleAreaRadius") = 4.5f;
  *budget->GetValuePtrByPropertyNameInChain<double>(u"m_UnpawnAreaRadius") = 5.5;
  // The same object three times over: the counter is about list entries, not distinct objects, and
  // has to reach 3.
  WorldHost::push_objects(points, u"m_AISpawnpointConfigs", {budget, budget, budget});
  EXPECT_TRUE(policy_->suppress_ai_spawn_budget(settings));
  EXPECT_EQ(*budget->GetValuePtrByPropertyNameInChain<std::uint64_t>(u"m_AIBudget"), 0U);
  EXPECT_EQ(policy_->aiBudgetBefore, 40U);
  // The radii are stored partly as float and partly as double and are read by the type each
  // property has. Values such as 2.5 and 4.5 are exact in both, so they can be compared without a
  // tolerance.
  EXPECT_EQ(policy_->spawnAreaRadius, 2.5);
  EXPECT_EQ(policy_->noSpawnAreaRadius, 3.5);
  EXPECT_EQ(policy_->noSpawnVisibleAreaRadius, 4.5);
  // Filled from the member named m_UnpawnAreaRadius. The lookup goes by that exact text, so
  // neither spelling can be changed on its own.
  EXPECT_EQ(policy_->unspawnAreaRadius, 5.5);
  EXPECT_EQ(count(P::aiSpawnpointEntriesCleared), 3U);
  EXPECT_EQ(WorldHost::array_count(points, u"m_AISpawnpointConfigs"), 0);
  EXPECT_EQ(policy_->configsTouched.size(), 2U);
  // Budget already 0: touched, not counted again.
  EXPECT_FALSE(policy_->suppress_ai_spawn_budget(settings));
  EXPECT_EQ(count(P::aiSpawnBudgetsCleared), 1U);
  // The audit line is compared as a whole, so its wording is fixed here along with its totals of
  // one budget, one array and three entries.
  bool logged = false;
  for (const std::string& l : audit_lines())
    logged |= l == "ai spawn sources suppressed budgets=1 spawnpointArrays=1 spawnpointEntries=3";
  EXPECT_TRUE(logged);
}

// World settings found by the sweep are held to a zero AI budget: the guard comes round every 750 ms.
TEST_F(ActionsTest, AnAiBudgetRaisedAgainIsClearedByTheNextGuard) {
  configure();
  tick();
  AActor* settings = spawn(host_->world_settings, u"Settings");
  UObject* budget = make(host_->spawning_manager_config, u"Budget", settings);
  *settings->GetValuePtrByPropertyNameInChain<UObject*>(u"SpawningManagerConfig") = budget;
  policy_->classify_world_object(settings, false);
  // Points straight into the config object, so the check after the tick sees what the guard wrote
  // there. The budget is raised after classification, which leaves the periodic guard to clear it.
  std::uint64_t* ai = budget->GetValuePtrByPropertyNameInChain<std::uint64_t>(u"m_AIBudget");
  *ai = 40;
  clock_.advance_ms(800);
  tick();
  EXPECT_EQ(*ai, 0U);
}

TEST_F(ActionsTest, NpcStatesSeenAfterTheGuardAreFlaggedAndStillDeferred) {
  pds();
  configure();
  for (const char16_t* n : {u"N1", u"N2", u"N3"}) make(host_->npc_state, n);
  tick();
  // Flagging must not stand in for the deferred removal. Classification looks up whether a state
  // is flagged before it writes the flag, so on first sight a state is both flagged and deferred.
  EXPECT_EQ(policy_->deferredNpcStateDestroys.size(), 3U);
  EXPECT_EQ(count(P::npcStatesFlagged), 3U);
  clock_.advance_ms(1100);
  tick();  // the reconciliation sweep sees them again: already flagged, not deferred twice
  EXPECT_EQ(count(P::reconciliationScans), 1U);
  EXPECT_EQ(policy_->deferredNpcStateDestroys.size(), 3U);
  EXPECT_EQ(count(P::npcStatesFlagged), 3U);
}

// With a delay of 1000 ms and two per tick, nothing moves at 500 ms, two states are acted on at
// 1100 ms, and the third follows in one of the six short ticks that lead up to 1700 ms.
TEST_F(ActionsTest, DeferredNpcStatesBecomeActionsAfterTheDelayInBatches) {
  WorldPolicyOptions o;
  o.dryRun = 1;
  o.npcStateDestroyDelayMs = 1000;
  o.npcStateDestroysPerTick = 2;
  configure(o);
  for (const char16_t* n : {u"N1", u"N2", u"N3"}) make(host_->npc_state, n);
  tick();
  EXPECT_EQ(policy_->deferredNpcStateDestroys.size(), 3U);
  clock_.advance_ms(500);
  tick();
  EXPECT_EQ(policy_->deferredNpcStateDestroys.size(), 3U);
  clock_.advance_ms(600);
  tick();
  EXPECT_EQ(count(P::npcStatesRemoved), 2U);  // counted, nothing written in a dry run
  for (int i = 0; i < 6; ++i) {
    clock_.advance_ms(100);
    tick();
  }
  // The reconciliation sweep sees them again; each is acted on once.
  EXPECT_EQ(count(P::npcStatesRemoved), 3U);
  // In a dry run classification never marks a state as flagged, so a later sweep defers it again.
  // That the count above still stops at 3 cannot come from the flag.
  EXPECT_EQ(count(P::npcStatesFlagged), 0U);
}

TEST_F(ActionsTest, ResolveRefRefusesAReusedSlot) {
  configure();
  policy_->world = game_->world;
  policy_->resolve_swept_classes();
  UObject* p = pds();
  policy_->remember_object_ref(policy_->persistentDataSubsystems, p);
  WorldObjectRef ref = policy_->persistentDataSubsystems[0];
  EXPECT_EQ(policy_->resolve_object_ref(ref, host_->persistent_data_subsystem), p);
  ref.serial = ref.serial + 1;  // a different generation of the slot
  // Index, class and object are still right, so the serial alone has to turn the reference down.
  EXPECT_EQ(policy_->resolve_object_ref(ref, host_->persistent_data_subsystem), nullptr);
}

TEST_F(ActionsTest, SlotLookupAndObjectDescription) {
  UObject* p = pds();
  const World::ObjectSlotLookup found = World::lookup_object_by_index(p->GetInternalIndex());
  EXPECT_TRUE(found.valid);
  EXPECT_EQ(found.object, p);
  EXPECT_GE(found.serial, 0);
  // One index lies below the table and one far beyond it. The serial -1 cannot be mistaken for a
  // real one, as a found slot reports 0 or more.
  for (std::int32_t bad : {-1, 1 << 30}) {
    const World::ObjectSlotLookup none = World::lookup_object_by_index(bad);
    EXPECT_FALSE(none.valid);
    EXPECT_EQ(none.object, nullptr);
    EXPECT_EQ(none.serial, -1);
  }
  EXPECT_EQ(World::describe_object(nullptr), u"<invalid>");
  EXPECT_EQ(World::describe_object(p), p->GetFullName());
  // U+00E9 takes two bytes in UTF-8, C3 A9. Text that cannot be converted gives an empty string,
  // not a partial or patched one.
  EXPECT_EQ(World::to_utf8(u"caf\u00e9"), "caf\xc3\xa9");
  EXPECT_EQ(World::to_utf8(std::u16string(1, static_cast<char16_t>(0xD800))), "");  // a lone surrogate
}

// Each refused call names a member of the wrong width or kind. The members hold values other than
// zero, so a write that went through in part would show when they are read back.
TEST_F(ActionsTest, TypedWritersRefuseMembersOfAnotherShape) {
  UClass* odd = ClassBuilder(u"/Script/Kvo", u"Odd", UObject::StaticClass())
                    .prop<FIntProperty>(u"Flag")
                    .prop<FInt16Property>(u"Small")
                    .object(u"Ref", UObject::StaticClass())
                    .weak_object(u"Weak", UObject::StaticClass())
                    .array(u"Ints", StandIn::MakeProperty(FIntProperty::StaticClass(), u"E"))
                    .prop<FDoubleProperty>(u"Budget")
                    .prop<FByteProperty>(u"Byte");
  UObject* o = StandIn::NewObject(odd, StandIn::GetPackage(u"/Game/T"), u"O");
  *o->GetValuePtrByPropertyNameInChain<int32>(u"Flag") = 0x11223344;
  *o->GetValuePtrByPropertyNameInChain<int16>(u"Small") = 0x5566;
  *o->GetValuePtrByPropertyNameInChain<UObject*>(u"Ref") = o;
  *o->GetValuePtrByPropertyNameInChain<double>(u"Budget") = 7.0;
  using namespace World;  // NOLINT
  EXPECT_FALSE(write_bool_member(o, u"Flag", true));
  EXPECT_FALSE(write_byte_member(o, u"Small", 0));
  EXPECT_FALSE(write_byte_member(o, u"Ref", 0));
  // A double is as wide as the integer to be written, so comparing sizes is not enough: the kind
  // of property has to decide.
  EXPECT_FALSE(write_u64_member(o, u"Budget", 0));
  EXPECT_FALSE(clear_object_property(o, u"Weak"));
  EXPECT_FALSE(clear_object_property(o, u"Flag"));
  EXPECT_FALSE(empty_array_property(o, u"Ints"));
  EXPECT_FALSE(empty_name_array_property(o, u"Ints"));
  EXPECT_FALSE(empty_array_property(o, u"Missing"));
  // The -1 says "not an array" and so stays apart from 0, the count of an array that is empty.
  EXPECT_EQ(take_array_count(o, u"Flag"), -1);
  EXPECT_EQ(*o->GetValuePtrByPropertyNameInChain<int32>(u"Flag"), 0x11223344);
  EXPECT_EQ(*o->GetValuePtrByPropertyNameInChain<int16>(u"Small"), 0x5566);
  EXPECT_EQ(*o->GetValuePtrByPropertyNameInChain<UObject*>(u"Ref"), o);
  EXPECT_EQ(*o->GetValuePtrByPropertyNameInChain<double>(u"Budget"), 7.0);
  EXPECT_TRUE(write_bool_member(o, u"Byte", true));  // a one-byte byte takes a bool
  EXPECT_EQ(*o->GetValuePtrByPropertyNameInChain<uint8>(u"Byte"), 1);
  EXPECT_TRUE(clear_object_property(o, u"Ref"));
  EXPECT_EQ(*o->GetValuePtrByPropertyNameInChain<UObject*>(u"Ref"), nullptr);
}

TEST_F(ActionsTest, TakeArrayCountKeepsTheAllocationAndDestroysTheElements) {
  UClass* holder = ClassBuilder(u"/Script/Kvo", u"Holder", UObject::StaticClass())
                       .array(u"Names", StandIn::MakeProperty(FStrProperty::StaticClass(), u"E"));
  UObject* o = StandIn::NewObject(holder, StandIn::GetPackage(u"/Game/T"), u"H");
  auto* p = CastField<FArrayProperty>(o->GetPropertyByNameInChain(u"Names"));
  auto* array = p->ContainerPtrToValuePtr<FScriptArray>(o);
  for (int i = 0; i < 5; ++i) {
    // Adding an element may move the array's memory, so the data pointer is read afresh in each
    // round and the element is reached by its index.
    const int32 at = p->AddValue(array);
    static_cast<FString*>(array->Data)[at] = FString(u"a longer text that needs its own allocation");
  }
  const int32 capacity = array->ArrayMax;
  EXPECT_EQ(World::take_array_count(o, u"Names"), 5);
  EXPECT_EQ(array->ArrayNum, 0);
  // Only the count drops to zero. The capacity stays, so the memory remains in place for the next
  // elements.
  EXPECT_EQ(array->ArrayMax, capacity);
  EXPECT_EQ(World::take_array_count(o, u"Names"), 0);
}

}  // namespace
}  // namespace Brask::Testing
