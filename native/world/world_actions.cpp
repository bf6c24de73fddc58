// Disabling actions with their queues, budgets and retries, the save guard,
// AI spawn suppression and the weak source references.
#include <algorithm>

#include "native/engine/engine_guard.h"
#include "native/engine/object_validity.h"
#include "native/world/mechanism_readers.h"
#include "native/world/multiplayer_world_policy.h"
#include "native/world/world_reflection.h"

namespace Brask {

using namespace RC::Unreal;  // NOLINT
using namespace World;       // NOLINT

namespace {

// Switches off world objects in a budgeted, retried way and keeps the references those passes
// start from. Objects enter through queue_action or a manager's request list, wait in the priority
// or actor queue, and process_action_queue hands each one that is due to execute_action, which
// picks the helper for its category. Both queues share the queued and completed handle sets, so an
// object waits at most once. Actors are quarantined ahead of their turn only once saveGuardApplied
// is set, and a dry run counts and samples but writes nothing to the game.
RC::StringType num(std::uint64_t v) {
  const std::string s = std::to_string(v);
  return RC::StringType(s.begin(), s.end());
}

// A range test, so it relies on the removable categories being contiguous in the enum, from
// kNpcVisual to kAmbientItemSpawner. A new category placed between them would be treated as
// removable here.
bool removes_actor(std::uint8_t category) { return category >= kNpcVisual && category <= kAmbientItemSpawner; }

}  // namespace

// True means the object is taken care of: queued now, already waiting or already completed. False
// means it was not a live instance or had no handle. The sets are keyed by handle alone, so a
// second request under another category or priority changes nothing while the first one waits.
bool MultiplayerWorldPolicy::queue_action(std::uint8_t category, UObject* object, bool priority, bool from_begin_play) {
  if (!is_live_instance(object)) return false;
  const WeakObjectHandle handle = to_weak_object_handle(object);
  if (handle == 0) return false;
  if (completedObjects.contains(handle)) return true;
  if (!queuedObjects.insert(handle).second) return true;
  PolicyAction action{category, object, static_cast<std::uint8_t>(priority ? 1 : 0), 0, 0, handle};
  // Non-priority actors reported from BeginPlay go to the front of the actor queue and so run
  // before the older backlog.
  if (priority)
    priorityActions.push_back(action);
  else if (from_begin_play)
    actorActions.push_front(action);
  else
    actorActions.push_back(action);
  // The queue may take many passes to reach this actor, so it is quarantined at once. Its action
  // stays queued, and remove_actor does the full removal later.
  if (removes_actor(category) && !options.dryRun && saveGuardApplied && !is_protected_object(object) &&
      quarantine_actor(object))
    ++counters[pendingActorsQuarantined];
  reportDirty = 1;
  return true;
}

// The budget counts actions that were tried or dropped. Actions still waiting for their retry time
// are rotated to the back for free.
std::uint32_t MultiplayerWorldPolicy::process_action_queue(std::deque<PolicyAction>& queue, std::uint32_t budget,
                                                           double now) {
  if (budget == 0) return 0;
  std::uint32_t processed = 0;
  std::size_t round = queue.size();
  std::size_t seen = 0;
  while (processed < budget && !queue.empty()) {
    // With three actions none of which is due, three rotations bring seen to 3 and the loop ends
    // with the queue in its old order. Without this test it would spin for ever, since rotating
    // uses no budget.
    if (seen >= round) break;  // a whole round found nothing due
    PolicyAction action = queue.front();
    queue.pop_front();
    if (action.notBeforeMs > now) {
      queue.push_back(action);
      ++seen;
      continue;
    }
    // A target that died while waiting is dropped without counting as a failure, and its handle is
    // released.
    if (!action_target_live(action)) {
      queuedObjects.erase(action.handle);
    } else if (execute_action(action)) {
      queuedObjects.erase(action.handle);
      // Only objects that survive their action are remembered as completed. A destroyed actor
      // needs no entry, because its handle no longer resolves to a live object.
      if (action_target_live(action)) completedObjects.insert(action.handle);
    } else {
      ++counters[actionsFailed];
      ++action.attempts;
      // The wait grows with each failure: 200, 400, then 600 ms. The fourth failure ends the
      // retries, as does a target that is no longer live. The handle then leaves the queued set
      // without entering the completed one, so the object may be queued again later.
      if (action.attempts < 4 && action_target_live(action)) {
        action.notBeforeMs = now + action.attempts * 200.0;
        queue.push_back(action);
        ++counters[actionRetriesQueued];
      } else {
        queuedObjects.erase(action.handle);
        ++counters[actionRetriesExhausted];
        record_sample(category_name(action.category), action.object, u"retry-exhausted");
      }
    }
    ++processed;
    // The queue may have shrunk, so the count of a fruitless round starts afresh from its present
    // size.
    round = queue.size();
    seen = 0;
  }
  return processed;
}

// The object the action was queued for, still live: not a later one in its memory.
bool MultiplayerWorldPolicy::action_target_live(const PolicyAction& action) const {
  UObject* current = nullptr;
  return action.handle != 0 && check_weak_object_handle(action.handle, current) == kHandleLive &&
         current == action.object && is_live_object(action.object);
}

// In a dry run done starts as true, so each case merely selects its counter and skips the write.
// Otherwise false sends the action back to process_action_queue for a retry, and the counter rises
// only on success.
bool MultiplayerWorldPolicy::execute_action(const PolicyAction& action) {
  const char16_t* name = category_name(action.category);
  if (options.dryRun) {
    if (action.category > kAmbientItemSpawner) return false;
    record_sample(name, action.object, u"dry-run");
  }
  bool done = options.dryRun;
  Counter counter = kCounterCount;
  switch (action.category) {
    case kSpawnRequest:
      counter = spawnRequestsDisabled;
      if (!done) {
        // Both clears are stored before being combined, so the second runs even when the first
        // succeeded.
        const bool a = clear_object_property(action.object, u"m_ItemDefinition");
        const bool b = clear_object_property(action.object, u"m_SpawningDefinition");
        done = a || b;
      }
      break;
    case kWorldPoint:
      counter = worldPointsDisabled;
      if (!done) done = disable_world_point(action.object);
      break;
    case kQuest:
      counter = questsDisabled;
      if (!done) done = write_byte_member(action.object, u"State", 0);
      break;
    case kQuestSubsystem:
      counter = questSubsystemsDisabled;
      if (!done) done = disable_quest_subsystem(action.object);
      break;
    case kNpcState:
      counter = npcStatesRemoved;
      if (!done) done = remove_npc_state(action.object);
      break;
    case kNpcVisual:
    case kWorldItem:
    case kContainer:
    case kAmbientItemSpawner:
      counter = action.category == kNpcVisual  ? npcVisualsRemoved
                : action.category == kWorldItem ? worldItemsRemoved
                : action.category == kContainer ? containersRemoved
                                                : ambientSpawnersRemoved;
      if (!done) done = remove_actor(action.object, action.category);
      break;
    default:
      return false;
  }
  if (!done) return false;
  ++counters[counter];
  record_sample(name, action.object, u"ok");
  return true;
}

// An actor that is gone or protected returns true, because trying again would gain nothing. A
// protected actor stays live and so ends up in the completed set, which keeps it from being queued
// again.
bool MultiplayerWorldPolicy::remove_actor(UObject* actor, std::uint8_t category) {
  if (!is_live_object(actor)) return true;
  if (is_protected_object(actor)) {
    ++counters[protectedSkipped];
    record_sample(category_name(category), actor, u"protected");
    return true;
  }
  const bool quarantined = quarantine_actor(actor);
  // Liveness is asked again after the quarantine, so the destroy call is skipped if the actor went
  // away in between. Either step succeeding is enough.
  const bool destroyed = is_live_object(actor) && destroy_actor_guarded(actor);
  return quarantined || destroyed;
}

bool MultiplayerWorldPolicy::remove_npc_state(UObject* state) {
  if (!is_live_object(state)) return false;
  // The flag is written first, while the object is still there to write to. For an actor state the
  // removal then always runs, and the flag alone still counts as success.
  const bool flagged = write_bool_member(state, u"bRemovedFromWorld", true);
  if (state->IsA<AActor>()) return remove_actor(state, kNpcState) || flagged;
  return flagged;
}

// Catches up with actors that were queued before the save guard was in place, when queue_action
// skipped their quarantine.
void MultiplayerWorldPolicy::quarantine_pending_actors() {
  if (options.dryRun || !saveGuardApplied) return;
  for (const PolicyAction& a : actorActions)
    if (removes_actor(a.category) && is_live_object(a.object) && !is_protected_object(a.object) &&
        quarantine_actor(a.object))
      ++counters[pendingActorsQuarantined];
  reportDirty = 1;
}

// The result is true when a write succeeded on at least one persistent data subsystem. Game mode
// writes are counted but do not affect it, and empty lists give false. Writes repeat on every
// call, while saveGuardedObjects keeps each object from being counted twice.
bool MultiplayerWorldPolicy::apply_save_guard() {
  bool result = false;
  // Nothing is written in a dry run: the player's saving stays as it was.
  if (options.dryRun) return true;
  for (std::size_t i = 0; i < persistentDataSubsystems.size();) {
    UObject* o = resolve_object_ref(persistentDataSubsystems[i], classes[PersistentDataSubsystem]);
    if (o == nullptr) {
      // The index stays put after an erase because the next entry slides into its place. With A,
      // B, C and B stale at 1, C is examined at 1 next.
      persistentDataSubsystems.erase(persistentDataSubsystems.begin() + static_cast<std::ptrdiff_t>(i));
      ++counters[sourceReferencesPruned];
      reportDirty = 1;
      continue;
    }
    const bool a = write_bool_member(o, u"bAllowSaveLoad", false);
    const bool b = write_bool_member(o, u"m_IsAutosaveAllowedInCurrentMap", false);
    if (a || b) {
      result = true;
      if (saveGuardedObjects.insert(to_weak_object_handle(o)).second) {
        ++counters[saveGuardsApplied];
        record_sample(u"save-guard", o, u"ok");
      }
    }
    ++i;
  }
  for (std::size_t i = 0; i < gameModes.size();) {
    UObject* o = resolve_object_ref(gameModes[i], classes[KvoGameModeCooperative]);
    if (o == nullptr) {
      gameModes.erase(gameModes.begin() + static_cast<std::ptrdiff_t>(i));
      ++counters[sourceReferencesPruned];
      reportDirty = 1;
      continue;
    }
    // The write comes first in the condition, so an object enters the guarded set only after a
    // successful write.
    if (write_bool_member(o, u"m_CanAutosave", false) && saveGuardedObjects.insert(to_weak_object_handle(o)).second) {
      ++counters[saveGuardsApplied];
      record_sample(u"autosave-guard", o, u"ok");
    }
    ++i;
  }
  reportDirty = 1;
  return result;
}

void MultiplayerWorldPolicy::queue_spawning_manager_requests(UObject* manager) {
  for (UObject* request : read_object_array_property(manager, u"m_SpawningRequests", 8192)) {
    if (!is_instance_of(request, classes[SpawningRequest])) continue;
    const WeakObjectHandle handle = to_weak_object_handle(request);
    // A disabled request can still be in the manager's array on the next scan, and this check
    // keeps it from being queued again.
    if (handle == 0 || completedObjects.contains(handle)) continue;
    if (queuedObjects.insert(handle).second) {
      priorityActions.push_back(PolicyAction{kSpawnRequest, request, 1, 0, 0, handle});
      reportDirty = 1;
    }
  }
}

bool MultiplayerWorldPolicy::suppress_ai_spawn_budget(UObject* settings) {
  if (!options.aiSpawnSuppression || options.dryRun || !is_live_object(settings)) return false;
  bool changed = false;
  if (UObject* config = read_live_object_member(settings, u"SpawningManagerConfig"); is_live_instance(config)) {
    const std::optional<std::uint64_t> budget = read_u64_member(config, u"m_AIBudget");
    // Keeps the first value read. If that is 500, the write below makes it 0, and a later call
    // reads 0 without losing the 500 or writing again.
    if (budget && !aiBudgetBefore) aiBudgetBefore = budget;
    if (budget && *budget != 0 && write_u64_member(config, u"m_AIBudget", 0)) {
      ++counters[aiSpawnBudgetsCleared];
      changed = true;
      record_sample(u"ai-budget", config, u"cleared");
    }
    // The radii are only read, never changed. Each keeps the first value found, and a config
    // already touched is not read again.
    if (!configsTouched.contains(config)) {
      if (!spawnAreaRadius) spawnAreaRadius = read_real_member(config, u"m_SpawnAreaRadius");
      if (!noSpawnAreaRadius) noSpawnAreaRadius = read_real_member(config, u"m_NoSpawnAreaRadius");
      if (!noSpawnVisibleAreaRadius) noSpawnVisibleAreaRadius = read_real_member(config, u"m_NoSpawnVisibleAreaRadius");
      if (!unspawnAreaRadius) unspawnAreaRadius = read_real_member(config, u"m_UnpawnAreaRadius");
    }
    configsTouched.insert(config);
  }
  if (UObject* config = read_live_object_member(settings, u"SpawnpointManagerConfig"); is_live_instance(config)) {
    for (const char16_t* array : {u"m_AISpawnpointConfigs", u"m_AIAmbientSpawnpointConfigs"}) {
      const std::int32_t removed = take_array_count(config, array);
      if (removed > 0) {
        ++counters[aiSpawnpointArraysCleared];
        counters[aiSpawnpointEntriesCleared] += static_cast<std::uint64_t>(removed);
        changed = true;
        record_sample(u"ai-spawnpoints", config, array);
      }
    }
    configsTouched.insert(config);
  }
  if (changed) {
    ++counters[aiSpawnSourcesSuppressed];
    reportDirty = 1;
    // Written only when this call changed something. The numbers are running totals, not the
    // amounts of this call.
    write_audit_line(u"ai spawn sources suppressed budgets=" + num(counters[aiSpawnBudgetsCleared]) +
                     u" spawnpointArrays=" + num(counters[aiSpawnpointArraysCleared]) + u" spawnpointEntries=" +
                     num(counters[aiSpawnpointEntriesCleared]));
  }
  return changed;
}

bool MultiplayerWorldPolicy::disable_world_point(UObject* script) {
  bool any = false;
  for (const char16_t* names : {u"m_CreaturesToSpawn", u"m_CreaturesSpawned", u"m_ItemsToSpawn", u"m_ItemsSpawned"})
    any = empty_name_array_property(script, names) || any;
  any = empty_array_property(script, u"m_ItemsToDeInstantiate") || any;
  for (const char16_t* names : {u"m_EventsToCall", u"m_EventsAlreadyCalled"})
    any = empty_name_array_property(script, names) || any;
  return any;
}

bool MultiplayerWorldPolicy::disable_quest_subsystem(UObject* subsystem) {
  bool any = false;
  for (const char16_t* list : {u"TickingQuestsWhenInStateNone", u"TickingQuestsWhenInStateRunning",
                               u"TickingQuestsWhenInStateAvailable"})
    any = empty_array_property(subsystem, list) || any;
  return any;
}

// Holds one entry per object array index. A newer object in the same slot replaces the old
// reference instead of adding a second.
void MultiplayerWorldPolicy::remember_object_ref(std::vector<WorldObjectRef>& list, UObject* object) {
  WorldObjectRef ref = make_world_object_ref(object, world);
  if (ref.object == nullptr) return;
  for (WorldObjectRef& r : list)
    if (r.index == ref.index) {
      r = ref;
      return;
    }
  list.push_back(ref);
}

void MultiplayerWorldPolicy::remember_usable_object(UObject* object) {
  const WorldObjectRef ref = make_world_object_ref(object, world);
  if (ref.object == nullptr) return;
  auto place = [&](UsableObjectEntry& e) {
    e.ref = ref;
    const std::optional<std::array<double, 3>> at = read_unattached_root_location(object);
    // When no location can be read the coordinates are zero and mean nothing, so locationValid
    // must be checked before using them.
    e.locationValid = at.has_value();
    e.x = at ? (*at)[0] : 0;
    e.y = at ? (*at)[1] : 0;
    e.z = at ? (*at)[2] : 0;
  };
  for (UsableObjectEntry& e : usableObjects)
    if (e.ref.index == ref.index) {
      // The slot now holds another object: what was noted about the old one goes.
      if (e.ref.object != ref.object || e.ref.serial != ref.serial) e.text.clear();
      place(e);
      return;
    }
  // The cap stops only new entries, since known slots were refreshed and returned above.
  if (usableObjects.size() >= 1024) return;
  UsableObjectEntry& e = usableObjects.emplace_back();
  place(e);
}

// Returns the object only if its slot, serial, class and world still match, and null otherwise or
// when the guard catches a failure.
UObject* MultiplayerWorldPolicy::resolve_object_ref(WorldObjectRef& ref, UClass* cls) {
  if (world == nullptr || ref.world != world || ref.object == nullptr || ref.index < 0 || ref.serial < 0)
    return nullptr;
  return EngineGuard::catching<UObject*>(nullptr, [&]() -> UObject* {
    FUObjectItem* item = FUObjectArray::IndexToObject(ref.index);
    // The stored pointer is compared with the slot before anything reads through it, because its
    // memory may belong to something else by now.
    if (item == nullptr || !item->IsValid() || item->Object != ref.object || item->SerialNumber < 0) return nullptr;
    if (ref.serial > 0 && item->SerialNumber != ref.serial) return nullptr;
    if (!is_instance_of(ref.object, cls) || !belongs_to_current_world(ref.object)) return nullptr;
    // The engine assigns serials lazily, so a reference may start with 0, which accepts any
    // serial. Once the slot shows 57, that is stored here, and a later 58 in the same slot is
    // refused.
    ref.serial = item->SerialNumber;
    return ref.object;
  });
}

}  // namespace Brask
