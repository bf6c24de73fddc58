// Readers of the character's replicated inventory map, walked by reflection:
// per-item totals, a slot by its entry id or position, and a world item actor's
// definition and counts. Every reader answers "nothing" rather than a partial or
// out-of-bounds answer.
#include <algorithm>
#include <array>
#include <cstring>

#include "native/core/kvo_native_mod.h"
#include "native/engine/engine_guard.h"
#include "native/engine/lookups.h"
#include "native/engine/property_access.h"

namespace Brask {
namespace {

using RC::Unreal::CastField;
using RC::Unreal::FArrayProperty;
using RC::Unreal::FClassProperty;
using RC::Unreal::FProperty;
using RC::Unreal::FScriptArray;
using RC::Unreal::FStructProperty;
using RC::Unreal::UStruct;

// Bounds one bag and also all bags together: walk_slots adds up the slot counts, so two bags of
// 5000 fail although each alone would pass.
constexpr std::int32_t kMaxSlots = 8192;
constexpr std::int32_t kMaxContainers = 64;
// Bounds one slot's count and also the sum for one item. A larger value fails the whole read
// instead of being clipped.
constexpr std::int32_t kMaxCount = 100000;
// The cache is emptied just before an insert that would pass this size.
constexpr std::size_t kDefinitionCacheLimit = 2048;

FProperty* member(UStruct* s, const char16_t* name) { return s == nullptr ? nullptr : s->GetPropertyByNameInChain(name); }

// The size must match exactly, because callers copy that many raw bytes from the offset. The end
// must also lie inside the struct: a 4-byte field at offset 12 fits a 16-byte struct, at offset 13
// it does not. A null property gives false before the struct is touched, so callers may pass an
// unchecked lookup.
bool within(const FProperty* p, const UStruct* s, std::int32_t size) {
  return p != nullptr && p->GetOffset_Internal() >= 0 && p->GetSize() == size &&
         p->GetOffset_Internal() + size <= s->GetPropertiesSize();
}

FStructProperty* struct_member(UStruct* s, const char16_t* name, const char16_t* type) {
  auto* p = CastField<FStructProperty>(member(s, name));
  if (p == nullptr || p->GetStruct() == nullptr || p->GetStruct()->GetName() != type) return nullptr;
  // The property's own size is passed in, so only the null and bounds tests carry weight here.
  return within(p, s, p->GetSize()) ? p : nullptr;
}

// An array member whose elements are the named struct.
FArrayProperty* struct_array_member(UStruct* s, const char16_t* name, const char16_t* type, UStruct*& element) {
  auto* p = CastField<FArrayProperty>(member(s, name));
  auto* inner = p != nullptr ? CastField<FStructProperty>(p->GetInner()) : nullptr;
  // The property is the array header, hence the size of FScriptArray. The element size becomes the
  // stride of the walk, so zero is refused: it would read the same element over and over.
  if (inner == nullptr || inner->GetStruct() == nullptr || inner->GetStruct()->GetName() != type ||
      inner->GetSize() <= 0 || !within(p, s, static_cast<std::int32_t>(sizeof(FScriptArray))))
    return nullptr;
  element = inner->GetStruct();
  return p;
}

// The offsets of the whole walk, each checked for its kind and size.
struct MapLayout {
  // The first three are each relative to the struct around them and are added up by the reader;
  // container_size is the stride between bags.
  std::int32_t inventory = 0, values = 0, items = 0, container_size = 0;
  std::int32_t slots = 0, inventory_type = 0, slot_size = 0;
  // All four count from the start of a slot; definition and count already include slot_data.
  std::int32_t id = 0, slot_data = 0, definition = 0, count = 0;
};

// Resolves names from the outside in, since each struct type is needed to look up the members of
// the next. One missing or mismatched member fails the whole layout. The container must be live,
// as its class is read at once.
std::optional<MapLayout> map_layout(UObject* container) {
  MapLayout m;
  auto* cls = container->GetClassPrivate();
  auto* inventory = struct_member(cls, u"m_Inventory", u"ReplicatedInventoryMap");
  if (inventory == nullptr) return std::nullopt;
  auto* values = struct_member(inventory->GetStruct(), u"m_Values", u"ContainerVirtualDataArray");
  if (values == nullptr) return std::nullopt;
  UStruct* bag = nullptr;
  UStruct* slot = nullptr;
  auto* items = struct_array_member(values->GetStruct(), u"Items", u"ContainerVirtualData", bag);
  if (items == nullptr) return std::nullopt;
  auto* slots = struct_array_member(bag, u"m_Slots", u"ItemVirtualData", slot);
  FProperty* type = member(bag, u"m_InventoryType");
  if (slots == nullptr || !within(type, bag, 1)) return std::nullopt;
  FProperty* id = member(slot, u"m_Id");
  auto* data = struct_member(slot, u"m_SlotData", u"ItemSlot");
  if (!within(id, slot, 4) || data == nullptr) return std::nullopt;
  auto* definition = CastField<FClassProperty>(member(data->GetStruct(), u"m_ItemDefinition"));
  FProperty* count = member(data->GetStruct(), u"m_ItemCount");
  if (!within(definition, data->GetStruct(), sizeof(void*)) || !within(count, data->GetStruct(), 4)) return std::nullopt;
  m.inventory = inventory->GetOffset_Internal();
  m.values = values->GetOffset_Internal();
  m.items = items->GetOffset_Internal();
  m.container_size = CastField<FStructProperty>(items->GetInner())->GetSize();
  m.slots = slots->GetOffset_Internal();
  m.inventory_type = type->GetOffset_Internal();
  m.slot_size = CastField<FStructProperty>(slots->GetInner())->GetSize();
  m.id = id->GetOffset_Internal();
  m.slot_data = data->GetOffset_Internal();
  // The item data is embedded in the slot, so the offsets add up: slot data at 8 with the
  // definition at 16 inside it gives 24.
  m.definition = data->GetOffset_Internal() + definition->GetOffset_Internal();
  m.count = data->GetOffset_Internal() + count->GetOffset_Internal();
  return m;
}

// An array whose count lies in [low, high] and within its capacity, with storage when not empty.
const std::uint8_t* array_data(const std::uint8_t* at, std::int32_t low, std::int32_t high, std::int32_t& count) {
  FScriptArray a;
  std::memcpy(&a, at, sizeof a);
  // A negative count falls below low, and one above ArrayMax would run past the storage. On
  // failure count is left untouched.
  if (a.ArrayNum < low || a.ArrayNum > high || a.ArrayNum > a.ArrayMax || (a.ArrayNum > 0 && a.Data == nullptr))
    return nullptr;
  count = a.ArrayNum;
  // An empty array may have no storage, so at stands in as a non-null result and null keeps
  // meaning failure. With count at 0 the caller must not read elements through it.
  return a.ArrayNum == 0 ? at : static_cast<const std::uint8_t*>(a.Data);
}

template <typename T>
T read_at(const std::uint8_t* base, std::int32_t offset) {
  T v;
  std::memcpy(&v, base + offset, sizeof v);
  return v;
}

// Visits every slot under the slot limits; false when the walk failed.
template <typename Visit>
bool walk_slots(UObject* container, Visit&& visit) {
  // visit returns 0 to go on, a positive value to stop with success and a negative one to stop
  // with failure. Bags are checked as they are reached, so a match in an early bag ends the walk
  // before a damaged later one is seen.
  const auto m = map_layout(container);
  if (!m) return false;
  const auto* base = reinterpret_cast<const std::uint8_t*>(container);
  std::int32_t bags = 0;
  const auto* bag = array_data(base + m->inventory + m->values + m->items, 1, kMaxContainers, bags);
  if (bag == nullptr) return false;
  std::int32_t total = 0;
  for (std::int32_t b = 0; b < bags; ++b, bag += m->container_size) {
    std::int32_t n = 0;
    const auto* slot = array_data(bag + m->slots, 0, kMaxSlots, n);
    // Both terms are at most 8192, so the sum cannot overflow.
    if (slot == nullptr || total + n > kMaxSlots) return false;
    total += n;
    for (std::int32_t s = 0; s < n; ++s, slot += m->slot_size) {
      const auto result = visit(*m, slot);
      if (result != 0) return result > 0;
    }
  }
  return true;
}

UObject* live_or_null(UObject* o) { return is_live_object(o) ? o : nullptr; }

// The definitions met so far in one walk: within it (one game-thread call) none is
// collected, so each is checked and looked up once, not once per slot.
struct DefinitionMemo {
  std::array<UObject*, 8> objects{};
  std::array<std::uint32_t, 8> ids{};
  // Entries below used are valid; next is the one to overwrite, so the oldest goes first once all
  // eight are filled.
  std::size_t used = 0, next = 0;
  template <typename Lookup>
  std::uint32_t id_of(UObject* definition, Lookup&& lookup) {
    for (std::size_t i = 0; i < used; ++i)
      if (objects[i] == definition) return ids[i];
    const std::uint32_t id = lookup(definition);
    objects[next] = definition;
    ids[next] = id;
    next = (next + 1) % objects.size();
    // The eighth insert wraps next to 0 and sets used to 8; the ninth overwrites entry 0, and the
    // max keeps used at 8.
    used = std::max(used, next == 0 ? objects.size() : next);
    return id;
  }
};

}  // namespace

// Gives 0 for a definition that is no world item. That 0 is cached like an id, and an answer
// stands until the cache is emptied, even if the catalog changes meanwhile.
std::uint32_t KvoNativeMod::world_item_catalog_id_of_definition(UObject* definition) {
  if (!is_live_object(definition)) return 0;
  // The cache outlives a single call, and a collected object's address can be used again, so the
  // key is a weak handle and not the pointer.
  const WeakObjectHandle handle = to_weak_object_handle(definition);
  if (handle == 0) return 0;
  auto& cache = items.definition_ids;
  if (auto it = cache.find(handle); it != cache.end()) return it->second;
  std::uint32_t id = item_catalog_id_of(definition);
  if (world_item_row(id) == nullptr) id = 0;
  if (cache.size() >= kDefinitionCacheLimit) cache.clear();
  cache.emplace(handle, id);
  return id;
}

UObject* KvoNativeMod::find_local_data_module_container(RC::Unreal::AActor* pawn) {
  if (!is_live_object(pawn)) return nullptr;
  return EngineGuard::catching<UObject*>(nullptr, [&]() -> UObject* {
    UObject* state = live_or_null(read_object_property(pawn, u"PlayerState"));
    // Used only when PlayerState is missing or not live.
    if (state == nullptr) state = live_or_null(read_object_property(pawn, u"m_CharacterState"));
    UObject* component = state != nullptr ? live_or_null(read_object_property(state, u"DataModuleComponent")) : nullptr;
    if (component == nullptr) return nullptr;
    auto leaf = resolve_property_leaf(component, u"m_DataModules");
    auto* p = leaf ? CastField<FArrayProperty>(leaf->property) : nullptr;
    if (p == nullptr || CastField<RC::Unreal::FObjectPropertyBase>(p->GetInner()) == nullptr) return nullptr;
    std::int32_t n = 0;
    const auto* data = array_data(static_cast<const std::uint8_t*>(leaf->value), 1, 128, n);
    if (data == nullptr) return nullptr;
    UObject* module_class = find_script_class(u"/Script/Kvo.DataModule_Container", false);
    if (module_class == nullptr) return nullptr;
    for (std::int32_t i = 0; i < n; ++i) {
      UObject* module = read_at<UObject*>(data, i * static_cast<std::int32_t>(sizeof(UObject*)));
      // Liveness is tested first, since IsA reads the object. The first match wins.
      if (is_live_object(module) && module->IsA(static_cast<RC::Unreal::UClass*>(module_class))) return module;
    }
    return nullptr;
  });
}

// An empty map means the inventory was read and holds no known item; nullopt means it could not be
// read, and sums gathered up to the failure are discarded.
std::optional<InventoryTotals> KvoNativeMod::read_local_inventory_totals(RC::Unreal::AActor* pawn) {
  UObject* container = find_local_data_module_container(pawn);
  if (container == nullptr) return std::nullopt;
  return EngineGuard::catching<std::optional<InventoryTotals>>(std::nullopt, [&]() -> std::optional<InventoryTotals> {
    InventoryTotals totals;
    totals.reserve(64);
    DefinitionMemo memo;
    const auto lookup = [this](UObject* definition) { return world_item_catalog_id_of_definition(definition); };
    const bool ok = walk_slots(container, [&](const MapLayout& m, const std::uint8_t* slot) {
      const auto count = read_at<std::int32_t>(slot, m.count);
      if (count < 1) return 0;
      // Tested before the lookup, so an excessive count fails the read even for an item the
      // catalog does not know.
      if (count > kMaxCount) return -1;
      const std::uint32_t id = memo.id_of(read_at<UObject*>(slot, m.definition), lookup);
      // Must come before totals[id], which would create an entry for id 0.
      if (id == 0) return 0;
      std::int32_t& total = totals[id];
      // Written as a subtraction so that nothing overflows: with 60000 stored and 50000 more,
      // 60000 > 100000 - 50000 fails the read.
      if (total > kMaxCount - count) return -1;
      total += count;
      return 0;
    });
    if (!ok) return std::nullopt;
    return totals;
  });
}

std::uint32_t KvoNativeMod::find_slot_item_by_entry_id(UObject* container, std::uint32_t entry_id) {
  if (!is_live_object(container)) return 0;
  return EngineGuard::catching<std::uint32_t>(0, [&] {
    std::uint32_t found = 0;
    const bool ok = walk_slots(container, [&](const MapLayout& m, const std::uint8_t* slot) {
      // The first slot with the id decides, even when its item is unknown; found then stays 0, the
      // same answer as for an absent id.
      if (read_at<std::uint32_t>(slot, m.id) != entry_id) return 0;
      found = world_item_catalog_id_of_definition(read_at<UObject*>(slot, m.definition));
      return 1;
    });
    return ok ? found : 0;
  });
}

std::uint32_t KvoNativeMod::find_slot_item_by_position(UObject* container, std::uint8_t inventory_type,
                                                       std::int32_t index) {
  // The negative test matters because index is later cast to std::size_t.
  if (inventory_type < 1 || inventory_type > 14 || index < 0 || !is_live_object(container)) return 0;
  return EngineGuard::catching<std::uint32_t>(0, [&]() -> std::uint32_t {
    const auto m = map_layout(container);
    if (!m) return 0;
    const auto* base = reinterpret_cast<const std::uint8_t*>(container);
    std::int32_t bags = 0;
    const auto* bag = array_data(base + m->inventory + m->values + m->items, 1, kMaxContainers, bags);
    if (bag == nullptr) return 0;
    for (std::int32_t b = 0; b < bags; ++b, bag += m->container_size) {
      if (bag[m->inventory_type] != inventory_type) continue;
      std::int32_t n = 0;
      // One slot is read directly, so the walk's slot limit is not applied; the array's capacity
      // still bounds n.
      const auto* slot = array_data(bag + m->slots, 0, INT32_MAX, n);
      // The first bag of the type decides: an index past its end gives 0 without trying a later
      // bag of the same type.
      if (slot == nullptr || index >= n) return 0;
      return world_item_catalog_id_of_definition(
          read_at<UObject*>(slot + static_cast<std::size_t>(index) * m->slot_size, m->definition));
    }
    return 0;
  });
}

std::optional<WorldItemActorState> KvoNativeMod::read_world_item_actor_state(RC::Unreal::AActor* actor) {
  if (!is_live_object(actor)) return std::nullopt;
  return EngineGuard::catching<std::optional<WorldItemActorState>>(std::nullopt, [&] {
    WorldItemActorState s;
    s.actor_definition_id = world_item_catalog_id_of_definition(read_class_property(actor, u"m_WorldItemDefinition"));
    s.actor_count = static_cast<std::uint32_t>(read_int32_property(actor, u"m_ItemCount").value_or(0));
    auto leaf = resolve_property_leaf(actor, u"m_ReplicatedWorldData");
    auto* p = leaf ? CastField<FStructProperty>(leaf->property) : nullptr;
    // If the struct is absent or of another type, the replicated fields keep their initial values
    // and the actor's own are still returned.
    if (p != nullptr && p->GetStruct() != nullptr && p->GetStruct()->GetName() == u"ReplicatedWorldData") {
      UStruct* data = p->GetStruct();
      const auto* value = static_cast<const std::uint8_t*>(leaf->value);
      auto* definition = CastField<FClassProperty>(member(data, u"m_WorldItemDefinition"));
      if (within(definition, data, sizeof(void*)))
        s.replicated_definition_id =
            world_item_catalog_id_of_definition(read_at<UObject*>(value, definition->GetOffset_Internal()));
      FProperty* count = member(data, u"m_ItemCount");
      if (within(count, data, 4))
        s.replicated_count = static_cast<std::uint32_t>(read_at<std::int32_t>(value, count->GetOffset_Internal()));
    }
    return std::optional<WorldItemActorState>(s);
  });
}

}  // namespace Brask
