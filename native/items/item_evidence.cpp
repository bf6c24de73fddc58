// Catalog ids of live items, the weapon's base damage, and the consumable
// evidence of the carry slots, attached visuals and inventory screens.
#include <cmath>
#include <cstring>

#include "native/core/kvo_native_mod.h"
#include "native/engine/engine_guard.h"
#include "native/engine/item_catalog.h"
#include "native/engine/lookups.h"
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
  // Both names are lowered first, because the tests below and the lookup compare lowercase text.
  const RC::StringType name = to_lower_wide(cls->GetName());
  const RC::StringType full = to_lower_wide(cls->GetFullName());
  if (full.find(u"/script/angelscript.") == RC::StringType::npos) return 0;
  // Unreal gives blueprint generated classes the suffix _C, so a class such as BP_Foo_C ends here
  // with 0.
  if (name.size() >= 2 && name.ends_with(u"_c")) return 0;
  return find_exact_catalog_class(name);
}

// Copies one member out of raw struct memory, found by its reflected name. `base` must point at a
// whole instance of `s`, and T must be a type that can be copied as bytes.
template <typename T>
std::optional<T> struct_member(const std::uint8_t* base, RC::Unreal::UStruct* s, const char16_t* name) {
  FProperty* p = s->GetPropertyByNameInChain(name);
  // The reflected size must equal sizeof(T) and the member must end inside the struct, so a
  // changed layout gives no value instead of a read of neighbouring bytes. A one byte member asked
  // for as int32 is refused.
  if (p == nullptr || p->GetSize() != static_cast<RC::Unreal::int32>(sizeof(T)) || p->GetOffset_Internal() < 0 ||
      p->GetOffset_Internal() + p->GetSize() > s->GetPropertiesSize())
    return std::nullopt;
  T v;
  std::memcpy(&v, base + p->GetOffset_Internal(), sizeof v);
  return v;
}

}  // namespace

// Returns 0 for no match. A class object gets the exact rule alone, while an instance may fall
// back to a search of its full name, so the same item can have an id as an instance and none as a
// blueprint class.
std::uint32_t item_catalog_id(UObject* object) {
  if (!is_live_object(object)) return 0;
  return EngineGuard::catching<std::uint32_t>(0, [&]() -> std::uint32_t {
    if (object->IsA(RC::Unreal::UClass::StaticClass())) return exact_class_id(object);
    if (UObject* cls = object->GetClassPrivate(); is_live_object(cls))
      if (const std::uint32_t id = exact_class_id(cls)) return id;
    // Reached by instances whose class has no exact entry, such as blueprint ones. The full name
    // also holds the outer path, so a catalog name anywhere in it counts.
    return longest_catalog_match(to_lower_wide(object->GetFullName()));
  });
}

std::uint32_t KvoNativeMod::item_catalog_id_of(RC::Unreal::UObject* object) { return item_catalog_id(object); }

// Adds up the positive, finite values of the m_DamageBase map; the keys are ignored. Values 10, -5
// and 20 give 30. A dead weapon, a missing property or an unexpected map gives 0, which callers
// can't tell from a weapon without damage.
float read_weapon_damage_base(UObject* weapon) {
  if (!is_live_object(weapon)) return 0;
  return EngineGuard::catching(0.0F, [&] {
    auto leaf = resolve_property_leaf(weapon, u"m_DamageBase");
    auto* map_prop = leaf ? RC::Unreal::CastField<FMapProperty>(leaf->property) : nullptr;
    // The loop copies four bytes from each value into a float, so a value of another size is
    // refused here.
    if (map_prop == nullptr || map_prop->GetValueProp() == nullptr || map_prop->GetValueProp()->GetSize() != 4) return 0.0F;
    auto* map = reinterpret_cast<FScriptMap*>(leaf->value);
    const auto& layout = map_prop->GetMapLayout();
    // Limits the walk before any element is read; a larger map yields 0, not a partial sum.
    if (map->Num() > 64 || map->Pairs.Elements.GetMaxIndex() > 256) return 0.0F;
    float sum = 0;
    // The pairs lie in a sparse array, so the loop runs to the highest index and skips holes.
    // Three entries may sit at 0, 2 and 5, and stopping at Num() would miss the last.
    for (int i = 0; i < map->Pairs.Elements.GetMaxIndex(); ++i) {
      if (!map->Pairs.Elements.IsValidIndex(i)) continue;
      const auto* pair = static_cast<const std::uint8_t*>(map->Pairs.Elements.GetData(i, layout.SetLayout.SparseArrayLayout));
      float v;
      std::memcpy(&v, pair + layout.ValueOffset, 4);
      if (std::isfinite(v) && v > 0) sum += v;
    }
    // The upper bound also turns a sum that overflowed to infinity into 10000.
    return std::fmin(std::fmax(sum, 0.0F), 10000.0F);
  });
}

// Resolves a row number of the widget's FilteredInventory to a catalog id. The row must have a
// type from 1 to 14, a positive count, a live definition and an id that fits `wanted_kind`. A
// `required_type` of 255 accepts each of those types. `label` goes into the evidence to name its
// source.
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
    // Rows are as far apart as the reflected struct is large, since no C++ type describes them
    // here. The cast to size_t makes the multiplication wide enough for large positions.
    const auto* entry = static_cast<const std::uint8_t*>(array->Data) + static_cast<std::size_t>(position) * inner->GetSize();
    const auto type = struct_member<std::uint8_t>(entry, entry_struct, u"m_InventoryType");
    auto* slot_prop = RC::Unreal::CastField<FStructProperty>(entry_struct->GetPropertyByNameInChain(u"m_SlotData"));
    if (!type || slot_prop == nullptr) return std::nullopt;
    const auto* slot = entry + slot_prop->GetOffset_Internal();
    auto* definition_prop =
        RC::Unreal::CastField<RC::Unreal::FClassProperty>(slot_prop->GetStruct()->GetPropertyByNameInChain(u"m_ItemDefinition"));
    const auto count = struct_member<std::int32_t>(slot, slot_prop->GetStruct(), u"m_ItemCount");
    if (definition_prop == nullptr || !count) return std::nullopt;
    // With a required type of 3, a row of type 5 is refused; with 255 it passes. A row whose count
    // has dropped to zero is refused too, though its definition may still be set.
    if (*type < 1 || *type > 14 || (required_type != 255 && *type != required_type) || *count <= 0) return std::nullopt;
    UObject* definition = nullptr;
    std::memcpy(&definition, slot + definition_prop->GetOffset_Internal(), sizeof definition);
    if (!is_live_object(definition)) return std::nullopt;
    const std::uint32_t id = item_catalog_id(definition);
    if (id == 0 || !qualifies_as_consumable(id, wanted_kind)) return std::nullopt;
    // The visual handle is 0 because a list row names an item class and has no visual object.
    return SlotItemEvidence{id, 0, *type, label};
  });
}

// Checks the quick slot entry's own fields, then follows m_Pos into the widget's list. The entry's
// type is passed on as the required type, so a position that now points at a row of another type
// gives no answer.
std::optional<SlotItemEvidence> read_quick_slot_item(UObject* entry, UObject* widget, std::uint8_t wanted_kind,
                                                     RC::StringViewType label) {
  if (!is_live_object(entry)) return std::nullopt;
  const auto empty = read_bool_property(entry, u"m_IsEmpty");
  const auto amount = read_int32_property(entry, u"m_Amount");
  const auto usable = read_bool_property(entry, u"m_CanBeUsedByPlayer");
  const auto position = read_int32_property(entry, u"m_Pos");
  const auto type = read_byte_property(entry, u"m_InventoryType");
  // m_CanBeUsedByPlayer refuses only when it can be read and is 0; the other four must be
  // readable. The type range also keeps 255 from reaching the next call, where it would match any
  // type.
  if (!empty || *empty != 0 || !amount || *amount < 1 || (usable && *usable == 0) || !position || *position < 0 ||
      !type || *type < 1 || *type > 14)
    return std::nullopt;
  return read_filtered_inventory_item(widget, *position, *type, wanted_kind, label);
}

}  // namespace Brask

namespace Brask {
namespace {

// Lets the pointer chains below test for null alone after each step.
UObject* live_or_null(UObject* o) { return is_live_object(o) ? o : nullptr; }

// The carry slots' answer; `ambiguous` when two slots hold different consumables.
std::optional<SlotItemEvidence> read_carry_slots(UObject* carry, std::uint8_t wanted, bool& ambiguous) {
  auto leaf = resolve_property_leaf(carry, u"m_SlotsInfo");
  auto* array_prop = leaf ? RC::Unreal::CastField<FArrayProperty>(leaf->property) : nullptr;
  auto* inner = array_prop ? RC::Unreal::CastField<FStructProperty>(array_prop->GetInner()) : nullptr;
  if (inner == nullptr) return std::nullopt;
  auto* s = inner->GetStruct();
  auto* visual_prop = RC::Unreal::CastField<RC::Unreal::FObjectProperty>(s->GetPropertyByNameInChain(u"m_SlotVisual"));
  auto* def_prop = RC::Unreal::CastField<RC::Unreal::FObjectProperty>(s->GetPropertyByNameInChain(u"m_SlotDef"));
  FProperty* type_prop = s->GetPropertyByNameInChain(u"m_SlotInvType");
  // The type is read below as a single raw byte, so its property must be exactly that wide.
  if (visual_prop == nullptr || def_prop == nullptr || type_prop == nullptr || type_prop->GetSize() != 1) return std::nullopt;
  const auto* array = reinterpret_cast<const FScriptArray*>(leaf->value);
  // Slots 1 and 2 are the ones read, hence at least three entries.
  if (array->ArrayNum < 3 || array->ArrayNum > 8 || array->Data == nullptr) return std::nullopt;
  std::optional<SlotItemEvidence> answer;
  // Both slots are visited either way, so the order doesn't choose between different items. It
  // decides whose visual and type are reported when both hold the same id: slot 2 for wanted kind
  // 5, slot 1 otherwise.
  const int order[2] = {wanted == 5 ? 2 : 1, wanted == 5 ? 1 : 2};
  for (int index : order) {
    if (index >= array->ArrayNum) continue;
    const auto* entry = static_cast<const std::uint8_t*>(array->Data) + static_cast<std::size_t>(index) * inner->GetSize();
    const std::uint8_t type = entry[type_prop->GetOffset_Internal()];
    UObject* visual = nullptr;
    UObject* def = nullptr;
    std::memcpy(&visual, entry + visual_prop->GetOffset_Internal(), sizeof visual);
    std::memcpy(&def, entry + def_prop->GetOffset_Internal(), sizeof def);
    // A slot without a live visual is skipped even if its definition is set.
    if (type < 1 || type > 14 || !is_live_object(visual)) continue;
    const std::uint32_t def_id = item_catalog_id(def);
    const std::uint32_t visual_id = item_catalog_id(read_object_property(visual, u"Item"));
    // Definition and visual naming different items cancel this slot only; the other one can still
    // answer. If just one has an id, that id is used, so 0 and 77 give 77.
    if (def_id != 0 && visual_id != 0 && def_id != visual_id) continue;
    const std::uint32_t id = def_id != 0 ? def_id : visual_id;
    if (id == 0 || !qualifies_as_consumable(id, wanted)) continue;
    if (!answer) {
      answer = SlotItemEvidence{id, to_weak_object_handle(visual), type,
                                def_id != 0 ? u"m_SlotsInfo.m_SlotDef" : u"m_SlotsInfo.m_SlotVisual.Item"};
    } else if (answer->catalog_id != id) {
      // Tells the caller that the empty result is a conflict, so that it doesn't go on to the
      // attached items.
      ambiguous = true;
      return std::nullopt;
    }
  }
  return answer;
}

// Searches the map of attached visuals, keyed by a one byte inventory type. Different matching
// items give no answer, while repeats of one item are merged. No ambiguity flag is needed, as no
// source is tried after this one.
std::optional<SlotItemEvidence> read_attached_items(UObject* carry, std::uint8_t wanted) {
  auto leaf = resolve_property_leaf(carry, u"m_VisualAttachedItems");
  auto* map_prop = leaf ? RC::Unreal::CastField<FMapProperty>(leaf->property) : nullptr;
  if (map_prop == nullptr || map_prop->GetKeyProp()->GetSize() != 1 ||
      RC::Unreal::CastField<RC::Unreal::FObjectProperty>(map_prop->GetValueProp()) == nullptr)
    return std::nullopt;
  auto* map = reinterpret_cast<FScriptMap*>(leaf->value);
  if (map->Num() > 32 || map->Pairs.Elements.GetMaxIndex() > 128) return std::nullopt;
  const auto& layout = map_prop->GetMapLayout();
  UObject* visual_class = find_script_class(u"/Script/Kvo.ItemVisual", false);
  std::optional<SlotItemEvidence> answer;
  for (int i = 0; i < map->Pairs.Elements.GetMaxIndex(); ++i) {
    if (!map->Pairs.Elements.IsValidIndex(i)) continue;
    const auto* pair = static_cast<const std::uint8_t*>(map->Pairs.Elements.GetData(i, layout.SetLayout.SparseArrayLayout));
    const std::uint8_t key = pair[layout.KeyOffset];
    UObject* visual = nullptr;
    std::memcpy(&visual, pair + layout.ValueOffset, sizeof visual);
    if (key < 1 || key > 14 || !is_live_object(visual)) continue;
    // The class test applies only if the lookup found the class; otherwise the id and kind checks
    // have to suffice.
    if (visual_class != nullptr && !visual->IsA(static_cast<RC::Unreal::UClass*>(visual_class))) continue;
    const std::uint32_t id = item_catalog_id(read_object_property(visual, u"Item"));
    const WeakObjectHandle handle = to_weak_object_handle(visual);
    if (id == 0 || handle == 0 || !qualifies_as_consumable(id, wanted)) continue;
    if (!answer) {
      answer = SlotItemEvidence{id, handle, key, u"m_VisualAttachedItems.Item"};
    } else if (answer->catalog_id != id) {
      return std::nullopt;
    } else if (answer->inventory_type != 5 && key == 5) {
      // For the same item under several keys, the entry with key 5 wins whatever the map order: 3
      // then 5 ends at 5, and 5 then 3 stays there. Handle and type change together so that they
      // describe one visual.
      answer->visual = handle;
      answer->inventory_type = key;
    }
  }
  return answer;
}

}  // namespace

// Asks the carry slots first and the attached visuals only when the slots hold nothing suitable. A
// conflict between slots ends the search. A wanted kind of 0 is refused at once.
std::optional<SlotItemEvidence> read_slot_item_catalog_id(UObject* carry, std::uint8_t wanted_kind) {
  if (!is_live_object(carry) || wanted_kind == 0) return std::nullopt;
  return EngineGuard::catching<std::optional<SlotItemEvidence>>(std::nullopt, [&]() -> std::optional<SlotItemEvidence> {
    bool ambiguous = false;
    if (auto answer = read_carry_slots(carry, wanted_kind, ambiguous)) return answer;
    if (ambiguous) return std::nullopt;
    return read_attached_items(carry, wanted_kind);
  });
}

// Tries three selections in turn: the last click in the main inventory, the wheel position, then
// the crossbar slot. Each must resolve to an item of the wanted kind, and the first that does is
// returned.
std::optional<SlotItemEvidence> KvoNativeMod::read_inventory_ui_selection(UObject* owner, std::uint8_t wanted_kind) {
  if (!is_live_object(owner) || wanted_kind == 0) return std::nullopt;
  return EngineGuard::catching<std::optional<SlotItemEvidence>>(std::nullopt, [&]() -> std::optional<SlotItemEvidence> {
    UObject* controller = live_or_null(read_weak_object_property(owner, u"m_QuickSlotController"));
    if (controller == nullptr) return std::nullopt;
    UObject* hud = live_or_null(read_object_property(controller, u"m_HUDManagementController"));
    UObject* management = hud ? live_or_null(read_object_property(hud, u"m_ManagementMain")) : nullptr;
    UObject* inventory = management ? live_or_null(read_object_property(management, u"W_Inventory_Main")) : nullptr;
    if (inventory != nullptr) {
      const auto own = read_bool_property(inventory, u"bIsActive");
      const auto parent = read_bool_property(management, u"bIsActive");
      // Holds when either the inventory widget or its parent reports itself active; a flag that
      // can't be read counts as inactive. Without it, a click index left from a closed screen
      // could be taken as the selection.
      if ((own && *own != 0) || (!(own && *own != 0) && parent && *parent != 0)) {
        const auto clicked = read_int32_property(inventory, u"LastItemClicked");
        UObject* base = read_object_property(inventory, u"InventoryBase");
        if (clicked) {
          // A click gives no inventory type, hence 255. A click that resolves to nothing suitable
          // falls through to the quick slots.
          if (auto answer = read_filtered_inventory_item(base, *clicked, 255, wanted_kind, u"InventoryMain.LastItemClicked"))
            return answer;
        }
      }
    }
    UObject* quick = live_or_null(read_object_property(controller, u"m_QuickSlot"));
    if (quick == nullptr) return std::nullopt;
    auto leaf = resolve_property_leaf(quick, u"m_SlotsData");
    auto* array_prop = leaf ? RC::Unreal::CastField<FArrayProperty>(leaf->property) : nullptr;
    // entry_at reads the data as plain object pointers, which holds only for an array of object
    // properties.
    if (array_prop == nullptr || RC::Unreal::CastField<RC::Unreal::FObjectProperty>(array_prop->GetInner()) == nullptr)
      return std::nullopt;
    const auto* array = reinterpret_cast<const FScriptArray*>(leaf->value);
    if (array->ArrayNum < 1 || array->ArrayNum > 128 || array->Data == nullptr) return std::nullopt;
    UObject* widget = read_object_property(quick, u"m_InventoryBase");
    // Has no bounds check of its own, so each use must first test the index against ArrayNum.
    auto entry_at = [&](std::int32_t i) { return static_cast<UObject* const*>(array->Data)[i]; };
    if (const auto pos = read_int32_property(quick, u"SelectedItemPos"); pos && *pos >= 0 && *pos < array->ArrayNum) {
      if (auto answer = read_quick_slot_item(entry_at(*pos), widget, wanted_kind, u"QuickSlot.Wheel.SelectedItemPos"))
        return answer;
    }
    // This is the last source, so its result is returned even when empty.
    if (const auto id = read_int32_property(quick, u"CurrentSlotId"); id && *id >= 0 && *id < array->ArrayNum)
      return read_quick_slot_item(entry_at(*id), widget, wanted_kind, u"QuickSlot.Crossbar.CurrentSlotId");
    return std::nullopt;
  });
}

// Gives the catalog id of the world item an ability is interacting with, or 0 if there is no live
// actor or no match.
std::uint32_t classify_interactive_world_item(UObject* eat_ability) {
  if (!is_live_object(eat_ability)) return 0;
  return EngineGuard::catching<std::uint32_t>(0, [&]() -> std::uint32_t {
    UObject* actor = live_or_null(read_weak_object_property(eat_ability, u"m_InteractiveActor"));
    // The same property is read again as a plain object reference, in case it isn't a weak one or
    // the weak read gave nothing live.
    if (actor == nullptr) actor = live_or_null(read_object_property(eat_ability, u"m_InteractiveActor"));
    if (actor == nullptr) return 0;
    return item_catalog_id(read_class_property(actor, u"m_WorldItemDefinition"));
  });
}

}  // namespace Brask
