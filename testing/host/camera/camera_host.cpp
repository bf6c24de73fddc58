#include "testing/host/camera/camera_host.h"

#include <cstring>

namespace Brask::Testing {
namespace {

// Follows the engine version in force, so layouts and copies must ask for it; it is 24 bytes when
// the three components are doubles.
int32 vector_size() { return Version::VectorSize(); }

// Resolves a dotted path such as "ViewTarget.Target" to an address inside the object. Callers
// dereference the result unchecked, so the path must exist on the object's class.
template <typename T>
T* member(UObject* object, const char16_t* path) {
  return object->GetValuePtrByPropertyNameInChain<T>(path);
}

// The camera manager's per-frame work: a running blend counts down and then
// makes its target the view target; the cached point of view follows the
// view target (the rig actor's own values, or an actor's location).
void camera_manager_tick(Call& c) {
  UObject* manager = c.context();
  const float dt = c.get<float>(u"DeltaSeconds");
  UObject** target = member<UObject*>(manager, u"ViewTarget.Target");
  UObject** pending = member<UObject*>(manager, u"PendingViewTarget.Target");
  float* remaining = member<float>(manager, u"HostBlendRemaining");
  // A null pending target means no blend is running. A 0.5 s blend ticked by 0.3 s leaves 0.2; the
  // next 0.3 s brings it to -0.1, which makes the switch and resets the countdown to 0.
  if (*pending != nullptr) {
    *remaining -= dt;
    if (*remaining <= 0.0f) {
      *target = *pending;
      *pending = nullptr;
      *remaining = 0.0f;
    }
  }
  // Read after the switch above, so the tick that ends a blend also moves the point of view to the
  // new target.
  UObject* view = *target;
  if (view == nullptr) return;
  uint8* location = member<uint8>(manager, u"CameraCachePrivate.POV.Location");
  uint8* rotation = member<uint8>(manager, u"CameraCachePrivate.POV.Rotation");
  float* fov = member<float>(manager, u"CameraCachePrivate.POV.FOV");
  // Both properties are required: a rig without the rotation falls through to the plain-actor
  // branch and is viewed from its actor location.
  if (view->GetPropertyByNameInChain(u"BraskCameraLocation") != nullptr &&
      view->GetPropertyByNameInChain(u"BraskCameraRotation") != nullptr) {
    std::memcpy(location, member<uint8>(view, u"BraskCameraLocation"), vector_size());
    std::memcpy(rotation, member<uint8>(view, u"BraskCameraRotation"), vector_size());
    // Only a 4-byte property is read as a float. With the DoubleFov variant the cached field of
    // view keeps its previous value.
    if (FProperty* p = view->GetPropertyByNameInChain(u"BraskCameraFOV"); p != nullptr && p->GetElementSize() == 4) {
      *fov = *member<float>(view, u"BraskCameraFOV");
    }
    // A rig is an actor too, so without this return the branch below would overwrite its values
    // with the actor's location and 90 degrees.
    return;
  }
  if (view->IsA(AActor::StaticClass())) {
    FVector at = static_cast<AActor*>(view)->K2_GetActorLocation();
    std::memcpy(location, at.Bytes(), vector_size());
    FRotator r;
    std::memcpy(rotation, r.Bytes(), vector_size());
    *fov = 90.0f;
  }
}

// Uses only the target and the blend time; the other declared parameters have no effect here. The
// cached point of view is left to the next tick, even for an immediate cut.
void set_view_target_with_blend(Call& c) {
  if (CameraHost::ignore_view_target_calls) return;
  UObject* controller = c.context();
  UObject* manager = *member<UObject*>(controller, u"PlayerCameraManager");
  if (manager == nullptr) return;
  UObject* next = c.get<UObject*>(u"NewViewTarget");
  const float seconds = c.get<float>(u"BlendTime");
  // A zero or negative time cuts at once and drops a running blend. A positive time leaves the
  // current target in place, and a second call during a blend replaces the pending target and
  // restarts the countdown.
  if (seconds <= 0.0f) {
    *member<UObject*>(manager, u"ViewTarget.Target") = next;
    *member<UObject*>(manager, u"PendingViewTarget.Target") = nullptr;
    *member<float>(manager, u"HostBlendRemaining") = 0.0f;
  } else {
    *member<UObject*>(manager, u"PendingViewTarget.Target") = next;
    *member<float>(manager, u"HostBlendRemaining") = seconds;
  }
}

UClass* declare_rig_class(CameraHost::RigVariant variant) {
  UScriptStruct* vector = engine_struct(u"Vector");
  UScriptStruct* rotator = engine_struct(u"Rotator");
  ClassBuilder rig(u"/Game/Brask/Camera/BP_BraskCameraRig", u"BP_BraskCameraRig_C", AActor::StaticClass());
  // A Blueprint actor has a scene root, so the spawn places it.
  rig.default_subobject(u"DefaultSceneRoot", engine_class(u"SceneComponent"), u"DefaultSceneRoot");
  rig.struct_prop(u"BraskCameraLocation", vector);
  if (variant != CameraHost::RigVariant::MissingRotation) rig.struct_prop(u"BraskCameraRotation", rotator);
  // The property keeps its name and changes only its width, so code that looks it up by name alone
  // cannot tell the variants apart.
  if (variant == CameraHost::RigVariant::DoubleFov) {
    rig.prop<FDoubleProperty>(u"BraskCameraFOV");
  } else {
    rig.prop<FFloatProperty>(u"BraskCameraFOV");
  }
  return rig.get();
}

}  // namespace

CameraHost::CameraHost(CannedGame& g, Options options) : game(g) {
  // The flag is static and outlives a host, so a value left by an earlier test has to be cleared
  // here.
  ignore_view_target_calls = false;
  UScriptStruct* vector = engine_struct(u"Vector");
  UScriptStruct* rotator = engine_struct(u"Rotator");
  const int32 vs = vector_size();
  // With 24-byte vectors the size is 2 * 24 + 8 = 56: location at 0, rotation at 24, the float at
  // 48 and 4 bytes of padding to keep 8-byte alignment.
  UScriptStruct* view_info = StandIn::DeclareStruct(u"/Script/Engine", u"MinimalViewInfo", 2 * vs + 8, 8);
  StandIn::AddProperty(view_info, StandIn::MakeStructProperty(u"Location", vector), 0);
  StandIn::AddProperty(view_info, StandIn::MakeStructProperty(u"Rotation", rotator), vs);
  StandIn::AddProperty(view_info, StandIn::MakeProperty(FFloatProperty::StaticClass(), u"FOV"), 2 * vs);
  const int32 info_size = view_info->GetSize();
  // The target pointer fills the first 8 bytes and the view info follows at 8; the cache entry
  // below has the same shape, with a padded float in front.
  UScriptStruct* view_target = StandIn::DeclareStruct(u"/Script/Engine", u"TViewTarget", 8 + info_size, 8);
  StandIn::AddProperty(view_target, StandIn::MakeObjectProperty(FObjectProperty::StaticClass(), u"Target",
                                                                AActor::StaticClass()), 0);
  StandIn::AddProperty(view_target, StandIn::MakeStructProperty(u"POV", view_info), 8);
  UScriptStruct* cache = StandIn::DeclareStruct(u"/Script/Engine", u"CameraCacheEntry", 8 + info_size, 8);
  StandIn::AddProperty(cache, StandIn::MakeProperty(FFloatProperty::StaticClass(), u"Timestamp"), 0);
  StandIn::AddProperty(cache, StandIn::MakeStructProperty(u"POV", view_info), 8);

  // HostBlendRemaining is the model's own countdown; as a property of the manager it keeps the
  // blends of several managers apart.
  camera_manager_class = ClassBuilder(u"/Script/Engine", u"PlayerCameraManager", AActor::StaticClass())
                             .object(u"PCOwner", game.player_controller_class)
                             .struct_prop(u"ViewTarget", view_target)
                             .struct_prop(u"PendingViewTarget", view_target)
                             .struct_prop(u"CameraCachePrivate", cache)
                             .prop<FFloatProperty>(u"HostBlendRemaining")
                             .function(u"ReceiveTick", FunctionSpec().param<FFloatProperty>(u"DeltaSeconds"),
                                       camera_manager_tick);
  ClassBuilder(game.player_controller_class)
      .object(u"PlayerCameraManager", camera_manager_class)
      .object(u"AcknowledgedPawn", game.pawn_class)
      .function(u"SetViewTargetWithBlend",
                FunctionSpec()
                    .object_param(u"NewViewTarget", AActor::StaticClass())
                    .param<FFloatProperty>(u"BlendTime")
                    .param<FByteProperty>(u"BlendFunc")
                    .param<FFloatProperty>(u"BlendExp")
                    .bool_param(u"bLockOutgoing"),
                set_view_target_with_blend);

  // Copied into a local because the constructor callback is stored in the class and can run after
  // options is gone.
  const bool enabled = options.streaming_enabled_by_default;
  streaming_source_class =
      ClassBuilder(u"/Script/Engine", u"WorldPartitionStreamingSourceComponent", engine_class(u"ActorComponent"))
          .bool_bit(u"bStreamingSourceEnabled", -1, 0x01)
          .constructor([enabled](UObject* o) {
            CastField<FBoolProperty>(o->GetPropertyByNameInChain(u"bStreamingSourceEnabled"))
                ->SetPropertyValueInContainer(o, enabled);
          })
          .function(u"DisableStreamingSource", [](Call& c) {
            CastField<FBoolProperty>(c.context()->GetPropertyByNameInChain(u"bStreamingSourceEnabled"))
                ->SetPropertyValueInContainer(c.context(), false);
          });
  streaming_source_class->GetClassDefaultObject();

  if (options.rig == RigVariant::Absent) return;
  const RigVariant variant = options.rig;
  // In this mode the class is declared when the registry callback runs. The callback returns it
  // without storing it, so rig_class stays null.
  if (options.registry_only) {
    StandIn::AddRegistryOnlyAsset(kHostRigClassPath,
                                  [variant] { return static_cast<UObject*>(declare_rig_class(variant)); },
                                  u"BlueprintGeneratedClass");
  } else {
    rig_class = declare_rig_class(variant);
    StandIn::AddAsset(kHostRigClassPath, rig_class);
  }
}

CameraHost::Player CameraHost::spawn_player(const FVector& at) {
  CannedGame::Player p = game.spawn_player(at);
  auto* manager = game.world->SpawnActor(camera_manager_class);
  *member<UObject*>(manager, u"PCOwner") = p.controller;
  *member<UObject*>(p.controller, u"PlayerCameraManager") = manager;
  *member<UObject*>(p.controller, u"AcknowledgedPawn") = p.pawn;
  *member<UObject*>(manager, u"ViewTarget.Target") = p.pawn;
  FVector location = p.pawn->K2_GetActorLocation();
  // Seeds the cache so that the point of view is already at the pawn before the first tick.
  std::memcpy(member<uint8>(manager, u"CameraCachePrivate.POV.Location"), location.Bytes(), vector_size());
  *member<float>(manager, u"CameraCachePrivate.POV.FOV") = 90.0f;
  return Player{p.pawn, p.controller, p.local_player, manager};
}

UObject* CameraHost::view_target(UObject* manager) { return *member<UObject*>(manager, u"ViewTarget.Target"); }
UObject* CameraHost::pending_view_target(UObject* manager) {
  return *member<UObject*>(manager, u"PendingViewTarget.Target");
}
// A pending target gets a countdown of 3600 s, which ordinary test ticks do not use up: at 0.016 s
// each it would take 225000 of them.
void CameraHost::set_view_targets(UObject* manager, UObject* target, UObject* pending) {
  *member<UObject*>(manager, u"ViewTarget.Target") = target;
  *member<UObject*>(manager, u"PendingViewTarget.Target") = pending;
  *member<float>(manager, u"HostBlendRemaining") = pending != nullptr ? 3600.0f : 0.0f;
}
void CameraHost::set_pov_fov(UObject* manager, float fov) {
  *member<float>(manager, u"CameraCachePrivate.POV.FOV") = fov;
}

FVector CameraHost::rig_location(UObject* rig) {
  FVector v;
  std::memcpy(v.Bytes(), member<uint8>(rig, u"BraskCameraLocation"), vector_size());
  return v;
}
// Returns the rotator's three components in memory order, so X is pitch, Y is yaw and Z is roll.
// The rig must have the rotation property.
FVector CameraHost::rig_rotation(UObject* rig) {
  FVector v;
  std::memcpy(v.Bytes(), member<uint8>(rig, u"BraskCameraRotation"), vector_size());
  return v;
}
// Reads 4 bytes as a float, so it gives a meaningful value only for rigs whose property is a
// float.
float CameraHost::rig_fov(UObject* rig) { return *member<float>(rig, u"BraskCameraFOV"); }

int CameraHost::streaming_sources(AActor* pawn) const {
  int n = 0;
  for (UActorComponent* c : pawn->ActorState.Components) {
    // Counts exact class matches, not subclasses, and skips components flagged as garbage that are
    // still in the pawn's list.
    if (c->GetClassPrivate() == streaming_source_class && !c->HasAnyFlags(RF_MirroredGarbage)) ++n;
  }
  return n;
}

}  // namespace Brask::Testing
