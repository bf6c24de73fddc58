// The object paths of the directional hit-react, knock-back and knockdown-entry
// montages: the game's content list, on its own so the stand-in game can hold
// the same assets.
#include <string>
#include <string_view>

#include "native/avatars/animation_helpers.h"

namespace Brask {

namespace {

// The position in this array is the direction number that the three path builders below take from
// their index: 0 is F, 1 is B, 2 is L and 3 is R.
constexpr char16_t kDirectionLetters[4] = {u'F', u'B', u'L', u'R'};

// The name is written twice because an object path is the package, a dot, then the object inside
// it. Nothing adds a slash between the parts, so sub must begin and end with one.
RC::StringType items_path(std::u16string_view folder, std::u16string_view sub, const RC::StringType& name) {
  return RC::StringType(u"/Game/AnimLibrary/Humanoid/Man/Items/") + RC::StringType(folder) + RC::StringType(sub) +
         name + u"." + name;
}

}  // namespace

RC::StringType directional_hit_react_path(std::uint8_t index) {
  static constexpr std::u16string_view kFolders[3] = {u"Fist", u"Sword1H", u"Sword2H"};
  static constexpr std::u16string_view kPrefixes[3] = {u"A_Man_Fists_Un_", u"A_Man_S1H_Un_", u"A_Man_S2H_Un_"};
  // The index packs family * 8 + hand * 4 + direction and must be below 24. Index 13 gives family
  // 1, 13 % 8 = 5 and so LH, and direction 1: Sword1H and A_Man_S1H_Un_LH_Hit_SupAr_B_Montage.
  const std::uint8_t family = index / 8, d = index % 4;
  const std::u16string_view hand = index % 8 < 4 ? u"RH" : u"LH";
  const RC::StringType name = RC::StringType(kPrefixes[family]) + RC::StringType(hand) + u"_Hit_SupAr_" +
                              kDirectionLetters[d] + u"_Montage";
  return items_path(kFolders[family], u"/Hits/SupAr/Untrained/", name);
}

RC::StringType knockback_path(std::uint8_t index) {
  static constexpr std::u16string_view kFolders[3] = {u"NoWeapon", u"Sword1H", u"Sword2H"};
  static constexpr std::u16string_view kPrefixes[3] = {u"A_Man_NWpn_", u"A_Man_S1H_Un_", u"A_Man_S2H_Un_"};
  // There is no hand here, so a family spans four values and the index must be below 12: 6 is
  // Sword1H with L.
  const std::uint8_t family = index / 4;
  const RC::StringType name =
      RC::StringType(kPrefixes[family]) + u"Hit_Knockback_" + kDirectionLetters[index % 4] + u"_Montage";
  // Family 0 has no Untrained folder, just as its prefix has no Un_.
  return items_path(kFolders[family], family == 0 ? u"/Hits/Knockback/" : u"/Hits/Knockback/Untrained/", name);
}

// The direction is used as it comes, without a modulo, so it must be 0 to 3.
RC::StringType knockdown_entry_path(std::uint8_t direction) {
  const RC::StringType name = RC::StringType(u"A_Man_NWpn_Hit_Defeated_Push_Humanoid_") + kDirectionLetters[direction] + u"_In";
  return items_path(u"NoWeapon", u"/Hits/Defeated/", name);
}

}  // namespace Brask
