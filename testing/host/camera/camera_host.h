// Host content for the camera rig's tests: a player controller with its
// camera manager (view target, pending view target, the cached point of view,
// blends that finish as the engine ticks), the mod's camera actor class in
// its variants, and the engine's world-partition streaming-source component.
#pragma once

#include "testing/host/host_builder.h"

namespace Brask::Testing {

struct CameraHost {
  enum class RigVariant {
    Contract,         // Vector, Rotator and a 4-byte float FOV
    DoubleFov,        // "BraskCameraFOV" is an 8-byte double
    MissingRotation,  // no "BraskCameraRotation"
    Absent,           // no camera content at all
  };
  struct Options {
    RigVariant rig = RigVariant::Contract;
    bool registry_only = false;             // the rig class loads only through the asset registry
    bool streaming_enabled_by_default = true;  // the streaming source's default object
  };

  // Call after StandIn::Reset() and before any player is spawned: it adds the
  // camera members to the canned game's PlayerController.
  explicit CameraHost(CannedGame& game) : CameraHost(game, Options{}) {}
  CameraHost(CannedGame& game, Options options);

  // The canned player, with a camera manager whose view target is the pawn and
  // whose point of view is the pawn's location with a field of view of 90.
  struct Player {
    AActor* pawn;
    AActor* controller;
    UObject* local_player;
    AActor* manager;
  };
  Player spawn_player(const FVector& at = FVector());

  static UObject* view_target(UObject* manager);
  static UObject* pending_view_target(UObject* manager);
  // Sets both targets directly, as another script's camera would.
  static void set_view_targets(UObject* manager, UObject* target, UObject* pending);
  static void set_pov_fov(UObject* manager, float fov);
  // The rig actor's values as the Blueprint would apply them.
  static FVector rig_location(UObject* rig);
  static FVector rig_rotation(UObject* rig);
  static float rig_fov(UObject* rig);
  // Components of the streaming-source class the pawn holds.
  int streaming_sources(AActor* pawn) const;

  CannedGame& game;
  UClass* camera_manager_class;
  UClass* rig_class = nullptr;  // null until loaded when registry_only
  UClass* streaming_source_class;
  // When set, "SetViewTargetWithBlend" returns without changing anything,
  // as when the engine refuses the target.
  static inline bool ignore_view_target_calls = false;
};

inline constexpr const char16_t* kHostRigClassPath = u"/Game/Brask/Camera/BP_BraskCameraRig.BP_BraskCameraRig_C";

}  // namespace Brask::Testing
