// The per-tick driver: arming, world change, the initial and reconciliation
// sweeps, periodic guards, NPC-state destroys and the action queues.
#include <algorithm>
#include <cmath>

#include "native/engine/engine_guard.h"
#include "native/engine/object_validity.h"
#include "native/world/multiplayer_world_policy.h"

namespace Brask {

using namespace RC::Unreal;  // NOLINT

namespace {

// Runs the world policy from one entry point, tick(), which arms it for a live pawn, resets it
// when the pawn's world changes and performs one initial sweep. Sweeps collect the world's
// relevant objects and classify them, while two action queues are worked off within budgets per
// tick. Outside a dry run the queues wait until the save guard is applied. Up to three
// reconciliation sweeps follow, each only once both queues are empty.
constexpr double kReconciliationDelaysMs[3] = {1000, 4000, 12000};

RC::StringType num(std::uint64_t v) {
  const std::string s = std::to_string(v);
  return RC::StringType(s.begin(), s.end());
}

}  // namespace

// The index ties three things together: name i, classes[i] and bit i of a sweep mask. A class that
// is not found leaves null in its slot, and since each sweep resolves again, one loaded later is
// still picked up.
void MultiplayerWorldPolicy::resolve_swept_classes() {
  for (std::size_t i = 0; i < kSweptClassCount; ++i) {
    const RC::StringType path = RC::StringType(u"/Script/Kvo.") + kSweptClassNames[i];
    classes[i] = EngineGuard::catching<UClass*>(nullptr, [&]() -> UClass* {
      UObject* found = UObjectGlobals::StaticFindObject(nullptr, nullptr, path.c_str());
      if (!is_live_object(found) || !found->IsA(UClass::StaticClass())) return nullptr;
      return static_cast<UClass*>(found);
    });
  }
}

// Drops the state gathered in the previous world, including pending actions and timers, so that no
// old object is acted on in the new one. Options and counters are not reset here. A new per-world
// field needs its reset added to this list.
void MultiplayerWorldPolicy::reset_for_new_world(UObject* new_world) {
  world = new_world;
  for (auto& [id, record] : mechanismRecords) {
    // The entry and its last state survive; the record's other fields return to their defaults.
    MechanismSyncRecord fresh;
    fresh.lastState = record.lastState;
    record = fresh;
  }
  classes = {};
  armed = 0;
  initialSweepComplete = 0;
  saveGuardApplied = 0;
  reportDirty = 1;
  armedAtMs = 0;
  lastQuestEnforceMs = 0;
  lastSpawnerEnforceMs = 0;
  nextReconciliationSweepMs = 0;
  reconciliationSweepIndex = 0;
  priorityActions.clear();
  actorActions.clear();
  // Cleared along with the queues: a handle left here would make tick() refuse to queue that
  // object.
  queuedObjects.clear();
  completedObjects.clear();
  exemptActors.clear();
  exemptObjects.clear();
  saveGuardedObjects.clear();
  configsTouched.clear();
  flaggedNpcStates.clear();
  for (auto* list : {&persistentDataSubsystems, &gameModes, &spawningManagers, &worldSettings, &worldPointScripts,
                     &questSubsystems})
    list->clear();
  deferredNpcStateDestroys.clear();
  npcStateDestroyDueMs = 0;
  firstSight = {};
  latest = {};
  forcedSignificanceMin.reset();
  forcedSignificanceMax.reset();
  aiBudgetBefore.reset();
  spawnAreaRadius.reset();
  noSpawnAreaRadius.reset();
  noSpawnVisibleAreaRadius.reset();
  unspawnAreaRadius.reset();
  initialSweepDurationMs = 0;
  lastSweepDurationMs = 0;
  lastAiSpawnEnforceMs = 0;
  samples.clear();
  usableObjects.clear();
  trackedWorldObjects.clear();
  lastObservationPassMs = 0;
  applyProbeState = ApplyProbeState{};
  doorCloseRecords.clear();
  doorCloseRound = 0;
  lastDoorClosePassMs = 0;
  doorCloseVisits.clear();
  trackedMechanismActors.clear();
  mechanismStores.clear();
  lastStoreDiscoveryMs = 0;
  storeFlags = {};
  lastDiagnosticsMs = 0;
  diagnosticsPasses = 0;
  diagnosticVisits.clear();
  resolve_swept_classes();
  write_audit_line(u"new world detected; policy state reset");
}

// Walks the object array once, then goes over the collected list in stages: save guard, spawn
// budget, classification. The guard comes first so that classification already runs with its
// result.
void MultiplayerWorldPolicy::sweep_current_world(bool reconciliation) {
  resolve_swept_classes();
  ++counters[scans];
  if (reconciliation) ++counters[reconciliationScans];
  const double start = policy_now_ms();
  latest = {};
  std::vector<UObject*> candidates;
  std::vector<std::uint32_t> masks;
  candidates.reserve(8192);
  masks.reserve(8192);
  collect_sweep_candidates(candidates, masks);
  // Bit c of a mask stands for classes[c]: for c = 3 the test is mask & 8. An unresolved class
  // never matches.
  auto has = [&](std::size_t i, SweptClass c) { return classes[c] != nullptr && (masks[i] & (1U << c)) != 0; };
  if (!options.dryRun && !saveGuardApplied) {
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      if (has(i, PersistentDataSubsystem))
        remember_object_ref(persistentDataSubsystems, candidates[i]);
      else if (has(i, KvoGameModeCooperative))
        remember_object_ref(gameModes, candidates[i]);
    }
    saveGuardApplied = apply_save_guard() ? 1 : 0;
    // Actors queued while saving was still on are hidden as soon as it is off.
    if (saveGuardApplied) quarantine_pending_actors();
  }
  if (options.aiSpawnSuppression && is_live_object(classes[DravikWorldSettings])) {
    for (std::size_t i = 0; i < candidates.size(); ++i)
      if (has(i, DravikWorldSettings) && is_live_object(candidates[i])) {
        // Remembered so that run_periodic_guards() can repeat the suppression between sweeps.
        remember_object_ref(worldSettings, candidates[i]);
        suppress_ai_spawn_budget(candidates[i]);
      }
  }
  // Nothing above destroys objects: the candidates are still those found live.
  // The candidates lie far apart in memory: each is asked for a few objects ahead of its turn.
  constexpr std::size_t kAhead = 8;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (i + kAhead < candidates.size()) __builtin_prefetch(candidates[i + kAhead]);
    classify_with_mask(candidates[i], masks[i], false);
  }
  lastSweepDurationMs = policy_now_ms() - start;
  if (!reconciliation) initialSweepDurationMs = lastSweepDurationMs;
  reportDirty = 1;
}

// Every live instance of the current world whose class mask has a bit, with the mask, in one pass
// under one fault guard. A fault ends the object it hit; the pass then
// resumes after it, at most kMaxSweepFaults times.
void MultiplayerWorldPolicy::collect_sweep_candidates(std::vector<UObject*>& candidates,
                                                      std::vector<std::uint32_t>& masks) {
  // Limits the restarts: the first 64 faults each start another pass and the next one ends the
  // sweep, so there are at most 65 passes.
  constexpr int kMaxSweepFaults = 64;
  if (!is_live_object(world)) return;
  // Instance-of answers depend on the class alone: one mask per class and sweep.
  std::unordered_map<const UClass*, std::uint32_t> by_class;
  const UClass* last = nullptr;  // neighbours in the object array are often of one class
  std::uint32_t last_mask = 0;
  std::size_t skip = 0;
  volatile std::size_t reached = 0;  // read after a fault's jump
  const std::function<LoopAction(UObject*, int32, int32)> visit = [&](UObject* object, int32, int32) {
    const std::size_t at = reached;
    // Advanced before the object is touched. A fault at position 5 leaves 6 here, and the next
    // pass skips positions 0 to 5. This relies on every pass visiting the array in the same order.
    reached = at + 1;
    // Objects handled in an earlier pass are passed over untouched, so none is collected twice.
    if (at < skip) return LoopAction::Continue;
    // A C++ exception costs only this object; a fault instead ends the pass and is handled by the
    // loop below.
    try {
      if (!live_instance_in_world_unguarded(object)) return LoopAction::Continue;
      const UClass* cls = object->GetClassPrivate();
      if (cls != last) {
        auto it = by_class.find(cls);
        const std::uint32_t mask = it != by_class.end() ? it->second : class_mask(object);
        if (it == by_class.end()) by_class.emplace(cls, mask);
        // Class and mask change together, after the mask is known. If class_mask() throws, the old
        // pair stays intact.
        last = cls;
        last_mask = mask;
      }
    } catch (...) {
      return LoopAction::Continue;
    }
    // Counts live instances of this world, including those whose mask turns out to be empty.
    ++counters[objectsScanned];
    if (last_mask == 0) return LoopAction::Continue;  // classification has nothing to do with it
    // Both lists grow together: masks[i] belongs to candidates[i].
    candidates.push_back(object);
    masks.push_back(last_mask);
    return LoopAction::Continue;
  };
  auto pass = [&] { UObjectGlobals::ForEachUObject(visit); };
  for (int faults = 0;; ++faults) {
    reached = 0;
    const EngineGuard::Outcome outcome = EngineGuard::run(pass);
    if (outcome == EngineGuard::Outcome::Returned) return;
    // What was collected so far stays in the lists, and the caller still classifies it.
    if (outcome == EngineGuard::Outcome::Threw) {
      write_audit_line(u"initial UObject sweep threw an exception");
      return;
    }
    if (faults == kMaxSweepFaults) {
      write_audit_line(u"UObject sweep stopped after repeated faults");
      return;
    }
    skip = reached;
  }
}

// Marks the sweep complete even when the save guard could not be applied. The periodic guards then
// keep retrying it, and the queues stay closed until it succeeds.
void MultiplayerWorldPolicy::complete_initial_sweep() {
  sweep_current_world(false);
  if (options.dryRun)
    saveGuardApplied = 1;  // nothing is written in a dry run; the guard counts as applied
  else if (!saveGuardApplied)
    saveGuardApplied = apply_save_guard() ? 1 : 0;
  const double now = policy_now_ms();
  // The running tick took its time before this sweep, so its own guard check sees no elapsed time
  // and does not repeat the save guard at once.
  lastQuestEnforceMs = now;
  if (!options.dryRun && saveGuardApplied) quarantine_pending_actors();
  initialSweepComplete = 1;
  npcStateDestroyDueMs = now + options.npcStateDestroyDelayMs;
  reconciliationSweepIndex = 0;
  nextReconciliationSweepMs = lastQuestEnforceMs + 1000;
  reportDirty = 1;
  // The duration is clamped because converting a negative double to an unsigned integer is
  // undefined.
  write_audit_line(u"initial sweep complete durationMs=" +
                   num(static_cast<std::uint64_t>(std::max(0.0, initialSweepDurationMs))) + u" saveGuard=" +
                   (saveGuardApplied ? u"applied" : u"BLOCKED") + u" pendingActions=" +
                   num(priorityActions.size() + actorActions.size()));
}

void MultiplayerWorldPolicy::run_reconciliation_sweep(double now) {
  sweep_current_world(true);
  ++reconciliationSweepIndex;
  // The index is already advanced. With the initial sweep done at 5000 and the queues empty,
  // passes run at about 6000, 10000 and 22000; after the third, 0 means none is due.
  nextReconciliationSweepMs = reconciliationSweepIndex < 3 ? now + kReconciliationDelaysMs[reconciliationSweepIndex] : 0;
  write_audit_line(u"reconciliation sweep complete pass=" + num(reconciliationSweepIndex) + u" pendingActions=" +
                   num(priorityActions.size() + actorActions.size()));
}

void MultiplayerWorldPolicy::run_periodic_guards(double now) {
  // Calls the given function for each reference that still resolves to its class and removes the
  // others from the list.
  auto prune = [&](std::vector<WorldObjectRef>& list, SweptClass cls, auto&& each) {
    for (std::size_t i = 0; i < list.size();) {
      UObject* o = resolve_object_ref(list[i], classes[cls]);
      if (o == nullptr) {
        // Erasing moves the next entry to position i, so i is not advanced.
        list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
        ++counters[sourceReferencesPruned];
        reportDirty = 1;
        continue;
      }
      each(o);
      ++i;
    }
  };
  // Retries ten times a second until the save guard holds, then renews it once a second.
  const double save_interval = saveGuardApplied ? 1000.0 : 100.0;
  if (lastQuestEnforceMs == 0 || now - lastQuestEnforceMs >= save_interval) {
    if (!options.dryRun) {
      const bool before = saveGuardApplied != 0;
      // The guard is applied again on each round, but a failed renewal does not take back the
      // applied state, which would close the queues again.
      saveGuardApplied = (apply_save_guard() || before) ? 1 : 0;
      if (!before && saveGuardApplied) quarantine_pending_actors();
      if (saveGuardApplied && options.disableQuests)
        prune(questSubsystems, QuestSubsystem, [&](UObject* o) { disable_quest_subsystem(o); });
    }
    lastQuestEnforceMs = now;
  }
  if (options.disableSpawners && (lastSpawnerEnforceMs == 0 || now - lastSpawnerEnforceMs >= 750.0)) {
    // Without the save guard the spawner work is skipped, yet the timer still moves on, so the
    // next attempt comes 750 ms later.
    if (options.dryRun || saveGuardApplied) {
      prune(spawningManagers, SpawningManager, [&](UObject* o) { queue_spawning_manager_requests(o); });
      prune(worldPointScripts, WorldPointScript, [&](UObject* o) {
        if (!options.dryRun) disable_world_point(o);
      });
    }
    lastSpawnerEnforceMs = now;
  }
  if (options.aiSpawnSuppression && (lastAiSpawnEnforceMs == 0 || now - lastAiSpawnEnforceMs >= 750.0)) {
    prune(worldSettings, DravikWorldSettings, [&](UObject* o) { suppress_ai_spawn_budget(o); });
    lastAiSpawnEnforceMs = now;
  }
}

// Expects to be called every tick, with or without gameplay. The exemptions are renewed first, so
// actors that became owned since the last tick are covered before any sweep or queue runs.
void MultiplayerWorldPolicy::tick(AActor* local_pawn, const std::vector<UObject*>& owned_actors,
                                  const std::vector<UObject*>& mod_visual_actors, bool gameplay_live) {
  if (!configured || !options.enabled) return;
  auto exempt_all = [&] {
    auto exempt_actor = [&](UObject* o) {
      // A handle of 0 means there is none and is not stored.
      if (const WeakObjectHandle h = o != nullptr ? to_weak_object_handle(o) : 0; h != 0) exemptActors.insert(h);
    };
    exempt_actor(local_pawn);
    for (UObject* o : owned_actors) exempt_actor(o);
    for (UObject* o : mod_visual_actors)
      if (o != nullptr) exempt_mod_actor(o);
  };
  exempt_all();
  if (!gameplay_live || !is_live_object(local_pawn)) {
    // Disarming keeps the world's state. When the pawn returns in the same world, the policy arms
    // again without a second initial sweep.
    if (armed) {
      armed = 0;
      reportDirty = 1;
      write_audit_line(u"disarmed: no live local gameplay pawn");
    }
    write_report(false);
    return;
  }
  UObject* pawn_world = EngineGuard::catching<UObject*>(nullptr, [&] { return local_pawn->GetWorld(); });
  if (!is_live_object(pawn_world)) return;
  if (pawn_world != world) {
    reset_for_new_world(pawn_world);
    exempt_all();  // the reset emptied the sets; the mod's own actors stay exempt in the new world
  }
  const double now = policy_now_ms();
  if (!armed) {
    armed = 1;
    armedAtMs = now;
    reportDirty = 1;
    write_audit_line(u"armed for live multiplayer world");
  }
  // Already true in the tick that arms, so the initial sweep runs without delay.
  if (!initialSweepComplete && now - armedAtMs >= 0) complete_initial_sweep();
  if (!initialSweepComplete) {
    write_report(false);
    return;
  }
  drain_deferred_begin_play();
  run_periodic_guards(now);
  if (saveGuardApplied || options.dryRun) {
    if (!deferredNpcStateDestroys.empty() && npcStateDestroyDueMs != 0 && now >= npcStateDestroyDueMs) {
      std::uint32_t taken = 0;
      while (taken < options.npcStateDestroysPerTick && !deferredNpcStateDestroys.empty()) {
        // Taken from the back, so the object deferred last comes first.
        UObject* o = deferredNpcStateDestroys.back();
        deferredNpcStateDestroys.pop_back();
        // Dead or already handled objects also use up the allowance, which bounds the work per
        // tick.
        ++taken;
        const WeakObjectHandle handle = is_live_instance(o) ? to_weak_object_handle(o) : 0;
        // insert() reports false for a handle already queued, so an object is not queued twice.
        if (handle != 0 && !completedObjects.contains(handle) && queuedObjects.insert(handle).second) {
          actorActions.push_back(PolicyAction{kNpcState, o, 0, 0, 0, handle});
          reportDirty = 1;
        }
      }
      if (taken > 0) reportDirty = 1;
    }
    // Priority actions run first, and each queue has its own budget.
    const std::uint32_t a = process_action_queue(priorityActions, options.propertyBudgetPerTick, policy_now_ms());
    const std::uint32_t b = process_action_queue(actorActions, options.actorBudgetPerTick, policy_now_ms());
    if (a > 0 || b > 0) reportDirty = 1;
    // A sweep that falls due while actions are pending is delayed, not dropped.
    if (priorityActions.empty() && actorActions.empty() && nextReconciliationSweepMs > 0 &&
        now >= nextReconciliationSweepMs)
      run_reconciliation_sweep(now);
  }
  // From here on the work does not depend on the save guard, only on a completed initial sweep.
  observe_world_objects(now);
  update_mechanism_use(now, local_pawn);
  reconcile_door_close(now, local_pawn);
  run_apply_probe(now, local_pawn);
  discover_mechanism_stores(now, local_pawn);
  trace_passive_mechanisms(now, local_pawn);
  write_report(false);
}

}  // namespace Brask
