#include "testing/host/character-state/character_state_host.h"

#include <cstring>
#include <stdexcept>

namespace Brask::Testing {
namespace {

// Narrows each character by a cast, so it suits ASCII names only. A null object gives "none", as
// in the log entry "SetTrueGuild:none".
std::string short_name(UObject* o) {
  if (o == nullptr) return "none";
  std::string out;
  for (auto c : o->GetName()) out.push_back(static_cast<char>(c));
  return out;
}

// Group -> attributes of each spawned set.
const std::map<std::u16string, std::vector<std::u16string>>& set_layout() {
  // The keys double as class names and as the names spawn_character accepts; an attribute listed
  // here becomes a property of its set's class.
  static const std::map<std::u16string, std::vector<std::u16string>> layout = {
      {u"AttributeSet_Health", {u"Health", u"MaxHealth"}},
      {u"AttributeSet_Mana", {u"Mana", u"MaxMana", u"MagicianLevel"}},
      {u"AttributeSet_Strength", {u"Strength", u"DamageMultiplier"}},
      {u"AttributeSet_Dexterity", {u"Dexterity"}},
      {u"AttributeSet_Armor", {u"Resistance_Blunt", u"Resistance_Edge", u"Resistance_Point"}},
  };
  return layout;
}

}  // namespace

CharacterStateHost::CharacterStateHost(CannedGame& g) : game(g) {
  // The handlers capture this copy, so they and the host work on the same tables and the same call
  // log.
  auto w = world;
  // Of the 16 bytes, the base value sits at 8 and the current value at 12; the setter below and
  // attribute() rely on these offsets.
  attribute_struct = StandIn::DeclareStruct(u"/Script/GameplayAbilities", u"GameplayAttributeData", 16);
  // Only the first 4 of the 8 bytes are used, as an integer id that keys handle_stacks.
  effect_handle = StandIn::DeclareStruct(u"/Script/GameplayAbilities", u"ActiveGameplayEffectHandle", 8);
  effect_base = ClassBuilder(u"/Script/GameplayAbilities", u"GameplayEffect");
  attribute_set = ClassBuilder(u"/Script/GameplayAbilities", u"AttributeSet");
  for (const auto& [name, attributes] : set_layout()) {
    ClassBuilder b(u"/Script/Kvo", name, attribute_set);
    for (const auto& a : attributes) b.struct_prop(a.c_str(), attribute_struct);
    sets[name] = b;
  }

  // Writes the attribute into whichever spawned set has it; the readback offset models a clamp in the game.
  ability_system =
      ClassBuilder(u"/Script/GameplayAbilities", u"AbilitySystemComponent", engine_class(u"ActorComponent"))
          .array(u"SpawnedAttributes", StandIn::MakeObjectProperty(FObjectProperty::StaticClass(), u"Inner", nullptr))
          .function(u"TrySetAttributeBaseValue",
                    FunctionSpec().param<FNameProperty>(u"AttributeName").param<FFloatProperty>(u"NewBaseValue").ret_bool(),
                    [w](Call& c) {
                      // A function name in world->failing makes that function refuse. Nothing is
                      // changed or logged, so the call log holds only calls that took effect.
                      if (w->failing.count(u"TrySetAttributeBaseValue")) return c.set_bool(u"ReturnValue", false);
                      const std::u16string name = c.get<FName>(u"AttributeName").ToString();
                      float value = c.get<float>(u"NewBaseValue");
                      // With an offset of -5, a request for 100 stores 95 and still reports
                      // success, so only a caller that reads the value back notices.
                      if (auto it = w->readback_offset.find(name); it != w->readback_offset.end()) value += it->second;
                      auto* array = c.context()->GetValuePtrByPropertyNameInChain<FScriptArray>(u"SpawnedAttributes");
                      for (int i = 0; i < array->ArrayNum; ++i) {
                        UObject* set = static_cast<UObject**>(array->Data)[i];
                        auto* slot = static_cast<uint8*>(set->GetValuePtrByPropertyNameInChain(name.c_str()));
                        // This set has no such attribute, so try the next one; the first set that
                        // has it takes the value and ends the search.
                        if (slot == nullptr) continue;
                        // Base and current value are written together, since attribute() reads the
                        // current one at byte 12.
                        std::memcpy(slot + 8, &value, 4);
                        std::memcpy(slot + 12, &value, 4);
                        w->calls.push_back("TrySetAttributeBaseValue:" + std::string(name.begin(), name.end()));
                        return c.set_bool(u"ReturnValue", true);
                      }
                      // No spawned set has the attribute: the call reports failure and leaves no
                      // log entry.
                      c.set_bool(u"ReturnValue", false);
                    })
          .function(u"BP_ApplyGameplayEffectToSelf",
                    FunctionSpec()
                        .class_param(u"GameplayEffectClass", effect_base)
                        .param<FFloatProperty>(u"Level")
                        .struct_param(u"EffectContext", effect_handle)
                        .ret_struct(effect_handle),
                    [w](Call& c) {
                      // A refused effect leaves the returned handle as the caller prepared it.
                      if (w->failing.count(u"BP_ApplyGameplayEffectToSelf")) return;
                      UObject* cls = c.get<UObject*>(u"GameplayEffectClass");
                      // Counts applications per component and class, so applying the same effect
                      // twice gives 2 and not a single flag.
                      ++w->effects[c.context()][cls];
                      w->calls.push_back("BP_ApplyGameplayEffectToSelf:" + short_name(cls));
                    })
          .function(u"RemoveActiveGameplayEffectBySourceEffect",
                    FunctionSpec()
                        .class_param(u"GameplayEffect", effect_base)
                        .object_param(u"InstigatorAbilitySystemComponent", nullptr)
                        .param<FIntProperty>(u"StacksToRemove"),
                    [w](Call& c) {
                      UObject* cls = c.get<UObject*>(u"GameplayEffect");
                      // Drops the whole count whatever StacksToRemove says: an effect applied
                      // twice is gone after one call. The call is logged even if there was nothing
                      // to remove.
                      w->effects[c.context()].erase(cls);
                      w->calls.push_back("RemoveActiveGameplayEffectBySourceEffect:" + short_name(cls));
                    })
          .function(u"RemoveActiveGameplayEffect",
                    FunctionSpec().struct_param(u"Handle", effect_handle).param<FIntProperty>(u"StacksToRemove").ret_bool(),
                    [w](Call& c) {
                      // Reads the id from the first 4 bytes of the handle struct.
                      const int id = c.get<int>(u"Handle");
                      if (w->failing.count(u"RemoveActiveGameplayEffect")) return c.set_bool(u"ReturnValue", false);
                      // Clears all stacks of the handle regardless of StacksToRemove. An unknown
                      // id also succeeds and gets an entry of 0.
                      w->handle_stacks[id] = 0;
                      c.set_bool(u"ReturnValue", true);
                    });

  // A refusal can be set for a whole function or for a single class; the class list applies to the
  // add and remove functions that call this.
  auto has_failed = [w](const char16_t* f, UObject* cls) { return w->failing.count(f) || w->failing_classes.count(cls); };
  inventory =
      ClassBuilder(u"/Script/Kvo", u"InventoryComponent", engine_class(u"ActorComponent"))
          .function(u"AddItemOfClass", FunctionSpec().class_param(u"ItemClass", nullptr).param<FIntProperty>(u"Count"),
                    [w, has_failed](Call& c) {
                      UObject* cls = c.get<UObject*>(u"ItemClass");
                      // A refused grant fails the call as a faulting script call does.
                      if (has_failed(u"AddItemOfClass", cls)) throw std::runtime_error("AddItemOfClass refused");
                      // The first grant creates the entry at 0 before adding. The same table feeds
                      // count() and total_items().
                      w->counts[c.context()][cls] += c.get<int>(u"Count");
                      w->calls.push_back("AddItemOfClass:" + short_name(cls));
                    })
          .function(u"RemoveItemOfClass", FunctionSpec().class_param(u"ItemClass", nullptr).param<FIntProperty>(u"Count"),
                    [w, has_failed](Call& c) {
                      UObject* cls = c.get<UObject*>(u"ItemClass");
                      // A refused removal fails the call as a faulting script call does; a
                      // class the game keeps runs the call and removes nothing.
                      if (has_failed(u"RemoveItemOfClass", cls)) throw std::runtime_error("RemoveItemOfClass refused");
                      // Returns before the log entry, so neither the count nor the log shows the
                      // attempt.
                      if (w->kept_classes.count(cls)) return;
                      int& n = w->counts[c.context()][cls];
                      // Removing more than is held stops at zero: 2 held and 5 asked gives max(0,
                      // -3) = 0. The entry stays in the table with that 0.
                      n = std::max(0, n - c.get<int>(u"Count"));
                      w->calls.push_back("RemoveItemOfClass:" + short_name(cls));
                    })
          .function(u"RemoveAllItemsOfClass", FunctionSpec().class_param(u"ItemClass", nullptr),
                    [w, has_failed](Call& c) {
                      UObject* cls = c.get<UObject*>(u"ItemClass");
                      // A refused class makes the call itself fail, as a faulting script call does.
                      if (has_failed(u"RemoveAllItemsOfClass", cls)) throw std::runtime_error("RemoveAllItemsOfClass refused");
                      // Erases the entry outright, whatever its count; kept_classes is not
                      // consulted here.
                      w->counts[c.context()].erase(cls);
                      w->calls.push_back("RemoveAllItemsOfClass:" + short_name(cls));
                    })
          .function(u"CountItemsOfClass", FunctionSpec().class_param(u"ItemClass", nullptr).ret<FIntProperty>(),
                    [w](Call& c) {
                      UObject* cls = c.get<UObject*>(u"ItemClass");
                      // A failing count is reported as -1, which differs from the 0 given for a
                      // class the component does not hold.
                      c.ret(w->failing.count(u"CountItemsOfClass") ? -1 : w->counts[c.context()][cls]);
                    })
          .function(u"HasItemOfClass", FunctionSpec().class_param(u"ItemClass", nullptr).ret_bool(),
                    [w](Call& c) {
                      UObject* cls = c.get<UObject*>(u"ItemClass");
                      c.set_bool(u"ReturnValue", w->counts[c.context()][cls] > 0);
                    })
          .function(u"GetEquippedArmor", FunctionSpec().ret_object(nullptr),
                    [w](Call& c) {
                      // Returns without writing a result, so the caller sees whatever its
                      // parameter block held.
                      if (w->failing.count(u"GetEquippedArmor")) return;
                      c.ret(w->equipped_armor[c.context()]);
                    })
          .function(u"UnequipArmor", FunctionSpec().ret_bool(),
                    [w](Call& c) {
                      if (w->failing.count(u"UnequipArmor")) return c.set_bool(u"ReturnValue", false);
                      // Succeeds even when no armor is worn. The log entry has nothing after its
                      // colon because the call takes no class.
                      w->equipped_armor[c.context()] = nullptr;
                      w->calls.push_back("UnequipArmor:");
                      c.set_bool(u"ReturnValue", true);
                    });
  // Adds one equip function to the already built inventory class per call. The handlers keep the
  // raw name pointers, so pass string literals, and they capture this for make_item, so the host
  // must outlive the calls.
  auto equip = [this, w](const char16_t* fn, const char16_t* param, bool armor) {
    ClassBuilder(inventory).function(fn, FunctionSpec().class_param(param, nullptr).ret_bool(),
                                     [this, w, fn, param, armor](Call& c) {
                                       UObject* cls = c.get<UObject*>(param);
                                       if (w->failing.count(fn)) return c.set_bool(u"ReturnValue", false);
                                       // Equipping makes a new item object each time and does not
                                       // look at the item counts, so a class can be equipped
                                       // without having been added.
                                       UObject* item = make_item(static_cast<UClass*>(cls));
                                       (armor ? w->equipped_armor : w->equipped_weapon)[c.context()] = item;
                                       w->calls.push_back(std::string(fn, fn + std::char_traits<char16_t>::length(fn)) +
                                                          ":" + short_name(cls));
                                       c.set_bool(u"ReturnValue", true);
                                     });
  };
  equip(u"EquipArmorOfClass", u"Armor", true);
  equip(u"EquipMeleeWeaponOfClass", u"Weapon", false);
  equip(u"EquipRangedWeaponOfClass", u"Weapon", false);

  character_state = ClassBuilder(u"/Script/Kvo", u"KvoCharacterState")
                        .object(u"AbilitySystemComponent", ability_system)
                        .object(u"InventoryComponent", inventory)
                        .function(u"SetTrueGuild", FunctionSpec().class_param(u"GuildEffectClass", effect_base),
                                  [w](Call& c) {
                                    // On refusal the guild recorded earlier stays in place.
                                    if (w->failing.count(u"SetTrueGuild")) return;
                                    UObject* cls = c.get<UObject*>(u"GuildEffectClass");
                                    w->true_guild[c.context()] = cls;
                                    w->calls.push_back("SetTrueGuild:" + short_name(cls));
                                  });

  ClassBuilder vb(u"/Script/Kvo", u"CharacterVisualsComponent", engine_class(u"ActorComponent"));
  vb.object(u"m_AbilitySystemComponent", ability_system);
  // These names must match kNames in set_armor_effect, which fills the handles by name.
  for (auto name : {u"m_GE_Armor_contextHandle", u"m_GE_Armor_Upper_contextHandle", u"m_GE_Armor_Mid_contextHandle",
                    u"m_GE_Armor_Lower_contextHandle"})
    vb.struct_prop(name, effect_handle);
  // Only logs the call: neither the armor handles nor equipped_armor change, so a test that needs
  // new handles sets them itself.
  vb.function(u"SetNewArmor", FunctionSpec().object_param(u"itemDef", nullptr).bool_param(u"IsPreview"),
              [w](Call&) { w->calls.push_back("SetNewArmor:"); });
  visuals = vb;

  // The answer comes from the module's own m_Definition field, which equip_weapon fills; the
  // inventory's equip functions do not touch it.
  combat_module = ClassBuilder(u"/Script/Kvo", u"DataModule_Combat")
                      .object(u"m_Definition", nullptr)
                      .function(u"GetEquipedWeaponDefinition", FunctionSpec().ret_object(nullptr), [](Call& c) {
                        c.ret(*c.context()->GetValuePtrByPropertyNameInChain<UObject*>(u"m_Definition"));
                      });
  // Reopens the inventory class to add two queries. They read world's tables, and a component
  // without an entry gives null.
  ClassBuilder(inventory)
      .function(u"GetFirstEquippedMeleeWeapon", FunctionSpec().ret_object(nullptr),
                [w](Call& c) { c.ret(w->equipped_weapon[c.context()]); })
      .function(u"GetFirstEquippedRangedWeapon", FunctionSpec().ret_object(nullptr),
                [w](Call& c) { c.ret(w->equipped_ranged[c.context()]); });

  // 16 bytes: the class pointer at 0, the count at 8, then padding.
  item_slot = StandIn::DeclareStruct(u"/Script/Kvo", u"ItemSlot", 16);
  StandIn::AddProperty(item_slot, StandIn::MakeObjectProperty(FClassProperty::StaticClass(), u"m_ItemDefinition", UClass::StaticClass()), 0);
  StandIn::AddProperty(item_slot, StandIn::MakeProperty(FIntProperty::StaticClass(), u"m_ItemCount"), 8);
  // The slot data starts at 8, which puts the class at 8 + 0 = 8 and the count at 8 + 8 = 16
  // within each 24-byte entry; make_inventory_widget writes to these offsets directly.
  item_virtual_data = StandIn::DeclareStruct(u"/Script/Kvo", u"ItemVirtualData", 24);
  StandIn::AddProperty(item_virtual_data, StandIn::MakeProperty(FByteProperty::StaticClass(), u"m_InventoryType"), 0);
  StandIn::AddProperty(item_virtual_data, StandIn::MakeStructProperty(u"m_SlotData", item_slot), 8);
  inventory_widget = ClassBuilder(u"/Script/Kvo", u"W_Inventory_Base")
                         .array(u"FilteredInventory", StandIn::MakeStructProperty(u"Inner", item_virtual_data));

  item_visual = ClassBuilder(u"/Script/Kvo", u"ItemVisual", engine_class(u"Actor")).object(u"Item", nullptr);
  // make_carry writes these entries as raw bytes, so the size of 24 and the offsets 0, 8 and 16
  // must change in both places together.
  slot_info = StandIn::DeclareStruct(u"/Script/Kvo", u"SlotInfo", 24);
  StandIn::AddProperty(slot_info, StandIn::MakeObjectProperty(FObjectProperty::StaticClass(), u"m_SlotVisual", item_visual), 0);
  StandIn::AddProperty(slot_info, StandIn::MakeObjectProperty(FObjectProperty::StaticClass(), u"m_SlotDef", nullptr), 8);
  StandIn::AddProperty(slot_info, StandIn::MakeProperty(FByteProperty::StaticClass(), u"m_SlotInvType"), 16);
  carry_component = ClassBuilder(u"/Script/Kvo", u"CarryComponent", engine_class(u"ActorComponent"))
                        .object(u"m_EquippedItem", item_visual)
                        .array(u"m_SlotsInfo", StandIn::MakeStructProperty(u"Inner", slot_info))
                        .map(u"m_VisualAttachedItems", StandIn::MakeProperty(FByteProperty::StaticClass(), u"Key"),
                             StandIn::MakeObjectProperty(FObjectProperty::StaticClass(), u"Value", item_visual));

  // Declared after the component classes because its properties and return types refer to them.
  // The two getters return the fields that spawn_character fills.
  character = ClassBuilder(u"/Script/Kvo", u"KvoPlayerCharacter", game.character_class)
                  .object(u"m_CarryComponent", carry_component)
                  .object(u"m_DataModule_Combat", combat_module)
                  .object(u"m_CharacterState", character_state)
                  .object(u"m_CharacterVisualsComponent", visuals)
                  .object(u"m_Inventory", inventory)
                  .object(u"m_Asc", ability_system)
                  .function(u"GetInventory", FunctionSpec().ret_object(inventory),
                            [](Call& c) { c.ret(*c.context()->GetValuePtrByPropertyNameInChain<UObject*>(u"m_Inventory")); })
                  .function(u"GetAbilitySystemComponent", FunctionSpec().ret_object(ability_system),
                            [](Call& c) { c.ret(*c.context()->GetValuePtrByPropertyNameInChain<UObject*>(u"m_Asc")); });

  // The effect library the armor normaliser asks for stack counts.
  UClass* library = ClassBuilder(u"/Script/GameplayAbilities", u"AbilitySystemBlueprintLibrary")
                        .function(u"GetActiveGameplayEffectStackCount",
                                  FunctionSpec().struct_param(u"ActiveHandle", effect_handle).ret<FIntProperty>(),
                                  [w](Call& c) { c.ret(w->handle_stacks[c.get<int>(u"ActiveHandle")]); });
  // Library functions are called on the class's default object, so one is created under the
  // engine's "Default__" naming.
  UObject* cdo = StandIn::NewObject(library, StandIn::GetPackage(u"/Script/GameplayAbilities"),
                                    u"Default__AbilitySystemBlueprintLibrary");
  // No other object refers to it, so the root flag keeps garbage collection from taking it.
  cdo->GetObjectItem()->SetRootSet();
}

// Creates the actor first because the components use it as their outer, then links them through
// the reflected properties that the code under test follows. m_CarryComponent is left to
// make_carry.
CharacterStateHost::Character CharacterStateHost::spawn_character(const std::vector<std::u16string>& set_names) {
  Character c{};
  c.actor = game.world->SpawnActor(character);
  c.state = StandIn::NewObject(character_state, c.actor, u"CharacterState");
  c.asc = StandIn::NewObject(ability_system, c.actor, u"AbilitySystem");
  c.inventory = StandIn::NewObject(inventory, c.actor, u"Inventory");
  c.visuals = StandIn::NewObject(visuals, c.actor, u"CharacterVisuals");
  *c.actor->GetValuePtrByPropertyNameInChain<UObject*>(u"m_CharacterState") = c.state;
  *c.actor->GetValuePtrByPropertyNameInChain<UObject*>(u"m_CharacterVisualsComponent") = c.visuals;
  *c.actor->GetValuePtrByPropertyNameInChain<UObject*>(u"m_Inventory") = c.inventory;
  *c.actor->GetValuePtrByPropertyNameInChain<UObject*>(u"m_Asc") = c.asc;
  c.combat = StandIn::NewObject(combat_module, c.actor, u"CombatModule");
  *c.actor->GetValuePtrByPropertyNameInChain<UObject*>(u"m_DataModule_Combat") = c.combat;
  *c.state->GetValuePtrByPropertyNameInChain<UObject*>(u"AbilitySystemComponent") = c.asc;
  *c.state->GetValuePtrByPropertyNameInChain<UObject*>(u"InventoryComponent") = c.inventory;
  *c.visuals->GetValuePtrByPropertyNameInChain<UObject*>(u"m_AbilitySystemComponent") = c.asc;
  auto* array = c.asc->GetValuePtrByPropertyNameInChain<FScriptArray>(u"SpawnedAttributes");
  // The array's new slots hold garbage until the loop below has stored a pointer in each of them.
  array->AddUninitialized(static_cast<int32>(set_names.size()), 8);
  for (std::size_t i = 0; i < set_names.size(); ++i) {
    // A name that set_layout() does not list throws here. Give each name once, since c.sets keeps
    // one object per name.
    UObject* set = StandIn::NewObject(sets.at(set_names[i]), c.asc, set_names[i] + u"_0");
    static_cast<UObject**>(array->Data)[i] = set;
    c.sets[set_names[i]] = set;
  }
  // Starts without armor even if the component's address was already a key in the table.
  world->equipped_armor[c.inventory] = nullptr;
  return c;
}

// Classes are cached by name, so repeated calls return the same pointer and counts keyed by it add
// up. The cache is shared with effect_class: a name used there first would come back as an effect
// class, so keep the names distinct.
UClass* CharacterStateHost::item_class(std::u16string_view name) {
  const std::u16string key(name);
  if (auto it = classes_.find(key); it != classes_.end()) return it->second;
  UClass* cls = ClassBuilder(u"/Script/Angelscript", name)
                    .map(u"m_DamageBase", StandIn::MakeProperty(FByteProperty::StaticClass(), u"Key"),
                         StandIn::MakeProperty(FFloatProperty::StaticClass(), u"Value"));
  classes_[key] = cls;
  return cls;
}

// New classes derive from effect_base, the class that the effect parameters are declared with.
UClass* CharacterStateHost::effect_class(std::u16string_view name) {
  const std::u16string key(name);
  if (auto it = classes_.find(key); it != classes_.end()) return it->second;
  UClass* cls = ClassBuilder(u"/Script/Angelscript", name, effect_base);
  classes_[key] = cls;
  return cls;
}

UObject* CharacterStateHost::make_item(UClass* cls) {
  UObject* o = StandIn::NewObject(cls, StandIn::GetPackage(u"/Game/Items"), {});
  // Nothing in the object graph has to refer to an item, so it is rooted to survive garbage
  // collection.
  o->GetObjectItem()->SetRootSet();
  return o;
}

// Stores damage[i] under key i, so {10, 0, 5} becomes 0 to 10, 1 to 0 and 2 to 5. The class must
// have the m_DamageBase map, as those from item_class do.
UObject* CharacterStateHost::make_weapon(UClass* cls, const std::vector<float>& damage) {
  UObject* o = make_item(cls);
  auto* prop = CastField<FMapProperty>(cls->GetPropertyByNameInChain(u"m_DamageBase"));
  auto* map = o->GetValuePtrByPropertyNameInChain<FScriptMap>(u"m_DamageBase");
  const auto& layout = prop->GetMapLayout();
  for (std::size_t i = 0; i < damage.size(); ++i) {
    // Pairs go straight into the map's sparse storage and no hash is updated here, so they are
    // found by walking the elements.
    const int32 at = map->Pairs.Elements.AddUninitialized(layout.SetLayout.SparseArrayLayout);
    auto* pair = static_cast<uint8*>(map->Pairs.Elements.GetData(at, layout.SetLayout.SparseArrayLayout));
    // Keys are single bytes, which limits the list to 256 distinct entries; index 256 would wrap
    // to key 0.
    pair[layout.KeyOffset] = static_cast<uint8>(i);
    std::memcpy(pair + layout.ValueOffset, &damage[i], 4);
  }
  return o;
}

// Updates both places where a weapon can be looked up, the inventory's table and the combat
// module, so the two answers agree. The table for the other weapon kind keeps its entry, and a
// null weapon clears.
void CharacterStateHost::equip_weapon(const Character& c, UObject* weapon, bool ranged) {
  (ranged ? world->equipped_ranged : world->equipped_weapon)[c.inventory] = weapon;
  *c.combat->GetValuePtrByPropertyNameInChain<UObject*>(u"m_Definition") = weapon;
}

// Builds the carry component and attaches it to the character's actor. A second call replaces the
// pointer with a new component.
UObject* CharacterStateHost::make_carry(const Character& c, const std::vector<Slot>& slots,
                                        const std::vector<Attached>& attached) {
  UObject* carry = StandIn::NewObject(carry_component, c.actor, u"Carry");
  *c.actor->GetValuePtrByPropertyNameInChain<UObject*>(u"m_CarryComponent") = carry;
  // Wraps an item in a new visual actor object, because slots and attachments refer to visuals and
  // not to items. A null item stays null, which gives an empty slot.
  auto visual_of = [&](UObject* item) {
    if (item == nullptr) return static_cast<UObject*>(nullptr);
    UObject* v = StandIn::NewObject(item_visual, c.actor, {});
    *v->GetValuePtrByPropertyNameInChain<UObject*>(u"Item") = item;
    return v;
  };
  auto* array = carry->GetValuePtrByPropertyNameInChain<FScriptArray>(u"m_SlotsInfo");
  array->AddUninitialized(static_cast<int32>(slots.size()), 24);
  auto* bytes = static_cast<uint8*>(array->Data);
  // Clears the padding and unused bytes of the entries. The check avoids passing memset a null
  // pointer when there are no slots.
  if (!slots.empty()) std::memset(bytes, 0, slots.size() * 24);
  for (std::size_t i = 0; i < slots.size(); ++i) {
    UObject* v = visual_of(slots[i].visual_item);
    // Each entry is 24 bytes, so slot 1 has its visual at 24, its definition at 32 and its type at
    // 40.
    std::memcpy(bytes + i * 24, &v, 8);
    std::memcpy(bytes + i * 24 + 8, &slots[i].definition, 8);
    bytes[i * 24 + 16] = slots[i].type;
  }
  auto* prop = CastField<FMapProperty>(carry_component->GetPropertyByNameInChain(u"m_VisualAttachedItems"));
  auto* map = carry->GetValuePtrByPropertyNameInChain<FScriptMap>(u"m_VisualAttachedItems");
  const auto& layout = prop->GetMapLayout();
  for (const auto& a : attached) {
    const int32 at = map->Pairs.Elements.AddUninitialized(layout.SetLayout.SparseArrayLayout);
    auto* pair = static_cast<uint8*>(map->Pairs.Elements.GetData(at, layout.SetLayout.SparseArrayLayout));
    pair[layout.KeyOffset] = a.key;
    // An item that is both in a slot and attached gets two separate visuals, so match them by
    // their Item field and not by pointer.
    UObject* v = visual_of(a.item);
    std::memcpy(pair + layout.ValueOffset, &v, 8);
  }
  return carry;
}

// Fills FilteredInventory by raw offsets that mirror item_virtual_data. The list is independent of
// world->counts, so a test can show a widget that differs from the real inventory.
UObject* CharacterStateHost::make_inventory_widget(const std::vector<Entry>& entries) {
  UObject* w = StandIn::NewObject(inventory_widget, StandIn::GetPackage(u"/Game/UI"), {});
  w->GetObjectItem()->SetRootSet();
  auto* array = w->GetValuePtrByPropertyNameInChain<FScriptArray>(u"FilteredInventory");
  array->AddUninitialized(static_cast<int32>(entries.size()), 24);
  auto* bytes = static_cast<uint8*>(array->Data);
  std::memset(bytes, 0, entries.size() * 24);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    bytes[i * 24] = entries[i].type;
    // Converts to the base pointer type first, so the 8 bytes copied are those of a UObject
    // pointer.
    UObject* cls = entries[i].item;
    std::memcpy(bytes + i * 24 + 8, &cls, 8);
    std::memcpy(bytes + i * 24 + 16, &entries[i].count, 4);
  }
  return w;
}

// Reads the current value at byte 12. The set must have been spawned for this character, or at()
// throws, and the attribute must belong to that set.
float CharacterStateHost::attribute(const Character& c, const char16_t* set, const char16_t* name) const {
  UObject* s = c.sets.at(set);
  float v;
  std::memcpy(&v, static_cast<uint8*>(s->GetValuePtrByPropertyNameInChain(name)) + 12, 4);
  return v;
}

// Looks up with find so that asking does not add entries. An unknown component, an unknown class
// and a class reduced to zero all give 0.
int CharacterStateHost::count(const Character& c, UClass* cls) const {
  auto it = world->counts.find(c.inventory);
  if (it == world->counts.end()) return 0;
  auto jt = it->second.find(cls);
  return jt == it->second.end() ? 0 : jt->second;
}

// Entries left at zero by RemoveItemOfClass add nothing: counts of 2, 0 and 3 give 5.
int CharacterStateHost::total_items(const Character& c) const {
  int n = 0;
  if (auto it = world->counts.find(c.inventory); it != world->counts.end())
    for (const auto& [cls, k] : it->second) n += k;
  return n;
}

// Slot must be 0 to 3: the general handle first, then upper, mid and lower.
void CharacterStateHost::set_armor_effect(const Character& c, int slot, int stacks) {
  static constexpr const char16_t* kNames[] = {u"m_GE_Armor_contextHandle", u"m_GE_Armor_Upper_contextHandle",
                                               u"m_GE_Armor_Mid_contextHandle", u"m_GE_Armor_Lower_contextHandle"};
  // Takes a new id on each call, so setting a slot again points it at a new entry while the old id
  // keeps its stacks in the table.
  const int id = next_handle_++;
  std::memcpy(c.visuals->GetValuePtrByPropertyNameInChain(kNames[slot]), &id, 4);
  // This is the number GetActiveGameplayEffectStackCount returns for the handle until
  // RemoveActiveGameplayEffect sets it to 0.
  world->handle_stacks[id] = stacks;
}

}  // namespace Brask::Testing
