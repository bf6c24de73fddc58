// Armor authority: the server's canonical armor against what the inventory slot
// shows. The slot observer turns stable changes into intents (packet 33), the
// intent step sends them and puts the canonical armor back when they fail, the
// normaliser removes the armor's own gameplay effects.
#include <cstring>

#include "native/core/kvo_native_mod.h"
#include "native/items/packet_fields.h"
#include "native/engine/debug_log.h"
#include "native/engine/engine_guard.h"
#include "native/engine/feature_log.h"
#include "native/engine/invoke_wrappers.h"
#include "native/engine/item_catalog.h"
#include "native/engine/lookups.h"
#include "native/engine/path_join.h"
#include "native/engine/property_access.h"
#include "native/engine/reflection_call.h"
#include "native/engine/shared_helpers.h"
#include "platform/win32/clock.h"
#include "platform/win32/process.h"

namespace Brask {
namespace {

using ItemsPacket::rd_u32;

// Keeps the armor in the local inventory slot in line with the server's canonical armor. The
// observer samples the slot and, once armed, queues an intent when a different armor has held long
// enough. The step cleans the armor's effects, sends the intent and waits for the server's state
// packet, which either accepts it or resets the observer. A failure or timeout arms a correction,
// and the step then puts the canonical armor back. All of this shares the record items.armor, and
// the hook, observer, step and normaliser work only on the game thread.
std::uint64_t now_tick() { return Platform::clock_source().tick_count_ms(); }
RC::StringType num(std::uint64_t v) {
  const std::string s = std::to_string(v);
  return RC::StringType(s.begin(), s.end());
}
// Widens byte by byte, which is right for ASCII text such as the status strings set here.
RC::StringType wide(std::string_view s) { return RC::StringType(s.begin(), s.end()); }

}  // namespace

// No item is a known answer, index 0 for a bare slot, while an item that is dead or matches no row
// is unknown. Callers must test known before trusting index, or a failed read would look like
// armor taken off. A match on rows[4] gives index 5.
ArmorIdentity armor_identity_of_item(UObject* item) {
  if (item == nullptr) return {0, true};
  if (!is_live_object(item)) return {0, false};
  return EngineGuard::catching(ArmorIdentity{0, false}, [&] {
    // The class name is searched along with the object's own, so the item can be recognised by
    // either. The space keeps the two names from running together into a false match.
    RC::StringType text = to_lower_wide(item->GetFullName());
    text += u' ';
    if (UObject* cls = item->GetClassPrivate(); is_live_object(cls)) text += to_lower_wide(cls->GetFullName());
    const auto rows = armor_catalog();
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const RC::StringType name = to_lower_wide(RC::StringType(rows[i].class_name));
      // An empty class name would be found in any text, so it is skipped. The first matching row
      // wins, which makes catalog order count when one name contains another.
      if (!name.empty() && text.find(name) != RC::StringType::npos) return ArmorIdentity{static_cast<std::uint8_t>(i + 1), true};
    }
    return ArmorIdentity{0, false};
  });
}

// Asks the game's own GetEquippedArmor by reflection. Every failure on the way gives an unknown
// identity, never the bare slot's index 0.
ArmorIdentity read_equipped_armor(UObject* inventory) {
  if (!is_live_object(inventory)) return {0, false};
  return EngineGuard::catching(ArmorIdentity{0, false}, [&] {
    UFunction* f = find_sized_function(inventory, u"GetEquippedArmor", 64);
    if (f == nullptr) return ArmorIdentity{0, false};
    auto* ret = CastField<RC::Unreal::FObjectProperty>(f->GetPropertyByName(u"ReturnValue"));
    ParamBlock block(f->GetParmsSize());
    // The return slot must fit a pointer inside the parameter block, as the memcpy below reads at
    // that offset.
    if (ret == nullptr || !slot_fits(ret, block.size(), sizeof(UObject*))) return ArmorIdentity{0, false};
    if (!process_event_guarded(inventory, f, block.data())) return ArmorIdentity{0, false};
    UObject* item = nullptr;
    std::memcpy(&item, block.data() + ret->GetOffset_Internal(), sizeof item);
    return armor_identity_of_item(item);
  });
}

// Callers change the record first and log afterwards, so the line shows the state after the event.
// Flags print as 0 or 1, and the last field is the latest status text, such as one left by the
// normaliser.
void KvoNativeMod::log_armor_authority(RC::StringViewType stage) {
  const auto& a = items.armor;
  RC::StringType line = u"armor-authority " + RC::StringType(stage) + u" revision=" + num(a.canonical_revision) +
                        u" canonical=" + num(a.canonical_index) + u" observed=" + num(a.logged_observed_code) +
                        u" armed=" + num(a.armed) + u" pending=" + num(a.intent_pending) + u" intent=" +
                        num(a.intent_index) + u" flight=" + num(a.in_flight) + u" sequence=" + num(a.intent_sequence) +
                        u" correction=" + num(a.correction) + u" attempt=" + num(a.restore_attempts) +
                        u" inventoryPhase=" + num(inventory_phase_active()) + u" stage=" + wide(items.last_result);
  write_native_debug_log(line);
  append_feature_log_line(path_join(core.options.runtime_directory, u"armor-authority.log"), line);
}

namespace {

// No candidate armor: nothing seen, nothing counted.
void clear_candidate(ArmorAuthorityRecord& a) {
  a.candidate_valid = false;
  a.candidate_index = 0;
  a.candidate_first_ms = a.candidate_last_ms = 0;
  a.sightings = 0;
}

// A fresh correction: the canonical armor is to be put back, from attempt 0 at once.
void arm_correction(ArmorAuthorityRecord& a) {
  a.correction = true;
  a.restore_attempts = 0;
  // Zero puts the next step in the past, so the step's 100 ms spacing does not delay the first
  // attempt.
  a.next_step_ms = 0;
}

enum class Correct : bool { kNo, kYes };

// The observer back to the canonical armor: disarmed, no candidate, no edge
// and no intent pending or in flight; with a correction when asked.
void reset_observer_to_canonical(ArmorAuthorityRecord& a, Correct correct) {
  // The canonical fields and the edge serials stay untouched, so later edges keep counting on.
  // With kNo, a correction that was already set stays set.
  a.observer_revision = a.canonical_revision;
  a.observer_canonical_index = a.canonical_index;
  a.stable_index = a.canonical_index;
  a.armed = false;
  clear_candidate(a);
  a.edge_ms = 0;
  a.intent_pending = false;
  a.in_flight = false;
  if (correct == Correct::kYes) arm_correction(a);
}

}  // namespace

// Whatever the player had pending or in flight is forgotten and the canonical armor is put back.
// While the authority is off, the observer is reset without a correction or a log line.
void KvoNativeMod::raise_armor_barrier(RC::StringViewType stage) {
  auto& a = items.armor;
  reset_observer_to_canonical(a, a.enabled ? Correct::kYes : Correct::kNo);
  if (a.enabled) log_armor_authority(stage);
}

void KvoNativeMod::reset_local_armor_authority() {
  auto& a = items.armor;
  reset_observer_to_canonical(a, a.enabled ? Correct::kYes : Correct::kNo);
  // With handle 0 the next observation simply binds to the inventory it finds, without raising the
  // rebind barrier.
  a.inventory_handle = 0;
}

// Unlike the resets above, this also drops the canonical armor, its revision and the serials.
void KvoNativeMod::reset_armor_authority_for_session_reset() { items.armor = ArmorAuthorityRecord{}; }

// Takes the server's armor state as canonical, then decides whether it answers the intent in
// flight. A malformed or older packet returns before anything in the record changes.
void KvoNativeMod::apply_local_armor_ack(std::span<const std::uint8_t> packet) {
  if (packet.size() != kArmorStateLength) return;
  const std::uint8_t index = packet[23], flags = packet[24];
  // Low byte first: bytes 1 and 0 read as version 1.
  const std::uint16_t version = static_cast<std::uint16_t>(packet[25] | (packet[26] << 8));
  const std::uint32_t revision = rd_u32(packet, 27), acknowledged = rd_u32(packet, 31);
  // Index 0 needs flags 0 and indexes 1 to 24 need flags 1. Revision 0 is refused because the
  // record uses 0 for no canonical state yet.
  if (version != 1 || index >= 25 || revision == 0 || flags > 1 || (flags & 1) != (index != 0 ? 1 : 0)) return;
  auto& a = items.armor;
  if (a.enabled && a.canonical_revision != 0 && revision != a.canonical_revision) {
    // Unsigned subtraction keeps the order right across the wrap: from 0xFFFFFFFE to 3 is 5 ahead
    // and accepted, while from 10 to 8 is 0xFFFFFFFE ahead and dropped. An equal revision does not
    // enter this block.
    const std::uint32_t ahead = revision - a.canonical_revision;
    if (ahead == 0 || ahead > 0x7FFFFFFFu) return;
  }
  // Must be worked out before in_flight is cleared below. A sequence of 0 acknowledges nothing, so
  // such a packet always takes the reset path.
  const bool matched = a.in_flight && acknowledged != 0 && acknowledged == a.intent_sequence && index == a.intent_index;
  const bool retains = matched && a.intent_pending && a.sent_serial != 0 && a.edge_serial > a.sent_serial &&
                       a.intent_sequence != 0;
  a.enabled = true;
  a.canonical_revision = revision;
  a.canonical_index = index;
  a.in_flight = false;
  a.correction = !matched;
  a.intent_pending = retains;
  a.restore_attempts = 0;
  a.next_step_ms = 0;
  a.observer_revision = revision;
  a.observer_canonical_index = index;
  if (matched) {
    if (retains) a.retained_intent_ms = now_tick();
    // An accepted intent leaves the observer's armed state and candidate alone, so the player's
    // next change is noticed without arming again.
    a.normalisation_pending = true;
    log_armor_authority(retains ? u"ack-retained-newer-intent" : u"ack-accepted");
    return;
  }
  // A packet that answers no current intent overrides the player: pending work is dropped and the
  // step puts the canonical armor back.
  reset_observer_to_canonical(a, Correct::kYes);
  a.normalisation_waits = 0;
  a.retained_intent_ms = 0;
  log_armor_authority(u"server-force-or-reject-reset");
}

// Only marks the effects for cleaning and logs. Intents come from the observer reading the actual
// slot, so a call seen here is never sent on by itself.
void KvoNativeMod::on_set_new_armor_hook(RC::Unreal::UObject* component, RC::Unreal::UFunction* function, void* params) {
  // The engine may run script functions on other threads: those calls pass untouched.
  if (core.game_thread_id == 0 || Platform::current_thread_id() != core.game_thread_id || params == nullptr) return;
  auto& a = items.armor;
  // The restoring flag is up while the step puts the canonical armor back, so calls made by that
  // work are ignored.
  if (!a.enabled || a.restoring || inventory_phase_active()) return;
  RC::Unreal::AActor* pawn = core.local_pawn;
  if (!is_live_object(pawn) || !is_live_object(component) || !is_live_object(function)) return;
  // Other characters have visuals components too, so only the one belonging to the local pawn
  // counts.
  if (read_object_property(pawn, u"m_CharacterVisualsComponent") != component) return;
  EngineGuard::catching(false, [&] {
    auto* preview = CastField<RC::Unreal::FBoolProperty>(function->GetPropertyByName(u"IsPreview"));
    auto* item = CastField<RC::Unreal::FObjectProperty>(function->GetPropertyByName(u"itemDef"));
    const std::size_t size = static_cast<std::size_t>(function->GetParmsSize());
    if (preview == nullptr || item == nullptr || !slot_within(preview, size) || !slot_fits(item, size, sizeof(UObject*))) {
      // The remembered code keeps a lasting failure from writing the same line on each call.
      if (a.logged_hook_code != kArmorCodeReadFailed) {
        a.logged_hook_code = kArmorCodeReadFailed;
        log_armor_authority(u"hook-parameter-validation-failed");
      }
      return false;
    }
    const auto* bytes = static_cast<const std::uint8_t*>(params);
    // A reflected bool can be a single bit in a shared byte, so it is read through its byte offset
    // and mask. Previews leave before the effects are marked.
    const std::size_t at = static_cast<std::size_t>(preview->GetOffset_Internal()) + preview->GetByteOffset();
    if ((bytes[at] & preview->GetFieldMask()) != 0) return false;
    UObject* def = nullptr;
    std::memcpy(&def, bytes + item->GetOffset_Internal(), sizeof def);
    const ArmorIdentity id = armor_identity_of_item(def);
    // Set before the duplicate test below, which silences only the log: a repeated call with the
    // same armor still gets its effects cleaned.
    a.effects_dirty = true;
    const std::uint16_t code = id.known ? id.index : kArmorCodeUnidentified;
    if (code == a.logged_hook_code && a.correction == a.logged_hook_correction) return true;
    a.logged_hook_code = code;
    a.logged_hook_correction = a.correction;
    log_armor_authority(a.correction ? u"hook-deferred-canonical-correction" : u"hook-seen-await-actual-slot");
    return true;
  });
}

// Reads the slot at most every 200 ms unless forced, and feeds two separate results: the intent
// edge for the server, and a settled index that is tracked even while intents are held back.
void KvoNativeMod::observe_inventory_armor_slot(RC::Unreal::AActor* pawn, bool force) {
  if (core.game_thread_id == 0 || Platform::current_thread_id() != core.game_thread_id) return;
  if (!is_gameplay_pawn_candidate(pawn)) return;
  auto& a = items.armor;
  const double mono = monotonic_now_ms();
  if (!force && a.observed_once && mono - a.last_observation_ms < 200.0) return;
  a.observed_once = true;
  a.last_observation_ms = mono;

  UObject* inventory = find_inventory_component(pawn);
  const WeakObjectHandle handle = inventory != nullptr ? to_weak_object_handle(inventory) : 0;
  // A new inventory component may show other armor that the player did not choose, so the old
  // candidate must not carry over. The first binding, from handle 0, needs no barrier.
  if (handle != a.inventory_handle) {
    if (a.inventory_handle != 0 && a.enabled) {
      reset_observer_to_canonical(a, Correct::kYes);
      log_armor_authority(u"inventory-component-rebind-barrier");
    }
    a.inventory_handle = handle;
  }
  const ArmorIdentity read = inventory != nullptr ? read_equipped_armor(inventory) : ArmorIdentity{0, false};
  const std::uint16_t code = read.known ? read.index : kArmorCodeReadFailed;
  if (code != a.logged_observed_code) {
    a.logged_observed_code = code;
    log_armor_authority(read.known ? u"actual-slot-changed" : u"actual-slot-read-failed");
  }
  // In any of these states a slot change cannot be taken as the player's choice. The observer is
  // disarmed meanwhile, and must see the canonical armor again before it accepts changes.
  const bool held_back = !a.enabled || a.correction || a.restoring || inventory_phase_active() ||
                         items.target.pawn != pawn || a.inventory_handle == 0 ||
                         queued_armor_operation(items.inventory_queue);
  bool edge = false;
  if (held_back) {
    a.stable_index = a.observer_canonical_index;
    clear_candidate(a);
    a.armed = false;
  } else {
    const std::uint64_t now = now_tick();
    // A failed read breaks the run of sightings, so the time held starts over. The armed state and
    // stable index survive it.
    if (a.observer_revision == 0 || !read.known) {
      a.candidate_valid = false;
      a.sightings = 0;
    } else {
      // A candidate must be seen without a break. Another index, a clock that went back, or more
      // than 750 ms between sightings starts it again, since the slot could have changed unseen in
      // a longer gap.
      if (!a.candidate_valid || a.candidate_index != read.index || now < a.candidate_last_ms ||
          now - a.candidate_last_ms > 750) {
        a.candidate_valid = true;
        a.candidate_index = read.index;
        a.candidate_first_ms = now;
        a.sightings = 1;
      } else if (a.sightings < 2) {
        ++a.sightings;
      }
      a.candidate_last_ms = now;
      const std::uint64_t held = now - a.candidate_first_ms;
      if (!a.armed) {
        // Arming needs the canonical armor in at least two sightings over 1000 ms. Only from such
        // a known start can a later difference count as a change by the player.
        if (read.index == a.observer_canonical_index && a.sightings >= 2 && held >= 1000) {
          a.stable_index = a.observer_canonical_index;
          a.armed = true;
          log_armor_authority(u"canonical-sampled-observer-armed");
        }
      } else if (read.index != a.stable_index && a.sightings >= 2 && held >= (read.index == 0 ? 1000U : 250U)) {
        // An armor must hold 250 ms but an empty slot 1000 ms, so a swap that passes through empty
        // is not sent as undressing. With 3 worn, empty at 0 ms and 5 from 400 ms, the empty
        // candidate is replaced in time and 5 becomes stable at the first sample from 650 ms on.
        a.stable_index = read.index;
        edge = true;
      }
    }
    // Effects are marked as soon as a different armor is seen, without waiting for it to become
    // stable.
    if (read.known && a.candidate_valid && a.candidate_index != a.stable_index) a.effects_dirty = true;
    if (edge) {
      a.intent_index = a.stable_index;
      a.intent_pending = true;
      a.normalisation_waits = 0;
      // Serial 0 stands for nothing sent, so the counter skips it when it wraps.
      if (++a.edge_serial == 0) a.edge_serial = 1;
      a.edge_ms = now;
      a.effects_dirty = true;
      log_armor_authority(u"stable-inventory-edge-queued");
    } else if (!a.armed && read.known && read.index != a.canonical_index) {
      // Before arming, a different armor is no proof of a player's choice, so the canonical one is
      // put back instead of sending an intent.
      arm_correction(a);
      log_armor_authority(u"unarmed-noncanonical-slot-recovery");
    }
  }
  if (!read.known) return;
  if (!a.settle_tracking || read.index != a.last_actual_index) {
    // The settle time starts again at each change. Once something has settled, the old settled
    // index stays in force until the new one has held, while the very first reading settles at
    // once.
    a.actual_change_ms = mono;
    a.settle_tracking = true;
    a.last_actual_index = read.index;
    if (!force && a.settled) return;
  }
  // With 3 settled and 5 first seen at 1000 ms, settled_index stays 3 until an observation at 1250
  // ms or later.
  const double need = a.last_actual_index == 0 ? 1000.0 : 250.0;
  if (force || !a.settled || a.settled_index == a.last_actual_index || mono - a.actual_change_ms >= need) {
    a.settled_index = a.last_actual_index;
    a.settled = true;
  }
}

// Moves the exchange on by one step, in a fixed order: send a pending intent, check the timeouts,
// clean leftover effects, then try a correction. A timeout found early can therefore start its
// correction in the same call.
void KvoNativeMod::step_armor_intent(RC::Unreal::AActor* pawn) {
  if (core.game_thread_id == 0 || Platform::current_thread_id() != core.game_thread_id) return;
  auto& a = items.armor;
  if (!a.enabled || inventory_phase_active() || items.target.pawn != pawn || !is_gameplay_pawn_candidate(pawn)) return;
  const std::uint64_t now = now_tick();
  // A fresh edge skips the 100 ms spacing, but only once, because handled_serial is brought level
  // just below.
  const bool new_edge = a.intent_pending && a.edge_serial != a.handled_serial;
  if (now < a.next_step_ms && !new_edge) return;
  a.handled_serial = a.edge_serial;
  a.next_step_ms = now + 100;

  auto restore_with = [&](RC::StringViewType stage) {
    reset_observer_to_canonical(a, Correct::kYes);
    log_armor_authority(stage);
  };
  // A new peer's first spawn notice raised the marker: the armor worn now goes out
  // as an intent once nothing else is pending, in flight or being put back.
  if (items.send_markers.armor_intent && !a.intent_pending && !a.in_flight && !a.correction) {
    a.intent_index = a.stable_index;
    a.intent_pending = true;
    // The 3000 ms limit counts from edge_ms, so an old value here could time the new intent out at
    // once.
    a.edge_ms = now;
  }
  if (a.intent_pending && !a.in_flight) {
    const ArmorIdentity read = read_equipped_armor(find_inventory_component(pawn));
    // The slot is read again so that the intent sent matches what is worn now. On a mismatch it
    // stays pending until the slot agrees or the limit passes.
    if (read.known && read.index == a.intent_index) {
      // Nothing is sent until the armor's own effects are gone. The return skips the timeout
      // below, so the count of 30 ends this wait, about 3 seconds at 100 ms a step.
      if (!normalize_armor_effects(pawn)) {
        if (++a.normalisation_waits == 1) log_armor_authority(u"intent-normalization-wait");
        if (a.normalisation_waits >= 30) restore_with(u"intent-normalization-failed-canonical-restore");
        return;
      }
      a.effects_dirty = false;
      a.normalisation_waits = 0;
      // A send that fails leaves intent_pending set, so the next step tries again until the 3000
      // ms limit.
      if (items_session_connected() && send_armor_intent(a.intent_index)) {
        a.intent_pending = false;
        a.in_flight = true;
        // Remembers which edge was sent, so the acknowledgement can tell whether a newer one has
        // been queued since.
        a.sent_serial = a.edge_serial;
        a.send_ms = now;
        a.last_sent_intent_index = a.intent_index;
        a.last_intent_send_ms = now;
        a.intent_sent_mark = true;
        // Lowered only after a successful send, so a failed one does not lose the new peer's
        // request.
        items.send_markers.armor_intent = false;
        log_armor_authority(u"intent-sent");
      }
    }
  }
  if (a.intent_pending && !a.in_flight) {
    if (a.effects_dirty && normalize_armor_effects(pawn)) {
      a.effects_dirty = false;
      reassert_progression_values(u"armor-newer-readback-effects-normalized");
    }
    // The first comparison guards the unsigned subtraction: if the clock went back, the difference
    // would wrap to a huge value and time out at once.
    if (now >= a.edge_ms && now - a.edge_ms >= 3000) restore_with(u"intent-readback-or-send-timeout-canonical-restore");
  } else if (a.in_flight) {
    if (a.effects_dirty && normalize_armor_effects(pawn)) a.effects_dirty = false;
    // The restore clears in_flight, so an acknowledgement arriving after this no longer matches
    // and takes the reset path.
    if (now >= a.send_ms && now - a.send_ms >= 3000) restore_with(u"intent-ack-timeout-canonical-restore");
  }
  // Left out during a correction, because the restore below cleans the effects itself after
  // changing the armor.
  if (a.effects_dirty && !a.correction) {
    if (!normalize_armor_effects(pawn)) {
      if (++a.normalisation_waits == 1) log_armor_authority(u"observed-effect-cleanup-wait");
      if (a.normalisation_waits >= 30) restore_with(u"observed-effect-cleanup-failed-canonical-restore");
    } else {
      a.effects_dirty = false;
      a.normalisation_waits = 0;
      reassert_progression_values(u"armor-effects-normalized");
    }
  }
  // After 30 failed tries the correction stays set but is no longer attempted. The observer is
  // held back until a server packet or a reset sets the count to 0 again.
  if (a.correction && a.restore_attempts < 30) {
    ++a.restore_attempts;
    // Must be up before the equipment call and down after it, as the hook and the observer use it
    // to tell this change from the player's.
    a.restoring = true;
    const auto rows = armor_catalog();
    // The canonical index is 1-based: 3 takes the text id of rows[2]. Index 0 has no row.
    const std::string id =
        (a.canonical_index >= 1 && a.canonical_index <= rows.size()) ? std::string(rows[a.canonical_index - 1].text_id) : "";
    // Effects are cleaned only after the armor was applied, and both must succeed. If the cleaning
    // fails, the next attempt applies the armor again as well.
    const bool ok = apply_authoritative_equipment(pawn, "armor", id) && normalize_armor_effects(pawn);
    a.restoring = false;
    if (ok) {
      a.correction = false;
      a.effects_dirty = false;
      a.settled_index = a.canonical_index;
      // Uses kNo because kYes would set the correction just cleared and start the restore over.
      reset_observer_to_canonical(a, Correct::kNo);
      // Has to follow the reset, which disarms. The canonical armor was just applied, so the
      // observer need not sample it for 1000 ms first.
      a.armed = a.canonical_revision != 0;
      log_armor_authority(u"canonical-restored-observer-armed");
      reassert_progression_values(u"armor-reconciled");
    } else if (a.restore_attempts == 1) {
      log_armor_authority(u"canonical-restore-wait");
    } else if (a.restore_attempts == 30) {
      log_armor_authority(u"canonical-restore-stopped-after-30");
    }
  }
}

// Removes the effects behind the four armor handles of the visuals component, and returns true
// only if no recount finds one left. The step relies on this before it sends an intent or ends a
// correction, and repeats the call later when it fails.
bool KvoNativeMod::normalize_armor_effects(RC::Unreal::AActor* pawn) {
  auto fail = [&](const char* status) {
    items.last_result = status;
    return false;
  };
  if (core.game_thread_id == 0 || Platform::current_thread_id() != core.game_thread_id) return false;
  if (!is_live_object(pawn) || pawn != core.local_pawn || !is_gameplay_pawn_candidate(pawn)) return false;
  UObject* visuals = read_object_property(pawn, u"m_CharacterVisualsComponent");
  UObject* asc = find_ability_system_component(pawn);
  // Handles mean something only to the ability system that issued them, so the visuals must belong
  // to this pawn and name the same system, or the wrong effects could be removed.
  if (!is_live_object(visuals) || visuals->GetOuterPrivate() != pawn || asc == nullptr)
    return fail("armor-effects-owner-not-ready");
  if (UObject* own = read_object_property(visuals, u"m_AbilitySystemComponent"); is_live_object(own) && own != asc)
    return fail("armor-effects-owner-mismatch");
  return EngineGuard::catching(false, [&]() -> bool {
    // The stack count function belongs to a function library, so it is called on that library's
    // default object.
    UObject* library = RC::Unreal::UObjectGlobals::FindObject<UObject>(
        nullptr, nullptr, u"/Script/GameplayAbilities.Default__AbilitySystemBlueprintLibrary", false, nullptr);
    UFunction* count_fn = is_live_object(library) ? library->GetFunctionByNameInChain(u"GetActiveGameplayEffectStackCount") : nullptr;
    UFunction* remove_fn = asc->GetFunctionByNameInChain(u"RemoveActiveGameplayEffect");
    if (count_fn == nullptr || remove_fn == nullptr) return fail("armor-effects-api-not-ready");
    const auto csize = static_cast<std::size_t>(count_fn->GetParmsSize());
    const auto rsize = static_cast<std::size_t>(remove_fn->GetParmsSize());
    auto* active = CastField<RC::Unreal::FStructProperty>(count_fn->GetPropertyByName(u"ActiveHandle"));
    auto* count_ret = count_fn->GetPropertyByName(u"ReturnValue");
    auto* handle = CastField<RC::Unreal::FStructProperty>(remove_fn->GetPropertyByName(u"Handle"));
    auto* stacks = remove_fn->GetPropertyByName(u"StacksToRemove");
    auto* remove_ret = CastField<RC::Unreal::FBoolProperty>(remove_fn->GetPropertyByName(u"ReturnValue"));
    // All sizes and slots are checked before any raw copy. The two handle parameters must be
    // equally large, as the same bytes go into both, and no larger than the 64-byte buffers used
    // below.
    if (csize < 1 || csize > 128 || rsize < 1 || rsize > 128 || active == nullptr || count_ret == nullptr ||
        handle == nullptr || stacks == nullptr || remove_ret == nullptr || !slot_within(active, csize) ||
        !slot_within(count_ret, csize) || !slot_within(handle, rsize) || !slot_within(stacks, rsize) ||
        !slot_within(remove_ret, rsize) || active->GetSize() != handle->GetSize() || active->GetSize() > 64 ||
        count_ret->GetSize() != 4 || stacks->GetSize() != 4)
      return fail("armor-effects-api-layout-mismatch");
    const std::size_t hsize = static_cast<std::size_t>(active->GetSize());
    constexpr const char16_t* kHandles[] = {u"m_GE_Armor_contextHandle", u"m_GE_Armor_Upper_contextHandle",
                                            u"m_GE_Armor_Mid_contextHandle", u"m_GE_Armor_Lower_contextHandle"};
    // Copies the handles as raw bytes, without knowing their fields. A property of another type or
    // size fails the whole read, since a partial handle could name a different effect.
    auto read_handles = [&](std::array<std::array<std::uint8_t, 64>, 4>& out) {
      for (std::size_t i = 0; i < 4; ++i) {
        auto leaf = resolve_property_leaf(visuals, kHandles[i]);
        if (!leaf || CastField<RC::Unreal::FStructProperty>(leaf->property) == nullptr ||
            property_bytes(leaf->property) != static_cast<std::int64_t>(hsize))
          return false;
        std::memcpy(out[i].data(), leaf->value, hsize);
      }
      return true;
    };
    // An empty result means the call did not run, which must stay distinct from a count of 0, the
    // sign that the effect is gone.
    auto stack_count = [&](const std::array<std::uint8_t, 64>& h) -> std::optional<std::int32_t> {
      ParamBlock b(csize);
      std::memcpy(b.data() + active->GetOffset_Internal(), h.data(), hsize);
      if (!process_event_guarded(library, count_fn, b.data())) return std::nullopt;
      std::int32_t n;
      std::memcpy(&n, b.data() + count_ret->GetOffset_Internal(), 4);
      return n;
    };
    std::array<std::array<std::uint8_t, 64>, 4> handles{};
    if (!read_handles(handles)) return fail("armor-effects-handle-layout-mismatch");
    for (const auto& h : handles) {
      auto n = stack_count(h);
      if (!n || *n < 0) return false;
      if (*n == 0) continue;
      ParamBlock b(rsize);
      std::memcpy(b.data() + handle->GetOffset_Internal(), h.data(), hsize);
      // For RemoveActiveGameplayEffect, -1 means all stacks; a positive number would take off only
      // that many.
      const std::int32_t all = -1;
      std::memcpy(b.data() + stacks->GetOffset_Internal(), &all, 4);
      const bool ran = process_event_guarded(asc, remove_fn, b.data());
      const std::size_t at = static_cast<std::size_t>(remove_ret->GetOffset_Internal()) + remove_ret->GetByteOffset();
      const bool removed = ran && (b.data()[at] & remove_ret->GetFieldMask()) != 0;
      auto again = stack_count(h);
      // The recount decides, not the function's own answer, which only picks the status text. A
      // removal that reports false still passes if the count is 0.
      if (!again || *again != 0)
        return fail(removed ? "armor-effects-removal-readback-failed" : "armor-effects-removal-refused");
    }
    // Removing an effect can run game code that puts on new ones under new handles, so the handles
    // are read afresh and must all count 0. Nothing is removed in this pass; a failure leaves the
    // next try to the caller.
    if (is_live_object(visuals) && visuals->GetOuterPrivate() == pawn) {
      if (!read_handles(handles)) return fail("armor-effects-replaced-during-removal");
      for (const auto& h : handles) {
        auto n = stack_count(h);
        if (!n || *n != 0) return fail("armor-effects-replaced-during-removal");
      }
    }
    items.last_result = "armor-effects-server-profile-only";
    return true;
  });
}

}  // namespace Brask
