// Classification of world objects: world membership, the mechanism class
// table, the keyword tests and the decision that queues a disabling action.
#include <algorithm>
#include <string_view>

#include "native/engine/call_cache.h"
#include "native/engine/engine_guard.h"
#include "native/engine/object_validity.h"
#include "native/world/mechanism_readers.h"
#include "native/world/mechanism_stores.h"
#include "native/world/mechanism_sync.h"
#include "native/world/multiplayer_world_policy.h"
#include "native/world/world_reflection.h"

namespace Brask {

using namespace RC::Unreal;  // NOLINT
using namespace World;       // NOLINT

namespace {

// Host-game mechanism classes (doors, gates, levers, winches, puzzles) known
// here; the rest of the host game's table comes with its data. The plain doors
// come from the door reader's own list. Sorted by code units on first use.
constexpr std::u16string_view kMechanismClassRows[] = {
    u"/game/interactiveobjects/doors/fencedoor.fencedoor_c",
    u"/game/interactiveobjects/interactive_winch.interactive_winch_c",
    u"/game/blueprints/puzzleprototypes/puzzle_05/bp_lever.bp_lever_c",
    u"/game/interactiveobjects/stronghold_entrance_door.stronghold_entrance_door_c",
    u"/game/blueprints/puzzleprototypes/puzzle_03/bp_lost_winch.bp_lost_winch_c",
    u"/game/blueprints/puzzleprototypes/puzzle_03/bp_winch.bp_winch_c",
    u"/game/blueprints/puzzleprototypes/puzzle_03/bp_winch_enabler.bp_winch_enabler_c",
    u"/game/interactiveobjects/arrowswitch/puzzle_arrowswitch.puzzle_arrowswitch_c",
    u"/game/interactiveobjects/doors/first_zone_door.first_zone_door_c",
    u"/game/interactiveobjects/doors/ground_door.ground_door_c",
    u"/game/interactiveobjects/doors/mountainfortress_secretdoor.mountainfortress_secretdoor_c",
    u"/game/interactiveobjects/doors/st_generic_door_missingwinch.st_generic_door_missingwinch_c",
    u"/game/interactiveobjects/doors/trollcanyon_door.trollcanyon_door_c",
    u"/game/interactiveobjects/interactive_lever_bookshelf.interactive_lever_bookshelf_c",
    u"/game/interactiveobjects/interactive_lever_orclever.interactive_lever_orclever_c",
    u"/game/interactiveobjects/interactive_winch_cryptex.interactive_winch_cryptex_c",
    u"/game/interactiveobjects/interactive_winch_puzzle.interactive_winch_puzzle_c",
    u"/game/interactiveobjects/maindoor_ancient_monastery_door.maindoor_ancient_monastery_door_c",
    u"/game/interactiveobjects/puzzles/tower/bp_walldooractivation.bp_walldooractivation_c",
    u"/game/interactiveobjects/maindoor_entrance_oldcamp.maindoor_entrance_oldcamp_c",
};

// Built once, on the first call. Duplicates are dropped after sorting because unique only sees
// neighbours, and the binary search relies on the same order. The rows are views, so the text
// behind the door list has to live as long as the program.
const std::vector<std::u16string_view>& mechanism_class_table() {
  static const std::vector<std::u16string_view> table = [] {
    std::vector<std::u16string_view> rows(std::begin(kMechanismClassRows), std::end(kMechanismClassRows));
    for (std::u16string_view door : plain_door_classes()) rows.push_back(door);
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    return rows;
  }();
  return table;
}

// The binary search gives the first row that is not less than the path, which may be a different
// one, hence the second comparison. The rows are lower case and matched whole, so the path has to
// be lower-cased by the caller.
bool in_mechanism_table(std::u16string_view path) {
  const auto& table = mechanism_class_table();
  auto it = std::lower_bound(table.begin(), table.end(), path);
  return it != table.end() && *it == path;
}

// Case matters here. Callers pass lower-cased text for lower-case words and the engine's own
// spelling for words with capitals.
bool contains(RC::StringViewType text, const char16_t* word) { return text.find(word) != RC::StringViewType::npos; }

}  // namespace

std::vector<std::u16string_view> mechanism_class_rows() { return mechanism_class_table(); }

// The category is used as an index, so the order of the names has to follow the numbers of the
// categories. Values from 9 up, such as 42, give "unknown".
const char16_t* MultiplayerWorldPolicy::category_name(std::uint8_t category) {
  static constexpr const char16_t* kNames[] = {u"spawn-request", u"world-point",  u"quest",
                                               u"quest-subsystem", u"npc-state",  u"npc-visual",
                                               u"world-item",    u"container",    u"ambient-item-spawner"};
  return category < 9 ? kNames[category] : u"unknown";
}

// An object need not know its world itself, so up to eight objects are asked, going outwards from
// the object through its outers. A fault on the way counts as not belonging.
bool MultiplayerWorldPolicy::belongs_to_current_world(const UObject* object) const {
  if (!is_live_object(object) || !is_live_object(world)) return false;
  return EngineGuard::catching(false, [&] {
    const UObject* o = object;
    for (int step = 0; step < 8 && o != nullptr; ++step) {
      if (!is_live_object(o)) return false;
      if (o->GetWorld() == world) return true;
      o = o->GetOuter();
    }
    return false;
  });
}

// The same walk without a guard around it: the caller has to catch engine faults and make sure
// that the world is set. Class defaults and archetypes are refused first, and the object itself is
// not tested for life again at step 0.
bool MultiplayerWorldPolicy::live_instance_in_world_unguarded(const UObject* object) const {
  if (!is_live_object_unguarded(object) || object->HasAnyFlags(RF_ClassDefaultObject | RF_ArchetypeObject)) return false;
  const UObject* o = object;
  for (int step = 0; step < 8 && o != nullptr; ++step) {
    if (step > 0 && !is_live_object_unguarded(o)) return false;
    if (o->GetWorld() == world) return true;
    o = o->GetOuter();
  }
  return false;
}

// Remembers answers per class, so that path and name work is done once and not for every object.
// The returned pointer leads into the map and holds only until a later call erases that entry or
// clears the map, so use it before asking for another object's facts.
MultiplayerWorldPolicy::ClassFacts* MultiplayerWorldPolicy::class_facts(const UObject* object) {
  if (!is_live_instance(object)) return nullptr;
  return EngineGuard::catching<ClassFacts*>(nullptr, [&]() -> ClassFacts* {
    const UClass* cls = object->GetClass();
    if (auto it = classFacts.find(cls); it != classFacts.end()) {
      // A class can be collected and another built at the same address. Index and serial tell them
      // apart: if the stamp no longer holds, the entry is dropped and built anew.
      if (Detail::stamp_holds(cls, it->second.index, it->second.serial)) return &it->second;
      classFacts.erase(it);
    }
    ClassFacts facts;
    // A class that cannot be stamped is not stored, since a later lookup could not tell whether
    // the entry still belongs to it.
    if (!Detail::stamp_class(cls, facts.index, facts.serial)) return nullptr;
    facts.storeKind = static_cast<std::int8_t>(class_store_kind(cls));
    // At the limit the whole map is emptied, which keeps it bounded; the facts are worked out
    // again on demand. It happens before the insertion, so the entry returned below survives it.
    if (classFacts.size() >= kMaxClassFacts) classFacts.clear();
    return &classFacts.emplace(cls, facts).first->second;
  });
}

std::int32_t MultiplayerWorldPolicy::cached_store_kind(const UObject* object) {
  if (const ClassFacts* facts = class_facts(object)) return facts->storeKind;
  return store_kind(object);
}

namespace {

// The class path test answered once per class in `answer` (-1 until asked).
template <typename Test>
bool answered_once(std::int8_t* answer, const UObject* object, Test&& test) {
  // Zero means no and one means yes, while a negative value means not asked yet. Without a place
  // to store the answer the test simply runs every time.
  if (answer != nullptr && *answer >= 0) return *answer != 0;
  const bool result = test(object_class_path(object));
  if (answer != nullptr) *answer = result ? 1 : 0;
  return result;
}

}  // namespace

bool MultiplayerWorldPolicy::is_plain_door_instance(const UObject* object) {
  if (!is_live_instance(object)) return false;
  ClassFacts* facts = class_facts(object);
  return answered_once(facts != nullptr ? &facts->plainDoor : nullptr, object,
                       [](const RC::StringType& path) { return is_plain_door_class(path); });
}

bool MultiplayerWorldPolicy::is_simple_door_anim_instance(const UObject* object) {
  if (!is_live_instance(object)) return false;
  ClassFacts* facts = class_facts(object);
  return answered_once(facts != nullptr ? &facts->simpleDoorAnim : nullptr, object,
                       [](const RC::StringType& path) { return path == kSimpleDoorAnimClass; });
}

// A class counts if it or one of its parents, eight levels in all, is in the table, so a blueprint
// derived from a listed door is a mechanism too. The answer is kept per class, the negative one
// included.
bool MultiplayerWorldPolicy::is_mechanism_class(UObject* object) {
  ClassFacts* facts = class_facts(object);
  if (facts != nullptr && facts->mechanism >= 0) return facts->mechanism != 0;
  if (!is_live_instance(object)) return false;
  bool answer = false;
  UStruct* c = object->GetClass();
  for (int i = 0; i < 8; ++i) {
    if (!is_live_object(c)) break;
    if (in_mechanism_table(lower_case_object_path(c))) {
      answer = true;
      break;
    }
    c = EngineGuard::catching<UStruct*>(nullptr, [&] { return c->GetSuperStruct(); });
  }
  // The pointer was taken at the top. Nothing in the walk may ask for class facts again, as that
  // could remove the entry it points to.
  if (facts != nullptr) facts->mechanism = answer ? 1 : 0;
  return answer;
}

bool MultiplayerWorldPolicy::is_protected_object(UObject* actor) {
  if (actor == nullptr) return false;
  return is_exempt(actor) || is_mechanism_class(actor);
}

bool MultiplayerWorldPolicy::is_usable_world_object(UObject* object, std::uint8_t* kind) {
  if (!is_live_object(object)) return false;
  return usable_by_path(object, lower_case_object_path(object), kind);
}

// Expects a lower-case path. The container words come first and win: a chest under
// /game/interactiveobjects/ would otherwise match "interact" and be kept as usable. The kind is
// written only when the result is true.
bool MultiplayerWorldPolicy::usable_by_path(UObject* object, RC::StringViewType path, std::uint8_t* kind) {
  for (const char16_t* w : {u"chest", u"container", u"loot", u"corpse"})
    if (contains(path, w)) return false;
  std::uint8_t k = 0;
  if (is_instance_of(object, classes[LadderObject])) {
    k = 4;
  } else {
    struct Rule {
      const char16_t* word;
      std::uint8_t kind;
    };
    static constexpr Rule kRules[] = {{u"ladder", 4},     {u"climbable", 4}, {u"campfire", 1}, {u"camp_fire", 1},
                                      {u"fireplace", 1},  {u"fire_place", 1}, {u"torch", 2},   {u"bed", 3},
                                      {u"sleep", 3},      {u"usable", 4},    {u"use_", 4},     {u"_use", 4},
                                      {u"interact", 4}};
    // The first matching word decides, so the special words have to stand before the general ones:
    // a path with both "campfire" and "interact" gives kind 1, not 4.
    for (const Rule& r : kRules)
      if (contains(path, r.word)) {
        k = r.kind;
        break;
      }
    if (k == 0) return false;
  }
  if (kind != nullptr) *kind = k;
  return true;
}

bool MultiplayerWorldPolicy::is_container_actor(UObject* actor) {
  if (!is_live_object(actor)) return false;
  return container_by_name(actor, object_full_name(actor));
}

// Takes the name in the engine's own spelling. An actor not known by name is a container if it is
// an interactive object whose data module component lists a container module; a missing class or
// component means no.
bool MultiplayerWorldPolicy::container_by_name(UObject* actor, RC::StringViewType name) {
  if (contains(name, u"Interactive_Chest") || contains(name, u"InteractiveChest")) return true;
  if (!is_instance_of(actor, classes[InteractiveObjectActor]) || !is_live_object(classes[DataModule_Container]))
    return false;
  UObject* component = read_live_object_member(actor, u"m_DataModuleComponent");
  if (component == nullptr) component = read_live_object_member(actor, u"DataModuleComponent");
  if (component == nullptr) return false;
  for (UObject* module : read_object_array_property(component, u"m_DataModules", 128))
    if (is_instance_of(module, classes[DataModule_Container])) return true;
  return false;
}

// Bit c stands for classes[c], so the class at index 3 adds 8. Derived classes match as well, and
// several bits can be set at once. An unresolved class or a faulting test leaves its bit clear.
std::uint32_t MultiplayerWorldPolicy::swept_class_mask(const UObject* object) const {
  std::uint32_t mask = 0;
  for (std::size_t c = 0; c < kSweptClassCount; ++c) {
    UClass* cls = classes[c];
    if (cls != nullptr && EngineGuard::catching(false, [&] { return object->IsA(cls); })) mask |= 1U << c;
  }
  if (EngineGuard::catching(false, [&] { return object->IsA<AActor>(); })) mask |= kActorMaskBit;
  return mask;
}

std::uint32_t MultiplayerWorldPolicy::class_mask(const UObject* object) {
  auto with_store = [&](std::int32_t kind) {
    // The kind is stored plus one, so that kind 0 can be told from "no store", which leaves these
    // bits at zero.
    const std::uint32_t store = kind >= 0 ? static_cast<std::uint32_t>(kind + 1) << kStoreKindShift : 0;
    return swept_class_mask(object) | store;
  };
  ClassFacts* facts = class_facts(object);
  if (facts == nullptr) return with_store(store_kind(object));
  // A cached mask is true only for the class list it was made with. When that list changes, the
  // epoch moves on and all stored masks become stale at once; each is worked out again when its
  // class next comes up.
  if (maskClasses != classes) {
    maskClasses = classes;
    ++maskEpoch;
  }
  if (facts->maskEpoch != maskEpoch) {
    facts->mask = with_store(facts->storeKind);
    facts->maskEpoch = maskEpoch;
  }
  return facts->mask;
}

void MultiplayerWorldPolicy::classify_world_object(UObject* object, bool from_begin_play) {
  if (!is_live_instance(object) || !belongs_to_current_world(object)) return;
  // The object was found live above and the classes were resolved live for this world,
  // so each test is the engine's IsA alone.
  classify_with_mask(object, class_mask(object), from_begin_play);
}

// The tests run in order of precedence and most branches end the call, even when their option is
// off: with spawners left enabled, a spawning request is neither queued nor passed on to the name
// tests further down.
void MultiplayerWorldPolicy::classify_with_mask(UObject* object, std::uint32_t mask, bool from_begin_play) {
  // Nothing in a mask without bits: the class is neither swept, an actor nor a store.
  if (mask == 0) return;
  if ((mask & kStoreKindBits) != 0) register_mechanism_store(object, false);
  auto is = [mask](SweptClass c) { return (mask & (1U << c)) != 0; };
  if (is(PersistentDataSubsystem)) {
    remember_object_ref(persistentDataSubsystems, object);
    reportDirty = 1;
    return;
  }
  // This branch does not return: the game mode is remembered and then still goes through the actor
  // tests.
  if (is(KvoGameModeCooperative)) {
    remember_object_ref(gameModes, object);
    reportDirty = 1;
  }
  if (is(DravikWorldSettings)) {
    remember_object_ref(worldSettings, object);
    if (options.aiSpawnSuppression) suppress_ai_spawn_budget(object);
    return;
  }
  if (is(SpawningManager)) {
    remember_object_ref(spawningManagers, object);
    if (options.disableSpawners) queue_spawning_manager_requests(object);
    return;
  }
  if (is(SpawningRequest)) {
    if (options.disableSpawners) queue_action(kSpawnRequest, object, true, from_begin_play);
    return;
  }
  if (is(WorldPointScript)) {
    remember_object_ref(worldPointScripts, object);
    if (options.disableSpawners) queue_action(kWorldPoint, object, true, from_begin_play);
    return;
  }
  if (is(QuestSubsystem)) {
    remember_object_ref(questSubsystems, object);
    if (options.disableQuests) queue_action(kQuestSubsystem, object, true, from_begin_play);
    return;
  }
  if (is(Quest)) {
    if (options.disableQuests) queue_action(kQuest, object, true, from_begin_play);
    return;
  }
  if (is(DravikNPCState)) {
    if (!options.disableNpcs) return;
    const WeakObjectHandle handle = to_weak_object_handle(object);
    // Read before the flag is written below, so an object seen for the first time still counts as
    // new for the first-sight figures and for the deferred removal.
    const bool flagged = flaggedNpcStates.contains(handle);
    // The handle is recorded only after a successful write, so a refused one is tried again at the
    // next sighting.
    if (!options.dryRun && saveGuardApplied && !flagged && write_bool_member(object, u"bRemovedFromWorld", true)) {
      flaggedNpcStates.insert(handle);
      ++counters[npcStatesFlagged];
    }
    if (is_live_object(object)) {
      if (std::optional<std::uint8_t> state = read_byte_or_enum_member(object, u"SpawnState")) {
        // States above 15 share the last slot: a state of 40 is counted in slot 15, which keeps
        // the index inside the arrays.
        const std::size_t slot = std::min<std::size_t>(*state, 15);
        ++latest[slot];
        if (!flagged) ++firstSight[slot];
        reportDirty = 1;
      }
      if (std::optional<double> s = read_real_member(object, u"ForcedSignificanceOverride")) {
        if (!forcedSignificanceMin || *s < *forcedSignificanceMin) forcedSignificanceMin = *s;
        if (!forcedSignificanceMax || *s > *forcedSignificanceMax) forcedSignificanceMax = *s;
        reportDirty = 1;
      }
    }
    if (options.destroyNpcStates && !flagged) deferredNpcStateDestroys.push_back(object);
    return;
  }
  if ((mask & kActorMaskBit) == 0) return;
  // Has to come before the protection test, which is also true for mechanisms: the other way round
  // they would be counted as skipped and never registered.
  if (is_mechanism_class(object)) {
    remember_usable_object(object);
    register_mechanism_actor(object);
    register_catalogued_mechanism(object);
    register_door_close_candidate(object);
    return;
  }
  if (is_protected_object(object)) {
    ++counters[protectedSkipped];
    return;
  }
  // One full name for every name test below: as the engine gives it, lower-cased, and its path.
  const RC::StringType full = object_full_name(object);
  RC::StringType lower = full;
  for (char16_t& c : lower)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  // A full name is the class name, a blank and the path, as in "Door_C
  // /Game/Maps/M.M:Level.Door1". The usable test gets only the part after the blank, while the npc
  // and item tests below search the class name too.
  const std::size_t blank = lower.find(u' ');
  const RC::StringViewType path =
      blank == RC::StringType::npos ? RC::StringViewType(lower) : RC::StringViewType(lower).substr(blank + 1);
  std::uint8_t kind = 0;
  // Usable objects are settled before the npc and item tests, so a campfire whose class is also an
  // item class is preserved and not queued for removal.
  if (is_live_object(object) && usable_by_path(object, path, &kind)) {
    preserve_world_object(object, kind);
    return;
  }
  bool npc = is(AIAgentCharacter) || is(AmbientCharacter);
  // Name matching is the fallback for actors whose class test fails, and it has a counter of its
  // own, so the figures show how often the classes alone were not enough.
  if (!npc && (contains(lower, u"aiagentcharacter") || contains(lower, u"ambientcharacter"))) {
    npc = true;
    ++counters[fallbackNpcVisualsDetected];
  }
  if (npc) {
    if (options.disableNpcs) queue_action(kNpcVisual, object, false, from_begin_play);
    return;
  }
  bool item = is(ItemVisualWorld);
  if (!item && is_world_item_text(lower)) {
    item = true;
    ++counters[fallbackWorldItemsDetected];
  }
  if (item) {
    if (options.disableWorldItems) queue_action(kWorldItem, object, false, from_begin_play);
    return;
  }
  if (is(AmbientItemSpawner)) {
    if (options.disableSpawners) queue_action(kAmbientItemSpawner, object, false, from_begin_play);
    return;
  }
  // The container test may have to read the actor's modules, so it comes last and is skipped when
  // the option is off. An actor that nothing recognises is left alone, and only one from BeginPlay
  // marks the report as changed.
  if (!options.disableContainers || !(is_live_object(object) && container_by_name(object, full))) {
    if (from_begin_play) reportDirty = 1;
    return;
  }
  queue_action(kContainer, object, false, from_begin_play);
}

}  // namespace Brask
