// The server's inventory operations: the queue, the reconcile that sweeps and
// restores the inventory a few rows per tick, the count and grant operations,
// and the equipment the server names.
#include <algorithm>
#include <cstring>

#include "native/core/kvo_native_mod.h"
#include "native/engine/debug_log.h"
#include "native/engine/invoke_wrappers.h"
#include "native/engine/item_catalog.h"
#include "native/engine/lookups.h"
#include "platform/win32/clock.h"

namespace Brask {
namespace {

// Operations enter through enqueue_authoritative_inventory_operation and leave through
// reconcile_authoritative_inventory, with a mutex around the queue. While idle the reconcile
// applies them one by one. A reset starts a sweep that empties the item classes while queued
// operations are folded into a model; the model is then granted back and the pending weapon
// equipped. Cursors in items.reconcile let a later call go on where one stopped. The helpers
// report by return value and items.last_result, which the reconcile reads to choose between
// retrying a set and dropping it.
constexpr std::int32_t kMaxItemCount = 100000;
// Delta steps one set may take in a call, so a huge count costs a tick little.
constexpr int kMaxSetSteps = 8;
// A set that stopped short after its steps: re-queued while they move the
// count, dropped once they move nothing.
constexpr const char* kSetInProgress = "inventory-set-in-progress";
constexpr const char* kSetNoProgress = "inventory-set-no-progress";

// Goes by code unit and puts '?' for anything above 127, so the text in last_result stays plain
// ASCII.
std::string narrow(RC::StringViewType t) {
  std::string out;
  for (auto c : t) out.push_back(c > 127 ? '?' : static_cast<char>(c));
  return out;
}

// The empty id is ruled out first: operations that name no item do not count as armor.
bool is_armor_id(std::string_view id) { return !id.empty() && armor_row_by_id(id) != nullptr; }

// A reset counts although it names no item, because its sweep takes armor away with everything
// else.
bool touches_armor(const AuthoritativeInventoryOperation& op) {
  return op.kind == AuthoritativeInventoryOperation::kReset || is_armor_id(op.item_id);
}

// Positions start at 1 so that 0 can mean "no such row": the first row gives 1.
// read_equipped_armor numbers its index the same way, with 0 for an empty slot, so the two can be
// compared directly.
std::uint8_t armor_row_index(std::string_view id) {
  const auto rows = armor_catalog();
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (rows[i].text_id == id) return static_cast<std::uint8_t>(i + 1);
  return 0;
}

// A set count no inventory can hold: retrying or restoring it could never succeed.
bool impossible_set(const AuthoritativeInventoryOperation& op) {
  return op.kind == AuthoritativeInventoryOperation::kSet && (op.count < 0 || op.count > kMaxItemCount);
}

// Sets ranged in every case, also when the id is unknown, where it ends up false. The ranged
// catalog is asked first, so an id found there is not looked up among the melee rows.
bool known_weapon(std::string_view id, bool& ranged) {
  ranged = ranged_row_by_id(id) != nullptr;
  if (ranged) return true;
  for (const auto& r : melee_catalog())
    if (r.text_id == id) return true;
  return false;
}

}  // namespace

void KvoNativeMod::enqueue_authoritative_inventory_operation(AuthoritativeInventoryOperation operation) {
  bool dropped = false;
  {
    // The lock covers just the change to the queue; the overflow is noted in a flag and logged
    // after the lock is released.
    std::lock_guard lock(items.inventory_queue.mutex);
    auto& q = items.inventory_queue.operations;
    // Removing the oldest before adding keeps the queue at kCapacity at most, and the newest
    // operation always gets in.
    if (q.size() >= AuthoritativeInventoryQueue::kCapacity) {
      q.pop_front();
      dropped = true;
    }
    q.push_back(std::move(operation));
  }
  if (dropped) write_native_debug_log(u"authoritative inventory queue overflow: oldest operation dropped");
}

// Adds count items of a class, from 1 to kMaxItemCount. Without force, an item already present
// counts as success and nothing is added, so a repeated grant does not pile up. With force the
// count goes on top of what is there.
bool KvoNativeMod::grant_inventory_item(RC::Unreal::AActor* pawn, RC::StringViewType class_name, std::int32_t count,
                                        bool force) {
  if (!is_live_object(pawn) || class_name.empty() || count < 1 || count > kMaxItemCount) {
    items.last_result = "grant-item-invalid-input";
    return false;
  }
  UObject* inventory = find_inventory_component(pawn);
  UObject* cls = find_script_class(class_name, true);
  if (inventory == nullptr || !is_live_object(cls)) {
    items.last_result = "grant-item-inventory-or-class-not-ready";
    return false;
  }
  if (!force) {
    bool present = false;
    // If the presence call itself fails, the grant goes ahead as if the item were absent.
    if (invoke_object_arg_bool_return(inventory, u"HasItemOfClass", u"ItemClass", cls, present) && present) {
      items.last_result = "grant-item-already-present:" + narrow(class_name);
      return true;
    }
  }
  // Success means that the call ran; the count is not read back here.
  if (!invoke_with_class_and_count_args(inventory, u"AddItemOfClass", u"ItemClass", cls, u"Count", count)) {
    items.last_result = "grant-item-call-failed";
    return false;
  }
  items.last_result = "grant-item-ok:" + narrow(class_name);
  return true;
}

// Turns an absolute target into a difference from the current count and hands that to
// change_inventory_item_count. False can mean failure or a set that is not finished yet;
// last_result tells them apart.
bool KvoNativeMod::set_inventory_item_count(RC::Unreal::AActor* pawn, const std::string& item_id, std::uint32_t target) {
  if (!is_live_object(pawn) || item_id.empty() || target > static_cast<std::uint32_t>(kMaxItemCount)) return false;
  const RC::StringViewType class_name = class_name_for_catalog_id(item_id);
  UObject* inventory = find_inventory_component(pawn);
  UObject* cls = class_name.empty() ? nullptr : find_script_class(class_name, true);
  if (inventory == nullptr || !is_live_object(cls)) {
    items.last_result = "inventory-set-inventory-or-class-not-ready";
    return false;
  }
  std::int32_t current = 0;
  if (!invoke_class_arg_int_return(inventory, u"CountItemsOfClass", u"ItemClass", cls, current) || current < 0) {
    items.last_result = "inventory-set-count-failed";
    return false;
  }
  // Returning here also keeps a difference of 0 away from change_inventory_item_count, which
  // refuses it.
  if (static_cast<std::uint32_t>(current) == target) {
    items.last_result = "inventory-set-already-matched";
    return true;
  }
  // A legal target may lie further below the count than one delta step may
  // move: step down within the limit. A call takes a bounded number of steps;
  // one that stops short has made progress, and the re-queued set goes on.
  std::int32_t remaining = static_cast<std::int32_t>(target) - current;
  // From 250000 down to 10 the difference is -249990. Two full steps leave -149990, then -49990,
  // and the last call removes the rest. What remains after the loop is never 0 and lies within the
  // limit of one change. With eight steps and the final call, one pass covers a gap of up to
  // 900000.
  for (int steps = 0; remaining < -kMaxItemCount; ++steps) {
    if (steps == kMaxSetSteps) {
      // Go on next time only when the steps took items away: a game that
      // accepts the removal and keeps the items would bring this set back for ever.
      std::int32_t after = 0;
      // The count is read afresh because remaining only tracks what was asked for, not what the
      // game did.
      if (!invoke_class_arg_int_return(inventory, u"CountItemsOfClass", u"ItemClass", cls, after) || after < 0) {
        items.last_result = "inventory-set-count-failed";
        return false;
      }
      items.last_result = after < current ? kSetInProgress : kSetNoProgress;
      return false;
    }
    if (!change_inventory_item_count(pawn, item_id, -kMaxItemCount)) return false;
    remaining += kMaxItemCount;
  }
  return change_inventory_item_count(pawn, item_id, remaining);
}

// Moves the count by a signed amount of 1 to kMaxItemCount either way. Gains go through the grant
// and losses through RemoveItemOfClass. The amount is bounded before anything else, so negating it
// below cannot overflow.
bool KvoNativeMod::change_inventory_item_count(RC::Unreal::AActor* pawn, const std::string& item_id, std::int32_t amount) {
  if (!is_live_object(pawn) || item_id.empty() || amount == 0 || amount > kMaxItemCount || amount < -kMaxItemCount)
    return false;
  const RC::StringViewType class_name = class_name_for_catalog_id(item_id);
  if (class_name.empty()) {
    items.last_result = "inventory-adjust-unknown-item";
    return false;
  }
  // Forced, since an item already present must still gain the amount; unforced, the grant would
  // report success and add nothing.
  if (amount > 0) return grant_inventory_item(pawn, class_name, amount, true);
  UObject* inventory = find_inventory_component(pawn);
  UObject* cls = find_script_class(class_name, true);
  if (inventory == nullptr || !is_live_object(cls)) {
    items.last_result = "inventory-remove-inventory-or-class-not-ready";
    return false;
  }
  if (!invoke_with_class_and_count_args(inventory, u"RemoveItemOfClass", u"ItemClass", cls, u"Count", -amount)) {
    items.last_result = "inventory-remove-call-failed";
    return false;
  }
  items.last_result = "inventory-remove-ok:" + narrow(class_name);
  return true;
}

// Brings one slot to the named item, or empties it for an empty id. Armor is compared with what
// the game reports before and after the call. For weapons the mirrored state in items.equipment is
// compared instead, and updated once the game accepts the call.
bool KvoNativeMod::apply_authoritative_equipment(RC::Unreal::AActor* pawn, const std::string& slot,
                                                 const std::string& item_id) {
  if (!is_live_object(pawn) || (slot != "armor" && slot != "weapon")) return false;
  UObject* inventory = find_inventory_component(pawn);
  if (inventory == nullptr) {
    items.last_result = "equipment-inventory-not-ready";
    return false;
  }
  const bool armor = slot == "armor";
  auto& e = items.equipment;
  if (armor) {
    const ArmorIdentity equipped = read_equipped_armor(inventory);
    const std::uint8_t wanted = item_id.empty() ? 0 : armor_row_index(item_id);
    // An id that has no armor row must not fall through as 0, which would read as a wish for an
    // empty slot.
    if (!item_id.empty() && wanted == 0) return false;
    // While the worn armor cannot be read, nothing is changed, as neither a match nor a difference
    // can be told.
    if (!equipped.known) return false;
    if (equipped.index == wanted) {
      items.last_result = "armor-slot-already-matched";
      return true;
    }
    if (item_id.empty()) {
      bool result = false;
      if (!invoke_bool_return(inventory, u"UnequipArmor", result) || !result) return false;
      // The bool from UnequipArmor is not taken as proof: the slot is read again, and an
      // unreadable slot counts as not confirmed.
      const ArmorIdentity after = read_equipped_armor(inventory);
      const bool empty = after.known && after.index == 0;
      items.last_result = empty ? "armor-slot-confirmed-empty" : "armor-unequip-unconfirmed";
      return empty;
    }
  } else if (item_id.empty()) {
    // Emptying the weapon slot makes no call into the inventory. It clears the mirrored ids,
    // including the last valid ones, so no earlier weapon is left standing there.
    e.equipped_item_id = 0;
    e.equipped_kind = 0;
    e.weapon_equipped = false;
    e.last_valid_melee_id = 0;
    e.last_valid_ranged_id = 0;
    e.equipment_sent = false;
    items.last_result = "equipment-unequip-server-authoritative";
    return true;
  }
  bool ranged = false;
  RC::StringViewType class_name;
  if (armor) {
    class_name = armor_row_by_id(item_id)->class_name;
  } else if (known_weapon(item_id, ranged)) {
    class_name = class_name_for_catalog_id(item_id);
  }
  if (class_name.empty()) {
    items.last_result = "equipment-unknown-item";
    return false;
  }
  std::uint8_t kind = 0;
  std::uint32_t catalog_id = 0;
  if (!armor) {
    kind = weapon_presentation_kind_of_name(item_id);
    catalog_id = catalog_id_of_text(item_id);
    // Both id and kind must be non-zero and match the mirrored state, which saves a second equip
    // of the same weapon.
    if (catalog_id != 0 && kind != 0 && e.weapon_equipped && e.equipped_item_id == catalog_id && e.equipped_kind == kind) {
      items.last_result = "equipment-already-applied";
      return true;
    }
  }
  UObject* cls = find_script_class(class_name, true);
  if (!is_live_object(cls)) {
    items.last_result = "equipment-class-not-ready";
    return false;
  }
  bool result = false;
  // Three functions serve the slots. The choice between the two weapon ones rests on the flag
  // known_weapon set above.
  const char16_t* function = armor ? u"EquipArmorOfClass" : ranged ? u"EquipRangedWeaponOfClass" : u"EquipMeleeWeaponOfClass";
  const bool ran = invoke_object_arg_bool_return(inventory, function, armor ? u"Armor" : u"Weapon", cls, result);
  bool ok = ran && result;
  if (ok && armor) {
    const ArmorIdentity after = read_equipped_armor(inventory);
    const auto rows = armor_catalog();
    // The index is checked against 0 and the row count before it is shifted by one: index 1 is
    // rows[0]. The worn row must carry the requested id, so other armor in the slot is a failure.
    ok = after.known && after.index != 0 && after.index <= rows.size() && rows[after.index - 1].text_id == item_id;
  } else if (ok) {
    e.equipped_item_id = catalog_id;
    e.equipped_kind = kind;
    e.weapon_equipped = true;
    e.choice_ms = Platform::clock_source().tick_count_ms();
    // Kinds 7 and 8 go into the ranged memory and the others into the melee one, so equipping a
    // bow leaves the last melee weapon in place.
    if (kind == 7 || kind == 8) e.last_valid_ranged_id = catalog_id;
    else e.last_valid_melee_id = catalog_id;
    e.equipment_sent = false;
  }
  items.last_result = ok ? "equipment-equip-ok" : "equipment-equip-failed";
  return ok;
}

namespace {

// Folds one operation into the inventory the server wants, without touching the game. Zero counts
// are erased rather than stored. A set is taken as it is, so callers must filter out impossible
// ones first. Of several weapon operations the last one wins.
void record_in_model(InventoryReconcileState& r, const AuthoritativeInventoryOperation& op) {
  using Op = AuthoritativeInventoryOperation;
  if (op.kind == Op::kAdjust) {
    const auto it = r.model.find(op.item_id);
    const std::int64_t current = it == r.model.end() ? 0 : it->second;
    // With 5 held, an adjustment of -8 gives -3, clamped to 0, and the entry goes. The sum is made
    // in 64 bits so that a large amount cannot overflow before the clamp.
    const std::int64_t next = std::clamp<std::int64_t>(current + op.count, 0, kMaxItemCount);
    if (next == 0) r.model.erase(op.item_id);
    else r.model[op.item_id] = static_cast<std::int32_t>(next);
  } else if (op.kind == Op::kSet) {
    if (op.count == 0) r.model.erase(op.item_id);
    else r.model[op.item_id] = op.count;
  } else if (op.kind >= Op::kEquipment && op.text == "weapon") {
    r.pending_weapon = op.item_id;
  }
}

}  // namespace

// Does a bounded share of work per call. The three phases are tested in order, so one call can
// finish the sweep and begin restoring. While restoring, new operations wait in the queue until
// the phase is idle again.
void KvoNativeMod::reconcile_authoritative_inventory(RC::Unreal::AActor* pawn, std::uint32_t budget) {
  using Op = AuthoritativeInventoryOperation;
  using Phase = InventoryReconcileState::Phase;
  if (!is_live_object(pawn) || budget == 0) return;
  auto& r = items.reconcile;
  // Starts over from nothing, also in the middle of a sweep: what was folded before the reset is
  // discarded and the cursor returns to the first class.
  auto begin_sweep = [&] {
    raise_armor_barrier(u"server-inventory-reset-barrier");
    r.model.clear();
    r.restore.clear();
    r.pending_weapon.clear();
    r.sweep_cursor = 0;
    r.restore_cursor = 0;
    r.sweep_started = false;
    r.phase = Phase::kSweeping;
    items.last_result = "inventory-reconcile-sweep";
  };
  // Holds the lock just long enough to move one operation out, so no game call runs under it and a
  // set can be re-queued without locking the same mutex twice.
  auto take = [&]() -> std::optional<Op> {
    std::lock_guard lock(items.inventory_queue.mutex);
    auto& q = items.inventory_queue.operations;
    if (q.empty()) return std::nullopt;
    Op op = std::move(q.front());
    q.pop_front();
    return op;
  };

  // Each operation costs one unit of budget whether or not it succeeds. A reset costs none and
  // leaves the loop, so the sweep starts in this same call.
  while (r.phase == Phase::kIdle && budget > 0) {
    auto op = take();
    if (!op) return;
    if (op->kind == Op::kReset) {
      begin_sweep();
      break;
    }
    --budget;
    // Raised before the change is made, and for any operation that names an armor id, whatever its
    // kind.
    if (is_armor_id(op->item_id)) raise_armor_barrier(u"server-armor-inventory-operation-barrier");
    if (op->kind == Op::kAdjust) {
      record_in_model(r, *op);
      change_inventory_item_count(pawn, op->item_id, op->count);
    } else if (op->kind == Op::kSet) {
      if (impossible_set(*op)) continue;
      record_in_model(r, *op);
      if (!set_inventory_item_count(pawn, op->item_id, static_cast<std::uint32_t>(op->count))) {
        if (items.last_result == kSetNoProgress) {
          write_native_debug_log(u"authoritative inventory set dropped: its removals left the count unchanged");
          continue;
        }
        // Other failures, such as a class that is not ready, send the set to the back of the
        // queue. The call ends here, as the loop might otherwise take the same set out again at
        // once.
        enqueue_authoritative_inventory_operation(std::move(*op));
        return;
      }
    } else if (op->text != "armor") {
      apply_authoritative_equipment(pawn, op->text, op->item_id);
    }
  }

  if (r.phase == Phase::kSweeping) {
    // Folding costs no budget but stops at 512, so a queue that keeps filling cannot hold the
    // tick. It comes before the inventory lookup, so operations are still collected while the pawn
    // has no inventory.
    for (int folded = 0; folded < 512; ++folded) {
      auto op = take();
      if (!op) break;
      if (op->kind == Op::kReset) begin_sweep();
      else if (!impossible_set(*op)) record_in_model(r, *op);
    }
    UObject* inventory = find_inventory_component(pawn);
    if (inventory == nullptr) return;
    r.sweep_started = true;
    // A filled fixture replaces the class table for the sweep, both its rows and their number.
    const auto& fixture = items.sweep_class_fixture;
    const std::size_t rows = fixture.empty() ? item_class_table().size() : fixture.size();
    auto row = [&](std::size_t i) -> RC::StringViewType { return fixture.empty() ? item_class_table()[i] : fixture[i]; };
    // At most three classes per call: seven rows with a budget of 10 take three calls, 3 + 3 + 1.
    // A failed removal returns before the cursor moves, so that class is tried again next time.
    for (std::uint32_t n = std::min<std::uint32_t>(budget, 3); n > 0 && r.sweep_cursor < rows; --n) {
      UObject* cls = find_script_class(row(r.sweep_cursor), true);
      // A class the game does not have holds no items: it counts as swept.
      if (is_live_object(cls) && !invoke_with_class_arg(inventory, u"RemoveAllItemsOfClass", u"ItemClass", cls)) return;
      ++r.sweep_cursor;
    }
    // Restoring must wait for the last class, or a later sweep step could take away what had just
    // been granted.
    if (r.sweep_cursor < rows) return;
    r.restore.assign(r.model.begin(), r.model.end());  // the map keeps ascending byte order
    std::erase_if(r.restore, [](const auto& e) { return e.second <= 0; });
    r.restore_cursor = 0;
    r.phase = Phase::kRestoring;
    items.last_result = "inventory-reconcile-restore";
  }

  if (r.phase == Phase::kRestoring) {
    // The same share of three applies, and a dropped id uses up one of them. When a grant fails
    // the cursor stays, so the next call begins with that row.
    for (std::uint32_t n = std::min<std::uint32_t>(budget, 3); n > 0 && r.restore_cursor < r.restore.size(); --n) {
      const auto& [id, count] = r.restore[r.restore_cursor];
      const RC::StringViewType class_name = class_name_for_catalog_id(id);
      if (class_name.empty() || !is_live_object(find_script_class(class_name, true))) {
        // An id the catalogs do not know can never be restored: drop it.
        items.last_result = "inventory-adjust-unknown-item";
        write_native_debug_log(u"authoritative inventory restore dropped an unknown item");
        ++r.restore_cursor;
        continue;
      }
      if (!change_inventory_item_count(pawn, id, count)) return;
      ++r.restore_cursor;
    }
    if (r.restore_cursor < r.restore.size()) return;
    // The weapon comes last, once the items it may depend on are back. Its result is not looked
    // at: the phase turns idle either way.
    if (!r.pending_weapon.empty()) apply_authoritative_equipment(pawn, "weapon", r.pending_weapon);
    r.phase = Phase::kIdle;
    r.restore.clear();
    r.pending_weapon.clear();
    items.last_result = "inventory-reconcile-complete";
    write_native_debug_log(u"authoritative inventory reconciliation completed");
  }
}

// Used by the armor observer: a queued reset or armor operation holds it back.
bool queued_armor_operation(AuthoritativeInventoryQueue& queue) {
  std::lock_guard lock(queue.mutex);
  return std::any_of(queue.operations.begin(), queue.operations.end(), touches_armor);
}

}  // namespace Brask
