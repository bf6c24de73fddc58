// Host-game content for the world policy's tests: the recognised classes with
// the members the policy reads and writes, and blueprint classes by path.
#pragma once

#include "testing/host/host_builder.h"

namespace Brask::Testing {

struct WorldHost {
  WorldHost();

  UClass* persistent_data_subsystem;  // Object: bAllowSaveLoad (bit 0x02), m_IsAutosaveAllowedInCurrentMap (bool)
  UClass* game_mode;                  // Actor: m_CanAutosave (bool)
  UClass* spawning_manager;           // Actor: m_SpawningRequests (SpawningRequest array)
  UClass* world_settings;             // Actor: SpawningManagerConfig, SpawnpointManagerConfig (objects)
  UClass* spawning_manager_config;    // Object: m_AIBudget (u64), four radii (float, double, float, double)
  UClass* spawnpoint_manager_config;  // Object: m_AISpawnpointConfigs, m_AIAmbientSpawnpointConfigs (object arrays)
  UClass* spawning_request;           // Object: m_ItemDefinition, m_SpawningDefinition (objects)
  UClass* world_point_script;         // Actor: six name arrays, m_ItemsToDeInstantiate (object array)
  UClass* ambient_item_spawner;       // Actor
  UClass* quest;                      // Object: State (byte)
  UClass* quest_subsystem;            // Object: the three TickingQuestsWhenInState* (Quest arrays)
  UClass* npc_state;                  // Object: bRemovedFromWorld (bool), SpawnState (byte), ForcedSignificanceOverride (float)
  UClass* ai_agent_character;         // Actor
  UClass* ambient_character;          // Actor
  UClass* item_visual_world;          // Actor
  UClass* interactive_object_actor;   // Actor: m_InteractiveComponent, m_DataModuleComponent (objects)
  UClass* ladder_object;              // Actor
  UClass* interactive_component;      // ActorComponent: m_CanBeUsed, m_FireVisualComponent, "SetCanBeUsed"
  UClass* fire_visual_component;      // ActorComponent: m_StartActive, "IsFireOn", "StartLit", "EndLit"
  UClass* data_module_component;      // ActorComponent: m_DataModules (object array)
  UClass* data_module;                // Object
  UClass* data_module_container;      // DataModule
  UScriptStruct* guid;                // engine "Guid" (16 bytes); InteractiveObjectActor's m_PersistentId
  UScriptStruct* generic_data;        // "GenericData": m_BoolData at 0, m_IntData (tag -> int) at 80
  UClass* interactive_subsystem;      // Object: m_GenericData (Guid -> GenericData), "SetDataInt" (20-byte block)
  // The int saved for the actor under `tag`, added (0) when missing; null without a persistent id.
  static int32* saved_int(UObject* subsystem, UObject* actor, FName tag);
  static void set_persistent_id(UObject* actor, uint32 seed);
  // "/Script/Kvo.OtherSubsystem" below the interactive subsystem, declaring its own
  // "SetDataInt" (so under another path) that runs `body`.
  UClass* subsystem_with_own_setter(NativeBody body);

  // A blueprint class "<package>.<name>" below `super` (e.g. a mechanism class by its path).
  static UClass* blueprint_class(const char16_t* package, const char16_t* name, UClass* super);
  // Appends objects to an object array property.
  static void push_objects(UObject* owner, const char16_t* array, const std::vector<UObject*>& objects);
  static void push_names(UObject* owner, const char16_t* array, const std::vector<const char16_t*>& names);
  static int32 array_count(UObject* owner, const char16_t* array);
  // An interactive object actor with its interactive component, and optionally a fire component.
  struct Usable {
    AActor* actor;
    UObject* interactive;
    UObject* fire;
  };
  Usable spawn_usable(UWorld* world, const char16_t* name, bool with_fire, bool lit, bool usable);

  // A door's chain: the actor (m_InteractiveComponent, m_SkeletalMeshComponent), its
  // interactive component (m_InteractItem, m_CanBeUsed, m_IsBeingUsed, m_NumUses), the
  // interact item inside the actor (m_DefaultInteraction and m_RequiredItemSpec gameplay
  // tags, m_Lock, m_LockDifficulty, m_ConsumeKeys, m_Keys, m_PuzzleKeys, m_RequiredIdObject)
  // and the mesh's anim instance (m_State, m_CurrentState, m_ForceState, m_Direction,
  // "SetNavMeshCollision"; an engine anim instance with "GetCurrentStateName" answering
  // "Idle_" + m_CurrentState). The door component has "SetPLayerCollision" and m_CollisionComp.
  UScriptStruct* gameplay_tag;  // "GameplayTag": TagName
  UClass* interact_item;
  UClass* door_component;
  UClass* door_anim;
  UClass* door_mesh;
  UClass* door_actor;  // "/Script/Kvo.DoorActor": also m_InteractiveObjectDefinition (an InteractItem)
  // The actor's "DoorInteractive" (m_DoorExtraData, m_InteractiveActor, m_InteractiveComponent)
  // and its extra data (m_NumSteps 2, m_OpenMultiple set: a plain two-step door).
  UClass* door_interactive;
  UClass* door_extra_data;
  struct Door {
    AActor* actor;
    UObject* component;
    UObject* item;
    UObject* anim;
    UObject* door_interactive;
    UObject* extra;
  };
  // `cls` defaults to door_actor; a blueprint door class derives from it. `anim_cls`
  // (default door_anim) is the anim instance's class.
  Door spawn_door(UWorld* world, const char16_t* name, UClass* cls = nullptr, UClass* anim_cls = nullptr);
  // An anim blueprint class below door_anim laid out as the engine lays one out: an
  // AnimNode_StateMachine member in each instance (StateMachineIndexInClass 0), and on
  // the class object, an AnimBlueprintGeneratedClass, BakedStateMachines holding one
  // machine `machine` whose states are Idle_0..Idle_<steps-1>.
  UClass* door_anim_blueprint(const char16_t* package, const char16_t* name, int32 steps,
                              const char16_t* machine = u"Movement");
  UClass* anim_blueprint_class;  // the meta class
  UScriptStruct* baked_machine;  // BakedAnimationStateMachine: MachineName, States
  UScriptStruct* baked_state;    // BakedAnimationState: StateName
  UScriptStruct* state_machine_node;  // AnimNode_StateMachine (AnimNode_Base): StateMachineIndexInClass
  static void set_tag(UObject* owner, const char16_t* tag_property, const char16_t* text);
  // The door calls made since the host was built ("SetPLayerCollision:1", "SetNavMeshCollision:0",
  // "IgnoreActorWhenMoving:1", "SetAnimationMode", "GetCurrentStateName"), in order.
  static std::vector<std::u16string>& door_calls();
  // A door call ("SetPLayerCollision" or "SetNavMeshCollision") whose native throws, as an engine
  // fault inside the call would; empty for none. Cleared when a host is built.
  static std::u16string& failing_door_call();
};

}  // namespace Brask::Testing
