/*
 * Holds the fixed tables of runes, armors, weapons, ammunition, spells and consumables, and
 * answers lookups over them in both directions. A host class name becomes a numeric catalog id by
 * finding its row and hashing that row's text id. A text id becomes a class name by exact match
 * first, then by a case-blind match against class names. Numeric ids for melee, ranged and rune
 * rows go through sorted indexes built on first use, while spells are reached by position and
 * consumables by a plain scan. The tables are constant, so returned row pointers and name views
 * stay valid for the life of the program.
 */
#include "native/engine/item_catalog.h"

#include <algorithm>
#include <iterator>
#include <utility>
#include <vector>

#include "native/engine/shared_helpers.h"

namespace Brask {

namespace {

// The host game's item classes. The text ids are part of the protocol; the
// class names and paths are the host game's.
constexpr ItemCatalogRow kRunes[] = {
    {"light", u"ItAr_Rune_Light"},
    {"fire_bolt", u"ItAr_Rune_FireBolt"},
    {"heal", u"ItAr_Rune_Heal"},
    {"fist_of_wind", u"ItAr_Rune_FistOfWind"},
    {"fire_ball", u"ItAr_Rune_FireBall"},
    {"fire_ball_milten", u"ItAr_Rune_FireBall_MiltenSleeper_Player"},
    {"ice_bolt", u"ItAr_Rune_IceBolt"},
    {"sleep", u"ItAr_Rune_Sleep"},
    {"charm", u"ItAr_Rune_Charm"},
    {"pyrokinesis", u"ItAr_Rune_Pyrokinesis"},
    {"ice_block", u"ItAr_Rune_IceBlock"},
    {"ball_lightning", u"ItAr_Rune_BallLightning"},
    {"storm_fist", u"ItAr_Rune_StormFist"},
    {"control", u"ItAr_Rune_Control"},
    {"telekinesis", u"ItAr_Rune_Telekinesis"},
    {"storm_of_fire", u"ItAr_Rune_StormOfFire"},
    {"ice_wave", u"ItAr_Rune_IceWave"},
    {"chain_lightning", u"ItAr_Rune_ChainLightning"},
    {"death_to_undead", u"ItAr_Rune_DeathToTheUndead"},
    {"breath_of_death", u"ItAr_Rune_BreathOfDeath"},
    {"fire_rain", u"ItAr_Rune_FireRain"},
    {"uriziel_wave_of_death", u"ItAr_Rune_UrizielWaveOfDeath"},
    {"teleport_fire_mages", u"ItAr_Rune_TeleportToMagiciansOfFire"},
    {"teleport_water_mages", u"ItAr_Rune_TeleportToMagiciansOfWater"},
    {"teleport_necromancer", u"ItAr_Rune_TeleportToNecromancer"},
    {"teleport_sunken_tower", u"ItAr_Rune_TeleportToSunkenTower"},
    {"teleport_swamp_camp", u"ItAr_Rune_TeleportToSwampCamp"},
};
// Armor text ids are free names that cannot be derived from the class, as with mercenary for
// Sld_Armor. The numeric id is hashed from the text id, so renaming the left column changes the
// id, while changing the right column only changes which host class it stands for.
constexpr ItemCatalogRow kArmors[] = {
    {"mercenary", u"Sld_Armor"},
    {"rogue", u"Org_Armor"},
    {"guard", u"Grd_Armor"},
    {"shadow", u"Stt_Armor"},
    {"templar", u"Tpl_Armor"},
    {"novice", u"Nov_Armor"},
    {"high_fire_robe", u"Kdf_Armor_H"},
    {"fire_robe", u"Kdf_Armor_L"},
    {"high_water_robe", u"Kdw_Armor_H"},
    {"water_robe", u"Kdw_Armor_L"},
    {"high_guru_robe", u"Gur_Armor_H"},
    {"guru_robe", u"Gur_Armor_M"},
    {"heavy_baron_armor_01", u"Ebr_Armor_H_01"},
    {"heavy_baron_armor_02", u"Ebr_Armor_H_02"},
    {"medium_baron_armor", u"Ebr_Armor_M"},
    {"heavy_ore_armor", u"Ore_Armor_H"},
    {"medium_ore_armor", u"Ore_Armor_M"},
    {"nameless_hero_clothes", u"NH_Armor"},
    {"qa_test_armor", u"QA_Armor"},
    {"crawler_plate_armor", u"Crw_Armor_H"},
    {"dread_robe", u"Dmb_Armor_M"},
    {"medium_digger_dress", u"Vlk_Armor_M"},
    {"light_digger_dress", u"Vlk_Armor_L"},
    {"scraper_dress", u"Sfb_Armor_L"},
};
// The text ids here are also read as data: weapon_kind_for_catalog_id takes the two-handed mark
// from a leading 2h_ and the weapon family from the words axe and mace inside the id. A new row
// whose id lacks these parts is classed as a one-handed sword, which is how the four
// smith_intermediatesword rows get their kind. The torch has no row and is handled by its own
// constants wherever this table is searched for a class or a kind.
constexpr ItemCatalogRow kMeleeWeapons[] = {
    {"1h_axe_01", u"ItMw_1H_Axe_01"},
    {"1h_axe_02", u"ItMw_1H_Axe_02"},
    {"1h_axe_03", u"ItMw_1H_Axe_03"},
    {"1h_axe_bran", u"ItMw_1H_Axe_Bran"},
    {"1h_axe_cord", u"ItMw_1H_Axe_Cord"},
    {"1h_axe_hatchet_01", u"ItMw_1H_Axe_Hatchet_01"},
    {"1h_axe_lares", u"ItMw_1H_Axe_Lares"},
    {"1h_axe_old_01", u"ItMw_1H_Axe_Old_01"},
    {"1h_axe_sickle_01", u"ItMw_1H_Axe_Sickle_01"},
    {"1h_axe_silas", u"ItMw_1H_Axe_Silas"},
    {"1h_mace_01", u"ItMw_1H_Mace_01"},
    {"1h_mace_02", u"ItMw_1H_Mace_02"},
    {"1h_mace_03", u"ItMw_1H_Mace_03"},
    {"1h_mace_04", u"ItMw_1H_Mace_04"},
    {"1h_mace_club_01", u"ItMw_1H_Mace_Club_01"},
    {"1h_mace_fortuno", u"ItMw_1H_Mace_Fortuno"},
    {"1h_mace_lester", u"ItMw_1H_Mace_Lester"},
    {"1h_mace_light_01", u"ItMw_1H_Mace_Light_01"},
    {"1h_mace_nailmace_01", u"ItMw_1H_Mace_Nailmace_01"},
    {"1h_mace_namib", u"ItMw_1H_Mace_Namib"},
    {"1h_mace_orun", u"ItMw_1H_Mace_Orun"},
    {"1h_mace_poker_01", u"ItMw_1H_Mace_Poker_01"},
    {"1h_mace_sledgehammer_01", u"ItMw_1H_Mace_Sledgehammer_01"},
    {"1h_mace_war_01", u"ItMw_1H_Mace_War_01"},
    {"1h_mace_war_02", u"ItMw_1H_Mace_War_02"},
    {"1h_mace_war_03", u"ItMw_1H_Mace_War_03"},
    {"1h_mace_warhammer_01", u"ItMw_1H_Mace_Warhammer_01"},
    {"1h_mace_warhammer_02", u"ItMw_1H_Mace_Warhammer_02"},
    {"1h_mace_warhammer_03", u"ItMw_1H_Mace_Warhammer_03"},
    {"1h_sword_01", u"ItMw_1H_Sword_01"},
    {"1h_sword_02", u"ItMw_1H_Sword_02"},
    {"1h_sword_03", u"ItMw_1H_Sword_03"},
    {"1h_sword_04", u"ItMw_1H_Sword_04"},
    {"1h_sword_05", u"ItMw_1H_Sword_05"},
    {"1h_sword_05_darrion", u"ItMw_1H_Sword_05_Darrion"},
    {"1h_sword_arto", u"ItMw_1H_Sword_Arto"},
    {"1h_sword_bastard_01", u"ItMw_1H_Sword_Bastard_01"},
    {"1h_sword_bastard_02", u"ItMw_1H_Sword_Bastard_02"},
    {"1h_sword_bastard_03", u"ItMw_1H_Sword_Bastard_03"},
    {"1h_sword_bastard_04", u"ItMw_1H_Sword_Bastard_04"},
    {"1h_sword_broad_01", u"ItMw_1H_Sword_Broad_01"},
    {"1h_sword_broad_02", u"ItMw_1H_Sword_Broad_02"},
    {"1h_sword_broad_03", u"ItMw_1H_Sword_Broad_03"},
    {"1h_sword_broad_04", u"ItMw_1H_Sword_Broad_04"},
    {"1h_sword_kalom", u"ItMw_1H_Sword_Kalom"},
    {"1h_sword_lightguard_01", u"ItMw_1H_Sword_Lightguard_01"},
    {"1h_sword_long_01", u"ItMw_1H_Sword_Long_01"},
    {"1h_sword_long_02", u"ItMw_1H_Sword_Long_02"},
    {"1h_sword_long_03", u"ItMw_1H_Sword_Long_03"},
    {"1h_sword_long_04", u"ItMw_1H_Sword_Long_04"},
    {"1h_sword_long_05", u"ItMw_1H_Sword_Long_05"},
    {"1h_sword_old_01", u"ItMw_1H_Sword_Old_01"},
    {"1h_sword_old_02", u"ItMw_1H_Sword_Old_02"},
    {"1h_sword_paw", u"ItMw_1H_Sword_Paw"},
    {"1h_sword_raven", u"ItMw_1H_Sword_Raven"},
    {"1h_sword_scar", u"ItMw_1H_Sword_Scar"},
    {"1h_sword_scythe_01", u"ItMw_1H_Sword_Scythe_01"},
    {"1h_sword_short_01", u"ItMw_1H_Sword_Short_01"},
    {"1h_sword_short_02", u"ItMw_1H_Sword_Short_02"},
    {"1h_sword_short_03", u"ItMw_1H_Sword_Short_03"},
    {"1h_sword_short_04", u"ItMw_1H_Sword_Short_04"},
    {"1h_sword_short_05", u"ItMw_1H_Sword_Short_05"},
    {"1h_sword_whistler", u"ItMw_1H_Sword_Whistler"},
    {"smith_intermediatesword_01", u"ItMw_Smith_IntermediateSword_01"},
    {"smith_intermediatesword_02", u"ItMw_Smith_IntermediateSword_02"},
    {"smith_intermediatesword_03", u"ItMw_Smith_IntermediateSword_03"},
    {"smith_intermediatesword_04", u"ItMw_Smith_IntermediateSword_04"},
    {"2h_axe_gorn", u"ItMw_2H_Axe_Gorn"},
    {"2h_axe_heavy_01", u"ItMw_2H_Axe_Heavy_01"},
    {"2h_axe_heavy_02", u"ItMw_2H_Axe_Heavy_02"},
    {"2h_axe_heavy_03", u"ItMw_2H_Axe_Heavy_03"},
    {"2h_axe_heavy_04", u"ItMw_2H_Axe_Heavy_04"},
    {"2h_axe_lee", u"ItMw_2H_Axe_Lee"},
    {"2h_axe_light_01", u"ItMw_2H_Axe_Light_01"},
    {"2h_axe_light_02", u"ItMw_2H_Axe_Light_02"},
    {"2h_axe_light_03", u"ItMw_2H_Axe_Light_03"},
    {"2h_axe_old_01", u"ItMw_2H_Axe_Old_01"},
    {"2h_axe_old_02", u"ItMw_2H_Axe_Old_02"},
    {"2h_axe_old_03", u"ItMw_2H_Axe_Old_03"},
    {"2h_axe_orik", u"ItMw_2H_Axe_Orik"},
    {"2h_axe_pickaxe", u"ItMw_2H_Axe_Pickaxe"},
    {"2h_axe_torlof", u"ItMw_2H_Axe_Torlof"},
    {"2h_sword_01", u"ItMw_2H_Sword_01"},
    {"2h_sword_02", u"ItMw_2H_Sword_02"},
    {"2h_sword_03", u"ItMw_2H_Sword_03"},
    {"2h_sword_beliar", u"ItMw_2H_Sword_Beliar"},
    {"2h_sword_heavy_01", u"ItMw_2H_Sword_Heavy_01"},
    {"2h_sword_heavy_02", u"ItMw_2H_Sword_Heavy_02"},
    {"2h_sword_heavy_03", u"ItMw_2H_Sword_Heavy_03"},
    {"2h_sword_heavy_04", u"ItMw_2H_Sword_Heavy_04"},
    {"2h_sword_innos", u"ItMw_2H_Sword_Innos"},
    {"2h_sword_light_01", u"ItMw_2H_Sword_Light_01"},
    {"2h_sword_light_01_stone", u"ItMw_2H_Sword_Light_01_Stone"},
    {"2h_sword_light_02", u"ItMw_2H_Sword_Light_02"},
    {"2h_sword_light_03", u"ItMw_2H_Sword_Light_03"},
    {"2h_sword_light_04", u"ItMw_2H_Sword_Light_04"},
    {"2h_sword_light_05", u"ItMw_2H_Sword_Light_05"},
    {"2h_sword_old_01", u"ItMw_2H_Sword_Old_01"},
    {"2h_sword_thorus", u"ItMw_2H_Sword_Thorus"},
    {"2h_sword_uriziel_01", u"ItMw_2H_Sword_Uriziel_01"},
    {"2h_sword_uriziel_02", u"ItMw_2H_Sword_Uriziel_02"},
    {"2h_sword_uriziel_03", u"ItMw_2H_Sword_Uriziel_03"},
    {"2h_sword_wind", u"ItMw_2H_Sword_Wind"},
};
// Each row adds two asset paths to the id and class: a visual Blueprint class, whose path ends in
// _C as Unreal's generated classes do, and the mesh asset. The last column becomes the crossbow
// flag, 0 for the bows and 1 for the four crossbows, and it alone decides between the bow and
// crossbow kinds. The rows bow_long_11 and bow_long_12 have their own visual class but name the
// mesh of bow_long_10, so the number in an id cannot be used to build the mesh path.
constexpr RangedWeaponRow kRangedWeapons[] = {
    {"bow_long_01", u"ItRw_Bow_Long_01",
     u"/Game/Items/Weapon/Ranged/BP_ItRw_Bow_Long_01_Visual.BP_ItRw_Bow_Long_01_Visual_C",
     u"/Game/Assets/Items/Weapons/Ranged/SK_ItRw_Bow_Long_01.SK_ItRw_Bow_Long_01", 0},
    {"bow_long_02", u"ItRw_Bow_Long_02",
     u"/Game/Items/Weapon/Ranged/BP_ItRw_Bow_Long_02_Visual.BP_ItRw_Bow_Long_02_Visual_C",
     u"/Game/Assets/Items/Weapons/Ranged/SK_ItRw_Bow_Long_02.SK_ItRw_Bow_Long_02", 0},
    {"bow_long_03", u"ItRw_Bow_Long_03",
     u"/Game/Items/Weapon/Ranged/BP_ItRw_Bow_Long_03_Visual.BP_ItRw_Bow_Long_03_Visual_C",
     u"/Game/Assets/Items/Weapons/Ranged/SK_ItRw_Bow_Long_03.SK_ItRw_Bow_Long_03", 0},
    {"bow_long_04", u"ItRw_Bow_Long_04",
     u"/Game/Items/Weapon/Ranged/BP_ItRw_Bow_Long_04_Visual.BP_ItRw_Bow_Long_04_Visual_C",
     u"/Game/Assets/Items/Weapons/Ranged/SK_ItRw_Bow_Long_04.SK_ItRw_Bow_Long_04", 0},
    {"bow_long_05", u"ItRw_Bow_Long_05",
     u"/Game/Items/Weapon/Ranged/BP_ItRw_Bow_Long_05_Visual.BP_ItRw_Bow_Long_05_Visual_C",
     u"/Game/Assets/Items/Weapons/Ranged/SK_ItRw_Bow_Long_05.SK_ItRw_Bow_Long_05", 0},
    {"bow_long_06", u"ItRw_Bow_Long_06",
     u"/Game/Items/Weapon/Ranged/BP_ItRw_Bow_Long_06_Visual.BP_ItRw_Bow_Long_06_Visual_C",
     u"/Game/Assets/Items/Weapons/Ranged/SK_ItRw_Bow_Long_06.SK_ItRw_Bow_Long_06", 0},
    {"bow_long_07", u"ItRw_Bow_Long_07",
     u"/Game/Items/Weapon/Ranged/BP_ItRw_Bow_Long_07_Visual.BP_ItRw_Bow_Long_07_Visual_C",
     u"/Game/Assets/Items/Weapons/Ranged/SK_ItRw_Bow_Long_07.SK_ItRw_Bow_Long_07", 0},
    {"bow_long_08", u"ItRw_Bow_Long_08",
     u"/Game/Items/Weapon/Ranged/BP_ItRw_Bow_Long_08_Visual.BP_ItRw_Bow_Long_08_Visual_C",
     u"/Game/Assets/Items/Weapons/Ranged/SK_ItRw_Bow_Long_08.SK_ItRw_Bow_Long_08", 0},
    {"bow_long_09", u"ItRw_Bow_Long_09",
     u"/Game/Items/Weapon/Ranged/BP_ItRw_Bow_Long_09_Visual.BP_ItRw_Bow_Long_09_Visual_C",
     u"/Game/Assets/Items/Weapons/Ranged/SK_ItRw_Bow_Long_09.SK_ItRw_Bow_Long_09", 0},
    {"bow_long_10", u"ItRw_Bow_Long_10",
     u"/Game/Items/Weapon/Ranged/BP_ItRw_Bow_Long_10_Visual.BP_ItRw_Bow_Long_10_Visual_C",
     u"/Game/Assets/Items/Weapons/Ranged/SK_ItRw_Bow_Long_10.SK_ItRw_Bow_Long_10", 0},
    {"bow_long_11", u"ItRw_Bow_Long_11",
     u"/Game/Items/Weapon/Ranged/BP_ItRw_Bow_Long_11_Visual.BP_ItRw_Bow_Long_11_Visual_C",
     u"/Game/Assets/Items/Weapons/Ranged/SK_ItRw_Bow_Long_10.SK_ItRw_Bow_Long_10", 0},
    {"bow_long_12", u"ItRw_Bow_Long_12",
     u"/Game/Items/Weapon/Ranged/BP_ItRw_Bow_Long_12_Visual.BP_ItRw_Bow_Long_12_Visual_C",
     u"/Game/Assets/Items/Weapons/Ranged/SK_ItRw_Bow_Long_10.SK_ItRw_Bow_Long_10", 0},
    {"bow_small_01", u"ItRw_Bow_Small_01",
     u"/Game/Items/Weapon/Ranged/BP_ItRw_Bow_Small_01_Visual.BP_ItRw_Bow_Small_01_Visual_C",
     u"/Game/Assets/Items/Weapons/Ranged/SK_ItRw_Bow_Small_01.SK_ItRw_Bow_Small_01", 0},
    {"bow_small_02", u"ItRw_Bow_Small_02",
     u"/Game/Items/Weapon/Ranged/BP_ItRw_Bow_Small_02_Visual.BP_ItRw_Bow_Small_02_Visual_C",
     u"/Game/Assets/Items/Weapons/Ranged/SK_ItRw_Bow_Small_02.SK_ItRw_Bow_Small_02", 0},
    {"bow_small_03", u"ItRw_Bow_Small_03",
     u"/Game/Items/Weapon/Ranged/BP_ItRw_Bow_Small_03_Visual.BP_ItRw_Bow_Small_03_Visual_C",
     u"/Game/Assets/Items/Weapons/Ranged/SK_ItRw_Bow_Small_03.SK_ItRw_Bow_Small_03", 0},
    {"bow_small_04", u"ItRw_Bow_Small_04",
     u"/Game/Items/Weapon/Ranged/BP_ItRw_Bow_Small_04_Visual.BP_ItRw_Bow_Small_04_Visual_C",
     u"/Game/Assets/Items/Weapons/Ranged/SK_ItRw_Bow_Small_04.SK_ItRw_Bow_Small_04", 0},
    {"bow_small_05", u"ItRw_Bow_Small_05",
     u"/Game/Items/Weapon/Ranged/BP_ItRw_Bow_Small_05_Visual.BP_ItRw_Bow_Small_05_Visual_C",
     u"/Game/Assets/Items/Weapons/Ranged/SK_ItRw_Bow_Small_05.SK_ItRw_Bow_Small_05", 0},
    {"bow_war_01", u"ItRw_Bow_War_01",
     u"/Game/Items/Weapon/Ranged/BP_ItRw_Bow_War_01_Visual.BP_ItRw_Bow_War_01_Visual_C",
     u"/Game/Assets/Items/Weapons/Ranged/SK_ItRw_Bow_War_01.SK_ItRw_Bow_War_01", 0},
    {"bow_war_02", u"ItRw_Bow_War_02",
     u"/Game/Items/Weapon/Ranged/BP_ItRw_Bow_War_02_Visual.BP_ItRw_Bow_War_02_Visual_C",
     u"/Game/Assets/Items/Weapons/Ranged/SK_ItRw_Bow_War_02.SK_ItRw_Bow_War_02", 0},
    {"bow_war_03", u"ItRw_Bow_War_03",
     u"/Game/Items/Weapon/Ranged/BP_ItRw_Bow_War_03_Visual.BP_ItRw_Bow_War_03_Visual_C",
     u"/Game/Assets/Items/Weapons/Ranged/SK_ItRw_Bow_War_03.SK_ItRw_Bow_War_03", 0},
    {"bow_war_04", u"ItRw_Bow_War_04",
     u"/Game/Items/Weapon/Ranged/BP_ItRw_Bow_War_04_Visual.BP_ItRw_Bow_War_04_Visual_C",
     u"/Game/Assets/Items/Weapons/Ranged/SK_ItRw_Bow_War_04.SK_ItRw_Bow_War_04", 0},
    {"bow_war_05", u"ItRw_Bow_War_05",
     u"/Game/Items/Weapon/Ranged/BP_ItRw_Bow_War_05_Visual.BP_ItRw_Bow_War_05_Visual_C",
     u"/Game/Assets/Items/Weapons/Ranged/SK_ItRw_Bow_War_05.SK_ItRw_Bow_War_05", 0},
    {"crossbow_01", u"ItRw_Crossbow_01",
     u"/Game/Items/Weapon/Ranged/BP_ItRw_Crossbow_01_Visual.BP_ItRw_Crossbow_01_Visual_C",
     u"/Game/Assets/Items/Weapons/Ranged/SK_ItRw_Crossbow_01.SK_ItRw_Crossbow_01", 1},
    {"crossbow_02", u"ItRw_Crossbow_02",
     u"/Game/Items/Weapon/Ranged/BP_ItRw_Crossbow_02_Visual.BP_ItRw_Crossbow_02_Visual_C",
     u"/Game/Assets/Items/Weapons/Ranged/SK_ItRw_Crossbow_02.SK_ItRw_Crossbow_02", 1},
    {"crossbow_03", u"ItRw_Crossbow_03",
     u"/Game/Items/Weapon/Ranged/BP_ItRw_Crossbow_03_Visual.BP_ItRw_Crossbow_03_Visual_C",
     u"/Game/Assets/Items/Weapons/Ranged/SK_ItRw_Crossbow_03.SK_ItRw_Crossbow_03", 1},
    {"crossbow_04", u"ItRw_Crossbow_04",
     u"/Game/Items/Weapon/Ranged/BP_ItRw_Crossbow_04_Visual.BP_ItRw_Crossbow_04_Visual_C",
     u"/Game/Assets/Items/Weapons/Ranged/SK_ItRw_Crossbow_04.SK_ItRw_Crossbow_04", 1},
};

// Ammunition can be looked up by its short id or by its host class, but known_item_class does not
// search this table. So arrow resolves to ItAm_Arrow in class_name_for_catalog_id, whereas the
// text itam_arrow gives an empty result there.
constexpr ItemCatalogRow kAmmunition[] = {
    {"arrow", u"ItAm_Arrow"},
    {"bolt", u"ItAm_Bolt"},
};

// Spell id n is row n.
constexpr SpellDefinition kSpells[] = {
    {1, "light", u"ItAr_Rune_Light", 0, 1, 0, 1, 1, 0x0111, 5.0f, 0.0f, 0.0f, 0.0f, 0.0f, 350, 250, 500, 0},
    {2, "fire_bolt", u"ItAr_Rune_FireBolt", 1, 2, 2, 1, 1, 0x0003, 5.0f, 20.0f, 1800.0f, 5000.0f, 24.0f, 350, 300, 550, 3500},
    {3, "heal", u"ItAr_Rune_Heal", 2, 1, 0, 1, 1, 0x0010, 10.0f, 0.0f, 0.0f, 0.0f, 0.0f, 500, 350, 1000, 0},
    {4, "fist_of_wind", u"ItAr_Rune_FistOfWind", 1, 2, 4, 1, 1, 0x0407, 2.0f, 0.0f, 1400.0f, 4500.0f, 36.0f, 450, 350, 700, 4000},
    {5, "fire_ball", u"ItAr_Rune_FireBall", 1, 2, 2, 2, 3, 0x0007, 5.0f, 28.0f, 1500.0f, 5500.0f, 40.0f, 500, 400, 900, 4500},
    {6, "fire_ball_milten", u"ItAr_Rune_FireBall_MiltenSleeper_Player", 1, 2, 2, 2, 3, 0x0007, 5.0f, 28.0f, 1500.0f, 5500.0f, 40.0f, 500, 400, 900, 4500},
    {7, "ice_bolt", u"ItAr_Rune_IceBolt", 1, 2, 3, 2, 1, 0x0003, 1.0f, 18.0f, 1700.0f, 5000.0f, 28.0f, 400, 350, 650, 4000},
    {8, "sleep", u"ItAr_Rune_Sleep", 5, 4, 1, 2, 1, 0x0020, 15.0f, 0.0f, 0.0f, 3500.0f, 0.0f, 500, 400, 1200, 0},
    {9, "charm", u"ItAr_Rune_Charm", 5, 4, 1, 3, 1, 0x0020, 20.0f, 0.0f, 0.0f, 3500.0f, 0.0f, 600, 450, 1500, 0},
    {10, "pyrokinesis", u"ItAr_Rune_Pyrokinesis", 3, 4, 2, 3, 1, 0x0028, 20.0f, 0.0f, 0.0f, 4000.0f, 0.0f, 500, 350, 1000, 0},
    {11, "ice_block", u"ItAr_Rune_IceBlock", 1, 2, 3, 3, 1, 0x0203, 3.0f, 8.0f, 1500.0f, 4500.0f, 35.0f, 500, 400, 1000, 4000},
    {12, "ball_lightning", u"ItAr_Rune_BallLightning", 1, 2, 5, 3, 3, 0x0007, 5.0f, 24.0f, 1400.0f, 5000.0f, 42.0f, 550, 450, 1000, 4500},
    {13, "storm_fist", u"ItAr_Rune_StormFist", 1, 2, 4, 4, 3, 0x0006, 25.0f, 0.0f, 1450.0f, 5000.0f, 42.0f, 550, 450, 1000, 4500},
    {14, "control", u"ItAr_Rune_Control", 5, 4, 1, 4, 1, 0x0020, 30.0f, 0.0f, 0.0f, 3500.0f, 0.0f, 650, 500, 1800, 0},
    {15, "telekinesis", u"ItAr_Rune_Telekinesis", 3, 3, 1, 4, 1, 0x0008, 10.0f, 0.0f, 0.0f, 4000.0f, 0.0f, 400, 300, 500, 0},
    {16, "storm_of_fire", u"ItAr_Rune_StormOfFire", 4, 1, 2, 4, 1, 0x0040, 30.0f, 0.0f, 0.0f, 1400.0f, 700.0f, 650, 500, 1800, 0},
    {17, "ice_wave", u"ItAr_Rune_IceWave", 4, 1, 3, 5, 1, 0x0040, 35.0f, 0.0f, 0.0f, 1400.0f, 700.0f, 700, 550, 2000, 0},
    {18, "chain_lightning", u"ItAr_Rune_ChainLightning", 3, 4, 5, 5, 1, 0x0028, 35.0f, 0.0f, 0.0f, 5000.0f, 0.0f, 600, 450, 1300, 0},
    {19, "death_to_undead", u"ItAr_Rune_DeathToTheUndead", 1, 4, 1, 5, 1, 0x0022, 35.0f, 0.0f, 1500.0f, 5000.0f, 36.0f, 600, 450, 1200, 4500},
    {20, "breath_of_death", u"ItAr_Rune_BreathOfDeath", 4, 2, 1, 6, 1, 0x0040, 40.0f, 0.0f, 0.0f, 1800.0f, 800.0f, 700, 550, 2000, 0},
    {21, "fire_rain", u"ItAr_Rune_FireRain", 4, 1, 2, 6, 1, 0x0040, 45.0f, 0.0f, 0.0f, 1800.0f, 900.0f, 750, 600, 2500, 0},
    {22, "uriziel_wave_of_death", u"ItAr_Rune_UrizielWaveOfDeath", 4, 1, 1, 6, 1, 0x0040, 50.0f, 0.0f, 0.0f, 2000.0f, 1000.0f, 800, 650, 3000, 0},
    {23, "teleport_fire_mages", u"ItAr_Rune_TeleportToMagiciansOfFire", 6, 1, 0, 0, 1, 0x0080, 10.0f, 0.0f, 0.0f, 0.0f, 0.0f, 800, 500, 1500, 0},
    {24, "teleport_water_mages", u"ItAr_Rune_TeleportToMagiciansOfWater", 6, 1, 0, 0, 1, 0x0080, 10.0f, 0.0f, 0.0f, 0.0f, 0.0f, 800, 500, 1500, 0},
    {25, "teleport_necromancer", u"ItAr_Rune_TeleportToNecromancer", 6, 1, 0, 0, 1, 0x0080, 10.0f, 0.0f, 0.0f, 0.0f, 0.0f, 800, 500, 1500, 0},
    {26, "teleport_sunken_tower", u"ItAr_Rune_TeleportToSunkenTower", 6, 1, 0, 0, 1, 0x0080, 10.0f, 0.0f, 0.0f, 0.0f, 0.0f, 800, 500, 1500, 0},
    {27, "teleport_swamp_camp", u"ItAr_Rune_TeleportToSwampCamp", 6, 1, 0, 0, 1, 0x0080, 10.0f, 0.0f, 0.0f, 0.0f, 0.0f, 800, 500, 1500, 0},
};

// Built from the type's own default member values, and placed in whichever of a row's two effect
// columns has nothing to record. The columns are positional: the plain mana potions fill the first
// and the mana_perma potions fill the second, so swapping the two arguments would change the
// meaning of a row without a compile error.
constexpr ConsumableEffect kNoEffect{};
// Non-zero in the host data, amount not carried here.
constexpr ConsumableEffect kUnquotedEffect{true, std::nullopt};

// Each row writes its text id twice, once to be hashed and once to be stored. The two must stay
// identical, or the stored id no longer matches a hash of the row's text. The array is constexpr,
// so the hashing is done at compile time and a lookup only compares integers. Text ids here are
// the lower-case form of the class name, which lets known_item_class match them without case, for
// example itfo_apple against ItFo_Apple. Of the mana potions only itfo_potion_mana_01 carries an
// amount, 30.0; the other five use kUnquotedEffect.
constexpr ConsumableDefinition kConsumables[] = {
    {catalog_id_of_text("itfo_apple"), "itfo_apple", u"ItFo_Apple", kConsumableFood, 1, 0, kNoEffect, kNoEffect},
    {catalog_id_of_text("itfo_cabbage"), "itfo_cabbage", u"ItFo_Cabbage", kConsumableFood, 1, 0, kNoEffect, kNoEffect},
    {catalog_id_of_text("itfo_carrot"), "itfo_carrot", u"ItFo_Carrot", kConsumableFood, 1, 0, kNoEffect, kNoEffect},
    {catalog_id_of_text("itfo_cheese"), "itfo_cheese", u"ItFo_Cheese", kConsumableFood, 1, 0, kNoEffect, kNoEffect},
    {catalog_id_of_text("itfo_crawlersoup"), "itfo_crawlersoup", u"ItFo_Crawlersoup", kConsumableFood, 1, 0, kNoEffect, kNoEffect},
    {catalog_id_of_text("itfo_dragonsbreathstew"), "itfo_dragonsbreathstew", u"ItFo_DragonsbreathStew", kConsumableFood, 1, 0, kNoEffect, kNoEffect},
    {catalog_id_of_text("itfo_grilledscavenger"), "itfo_grilledscavenger", u"ItFo_Grilledscavenger", kConsumableFood, 1, 0, kNoEffect, kNoEffect},
    {catalog_id_of_text("itfo_lemon"), "itfo_lemon", u"ItFo_Lemon", kConsumableFood, 1, 0, kNoEffect, kNoEffect},
    {catalog_id_of_text("itfo_loaf"), "itfo_loaf", u"ItFo_Loaf", kConsumableFood, 1, 0, kNoEffect, kNoEffect},
    {catalog_id_of_text("itfo_meatbugragout"), "itfo_meatbugragout", u"ItFo_Meatbugragout", kConsumableFood, 1, 0, kNoEffect, kNoEffect},
    {catalog_id_of_text("itfo_meatbugsauteed"), "itfo_meatbugsauteed", u"ItFo_Meatbugsauteed", kConsumableFood, 1, 0, kNoEffect, kNoEffect},
    {catalog_id_of_text("itfo_mushroomstew"), "itfo_mushroomstew", u"ItFo_MushroomStew", kConsumableFood, 1, 0, kNoEffect, kNoEffect},
    {catalog_id_of_text("itfo_mutton_01"), "itfo_mutton_01", u"ItFo_Mutton_01", kConsumableFood, 1, 0, kNoEffect, kNoEffect},
    {catalog_id_of_text("itfo_mutton_02"), "itfo_mutton_02", u"ItFo_Mutton_02", kConsumableFood, 1, 0, kNoEffect, kNoEffect},
    {catalog_id_of_text("itfo_muttonraw"), "itfo_muttonraw", u"ItFo_Muttonraw", kConsumableFood, 1, 0, kNoEffect, kNoEffect},
    {catalog_id_of_text("itfo_onion"), "itfo_onion", u"ItFo_Onion", kConsumableFood, 1, 0, kNoEffect, kNoEffect},
    {catalog_id_of_text("itfo_ottostew"), "itfo_ottostew", u"ItFo_Ottostew", kConsumableFood, 1, 0, kNoEffect, kNoEffect},
    {catalog_id_of_text("itfo_pear"), "itfo_pear", u"ItFo_Pear", kConsumableFood, 1, 0, kNoEffect, kNoEffect},
    {catalog_id_of_text("itfo_plants_berrys_01"), "itfo_plants_berrys_01", u"ItFo_Plants_Berrys_01", kConsumablePlant, 1, 0, kNoEffect, kNoEffect},
    {catalog_id_of_text("itfo_plants_bloodwood_01"), "itfo_plants_bloodwood_01", u"ItFo_Plants_Bloodwood_01", kConsumablePlant, 1, 0, kNoEffect, kNoEffect},
    {catalog_id_of_text("itfo_plants_coral"), "itfo_plants_coral", u"ItFo_Plants_Coral", kConsumablePlant, 1, 0, kNoEffect, kNoEffect},
    {catalog_id_of_text("itfo_plants_darkshade"), "itfo_plants_darkshade", u"ItFo_Plants_Darkshade", kConsumablePlant, 1, 0, kNoEffect, kNoEffect},
    {catalog_id_of_text("itfo_plants_dewleaf"), "itfo_plants_dewleaf", u"ItFo_Plants_Dewleaf", kConsumablePlant, 1, 0, kNoEffect, kNoEffect},
    {catalog_id_of_text("itfo_plants_duskbell"), "itfo_plants_duskbell", u"ItFo_Plants_Duskbell", kConsumablePlant, 1, 0, kNoEffect, kNoEffect},
    {catalog_id_of_text("itfo_plants_flameberry_01"), "itfo_plants_flameberry_01", u"ItFo_Plants_Flameberry_01", kConsumablePlant, 1, 0, kNoEffect, kNoEffect},
    {catalog_id_of_text("itfo_plants_herb_01"), "itfo_plants_herb_01", u"ItFo_Plants_Herb_01", kConsumablePlant, 1, 0, kNoEffect, kNoEffect},
    {catalog_id_of_text("itfo_plants_herb_02"), "itfo_plants_herb_02", u"ItFo_Plants_Herb_02", kConsumablePlant, 1, 0, kNoEffect, kNoEffect},
    {catalog_id_of_text("itfo_plants_herb_03"), "itfo_plants_herb_03", u"ItFo_Plants_Herb_03", kConsumablePlant, 1, 0, kNoEffect, kNoEffect},
    {catalog_id_of_text("itfo_plants_lobelia"), "itfo_plants_lobelia", u"ItFo_Plants_Lobelia", kConsumablePlant, 1, 0, kNoEffect, kNoEffect},
    {catalog_id_of_text("itfo_plants_mistcap"), "itfo_plants_mistcap", u"ItFo_Plants_Mistcap", kConsumablePlant, 1, 0, kNoEffect, kNoEffect},
    {catalog_id_of_text("itfo_plants_mountainmoss_01"), "itfo_plants_mountainmoss_01", u"ItFo_Plants_Mountainmoss_01", kConsumablePlant, 1, 0, kNoEffect, kNoEffect},
    {catalog_id_of_text("itfo_plants_mountainmoss_02"), "itfo_plants_mountainmoss_02", u"ItFo_Plants_Mountainmoss_02", kConsumablePlant, 1, 0, kNoEffect, kNoEffect},
    {catalog_id_of_text("itfo_plants_mushroom_01"), "itfo_plants_mushroom_01", u"ItFo_Plants_Mushroom_01", kConsumablePlant, 1, 0, kNoEffect, kNoEffect},
    {catalog_id_of_text("itfo_plants_mushroom_02"), "itfo_plants_mushroom_02", u"ItFo_Plants_Mushroom_02", kConsumablePlant, 1, 0, kNoEffect, kNoEffect},
    {catalog_id_of_text("itfo_plants_nightshadow_01"), "itfo_plants_nightshadow_01", u"ItFo_Plants_Nightshadow_01", kConsumablePlant, 1, 0, kNoEffect, kNoEffect},
    {catalog_id_of_text("itfo_plants_nightshadow_02"), "itfo_plants_nightshadow_02", u"ItFo_Plants_Nightshadow_02", kConsumablePlant, 1, 0, kNoEffect, kNoEffect},
    {catalog_id_of_text("itfo_plants_orcherb_01"), "itfo_plants_orcherb_01", u"ItFo_Plants_Orcherb_01", kConsumablePlant, 1, 0, kNoEffect, kNoEffect},
    {catalog_id_of_text("itfo_plants_orcherb_02"), "itfo_plants_orcherb_02", u"ItFo_Plants_Orcherb_02", kConsumablePlant, 1, 0, kNoEffect, kNoEffect},
    {catalog_id_of_text("itfo_plants_orcspore"), "itfo_plants_orcspore", u"ItFo_Plants_OrcSpore", kConsumablePlant, 0, 4, kNoEffect, kNoEffect},
    {catalog_id_of_text("itfo_plants_ravenherb_01"), "itfo_plants_ravenherb_01", u"ItFo_Plants_Ravenherb_01", kConsumablePlant, 1, 0, kNoEffect, kNoEffect},
    {catalog_id_of_text("itfo_plants_ravenherb_02"), "itfo_plants_ravenherb_02", u"ItFo_Plants_Ravenherb_02", kConsumablePlant, 1, 0, kNoEffect, kNoEffect},
    {catalog_id_of_text("itfo_plants_seraphis_01"), "itfo_plants_seraphis_01", u"ItFo_Plants_Seraphis_01", kConsumablePlant, 1, 0, kNoEffect, kNoEffect},
    {catalog_id_of_text("itfo_plants_siren"), "itfo_plants_siren", u"ItFo_Plants_Siren", kConsumablePlant, 1, 0, kNoEffect, kNoEffect},
    {catalog_id_of_text("itfo_plants_stoneroot_01"), "itfo_plants_stoneroot_01", u"ItFo_Plants_Stoneroot_01", kConsumablePlant, 1, 0, kNoEffect, kNoEffect},
    {catalog_id_of_text("itfo_plants_stoneroot_02"), "itfo_plants_stoneroot_02", u"ItFo_Plants_Stoneroot_02", kConsumablePlant, 1, 0, kNoEffect, kNoEffect},
    {catalog_id_of_text("itfo_plants_trollbane"), "itfo_plants_trollbane", u"ItFo_Plants_Trollbane", kConsumablePlant, 1, 0, kNoEffect, kNoEffect},
    {catalog_id_of_text("itfo_plants_velayis_01"), "itfo_plants_velayis_01", u"ItFo_Plants_Velayis_01", kConsumablePlant, 1, 0, kNoEffect, kNoEffect},
    {catalog_id_of_text("itfo_plants_widow"), "itfo_plants_widow", u"ItFo_Plants_Widow", kConsumablePlant, 1, 0, kNoEffect, kNoEffect},
    {catalog_id_of_text("itfo_potato"), "itfo_potato", u"ItFo_Potato", kConsumableFood, 1, 0, kNoEffect, kNoEffect},
    {catalog_id_of_text("itfo_potion_beer"), "itfo_potion_beer", u"ItFo_Potion_Beer", kConsumableDrink, 1, 0, kNoEffect, kNoEffect},
    {catalog_id_of_text("itfo_potion_booze"), "itfo_potion_booze", u"ItFo_Potion_Booze", kConsumableDrink, 1, 0, kNoEffect, kNoEffect},
    {catalog_id_of_text("itfo_potion_dex_01"), "itfo_potion_dex_01", u"ItFo_Potion_Dex_01", kConsumablePotion, 1, 0, kNoEffect, kNoEffect},
    {catalog_id_of_text("itfo_potion_dex_02"), "itfo_potion_dex_02", u"ItFo_Potion_Dex_02", kConsumablePotion, 1, 0, kNoEffect, kNoEffect},
    {catalog_id_of_text("itfo_potion_dex_03"), "itfo_potion_dex_03", u"ItFo_Potion_Dex_03", kConsumablePotion, 1, 0, kNoEffect, kNoEffect},
    {catalog_id_of_text("itfo_potion_haste_01"), "itfo_potion_haste_01", u"ItFo_Potion_Haste_01", kConsumablePotion, 0, 4, kNoEffect, kNoEffect},
    {catalog_id_of_text("itfo_potion_haste_02"), "itfo_potion_haste_02", u"ItFo_Potion_Haste_02", kConsumablePotion, 0, 4, kNoEffect, kNoEffect},
    {catalog_id_of_text("itfo_potion_haste_03"), "itfo_potion_haste_03", u"ItFo_Potion_Haste_03", kConsumablePotion, 0, 4, kNoEffect, kNoEffect},
    {catalog_id_of_text("itfo_potion_health_01"), "itfo_potion_health_01", u"ItFo_Potion_Health_01", kConsumablePotion, 1, 0, kNoEffect, kNoEffect},
    {catalog_id_of_text("itfo_potion_health_02"), "itfo_potion_health_02", u"ItFo_Potion_Health_02", kConsumablePotion, 1, 0, kNoEffect, kNoEffect},
    {catalog_id_of_text("itfo_potion_health_03"), "itfo_potion_health_03", u"ItFo_Potion_Health_03", kConsumablePotion, 1, 0, kNoEffect, kNoEffect},
    {catalog_id_of_text("itfo_potion_health_perma_01"), "itfo_potion_health_perma_01", u"ItFo_Potion_Health_Perma_01", kConsumablePotion, 1, 0, kNoEffect, kNoEffect},
    {catalog_id_of_text("itfo_potion_health_perma_02"), "itfo_potion_health_perma_02", u"ItFo_Potion_Health_Perma_02", kConsumablePotion, 1, 0, kNoEffect, kNoEffect},
    {catalog_id_of_text("itfo_potion_health_perma_03"), "itfo_potion_health_perma_03", u"ItFo_Potion_Health_Perma_03", kConsumablePotion, 1, 0, kNoEffect, kNoEffect},
    {catalog_id_of_text("itfo_potion_health_quick"), "itfo_potion_health_quick", u"ItFo_Potion_Health_Quick", kConsumablePotion, 1, 0, kNoEffect, kNoEffect},
    {catalog_id_of_text("itfo_potion_mana_01"), "itfo_potion_mana_01", u"ItFo_Potion_Mana_01", kConsumablePotion, 1, 0, ConsumableEffect{true, 30.0f}, kNoEffect},
    {catalog_id_of_text("itfo_potion_mana_02"), "itfo_potion_mana_02", u"ItFo_Potion_Mana_02", kConsumablePotion, 1, 0, kUnquotedEffect, kNoEffect},
    {catalog_id_of_text("itfo_potion_mana_03"), "itfo_potion_mana_03", u"ItFo_Potion_Mana_03", kConsumablePotion, 1, 0, kUnquotedEffect, kNoEffect},
    {catalog_id_of_text("itfo_potion_mana_perma_01"), "itfo_potion_mana_perma_01", u"ItFo_Potion_Mana_Perma_01", kConsumablePotion, 1, 0, kNoEffect, kUnquotedEffect},
    {catalog_id_of_text("itfo_potion_mana_perma_02"), "itfo_potion_mana_perma_02", u"ItFo_Potion_Mana_Perma_02", kConsumablePotion, 1, 0, kNoEffect, kUnquotedEffect},
    {catalog_id_of_text("itfo_potion_mana_perma_03"), "itfo_potion_mana_perma_03", u"ItFo_Potion_Mana_Perma_03", kConsumablePotion, 1, 0, kNoEffect, kUnquotedEffect},
    {catalog_id_of_text("itfo_potion_master_01"), "itfo_potion_master_01", u"ItFo_Potion_Master_01", kConsumablePotion, 1, 0, kNoEffect, kNoEffect},
    {catalog_id_of_text("itfo_potion_master_02"), "itfo_potion_master_02", u"ItFo_Potion_Master_02", kConsumablePotion, 1, 0, kNoEffect, kNoEffect},
    {catalog_id_of_text("itfo_potion_orcmedicine"), "itfo_potion_orcmedicine", u"ItFo_Potion_Orcmedicine", kConsumablePotion, 1, 0, kNoEffect, kNoEffect},
    {catalog_id_of_text("itfo_potion_strength_01"), "itfo_potion_strength_01", u"ItFo_Potion_Strength_01", kConsumablePotion, 1, 0, kNoEffect, kNoEffect},
    {catalog_id_of_text("itfo_potion_strength_02"), "itfo_potion_strength_02", u"ItFo_Potion_Strength_02", kConsumablePotion, 1, 0, kNoEffect, kNoEffect},
    {catalog_id_of_text("itfo_potion_strength_03"), "itfo_potion_strength_03", u"ItFo_Potion_Strength_03", kConsumablePotion, 1, 0, kNoEffect, kNoEffect},
    {catalog_id_of_text("itfo_potion_strongbeer"), "itfo_potion_strongbeer", u"ItFo_Potion_Strongbeer", kConsumableDrink, 1, 0, kNoEffect, kNoEffect},
    {catalog_id_of_text("itfo_potion_strongbeer_magic_ee"), "itfo_potion_strongbeer_magic_ee", u"ItFo_Potion_Strongbeer_Magic_EE", kConsumablePotion, 1, 0, kNoEffect, kNoEffect},
    {catalog_id_of_text("itfo_potion_water_01"), "itfo_potion_water_01", u"ItFo_Potion_Water_01", kConsumableDrink, 1, 0, kNoEffect, kNoEffect},
    {catalog_id_of_text("itfo_potion_wine"), "itfo_potion_wine", u"ItFo_Potion_Wine", kConsumableDrink, 1, 0, kNoEffect, kNoEffect},
    {catalog_id_of_text("itfo_rice"), "itfo_rice", u"ItFo_Rice", kConsumableFood, 1, 0, kNoEffect, kNoEffect},
    {catalog_id_of_text("itfo_sausage"), "itfo_sausage", u"ItFo_Sausage", kConsumableFood, 1, 0, kNoEffect, kNoEffect},
    {catalog_id_of_text("itfo_seaforestbrew"), "itfo_seaforestbrew", u"ItFo_SeaforestBrew", kConsumableFood, 1, 0, kNoEffect, kNoEffect},
    {catalog_id_of_text("itfo_soup"), "itfo_soup", u"ItFo_Soup", kConsumableFood, 1, 0, kNoEffect, kNoEffect},
    {catalog_id_of_text("itfo_syrarecipe"), "itfo_syrarecipe", u"ItFo_SyraRecipe", kConsumableFood, 1, 0, kNoEffect, kNoEffect},
    {catalog_id_of_text("itfo_whitemeat"), "itfo_whitemeat", u"ItFo_Whitemeat", kConsumableFood, 1, 0, kNoEffect, kNoEffect},
    {catalog_id_of_text("itfo_wineberrys_01"), "itfo_wineberrys_01", u"ItFo_Wineberrys_01", kConsumableFood, 1, 0, kNoEffect, kNoEffect},
    {catalog_id_of_text("itmi_joint_01"), "itmi_joint_01", u"ItMi_Joint_01", kConsumableSmoke, 1, 0, kNoEffect, kNoEffect},
    {catalog_id_of_text("itmi_joint_02"), "itmi_joint_02", u"ItMi_Joint_02", kConsumableSmoke, 1, 0, kNoEffect, kNoEffect},
    {catalog_id_of_text("itmi_joint_03"), "itmi_joint_03", u"ItMi_Joint_03", kConsumableSmoke, 1, 0, kNoEffect, kNoEffect},
    {catalog_id_of_text("itmi_plants_swampherb_01"), "itmi_plants_swampherb_01", u"ItMi_Plants_Swampherb_01", kConsumablePlant, 1, 0, kNoEffect, kNoEffect},
    {catalog_id_of_text("itmi_specialjoint"), "itmi_specialjoint", u"ItMi_Specialjoint", kConsumableSmoke, 0, 4, kNoEffect, kNoEffect},
};
// Runs parallel to kConsumables, with the same text ids in the same order, so one catalog id finds
// both the definition and the visual. The lookup compares ids and not positions, so the order is
// not relied on, but a consumable added above without a row here gets a null visual.
constexpr ConsumablePropVisual kConsumablePropVisuals[] = {
    {catalog_id_of_text("itfo_apple"), "itfo_apple", u"/Game/Assets/Items/Food/SM_ItFo_Apple.SM_ItFo_Apple"},
    {catalog_id_of_text("itfo_cabbage"), "itfo_cabbage", u""},
    {catalog_id_of_text("itfo_carrot"), "itfo_carrot", u""},
    {catalog_id_of_text("itfo_cheese"), "itfo_cheese", u""},
    {catalog_id_of_text("itfo_crawlersoup"), "itfo_crawlersoup", u""},
    {catalog_id_of_text("itfo_dragonsbreathstew"), "itfo_dragonsbreathstew", u""},
    {catalog_id_of_text("itfo_grilledscavenger"), "itfo_grilledscavenger", u""},
    {catalog_id_of_text("itfo_lemon"), "itfo_lemon", u""},
    {catalog_id_of_text("itfo_loaf"), "itfo_loaf", u""},
    {catalog_id_of_text("itfo_meatbugragout"), "itfo_meatbugragout", u""},
    {catalog_id_of_text("itfo_meatbugsauteed"), "itfo_meatbugsauteed", u""},
    {catalog_id_of_text("itfo_mushroomstew"), "itfo_mushroomstew", u""},
    {catalog_id_of_text("itfo_mutton_01"), "itfo_mutton_01", u""},
    {catalog_id_of_text("itfo_mutton_02"), "itfo_mutton_02", u""},
    {catalog_id_of_text("itfo_muttonraw"), "itfo_muttonraw", u""},
    {catalog_id_of_text("itfo_onion"), "itfo_onion", u""},
    {catalog_id_of_text("itfo_ottostew"), "itfo_ottostew", u""},
    {catalog_id_of_text("itfo_pear"), "itfo_pear", u""},
    {catalog_id_of_text("itfo_plants_berrys_01"), "itfo_plants_berrys_01", u""},
    {catalog_id_of_text("itfo_plants_bloodwood_01"), "itfo_plants_bloodwood_01", u""},
    {catalog_id_of_text("itfo_plants_coral"), "itfo_plants_coral", u""},
    {catalog_id_of_text("itfo_plants_darkshade"), "itfo_plants_darkshade", u""},
    {catalog_id_of_text("itfo_plants_dewleaf"), "itfo_plants_dewleaf", u""},
    {catalog_id_of_text("itfo_plants_duskbell"), "itfo_plants_duskbell", u""},
    {catalog_id_of_text("itfo_plants_flameberry_01"), "itfo_plants_flameberry_01", u""},
    {catalog_id_of_text("itfo_plants_herb_01"), "itfo_plants_herb_01", u""},
    {catalog_id_of_text("itfo_plants_herb_02"), "itfo_plants_herb_02", u""},
    {catalog_id_of_text("itfo_plants_herb_03"), "itfo_plants_herb_03", u""},
    {catalog_id_of_text("itfo_plants_lobelia"), "itfo_plants_lobelia", u""},
    {catalog_id_of_text("itfo_plants_mistcap"), "itfo_plants_mistcap", u""},
    {catalog_id_of_text("itfo_plants_mountainmoss_01"), "itfo_plants_mountainmoss_01", u""},
    {catalog_id_of_text("itfo_plants_mountainmoss_02"), "itfo_plants_mountainmoss_02", u""},
    {catalog_id_of_text("itfo_plants_mushroom_01"), "itfo_plants_mushroom_01", u""},
    {catalog_id_of_text("itfo_plants_mushroom_02"), "itfo_plants_mushroom_02", u""},
    {catalog_id_of_text("itfo_plants_nightshadow_01"), "itfo_plants_nightshadow_01", u""},
    {catalog_id_of_text("itfo_plants_nightshadow_02"), "itfo_plants_nightshadow_02", u""},
    {catalog_id_of_text("itfo_plants_orcherb_01"), "itfo_plants_orcherb_01", u""},
    {catalog_id_of_text("itfo_plants_orcherb_02"), "itfo_plants_orcherb_02", u""},
    {catalog_id_of_text("itfo_plants_orcspore"), "itfo_plants_orcspore", u""},
    {catalog_id_of_text("itfo_plants_ravenherb_01"), "itfo_plants_ravenherb_01", u""},
    {catalog_id_of_text("itfo_plants_ravenherb_02"), "itfo_plants_ravenherb_02", u""},
    {catalog_id_of_text("itfo_plants_seraphis_01"), "itfo_plants_seraphis_01", u""},
    {catalog_id_of_text("itfo_plants_siren"), "itfo_plants_siren", u""},
    {catalog_id_of_text("itfo_plants_stoneroot_01"), "itfo_plants_stoneroot_01", u""},
    {catalog_id_of_text("itfo_plants_stoneroot_02"), "itfo_plants_stoneroot_02", u""},
    {catalog_id_of_text("itfo_plants_trollbane"), "itfo_plants_trollbane", u""},
    {catalog_id_of_text("itfo_plants_velayis_01"), "itfo_plants_velayis_01", u""},
    {catalog_id_of_text("itfo_plants_widow"), "itfo_plants_widow", u""},
    {catalog_id_of_text("itfo_potato"), "itfo_potato", u""},
    {catalog_id_of_text("itfo_potion_beer"), "itfo_potion_beer", u""},
    {catalog_id_of_text("itfo_potion_booze"), "itfo_potion_booze", u""},
    {catalog_id_of_text("itfo_potion_dex_01"), "itfo_potion_dex_01", u""},
    {catalog_id_of_text("itfo_potion_dex_02"), "itfo_potion_dex_02", u""},
    {catalog_id_of_text("itfo_potion_dex_03"), "itfo_potion_dex_03", u""},
    {catalog_id_of_text("itfo_potion_haste_01"), "itfo_potion_haste_01", u""},
    {catalog_id_of_text("itfo_potion_haste_02"), "itfo_potion_haste_02", u""},
    {catalog_id_of_text("itfo_potion_haste_03"), "itfo_potion_haste_03", u""},
    {catalog_id_of_text("itfo_potion_health_01"), "itfo_potion_health_01", u""},
    {catalog_id_of_text("itfo_potion_health_02"), "itfo_potion_health_02", u""},
    {catalog_id_of_text("itfo_potion_health_03"), "itfo_potion_health_03", u""},
    {catalog_id_of_text("itfo_potion_health_perma_01"), "itfo_potion_health_perma_01", u""},
    {catalog_id_of_text("itfo_potion_health_perma_02"), "itfo_potion_health_perma_02", u""},
    {catalog_id_of_text("itfo_potion_health_perma_03"), "itfo_potion_health_perma_03", u""},
    {catalog_id_of_text("itfo_potion_health_quick"), "itfo_potion_health_quick", u""},
    {catalog_id_of_text("itfo_potion_mana_01"), "itfo_potion_mana_01", u""},
    {catalog_id_of_text("itfo_potion_mana_02"), "itfo_potion_mana_02", u""},
    {catalog_id_of_text("itfo_potion_mana_03"), "itfo_potion_mana_03", u""},
    {catalog_id_of_text("itfo_potion_mana_perma_01"), "itfo_potion_mana_perma_01", u""},
    {catalog_id_of_text("itfo_potion_mana_perma_02"), "itfo_potion_mana_perma_02", u""},
    {catalog_id_of_text("itfo_potion_mana_perma_03"), "itfo_potion_mana_perma_03", u""},
    {catalog_id_of_text("itfo_potion_master_01"), "itfo_potion_master_01", u""},
    {catalog_id_of_text("itfo_potion_master_02"), "itfo_potion_master_02", u""},
    {catalog_id_of_text("itfo_potion_orcmedicine"), "itfo_potion_orcmedicine", u""},
    {catalog_id_of_text("itfo_potion_strength_01"), "itfo_potion_strength_01", u""},
    {catalog_id_of_text("itfo_potion_strength_02"), "itfo_potion_strength_02", u""},
    {catalog_id_of_text("itfo_potion_strength_03"), "itfo_potion_strength_03", u""},
    {catalog_id_of_text("itfo_potion_strongbeer"), "itfo_potion_strongbeer", u""},
    {catalog_id_of_text("itfo_potion_strongbeer_magic_ee"), "itfo_potion_strongbeer_magic_ee", u""},
    {catalog_id_of_text("itfo_potion_water_01"), "itfo_potion_water_01", u""},
    {catalog_id_of_text("itfo_potion_wine"), "itfo_potion_wine", u""},
    {catalog_id_of_text("itfo_rice"), "itfo_rice", u""},
    {catalog_id_of_text("itfo_sausage"), "itfo_sausage", u""},
    {catalog_id_of_text("itfo_seaforestbrew"), "itfo_seaforestbrew", u""},
    {catalog_id_of_text("itfo_soup"), "itfo_soup", u""},
    {catalog_id_of_text("itfo_syrarecipe"), "itfo_syrarecipe", u""},
    {catalog_id_of_text("itfo_whitemeat"), "itfo_whitemeat", u""},
    {catalog_id_of_text("itfo_wineberrys_01"), "itfo_wineberrys_01", u""},
    {catalog_id_of_text("itmi_joint_01"), "itmi_joint_01", u""},
    {catalog_id_of_text("itmi_joint_02"), "itmi_joint_02", u""},
    {catalog_id_of_text("itmi_joint_03"), "itmi_joint_03", u""},
    {catalog_id_of_text("itmi_plants_swampherb_01"), "itmi_plants_swampherb_01", u""},
    {catalog_id_of_text("itmi_specialjoint"), "itmi_specialjoint", u""},
};

// Finds the row by host class name but returns the hash of that row's text id, since the two can
// differ: sld_armor matches the mercenary row and yields the id of the text mercenary. Only the
// table side is lowered, so the caller must pass a name that is already lower case; Sld_Armor as
// input matches nothing. Row can be any type with a class_name and a text_id, which is why the
// ranged table works here too.
template <typename Row>
std::uint32_t catalog_id_for_class_in(std::span<const Row> rows, RC::StringViewType lower_class_name) {
  for (const Row& row : rows) {
    // The stored name is copied into an owning string to be lowered, because the table entry is
    // constant and keeps the host's spelling for the callers that hand it back. This happens for
    // each row visited, so the search costs a string per row and suits occasional calls better
    // than per-tick ones.
    const RC::StringType lower = to_lower_wide(RC::StringType(row.class_name));
    if (lower == lower_class_name) return catalog_id_of_text(row.text_id);
  }
  // Zero stands for no match. The callers that chain several tables rely on this, because they
  // treat a zero id as false and go on to the next table.
  return 0;
}

// A catalog's rows by id, sorted once: the per-tick lookups of the remote
// passes would otherwise hash every row's text on every call. Of rows with
// the same id the first in the catalog wins, as a scan in order finds it.
template <typename Row>
class CatalogIdIndex {
 public:
  // Keeps pointers into the given rows and not copies, so the rows must outlive the index. The
  // uses in this code pass the constant tables, which meets that for the whole run. All hashing of
  // text ids is paid here, once per row.
  explicit CatalogIdIndex(std::span<const Row> rows) {
    // The final size is known, so one allocation is enough and the vector does not regrow while it
    // is filled.
    by_id_.reserve(rows.size());
    // The loop variable has to be a reference: its address is then that of the table's own
    // element. Taken by value, the stored pointers would dangle as soon as the loop step ended.
    for (const Row& row : rows) by_id_.emplace_back(catalog_id_of_text(row.text_id), &row);
    // A stable sort keeps rows with equal ids in catalog order, and the lower bound in find lands
    // on the first of them. With a plain std::sort the winner among duplicates would be
    // unspecified.
    std::stable_sort(by_id_.begin(), by_id_.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  }
  // Binary search over the sorted pairs, returning the table's own row or null when the id is not
  // present. It changes nothing, so one shared index can serve repeated calls without being
  // rebuilt.
  const Row* find(std::uint32_t catalog_id) const {
    // The comparison takes a pair on the left and a bare id on the right, so no dummy pair has to
    // be built for the search. It must order by the same key as the sort in the constructor, or
    // the search could miss rows that exist.
    const auto it = std::lower_bound(by_id_.begin(), by_id_.end(), catalog_id,
                                     [](const auto& entry, std::uint32_t id) { return entry.first < id; });
    // The lower bound is only the first id not less than the one asked for, so it may be past the
    // end or belong to another row. With ids 10 and 20, asking for 15 stops at 20 and asking for
    // 25 stops at the end; both must give null. The end test has to come first, since the end
    // iterator may not be dereferenced.
    return it != by_id_.end() && it->first == catalog_id ? it->second : nullptr;
  }

 private:
  // Sorted by id from the end of the constructor onward and not changed after that, which find
  // depends on. The row pointers are not owned.
  std::vector<std::pair<std::uint32_t, const Row*>> by_id_;
};

// Exact, case-sensitive search by text id that gives the first matching row, or null. The pointer
// refers to an element behind the span and not to a copy, so it lives as long as the table does.
template <typename Row>
const Row* row_by_text_id(std::span<const Row> rows, std::string_view text_id) {
  for (const Row& row : rows)
    if (row.text_id == text_id) return &row;
  return nullptr;
}

// Compares a narrow text with a wide one, one byte against one 16-bit unit, ignoring case for A to
// Z only. That is enough for the class names in the tables, which are plain ASCII. A multi-byte
// UTF-8 character in the narrow text is not decoded, so it does not match its wide form.
bool ascii_iequal_narrow_wide(std::string_view narrow, RC::StringViewType wide) {
  // Unequal lengths cannot match, and this test is also what keeps the index into the wide text in
  // range, since the loop is bounded by the narrow length alone.
  if (narrow.size() != wide.size()) return false;
  for (std::size_t i = 0; i < narrow.size(); ++i) {
    // The step through unsigned char matters where char is signed: a byte 0xE9 would otherwise be
    // sign-extended to 0xFFE9 when widened, instead of becoming 0x00E9.
    char16_t a = static_cast<unsigned char>(narrow[i]);
    char16_t b = wide[i];
    // In ASCII a lower-case letter lies 32 above its capital, so A, which is 65, becomes 97, which
    // is a. The addition is carried out as int, hence the cast back. Digits and underscores fall
    // outside the range and are compared as they are.
    if (a >= u'A' && a <= u'Z') a = static_cast<char16_t>(a + 32);
    if (b >= u'A' && b <= u'Z') b = static_cast<char16_t>(b + 32);
    if (a != b) return false;
  }
  return true;
}

// The known item classes of the host game that this catalog carries: every
// class name of the armor, melee (with the torch), ranged, rune and
// consumable tables. The host's further names are not carried here.
template <typename Row>
RC::StringViewType known_class_in(std::span<const Row> rows, std::string_view text_id) {
  // Here the text is matched against the class column and not the text id column. The result is
  // the table's own spelling, so itmw_1h_axe_01 comes back as ItMw_1H_Axe_01, with the capitals
  // the host uses.
  for (const Row& row : rows)
    if (ascii_iequal_narrow_wide(text_id, row.class_name)) return row.class_name;
  // An empty view is the sign for no match. It cannot be confused with a hit, because the class
  // names in the tables are not empty.
  return {};
}

// Lets a caller use a host class name, in any letter case, where a catalog text id is expected.
// For example itar_rune_light fails against armor, melee, torch and ranged, and then gives
// ItAr_Rune_Light from the rune table.
RC::StringViewType known_item_class(std::string_view text_id) {
  // The braced list is evaluated in full before the loop starts, so each table is scanned even
  // when the first one already matched. The loop then takes the first non-empty result, which
  // makes the order of the list the order of precedence. The torch entry needs the explicit empty
  // view so that its two branches, and with them all the list elements, share one type.
  for (auto found : {known_class_in(armor_catalog(), text_id), known_class_in(melee_catalog(), text_id),
                     ascii_iequal_narrow_wide(text_id, kTorchClassName) ? kTorchClassName : RC::StringViewType{},
                     known_class_in(ranged_catalog(), text_id), known_class_in(rune_catalog(), text_id),
                     known_class_in(consumable_catalog(), text_id)})
    if (!found.empty()) return found;
  // Reached when none of the listed tables knows the text, and passed on unchanged by
  // class_name_for_catalog_id as its own no-match result.
  return {};
}

}  // namespace

// These accessors turn the constant arrays into spans that carry their length, so callers and the
// search templates need no separate count. Nothing is copied and the views stay valid for the
// whole run. The span's element type is also what the templates deduce their row type from, so a
// table with a different row struct picks its own instantiation without help at the call.
std::span<const ItemCatalogRow> rune_catalog() { return kRunes; }
std::span<const ItemCatalogRow> armor_catalog() { return kArmors; }
std::span<const ItemCatalogRow> melee_catalog() { return kMeleeWeapons; }
std::span<const ItemCatalogRow> ammo_catalog() { return kAmmunition; }
std::span<const RangedWeaponRow> ranged_catalog() { return kRangedWeapons; }
std::span<const SpellDefinition> spell_catalog() { return kSpells; }
std::span<const ConsumableDefinition> consumable_catalog() { return kConsumables; }
std::span<const ConsumablePropVisual> consumable_prop_visuals() { return kConsumablePropVisuals; }

// The per-catalog forms let a caller accept items of one category alone: an armor class passed to
// the rune lookup gives 0, even though catalog_id_for_class would find it. They share the
// lower-case precondition of catalog_id_for_class_in.
std::uint32_t rune_catalog_id_for_class(RC::StringViewType lower_class_name) {
  return catalog_id_for_class_in(rune_catalog(), lower_class_name);
}
std::uint32_t armor_catalog_id_for_class(RC::StringViewType lower_class_name) {
  return catalog_id_for_class_in(armor_catalog(), lower_class_name);
}
std::uint32_t melee_catalog_id_for_class(RC::StringViewType lower_class_name) {
  return catalog_id_for_class_in(melee_catalog(), lower_class_name);
}
std::uint32_t ammo_catalog_id_for_class(RC::StringViewType lower_class_name) {
  return catalog_id_for_class_in(ammo_catalog(), lower_class_name);
}
// The ranged rows are a different struct from the other weapon tables, but the shared search reads
// only their class name and text id, so both give ids made in the same way.
std::uint32_t ranged_catalog_id_for_class(RC::StringViewType lower_class_name) {
  return catalog_id_for_class_in(ranged_catalog(), lower_class_name);
}

// Tries the tables one after another and returns the first non-zero id. Consumables are not
// searched here, so the class name of a food or potion gives 0; their ids are stored in their own
// rows. The input must be lower case already, both for the table searches and for the torch test.
std::uint32_t catalog_id_for_class(RC::StringViewType lower_class_name) {
  if (auto id = rune_catalog_id_for_class(lower_class_name)) return id;
  if (auto id = armor_catalog_id_for_class(lower_class_name)) return id;
  if (auto id = melee_catalog_id_for_class(lower_class_name)) return id;
  // The torch is not a row of the melee table, so it needs a test of its own. The literal is
  // written in lower case because it is compared directly, without the lowering that table names
  // go through.
  if (lower_class_name == u"itmw_1h_torch") return kTorchCatalogId;
  if (auto id = ammo_catalog_id_for_class(lower_class_name)) return id;
  // As the last table, its result is returned as it is, so a 0 from here is the answer for a class
  // that none of the searches know.
  return ranged_catalog_id_for_class(lower_class_name);
}

// Despite its name this takes the text id and not the numeric one. The short ids are tried first
// by exact match, so mercenary gives Sld_Armor from the armor table. Text that is no short id
// falls through to the class-name match at the end.
RC::StringViewType class_name_for_catalog_id(std::string_view text_id) {
  if (auto row = row_by_text_id(rune_catalog(), text_id)) return row->class_name;
  if (auto row = row_by_text_id(armor_catalog(), text_id)) return row->class_name;
  if (auto row = row_by_text_id(melee_catalog(), text_id)) return row->class_name;
  // Sits between the melee and ammunition tables as in catalog_id_for_class, because the torch is
  // kept as a pair of constants and no table search would find it.
  if (text_id == kTorchTextId) return kTorchClassName;
  if (auto row = row_by_text_id(ammo_catalog(), text_id)) return row->class_name;
  if (auto row = row_by_text_id(ranged_catalog(), text_id)) return row->class_name;
  // Covers two cases: a class name given in place of a short id, such as sld_armor, and the
  // consumables, which have no exact search above. For itfo_apple this is the step that finds
  // ItFo_Apple. Unknown text ends here as an empty view, so callers should test for that before
  // using the name.
  return known_item_class(text_id);
}

// Gives the whole row where the caller needs more than the class name. Only the short text id is
// accepted here, in exact case, with none of the class-name fallback of class_name_for_catalog_id;
// an unknown id gives null.
const ItemCatalogRow* armor_row_by_id(std::string_view text_id) { return row_by_text_id(armor_catalog(), text_id); }
const RangedWeaponRow* ranged_row_by_id(std::string_view text_id) { return row_by_text_id(ranged_catalog(), text_id); }
// Resolves the numeric id back to its row, from which the text id and class can be read. The torch
// is not in the table, so its id is not resolved here, and callers that can receive it have to
// test for kTorchCatalogId themselves, as weapon_kind_for_catalog_id does.
const ItemCatalogRow* melee_row_by_catalog_id(std::uint32_t catalog_id) {
  // A function-local static is built on the first call, and C++ guarantees that concurrent first
  // calls build it once. Later calls skip the hashing of the 103 rows and need only about seven
  // comparisons.
  static const CatalogIdIndex<ItemCatalogRow> index(melee_catalog());
  return index.find(catalog_id);
}
// Keeps an index of its own, apart from the melee one, because the row type differs. Each index is
// built only when its function is first called.
const RangedWeaponRow* ranged_row_by_catalog_id(std::uint32_t catalog_id) {
  static const CatalogIdIndex<RangedWeaponRow> index(ranged_catalog());
  return index.find(catalog_id);
}

// Sorts an id into a weapon kind by testing the torch, then the ranged, melee and rune tables. The
// first hit decides. The melee kinds are worked out from the text id, while the ranged ones come
// from the row's crossbow flag.
std::uint8_t weapon_kind_for_catalog_id(std::uint32_t catalog_id) {
  // The torch counts as a one-handed mace. It is tested first because it is in none of the tables
  // below and would otherwise end up as kWeaponNone.
  if (catalog_id == kTorchCatalogId) return kWeaponOneHandedMace;
  if (auto ranged = ranged_row_by_catalog_id(catalog_id)) return ranged->crossbow ? kWeaponCrossbow : kWeaponBow;
  if (auto melee = melee_row_by_catalog_id(catalog_id)) {
    // The kind is computed as an offset from the one-handed sword, which relies on the kind
    // constants being consecutive in the order one-handed sword, two-handed sword, one-handed axe,
    // two-handed axe, one-handed mace, two-handed mace. Inserting or moving one of those constants
    // would shift the results without a compile error.
    std::uint8_t kind = kWeaponOneHandedSword;
    // Adds 1 for two hands. So 2h_sword_01 gives base plus 1, and 2h_axe_gorn gives base plus 1
    // plus 2, which is 3. Ids starting with 1h_ or smith_ add nothing here.
    if (melee->text_id.starts_with("2h_")) kind += 1;
    // The word is searched anywhere in the id, not only after the prefix, so a new id must not
    // contain axe or mace by chance. Axe is tested first and the else keeps the offsets exclusive;
    // adding both 2 and 4 would leave the range of melee kinds.
    if (melee->text_id.find("axe") != std::string_view::npos) {
      kind += 2;
    } else if (melee->text_id.find("mace") != std::string_view::npos) {
      // For 1h_mace_01 the result is base plus 4. An id with neither word keeps the sword base,
      // which also covers names such as 1h_sword_scythe_01.
      kind += 4;
    }
    return kind;
  }
  // Only the presence of the id matters here, as the rune kind does not depend on which rune it
  // is. The index is built when an id first gets past the torch, ranged and melee tests.
  static const CatalogIdIndex<ItemCatalogRow> runes(rune_catalog());
  if (runes.find(catalog_id) != nullptr) return kWeaponRune;
  // The armor, ammunition and consumable tables are not consulted, so their items count as no
  // weapon, as does an id that is not known at all.
  return kWeaponNone;
}

// Uses the id as a position, so no search is needed: id 5 reads kSpells[4], the fire_ball row.
// This holds only while the rows stay in id order without gaps, so a new spell has to be appended
// with the next number.
const SpellDefinition* spell_definition_by_id(std::uint16_t spell_id) {
  // Zero must be refused before the subtraction below, since 0 - 1 would index in front of the
  // array. The upper limit follows the table size: with 27 rows, 27 is the last accepted id and 28
  // gives null.
  if (spell_id == 0 || spell_id > std::size(kSpells)) return nullptr;
  const SpellDefinition& row = kSpells[spell_id - 1];
  // Checks the row against the id that was asked for. If the table were reordered or a row left
  // out, the displaced ids would give null here instead of another spell's data.
  return row.spell_id == spell_id ? &row : nullptr;
}

// True when at least one bit of the mask is set, not only when all of them are. With the flags
// 0x0007 of fire_ball a mask of 0x0006 succeeds, and so does 0x000C, which shares only the bit
// 0x0004. A mask of 0 gives false for each spell.
bool spell_has_flag(const SpellDefinition& spell, std::uint16_t mask) { return (spell.flags & mask) != 0; }

// Takes the id and not a row, so callers can test a raw spell id without looking it up first. An
// id outside the table gives false, the same answer as for a spell without the flag; where the
// difference matters, call spell_definition_by_id.
bool spell_is_flag0(std::uint16_t spell_id) {
  const auto* spell = spell_definition_by_id(spell_id);
  // The null test has to stand on the left: the && then skips the flag test for an unknown id, so
  // the null pointer is not dereferenced to form the reference.
  return spell && spell_has_flag(*spell, kSpellFlagPresentation);
}

// Works as spell_is_flag0 does, with kSpellFlagPersistent as the mask, and also answers false for
// an unknown id.
bool spell_is_flag8(std::uint16_t spell_id) {
  const auto* spell = spell_definition_by_id(spell_id);
  return spell && spell_has_flag(*spell, kSpellFlagPersistent);
}

// Plain scan in table order, without a sorted index. The ids are already stored in the rows as
// compile-time values, so each step is one integer comparison and no text is hashed. It gives the
// table's own row, or null for an id that is not a consumable, so the result has to be tested
// before use.
const ConsumableDefinition* consumable_definition_by_id(std::uint32_t catalog_id) {
  for (const auto& row : kConsumables)
    if (row.catalog_id == catalog_id) return &row;
  return nullptr;
}

// Takes the same catalog id as consumable_definition_by_id, so a caller holding one id can fetch
// both rows independently. Null means only that the table has no row for the id. The path in a row
// that is found is handed over as stored, without a check that the asset exists or is loaded.
const ConsumablePropVisual* consumable_prop_visual_by_id(std::uint32_t catalog_id) {
  for (const auto& row : kConsumablePropVisuals)
    if (row.catalog_id == catalog_id) return &row;
  return nullptr;
}

}  // namespace Brask
