// The shared ranged animation cache's checks: an entry counts only while its
// handle still names the very object stored and that object is the row's asset,
// so a collected or replaced animation is never played.
#include <array>
#include <cstddef>
#include <cstdint>

#include "native/avatars/animation_helpers.h"
#include "native/combat/remote_ranged_records.h"
#include "native/engine/engine_guard.h"
#include "native/engine/identity_catalog.h"
#include "native/engine/object_validity.h"
#include "native/engine/shared_helpers.h"

namespace Brask {

namespace {

// A row's last answer, for the object (slot and serial) and full-name
// fingerprint it was given for: the answer rests on the full name alone.
struct RowAnswer {
  WeakObjectHandle handle = 0;
  std::uint64_t names = 0;
  bool asset = false;
};

bool names_rows_asset(RC::Unreal::UObject* object, RC::StringViewType path) {
  const RC::StringType name = object->GetFullName();
  if (name.empty()) return false;
  return to_lower_wide(strip_class_prefix(name)) == to_lower_wide(strip_class_prefix(path));
}

// The row's answer for a live object whose own weak handle is `handle`.
bool is_rows_asset(RC::Unreal::UObject* object, WeakObjectHandle handle, std::size_t row) {
  const auto rows = ranged_animation_catalog();
  if (row >= rows.size()) return false;
  // Per thread, as the engine access layer keeps its tables.
  thread_local std::array<RowAnswer, RangedAnimationCache::kRows> answers{};
  const std::optional<std::uint64_t> names = handle != 0 ? full_name_fingerprint(object) : std::nullopt;
  RowAnswer& kept = answers[row];
  if (names && kept.handle == handle && kept.names == *names) return kept.asset;
  const bool asset = names_rows_asset(object, rows[row].path);
  if (names) kept = {handle, *names, asset};
  return asset;
}

}  // namespace

bool is_ranged_animation_asset(RC::Unreal::UObject* object, std::size_t row) {
  if (row >= RangedAnimationCache::kRows || !is_live_object(object)) return false;
  return is_rows_asset(object, to_weak_object_handle(object), row);
}

RC::Unreal::UObject* resolve_cached_ranged_animation(RC::Unreal::UObject* object, std::uint32_t id,
                                                     WeakObjectHandle handle, std::size_t row) {
  if (row >= RangedAnimationCache::kRows) return nullptr;
  const std::uint32_t row_id = ranged_animation_id(row);
  if (row_id == 0 || row_id != id || handle == 0 || object == nullptr) return nullptr;
  // Both read only the object array, so they share one fault guard; a fault
  // answers "not live", as it would for either alone.
  const bool live = EngineGuard::or_else(false, [&] {
    return Detail::resolve_unguarded(handle) == object && Detail::live_unguarded(object);
  });
  if (!live) return nullptr;
  // A handle with a serial that resolves to the object is the object's own handle.
  const WeakObjectHandle own = weak_handle_serial(handle) > 0 ? handle : to_weak_object_handle(object);
  return is_rows_asset(object, own, row) ? object : nullptr;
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
