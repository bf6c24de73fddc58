// Player-context groups whose first writer is the remote avatars.
#pragma once

#include <array>
#include <cstdint>

#include "native/avatars/action_records.h"
#include "native/engine/object_validity.h"
#include "native/engine/revised_text.h"
#include "platform/ue4ss/core_types.h"

namespace Brask {

struct AnimFeedGroup {
  double lastFeedMs = 0;
  double feedIntervalMs = 0;
  RC::Unreal::UObject* boundAnimInstance = nullptr;
  double bindingWatchdogMs = 0;
  double bindingLastChangeMs = 0;
  std::uint8_t animationPassRequested = 0;
};
struct LocomotionBlendGroup {
  float walkRunAxis = 120.0F;
  std::int32_t activeMode = -1;
  std::int32_t pendingMode = -1;
  double smoothedSpeed = 0;
  RC::Unreal::UObject* blendSpace = nullptr;
  std::uint8_t blendSpaceLoadAttempted = 0;
  double stride = 0;
  std::uint8_t remoteBodyCatalogIndex = 0;
};
struct BowStringGroup {
  float pullOffset = -16.5F;
  RC::Unreal::UObject* bowAnimInstance = nullptr;
};
struct ActionAssetsGroup {
  double lastAssetPreloadMs = 0;
  std::uint8_t assetPreloadAttempted = 0;
  std::uint32_t assetPreloadAttempts = 0;
  std::uint8_t assetsPreloaded = 0;
  std::uint8_t combatLocomotionLatched = 0;
  std::uint8_t directionalHitAssetsReady = 0;
  std::uint8_t directionalHitPreloadStep = 0;
  std::uint8_t dodgeAssetsPreloadAttempted = 0;
  std::uint8_t dodgeAssetsPreloaded = 0;
  std::uint32_t dodgeEndsReceived = 0;
  std::uint32_t dodgeStartsReceived = 0;
  std::uint32_t dodgeVisualStarts = 0;
};
struct PresentationGroup {
  std::uint8_t presentationConfirmed = 0;
  std::uint32_t presentationFrames = 0;
  std::uint8_t presentationPhase = 0;
  std::uint32_t renderRefreshAttempts = 0;
  std::uint8_t renderRefreshDone = 0;
  std::uint32_t renderRefreshFailures = 0;
  RC::StringType renderRefreshStage;
};
struct WorkPropGroup {
  RC::Unreal::UObject* workPropActor = nullptr;
  WeakObjectHandle workPropHandle = 0;
  RC::StringType workPropStatus;
};
struct LocomotionStepsGroup {
  std::uint8_t active = 0;
  std::uint32_t completedSteps = 0;
  double remoteDirection = 0;
  std::uint64_t phaseStartHighMs = 0;
  std::uint8_t support = 1;
};
struct GroundOverlayGroup {
  RC::Unreal::UObject* overlayInstance = nullptr;
  std::uint8_t overlayBound = 0;
};
struct LocomotionBindingWatchGroup {
  double lastBindingCheckMs = 0;
  std::uint8_t bindingState = 2;
};
struct RemoteMarkerGroup {
  RC::Unreal::UObject* remoteMarker = nullptr;
  WeakObjectHandle remoteMarkerHandle = 0;
  std::uint32_t materialOverrideApplied = 0;
  std::uint32_t materialOverrideFailures = 0;
};
struct MeleeOverlayGroup {
  std::uint32_t meleeDomainActionCancels = 0;
  std::uint32_t meleeDomainTransitionCancels = 0;
  std::uint32_t meleeOverlayActionId = 0;
  std::uint32_t meleeOverlayFailures = 0;
  std::uint32_t meleeOverlayRebinds = 0;
  std::uint8_t meleeOverlaySequenceIndex = 255;
  std::uint32_t meleeOverlayStarts = 0;
};
struct MeshYawGroup {
  double derivedWorldHeading = 0;
  std::uint8_t baseCaptured = 0;
  double baseYaw = 0;
  std::uint8_t applied = 0;
};
struct NameplateGroup {
  std::uint8_t nameplateApplied = 0;
  double nameplateDistance = 0;
  RC::StringType nameplateText;
  double nameplateViewDot = -1.0;
  std::uint8_t nameplateVisible = 0;
  std::uint8_t nameplateWidgetValid = 0;
  std::uint8_t nameplateState = 2;
  RC::Unreal::UObject* nameplateWidget = nullptr;
};
struct ProxyGroup {
  RC::Unreal::AActor* remoteProxy = nullptr;
  WeakObjectHandle remoteProxyHandle = 0;
  RC::StringType remoteProxyClass;
  std::uint8_t visualReady = 0;
};
struct LocomotionChainGroup {
  double animationSpeed = 0;
  double heading = 0;
  double acceleration = 0;
  double yawRate = 0;
  std::array<double, 3> prediction100{};
  std::array<double, 3> prediction200{};
  std::array<double, 3> prediction300{};
};
struct AnimationPassGroup {
  std::array<double, 3> hitAnchorStart{};
  std::array<double, 3> hitAnchorEnd{};
  std::array<std::uint8_t, 9> states{2, 2, 2, 2, 2, 2, 2, 2, 2};
  std::array<std::uint8_t, 2> indexes{255, 255};
  std::array<std::int32_t, 2> pendingIds{-2, -2};
  std::int32_t lastId = -1;
  std::uint32_t passes = 0;
  std::uint64_t lastPassTick = 0;
  double watchdogMs = 0;
};
// The draw/sheath transition is `remote_items.transition` only.
struct WeaponVisualsGroup {
  // The preload's completion sits in the actor's line, which the weapon step
  // reads every tick: the preload's own check then finds it there.
  std::uint8_t weaponAttachedInHand = 0;
  std::uint32_t weaponBoundMutableGeneration = 0;
  std::uint32_t weaponComponentRecoveries = 0;
  std::uint32_t weaponMeshRepairs = 0;
  std::uint8_t weaponVisualPrepared = 0;
  double weaponPreloadLastMs = 0;
  std::uint32_t weaponPreloadPasses = 0;
  std::uint8_t weaponPreloadStep = 0;
  std::uint32_t weaponReattachments = 0;
  std::uint32_t weaponSoundFailures = 0;
  std::uint32_t weaponSoundsPlayed = 0;
  std::uint32_t weaponVisibilityRepairs = 0;
  std::uint8_t weaponVisible = 0;
  std::uint8_t weaponPreloadComplete = 0;
  std::uint8_t withinSyncDistance = 1;
  RC::Unreal::UObject* weaponActor = nullptr;
  WeakObjectHandle weaponHandle = 0;
};

// What the movement intake keeps beside the fields the context names elsewhere.
struct PreviousMovementSample {
  std::uint8_t valid = 0;
  double receive_ms = 0, sample_ms = 0;
  std::array<double, 3> position{};
  double pitch = 0, yaw = 0, roll = 0;
};
struct ChainPosition {
  double t = 0, x = 0, y = 0, z = 0, yaw = 0;
};
struct MovementIntakeGroup {
  // What a tick reads for every player between snapshots (the placement, the
  // animation pass, the feed gate, the action machine) comes first, 176 bytes
  // together: the rest is written and read only when a snapshot arrives.
  std::uint16_t flags = 0;
  std::uint8_t action = 0, climbType = 0;
  std::uint8_t gaitClass = 0;
  std::uint8_t receiveValid = 0;
  std::uint8_t velocityDerived = 0;
  std::uint8_t awaitingFreshSnapshot = 0;
  double receiveMs = 0;
  double heldSpeed = 0;
  double lastMotionMs = 0;
  double chainForward = 0, chainRight = 0;
  std::array<double, 3> position{};
  PreviousMovementSample previous;
  RC::StringType gait = STR("Idle");
  double remoteTick = 0;
  double currentSampleMs = 0;
  std::array<double, 3> heldVelocity{};
  std::uint64_t heldTick = 0;
  std::uint8_t heldTickValid = 0;
  std::uint8_t spike = 0;
  double velocityMagnitude = 0, speedDifference = 0;
  double derivedDistance = 0, derivedSpeed = 0, historyAgeMs = 0;
  std::uint64_t receiveTick = 0, receiveFrame = 0;
  // Locomotion chain carried to the next call.
  double chainTimeMs = 0;
  std::uint8_t chainTimeValid = 0;
  std::array<double, 3> chainVelocity{}, chainAcceleration{};
  double chainYaw = 0, chainPreviousYaw = 0;
  double chainSpeedFraction = 0;
  std::array<double, 2> chainHeading{};
  std::uint8_t chainSpike = 0, chainMoving = 0, chainGait = 0;
  std::array<double, 3> predictionYaw{};
  std::array<ChainPosition, 8> recent{};
  std::uint32_t recentHead = 0, recentCount = 0;
  // Unused: the group keeps the size it had before its fields were regrouped,
  // so the groups after it keep their cache lines.
  std::array<std::uint8_t, 16> spare{};
};
static_assert(sizeof(MovementIntakeGroup) == 768);

// One remote player's walk through the shared melee preload.
// Completion, stage, passes and stage time are `weapon_visuals`' weaponPreload*.
struct MeleePreloadState {
  double next_due_ms = 0;
  RC::Unreal::UObject* one_hand_sword_mesh = nullptr;
  RC::Unreal::UObject* two_hand_sword_mesh = nullptr;
  std::uint8_t held_weapon_mesh_seeded = 0;
  RC::StringType equipment_presentation_status;
};

// The running knock-back slide of a remote player as the placement applies it;
// its length is `hit_displacement.hitDisplacementDurationMs`.
struct HitSlideGroup {
  std::uint64_t start = 0, deadline = 0;
  std::array<double, 3> start_position{}, target_position{};
  std::uint32_t apply_count = 0;
  std::uint32_t remoteHitDisplacementCompletions = 0;
  std::uint32_t remoteHitDisplacementSnapshotCatches = 0;
};

// The proxy's placement, render and nameplate bookkeeping not named elsewhere.
// What each tick's placement reads comes first; what changes only on a rank,
// a respawn or a render refresh is at the end, so a tick touches fewer lines.
struct RemoteProxyState {
  std::uint8_t collision_configured = 0, collision_enabled = 0, collision_properties_written = 0;
  // The placement's flags, in the same word (a tick reads them all).
  std::uint8_t last_target_valid = 0;
  std::uint8_t smoothing_initialized = 0;
  std::uint8_t snapped = 0;
  std::uint8_t set_location_result = 0, mesh_yaw_result = 0;
  // The proxy whose actor tick the plain show turned off (0 = none yet).
  WeakObjectHandle reveal_tick_off = 0;
  // The proxy's character mesh as last found (find_character_mesh_component).
  struct CharacterMesh {
    RC::Unreal::AActor* proxy = nullptr;
    WeakObjectHandle proxy_handle = 0;
    RC::Unreal::UObject* mesh = nullptr;
    WeakObjectHandle mesh_handle = 0;
    RC::Unreal::FName name;
  } character_mesh;
  double sync_distance_last = 0;
  std::array<double, 3> last_target{};
  double target_step = 0;
  std::uint64_t smoothing_last_tick = 0;
  double smoothing_last_ms = 0;
  std::array<double, 3> smoothed_location{};
  double smoothed_pitch = 0, smoothed_yaw = 0, smoothed_roll = 0;
  double peak_set_location_ms = 0, peak_mesh_yaw_ms = 0;
  double last_placement_ms = 0;
  RC::Unreal::UObject* proxy_mesh = nullptr;
  double mesh_base_pitch = 0, mesh_base_roll = 0;
  double mesh_yaw_last_applied = 0, mesh_yaw_last_attempt_ms = 0;
  std::array<double, 3> placed_rotation{};
  std::array<double, 3> actual_location{};
  double actual_step = 0, placement_error = 0;
  std::array<double, 3> motion_sample_location{};
  double motion_sample_ms = 0;
  std::uint8_t actual_location_valid = 0;
  std::uint8_t motion_sample_valid = 0;
  std::uint8_t locomotion_moving = 0;
  double locomotion_speed = 0;
  std::uint64_t hit_reaction_hold_tick = 0;
  // Nameplate: its widget component, pacing and the text last published (the
  // first three read each tick, the rest on a registration).
  RC::Unreal::UObject* nameplate_component = nullptr;
  double nameplate_next_attempt_ms = 0;
  RevisedText nameplate_stage{STR("idle")};
  std::uint8_t nameplate_registration_pending = 0;
  WeakObjectHandle nameplate_widget_handle = 0, nameplate_text_block_handle = 0;
  std::uint64_t nameplate_pending_since_tick = 0;
  double peak_collision_config_ms = 0;  // this and the spawn counts move only on a set-up or spawn
  std::uint32_t spawn_attempts = 0, spawn_failures = 0;
  // The nearest-players rank this player was last placed in (0 = never).
  std::uint64_t live_generation = 0;
  std::uint64_t invalidation_trace_tick = 0;
  RC::StringType invalidation_trace_reason;
  // Presentations that must be rebuilt on the next proxy.
  std::uint8_t rune_rebuild_pending = 0, ranged_rebuild_pending = 0;
  std::uint8_t render_visible = 0, render_stage_code = 0;
  std::uint64_t render_refresh_tick = 0;
  std::uint32_t render_refresh_count = 0;
  RC::StringType render_status = STR("idle");
  double ground_probe_next_ms = 0;
  double ground_z = 0;
  std::uint8_t ground_z_held = 0;
};

}  // namespace Brask
