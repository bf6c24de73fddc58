// The mining, sitting, consuming, door and winch clips and the props in hand
// that the remote interactions preload, as the game has them: missing, the
// shared cache would be walked for every player every tick.
#pragma once

#include <initializer_list>
#include <string>
#include <utility>

#include "testing/host/anim/anim_host.h"
#include "testing/host/host_builder.h"
#include "testing/host/proxy/proxy_host.h"

namespace Brask::Bench {

// `meal` false leaves out the food clip and the apple, for a game that
// already holds them (the session content's meal).
inline void add_interaction_content(Brask::Testing::AnimHost& anim, bool meal) {
  const std::u16string man = u"/Game/AnimLibrary/Humanoid/Man/";
  const char16_t* const food = u"Actions/Consumefood/A_Man_ConsumeFood_02.A_Man_ConsumeFood_02";
  for (const auto& [path, seconds] : std::initializer_list<std::pair<const char16_t*, float>>{
           {u"Actions/Mining/Human_Pickaxe_Montage.Human_Pickaxe_Montage", 14.533F},
           {u"Living/Sit/Man_Digger_Sit_Montage.Man_Digger_Sit_Montage", 452.139F},
           {food, 3.033F},
           {u"Actions/ConsumePotions/A_Man_ConsumePotions_02.A_Man_ConsumePotions_02", 2.167F},
           {u"Actions/ConsumeWeed/A_Man_Smoke_L_02.A_Man_Smoke_L_02", 4.333F},
           {u"Actions/Door/Man_OpenDoor_Montage.Man_OpenDoor_Montage", 3.0F},
           {u"Actions/Door/Man_CloseDoor_Left_Montage.Man_CloseDoor_Left_Montage", 3.0F},
           {u"Actions/Triggers/NH_Trigger_Winch_Montage.NH_Trigger_Winch_Montage", 3.0F}})
    if (meal || path != food) anim.add_montage((man + path).c_str(), seconds);
  const char16_t* const apple = u"/Game/Assets/Items/Food/SM_ItFo_Apple.SM_ItFo_Apple";
  for (const char16_t* path : {u"/Game/Assets/Items/Weapons/2Handed/SM_ItMw_2H_Axe_Pickaxe.SM_ItMw_2H_Axe_Pickaxe", apple,
                               u"/Game/Assets/Items/Herb/SM_ItFo_Plants_Herb_01_Food.SM_ItFo_Plants_Herb_01_Food",
                               u"/Game/Assets/Items/Potion/SM_ItFo_Potion_Mana_03_visual.SM_ItFo_Potion_Mana_03_visual",
                               u"/Game/Assets/Items/Food/SM_ItFo_Potion_Water_01_Visual.SM_ItFo_Potion_Water_01_Visual",
                               u"/Game/Assets/Items/Herb/SM_ItMi_Joint_01.SM_ItMi_Joint_01"})
    if (meal || path != apple)
      Brask::Testing::ProxyHost::add_asset(Brask::Testing::engine_class(u"StaticMesh"), path);
}

}  // namespace Brask::Bench
