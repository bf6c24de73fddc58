// The mechanism worker: watches catalogued mechanisms near the local pawn, turns
// the local player's native use into intents, and retries unanswered ones.
// Game thread only; every engine read is checked and a failed one skips the mechanism.
#include <algorithm>
#include <cmath>
#include <string>

#include "native/engine/engine_guard.h"
#include "native/engine/object_validity.h"
#include "native/world/mechanism_stores.h"
#include "native/world/mechanism_sync.h"
#include "native/world/multiplayer_world_policy.h"
#include "native/world/world_reflection.h"

namespace Brask {

using RC::Unreal::UObject;

namespace {

// A pass starts at most once per 50 ms, whatever the tick rate.
constexpr double kRunSpacingMs = 50;
// The budget is checked before each visit and not inside one, so a visit that has begun runs to
// its end even when it goes past 2 ms.
constexpr double kRunBudgetMs = 2;
constexpr std::size_t kNearestCandidates = 4;
constexpr std::size_t kRoundRobinVisits = 16;
// A door with work is a candidate out to 3000 units, an idle one only out to 600.
constexpr double kCandidateRadius = 3000;
constexpr double kIdleRadius = 600;
constexpr double kOwnUseRadius = 600;
// Serves three waits: how long after the last seen use a trigger's intent is sent, how long a
// winch's use counts as fresh for its gate, and the spacing of repeated busy intents.
constexpr double kIntentHoldOffMs = 1000;
constexpr double kAcknowledgementTimeoutMs = 5000;
constexpr double kWriteRetryHoldMs = 2000;
constexpr double kLinkedWinchHoldMs = 1000;
constexpr double kCloseBridgeDelayMs = 2800;
constexpr std::uint32_t kMaxCloseEvidenceLines = 8;



// A coordinate that is not finite gives a result that is not finite, which the caller tests for
// before it scores the door.
double distance_to(const std::array<double, 3>& pawn, const MechanismRegistryEntry& row) {
  const double dx = pawn[0] - row.x, dy = pawn[1] - row.y, dz = pawn[2] - row.z;
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// Work is an apply under way, an intent unanswered or still to send, or a server revision newer
// than the acknowledged one.
bool record_has_work(const MechanismSyncRecord& r) {
  return r.applyPhase != 0 || r.pendingSequence != 0 || r.intentNeeded ||
         view_mechanism_state(r.lastState).revision > r.ackedRevision;
}

}  // namespace

// Runs one pass: up to four scored doors first, then up to sixteen turns of a round robin over all
// ids. It does nothing without a session, a local player id, a sender and a live pawn, or in a dry
// run.
void MultiplayerWorldPolicy::update_mechanism_use(double now, RC::Unreal::AActor* local_pawn) {
  if (mechanismSessionEpoch == 0 || mechanismLocalPlayerId == 0 || !mechanism_intent_sender || options.dryRun ||
      !is_live_instance(local_pawn) || mechanismIds.empty())
    return;
  // Zero stands for no pass yet, so the first call is not held back.
  if (lastMechanismPassMs > 0 && now - lastMechanismPassMs < kRunSpacingMs) return;
  lastMechanismPassMs = now;
  const auto pawn = read_unattached_root_location(local_pawn);
  if (!pawn) return;
  const double started = policy_now_ms();

  // The nearest simple doors with the most to do, then a fair share of the rest.
  struct Candidate {
    std::uint64_t id;
    double score;
  };
  // Kept sorted by score, highest first, with only the first `kept` entries filled.
  std::array<Candidate, kNearestCandidates> best{};
  std::size_t kept = 0;
  for (const std::uint64_t id : mechanismIds) {
    const MechanismRegistryEntry* row = find_catalogued_mechanism(id);
    if (row == nullptr || !is_plain_door_class(row->classPath)) continue;
    // Every id in mechanismIds must have a record, since at() throws for one that has none.
    const MechanismSyncRecord& r = mechanismRecords.at(id);
    if (r.actorRef.object == nullptr) continue;
    const bool work = record_has_work(r);
    const double d = distance_to(*pawn, *row);
    if (!std::isfinite(d) || d > kCandidateRadius || (!work && d > kIdleRadius)) continue;
    // The longer a door has waited the higher it scores, and work counts as 100 ms more. An idle
    // door last visited 300 ms ago scores 300; one with work visited 250 ms ago scores 350 and
    // goes first.
    const double score = std::max(0.0, now - r.lastVisitedMs) + (work ? 100 : 0);
    std::size_t at = kept;
    while (at > 0 && best[at - 1].score < score) --at;
    if (at >= kNearestCandidates) continue;
    // Makes room at the insertion point; when the list is full the lowest score drops out. With
    // four kept and a new second best, entry 2 moves to 3 and entry 1 to 2, and the old entry 3 is
    // lost.
    for (std::size_t i = std::min(kept, kNearestCandidates - 1); i > at; --i) best[i] = best[i - 1];
    best[at] = {id, score};
    kept = std::min(kept + 1, kNearestCandidates);
  }
  const auto is_candidate = [&](std::uint64_t id) {
    for (std::size_t i = 0; i < kept; ++i)
      if (best[i].id == id) return true;
    return false;
  };
  const std::size_t turns = std::min(kRoundRobinVisits, mechanismIds.size());
  for (std::size_t visit = 0; visit < kept + turns; ++visit) {
    std::uint64_t id;
    if (visit < kept) {
      id = best[visit].id;
    } else {
      // The cursor lives on between passes, so each pass goes on where the last one stopped. With
      // 40 ids and no early end, the passes take 0 to 15, then 16 to 31, then 32 to 39 and 0 to 7.
      id = mechanismIds[mechanismDriverWord % mechanismIds.size()];
      ++mechanismDriverWord;
      // Already visited in the first part of this pass; the skip still uses up a turn.
      if (is_candidate(id)) continue;
    }
    if (policy_now_ms() - started >= kRunBudgetMs) return;
    // False means that an intent went out, engine calls were made or a pose is still awaited. The
    // rest of the pass is dropped, because script run by such calls can change the records.
    if (!visit_mechanism(id, now, local_pawn, *pawn)) return;
  }
}

// Checks that the actor is still the catalogued one, reads whether it is in use, notes the local
// player's part in that, and hands over to the trigger or door path. True lets the pass go on,
// also when a mechanism is skipped; false ends it.
bool MultiplayerWorldPolicy::visit_mechanism(std::uint64_t id, double now, RC::Unreal::AActor* local_pawn,
                                             const std::array<double, 3>& pawn) {
  const MechanismRegistryEntry* row = find_catalogued_mechanism(id);
  const auto found = mechanismRecords.find(id);
  if (row == nullptr || found == mechanismRecords.end()) return true;
  MechanismSyncRecord& r = found->second;
  const bool simple = is_plain_door_class(row->classPath);
  UObject* actor = resolve_object_ref(r.actorRef, RC::Unreal::AActor::StaticClass());
  if (actor == nullptr) {
    // An empty reference keeps the door out of the candidate search until the reference is filled
    // again.
    if (simple) r.actorRef = {};
    return true;
  }
  // A live object is not enough: world, path, class and base class must all match the catalogue
  // row before anything is read from or written to it.
  if (!belongs_to_current_world(actor) || lower_case_object_path(actor) != row->objectPath ||
      object_class_path(actor) != row->classPath || !object_class_derives_from(actor, u"/script/kvo.interactiveobjectactor"))
    return true;

  // An intent sent at 10000 is still awaited at 15000 and given up at 15001. A trigger cleared
  // both of its flags when it sent, so they are set again here; a door's flag is not cleared by
  // sending.
  if (r.pendingSequence != 0 && now - r.lastSendMs > kAcknowledgementTimeoutMs) {
    r.pendingSequence = 0;
    if (row->door == 0) {
      r.usePending = true;
      r.intentNeeded = true;
    }
    write_mechanism_line(u"mechanism-sync acknowledgement retry id=" + decimal_text(id));
  }

  UObject* interactive = World::read_live_object_member(actor, u"m_InteractiveComponent");
  if (!is_inner_of(interactive, actor)) return true;
  const auto uses = read_int_property(interactive, u"m_NumUses");
  const auto being_used = World::read_bool_member(interactive, u"m_IsBeingUsed");
  // A count outside 0 to 16 is treated like a failed read, and the mechanism is left alone for
  // this visit.
  if (!uses || !being_used || *uses > 16 || *uses < 0) return true;
  const bool in_use = *uses >= 1 || *being_used;
  const MechanismStateView stored = view_mechanism_state(r.lastState);
  // Logged only when use begins or ends, not at each visit.
  if (in_use != r.nativeInUse) {
    write_mechanism_line(u"mechanism-sync native-use id=" + decimal_text(id) + u" busy=" + decimal_text(in_use) + u" owner=" +
                         decimal_text(stored.owner) + u" stage=" + decimal_text_signed(r.applyPhase) + u" pending=" +
                         decimal_text(r.pendingSequence) + u" rejected=" + decimal_text(r.rejected));
    r.nativeInUse = in_use;
  }
  // These fields belong to a single use. Clearing them here gives the next use its own close
  // evidence and its own count of log lines.
  if (!in_use) {
    r.stepQueryAnswered = false;
    r.closeEvidenceCount = 0;
    r.closeEvidenceText.clear();
    r.localUseActive = false;
    r.intentArmed = false;
  }
  r.lastVisitedMs = now;
  const double dx = pawn[0] - row->x, dy = pawn[1] - row->y, dz = pawn[2] - row->z;
  // Use within 600 units of the local pawn is taken as the local player's. A rejected record
  // raises no new intent until the rejection is cleared.
  if (in_use && std::sqrt(dx * dx + dy * dy + dz * dz) <= kOwnUseRadius && !r.rejected) {
    r.intentNeeded = true;
    r.usePending = true;
    // Moves forward at each visit while the use lasts, so a trigger's intent leaves only about a
    // second after the last visit that saw it in use.
    r.nextIntentMs = now + kIntentHoldOffMs;
    // What the local action sampler reads while the player works the mechanism.
    r.localUseActive = true;
    r.intentArmed = true;
    r.lastUseObservedMs = now;
    if (row->door == 0) {
      r.interactionKind = 9;
    } else {
      UObject* item = World::read_live_object_member(interactive, u"m_InteractItem");
      // An item that offers Close gives kind 8 and any other reading 7; triggers use 9.
      r.interactionKind = read_door_interaction(item) == DoorInteraction::Close ? 8 : 7;
    }
  }
  if (row->door == 0) return visit_trigger(id, r, actor, in_use, now);
  return visit_door(*row, r, actor, interactive, in_use, now, local_pawn);
}

// Does one of two things for an idle trigger: writes a newer server step into the saved data, or
// sends the saved step as an intent after local use. A local intent still needed comes first, so
// the server's step does not overwrite it.
bool MultiplayerWorldPolicy::visit_trigger(std::uint64_t id, MechanismSyncRecord& record, UObject* actor,
                                           bool in_use, double now) {
  if (in_use || now < record.nextApplyMs) return true;
  const MechanismStateView stored = view_mechanism_state(record.lastState);
  if (stored.revision > record.ackedRevision && !record.intentNeeded) {
    UObject* store = current_mechanism_store();
    if (store == nullptr) return true;
    const auto saved = read_saved_trigger_state(store, actor);
    // Marked before the write because the record may be gone afterwards. The failure path sets it
    // back to 0, which makes the same revision count as newer again once the hold of 2000 ms is
    // over.
    record.ackedRevision = stored.revision;
    // The saved data already shows the server's step, so the setter and its script are not run.
    if (saved && *saved == stored.step) {
      record.rejected = false;
      return true;
    }
    record.initialStep = stored.step;
    const bool written = write_saved_trigger_state(store, actor, stored.step);
    // The setter runs script: find the record again.
    const auto it = mechanismRecords.find(id);
    if (it == mechanismRecords.end()) return false;
    MechanismSyncRecord& r = it->second;
    if (written) {
      r.rejected = false;
    } else {
      r.ackedRevision = 0;
      r.nextApplyMs = now + kWriteRetryHoldMs;
      write_mechanism_line(u"mechanism-sync control write rejected by ABI guard");
    }
    return false;
  }
  if (!record.usePending || now < record.nextIntentMs || record.pendingSequence != 0) return true;
  UObject* store = current_mechanism_store();
  const auto saved = store != nullptr ? read_saved_trigger_state(store, actor) : std::nullopt;
  if (!saved) return true;
  const MechanismRegistryEntry* row = find_catalogued_mechanism(id);
  // The intent starts from the server's step when there is one. With the server at 1 and the saved
  // data at 0 it goes from 1 to 0; without a server state both ends are the saved step.
  const std::uint32_t from = stored.revision != 0 ? stored.step : *saved;
  // The 32 stands where a door passes its step count. The flags are cleared only if the send
  // succeeds, so a failed one is tried again at a later visit.
  if (row != nullptr && send_mechanism_intent(row->classPath, record, now, id, from, *saved, 32, 0, 0)) {
    record.usePending = false;
    record.intentNeeded = false;
    record.initialStep = static_cast<std::int32_t>(*saved);
  }
  return true;
}

// Settles who leads the door. While the local player works it or an intent is open, the native
// step is sent to the server; otherwise the server's step goes to apply_door_step. Nothing is
// written until the whole binding has been checked.
bool MultiplayerWorldPolicy::visit_door(const MechanismRegistryEntry& row, MechanismSyncRecord& r, UObject* actor,
                                        UObject* interactive, bool in_use, double now,
                                        RC::Unreal::AActor* local_pawn) {
  const bool simple = is_plain_door_class(row.classPath);
  UObject* door = World::read_live_object_member(actor, u"DoorInteractive");
  UObject* mesh = World::read_live_object_member(actor, u"m_SkeletalMeshComponent");
  UObject* anim = World::read_live_object_member(mesh, u"AnimScriptInstance");
  UObject* extra = World::read_live_object_member(door, u"m_DoorExtraData");
  UObject* item = World::read_live_object_member(interactive, u"m_InteractItem");
  const auto state = read_int_property(anim, u"m_State");
  const auto steps = read_int_property(extra, u"m_NumSteps");
  if (simple) {
    const WeakObjectHandle handle = to_weak_object_handle(actor);
    // A door with an enabled always-visit close record is left untouched here.
    for (const DoorCloseRecord& d : doorCloseRecords)
      if (d.alwaysVisit && !d.disabled && d.doorRef.object == actor && handle != 0 &&
          to_weak_object_handle(d.doorRef.object) == handle)
        return true;
  }
  // All later writes rely on this check. The order matters too: `state` and `steps` are tested
  // before they are dereferenced, and the step must lie inside the door's own count, which is 2 to
  // 32.
  const bool supported =
      is_inner_of(door, actor) && is_inner_of(mesh, actor) && is_inner_of(anim, mesh) &&
      is_bound_interact_item(item, actor, interactive) &&
      object_class_derives_from(anim, u"/script/kvo.dooraniminstance") &&
      (!simple || object_class_path(anim) == kSimpleDoorAnimClass) &&
      World::read_live_object_member(door, u"m_InteractiveActor") == actor &&
      World::read_live_object_member(door, u"m_InteractiveComponent") == interactive && state && steps &&
      *steps >= 2 && *steps <= 32 && *state >= 0 && *state < *steps &&
      read_int_property(anim, u"m_ForceState").has_value() && find_door_collision_function(door, false) != nullptr &&
      find_door_collision_function(anim, true) != nullptr;
  if (!supported) {
    if (!r.unsupportedLogged) {
      r.unsupportedLogged = true;
      write_mechanism_line(u"mechanism-sync unsupported binding (left native): " + RC::StringType(row.classPath));
    }
    return true;
  }
  const WorldObjectRef mesh_ref = make_world_object_ref(mesh, world);
  const WorldObjectRef anim_ref = make_world_object_ref(anim, world);
  // The address alone could belong to a newer object in the same place, so index, serial and world
  // are compared as well.
  const auto same = [](const WorldObjectRef& a, const WorldObjectRef& b) {
    return a.object == b.object && a.world == b.world && a.index == b.index && a.serial == b.serial;
  };
  // A new mesh or animation instance shows nothing of what was applied before. Acknowledged
  // revision 0 makes the server's step apply again, and index -2 makes apply_door_step look up the
  // state machine again.
  if (!same(mesh_ref, r.doorMeshRef) || !same(anim_ref, r.doorAnimRef)) {
    const bool only_anim = same(mesh_ref, r.doorMeshRef);
    r.doorMeshRef = mesh_ref;
    r.doorAnimRef = anim_ref;
    r.initialStep = -1;
    r.ackedRevision = 0;
    r.forceStateWritten = false;
    r.stateMachineIndex = -2;
    r.poseTargetStep = -1;
    r.poseStartMs = r.nextPoseCheckMs = 0;
    // Phases 9 and 7 follow this worker's own animation resets, where a new instance on the same
    // mesh is to be expected. Starting over there would reset the animation again and could go
    // round without end.
    if (!(only_anim && (r.applyPhase == 7 || r.applyPhase == 9))) {
      r.applyPhase = 0;
      r.poseValid = false;
      r.collisionFailures = 0;
    }
  }
  const MechanismStateView stored = view_mechanism_state(r.lastState);
  const bool has_state = stored.revision != 0;

  // A gate worked through its winch: the winch's fresh use is forwarded with the gate's intents.
  bool linked = false;
  // Looks for a trigger in use within 2500 units whose use was seen in the last second, and takes
  // the first that fits. The catalogued gate accepts only its own winch.
  if (!simple) {
    for (const auto& [other_id, other] : mechanismRecords) {
      const MechanismRegistryEntry* other_row = find_catalogued_mechanism(other_id);
      if (other_row == nullptr || other_row->door != 0 || !other.nativeInUse || !other.intentNeeded ||
          other.nextIntentMs <= now)
        continue;
      if (row.id == kOldCampGateId && other_id != kOldCampWinchId) continue;
      const double dx = row.x - other_row->x, dy = row.y - other_row->y, dz = row.z - other_row->z;
      if (std::sqrt(dx * dx + dy * dy + dz * dz) > 2500) continue;
      r.sourceMechanismId = other_id;
      // Keeps `wish` true for up to a second after the link was last seen: linked at 4000, the
      // gate still counts as worked until just before 5000.
      r.nextIntentMs = now + kIntentHoldOffMs;
      if (!r.rejected) r.intentNeeded = true;
      linked = true;
      break;
    }
  }
  const bool wish = in_use || linked || (!simple && r.intentNeeded && r.nextIntentMs > now);

  // The player takes hold while a server step is being applied. If the door already stands at that
  // step and nobody else owns it, the apply ends and the revision counts as done. Phases 7 and 9
  // are left out because an animation reset is under way.
  if (r.applyPhase != 0 && r.applyPhase != 9 && has_state && (in_use || linked) && !r.rejected &&
      r.pendingSequence == 0 && r.applyPhase != 7 && (stored.owner == 0 || stored.owner == mechanismLocalPlayerId) &&
      *state == stored.step) {
    write_mechanism_line(u"mechanism-sync native handoff id=" + decimal_text(row.id) + u" stage=" + decimal_text_signed(r.applyPhase) +
                         u" step=" + decimal_text_signed(*state));
    r.applyPhase = 0;
    r.ackedRevision = stored.revision;
    r.intentNeeded = true;
  }

  if (wish && r.intentNeeded && r.applyPhase == 0 && r.forceStateWritten) {
    const auto force = read_int_property(anim, u"m_ForceState");
    // Releases the forced step so that it does not hold the door against the player, but only if
    // it is still the value written here; any other value is left alone.
    if (force && *force == r.step) write_int_property(anim, u"m_ForceState", -1);
    r.forceStateWritten = false;
  }
  if (wish && r.initialStep < 0) r.initialStep = *state;

  // A simple door the server holds open that the local player is closing: the
  // game's own close is bridged to the server once the close ability shows it.
  if (simple) {
    bool evidence = false;
    if (in_use && read_door_interaction(item) == DoorInteraction::Close && has_state && stored.step == 1 &&
        *state == 1 && !r.nativeCloseBridged) {
      RC::StringType text;
      evidence = close_ability_active(local_pawn, actor, r.abilitySpecCursor, text);
      // A line is logged only when the text changes, up to eight per use; a text that matches is
      // logged even past that limit.
      if (text != r.closeEvidenceText && (r.closeEvidenceCount < kMaxCloseEvidenceLines || evidence)) {
        ++r.closeEvidenceCount;
        write_mechanism_line(u"door-sync105 close-evidence id=" + decimal_text(row.id) + u" match=" +
                             (evidence ? u"1 " : u"0 ") + text);
        r.closeEvidenceText = std::move(text);
      }
    }
    if (evidence && in_use && r.pendingSequence == 0 && !r.rejected && r.applyPhase == 0 &&
        stored.source != mechanismLocalPlayerId && (stored.owner == 0 || stored.owner == mechanismLocalPlayerId) &&
        read_door_state(interactive, item, extra, anim).simpleTwoStep) {
      // With m_ForceState at 0 and forceStateWritten false, the intent block below reads 0 as the
      // native target. Against the server's step 1 it then asks for 0, with busy set while the use
      // lasts.
      write_int_property(anim, u"m_State", 0);
      write_int_property(anim, u"m_ForceState", 0);
      r.nativeCloseBridged = true;
      r.intentNeeded = true;
      r.forceStateWritten = false;
      r.doorTimerMs = now + kCloseBridgeDelayMs;
      write_mechanism_line(u"door-sync105 native-close bridge id=" + decimal_text(row.id));
    }
    if (r.nativeCloseBridged && !in_use && r.pendingSequence == 0 && r.applyPhase == 0 && has_state &&
        stored.step == 0 && stored.owner == 0) {
      // The door closed natively already: only its pose is left to verify.
      r.step = 0;
      // Phase 4 skips the state and collision writes of the earlier phases. It waits for the timer
      // set at the bridge, 2800 ms after it.
      r.applyPhase = 4;
      r.nextApplyMs = std::max(r.doorTimerMs, now);
      r.intentNeeded = false;
    }
  }

  // Compares the server's step with the native one and sends what differs. It returns in every
  // case, so no server step is applied while a local intent is open.
  if (r.intentNeeded && !r.rejected && r.applyPhase == 0) {
    const std::int32_t desired = has_state ? stored.step : r.initialStep;
    auto force = read_int_property(anim, u"m_ForceState");
    std::int32_t native_target = force ? *force : -1;
    // m_ForceState counts as the target only for a simple door in use, when the value is 0 or 1
    // and was not written here. Otherwise the step the door stands at is used.
    if (!simple || !in_use || r.forceStateWritten || (native_target != 0 && native_target != 1))
      native_target = *state;
    if (desired < 0) return true;
    const auto steps_u = static_cast<std::uint32_t>(*steps);
    if (native_target == desired) {
      // Both sides agree and the local player owns the door. While it is still worked, a busy
      // intent goes out at most once a second; when it is not, an intent with busy 0 goes out.
      if (r.pendingSequence == 0 && stored.owner == mechanismLocalPlayerId &&
          (!wish || now - r.lastSendMs >= kIntentHoldOffMs)) {
        if (send_mechanism_intent(row.classPath, r, now, row.id, static_cast<std::uint32_t>(desired),
                                  static_cast<std::uint32_t>(desired), steps_u, wish ? 1 : 0, r.sourceMechanismId))
          return false;
      }
    } else if (r.pendingSequence == 0) {
      // Asks for one step at a time. With the server at 1 and the door at 4 it requests 2 and
      // marks it busy because 2 is not yet 4; as the server follows, 3 and 4 come next, and 4 is
      // busy only while the door is still worked.
      const std::int32_t requested = desired + (native_target > desired ? 1 : -1);
      const bool busy = wish || requested != native_target;
      if (send_mechanism_intent(row.classPath, r, now, row.id, static_cast<std::uint32_t>(desired),
                                static_cast<std::uint32_t>(requested), steps_u, busy ? 1 : 0, r.sourceMechanismId))
        return false;
    }
    // The server shows the same step and the local player no longer owns the door, so the exchange
    // is over and the link to the winch is dropped.
    if (!wish && r.pendingSequence == 0 && native_target == desired && stored.owner != mechanismLocalPlayerId) {
      r.intentNeeded = false;
      r.sourceMechanismId = 0;
      r.initialStep = *state;
    }
    return true;
  }
  // A server step is never applied to a door in use or with an answer outstanding.
  if (in_use || linked || r.pendingSequence != 0) return true;
  return apply_door_step(row, r, actor, interactive, door, mesh, anim, extra, item, *state, *steps, now, local_pawn);
}

// Applies the server's step in phases kept in the record: 1, 2, 12, 13, 3, 4, 5, then 7 for a
// closing two-step door, then 8 and back to 0. Phase 9 is the wait after an animation reset. Most
// engine calls end the visit, and the next phase is stored before the call.
bool MultiplayerWorldPolicy::apply_door_step(const MechanismRegistryEntry& row, MechanismSyncRecord& record,
                                             UObject* actor, UObject* interactive, UObject* door, UObject* mesh,
                                             UObject* anim, UObject* extra, UObject* item, std::int32_t state,
                                             std::int32_t steps, double now, RC::Unreal::AActor* local_pawn) {
  const std::uint64_t id = row.id;
  const bool simple = is_plain_door_class(row.classPath);
  MechanismSyncRecord* r = &record;
  // Script runs inside the engine calls below: after one, find the record again.
  const auto again = [&]() -> MechanismSyncRecord* {
    const auto it = mechanismRecords.find(id);
    return it == mechanismRecords.end() ? nullptr : &it->second;
  };
  const auto start_pose_check = [](MechanismSyncRecord& m, double t) {
    m.poseTargetStep = m.step;
    m.poseStartMs = m.nextPoseCheckMs = t;
    m.hasPoseMatchSince = false;
    m.poseVerified = false;
  };
  const MechanismStateView stored = view_mechanism_state(r->lastState);
  const bool has_state = stored.revision != 0;
  if (r->stateMachineIndex == -2) {
    r->stateMachineIndex = find_movement_state_machine(anim, steps);
    write_mechanism_line(u"mechanism-sync107 graph id=" + decimal_text(id) + u" getterIndex=" +
                         decimal_text_signed(r->stateMachineIndex) + u" class=" + object_class_path(anim));
  }
  // A simple door or the gate cannot be verified without a state machine, so its revision stays
  // unacknowledged. Other classes go on without one.
  if (r->stateMachineIndex < 0 && (simple || row.classPath == kOldCampGatePath)) {
    if (!r->unsupportedLogged) {
      r->unsupportedLogged = true;
      write_mechanism_line(u"mechanism-sync107 required pose schema unavailable; not marked applied id=" + decimal_text(id));
    }
    return true;
  }
  // Must run before r->step is overwritten, since it compares the old step with the new. A jump
  // from 0 to 2 drops the pose, so phase 1 resets the animation; a move from 0 to 1 keeps it.
  const auto drop_pose_if_far = [&] {
    if (r->stateMachineIndex >= 0 && r->poseValid && std::abs(r->step - static_cast<std::int32_t>(stored.step)) > 1)
      r->poseValid = false;
  };
  if (r->applyPhase == 0 && r->ackedRevision != 0) {
    if (has_state && state != stored.step) {
      r->ackedRevision = 0;  // the door drifted
    } else if (has_state && stored.step == r->step && (stored.busy != 0) == r->appliedBusy) {
      // A newer revision with the same step and busy flag changes nothing on the door, so it is
      // acknowledged without an apply.
      r->ackedRevision = stored.revision;
      r->rejected = false;
    }
  }
  // A newer state of another step count names steps this door lacks: stop applying.
  if (r->applyPhase != 0 && has_state && stored.step != r->step && stored.stepCount != steps) r->applyPhase = 0;
  if (r->applyPhase == 0 && has_state && r->ackedRevision < stored.revision) {
    if (stored.stepCount != steps) {
      if (!r->unsupportedLogged) {
        r->unsupportedLogged = true;
        write_mechanism_line(u"mechanism-sync step-count mismatch");
      }
      return true;
    }
    drop_pose_if_far();
    // Only the busy flag was lifted and the door already stands at the step, so the writes and
    // collision phases are skipped and phase 4 goes on to release m_ForceState.
    const bool busy_only = r->ackedRevision != 0 && r->step == state && state == stored.step && r->appliedBusy &&
                           stored.busy == 0;
    r->step = stored.step;
    r->nextApplyMs = now;
    r->applyPhase = busy_only ? 4 : 1;
  } else if (r->applyPhase != 0 && has_state && stored.step != r->step) {
    drop_pose_if_far();
    r->step = stored.step;
    r->poseTargetStep = -1;
    r->poseStartMs = r->nextPoseCheckMs = 0;
    // The target changed in the middle of an apply, so it starts over. Phase 9 is still waiting
    // out its reset and goes on to phase 1 with the new step by itself.
    if (r->applyPhase != 9) {
      r->applyPhase = 1;
      r->nextApplyMs = now;
    }
  }
  // An opened door that is no longer busy has its pose checked at once instead of after the motion
  // time.
  if (simple && r->applyPhase == 4 && r->step == 1 && stored.busy == 0) r->nextApplyMs = now;
  if (r->applyPhase == 0) {
    if (r->ackedRevision != 0 && has_state && stored.step == state) r->initialStep = state;
    return true;
  }
  if (now < r->nextApplyMs) return true;
  // False only at the last step: with two steps it is true at 0 and false at 1.
  const bool enable = r->step < steps - 1;
  // The phase is tried again after ten seconds, and no more than four such failures are logged.
  const auto collision_failed = [&](MechanismSyncRecord& m, const char16_t* what) {
    m.nextApplyMs = now + 10000;
    if (m.collisionFailures++ < 4) write_mechanism_line(RC::StringType(what) + decimal_text(id));
  };
  switch (r->applyPhase) {
    case 9:
      r->applyPhase = 1;
      [[fallthrough]];
    case 1: {
      if (simple) {
        const auto direction = World::read_bool_member(anim, u"m_Direction");
        if (direction && !*direction) World::write_bool_member(anim, u"m_Direction", true);
      }
      write_int_property(anim, u"m_State", r->step);
      write_int_property(anim, u"m_ForceState", r->step);
      r->forceStateWritten = true;
      // The first apply on a pose that is not valid resets the animation. poseValid is set
      // beforehand, so the return through phase 9 after 200 ms does not reset it again; a failed
      // reset takes this back and waits ten seconds.
      if (r->stateMachineIndex >= 0 && !r->poseValid) {
        r->poseValid = r->quickPose = true;
        r->applyPhase = 9;
        r->nextApplyMs = now + 200;
        write_mechanism_line(u"mechanism-sync107 snapshot reset id=" + decimal_text(id) + u" target=" + decimal_text_signed(r->step));
        if (!set_animation_mode_reinit(mesh, nullptr)) {
          if ((r = again()) == nullptr) return false;
          r->applyPhase = 1;
          r->poseValid = false;
          r->nextApplyMs = now + 10000;
          write_mechanism_line(u"mechanism-sync107 snapshot reset failed id=" + decimal_text(id));
        }
        return false;
      }
      start_pose_check(*r, now);
      // The time allowed before the pose check: 200 ms after an animation reset, 3000 ms when the
      // door moves there by itself.
      r->doorTimerMs = now + (r->quickPose ? 200 : 3000);
      [[fallthrough]];
    }
    case 2:
      r->applyPhase = 12;
      // On failure the phase goes to 0 with the revision still unacknowledged, so a later visit
      // begins the apply again.
      if (!set_door_collision(door, false, enable, local_pawn) && (r = again()) != nullptr) r->applyPhase = 0;
      return false;
    case 12:
    case 13: {
      // Phase 12 makes the door's collision component ignore the pawn, phase 13 makes the pawn's
      // root ignore the door. A failed call puts the same phase back.
      const bool first = r->applyPhase == 12;
      UObject* owner = first ? actor : local_pawn;
      UObject* component = World::read_live_object_member(first ? door : owner, first ? u"m_CollisionComp" : u"RootComponent");
      if (!is_inner_of(component, owner)) {
        collision_failed(*r, u"mechanism-sync107 collision binding unavailable id=");
        return false;
      }
      const std::int32_t stage = r->applyPhase;
      r->applyPhase = first ? 13 : 3;
      if (!ignore_actor_when_moving(component, first ? static_cast<UObject*>(local_pawn) : actor, true) &&
          (r = again()) != nullptr) {
        r->applyPhase = stage;
        collision_failed(*r, u"mechanism-sync107 collision ignore ABI unavailable id=");
      }
      return false;
    }
    case 3:
      r->applyPhase = 4;
      r->nextApplyMs = r->doorTimerMs;
      if (!set_door_collision(anim, true, enable, local_pawn) && (r = again()) != nullptr) r->applyPhase = 0;
      return false;
    case 4: {
      // Until the pose shows the step, the phase stays at 4 and the pass ends here.
      if (!verify_door_pose(id, anim, now)) return false;
      if ((r = again()) == nullptr) return false;
      // The gate opens only with its winch: the winch's saved step follows the gate first.
      // Only a trigger mechanism (for the catalogued gate, its own winch) takes the
      // gate's step: the server's linked id never writes into a door's saved data.
      const MechanismRegistryEntry* linked_row = find_catalogued_mechanism(stored.linked);
      const bool linked_trigger = linked_row != nullptr && linked_row->door == 0 &&
                                  (row.id != kOldCampGateId || stored.linked == kOldCampWinchId);
      if (row.classPath == kOldCampGatePath && stored.busy == 0 && linked_trigger) {
        const auto linked = mechanismRecords.find(stored.linked);
        UObject* winch = linked == mechanismRecords.end()
                             ? nullptr
                             : resolve_object_ref(linked->second.actorRef, RC::Unreal::AActor::StaticClass());
        UObject* store = winch != nullptr ? current_mechanism_store() : nullptr;
        if (store != nullptr) {
          const auto saved = read_saved_trigger_state(store, winch);
          if (!saved || static_cast<std::int32_t>(*saved) != r->step) {
            // After the write the gate stays in phase 4 for a second. The next visit reads the
            // saved step again and goes on only when it equals the gate's.
            r->nextApplyMs = now + kLinkedWinchHoldMs;
            const bool written = r->step >= 0 && write_saved_trigger_state(store, winch, static_cast<std::uint32_t>(r->step));
            if (!written) write_mechanism_line(u"mechanism-sync linked winch write ABI mismatch");
            return false;
          }
        }
      }
      r->applyPhase = 5;
      [[fallthrough]];
    }
    case 5: {
      const bool two_step = simple && read_door_state(interactive, item, extra, anim).simpleTwoStep;
      if (!two_step || r->step != 0) {
        if (simple && r->step != 0) set_door_interaction(item, interactive, actor, 1);
        // While the server still marks the door busy the forced step stays; the later change to
        // not busy comes back through phase 4 to release it.
        if (stored.busy == 0) write_int_property(anim, u"m_ForceState", -1);
        r->forceStateWritten = false;
        start_pose_check(*r, now);
        r->applyPhase = 8;
        break;
      }
      // Closing a two-step door takes an animation reset, 200 ms of waiting and then the reset to
      // closed in phase 7.
      r->applyPhase = 7;
      r->nextApplyMs = now + 200;
      if (!reset_door_animation(mesh, interactive) && (r = again()) != nullptr) r->applyPhase = 0;
      return false;
    }
    case 7:
      if (!reset_door_to_closed(anim, item, interactive, actor)) {
        if ((r = again()) != nullptr) r->applyPhase = 0;
        return true;
      }
      if ((r = again()) == nullptr) return false;
      if (stored.busy == 0) write_int_property(anim, u"m_ForceState", -1);
      r->forceStateWritten = false;
      start_pose_check(*r, now);
      r->applyPhase = 8;
      break;
    case 8:
      break;
    default:
      return true;
  }
  // Stage 8: applied once the pose shows the step.
  if (!verify_door_pose(id, anim, now)) return false;
  if ((r = again()) == nullptr) return false;
  r->applyPhase = 0;
  // Acknowledged only now, after the pose was seen, so an apply cut short earlier still counts as
  // work.
  r->ackedRevision = stored.revision;
  r->initialStep = r->step;
  r->intentNeeded = false;
  r->rejected = false;
  // Kept so that a later revision that only lifts the busy flag can be told from one that moves
  // the door.
  r->appliedBusy = stored.busy != 0;
  r->nativeCloseBridged = false;
  r->quickPose = false;
  write_mechanism_line(u"mechanism-sync applied id=" + decimal_text(id) + u" revision=" + decimal_text(r->ackedRevision) + u" step=" +
                       decimal_text_signed(r->step));
  return true;
}

}  // namespace Brask
