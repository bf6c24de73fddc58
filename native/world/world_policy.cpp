// The policy's configuration, session reset, exemptions, BeginPlay/EndPlay
// tracking, audit log and report.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <sstream>

#include "native/engine/debug_log.h"
#include "native/engine/object_validity.h"
#include "native/engine/host_file_path.h"
#include "native/engine/path_join.h"
#include "native/world/mechanism_sync.h"
#include "native/world/multiplayer_world_policy.h"
#include "platform/win32/files.h"
#include "platform/win32/win_path.h"

namespace Brask {

using namespace RC::Unreal;  // NOLINT

// report_text pairs entry i with counters[i], so the order here must follow the counter indices. A
// name put in the wrong place shifts the labels after it without any error, and a list that is too
// short compiles and leaves null pointers at the end.
const std::array<const char16_t*, MultiplayerWorldPolicy::kCounterCount> MultiplayerWorldPolicy::kCounterNames = {
    u"scans", u"reconciliationScans", u"objectsScanned", u"beginPlayObserved", u"beginPlayDeferred",
    u"deferredBeginPlayInspected", u"protectedSkipped", u"pendingActorsQuarantined", u"fallbackNpcVisualsDetected",
    u"fallbackWorldItemsDetected", u"saveGuardsApplied", u"aiSpawnSourcesSuppressed", u"aiSpawnBudgetsCleared",
    u"aiSpawnpointArraysCleared", u"aiSpawnpointEntriesCleared", u"spawnRequestsDisabled", u"worldPointsDisabled",
    u"questsDisabled", u"questSubsystemsDisabled", u"npcStatesFlagged", u"npcStatesRemoved", u"npcVisualsRemoved",
    u"worldItemsRemoved", u"containersRemoved", u"ambientSpawnersRemoved", u"usableObjectsPreserved",
    u"worldObjectsRegistered", u"worldObjectChangesObserved", u"worldObjectStatesApplied", u"actionsFailed",
    u"actionRetriesQueued", u"actionRetriesExhausted", u"sourceReferencesPruned"};

// A list shorter than kSweptClassCount still compiles and leaves null names at the end, so a new
// swept class needs its name added here as well.
const std::array<const char16_t*, MultiplayerWorldPolicy::kSweptClassCount> MultiplayerWorldPolicy::kSweptClassNames =
    {u"PersistentDataSubsystem", u"KvoGameModeCooperative", u"SpawningManager", u"DravikWorldSettings",
     u"SpawningRequest", u"WorldPointScript", u"AmbientItemSpawner", u"Quest", u"QuestSubsystem", u"DravikNPCState",
     u"AIAgentCharacter", u"AmbientCharacter", u"ItemVisualWorld", u"InteractiveObjectActor", u"LadderObject",
     u"InteractiveComponent", u"FireVisualComponent", u"DataModule_Container"};

namespace {

// Turns each byte into one UTF-16 unit, which is right for ASCII text such as the digits num
// passes in, but not for UTF-8 with longer sequences.
RC::StringType widen(const std::string& s) { return RC::StringType(s.begin(), s.end()); }
RC::StringType num(std::uint64_t v) { return widen(std::to_string(v)); }
const char16_t* word(bool v) { return v ? u"true" : u"false"; }

}  // namespace

// Takes over the options, prepares the output folder and writes the first audit line and report.
// It has to run before BeginPlay events count, since on_actor_begin_play ignores them until
// configured is set.
void MultiplayerWorldPolicy::configure(const Config& config, const RC::StringType& runtime_directory) {
  options = config;
  // Both budgets are brought into a range that always allows some progress: an actor budget of 0
  // becomes 1, and 500 becomes 64.
  options.actorBudgetPerTick = std::clamp<std::uint32_t>(options.actorBudgetPerTick, 1, 64);
  options.propertyBudgetPerTick = std::clamp<std::uint32_t>(options.propertyBudgetPerTick, 1, 4096);
  outputDirectory = runtime_directory;
  // An empty directory is allowed and turns file output off: the audit log and the report both
  // return early on it.
  if (!outputDirectory.empty()) {
    if (const auto folder = host_file_path(outputDirectory)) {
      // The overload with an error code reports a failure of the file system there instead of
      // throwing, so a folder that can't be made doesn't stop the configuration.
      std::error_code ignored;
      std::filesystem::create_directories(*folder, ignored);
    }
  }
  // A catalogue that was set before this call is kept; the built-in one fills in when there is
  // none.
  if (mechanismCatalogue.empty()) set_mechanism_catalogue(mechanism_catalogue());
  // Must be set before write_report below, which does nothing while the policy isn't configured,
  // even when forced.
  configured = 1;
  reportDirty = 1;
  write_audit_line(RC::StringType(u"configured enabled=") + word(options.enabled != 0) + u" dryRun=" +
                   word(options.dryRun != 0) + u" actorBudget=" + num(options.actorBudgetPerTick) +
                   u" propertyBudget=" + num(options.propertyBudgetPerTick) + u" destroyNpcStates=" +
                   word(options.destroyNpcStates != 0));
  write_report(true);
}

// An empty sender is accepted: observe_world_objects then leaves its records unsent, and they are
// reported once a sender is there.
void MultiplayerWorldPolicy::set_observation_sender(ObservationSender sender) { observationSender = std::move(sender); }

void MultiplayerWorldPolicy::set_begin_play_hook_installed(bool installed) {
  beginPlayHookActive = installed ? 1 : 0;
  reportDirty = 1;
}

// Drops what belonged to the old session: the mechanism state, the stores found so far and the
// server's decisions. Tracked world objects stay, because their actors can outlive a session.
void MultiplayerWorldPolicy::on_session_reset() {
  on_mechanism_session_connected(0, 0);
  applyProbeState = ApplyProbeState{};
  mechanismStores.clear();
  storeDiscoveryWords = {};
  storeSpecCursor = 0;
  lastStoreDiscoveryMs = 0;
  storeFlags = {};
  lastAscDiagnostic.clear();
  // A decision left over from the old session would otherwise be applied to the next object
  // registered under its id.
  authoritativeWorldObjectStates.clear();
  // The new session hears about every object once more, as initial and unconfirmed.
  for (auto& [id, record] : trackedWorldObjects) {
    record.confirmed = false;
    record.sent = false;
  }
  reportDirty = 1;
}

// Removes every action queued for the object and keeps the order of the others. Pointers are
// compared and not followed, so the object itself isn't touched.
void MultiplayerWorldPolicy::erase_pending_actions_of(UObject* object, std::deque<PolicyAction>& queue) {
  queue.erase(std::remove_if(queue.begin(), queue.end(), [&](const PolicyAction& a) { return a.object == object; }),
              queue.end());
}

void MultiplayerWorldPolicy::exempt_object(UObject* actor) {
  if (actor == nullptr) return;
  exempt_mod_actor(actor);
}

// Out of both queues and never classified again while it lives.
void MultiplayerWorldPolicy::exempt_mod_actor(UObject* actor) {
  // Called for every mod actor each tick: empty queues and sets are not walked.
  if (!priorityActions.empty()) erase_pending_actions_of(actor, priorityActions);
  // Actions queued before the actor became exempt must go too, or they would still be carried out
  // on it.
  if (!actorActions.empty()) erase_pending_actions_of(actor, actorActions);
  const WeakObjectHandle handle = to_weak_object_handle(actor);
  if (handle == 0) return;  // not in the object array: nothing to spare
  if (!queuedObjects.empty()) queuedObjects.erase(handle);
  if (!completedObjects.empty()) completedObjects.erase(handle);
  // The actor goes into both sets. is_exempt accepts a hit in either, and forget_object clears
  // both when the actor ends play.
  exemptObjects.insert(handle);
  exemptActors.insert(handle);
}

bool MultiplayerWorldPolicy::is_exempt(const UObject* object) const {
  // With nothing exempt the answer is known without working out a handle.
  if (object == nullptr || (exemptActors.empty() && exemptObjects.empty())) return false;
  const WeakObjectHandle handle = to_weak_object_handle(object);
  // Handle 0 means the object has no usable identity, so it can't match an entry and counts as not
  // exempt.
  return handle != 0 && (exemptActors.contains(handle) || exemptObjects.contains(handle));
}

// An actor of the current world is classified at once when the policy is armed. Otherwise it waits
// in a queue for drain_deferred_begin_play, which checks it again before use.
void MultiplayerWorldPolicy::on_actor_begin_play(AActor* actor) {
  if (!configured || !options.enabled || actor == nullptr) return;
  ++counters[beginPlayObserved];
  if (armed && belongs_to_current_world(actor)) {
    classify_world_object(actor, true);
    return;
  }
  // The queue is bounded. Beyond 32768 waiting actors a new one is counted as observed but isn't
  // queued.
  if (deferredBeginPlay.size() >= 32768) return;
  // The set keeps an actor from being queued twice, while the deque keeps the order of arrival.
  // Both must change together.
  if (deferredBeginPlaySet.insert(actor).second) {
    deferredBeginPlay.push_back(actor);
    ++counters[beginPlayDeferred];
    reportDirty = 1;
  }
}

// Handles a limited number of waiting actors per call, oldest first. Those that died or belong to
// another world in the meantime are dropped without being classified.
void MultiplayerWorldPolicy::drain_deferred_begin_play() {
  // At least 64 entries per call: an actor budget of 10 still gives 64.
  const std::size_t limit = std::max<std::size_t>(options.actorBudgetPerTick, 64);
  std::size_t taken = 0;
  while (taken < limit && !deferredBeginPlay.empty()) {
    UObject* object = deferredBeginPlay.front();
    deferredBeginPlay.pop_front();
    // The entry leaves both containers before it is classified, so the actor isn't still marked as
    // waiting if it is met again during that work.
    deferredBeginPlaySet.erase(object);
    // Dropped entries count against the limit as well, which bounds the work even when the whole
    // queue is stale.
    ++taken;
    if (is_live_object(object) && belongs_to_current_world(object)) {
      classify_world_object(object, true);
      ++counters[deferredBeginPlayInspected];
    }
  }
  if (taken > 0) reportDirty = 1;
}

// Removes an actor from the policy's lists, queues and sets when it ends play. Entries are found
// by address or handle; one left behind could later be taken for a new object at the same address.
void MultiplayerWorldPolicy::forget_object(UObject* actor) {
  std::erase_if(trackedMechanismActors, [&](const TrackedMechanismActor& r) { return r.actor == actor; });
  std::erase_if(doorCloseRecords, [&](const DoorCloseRecord& r) { return r.doorRef.object == actor; });
  std::erase_if(usableObjects, [&](const UsableObjectEntry& e) { return e.ref.object == actor; });
  std::erase_if(trackedMechanismActors, [&](const TrackedMechanismActor& t) { return t.actor == actor; });
  std::erase_if(trackedWorldObjects, [&](const auto& entry) { return entry.second.actor == actor; });
  // Level unloads end thousands of actors at once: walk the long queues only
  // for an actor they hold (every queued action's object is in queuedObjects).
  const WeakObjectHandle handle = to_weak_object_handle(actor);
  // This test reads queuedObjects, so it must come before the loop at the end that erases the
  // handle from that set.
  if (handle != 0 && queuedObjects.contains(handle)) {
    erase_pending_actions_of(actor, priorityActions);
    erase_pending_actions_of(actor, actorActions);
  }
  // The set answers quickly whether the deque holds the actor. Its own entry is erased further
  // down, after this check has used it.
  if (deferredBeginPlaySet.contains(actor)) std::erase(deferredBeginPlay, actor);
  for (auto* list : {&persistentDataSubsystems, &gameModes, &spawningManagers, &worldSettings, &worldPointScripts,
                     &questSubsystems})
    std::erase_if(*list, [&](const WorldObjectRef& r) { return r.object == actor; });
  std::erase(deferredNpcStateDestroys, actor);
  deferredBeginPlaySet.erase(actor);
  // These sets are keyed by handle, and handle 0 was never a valid key, so there is nothing to
  // erase for it.
  if (handle != 0)
    for (auto* set : {&flaggedNpcStates, &queuedObjects, &completedObjects, &saveGuardedObjects, &exemptActors,
                      &exemptObjects})
      set->erase(handle);
}

void MultiplayerWorldPolicy::on_actor_end_play(AActor* actor) {
  if (actor == nullptr) return;
  forget_object(actor);
  reportDirty = 1;
}

// Keeps the first 96 samples and ignores later ones, which bounds the report. Each sample is a
// finished JSON object that report_text inserts as it stands, so all its text must be escaped
// here.
void MultiplayerWorldPolicy::record_sample(const char16_t* category, UObject* object, const char16_t* result) {
  if (samples.size() >= 96) return;
  samples.push_back(RC::StringType(u"{\"category\":\"") + escape_json_text(category ? category : u"unknown") +
                    u"\",\"result\":\"" + escape_json_text(result ? result : u"unknown") + u"\",\"object\":\"" +
                    escape_json_text(object_full_name(object)) + u"\"}");
  reportDirty = 1;
}

// Adds one line to the audit log as UTF-8. Without an output directory or a usable path the line
// is dropped silently.
void MultiplayerWorldPolicy::write_audit_line(RC::StringViewType text) {
  if (outputDirectory.empty()) return;
  const auto path = host_file_path(path_join(outputDirectory, u"world-policy-audit.log"));
  if (!path) return;
  // As in the debug log, controls show as '?': a name in a line cannot end it.
  RC::StringType safe(text);
  // Must run before the line end is added, as it would replace that too.
  make_log_safe(safe);
  std::string line = Platform::utf16_to_utf8(safe);
  line += "\r\n";
  Platform::append_file(*path, line);
}

// Builds the whole report as JSON text by hand, from current values and without changing any
// state. Commas are part of the literals, so a field added after the last one of a block needs a
// comma put on the line before it.
std::string MultiplayerWorldPolicy::report_text() const {
  std::ostringstream o;
  // The stream would print a bool as 1 or 0; JSON needs the words.
  auto b = [](bool v) { return v ? "true" : "false"; };
  auto narrow = [](const RC::StringType& s) { return Platform::utf16_to_utf8(s); };
  auto opt = [&](const std::optional<double>& v) { return narrow(optional_real_json(v)); };
  // Tells whether the class object is alive right now, not whether it was once found.
  auto live = [&](SweptClass c) { return b(is_live_object(classes[c])); };
  o << "{\n";
  o << "  \"schemaVersion\": 2,\n";
  o << "  \"enabled\": " << b(options.enabled) << ",\n";
  o << "  \"dryRun\": " << b(options.dryRun) << ",\n";
  o << "  \"beginPlayHookActive\": " << b(beginPlayHookActive) << ",\n";
  o << "  \"armed\": " << b(armed) << ",\n";
  o << "  \"initialSweepComplete\": " << b(initialSweepComplete) << ",\n";
  o << "  \"saveGuardApplied\": " << b(saveGuardApplied) << ",\n";
  o << "  \"pendingPriorityActions\": " << priorityActions.size() << ",\n";
  o << "  \"pendingActorActions\": " << actorActions.size() << ",\n";
  o << "  \"pendingDeferredBeginPlay\": " << deferredBeginPlay.size() << ",\n";
  o << "  \"reconciliationSweepIndex\": " << reconciliationSweepIndex << ",\n";
  o << "  \"nextReconciliationSweepMs\": " << nextReconciliationSweepMs << ",\n";
  o << "  \"trackedWorldObjects\": " << trackedWorldObjects.size() << ",\n";
  o << "  \"authoritativeWorldObjectStates\": " << authoritativeWorldObjectStates.size() << ",\n";
  o << "  \"counts\": {\n";
  // The last entry gets no comma, as JSON allows none before the closing brace. The samples below
  // follow the same rule.
  for (std::size_t i = 0; i < kCounterCount; ++i)
    o << "    \"" << narrow(kCounterNames[i]) << "\": " << counters[i] << (i + 1 < kCounterCount ? ",\n" : "\n");
  o << "  },\n";
  o << "  \"destroyNpcStates\": " << b(options.destroyNpcStates) << ",\n";
  o << "  \"npcStateDestroyDelayMs\": " << options.npcStateDestroyDelayMs << ",\n";
  o << "  \"deferredNpcStateDestroys\": " << deferredNpcStateDestroys.size() << ",\n";
  // Negative durations are raised to 0 first, because converting a negative double to an unsigned
  // integer is undefined. The cast also drops fractions: 12.9 becomes 12.
  o << "  \"initialSweepDurationMs\": " << static_cast<std::uint64_t>(std::max(0.0, initialSweepDurationMs)) << ",\n";
  o << "  \"lastSweepDurationMs\": " << static_cast<std::uint64_t>(std::max(0.0, lastSweepDurationMs)) << ",\n";
  o << "  \"actorBudgetPerTick\": " << options.actorBudgetPerTick << ",\n";
  o << "  \"propertyBudgetPerTick\": " << options.propertyBudgetPerTick << ",\n";
  o << "  \"npcSpawnState\": {\n";
  o << "    \"legend\": \"0 None, 1 SimulationOnly, 2 PreloadComplete, 3 WaitingForResourcesToLoad, 4 "
       "WaitingForLevelStreaming, 5 WaitingForMutable, 6 WaitingForNavigation, 7 WaitingForBudgetToSpawnActor, 8 "
       "SpawnedAndHiddenForOneFrame, 9 SpawnedAndVisible\",\n";
  o << "    \"firstSight\": " << narrow(histogram_json(firstSight)) << ",\n";
  o << "    \"latest\": " << narrow(histogram_json(latest)) << ",\n";
  o << "    \"forcedSignificanceMin\": " << opt(forcedSignificanceMin) << ",\n";
  o << "    \"forcedSignificanceMax\": " << opt(forcedSignificanceMax) << "\n";
  o << "  },\n";
  o << "  \"aiSpawnSuppression\": {\n";
  o << "    \"enabled\": " << b(options.aiSpawnSuppression) << ",\n";
  o << "    \"worldSettingsFound\": " << worldSettings.size() << ",\n";
  o << "    \"configsTouched\": " << configsTouched.size() << ",\n";
  // A budget that was never read appears as null, which sets it apart from a real budget of 0.
  o << "    \"aiBudgetBefore\": " << (aiBudgetBefore ? std::to_string(*aiBudgetBefore) : std::string("null")) << ",\n";
  o << "    \"spawnAreaRadius\": " << opt(spawnAreaRadius) << ",\n";
  o << "    \"noSpawnAreaRadius\": " << opt(noSpawnAreaRadius) << ",\n";
  o << "    \"noSpawnVisibleAreaRadius\": " << opt(noSpawnVisibleAreaRadius) << ",\n";
  o << "    \"unspawnAreaRadius\": " << opt(unspawnAreaRadius) << "\n";
  o << "  },\n";
  o << "  \"classes\": {\n";
  o << "    \"persistentDataSubsystem\": " << live(PersistentDataSubsystem) << ",\n";
  o << "    \"dravikWorldSettings\": " << live(DravikWorldSettings) << ",\n";
  o << "    \"spawningRequest\": " << live(SpawningRequest) << ",\n";
  o << "    \"worldPointScript\": " << live(WorldPointScript) << ",\n";
  o << "    \"quest\": " << live(Quest) << ",\n";
  o << "    \"npcState\": " << live(DravikNPCState) << ",\n";
  o << "    \"aiAgentCharacter\": " << live(AIAgentCharacter) << ",\n";
  o << "    \"ambientCharacter\": " << live(AmbientCharacter) << ",\n";
  o << "    \"itemVisualWorld\": " << live(ItemVisualWorld) << ",\n";
  o << "    \"dataModuleContainer\": " << live(DataModule_Container) << "\n";
  o << "  },\n";
  o << "  \"samples\": [\n";
  for (std::size_t i = 0; i < samples.size(); ++i)
    o << "    " << narrow(samples[i]) << (i + 1 < samples.size() ? ",\n" : "\n");
  o << "  ]\n";
  o << "}\n";
  return o.str();
}

// Writes the report if something changed, at most once a second. A change 400 ms after the last
// report waits: reportDirty stays set, and a call made once the second is over writes it. force
// skips both tests, but not the need for a configuration and a directory.
void MultiplayerWorldPolicy::write_report(bool force) {
  if (!configured || outputDirectory.empty()) return;
  const double now = policy_now_ms();
  // reportWritten lets the first report go out without waiting, since there is no earlier time to
  // measure from.
  if (!force && (!reportDirty || (reportWritten && now - lastReportMs < 1000.0))) return;
  if (const auto path = host_file_path(path_join(outputDirectory, u"world-policy-report.json")))
    Platform::rewrite_file(*path, report_text());
  lastReportMs = now;
  reportWritten = true;
  reportDirty = 0;
}

}  // namespace Brask
