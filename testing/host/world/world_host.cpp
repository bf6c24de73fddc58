/*
 * Declares the game's classes and structs that the mod's world code looks up by path and property
 * name, and builds doors, usable objects and saved data from them. The constructor must run first:
 * it fills the class pointers that the spawn methods and door_anim_blueprint use. Native functions
 * on the door classes note their calls in one shared list, door_calls(), and two of them can be
 * made to throw through failing_door_call(). Several methods write raw bytes at offsets the
 * constructor chose, so those layouts and the writers have to change together.
 */
#include "testing/host/world/world_host.h"

#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/ue4ss/meta_class.h"

namespace Brask::Testing {

namespace {

std::unique_ptr<FProperty> object_inner(UClass* cls) {
  return StandIn::MakeObjectProperty(FObjectProperty::StaticClass(), u"Element", cls);
}
std::unique_ptr<FProperty> name_inner() { return StandIn::MakeProperty(FNameProperty::StaticClass(), u"Element"); }

// Gives null when the property is missing or is not a bool. The callers here use the result
// unchecked, so they must name a property the object's class has.
FBoolProperty* bool_of(UObject* o, const char16_t* name) {
  return CastField<FBoolProperty>(o->GetPropertyByNameInChain(name));
}

}  // namespace

// A function-local static, created on first use and shared by all hosts in the process. That lets
// the native functions below record calls without capturing a host.
std::vector<std::u16string>& WorldHost::door_calls() {
  static std::vector<std::u16string> calls;
  return calls;
}

// Holds the name of the one door call that should throw; a name that matches neither check makes
// nothing fail.
std::u16string& WorldHost::failing_door_call() {
  static std::u16string name;
  return name;
}

WorldHost::WorldHost() {
  // Both statics outlive a host, so they are reset here to keep one test's calls and failure
  // setting out of the next. Constructing a second host therefore also wipes what an earlier one
  // has recorded.
  door_calls().clear();
  failing_door_call().clear();
  UClass* actor = engine_class(u"Actor");
  UClass* component = engine_class(u"ActorComponent");
  UClass* object = UObject::StaticClass();
  persistent_data_subsystem = ClassBuilder(u"/Script/Kvo", u"PersistentDataSubsystem", object)
                                  .bool_bit(u"bAllowSaveLoad", -1, 0x02)
                                  .prop<FBoolProperty>(u"m_IsAutosaveAllowedInCurrentMap");
  game_mode = ClassBuilder(u"/Script/Kvo", u"KvoGameModeCooperative", engine_class(u"GameModeBase"))
                  .prop<FBoolProperty>(u"m_CanAutosave");
  // Declared ahead of the manager, whose request array takes this class as its element type.
  spawning_request = ClassBuilder(u"/Script/Kvo", u"SpawningRequest", object)
                         .object(u"m_ItemDefinition", object)
                         .object(u"m_SpawningDefinition", object);
  spawning_manager = ClassBuilder(u"/Script/Kvo", u"SpawningManager", actor)
                         .array(u"m_SpawningRequests", object_inner(spawning_request));
  spawning_manager_config = ClassBuilder(u"/Script/Kvo", u"SpawningManagerConfig", object)
                                .prop<FUInt64Property>(u"m_AIBudget")
                                .prop<FFloatProperty>(u"m_SpawnAreaRadius")
                                .prop<FDoubleProperty>(u"m_NoSpawnAreaRadius")
                                .prop<FFloatProperty>(u"m_NoSpawnVisibleAreaRadius")
                                .prop<FDoubleProperty>(u"m_UnpawnAreaRadius");
  spawnpoint_manager_config = ClassBuilder(u"/Script/Kvo", u"SpawnpointManagerConfig", object)
                                  .array(u"m_AISpawnpointConfigs", object_inner(object))
                                  .array(u"m_AIAmbientSpawnpointConfigs", object_inner(object));
  world_settings = ClassBuilder(u"/Script/Kvo", u"DravikWorldSettings", actor)
                       .object(u"SpawningManagerConfig", spawning_manager_config)
                       .object(u"SpawnpointManagerConfig", spawnpoint_manager_config);
  // These arrays hold names, except m_ItemsToDeInstantiate, which holds actors. Fill that one with
  // push_objects and the others with push_names, since neither checks the element type it writes.
  world_point_script = ClassBuilder(u"/Script/Kvo", u"WorldPointScript", actor)
                           .array(u"m_CreaturesToSpawn", name_inner())
                           .array(u"m_CreaturesSpawned", name_inner())
                           .array(u"m_ItemsToSpawn", name_inner())
                           .array(u"m_ItemsSpawned", name_inner())
                           .array(u"m_ItemsToDeInstantiate", object_inner(actor))
                           .array(u"m_EventsToCall", name_inner())
                           .array(u"m_EventsAlreadyCalled", name_inner());
  ambient_item_spawner = ClassBuilder(u"/Script/Kvo", u"AmbientItemSpawner", actor);
  quest = ClassBuilder(u"/Script/Kvo", u"Quest", object).prop<FByteProperty>(u"State");
  // Quests are grouped by the array they are in; a quest's own State byte is separate, and nothing
  // here keeps the two in step.
  quest_subsystem = ClassBuilder(u"/Script/Kvo", u"QuestSubsystem", object)
                        .array(u"TickingQuestsWhenInStateNone", object_inner(quest))
                        .array(u"TickingQuestsWhenInStateRunning", object_inner(quest))
                        .array(u"TickingQuestsWhenInStateAvailable", object_inner(quest));
  npc_state = ClassBuilder(u"/Script/Kvo", u"DravikNPCState", object)
                  .bool_bit(u"bRemovedFromWorld", -1, 0x04)
                  .prop<FByteProperty>(u"SpawnState")
                  .prop<FFloatProperty>(u"ForcedSignificanceOverride");
  ai_agent_character = ClassBuilder(u"/Script/Kvo", u"AIAgentCharacter", actor);
  ambient_character = ClassBuilder(u"/Script/Kvo", u"AmbientCharacter", actor);
  item_visual_world = ClassBuilder(u"/Script/Kvo", u"ItemVisualWorld", actor);
  // m_StartActive doubles as the current state of the fire: StartLit sets it, EndLit clears it and
  // IsFireOn reports it. The check and isPlayer arguments have no effect here.
  fire_visual_component =
      ClassBuilder(u"/Script/Kvo", u"FireVisualComponent", component)
          .prop<FBoolProperty>(u"m_StartActive")
          .function(u"IsFireOn", FunctionSpec().ret_bool(),
                    [](Call& c) { c.set_bool(u"ReturnValue", bool_of(c.context(), u"m_StartActive")->GetPropertyValueInContainer(c.context())); })
          .function(u"StartLit", FunctionSpec().bool_param(u"check").bool_param(u"isPlayer"),
                    [](Call& c) { bool_of(c.context(), u"m_StartActive")->SetPropertyValueInContainer(c.context(), true); })
          .function(u"EndLit", FunctionSpec().bool_param(u"check").bool_param(u"isPlayer"),
                    [](Call& c) { bool_of(c.context(), u"m_StartActive")->SetPropertyValueInContainer(c.context(), false); });
  interactive_component =
      ClassBuilder(u"/Script/Kvo", u"InteractiveComponent", component)
          .prop<FBoolProperty>(u"m_CanBeUsed")
          .object(u"m_FireVisualComponent", fire_visual_component)
          .function(u"SetCanBeUsed",
                    FunctionSpec().bool_param(u"Value").bool_param(u"save").bool_param(u"withNotification"),
                    [](Call& c) {
                      // The save and withNotification arguments are accepted, to match the call's
                      // parameters, but nothing is stored for them.
                      bool_of(c.context(), u"m_CanBeUsed")->SetPropertyValueInContainer(c.context(), c.get_bool(u"Value"));
                    });
  data_module = ClassBuilder(u"/Script/Kvo", u"DataModule", object);
  // Derives from the data module class so that a container can be an element of m_DataModules.
  data_module_container = ClassBuilder(u"/Script/Kvo", u"DataModule_Container", data_module);
  data_module_component = ClassBuilder(u"/Script/Kvo", u"DataModuleComponent", component)
                              .array(u"m_DataModules", object_inner(data_module));
  // An already declared Guid is reused, so that this path keeps a single struct. Otherwise one of
  // 16 bytes is declared, the size set_persistent_id fills.
  guid = engine_struct(u"Guid");
  if (guid == nullptr) guid = StandIn::DeclareStruct(u"/Script/CoreUObject", u"Guid", 16, 4);
  interactive_object_actor = ClassBuilder(u"/Script/Kvo", u"InteractiveObjectActor", actor)
                                 .struct_prop(u"m_PersistentId", guid)
                                 .object(u"m_InteractiveComponent", interactive_component)
                                 .object(u"m_DataModuleComponent", data_module_component);
  ladder_object = ClassBuilder(u"/Script/Kvo", u"LadderObject", actor);

  // A tag is a single 8-byte FName at offset 0. set_tag, saved_int and SetDataInt all rely on this
  // when they treat a tag and a name as the same bytes.
  gameplay_tag = StandIn::DeclareStruct(u"/Script/GameplayTags", u"GameplayTag", 8, 4);
  StandIn::AddProperty(gameplay_tag, StandIn::MakeProperty(FNameProperty::StaticClass(), u"TagName"), 0);
  // Saved data: persistent id -> GenericData (bool map, then the int map) -> tag -> value.
  generic_data = StandIn::DeclareStruct(u"/Script/Kvo", u"GenericData", 160, 8);
  // The bool map starts at 0 and the int map at 80, half of the 160 bytes each. saved_int asks the
  // property for its offset and does not repeat the number.
  StandIn::AddProperty(generic_data,
                       StandIn::MakeMapProperty(u"m_BoolData", StandIn::MakeStructProperty(u"Key", gameplay_tag),
                                                StandIn::MakeProperty(FBoolProperty::StaticClass(), u"Value")),
                       0);
  StandIn::AddProperty(generic_data,
                       StandIn::MakeMapProperty(u"m_IntData", StandIn::MakeStructProperty(u"Key", gameplay_tag),
                                                StandIn::MakeProperty(FIntProperty::StaticClass(), u"Value")),
                       80);
  interactive_subsystem =
      ClassBuilder(u"/Script/Kvo", u"InteractiveSubsystem", object)
          .map(u"m_GenericData", StandIn::MakeStructProperty(u"Key", guid),
               StandIn::MakeStructProperty(u"Value", generic_data))
          .function(u"SetDataInt",
                    FunctionSpec()
                        .object_param(u"guidActorToCheck", interactive_object_actor)
                        .struct_param(u"DataName", gameplay_tag)
                        .param<FIntProperty>(u"InData"),
                    [](Call& c) {
                      // Without an actor there is no persistent id to file the value under, so the
                      // call does nothing.
                      auto* target = c.get<UObject*>(u"guidActorToCheck");
                      if (target == nullptr) return;
                      // saved_int adds the record and the tag when they are missing, so the first
                      // write creates the entry and later ones overwrite it. The tag struct can be
                      // read as an FName because that is its whole content.
                      if (int32* slot = saved_int(c.context(), target, c.get<FName>(u"DataName"))) *slot = c.get<int32>(u"InData");
                    });
  // m_RequiredIdObject is an array of classes, hence the class property as its element, while the
  // key lists hold plain names.
  interact_item = ClassBuilder(u"/Script/Kvo", u"InteractItem", object)
                      .struct_prop(u"m_DefaultInteraction", gameplay_tag)
                      .struct_prop(u"m_RequiredItemSpec", gameplay_tag)
                      .prop<FNameProperty>(u"m_Lock")
                      .prop<FIntProperty>(u"m_LockDifficulty")
                      .prop<FBoolProperty>(u"m_ConsumeKeys")
                      .array(u"m_Keys", name_inner())
                      .array(u"m_PuzzleKeys", name_inner())
                      .array(u"m_RequiredIdObject", StandIn::MakeObjectProperty(FClassProperty::StaticClass(), u"E", object));
  // Opens the same class again to append more fields; interact_item still points to it.
  ClassBuilder(interact_item)
      .prop<FNameProperty>(u"m_ActiveUntilEvent")
      .prop<FNameProperty>(u"m_DisabledUntilEvent")
      .prop<FNameProperty>(u"m_RequiredUniqueObject")
      .prop<FByteProperty>(u"m_UsableByPlayer");
  // The engine's anim instance, skeletal mesh and primitive component when the
  // canned game declared them, so the door's calls are found under the engine's paths;
  // a function another host gave them already stays theirs.
  const auto declares = [](UClass* cls, const char16_t* function) {
    // FNAME_Find looks the name up without adding it. A name that was never registered comes back
    // as None, and then no function can carry it.
    const FName name(function, FNAME_Find);
    return !name.IsNone() && cls->FindFunctionInChain(name) != nullptr;
  };
  // Each of these three may be null when the class was not declared, so every use below is guarded
  // or falls back to a more basic class.
  UClass* engine_anim = engine_class(u"AnimInstance");
  UClass* engine_mesh = engine_class(u"SkeletalMeshComponent");
  UClass* primitive = engine_class(u"PrimitiveComponent");
  // Added to the engine's class so that the door's anim class inherits it. The guard keeps a
  // version that another host has already supplied.
  if (engine_anim != nullptr && !declares(engine_anim, u"GetCurrentStateName"))
    ClassBuilder(engine_anim).function(u"GetCurrentStateName",
                                       FunctionSpec().param<FIntProperty>(u"MachineIndex").ret<FNameProperty>(),
                                       [](Call& c) {
                                         door_calls().push_back(u"GetCurrentStateName");
                                         // The state name is made from m_CurrentState: 2 gives
                                         // Idle_2, the same form door_anim_blueprint bakes into
                                         // its states. An instance whose class lacks that property
                                         // gives None. MachineIndex is not consulted.
                                         auto* state = c.context()->GetValuePtrByPropertyNameInChain<int32>(u"m_CurrentState");
                                         const std::string digits = state ? std::to_string(*state) : "";
                                         // The digits are plain ASCII, so widening them one
                                         // character at a time is enough.
                                         const std::u16string name =
                                             state ? u"Idle_" + std::u16string(digits.begin(), digits.end()) : u"None";
                                         c.ret(FName(name.c_str()));
                                       });
  // A mesh class that already has its own SetAnimationMode (the animation
  // hosts' swap the instance) keeps it: the door's call is noted, then run.
  if (engine_mesh != nullptr) {
    if (UFunction* own = engine_mesh->FindFunctionInChain(FName(u"SetAnimationMode")); own != nullptr) {
      // The earlier body is copied out before it is replaced. Capturing the function itself would
      // make the wrapper call itself without end.
      NativeFunction original = own->GetNativeFunc();
      own->SetNativeFunc([original](UObject* o, void* p) {
        door_calls().push_back(u"SetAnimationMode");
        // A function may have been declared without a native body; then the call is noted and
        // nothing else runs.
        if (original) original(o, p);
      });
    } else {
      ClassBuilder(engine_mesh).function(
          u"SetAnimationMode",
          FunctionSpec().param<FByteProperty>(u"InAnimationMode").bool_param(u"bForceInitAnimScriptInstance"),
          [](Call&) { door_calls().push_back(u"SetAnimationMode"); });
    }
  }
  if (primitive != nullptr && !declares(primitive, u"IgnoreActorWhenMoving"))
    ClassBuilder(primitive).function(u"IgnoreActorWhenMoving",
                                     FunctionSpec().object_param(u"Actor", actor).bool_param(u"bShouldIgnore"),
                                     [](Call& c) {
                                       // The flag becomes part of the recorded text, so a test can
                                       // check both the order of calls and whether moving was
                                       // being ignored or restored.
                                       door_calls().push_back(c.get_bool(u"bShouldIgnore") ? u"IgnoreActorWhenMoving:1"
                                                                                           : u"IgnoreActorWhenMoving:0");
                                     });
  // Declared after the engine classes are looked up, because m_CollisionComp takes the primitive
  // component class when there is one and the plain component class otherwise.
  door_component = ClassBuilder(u"/Script/Kvo", u"DoorInteractiveComponent", component)
                       .object(u"m_InteractItem", interact_item)
                       .prop<FBoolProperty>(u"m_CanBeUsed")
                       .prop<FBoolProperty>(u"m_IsBeingUsed")
                       .prop<FIntProperty>(u"m_NumUses")
                       .prop<FBoolProperty>(u"m_ForceDisableInteraction")
                       .prop<FBoolProperty>(u"m_ForceDisableUI")
                       .object(u"m_CollisionComp", primitive != nullptr ? primitive : component)
                       .function(u"SetPLayerCollision",
                                 FunctionSpec().bool_param(u"Enable").at(8).object_param(u"moveIgnoreActor", actor),
                                 [](Call& c) {
                                   // Throws before the call is noted, so a refused call leaves no
                                   // entry in door_calls().
                                   if (failing_door_call() == u"SetPLayerCollision") throw std::runtime_error("refused");
                                   door_calls().push_back(c.get_bool(u"Enable") ? u"SetPLayerCollision:1"
                                                                                : u"SetPLayerCollision:0");
                                 });
  // Derives from the engine's anim instance when that exists, which is how it gets
  // GetCurrentStateName. m_State and m_CurrentState are independent: writing one does not advance
  // the other, so a test moves the reported state itself.
  door_anim = ClassBuilder(u"/Script/Kvo", u"DoorAnimInstance", engine_anim != nullptr ? engine_anim : object)
                  .prop<FIntProperty>(u"m_State")
                  .prop<FIntProperty>(u"m_CurrentState")
                  .prop<FIntProperty>(u"m_ForceState")
                  .prop<FBoolProperty>(u"m_Direction")
                  .function(u"SetNavMeshCollision", FunctionSpec().bool_param(u"newCollision"), [](Call& c) {
                    // As with SetPLayerCollision, a refusal comes before the note.
                    if (failing_door_call() == u"SetNavMeshCollision") throw std::runtime_error("refused");
                    door_calls().push_back(c.get_bool(u"newCollision") ? u"SetNavMeshCollision:1"
                                                                       : u"SetNavMeshCollision:0");
                  });
  // With the engine's mesh class as parent, this class inherits SetAnimationMode along with its
  // recording.
  door_mesh = ClassBuilder(u"/Script/Kvo", u"DoorMeshComponent", engine_mesh != nullptr ? engine_mesh : component)
                  .object(u"AnimScriptInstance", door_anim);
  door_extra_data = ClassBuilder(u"/Script/Kvo", u"DoorExtraData", object)
                        .prop<FIntProperty>(u"m_NumSteps")
                        .prop<FBoolProperty>(u"m_OpenMultiple")
                        .prop<FByteProperty>(u"m_DoorType")
                        .prop<FIntProperty>(u"m_PuzzleTriggers")
                        .array(u"m_PuzzleOrder", object_inner(actor))
                        .prop<FNameProperty>(u"m_ConnectedTrigger")
                        .prop<FNameProperty>(u"m_SendTrigger")
                        .prop<FNameProperty>(u"m_LoadOnlyIfGlobal");
  // The door's own component is an interactive door component, as in the game.
  door_interactive = ClassBuilder(u"/Script/Kvo", u"DoorInteractive", door_component)
                         .object(u"m_DoorExtraData", door_extra_data)
                         .object(u"m_InteractiveActor", actor)
                         .object(u"m_InteractiveComponent", door_component);
  // What an anim blueprint's generated class carries of its state machines.
  UScriptStruct* node_base = engine_struct(u"AnimNode_Base");
  // The base takes 16 bytes, which is why the derived node's own field starts at 16.
  if (node_base == nullptr) node_base = StandIn::DeclareStruct(u"/Script/Engine", u"AnimNode_Base", 16, 8);
  state_machine_node = StandIn::DeclareStruct(u"/Script/Engine", u"AnimNode_StateMachine", 24, 8);
  // The parent is linked by hand so that the node counts as derived from AnimNode_Base.
  state_machine_node->SuperStruct = node_base;
  StandIn::AddProperty(state_machine_node, StandIn::MakeProperty(FIntProperty::StaticClass(), u"StateMachineIndexInClass"), 16);
  // The name is at 0 and each state takes 16 bytes, the stride door_anim_blueprint uses when it
  // writes state names.
  baked_state = StandIn::DeclareStruct(u"/Script/Engine", u"BakedAnimationState", 16, 8);
  StandIn::AddProperty(baked_state, StandIn::MakeProperty(FNameProperty::StaticClass(), u"StateName"), 0);
  // An 8-byte name followed by a 16-byte array makes 24. door_anim_blueprint writes the name at
  // the start of the machine and adds states to the array at byte 8.
  baked_machine = StandIn::DeclareStruct(u"/Script/Engine", u"BakedAnimationStateMachine", 24, 8);
  StandIn::AddProperty(baked_machine, StandIn::MakeProperty(FNameProperty::StaticClass(), u"MachineName"), 0);
  StandIn::AddProperty(baked_machine, StandIn::MakeArrayProperty(u"States", StandIn::MakeStructProperty(u"E", baked_state)), 8);
  // This is a class whose instances are themselves classes, so BakedStateMachines is stored on
  // each anim blueprint class and not on the anim instances made from it.
  anim_blueprint_class = StandIn::DeclareMetaClass(u"/Script/Engine", u"AnimBlueprintGeneratedClass");
  StandIn::AddProperty(anim_blueprint_class,
                       StandIn::MakeArrayProperty(u"BakedStateMachines", StandIn::MakeStructProperty(u"E", baked_machine)));
  // Inherits m_PersistentId and m_InteractiveComponent from the interactive object actor, so a
  // door can be passed to SetDataInt and saved_int like other interactive objects.
  door_actor = ClassBuilder(u"/Script/Kvo", u"DoorActor", interactive_object_actor)
                   .object(u"m_SkeletalMeshComponent", door_mesh)
                   .object(u"DoorInteractive", door_interactive)
                   .object(u"m_InteractiveObjectDefinition", interact_item);
}

// Overwrites the tag's name in place at the property's offset. The property must exist and be a
// struct that begins with an FName.
void WorldHost::set_tag(UObject* owner, const char16_t* tag_property, const char16_t* text) {
  auto* s = CastField<FStructProperty>(owner->GetPropertyByNameInChain(tag_property));
  const FName n(text);
  std::memcpy(owner->Bytes() + s->GetOffset_Internal(), &n, 8);
}

// Builds the actor with its component, mesh, item and anim instance and links them through the
// properties the game uses. A null `cls` or `anim_cls` selects the host's own door classes. Since
// the links are written unchecked, a custom class has to carry the same properties, which deriving
// from door_actor and door_anim ensures.
WorldHost::Door WorldHost::spawn_door(UWorld* world, const char16_t* name, UClass* cls, UClass* anim_cls) {
  FActorSpawnParameters params;
  params.Name = FName(name);
  AActor* a = world->SpawnActor(cls != nullptr ? cls : door_actor, nullptr, nullptr, params);
  UObject* comp = StandIn::AddComponent(a, door_component, u"Interactive");
  UObject* mesh = StandIn::AddComponent(a, door_mesh, u"Mesh");
  UObject* item = StandIn::NewObject(interact_item, a, u"Item");
  UObject* anim = StandIn::NewObject(anim_cls != nullptr ? anim_cls : door_anim, mesh, u"Anim");
  *a->GetValuePtrByPropertyNameInChain<UObject*>(u"m_InteractiveComponent") = comp;
  *a->GetValuePtrByPropertyNameInChain<UObject*>(u"m_SkeletalMeshComponent") = mesh;
  *mesh->GetValuePtrByPropertyNameInChain<UObject*>(u"AnimScriptInstance") = anim;
  *comp->GetValuePtrByPropertyNameInChain<UObject*>(u"m_InteractItem") = item;
  // The door starts at step 1, offering to be closed and asking for no item. Callers that want
  // another state overwrite these values afterwards, as CataloguedDoor::place does.
  set_tag(item, u"m_DefaultInteraction", u"Action.Close.Door");
  set_tag(item, u"m_RequiredItemSpec", u"None");
  *anim->GetValuePtrByPropertyNameInChain<int32>(u"m_State") = 1;
  // The last two members stay null unless the block below fills them, so check them before use
  // when `cls` is not a kind of door_actor.
  Door door{a, comp, item, anim, nullptr, nullptr};
  // A door class of another shape (no DoorInteractive) keeps only the chain above.
  if (auto* link = CastField<FObjectProperty>(a->GetPropertyByNameInChain(u"DoorInteractive"));
      link != nullptr && a->IsA(door_actor)) {
    // A second component beside `comp`, which it points back to through m_InteractiveComponent.
    // State set on one is not mirrored on the other: CataloguedDoor::set_use, for example, writes
    // to `comp`.
    door.door_interactive = StandIn::AddComponent(a, door_interactive, u"DoorInteractive");
    door.extra = StandIn::NewObject(door_extra_data, door.door_interactive, u"ExtraData");
    *a->GetValuePtrByPropertyNameInChain<UObject*>(u"DoorInteractive") = door.door_interactive;
    *door.door_interactive->GetValuePtrByPropertyNameInChain<UObject*>(u"m_DoorExtraData") = door.extra;
    *door.door_interactive->GetValuePtrByPropertyNameInChain<UObject*>(u"m_InteractiveActor") = a;
    *door.door_interactive->GetValuePtrByPropertyNameInChain<UObject*>(u"m_InteractiveComponent") = comp;
    *door.extra->GetValuePtrByPropertyNameInChain<int32>(u"m_NumSteps") = 2;
    *door.extra->GetValuePtrByPropertyNameInChain<uint8>(u"m_DoorType") = 1;
    // The collision component is added when the primitive component class exists; otherwise
    // m_CollisionComp is not assigned.
    if (UClass* primitive = engine_class(u"PrimitiveComponent"); primitive != nullptr)
      *door.door_interactive->GetValuePtrByPropertyNameInChain<UObject*>(u"m_CollisionComp") =
          StandIn::AddComponent(a, primitive, u"DoorCollision");
    bool_of(door.extra, u"m_OpenMultiple")->SetPropertyValueInContainer(door.extra, true);
  }
  return door;
}

// Makes an anim class derived from door_anim whose baked data has one machine with `steps` states.
// With steps 2 the states are Idle_0 and Idle_1; with 0 the machine is there but has no states.
// Pass the result to spawn_door as `anim_cls`.
UClass* WorldHost::door_anim_blueprint(const char16_t* package, const char16_t* name, int32 steps,
                                      const char16_t* machine) {
  UClass* cls = StandIn::DeclareClassOf(anim_blueprint_class, package, name, door_anim);
  StandIn::AddProperty(cls, StandIn::MakeStructProperty(u"AnimGraphNode_StateMachine", state_machine_node));
  auto* baked = CastField<FArrayProperty>(anim_blueprint_class->GetPropertyByNameInChain(u"BakedStateMachines"));
  // The container is the class object itself, because the array is a property of the metaclass.
  void* machines = baked->ContainerPtrToValuePtr(cls);
  const int32 at = baked->AddValue(machines);
  // Data is read after AddValue, since growing the array can move its storage. The new machine is
  // at its index times the struct size, so index 0 is the start of the buffer.
  auto* m = static_cast<uint8*>(static_cast<FScriptArray*>(machines)->Data) + static_cast<std::ptrdiff_t>(at) * baked_machine->GetPropertiesSize();
  const FName machine_name(machine);
  std::memcpy(static_cast<void*>(m), &machine_name, 8);
  auto* states = CastField<FArrayProperty>(baked_machine->GetPropertyByNameInChain(u"States"));
  for (int32 i = 0; i < steps; ++i) {
    // The States array lies 8 bytes into the machine, right after its name. Its Data pointer is
    // fetched again in each pass because adding a state can reallocate it.
    const int32 k = states->AddValue(m + 8);
    const std::string idle = "Idle_" + std::to_string(i);
    const FName state(std::u16string(idle.begin(), idle.end()).c_str());
    std::memcpy(static_cast<uint8*>(reinterpret_cast<FScriptArray*>(m + 8)->Data) + static_cast<std::ptrdiff_t>(k) * 16,
                static_cast<const void*>(&state), 8);
  }
  return cls;
}

// Walks from the actor's persistent id to its record in m_GenericData, then from the tag to the
// value in the record's int map. Missing entries are added on the way, so even a plain read
// creates them. Null means that the actor has no m_PersistentId or the subsystem no m_GenericData.
int32* WorldHost::saved_int(UObject* subsystem, UObject* actor, FName tag) {
  auto* id = CastField<FStructProperty>(actor->GetPropertyByNameInChain(u"m_PersistentId"));
  auto* outer = CastField<FMapProperty>(subsystem->GetPropertyByNameInChain(u"m_GenericData"));
  if (id == nullptr || outer == nullptr) return nullptr;
  auto* record = static_cast<uint8*>(outer->FindOrAdd(outer->ContainerPtrToValuePtr(subsystem), id->ContainerPtrToValuePtr(actor)));
  auto* data = CastField<FStructProperty>(outer->GetValueProp())->GetStruct();
  auto* inner = CastField<FMapProperty>(data->GetPropertyByNameInChain(u"m_IntData"));
  // The tag's address serves as the key because a GameplayTag is just its name. The result points
  // into the map's storage, so use it before adding more entries, which can move it.
  return static_cast<int32*>(inner->FindOrAdd(record + inner->GetOffset_Internal(), &tag));
}

// Inherits m_GenericData from the interactive subsystem but declares its own SetDataInt with the
// same parameters, so a call on this class runs `body` and saves nothing unless `body` does so.
UClass* WorldHost::subsystem_with_own_setter(NativeBody body) {
  return ClassBuilder(u"/Script/Kvo", u"OtherSubsystem", interactive_subsystem)
      .function(u"SetDataInt",
                FunctionSpec()
                    .object_param(u"guidActorToCheck", interactive_object_actor)
                    .struct_param(u"DataName", gameplay_tag)
                    .param<FIntProperty>(u"InData"),
                std::move(body));
}

void WorldHost::set_persistent_id(UObject* actor, uint32 seed) {
  auto* id = CastField<FStructProperty>(actor->GetPropertyByNameInChain(u"m_PersistentId"));
  auto* bytes = static_cast<uint8*>(id->ContainerPtrToValuePtr(actor));
  // Fills the 16 bytes with four 32-bit words, each computed from the one before with unsigned
  // wraparound. Seed 0 begins 0, 1, 2654435762. The first word is the seed itself, so different
  // seeds give different ids and the same seed repeats an id. The comma keeps both steps inside
  // the loop.
  for (int i = 0; i < 4; ++i) std::memcpy(bytes + 4 * i, &seed, 4), seed = seed * 2654435761u + 1;
}

UClass* WorldHost::blueprint_class(const char16_t* package, const char16_t* name, UClass* super) {
  return StandIn::DeclareClass(package, name, super);
}

// Appends to what the array already holds. The property must be an array of object pointers,
// because the slots are written as such without a check.
void WorldHost::push_objects(UObject* owner, const char16_t* array, const std::vector<UObject*>& objects) {
  auto* p = CastField<FArrayProperty>(owner->GetPropertyByNameInChain(array));
  void* value = p->ContainerPtrToValuePtr(owner);
  for (UObject* o : objects) {
    const int32 i = p->AddValue(value);
    // Fetched again for each element, as AddValue may have moved the buffer.
    auto* data = static_cast<UObject**>(static_cast<FScriptArray*>(value)->Data);
    data[i] = o;
  }
}

// The counterpart of push_objects for name arrays: each text becomes an FName in a newly added
// slot.
void WorldHost::push_names(UObject* owner, const char16_t* array, const std::vector<const char16_t*>& names) {
  auto* p = CastField<FArrayProperty>(owner->GetPropertyByNameInChain(array));
  void* value = p->ContainerPtrToValuePtr(owner);
  for (const char16_t* n : names) {
    const int32 i = p->AddValue(value);
    auto* data = static_cast<FName*>(static_cast<FScriptArray*>(value)->Data);
    data[i] = FName(n);
  }
}

int32 WorldHost::array_count(UObject* owner, const char16_t* array) {
  auto* p = CastField<FArrayProperty>(owner->GetPropertyByNameInChain(array));
  // Reads the count straight from the array header, so it works for any element type. The property
  // must exist on the owner.
  return static_cast<FScriptArray*>(p->ContainerPtrToValuePtr(owner))->ArrayNum;
}

// Spawns an interactive object without the door parts. `usable` sets m_CanBeUsed directly and does
// not go through SetCanBeUsed.
WorldHost::Usable WorldHost::spawn_usable(UWorld* world, const char16_t* name, bool with_fire, bool lit, bool usable) {
  FActorSpawnParameters params;
  params.Name = FName(name);
  AActor* a = world->SpawnActor(interactive_object_actor, nullptr, nullptr, params);
  UObject* interactive = StandIn::AddComponent(a, interactive_component, u"Interactive");
  *a->GetValuePtrByPropertyNameInChain<UObject*>(u"m_InteractiveComponent") = interactive;
  bool_of(interactive, u"m_CanBeUsed")->SetPropertyValueInContainer(interactive, usable);
  // Stays null without a fire, and `lit` then has no effect.
  UObject* fire = nullptr;
  if (with_fire) {
    fire = StandIn::AddComponent(a, fire_visual_component, u"Fire");
    bool_of(fire, u"m_StartActive")->SetPropertyValueInContainer(fire, lit);
  }
  return {a, interactive, fire};
}

}  // namespace Brask::Testing
