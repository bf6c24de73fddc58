// The consume hooks: pre-hooks on the game's consume and attach calls that name
// the item the local character really consumes. They only observe; the game's
// function always runs after them unchanged.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "native/core/kvo_native_mod.h"
#include "native/engine/engine_guard.h"
#include "native/engine/feature_log.h"
#include "native/engine/identity_catalog.h"
#include "native/engine/item_catalog.h"
#include "native/engine/object_validity.h"
#include "native/engine/path_join.h"
#include "platform/win32/clock.h"
#include "platform/win32/process.h"

namespace Brask {
namespace {

using RC::Unreal::CastField;
using RC::Unreal::FClassProperty;
using RC::Unreal::FNumericProperty;
using RC::Unreal::FObjectPropertyBase;
using RC::Unreal::FProperty;
using RC::Unreal::UFunction;

// Widens one char at a time, which is lossless because std::to_string yields only ASCII digits and
// a sign.
RC::StringType num(std::int64_t v) {
  const std::string s = std::to_string(v);
  return RC::StringType(s.begin(), s.end());
}

// Null when the function has no parameter of that name, so callers must check the result before
// reading through it.
FProperty* parameter(UFunction* f, const char16_t* name) { return f->GetPropertyByNameInChain(name); }

// The parameter block is raw memory and the property's offset locates the value in it. Nothing
// here checks type or width, so the caller must have settled both before reading.
const std::uint8_t* value_of(const FProperty* p, const void* params) {
  return static_cast<const std::uint8_t*>(params) + p->GetOffset_Internal();
}

// One byte from the first of the names that exists with a one-byte size.
std::uint8_t byte_parameter(UFunction* f, const void* params, const char16_t* first, const char16_t* second) {
  // A name that is missing or has a wider type falls through to the next one. A result of 0 can
  // mean either a real 0 or that neither name fits.
  for (const char16_t* name : {first, second}) {
    FProperty* p = parameter(f, name);
    if (p != nullptr && p->GetSize() == 1) return *value_of(p, params);
  }
  return 0;
}

// The entry id from ID or SlotId when numeric and within 1..2^31-1.
std::optional<std::uint32_t> entry_id_parameter(UFunction* f, const void* params) {
  // The two names are tried in order, and the first integer parameter decides. If ID is 0 or -5
  // the answer is empty, even when the function also has a usable SlotId.
  for (const char16_t* name : {u"ID", u"SlotId"}) {
    auto* p = CastField<FNumericProperty>(parameter(f, name));
    if (p == nullptr || !p->IsInteger()) continue;
    const std::int64_t v = p->GetSignedIntPropertyValue(value_of(p, params));
    if (v < 1 || v > 2147483647) return std::nullopt;
    return static_cast<std::uint32_t>(v);
  }
  return std::nullopt;
}

// The order of the checks matters: a uint8 parameter is numeric and prints as "3", so only
// one-byte values that are not integers, such as a bool, reach the "(byte)" form. Wider values of
// other types print just their size.
RC::StringType describe_parameter(FProperty* p, const void* params) {
  if (CastField<FObjectPropertyBase>(p) != nullptr) {
    UObject* v = nullptr;
    // Copies the pointer's bytes out of the block, so no alignment is assumed. The liveness check
    // must come before GetName, since the pointer may be null or stale.
    std::memcpy(&v, value_of(p, params), sizeof v);
    return is_live_object(v) ? RC::StringType(v->GetName()) : RC::StringType(u"null");
  }
  if (auto* n = CastField<FNumericProperty>(p); n != nullptr && n->IsInteger())
    return num(n->GetSignedIntPropertyValue(value_of(p, params)));
  if (p->GetSize() == 1) return num(*value_of(p, params)) + u"(byte)";
  return u"?size" + num(p->GetSize());
}

}  // namespace

void KvoNativeMod::append_consumable_log_line(const char16_t* file, RC::StringViewType line) {
  append_feature_log_line(path_join(core.options.runtime_directory, file), line);
}

void KvoNativeMod::on_consumable_rpc_hook(UObject* self, UFunction* function, void* params) {
  // This must stay the first test: the detection state, the pawn and the action are used further
  // down without a lock, so a call from another thread has to leave before touching them. An id of
  // 0 means the game thread is not known yet.
  if (core.game_thread_id == 0 || Platform::current_thread_id() != core.game_thread_id) return;
  if (!items_session_connected() || core.local_pawn == nullptr || !is_gameplay_pawn_candidate(core.local_pawn)) return;
  if (params == nullptr || !is_live_object(function) || !is_live_object(self)) return;
  // The guard's result is dropped, since the hook has nothing to report back to the game.
  EngineGuard::catching(false, [&] {
    handle_consumable_rpc(self, function, params);
    return true;
  });
}

// Works in stages: trace the call, check that it belongs to the local pawn, resolve an item id,
// check that id against the consumable table and the observed kind, then record it. A consume call
// becomes the authority and may send an intent; an attach call only announces the presentation
// early.
void KvoNativeMod::handle_consumable_rpc(UObject* self, UFunction* function, void* params) {
  auto& d = items.detection;
  const auto& action = combat.local_action;
  const std::uint32_t action_id = action.actionId;
  const RC::StringType name(function->GetName());
  constexpr const char16_t* kTrace = u"consumable-trace.log";
  constexpr const char16_t* kSync = u"consumable-sync.log";
  const auto tick = [] { return num(static_cast<std::int64_t>(Platform::tick_count_ms())); };

  RC::StringType call = u"tickMs=" + tick() + u" event=rpc fn=\"" + name + u"\" self=\"" +
                        RC::StringType(self->GetClassPrivate()->GetName()) + u"\" actionId=" + num(action_id) +
                        u" consumableActionId=" + num(action.consumableActionId) + u" intentSent=" +
                        num(d.consumable_intent_sent ? 1 : 0) + u" detectorVisual=" + num(d.visual_kind);
  // The hooked functions name their parameters differently, so each known name is tried and the
  // absent ones are left out. This line is written before the ownership check, so calls for other
  // characters show up in the trace too.
  for (const char16_t* p : {u"InventoryType", u"invType", u"ID", u"SlotId", u"ItemDefinition", u"ItemAmount",
                            u"carrySlot", u"extraData"}) {
    if (FProperty* prop = parameter(function, p)) call += u" " + RC::StringType(p) + u"=" + describe_parameter(prop, params);
  }
  append_consumable_log_line(kTrace, call);

  // Only this function counts as presentation; every other one that gets here is treated as a
  // consume call.
  const bool presentation = name == u"Multicast_AttachVisualItem";
  UObject* container = find_local_data_module_container(core.local_pawn);
  if (container == nullptr) return;
  // An attach call arrives on a component owned by the pawn, a consume call on the inventory
  // container itself, so each needs its own ownership test.
  if (presentation ? self->GetOuterPrivate() != core.local_pawn : self != container) return;

  std::uint32_t item_id = 0;
  // Only a class-valued ItemDefinition is accepted. An id of 0 means the definition gave nothing,
  // and the entry id is tried next.
  if (auto* p = CastField<FClassProperty>(parameter(function, u"ItemDefinition"))) {
    UObject* definition = nullptr;
    std::memcpy(&definition, value_of(p, params), sizeof definition);
    item_id = world_item_catalog_id_of_definition(definition);
  }
  const std::uint8_t type = byte_parameter(function, params, u"InventoryType", u"invType");
  std::optional<std::uint32_t> entry;
  if (item_id == 0) {
    entry = entry_id_parameter(function, params);
    if (entry) {
      item_id = find_slot_item_by_entry_id(container, *entry);
      const auto where = u" itemId=";
      // The slot may already be empty by the time the consume arrives, so the item remembered from
      // the attach call stands in. Action, slot and inventory type must all match, and the nonzero
      // tests keep a cleared state from matching an idle one.
      if (item_id == 0 && !presentation && d.attach_item_id != 0 && action_id != 0 && d.attach_action_id == action_id &&
          d.attach_slot_id == *entry && d.attach_inventory_type == type) {
        item_id = d.attach_item_id;
        append_consumable_log_line(kTrace, u"  -> entry-id miss, using attach identity" + RC::StringType(where) +
                                               num(item_id) + u" slotId=" + num(*entry) + u" invType=" + num(type));
      } else if (item_id == 0) {
        // Last resort: the number is read as a position in the bag of that type. With entries 21,
        // 22, 23 and 24, the number 1 is no entry id but names the second slot, entry 22.
        item_id = find_slot_item_by_position(container, type, static_cast<std::int32_t>(*entry));
        if (item_id != 0)
          append_consumable_log_line(kTrace, u"  -> entry-id miss, using slot position" + RC::StringType(where) +
                                                 num(item_id) + u" slotId=" + num(*entry) + u" invType=" + num(type));
      }
      // Kept for the skip messages. A later call without a usable entry id still logs the values
      // stored here.
      d.last_slot_id = *entry;
      d.last_inventory_type = type;
    }
  }
  if (item_id == 0) {
    append_consumable_log_line(kTrace, u"  -> skip reason=entry-unresolved presentationOnly=" +
                                           num(presentation ? 1 : 0) + u" lastSlotId=" + num(d.last_slot_id) +
                                           u" lastInvType=" + num(d.last_inventory_type));
    if (presentation)
      append_consumable_log_line(kSync, u"tickMs=" + tick() +
                                            u" event=consume-presentation-early-skip reason=entry-unresolved slotId=" +
                                            num(d.last_slot_id) + u" invType=" + num(d.last_inventory_type));
    return;
  }
  const ConsumableDefinition* row = consumable_definition_by_id(item_id);
  // Having a row is not enough: variant 0 is refused as well. The inCatalog value in the log tells
  // the two cases apart.
  if (row == nullptr || row->variant == 0) {
    append_consumable_log_line(kTrace, u"  -> skip reason=not-authoritative itemId=" + num(item_id) + u" inCatalog=" +
                                           num(row != nullptr ? 1 : 0));
    return;
  }
  // A visual kind of 0 means nothing has been observed yet, so there is nothing to contradict the
  // item.
  if (d.visual_kind != 0 && !consumable_kinds_compatible(row->kind, d.visual_kind)) {
    append_consumable_log_line(kTrace, u"  -> skip reason=family-mismatch itemId=" + num(item_id) +
                                           u" catalogVisual=" + num(row->kind) + u" observedVisual=" +
                                           num(d.visual_kind));
    return;
  }
  const std::uint64_t now = Platform::tick_count_ms();
  // Without the nonzero test, an idle state with both ids at 0 would count as owned.
  const bool owned = action_id != 0 && action_id == action.consumableActionId;
  if (!presentation) {
    // Moved forward for each accepted consume call, owned or not: at tick 100000 the deadline
    // becomes 100250.
    items.consumable_intents.authority_refresh_deadline_ms = now + 250;
    // The intent for this action is already out, so a further consume is only remembered. Its
    // action id is stored as 0 so that it is not tied to the running action, and the authority and
    // announced items stay as they were.
    if (owned && d.consumable_intent_sent) {
      d.deferred_item_id = d.candidate_item_id = d.consume_call_item_id = item_id;
      d.candidate_seen_ms = d.consume_call_ms = now;
      d.candidate_action_id = d.consume_call_action_id = 0;
      d.consume_call_kind = row->kind;
      append_consumable_log_line(kSync, u"tickMs=" + num(static_cast<std::int64_t>(now)) +
                                            u" event=consume-authority-deferred itemId=" + num(item_id) +
                                            u" actionId=" + num(action_id));
      return;
    }
    d.candidate_item_id = d.consume_call_item_id = item_id;
    d.candidate_seen_ms = d.consume_call_ms = now;
    d.candidate_action_id = d.consume_call_action_id = action_id;
    if (owned) {
      d.authority_item_id = item_id;
      // The flag is raised only when the item or its kind differs from what was announced, so a
      // consume that follows a matching attach does not announce the item twice.
      if (d.announced_item_id != item_id) {
        d.announced_item_id = item_id;
        d.presentation_action_id = action_id;
        d.presentation_changed = true;
      }
      if (d.consume_call_kind != row->kind) {
        d.consume_call_kind = row->kind;
        d.presentation_changed = true;
      }
    }
    append_consumable_log_line(kTrace, u"  -> accepted as authority");
    append_consumable_log_line(kSync, u"tickMs=" + num(static_cast<std::int64_t>(now)) +
                                          u" event=consume-authority fn=\"" + name + u"\" itemId=" + num(item_id) +
                                          u" visual=" + num(row->kind) + u" actionId=" + num(action_id));
    if (owned && !d.consumable_intent_sent) {
      const float maximum = std::max(items.equipment.max_health, 1.0F);
      const float health = std::isfinite(items.equipment.health) ? items.equipment.health : 0.0F;
      // Health above the maximum is cut down, for example 250 of 200 becomes 200, and a non-finite
      // health counts as 0.
      const float before = std::clamp(health, 0.0F, std::isfinite(maximum) ? maximum : 1.0F);
      // Stores the outcome: if the send reports false, the flag stays clear and the next owned
      // consume call tries again.
      d.consumable_intent_sent = send_consumable_intent(item_id, row->kind, before, before, maximum);
    }
    return;
  }
  if (!owned) {
    append_consumable_log_line(kSync, u"tickMs=" + num(static_cast<std::int64_t>(now)) +
                                          u" event=consume-presentation-early-skip reason=no-owned-action itemId=" +
                                          num(item_id) + u" activeActionId=" + num(action_id) +
                                          u" consumableActionId=" + num(action.consumableActionId));
    return;
  }
  // Remembered only when an entry id named the item, because the later fallback compares slot ids.
  // It comes before the early return below, so a repeated attach still refreshes it.
  if (entry) {
    d.attach_item_id = item_id;
    d.attach_slot_id = *entry;
    d.attach_inventory_type = type;
    d.attach_action_id = action_id;
  }
  if (d.announced_item_id == item_id) return;
  d.announced_item_id = item_id;
  d.presentation_action_id = action_id;
  d.presentation_changed = true;
  // The ticks are unsigned, so a start later than now would wrap to a huge number; it is reported
  // as 0 instead.
  const std::uint64_t since = now > action.action_start_ms ? now - action.action_start_ms : 0;
  append_consumable_log_line(kSync, u"tickMs=" + num(static_cast<std::int64_t>(now)) +
                                        u" event=consume-presentation-early itemId=" + num(item_id) + u" visual=" +
                                        num(row->kind) + u" actionId=" + num(action_id) + u" sinceActionStartMs=" +
                                        num(static_cast<std::int64_t>(since)));
}

}  // namespace Brask
