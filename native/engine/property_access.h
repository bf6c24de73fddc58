// Readers and writers of engine object properties by name. A dotted name
// ("BodyInstance.bSimulatePhysics") resolves through struct properties to its
// leaf, and every access is checked against that leaf: booleans use its bit
// masks, a raw access needs a leaf at least as wide as the bytes moved, and
// readers that follow a pointer need the leaf's kind. Nothing throws or logs.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "native/engine/object_validity.h"
#include "platform/ue4ss/unreal.h"

namespace Brask {

using RC::Unreal::FProperty;
using RC::Unreal::FVector;

// The leaf property a dotted name names and the address of its value.
struct PropertyLeaf {
  FProperty* property = nullptr;
  std::uint8_t* value = nullptr;
};
std::optional<PropertyLeaf> resolve_property_leaf(UObject* object, const char16_t* name);
// object->GetPropertyByNameInChain(name) (no dotted path), looked up once per
// class: a collected or reloaded class is looked up again. Call it under the
// caller's fault guard, as the engine call it stands for.
FProperty* property_in_chain(const UObject* object, const char16_t* name);

std::optional<std::uint8_t> read_bool_property(UObject* object, const char16_t* name);
std::optional<std::uint8_t> read_byte_property(UObject* object, const char16_t* name);
std::optional<std::int32_t> read_int32_property(UObject* object, const char16_t* name);
std::optional<double> read_real_property(UObject* object, const char16_t* name);
bool read_float_property(UObject* object, const char16_t* name, float& out);
std::optional<FVector> read_vector_property(UObject* object, const char16_t* name);
UObject* read_object_property(UObject* object, const char16_t* name);
UObject* read_class_property(UObject* object, const char16_t* name);
UObject* read_weak_object_property(UObject* object, const char16_t* name);
// The soft object pointer's address; throws "Unsupported soft object path layout"
// when the engine's soft path size is not 1..40.
void* soft_object_property_value(UObject* object, const char16_t* name);
UObject* read_object_property_checked(UObject* object, const char16_t* name);
std::optional<StringType> read_soft_object_path_property(UObject* object, const char16_t* name);
std::optional<StringType> read_string_property(UObject* object, const char16_t* name);
std::optional<std::int32_t> read_array_count_property(UObject* object, const char16_t* name);
std::optional<StringType> format_location_json(UObject* object, const char16_t* name);
bool has_property_named(UObject* object, const char16_t* name);

bool write_bool_property(UObject* object, const char16_t* name, bool value);
bool write_byte_property(UObject* object, const char16_t* name, std::uint8_t value);
bool write_int32_property(UObject* object, const char16_t* name, std::int32_t value);
bool write_real_property(UObject* object, const char16_t* name, double value);
bool write_numeric_property(UObject* object, const char16_t* name, double value);
bool write_object_property(UObject* object, const char16_t* name, UObject* value);
bool clear_object_property_by_name(UObject* object, const char16_t* name);
bool write_vector_property(UObject* object, const char16_t* name, const FVector& value);
bool write_color_property(UObject* object, const char16_t* name, std::uint8_t red, std::uint8_t green,
                          std::uint8_t blue, std::uint8_t alpha);
bool set_text_property_by_name(UObject* object, const char16_t* name, StringViewType text);
bool set_map_property_entry(UObject* object, const char16_t* name, StringViewType key, StringViewType value);
bool write_most_recent_slot_data(UObject* object, std::int32_t number, StringViewType slot_name);

void set_component_hidden(UObject* component, bool visible);
void set_component_visible(UObject* component, bool visible);

// Layout of a script map's pairs: value offset, hash links, element size and alignment.
struct ScriptMapLayout {
  std::int32_t value_offset = 0;
  std::int32_t hash_next_offset = 0;
  std::int32_t hash_index_offset = 0;
  std::int32_t element_size = 0;
  std::int32_t element_alignment = 0;
};
ScriptMapLayout script_map_layout(std::int32_t key_size, std::int32_t key_alignment, std::int32_t value_size,
                                  std::int32_t value_alignment);
// Whether slot `index` of a script sparse array is allocated; false outside its bits.
bool script_bit_array_test(const RC::Unreal::FScriptBitArray& bits, std::int32_t index);

}  // namespace Brask
