// JSON fragments of engine objects for the mechanism diagnostics and the
// mechanism store trace: property kinds, scalar values, name-to-int maps,
// selected object and structure fields, class schemas, and the bounded
// recursive dump of reflected values. Compact JSON as wide text; every read
// stays inside the sizes the reflection data and the checks allow.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/ue4ss/unreal.h"

namespace Brask {

// One dump's budget: 1024 values, depth 6 below the top, 3 ms.
struct FieldDumpContext {
  std::uint64_t nodes = 0;
  double start_ms = 0;
  std::uint64_t page_sequence = 0;
  bool limited = false;
};

RC::StringType json_quote_value(RC::StringViewType text);
RC::StringType write_reflected_value_json(FieldDumpContext& context, const RC::Unreal::FProperty* property,
                                          const void* value, int depth);
// The store fields of a value of `type` at `base` (of `size` bytes).
RC::StringType dump_mechanism_fields_json(FieldDumpContext& context, const RC::Unreal::UStruct* type, const void* base,
                                          std::int64_t size, int depth);

const char16_t* property_kind_name(const RC::Unreal::FProperty* property);
std::optional<RC::StringType> property_value_json(const RC::Unreal::FProperty* property, const void* container);
RC::StringType map_property_json(RC::Unreal::UObject* object, const RC::Unreal::FProperty* property);
RC::StringType object_diagnostic_json(RC::Unreal::UObject* object);
// A hash of everything object_diagnostic_json reads of the object (its names,
// the traced values, maps and structures): equal while the JSON would be.
// Nullopt when the object's values cannot be hashed (compose the JSON).
std::optional<std::uint64_t> object_diagnostic_fingerprint(RC::Unreal::UObject* object);
RC::StringType structure_fields_json(RC::Unreal::UObject* object, const RC::Unreal::FProperty* property);
RC::StringType class_schema_json(RC::Unreal::UClass* cls);

}  // namespace Brask
