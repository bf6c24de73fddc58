// The host game's character state on the in-process engine: a character with
// an inventory (per-class counts behind every inventory function the items
// authority calls), an ability system with spawned attribute sets and effect
// calls, a character state (guild, inventory, ability system), the visuals
// component with its armor effect handles and SetNewArmor, and
// "/Script/Angelscript." item classes made on demand.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "testing/host/host_builder.h"

namespace Brask::Testing {

struct CharacterStateHost {
  // Call after StandIn::Reset() and the CannedGame's construction.
  explicit CharacterStateHost(CannedGame& game);

  CannedGame& game;
  UScriptStruct* attribute_struct;  // 16 bytes: BaseValue at 8, CurrentValue at 12
  UScriptStruct* effect_handle;     // 8 bytes
  UClass* attribute_set;            // base of the named sets
  std::map<std::u16string, UClass*> sets;  // AttributeSet_<Group>, each with its attributes
  UClass* ability_system;
  UClass* inventory;
  UClass* character_state;
  UClass* visuals;
  UClass* character;
  UClass* effect_base;  // GameplayEffect

  struct World {
    // Counts per inventory and class.
    std::map<UObject*, std::map<UObject*, int>> counts;
    std::map<UObject*, UObject*> equipped_armor;  // inventory -> armor item object (null: none)
    std::map<UObject*, UObject*> equipped_weapon;
    std::map<UObject*, UObject*> equipped_ranged;
    // Active effects per ability system component: class -> stacks.
    std::map<UObject*, std::map<UObject*, int>> effects;
    std::map<UObject*, UObject*> true_guild;  // character state -> class
    std::map<int, int> handle_stacks;    // handle id -> stacks (armor effect handles)
    std::set<std::u16string> failing;         // functions whose body refuses (returns false, does nothing, or throws for the item calls)
    std::set<UObject*> failing_classes;       // classes whose inventory calls refuse (the item calls throw)
    std::set<UObject*> kept_classes;          // classes the game keeps: RemoveItemOfClass removes nothing
    std::vector<std::string> calls;           // "Function:ClassShortName"
    std::map<std::u16string, float> readback_offset;  // attribute -> added to what is written
  };
  std::shared_ptr<World> world = std::make_shared<World>();

  struct Character {
    AActor* actor;
    UObject* state;
    UObject* asc;
    UObject* inventory;
    UObject* visuals;
    UObject* combat;
    std::map<std::u16string, UObject*> sets;
  };
  // A character with every component; the given sets are spawned in its ability system.
  Character spawn_character(const std::vector<std::u16string>& set_names = {u"AttributeSet_Health",
                                                                           u"AttributeSet_Mana",
                                                                           u"AttributeSet_Strength",
                                                                           u"AttributeSet_Dexterity",
                                                                           u"AttributeSet_Armor"});
  // "/Script/Angelscript.<name>", made once.
  UClass* item_class(std::u16string_view name);
  // A gameplay effect class "/Script/Angelscript.<name>".
  UClass* effect_class(std::u16string_view name);
  UObject* make_item(UClass* cls);
  // An item object whose m_DamageBase map holds the values (keys 0, 1, ...).
  UObject* make_weapon(UClass* cls, const std::vector<float>& damage);
  // Makes the item the inventory's first equipped melee (or ranged) weapon and the combat module's definition.
  void equip_weapon(const Character& c, UObject* weapon, bool ranged);
  // The inventory widget with a filtered list: one entry per (inventory type, item class, count).
  struct Entry {
    uint8 type;
    UClass* item;
    int32 count;
  };
  UObject* make_inventory_widget(const std::vector<Entry>& entries);
  // A carry component on the character: slots (type, definition, visual's item) and attached visuals (key, item).
  struct Slot {
    uint8 type;
    UObject* definition;
    UObject* visual_item;
  };
  struct Attached {
    uint8 key;
    UObject* item;
  };
  UObject* make_carry(const Character& c, const std::vector<Slot>& slots, const std::vector<Attached>& attached);
  UClass* carry_component;
  UClass* item_visual;
  UScriptStruct* slot_info;
  UClass* combat_module;
  UClass* inventory_widget;
  UScriptStruct* item_slot;
  UScriptStruct* item_virtual_data;
  float attribute(const Character& c, const char16_t* set, const char16_t* name) const;
  int count(const Character& c, UClass* cls) const;
  int total_items(const Character& c) const;
  // Sets one of the four armor effect handles (0..3) to a handle with stacks.
  void set_armor_effect(const Character& c, int slot, int stacks);

 private:
  std::map<std::u16string, UClass*> classes_;
  int next_handle_ = 1;
};

}  // namespace Brask::Testing
