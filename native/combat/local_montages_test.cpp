// The local attack montage: a sword attack the pawn plays names its direction,
// which fixes the duration sent with it, and is kept for an attack whose
// montage the pawn does not report.
#include <string>

#include "native/combat/action_montage.h"
#include "native/combat/local_action_records.h"
#include "native/combat/local_combat_test_fixture.h"
#include "native/engine/identity_catalog.h"

namespace Brask {
namespace {

using AttackMontageTest = Testing::LocalSamplerTest;

TEST_F(AttackMontageTest, APlayedSwordAttackGivesItsDirectionsDurationAndIsKeptForTheNextOne) {
  const struct {
    const char16_t* folder;
    const char16_t* name;
    std::uint8_t kind;
    std::uint32_t duration_ms;
  } cases[] = {
      {u"Sword1H/Attacks", u"A_Man_S1H_Un_A_R01_Montage", 1, 2456},
      {u"Sword1H/Attacks", u"A_Man_S1H_Un_A_L01_Montage", 3, 2539},
      {u"Sword1H/Attacks", u"A_Man_S1H_Un_A_B01_Montage", 5, 2594},
      {u"Sword1H/Attacks", u"A_Man_S1H_Un_A_T01_Montage", 1, 2573},
      {u"Sword2H/Attack", u"A_Man_S2H_Un_A_R01_Montage", 2, 2867},
      {u"Sword2H/Attack", u"A_Man_S2H_Un_A_L01_Montage", 4, 2967},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.duration_ms);
    mod->combat.local_montages = LocalMontageCaches{};
    const std::u16string path = std::u16string(u"/Game/AnimLibrary/Humanoid/Man/Items/") + c.folder + u"/Untrained/" +
                                c.name + u"." + c.name;
    UObject* montage = game->make_montage(path.c_str());
    Testing::LocalCombatHost::play(pawn, montage);
    const ActionMontageInfo played =
        classify_local_attack_montage(mod->combat.local_montages, c.kind, pawn.anim_instance, pawn.combat, 1);
    EXPECT_EQ(played.montage_id, asset_path_id(montage->GetFullName()));
    EXPECT_EQ(played.duration_ms, c.duration_ms);
    // The pawn reports no montage: an attack whose id picks the same direction
    // (odd ids the first, even ids the second) gets the kept one.
    Testing::LocalCombatHost::play(pawn, nullptr);
    const bool first = c.name == std::u16string_view(u"A_Man_S1H_Un_A_R01_Montage") ||
                       c.name == std::u16string_view(u"A_Man_S2H_Un_A_R01_Montage");
    const bool second = c.name == std::u16string_view(u"A_Man_S1H_Un_A_L01_Montage") ||
                        c.name == std::u16string_view(u"A_Man_S2H_Un_A_L01_Montage");
    if (!first && !second) continue;
    const ActionMontageInfo kept = classify_local_attack_montage(mod->combat.local_montages, c.kind,
                                                                 pawn.anim_instance, pawn.combat, first ? 3 : 4);
    EXPECT_EQ(kept.montage_id, played.montage_id);
    EXPECT_EQ(kept.duration_ms, c.duration_ms);
    EXPECT_EQ(kept.name, played.name);
  }
  // Nothing played and nothing kept: the sword attack of the id's parity is loaded.
  mod->combat.local_montages = LocalMontageCaches{};
  const ActionMontageInfo loaded =
      classify_local_attack_montage(mod->combat.local_montages, 1, pawn.anim_instance, pawn.combat, 1);
  EXPECT_EQ(loaded.montage_id, asset_path_id(u"/Game/AnimLibrary/Humanoid/Man/Items/Sword1H/Attacks/Untrained/"
                                             u"A_Man_S1H_Un_A_R01_Montage.A_Man_S1H_Un_A_R01_Montage"));
  EXPECT_NE(loaded.object, 0u);
  EXPECT_EQ(loaded.detail_id, 0u) << "a loaded montage was carried by no attack object";
  // Fists always play the fist attack, whatever the pawn reports.
  const ActionMontageInfo fists =
      classify_local_attack_montage(mod->combat.local_montages, 0, pawn.anim_instance, pawn.combat, 1);
  EXPECT_EQ(fists.duration_ms, 2867u);
  EXPECT_EQ(fists.detail_id, 0u) << "no attack object carries the fist attack, so its intents carry no detail";
  EXPECT_EQ(fists.montage_id,
            asset_path_id(u"/Game/AnimLibrary/Humanoid/Man/Items/Fist/Attack/Untrained/"
                          u"A_Man_Fists_Un_A_T01_Montage.A_Man_Fists_Un_A_T01_Montage"));
}

// A dodge whose montage the game lacks names none: the intent carries montage 0
// and the dodge's own duration.
TEST_F(AttackMontageTest, AMissingDodgeMontageNamesNoMontage) {
  mod->combat.local_montages = LocalMontageCaches{};
  const ActionMontageInfo dodge = local_dodge_montage(mod->combat.local_montages, 1);
  EXPECT_EQ(dodge.object, 0u);
  EXPECT_EQ(dodge.montage_id, 0u);
  EXPECT_EQ(dodge.detail_id, 0u);
  EXPECT_EQ(dodge.duration_ms, 1167u);
  // Fists and ranged weapons have no dodge montage at all.
  for (std::uint8_t kind : {0, 7}) {
    const ActionMontageInfo none = local_dodge_montage(mod->combat.local_montages, kind);
    EXPECT_EQ(none.montage_id, 0u) << int(kind);
    EXPECT_EQ(none.duration_ms, 900u) << int(kind);
  }
}

// A dodge montage the game has is loaded once and kept for the next dodge.
TEST_F(AttackMontageTest, AOneHandedDodgeMontageIsLoadedOnceAndKept) {
  mod->combat.local_montages = LocalMontageCaches{};
  const char16_t* path =
      u"/Game/AnimLibrary/Humanoid/Man/Items/Sword1H/Dodges/Untrained/RH/A_Man_S1H_Un_Dodge_RH_B.A_Man_S1H_Un_Dodge_RH_B";
  UObject* montage = game->make_montage(path);
  const ActionMontageInfo first = local_dodge_montage(mod->combat.local_montages, 3);
  EXPECT_EQ(first.montage_id, asset_path_id(montage->GetFullName()));
  EXPECT_EQ(mod->combat.local_montages.one_hand_dodge.asset_id, first.montage_id);
  const ActionMontageInfo again = local_dodge_montage(mod->combat.local_montages, 3);
  EXPECT_EQ(again.montage_id, first.montage_id);
  EXPECT_EQ(again.duration_ms, 1167u);
}

}  // namespace
}  // namespace Brask
