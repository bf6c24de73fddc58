// Catalog ids of live items, the weapon's base damage, and the consumable
// evidence of the carry slots, attached visuals and inventory screens.
#include <cmath>
#include <cstring>

#include "native/core/kvo_native_mod.h"
#include "native/engine/engine_guard.h"
#include "native/engine/item_catalog.h"
#include "native/engine/property_access.h"
#include "native/engine/reflection_call.h"
#include "native/engine/shared_helpers.h"

namespace Brask {
namespace {

using RC::Unreal::FArrayProperty;
using RC::Unreal::FMapProperty;
using RC::Unreal::FProperty;
using RC::Unreal::FScriptArray;
using RC::Unreal::FScriptMap;
using RC::Unreal::FStructProperty;

// The exact rule on a class: only non-blueprint script classes.
std::uint32_t exact_class_id(UObject* cls) {
  const RC::StringType name = to_lower_wide(cls->GetName());
  const RC::StringType full = to_lower_wide(cls->GetFullName());
  if (full.find(u"/script/angelscript.") == RC::StringType::npos) return 0;
  if (name.size() >= 2 && name.ends_with(u"_c")) return 0;
  return find_exact_catalog_class(name);
}

template <typename T>
std::optional<T> struct_member(const std::uint8_t* base, RC::Unreal::UStruct* s, const char16_t* name) {
  FProperty* p = s->GetPropertyByNameInChain(name);
  if (p == nullptr || p->GetSize() != static_cast<RC::Unreal::int32>(sizeof(T)) || p->GetOffset_Internal() < 0 ||
      p->GetOffset_Internal() + p->GetSize() > s->GetPropertiesSize())
    return std::nullopt;
  T v;
  std::memcpy(&v, base + p->GetOffset_Internal(), sizeof v);
  return v;
}

}  // namespace

std::uint32_t item_catalog_id(UObject* object) {
  if (!is_live_object(object)) return 0;
  return EngineGuard::catching<std::uint32_t>(0, [&]() -> std::uint32_t {
    if (object->IsA(RC::Unreal::UClass::StaticClass())) return exact_class_id(object);
    if (UObject* cls = object->GetClassPrivate(); is_live_object(cls))
      if (const std::uint32_t id = exact_class_id(cls)) return id;
    return longest_catalog_match(to_lower_wide(object->GetFullName()));
  });
}

std::uint32_t KvoNativeMod::item_catalog_id_of(RC::Unreal::UObject* object) { return item_catalog_id(object); }

float read_weapon_damage_base(UObject* weapon) {
  if (!is_live_object(weapon)) return 0;
  return EngineGuard::catching(0.0F, [&] {
    auto leaf = resolve_property_leaf(weapon, u"m_DamageBase");
    auto* map_prop = leaf ? RC::Unreal::CastField<FMapProperty>(leaf->property) : nullptr;
    if (map_prop == nullptr || map_prop->GetValueProp() == nullptr || map_prop->GetValueProp()->GetSize() != 4) return 0.0F;
    auto* map = reinterpret_cast<FScriptMap*>(leaf->value);
    const auto& layout = map_prop->GetMapLayout();
    if (map->Num() > 64 || map->Pairs.Elements.GetMaxIndex() > 256) return 0.0F;
    float sum = 0;
    for (int i = 0; i < map->Pairs.Elements.GetMaxIndex(); ++i) {
      if (!map->Pairs.Elements.IsValidIndex(i)) continue;
      const auto* pair = static_cast<const std::uint8_t*>(map->Pairs.Elements.GetData(i, layout.SetLayout.SparseArrayLayout));
      float v;
      std::memcpy(&v, pair + layout.ValueOffset, 4);
      if (std::isfinite(v) && v > 0) sum += v;
    }
    return std::fmin(std::fmax(sum, 0.0F), 10000.0F);
  });
}

std::optional<SlotItemEvidence> read_filtered_inventory_item(UObject* widget, std::int32_t position,
                                                             std::uint8_t required_type, std::uint8_t wanted_kind,
                                                             RC::StringViewType label) {
  if (!is_live_object(widget) || position < 0) return std::nullopt;
  return EngineGuard::catching<std::optional<SlotItemEvidence>>(std::nullopt, [&]() -> std::optional<SlotItemEvidence> {
    auto leaf = resolve_property_leaf(widget, u"FilteredInventory");
    auto* array_prop = leaf ? RC::Unreal::CastField<FArrayProperty>(leaf->property) : nullptr;
    auto* inner = array_prop ? RC::Unreal::CastField<FStructProperty>(array_prop->GetInner()) : nullptr;
    if (inner == nullptr) return std::nullopt;
    auto* entry_struct = inner->GetStruct();
    const auto* array = reinterpret_cast<const FScriptArray*>(leaf->value);
    if (array->ArrayNum < 1 || array->ArrayNum > 8192 || array->Data == nullptr) return std::nullopt;
    // A stale selection can point past the list: no answer rather than a read beyond it.
    if (position >= array->ArrayNum) return std::nullopt;
    const auto* entry = static_cast<const std::uint8_t*>(array->Data) + static_cast<std::size_t>(position) * inner->GetSize();
    const auto type = struct_member<std::uint8_t>(entry, entry_struct, u"m_InventoryType");
    auto* slot_prop = RC::Unreal::CastField<FStructProperty>(entry_struct->GetPropertyByNameInChain(u"m_SlotData"));
    if (!type || slot_prop == nullptr) return std::nullopt;
    const auto* slot = entry + slot_prop->GetOffset_Internal();
    auto* definition_prop =
        RC::Unreal::CastField<RC::Unreal::FClassProperty>(slot_prop->GetStruct()->GetPropertyByNameInChain(u"m_ItemDefinition"));
    const auto count = struct_member<std::int32_t>(slot, slot_prop->GetStruct(), u"m_ItemCount");
    if (definition_prop == nullptr || !count) return std::nullopt;
    if (*type < 1 || *type > 14 || (required_type != 255 && *type != required_type) || *count <= 0) return std::nullopt;
    UObject* definition = nullptr;
    std::memcpy(&definition, slot + definition_prop->GetOffset_Internal(), sizeof definition);
    if (!is_live_object(definition)) return std::nullopt;
    const std::uint32_t id = item_catalog_id(definition);
    if (id == 0 || !qualifies_as_consumable(id, wanted_kind)) return std::nullopt;
    return SlotItemEvidence{id, 0, *type, label};
  });
}

std::optional<SlotItemEvidence> read_quick_slot_item(UObject* entry, UObject* widget, std::uint8_t wanted_kind,
                                                     RC::StringViewType label) {
  if (!is_live_object(entry)) return std::nullopt;
  const auto empty = read_bool_property(entry, u"m_IsEmpty");
  const auto amount = read_int32_property(entry, u"m_Amount");
  const auto usable = read_bool_property(entry, u"m_CanBeUsedByPlayer");
  const auto position = read_int32_property(entry, u"m_Pos");
  const auto type = read_byte_property(entry, u"m_InventoryType");
  if (!empty || *empty != 0 || !amount || *amount < 1 || (usable && *usable == 0) || !position || *position < 0 ||
      !type || *type < 1 || *type > 14)
    return std::nullopt;
  return read_filtered_inventory_item(widget, *position, *type, wanted_kind, label);
}

}  // namespace Brask
