// Player-context groups whose first writer is the identity visuals.
#pragma once

#include <array>
#include <cstdint>

#include "native/engine/object_validity.h"
#include "platform/ue4ss/core_types.h"

namespace Brask {

struct AppearanceSlotRecord {
  std::array<double, 16> values{};
  std::array<std::uint32_t, 6> ids{};
  std::array<std::uint16_t, 2> revisions{};
  std::array<std::uint8_t, 13> flags{};
  std::array<RC::StringType, 17> texts;
};

struct AppearanceSlotsGroup {
  std::array<AppearanceSlotRecord, 25> slots;
};

struct IdentityHeadGroup {
  std::uint8_t head_catalog_index = 255;
  RC::Unreal::UObject* head_component = nullptr;
  WeakObjectHandle head_handle = 0;
  RC::StringType status;
};

// What the remote skin and body/head appliers keep per remote player.
struct RemoteIdentityGroup {
  std::uint32_t lastSkinSequence = 0;
  std::uint8_t skinKnown = 0;
  std::uint8_t skinIndex = 0;
  std::uint8_t appliedSkinIndex = 255;
  std::uint32_t lastBodyHeadSequence = 0;
  std::uint8_t remoteBodyCatalogIndex = 0;
  RC::Unreal::UObject* armorAsset = nullptr;
  double nextAssetResolveMs = 0;
  double lastApplyMs = 0;
  std::uint8_t bodyOrHeadChangePending = 0;  // set by the appliers, cleared by the appearance rebuild
  std::uint8_t spellMeshChanged = 0;
  RC::StringType spellMeshStatus;
  std::uint8_t rangedMeshChanged = 0;
  RC::StringType rangedMeshStatus;
};

// Resets one customization visual record, keeping its first 8-byte field.
void reset_customization_visual_record(AppearanceSlotRecord& record);

}  // namespace Brask
