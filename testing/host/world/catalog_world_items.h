// The game's world item blueprints the world item catalog names ("an apple",
// "a one-handed axe" lying in the world), loadable by their soft paths, each
// an actor with its scene root, as the game's item blueprints are.
#pragma once

#include "testing/host/host_builder.h"

namespace Brask::Testing {

struct CatalogWorldItems {
  CatalogWorldItems();
  UClass* apple;  // "/Game/Items/Food/BP_ItFo_Apple_World.BP_ItFo_Apple_World_C"
  UClass* axe;    // "/Game/Items/Weapon/1Handed/BP_ItMw_1H_Axe_01_World.BP_ItMw_1H_Axe_01_World_C"
  // Whether `actor` is one of these blueprints' actors.
  bool is_world_item(const UObject* actor) const;
};

}  // namespace Brask::Testing
