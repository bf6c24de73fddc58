// The door-close pass: keeps the plain two-step doors usable for every player.
// It re-arms the closing interaction of a door left open, resets the animation
// of one left closed with a stale pose, and clears "keyless" locks (a lock name
// with no key, puzzle key or required object behind it). Game thread only.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "native/engine/engine_guard.h"
#include "native/engine/object_validity.h"
#include "native/engine/property_access.h"
#include "native/world/door_close.h"
#include "native/world/mechanism_sync.h"
#include "native/world/multiplayer_world_policy.h"
#include "native/world/world_dumps.h"
#include "native/world/world_reflection.h"

namespace Brask {

using RC::Unreal::UObject;

namespace {

// A call to reconcile_door_close either starts a pass by queuing the chosen doors or continues the
// queue, with at most two visits a tick. A visit resolves the actor, reads its linked objects and
// goes on only when all eight binding checks hold. It then considers clearing the locks, and last
// either watches for a stuck door or finishes a pending animation reset. That pending state is
// alwaysVisit: it puts the door in each pass and rules out lock clearing, while disabled takes the
// record out of the visits.
constexpr double kPassSpacingMs = 100;
constexpr std::size_t kDoorVisitsPerTick = 2;
constexpr double kSampleGapMs = 1000;
constexpr double kKeylessWaitMs = 200;
constexpr double kOpenIdleMs = 1000;
constexpr double kResetSettleMs = 200;
constexpr double kResetTimeoutMs = 5000;
constexpr std::size_t kMaxPendingResets = 8;
constexpr std::uint32_t kMaxUnlockLines = 4;
constexpr std::uint32_t kCompleteBinding = 255;
constexpr std::uint32_t kItemOwnerBit = 4;  // is_bound_interact_item(item, actor, interactive component)

// The order must match the checks in binding_mask, because the log pairs a name with a bit by its
// index.
constexpr const char16_t* kBindingNames[8] = {u"door-owner",  u"interactive-owner", u"item-owner", u"mesh-owner",
                                              u"anim-owner",  u"actor-link",        u"interactive-link",
                                              u"anim-class"};

// These values index both DoorLinks::at and the record's stored links, so kLinkCount has to stay
// last.
enum Link : std::size_t { DoorLink, InteractiveLink, ItemLink, ExtraLink, MeshLink, AnimLink, kLinkCount };



const char16_t* flag(bool b) { return b ? u"1" : u"0"; }

// Forgets the use being watched and the open-idle timer, but leaves the keyless timers, the stored
// links and a pending reset as they are.
void clear_cycle(DoorCloseRecord& r) {
  r.tracker = {};
  r.openIdleLastMs.reset();
  r.openIdleSinceMs.reset();
}
void clear_timers(DoorCloseRecord& r) {
  clear_cycle(r);
  r.keylessLastMs.reset();
  r.keylessSinceMs.reset();
}

// A sampled timer that restarts when samples stop arriving or time does not advance.
void keep_timer(std::optional<double>& last, std::optional<double>& since, double now) {
  // With samples at 1000, 1900 and 3000, the last gap is 1100, so the timer starts again at 3000.
  // A door sampled less than once a second therefore builds up no time. Callers test that `now` is
  // finite first.
  if (last && (!(now > *last) || now - *last > kSampleGapMs)) since.reset();
  last = now;
  if (!since) since = now;
}

// The definition stays outside the array, so replacing it restarts only the keyless wait and not
// the watch on the door's use.
struct DoorLinks {
  std::array<UObject*, kLinkCount> at{};
  UObject* definition = nullptr;
};

DoorLinks read_links(UObject* actor) {
  DoorLinks l;
  // The order matters: the item, the extra data and the anim instance are each read through a link
  // stored earlier in this function.
  l.at[DoorLink] = World::read_live_object_member(actor, u"DoorInteractive");
  l.at[InteractiveLink] = World::read_live_object_member(actor, u"m_InteractiveComponent");
  l.at[ItemLink] = World::read_live_object_member(l.at[InteractiveLink], u"m_InteractItem");
  l.at[ExtraLink] = World::read_live_object_member(l.at[DoorLink], u"m_DoorExtraData");
  l.at[MeshLink] = World::read_live_object_member(actor, u"m_SkeletalMeshComponent");
  l.at[AnimLink] = World::read_live_object_member(l.at[MeshLink], u"AnimScriptInstance");
  l.definition = World::read_live_object_member(actor, u"m_InteractiveObjectDefinition");
  return l;
}

// `anim_class`: the anim instance is a live instance of the simple door's anim class.
std::uint32_t binding_mask(UObject* actor, const DoorLinks& l, bool anim_class) {
  UObject* door = l.at[DoorLink];
  UObject* interactive = l.at[InteractiveLink];
  UObject* anim = l.at[AnimLink];
  const bool checks[8] = {
      is_inner_of(door, actor),
      is_inner_of(interactive, actor),
      is_bound_interact_item(l.at[ItemLink], actor, interactive),
      is_inner_of(l.at[MeshLink], actor),
      is_inner_of(anim, l.at[MeshLink]),
      door != nullptr && World::read_live_object_member(door, u"m_InteractiveActor") == actor,
      door != nullptr && interactive != nullptr &&
          World::read_live_object_member(door, u"m_InteractiveComponent") == interactive,
      anim_class,
  };
  std::uint32_t mask = 0;
  // If only the third check fails, the mask is 255 - 4 = 251 and the log names item-owner.
  for (std::uint32_t bit = 0; bit < 8; ++bit)
    if (checks[bit]) mask |= 1U << bit;
  return mask;
}

bool names_array_empty(UObject* holder, const char16_t* name) {
  // The member may hold names or objects, so it counts as empty as soon as either reader says so.
  return name_array_is_empty(holder, name) || object_array_is_empty(holder, name);
}

bool usable_by_player(UObject* holder) {
  // A byte or enum reading takes precedence and must be exactly 1. The bool is tried only without
  // one, and a member readable as neither counts as not usable.
  if (const auto byte = World::read_byte_or_enum_member(holder, u"m_UsableByPlayer")) return *byte == 1;
  const auto b = World::read_bool_member(holder, u"m_UsableByPlayer");
  return b && *b;
}

bool single_slot(UObject* holder, const char16_t* name, std::int32_t size) {
  auto* p = EngineGuard::catching<RC::Unreal::FProperty*>(nullptr, [&] { return property_in_chain(holder, name); });
  // The raw 8-byte copy in clear_keyless_lock_pair relies on this: a single element of exactly the
  // expected size at a non-negative offset.
  return p != nullptr && p->GetArrayDim() == 1 && p->GetElementSize() == size && p->GetOffset_Internal() >= 0;
}

}  // namespace

bool LockSnapshot::complete() const {
  // "None" is a name that was read, so an unlocked holder can be complete; an empty name means
  // that no reading was made.
  return admitted && keysEmpty && puzzleKeysEmpty && requiredObjectsEmpty && usableByPlayer && simpleDoor &&
         difficultyReadable && !lockName.empty();
}
bool LockSnapshot::locked() const { return !lockName.empty() && lockName != u"None"; }

namespace {

// The admission and the lock name: all a pass needs of a door with neither side locked.
LockSnapshot lock_name_snapshot(UObject* holder, UObject* actor, UObject* interactive, LockHolder mode,
                                std::optional<bool> admitted = std::nullopt) {
  LockSnapshot s;
  if (admitted) {
    s.admitted = *admitted;
  } else if (mode == LockHolder::Item) {
    s.admitted = is_bound_interact_item(holder, actor, interactive);
  } else {
    // The definition has to be a live object inside this actor and also the one the actor points
    // to at this moment.
    s.admitted = is_live_instance(holder) && is_live_instance(actor) && is_inner_of(holder, actor) &&
                 World::read_live_object_member(actor, u"m_InteractiveObjectDefinition") == holder;
  }
  // The name stays empty here, so a holder that is not admitted reports neither locked nor
  // complete.
  if (!s.admitted) return s;
  if (const auto lock = read_name_property(holder, u"m_Lock")) s.lockName = lock->ToString();
  return s;
}

// The rest of an admitted holder's snapshot; these reads do not touch the lock name.
void complete_lock_snapshot(LockSnapshot& s, UObject* holder, const DoorStateReading& door,
                            std::optional<bool> simple_door = std::nullopt) {
  if (!s.admitted) return;
  s.keysEmpty = names_array_empty(holder, u"m_Keys");
  s.puzzleKeysEmpty = names_array_empty(holder, u"m_PuzzleKeys");
  s.requiredObjectsEmpty = requires_no_item(holder);
  s.usableByPlayer = usable_by_player(holder);
  // Without an answer from the caller, the same door reading is evaluated again for this
  // particular holder, so the item and the definition can differ.
  s.simpleDoor = simple_door ? *simple_door : door_state_for_item(door, holder).simpleTwoStep;
  const auto difficulty = read_int_property(holder, u"m_LockDifficulty");
  // A negative difficulty is treated like one that could not be read.
  s.difficultyReadable = difficulty && *difficulty >= 0;
}

// read_lock_snapshot with what the caller already read of the door: its state
// reading, and for the item the admission and two-step answers it computed.
LockSnapshot lock_snapshot(UObject* holder, UObject* actor, UObject* interactive, const DoorStateReading& door,
                           LockHolder mode) {
  LockSnapshot s = lock_name_snapshot(holder, actor, interactive, mode);
  complete_lock_snapshot(s, holder, door);
  return s;
}

}  // namespace

LockSnapshot read_lock_snapshot(UObject* holder, UObject* actor, UObject* interactive, UObject* extra, UObject* anim,
                                LockHolder mode) {
  return lock_snapshot(holder, actor, interactive, read_door_state_reading(interactive, extra, anim), mode);
}

bool is_keyless_pair_eligible(const LockSnapshot& item, const LockSnapshot& definition) {
  if (!item.complete() || !definition.complete()) return false;
  // An item locked as "A" beside a definition at "None" qualifies, as does "A" on both. "A"
  // against "B" does not, and neither do two unlocked sides.
  if (item.locked() != definition.locked()) return true;
  return item.locked() && item.lockName == definition.lockName;
}

bool clear_keyless_lock_pair(UObject* item, UObject* definition, UObject* actor, UObject* interactive, UObject* extra,
                             UObject* anim, RC::StringViewType expected_item_lock,
                             RC::StringViewType expected_definition_lock) {
  // Both holders are read afresh rather than taken from the caller, so a lock name that has
  // changed since its snapshot stops the clearing before any write.
  const LockSnapshot a = read_lock_snapshot(item, actor, interactive, extra, anim, LockHolder::Item);
  const LockSnapshot b = read_lock_snapshot(definition, actor, interactive, extra, anim, LockHolder::Definition);
  if (!is_keyless_pair_eligible(a, b) || a.lockName != expected_item_lock || b.lockName != expected_definition_lock)
    return false;
  // Both holders pass the layout checks before either is written, so an unsuitable definition
  // cannot leave the item cleared on its own.
  for (UObject* holder : {item, definition}) {
    if (!single_slot(holder, u"m_Lock", 8) || !read_name_property(holder, u"m_Lock") ||
        !single_slot(holder, u"m_LockDifficulty", 4) || !read_int_property(holder, u"m_LockDifficulty"))
      return false;
  }
  const auto clear = [](UObject* holder) {
    auto* lock = holder->GetPropertyByNameInChain(u"m_Lock");
    // A default-constructed FName is None. Its bytes are copied straight over the property, which
    // is why the size was checked above.
    const RC::Unreal::FName none;
    std::memcpy(holder->Bytes() + lock->GetOffset_Internal(), &none, 8);
    return write_int_property(holder, u"m_LockDifficulty", 0);
  };
  if (!clear(item)) return false;
  // Both roles may be held by one object, which then needs a single write. A false result from
  // here on can follow changes already made to the item.
  if (definition != item && !clear(definition)) return false;
  const auto none = [](UObject* holder) { return name_property_is_none(holder, u"m_Lock"); };
  const auto zero = [](UObject* holder) {
    const auto d = read_int_property(holder, u"m_LockDifficulty");
    return d && *d == 0;
  };
  return none(item) && none(definition) && zero(item) && zero(definition);
}

void MultiplayerWorldPolicy::reconcile_door_close(double now, RC::Unreal::AActor* local_pawn) {
  if (doorCloseRecords.empty()) doorCloseVisits.clear();
  if (options.dryRun || doorCloseRecords.empty()) return;
  // An empty queue means the last pass is finished. The next starts at least 100 ms after that one
  // began; a stored time of 0 means no pass has run yet.
  if (doorCloseVisits.empty()) {
    if (lastDoorClosePassMs != 0 && now - lastDoorClosePassMs < kPassSpacingMs) return;
    lastDoorClosePassMs = now;
    const std::uint64_t round = doorCloseRound++;
    const RecordChoice choice =
        choose_nearest_records(doorCloseRecords, read_unattached_root_location(local_pawn), round);
    for (std::size_t i = 0; i < doorCloseRecords.size(); ++i) {
      const DoorCloseRecord& r = doorCloseRecords[i];
      // A door with a pending reset joins the pass whatever its distance, since its visits are
      // what complete the reset or time it out.
      bool chosen = r.alwaysVisit;
      for (std::size_t c = 0; c < choice.count && !chosen; ++c) chosen = choice.index[c] == i;
      if (chosen && r.doorRef.object != nullptr && !r.disabled) doorCloseVisits.push_back(r.doorRef);
    }
    // Visited last first: the list is taken from its back.
    std::reverse(doorCloseVisits.begin(), doorCloseVisits.end());
  }
  // The queue holds references rather than pointers or indexes, because the record list can grow
  // or be blanked between ticks. Each entry is looked up again, and one whose record is gone or
  // disabled is skipped.
  const auto find = [&](const WorldObjectRef& ref) -> DoorCloseRecord* {
    for (DoorCloseRecord& r : doorCloseRecords)
      if (r.doorRef.object == ref.object && r.doorRef.index == ref.index && r.doorRef.world == ref.world &&
          !r.disabled)
        return &r;
    return nullptr;
  };
  // A pass's visits spread over ticks: each reads a door's whole chain.
  for (std::size_t n = 0; n < kDoorVisitsPerTick && !doorCloseVisits.empty(); ++n) {
    const WorldObjectRef visit = doorCloseVisits.back();
    doorCloseVisits.pop_back();
    if (DoorCloseRecord* found = find(visit)) visit_door_close_record(*found, now);
  }
  // Erasing waits until the queue is drained, so records blanked by visits stay in place during a
  // pass.
  if (doorCloseVisits.empty()) remove_vanished_door_records(doorCloseRecords);
}

void MultiplayerWorldPolicy::visit_door_close_record(DoorCloseRecord& record, double now) {
  DoorCloseRecord* r = &record;
  UObject* actor = resolve_door_close_actor(r->doorRef);
  // Blanking the record leaves a null object in its reference, which is the mark
  // remove_vanished_door_records looks for.
  if (actor == nullptr) {
    if (doorCloseLogLines < kDoorCloseLineBudget) {
      ++doorCloseLogLines;
      write_audit_line(u"door-close-v3 rejected registry/world reference index=" + decimal_text_signed(r->doorRef.index));
    }
    *r = DoorCloseRecord{};
    return;
  }
  const auto log = [&](RC::StringViewType text) { log_door_close(actor, text); };
  // Only a record the mechanism sync drives can take the door over: with none,
  // the door's paths are not built to look its row up.
  const auto driven = [](const auto& entry) { return entry.second.applyPhase != 0 || entry.second.forceStateWritten; };
  // A door with a pending reset skips this test, so the reset is still carried to its end.
  if (!r->alwaysVisit && std::any_of(mechanismRecords.begin(), mechanismRecords.end(), driven)) {
    const MechanismRegistryEntry* row = find_catalogued_mechanism(lower_case_object_path(actor), object_class_path(actor));
    const auto m = row != nullptr ? mechanismRecords.find(row->id) : mechanismRecords.end();
    if (m != mechanismRecords.end() && (m->second.applyPhase != 0 || m->second.forceStateWritten)) {
      clear_timers(*r);  // the mechanism sync drives this door now
      return;
    }
  }

  const DoorLinks l = read_links(actor);
  UObject* door = l.at[DoorLink];
  UObject* interactive = l.at[InteractiveLink];
  UObject* item = l.at[ItemLink];
  UObject* extra = l.at[ExtraLink];
  UObject* mesh = l.at[MeshLink];
  UObject* anim = l.at[AnimLink];
  const std::uint32_t mask = binding_mask(actor, l, is_simple_door_anim_instance(l.at[AnimLink]));
  // Compared with the last visit's mask, so a lasting failure is logged once and not on each pass.
  if (mask != r->lastBindingMask) {
    r->lastBindingMask = mask;
    RC::StringType text = u"binding mask=" + decimal_text(mask) + u" failed=";
    for (std::uint32_t bit = 0; bit < 8; ++bit)
      if ((mask & (1U << bit)) == 0) text += RC::StringType(kBindingNames[bit]) + u",";
    append_object_detail(text, u"item", item);
    append_object_detail(text, u"actorDefinition", l.definition);
    if (mask != kCompleteBinding) {
      append_object_detail(text, u"door", door);
      append_object_detail(text, u"interactive", interactive);
      append_object_detail(text, u"mesh", mesh);
      append_object_detail(text, u"anim", anim);
    }
    log(text);
  }
  if (mask != kCompleteBinding) {
    clear_timers(*r);
    // A reset cannot be finished on a door whose parts no longer belong together, so the record is
    // retired instead of waiting for the timeout.
    if (r->alwaysVisit) {
      r->alwaysVisit = false;
      r->disabled = true;
      log(u"reset cancelled: ownership/class changed");
    }
    return;
  }

  // Link stability: a replaced link restarts the watch (a reset re-creates the anim instance).
  bool stable = true;
  // The loop goes on after a mismatch so that all links are stored. The next visit then compares
  // against the current objects, and one replacement costs one unstable visit.
  for (std::size_t i = 0; i < kLinkCount; ++i) {
    const WorldObjectRef now_ref = capture_object_identity(l.at[i], world);
    const bool same = same_object_identity(now_ref, r->links[i]);
    if (!same && !(i == AnimLink && r->alwaysVisit)) {
      clear_cycle(*r);
      stable = false;
    }
    if (now_ref.object == nullptr) stable = false;
    r->links[i] = now_ref;
  }
  // Everything below up to the lock clearing only reads: what one step read of
  // the door (its state, the item's binding) is what the next would.
  const DoorStateReading door_reading = read_door_state_reading(interactive, extra, anim);
  const DoorStateSnapshot snapshot = door_state_for_item(door_reading, item);
  const WorldObjectRef definition_ref = capture_object_identity(l.definition, world);
  const bool definition_changed = !same_object_identity(definition_ref, r->definitionRef);
  r->definitionRef = definition_ref;

  LockSnapshot a = lock_name_snapshot(item, actor, interactive, LockHolder::Item, (mask & kItemOwnerBit) != 0);
  LockSnapshot b = lock_name_snapshot(l.definition, actor, interactive, LockHolder::Definition);
  const bool any_locked = a.locked() || b.locked();
  // With neither side locked the door is not eligible and no line is written:
  // the rest of the snapshots would go unused.
  if (any_locked) {
    complete_lock_snapshot(a, item, door_reading, snapshot.simpleTwoStep);
    complete_lock_snapshot(b, l.definition, door_reading);
  }
  // Locks are cleared only on a door resting at state 0 with no use under way and no reset
  // pending. With neither side locked, the flags skipped above are still false.
  const bool eligible =
      armed && mechanismSessionEpoch != 0 && saveGuardApplied && !options.dryRun && l.definition != nullptr &&
      a.admitted && b.admitted && a.keysEmpty && b.keysEmpty && a.puzzleKeysEmpty && b.puzzleKeysEmpty &&
      a.requiredObjectsEmpty && b.requiredObjectsEmpty && a.usableByPlayer && b.usableByPlayer && any_locked &&
      a.difficultyReadable && b.difficultyReadable && !r->alwaysVisit && snapshot.simpleTwoStep &&
      snapshot.canBeUsed && !snapshot.isBeingUsed && snapshot.numUses == 0 && snapshot.state == 0 &&
      (snapshot.forceState == -1 || snapshot.forceState == 0) && snapshot.interactionKind == 0 &&
      is_keyless_pair_eligible(a, b);
  if (any_locked && (eligible ? 1U : 0U) != r->lastKeylessEligible) {
    r->lastKeylessEligible = eligible ? 1 : 0;
    log(u"keyless-check109 componentLock=" + a.lockName + u" actorLock=" + b.lockName + u" admitted=" + flag(eligible) +
        u" ordinary=" + flag(snapshot.simpleTwoStep) + u" actorOrdinary=" + flag(b.simpleDoor) + u" actorWritable=" +
        flag(b.admitted) + u" keysEmpty=" + flag(a.keysEmpty && b.keysEmpty) + u" puzzleKeysEmpty=" +
        flag(a.puzzleKeysEmpty && b.puzzleKeysEmpty) + u" requiredObjectsEmpty=" +
        flag(a.requiredObjectsEmpty && b.requiredObjectsEmpty) + u" usableByPlayer=" +
        flag(a.usableByPlayer && b.usableByPlayer) + u" usable=" + flag(snapshot.canBeUsed) + u" busy=" +
        flag(snapshot.isBeingUsed) + u" uses=" + decimal_text_signed(snapshot.numUses) + u" step=" +
        decimal_text_signed(snapshot.state));
  }
  if (!eligible || !std::isfinite(now)) {
    r->keylessLastMs.reset();
    r->keylessSinceMs.reset();
  } else {
    // The wait must cover one unchanged pair: a new link, a new definition or a different lock
    // name on either side starts it again.
    if (!stable || definition_changed || a.lockName != r->lastItemLock || b.lockName != r->lastDefinitionLock)
      r->keylessSinceMs.reset();
    keep_timer(r->keylessLastMs, r->keylessSinceMs, now);
    // A wait begun at 1000 still holds at 1100 and lets the clearing run at 1200. If the clearing
    // fails, the timer is kept and a later eligible visit tries again.
    if (now - *r->keylessSinceMs >= kKeylessWaitMs &&
        clear_keyless_lock_pair(item, l.definition, actor, interactive, extra, anim, a.lockName, b.lockName)) {
      r->keylessLastMs.reset();
      r->keylessSinceMs.reset();
      // The limit applies to the log lines of this record, not to the clearing itself.
      if (r->keylessUnlockLines < kMaxUnlockLines) {
        ++r->keylessUnlockLines;
        log(u"keyless-unlock109 pair verified: componentBefore=" + a.lockName + u" actorBefore=" + b.lockName +
            u" componentAfter=None actorAfter=None difficultyAfter=0/0; keys/puzzles empty component=" +
            World::describe_object(item) + u" actorDefinition=" + World::describe_object(l.definition));
      }
    }
  }
  // Stored only after the comparison above; done earlier, a changed name would always look
  // unchanged.
  r->lastItemLock = a.lockName;
  r->lastDefinitionLock = b.lockName;
  if ((snapshot.simpleTwoStep ? 1U : 0U) != r->lastSimpleDoor) {
    r->lastSimpleDoor = snapshot.simpleTwoStep ? 1 : 0;
    RC::StringType text = u"eligible=" + RC::StringType(flag(snapshot.simpleTwoStep)) + u" action=" +
                          decimal_text_signed(snapshot.interactionKind);
    if (!snapshot.simpleTwoStep)
      text += u" eligibility details item=" + object_diagnostic_json(item) + u" extra=" + object_diagnostic_json(extra) +
              u" interactive=" + object_diagnostic_json(interactive);
    log(text);
  }

  if (!r->alwaysVisit) {
    // The binding mask has no check for the extra data, so a door can pass it and still stop here
    // for want of that link.
    for (UObject* link : l.at)
      if (link == nullptr) {
        clear_cycle(*r);
        return;
      }
    DoorCloseObservation o;
    o.eligible = snapshot.simpleTwoStep;
    o.canBeUsed = snapshot.canBeUsed;
    o.beingUsed = snapshot.isBeingUsed;
    o.numUses = static_cast<std::uint32_t>(snapshot.numUses);
    o.state = static_cast<std::uint32_t>(snapshot.state);
    o.forceState = snapshot.forceState;
    o.interaction = static_cast<std::uint32_t>(snapshot.interactionKind);
    const bool stuck = door_close_detector_step(r->tracker, now, o);
    // This second trigger does not need to have seen the use: a door first visited when already
    // open is caught by its interaction still being 0.
    const bool open_idle = std::isfinite(now) && snapshot.simpleTwoStep && snapshot.state == 1 &&
                           snapshot.forceState == -1 && snapshot.numUses == 0 && !snapshot.isBeingUsed &&
                           snapshot.interactionKind == 0;
    bool idle_fired = false;
    if (open_idle) {
      keep_timer(r->openIdleLastMs, r->openIdleSinceMs, now);
      idle_fired = now - *r->openIdleSinceMs >= kOpenIdleMs;
    } else {
      r->openIdleLastMs.reset();
      r->openIdleSinceMs.reset();
    }
    if (!stuck && !idle_fired) return;
    r->openIdleLastMs.reset();
    r->openIdleSinceMs.reset();
    // An open door only needs its closing interaction set. Nothing is marked on the record, so if
    // the door stays idle the timer can fire again after another 1000 ms.
    if (snapshot.state == 1) {
      log(set_door_interaction(item, interactive, actor, 1) ? u"open cycle ready: Action.Close.Door, CanBeUsed=true"
                                                            : u"cannot arm closing: action/property unavailable");
      return;
    }
    std::size_t pending = 0;
    // This record is not marked yet, so the count covers other doors; with eight resets pending, a
    // ninth is skipped.
    for (const DoorCloseRecord& other : doorCloseRecords) pending += other.alwaysVisit ? 1 : 0;
    if (pending >= kMaxPendingResets) {
      log(u"reset capacity reached; skipped");
      return;
    }
    // The marks and the copied reference are set before the call because the record pointer may no
    // longer be valid after it.
    r->alwaysVisit = true;
    r->resetStartMs = now;
    const WorldObjectRef door_ref = r->doorRef;
    if (reset_door_animation(mesh, interactive)) return;
    // Script ran inside the call: the records of this door are found again.
    for (DoorCloseRecord& other : doorCloseRecords)
      if (same_object_identity(other.doorRef, door_ref)) {
        other.alwaysVisit = false;
        other.disabled = true;
      }
    if (doorCloseLogLines < kDoorCloseLineBudget) {
      ++doorCloseLogLines;
      write_audit_line(u"door-close-v3 animation reset failed; adapter disabled for this actor lifetime");
    }
    return;
  }

  // A reset is pending: done once the door rests closed and idle for 200 ms.
  const bool failed = !std::isfinite(now) || now < r->resetStartMs || now - r->resetStartMs > kResetTimeoutMs ||
                      !stable || !snapshot.simpleTwoStep || snapshot.numUses != 0 || snapshot.isBeingUsed ||
                      snapshot.state != 0;
  // At 150 ms after the start the visit just returns; from 200 ms on it goes ahead with the final
  // step.
  if (!failed && now - r->resetStartMs < kResetSettleMs) return;
  // Cleared before the final step, so success returns the door to the ordinary watch with an empty
  // tracker.
  r->alwaysVisit = false;
  clear_cycle(*r);
  if (!failed && reset_door_to_closed(anim, item, interactive, actor)) {
    log(u"closed cycle ready: Action.Door, CanBeUsed=true");
    return;
  }
  // Queuing and lookup both skip a disabled record, so this door is left alone until registration
  // replaces the record.
  r->disabled = true;
  log(u"reset cancelled/failed; no retry or forced user clearing");
}

}  // namespace Brask
