/*
 * Checks how the world policy sorts game objects: which category an object is queued under,
 * whether it counts as part of the current world, and which classes pass as mechanisms, doors or
 * stores. The tests create objects and classes through the fixture, call the policy's classify,
 * sweep and class-test methods, and then read its queues, counters and remembered lists. Many of
 * them concern answers kept per class, which must hold while the class keeps its slot serial and
 * be worked out again once that serial changes.
 */
#include "native/world/world_test_fixture.h"

#include <map>

namespace Brask::Testing {
namespace {

using P = MultiplayerWorldPolicy;

class ClassifyTest : public WorldPolicyTest {
 protected:
  void SetUp() override {
    // The base fixture comes first because the steps after it use the policy and game it provides.
    // The swept classes are resolved here so that a test can classify objects without running a
    // tick.
    WorldPolicyTest::SetUp();
    configure();
    policy_->world = game_->world;
    policy_->resolve_swept_classes();
  }
  // The category queued for the object, or -1.
  int queued_category(UObject* o) const {
    // Looks in the priority queue before the actor queue and returns the first match, so an object
    // entered in both would show only its priority category.
    for (const auto* q : {&policy_->priorityActions, &policy_->actorActions})
      for (const PolicyAction& a : *q)
        if (a.object == o) return a.category;
    return -1;
  }
};

// Classifies 300 generated objects, 20 rows in 15 copies, and compares each with its row's
// expectation. The counters at the end check the path taken as well: only objects matched by name
// raise the fallback counters.
TEST_F(ClassifyTest, GeneratedWorldObjectsGetTheirCategories) {
  UClass* fence = WorldHost::blueprint_class(u"/Game/InteractiveObjects/Doors/FenceDoor", u"FenceDoor_C",
                                             host_->interactive_object_actor);
  UClass* plain_actor = engine_class(u"Actor");
  // None means no queue entry. Preserved also means no queue entry, but the object's id must have
  // been entered in trackedWorldObjects. It is -2 because queued_category already returns -1 for
  // None.
  enum Expect { None = -1, Preserved = -2 };
  struct Row {
    UClass* cls;
    const char16_t* name;
    int expect;
    bool actor;
  };
  const std::vector<Row> rows = {
      {host_->spawning_request, u"Request", kSpawnRequest, false},
      {host_->world_point_script, u"Point", kWorldPoint, true},
      {host_->quest, u"Quest", kQuest, false},
      {host_->quest_subsystem, u"Quests", kQuestSubsystem, false},
      {host_->ai_agent_character, u"Agent", kNpcVisual, true},
      {host_->ambient_character, u"Walker", kNpcVisual, true},
      {plain_actor, u"BP_AIAgentCharacter_Wolf", kNpcVisual, true},  // by name
      {host_->item_visual_world, u"Sword", kWorldItem, true},
      {plain_actor, u"BP_It_Apple_World", kWorldItem, true},
      {plain_actor, u"Rock_OreNugget", kWorldItem, true},
      {plain_actor, u"BP_It_Apple", None, true},  // "bp_it" without "_world" or an ore word
      {host_->ambient_item_spawner, u"Herbs", kAmbientItemSpawner, true},
      {plain_actor, u"Interactive_Chest_Big", kContainer, true},
      {plain_actor, u"Chest_Campfire", None, true},  // the chest test comes first: not usable, no container word
      {plain_actor, u"House_Bed", Preserved, true},
      {plain_actor, u"CampFire_Small", Preserved, true},
      {plain_actor, u"Wall_Torch", Preserved, true},
      {plain_actor, u"Rock", None, true},
      {fence, u"FenceDoor_C_1", None, true},  // a mechanism is kept
      {plain_actor, u"Loot_Torch", None, true},
  };
  std::vector<std::pair<UObject*, int>> made;
  for (int copy = 0; copy < 15; ++copy)
    for (const Row& r : rows) {
      // Copy 0 ends in _xa and copy 14 in _xo, so the names are unique while the words the rows
      // are matched by stay intact.
      const std::u16string name = std::u16string(r.name) + u"_x" + std::u16string(1, static_cast<char16_t>(u'a' + copy));
      UObject* o = r.actor ? static_cast<UObject*>(spawn(r.cls, name.c_str())) : make(r.cls, name.c_str());
      made.emplace_back(o, r.expect);
    }
  for (auto& [o, expect] : made) policy_->classify_world_object(o, false);
  for (auto& [o, expect] : made) {
    SCOPED_TRACE(testing::Message() << Platform::utf16_to_utf8(o->GetName()));
    if (expect == Preserved) {
      EXPECT_EQ(queued_category(o), -1);
      EXPECT_TRUE(policy_->trackedWorldObjects.contains(world_object_id(lower_case_object_path(o))));
    } else {
      EXPECT_EQ(queued_category(o), expect);
    }
  }
  // One row is an NPC visual by name alone, two are world items by name alone and three are usable
  // objects to preserve, so 15 copies give 15, 30 and 45.
  EXPECT_EQ(count(P::fallbackNpcVisualsDetected), 15U);
  EXPECT_EQ(count(P::fallbackWorldItemsDetected), 30U);
  EXPECT_EQ(count(P::usableObjectsPreserved), 45U);
}

// Only the top of a chain of nested objects reports the world, and the question is put to the
// lowest link. At depth 7 the top is that link's seventh outer and is found; at depth 8 the search
// ends one step short.
TEST_F(ClassifyTest, WorldIsReachedThroughTheSeventhOuterButNotTheEighth) {
  UClass* own = StandIn::DeclareClass(u"/Script/Kvo", u"Nested", UObject::StaticClass());
  StandIn::OverrideGetWorld(own);
  // A chain whose top reports the world and whose lower links report none.
  auto chain = [&](int depth) {
    UObject* top = StandIn::NewObject(own, StandIn::GetPackage(u"/Game/Chain"), depth == 7 ? u"Top7" : u"Top8");
    StandIn::SetObjectWorld(top, game_->world);
    UObject* o = top;
    for (int i = 0; i < depth; ++i) o = StandIn::NewObject(own, o, u"Link");
    return o;
  };
  EXPECT_TRUE(policy_->belongs_to_current_world(chain(7)));
  EXPECT_FALSE(policy_->belongs_to_current_world(chain(8)));
}

// The sweep over the object array takes only what lies in the world: an object of another package is left alone.
TEST_F(ClassifyTest, TheSweepLeavesObjectsOutsideTheWorldAlone) {
  configure();
  // Both objects have the same class, so their place is the only thing that separates the one
  // taken from the one left alone.
  UObject* inside = make(host_->quest, u"Inside");
  UObject* outside = StandIn::NewObject(host_->quest, StandIn::GetPackage(u"/Game/Elsewhere"), u"Outside");
  tick();
  const auto taken = [&](UObject* o) {
    const WeakObjectHandle h = to_weak_object_handle(o);
    return policy_->queuedObjects.contains(h) || policy_->completedObjects.contains(h);
  };
  EXPECT_TRUE(taken(inside));
  EXPECT_FALSE(taken(outside));
}

// The archetype is put in the current level on purpose: its place would admit it, so only its flag
// can keep it out of the queue.
TEST_F(ClassifyTest, DefaultObjectsAndArchetypesAreNeverClassified) {
  UObject* cdo = host_->quest->GetClassDefaultObject();
  UObject* arch = StandIn::NewObject(host_->quest, game_->world->PersistentLevel, u"Arch", RF_ArchetypeObject);
  policy_->classify_world_object(cdo, false);
  policy_->classify_world_object(arch, false);
  EXPECT_TRUE(policy_->priorityActions.empty());
  EXPECT_FALSE(is_live_instance(cdo));
}

// levels[i] lies i parents below the known winch class. The search up the parents reaches that
// base from levels[7] but not from levels[8], and a class beyond its reach is treated as no
// mechanism.
TEST_F(ClassifyTest, MechanismSubclassSevenLevelsDownIsKeptEightIsNot) {
  UClass* base = WorldHost::blueprint_class(u"/Game/InteractiveObjects/Interactive_Winch", u"Interactive_Winch_C",
                                            engine_class(u"Actor"));
  UClass* c = base;
  std::vector<UClass*> levels{base};
  for (int i = 1; i <= 8; ++i) {
    const std::u16string name = u"Winch" + std::u16string(1, static_cast<char16_t>(u'0' + i)) + u"_C";
    c = WorldHost::blueprint_class((u"/Game/Sub/" + name).c_str(), name.c_str(), c);
    levels.push_back(c);
  }
  AActor* seven = spawn(levels[7], u"Seven");
  AActor* eight = spawn(levels[8], u"Eight");
  EXPECT_TRUE(policy_->is_mechanism_class(seven));
  EXPECT_FALSE(policy_->is_mechanism_class(eight));
  ASSERT_TRUE(policy_->classFacts.contains(levels[7]));
  EXPECT_EQ(policy_->classFacts.at(levels[7]).mechanism, 1);
}

// Class answers are kept per class, never per path: a class collected and
// loaded again at its path with another parent, in fresh or reused memory, is
// answered again at once by the next sweep and the next mechanism test.
TEST_F(ClassifyTest, ClassAnswersFollowAClassCollectedAndLoadedAgain) {
  UClass* fence = WorldHost::blueprint_class(u"/Game/InteractiveObjects/Doors/FenceDoor", u"FenceDoor_C",
                                             host_->interactive_object_actor);
  fence->GetObjectItem()->SetRootSet();  // kept across the collections
  UClass* actor = engine_class(u"Actor");
  for (bool reuse : {false, true}) {
    SCOPED_TRACE(reuse ? "memory reused" : "fresh memory");
    StandIn::ReuseCollectedMemory(reuse);
    UObject* plain = make(WorldHost::blueprint_class(u"/Game/Sub/BP_Box", u"BP_Box_C", UObject::StaticClass()), u"Box");
    AActor* gate = spawn(WorldHost::blueprint_class(u"/Game/Sub/BP_Gate", u"BP_Gate_C", actor), u"Gate");
    policy_->sweep_current_world(false);
    EXPECT_TRUE(policy_->mechanismStores.empty());
    EXPECT_FALSE(policy_->is_mechanism_class(gate));
    StandIn::MarkAsGarbage(plain);
    StandIn::MarkAsGarbage(gate);
    StandIn::CollectGarbage();
    ASSERT_FALSE(is_live_object(plain));

    // Same paths and names as before, but now the box derives from a store class and the gate from
    // the fence door, so both answers have to flip.
    UObject* store = make(WorldHost::blueprint_class(u"/Game/Sub/BP_Box", u"BP_Box_C", host_->interactive_subsystem),
                          u"Box");
    AActor* door = spawn(WorldHost::blueprint_class(u"/Game/Sub/BP_Gate", u"BP_Gate_C", fence), u"Gate");
    policy_->sweep_current_world(false);
    ASSERT_EQ(policy_->mechanismStores.size(), 1U);
    EXPECT_EQ(policy_->mechanismStores[0].storeRef.object, store);
    EXPECT_TRUE(policy_->is_mechanism_class(door));
    StandIn::MarkAsGarbage(store);
    StandIn::MarkAsGarbage(door);
    StandIn::CollectGarbage();
    // The store's record is dropped by hand because the next pass begins by expecting an empty
    // list.
    policy_->mechanismStores.clear();
  }
  // Put back to false, the value the loop began with, so that reuse does not carry over into
  // whatever runs next.
  StandIn::ReuseCollectedMemory(false);
}

// The door class tests are answered once per class and kept while the class
// holds its slot and serial: another class in the same memory and slot (the
// stale answer planted as a collected door class would have left it) is asked again.
TEST_F(ClassifyTest, DoorClassAnswersFollowANewSerialInTheSameSlot) {
  struct Case {
    const char16_t *package, *name;
    bool door_anim;  // else a plain door class
  };
  const Case cases[] = {
      {u"/Game/InteractiveObjects/Doors/IO_Prison_Door", u"IO_Prison_Door_C", false},
      {u"/Game/AnimLibrary/Humanoid/Man/Actions/Door/DoorStandard_Right_AnimBP", u"DoorStandard_Right_AnimBP_C", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.door_anim ? "anim class" : "door class");
    UClass* door_class = WorldHost::blueprint_class(c.package, c.name, engine_class(u"Actor"));
    UClass* other = WorldHost::blueprint_class(c.door_anim ? u"/Game/Sub/BP_AnimGate" : u"/Game/Sub/BP_Gate",
                                               c.door_anim ? u"BP_AnimGate_C" : u"BP_Gate_C", engine_class(u"Actor"));
    const auto ask = [&](UObject* o) {
      return c.door_anim ? policy_->is_simple_door_anim_instance(o) : policy_->is_plain_door_instance(o);
    };
    EXPECT_TRUE(ask(spawn(door_class, c.door_anim ? u"AnimDoor" : u"Door")));
    EXPECT_FALSE(ask(nullptr));
    EXPECT_FALSE(ask(door_class->GetClassDefaultObject()));  // no instance
    AActor* gate = spawn(other, c.door_anim ? u"AnimGate" : u"Gate");
    // Makes sure the gate is a valid instance, so that the refusal after it can only be about its
    // class.
    ASSERT_TRUE(is_live_instance(gate));
    EXPECT_FALSE(ask(gate));
    // The question just asked created this entry, and at() would throw without it. Writing 1
    // plants a wrong yes, which shows whether an answer was kept or worked out anew.
    auto& facts = policy_->classFacts.at(other);
    (c.door_anim ? facts.simpleDoorAnim : facts.plainDoor) = 1;
    EXPECT_TRUE(ask(gate));  // same class, same serial: the kept answer
    // A zeroed serial makes the class look like another one in the same slot, so the planted yes
    // no longer applies and the true answer comes back.
    FUObjectArray::IndexToObject(other->GetInternalIndex())->SerialNumber = 0;
    EXPECT_FALSE(ask(gate));
  }
}

// Each store kind a sweep keeps is registered under its own kind; an ability
// trigger only from the pawn's abilities, never from the sweep.
TEST_F(ClassifyTest, TheSweepRegistersAStoreOfEachKind) {
  // The expected kinds are 0 for the interactive subsystem, 1 for the persistent data subsystem
  // and 2 for the saved messages. The trigger made afterwards is not in this map, so comparing the
  // whole maps fails if the sweep registers it.
  const std::map<const UObject*, int> kind_of = {
      {make(host_->interactive_subsystem, u"Interactive"), 0},
      {make(ClassBuilder(u"/Script/Kvo", u"MainPlayerPersistentDataSubsystem", UObject::StaticClass()), u"Persistent"), 1},
      {make(ClassBuilder(u"/Script/Kvo", u"SavedMessages", UObject::StaticClass()), u"Messages"), 2}};
  make(ClassBuilder(u"/Script/Kvo", u"GameplayAbilityTrigger", UObject::StaticClass()), u"Trigger");
  policy_->sweep_current_world(false);
  std::map<const UObject*, int> registered;
  for (const MechanismStoreRecord& r : policy_->mechanismStores)
    registered[static_cast<const UObject*>(r.storeRef.object)] = static_cast<int>(r.kind);
  EXPECT_EQ(registered, kind_of);
}

// Another class in the same memory and slot: only the slot's serial tells it
// from the one answered before (the reload is played on the live class).
TEST_F(ClassifyTest, ClassAnswersFollowANewSerialInTheSameSlot) {
  UClass* cls = WorldHost::blueprint_class(u"/Game/Sub/BP_Box", u"BP_Box_C", UObject::StaticClass());
  UObject* box = make(cls, u"Box");
  EXPECT_EQ(policy_->cached_store_kind(box), -1);
  EXPECT_FALSE(policy_->is_mechanism_class(box));
  // Swapping the parent changes the right answer without touching the serial, so the old -1 must
  // still be returned. Only after the serial changes does the new parent count and give 0.
  cls->SuperStruct = host_->interactive_subsystem;
  EXPECT_EQ(policy_->cached_store_kind(box), -1);  // same class, same serial: kept
  FUObjectArray::IndexToObject(cls->GetInternalIndex())->SerialNumber = 0;
  EXPECT_EQ(policy_->cached_store_kind(box), 0);
  EXPECT_EQ(policy_->cached_store_kind(nullptr), -1);
  EXPECT_EQ(policy_->cached_store_kind(host_->interactive_subsystem->GetClassDefaultObject()), -1);  // no instance
  // The second swap checks that the mechanism answer, stored as no above, is dropped in the same
  // way as the store kind.
  cls->SuperStruct = WorldHost::blueprint_class(u"/Game/InteractiveObjects/Doors/FenceDoor", u"FenceDoor_C",
                                                host_->interactive_object_actor);
  FUObjectArray::IndexToObject(cls->GetInternalIndex())->SerialNumber = 0;
  EXPECT_TRUE(policy_->is_mechanism_class(box));
}

// A swept class resolved only later (as a class loaded after the first
// classification is) is tested for at once: kept class answers follow the set.
TEST_F(ClassifyTest, KeptClassMasksFollowTheSweptClasses) {
  UObject* quest = make(host_->quest, u"Quest");
  // With this entry emptied, the first classification finds nothing to match for the quest's
  // class. Once the entry is restored the same object must be queued, although neither its class
  // nor its serial has changed.
  UClass* resolved = policy_->classes[P::Quest];
  policy_->classes[P::Quest] = nullptr;
  policy_->classify_world_object(quest, false);
  EXPECT_EQ(queued_category(quest), -1);
  policy_->classes[P::Quest] = resolved;
  policy_->classify_world_object(quest, false);
  EXPECT_EQ(queued_category(quest), kQuest);
}

TEST_F(ClassifyTest, MechanismActorsAreRememberedAsUsableOnceUntilEndPlayOrWorldChange) {
  UClass* fence = WorldHost::blueprint_class(u"/Game/InteractiveObjects/Doors/FenceDoor", u"FenceDoor_C",
                                             host_->interactive_object_actor);
  AActor* door = spawn(fence, u"FenceDoor_C_1");
  AActor* other = spawn(fence, u"FenceDoor_C_2");
  policy_->classify_world_object(door, false);
  policy_->classify_world_object(door, true);  // seen again: refreshed, not added
  policy_->classify_world_object(other, false);
  ASSERT_EQ(policy_->usableObjects.size(), 2U);
  EXPECT_EQ(policy_->usableObjects[0].ref.object, door);
  EXPECT_EQ(policy_->usableObjects[0].ref.index, door->GetInternalIndex());
  EXPECT_FALSE(policy_->usableObjects[0].locationValid);  // no root component
  policy_->usableObjects[0].text = u"noted";
  policy_->classify_world_object(door, false);
  EXPECT_EQ(policy_->usableObjects[0].text, u"noted");  // same object and serial: the note stays

  // Not a mechanism: never remembered.
  policy_->classify_world_object(spawn(engine_class(u"Actor"), u"Rock"), false);
  EXPECT_EQ(policy_->usableObjects.size(), 2U);

  policy_->on_actor_end_play(door);
  ASSERT_EQ(policy_->usableObjects.size(), 1U);
  EXPECT_EQ(policy_->usableObjects[0].ref.object, other);

  // Full at 1024: further objects are dropped.
  policy_->usableObjects.resize(1024);
  // The door was forgotten at its end of play, so here it would be a new entry and is turned away
  // by the full list.
  policy_->classify_world_object(door, false);
  EXPECT_EQ(policy_->usableObjects.size(), 1024U);

  policy_->reset_for_new_world(game_->world);
  EXPECT_TRUE(policy_->usableObjects.empty());
}

TEST_F(ClassifyTest, NpcStateHistogramsAndDeferredDestroys) {
  UObject* a = make(host_->npc_state, u"NpcA");
  UObject* b = make(host_->npc_state, u"NpcB");
  UObject* c = make(host_->npc_state, u"NpcC");
  *a->GetValuePtrByPropertyNameInChain<uint8>(u"SpawnState") = 15;
  *b->GetValuePtrByPropertyNameInChain<uint8>(u"SpawnState") = 16;
  *c->GetValuePtrByPropertyNameInChain<uint8>(u"SpawnState") = 200;
  *c->GetValuePtrByPropertyNameInChain<float>(u"ForcedSignificanceOverride") = -2.5f;
  policy_->classify_world_object(a, false);
  policy_->classify_world_object(a, false);  // seen twice, guard not applied
  policy_->classify_world_object(b, false);
  policy_->classify_world_object(c, false);
  // States of 15 and above are counted together at index 15: a twice with 15, b once with 16 and c
  // once with 200, which makes 4.
  EXPECT_EQ(policy_->firstSight[15], 4U);
  EXPECT_EQ(policy_->latest[15], 4U);
  EXPECT_EQ(std::count(policy_->deferredNpcStateDestroys.begin(), policy_->deferredNpcStateDestroys.end(), a), 2);
  EXPECT_EQ(policy_->forcedSignificanceMin, -2.5);
  EXPECT_EQ(policy_->forcedSignificanceMax, 0.0);
  // Flagged once the guard is applied; then no longer appended.
  policy_->saveGuardApplied = 1;
  policy_->classify_world_object(b, false);
  EXPECT_EQ(count(P::npcStatesFlagged), 1U);
  EXPECT_EQ(*b->GetValuePtrByPropertyNameInChain<uint8>(u"bRemovedFromWorld") & 0x04, 0x04);
  // b entered the list once before the guard and once when it was flagged. This call finds the
  // flag set and adds nothing, so the count stays at 2.
  policy_->classify_world_object(b, false);
  EXPECT_EQ(std::count(policy_->deferredNpcStateDestroys.begin(), policy_->deferredNpcStateDestroys.end(), b), 2);
}

// The first part reaches the container verdict through the actor's data modules: a property of the
// actor points at the component, which lists a container module. The second part tries the word
// rules on plain actors, where only the name can decide.
TEST_F(ClassifyTest, ContainerByDataModuleAndUsableKeywordRules) {
  WorldHost::Usable u = host_->spawn_usable(game_->world, u"Shelf", false, false, true);
  UObject* modules = StandIn::AddComponent(u.actor, host_->data_module_component, u"Modules");
  *u.actor->GetValuePtrByPropertyNameInChain<UObject*>(u"m_DataModuleComponent") = modules;
  UObject* container = make(host_->data_module_container, u"Box", modules);
  WorldHost::push_objects(modules, u"m_DataModules", {container});
  EXPECT_TRUE(policy_->is_container_actor(u.actor));
  policy_->classify_world_object(u.actor, false);
  EXPECT_EQ(queued_category(u.actor), kContainer);

  struct Case {
    const char16_t* name;
    bool usable;
    std::uint8_t kind;
  };
  // Ladder and door names give kind 4, a fireplace 1 and a sleeping place 3. Corpse_Interact and
  // Container_Use_Box are refused although they contain interact and use.
  for (const Case c : {Case{u"Old_Ladder", true, 4}, Case{u"Fire_Place_1", true, 1}, Case{u"Sleep_Mat", true, 3},
                       Case{u"House_Door", true, 4}, Case{u"Corpse_Interact", false, 0},
                       Case{u"Container_Use_Box", false, 0}, Case{u"Stone", false, 0}}) {
    AActor* a = spawn(engine_class(u"Actor"), c.name);
    std::uint8_t kind = 0;
    EXPECT_EQ(policy_->is_usable_world_object(a, &kind), c.usable) << Platform::utf16_to_utf8(c.name);
    EXPECT_EQ(kind, c.kind) << Platform::utf16_to_utf8(c.name);
  }
  // The name carries no keyword here, so kind 4 must come from the ladder class.
  AActor* ladder = spawn(host_->ladder_object, u"Plain");
  std::uint8_t kind = 0;
  EXPECT_TRUE(policy_->is_usable_world_object(ladder, &kind));
  EXPECT_EQ(kind, 4);
}

TEST_F(ClassifyTest, CategoryNamesAndUnknown) {
  EXPECT_EQ(std::u16string(P::category_name(8)), u"ambient-item-spawner");
  EXPECT_EQ(std::u16string(P::category_name(9)), u"unknown");
  EXPECT_EQ(std::u16string(P::category_name(0)), u"spawn-request");
}

}  // namespace
}  // namespace Brask::Testing
