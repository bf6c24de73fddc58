// The door-close detector, the record choice and the door-close registration.
#include "native/world/door_close.h"

#include <algorithm>
#include <cmath>

#include "native/engine/engine_guard.h"
#include "native/world/mechanism_readers.h"
#include "native/world/world_reflection.h"

namespace Brask {

using RC::Unreal::UObject;

namespace {

// Decides when a plain door is stuck after a use, picks the records a pass visits, and keeps the
// list of registered doors. Registration captures an actor's identity and location; the choice
// ranks stored locations by distance and adds one record by turn, so distant doors get visited
// too. The detector is a state machine over a tracker that the caller keeps between samples: armed
// by a door at rest, opened by a use, then timed while the door stays mismatched. Samples must
// come with increasing times, or the tracker starts over.
constexpr double kStaleObservationMs = 1000;
constexpr double kUseWindowMs = 30000;
constexpr double kOpenStuckMs = 1000;
constexpr double kClosedStuckMs = 2800;
constexpr std::size_t kNearest = 8;

bool finite3(const std::array<double, 3>& p) {
  return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]);
}

template <typename Item, typename PositionOf>
RecordChoice choose(std::span<const Item> items, const std::optional<std::array<double, 3>>& at,
                    std::uint64_t round, PositionOf position_of) {
  RecordChoice choice;
  const std::size_t n = items.size();
  // Returning early on an empty list also keeps the modulo by n below from dividing by zero.
  if (n == 0 || n > kMaxRecordsToChoose) return choice;
  std::array<double, kNearest> distance{};
  std::size_t kept = 0;
  if (at && finite3(*at)) {
    for (std::size_t i = 0; i < n; ++i) {
      const std::optional<std::array<double, 3>>& p = position_of(items[i]);
      if (!p || !finite3(*p)) continue;
      const double dx = (*p)[0] - (*at)[0], dy = (*p)[1] - (*at)[1], dz = (*p)[2] - (*at)[2];
      const double d = std::sqrt(dx * dx + dy * dy + dz * dz);
      if (!(d <= kDoorCloseRadius)) continue;
      // With eight held, a candidate must be strictly nearer than the farthest, so a later record
      // at an equal distance does not displace an earlier one.
      if (kept == kNearest && !(d < distance[kNearest - 1])) continue;
      std::size_t slot = std::min(kept, kNearest - 1);
      // Insertion from the back: with 100 and 300 held, a new 200 starts at slot 2, moves 300
      // there and lands in slot 1. When full, it starts at slot 7 and overwrites the farthest.
      while (slot > 0 && distance[slot - 1] > d) {
        distance[slot] = distance[slot - 1];
        choice.index[slot] = choice.index[slot - 1];
        --slot;
      }
      distance[slot] = d;
      choice.index[slot] = i;
      kept = std::min(kept + 1, kNearest);
    }
  }
  choice.count = kept;
  // Round 10 over 4 records gives turn 2. The search stops at the kept entries because unused
  // slots hold 0 and would pass for record 0.
  const std::uint64_t turn = round % n;
  if (std::find(choice.index.begin(), choice.index.begin() + static_cast<std::ptrdiff_t>(kept), turn) ==
      choice.index.begin() + static_cast<std::ptrdiff_t>(kept))
    choice.index[choice.count++] = turn;
  return choice;
}

}  // namespace

bool door_close_detector_step(DoorCloseTracker& t, double now, const DoorCloseObservation& o) {
  // The caller casts its readings to unsigned, so a negative one arrives as a huge number and
  // fails these range tests.
  if (!std::isfinite(now) || !o.eligible || o.numUses > 1 || o.state > 1 || o.forceState < -1 || o.forceState > 1 ||
      o.interaction > 1) {
    t = {};
    return false;
  }
  if (t.lastObservationMs && (*t.lastObservationMs >= now || now - *t.lastObservationMs > kStaleObservationMs)) t = {};
  t.lastObservationMs = now;
  const bool matches = (o.interaction == 0 && o.state == 0) || (o.interaction == 1 && o.state == 1);
  if (!t.opened) {
    // Arming lasts only while samples keep showing rest: the use must appear in the very next
    // sample, before the state has changed, or the arming is dropped.
    if (o.canBeUsed && o.numUses == 0 && !o.beingUsed && matches) {
      t.armed = true;
      t.armedState = o.state;
    } else if (t.armed && o.numUses == 1 && o.state == t.armedState) {
      t.openedAtMs = now;
      t.opened = true;
    } else {
      t.armed = false;
    }
    return false;
  }
  const auto reset = [&] { t = {}; };
  if (now - t.openedAtMs > kUseWindowMs) {
    reset();
    return false;
  }
  // The door is in use, back where it started or still forced: only the stability timer restarts,
  // and the cycle stays open until the 30 s window ends.
  if (o.numUses != 0 || o.beingUsed || o.state == t.armedState || (o.state == 1 && o.forceState != -1)) {
    t.stableSinceMs.reset();
    return false;
  }
  // The door can be used and its interaction fits the new state, so the cycle ended well and is
  // forgotten.
  if (o.canBeUsed && matches) {
    reset();
    return false;
  }
  if (!t.stableSinceMs) t.stableSinceMs = now;
  // A mismatch first seen at 5000 fires at the first sample from 6000 on at state 1, or from 7800
  // on at state 0.
  if (now - *t.stableSinceMs < (o.state == 0 ? kClosedStuckMs : kOpenStuckMs)) return false;
  reset();
  return true;
}

RecordChoice choose_nearest_records(std::span<const DoorCloseRecord> records,
                                    const std::optional<std::array<double, 3>>& position, std::uint64_t round) {
  return choose(records, position, round, [](const DoorCloseRecord& r) -> const auto& { return r.location; });
}

RecordChoice choose_nearest_records(std::span<const TrackedMechanismActor> actors,
                                    const std::optional<std::array<double, 3>>& position, std::uint64_t round) {
  return choose(actors, position, round, [](const TrackedMechanismActor& a) -> const auto& { return a.position; });
}

std::size_t remove_vanished_door_records(std::vector<DoorCloseRecord>& records) {
  return std::erase_if(records, [](const DoorCloseRecord& r) { return r.doorRef.object == nullptr; });
}

void append_object_detail(RC::StringType& text, RC::StringViewType label, const UObject* object) {
  text += u" [";
  text += label;
  text += u"=" + object_full_name(object);
  if (is_live_object(object)) {
    const bool cdo = EngineGuard::catching(false, [&] { return object->HasAnyFlags(RC::Unreal::RF_ClassDefaultObject); });
    const bool archetype = EngineGuard::catching(false, [&] { return object->HasAnyFlags(RC::Unreal::RF_ArchetypeObject); });
    text += u" outer=" + object_full_name(EngineGuard::catching<UObject*>(nullptr, [&] { return object->GetOuter(); }));
    text += cdo ? u" CDO=1" : u" CDO=0";
    text += archetype ? u" archetype=1" : u" archetype=0";
  }
  text += u"]";
}

UObject* MultiplayerWorldPolicy::resolve_door_close_actor(WorldObjectRef& ref) {
  WorldObjectRef probe = ref;
  UObject* actor = resolve_object_ref(probe, RC::Unreal::AActor::StaticClass());
  if (actor == nullptr || !is_plain_door_instance(actor)) return nullptr;
  // Resolution works on a copy, so the caller's serial changes only after the actor has also
  // passed the plain-door check.
  ref.serial = probe.serial;
  return actor;
}

void MultiplayerWorldPolicy::log_door_close(UObject* door, RC::StringViewType text) {
  if (doorCloseLogLines >= kDoorCloseLineBudget) return;
  ++doorCloseLogLines;
  write_audit_line(u"door-close-v3 " + object_full_name(door) + u": " + RC::StringType(text));
}

void MultiplayerWorldPolicy::register_door_close_candidate(UObject* actor) {
  if (!is_live_instance(actor) || !is_plain_door_class(lower_case_object_path(actor->GetClass()))) return;
  const WorldObjectRef ref = capture_object_identity(actor, world);
  if (ref.object == nullptr || ref.index < 0) return;
  const auto location = read_unattached_root_location(actor);
  for (DoorCloseRecord& r : doorCloseRecords) {
    if (r.doorRef.index != ref.index) continue;
    const bool same = r.doorRef.object == ref.object && r.doorRef.world == ref.world && r.doorRef.serial == ref.serial &&
                      ref.serial > 0;
    // The same index now holds another object, or the serial is not positive: the blank record
    // drops the old door's timers and its disabled mark.
    if (!same) r = DoorCloseRecord{};
    r.doorRef = ref;
    r.location = location;
    return;
  }
  // Checked after the loop, so doors already listed are still refreshed when the list is full.
  if (doorCloseRecords.size() >= kMaxDoorCloseRecords) return;
  DoorCloseRecord fresh;
  fresh.doorRef = ref;
  fresh.location = location;
  doorCloseRecords.push_back(std::move(fresh));
  if (doorCloseLogLines >= kDoorCloseLineBudget) return;
  ++doorCloseLogLines;
  write_audit_line(u"door-close-v3 registered: " + World::describe_object(actor));
}

}  // namespace Brask
