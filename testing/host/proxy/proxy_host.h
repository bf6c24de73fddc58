// Host-game content for the remote proxy's tests: on the canned game's
// Character, the properties the proxy setup writes (tick bit-fields, activation,
// rendering and collision flags, the capsule size), the camera components
// "FollowCamera" and "CameraBoom", and the prebaked body mesh "Prebaked_NH"
// with "SetSkeletalMeshAsset". Everything written can be read back.
#pragma once

#include "testing/host/host_builder.h"

namespace Brask::Testing {

struct ProxyHostOptions {
  bool mesh_asset = true;            // "/Game/.../Prebaked_NH.Prebaked_NH" exists
  bool mesh_asset_properties = true;  // "SkinnedAsset" and "SkeletalMesh" on the mesh component
};

struct ProxyHost {
  // Call before any Character is spawned. Returns the prebaked mesh (or null).
  static UObject* add(CannedGame& game, const ProxyHostOptions& options = {});
  // The mesh asset a component holds through "SkinnedAsset".
  static UObject* skinned_asset(UObject* mesh_component);
  static bool tick_enabled_by_call(UObject* component);
};

}  // namespace Brask::Testing
