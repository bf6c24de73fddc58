/*
 * Reads, writes and calls members of live engine objects by name. A member access resolves the
 * property, checks its kind and element size, and only then touches the raw bytes at its offset,
 * so a mismatch leaves the member untouched. Function calls fill a parameter block and go through
 * a guarded dispatch instead. Failure is told by the return value: false, an empty optional, null,
 * an empty vector or -1.
 */
#include "native/world/world_reflection.h"

#include <cmath>

#include "native/engine/engine_guard.h"
#include "native/engine/object_validity.h"
#include "native/engine/property_access.h"
#include "native/engine/reflection_call.h"
#include "native/world/multiplayer_world_policy.h"
#include "platform/win32/win_path.h"

namespace Brask::World {

using namespace RC::Unreal;  // NOLINT: reflection code speaks the engine's names

namespace {

// The property of that name with array dimension 1 on a live object.
FProperty* single_property(UObject* object, const char16_t* name) {
  if (!is_live_object(object) || name == nullptr) return nullptr;
  // A fault while the property chain is walked gives nullptr, the same answer as a missing
  // property. Fixed arrays are turned away because callers handle a single value, and a negative
  // offset would point in front of the object.
  return EngineGuard::catching<FProperty*>(nullptr, [&]() -> FProperty* {
    FProperty* p = property_in_chain(object, name);
    if (p == nullptr || p->GetArrayDim() != 1 || p->GetOffset_Internal() < 0) return nullptr;
    return p;
  });
}

// Checks nothing itself: p must come from single_property for this same object.
std::uint8_t* value_of(UObject* object, FProperty* p) { return object->Bytes() + p->GetOffset_Internal(); }

// The size must be exactly 1 because callers move one byte; in a two-byte enum that would leave
// the other byte unchanged. An enum property stores through its underlying numeric property, so
// that is checked as well.
bool is_one_byte_byte_or_enum(FProperty* p) {
  if (p->GetElementSize() != 1) return false;
  if (p->IsA<FByteProperty>()) return true;
  if (auto* e = CastField<FEnumProperty>(p)) {
    FNumericProperty* u = e->GetUnderlyingProperty();
    return u != nullptr && u->GetElementSize() == 1;
  }
  return false;
}

// Size alone would not do: a weak reference also takes 8 bytes but holds an index and a serial
// number, not a pointer.
bool is_object_slot(FProperty* p) { return p->IsA<FObjectProperty>() && p->GetElementSize() == 8; }

// A 16-byte array property whose inner is an 8-byte element of the kind wanted.
FScriptArray* typed_array(UObject* object, const char16_t* name, bool names) {
  FProperty* p = single_property(object, name);
  auto* a = CastField<FArrayProperty>(p);
  if (a == nullptr || a->GetElementSize() != 16) return nullptr;
  FProperty* inner = a->GetInner();
  if (inner == nullptr || inner->GetElementSize() != 8 || inner->GetArrayDim() != 1) return nullptr;
  if (names ? !inner->IsA<FNameProperty>() : !is_object_slot(inner)) return nullptr;
  auto* array = reinterpret_cast<FScriptArray*>(value_of(object, p));
  // A negative count or one above the capacity cannot belong to a valid array, so the bytes are
  // not used as one.
  if (array->ArrayNum < 0 || array->ArrayMax < 0 || array->ArrayNum > array->ArrayMax) return nullptr;
  return array;
}

bool empty_typed_array(UObject* object, const char16_t* name, bool names) {
  FScriptArray* array = typed_array(object, name, names);
  if (array == nullptr) return false;
  // Names and plain object pointers own nothing, so no element needs destroying before the buffer
  // is freed. A count of 3 with a capacity of 4 becomes 0 and 0 with a null pointer; an array that
  // holds no buffer skips the free and still succeeds.
  array->ArrayNum = 0;
  if (array->ArrayMax > 0 || array->Data != nullptr) {
    FMemory::Free(array->Data);
    array->Data = nullptr;
    array->ArrayMax = 0;
  }
  return true;
}

}  // namespace

bool write_bool_member(UObject* object, const char16_t* name, bool value) {
  FProperty* p = single_property(object, name);
  if (p == nullptr) return false;
  if (auto* b = CastField<FBoolProperty>(p)) {
    if (b->GetByteOffset() >= b->GetElementSize() && b->GetElementSize() > 0) return false;
    // Engine bools can be single bits that share a byte. The property applies its own mask, so
    // neighbouring flags keep their values, which a plain byte store would overwrite.
    b->SetPropertyValue(value_of(object, p), value);
    return true;
  }
  if (!is_one_byte_byte_or_enum(p)) return false;
  *value_of(object, p) = value ? 1 : 0;
  return true;
}

bool write_byte_member(UObject* object, const char16_t* name, std::uint8_t value) {
  FProperty* p = single_property(object, name);
  if (p == nullptr || !is_one_byte_byte_or_enum(p)) return false;
  *value_of(object, p) = value;
  return true;
}

bool write_u64_member(UObject* object, const char16_t* name, std::uint64_t value) {
  FProperty* p = single_property(object, name);
  if (p == nullptr || !p->IsA<FUInt64Property>() || p->GetElementSize() != 8) return false;
  std::memcpy(value_of(object, p), &value, sizeof value);
  return true;
}

bool clear_object_property(UObject* object, const char16_t* name) {
  FProperty* p = single_property(object, name);
  if (p == nullptr || !is_object_slot(p)) return false;
  std::memset(value_of(object, p), 0, 8);
  return true;
}

bool empty_array_property(UObject* object, const char16_t* name) { return empty_typed_array(object, name, false); }
bool empty_name_array_property(UObject* object, const char16_t* name) { return empty_typed_array(object, name, true); }

// Empties an array and returns how many elements it had: 0 means it was already empty, -1 that it
// could not be used. Unlike empty_array_property it accepts other inner types, destroys each
// element, as strings or structs may own memory, and keeps the buffer and its capacity.
std::int32_t take_array_count(UObject* object, const char16_t* name) {
  FProperty* p = single_property(object, name);
  auto* a = CastField<FArrayProperty>(p);
  if (a == nullptr || a->GetElementSize() != 16 || a->GetInner() == nullptr) return -1;
  FProperty* inner = a->GetInner();
  auto* array = reinterpret_cast<FScriptArray*>(value_of(object, p));
  const std::int32_t count = array->ArrayNum;
  if (count < 0 || array->ArrayMax < 0 || count > array->ArrayMax) return -1;
  if (count > 0 && array->Data == nullptr) return -1;
  const std::int32_t size = inner->GetSize();
  for (std::int32_t i = 0; i < count; ++i) inner->DestroyValue(static_cast<std::uint8_t*>(array->Data) + i * size);
  array->ArrayNum = 0;
  return count;
}

// Stricter than write_bool_member: a one-byte byte or enum member can be written there but gives
// an empty result here.
std::optional<bool> read_bool_member(UObject* object, const char16_t* name) {
  auto* b = CastField<FBoolProperty>(single_property(object, name));
  if (b == nullptr) return std::nullopt;
  return b->GetPropertyValue(value_of(object, b));
}

std::optional<std::uint8_t> read_byte_or_enum_member(UObject* object, const char16_t* name) {
  FProperty* p = single_property(object, name);
  if (p == nullptr || !is_one_byte_byte_or_enum(p)) return std::nullopt;
  return *value_of(object, p);
}

std::optional<double> read_real_member(UObject* object, const char16_t* name) {
  FProperty* p = single_property(object, name);
  if (p == nullptr) return std::nullopt;
  if (p->IsA<FFloatProperty>() && p->GetElementSize() == 4) {
    float f;
    std::memcpy(&f, value_of(object, p), 4);
    return static_cast<double>(f);
  }
  if (p->IsA<FDoubleProperty>() && p->GetElementSize() == 8) {
    double d;
    std::memcpy(&d, value_of(object, p), 8);
    return d;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> read_u64_member(UObject* object, const char16_t* name) {
  FProperty* p = single_property(object, name);
  if (p == nullptr || !p->IsA<FUInt64Property>() || p->GetElementSize() != 8) return std::nullopt;
  std::uint64_t v;
  std::memcpy(&v, value_of(object, p), 8);
  return v;
}

UObject* read_live_object_member(UObject* object, const char16_t* name) {
  FProperty* p = single_property(object, name);
  if (p == nullptr || !is_object_slot(p)) return nullptr;
  UObject* value = nullptr;
  std::memcpy(&value, value_of(object, p), 8);
  return is_live_object(value) ? value : nullptr;
}

std::vector<UObject*> read_object_array_property(UObject* object, const char16_t* name, std::int32_t max) {
  std::vector<UObject*> out;
  FScriptArray* array = typed_array(object, name, false);
  // An array longer than max gives an empty result, not its first entries: with max 64, an array
  // of 65 returns none. Entries that are not live are skipped below, so positions in the result
  // can differ from those in the array.
  if (array == nullptr || array->ArrayNum == 0 || array->ArrayNum > max || array->Data == nullptr) return out;
  auto* slots = static_cast<UObject**>(array->Data);
  for (std::int32_t i = 0; i < array->ArrayNum; ++i)
    if (is_live_instance(slots[i])) out.push_back(slots[i]);
  return out;
}

// An empty result means that the answer is unknown, which callers must keep apart from false. No
// parameter is filled in before the call.
std::optional<bool> query_bool_function(UObject* object, const char16_t* function) {
  if (!is_live_object(object)) return std::nullopt;
  UFunction* f = find_sized_function(object, function, 64);
  if (f == nullptr) return std::nullopt;
  ParamBlock block(f->GetParmsSize());
  if (!process_event_guarded(object, f, block.data())) return std::nullopt;
  std::optional<std::uint8_t> r = read_return_value_bool(f, block);
  if (!r) return std::nullopt;
  return *r != 0;
}

bool invoke_bool_function(UObject* object, const char16_t* function, const char16_t* first, bool first_value,
                          const char16_t* second, bool second_value, const char16_t* third, bool third_value) {
  if (!is_live_object(object)) return false;
  UFunction* f = find_sized_function(object, function, 64);
  if (f == nullptr) return false;
  ParamBlock block(f->GetParmsSize());
  const std::pair<const char16_t*, bool> params[] = {{first, first_value}, {second, second_value}, {third, third_value}};
  // A null name leaves its place out. If a named parameter cannot be set, the function is not
  // called at all, so it does not run with part of its arguments.
  for (const auto& [name, value] : params)
    if (name != nullptr && !set_bool_parameter(f, block.data(), block.size(), name, value)) return false;
  return process_event_guarded(object, f, block.data());
}

bool set_bool_via_function(UObject* object, const char16_t* function, bool value, bool save, bool notification) {
  return invoke_bool_function(object, function, u"Value", value, u"save", save, u"withNotification", notification);
}

// The serial number is returned with the pointer, so a caller can notice that the slot has since
// gone to another object. A negative index, an invalid slot or a fault yields the default result.
ObjectSlotLookup lookup_object_by_index(std::int32_t index) {
  if (index < 0) return {};
  return EngineGuard::catching(ObjectSlotLookup{}, [&]() -> ObjectSlotLookup {
    FUObjectItem* item = FUObjectArray::IndexToObject(index);
    if (item == nullptr || !item->IsValid()) return {};
    return {item->Object, item->SerialNumber, true};
  });
}

RC::StringType describe_object(const UObject* object) { return object_full_name(object); }

// Text that the strict conversion refuses becomes an empty string, just as empty input does.
std::string to_utf8(RC::StringViewType text) { return Platform::utf16_to_utf8_strict(text).value_or(std::string()); }

bool quarantine_actor(UObject* actor) {
  if (!is_live_object(actor) || !actor->IsA<AActor>()) return false;
  auto* a = static_cast<AActor*>(actor);
  auto body = [a] {
    a->SetActorEnableCollision(false);
    a->SetActorTickEnabled(false);
    a->SetActorHiddenInGame(true);
  };
  // The three steps share one guard: a fault in the second returns false with collision already
  // off and the actor not yet hidden.
  return EngineGuard::run(body) == EngineGuard::Outcome::Returned;
}

bool destroy_actor_guarded(UObject* actor) {
  if (!is_live_object(actor) || !actor->IsA<AActor>()) return false;
  auto* a = static_cast<AActor*>(actor);
  auto body = [a] { a->K2_DestroyActor(); };
  // True says that the call came back, not that the actor is gone.
  return EngineGuard::run(body) == EngineGuard::Outcome::Returned;
}

}  // namespace Brask::World
