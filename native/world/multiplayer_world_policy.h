// Suppression of single-player world logic and mechanism sync: the main object's
// first sub-object. Its entry points are virtual so that the mod core's tests can
// record them; everything runs on the game thread.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "native/engine/object_validity.h"
#include "native/world/world_dumps.h"
#include "platform/ue4ss/unreal.h"

namespace Brask {

struct MechanismRegistryEntry;

namespace Net {
struct MechanismIntentPacket {
  std::array<std::uint8_t, 51> bytes{};
};
}  // namespace Net

// What the policy switches off, its delays and per-tick budgets.
struct WorldPolicyOptions {
  std::uint8_t enabled = 1;
  std::uint8_t dryRun = 0;
  std::uint8_t disableWorldItems = 1;
  std::uint8_t disableContainers = 1;
  std::uint8_t disableNpcs = 1;
  std::uint8_t disableQuests = 1;
  std::uint8_t disableSpawners = 1;
  std::uint8_t aiSpawnSuppression = 1;
  std::uint8_t destroyNpcStates = 1;
  std::uint32_t npcStateDestroyDelayMs = 20000;
  std::uint32_t npcStateDestroysPerTick = 64;
  std::uint32_t actorBudgetPerTick = 12;
  std::uint32_t propertyBudgetPerTick = 256;
};

// An object remembered across ticks: resolved again through its slot and serial.
struct WorldObjectRef {
  RC::Unreal::UObject* object = nullptr;
  RC::Unreal::UObject* world = nullptr;
  std::int32_t index = -1;
  std::int32_t serial = -1;
};

enum ActionCategory : std::uint8_t {
  kSpawnRequest = 0,
  kWorldPoint = 1,
  kQuest = 2,
  kQuestSubsystem = 3,
  kNpcState = 4,
  kNpcVisual = 5,
  kWorldItem = 6,
  kContainer = 7,
  kAmbientItemSpawner = 8,
};

struct PolicyAction {
  std::uint8_t category = 0;
  RC::Unreal::UObject* object = nullptr;
  std::uint8_t priority = 0;
  std::uint8_t attempts = 0;
  double notBeforeMs = 0;
  // The object's weak handle when queued: the action runs only on that object.
  WeakObjectHandle handle = 0;
};

// A preserved usable world object whose lit/usable state follows the server.
struct TrackedWorldObject {
  std::uint64_t id = 0;
  std::uint8_t kind = 0;
  RC::Unreal::UObject* actor = nullptr;
  RC::Unreal::UObject* interactiveComponent = nullptr;
  RC::Unreal::UObject* fireComponent = nullptr;
  bool hasFire = false;
  bool lit = false;     // last sent or applied
  bool usable = true;   // last sent or applied
  bool sent = false;
  bool confirmed = false;
  bool decided = false;
};

// A usable object remembered for the mechanism passes, with where it stood.
struct UsableObjectEntry {
  WorldObjectRef ref;
  RC::StringType text;  // the passive trace's last observation
  double x = 0, y = 0, z = 0;
  bool locationValid = false;
  double lastSampleMs = 0, lastWrittenMs = 0;  // of the passive trace
  std::optional<std::uint64_t> fingerprint;     // of the parts `text` was composed from
};

// Decisions the policy remembers at once; a server sending more fresh ids is
// refused rather than given memory.
inline constexpr std::size_t kMaxAuthoritativeWorldObjectStates = 262144;

struct AuthoritativeWorldObjectState {
  std::array<std::uint8_t, 32> packet{};
  std::uint8_t state = 0;
};

// What the policy keeps per synchronised mechanism. A field some callers know
// under a second name keeps one name here (see native/world/README.md).
struct MechanismSyncRecord {
  WorldObjectRef actorRef;
  WorldObjectRef doorMeshRef, doorAnimRef;
  // The last accepted type-66 state, whole; an empty header until one arrives.
  std::array<std::uint8_t, 59> lastState = empty_mechanism_state();
  std::uint64_t pendingSequence = 0;   // intent awaiting its answer
  std::uint64_t ackedRevision = 0;     // revision the local copy is known to show
  std::uint64_t sourceMechanismId = 0; // linked winch or lever sent with each intent
  double lastSendMs = 0, nextIntentMs = 0, nextApplyMs = 0, doorTimerMs = 0, lastVisitedMs = 0,
         lastUseObservedMs = 0;
  std::int32_t initialStep = -1;       // expected step, -1 unknown
  std::int32_t lastSentFromStep = -1;  // previous step of the last intent
  std::int32_t applyPhase = 0;         // door application stage, 0 idle
  std::int32_t step = -1;              // target step being applied
  std::uint8_t interactionKind = 0;    // 7 open door, 8 close door, 9 trigger mechanism
  bool localUseActive = false, intentArmed = false;
  bool nativeInUse = false, intentNeeded = false, rejected = false, usePending = false, unsupportedLogged = false,
       forceStateWritten = false, appliedBusy = false, stepQueryAnswered = false, nativeCloseBridged = false;
  std::uint32_t closeEvidenceCount = 0;
  RC::StringType closeEvidenceText;
  std::uint64_t abilitySpecCursor = 0;
  std::int32_t poseTargetStep = -1;
  double poseStartMs = 0, nextPoseCheckMs = 0, poseMatchSinceMs = 0;
  bool hasPoseMatchSince = false, poseVerified = false;
  std::int32_t stateMachineIndex = -2;  // -2 not yet looked up, -1 none
  bool poseValid = false, quickPose = false;
  std::uint32_t poseRetryCount = 0;
  std::uint32_t collisionFailures = 0;

  static std::array<std::uint8_t, 59> empty_mechanism_state() {
    std::array<std::uint8_t, 59> s{};
    s[0] = 'T';
    s[1] = 'R';
    s[2] = 'V';
    s[3] = 'O';
    s[4] = 35;
    s[6] = 66;
    return s;
  }
};
inline constexpr std::size_t kMaxTrackedMechanismActors = 1024;
struct TrackedMechanismActor {
  RC::Unreal::UObject* actor = nullptr;
  std::uint64_t mechanismId = 0;
  std::optional<std::array<double, 3>> position;
};
// The door-close detector's watch over one door's use.
struct DoorCloseTracker {
  bool armed = false, opened = false;
  std::uint32_t armedState = 0;
  std::optional<double> lastObservationMs, stableSinceMs;
  double openedAtMs = 0;
};
// What the detector sees of a door on one visit; `interaction` 0 open, 1 close, 2 other.
struct DoorCloseObservation {
  bool eligible = false, canBeUsed = false, beingUsed = false;
  std::uint32_t numUses = 0, state = 0;
  std::int32_t forceState = 0;
  std::uint32_t interaction = 2;
};
// One watched plain door. A null door object marks the record for removal.
struct DoorCloseRecord {
  WorldObjectRef doorRef;
  // Door component, interactive component, interact item, extra data, mesh, anim instance.
  std::array<WorldObjectRef, 6> links{};
  DoorCloseTracker tracker;
  std::optional<double> openIdleLastMs, openIdleSinceMs, keylessLastMs, keylessSinceMs;
  RC::StringType lastItemLock, lastDefinitionLock;
  WorldObjectRef definitionRef;
  std::uint32_t keylessUnlockLines = 0;
  std::uint32_t lastKeylessEligible = ~0U, lastSimpleDoor = ~0U, lastBindingMask = ~0U;
  std::optional<std::array<double, 3>> location;
  bool alwaysVisit = false;  // a reset is pending: visited whatever the choice
  bool disabled = false;
  double resetStartMs = 0;
};
inline constexpr std::size_t kMaxDoorCloseRecords = 256;
inline constexpr std::uint32_t kDoorCloseLineBudget = 512;
// A registered store of saved mechanism state (kind as `store_kind` gives it).
struct MechanismStoreRecord {
  WorldObjectRef storeRef;
  std::int32_t kind = -1;
  std::uint64_t pageSequence = 0;
  double lastWrittenMs = 0;
  RC::StringType lastValues;
  bool schemaWritten = false;
};
inline constexpr std::size_t kMaxMechanismStores = 24;
inline constexpr std::size_t kMaxMechanismStoresOfKind = 6;
// The server-triggered apply probe: 0 idle, 1 selected, 2 player collision set,
// 3 nav collision set, 4 pose requested, 7 closed reset requested.
struct ApplyProbeState {
  std::uint32_t state = 0;  // 0 idle; a request is taken only then
  std::uint8_t requestOpen = 0;
  std::uint8_t requested = 0;
  std::int32_t targetStep = 0;  // 0 close, 1 open door, 4 open gate
  bool targetIsDoor = false;
  double startMs = 0, notBeforeMs = 0, cooldownUntilMs = 0, lastSavedSampleMs = 0;
  std::uint32_t savedLines = 0;
  RC::StringType lastSavedText;
  WorldObjectRef target;
  std::array<WorldObjectRef, 4> links{};  // door component, mesh, interactive component, anim instance
};

class MultiplayerWorldPolicy {
 public:
  using Config = WorldPolicyOptions;
  // What the observation sender gets: first = lit, second = usable, third = initial.
  struct WorldObjectObservation {
    std::uint64_t object_key = 0;
    std::uint8_t kind = 0;
    bool first = false, second = false, third = false;
  };
  using IntentSender = std::function<bool(const Net::MechanismIntentPacket&)>;
  using ObservationSender = std::function<bool(const WorldObjectObservation&)>;

  enum Counter : std::size_t {
    scans, reconciliationScans, objectsScanned, beginPlayObserved, beginPlayDeferred, deferredBeginPlayInspected,
    protectedSkipped, pendingActorsQuarantined, fallbackNpcVisualsDetected, fallbackWorldItemsDetected,
    saveGuardsApplied, aiSpawnSourcesSuppressed, aiSpawnBudgetsCleared, aiSpawnpointArraysCleared,
    aiSpawnpointEntriesCleared, spawnRequestsDisabled, worldPointsDisabled, questsDisabled, questSubsystemsDisabled,
    npcStatesFlagged, npcStatesRemoved, npcVisualsRemoved, worldItemsRemoved, containersRemoved,
    ambientSpawnersRemoved, usableObjectsPreserved, worldObjectsRegistered, worldObjectChangesObserved,
    worldObjectStatesApplied, actionsFailed, actionRetriesQueued, actionRetriesExhausted, sourceReferencesPruned,
    kCounterCount
  };
  static const std::array<const char16_t*, kCounterCount> kCounterNames;

  // The recognised "/Script/Kvo." classes, in resolution order.
  enum SweptClass : std::size_t {
    PersistentDataSubsystem, KvoGameModeCooperative, SpawningManager, DravikWorldSettings, SpawningRequest,
    WorldPointScript, AmbientItemSpawner, Quest, QuestSubsystem, DravikNPCState, AIAgentCharacter, AmbientCharacter,
    ItemVisualWorld, InteractiveObjectActor, LadderObject, InteractiveComponent, FireVisualComponent,
    DataModule_Container, kSweptClassCount
  };
  static const std::array<const char16_t*, kSweptClassCount> kSweptClassNames;

  MultiplayerWorldPolicy() = default;
  MultiplayerWorldPolicy(const MultiplayerWorldPolicy&) = delete;
  MultiplayerWorldPolicy& operator=(const MultiplayerWorldPolicy&) = delete;
  virtual ~MultiplayerWorldPolicy() = default;

  // ---- entry points of the mod core and the game session ----
  virtual void configure(const Config& config, const RC::StringType& runtime_directory);
  virtual void set_observation_sender(ObservationSender sender);
  virtual void set_begin_play_hook_installed(bool installed);
  virtual void on_actor_begin_play(RC::Unreal::AActor* actor);
  virtual void on_actor_end_play(RC::Unreal::AActor* actor);
  virtual void exempt_object(RC::Unreal::UObject* actor);
  // The step to answer instead of the game's, only for a door whose synchronised state should.
  virtual std::optional<std::uint32_t> on_door_step_query(RC::Unreal::UObject* door, std::uint32_t step);
  virtual void tick(RC::Unreal::AActor* local_pawn, const std::vector<RC::Unreal::UObject*>& proxies,
                    const std::vector<RC::Unreal::UObject*>& owned, bool gameplay);
  virtual void on_session_reset();
  virtual void receive_mechanism_packet(std::array<std::uint8_t, 59> packet);
  virtual void apply_world_object_decision(const std::array<std::uint8_t, 33>& packet);
  virtual void on_mechanism_session_connected(std::uint64_t epoch, std::uint32_t player_id);

  // ---- tick, world change and sweeps ----
  void reset_for_new_world(RC::Unreal::UObject* world);
  void resolve_swept_classes();
  void sweep_current_world(bool reconciliation);
  void complete_initial_sweep();
  void run_initial_sweep() { complete_initial_sweep(); }
  void run_reconciliation_sweep(double now);
  void run_periodic_guards(double now);
  void drain_deferred_begin_play();

  // ---- classification ----
  void classify_world_object(RC::Unreal::UObject* object, bool from_begin_play);
  void classify_object(RC::Unreal::UObject* object, bool from_begin_play) { classify_world_object(object, from_begin_play); }
  bool belongs_to_current_world(const RC::Unreal::UObject* object) const;
  bool is_in_current_world(const RC::Unreal::UObject* object) const { return belongs_to_current_world(object); }
  bool is_mechanism_class(RC::Unreal::UObject* object);
  bool is_protected_object(RC::Unreal::UObject* actor);
  bool is_exempt(const RC::Unreal::UObject* object) const;
  // Bit c for each swept class c the object is an instance of, and kActorMaskBit for an actor.
  static constexpr std::uint32_t kActorMaskBit = 1U << 31;
  std::uint32_t swept_class_mask(const RC::Unreal::UObject* object) const;
  // The same with the class's store kind plus one in kStoreKindBits (0: no store).
  static constexpr std::uint32_t kStoreKindShift = 24, kStoreKindBits = 7U << kStoreKindShift;
  std::uint32_t class_mask(const RC::Unreal::UObject* object);
  bool is_usable_world_object(RC::Unreal::UObject* object, std::uint8_t* kind);
  bool is_container_actor(RC::Unreal::UObject* actor);
  static const char16_t* category_name(std::uint8_t category);

  // ---- actions, retry and save guard ----
  bool queue_action(std::uint8_t category, RC::Unreal::UObject* object, bool priority, bool from_begin_play);
  void enqueue_action(std::uint8_t category, RC::Unreal::UObject* object, bool priority, bool front) {
    queue_action(category, object, priority, front);
  }
  std::uint32_t process_action_queue(std::deque<PolicyAction>& queue, std::uint32_t budget, double now);
  bool execute_action(const PolicyAction& action);
  bool action_target_live(const PolicyAction& action) const;
  bool remove_actor(RC::Unreal::UObject* actor, std::uint8_t category);
  bool remove_npc_state(RC::Unreal::UObject* state);
  void quarantine_pending_actors();
  bool apply_save_guard();
  void queue_spawning_manager_requests(RC::Unreal::UObject* manager);
  void queue_spawning_requests(RC::Unreal::UObject* manager) { queue_spawning_manager_requests(manager); }
  bool suppress_ai_spawn_budget(RC::Unreal::UObject* world_settings);
  bool disable_world_point(RC::Unreal::UObject* script);
  bool disable_quest_subsystem(RC::Unreal::UObject* subsystem);
  void erase_pending_actions_of(RC::Unreal::UObject* object, std::deque<PolicyAction>& queue);

  // ---- refs and samples ----
  void remember_object_ref(std::vector<WorldObjectRef>& list, RC::Unreal::UObject* object);
  void remember_source_object(std::vector<WorldObjectRef>& list, RC::Unreal::UObject* object) {
    remember_object_ref(list, object);
  }
  RC::Unreal::UObject* resolve_object_ref(WorldObjectRef& ref, RC::Unreal::UClass* cls);
  RC::Unreal::UObject* resolve_source_object(WorldObjectRef& ref, RC::Unreal::UClass* cls) {
    return resolve_object_ref(ref, cls);
  }
  void remember_usable_object(RC::Unreal::UObject* object);
  void record_sample(const char16_t* category, RC::Unreal::UObject* object, const char16_t* result);
  void record_classification_sample(const char16_t* category, RC::Unreal::UObject* object, const char16_t* result) {
    record_sample(category, object, result);
  }

  // ---- audit log and report ----
  [[gnu::cold]] void write_audit_line(RC::StringViewType text);
  void append_audit_line(RC::StringViewType text) { write_audit_line(text); }
  void write_report(bool force);
  void write_status_report(bool force) { write_report(force); }
  std::string report_text() const;

  // ---- reflection dumps ----
  RC::StringType object_diagnostic_json(RC::Unreal::UObject* object) const { return ::Brask::object_diagnostic_json(object); }
  RC::StringType store_fields_json(FieldDumpContext& context, const RC::Unreal::UStruct* type, const void* base,
                                   std::int64_t size, int depth) const {
    return dump_mechanism_fields_json(context, type, base, size, depth);
  }
  RC::StringType value_json(FieldDumpContext& context, const RC::Unreal::FProperty* property, const void* value,
                            int depth) const {
    return write_reflected_value_json(context, property, value, depth);
  }

  // A probe request (open or close) for the next tick, when enabled, not dry and no
  // probe runs; a later request before the probe starts replaces the earlier one.
  void request_apply_probe(bool open);

  // ---- usable world objects ----
  void preserve_world_object(RC::Unreal::UObject* actor, std::uint8_t kind);
  bool apply_world_object_state(TrackedWorldObject& record, const std::array<std::uint8_t, 33>& packet);
  void observe_world_objects(double now);

  // ---- mechanism side (mechanism sync builds these) ----
  void register_mechanism_store(RC::Unreal::UObject* object, bool allow_ability_triggers);
  // Registers the trigger instances among the local pawn's ability entries: at most
  // 64 entries a call and 3 ms, from storeSpecCursor on.
  void discover_ability_trigger_stores(RC::Unreal::AActor* pawn);
  // "mechanism-store-v1 ASC: " + text, unless it repeats the last one.
  [[gnu::cold]] void log_store_diagnostic(RC::StringViewType text);
  // The first registered interactive subsystem that resolves live in the current world.
  RC::Unreal::UObject* find_interactive_subsystem_store();
  RC::Unreal::UObject* current_mechanism_store() { return find_interactive_subsystem_store(); }
  void register_mechanism_actor(RC::Unreal::UObject* actor);
  void register_catalogued_mechanism(RC::Unreal::UObject* actor);
  void register_door_close_candidate(RC::Unreal::UObject* actor);
  // The record's door when it still resolves live, in this world, of a plain door class.
  RC::Unreal::UObject* resolve_door_close_actor(WorldObjectRef& ref);
  // "door-close-v3 " + the door's full name + ": " + text, within the line budget.
  [[gnu::cold]] void log_door_close(RC::Unreal::UObject* door, RC::StringViewType text);
  // For the mechanism `id` with its record and class path at `now_ms`: previous step,
  // requested step, step count, busy flag, linked mechanism id; true when sent.
  bool send_mechanism_intent(std::u16string_view class_path, MechanismSyncRecord& record, double now_ms,
                             std::uint64_t id, std::uint32_t from_step, std::uint32_t to_step,
                             std::uint32_t step_count, std::uint8_t busy, std::uint64_t source_id);
  // A mechanism line of the audit log, within the session's budget.
  [[gnu::cold]] void write_mechanism_line(RC::StringViewType text);
  // The catalogue in use (the built-in one unless a test gives its own rows).
  void set_mechanism_catalogue(std::span<const MechanismRegistryEntry> rows);
  const MechanismRegistryEntry* find_catalogued_mechanism(std::uint64_t id) const;
  const MechanismRegistryEntry* find_catalogued_mechanism(std::u16string_view level_path,
                                                          std::u16string_view class_path) const;
  MechanismSyncRecord& mechanism_record(std::uint64_t id);
  // True when nothing is left to verify of the door's pose for the record's step;
  // false while checking, also on the call that first verifies it.
  bool verify_door_pose(std::uint64_t id, RC::Unreal::UObject* anim, double now_ms);
  // 0, or the interaction kind (7, 8 or 9) of a mechanism the local player is operating.
  std::uint8_t local_mechanism_use_recent();
  // The tick's mechanism passes, in the order the tick runs them.
  void update_mechanism_use(double now_ms, RC::Unreal::AActor* local_pawn);
  void reconcile_door_close(double now_ms, RC::Unreal::AActor* local_pawn);
  void run_apply_probe(double now_ms, RC::Unreal::AActor* local_pawn);
  // Ends the running probe with "mechanism-apply-probe aborted: " + reason.
  void abort_apply_probe(RC::StringViewType reason);
  void discover_mechanism_stores(double now_ms, RC::Unreal::AActor* local_pawn);
  void trace_passive_mechanisms(double now_ms, RC::Unreal::AActor* local_pawn);

  // ---- state (game thread only) ----
  WorldPolicyOptions options;
  RC::StringType outputDirectory;
  RC::Unreal::UObject* world = nullptr;
  std::array<RC::Unreal::UClass*, kSweptClassCount> classes{};
  std::array<std::uint64_t, kCounterCount> counters{};
  std::uint8_t configured = 0, beginPlayHookActive = 0, armed = 0, initialSweepComplete = 0, saveGuardApplied = 0,
               reportDirty = 1;
  double armedAtMs = 0, lastQuestEnforceMs = 0, lastSpawnerEnforceMs = 0, lastReportMs = 0,
         nextReconciliationSweepMs = 0;
  std::uint32_t reconciliationSweepIndex = 0;
  bool reportWritten = false;
  std::deque<PolicyAction> priorityActions, actorActions;
  std::deque<RC::Unreal::UObject*> deferredBeginPlay;
  std::unordered_set<RC::Unreal::UObject*> deferredBeginPlaySet, configsTouched;
  // By weak handle (object index and serial): what the policy remembers of an
  // object ends with it and never passes to a later one in the same memory.
  std::unordered_set<WeakObjectHandle> exemptActors, exemptObjects, queuedObjects, completedObjects,
      saveGuardedObjects, flaggedNpcStates;
  std::vector<RC::Unreal::UObject*> deferredNpcStateDestroys;
  double npcStateDestroyDueMs = 0;
  std::optional<std::uint64_t> aiBudgetBefore;
  std::optional<double> spawnAreaRadius, noSpawnAreaRadius, noSpawnVisibleAreaRadius, unspawnAreaRadius;
  double lastAiSpawnEnforceMs = 0;
  std::array<std::uint32_t, 16> firstSight{}, latest{};
  std::optional<double> forcedSignificanceMin, forcedSignificanceMax;
  double initialSweepDurationMs = 0, lastSweepDurationMs = 0;
  std::vector<WorldObjectRef> persistentDataSubsystems, gameModes, spawningManagers, worldSettings, worldPointScripts,
      questSubsystems;
  std::vector<RC::StringType> samples;
  std::vector<UsableObjectEntry> usableObjects;
  std::unordered_map<std::uint64_t, TrackedWorldObject> trackedWorldObjects;
  std::unordered_map<std::uint64_t, AuthoritativeWorldObjectState> authoritativeWorldObjectStates;
  // Decisions for a new id refused because the table above was full.
  std::uint32_t worldObjectDecisionLimit = 0;
  ObservationSender observationSender;
  double lastObservationPassMs = 0;
  // Mechanism side (mechanism sync fills these).
  std::vector<TrackedMechanismActor> trackedMechanismActors;
  std::unordered_set<RC::StringType> schemaWrittenClasses;
  // What classification asks of a class, answered once per class: an entry
  // holds while the class's object-array slot keeps it under the same serial,
  // so a collected or reloaded class (even at the same address) is asked again.
  struct ClassFacts {
    std::int32_t index = -1, serial = 0;
    std::int8_t storeKind = -1;
    std::int8_t mechanism = -1;  // -1 until asked, then 0 or 1
    std::int8_t plainDoor = -1, simpleDoorAnim = -1;  // the same for the two door class tests
    std::uint32_t mask = 0;      // class_mask, while maskEpoch is the policy's
    std::uint64_t maskEpoch = 0;
  };
  // The swept classes the kept masks were computed against; another set starts a new epoch.
  std::array<RC::Unreal::UClass*, kSweptClassCount> maskClasses{};
  std::uint64_t maskEpoch = 1;
  static constexpr std::size_t kMaxClassFacts = 8192;  // then the table starts over
  std::unordered_map<const RC::Unreal::UClass*, ClassFacts> classFacts;
  // The entry of a live instance's class, or null for anything else.
  ClassFacts* class_facts(const RC::Unreal::UObject* object);
  // store_kind of the object, its class answered once.
  std::int32_t cached_store_kind(const RC::Unreal::UObject* object);
  // Whether a live instance's class is a plain door class, or the simple door's
  // anim class (kSimpleDoorAnimClass); each class answered once.
  bool is_plain_door_instance(const RC::Unreal::UObject* object);
  bool is_simple_door_anim_instance(const RC::Unreal::UObject* object);
  std::uint64_t diagnosticsPasses = 0;
  std::uint32_t diagnosticLines = 0;
  double lastDiagnosticsMs = 0;
  // The passive trace pass's objects still to visit, the next at the back.
  std::vector<WorldObjectRef> diagnosticVisits;
  std::unordered_map<std::uint64_t, MechanismSyncRecord> mechanismRecords;
  std::vector<std::uint64_t> mechanismIds;
  std::span<const MechanismRegistryEntry> mechanismCatalogue;
  std::unordered_map<std::uint64_t, const MechanismRegistryEntry*> mechanismCatalogueById;
  IntentSender mechanism_intent_sender;
  std::uint64_t mechanismSessionEpoch = 0, mechanismIntentSequence = 0;
  std::uint32_t mechanismLocalPlayerId = 0;
  std::uint64_t mechanismDriverWord = 0;
  double lastMechanismPassMs = 0;
  std::uint32_t mechanismLogLines = 0;
  std::vector<DoorCloseRecord> doorCloseRecords;
  std::uint64_t doorCloseRound = 0;
  double lastDoorClosePassMs = 0;
  // The doors a pass still has to visit, a few a tick (by identity: script
  // inside the engine calls may reshape the registry between ticks).
  std::vector<WorldObjectRef> doorCloseVisits;
  std::uint32_t doorCloseLogLines = 0;
  ApplyProbeState applyProbeState;
  std::vector<MechanismStoreRecord> mechanismStores;
  std::array<std::uint64_t, 3> storeDiscoveryWords{};
  // The store dump: lines written and file size (never reset), the store visited next.
  std::uint64_t storeLinesWritten = 0, storeFileBytes = 0, storeRound = 0;
  std::uint64_t storeSpecCursor = 0;
  double lastStoreDiscoveryMs = 0;
  std::array<std::uint8_t, 2> storeFlags{};
  RC::StringType lastAscDiagnostic;
  // Where the ability list lies in the ability component's class, found once per class.
  struct AbilitySpecLayout {
    const RC::Unreal::UClass* cls = nullptr;
    std::int32_t index = -1, serial = 0;
    std::int32_t itemsOffset = 0;   // the ability array, from the component's start
    std::int32_t elementSize = 0;
    // The non-replicated then the replicated instance list: offset in the entry and
    // element property; a null property for a list of another shape.
    std::array<std::int32_t, 2> instanceOffsets{};
    std::array<const RC::Unreal::FProperty*, 2> instanceReference{};
  };
  AbilitySpecLayout abilitySpecLayout;

 private:
  // One mechanism of the worker's run; false when it changed the game (the run ends).
  bool visit_mechanism(std::uint64_t id, double now, RC::Unreal::AActor* local_pawn,
                       const std::array<double, 3>& pawn);
  // A lever or winch: the server's step into its saved data, a local use into an intent.
  bool visit_trigger(std::uint64_t id, MechanismSyncRecord& record, RC::Unreal::UObject* actor, bool in_use,
                     double now);
  bool visit_door(const MechanismRegistryEntry& row, MechanismSyncRecord& record, RC::Unreal::UObject* actor,
                  RC::Unreal::UObject* interactive, bool in_use, double now, RC::Unreal::AActor* local_pawn);
  // The door application stages; false when the run ends.
  bool apply_door_step(const MechanismRegistryEntry& row, MechanismSyncRecord& record, RC::Unreal::UObject* actor,
                       RC::Unreal::UObject* interactive, RC::Unreal::UObject* door, RC::Unreal::UObject* mesh,
                       RC::Unreal::UObject* anim, RC::Unreal::UObject* extra, RC::Unreal::UObject* item,
                       std::int32_t state, std::int32_t steps, double now, RC::Unreal::AActor* local_pawn);
  // One door of the door-close pass.
  void visit_door_close_record(DoorCloseRecord& record, double now);
  void forget_object(RC::Unreal::UObject* object);
  void exempt_mod_actor(RC::Unreal::UObject* actor);
  // classify_world_object for an object checked live and in this world, with its class mask.
  void classify_with_mask(RC::Unreal::UObject* object, std::uint32_t mask, bool from_begin_play);
  // Live, not a default or archetype, and of the current world; inside a caller's fault guard.
  bool live_instance_in_world_unguarded(const RC::Unreal::UObject* object) const;
  // The usable-object and container tests on names already built: the lower-cased
  // object path, and the full name as the engine gives it.
  bool usable_by_path(RC::Unreal::UObject* object, RC::StringViewType lower_case_path, std::uint8_t* kind);
  bool container_by_name(RC::Unreal::UObject* actor, RC::StringViewType full_name);
  void collect_sweep_candidates(std::vector<RC::Unreal::UObject*>& candidates, std::vector<std::uint32_t>& masks);
};

// Shared helpers of the world subsystem.
double policy_now_ms();
bool is_live_instance(const RC::Unreal::UObject* object);
bool is_instance_of(const RC::Unreal::UObject* object, const RC::Unreal::UClass* cls);
RC::StringType object_full_name(const RC::Unreal::UObject* object);
RC::StringType lower_case_object_path(const RC::Unreal::UObject* object);
RC::StringType escape_json_text(RC::StringViewType text);
bool is_world_item_name(const RC::Unreal::UObject* object);
// The same test on a lower-cased full name already built.
bool is_world_item_text(RC::StringViewType lower_case_full_name);
std::uint64_t world_object_id(RC::StringViewType lower_case_path);
WorldObjectRef make_world_object_ref(RC::Unreal::UObject* object, RC::Unreal::UObject* world);
// The same for a live instance, with a serial taken for it when it had none (as a
// weak pointer takes one), so that a later identity can match it; empty otherwise.
WorldObjectRef capture_object_identity(RC::Unreal::UObject* object, RC::Unreal::UObject* world);
// Same non-null object, index and world, and the same positive serial.
bool same_object_identity(const WorldObjectRef& a, const WorldObjectRef& b);
// The lower-case path of the object's class, empty when it cannot be read.
RC::StringType object_class_path(const RC::Unreal::UObject* object);
// The world's game state generic data (" saved=N [...]" then " temporary=N [...]"),
// "unavailable" without a live game state.
RC::StringType read_saved_generic_data(RC::Unreal::UObject* world);
RC::StringType histogram_json(const std::array<std::uint32_t, 16>& values);
RC::StringType optional_real_json(const std::optional<double>& value);

}  // namespace Brask
