// A few named properties of one class, looked up once and then read at their
// offsets: the per-pass reads of the proxies, which all share a class.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "native/engine/call_cache.h"
#include "native/engine/object_validity.h"
#include "native/engine/property_access.h"
#include "native/engine/reflection_call.h"

namespace Brask {

struct ClassLeaf {
  FProperty* property = nullptr;  // null when the class has no such property
  std::int64_t offset = 0;
};

// Kept for the last class seen under its address, slot and serial and the
// call caches' generation: another class, a reloaded one in the same place or
// a reset looks up again, and a loaded class never gains or loses a property.
// For actors and components (never a struct object), read under the caller's
// fault guard. Keep each thread_local.
template <std::size_t N>
class ClassLeaves {
 public:
  constexpr explicit ClassLeaves(std::array<const char16_t*, N> names) : names_(names) {}

  const std::array<ClassLeaf, N>& of(UObject* object) {
    const RC::Unreal::UClass* cls = object->GetClassPrivate();
    if (cls_ != nullptr && cls == cls_ && generation_ == Detail::call_cache_generation() &&
        Detail::stamp_holds(cls, index_, serial_))
      return leaves_;
    return look_up(object, cls);
  }

 private:
  // Out of line, so the kept leaves' check is all the code a pass runs.
  [[gnu::noinline]] const std::array<ClassLeaf, N>& look_up(UObject* object, const RC::Unreal::UClass* cls) {
    cls_ = nullptr;
    for (std::size_t i = 0; i < N; ++i) {
      const auto leaf = resolve_property_leaf(object, names_[i]);
      leaves_[i] = leaf ? ClassLeaf{leaf->property, leaf->value - object->Bytes()} : ClassLeaf{};
    }
    if (cls != nullptr && Detail::stamp_class(cls, index_, serial_)) {
      cls_ = cls;
      generation_ = Detail::call_cache_generation();
    }
    return leaves_;
  }

  std::array<const char16_t*, N> names_;
  const RC::Unreal::UClass* cls_ = nullptr;
  std::int32_t index_ = -1;
  std::int32_t serial_ = 0;
  std::uint64_t generation_ = 0;
  std::array<ClassLeaf, N> leaves_{};
};

inline std::uint8_t* leaf_value(UObject* object, const ClassLeaf& leaf) { return object->Bytes() + leaf.offset; }

// A flag leaf's value as read_bool_property reads it (a bool property, or a
// one-byte leaf as its byte), `otherwise` when the leaf is missing or neither.
inline std::uint8_t flag_leaf_or(UObject* object, const ClassLeaf& leaf, std::uint8_t otherwise) {
  if (leaf.property == nullptr) return otherwise;
  if (auto* flag = RC::Unreal::CastField<RC::Unreal::FBoolProperty>(leaf.property))
    return flag->GetPropertyValue(leaf_value(object, leaf)) ? 1 : 0;
  return property_bytes(leaf.property) == 1 ? *leaf_value(object, leaf) : otherwise;
}

// The object pointer a leaf holds, null when the leaf is missing or narrower
// than a pointer (as read_object_property reads it).
inline UObject* pointer_leaf(UObject* object, const ClassLeaf& leaf) {
  if (leaf.property == nullptr || property_bytes(leaf.property) < static_cast<std::int64_t>(sizeof(UObject*)))
    return nullptr;
  UObject* value = nullptr;
  std::memcpy(&value, leaf_value(object, leaf), sizeof value);
  return value;
}

}  // namespace Brask
