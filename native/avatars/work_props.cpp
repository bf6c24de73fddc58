// The work props' module state and its release queue.
#include "native/avatars/work_props.h"

#include <algorithm>
#include <mutex>

namespace Brask {

// Tracks the sword blanks that hang on a player's mesh and destroys those that appeared after
// tracking began. start_work_prop_tracking stores the blanks already present as a baseline and
// returns a token; queue_work_prop_release later puts that token in a queue.
// update_work_prop_attachments empties the queue, cleans up at once and again when the delay has
// passed, then drops the record. All functions share the one static state returned here. Only its
// release queue is guarded by a mutex, so starting and updating, which change the records, have to
// run on one thread.
WorkPropTracking& work_prop_tracking() {
  static WorkPropTracking tracking;
  return tracking;
}

void queue_work_prop_release(std::uint64_t& token, std::uint64_t delay_ms) {
  if (token == 0) return;
  WorkPropTracking& tracking = work_prop_tracking();
  {
    std::lock_guard<std::mutex> lock(tracking.release_mutex);
    // A longer delay is cut to the cap, so 5000 is stored as 2050.
    tracking.release_queue.push_back({token, std::min(delay_ms, WorkPropTracking::kMaxReleaseDelayMs)});
  }
  // Zeroing the caller's variable makes a second call with it return at the first check, so one
  // token is not queued twice through it.
  token = 0;
}

}  // namespace Brask

// Tracking the smithing animation's sword blanks: a baseline at the start,
// rescans while it plays, and clean-up of only the blanks that appeared.
#include <cstring>
#include <optional>
#include <string>

#include "native/avatars/animation_helpers.h"
#include "native/engine/engine_calls.h"
#include "native/engine/feature_log.h"
#include "native/engine/lookups.h"
#include "native/engine/path_join.h"
#include "native/engine/property_access.h"
#include "native/engine/shared_helpers.h"
#include "platform/win32/clock.h"

namespace Brask {

using RC::Unreal::UObject;

namespace {

constexpr std::int32_t kMaxAttachChildren = 128;
constexpr const char16_t* kSwordRaw = u"/Game/Assets/Items/Material/SM_ItMi_Smith_Swordraw.SM_ItMi_Smith_Swordraw";
constexpr const char16_t* kSwordRawHot =
    u"/Game/Assets/Items/Material/SM_ItMi_Smith_Swordrawhot.SM_ItMi_Smith_Swordrawhot";

RC::StringType num(std::uint64_t v) {
  const std::string s = std::to_string(v);
  // Copying char by char is enough because std::to_string yields only ASCII digits here.
  return RC::StringType(s.begin(), s.end());
}

void log_line(const RC::StringType& dir, const RC::StringType& text) {
  append_feature_log_line(path_join(dir, u"scripted-animation.log"), text);
}

// The record's mesh, while it and its owner resolve and the owner is its outer.
UObject* tracked_mesh(const WorkPropTrackingRecord& r) {
  UObject* mesh = resolve_weak_object_handle(r.mesh.handle);
  UObject* owner = resolve_weak_object_handle(r.owner.handle);
  // A handle that resolves is not enough: the object must also match the recorded handle and full
  // name, so a different object is not taken for the tracked one.
  if (!matches_object_identity(mesh, r.mesh.handle, r.mesh.full_name) ||
      !matches_object_identity(owner, r.owner.handle, r.owner.full_name))
    return nullptr;
  return mesh->GetOuterPrivate() == owner ? mesh : nullptr;
}

std::optional<RC::StringType> socket_name_of(UObject* component) {
  try {
    const auto leaf = resolve_property_leaf(component, u"AttachSocketName");
    // The type is checked first because the value is copied below as raw FName bytes.
    if (!leaf || RC::Unreal::CastField<RC::Unreal::FNameProperty>(leaf->property) == nullptr) return std::nullopt;
    RC::Unreal::FName name;
    std::memcpy(&name, leaf->value, sizeof name);
    return RC::StringType(name.ToString());
  } catch (...) {
    return std::nullopt;
  }
}

// Weaker than tracked_mesh: names and outer are not compared. A mesh that got another outer keeps
// its record, though scans of it fail.
bool tracks_resolvable(const WorkPropTrackingRecord& r) {
  return resolve_weak_object_handle(r.mesh.handle) != nullptr && resolve_weak_object_handle(r.owner.handle) != nullptr;
}

void finish_record(WorkPropTrackingRecord& r, const RC::StringType& dir) {
  // The last scan comes first so that blanks attached since the previous one are destroyed too.
  // Its result is ignored, because entries tracked earlier still need their clean-up.
  scan_work_props(r, false);
  destroy_tracked_work_props(r, dir);
}

}  // namespace

ObjectIdentity make_object_identity_with_serial(UObject* object) {
  ObjectIdentity identity = make_object_identity(object);
  // The upper 32 bits carry the serial. Without one the identity is returned empty, and callers
  // recognise that by a handle of 0.
  if ((identity.handle >> 32) == 0) return {};
  return identity;
}

bool is_smith_work_prop(UObject* component, UObject* mesh, UObject*& prop_actor) {
  // Cleared before any check, so a refused component leaves null and not an old actor.
  prop_actor = nullptr;
  if (!is_live_object(component) || !is_live_object(mesh)) return false;
  if (read_object_property(component, u"AttachParent") != mesh) return false;
  const auto socket = socket_name_of(component);
  if (!socket || *socket != u"weapon_r") return false;
  UObject* static_mesh = read_object_property(component, u"StaticMesh");
  if (!is_live_object(static_mesh)) return false;
  const RC::StringType path = strip_class_prefix(describe_object_full_name(static_mesh));
  if (path != kSwordRaw && path != kSwordRawHot) return false;
  UObject* actor = component->GetOuterPrivate();
  // The blank must be the root of its actor, because clean-up destroys the whole actor and not
  // just this component.
  if (!is_live_object(actor) || read_object_property(actor, u"RootComponent") != component) return false;
  UObject* cls = actor->GetClassPrivate();
  const RC::StringType class_name = is_live_object(cls) ? describe_object_full_name(cls) : RC::StringType();
  // Full names are compared exactly, so actors of derived classes are refused.
  if (class_name != u"Class /Script/Engine.StaticMeshActor" && class_name != u"Class /Script/Engine.Actor") return false;
  // Unreal gives class default objects this name prefix; they are not placed props and must not be
  // destroyed.
  if (describe_object_full_name(actor).find(u"Default__") != RC::StringType::npos) return false;
  prop_actor = actor;
  return true;
}

bool scan_work_props(WorkPropTrackingRecord& r, bool baseline) {
  UObject* mesh = tracked_mesh(r);
  if (mesh == nullptr) return false;
  const auto children = read_object_array(mesh, u"AttachChildren", kMaxAttachChildren);
  if (!children) return false;
  for (UObject* child : *children) {
    UObject* actor = nullptr;
    if (!is_smith_work_prop(child, mesh, actor)) continue;
    const ObjectIdentity actor_identity = make_object_identity_with_serial(actor);
    if (actor_identity.handle == 0) continue;
    const auto baseline_end = r.baseline.begin() + r.baseline_count;
    if (baseline) {
      // A full baseline is a failure: a blank left out of it would later count as new and be
      // destroyed.
      if (r.baseline_count >= WorkPropTrackingRecord::kMaxProps) return false;
      r.baseline[r.baseline_count++] = actor_identity.handle;
      continue;
    }
    if (std::find(r.baseline.begin(), baseline_end, actor_identity.handle) != baseline_end) continue;
    const auto tracked_end = r.tracked.begin() + r.tracked_count;
    // Each rescan meets the blanks found earlier again, so known actors are skipped and do not use
    // up another slot.
    if (std::any_of(r.tracked.begin(), tracked_end,
                    [&](const WorkPropEntry& e) { return e.actor.handle == actor_identity.handle; }))
      continue;
    if (r.tracked_count >= WorkPropTrackingRecord::kMaxProps) return false;
    r.tracked[r.tracked_count++] = {actor_identity, make_object_identity_with_serial(child)};
  }
  return true;
}

void destroy_tracked_work_props(WorkPropTrackingRecord& r, const RC::StringType& dir) {
  std::uint32_t removed = 0;
  for (std::uint8_t i = 0; i < r.tracked_count; ++i) {
    const WorkPropEntry& e = r.tracked[i];
    UObject* actor = resolve_weak_object_handle(e.actor.handle);
    UObject* component = resolve_weak_object_handle(e.component.handle);
    if (!matches_object_identity(actor, e.actor.handle, e.actor.full_name) ||
        !matches_object_identity(component, e.component.handle, e.component.full_name))
      continue;
    // Looked up afresh for each entry, so a mesh that goes away during the loop stops further
    // removals.
    UObject* mesh = tracked_mesh(r);
    UObject* still = nullptr;
    // The blank must still sit in the same hand, on the same mesh and actor; one that was moved
    // elsewhere is left alone.
    if (mesh == nullptr || !is_smith_work_prop(component, mesh, still) || still != actor) continue;
    if (hide_and_destroy_actor(static_cast<RC::Unreal::AActor*>(actor))) ++removed;
  }
  if (removed > 0) {
    log_line(dir, u"stage=work-prop-cleanup player=" + num(r.player_id) + u" revision=" + num(r.revision) +
                      u" token=" + num(r.token) + u" removed=" + num(removed));
  }
}

std::uint64_t start_work_prop_tracking(UObject* mesh, std::uint32_t player_id, std::uint32_t revision,
                                       const RC::StringType& dir) {
  if (!is_live_object(mesh)) return 0;
  // Forced, to get past the time gate: releases still queued are applied before the new baseline,
  // which could otherwise take in old blanks and spare them.
  update_work_prop_attachments(dir, true);
  const ObjectIdentity mesh_identity = make_object_identity_with_serial(mesh);
  const ObjectIdentity owner_identity = make_object_identity_with_serial(mesh->GetOuterPrivate());
  if (mesh_identity.handle == 0 || owner_identity.handle == 0) return 0;
  WorkPropTracking& t = work_prop_tracking();
  for (auto it = t.records.begin(); it != t.records.end();) {
    // A player and a mesh each have at most one record. The older one is finished before the
    // baseline scan and before the capacity check, so its slot is free again.
    if (it->player_id == player_id || it->mesh.handle == mesh_identity.handle) {
      finish_record(*it, dir);
      it = t.records.erase(it);
    } else {
      ++it;
    }
  }
  if (t.records.size() >= WorkPropTracking::kMaxRecords) return 0;
  WorkPropTrackingRecord r;
  r.token = t.next_token++;
  r.player_id = player_id;
  r.revision = revision;
  r.mesh = mesh_identity;
  r.owner = owner_identity;
  r.start = Platform::tick_count_ms();
  if (!scan_work_props(r, true)) {
    log_line(dir, u"stage=work-prop-tracking-unavailable reason=attachment-layout-or-budget");
    return 0;
  }
  t.records.push_back(r);
  log_line(dir, u"stage=work-prop-tracking-started player=" + num(player_id) + u" revision=" + num(revision) +
                    u" token=" + num(r.token));
  return r.token;
}

void update_work_prop_attachments(const RC::StringType& dir, bool force) {
  WorkPropTracking& t = work_prop_tracking();
  const std::uint64_t now = Platform::tick_count_ms();
  if (!force && now < t.next_update_ms) return;
  // Unforced calls do work at most every 50 ms: after a run at 1000, one at 1049 returns early and
  // one at 1050 runs.
  t.next_update_ms = now + 50;
  std::vector<WorkPropRelease> releases;
  {
    std::lock_guard<std::mutex> lock(t.release_mutex);
    // Swapping keeps the lock short; the engine calls below run without it, so queueing a release
    // does not wait for them.
    releases.swap(t.release_queue);
  }
  for (const WorkPropRelease& q : releases) {
    for (WorkPropTrackingRecord& r : t.records) {
      if (r.token != q.token) continue;
      r.releasing = true;
      r.release_time = now + q.delay_ms;
      // First of two clean-ups. With a delay of 300 queued and now at 1000, this one runs at 1000
      // and the other in the first update from 1300 on, catching blanks that appeared in between.
      // A token without a record is dropped.
      finish_record(r, dir);
    }
  }
  for (auto it = t.records.begin(); it != t.records.end();) {
    WorkPropTrackingRecord& r = *it;
    if (!tracks_resolvable(r)) {
      it = t.records.erase(it);
      continue;
    }
    if (!r.releasing) {
      // A loop, so that a late update catches up: if the first one comes 3200 ms after the start,
      // both rescans run in it.
      while (r.rescans < 2 && now - r.start >= (r.rescans == 0 ? 1500U : 3000U)) {
        scan_work_props(r, false);
        ++r.rescans;
      }
      ++it;
      continue;
    }
    if (now >= r.release_time) {
      finish_record(r, dir);
      it = t.records.erase(it);
      continue;
    }
    ++it;
  }
}

}  // namespace Brask
