// The hit-react, knock-back, knockdown, defeated, dodge and fist-attack clips
// remote combat preloads, as the game has them: missing, the shared cache would
// be rechecked for every player every tick.
#pragma once

#include <cstdint>
#include <string>

#include "native/avatars/animation_helpers.h"
#include "testing/host/host_builder.h"
#include "testing/host/proxy/proxy_host.h"

namespace Brask::Bench {

// The defeated loop and stand-up (the forward knockdown entry is the defeated
// entry): missing, the shared combat cache is never whole.
inline void add_defeated_sequences() {
  using namespace RC::Unreal;
  UClass* sequence = UObjectGlobals::FindObject<UClass>(nullptr, nullptr, u"/Script/Engine.AnimSequence", false, nullptr);
  if (sequence == nullptr) return;
  const std::u16string defeated = u"/Game/AnimLibrary/Humanoid/Man/Items/NoWeapon/Hits/Defeated/";
  for (const char16_t* name : {u"A_Man_NWpn_Hit_Defeated_Push_Humanoid_Loop_01.A_Man_NWpn_Hit_Defeated_Push_Humanoid_Loop_01",
                               u"A_Man_NWpn_Hit_Defeated_Push_Humanoid_Out.A_Man_NWpn_Hit_Defeated_Push_Humanoid_Out"})
    Brask::Testing::ProxyHost::add_asset(sequence, (defeated + name).c_str());
}

inline void add_combat_reaction_assets(Brask::Testing::CannedGame& game) {
  using Brask::Testing::ProxyHost;
  using namespace RC::Unreal;
  UClass* sequence = UObjectGlobals::FindObject<UClass>(nullptr, nullptr, u"/Script/Engine.AnimSequence", false, nullptr);
  UClass* montage = game.anim_montage_class;
  for (std::uint8_t i = 0; i < 24; ++i) ProxyHost::add_asset(montage, Brask::directional_hit_react_path(i).c_str());
  for (std::uint8_t i = 0; i < 12; ++i) ProxyHost::add_asset(montage, Brask::knockback_path(i).c_str());
  // The forward knockdown entry is the defeated entry too.
  for (std::uint8_t i = 0; i < 4; ++i) ProxyHost::add_asset(montage, Brask::knockdown_entry_path(i).c_str());
  const std::u16string items = u"/Game/AnimLibrary/Humanoid/Man/Items/";
  ProxyHost::add_asset(montage, (items + u"Fist/Attack/Untrained/A_Man_Fists_Un_A_T01_Montage.A_Man_Fists_Un_A_T01_Montage").c_str());
  if (sequence == nullptr) return;
  for (const char16_t* path :
       {u"Fist/Attack/Untrained/A_Man_Fists_Un_A_T01.A_Man_Fists_Un_A_T01",
        u"Sword1H/Dodges/Untrained/RH/A_Man_S1H_Un_Dodge_RH_B.A_Man_S1H_Un_Dodge_RH_B",
        u"Sword2H/Dodges/Untrained/RH/A_Man_S2H_Un_Dodge_RH_B.A_Man_S2H_Un_Dodge_RH_B"})
    ProxyHost::add_asset(sequence, (items + path).c_str());
  add_defeated_sequences();
}

}  // namespace Brask::Bench
