// The host game's consumable and world item content on the in-process engine:
// the character's data module component with its inventory container, the
// replicated inventory map laid out from a table (bags of slots), and the
// world item actors with their own and their replicated definition and count.
#pragma once

#include <vector>

#include "testing/host/character-state/character_state_host.h"

namespace Brask::Testing {

struct ConsumablesHost {
  // Call after the CharacterStateHost's construction and before any character is spawned.
  explicit ConsumablesHost(CharacterStateHost& characters);

  CharacterStateHost& characters;
  UScriptStruct* container_data;    // ContainerVirtualData: m_Slots at 0, m_InventoryType at 16
  UScriptStruct* container_array;   // ContainerVirtualDataArray: Items at 0
  UScriptStruct* inventory_map;     // ReplicatedInventoryMap: m_Values at 0
  UScriptStruct* replicated_world;  // ReplicatedWorldData: m_WorldItemDefinition at 0, m_ItemCount at 8
  UClass* data_module;              // DataModule (another module kind)
  UClass* container_module;         // DataModule_Container: m_Inventory
  UClass* module_component;         // DataModuleComponent: m_DataModules
  UClass* world_item;               // ItemVisualWorld

  // The game's consume and attach calls: Multicast_ConsumeItem (ItemDefinition, ID,
  // InventoryType, ItemAmount), Multicast_ConsumeItemOfType (ItemDefinition, invType,
  // ItemAmount) on the container, Multicast_AttachVisualItem (SlotId, invType,
  // carrySlot, ItemDefinition) on the carry component. Their bodies count calls.
  UFunction* consume_item;
  UFunction* consume_item_of_type;
  UFunction* attach_visual_item;
  std::shared_ptr<int> calls = std::make_shared<int>(0);

  // The ability system's consume objects: the quick consume and eat abilities
  // (ActiveTasks; m_AnimTask or m_MontageTask), the consume task (Ability,
  // AbilitySystemComponent, Stage, KindOfItem) and the montage task (Ability,
  // AbilitySystemComponent, MontageToPlay); the component's KnownTasks.
  UClass* quick_ability;
  UClass* eat_ability;
  UClass* consume_task;
  UClass* montage_task;
  UObject* make_ability(const CharacterStateHost::Character& c, bool eat);
  // A task of the ability, listed in its ActiveTasks and in the component's KnownTasks.
  UObject* make_consume_task(const CharacterStateHost::Character& c, UObject* ability, UObject* item, uint8 stage);
  UObject* make_montage_task(const CharacterStateHost::Character& c, UObject* ability, UObject* montage);
  // The component's ActivatableAbilities (GameplayAbilitySpecContainer: Items of
  // GameplayAbilitySpec with ActiveCount, Ability and the two instance arrays) and
  // its LocalAnimMontageInfo (AnimMontage, AnimatingAbility, PlayInstanceId).
  UScriptStruct* spec_container;
  UScriptStruct* ability_spec;
  UScriptStruct* local_montage;
  // Appends a spec of `ability` whose non-replicated instances are `instances`
  // (and replicated ones `replicated`).
  void add_ability_spec(const CharacterStateHost::Character& c, UObject* ability, uint8 active_count,
                        const std::vector<UObject*>& instances, const std::vector<UObject*>& replicated = {});
  // The game's lever and winch trigger ability ("/Script/Kvo.GameplayAbilityTrigger":
  // m_Character, m_TriggerExtraData, m_TriggerState) and its extra data
  // (TriggerExtraData: m_NumSteps, m_SaveState). A trigger is made inside the
  // character's ability component, for that character, with its own extra data.
  UClass* ability_trigger;
  UClass* trigger_extra_data;
  UObject* make_ability_trigger(const CharacterStateHost::Character& c);
  void set_local_montage(const CharacterStateHost::Character& c, UObject* montage, UObject* ability, uint8 play_id);

  struct Slot {
    uint32 id;
    UObject* definition;
    int32 count;
  };
  struct Bag {
    uint8 type;
    std::vector<Slot> slots;
  };
  // Gives the character's state a data module component with a plain module then
  // the container holding the bags; returns the container.
  UObject* give_inventory(const CharacterStateHost::Character& c, const std::vector<Bag>& bags);
  // The bags' array and one bag's slot array, for tests that corrupt them.
  FScriptArray* bags_of(UObject* container) const;
  FScriptArray* slots_of(UObject* container, int32 bag) const;
  // Sets the count of one slot in place, as the game's replication does.
  void set_slot_count(UObject* container, int32 bag, int32 slot, int32 count) const;
  // A world item actor; with `replicated` its replicated data holds the second definition and count.
  AActor* spawn_world_item(UObject* definition, int32 count, UObject* replicated_definition = nullptr,
                           int32 replicated_count = 0, FVector location = {});
};

// The engine's "/Script/Engine.TextRenderComponent" with the members the script texts write.
UClass* make_text_render_component_class();

}  // namespace Brask::Testing
