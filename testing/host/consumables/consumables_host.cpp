#include "testing/host/consumables/consumables_host.h"

#include <cstring>

namespace Brask::Testing {

// Types are declared from the inside out, because each struct or array property takes its inner
// type as an argument. Property offsets are given by hand, and the methods below repeat them as
// literals, so a layout change has to be made in both places.
ConsumablesHost::ConsumablesHost(CharacterStateHost& c) : characters(c) {
  // The slot entry id sits in the slot struct's free bytes before its slot data.
  StandIn::AddProperty(c.item_virtual_data, StandIn::MakeProperty(FIntProperty::StaticClass(), u"m_Id"), 4);
  // The 24 bytes are a 16-byte array header at 0, the type byte at 16, and padding. give_inventory
  // and slots_of step through bags with this same stride.
  container_data = StandIn::DeclareStruct(u"/Script/Kvo", u"ContainerVirtualData", 24);
  StandIn::AddProperty(container_data,
                       StandIn::MakeArrayProperty(u"m_Slots", StandIn::MakeStructProperty(u"Inner", c.item_virtual_data)), 0);
  StandIn::AddProperty(container_data, StandIn::MakeProperty(FByteProperty::StaticClass(), u"m_InventoryType"), 16);
  // This wrapper and the map below each hold one member at offset 0. An inventory map, its
  // m_Values and the Items array therefore share one address, which bags_of relies on.
  container_array = StandIn::DeclareStruct(u"/Script/Kvo", u"ContainerVirtualDataArray", 16);
  StandIn::AddProperty(container_array,
                       StandIn::MakeArrayProperty(u"Items", StandIn::MakeStructProperty(u"Inner", container_data)), 0);
  inventory_map = StandIn::DeclareStruct(u"/Script/Kvo", u"ReplicatedInventoryMap", 16);
  StandIn::AddProperty(inventory_map, StandIn::MakeStructProperty(u"m_Values", container_array), 0);
  // An 8-byte class pointer at 0 and a 4-byte count at 8, the offsets spawn_world_item copies to.
  replicated_world = StandIn::DeclareStruct(u"/Script/Kvo", u"ReplicatedWorldData", 16);
  StandIn::AddProperty(replicated_world,
                       StandIn::MakeObjectProperty(FClassProperty::StaticClass(), u"m_WorldItemDefinition",
                                                   UClass::StaticClass()),
                       0);
  StandIn::AddProperty(replicated_world, StandIn::MakeProperty(FIntProperty::StaticClass(), u"m_ItemCount"), 8);

  // The container module derives from the plain module so that one m_DataModules array, typed on
  // the base, can hold both kinds.
  data_module = ClassBuilder(u"/Script/Kvo", u"DataModule");
  container_module = ClassBuilder(u"/Script/Kvo", u"DataModule_Container", data_module).struct_prop(u"m_Inventory", inventory_map);
  module_component = ClassBuilder(u"/Script/Kvo", u"DataModuleComponent", engine_class(u"ActorComponent"))
                         .array(u"m_DataModules",
                                StandIn::MakeObjectProperty(FObjectProperty::StaticClass(), u"Inner", data_module));
  // The lambda keeps its own copy of the calls handle and increments what it points to. All three
  // multicast functions share that one counter, so it gives a total and not which function ran.
  const auto count = [n = calls](Call&) { ++*n; };
  ClassBuilder(container_module)
      .function(u"Multicast_ConsumeItem",
                FunctionSpec()
                    .class_param(u"ItemDefinition", UClass::StaticClass())
                    .param<FIntProperty>(u"ID")
                    .param<FByteProperty>(u"InventoryType")
                    .param<FIntProperty>(u"ItemAmount"),
                count)
      .function(u"Multicast_ConsumeItemOfType",
                FunctionSpec()
                    .class_param(u"ItemDefinition", UClass::StaticClass())
                    .param<FByteProperty>(u"invType")
                    .param<FIntProperty>(u"ItemAmount"),
                count);
  // Adds the function to the carry component class the character host already made, instead of
  // declaring a second class.
  ClassBuilder(c.carry_component)
      .function(u"Multicast_AttachVisualItem",
                FunctionSpec()
                    .param<FIntProperty>(u"SlotId")
                    .param<FByteProperty>(u"invType")
                    .param<FByteProperty>(u"carrySlot")
                    .class_param(u"ItemDefinition", UClass::StaticClass()),
                count);
  // These lookups have to follow the builder calls above, which are what put the functions on
  // their classes.
  consume_item = container_module->FindFunction(FName(u"Multicast_ConsumeItem"));
  consume_item_of_type = container_module->FindFunction(FName(u"Multicast_ConsumeItemOfType"));
  attach_visual_item = c.carry_component->FindFunction(FName(u"Multicast_AttachVisualItem"));
  // The two ability classes name their montage task field differently: m_AnimTask here,
  // m_MontageTask on the eat ability. make_montage_task picks between them by class.
  quick_ability = ClassBuilder(u"/Script/Kvo", u"GameplayAbilityConsumeQuick")
                      .array(u"ActiveTasks", StandIn::MakeObjectProperty(FObjectProperty::StaticClass(), u"Inner", nullptr))
                      .object(u"m_AnimTask", nullptr)
                      .object(u"m_CarryComponent", nullptr)
                      .object(u"CurrentMontage", nullptr)
                      .object(u"m_CurrentMontage", nullptr);
  eat_ability = ClassBuilder(u"/Script/Kvo", u"GameplayAbilityEatItem")
                    .array(u"ActiveTasks", StandIn::MakeObjectProperty(FObjectProperty::StaticClass(), u"Inner", nullptr))
                    .object(u"m_MontageTask", nullptr)
                    .object(u"m_InteractiveActor", nullptr)
                    .object(u"CurrentMontage", nullptr)
                    .class_ref(u"m_WorldItemDefinition", UClass::StaticClass());
  consume_task = ClassBuilder(u"/Script/Kvo", u"AbilityTask_ConsumeItem")
                     .object(u"Ability", nullptr)
                     .object(u"AbilitySystemComponent", nullptr)
                     .prop<FByteProperty>(u"Stage")
                     .class_ref(u"KindOfItem", UClass::StaticClass());
  montage_task = ClassBuilder(u"/Script/Kvo", u"AbilityTask_PlayMontage_Extended")
                     .object(u"Ability", nullptr)
                     .object(u"AbilitySystemComponent", nullptr)
                     .object(u"MontageToPlay", nullptr);
  // ActiveCount is at 0, the ability pointer at 8, and two 16-byte instance arrays at 16 and 32
  // fill the struct to 48. add_ability_spec writes to these offsets directly.
  ability_spec = StandIn::DeclareStruct(u"/Script/GameplayAbilities", u"GameplayAbilitySpec", 48);
  StandIn::AddProperty(ability_spec, StandIn::MakeProperty(FByteProperty::StaticClass(), u"ActiveCount"), 0);
  StandIn::AddProperty(ability_spec, StandIn::MakeObjectProperty(FObjectProperty::StaticClass(), u"Ability", nullptr), 8);
  for (auto [name, at] : {std::pair{u"NonReplicatedInstances", 16}, std::pair{u"ReplicatedInstances", 32}})
    StandIn::AddProperty(ability_spec,
                         StandIn::MakeArrayProperty(name, StandIn::MakeObjectProperty(FObjectProperty::StaticClass(), u"Inner", nullptr)),
                         at);
  spec_container = StandIn::DeclareStruct(u"/Script/GameplayAbilities", u"GameplayAbilitySpecContainer", 16);
  StandIn::AddProperty(spec_container, StandIn::MakeArrayProperty(u"Items", StandIn::MakeStructProperty(u"Inner", ability_spec)), 0);
  local_montage = StandIn::DeclareStruct(u"/Script/GameplayAbilities", u"GameplayAbilityLocalAnimMontage", 24);
  StandIn::AddProperty(local_montage, StandIn::MakeObjectProperty(FObjectProperty::StaticClass(), u"AnimMontage", nullptr), 0);
  StandIn::AddProperty(local_montage, StandIn::MakeObjectProperty(FObjectProperty::StaticClass(), u"AnimatingAbility", nullptr), 8);
  StandIn::AddProperty(local_montage, StandIn::MakeProperty(FByteProperty::StaticClass(), u"PlayInstanceId"), 16);
  // Extends the character host's ability system class with what the task, spec and montage helpers
  // below look up by name.
  ClassBuilder(c.ability_system)
      .array(u"KnownTasks", StandIn::MakeObjectProperty(FObjectProperty::StaticClass(), u"Inner", nullptr))
      .struct_prop(u"ActivatableAbilities", spec_container)
      .struct_prop(u"LocalAnimMontageInfo", local_montage);
  // give_inventory stores the module component through this reference, so the inventory is reached
  // from the character state and not from the actor.
  ClassBuilder(c.character_state).object(u"DataModuleComponent", module_component);
  trigger_extra_data = ClassBuilder(u"/Script/Kvo", u"TriggerExtraData")
                           .prop<FIntProperty>(u"m_NumSteps")
                           .prop<FBoolProperty>(u"m_SaveState");
  ability_trigger = ClassBuilder(u"/Script/Kvo", u"GameplayAbilityTrigger")
                        .object(u"m_Character", c.character)
                        .object(u"m_TriggerExtraData", trigger_extra_data)
                        .prop<FIntProperty>(u"m_TriggerState");
  world_item = ClassBuilder(u"/Script/Kvo", u"ItemVisualWorld", engine_class(u"Actor"))
                   .default_subobject(u"DefaultSceneRoot", engine_class(u"SceneComponent"), u"DefaultSceneRoot")
                   .class_ref(u"m_WorldItemDefinition", UClass::StaticClass())
                   .prop<FIntProperty>(u"m_ItemCount")
                   .struct_prop(u"m_ReplicatedWorldData", replicated_world);
}

// Creates a module component, links it from the character state, and fills the container module's
// bags. Returns the container, which is the object bags_of, slots_of and set_slot_count expect. A
// second call points the state at a new component.
UObject* ConsumablesHost::give_inventory(const CharacterStateHost::Character& c, const std::vector<Bag>& bags) {
  UObject* component = StandIn::NewObject(module_component, c.actor, u"DataModules");
  *c.state->GetValuePtrByPropertyNameInChain<UObject*>(u"DataModuleComponent") = component;
  UObject* other = StandIn::NewObject(data_module, component, u"Module_Stats");
  UObject* container = StandIn::NewObject(container_module, component, u"Module_Container");
  auto* modules = component->GetValuePtrByPropertyNameInChain<FScriptArray>(u"m_DataModules");
  // Adds two pointer-sized elements without initialising them; both are assigned right below. The
  // plain module goes first, so the container sits at index 1 and has to be found by its class,
  // not by taking the first entry.
  modules->AddUninitialized(2, 8);
  static_cast<UObject**>(modules->Data)[0] = other;
  static_cast<UObject**>(modules->Data)[1] = container;
  FScriptArray* items = bags_of(container);
  // With no bags the Items array is left as the new object has it, and the container is still
  // returned.
  if (bags.empty()) return container;
  items->AddUninitialized(static_cast<int32>(bags.size()), 24);
  // Zeroing is required before the loop: each bag starts with an array header, and growing a
  // header made of leftover bytes would use a garbage pointer and count.
  std::memset(items->Data, 0, bags.size() * 24);
  for (std::size_t b = 0; b < bags.size(); ++b) {
    // Bag 1, for example, starts at byte 24 and has its type at byte 40.
    auto* bag = static_cast<uint8*>(items->Data) + b * 24;
    bag[16] = bags[b].type;
    // m_Slots is at offset 0 of the bag, so the bag's address is also that of its slot array.
    auto* slots = reinterpret_cast<FScriptArray*>(bag);
    // A bag without slots still exists with its type set and a zeroed, empty slot array.
    if (bags[b].slots.empty()) continue;
    slots->AddUninitialized(static_cast<int32>(bags[b].slots.size()), 24);
    auto* bytes = static_cast<uint8*>(slots->Data);
    // Clears the bytes the copies below don't write, which are 0 to 3 and 20 to 23 of each slot.
    std::memset(bytes, 0, bags[b].slots.size() * 24);
    for (std::size_t s = 0; s < bags[b].slots.size(); ++s) {
      const Slot& slot = bags[b].slots[s];
      // Id at 4, definition at 8, count at 16. For slot 2, which starts at 48, these land at bytes
      // 52, 56 and 64.
      std::memcpy(bytes + s * 24 + 4, &slot.id, 4);
      std::memcpy(bytes + s * 24 + 8, &slot.definition, 8);
      std::memcpy(bytes + s * 24 + 16, &slot.count, 4);
    }
  }
  return container;
}

// Takes the address of m_Inventory as the bag array itself, which holds as long as every wrapper
// keeps its single member at offset 0.
FScriptArray* ConsumablesHost::bags_of(UObject* container) const {
  return static_cast<FScriptArray*>(container->GetValuePtrByPropertyNameInChain(u"m_Inventory"));
}

// The index isn't checked, so bag must be below the number of bags given. The result points into
// the bag array's storage and goes stale if that array is reallocated.
FScriptArray* ConsumablesHost::slots_of(UObject* container, int32 bag) const {
  return reinterpret_cast<FScriptArray*>(static_cast<uint8*>(bags_of(container)->Data) + bag * 24);
}

// Changes the count alone. A count of 0 leaves the slot in the array with its id and definition,
// so it models an emptied slot and not a removed one. Both indices must exist.
void ConsumablesHost::set_slot_count(UObject* container, int32 bag, int32 slot, int32 count) const {
  std::memcpy(static_cast<uint8*>(slots_of(container, bag)->Data) + slot * 24 + 16, &count, 4);
}

namespace {
// Appends one object pointer to the named array property. Data is read after the array grows,
// since growing may move the storage. Duplicates aren't filtered: pushing the same object twice
// gives two entries.
void push(UObject* owner, const char16_t* array, UObject* value) {
  auto* a = owner->GetValuePtrByPropertyNameInChain<FScriptArray>(array);
  const int32 at = a->AddUninitialized(1, 8);
  static_cast<UObject**>(a->Data)[at] = value;
}
}  // namespace

// The ability is created under the ability system component but isn't listed in its activatable
// abilities; add_ability_spec does that.
UObject* ConsumablesHost::make_ability(const CharacterStateHost::Character& c, bool eat) {
  return StandIn::NewObject(eat ? eat_ability : quick_ability, c.asc, {});
}

// The task's outer is the ability, and its fields point back to both the ability and the ability
// system. KindOfItem is a class reference but is stored through a UObject pointer, which has the
// same size.
UObject* ConsumablesHost::make_consume_task(const CharacterStateHost::Character& c, UObject* ability, UObject* item,
                                            uint8 stage) {
  UObject* t = StandIn::NewObject(consume_task, ability, {});
  *t->GetValuePtrByPropertyNameInChain<UObject*>(u"Ability") = ability;
  *t->GetValuePtrByPropertyNameInChain<UObject*>(u"AbilitySystemComponent") = c.asc;
  *t->GetValuePtrByPropertyNameInChain<uint8>(u"Stage") = stage;
  *t->GetValuePtrByPropertyNameInChain<UObject*>(u"KindOfItem") = item;
  // Listed in two places, so the task can be found from the ability or from the ability system.
  push(ability, u"ActiveTasks", t);
  push(c.asc, u"KnownTasks", t);
  return t;
}

// Besides joining both task lists, the new task is stored in the ability's own montage task field.
// A second call for the same ability replaces that field, while the earlier task stays in both
// lists.
UObject* ConsumablesHost::make_montage_task(const CharacterStateHost::Character& c, UObject* ability, UObject* montage) {
  UObject* t = StandIn::NewObject(montage_task, ability, {});
  *t->GetValuePtrByPropertyNameInChain<UObject*>(u"Ability") = ability;
  *t->GetValuePtrByPropertyNameInChain<UObject*>(u"AbilitySystemComponent") = c.asc;
  *t->GetValuePtrByPropertyNameInChain<UObject*>(u"MontageToPlay") = montage;
  // Anything that isn't an eat ability is treated as a quick one, so the ability must come from
  // one of those two classes for the field name to exist.
  const bool eat = ability->IsA(eat_ability);
  *ability->GetValuePtrByPropertyNameInChain<UObject*>(eat ? u"m_MontageTask" : u"m_AnimTask") = t;
  push(ability, u"ActiveTasks", t);
  push(c.asc, u"KnownTasks", t);
  return t;
}

// Appends one spec and leaves existing ones in place. active_count is stored as given and isn't
// compared with the number of instances, so a test can set the two independently.
void ConsumablesHost::add_ability_spec(const CharacterStateHost::Character& c, UObject* ability, uint8 active_count,
                                       const std::vector<UObject*>& instances,
                                       const std::vector<UObject*>& replicated) {
  auto* specs = c.asc->GetValuePtrByPropertyNameInChain<FScriptArray>(u"ActivatableAbilities");
  const int32 at = specs->AddUninitialized(1, 48);
  // The second spec, for example, starts at byte 48, with its instance arrays at bytes 64 and 80.
  auto* spec = static_cast<uint8*>(specs->Data) + at * 48;
  // Makes both instance arrays valid empty headers before the loop grows them.
  std::memset(spec, 0, 48);
  spec[0] = active_count;
  std::memcpy(spec + 8, &ability, 8);
  for (auto [at_offset, objects] : {std::pair{16, &instances}, std::pair{32, &replicated}}) {
    // This points into the spec array's storage. It stays valid through the loop because only the
    // inner lists grow there, not the spec array.
    auto* list = reinterpret_cast<FScriptArray*>(spec + at_offset);
    for (UObject* i : *objects) {
      const int32 k = list->AddUninitialized(1, 8);
      static_cast<UObject**>(list->Data)[k] = i;
    }
  }
}

// The extra data object is created under the trigger and given two steps. m_SaveState and
// m_TriggerState aren't written here, so they keep the values a new object has.
UObject* ConsumablesHost::make_ability_trigger(const CharacterStateHost::Character& c) {
  UObject* t = StandIn::NewObject(ability_trigger, c.asc, {});
  UObject* extra = StandIn::NewObject(trigger_extra_data, t, {});
  *extra->GetValuePtrByPropertyNameInChain<int32>(u"m_NumSteps") = 2;
  *t->GetValuePtrByPropertyNameInChain<UObject*>(u"m_Character") = c.actor;
  *t->GetValuePtrByPropertyNameInChain<UObject*>(u"m_TriggerExtraData") = extra;
  return t;
}

// Overwrites all three fields of the component's single montage record. The pointers themselves
// are copied, so passing null clears that field.
void ConsumablesHost::set_local_montage(const CharacterStateHost::Character& c, UObject* montage, UObject* ability,
                                        uint8 play_id) {
  auto* info = static_cast<uint8*>(c.asc->GetValuePtrByPropertyNameInChain(u"LocalAnimMontageInfo"));
  std::memcpy(info, &montage, 8);
  std::memcpy(info + 8, &ability, 8);
  info[16] = play_id;
}

// The item's definition and count exist twice: on the actor and inside its replicated struct.
// They're separate arguments so that the two copies can be made to disagree.
AActor* ConsumablesHost::spawn_world_item(UObject* definition, int32 count, UObject* replicated_definition,
                                          int32 replicated_count, FVector location) {
  AActor* a = characters.game.world->SpawnActor(world_item, &location);
  *a->GetValuePtrByPropertyNameInChain<UObject*>(u"m_WorldItemDefinition") = definition;
  *a->GetValuePtrByPropertyNameInChain<int32>(u"m_ItemCount") = count;
  auto* data = static_cast<uint8*>(a->GetValuePtrByPropertyNameInChain(u"m_ReplicatedWorldData"));
  // Definition at 0 and count at 8, as declared for ReplicatedWorldData.
  std::memcpy(data, &replicated_definition, 8);
  std::memcpy(data + 8, &replicated_count, 4);
  return a;
}

// Independent of the host class and its state. The alignments are declared as single bytes, and
// the colour as one 32-bit integer, the same size as the engine's four-channel FColor.
UClass* make_text_render_component_class() {
  return ClassBuilder(u"/Script/Engine", u"TextRenderComponent", engine_class(u"PrimitiveComponent"))
      .prop<FBoolProperty>(u"bAlwaysRenderAsText")
      .prop<FByteProperty>(u"HorizontalAlignment")
      .prop<FByteProperty>(u"VerticalAlignment")
      .prop<FTextProperty>(u"Text")
      .prop<FFloatProperty>(u"WorldSize")
      .prop<FFloatProperty>(u"XScale")
      .prop<FFloatProperty>(u"YScale")
      .prop<FIntProperty>(u"TextRenderColor");
}

}  // namespace Brask::Testing
