/*
 * Reads and writes the reflected properties of an engine object by name or dotted path, and
 * reports a dead object, an unknown name or an unfit property as an empty, false or null result.
 * The usual path is a liveness check, then a body run inside EngineGuard::catching with the
 * failure value, which resolves the name to a PropertyLeaf: the property and the address of its
 * value. Plain values go through read_raw and write_raw, which check width but not type; other
 * functions test the property's class first. The last part switches component visibility and
 * answers layout questions about script containers.
 */
#include "native/engine/property_access.h"

#include <cmath>
#include <cstring>
#include <sstream>

#include "native/engine/call_cache.h"
#include "native/engine/engine_guard.h"
#include "native/engine/invoke_wrappers.h"
#include "native/engine/lookups.h"
#include "native/engine/reflection_call.h"

namespace Brask {

using namespace RC::Unreal;

namespace {

// The save object's most-recent slot record: a slot-name string at byte 0 and
// a 32-bit number at byte 140.
constexpr std::int64_t kSlotRecordNumberOffset = 140;
// The number's offset plus its four bytes: 140 + 4.
constexpr std::int64_t kSlotRecordMinBytes = 144;

// Raw reads and writes need a leaf of at least this many bytes.
std::optional<PropertyLeaf> leaf_of_width(UObject* object, const char16_t* name, std::int64_t width) {
  // A wider leaf passes too, and callers then touch its first width bytes alone.
  auto leaf = resolve_property_leaf(object, name);
  if (!leaf || property_bytes(leaf->property) < width) return std::nullopt;
  return leaf;
}

// T must be a type that can be copied byte by byte. The property's type is not looked at: read as
// an int32, a float holding 1.0 gives 1065353216, its bit pattern.
template <typename T>
std::optional<T> read_raw(UObject* object, const char16_t* name) {
  if (!is_live_object(object)) return std::nullopt;
  return EngineGuard::catching<std::optional<T>>(std::nullopt, [&]() -> std::optional<T> {
    auto leaf = leaf_of_width(object, name, sizeof(T));
    if (!leaf) return std::nullopt;
    T v;
    // A byte copy asks nothing of the alignment of the value's address.
    std::memcpy(&v, leaf->value, sizeof v);
    return v;
  });
}

// The caller's buffer must hold at least width bytes. They replace the stored bytes directly,
// without the property's own setter, so this suits plain data and not strings or texts.
bool write_raw(UObject* object, const char16_t* name, const void* bytes, std::size_t width) {
  if (!is_live_object(object)) return false;
  return EngineGuard::catching(false, [&] {
    auto leaf = leaf_of_width(object, name, static_cast<std::int64_t>(width));
    if (!leaf) return false;
    std::memcpy(leaf->value, bytes, width);
    return true;
  });
}

FBoolProperty* as_bool(FProperty* p) { return CastField<FBoolProperty>(p); }

// Num counts the terminator, so "abc" has Num 4 and yields three characters. A null buffer or a
// count below one yields an empty string.
StringType text_of(const FString& s) {
  if (s.Data == nullptr || s.Num < 1) return {};
  return StringType(s.Data, static_cast<std::size_t>(s.Num - 1));
}

}  // namespace

namespace {

// Follows a path such as A.B through nested structs, moving container to the start of the struct
// that holds the next segment. With A at offset 64 and B at offset 8 within it, container ends at
// object + 64 and the leaf's value at object + 72. The object must not be null.
std::optional<PropertyLeaf> walk_property_leaf(UObject* object, const char16_t* name) {
  const StringViewType path(name);
  std::size_t start = 0;
  FProperty* property = nullptr;
  std::uint8_t* container = object->Bytes();
  while (true) {
    const std::size_t dot = path.find(u'.', start);
    const StringViewType segment = path.substr(start, dot == StringViewType::npos ? StringViewType::npos : dot - start);
    // Refuses an empty path as well as doubled, leading and trailing dots, as in A..B or A. with
    // nothing after it.
    if (segment.empty()) return std::nullopt;
    if (property == nullptr) {
      property = object->GetPropertyByNameInChain(StringType(segment).c_str());
    } else {
      // The walk enters structs held by value and follows no pointers, so the result lies at a
      // fixed distance from the object. The offset cache in resolve_property_leaf depends on that.
      auto* outer = CastField<FStructProperty>(property);
      if (outer == nullptr || outer->GetStruct() == nullptr) return std::nullopt;
      container = container + property->GetOffset_Internal();
      // FNAME_Find looks the name up without adding unknown ones to the engine's name table.
      property = outer->GetStruct()->FindPropertyInChain(FName(segment, FNAME_Find));
    }
    // Tested before the offset is used, either here as the leaf's or in the next turn as the
    // struct's.
    if (property == nullptr || property->GetOffset_Internal() < 0) return std::nullopt;
    if (dot == StringViewType::npos) break;
    start = dot + 1;
  }
  return PropertyLeaf{property, container + property->GetOffset_Internal()};
}

}  // namespace

// The walk is made once per class and path; later reads add the kept offset.
std::optional<PropertyLeaf> resolve_property_leaf(UObject* object, const char16_t* name) {
  if (object == nullptr || name == nullptr || *name == u'\0') return std::nullopt;
  const PropertyPathHit hit = cached_property_path(object, name, [&] {
    const auto leaf = walk_property_leaf(object, name);
    if (!leaf) return PropertyPathHit{};
    // Stored as a distance from the object and not as an address, so that one result serves other
    // objects of the same class.
    return PropertyPathHit{leaf->property, leaf->value - object->Bytes()};
  });
  // A null leaf stands for a path that did not resolve.
  if (hit.leaf == nullptr) return std::nullopt;
  return PropertyLeaf{hit.leaf, object->Bytes() + hit.offset};
}

FProperty* property_in_chain(const UObject* object, const char16_t* name) {
  return cached_property_in_chain(object, name);
}

std::optional<std::uint8_t> read_bool_property(UObject* object, const char16_t* name) {
  if (!is_live_object(object)) return std::nullopt;
  return EngineGuard::catching<std::optional<std::uint8_t>>(std::nullopt, [&]() -> std::optional<std::uint8_t> {
    auto leaf = resolve_property_leaf(object, name);
    if (!leaf) return std::nullopt;
    // A bool property may be one bit of a byte shared with others, so the property itself picks
    // out its bit.
    if (FBoolProperty* b = as_bool(leaf->property)) return b->GetPropertyValue(leaf->value) ? 1 : 0;
    // A whole byte only when the leaf is one byte: a wider leaf is not a flag.
    if (property_bytes(leaf->property) != 1) return std::nullopt;
    // Returned as stored: a one-byte leaf that is no bool property can give values other than 0
    // and 1.
    return *leaf->value;
  });
}

bool write_bool_property(UObject* object, const char16_t* name, bool value) {
  if (!is_live_object(object)) return false;
  return EngineGuard::catching(false, [&] {
    auto leaf = resolve_property_leaf(object, name);
    if (!leaf) return false;
    if (FBoolProperty* b = as_bool(leaf->property)) {
      // The property's setter changes its own bit and leaves the neighbours in a shared byte
      // alone.
      b->SetPropertyValue(leaf->value, value);
      return true;
    }
    if (property_bytes(leaf->property) != 1) return false;
    *leaf->value = value ? 1 : 0;
    return true;
  });
}

std::optional<std::uint8_t> read_byte_property(UObject* object, const char16_t* name) {
  return read_raw<std::uint8_t>(object, name);
}

std::optional<std::int32_t> read_int32_property(UObject* object, const char16_t* name) {
  return read_raw<std::int32_t>(object, name);
}

// Accepts float and double properties and widens a float to double. The class has to be tested
// because an integer of the same width would pass a size check and give nonsense.
std::optional<double> read_real_property(UObject* object, const char16_t* name) {
  if (!is_live_object(object)) return std::nullopt;
  return EngineGuard::catching<std::optional<double>>(std::nullopt, [&]() -> std::optional<double> {
    auto leaf = resolve_property_leaf(object, name);
    if (!leaf) return std::nullopt;
    if (leaf->property->IsA<FFloatProperty>() && property_bytes(leaf->property) >= 4) {
      float f;
      std::memcpy(&f, leaf->value, 4);
      return static_cast<double>(f);
    }
    if (leaf->property->IsA<FDoubleProperty>() && property_bytes(leaf->property) >= 8) {
      double d;
      std::memcpy(&d, leaf->value, 8);
      return d;
    }
    return std::nullopt;
  });
}

bool write_real_property(UObject* object, const char16_t* name, double value) {
  if (!is_live_object(object)) return false;
  return EngineGuard::catching(false, [&] {
    auto leaf = resolve_property_leaf(object, name);
    if (!leaf) return false;
    if (leaf->property->IsA<FFloatProperty>() && property_bytes(leaf->property) >= 4) {
      // A float property keeps the nearest float, so reading it back may differ slightly from the
      // value given.
      const auto f = static_cast<float>(value);
      std::memcpy(leaf->value, &f, 4);
      return true;
    }
    if (leaf->property->IsA<FDoubleProperty>() && property_bytes(leaf->property) >= 8) {
      std::memcpy(leaf->value, &value, 8);
      return true;
    }
    return false;
  });
}

// Reads the last four bytes of a leaf 8 to 64 bytes wide: a 16-byte leaf is read at byte 12, and a
// plain four-byte float is refused. On failure out is 0.
bool read_float_property(UObject* object, const char16_t* name, float& out) {
  out = 0.0f;
  if (!is_live_object(object)) return false;
  float value = 0.0f;
  const bool ok = EngineGuard::catching(false, [&] {
    auto leaf = resolve_property_leaf(object, name);
    if (!leaf) return false;
    const std::int64_t size = property_bytes(leaf->property);
    if (size < 8 || size > 64) return false;
    std::memcpy(&value, leaf->value + size - 4, 4);
    // An infinity or a NaN counts as a failed read, so it does not reach out.
    return std::isfinite(value);
  });
  if (ok) out = value;
  return ok;
}

std::optional<FVector> read_vector_property(UObject* object, const char16_t* name) {
  if (!is_live_object(object)) return std::nullopt;
  return EngineGuard::catching<std::optional<FVector>>(std::nullopt, [&]() -> std::optional<FVector> {
    // The width is asked for at run time and governs both the size check and the copy.
    const int width = engine_vector_width();
    auto leaf = leaf_of_width(object, name, width);
    if (!leaf) return std::nullopt;
    FVector v;
    std::memcpy(v.Bytes(), leaf->value, static_cast<std::size_t>(width));
    return v;
  });
}

bool write_vector_property(UObject* object, const char16_t* name, const FVector& value) {
  return write_raw(object, name, value.Bytes(), static_cast<std::size_t>(engine_vector_width()));
}

// Hands back the pointer as stored, with no liveness check on the object it points to; null also
// covers a failed read.
UObject* read_object_property(UObject* object, const char16_t* name) {
  return read_raw<UObject*>(object, name).value_or(nullptr);
}

UObject* read_class_property(UObject* object, const char16_t* name) {
  if (!is_live_object(object)) return nullptr;
  UObject* cls = EngineGuard::catching<UObject*>(nullptr, [&]() -> UObject* {
    auto leaf = resolve_property_leaf(object, name);
    if (!leaf) return nullptr;
    auto* p = CastField<FClassProperty>(leaf->property);
    // Eight bytes are the width of one object pointer.
    if (p == nullptr || property_bytes(p) < 8) return nullptr;
    return p->GetObjectPropertyValue(leaf->value);
  });
  // The stored pointer may outlive its class, so it is checked here before a caller gets it.
  return is_live_object(cls) ? cls : nullptr;
}

// The stored index and serial are resolved anew on each read, so a reference to a collected object
// gives null.
UObject* read_weak_object_property(UObject* object, const char16_t* name) {
  auto weak = read_raw<FWeakObjectPtr>(object, name);
  if (!weak) return nullptr;
  return get_weak_object(*weak);
}

// Address of a soft object pointer, or null. There is no guard or liveness check here, so both
// callers do the check first and make this call inside EngineGuard::catching.
void* soft_object_property_value(UObject* object, const char16_t* name) {
  const std::int64_t size = soft_object_pointer_size();
  auto leaf = resolve_property_leaf(object, name);
  if (!leaf || !leaf->property->IsA<FSoftObjectProperty>()) return nullptr;
  const std::int64_t bytes = property_bytes(leaf->property);
  // The size must match exactly, since callers rely on the inner layout. The test for zero keeps a
  // property without a size from matching a pointer size of zero.
  if (bytes <= 0 || bytes != size) return nullptr;
  return leaf->value;
}

UObject* read_object_property_checked(UObject* object, const char16_t* name) {
  if (!is_live_object(object) || name == nullptr || *name == u'\0') return nullptr;
  auto* soft = EngineGuard::catching<void*>(nullptr, [&] { return soft_object_property_value(object, name); });
  if (soft == nullptr) return nullptr;
  FWeakObjectPtr weak;
  // Copies the weak pointer at the front of the soft pointer. Nothing is loaded: a target that is
  // not in memory gives null.
  std::memcpy(&weak, soft, sizeof weak);
  return get_weak_object(weak);
}

std::optional<StringType> read_soft_object_path_property(UObject* object, const char16_t* name) {
  if (!is_live_object(object) || name == nullptr || *name == u'\0') return std::nullopt;
  return EngineGuard::catching<std::optional<StringType>>(std::nullopt, [&]() -> std::optional<StringType> {
    auto* soft = static_cast<std::uint8_t*>(soft_object_property_value(object, name));
    if (soft == nullptr) return std::nullopt;
    // The path is read from directly behind the weak pointer.
    const auto* path = reinterpret_cast<const FSoftObjectPath*>(soft + sizeof(FWeakObjectPtr));
    const FString text = path->ToString();
    // A Num of 1 is the terminator alone. Such a reference yields an empty string, which tells an
    // unset property from one that could not be read.
    if (text.Num > 1 && text.Data != nullptr) return normalize_game_object_path(text_of(text));
    return StringType();
  });
}

std::optional<StringType> read_string_property(UObject* object, const char16_t* name) {
  if (!is_live_object(object)) return std::nullopt;
  return EngineGuard::catching<std::optional<StringType>>(std::nullopt, [&]() -> std::optional<StringType> {
    auto leaf = resolve_property_leaf(object, name);
    if (!leaf || !leaf->property->IsA<FStrProperty>()) return std::nullopt;
    // Looks at the engine's string in place; a bytewise copy would leave two owners of one buffer.
    const auto* s = reinterpret_cast<const FString*>(leaf->value);
    if (s->Data == nullptr || s->Num < 1) return StringType();
    // Up to the terminator, never past the count.
    const StringViewType all(s->Data, static_cast<std::size_t>(s->Num));
    // With Num 6 and a terminator at index 3 this gives three characters. With no terminator find
    // returns npos and all counted characters are taken.
    return StringType(all.substr(0, all.find(u'\0')));
  });
}

std::optional<std::int32_t> read_array_count_property(UObject* object, const char16_t* name) {
  auto array = read_raw<FScriptArray>(object, name);
  if (!array) return std::nullopt;
  // Counts are bounded so callers can walk what they read.
  constexpr std::uint32_t kMaxCount = 511;
  constexpr std::int32_t kMaxCapacity = 1024;
  // As unsigned, a negative count turns into a huge one and fails the same test: -1 becomes
  // 4294967295. Counts from 0 to 511 pass.
  if (static_cast<std::uint32_t>(array->ArrayNum) > kMaxCount) return std::nullopt;
  if (array->ArrayMax < array->ArrayNum || array->ArrayMax >= kMaxCapacity) return std::nullopt;
  return array->ArrayNum;
}

// Writes the samples as a JSON array, for example [{"x":1,"y":2,"z":3,"rotZ":90}]. An allocated
// array with no elements gives [].
std::optional<StringType> format_location_json(UObject* object, const char16_t* name) {
  if (!is_live_object(object)) return std::nullopt;
  return EngineGuard::catching<std::optional<StringType>>(std::nullopt, [&]() -> std::optional<StringType> {
    // Location samples: an engine vector and a float rotation about Z at byte 24.
    constexpr std::int32_t kSampleBytes = 32;
    constexpr std::int32_t kMaxSamples = 16;
    constexpr std::int32_t kMaxCapacity = 64;
    auto leaf = resolve_property_leaf(object, name);
    if (!leaf) return std::nullopt;
    auto* array_property = CastField<FArrayProperty>(leaf->property);
    // The element size must be exactly 32, because the loop below steps through the data by that
    // amount.
    if (array_property == nullptr || array_property->GetInner() == nullptr ||
        property_bytes(array_property->GetInner()) != kSampleBytes)
      return std::nullopt;
    const auto* array = reinterpret_cast<const FScriptArray*>(leaf->value);
    // The header is checked before any element is read. A null buffer is refused even when the
    // count is zero, so an array that was never filled gives no value rather than [].
    if (array->Data == nullptr || array->ArrayNum < 0 || array->ArrayNum > kMaxSamples ||
        array->ArrayMax < array->ArrayNum || array->ArrayMax > kMaxCapacity)
      return std::nullopt;
    std::wostringstream out;
    out << L'[';
    for (std::int32_t i = 0; i < array->ArrayNum; ++i) {
      const auto* sample = static_cast<const std::uint8_t*>(array->Data) + static_cast<std::ptrdiff_t>(i) * kSampleBytes;
      float rot_z;
      std::memcpy(&rot_z, sample + 24, 4);
      if (i > 0) out << L',';
      out << L"{\"x\":" << engine_vector_component(sample, 0) << L",\"y\":" << engine_vector_component(sample, 1)
          << L",\"z\":" << engine_vector_component(sample, 2) << L",\"rotZ\":" << rot_z << L'}';
    }
    out << L']';
    const std::wstring w = out.str();
    // Converts character by character, which loses nothing as the text is plain ASCII.
    return StringType(w.begin(), w.end());
  });
}

bool has_property_named(UObject* object, const char16_t* name) {
  if (!is_live_object(object)) return false;
  return EngineGuard::catching(false, [&] { return resolve_property_leaf(object, name).has_value(); });
}

// On a wider leaf this changes the first byte and leaves the rest as it was.
bool write_byte_property(UObject* object, const char16_t* name, std::uint8_t value) {
  return write_raw(object, name, &value, 1);
}

bool write_int32_property(UObject* object, const char16_t* name, std::int32_t value) {
  return write_raw(object, name, &value, 4);
}

// Stores through the numeric property's own setters, which handle its width, so one call serves
// integer and floating-point properties. NaN and infinities are refused before anything is
// touched.
bool write_numeric_property(UObject* object, const char16_t* name, double value) {
  if (!is_live_object(object) || !std::isfinite(value)) return false;
  return EngineGuard::catching(false, [&] {
    auto leaf = resolve_property_leaf(object, name);
    if (!leaf) return false;
    auto* n = CastField<FNumericProperty>(leaf->property);
    if (n == nullptr || leaf->value == nullptr) return false;
    if (n->IsFloatingPoint()) {
      n->SetFloatingPointPropertyValue(leaf->value, value);
      return true;
    }
    if (!n->IsInteger()) return false;
    // 2.5 becomes 3 and -2.5 becomes -3.
    const double rounded = std::round(value);  // halves away from zero
    // Beyond 64 bits there is no integer to store.
    if (rounded >= 9.2233720368547758e18 || rounded < -9.2233720368547758e18) return false;
    // The cast is defined for what gets this far: -2^63 fits in 64 signed bits, while 2^63 is one
    // too many and was refused above.
    n->SetIntPropertyValue(leaf->value, static_cast<int64>(rounded));
    return true;
  });
}

bool write_object_property(UObject* object, const char16_t* name, UObject* value) {
  // Null is refused so that a failed lookup cannot wipe a reference by accident;
  // clear_object_property_by_name does that on purpose.
  if (value == nullptr) return false;
  // Passes the address of the parameter, so the eight bytes copied are the pointer itself and not
  // the object.
  return write_raw(object, name, &value, 8);
}

bool clear_object_property_by_name(UObject* object, const char16_t* name) {
  UObject* none = nullptr;
  return write_raw(object, name, &none, 8);
}

bool write_color_property(UObject* object, const char16_t* name, std::uint8_t red, std::uint8_t green,
                          std::uint8_t blue, std::uint8_t alpha) {
  // The bytes lie in the order blue, green, red, alpha. Opaque red is stored as 0, 0, 255, 255.
  const std::uint8_t bgra[4] = {blue, green, red, alpha};
  return write_raw(object, name, bgra, 4);
}

bool set_text_property_by_name(UObject* object, const char16_t* name, StringViewType text) {
  if (!is_live_object(object) || name == nullptr || *name == u'\0') return false;
  return EngineGuard::catching(false, [&] {
    auto leaf = resolve_property_leaf(object, name);
    if (!leaf || !leaf->property->IsA<FTextProperty>()) return false;
    const std::int32_t size = FText::StaticSize;
    // Bounds the text size before trusting it, then demands that the property be exactly that
    // wide.
    if (size < 1 || size > 48 || property_bytes(leaf->property) != size) return false;
    const FText value(text);
    // The property makes the copy because a text shares counted data; copied bytes would dangle
    // once the local value is destroyed.
    leaf->property->CopyCompleteValue(leaf->value, &value);
    const StringType stored = FText::ToStringRaw(leaf->value);
    // Success means the stored text reads back equal to the one asked for, not merely that the
    // copy ran.
    return stored.size() == text.size() && StringViewType(stored) == text;
  });
}

// Sets one pair in a map from string to string, replacing the value if the key is there already.
// Empty keys and empty values are refused.
bool set_map_property_entry(UObject* object, const char16_t* name, StringViewType key, StringViewType value) {
  if (!is_live_object(object) || key.empty() || value.empty()) return false;
  return EngineGuard::catching(false, [&] {
    // More pairs than a string-options map holds means it is not one.
    constexpr std::uint32_t kMaxPairs = 256;
    auto leaf = resolve_property_leaf(object, name);
    if (!leaf) return false;
    auto* map = CastField<FMapProperty>(leaf->property);
    if (map == nullptr || map->GetKeyProp() == nullptr || map->GetValueProp() == nullptr ||
        !map->GetKeyProp()->IsA<FStrProperty>() || !map->GetValueProp()->IsA<FStrProperty>())
      return false;
    // The pair count is the difference taken unsigned, so hostile counts wrap instead of overflowing.
    std::uint32_t allocated, free_slots;
    std::memcpy(&allocated, leaf->value + 8, 4);
    std::memcpy(&free_slots, leaf->value + 52, 4);
    // With 5 slots allocated and 2 free there are 3 pairs. With 1 allocated and 2 free the
    // difference wraps to 4294967295 and is refused.
    if (allocated - free_slots > kMaxPairs) return false;
    const FString engine_key(key);
    const FString engine_value(value);
    // Gives the address of the value belonging to the key, adding the pair when it is missing.
    void* slot = map->FindOrAdd(leaf->value, &engine_key);
    if (slot == nullptr) return false;
    // Copies through the property so that the map gets its own buffer; engine_value frees its
    // buffer at the end of this body.
    map->GetValueProp()->CopyCompleteValue(slot, &engine_value);
    const StringType stored = text_of(*static_cast<const FString*>(slot));
    return stored.size() == value.size() && StringViewType(stored) == value;
  });
}

bool write_most_recent_slot_data(UObject* object, std::int32_t number, StringViewType slot_name) {
  if (!is_live_object(object) || slot_name.empty()) return false;
  return EngineGuard::catching(false, [&] {
    auto leaf = resolve_property_leaf(object, u"m_MostRecentSlotData");
    if (!leaf) return false;
    auto* record = CastField<FStructProperty>(leaf->property);
    // The size is checked first because the number is written at a fixed offset, not through a
    // property of its own.
    if (record == nullptr || record->GetStruct() == nullptr || property_bytes(record) < kSlotRecordMinBytes)
      return false;
    // The slot name must be the record's string at byte 0.
    bool name_at_zero = false;
    // Assigning a string over bytes that are not one would corrupt the record, so reflection has
    // to confirm a string member at offset 0.
    for (FProperty* p : record->GetStruct()->OwnProperties())
      if (p->GetOffset_Internal() == 0 && p->IsA<FStrProperty>()) name_at_zero = true;
    if (!name_at_zero) return false;
    *reinterpret_cast<FString*>(leaf->value) = FString(slot_name);
    std::memcpy(leaf->value + kSlotRecordNumberOffset, &number, 4);
    return true;
  });
}

namespace {
// The results are ignored on purpose of the call: a component lacking one of these properties
// keeps going with the others.
void write_owner_and_pass_flags(UObject* component) {
  write_bool_property(component, u"bOwnerNoSee", false);
  write_bool_property(component, u"bOnlyOwnerSee", false);
  write_bool_property(component, u"bRenderInMainPass", true);
  write_bool_property(component, u"bRenderInDepthPass", true);
}
// SetHiddenInGame takes the opposite sense, hence the negation. Both calls also reach the attached
// children, while the flag writes touch this component alone.
void call_hidden_and_visibility(UObject* component, bool visible) {
  invoke_with_two_bools(component, u"SetHiddenInGame", u"NewHidden", !visible, u"bPropagateToChildren", true);
  invoke_with_two_bools(component, u"SetVisibility", u"bNewVisibility", visible, u"bPropagateToChildren", true);
}
void write_visibility_flags(UObject* component, bool visible) {
  write_bool_property(component, u"bHiddenInGame", !visible);
  write_bool_property(component, u"bVisible", visible);
}
}  // namespace

// Despite the name, true shows the component and false hides it. The flags are written first, so
// the engine calls run on a component that already holds the wanted state.
void set_component_hidden(UObject* component, bool visible) {
  if (!is_live_object(component)) return;
  write_visibility_flags(component, visible);
  if (visible) write_owner_and_pass_flags(component);
  call_hidden_and_visibility(component, visible);
}

// Same meaning of visible as in set_component_hidden but the reverse order: the calls see the old
// flags, and the writes afterwards make the wanted state hold whatever the calls did.
void set_component_visible(UObject* component, bool visible) {
  if (!is_live_object(component)) return;
  if (visible) write_owner_and_pass_flags(component);
  call_hidden_and_visibility(component, visible);
  write_visibility_flags(component, visible);
}

// For string keys and values, each 16 bytes aligned to 8, the value lies at 16, the two hash links
// at 32 and 36, and one slot takes 40 bytes.
ScriptMapLayout script_map_layout(std::int32_t key_size, std::int32_t key_alignment, std::int32_t value_size,
                                  std::int32_t value_alignment) {
  const FScriptMapLayout l = FScriptMap::GetScriptLayout(key_size, key_alignment, value_size, value_alignment);
  return {l.ValueOffset, l.SetLayout.HashNextIdOffset, l.SetLayout.HashIndexOffset, l.SetLayout.Size,
          l.SetLayout.SparseArrayLayout.Alignment};
}

bool script_bit_array_test(const FScriptBitArray& bits, std::int32_t index) {
  // An index equal to NumBits is already out of range. More bits in use than allocated means the
  // header is not consistent, so no bit is read.
  if (index < 0 || index >= bits.NumBits || bits.NumBits > bits.MaxBits) return false;
  // The first 128 bits are stored inline; a larger array keeps its bits in the secondary buffer,
  // which must then exist.
  if (bits.MaxBits > 128 && bits.SecondaryData == nullptr) return false;
  return bits.Get(index);
}

}  // namespace Brask
