// Player-context groups whose first writer is the identity visuals.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "native/core/lazy_array.h"
#include "native/engine/object_validity.h"
#include "native/identity/customization.h"
#include "platform/ue4ss/core_types.h"

namespace Brask {

// One identity generation record (the local body record and 25 per player
// context). Texts in order: class name, visual definition path, identity visual
// definition path, expected customizable object path, GTO path, prebaked mesh
// path, face, face read back, requested "Armor" and its read-back, requested
// "Clothes" and its read-back, head name, head option, last observed mesh
// path, result mesh path, status.
struct IdentityVisualRecord {
  static constexpr std::size_t kStatus = 16;
  RC::Unreal::UObject* generator = nullptr;
  RC::Unreal::UObject* instance = nullptr;
  RC::Unreal::UObject* visual_definition = nullptr;
  RC::Unreal::UObject* character_definition = nullptr;
  RC::Unreal::UObject* identity_visual_definition = nullptr;
  RC::Unreal::UObject* expected_customizable_object = nullptr;
  RC::Unreal::UObject* gto_asset = nullptr;
  RC::Unreal::UObject* identity_mesh = nullptr;
  RC::Unreal::UObject* result_mesh = nullptr;
  RC::Unreal::UObject* last_observed_mesh = nullptr;
  double generation_start_ms = 0, mesh_first_seen_ms = 0, mesh_last_seen_ms = 0;
  double settle_start_ms = 0, next_poll_ms = 0, retry_not_before_ms = 0;
  std::uint32_t reset_slots = 0, definition_slots = 0, polls = 0, unanswered_queries = 0;
  std::uint16_t stable_reads = 0, reads_since_update_end = 0;
  std::uint8_t skin_index = 255, body_index = 255, head_index = 255;
  std::uint8_t attempts = 0;
  std::uint8_t kind = 0;  // 0 idle, 1 generating, 2 ready, 3 failed
  std::uint8_t generation_requested = 0;
  std::array<std::uint8_t, 2> overlay_flags{};
  std::uint8_t named_head_preserved = 0, prebaked_overlay = 0, system_answered = 0;
  std::uint8_t update_seen_active = 0, settle_started = 0;
  std::array<RC::StringType, 17> texts = make_texts();

 private:
  static std::array<RC::StringType, 17> make_texts() {
    std::array<RC::StringType, 17> t;
    t[kStatus] = u"empty";
    return t;
  }
};
using AppearanceSlotRecord = IdentityVisualRecord;

// Made when a player's look is first built: a player only named never needs it.
struct AppearanceSlotsGroup {
  LazyArray<IdentityVisualRecord, 25> slots;
};

// One layered identity head component (the local one and one per player context).
struct IdentityHeadLayer {
  RC::Unreal::UObject* component = nullptr;
  WeakObjectHandle component_handle = 0;
  RC::Unreal::UObject* identity_mesh = nullptr;
  RC::Unreal::UObject* body = nullptr;
  RC::Unreal::UObject* body_mesh = nullptr;
  std::uint64_t masked_slots = 0;
  std::uint8_t head_index = 255;
  std::uint32_t generation = 0;
  double next_attempt_ms = 0;
  RC::StringType stage = u"not-created";
  // Last, after the fields a tick reads.
  SectionSet hidden_body_sections;
};
using IdentityHeadGroup = IdentityHeadLayer;

// Customizable object, GTO asset and baked mesh with their verified paths.
struct IdentityAssetSet {
  RC::Unreal::UObject* customizable_object = nullptr;
  RC::Unreal::UObject* gto_object = nullptr;
  RC::Unreal::UObject* baked_mesh = nullptr;
  RC::StringType customizable_object_path;
  RC::StringType gto_path;
  RC::StringType baked_mesh_path;
  std::optional<RC::StringType> gto_path_read_back;
  std::optional<RC::StringType> baked_mesh_path_read_back;
  RC::StringType status = u"empty";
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

  // Remote appearance and armor generation (the appearance's dirty flag, the
  // applied body and head indexes and the generation counter live in the
  // appearance and mutable groups).
  std::uint8_t requestedArmorIndex = 255;
  std::uint8_t appliedArmorIndex = 255;
  RC::Unreal::UObject* displayMesh = nullptr;
  std::uint64_t displayMeshKey = 0;
  RC::StringType displayMeshPath;
  double nextSystemQueryMs = 0;
  std::uint32_t systemQueryCount = 0;
  std::uint32_t failureCount = 0;
  RC::StringType remoteMutableStatus;
  double nextAppearanceAttemptMs = 0;
  std::uint32_t appearanceAttempts = 0;
  std::uint32_t overrideClearFailures = 0;
  std::uint8_t readyRecordIndex = 255;
  std::uint8_t generatingRecordIndex = 255;

  // Settling of the appearance (read by the ranged and spell presentations).
  std::uint8_t appearanceApplied = 0, appearanceBusy = 0, appearancePending = 0;
  std::uint32_t requestedRevision = 0, appliedRevision = 0, meshRevision = 0;

  // The ranged visuals wait while the hold lies ahead or the busy flag is set.
  double rangedHoldUntilMs = 0;  // 0 = none
  std::uint8_t rangedBusy = 0;

  // Re-binding after a proxy respawn or a mesh swap (its flag and hold are
  // read every tick, so they share the line of the fields above).
  std::uint8_t rebindPending = 0;
  double rebindHoldMs = 0;
  RC::StringType rebindStage;
  std::uint8_t rebindArmorIndex = 255;
  std::uint32_t rebindCount = 0;

  // The ranged hold's word and stage.
  std::uint32_t rangedHoldWord = 0;
  RC::StringType rangedHoldStage;

  // Armor presentation, printed by the armor trace.
  std::uint8_t meshAssetPresent = 0;
  std::uint32_t armorApplyAttempts = 0, armorApplyFailures = 0;

  // The identity applied to this player's proxy.
  std::uint8_t identityApplied = 0, identityPending = 0;
  std::array<double, 2> identityRetryMs{};
  RC::StringType identityStage;
  std::uint32_t appliedAppearanceValue = 0;
  RC::StringType appliedAppearanceName;
  std::array<std::uint8_t, 3> appliedCustomization{255, 255, 255};
  std::array<std::uint8_t, 2> appliedMarkers{255, 255};
  std::array<RC::Unreal::UObject*, 25> rootedCustomizationObjects{};  // released by the teardown
};

// Rebuilds a record from its defaults; the generator survives.
void reset_customization_visual_record(IdentityVisualRecord& record);

}  // namespace Brask
