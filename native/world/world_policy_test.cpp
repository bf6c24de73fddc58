/*
 * Runs MultiplayerWorldPolicy against a canned game world and checks what it logs, reports,
 * queues, spares and forgets. The tests share a fixture that holds the policy, the world, the
 * player and a clock moved by hand. The usual path is configure, then tick, which arms the policy
 * for a live pawn, sweeps the world and fills the action queues. Many checks read or set the
 * policy's queues, handle sets and counters directly, so a change to those containers reaches
 * these tests too.
 */
#include <functional>
#include <nlohmann/json.hpp>

#include "native/world/world_test_fixture.h"

namespace Brask::Testing {
namespace {

using P = MultiplayerWorldPolicy;

// A budget of 0 is raised to 1, and one above the range is cut to 64 for actors or 4096 for
// properties; 12 and 256 pass unchanged. Each configure call adds one audit line, so lines[1]
// belongs to the second case, whose requested 100 and 5000 are logged as 64 and 4096.
TEST_F(WorldPolicyTest, ConfigureClampsBudgetsAndLogsTheClampedValues) {
  struct Case {
    std::uint32_t actor, property, want_actor, want_property;
  };
  for (const Case c : {Case{0, 0, 1, 1}, Case{100, 5000, 64, 4096}, Case{12, 256, 12, 256}}) {
    WorldPolicyOptions o;
    o.actorBudgetPerTick = c.actor;
    o.propertyBudgetPerTick = c.property;
    configure(o);
    EXPECT_EQ(policy_->options.actorBudgetPerTick, c.want_actor);
    EXPECT_EQ(policy_->options.propertyBudgetPerTick, c.want_property);
  }
  const auto lines = audit_lines();
  ASSERT_EQ(lines.size(), 3U);
  EXPECT_EQ(lines[1], "configured enabled=true dryRun=false actorBudget=64 propertyBudget=4096 destroyNpcStates=true");
}

TEST_F(WorldPolicyTest, ConfigureWithoutDirectoryWritesNothingButIsConfigured) {
  // The second argument withholds the output directory, so there is nowhere to put the log or the
  // report, yet the policy must still count as configured.
  configure({}, false);
  EXPECT_TRUE(policy_->configured);
  EXPECT_FALSE(std::filesystem::exists(out_.path / "world-policy-audit.log"));
  EXPECT_FALSE(std::filesystem::exists(out_.path / "world-policy-report.json"));
}

TEST_F(WorldPolicyTest, AuditLinesAreUtf8EachWithItsOwnLineEnd) {
  configure();
  policy_->write_audit_line(u"t\u00e9st \u6771");
  policy_->write_audit_line(u"");
  policy_->write_audit_line(u"next");
  // An object's or a level's name can carry anything: it cannot end the line.
  policy_->write_audit_line(u"a\r\nb\t\x7f\x1b[0m\u0085");
  const auto lines = audit_lines();
  // Four lines are written above; the fifth, lines[0], is the one that configure logged.
  ASSERT_EQ(lines.size(), 5U);
  EXPECT_EQ(lines[1], "t\xc3\xa9st \xe6\x9d\xb1");
  EXPECT_EQ(lines[2], "");
  EXPECT_EQ(lines[3], "next");
  // Carriage return, line feed, tab, 0x7f and escape each become one question mark, so the text
  // keeps its place on a single line. U+0085 is not replaced and stays as its two UTF-8 bytes.
  EXPECT_EQ(lines[4], "a??b???[0m\xc2\x85");
}

// Compares the whole text, so key order, indentation and the final newline are part of the check,
// and a new counter or field has to be added here in the same place. Optional numbers without a
// value print as null, while counters start at 0.
TEST_F(WorldPolicyTest, FreshReportMatchesTheGoldenText) {
  configure();
  const std::string golden =
      "{\n"
      "  \"schemaVersion\": 2,\n"
      "  \"enabled\": true,\n"
      "  \"dryRun\": false,\n"
      "  \"beginPlayHookActive\": false,\n"
      "  \"armed\": false,\n"
      "  \"initialSweepComplete\": false,\n"
      "  \"saveGuardApplied\": false,\n"
      "  \"pendingPriorityActions\": 0,\n"
      "  \"pendingActorActions\": 0,\n"
      "  \"pendingDeferredBeginPlay\": 0,\n"
      "  \"reconciliationSweepIndex\": 0,\n"
      "  \"nextReconciliationSweepMs\": 0,\n"
      "  \"trackedWorldObjects\": 0,\n"
      "  \"authoritativeWorldObjectStates\": 0,\n"
      "  \"counts\": {\n"
      "    \"scans\": 0,\n    \"reconciliationScans\": 0,\n    \"objectsScanned\": 0,\n"
      "    \"beginPlayObserved\": 0,\n    \"beginPlayDeferred\": 0,\n    \"deferredBeginPlayInspected\": 0,\n"
      "    \"protectedSkipped\": 0,\n    \"pendingActorsQuarantined\": 0,\n    \"fallbackNpcVisualsDetected\": 0,\n"
      "    \"fallbackWorldItemsDetected\": 0,\n    \"saveGuardsApplied\": 0,\n    \"aiSpawnSourcesSuppressed\": 0,\n"
      "    \"aiSpawnBudgetsCleared\": 0,\n    \"aiSpawnpointArraysCleared\": 0,\n    \"aiSpawnpointEntriesCleared\": 0,\n"
      "    \"spawnRequestsDisabled\": 0,\n    \"worldPointsDisabled\": 0,\n    \"questsDisabled\": 0,\n"
      "    \"questSubsystemsDisabled\": 0,\n    \"npcStatesFlagged\": 0,\n    \"npcStatesRemoved\": 0,\n"
      "    \"npcVisualsRemoved\": 0,\n    \"worldItemsRemoved\": 0,\n    \"containersRemoved\": 0,\n"
      "    \"ambientSpawnersRemoved\": 0,\n    \"usableObjectsPreserved\": 0,\n    \"worldObjectsRegistered\": 0,\n"
      "    \"worldObjectChangesObserved\": 0,\n    \"worldObjectStatesApplied\": 0,\n    \"actionsFailed\": 0,\n"
      "    \"actionRetriesQueued\": 0,\n    \"actionRetriesExhausted\": 0,\n    \"sourceReferencesPruned\": 0\n"
      "  },\n"
      "  \"destroyNpcStates\": true,\n"
      "  \"npcStateDestroyDelayMs\": 20000,\n"
      "  \"deferredNpcStateDestroys\": 0,\n"
      "  \"initialSweepDurationMs\": 0,\n"
      "  \"lastSweepDurationMs\": 0,\n"
      "  \"actorBudgetPerTick\": 12,\n"
      "  \"propertyBudgetPerTick\": 256,\n"
      "  \"npcSpawnState\": {\n"
      "    \"legend\": \"0 None, 1 SimulationOnly, 2 PreloadComplete, 3 WaitingForResourcesToLoad, 4 "
      "WaitingForLevelStreaming, 5 WaitingForMutable, 6 WaitingForNavigation, 7 WaitingForBudgetToSpawnActor, 8 "
      "SpawnedAndHiddenForOneFrame, 9 SpawnedAndVisible\",\n"
      "    \"firstSight\": [0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0],\n"
      "    \"latest\": [0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0],\n"
      "    \"forcedSignificanceMin\": null,\n"
      "    \"forcedSignificanceMax\": null\n"
      "  },\n"
      "  \"aiSpawnSuppression\": {\n"
      "    \"enabled\": true,\n"
      "    \"worldSettingsFound\": 0,\n"
      "    \"configsTouched\": 0,\n"
      "    \"aiBudgetBefore\": null,\n"
      "    \"spawnAreaRadius\": null,\n"
      "    \"noSpawnAreaRadius\": null,\n"
      "    \"noSpawnVisibleAreaRadius\": null,\n"
      "    \"unspawnAreaRadius\": null\n"
      "  },\n"
      "  \"classes\": {\n"
      "    \"persistentDataSubsystem\": false,\n    \"dravikWorldSettings\": false,\n"
      "    \"spawningRequest\": false,\n    \"worldPointScript\": false,\n    \"quest\": false,\n"
      "    \"npcState\": false,\n    \"aiAgentCharacter\": false,\n    \"ambientCharacter\": false,\n"
      "    \"itemVisualWorld\": false,\n    \"dataModuleContainer\": false\n"
      "  },\n"
      "  \"samples\": [\n"
      "  ]\n"
      "}\n";
  EXPECT_EQ(report(), golden);
}

// configure writes the report and starts the one-second wait. The first tick arms the policy at 0
// ms, but the file still says otherwise then and at 500 ms; the tick at exactly 1000 ms rewrites
// it. The file can therefore lag behind the policy's real state.
TEST_F(WorldPolicyTest, ReportIsRewrittenAtMostOncePerSecondUnlessForced) {
  configure();
  tick();  // arms and sweeps: the report was written by configure just now
  const std::string first = report();
  EXPECT_NE(first.find("\"armed\": false"), std::string::npos);
  clock_.advance_ms(500);
  tick();
  EXPECT_EQ(report(), first);
  clock_.advance_ms(500);
  tick();
  const auto doc = nlohmann::json::parse(report());
  EXPECT_TRUE(doc["armed"].get<bool>());
  EXPECT_TRUE(doc["initialSweepComplete"].get<bool>());
  EXPECT_TRUE(doc["classes"]["persistentDataSubsystem"].get<bool>());
  policy_->configure(policy_->options, dir());  // forced, though within a second
  EXPECT_NE(report().find("\"armed\": true"), std::string::npos);
}

TEST_F(WorldPolicyTest, HistogramAndOptionalNumberFormats) {
  std::array<std::uint32_t, 16> h{};
  EXPECT_EQ(histogram_json(h), u"[0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0]");
  EXPECT_EQ(optional_real_json(std::nullopt), u"null");
  EXPECT_EQ(optional_real_json(2.5), u"2.5");
  EXPECT_EQ(optional_real_json(1234567.0), u"1.23457e+06");
  // The quote and the backslash gain a backslash and the tab becomes a backslash and a t, while
  // 0x01 and 0x1f are dropped. The space after the 0x01 escape is needed, as the e would otherwise
  // be read as one more hex digit; it is the space seen in the result.
  EXPECT_EQ(escape_json_text(u"a\"b\\c\td\x01 e\x1f"), u"a\\\"b\\\\c\\td e");
}

TEST_F(WorldPolicyTest, ExemptObjectRemovesItsActionFromTheMiddleAndKeepsOrder) {
  configure();
  policy_->world = game_->world;
  policy_->resolve_swept_classes();
  AActor* a = spawn(host_->item_visual_world, u"A");
  AActor* b = spawn(host_->item_visual_world, u"B");
  AActor* c = spawn(host_->item_visual_world, u"C");
  for (AActor* x : {a, b, c}) policy_->queue_action(kWorldItem, x, false, false);
  // The action of b lies between the other two, so its removal must close the gap in order: a, b,
  // c becomes a, c. Its handle must leave queuedObjects as well, since that set has to agree with
  // the queues.
  policy_->exempt_object(b);
  ASSERT_EQ(policy_->actorActions.size(), 2U);
  EXPECT_EQ(policy_->actorActions[0].object, a);
  EXPECT_EQ(policy_->actorActions[1].object, c);
  EXPECT_FALSE(policy_->queuedObjects.contains(to_weak_object_handle(b)));
  EXPECT_TRUE(policy_->is_protected_object(b));
  policy_->exempt_object(nullptr);  // nothing
}

// An exemption follows the actor, not its address: once the actor is gone a
// new actor in its memory is not spared, whatever way the mod exempted it.
TEST_F(WorldPolicyTest, AnExemptionEndsWithItsActor) {
  configure();
  tick();
  const struct {
    const char* name;
    std::function<void(AActor*)> exempt;
  } ways[] = {
      // First, while nothing else is exempt: an owned actor alone is still spared.
      {"owned actor", [&](AActor* a) { policy_->tick(player_.pawn, {a}, {}, true); }},
      {"exempt_object", [&](AActor* a) { policy_->exempt_object(a); }},
      {"mod visual", [&](AActor* a) { policy_->tick(player_.pawn, {}, {a}, true); }},
  };
  for (const auto& w : ways) {
    AActor* proxy = spawn(host_->item_visual_world, u"Proxy");
    w.exempt(proxy);
    EXPECT_TRUE(policy_->is_protected_object(proxy)) << w.name;
    // With reuse switched on, the next spawn can receive the address of the collected proxy, which
    // is the condition under test. It is switched off again right after that spawn.
    StandIn::ReuseCollectedMemory(true);
    StandIn::DestroyActor(proxy);  // the policy hears no EndPlay
    StandIn::CollectGarbage();
    AActor* later = spawn(host_->item_visual_world, u"Later");
    StandIn::ReuseCollectedMemory(false);
    // At a different address the next check would pass without proving anything, so the test stops
    // here if the memory was not reused.
    ASSERT_EQ(static_cast<void*>(later), static_cast<void*>(proxy)) << w.name;
    EXPECT_FALSE(policy_->is_protected_object(later)) << w.name;
    StandIn::DestroyActor(later);
    StandIn::CollectGarbage();
  }
}

// A machine fault on one object ends only that object's part of the sweep.
TEST_F(WorldPolicyTest, AFaultingObjectIsSkippedAndTheSweepGoesOn) {
  configure();
  policy_->world = game_->world;
  std::vector<UObject*> good;
  for (const char16_t* name : {u"Q1", u"Q2", u"Q3"}) good.push_back(make(host_->quest, name));
  UObject* bad = make(host_->quest, u"Bad");
  // Made after the bad object, so there is also a later one that the sweep must still reach once
  // the fault is behind it.
  good.push_back(make(host_->quest, u"Q4"));
  UObject* outer = bad->OuterPrivate;
  bad->OuterPrivate = reinterpret_cast<UObject*>(std::uintptr_t{0x1000});  // unmapped: reading it faults
  policy_->sweep_current_world(false);
  bad->OuterPrivate = outer;
  for (UObject* q : good) EXPECT_TRUE(policy_->queuedObjects.contains(to_weak_object_handle(q)));
  EXPECT_FALSE(policy_->queuedObjects.contains(to_weak_object_handle(bad)));
  for (const std::string& l : audit_lines()) EXPECT_EQ(l.find("sweep"), std::string::npos) << l;
}

// An actor drained from the deferred queue is deferred again by a later BeginPlay.
TEST_F(WorldPolicyTest, ADrainedActorCanBeDeferredAgain) {
  configure();
  AActor* a = spawn(host_->ambient_item_spawner, u"Again");
  policy_->on_actor_begin_play(a);
  tick();  // arms, sweeps and drains
  EXPECT_TRUE(policy_->deferredBeginPlay.empty());
  // The set is what turns away a second deferral of the same actor. If draining emptied the queue
  // but left this entry, the BeginPlay below would be taken for a repeat and the deferred count
  // would stay at 1.
  EXPECT_FALSE(policy_->deferredBeginPlaySet.contains(a));
  policy_->tick(nullptr, {}, {}, true);  // disarmed
  policy_->on_actor_begin_play(a);
  EXPECT_EQ(policy_->deferredBeginPlay.size(), 1U);
  EXPECT_EQ(count(P::beginPlayDeferred), 2U);
}

// Covers a default-constructed policy on which configure was never called and a configured one
// with enabled set to 0. Both must ignore the event before it is counted.
TEST_F(WorldPolicyTest, BeginPlayBeforeConfigureOrWhileDisabledIsNotCounted) {
  MultiplayerWorldPolicy unconfigured;
  unconfigured.on_actor_begin_play(player_.pawn);
  EXPECT_EQ(unconfigured.counters[P::beginPlayObserved], 0U);
  WorldPolicyOptions off;
  off.enabled = 0;
  configure(off);
  policy_->on_actor_begin_play(player_.pawn);
  EXPECT_EQ(count(P::beginPlayObserved), 0U);
  EXPECT_TRUE(policy_->deferredBeginPlay.empty());
}

// Until the policy is armed, an actor's BeginPlay is parked in deferredBeginPlay, and
// deferredBeginPlaySet keeps out repeats: two calls for one actor count as 2 observed but 1
// deferred. The queue is bounded at 32768 entries.
TEST_F(WorldPolicyTest, BeginPlayDefersOncePerActorUntilArmedAndDrainsSixtyFourPerTick) {
  WorldPolicyOptions o;
  // The drain is not bound by this budget: with 12 actors allowed per tick, one tick still takes
  // 64 entries off the deferred queue.
  o.actorBudgetPerTick = 12;
  configure(o);
  AActor* a = spawn(host_->ambient_item_spawner, u"Spawner");
  policy_->on_actor_begin_play(a);
  policy_->on_actor_begin_play(a);
  EXPECT_EQ(count(P::beginPlayObserved), 2U);
  EXPECT_EQ(count(P::beginPlayDeferred), 1U);
  EXPECT_EQ(policy_->deferredBeginPlay.size(), 1U);
  // Fill to the bound: the next observation is dropped.
  std::vector<AActor*> many;
  for (int i = 0; i < 200; ++i) {
    // Two letters give 200 distinct names: i = 27 makes ItemBb, and i = 199 makes ItemRh, from 199
    // % 26 = 17 and 199 / 26 = 7.
    const std::u16string name = u"Item" + std::u16string(1, static_cast<char16_t>(u'A' + i % 26)) +
                                std::u16string(1, static_cast<char16_t>(u'a' + i / 26));
    many.push_back(spawn(host_->item_visual_world, name.c_str()));
  }
  // The spawner already holds one place, so 32767 entries are added. They bypass the set, which
  // lets the 200 items repeat.
  for (std::size_t i = policy_->deferredBeginPlay.size(); i < 32768; ++i)
    policy_->deferredBeginPlay.push_back(many[i % many.size()]);  // stand-ins for distinct observations
  AActor* dropped = spawn(host_->item_visual_world, u"Dropped");
  policy_->on_actor_begin_play(dropped);
  EXPECT_EQ(policy_->deferredBeginPlay.size(), 32768U);
  // A dropped actor must stay out of the set too, or a later BeginPlay would be mistaken for a
  // repeat and not deferred.
  EXPECT_FALSE(policy_->deferredBeginPlaySet.contains(dropped));
  tick();  // arms, sweeps, then drains 64
  EXPECT_EQ(policy_->deferredBeginPlay.size(), 32768U - 64U);
  AActor* late = spawn(host_->item_visual_world, u"Late");
  policy_->on_actor_begin_play(late);  // armed and in the world: classified at once
  EXPECT_TRUE(policy_->queuedObjects.contains(to_weak_object_handle(late)));
  EXPECT_EQ(policy_->actorActions.front().object, late);  // BeginPlay actions go to the front
}

// EndPlay has to clear each container that can still hold the actor, as a pointer left behind
// would outlive it. The test therefore fills the queue, the exemptions, the deferred pair and the
// tracked objects by hand first.
TEST_F(WorldPolicyTest, EndPlayLeavesNoTraceAndAReusedActorIsClassifiedAgain) {
  configure();
  tick();
  AActor* a = spawn(host_->item_visual_world, u"Item");
  policy_->queue_action(kWorldItem, a, false, false);
  policy_->exempt_object(a);
  policy_->queue_action(kWorldItem, a, false, false);  // queued anyway via the raw operation
  policy_->deferredBeginPlay.push_back(a);
  policy_->deferredBeginPlaySet.insert(a);
  policy_->trackedWorldObjects[7] = TrackedWorldObject{7, 4, a};
  policy_->reportDirty = 0;
  policy_->on_actor_end_play(a);
  EXPECT_TRUE(policy_->actorActions.empty());
  EXPECT_TRUE(policy_->deferredBeginPlay.empty());
  EXPECT_TRUE(policy_->trackedWorldObjects.empty());
  EXPECT_FALSE(policy_->is_exempt(a));
  EXPECT_FALSE(policy_->queuedObjects.contains(to_weak_object_handle(a)));
  EXPECT_TRUE(policy_->reportDirty);
  // A leftover exemption or queued handle would show here, because the actor is expected to be
  // queued afresh, just as a new one would be.
  policy_->classify_world_object(a, false);
  EXPECT_TRUE(policy_->queuedObjects.contains(to_weak_object_handle(a)));
  policy_->reportDirty = 0;
  AActor* never = spawn(host_->ambient_item_spawner, u"Never");
  policy_->on_actor_end_play(never);
  EXPECT_TRUE(policy_->reportDirty);
}

// A disabled tick does not even take over the owned actors it is given, so exemptActors stays
// empty, and neither arming nor the report changes.
TEST_F(WorldPolicyTest, DisabledPolicyTickChangesNothing) {
  WorldPolicyOptions off;
  off.enabled = 0;
  configure(off);
  const std::string before = report();
  policy_->tick(player_.pawn, {player_.controller}, {}, true);
  EXPECT_TRUE(policy_->exemptActors.empty());
  EXPECT_FALSE(policy_->armed);
  EXPECT_EQ(report(), before);
}

// Three ticks in a row come without a live pawn, but the disarm line is written once, on the
// change from armed to disarmed. Arming again in the same world relies on the first sweep, so
// scans stays at 1.
TEST_F(WorldPolicyTest, DisarmsOnceWithoutLivePawnAndRearmsWithoutNewSweep) {
  configure();
  tick();
  EXPECT_TRUE(policy_->armed);
  EXPECT_EQ(count(P::scans), 1U);
  policy_->tick(nullptr, {}, {}, true);
  policy_->tick(nullptr, {}, {}, true);
  tick(false);
  EXPECT_FALSE(policy_->armed);
  tick();
  EXPECT_TRUE(policy_->armed);
  EXPECT_EQ(count(P::scans), 1U);
  int disarms = 0;
  for (const std::string& l : audit_lines()) disarms += l == "disarmed: no live local gameplay pawn";
  EXPECT_EQ(disarms, 1);
}

TEST_F(WorldPolicyTest, WorldChangeResetsAndSweepsTheNewWorldInTheSameTick) {
  configure();
  AActor* item = spawn(host_->item_visual_world, u"OldItem");
  tick();
  const WeakObjectHandle old_item = to_weak_object_handle(item);
  // The tick that sweeps may also carry out the action, so the item can be either still queued or
  // already completed.
  EXPECT_TRUE(policy_->queuedObjects.contains(old_item) || policy_->completedObjects.contains(old_item));
  const std::uint64_t scans_before = count(P::scans);
  CannedGame::Travelled t = game_->travel(u"Other");
  player_ = t.player;
  AActor* fresh = spawn(host_->item_visual_world, u"NewItem", t.world);
  AActor* owned = spawn(host_->item_visual_world, u"OwnedItem", t.world);
  policy_->tick(player_.pawn, {owned}, {}, true);
  // The mod's own actors stay spared through the reset, in the very sweep of the new world.
  EXPECT_FALSE(policy_->queuedObjects.contains(to_weak_object_handle(owned)));
  EXPECT_TRUE(policy_->is_protected_object(owned));
  EXPECT_EQ(policy_->world, t.world);
  EXPECT_EQ(count(P::scans), scans_before + 1);  // counters keep counting
  const WeakObjectHandle new_item = to_weak_object_handle(fresh);
  EXPECT_TRUE(policy_->queuedObjects.contains(new_item) || policy_->completedObjects.contains(new_item));
  EXPECT_FALSE(policy_->queuedObjects.contains(old_item));
  for (const auto* queue : {&policy_->priorityActions, &policy_->actorActions})
    for (const PolicyAction& a : *queue) EXPECT_NE(a.handle, old_item);  // no action of the old world is left
  const auto lines = audit_lines();
  const auto reset = std::find(lines.begin(), lines.end(), "new world detected; policy state reset");
  ASSERT_NE(reset, lines.end());
  // The search starts at the reset line, so the sweep of the first world cannot satisfy it. Only
  // the beginning is compared, as the line may go on with further text.
  EXPECT_NE(std::find_if(reset, lines.end(),
                         [](const std::string& l) { return l.rfind("initial sweep complete", 0) == 0; }),
            lines.end());
  EXPECT_NE(std::find(reset, lines.end(), "armed for live multiplayer world"), lines.end());  // armed again
}

// The actor is queued for removal before the mod names it as a visual. The tick then has to record
// the exemption and take out the queued actions before it works through the queues; in the other
// order the visual could be removed, which the live check below would catch.
TEST_F(WorldPolicyTest, ModVisualQueuedEarlierIsTakenOutOfBothQueues) {
  configure();
  tick();
  AActor* visual = spawn(host_->ai_agent_character, u"Visual");
  policy_->queue_action(kNpcVisual, visual, false, false);
  policy_->queue_action(kNpcVisual, visual, true, false);
  policy_->tick(player_.pawn, {}, {visual}, true);
  for (const auto* q : {&policy_->priorityActions, &policy_->actorActions})
    for (const PolicyAction& a : *q) EXPECT_NE(a.object, visual);
  EXPECT_TRUE(is_live_object(visual));
  EXPECT_TRUE(policy_->exemptObjects.contains(to_weak_object_handle(visual)));
}

}  // namespace
}  // namespace Brask::Testing

namespace Brask::Testing {
namespace {

// The first pass is due 1 s after the initial sweep, so 6000 means that the sweep ran at 5000. At
// 7000 the pass is overdue but the queue is busy; at 7500 the queue is empty and it runs. Later
// delays count from the pass that ran, not from its planned time: 7500 + 4000 = 11500 and 11500 +
// 12000 = 23500.
TEST_F(WorldPolicyTest, ReconciliationSweepsRunThreeTimesOnlyWithEmptyQueues) {
  configure();  // no persistent data: the guard stays blocked, so queued actions stay queued
  tick();
  EXPECT_EQ(policy_->nextReconciliationSweepMs, 6000.0);
  AActor* item = spawn(host_->item_visual_world, u"Blocker");
  policy_->options.dryRun = 1;  // actions now run (and change nothing)
  policy_->queue_action(kWorldItem, item, false, false);
  policy_->actorActions.front().notBeforeMs = 1e12;  // never due: the queue is never empty
  clock_.advance_ms(2000);
  tick();
  EXPECT_EQ(policy_->counters[MultiplayerWorldPolicy::reconciliationScans], 0U);
  policy_->actorActions.clear();
  // Cleared together with the queue, since a handle left here would keep the item marked as queued
  // without an action.
  policy_->queuedObjects.clear();
  std::vector<double> ran;
  for (int i = 0; i < 80; ++i) {
    clock_.advance_ms(500);
    const std::uint64_t before = policy_->counters[MultiplayerWorldPolicy::reconciliationScans];
    tick();
    if (policy_->counters[MultiplayerWorldPolicy::reconciliationScans] != before) ran.push_back(policy_now_ms());
  }
  // 1 s after the sweep (held back while the queue was busy), then 4 s and 12 s after each pass.
  EXPECT_EQ(ran, (std::vector<double>{7500, 11500, 23500}));
  EXPECT_EQ(policy_->counters[MultiplayerWorldPolicy::reconciliationScans], 3U);
  // Here 0 means that no further pass is planned, which the long wait below confirms.
  EXPECT_EQ(policy_->nextReconciliationSweepMs, 0.0);
  clock_.advance_ms(60000);
  tick();
  EXPECT_EQ(policy_->counters[MultiplayerWorldPolicy::reconciliationScans], 3U);
}

}  // namespace
}  // namespace Brask::Testing

namespace Brask::Testing {
namespace {

// Requests are not lined up: there is a single slot, so true followed by false leaves requestOpen
// false. While the probe state is 2, a new request is ignored rather than kept for later.
TEST_F(WorldPolicyTest, ApplyProbeRequestKeepsTheLastBeforeTheProbeAndNoneWhileItRuns) {
  configure();
  policy_->request_apply_probe(true);
  policy_->request_apply_probe(false);  // not yet taken: replaced
  EXPECT_TRUE(policy_->applyProbeState.requested);
  EXPECT_FALSE(policy_->applyProbeState.requestOpen);
  policy_->applyProbeState = ApplyProbeState{};
  policy_->applyProbeState.state = 2;  // a probe runs
  policy_->request_apply_probe(true);
  EXPECT_FALSE(policy_->applyProbeState.requested);
  WorldPolicyOptions dry;
  dry.dryRun = 1;
  configure(dry);
  policy_->request_apply_probe(true);
  EXPECT_FALSE(policy_->applyProbeState.requested);
}

}  // namespace
}  // namespace Brask::Testing
