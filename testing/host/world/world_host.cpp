#include "testing/host/world/world_host.h"

#include <cstring>
#include <string>
#include <vector>

namespace Brask::Testing {

namespace {

std::unique_ptr<FProperty> object_inner(UClass* cls) {
  return StandIn::MakeObjectProperty(FObjectProperty::StaticClass(), u"Element", cls);
}
std::unique_ptr<FProperty> name_inner() { return StandIn::MakeProperty(FNameProperty::StaticClass(), u"Element"); }

FBoolProperty* bool_of(UObject* o, const char16_t* name) {
  return CastField<FBoolProperty>(o->GetPropertyByNameInChain(name));
}

}  // namespace

std::vector<std::u16string>& WorldHost::door_calls() {
  static std::vector<std::u16string> calls;
  return calls;
}

WorldHost::WorldHost() {
  door_calls().clear();
  UClass* actor = engine_class(u"Actor");
  UClass* component = engine_class(u"ActorComponent");
  UClass* object = UObject::StaticClass();
  persistent_data_subsystem = ClassBuilder(u"/Script/Kvo", u"PersistentDataSubsystem", object)
                                  .bool_bit(u"bAllowSaveLoad", -1, 0x02)
                                  .prop<FBoolProperty>(u"m_IsAutosaveAllowedInCurrentMap");
  game_mode = ClassBuilder(u"/Script/Kvo", u"KvoGameModeCooperative", engine_class(u"GameModeBase"))
                  .prop<FBoolProperty>(u"m_CanAutosave");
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
                      bool_of(c.context(), u"m_CanBeUsed")->SetPropertyValueInContainer(c.context(), c.get_bool(u"Value"));
                    });
  data_module = ClassBuilder(u"/Script/Kvo", u"DataModule", object);
  data_module_container = ClassBuilder(u"/Script/Kvo", u"DataModule_Container", data_module);
  data_module_component = ClassBuilder(u"/Script/Kvo", u"DataModuleComponent", component)
                              .array(u"m_DataModules", object_inner(data_module));
  interactive_object_actor = ClassBuilder(u"/Script/Kvo", u"InteractiveObjectActor", actor)
                                 .object(u"m_InteractiveComponent", interactive_component)
                                 .object(u"m_DataModuleComponent", data_module_component);
  ladder_object = ClassBuilder(u"/Script/Kvo", u"LadderObject", actor);

  gameplay_tag = StandIn::DeclareStruct(u"/Script/GameplayTags", u"GameplayTag", 8, 4);
  StandIn::AddProperty(gameplay_tag, StandIn::MakeProperty(FNameProperty::StaticClass(), u"TagName"), 0);
  interact_item = ClassBuilder(u"/Script/Kvo", u"InteractItem", object)
                      .struct_prop(u"m_DefaultInteraction", gameplay_tag)
                      .struct_prop(u"m_RequiredItemSpec", gameplay_tag)
                      .prop<FNameProperty>(u"m_Lock")
                      .prop<FIntProperty>(u"m_LockDifficulty")
                      .prop<FBoolProperty>(u"m_ConsumeKeys")
                      .array(u"m_Keys", name_inner())
                      .array(u"m_PuzzleKeys", name_inner())
                      .array(u"m_RequiredIdObject", StandIn::MakeObjectProperty(FClassProperty::StaticClass(), u"E", object));
  ClassBuilder(interact_item)
      .prop<FNameProperty>(u"m_ActiveUntilEvent")
      .prop<FNameProperty>(u"m_DisabledUntilEvent")
      .prop<FNameProperty>(u"m_RequiredUniqueObject");
  // The engine's anim instance, skeletal mesh and primitive component when the
  // canned game declared them, so the door's calls are found under the engine's paths.
  UClass* engine_anim = engine_class(u"AnimInstance");
  UClass* engine_mesh = engine_class(u"SkeletalMeshComponent");
  UClass* primitive = engine_class(u"PrimitiveComponent");
  if (engine_anim != nullptr && engine_anim->GetFunctionByNameInChain(u"GetCurrentStateName") == nullptr)
    ClassBuilder(engine_anim).function(u"GetCurrentStateName",
                                       FunctionSpec().param<FIntProperty>(u"MachineIndex").ret<FNameProperty>(),
                                       [](Call& c) {
                                         door_calls().push_back(u"GetCurrentStateName");
                                         auto* state = c.context()->GetValuePtrByPropertyNameInChain<int32>(u"m_CurrentState");
                                         const std::string digits = state ? std::to_string(*state) : "";
                                         const std::u16string name =
                                             state ? u"Idle_" + std::u16string(digits.begin(), digits.end()) : u"None";
                                         c.ret(FName(name.c_str()));
                                       });
  if (engine_mesh != nullptr && engine_mesh->GetFunctionByNameInChain(u"SetAnimationMode") == nullptr)
    ClassBuilder(engine_mesh).function(
        u"SetAnimationMode",
        FunctionSpec().param<FByteProperty>(u"InAnimationMode").bool_param(u"bForceInitAnimScriptInstance"),
        [](Call&) { door_calls().push_back(u"SetAnimationMode"); });
  if (primitive != nullptr && primitive->GetFunctionByNameInChain(u"IgnoreActorWhenMoving") == nullptr)
    ClassBuilder(primitive).function(u"IgnoreActorWhenMoving",
                                     FunctionSpec().object_param(u"Actor", actor).bool_param(u"bShouldIgnore"),
                                     [](Call& c) {
                                       door_calls().push_back(c.get_bool(u"bShouldIgnore") ? u"IgnoreActorWhenMoving:1"
                                                                                           : u"IgnoreActorWhenMoving:0");
                                     });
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
                                   door_calls().push_back(c.get_bool(u"Enable") ? u"SetPLayerCollision:1"
                                                                                : u"SetPLayerCollision:0");
                                 });
  door_anim = ClassBuilder(u"/Script/Kvo", u"DoorAnimInstance", engine_anim != nullptr ? engine_anim : object)
                  .prop<FIntProperty>(u"m_State")
                  .prop<FIntProperty>(u"m_CurrentState")
                  .prop<FIntProperty>(u"m_ForceState")
                  .prop<FBoolProperty>(u"m_Direction")
                  .function(u"SetNavMeshCollision", FunctionSpec().bool_param(u"newCollision"), [](Call& c) {
                    door_calls().push_back(c.get_bool(u"newCollision") ? u"SetNavMeshCollision:1"
                                                                       : u"SetNavMeshCollision:0");
                  });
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
  door_actor = ClassBuilder(u"/Script/Kvo", u"DoorActor", interactive_object_actor)
                   .object(u"m_SkeletalMeshComponent", door_mesh)
                   .object(u"DoorInteractive", door_interactive);
}

void WorldHost::set_tag(UObject* owner, const char16_t* tag_property, const char16_t* text) {
  auto* s = CastField<FStructProperty>(owner->GetPropertyByNameInChain(tag_property));
  const FName n(text);
  std::memcpy(owner->Bytes() + s->GetOffset_Internal(), &n, 8);
}

WorldHost::Door WorldHost::spawn_door(UWorld* world, const char16_t* name, UClass* cls) {
  FActorSpawnParameters params;
  params.Name = FName(name);
  AActor* a = world->SpawnActor(cls != nullptr ? cls : door_actor, nullptr, nullptr, params);
  UObject* comp = StandIn::AddComponent(a, door_component, u"Interactive");
  UObject* mesh = StandIn::AddComponent(a, door_mesh, u"Mesh");
  UObject* item = StandIn::NewObject(interact_item, a, u"Item");
  UObject* anim = StandIn::NewObject(door_anim, mesh, u"Anim");
  *a->GetValuePtrByPropertyNameInChain<UObject*>(u"m_InteractiveComponent") = comp;
  *a->GetValuePtrByPropertyNameInChain<UObject*>(u"m_SkeletalMeshComponent") = mesh;
  *mesh->GetValuePtrByPropertyNameInChain<UObject*>(u"AnimScriptInstance") = anim;
  *comp->GetValuePtrByPropertyNameInChain<UObject*>(u"m_InteractItem") = item;
  set_tag(item, u"m_DefaultInteraction", u"Action.Close.Door");
  set_tag(item, u"m_RequiredItemSpec", u"None");
  *anim->GetValuePtrByPropertyNameInChain<int32>(u"m_State") = 1;
  Door door{a, comp, item, anim, nullptr, nullptr};
  // A door class of another shape (no DoorInteractive) keeps only the chain above.
  if (auto* link = CastField<FObjectProperty>(a->GetPropertyByNameInChain(u"DoorInteractive"));
      link != nullptr && a->IsA(door_actor)) {
    door.door_interactive = StandIn::AddComponent(a, door_interactive, u"DoorInteractive");
    door.extra = StandIn::NewObject(door_extra_data, door.door_interactive, u"ExtraData");
    *a->GetValuePtrByPropertyNameInChain<UObject*>(u"DoorInteractive") = door.door_interactive;
    *door.door_interactive->GetValuePtrByPropertyNameInChain<UObject*>(u"m_DoorExtraData") = door.extra;
    *door.door_interactive->GetValuePtrByPropertyNameInChain<UObject*>(u"m_InteractiveActor") = a;
    *door.door_interactive->GetValuePtrByPropertyNameInChain<UObject*>(u"m_InteractiveComponent") = comp;
    *door.extra->GetValuePtrByPropertyNameInChain<int32>(u"m_NumSteps") = 2;
    *door.extra->GetValuePtrByPropertyNameInChain<uint8>(u"m_DoorType") = 1;
    if (UClass* primitive = engine_class(u"PrimitiveComponent"); primitive != nullptr)
      *door.door_interactive->GetValuePtrByPropertyNameInChain<UObject*>(u"m_CollisionComp") =
          StandIn::AddComponent(a, primitive, u"DoorCollision");
    bool_of(door.extra, u"m_OpenMultiple")->SetPropertyValueInContainer(door.extra, true);
  }
  return door;
}

UClass* WorldHost::blueprint_class(const char16_t* package, const char16_t* name, UClass* super) {
  return StandIn::DeclareClass(package, name, super);
}

void WorldHost::push_objects(UObject* owner, const char16_t* array, const std::vector<UObject*>& objects) {
  auto* p = CastField<FArrayProperty>(owner->GetPropertyByNameInChain(array));
  void* value = p->ContainerPtrToValuePtr(owner);
  for (UObject* o : objects) {
    const int32 i = p->AddValue(value);
    auto* data = static_cast<UObject**>(static_cast<FScriptArray*>(value)->Data);
    data[i] = o;
  }
}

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
  return static_cast<FScriptArray*>(p->ContainerPtrToValuePtr(owner))->ArrayNum;
}

WorldHost::Usable WorldHost::spawn_usable(UWorld* world, const char16_t* name, bool with_fire, bool lit, bool usable) {
  FActorSpawnParameters params;
  params.Name = FName(name);
  AActor* a = world->SpawnActor(interactive_object_actor, nullptr, nullptr, params);
  UObject* interactive = StandIn::AddComponent(a, interactive_component, u"Interactive");
  *a->GetValuePtrByPropertyNameInChain<UObject*>(u"m_InteractiveComponent") = interactive;
  bool_of(interactive, u"m_CanBeUsed")->SetPropertyValueInContainer(interactive, usable);
  UObject* fire = nullptr;
  if (with_fire) {
    fire = StandIn::AddComponent(a, fire_visual_component, u"Fire");
    bool_of(fire, u"m_StartActive")->SetPropertyValueInContainer(fire, lit);
  }
  return {a, interactive, fire};
}

}  // namespace Brask::Testing
