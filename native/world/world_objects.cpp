// Preserved usable world objects: registration, the server's decisions
// (packet type 35) and the observation pass that reports local changes.
#include <cstring>

#include "native/engine/engine_guard.h"
#include "native/engine/object_validity.h"
#include "native/world/multiplayer_world_policy.h"
#include "native/world/world_reflection.h"

namespace Brask {

using namespace RC::Unreal;  // NOLINT
using namespace World;       // NOLINT

namespace {

// The id sits in bytes 23 to 30, lowest byte first: 0x34 in byte 23 and 0x12 in byte 24, the rest
// zero, give 0x1234.
std::uint64_t packet_id(const std::array<std::uint8_t, 33>& p) {
  std::uint64_t id = 0;
  for (int i = 0; i < 8; ++i) id |= static_cast<std::uint64_t>(p[23 + i]) << (8 * i);
  return id;
}

// The interactive component's own reference wins; the actor's components are searched when that
// gives nothing. The search takes the first live component of the fire class and returns null if
// the engine call doesn't complete.
UObject* find_fire_component(UObject* actor, UObject* interactive, UClass* fire_class) {
  if (UObject* fire = read_live_object_member(interactive, u"m_FireVisualComponent")) return fire;
  if (!is_live_object(fire_class) || !is_live_object(actor) || !actor->IsA<AActor>()) return nullptr;
  UObject* found = nullptr;
  auto search = [&] {
    TArray<UActorComponent*> components = static_cast<AActor*>(actor)->K2_GetComponentsByClass(fire_class);
    for (UActorComponent* c : components)
      if (is_live_object(c) && c->IsA(fire_class)) {
        found = c;
        return;
      }
  };
  if (EngineGuard::run(search) != EngineGuard::Outcome::Returned) return nullptr;
  return found;
}

// The component's own answer comes first. Without that function the start flag stands in, and
// without the flag the fire counts as out.
bool read_fire_on(UObject* fire) {
  if (std::optional<bool> on = query_bool_function(fire, u"IsFireOn")) return *on;
  return read_bool_member(fire, u"m_StartActive").value_or(false);
}

}  // namespace

// Registers an actor under the id hashed from its path and reads its present state. The first
// actor keeps an id: a second call for it does nothing, and another actor with the same id is
// noted as a sample and not tracked.
void MultiplayerWorldPolicy::preserve_world_object(UObject* actor, std::uint8_t kind) {
  if (!is_live_object(actor) || kind == 0) return;
  const std::uint64_t id = world_object_id(lower_case_object_path(actor));
  if (auto it = trackedWorldObjects.find(id); it != trackedWorldObjects.end()) {
    if (it->second.actor != actor) record_sample(u"world-object", actor, u"duplicate-id");
    return;
  }
  TrackedWorldObject record;
  record.id = id;
  record.kind = kind;
  record.actor = actor;
  record.interactiveComponent = read_live_object_member(actor, u"m_InteractiveComponent");
  record.fireComponent = find_fire_component(actor, record.interactiveComponent, classes[FireVisualComponent]);
  record.hasFire = is_live_object(record.fireComponent);
  record.lit = record.hasFire && read_fire_on(record.fireComponent);
  // An actor whose flag can't be read counts as usable, the same default that applying and
  // observing use.
  record.usable = read_bool_member(record.interactiveComponent, u"m_CanBeUsed").value_or(true);
  // From here on the map's copy counts: applying a decision to the local record would leave the
  // tracked one unchanged.
  TrackedWorldObject& stored = trackedWorldObjects.emplace(id, record).first->second;
  ++counters[usableObjectsPreserved];
  ++counters[worldObjectsRegistered];
  reportDirty = 1;
  record_sample(u"world-object", actor, u"preserved");
  // A decision may arrive before its object is registered. It waits in the table and is applied
  // here, with the packet put together again from the 32 stored bytes and the state byte.
  if (auto it = authoritativeWorldObjectStates.find(id); it != authoritativeWorldObjectStates.end()) {
    std::array<std::uint8_t, 33> packet{};
    std::memcpy(packet.data(), it->second.packet.data(), 32);
    packet[32] = it->second.state;
    apply_world_object_state(stored, packet);
  }
}

// Stores a server decision and applies it at once if its object is tracked. Bit 0x01 means lit,
// 0x02 usable, and 0x08 must be set for the decision to count, so valid states run from 0x08 to
// 0x0F. 0x0B is lit and usable; 0x03 lacks 0x08 and 0x18 is above 15, so both are ignored.
void MultiplayerWorldPolicy::apply_world_object_decision(const std::array<std::uint8_t, 33>& packet) {
  const std::uint64_t id = packet_id(packet);
  const std::uint8_t kind = packet[31];
  const std::uint8_t state = packet[32];
  if (id == 0 || kind == 0 || state >= 16 || (state & 0x08) == 0) return;
  auto stored = authoritativeWorldObjectStates.find(id);
  if (stored == authoritativeWorldObjectStates.end()) {
    // The limit holds for new ids. A known id skips this branch, so its decision can be replaced
    // even when the table is full.
    if (authoritativeWorldObjectStates.size() >= kMaxAuthoritativeWorldObjectStates) {
      ++worldObjectDecisionLimit;
      return;
    }
    stored = authoritativeWorldObjectStates.emplace(id, AuthoritativeWorldObjectState{}).first;
  }
  std::memcpy(stored->second.packet.data(), packet.data(), 32);
  stored->second.state = state;
  if (auto it = trackedWorldObjects.find(id); it != trackedWorldObjects.end()) apply_world_object_state(it->second, packet);
}

// Brings the live components to the wanted state and notes it in the record. Returns true if
// something was changed or both values were already right. A false result after the first check
// still leaves the decision recorded, as when usability has to change and neither way of setting
// it works.
bool MultiplayerWorldPolicy::apply_world_object_state(TrackedWorldObject& record,
                                                      const std::array<std::uint8_t, 33>& packet) {
  if (!is_live_object(record.actor) || packet_id(packet) != record.id) return false;
  const bool want_lit = (packet[32] & 0x01) != 0;
  const bool want_usable = (packet[32] & 0x02) != 0;
  const bool interactive_live = is_live_object(record.interactiveComponent);
  bool usable = true;
  if (interactive_live) usable = read_bool_member(record.interactiveComponent, u"m_CanBeUsed").value_or(true);
  record.hasFire = is_live_object(record.fireComponent);
  // An object without a fire counts as not lit, so a decision that wants it lit doesn't match by
  // that alone.
  bool lit = false;
  if (record.hasFire) lit = read_fire_on(record.fireComponent);
  bool changed = false;
  if (record.hasFire && lit != want_lit) {
    // The component's function goes first. The bare flag is written when that call fails, which
    // keeps read_fire_on in step for components that have no IsFireOn.
    changed = invoke_bool_function(record.fireComponent, want_lit ? u"StartLit" : u"EndLit", u"check", false,
                                   u"isPlayer", false);
    if (!changed) changed = write_bool_member(record.fireComponent, u"m_StartActive", want_lit);
  }
  if (interactive_live && usable != want_usable) {
    if (set_bool_via_function(record.interactiveComponent, u"SetCanBeUsed", want_usable, false, false) ||
        write_bool_member(record.interactiveComponent, u"m_CanBeUsed", want_usable))
      changed = true;
  }
  // The wanted values become the baseline of observe_world_objects. When the pass then reads the
  // same values, it sends nothing, so a server decision isn't reported back as a local change.
  record.lit = want_lit;
  record.usable = want_usable;
  record.confirmed = true;
  record.decided = true;
  ++counters[worldObjectStatesApplied];
  reportDirty = 1;
  return changed || (lit == want_lit && usable == want_usable);
}

// Compares each tracked object with its last known state and offers differences to the sender, at
// most once in 200 ms. A call 150 ms after the last pass returns at once.
void MultiplayerWorldPolicy::observe_world_objects(double now) {
  if (lastObservationPassMs > 0 && now - lastObservationPassMs < 200) return;
  lastObservationPassMs = now;
  try {
    for (auto it = trackedWorldObjects.begin(); it != trackedWorldObjects.end();) {
      TrackedWorldObject& r = it->second;
      if (!is_live_object(r.actor)) {
        // erase returns the next entry, so the loop must not advance again.
        it = trackedWorldObjects.erase(it);
        continue;
      }
      // A stored decision is applied here just to records that have taken none yet. Repeating it
      // in each pass would undo what a player changed after it.
      if (!r.decided) {
        if (auto s = authoritativeWorldObjectStates.find(r.id); s != authoritativeWorldObjectStates.end()) {
          std::array<std::uint8_t, 33> packet{};
          std::memcpy(packet.data(), s->second.packet.data(), 32);
          packet[32] = s->second.state;
          apply_world_object_state(r, packet);
        }
      }
      if (!is_live_object(r.interactiveComponent)) {
        ++it;
        continue;
      }
      const bool usable = read_bool_member(r.interactiveComponent, u"m_CanBeUsed").value_or(true);
      r.hasFire = is_live_object(r.fireComponent);
      const bool fire = r.hasFire && read_fire_on(r.fireComponent);
      // The first report goes out whatever the state is; after that, one of the two values has to
      // differ from the record.
      if (r.sent && fire == r.lit && usable == r.usable) {
        ++it;
        continue;
      }
      const bool initial = !r.sent;
      WorldObjectObservation o{r.id, r.kind, fire, usable, initial};
      // The record moves on when the sender accepts. With no sender, or after a refusal, it stays
      // as it was, and the next pass offers the observation again with the same initial flag.
      if (observationSender && observationSender(o)) {
        r.lit = fire;
        r.usable = usable;
        r.sent = true;
        if (!initial) ++counters[worldObjectChangesObserved];
      }
      ++it;
    }
  } catch (...) {
    // An exception ends this pass; the entries not reached are looked at in the next one.
    write_audit_line(u"world object state sink failed");
  }
}

}  // namespace Brask
