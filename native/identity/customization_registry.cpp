// The customization registry: records per player, leases on pinned engine
// objects, and giving owned material slots back.
#include <cstring>
#include <limits>
#include <string>

#include "native/core/breadcrumbs.h"
#include "native/core/kvo_native_mod.h"
#include "native/core/wide_text.h"
#include "native/engine/debug_log.h"
#include "native/engine/feature_log.h"
#include "native/engine/lookups.h"
#include "native/engine/shared_helpers.h"
#include "native/identity/customization.h"
#include "platform/win32/clock.h"
#include "platform/win32/process.h"

namespace Brask {

using namespace RC::Unreal;  // NOLINT: engine types throughout

namespace {

// Widening to 64 bits makes small types such as the one-byte life codes print as digits, not
// characters: a std::uint8_t of 7 becomes "7".
std::u16string num(std::uint64_t v) { return to_u16(std::to_string(v)); }
std::u16string snum(std::int64_t v) { return to_u16(std::to_string(v)); }
std::u16string tick() { return num(Platform::tick_count_ms()); }

// Gives back both pins a slot can hold. The snapshot is optional and a lease of 0 means none was
// taken. The slot keeps its lease ids afterwards, so the caller must discard it;
// release_owner_part_slots and the walk in retire_owner_part both do.
void release_slot_leases(CustomizationRegistry& registry, const OwnedMaterialSlot& slot) {
  release_rooted_map_entry(registry, slot.original, slot.original_lease);
  if (slot.snapshot_lease != 0) release_rooted_map_entry(registry, slot.snapshot, slot.snapshot_lease);
}

// Status of an identity, and the object when live.
std::uint8_t resolve(const ObjectIdentity& identity, UObject*& out) {
  // Cleared first, so a caller sees null rather than an old pointer when the handle is zero.
  out = nullptr;
  if (identity.handle == 0) return kHandleInvalid;
  return resolve_object_identity(identity, out);
}

}  // namespace

CustomizationRecord::CustomizationRecord() {
  // The first seven bytes are fixed for each new record. The accessors below read and write the
  // same packet at fixed byte offsets, so moving a field means changing them together.
  const std::uint8_t header[7] = {'T', 'R', 'V', 'O', 35, 0, 64};
  std::memcpy(packet.data(), header, 7);
  packet[24] = packet[25] = packet[26] = 255;
  body_part.role = kRoleBody;
  head_part.role = kRoleHead;
}

std::uint32_t CustomizationRecord::revision() const {
  std::uint32_t v = 0;
  // The revision occupies bytes 11 to 14, which is not a four-byte boundary, so it is copied out
  // instead of read through a cast pointer. Byte order is the machine's own: on little-endian
  // hardware 2C 01 00 00 reads as 300.
  std::memcpy(&v, packet.data() + 11, 4);
  return v;
}

void CustomizationRecord::set_revision(std::uint32_t revision) { std::memcpy(packet.data() + 11, &revision, 4); }

std::uint16_t CustomizationRecord::preset() const {
  std::uint16_t v = 0;
  // Two bytes, 27 and 28, directly after the three set to 255 in the constructor.
  std::memcpy(&v, packet.data() + 27, 2);
  return v;
}

CustomizationRegistry::CustomizationRegistry() : records(8), leases(8) {
  records.max_load_factor(1.0F);
  leases.max_load_factor(1.0F);
}

// Anything other than kRoleHead is reported as body, so an unexpected role value doesn't stand out
// in the log.
const char16_t* role_word(std::uint8_t role) { return role == kRoleHead ? u"head" : u"body"; }

void write_customization_line(const CustomizationRegistry& registry, RC::StringViewType text) {
  write_native_debug_log(text);
  if (!registry.log_path.empty()) append_feature_log_line(registry.log_path, text);
}

// Returns the part to its defaults but keeps the player and role that say whose part it is. It
// does not release leases: slots still holding some must go through release_owner_part_slots or
// the restore walk first, or their ids are lost and the objects stay pinned.
void reset_owner_part(CustomizationOwnerPart& part) {
  const std::uint32_t player = part.player_id;
  const std::uint8_t role = part.role;
  part = CustomizationOwnerPart{};
  part.player_id = player;
  part.role = role;
}

void log_customization_material_work(const CustomizationRegistry& registry, const CustomizationOwnerPart& part,
                                     RC::StringViewType reason, std::uint64_t created, std::uint64_t publish_calls,
                                     std::uint64_t published, std::uint64_t restore_calls, std::uint64_t restored) {
  // Only attempts count here, not successes, so a pass that tried nothing writes no line while a
  // pass whose restores all failed still does.
  if (created == 0 && publish_calls == 0 && restore_calls == 0) return;
  write_customization_line(registry, u"tickMs=" + tick() + u" event=customization-material-work player=" +
                                         num(part.player_id) + u" role=" + role_word(part.role) + u" revision=" +
                                         num(part.revision) + u" reason=" + std::u16string(reason) + u" created=" +
                                         num(created) + u" publishCalls=" + num(publish_calls) + u" published=" +
                                         num(published) + u" restoreCalls=" + num(restore_calls) + u" restored=" +
                                         num(restored));
}

// Decides whether two weak handles mean the same object. Slot 0 never matches, not even itself. A
// serial of 0 is taken as unknown and matches any serial: slot 12 serial 0 equals slot 12 serial
// 7, but slot 12 serial 5 does not. Because of that leniency, retire_owner_part also compares full
// names.
bool same_customization_owner(WeakObjectHandle a, WeakObjectHandle b) {
  if (weak_handle_slot(a) == 0 || weak_handle_slot(a) != weak_handle_slot(b)) return false;
  return weak_handle_serial(a) == 0 || weak_handle_serial(b) == 0 || weak_handle_serial(a) == weak_handle_serial(b);
}

// Pins an object in the engine's root set, so garbage collection leaves it alone, and returns the
// lease id needed to undo that. An object already leased gets one more reference and the same id.
// Zero means failure and is never a real id, since ids start above the last one issued and the
// counter is not allowed to wrap.
std::uint64_t retain_rooted_map_entry(CustomizationRegistry& registry, UObject* object) {
  const ObjectIdentity identity = make_object_identity(object);
  if (identity.handle == 0) return 0;
  UObject* resolved = nullptr;
  // The identity must lead back to this very pointer, otherwise a later release could not find the
  // object again.
  if (resolve_object_identity(identity, resolved) != kHandleLive || resolved != object) return 0;
  const std::uint32_t key = weak_handle_slot(identity.handle);
  auto it = registry.leases.find(key);
  if (it != registry.leases.end()) {
    UObject* held = nullptr;
    // Leases are keyed by object index, and an index can be reused after its object dies. If the
    // entry belongs to a different or dead object, adding a reference would mix two owners under
    // one id, so the request is refused.
    if (resolve_object_identity(it->second.identity, held) != kHandleLive || held != object) return 0;
  }
  auto* item = object->GetObjectItem();
  // Remembered before the bit is set, because a root that was already there belongs to someone
  // else and must survive the release of this lease.
  const bool was_rooted = item->IsRootSet();
  if (!was_rooted) item->SetRootSet();
  const bool added_here = !was_rooted && it == registry.leases.end();
  // Takes the root bit back only if this call set it and no lease existed before. The object is
  // resolved again first, so the bit is not cleared on something that has since died.
  auto fail = [&]() -> std::uint64_t {
    UObject* again = nullptr;
    if (added_here && resolve_object_identity(identity, again) == kHandleLive && again == object) {
      object->GetObjectItem()->ClearRootSet();
    }
    return 0;
  };
  if (!item->IsRootSet()) return fail();
  if (it != registry.leases.end()) {
    RootedObjectLease& lease = it->second;
    if (lease.references == std::numeric_limits<std::uint64_t>::max()) return fail();
    ++lease.references;
    // The lease existed but the object had lost its root bit. This call put it back, so the last
    // release now has to clear it.
    if (!was_rooted) lease.root_added = 1;
    return lease.lease_id;
  }
  if (registry.last_lease_id == std::numeric_limits<std::uint64_t>::max()) return fail();
  RootedObjectLease lease;
  lease.identity = identity;
  lease.lease_id = registry.last_lease_id + 1;
  lease.references = 1;
  lease.root_added = was_rooted ? 0 : 1;
  registry.leases.emplace(key, std::move(lease));
  registry.last_lease_id += 1;
  return registry.last_lease_id;
}

// Removes one reference and hands the lease over only when it was the last: with 3 references the
// count drops to 2 and the flag is false, with 1 the entry is erased and the flag is true. False
// also covers an unknown index, a zero lease or an id mismatch. The id check matters when an index
// has been leased anew: releasing old id 5 must not touch the entry now holding id 9.
std::pair<RootedObjectLease, bool> CustomizationRegistry::drop_lease_reference(LeaseTable& leases,
                                                                                std::uint32_t object_index,
                                                                                std::uint64_t lease) {
  auto it = leases.find(object_index);
  if (lease == 0 || it == leases.end() || it->second.lease_id != lease) return {{}, false};
  if (it->second.references >= 2) {
    --it->second.references;
    return {{}, false};
  }
  RootedObjectLease removed = std::move(it->second);
  leases.erase(it);
  return {std::move(removed), true};
}

void release_rooted_map_entry(CustomizationRegistry& registry, const ObjectIdentity& identity, std::uint64_t lease) {
  auto [removed, found] =
      CustomizationRegistry::drop_lease_reference(registry.leases, weak_handle_slot(identity.handle), lease);
  // A root bit that was set before the lease is left in place.
  if (!found || removed.root_added == 0) return;
  UObject* object = nullptr;
  // Resolves the identity stored in the lease, not the caller's, so a new object at the same index
  // does not lose its root. If the pinned object is gone, the lease has still been erased.
  if (resolve_object_identity(removed.identity, object) == kHandleLive && is_live_object(object)) {
    object->GetObjectItem()->ClearRootSet();
  }
}

void release_owner_part_slots(CustomizationRegistry& registry, CustomizationOwnerPart& part) {
  for (const OwnedMaterialSlot& slot : part.slots) release_slot_leases(registry, slot);
  part.slots.clear();
}

// Logs why a part's materials could not be given back yet. The throttle is per part, not per slot
// or reason: once one line is written, other reasons for the same part are dropped until
// kRestorePendingNoteMs has passed.
void CustomizationRegistry::note_restore_pending(CustomizationRegistry& registry, CustomizationOwnerPart& part,
                                                 const OwnedMaterialSlot* slot, RC::StringViewType reason) {
  const double now = monotonic_now_ms();
  if (now < part.next_restore_note_ms) return;
  part.next_restore_note_ms = now + kRestorePendingNoteMs;
  // Stands in when no slot is given, so the long line below needs no null checks.
  static const OwnedMaterialSlot kNone;
  const OwnedMaterialSlot& s = slot != nullptr ? *slot : kNone;
  UObject* ignored = nullptr;
  const std::uint8_t original_life = s.original.handle == 0 ? 0 : resolve_object_identity(s.original, ignored);
  const std::uint8_t recovery_life = s.snapshot.handle == 0 ? 0 : resolve_object_identity(s.snapshot, ignored);
  std::u16string line = u"tickMs=" + tick() + u" event=customization-restore-pending reason=" +
                        std::u16string(reason) + u" player=" + num(part.player_id) + u" role=" + role_word(part.role) +
                        u" revision=" + num(part.revision) + u" armorSequence=" + num(part.armor_sequence) +
                        u" appearanceSequence=" + num(part.appearance_sequence) + u" skinSequence=" +
                        num(part.skin_sequence) + u" armorIndex=" + num(part.armor_index) + u" componentHandle=" +
                        num(part.component.handle) + u" assetHandle=" + num(part.asset.handle) + u" midHandle=" +
                        num(s.instance.handle) + u" originalHandle=" + num(s.original.handle) + u" recoveryHandle=" +
                        num(s.snapshot.handle) + u" recoveryLease=" + num(s.snapshot_lease) + u" originalLife=" +
                        num(original_life) + u" recoveryLife=" + num(recovery_life) + u" slot=" + snum(s.slot) +
                        u" lease=" + num(s.original_lease) + u" component=" + part.component.full_name.substr(0, 256) +
                        u" original=" + s.original.full_name.substr(0, 256);
  write_customization_line(registry, line);
}

// Puts original materials back on a component and gives up the slots. True means nothing is left
// pending in this pass; false means at least one slot is still owned and the call should be
// repeated. With retry_unconfigured set, slots marked configured stay owned and the part is not
// reset after the walk, though a vanished component or a replaced mesh still ends the ownership.
bool CustomizationRegistry::retire_owner_part(CustomizationRegistry& registry, CustomizationOwnerPart& part,
                                              bool retry_unconfigured) {
  if (part.slots.empty()) {
    if (!retry_unconfigured) reset_owner_part(part);
    return true;
  }
  UObject* component = nullptr;
  const std::uint8_t status = resolve(part.component, component);
  // An unreadable handle does not prove the component is gone, so the slots and their leases are
  // kept. Only kHandleGone, below, allows dropping them without a restore.
  if (status == kHandleInvalid) {
    note_restore_pending(registry, part, &part.slots.front(), u"component-lifetime-readback-unavailable");
    return false;
  }
  if (status == kHandleGone) {
    write_customization_line(registry, u"customization ownership retired player=" + num(part.player_id) +
                                           u" role=" + role_word(part.role) + u" reason=component-retired slots=" +
                                           num(part.slots.size()));
    release_owner_part_slots(registry, part);
    reset_owner_part(part);
    return true;
  }
  // From here on each return path calls record_breadcrumb_returned, and a new early exit has to do
  // the same.
  record_breadcrumb("customization-restore-inspect", part.component.handle, 0, part.player_id);
  UObject* asset = skeletal_mesh_of_component(component);
  const ObjectIdentity asset_identity = make_object_identity(asset);
  if (asset_identity.handle == 0) {
    note_restore_pending(registry, part, &part.slots.front(), u"mesh-asset-readback-unavailable");
    record_breadcrumb_returned();
    return false;
  }
  // With a different mesh in place the recorded slot indices no longer describe this component, so
  // the leases are released and nothing is written to it.
  if (asset_identity.full_name != part.asset.full_name ||
      !same_customization_owner(asset_identity.handle, part.asset.handle)) {
    write_customization_line(registry, u"tickMs=" + tick() + u" event=customization-ownership-retired player=" +
                                           num(part.player_id) + u" role=" + role_word(part.role) +
                                           u" reason=mesh-asset-replaced slots=" + num(part.slots.size()) +
                                           u" componentHandle=" + num(part.component.handle) + u" oldAssetHandle=" +
                                           num(part.asset.handle) + u" newAssetHandle=" +
                                           num(asset_identity.handle) + u" armorSequence=" +
                                           num(part.armor_sequence));
    release_owner_part_slots(registry, part);
    reset_owner_part(part);
    record_breadcrumb_returned();
    return true;
  }
  // The count is checked before the walk because slots outside it are dropped unwritten. Accepting
  // a count of 0 would discard the whole part without restoring anything.
  const std::optional<std::int32_t> count = get_component_material_count(component);
  const char16_t* count_fault = nullptr;
  if (!count) {
    count_fault = u"material-count-readback-unavailable";
  } else if (*count == 0) {
    count_fault = u"live-material-count-zero";
  } else if (*count < 0) {
    count_fault = u"live-material-count-negative";
  } else if (*count > kMaxMaterialSlots) {
    count_fault = u"live-material-count-over-limit";
  }
  if (count_fault != nullptr) {
    note_restore_pending(registry, part, &part.slots.front(), count_fault);
    record_breadcrumb_returned();
    return false;
  }
  std::uint64_t restore_calls = 0, restored = 0, from_snapshot = 0;
  bool result = true;
  // Kept slots move down over dropped ones, in order, and the dropped places close up once at the end.
  // The close-up also runs if the walk throws, so no released or moved-from slot is left behind.
  std::size_t kept = 0, i = 0;
  // Traced with four slots where the first and third are dropped: the second moves to place 0, the
  // fourth to place 1, kept ends at 2 and places 2 and 3 are erased. kept and end are references,
  // so the destructor sees the values at the moment the walk stops.
  struct CloseUp {
    std::vector<OwnedMaterialSlot>& slots;
    const std::size_t& kept;
    const std::size_t& end;
    bool done = false;
    void operator()() {
      if (done) return;
      done = true;
      slots.erase(slots.begin() + static_cast<std::ptrdiff_t>(kept), slots.begin() + static_cast<std::ptrdiff_t>(end));
    }
    ~CloseUp() { (*this)(); }
  } close_up{part.slots, kept, i};
  for (; i < part.slots.size(); ++i) {
    OwnedMaterialSlot& slot = part.slots[i];
    auto drop = [&] { release_slot_leases(registry, slot); };
    auto stay = [&] {
      if (kept != i) part.slots[kept] = std::move(slot);
      ++kept;
    };
    // The note is written before stay(), which may move the slot's contents away.
    auto keep = [&](const char16_t* reason) {
      note_restore_pending(registry, part, &slot, reason);
      result = false;
      stay();
    };
    // A configured slot is kept without a note and without turning the result false.
    if (retry_unconfigured && slot.configured == 1) {
      stay();
      continue;
    }
    if (slot.slot < 0 || slot.slot >= *count) {
      write_native_debug_log(u"customization: slot index " + snum(slot.slot) +
                             u" is outside the live mesh material count " + snum(*count) + u"; dropping it unwritten");
      drop();
      continue;
    }
    UObject* instance = nullptr;
    const bool installed = resolve(slot.instance, instance) == kHandleLive;
    const auto [current, read] = get_component_material(component, slot.slot);
    if (!read) {
      keep(u"current-material-readback-unavailable");
      continue;
    }
    // The slot is restored only while the material we installed is still on the component. When
    // the instance handle doesn't resolve, the current material is identified by full name and
    // handle instead, and instance is pointed at it so the check after the write still works.
    bool is_instance = installed && current == instance;
    if (!installed && current != nullptr) {
      const ObjectIdentity current_identity = make_object_identity(current);
      if (current_identity.handle == 0) {
        keep(u"current-material-identity-unavailable");
        continue;
      }
      is_instance = current_identity.full_name == slot.instance.full_name &&
                    same_customization_owner(current_identity.handle, slot.instance.handle);
      if (is_instance) instance = current;
    }
    // Something else, or nothing, now occupies the slot. Writing the original would overwrite that
    // newer choice, so only the leases are given back.
    if (!is_instance || current == nullptr) {
      drop();
      continue;
    }
    UObject* restore = nullptr;
    bool snapshot_used = false;
    // The original is preferred. The snapshot is a fallback, used only when it has a lease and
    // still resolves.
    if (resolve(slot.original, restore) != kHandleLive) {
      restore = nullptr;
      UObject* snapshot = nullptr;
      if (slot.snapshot_lease != 0 && resolve(slot.snapshot, snapshot) == kHandleLive) {
        restore = snapshot;
        snapshot_used = true;
      }
    }
    if (restore == nullptr) {
      keep(u"original-material-unavailable");
      continue;
    }
    record_breadcrumb("customization-restore-material", slot.instance.handle, slot.original.handle, part.player_id);
    ++restore_calls;
    const bool written = set_component_material(component, slot.slot, restore);
    const auto [after, after_read] = get_component_material(component, slot.slot);
    // A successful write is not enough: the slot is read back and must hold exactly the material
    // that was written. The leases are released only then, because until that point they keep the
    // original and snapshot from being collected and a retry would need them.
    if (written && after_read && after != instance && after == restore) {
      ++restored;
      if (snapshot_used) ++from_snapshot;
      drop();
      continue;
    }
    if (!written) {
      keep(u"material-restore-write-failed");
    } else if (!after_read) {
      keep(u"restored-material-readback-unavailable");
    } else if (after == instance) {
      keep(u"owned-material-still-installed");
    } else {
      keep(u"restored-material-mismatch");
    }
  }
  // Must run before the reset below. That empties the slot list, and a close-up left to the
  // destructor would then erase a range that no longer exists.
  close_up();
  log_customization_material_work(registry, part,
                                  retry_unconfigured ? u"retry-unconfigured-slot" : u"release-owned-slots", 0, 0, 0,
                                  restore_calls, restored);
  if (from_snapshot != 0) {
    write_customization_line(registry, u"tickMs=" + tick() + u" event=customization-material-recovery player=" +
                                           num(part.player_id) + u" role=" + role_word(part.role) + u" revision=" +
                                           num(part.revision) + u" restoredFromSnapshot=" + num(from_snapshot));
  }
  // Outside retry mode a true result means each slot was dropped and its leases released, so the
  // reset loses nothing. With a slot still pending, the component and asset identities stay for
  // the next attempt.
  if (!retry_unconfigured && result) reset_owner_part(part);
  record_breadcrumb_returned();
  return result;
}

}  // namespace Brask
