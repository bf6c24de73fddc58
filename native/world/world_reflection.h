// Typed readers and writers of host-game members by name for the world policy.
// Every write checks the member's kind, size and dimension first, so a changed
// game build gets a refused write instead of a corrupted pointer or value.
// Nothing throws; game thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/ue4ss/unreal.h"

namespace Brask::World {

using RC::Unreal::UObject;

// Bool property through its masks, or a one-byte byte/enum property.
bool write_bool_member(UObject* object, const char16_t* name, bool value);
// One-byte byte or enum property only.
bool write_byte_member(UObject* object, const char16_t* name, std::uint8_t value);
// Unsigned 64-bit integer property only.
bool write_u64_member(UObject* object, const char16_t* name, std::uint64_t value);
// Null into an 8-byte object or class property.
bool clear_object_property(UObject* object, const char16_t* name);
// Empties a 16-byte array of 8-byte object elements (storage freed).
bool empty_array_property(UObject* object, const char16_t* name);
// The same for an array of engine names.
bool empty_name_array_property(UObject* object, const char16_t* name);
// Count of an array property, destroying its elements and keeping the
// allocation; -1 for anything that is not a sound array.
std::int32_t take_array_count(UObject* object, const char16_t* name);

std::optional<bool> read_bool_member(UObject* object, const char16_t* name);
std::optional<std::uint8_t> read_byte_or_enum_member(UObject* object, const char16_t* name);
std::optional<double> read_real_member(UObject* object, const char16_t* name);
std::optional<std::uint64_t> read_u64_member(UObject* object, const char16_t* name);
UObject* read_live_object_member(UObject* object, const char16_t* name);
// Live instances of an object array property; empty when empty, over `max` or without data.
std::vector<UObject*> read_object_array_property(UObject* object, const char16_t* name, std::int32_t max);

// Calls a function without inputs and reads its bool "ReturnValue".
std::optional<bool> query_bool_function(UObject* object, const char16_t* function);
// Calls a function whose named parameters are all bools (a null name is skipped).
bool invoke_bool_function(UObject* object, const char16_t* function, const char16_t* first, bool first_value,
                          const char16_t* second, bool second_value, const char16_t* third = nullptr,
                          bool third_value = false);
bool set_bool_via_function(UObject* object, const char16_t* function, bool value, bool save, bool notification);

// The names the policy's other operations use for the writers and readers above.
inline bool write_named_bool(UObject* object, const char16_t* name, bool value) {
  return write_bool_member(object, name, value);
}
inline bool write_named_byte(UObject* object, const char16_t* name, std::uint8_t value) {
  return write_byte_member(object, name, value);
}
inline bool write_named_u64(UObject* object, const char16_t* name, std::uint64_t value) {
  return write_u64_member(object, name, value);
}
inline std::int32_t clear_array_property(UObject* object, const char16_t* name) {
  return take_array_count(object, name);
}
inline std::vector<UObject*> read_object_array(UObject* object, const char16_t* name, std::int32_t max) {
  return read_object_array_property(object, name, max);
}

// The engine's object slot at an index: its object and serial when the slot is valid.
struct ObjectSlotLookup {
  UObject* object = nullptr;
  std::int32_t serial = -1;
  bool valid = false;
};
ObjectSlotLookup lookup_object_by_index(std::int32_t index);
// Full name, "<invalid>" for an object that is not live, "<name-error>" when naming throws.
RC::StringType describe_object(const UObject* object);
// UTF-8 form, empty when the text cannot be converted.
std::string to_utf8(RC::StringViewType text);

bool quarantine_actor(UObject* actor);
bool destroy_actor_guarded(UObject* actor);

}  // namespace Brask::World
