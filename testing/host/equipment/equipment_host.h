// The game's equipment on a player character class, as the items authority
// reads it: "m_Inventory" and "GetInventory" on the character give the
// "/Script/Kvo.InventoryComponent" with GetFirstEquippedMeleeWeapon and
// GetFirstEquippedRangedWeapon; weapons are objects of
// "/Script/Angelscript.<name>" classes with their "m_DamageBase" map. A slot
// holds what the caller equips, null for none. (Armor is not here yet.)
#pragma once

#include <map>
#include <string>

#include "testing/host/host_builder.h"

namespace Brask::Testing {

class EquipmentHost {
 public:
  // Builds on `character` (before any of its instances exists).
  explicit EquipmentHost(UClass* character);

  // Gives a spawned character its inventory component.
  UObject* give_inventory(AActor* character);
  // An object of "/Script/Angelscript.<name>" (the class made once) whose damage base holds `damage`.
  UObject* make_weapon(const std::u16string& name, float damage);

  void equip_melee(UObject* inventory, UObject* weapon) { melee_[inventory] = weapon; }

  UClass* inventory_class = nullptr;
  UClass* character_class = nullptr;

 private:
  std::map<std::u16string, UClass*> classes_;
  std::map<UObject*, UObject*> melee_;  // inventory -> weapon; one entry per inventory given
};

}  // namespace Brask::Testing
