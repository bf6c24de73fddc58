/*
 * Decides whether a pointer or a weak handle still names a usable engine object. The public
 * functions mostly refuse a null or misaligned pointer first, then enter a fault guard and run an
 * unguarded check inside it, so a fault becomes the failure answer. Handles are resolved through
 * the object array by slot and serial; resolving says nothing about liveness, which callers test
 * separately. Identities add the full name to the handle, and the class functions also demand a
 * rooted class with a given path.
 */
#include "native/engine/object_validity.h"

#include <cstddef>
#include <cstring>

#include "native/engine/engine_guard.h"
#include "native/engine/shared_helpers.h"

namespace Brask {

using namespace RC::Unreal;
using Detail::live_unguarded;
using Detail::check_unguarded;
using Detail::handle_unguarded;
using Detail::plausible_object;
using Detail::resolve_unguarded;

namespace {

constexpr uint32 kBeginDestroyed = 0x8000;
constexpr uint32 kFinishDestroyed = 0x10000;
// Tested only when a handle is checked; the pointer checks in the header test the other two flags.
constexpr uint32 kGarbage = 0x40000000;

// An index with no item answers false, so this alone does not show that the object is in the
// array.
bool slot_unreachable(const UObject* object) {
  FUObjectItem* own = FUObjectArray::IndexToObject(object->GetInternalIndex());
  return own != nullptr && own->IsUnreachable();
}

}  // namespace

WeakObjectHandle Detail::handle_unguarded(const UObject* object) {
  if (!plausible_object(object)) return 0;
  const int32 index = object->GetInternalIndex();
  if (index < 0) return 0;
  FUObjectItem* item = FUObjectArray::IndexToObject(index);
  // The item must point back at the object; otherwise the index was read from memory that is no
  // longer this object.
  if (item == nullptr || item->GetUObject() != object) return 0;
  // A fresh object has no serial yet; take one as the engine's weak pointer
  // does, or the handle would name whatever object later fills the slot.
  int32 serial = item->GetSerialNumber();
  if (serial == 0) serial = FUObjectArray::AllocateSerialNumber(index);
  // No handle is made without a positive serial, as serial 0 would mean any object in the slot.
  if (serial <= 0) return 0;
  // Index 5 with serial 9 gives slot 6 in the low half and 9 in the high half; the shift by one
  // keeps slot 0 for no object.
  return make_weak_handle(index, serial);
}

// Writes the output only when the answer is live. The slot is tested before the serial, so an
// all-zero handle is gone, not invalid.
std::uint8_t Detail::check_unguarded(WeakObjectHandle handle, UObject*& out) {
  const std::uint32_t slot = weak_handle_slot(handle);
  const std::int32_t serial = weak_handle_serial(handle);
  if (slot == 0) return kHandleGone;
  // The index must fit a signed 32-bit value: slot 0x80000000 is index 0x7FFFFFFF and passes, and
  // one more is refused before the cast.
  if (serial < 0 || slot - 1 > 0x7FFFFFFFu) return kHandleInvalid;
  FUObjectItem* item = FUObjectArray::IndexToObject(static_cast<int32>(slot - 1));
  if (item == nullptr) return kHandleGone;
  // A handle with serial 0 skips this test and accepts whatever object now holds the slot.
  if (serial != 0 && item->GetSerialNumber() != serial) return kHandleGone;
  UObject* object = item->GetUObject();
  if (object == nullptr) return kHandleGone;
  if (!item->IsValid(false) || slot_unreachable(object) || object->HasAnyFlags(kGarbage) ||
      object->HasAnyFlags(kBeginDestroyed) || object->HasAnyFlags(kFinishDestroyed))
    return kHandleGone;
  out = object;
  return kHandleLive;
}

namespace {

// Inline in the world check below, which every proxy update makes.
inline UObject* resolve_in_array(WeakObjectHandle handle) {
  const std::uint32_t slot = weak_handle_slot(handle);
  const std::int32_t serial = weak_handle_serial(handle);
  if (slot == 0 || serial < 0 || slot - 1 > 0x7FFFFFFFu) return nullptr;
  FUObjectItem* item = FUObjectArray::IndexToObject(static_cast<int32>(slot - 1));
  if (item == nullptr) return nullptr;
  if (serial > 0 && item->GetSerialNumber() != serial) return nullptr;
  return item->GetUObject();
}

}  // namespace

UObject* Detail::resolve_unguarded(WeakObjectHandle handle) { return resolve_in_array(handle); }

namespace {

// Equality only: one byte compare instead of the character traits' unit-by-unit loop.
bool names_equal(const StringType& a, StringViewType b) {
  // Sizes are equal by the second test, so one empty check covers both sides and keeps a possibly
  // null data pointer out of memcmp.
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(char16_t)) == 0);
}

}  // namespace

#if defined(KVO_FAULT_FIXUPS)
namespace {

// live_unguarded with the first read through the object one that answers a
// fault instead of raising it: no guard to enter. The object-array item is the
// engine's own memory, read once the index is found in range.
bool live_by_checked_reads(const UObject* object) {
  // The index's address from the pointer alone: naming the member lets a
  // type-checking build read the object's vtable first, outside the listed read.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
  constexpr std::size_t kIndexAt = offsetof(UObjectBase, InternalIndex);
#pragma GCC diagnostic pop
  const auto* at = reinterpret_cast<const int32*>(reinterpret_cast<const unsigned char*>(object) + kIndexAt);
  int32 index = 0;
  // A read that faults means not live. Freed memory that can still be read yields some index, and
  // the item checks then refuse it unless that item points back at this object.
  if (!Platform::read_or_fault(at, index)) return false;
  // The flags share the aligned word the index was just read from: no fault left.
  return Detail::live_item_checks(object, FUObjectArray::IndexToObject(index)) != nullptr;
}

}  // namespace
#endif

bool is_live_object(const UObject* object) {
  if (!plausible_object(object)) return false;
#if defined(KVO_FAULT_FIXUPS)
  return live_by_checked_reads(object);
#else
  return EngineGuard::or_else(false, [object] { return live_unguarded(object); });
#endif
}

bool is_live_object_unguarded(const UObject* object) { return live_unguarded(object); }

// An object whose destruction has begun still passes here as long as its slot is not marked
// unreachable.
bool is_lightly_live_object(const UObject* object) {
  if (!plausible_object(object)) return false;
  return EngineGuard::or_else(false, [object] { return !slot_unreachable(object); });
}

WeakObjectHandle to_weak_object_handle(const UObject* object) {
  if (!plausible_object(object)) return 0;
  return EngineGuard::or_else<WeakObjectHandle>(0, [object] { return handle_unguarded(object); });
}

std::uint8_t check_weak_object_handle(WeakObjectHandle handle, UObject*& out) {
  out = nullptr;
  // The guarded code fills a local, so a fault midway leaves the caller's output null and the
  // status invalid.
  UObject* found = nullptr;
  const std::uint8_t status =
      EngineGuard::or_else<std::uint8_t>(kHandleInvalid, [&] { return check_unguarded(handle, found); });
  if (status == kHandleLive) out = found;
  return status;
}

UObject* resolve_weak_object_handle(WeakObjectHandle handle) {
  return EngineGuard::or_else<UObject*>(nullptr, [handle] { return resolve_unguarded(handle); });
}

// A failure of any test empties the pair, so a stale class is not offered again. A handle without
// a serial is refused, because it could not tell the class from a later object in its slot.
UObject* resolve_weak_object_of_class(PinnedClassHandle& pair, StringViewType class_path) {
  const bool ok = EngineGuard::or_else(false, [&] {
    if (pair.object == nullptr || weak_handle_slot(pair.handle) == 0 || weak_handle_serial(pair.handle) <= 0)
      return false;
    if (resolve_unguarded(pair.handle) != pair.object) return false;
    return class_is_rooted_with_path(pair.object, class_path);
  });
  if (ok) return pair.object;
  pair = PinnedClassHandle{};
  return nullptr;
}

// The handle alone decides: the pointer passed in is overwritten and not read. On failure both are
// cleared together, so they cannot disagree.
UObject* refresh_cached_actor_handle(UObject*& out, WeakObjectHandle& handle) {
  // A handle naming no slot resolves to nothing: no guard to enter.
  UObject* object = weak_handle_slot(handle) == 0 ? nullptr : resolve_weak_object_handle(handle);
  if (is_live_object(object)) {
    out = object;
    return object;
  }
  out = nullptr;
  handle = 0;
  return nullptr;
}

ObjectIdentity make_object_identity(const UObject* object) {
  if (!is_live_object(object)) return {};
  const WeakObjectHandle handle = to_weak_object_handle(object);
  UObject* checked = nullptr;
  // The new handle is resolved back at once, and unless it leads to the same live object the
  // identity stays empty.
  if (check_weak_object_handle(handle, checked) != kHandleLive || checked != object) return {};
  ObjectIdentity identity;
  auto take_name = [&] { identity.full_name = object->GetFullName(); };
  // Building the name calls into the engine; after a fault an empty identity is returned, not one
  // with a handle and no name.
  if (EngineGuard::run(take_name) != EngineGuard::Outcome::Returned) return {};
  identity.handle = handle;
  return identity;
}

// The pointer comparison comes first, as it is cheap and the name has to be built as a string. An
// empty expected name matches nothing.
bool matches_object_identity(const UObject* object, WeakObjectHandle handle, StringViewType full_name) {
  UObject* resolved = resolve_weak_object_handle(handle);
  if (resolved == nullptr || resolved != object) return false;
  if (!is_live_object(object) || full_name.empty()) return false;
  return EngineGuard::or_else(false, [&] { return names_equal(object->GetFullName(), full_name); });
}

std::uint8_t resolve_object_identity(const ObjectIdentity& identity, UObject*& out) {
  const std::uint8_t status = check_weak_object_handle(identity.handle, out);
  if (status != kHandleLive) return status;
  UObject* object = out;
  // Cleared again until the name is confirmed, so a renamed object or a fault leaves the output
  // null.
  out = nullptr;
  bool same = false;
  auto compare = [&] { same = names_equal(object->GetFullName(), identity.full_name); };
  if (EngineGuard::run(compare) != EngineGuard::Outcome::Returned) return kHandleInvalid;
  if (!same) return kHandleGone;
  out = object;
  return kHandleLive;
}

UObject* live_object_from_identity(const ObjectIdentity& identity) {
  UObject* out = nullptr;
  return resolve_object_identity(identity, out) == kHandleLive ? out : nullptr;
}

UObject* object_from_identity(const ObjectIdentity& identity) {
  // A slot-only handle is refused here, while live_object_from_identity accepts one if the name
  // matches.
  if (weak_handle_serial(identity.handle) == 0) return nullptr;
  UObject* object = resolve_weak_object_handle(identity.handle);
  return matches_object_identity(object, identity.handle, identity.full_name) ? object : nullptr;
}

UObject* pin_object_to_root(UObject* object) {
  if (!is_live_object(object)) return nullptr;
  const bool ok = EngineGuard::or_else(false, [object] {
    FUObjectItem* item = object->GetObjectItem();
    if (item == nullptr) return false;
    // Pinning twice does no harm, but it is a flag and not a count: one release undoes any number
    // of pins.
    if (!item->IsRootSet()) item->SetRootSet();
    return true;
  });
  return ok ? object : nullptr;
}

bool has_outer(const UObject* object, const UObject* outer) {
  if (!plausible_object(object) || !plausible_object(outer)) return false;
  // Compares the direct outer only; an outer further up the chain does not count.
  return EngineGuard::or_else(
      false, [&] { return live_unguarded(object) && live_unguarded(outer) && object->GetOuterPrivate() == outer; });
}

namespace {

// From an object found live to a world found live: the object itself, then
// up to seven outers. The object's own item is not read again.
bool walk_to_world_unguarded(const UObject* object, const UObject* world) {
  constexpr int kMaxSteps = 8;
  if (object == world || object->GetWorld() == world) return true;
  const UObject* step = object->GetOuterPrivate();
  // Counting starts at 1 because the object itself was step 0, so at most seven outers are
  // visited.
  for (int i = 1; i < kMaxSteps; ++i) {
    // Each outer is found live before its world is asked for. A null outer fails this test too,
    // which ends the walk at the top of the chain.
    if (!live_unguarded(step)) return false;
    if (step == world || step->GetWorld() == world) return true;
    step = step->GetOuterPrivate();
  }
  return false;
}

// The object itself and up to seven outers, with the world's liveness.
bool in_world_unguarded(const UObject* object, const UObject* world) {
  if (!plausible_object(object) || !plausible_object(world)) return false;
  if (!live_unguarded(world) || !live_unguarded(object)) return false;
  return walk_to_world_unguarded(object, world);
}

}  // namespace

bool is_object_in_world(const UObject* object, const UObject* world) {
  if (!plausible_object(object) || !plausible_object(world)) return false;
  return EngineGuard::or_else(false, [&] { return in_world_unguarded(object, world); });
}

UObject* live_handle_object_in_world(UObject* object, WeakObjectHandle handle, const UObject* world) {
  if (!plausible_object(object)) return nullptr;
  return EngineGuard::or_else<UObject*>(nullptr, [&]() -> UObject* {
    // Resolving and comparing first catches a pointer whose slot has passed to another object. A
    // null world then skips the world test.
    if (resolve_in_array(handle) != object || !live_unguarded(object)) return nullptr;
    if (world == nullptr) return object;
    if (!plausible_object(world) || !live_unguarded(world) || !walk_to_world_unguarded(object, world)) return nullptr;
    return object;
  });
}

UWorld* live_world_of(const UObject* object) {
  if (!plausible_object(object)) return nullptr;
  return EngineGuard::or_else<UWorld*>(nullptr, [object]() -> UWorld* {
    if (!live_unguarded(object)) return nullptr;
    UWorld* world = object->GetWorld();
    return plausible_object(world) && live_unguarded(world) ? world : nullptr;
  });
}

UObject* get_weak_object(const FWeakObjectPtr& weak) {
  // An unset weak pointer stops here, as does one with no serial.
  if (weak.ObjectIndex < 0 || weak.ObjectSerialNumber < 1) return nullptr;
  UObject* object = resolve_weak_object_handle(make_weak_handle(weak.ObjectIndex, weak.ObjectSerialNumber));
  return is_live_object(object) ? object : nullptr;
}

void release_rooted_object(UObject*& holder) {
  UObject* object = holder;
  // Emptied before anything can fail, so the holder gives up its pointer even when the object
  // cannot be unrooted.
  holder = nullptr;
  if (!plausible_object(object)) return;
  auto unroot = [object] {
    FUObjectItem* item = FUObjectArray::IndexToObject(object->GetInternalIndex());
    // The item must still belong to this object, or the root flag of another object in the slot
    // would be cleared.
    if (item != nullptr && item->GetUObject() == object && item->IsRootSet()) item->ClearRootSet();
  };
  EngineGuard::run(unroot);
}

bool class_is_rooted_with_path(const UObject* object, StringViewType path) {
  if (path.empty() || !is_live_object(object)) return false;
  return EngineGuard::or_else(false, [&] {
    if (!object->IsA(UClass::StaticClass())) return false;
    FUObjectItem* item = object->GetObjectItem();
    if (item == nullptr || !item->IsRootSet()) return false;
    // The full name starts with the class, as in "Class /Script/Engine.Actor", and only the part
    // after it is compared.
    return strip_class_prefix(object->GetFullName()) == path;
  });
}

UObject* pin_class_handle(PinnedClassHandle& cache, UObject* object, StringViewType path) {
  // The cached class is returned without a new handle only if it passes every test again; a failed
  // test has already emptied the cache.
  if (object != nullptr && object == cache.object && resolve_weak_object_of_class(cache, path) == object)
    return object;
  cache = PinnedClassHandle{};
  // The object must be in the root set already: this function checks that and does not add it.
  if (!class_is_rooted_with_path(object, path)) return nullptr;
  const WeakObjectHandle handle = to_weak_object_handle(object);
  if (weak_handle_slot(handle) == 0 || weak_handle_serial(handle) < 1) return nullptr;
  cache.object = object;
  cache.handle = handle;
  // The filled cache goes through the same tests as a later use would, and is emptied again if one
  // fails.
  return resolve_weak_object_of_class(cache, path);
}

}  // namespace Brask
