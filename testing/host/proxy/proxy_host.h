// Host-game content for the remote proxy's tests: on the canned game's
// Character, the properties the proxy setup writes (tick bit-fields, activation,
// rendering and collision flags, the capsule size), the camera components
// "FollowCamera" and "CameraBoom", and the prebaked body mesh "Prebaked_NH"
// with "SetSkeletalMeshAsset". Everything written can be read back.
#pragma once

#include <string>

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
  // The shared melee set: every montage and sequence the preloader loads (with
  // "SequenceLength" `seconds`), the two sword static meshes, the eight FMOD
  // events and the blood splash system, each loadable by its soft path.
  static void add_melee_assets(CannedGame& game, float seconds = 1.5f);
  // "/Script/UMG.WidgetComponent" (WidgetClass, Space, bDrawAtDesiredSize,
  // bReceiveHardwareInput, LayerZOrder, Widget, render flags; "InitWidget" makes
  // the widget, "GetUserWidgetObject" returns it) and the display-name widget
  // class "W_DisplayName_DravikFont_C" with its "Text_CharacterName" text block
  // ("SetText", "Text", "Visibility"), loadable by its soft path.
  static UClass* add_nameplate_content(CannedGame& game);
  // The text a text block holds.
  static std::u16string text_of(UObject* text_block);
  // One object of the class at an object path, registered as a loadable asset.
  static UObject* add_asset(UClass* cls, const char16_t* object_path);
};

}  // namespace Brask::Testing
