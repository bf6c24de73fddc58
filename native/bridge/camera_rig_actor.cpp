// The rig's engine side: the camera actor class and its three values, the
// player camera manager's view target and point of view, the start of a
// session and the handback of the view at its end.
#include <cmath>
#include <cstring>

#include "native/bridge/camera_rig.h"
#include "native/engine/engine_guard.h"
#include "native/engine/lookups.h"
#include "native/engine/object_validity.h"
#include "native/engine/property_access.h"
#include "native/engine/reflection_call.h"

namespace Brask {

using RC::Unreal::AActor;
using RC::Unreal::FProperty;
using RC::Unreal::FStructProperty;
using RC::Unreal::UClass;
using RC::Unreal::UFunction;
using RC::Unreal::UObject;
using Camera::Pose;

namespace {

// Connects the camera session to live engine objects through reflected properties and functions. A
// session starts by checking that the view rests on the pawn, spawning the rig actor, writing the
// first pose and only then switching the view. At the end the view goes back and the actor is
// destroyed, or put on a retired list while the camera manager still names it, to be reaped on
// later ticks. The raw value addresses held in the session and the manager cache are valid only
// while their owning object lives, so weak pointers are checked before they are used.
UObject* weak(const RC::Unreal::FWeakObjectPtr& ptr) { return get_weak_object(ptr); }

// A SetViewTargetWithBlend block is small; anything larger is not that function.
constexpr std::size_t kMaxViewTargetBlock = 256;

bool struct_named(const FProperty* p, const char16_t* name) {
  // The cast gives null for a null or non-struct property, so both simply count as a mismatch. The
  // name compared is that of the struct type, not of the property.
  const auto* s = RC::Unreal::CastField<FStructProperty>(const_cast<FProperty*>(p));
  return s != nullptr && s->GetStruct() != nullptr && s->GetStruct()->GetName() == name;
}

bool is_object_kind(const FProperty* p) {
  return p != nullptr && p->IsA(RC::Unreal::FObjectProperty::StaticClass());
}

// The value a dotted path names, when its leaf has the given byte size.
std::uint8_t* sized_leaf(UObject* object, const char16_t* path, std::int64_t bytes) {
  std::optional<PropertyLeaf> leaf = resolve_property_leaf(object, path);
  // The exact size is required because callers copy a fixed number of bytes at this address; a
  // narrower property would let the copy run into its neighbours.
  if (!leaf || leaf->property == nullptr || property_bytes(leaf->property) != bytes) return nullptr;
  return leaf->value;
}

UObject* read_live_pointer(const std::uint8_t* at) {
  if (at == nullptr) return nullptr;
  // The pointer is copied out as bytes and then tested for liveness, so callers see null for an
  // empty slot and for a dead object alike.
  UObject* value = nullptr;
  try {
    std::memcpy(&value, at, sizeof value);
  } catch (...) {
    return nullptr;
  }
  return is_live_object(value) ? value : nullptr;
}

std::uint8_t engine_blend_function(Camera::Easing easing) {
  // These are the byte values passed as BlendFunc. Every easing without a case of its own, Linear
  // included, becomes 0.
  switch (easing) {
    case Camera::Easing::Smooth:
      return 4;
    case Camera::Easing::In:
      return 2;
    case Camera::Easing::Out:
      return 3;
    default:
      return 0;
  }
}

double read_component(const std::uint8_t* at, int i, bool doubles) {
  // The component index is scaled by the element width: component 2 lies at byte 16 in a double
  // vector and at byte 8 in a float one.
  if (doubles) {
    double v;
    std::memcpy(&v, at + 8 * i, sizeof v);
    return v;
  }
  float v;
  std::memcpy(&v, at + 4 * i, sizeof v);
  return v;
}

bool engine_version_has_double_vectors() {
  return RC::Unreal::Version::Major > 5 || (RC::Unreal::Version::Major == 5 && RC::Unreal::Version::Minor >= 0);
}

}  // namespace

bool set_view_target_with_blend(UObject* controller, UObject* target, std::uint32_t blend_ms,
                                Camera::Easing easing) {
  try {
    if (!is_live_object(controller) || !is_live_object(target)) return false;
    UFunction* f = find_sized_function(controller, u"SetViewTargetWithBlend", kMaxViewTargetBlock);
    if (f == nullptr) return false;
    ParamBlock block(f->GetParmsSize());
    // The engine takes seconds, so 1500 ms becomes 1.5. A blend of 0 ms is an immediate cut.
    const float seconds = static_cast<float>(blend_ms) / 1000.0f;
    const std::uint8_t function = engine_blend_function(easing);
    const float exponent = 2.0f;
    FProperty* target_param = f->GetPropertyByNameInChain(u"NewViewTarget");
    FProperty* time_param = f->GetPropertyByNameInChain(u"BlendTime");
    FProperty* func_param = f->GetPropertyByNameInChain(u"BlendFunc");
    FProperty* exp_param = f->GetPropertyByNameInChain(u"BlendExp");
    // Presence, size and position of the four parameters are checked before the first write, so a
    // function with another signature is refused without being called.
    for (auto [p, size] : {std::pair{target_param, 8}, {time_param, 4}, {func_param, 1}, {exp_param, 4}}) {
      if (p == nullptr || property_bytes(p) != size || !slot_within(p, block.size())) return false;
    }
    if (!write_parameter(f, block, u"NewViewTarget", &target, 8) ||
        !write_parameter(f, block, u"BlendTime", &seconds, 4) ||
        !write_parameter(f, block, u"BlendFunc", &function, 1) ||
        !write_parameter(f, block, u"BlendExp", &exponent, 4) ||
        !set_bool_parameter(f, block.data(), block.size(), u"bLockOutgoing", false)) {
      return false;
    }
    return process_event_guarded(controller, f, block.data());
  } catch (...) {
    return false;
  }
}

UObject* CameraRig::load_rig_class() {
  try {
    // The pinned class is reused across sessions. If it is no longer live, the pointer is dropped
    // and the lookup starts over.
    if (is_live_object(rig_class_)) return rig_class_;
    rig_class_ = nullptr;
    const RC::StringType path(kCameraRigClassPath);
    UObject* found = try_load_soft_object(path.c_str());
    // The asset registry is the fallback for when the soft path does not resolve.
    if (found == nullptr) found = load_asset_from_registry(kCameraRigPackage, kCameraRigAssetName);
    // The object must itself be a class, because begin_session casts the result to UClass without
    // a further check.
    if (!is_live_object(found) || !found->IsA(UClass::StaticClass())) return nullptr;
    // Pinning comes before caching: rig_class_ is a plain pointer, and without a root reference
    // garbage collection could free the class behind it.
    if (pin_object_to_root(found) == nullptr) return nullptr;
    rig_class_ = found;
    return rig_class_;
  } catch (...) {
    rig_class_ = nullptr;
    return nullptr;
  }
}

bool CameraRig::find_camera_manager(UObject* controller) {
  try {
    if (!is_live_object(controller)) return false;
    // The cache is trusted only during an active session and for that session's controller. In
    // other cases, such as a state query with no session, the addresses are resolved afresh.
    UObject* cached = weak(manager_.manager);
    if (cached != nullptr && session_.active && weak(session_.controller) == controller &&
        manager_.view_target != nullptr && manager_.pending_view_target != nullptr &&
        manager_.pov_location != nullptr && manager_.pov_rotation != nullptr && manager_.pov_fov != nullptr) {
      return true;
    }
    // The old addresses are dropped first, so a lookup that fails part way leaves an empty cache
    // and not one that mixes two managers.
    manager_ = CameraManagerCache{};
    std::optional<PropertyLeaf> manager_leaf = resolve_property_leaf(controller, u"PlayerCameraManager");
    if (!manager_leaf || !is_object_kind(manager_leaf->property) || property_bytes(manager_leaf->property) != 8) {
      return false;
    }
    UObject* manager = read_live_pointer(manager_leaf->value);
    if (manager == nullptr) return false;

    // Results are gathered in a local and published only when every property has passed, so
    // manager_ is either complete or empty.
    CameraManagerCache found;
    std::optional<PropertyLeaf> target = resolve_property_leaf(manager, u"ViewTarget.Target");
    std::optional<PropertyLeaf> pending = resolve_property_leaf(manager, u"PendingViewTarget.Target");
    std::optional<PropertyLeaf> location = resolve_property_leaf(manager, u"CameraCachePrivate.POV.Location");
    std::optional<PropertyLeaf> rotation = resolve_property_leaf(manager, u"CameraCachePrivate.POV.Rotation");
    if (!target || !is_object_kind(target->property) || property_bytes(target->property) != 8) return false;
    if (!pending || !is_object_kind(pending->property) || property_bytes(pending->property) != 8) return false;
    // The point of view is kept at the engine's own vector width.
    const std::int64_t vector_bytes = engine_version_has_double_vectors() ? 24 : 12;
    if (!location || property_bytes(location->property) != vector_bytes ||
        !struct_named(location->property, u"Vector")) {
      return false;
    }
    if (!rotation || property_bytes(rotation->property) != vector_bytes ||
        !struct_named(rotation->property, u"Rotator")) {
      return false;
    }
    found.pov_fov = sized_leaf(manager, u"CameraCachePrivate.POV.FOV", 4);
    if (found.pov_fov == nullptr) return false;
    found.view_target = target->value;
    found.pending_view_target = pending->value;
    found.pov_location = location->value;
    found.pov_rotation = rotation->value;
    found.manager = manager;
    manager_ = found;
    return true;
  } catch (...) {
    manager_ = CameraManagerCache{};
    return false;
  }
}

UObject* CameraRig::current_view_target() const {
  // The cached address points into the manager, so the manager must be alive before it is read.
  // Null can mean no manager, no target or a dead target; callers cannot tell these apart.
  if (weak(manager_.manager) == nullptr) return nullptr;
  return read_live_pointer(manager_.view_target);
}

UObject* CameraRig::pending_view_target() const {
  if (weak(manager_.manager) == nullptr) return nullptr;
  return read_live_pointer(manager_.pending_view_target);
}

bool CameraRig::rig_is_view_target(const CameraContext& context) {
  if (!session_.active || !context_matches_session(context)) return false;
  if (!find_camera_manager(context.controller)) return false;
  UObject* rig = weak(session_.rig_actor);
  if (rig == nullptr) return false;
  UObject* current = current_view_target();
  UObject* pending = pending_view_target();
  // The rig holds the view when it is current with nothing pending, or when it is the pending
  // target. With the pawn current and the rig pending this is true; with the rig current and the
  // pawn pending it is false, as the view is already leaving.
  return (current == rig && pending == nullptr) || pending == rig;
}

std::optional<Pose> CameraRig::read_camera_pov(UObject* controller) {
  try {
    if (!find_camera_manager(controller)) return std::nullopt;
    // The engine's vectors are doubles from 5.0 on, floats before.
    const bool doubles = engine_version_has_double_vectors();
    Pose pose;
    // The engine works in centimetres and poses in metres, so a location of 250 becomes 2.5.
    // Rotator components are stored as pitch, yaw, roll.
    pose.x = read_component(manager_.pov_location, 0, doubles) / 100.0;
    pose.y = read_component(manager_.pov_location, 1, doubles) / 100.0;
    pose.z = read_component(manager_.pov_location, 2, doubles) / 100.0;
    pose.pitch = read_component(manager_.pov_rotation, 0, doubles);
    pose.yaw = read_component(manager_.pov_rotation, 1, doubles);
    pose.roll = read_component(manager_.pov_rotation, 2, doubles);
    float fov;
    std::memcpy(&fov, manager_.pov_fov, sizeof fov);
    pose.fov = fov;
    if (!Camera::camera_pose_is_valid(pose)) return std::nullopt;
    // The remainder brings each angle into -180 to 180: 270 becomes -90, while 180 stays 180.
    pose.pitch = std::remainder(pose.pitch, 360.0);
    pose.yaw = std::remainder(pose.yaw, 360.0);
    pose.roll = std::remainder(pose.roll, 360.0);
    return pose;
  } catch (...) {
    return std::nullopt;
  }
}

bool CameraRig::write_rig_pose(const Pose& requested) {
  try {
    // The three addresses point into the rig actor, so its weak pointer is checked before each
    // write.
    if (weak(session_.rig_actor) == nullptr || session_.rig_location == nullptr || session_.rig_rotation == nullptr ||
        session_.rig_fov == nullptr) {
      return false;
    }
    Pose pose = requested;
    // Angles are wrapped before validation, so the check sees the values that will be stored; a
    // yaw of 190 is tested as -170.
    pose.pitch = std::remainder(pose.pitch, 360.0);
    pose.yaw = std::remainder(pose.yaw, 360.0);
    pose.roll = std::remainder(pose.roll, 360.0);
    if (!Camera::camera_pose_is_valid(pose)) return false;
    const double location[3] = {pose.x * 100.0, pose.y * 100.0, pose.z * 100.0};
    const double rotation[3] = {pose.pitch, pose.yaw, pose.roll};
    const float fov = static_cast<float>(pose.fov);
    // Every check lies above these copies, so a refused pose leaves the actor and the session's
    // pose untouched.
    std::memcpy(session_.rig_location, location, sizeof location);
    std::memcpy(session_.rig_rotation, rotation, sizeof rotation);
    std::memcpy(session_.rig_fov, &fov, sizeof fov);
    // The wrapped pose is kept, not the requested one, and later motions start from it.
    session_.pose = pose;
    session_.pose_known = true;
    return true;
  } catch (...) {
    return false;
  }
}

void CameraRig::destroy_actor_guarded(UObject* actor) {
  if (!is_live_object(actor)) return;
  // Destruction can raise the actor's end-play event during the call. The guard makes
  // on_actor_end_play ignore it, so a teardown does not cancel the session from within itself.
  actor_guard_ = true;
  try {
    UFunction* f = actor->GetFunctionByNameInChain(u"K2_DestroyActor");
    // No parameter block is passed, so the call is made only when the function declares no
    // parameters at all.
    if (f != nullptr && f->GetParmsSize() == 0) process_event_guarded(actor, f, nullptr);
  } catch (...) {
  }
  // The catch above swallows exceptions so that this line is reached; a guard left raised would
  // make the rig deaf to every later end-play event.
  actor_guard_ = false;
}

bool CameraRig::begin_session(const CameraRequest& request, const CameraContext& context, const Pose& base,
                              std::string_view& error) {
  // These checks come before any side effect, and the pawn must also belong to the context's
  // world, since the rig is spawned there.
  if (!context.ready || !context.position_valid || !is_live_object(context.controller) ||
      !is_live_object(context.pawn) || !is_live_object(context.world) ||
      !is_object_in_world(context.pawn, context.world)) {
    error = "camera-not-ready";
    return false;
  }
  if (!find_camera_manager(context.controller)) {
    error = "camera-manager-unavailable";
    return false;
  }
  UObject* pending = pending_view_target();
  // The view must rest on the pawn, with nothing else pending. This keeps the rig from taking over
  // another camera, and makes the pawn the right target to restore later.
  if (current_view_target() != context.pawn || (pending != nullptr && pending != context.pawn)) {
    error = "camera-view-target-busy";
    return false;
  }
  auto* cls = static_cast<UClass*>(load_rig_class());
  if (cls == nullptr) {
    error = "camera-rig-class-unavailable";
    return false;
  }
  // Spawning runs the actor's construction and BeginPlay, so a fault there
  // counts as a failed spawn too.
  const RC::Unreal::FVector location(base.x * 100.0, base.y * 100.0, base.z * 100.0);
  const RC::Unreal::FRotator rotation(base.pitch, base.yaw, base.roll);
  auto* world = static_cast<RC::Unreal::UWorld*>(context.world);
  AActor* actor = EngineGuard::or_else<AActor*>(nullptr, [&] { return world->SpawnActor(cls, &location, &rotation); });
  if (!is_live_object(actor) || !is_object_in_world(actor, context.world)) {
    error = "camera-rig-spawn-failed";
    return false;
  }
  // The session's handles are filled in before it becomes active, because write_rig_pose works
  // through them. Failures up to the view switch destroy the actor and reset session_, leaving
  // nothing half started.
  session_.rig_actor = actor;
  session_.rig_location = sized_leaf(actor, u"BraskCameraLocation", 24);
  session_.rig_rotation = sized_leaf(actor, u"BraskCameraRotation", 24);
  session_.rig_fov = sized_leaf(actor, u"BraskCameraFOV", 4);
  // The null checks come first on purpose: a non-null address proves that the path resolves, which
  // the dereferences after it rely on.
  const bool contract = session_.rig_location != nullptr && session_.rig_rotation != nullptr &&
                        session_.rig_fov != nullptr &&
                        struct_named(resolve_property_leaf(actor, u"BraskCameraLocation")->property, u"Vector") &&
                        struct_named(resolve_property_leaf(actor, u"BraskCameraRotation")->property, u"Rotator");
  // The pose is written before the view switches, so the first frame seen through the rig already
  // matches the player's view.
  if (!contract || !write_rig_pose(base)) {
    destroy_actor_guarded(actor);
    session_ = Session{};
    error = "camera-rig-contract-mismatch";
    return false;
  }
  if (!attach_streaming_source(context)) {
    destroy_actor_guarded(actor);
    session_ = Session{};
    error = "camera-pawn-streaming-source-unavailable";
    return false;
  }
  session_.controller = context.controller;
  session_.pawn = context.pawn;
  session_.world = context.world;
  session_.initial_view_target = context.pawn;
  if (!set_view_target_with_blend(context.controller, actor, 0, Camera::Easing::Linear)) {
    // A failed call may still have changed the view. The targets are read again, and the view is
    // sent back to the pawn only when the rig is involved and no third target is pending.
    UObject* current = current_view_target();
    UObject* now_pending = pending_view_target();
    if ((current == actor || now_pending == actor) && (now_pending == nullptr || now_pending == actor)) {
      set_view_target_with_blend(context.controller, context.pawn, 0, Camera::Easing::Linear);
    }
    // Both flags are set, so if the manager still names the actor, a later reap returns the view
    // whether or not the pawn has changed.
    retire_rig_actor(true, true);
    // The session never became active, so end_session would do nothing and the cleanup is done
    // directly. It parks the streaming source just attached, which the next call then tries to
    // reap without waiting for a tick.
    clear_session();
    reap_parked_streaming_sources(context);
    error = "camera-view-target-failed";
    return false;
  }
  // The session turns active only once every step has succeeded. Until then end-play events are
  // ignored and manager lookups bypass the cache.
  session_.active = true;
  session_.owner = CameraSessionOwner{request.kind, request.owner, request.generation};
  return true;
}

UObject* CameraRig::restore_target(const CameraContext& context) const {
  UObject* initial = weak(session_.initial_view_target);
  // The original target is used only if controller, pawn and world are all unchanged. After a
  // respawn the context's current pawn takes its place, and null means there is nowhere to return
  // to yet.
  if (initial != nullptr && weak(session_.controller) == context.controller && weak(session_.pawn) == context.pawn &&
      weak(session_.world) == context.world && is_object_in_world(initial, context.world)) {
    return initial;
  }
  if (context.pawn != nullptr && is_object_in_world(context.pawn, context.world)) return context.pawn;
  return nullptr;
}

void CameraRig::hand_view_back(bool restore, bool force, const CameraContext& context) {
  bool restore_later = false;
  if (force) {
    restore_later = true;
  } else if (restore) {
    const bool controller_home = is_live_object(context.controller) && context.pawn != nullptr &&
                                 is_object_in_world(context.pawn, context.world);
    // Without a live controller and a pawn in the world the view cannot go back now, so the return
    // is left to the reaper.
    restore_later = !controller_home;
  }
  UObject* rig = weak(session_.rig_actor);
  if (restore && rig != nullptr && is_live_object(context.controller) && find_camera_manager(context.controller)) {
    UObject* current = current_view_target();
    UObject* pending = pending_view_target();
    // The view is returned only while it rests on the rig. If another target is current or
    // pending, it is left alone.
    if (current == rig && (pending == nullptr || pending == rig)) {
      UObject* target = restore_target(context);
      if (target == nullptr || !set_view_target_with_blend(context.controller, target, 0, Camera::Easing::Linear)) {
        restore_later = true;
      }
    }
  }
  // The second flag is false, so a deferred return waits until the context shows a different pawn
  // from the session's.
  retire_rig_actor(restore_later, false);
}

void CameraRig::retire_rig_actor(bool restore_when_pawn_changed, bool restore_to_same_pawn) {
  UObject* actor = weak(session_.rig_actor);
  if (actor != nullptr) {
    // The manager of the session's controller decides whether the actor is still in use.
    UObject* controller = weak(session_.controller);
    UObject* current = nullptr;
    UObject* pending = nullptr;
    // If the controller or its manager is gone, both targets stay null and the actor counts as
    // unused, so it is destroyed at once.
    if (controller != nullptr && find_camera_manager(controller)) {
      current = current_view_target();
      pending = pending_view_target();
    }
    if (current != actor && pending != actor) {
      destroy_actor_guarded(actor);
    } else {
      bool listed = false;
      // An actor is listed only once, as a second entry could request the handback again after the
      // first had done so.
      for (const RetiredRigActor& entry : retired_) listed = listed || weak(entry.actor) == actor;
      if (!listed) {
        RetiredRigActor entry;
        entry.actor = actor;
        entry.controller = session_.controller;
        entry.pawn = session_.pawn;
        entry.world = session_.world;
        entry.restore_when_pawn_changed = restore_when_pawn_changed;
        entry.restore_to_same_pawn = restore_to_same_pawn;
        retired_.push_back(entry);
      }
    }
  }
  // The addresses are cleared together with the handle, since they point into an actor that may
  // already be destroyed.
  session_.rig_actor.Reset();
  session_.rig_location = nullptr;
  session_.rig_rotation = nullptr;
  session_.rig_fov = nullptr;
}

void CameraRig::reap_retired_rig_actors(const CameraContext& context) {
  if (retired_.empty()) return;
  const bool manager = find_camera_manager(context.controller);
  // The index advances only when an entry is kept; after an erase the next entry has moved into
  // the same slot.
  for (std::size_t i = 0; i < retired_.size();) {
    RetiredRigActor& entry = retired_[i];
    UObject* actor = weak(entry.actor);
    if (actor == nullptr) {
      retired_.erase(retired_.begin() + static_cast<std::ptrdiff_t>(i));
      continue;
    }
    // Without a manager it is unknown whether the actor is still in view, so the entry is kept for
    // a later tick.
    if (!manager) {
      ++i;
      continue;
    }
    UObject* current = current_view_target();
    UObject* pending = pending_view_target();
    if (current != actor && pending != actor) {
      destroy_actor_guarded(actor);
      retired_.erase(retired_.begin() + static_cast<std::ptrdiff_t>(i));
      continue;
    }
    UObject* entry_pawn = weak(entry.pawn);
    // For example, if the session's pawn has died and a new one is possessed, the weak pawn reads
    // null, differs from the context's pawn and satisfies restore_when_pawn_changed. Controller
    // and world must still be those of the session.
    const bool wanted = !entry.restore_done && weak(entry.controller) == context.controller &&
                        weak(entry.world) == context.world &&
                        ((entry.restore_when_pawn_changed && entry_pawn != context.pawn) ||
                         (entry.restore_to_same_pawn && entry_pawn == context.pawn));
    // The return also needs a ready context, and a view that rests on this actor with no other
    // target pending.
    if (wanted && context.ready && context.position_valid && context.pawn != nullptr &&
        is_object_in_world(context.pawn, context.world) && current == actor &&
        (pending == nullptr || pending == actor)) {
      set_view_target_with_blend(context.controller, context.pawn, 0, Camera::Easing::Linear);
      // Each entry requests the handback once. It stays listed until the manager names the actor
      // neither as current nor as pending target, and a later pass then destroys it.
      entry.restore_done = true;
    }
    ++i;
  }
}

}  // namespace Brask
