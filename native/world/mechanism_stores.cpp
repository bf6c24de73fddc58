// Saved mechanism state: the store registry and the trigger step kept in the
// interactive subsystem's nested maps. Reads walk only allocated, bounded slots
// of maps whose layout equals the engine's; the write goes through the game's
// own setter with an exactly checked parameter block. Game thread only.
#include "native/world/mechanism_stores.h"

#include <array>
#include <cstring>
#include <string_view>

#include "native/engine/engine_guard.h"
#include "native/engine/object_validity.h"
#include "native/engine/property_access.h"
#include "native/engine/reflection_call.h"
#include "native/world/mechanism_readers.h"
#include "native/world/multiplayer_world_policy.h"

namespace Brask {

using namespace RC::Unreal;  // NOLINT

namespace {

// Sorts engine objects into four store kinds, keeps a bounded registry of them, and reads or
// writes one saved integer per actor. A read first checks the reflected shape of both classes,
// then looks up the actor's sixteen-byte id in the outer map and the trigger tag in the inner one,
// so the offsets it follows have been checked beforehand. A write fills a twenty-byte parameter
// block for the store's reflected setter and leaves the maps to it. The read and the class walk
// run under EngineGuard, and a failed check ends in an empty result, false or -1.
constexpr std::array<std::u16string_view, 4> kStoreClasses = {
    u"/script/kvo.interactivesubsystem", u"/script/kvo.mainplayerpersistentdatasubsystem",
    u"/script/kvo.savedmessages", u"/script/kvo.gameplayabilitytrigger"};
// Depth runs from 0 to 15 inclusive, so the walk looks at the class itself and up to fifteen
// supers. The bound also ends the walk if the super chain ever formed a loop.
constexpr std::int32_t kSuperClassesLooked = 15;

// The size must match exactly because callers copy or compare a fixed number of bytes at the
// offset. No upper limit on the offset is tested here; callers compare it with the size of the
// container or with an expected position.
bool single(const FProperty* p, std::int32_t size) {
  return p != nullptr && p->GetArrayDim() == 1 && p->GetElementSize() == size && p->GetOffset_Internal() >= 0;
}

bool struct_named(const FProperty* p, std::u16string_view name, std::int32_t size) {
  const auto* s = CastField<FStructProperty>(const_cast<FProperty*>(p));
  return s != nullptr && single(s, size) && is_live_object(s->GetStruct()) && s->GetStruct()->GetName() == name;
}

// The gameplay tag's name member lies at its start, eight bytes.
bool is_gameplay_tag(const FProperty* p) {
  if (!struct_named(p, u"GameplayTag", 8)) return false;
  const FProperty* tag = CastField<FStructProperty>(const_cast<FProperty*>(p))->GetStruct()->FindPropertyInChain(FName(u"TagName", FNAME_Find));
  // Offset 0 and size 8 let find_value compare a bare FName with the first bytes of a map key, and
  // let the writer copy one straight into the parameter block.
  return tag != nullptr && tag->IsA<FNameProperty>() && single(tag, 8) && tag->GetOffset_Internal() == 0;
}

std::optional<FName> trigger_tag() {
  const FName name(kTriggerStateTag);
  // The name must turn back into exactly the same text. A name that resolved to something else,
  // such as None, would otherwise be searched for or written as the key.
  if (name.ToString() != kTriggerStateTag) return std::nullopt;
  return name;
}

// The allocated slots of a script map, when its counts and storage are sound.
struct MapSlots {
  // Borrowed pointers into the live map: they hold until the map next grows or is freed, so use
  // them at once.
  const std::uint8_t* data = nullptr;
  const FScriptBitArray* bits = nullptr;
  // Counts slots, free holes included, so it can exceed the number of pairs.
  std::int32_t count = 0;
  std::int32_t elementSize = 0;
  std::int32_t valueOffset = 0;
};

std::optional<MapSlots> map_slots(const FMapProperty* map, const void* value, std::int32_t min_slots,
                                  std::int32_t max_slots) {
  const auto* m = static_cast<const FScriptMap*>(value);
  const FScriptSparseArray& elements = m->Pairs.Elements;
  const std::int32_t n = elements.Data.ArrayNum;
  const std::int32_t used = n - elements.NumFreeIndices;
  // With 5 slots and 2 free, used is 3 and passes. With 6 free it is -1, and a negative free count
  // makes it larger than n; both mean damaged counts. The slot limits also bound the linear scan
  // in find_value.
  if (n < min_slots || n > max_slots || used < 0 || used > n || elements.Data.ArrayMax < n) return std::nullopt;
  if (n > 0 && elements.Data.Data == nullptr) return std::nullopt;
  const FScriptMapLayout& layout = map->GetMapLayout();
  return MapSlots{static_cast<const std::uint8_t*>(elements.Data.Data), &elements.AllocationFlags, n,
                  layout.SetLayout.Size, layout.ValueOffset};
}

// The first allocated pair whose leading key bytes equal `key`; its value.
const std::uint8_t* find_value(const MapSlots& slots, const void* key, std::size_t key_size) {
  for (std::int32_t i = 0; i < slots.count; ++i) {
    // A free slot holds free-list links instead of a pair, so its bytes must not be compared with
    // the key.
    if (!script_bit_array_test(*slots.bits, i)) continue;
    // The index is widened before the multiplication so that the byte offset is not computed in 32
    // bits.
    const std::uint8_t* element = slots.data + static_cast<std::ptrdiff_t>(i) * slots.elementSize;
    // Comparing raw bytes works because the keys used here are a sixteen-byte id and an eight-byte
    // name, each lying at the start of its element.
    if (std::memcmp(element, key, key_size) == 0) return element + slots.valueOffset;
  }
  return nullptr;
}

struct SavedDataShape {
  const FMapProperty* outer;
  const FMapProperty* inner;
  const FStructProperty* persistentId;
};

std::optional<SavedDataShape> saved_data_shape(UObject* store, UObject* actor) {
  const auto* id = CastField<FStructProperty>(actor->GetClass()->GetPropertyByNameInChain(u"m_PersistentId"));
  if (id == nullptr || !single(id, 16)) return std::nullopt;
  const auto* outer = CastField<FMapProperty>(store->GetClass()->GetPropertyByNameInChain(u"m_GenericData"));
  // The order matters: map_layout_matches proves that the key and value properties exist before
  // they are dereferenced. The value's size is compared with itself, so for the value this tests
  // the struct's name and the single element, not a fixed size.
  if (outer == nullptr || !single(outer, 80) || !map_layout_matches(outer) ||
      !struct_named(outer->GetKeyProp(), u"Guid", 16) || !struct_named(outer->GetValueProp(), u"GenericData",
                                                                       outer->GetValueProp()->GetElementSize()))
    return std::nullopt;
  const FStructProperty* value = CastField<FStructProperty>(outer->GetValueProp());
  const auto* inner = CastField<FMapProperty>(value->GetStruct()->GetPropertyByNameInChain(u"m_IntData"));
  // The inner map must end inside the value struct: for a value of 96 bytes, the largest offset
  // allowed is 16.
  if (inner == nullptr || !single(inner, 80) || inner->GetOffset_Internal() > value->GetElementSize() - 80 ||
      !map_layout_matches(inner) || !is_gameplay_tag(inner->GetKeyProp()) ||
      !inner->GetValueProp()->IsA<FIntProperty>() || !single(inner->GetValueProp(), 4))
    return std::nullopt;
  // The same end test for the two outermost reads, sixteen bytes of id in the actor and eighty
  // bytes of map in the store.
  if (id->GetOffset_Internal() > actor->GetClass()->GetPropertiesSize() - 16 ||
      outer->GetOffset_Internal() > store->GetClass()->GetPropertiesSize() - 80)
    return std::nullopt;
  return SavedDataShape{outer, inner, id};
}

constexpr std::uint64_t kParm = 0x80, kReturn = 0x400, kOut = 0x100, kConst = 0x2;

UFunction* checked_set_data_int(UObject* store) {
  UFunction* f = store->GetFunctionByNameInChain(u"SetDataInt");
  // The full path pins the function to the base class, so an override declared by a subclass is
  // refused. Twenty bytes are the pointer, the tag and the int: 8 + 8 + 4.
  if (!is_live_object(f) || lower_case_object_path(f) != u"/script/kvo.interactivesubsystem:setdataint" ||
      f->GetParmsSize() != 20)
    return nullptr;
  int matched = 0;
  bool stray = false;
  f->ForEachProperty([&](FProperty* p) {
    if ((p->GetPropertyFlags() & kParm) == 0) return;
    const std::uint64_t flags = p->GetPropertyFlags();
    // An out flag is accepted only together with const, which is how a const reference parameter
    // is marked; a parameter the function could write back to is refused.
    const bool plain = p->GetArrayDim() == 1 && (flags & kReturn) == 0 && ((flags & kOut) == 0 || (flags & kConst) != 0);
    const auto name = p->GetName();
    if (plain && name == u"guidActorToCheck" && p->IsA<FObjectProperty>() && single(p, 8) && p->GetOffset_Internal() == 0)
      ++matched;
    else if (plain && name == u"DataName" && is_gameplay_tag(p) && p->GetOffset_Internal() == 8)
      ++matched;
    else if (plain && name == u"InData" && p->IsA<FIntProperty>() && single(p, 4) && p->GetOffset_Internal() == 16)
      ++matched;
    else
      stray = true;
  });
  // One unexpected parameter spoils the match, even when the three known ones are present.
  return !stray && matched == 3 ? f : nullptr;
}

MechanismStoreRecord fresh_store(const WorldObjectRef& ref, std::int32_t kind) {
  MechanismStoreRecord r;
  r.storeRef = ref;
  r.kind = kind;
  return r;
}

}  // namespace

std::int32_t store_kind(const UObject* object) {
  if (!is_live_instance(object)) return -1;
  return class_store_kind(EngineGuard::catching<const UClass*>(nullptr, [&] { return object->GetClass(); }));
}

std::int32_t class_store_kind(const UClass* cls) {
  return EngineGuard::catching<std::int32_t>(-1, [&]() -> std::int32_t {
    for (std::int32_t depth = 0; depth <= kSuperClassesLooked && is_live_object(cls); ++depth) {
      const RC::StringType path = lower_case_object_path(cls);
      // The index in kStoreClasses is the kind that is returned, so reordering that array
      // renumbers the kinds.
      for (std::size_t k = 0; k < kStoreClasses.size(); ++k)
        if (path == kStoreClasses[k]) return static_cast<std::int32_t>(k);
      cls = cls->GetSuperClass();
    }
    return -1;
  });
}

bool map_layout_matches(const FMapProperty* map) {
  if (map == nullptr) return false;
  return EngineGuard::catching(false, [&] {
    const FProperty* key = map->GetKeyProp();
    const FProperty* value = map->GetValueProp();
    const auto sound = [](const FProperty* p) {
      // Size and alignment are bounded before they go into the layout computation, so a damaged
      // property cannot feed it zero or huge values.
      return p != nullptr && p->GetArrayDim() == 1 && p->GetElementSize() >= 1 && p->GetElementSize() <= 65536 &&
             p->GetMinAlignment() >= 1 && p->GetMinAlignment() <= 16;
    };
    if (!sound(key) || !sound(value)) return false;
    const ScriptMapLayout computed = script_map_layout(key->GetElementSize(), key->GetMinAlignment(),
                                                       value->GetElementSize(), value->GetMinAlignment());
    const FScriptMapLayout& engine = map->GetMapLayout();
    // The last test makes the sparse array's stride equal the set's element size, which is the
    // stride find_value steps by.
    return computed.value_offset == engine.ValueOffset && computed.element_size == engine.SetLayout.Size &&
           engine.SetLayout.SparseArrayLayout.Size == engine.SetLayout.Size;
  });
}

std::optional<std::uint32_t> read_saved_trigger_state(UObject* store, UObject* actor) {
  if (!is_live_instance(store) || !is_live_instance(actor)) return std::nullopt;
  return EngineGuard::catching<std::optional<std::uint32_t>>(std::nullopt, [&]() -> std::optional<std::uint32_t> {
    const auto shape = saved_data_shape(store, actor);
    const auto tag = trigger_tag();
    if (!shape || !tag) return std::nullopt;
    const std::uint8_t* id = actor->Bytes() + shape->persistentId->GetOffset_Internal();
    const auto outer = map_slots(shape->outer, store->Bytes() + shape->outer->GetOffset_Internal(), 0, kMaxSavedDataSlots);
    if (!outer) return std::nullopt;
    const std::uint8_t* record = find_value(*outer, id, 16);
    if (record == nullptr) return std::nullopt;
    // At least one slot is required here, while the outer map may be empty; either way an empty
    // map ends as no value.
    const auto inner = map_slots(shape->inner, record + shape->inner->GetOffset_Internal(), 1, kMaxSavedIntSlots);
    if (!inner) return std::nullopt;
    const std::uint8_t* value = find_value(*inner, &*tag, 8);
    if (value == nullptr) return std::nullopt;
    // Copied as unsigned, so a stored -1 becomes 4294967295 and fails the upper bound below along
    // with 32 and above.
    std::uint32_t v;
    std::memcpy(&v, value, 4);
    if (v > kMaxTriggerState) return std::nullopt;
    return v;
  });
}

bool write_saved_trigger_state(UObject* store, UObject* actor, std::uint32_t value) {
  if (value > kMaxTriggerState || !object_class_derives_from(store, u"/script/kvo.interactivesubsystem") ||
      !object_class_derives_from(actor, u"/script/kvo.interactiveobjectactor"))
    return false;
  UFunction* f = EngineGuard::catching<UFunction*>(nullptr, [&] { return checked_set_data_int(store); });
  const auto tag = trigger_tag();
  if (f == nullptr || !tag) return false;
  std::array<std::uint8_t, 20> block{};
  const auto v = static_cast<std::int32_t>(value);
  // Copies the pointer itself, not the actor. The offsets 0, 8 and 16 are the ones
  // checked_set_data_int has confirmed.
  std::memcpy(block.data(), &actor, 8);
  std::memcpy(block.data() + 8, &*tag, 8);
  std::memcpy(block.data() + 16, &v, 4);
  return process_event_guarded(store, f, block.data());
}

void MultiplayerWorldPolicy::register_mechanism_store(UObject* object, bool allow_ability_triggers) {
  const std::int32_t kind = cached_store_kind(object);
  if (kind < 0 || (kind == 3 && !allow_ability_triggers)) return;
  const WorldObjectRef ref = make_world_object_ref(object, world);
  if (ref.object == nullptr || ref.index < 0) return;
  std::size_t of_kind = 0;
  for (MechanismStoreRecord& r : mechanismStores) {
    // The object index identifies a record. The same index with another object, world or serial
    // means the engine reused the slot, so the record is replaced in place; a stored serial of 0
    // matches any serial.
    if (r.storeRef.index == ref.index) {
      const bool same = r.storeRef.object == ref.object && r.storeRef.world == ref.world &&
                        (r.storeRef.serial == ref.serial || r.storeRef.serial == 0);
      if (!same) r = fresh_store(ref, kind);
      return;
    }
    if (r.kind == kind) ++of_kind;
  }
  // Tested after the loop, so a store that is already known returns earlier even when the registry
  // is full.
  if (mechanismStores.size() >= kMaxMechanismStores || of_kind >= kMaxMechanismStoresOfKind) return;
  mechanismStores.push_back(fresh_store(ref, kind));
  write_audit_line(u"mechanism-store-v1 registered kind=" + RC::StringType(1, static_cast<char16_t>(u'0' + kind)) +
                   u": " + object_full_name(object));
}

UObject* MultiplayerWorldPolicy::find_interactive_subsystem_store() {
  for (MechanismStoreRecord& r : mechanismStores) {
    if (r.kind != 0) continue;
    UObject* o = resolve_object_ref(r.storeRef, UObject::StaticClass());
    // Records are not removed when their object dies, so each candidate is resolved and its kind
    // checked again. Registration order decides between several live ones.
    if (o != nullptr && belongs_to_current_world(o) && store_kind(o) == 0) return o;
  }
  return nullptr;
}

}  // namespace Brask
