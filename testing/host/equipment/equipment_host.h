// The game's equipment on a player character class, as the items authority
// reads it: "m_Inventory" and "GetInventory" on the character give the
// "/Script/Kvo.InventoryComponent" with GetFirstEquippedMeleeWeapon and
// GetFirstEquippedRangedWeapon; weapons are objects of
// "/Script/Angelscript.<name>" classes with their "m_DamageBase" map. A slot
// holds what the caller equips, null for none. Armor: GetEquippedArmor and
// UnequipArmor on the inventory; the character's "m_CharacterVisualsComponent"
// (owned by it) with the four armor effect handles and SetNewArmor, and its
// ability system (GetAbilitySystemComponent) with RemoveActiveGameplayEffect;
// "/Script/GameplayAbilities.Default__AbilitySystemBlueprintLibrary" counts
// an effect handle's stacks. Equipping armor applies its effect (one stack
// on the first handle), as the game's armor does, for the mod to take off.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "testing/host/host_builder.h"

namespace Brask::Testing {

class EquipmentHost {
 public:
  // Builds on `character` (before any of its instances exists).
  explicit EquipmentHost(UClass* character);

  // Gives a spawned character its inventory component, its visuals component and its ability system.
  UObject* give_inventory(AActor* character);
  // An object of "/Script/Angelscript.<name>" (the class made once) whose damage base holds `damage`.
  UObject* make_weapon(const std::u16string& name, float damage);

  void equip_melee(UObject* inventory, UObject* weapon) { melee_[inventory] = weapon; }
  // An armor item: an object of "/Script/Angelscript.<name>" (made once).
  UObject* make_armor(const std::u16string& name);
  // Puts the armor on (null: takes it off) as the game's inventory does, its effect with it.
  void equip_armor(AActor* character, UObject* armor);
  // Stacks of the armor effects still active on the character.
  int armor_effect_stacks(AActor* character) const;

  UClass* inventory_class = nullptr;
  UClass* character_class = nullptr;
  UClass* visuals_class = nullptr;
  UClass* ability_system_class = nullptr;

 private:
  std::map<std::u16string, UClass*> classes_;
  UClass* item_class(const std::u16string& name);
  std::map<UObject*, UObject*> melee_;  // inventory -> weapon; one entry per inventory given
  std::map<UObject*, UObject*> armor_;  // inventory -> armor; likewise
  std::map<std::int32_t, std::int32_t> stacks_;  // effect handle id -> stacks; one per armor equipped
  std::int32_t next_handle_ = 1;
};

}  // namespace Brask::Testing
