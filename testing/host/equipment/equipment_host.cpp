/*
 * Adds inventory, ability system and visuals components to a character class and answers their
 * functions from maps held in EquipmentHost. Worn items are keyed by inventory component and
 * effect stacks by handle id; the id stored in the visuals component links a character to its
 * stacks. Construct the host first, then call give_inventory() for a character before equipping
 * anything on it. The native functions capture the host's address, so it must neither move nor be
 * destroyed while they can still be called.
 */
#include "testing/host/equipment/equipment_host.h"

#include <cstring>

#include "platform/ue4ss/stand_in.h"

namespace Brask::Testing {

namespace {
// equip_armor() writes to the first handle, and armor_effect_stacks() adds up all of them. The
// order matters for index 0.
constexpr const char16_t* kArmorHandles[] = {u"m_GE_Armor_contextHandle", u"m_GE_Armor_Upper_contextHandle",
                                             u"m_GE_Armor_Mid_contextHandle", u"m_GE_Armor_Lower_contextHandle"};
// Reads an object property by name; the property must exist on the object's class.
UObject* member(UObject* o, const char16_t* name) { return *o->GetValuePtrByPropertyNameInChain<UObject*>(name); }
}  // namespace

EquipmentHost::EquipmentHost(UClass* character) : character_class(character) {
  EquipmentHost* h = this;
  // The ranged weapon query returns null for any component, while the melee and armor queries look
  // up the component they are called on.
  inventory_class = ClassBuilder(u"/Script/Kvo", u"InventoryComponent", engine_class(u"ActorComponent"))
                        .function(u"GetFirstEquippedMeleeWeapon", FunctionSpec().ret_object(nullptr),
                                  [h](Call& c) {
                                    // Uses find so that asking about an unknown component returns
                                    // null without adding an entry, which would make the component
                                    // count as known.
                                    const auto it = h->melee_.find(c.context());
                                    c.ret(it != h->melee_.end() ? it->second : nullptr);
                                  })
                        .function(u"GetFirstEquippedRangedWeapon", FunctionSpec().ret_object(nullptr),
                                  [](Call& c) { c.ret(static_cast<UObject*>(nullptr)); })
                        .function(u"GetEquippedArmor", FunctionSpec().ret_object(nullptr),
                                  [h](Call& c) {
                                    const auto it = h->armor_.find(c.context());
                                    c.ret(it != h->armor_.end() ? it->second : nullptr);
                                  })
                        .function(u"UnequipArmor", FunctionSpec().ret_bool(), [h](Call& c) {
                          // Succeeds for any component that give_inventory() registered, even with
                          // no armor worn. The effect's stacks are left alone; they end through
                          // RemoveActiveGameplayEffect.
                          const auto it = h->armor_.find(c.context());
                          if (it != h->armor_.end()) it->second = nullptr;
                          c.set_bool(u"ReturnValue", it != h->armor_.end());
                        });
  // Eight bytes without declared members. The code here keeps the effect id in the first four and
  // reads it as an int32.
  UScriptStruct* handle = StandIn::DeclareStruct(u"/Script/GameplayAbilities", u"ActiveGameplayEffectHandle", 8);
  ability_system_class =
      ClassBuilder(u"/Script/GameplayAbilities", u"AbilitySystemComponent", engine_class(u"ActorComponent"))
          .function(u"RemoveActiveGameplayEffect",
                    FunctionSpec().struct_param(u"Handle", handle).param<FIntProperty>(u"StacksToRemove").ret_bool(),
                    [h](Call& c) {
                      // All stacks go at once, whatever StacksToRemove says. The entry stays with
                      // 0 stacks, so removing the same handle a second time returns false.
                      const auto it = h->stacks_.find(c.get<std::int32_t>(u"Handle"));
                      const bool removed = it != h->stacks_.end() && it->second > 0;
                      if (removed) it->second = 0;
                      c.set_bool(u"ReturnValue", removed);
                    });
  // One visuals component class per game: a host that already declared it (the identity content) is extended.
  UClass* declared = UObjectGlobals::FindObject<UClass>(nullptr, nullptr, u"/Script/Kvo.CharacterVisualsComponent");
  ClassBuilder visuals =
      declared != nullptr ? ClassBuilder(declared)
                          : ClassBuilder(u"/Script/Kvo", u"CharacterVisualsComponent", engine_class(u"ActorComponent"));
  visuals.object(u"m_AbilitySystemComponent", ability_system_class);
  for (const char16_t* name : kArmorHandles) visuals.struct_prop(name, handle);
  // Does nothing when called; it exists so that a caller finds the function with its parameters.
  visuals.function(u"SetNewArmor", FunctionSpec().object_param(u"itemDef", nullptr).bool_param(u"IsPreview"),
                   [](Call&) {});
  visuals_class = visuals;
  UClass* inventory = inventory_class;
  // The two getters read the same properties that give_inventory() fills, so code may use either
  // the function or the property.
  ClassBuilder(character)
      .object(u"m_Inventory", inventory)
      .object(u"m_CharacterVisualsComponent", visuals_class)
      .object(u"m_AbilitySystem", ability_system_class)
      .function(u"GetInventory", FunctionSpec().ret_object(inventory),
                [](Call& c) { c.ret(member(c.context(), u"m_Inventory")); })
      .function(u"GetAbilitySystemComponent", FunctionSpec().ret_object(ability_system_class),
                [](Call& c) { c.ret(member(c.context(), u"m_AbilitySystem")); });
  UClass* library = ClassBuilder(u"/Script/GameplayAbilities", u"AbilitySystemBlueprintLibrary")
                        .function(u"GetActiveGameplayEffectStackCount",
                                  FunctionSpec().struct_param(u"ActiveHandle", handle).ret<FIntProperty>(),
                                  [h](Call& c) {
                                    // A handle that was never given out reports 0 stacks, the same
                                    // as one whose effect was removed.
                                    const auto it = h->stacks_.find(c.get<std::int32_t>(u"ActiveHandle"));
                                    c.ret(it != h->stacks_.end() ? it->second : 0);
                                  });
  // Static library functions are called on the class's default object, which is found by the
  // "Default__" prefix and the class name. It is rooted because nothing else holds it.
  StandIn::NewObject(library, StandIn::GetPackage(u"/Script/GameplayAbilities"),
                     u"Default__AbilitySystemBlueprintLibrary")
      ->GetObjectItem()
      ->SetRootSet();
}

// Creates the three components with the character as their outer and links them up. The character
// and its visuals component point to the same ability system, so both routes lead to the same
// effects.
UObject* EquipmentHost::give_inventory(AActor* character) {
  UObject* inventory = StandIn::NewObject(inventory_class, character, u"Inventory");
  *character->GetValuePtrByPropertyNameInChain<UObject*>(u"m_Inventory") = inventory;
  UObject* asc = StandIn::NewObject(ability_system_class, character, u"AbilitySystem");
  *character->GetValuePtrByPropertyNameInChain<UObject*>(u"m_AbilitySystem") = asc;
  UObject* visuals = StandIn::NewObject(visuals_class, character, u"CharacterVisuals");
  *character->GetValuePtrByPropertyNameInChain<UObject*>(u"m_CharacterVisualsComponent") = visuals;
  *visuals->GetValuePtrByPropertyNameInChain<UObject*>(u"m_AbilitySystemComponent") = asc;
  // The null entries mark this inventory as known but empty. equip_armor() ignores an inventory
  // without an entry, and UnequipArmor returns false for it.
  melee_[inventory] = nullptr;
  armor_[inventory] = nullptr;
  return inventory;
}

UClass* EquipmentHost::item_class(const std::u16string& name) {
  // A reference into the map, so the assignment below also stores the new class. Items of the same
  // name share one class, which is declared once.
  UClass*& cls = classes_[name];
  if (cls == nullptr)
    cls = ClassBuilder(u"/Script/Angelscript", name.c_str())
              .map(u"m_DamageBase", StandIn::MakeProperty(FByteProperty::StaticClass(), u"Key"),
                   StandIn::MakeProperty(FFloatProperty::StaticClass(), u"Value"));
  return cls;
}

// The object gets no name of its own, so several armors of the same class can exist side by side.
UObject* EquipmentHost::make_armor(const std::u16string& name) {
  UObject* o = StandIn::NewObject(item_class(name), StandIn::GetPackage(u"/Game/Items"), {});
  o->GetObjectItem()->SetRootSet();
  return o;
}

void EquipmentHost::equip_armor(AActor* character, UObject* armor) {
  UObject* inventory = member(character, u"m_Inventory");
  // A character that never went through give_inventory() is left unchanged.
  if (!armor_.contains(inventory)) return;
  armor_[inventory] = armor;
  // Passing null takes the armor off but leaves the handle and its stacks in place, just as
  // UnequipArmor does.
  if (armor == nullptr) return;
  // The armor's own effect, on the first handle.
  const std::int32_t id = next_handle_++;
  stacks_[id] = 1;
  std::memcpy(member(character, u"m_CharacterVisualsComponent")->GetValuePtrByPropertyNameInChain(kArmorHandles[0]),
              &id, sizeof id);
}

int EquipmentHost::armor_effect_stacks(AActor* character) const {
  UObject* visuals = member(character, u"m_CharacterVisualsComponent");
  int n = 0;
  for (const char16_t* name : kArmorHandles) {
    std::int32_t id = 0;
    // Copies the id out of the handle's first four bytes, the same place equip_armor() writes it.
    std::memcpy(&id, visuals->GetValuePtrByPropertyNameInChain(name), sizeof id);
    const auto it = stacks_.find(id);
    // Ids without an entry add nothing, and a removed effect adds 0.
    if (it != stacks_.end()) n += it->second;
  }
  return n;
}

// Makes an item whose damage map holds a single pair, with key 0 and `damage` as its value. The
// pair is written through the map's raw storage, using the layout that the map property reports.
UObject* EquipmentHost::make_weapon(const std::u16string& name, float damage) {
  UClass* cls = item_class(name);
  UObject* o = StandIn::NewObject(cls, StandIn::GetPackage(u"/Game/Items"), {});
  o->GetObjectItem()->SetRootSet();
  auto* prop = CastField<FMapProperty>(cls->GetPropertyByNameInChain(u"m_DamageBase"));
  auto* map = o->GetValuePtrByPropertyNameInChain<FScriptMap>(u"m_DamageBase");
  const auto& layout = prop->GetMapLayout();
  // The new slot is raw memory, so both key and value have to be filled in before the map is read.
  const int32 at = map->Pairs.Elements.AddUninitialized(layout.SetLayout.SparseArrayLayout);
  auto* pair = static_cast<uint8*>(map->Pairs.Elements.GetData(at, layout.SetLayout.SparseArrayLayout));
  pair[layout.KeyOffset] = 0;
  // The offset comes from the layout because padding may separate the one-byte key from the float.
  std::memcpy(pair + layout.ValueOffset, &damage, 4);
  return o;
}

}  // namespace Brask::Testing
