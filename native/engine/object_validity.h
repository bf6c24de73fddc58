// Liveness of engine objects, weak handles by object-array slot and serial
// number, object identities, and root-set pinning. Game thread only; nothing
// here throws or logs, and each operation survives a machine fault of the
// engine calls it makes.
#pragma once

#include <cstdint>

#include "platform/ue4ss/unreal.h"

namespace Brask {

using RC::StringType;
using RC::StringViewType;
using RC::Unreal::UObject;

// Object index plus one in the low 32 bits (0 = no object), the slot's serial
// number in the high 32 bits (0 = slot only, negative = invalid).
using WeakObjectHandle = std::uint64_t;

inline std::uint32_t weak_handle_slot(WeakObjectHandle h) { return static_cast<std::uint32_t>(h); }
inline std::int32_t weak_handle_serial(WeakObjectHandle h) { return static_cast<std::int32_t>(h >> 32); }
inline WeakObjectHandle make_weak_handle(std::int32_t index, std::int32_t serial) {
  return (static_cast<WeakObjectHandle>(static_cast<std::uint32_t>(serial)) << 32) |
         static_cast<std::uint32_t>(index + 1);
}

struct ObjectIdentity {
  WeakObjectHandle handle = 0;
  StringType full_name;
};

// A looked-up class kept by a subsystem.
struct PinnedClassHandle {
  UObject* object = nullptr;
  WeakObjectHandle handle = 0;
};

// Statuses of check_weak_object_handle and resolve_object_identity.
inline constexpr std::uint8_t kHandleInvalid = 0;
inline constexpr std::uint8_t kHandleLive = 1;
inline constexpr std::uint8_t kHandleGone = 2;

bool is_live_object(const UObject* object);
// is_live_object without its own fault guard, for a caller that holds one
// guard around a group of checks.
bool is_live_object_unguarded(const UObject* object);
// Non-null and its slot not unreachable; for the few calls that take less than liveness.
bool is_lightly_live_object(const UObject* object);
// Takes the object's serial, allocating one for a fresh object as the engine's
// weak pointer does, so the handle never names a later object in the same slot.
WeakObjectHandle to_weak_object_handle(const UObject* object);
std::uint8_t check_weak_object_handle(WeakObjectHandle handle, UObject*& out);
UObject* resolve_weak_object_handle(WeakObjectHandle handle);
UObject* resolve_weak_object_of_class(PinnedClassHandle& pair, StringViewType class_path);
UObject* refresh_cached_actor_handle(UObject*& out, WeakObjectHandle& handle);
ObjectIdentity make_object_identity(const UObject* object);
bool matches_object_identity(const UObject* object, WeakObjectHandle handle, StringViewType full_name);
std::uint8_t resolve_object_identity(const ObjectIdentity& identity, UObject*& out);
UObject* live_object_from_identity(const ObjectIdentity& identity);
UObject* object_from_identity(const ObjectIdentity& identity);
UObject* pin_object_to_root(UObject* object);
bool has_outer(const UObject* object, const UObject* outer);
bool is_object_in_world(const UObject* object, const UObject* world);
// `object` when `handle` still names it, it is live and (with a world) in that
// world, else null: the three checks above under one fault guard.
UObject* live_handle_object_in_world(UObject* object, WeakObjectHandle handle, const UObject* world);
// The world of a live object when that world is live too, else null: both
// checks and the world's lookup under one fault guard.
RC::Unreal::UWorld* live_world_of(const UObject* object);

// The object an engine weak object pointer still names, when it is live.
UObject* get_weak_object(const RC::Unreal::FWeakObjectPtr& weak);
// Empties the holder and takes its object out of the root set when rooted.
void release_rooted_object(UObject*& holder);
// A live class in the root set whose object path (full name after the class) is `path`.
bool class_is_rooted_with_path(const UObject* object, StringViewType path);
// Makes `object` the cache's class when it is a rooted class with that path.
UObject* pin_class_handle(PinnedClassHandle& cache, UObject* object, StringViewType path);

namespace Detail {
// A pointer the engine could have handed out: non-null and aligned as an
// object is. A misaligned one is refused before anything reads through it.
inline bool plausible_object(const UObject* object) {
  return object != nullptr && reinterpret_cast<std::uintptr_t>(object) % alignof(UObject) == 0;
}

// is_live_object's checks without its fault guard, for code already inside
// one, answering with the object's object-array item when it is live (null
// otherwise). The item is read once: it is the one the unreachable test would
// read again. Inline, as every standard call makes it.
// The checks on the item the object's index names, once the index is read.
inline const RC::Unreal::FUObjectItem* live_item_checks(const UObject* object, const RC::Unreal::FUObjectItem* item) {
  constexpr RC::Unreal::uint32 kBeginDestroyed = 0x8000;
  constexpr RC::Unreal::uint32 kFinishDestroyed = 0x10000;
  if (item == nullptr || item->GetUObject() != object) return nullptr;
  if (!item->IsValid(false) || item->IsUnreachable()) return nullptr;
  if (object->HasAnyFlags(kBeginDestroyed) || object->HasAnyFlags(kFinishDestroyed)) return nullptr;
  return item;
}
inline const RC::Unreal::FUObjectItem* live_item_unguarded(const UObject* object) {
  if (!plausible_object(object)) return nullptr;
  return live_item_checks(object, object->GetObjectItem());
}

inline bool live_unguarded(const UObject* object) { return live_item_unguarded(object) != nullptr; }
// to_weak_object_handle and check_weak_object_handle without their fault
// guards, for a caller that holds one around a group of checks.
WeakObjectHandle handle_unguarded(const UObject* object);
std::uint8_t check_unguarded(WeakObjectHandle handle, UObject*& out);
UObject* resolve_unguarded(WeakObjectHandle handle);
}  // namespace Detail

}  // namespace Brask
