// Mechanism sync's session, intent sender, incoming states, door state snapshot
// and step-query override. Game thread only.
#include "native/world/mechanism_sync.h"

#include <cstring>
#include <string>
#include <vector>

#include "native/engine/engine_guard.h"
#include "native/engine/object_validity.h"
#include "native/world/multiplayer_world_policy.h"
#include "native/world/world_reflection.h"

namespace Brask {

using RC::Unreal::UObject;

namespace {

// Keeps one record per catalogued mechanism and moves it between the local game and the server.
// Connecting starts an epoch and clears the records, local changes go out as intents with one
// pending per record, and incoming states settle that intent or mark the record to be driven.
// Registration ties a record to the actor now standing in the world. The door step query then
// reads the record and the live door to decide whether to answer with another step. A session
// epoch of 0 means no session, and sending apart, these paths do nothing then.
template <typename T>
T le_at(const std::array<std::uint8_t, 59>& p, std::size_t at) {
  // Copied with memcpy because offsets such as 7 and 15 are not aligned for the types read. The
  // offset plus the size must stay within 59 bytes; the furthest read here is four bytes at 51.
  T v{};
  std::memcpy(&v, p.data() + at, sizeof(T));
  return v;
}


}  // namespace

std::span<const MechanismRegistryEntry> mechanism_catalogue() {
  // Built once on first use and not changed afterwards, so the span and pointers to its rows stay
  // good for the rest of the run.
  static const std::vector<MechanismRegistryEntry> rows = [] {
    std::vector<MechanismRegistryEntry> r(mechanism_registry().begin(), mechanism_registry().end());
    // The gate and its winch stand together; their cell and position are not
    // known to this build (see native/world/README.md).
    r.push_back({kOldCampGateId,
                 u"/game/maps/mainmap/mainmap/_generated_/oldcamp.mainmap:persistentlevel."
                 u"maindoor_entrance_oldcamp_c_uaid_f02f7423e0e3f1cd01_1928619055",
                 kOldCampGatePath, 0, 0, 0, 1});
    r.push_back({kOldCampWinchId,
                 u"/game/maps/mainmap/mainmap/_generated_/oldcamp.mainmap:persistentlevel."
                 u"interactive_winch_c_uaid_f02f7423e0e3f2cd01_1432664233",
                 u"/game/interactiveobjects/interactive_winch.interactive_winch_c", 0, 0, 0, 0});
    return r;
  }();
  return rows;
}

RC::StringType decimal_text_signed(std::int64_t v) {
  const std::string s = std::to_string(v);
  return RC::StringType(s.begin(), s.end());
}

MechanismStateView view_mechanism_state(const std::array<std::uint8_t, 59>& p) {
  // The first seven bytes are skipped. Five eight-byte fields run from 7 to 47, two four-byte
  // fields to 55, and four single bytes fill the packet to 59. The initializer is positional, so
  // it depends on the member order of MechanismStateView.
  return MechanismStateView{le_at<std::uint64_t>(p, 7),  le_at<std::uint64_t>(p, 15), le_at<std::uint64_t>(p, 23),
                            le_at<std::uint64_t>(p, 31), le_at<std::uint64_t>(p, 39), le_at<std::uint32_t>(p, 47),
                            le_at<std::uint32_t>(p, 51), p[55],
                            p[56],                       p[57],
                            p[58]};
}

void MultiplayerWorldPolicy::set_mechanism_catalogue(std::span<const MechanismRegistryEntry> rows) {
  // The rows are not copied, and the id map points into them, so the caller's storage must outlive
  // this catalogue. For a duplicate id, emplace keeps the first row.
  mechanismCatalogue = rows;
  mechanismCatalogueById.clear();
  for (const MechanismRegistryEntry& row : rows) mechanismCatalogueById.emplace(row.id, &row);
}

const MechanismRegistryEntry* MultiplayerWorldPolicy::find_catalogued_mechanism(std::uint64_t id) const {
  const auto it = mechanismCatalogueById.find(id);
  return it == mechanismCatalogueById.end() ? nullptr : it->second;
}

const MechanismRegistryEntry* MultiplayerWorldPolicy::find_catalogued_mechanism(
    std::u16string_view level_path, std::u16string_view class_path) const {
  // Both strings must match exactly. The callers pass lower-case paths, so rows have to be stored
  // in lower case too.
  for (const MechanismRegistryEntry& row : mechanismCatalogue)
    if (row.objectPath == level_path && row.classPath == class_path) return &row;
  return nullptr;
}

// Records exist only for catalogued ids, so the map is bounded by the catalogue.
MechanismSyncRecord& MultiplayerWorldPolicy::mechanism_record(std::uint64_t id) {
  // An existing record is left as it is. The id is listed only on first creation, so mechanismIds
  // holds no duplicates from here.
  auto [it, fresh] = mechanismRecords.try_emplace(id);
  if (fresh) mechanismIds.push_back(id);
  return it->second;
}

void MultiplayerWorldPolicy::write_mechanism_line(RC::StringViewType text) {
  // The budget is per session, since connecting sets the count back to zero. Past it, lines are
  // dropped silently and nothing else changes.
  if (mechanismLogLines >= kMechanismLogBudget) return;
  ++mechanismLogLines;
  write_audit_line(text);
}

void MultiplayerWorldPolicy::on_mechanism_session_connected(std::uint64_t epoch, std::uint32_t player_id) {
  mechanismSessionEpoch = epoch;
  mechanismLocalPlayerId = player_id;
  // Sequences are incremented before use, so the first intent carries 1 and 0 stays free to mean
  // that nothing is pending.
  mechanismIntentSequence = 0;
  for (auto& [id, record] : mechanismRecords) {
    // Only the actor binding survives. A revision kept from the former session would make the new
    // session's lower numbers look stale in receive_mechanism_packet.
    MechanismSyncRecord fresh;
    fresh.actorRef = record.actorRef;
    record = std::move(fresh);
  }
  mechanismLogLines = 0;
  write_mechanism_line(u"mechanism-sync connected epoch=" + decimal_text(epoch) + u" player=" + decimal_text(player_id));
}

std::uint8_t MultiplayerWorldPolicy::local_mechanism_use_recent() {
  if (mechanismSessionEpoch == 0 || !options.enabled || options.dryRun) return 0;
  const double now = policy_now_ms();
  for (const auto& [id, record] : mechanismRecords) {
    if (!record.localUseActive || !record.intentArmed) continue;
    // A use counts for less than 1250 ms: at 5000, one seen at 3751 still counts and one at 3750
    // does not. A time ahead of the clock is skipped.
    if (record.lastUseObservedMs > now || now - record.lastUseObservedMs >= 1250) continue;
    // A recent use of another kind does not end the search; the next record may still qualify.
    if (record.interactionKind >= 7 && record.interactionKind <= 9) return record.interactionKind;
  }
  return 0;
}

bool MultiplayerWorldPolicy::send_mechanism_intent(std::u16string_view class_path, MechanismSyncRecord& record,
                                                   double now_ms, std::uint64_t id, std::uint32_t from_step,
                                                   std::uint32_t to_step, std::uint32_t step_count,
                                                   std::uint8_t busy, std::uint64_t source_id) {
  // Giving up a plain door this player owns, with no change of step, skips the 200 ms spacing.
  // Bytes 51 to 54 of the last state hold the player number compared here.
  const bool released = is_plain_door_class(class_path) && busy == 0 && from_step == to_step &&
                        le_at<std::uint32_t>(record.lastState, 51) == mechanismLocalPlayerId;
  const double interval = released ? 0 : 200;
  // One intent may be in flight per record, because a reply is matched against a single pending
  // sequence. The last test stops the counter before it wraps round to 0, which would read as
  // nothing pending.
  if (record.pendingSequence != 0 || now_ms - record.lastSendMs < interval ||
      mechanismIntentSequence == ~std::uint64_t{0})
    return false;
  Net::MechanismIntentPacket packet;
  auto& b = packet.bytes;
  std::memcpy(b.data(), "TRVO", 4);
  b[4] = 35;
  b[6] = 65;
  // The number is used up even if the send fails below, so the sequence can have gaps but does not
  // repeat within a session.
  const std::uint64_t sequence = ++mechanismIntentSequence;
  // Names the last stored revision, the state this intent was based on.
  const std::uint64_t base_revision = le_at<std::uint64_t>(record.lastState, 31);
  std::memcpy(b.data() + 7, &mechanismSessionEpoch, 8);
  std::memcpy(b.data() + 15, &sequence, 8);
  std::memcpy(b.data() + 23, &id, 8);
  std::memcpy(b.data() + 31, &base_revision, 8);
  std::memcpy(b.data() + 39, &source_id, 8);
  // The steps travel as single bytes, so 300 would go out as 44. The log line below masks its
  // values the same way and shows what was sent.
  b[47] = static_cast<std::uint8_t>(from_step);
  b[48] = static_cast<std::uint8_t>(to_step);
  b[49] = static_cast<std::uint8_t>(step_count);
  b[50] = busy;
  // The record is marked after a successful send and not before, so a failure leaves no pending
  // sequence and no new send time, and the next call may try again at once.
  if (!mechanism_intent_sender || !mechanism_intent_sender(packet)) return false;
  record.pendingSequence = sequence;
  // Kept for receive_mechanism_packet, which goes back to this step when the answer carries no
  // revision.
  record.lastSentFromStep = static_cast<std::int32_t>(from_step);
  record.lastSendMs = now_ms;
  write_mechanism_line(u"mechanism-sync send id=" + decimal_text(id) + u" previous=" + decimal_text(from_step & 0xFF) + u" step=" +
                       decimal_text(to_step & 0xFF) + u" busy=" + decimal_text(busy));
  return true;
}

void MultiplayerWorldPolicy::receive_mechanism_packet(std::array<std::uint8_t, 59> packet) {
  const MechanismStateView s = view_mechanism_state(packet);
  if (mechanismSessionEpoch == 0 || s.epoch != mechanismSessionEpoch) return;
  // Tested before mechanism_record is called, so an unknown id from the network cannot create a
  // record.
  if (find_catalogued_mechanism(s.id) == nullptr) return;
  if (s.accepted > 1 || s.busy > 1) return;
  // A real state needs 2 to 32 steps, a step below that count, and an owner exactly when it is
  // busy. With 32 steps the highest step is 31. Revision 0 carries no state, so these fields are
  // not tested for it.
  if (s.revision != 0 &&
      (s.stepCount < 2 || s.stepCount > 32 || s.step >= s.stepCount || (s.busy == 1) != (s.owner != 0)))
    return;
  MechanismSyncRecord& r = mechanism_record(s.id);
  // The test for 0 matters: an idle record also has a pending sequence of 0, and an unsolicited
  // state would otherwise pass for its reply.
  const bool matched = s.reply != 0 && s.reply == r.pendingSequence;
  // Must be read before lastState is replaced further down, or the packet would be compared with
  // itself.
  const std::uint64_t stored_revision = le_at<std::uint64_t>(r.lastState, 31);
  // An older state is not stored. If it answers our intent, the intent still has to be closed, and
  // it counts as rejected whatever its accepted byte says: with revision 8 stored, a matching
  // reply at 7 ends that way.
  if (s.revision < stored_revision) {
    if (matched) {
      r.pendingSequence = 0;
      r.intentNeeded = false;
      r.rejected = true;
      r.ackedRevision = 0;
    }
    return;
  }
  if (matched) r.pendingSequence = 0;
  // A packet with revision 0 gets this far only while the stored revision is 0 as well, so no
  // known state is lost by skipping it.
  if (s.revision != 0) r.lastState = packet;
  bool drive = false;
  if (matched) {
    // Our own intent came back accepted, so no drive is needed; the acknowledged revision keeps
    // later repeats of this state from causing one.
    if (s.accepted == 1 && s.source == mechanismLocalPlayerId) {
      r.rejected = false;
      r.ackedRevision = s.revision;
      if (r.doorMeshRef.object != nullptr) r.poseValid = true;
    } else if (s.accepted == 1) {
      // The answer settles our intent but names another player as its source, so the mechanism has
      // to follow that state.
      r.intentNeeded = false;
      r.rejected = false;
      drive = true;
    } else {
      r.intentNeeded = false;
      r.rejected = true;
      // Back to 0, so that any later state with a revision counts as news.
      r.ackedRevision = 0;
      drive = true;
    }
  } else if (s.revision > r.ackedRevision) {
    // An unsolicited state drives only when it is newer than the acknowledged one: with 6
    // acknowledged, another 6 is merely stored and logged, while 7 drives.
    r.intentNeeded = false;
    r.rejected = false;
    drive = true;
  }
  if (drive) {
    r.usePending = false;
    // Refused with no server state to follow, so the target becomes the step the mechanism had
    // before the failed intent. A negative value means there is no such step.
    if (s.revision == 0 && r.lastSentFromStep >= 0) {
      r.step = r.lastSentFromStep;
      r.applyPhase = 1;
    }
  }
  write_mechanism_line(u"mechanism-sync receive id=" + decimal_text(s.id) + u" revision=" + decimal_text(s.revision) + u" step=" +
                       decimal_text(s.step) + u" busy=" + decimal_text(s.busy) + u" accepted=" + decimal_text(s.accepted) + u" owner=" +
                       decimal_text(s.owner) + u" source=" + decimal_text(s.source) + u" reply=" + decimal_text(s.reply) + u" stage=" +
                       decimal_text_signed(r.applyPhase));
}

void MultiplayerWorldPolicy::request_apply_probe(bool open) {
  // A request waits only while no probe runs; the last one before it starts wins.
  if (!options.enabled || options.dryRun || applyProbeState.state != 0) return;
  applyProbeState.requested = 1;
  applyProbeState.requestOpen = open ? 1 : 0;
}

DoorStateReading read_door_state_reading(UObject* component, UObject* extra, UObject* anim) {
  DoorStateReading r;
  const auto can = World::read_bool_member(component, u"m_CanBeUsed");
  const auto busy = World::read_bool_member(component, u"m_IsBeingUsed");
  const auto uses = read_int_property(component, u"m_NumUses");
  const auto state = read_int_property(anim, u"m_State");
  const auto force = read_int_property(anim, u"m_ForceState");
  // All five values are needed. If one is missing, the reading stays unreadable and
  // door_state_for_item returns an empty snapshot.
  if (!can || !busy || !uses || !state || !force) return r;
  r.readable = true;
  r.values.canBeUsed = *can;
  r.values.isBeingUsed = *busy;
  r.values.numUses = *uses;
  r.values.state = *state;
  r.values.forceState = *force;
  // An unreadable member satisfies neither this helper nor the next, so a missing property makes
  // the door count as not simple.
  const auto is_false = [](UObject* o, const char16_t* n) {
    const auto v = World::read_bool_member(o, n);
    return v && !*v;
  };
  const auto is_true = [](UObject* o, const char16_t* n) {
    const auto v = World::read_bool_member(o, n);
    return v && *v;
  };
  const auto int_is = [](UObject* o, const char16_t* n, std::int32_t want) {
    const auto v = read_int_property(o, n);
    return v && *v == want;
  };
  const auto door_type = World::read_byte_or_enum_member(extra, u"m_DoorType");
  // The half of the simple-door test that does not depend on the item. Keeping it apart lets one
  // reading serve several items.
  r.doorSideSimple = is_false(component, u"m_ForceDisableInteraction") && is_false(component, u"m_ForceDisableUI") &&
                     is_true(extra, u"m_OpenMultiple") && int_is(extra, u"m_NumSteps", 2) &&
                     int_is(extra, u"m_PuzzleTriggers", 0) && object_array_is_empty(extra, u"m_PuzzleOrder") &&
                     name_property_is_none(extra, u"m_ConnectedTrigger") &&
                     name_property_is_none(extra, u"m_SendTrigger") &&
                     name_property_is_none(extra, u"m_LoadOnlyIfGlobal") && door_type && *door_type == 1;
  return r;
}

DoorStateSnapshot door_state_for_item(const DoorStateReading& reading, UObject* item) {
  if (!reading.readable) return {};
  DoorStateSnapshot s = reading.values;
  s.interactionKind = static_cast<std::int32_t>(read_door_interaction(item));
  // Adds the item's half: a plain lock, no event or unique object set, and an interaction kind
  // other than 2. One failed condition in either half makes this false.
  s.simpleTwoStep = reading.doorSideSimple && has_plain_lock(item) &&
                    name_property_is_none(item, u"m_ActiveUntilEvent") &&
                    name_property_is_none(item, u"m_DisabledUntilEvent") &&
                    name_property_is_none(item, u"m_RequiredUniqueObject") && s.interactionKind != 2;
  return s;
}

// The argument order differs from read_door_state_reading, which has no item and takes extra
// second; the pointers share one type, so a swap would compile.
DoorStateSnapshot read_door_state(UObject* component, UObject* item, UObject* extra, UObject* anim) {
  return door_state_for_item(read_door_state_reading(component, extra, anim), item);
}

}  // namespace Brask

namespace Brask {

void MultiplayerWorldPolicy::register_catalogued_mechanism(UObject* actor) {
  if (!is_live_instance(actor) || !belongs_to_current_world(actor)) return;
  const RC::StringType path = lower_case_object_path(actor);
  const RC::StringType class_path =
      EngineGuard::catching<RC::StringType>({}, [&] { return lower_case_object_path(actor->GetClass()); });
  const MechanismRegistryEntry* row = find_catalogued_mechanism(path, class_path);
  if (row == nullptr) return;
  const WorldObjectRef ref = capture_object_identity(actor, world);
  // Returns before mechanism_record, so an actor whose identity cannot be captured leaves no
  // record behind.
  if (ref.object == nullptr) return;
  MechanismSyncRecord& r = mechanism_record(row->id);
  if (!same_object_identity(r.actorRef, ref)) {
    // Another instance of the placed mechanism (streamed back in): what was driven
    // on the old one does not carry over, the server's last state does.
    const auto last = r.lastState;
    // This also clears the pending sequence, so a late reply to the old instance's intent no
    // longer matches and is handled as an unsolicited state. lastState has to be copied out first.
    r = MechanismSyncRecord{};
    r.lastState = last;
  }
  r.actorRef = ref;
}

void MultiplayerWorldPolicy::register_mechanism_actor(UObject* actor) {
  if (!is_live_instance(actor) || !is_mechanism_class(actor)) return;
  const auto position = read_unattached_root_location(actor);
  // An actor already tracked gets a fresh position and no second entry. The search comes before
  // the limit, so known actors keep updating when the list is full.
  for (TrackedMechanismActor& t : trackedMechanismActors)
    if (t.actor == actor) {
      t.position = position;
      return;
    }
  if (trackedMechanismActors.size() >= kMaxTrackedMechanismActors) return;
  const MechanismRegistryEntry* row = find_catalogued_mechanism(
      lower_case_object_path(actor),
      EngineGuard::catching<RC::StringType>({}, [&] { return lower_case_object_path(actor->GetClass()); }));
  // An id of 0 marks a mechanism that is tracked but not in the catalogue.
  trackedMechanismActors.push_back({actor, row != nullptr ? row->id : 0, position});
}

std::optional<std::uint32_t> MultiplayerWorldPolicy::on_door_step_query(UObject* component, std::uint32_t step) {
  if (mechanismSessionEpoch == 0 || !options.enabled || options.dryRun || !is_live_instance(component))
    return std::nullopt;
  UObject* actor = World::read_live_object_member(component, u"m_InteractiveActor");
  if (!is_live_instance(actor) || !belongs_to_current_world(actor)) return std::nullopt;
  const RC::StringType class_path =
      EngineGuard::catching<RC::StringType>({}, [&] { return lower_case_object_path(actor->GetClass()); });
  const MechanismRegistryEntry* row = find_catalogued_mechanism(lower_case_object_path(actor), class_path);
  if (row == nullptr || !is_plain_door_class(row->classPath)) return std::nullopt;
  const auto found = mechanismRecords.find(row->id);
  // Looks the record up without creating one, so a query about an unseen mechanism has no side
  // effect.
  if (found == mechanismRecords.end()) return std::nullopt;
  MechanismSyncRecord& r = found->second;
  const MechanismStateView stored = view_mechanism_state(r.lastState);
  // There must be a server state, from a player other than this one, that was not refused. With
  // nothing acknowledged the apply phase must also be above 3: phase 2 ends here when the
  // acknowledged revision is 0 but passes when it is 5. Phase 7 ends here in either case.
  if (stored.revision == 0 || stored.source == mechanismLocalPlayerId || r.rejected || r.applyPhase == 7 ||
      (r.ackedRevision == 0 && r.applyPhase <= 3))
    return std::nullopt;
  // The path alone is not enough: the actor must be the very instance the record is bound to.
  if (resolve_object_ref(r.actorRef, RC::Unreal::AActor::StaticClass()) != actor) return std::nullopt;
  if (World::read_live_object_member(actor, u"DoorInteractive") != component || !is_inner_of(component, actor))
    return std::nullopt;
  UObject* interactive = World::read_live_object_member(actor, u"m_InteractiveComponent");
  UObject* mesh = World::read_live_object_member(actor, u"m_SkeletalMeshComponent");
  UObject* anim = World::read_live_object_member(mesh, u"AnimScriptInstance");
  // Each part has to lie inside its expected owner, so a pointer to another actor's component or
  // animation is not read as this door's state.
  if (!is_inner_of(interactive, actor) || !is_inner_of(mesh, actor) || !is_inner_of(anim, mesh)) return std::nullopt;
  UObject* item = World::read_live_object_member(interactive, u"m_InteractItem");
  if (!is_bound_interact_item(item, actor, interactive)) return std::nullopt;
  const RC::StringType anim_class =
      EngineGuard::catching<RC::StringType>({}, [&] { return lower_case_object_path(anim->GetClass()); });
  // An exact path comparison, so a subclass of the animation class is refused too.
  if (anim_class != kSimpleDoorAnimClass) return std::nullopt;
  UObject* extra = World::read_live_object_member(component, u"m_DoorExtraData");
  if (!read_door_state(interactive, item, extra, anim).simpleTwoStep) return std::nullopt;
  const auto uses = read_int_property(interactive, u"m_NumUses");
  // Exactly one use and one answer for each setting of the flag; a second query gets no override.
  if (!uses || *uses != 1 || r.stepQueryAnswered) return std::nullopt;
  const auto state = read_int_property(anim, u"m_State");
  if (!state) return std::nullopt;
  // Set once all checks have passed but before the steps are compared, so a query that needs no
  // override uses up the answer as well.
  r.stepQueryAnswered = true;
  // Overrides only when the live door already stands at the server's step and the query says
  // otherwise: asked with 0, live 1 and stored 1 give 1, while live 0 and stored 1 give nothing.
  // Limiting the live state to 0 or 1 also keeps negative values out of the casts.
  if (step <= 1 && (*state == 0 || *state == 1) && static_cast<std::uint32_t>(*state) == stored.step &&
      static_cast<std::uint32_t>(*state) != step)
    return static_cast<std::uint32_t>(*state);
  return std::nullopt;
}

}  // namespace Brask
