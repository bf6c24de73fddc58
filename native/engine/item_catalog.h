// The item catalogs the mod and the game server share: catalog ids (FNV-1a of
// a snake-case text id, part of the protocol), the host game's item class
// names, rune spells with their timing and projectile values, ranged weapons
// with their visual assets, and consumables with their effects and prop
// meshes. Constant tables, searched linearly.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "platform/ue4ss/core_types.h"

namespace Brask {

// What a character presents in its hands, as the catalogs, the packets and
// the presentation share it. Odd melee kinds are one-handed, even ones
// two-handed.
enum WeaponKind : std::uint8_t {
  kWeaponNone = 0,
  kWeaponOneHandedSword = 1,
  kWeaponTwoHandedSword = 2,
  kWeaponOneHandedAxe = 3,
  kWeaponTwoHandedAxe = 4,
  kWeaponOneHandedMace = 5,  // also the torch
  kWeaponTwoHandedMace = 6,
  kWeaponBow = 7,
  kWeaponCrossbow = 8,
  kWeaponRune = 9,  // a readied spell
};

// FNV-1a (32 bits) over the ASCII text id; 0 becomes 1.
constexpr std::uint32_t catalog_id_of_text(std::string_view text_id) {
  std::uint32_t hash = 0x811C9DC5u;
  for (const char c : text_id) {
    hash ^= static_cast<std::uint8_t>(c);
    hash *= 16777619u;
  }
  return hash == 0 ? 1u : hash;
}

inline constexpr std::string_view kTorchTextId = "itmw_1h_torch";
inline constexpr RC::StringViewType kTorchClassName = u"ItMw_1H_Torch";
inline constexpr std::uint32_t kTorchCatalogId = 0xC57E7325u;
inline constexpr std::uint32_t kPickaxeCatalogId = 0xD0924F80u;  // "2h_axe_pickaxe"
static_assert(catalog_id_of_text(kTorchTextId) == kTorchCatalogId);
static_assert(catalog_id_of_text("2h_axe_pickaxe") == kPickaxeCatalogId);

struct ItemCatalogRow {
  std::string_view text_id;
  RC::StringViewType class_name;
};

struct RangedWeaponRow {
  std::string_view text_id;
  RC::StringViewType class_name;
  RC::StringViewType visual_class_path;
  RC::StringViewType skeletal_mesh_path;
  std::uint8_t crossbow = 0;  // 1: a crossbow (kind 8), else a bow (kind 7)
};

std::span<const ItemCatalogRow> rune_catalog();
std::span<const ItemCatalogRow> armor_catalog();
std::span<const ItemCatalogRow> melee_catalog();
std::span<const ItemCatalogRow> ammo_catalog();
std::span<const RangedWeaponRow> ranged_catalog();

// Catalog id of the first row whose lower-cased class name equals the given,
// already lower-cased, class name; 0 when none.
std::uint32_t rune_catalog_id_for_class(RC::StringViewType lower_class_name);
std::uint32_t armor_catalog_id_for_class(RC::StringViewType lower_class_name);
std::uint32_t melee_catalog_id_for_class(RC::StringViewType lower_class_name);
std::uint32_t ammo_catalog_id_for_class(RC::StringViewType lower_class_name);
std::uint32_t ranged_catalog_id_for_class(RC::StringViewType lower_class_name);
// The tables in the items authority's order: runes, armors, melee, the torch,
// ammunition, ranged weapons; 0 when none holds the class.
std::uint32_t catalog_id_for_class(RC::StringViewType lower_class_name);

// The class name of a text id: the tables compared exactly, then the known
// item classes ignoring ASCII case; empty when none.
RC::StringViewType class_name_for_catalog_id(std::string_view text_id);

const ItemCatalogRow* armor_row_by_id(std::string_view text_id);
const RangedWeaponRow* ranged_row_by_id(std::string_view text_id);
const ItemCatalogRow* melee_row_by_catalog_id(std::uint32_t catalog_id);
const RangedWeaponRow* ranged_row_by_catalog_id(std::uint32_t catalog_id);

// The weapon kind of a catalog id: the torch 5, ranged 7 or 8, melee by its
// text id ("2h_" two-handed, "axe" or else "mace" the family), runes 9.
std::uint8_t weapon_kind_for_catalog_id(std::uint32_t catalog_id);

// Spell flag bits the mod tests.
inline constexpr std::uint16_t kSpellFlagPresentation = 0x0001;  // bit 0
inline constexpr std::uint16_t kSpellFlagProjectile = 0x0002;    // bit 1
inline constexpr std::uint16_t kSpellFlagChargeable = 0x0004;    // bit 2
inline constexpr std::uint16_t kSpellFlagCastPacket = 0x0008;    // bit 3
inline constexpr std::uint16_t kSpellFlagAssist = 0x0020;        // bit 5
inline constexpr std::uint16_t kSpellFlagPersistent = 0x0100;    // bit 8

// One rune spell, row n holding spell id n. b1, b3, b4, f1..f3, t2 and t4 are
// carried as the host game has them; the mod reads none of them.
struct SpellDefinition {
  std::uint16_t spell_id = 0;
  std::string_view text_id;
  RC::StringViewType rune_class;
  std::uint8_t b1 = 0;
  std::uint8_t mode = 0;  // copied into the magic cast intent
  std::uint8_t b3 = 0;
  std::uint8_t b4 = 0;
  std::uint8_t max_charge_level = 1;  // a received charge level is clamped to 1..this
  std::uint16_t flags = 0;
  float f1 = 0, f2 = 0, f3 = 0;
  float cast_range = 0;              // engine units; 0 means 5000
  float effect_reference_size = 0;   // projectile size that gives effect scale 1
  std::uint32_t lead_time_ms = 0;
  std::uint32_t t2 = 0;
  std::uint32_t cast_duration_ms = 0;
  std::uint32_t t4 = 0;
};

std::span<const SpellDefinition> spell_catalog();
// Null for 0, above 27, or a row whose id differs.
const SpellDefinition* spell_definition_by_id(std::uint16_t spell_id);
bool spell_has_flag(const SpellDefinition& spell, std::uint16_t mask);
bool spell_is_flag0(std::uint16_t spell_id);
bool spell_is_flag8(std::uint16_t spell_id);

// Consumable kinds of the catalog.
inline constexpr std::uint8_t kConsumableFood = 1;
inline constexpr std::uint8_t kConsumablePlant = 2;
inline constexpr std::uint8_t kConsumablePotion = 3;
inline constexpr std::uint8_t kConsumableDrink = 4;
inline constexpr std::uint8_t kConsumableSmoke = 5;
// Flags of the special rows (variant 0).
inline constexpr std::uint8_t kConsumableFlagSpecial = 4;

// An effect value of which the mod reads only whether it is non-zero; the
// amount is carried where the host data is known here.
struct ConsumableEffect {
  bool non_zero = false;
  std::optional<float> amount;
};

struct ConsumableDefinition {
  std::uint32_t catalog_id = 0;
  std::string_view text_id;
  RC::StringViewType class_name;
  std::uint8_t kind = 0;
  std::uint8_t variant = 1;  // 0 on the special rows
  std::uint8_t flags = 0;
  ConsumableEffect mana_restore;   // the third effect value: mana potions
  ConsumableEffect max_mana_gain;  // the fourth: permanent mana potions
};

struct ConsumablePropVisual {
  std::uint32_t catalog_id = 0;
  std::string_view text_id;
  RC::StringViewType static_mesh_path;  // empty where the host asset is not known here
  std::array<float, 3> location{0, 0, 0};
  std::array<float, 3> rotation{0, 0, 0};  // degrees
  std::array<float, 3> scale{1, 1, 1};
};

std::span<const ConsumableDefinition> consumable_catalog();
std::span<const ConsumablePropVisual> consumable_prop_visuals();
const ConsumableDefinition* consumable_definition_by_id(std::uint32_t catalog_id);
const ConsumablePropVisual* consumable_prop_visual_by_id(std::uint32_t catalog_id);

}  // namespace Brask
