// The shared ranged animation cache's checks: an entry counts only while its
// handle still names the very object stored and that object is the row's asset,
// so a collected or replaced animation is never played.
#include <cstddef>
#include <cstdint>

#include "native/combat/remote_ranged_records.h"
#include "native/engine/identity_catalog.h"
#include "native/engine/object_validity.h"
#include "native/engine/shared_helpers.h"

namespace Brask {

bool is_ranged_animation_asset(RC::Unreal::UObject* object, std::size_t row) {
  if (row >= RangedAnimationCache::kRows || !is_live_object(object)) return false;
  const auto rows = ranged_animation_catalog();
  if (row >= rows.size()) return false;
  const RC::StringType name = object->GetFullName();
  if (name.empty()) return false;
  return to_lower_wide(strip_class_prefix(name)) == to_lower_wide(strip_class_prefix(rows[row].path));
}

RC::Unreal::UObject* resolve_cached_ranged_animation(RC::Unreal::UObject* object, std::uint32_t id,
                                                     WeakObjectHandle handle, std::size_t row) {
  if (row >= RangedAnimationCache::kRows) return nullptr;
  const std::uint32_t row_id = ranged_animation_id(row);
  if (row_id == 0 || row_id != id || handle == 0 || object == nullptr) return nullptr;
  if (resolve_weak_object_handle(handle) != object || !is_live_object(object)) return nullptr;
  return is_ranged_animation_asset(object, row) ? object : nullptr;
}

RC::StringType describe_cached_ranged_animation(RC::Unreal::UObject* object, WeakObjectHandle handle,
                                                std::size_t row) {
  if (row < RangedAnimationCache::kRows) {
    if (RC::Unreal::UObject* live = resolve_cached_ranged_animation(object, ranged_animation_id(row), handle, row))
      return live->GetFullName();
  }
  return handle != 0 ? STR("stale-uobject-handle") : STR("null");
}

}  // namespace Brask
