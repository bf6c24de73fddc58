// Player-context groups whose first writer is the server session's appliers.
#pragma once

#include <array>
#include <cstdint>
#include <limits>

#include "native/core/stored_packet.h"
#include "native/engine/object_validity.h"
#include "native/engine/revised_text.h"
#include "platform/ue4ss/core_types.h"

namespace Brask {

inline constexpr std::uint64_t kAllBits64 = std::numeric_limits<std::uint64_t>::max();

// Whether a snapshot sequence is newer than the last applied one (below 0:
// none yet). Sequences wrap at 2^32: a positive signed difference is newer,
// so a player passing the wrap is not frozen.
constexpr bool snapshot_sequence_newer(std::uint32_t sequence, double last) {
  if (!(last >= 0.0) || last >= 4294967296.0) return true;
  return static_cast<std::int32_t>(sequence - static_cast<std::uint32_t>(last)) > 0;
}

// Server packets handled under the context's selection, and that count (plus
// one) when the tick last found the context with nothing to present; 0 = not
// known to be quiet. What the tick presents changes only under such a packet.
struct SessionTouchGroup {
  std::uint32_t packets = 0;
  std::uint32_t quiet_at = 0;
};

struct MovementGroup {
  std::uint8_t velocitySpikeRejected = 0;
  double receiveIntervalMs = 0;
  double speed = 0;
  std::array<double, 3> lastGoodAnimVelocity{};
  double correctionDistance = 0;
  double extrapolationMs = 0;
  double interpolationAlpha = 0;
  std::uint8_t remoteMovementState = 1;
  double pitch = 0, yaw = 0, roll = 0;
  std::uint8_t reportsMove = 0, reportsStop = 0, sampleValid = 0;
  double remoteSequence = -1.0;
  double snapshotAgeMs = 0;
  double remoteSpeed = 0;
  std::array<double, 3> remoteVelocity{};
  double sanitizedAnimSpeed = 0;
  std::array<double, 3> sanitizedAnimVelocity{};
  std::uint8_t actorWriteAudit = 0, rotationWriteAudit = 0, velocityWriteAudit = 0;
  double markerWriteMaxMs = 0, animationWriteMaxMs = 0, collisionWriteMaxMs = 0;
  double componentWriteMaxMs = 0, actorWriteMaxMs = 0;
  std::uint64_t lastRestFrame = kAllBits64;
  std::uint64_t lastMotionFrame = kAllBits64;
  std::uint64_t animFeedMark = kAllBits64;
};
struct ActionPresentationGroup {
  std::uint8_t actionType = 0, phase = 0;
  std::uint8_t hitReactionKind = 0, hitDirection = 0, hitSurface = 0;
  // Whether `scripted_animation.packet` holds a play request (a revision and
  // the play flag), kept by every writer of the packet: in this line, which
  // each tick reads, so a player with none never reads the packet's lines.
  std::uint8_t scriptedPlayStored = 0;
  std::uint32_t actionEventWatermark = 0;
  std::uint32_t visualEventId = 0, durationMs = 0, montageId = 0;
  std::uint8_t visualPending = 0, visualActive = 0, visualReverse = 0;
  std::uint8_t visualLayeredWithLocomotion = 0, recoveryToLocomotion = 0;
  std::uint8_t weaponKind = 0;
  std::uint16_t flags = 0;
  std::uint8_t finished = 0;  // the end-phase marker: the action has been ended
};
struct AppearanceGroup {
  std::uint8_t dirty = 0, remoteKnown = 0;
  std::uint32_t resolveAttempts = 0, resolveFailures = 0, remoteSequence = 0;
  RevisedText stage;
  std::uint8_t appliedCatalogIndex = 255, appliedBodyCatalogIndex = 255, appliedHeadCatalogIndex = 255;
  std::uint8_t remoteArmorCatalogIndex = 255;
  RC::StringType assetPath;
  std::uint32_t materialOverrideArrayFound = 0, materialOverrideClearSucceeded = 0;
  std::uint32_t materialOverridesBeforeClear = 0, materialOverridesCleared = 0;
};
struct RangedStateRecordsGroup {
  std::array<RangedStateImage, 6> packets;
  std::array<double, 6> receivedMs{};
};
struct SnapshotArrivalGroup {
  double firstSnapshotReceivedMs = 0;
  RC::StringType status;
};
struct HitDisplacementGroup {
  std::uint8_t remoteHeadCatalogIndex = 0;
  std::uint32_t hitDisplacementEventId = 0;
  std::uint32_t hitDisplacementDurationMs = 0;
  double hitDisplacementLockedYaw = 0;
  double hitDisplacementProgress = 0;
  double hitDisplacementRequestedDistance = 0;
  std::uint8_t hitDisplacementActive = 0;
  std::uint8_t hitDisplacementWaitingForSnapshot = 0;
  std::uint32_t hitDisplacementStarts = 0;
  std::uint8_t hitReactAssetPreloadAttempted = 0;
  std::uint8_t hitReactAssetPreloaded = 0;
  std::uint32_t attackerId = 0;
};
struct LifeGroup {
  std::uint32_t actionEventWatermark = 0;
  std::uint8_t lifeAssetsReady = 0;
  std::uint64_t lifeReviveAtServerTimeMs = 0;
  std::uint8_t lifeState = 0;
  std::uint32_t lifeStateRevision = 0;
  std::uint64_t lifeStateServerTimeMs = 0;
  std::uint8_t lifeVisualDirty = 0, lifeVisualMode = 0;
};
struct LifecycleGroup {
  double lifecycleReceivedMs = 0;
};
struct SpellStateGroup {
  std::uint32_t equippedRuneId = 0;
  std::uint16_t readiedSpellId = 0;
  StateSyncImage stateSync;
};
struct MutableGroup {
  std::uint32_t mutableGeneration = 0;
  std::uint8_t mutableReadyCatalogIndex = 255, mutableRequestedCatalogIndex = 255;
};
struct ProgressionGroup {
  double stationarySinceMs = 0;
  std::uint32_t level = 0, experience = 0, learningPoints = 0;
};
struct RangedPresentationGroup {
  std::array<RangedStateImage, 2> packets;
  std::uint8_t drawn = 0;
  std::uint8_t weaponKind = 0;  // 7 bow, 8 crossbow
  std::uint8_t active = 0;  // a hand state is known (set by the first ranged hand edge)
  std::uint8_t nockState = 255;
  std::uint8_t arrowNocked = 0;
};
// One arrow or bolt of a remote player, filled by the projectile applier and
// shown by combat sync; a slot is free while active is false. Times are
// monotonic ms; a fresh slot is all zero but weapon kind 7.
struct RangedShotRecord {
  std::uint32_t projectile_id = 0;
  std::uint32_t player_id = 0;  // the shooter
  std::uint32_t action_id = 0;
  std::uint32_t shot_id = 0;
  std::uint32_t sequence = 0;  // the last applied update
  std::uint8_t weapon_kind = 7;
  RC::Unreal::UObject* visual_actor = nullptr;
  WeakObjectHandle visual_handle = 0;
  RC::Unreal::UObject* mesh_component = nullptr;
  RC::Unreal::UObject* trail_component = nullptr;
  double update_ms = 0;
  double presentation_ms = 0;
  double next_spawn_attempt_ms = 0;  // 0 = none due
  double land_ms = 0;                // 0 = no landing time
  double expire_ms = 0;
  double clear_ms = 0;  // 0 until the shot ends
  double handoff_start_ms = 0;
  std::array<float, 3> origin{};            // current: the position reported at update_ms
  std::array<float, 3> launch_origin{};     // spawn position, start of the hand-off
  std::array<float, 3> launch_direction{};  // spawn velocity
  std::array<float, 3> hand_position{};
  std::array<float, 3> velocity{};  // units per second
  std::array<double, 3> placed_position{};  // where the visual was last moved; valid while placed
  bool placed = false;
  float gravity = 0;
  bool active = false;
  bool visual_pending = false;
  bool landed = false;
  bool handoff_timed = false;
  bool handoff_positioned = false;
  bool blending = false;
  bool handed_off = false;
  bool actor_missing_at_end = false;
  bool ended = false;
};
struct RangedClearGroup {
  // The bow's component and the ranged visual actor are read every tick:
  // first, before the stored record.
  RC::Unreal::UObject* bowComponent = nullptr;
  RC::Unreal::UObject* crossbowComponent = nullptr;
  RC::Unreal::UObject* rangedVisualActor = nullptr;
  RangedSyncImage rangedSync;
  std::uint32_t projectileState = 0;
  // The clear tombstone of the last authoritative clear: later ranged states of
  // the player pass only with a later server time, or the same time and a newer
  // action id. A server time of 0 means none.
  std::uint64_t clearServerTimeMs = 0;
  std::uint32_t clearActionId = 0;
  std::uint32_t tombstoneRejects = 0;
};
struct NetTimingGroup {
  double receiveIntervalEmaMs = 0, receiveJitterEmaMs = 0;
  double renderDelayMs = 55.0, targetRenderDelayMs = 55.0;
};
struct ResolvedCatalogGroup {
  std::uint8_t resolvedCatalogIndex = 255, resolvedBodyCatalogIndex = 255, resolvedHeadCatalogIndex = 255;
};
struct ScriptedAnimationGroup {
  ScriptedAnimationImage packet;
  float playRate = 1.0F;
  std::int32_t blendSpaceInitialized = -1;  // reported as true only when 1
};
struct MovementSample {
  double receive_ms = 0, sample_ms = 0;
  std::array<double, 3> position{};
  double pitch = 0, yaw = 0, roll = 0;
  std::array<double, 3> velocity{};
  double speed = 0;
  std::uint8_t state_code = 1;
  std::uint8_t gait_class = 0;
  std::uint16_t flags = 0;
};
// head = the oldest sample.
struct MovementSamplesGroup {
  static constexpr std::uint32_t kCapacity = 32;
  std::array<MovementSample, kCapacity> samples{};
  std::uint32_t count = 0;
  std::uint32_t head = 0;
  // Set when the intake filled the ring from empty with receive times that never
  // went back, so the oldest sample bounds every other.
  std::uint8_t receiveOrdered = 0;
  // The same for the sample times: then the placement may look for its pair
  // from the newest end.
  std::uint8_t sampleOrdered = 0;
};
struct ServerTimelineGroup {
  std::uint8_t remoteSnapshotSeen = 0, serverTimelineInitialized = 0;
  std::uint64_t lastRemoteTick = 0;
  double serverTimelineOffsetMs = 0, lastSampleMs = 0;
  std::uint32_t serverTimelineRebases = 0, serverTimelineResets = 0;
};
// The packets first and the presence packet before the cast states: with the
// group where the context puts it, a pass reads the presence fields in one line
// and the current cast's ids, spell and phase in the next, not across three.
struct SpellPresentationGroup {
  EquipmentPresenceImage equipmentPresence;
  std::array<SpellCastStateImage, 2> castStates;
  std::uint32_t lastCastId = 0;
  double lastCastMs = 0;
  std::uint32_t lastRetiredCastId = 0;
  double castStateReceivedMs = 0;
};
// One server spell projectile; projectile_id 0 = free slot. The empty record
// is all zeros except level 1 and radius 24; resetting overwrites with it.
// Times are monotonic ms.
struct SpellProjectileRecord {
  std::uint32_t projectile_id = 0;
  std::uint32_t owner_player_id = 0;
  std::uint32_t cast_id = 0;
  std::uint32_t snapshot_sequence = 0;  // highest applied; 0 at spawn
  std::uint16_t spell_id = 0;
  std::uint8_t level = 1;
  RC::Unreal::UObject* fallback_actor = nullptr;  // sphere of the fallback visual
  WeakObjectHandle fallback_handle = 0;
  RC::Unreal::UObject* effect_component = nullptr;  // Niagara visual
  WeakObjectHandle effect_handle = 0;
  double base_time_ms = 0;  // spawn, last applied snapshot, or impact
  double visual_due_ms = 0;  // 0 = at once
  double expiry_ms = 0;
  double visual_spawned_ms = 0;  // 0 = never
  double last_visual_move_ms = 0;
  double impact_ms = 0;
  std::array<float, 3> spawn_position{};
  std::array<float, 3> spawn_velocity{};  // units per second
  std::array<float, 3> impact_position{};
  std::array<float, 3> base_position{};
  std::array<float, 3> base_velocity{};
  std::array<float, 3> visual_start_position{};
  float radius = 24.0F;
  std::uint32_t visual_move_count = 0;
  std::uint8_t active = 0;
  std::uint8_t visual_pending = 0;
  std::uint8_t impacted = 0;
  std::uint8_t impact_flight_pending = 0;  // impact before any visual: fly spawn to impact
  std::uint8_t despawned = 0;
  std::uint8_t owner_visual_suppressed = 0;  // local owner: the game's own actor is shown
  std::uint8_t hand_blend_pending = 0;
  std::uint8_t invalidation_logged = 0;
  std::uint8_t world_impact_sent = 0;
};
struct TimingSamplesGroup {
  std::uint32_t timingOutliers = 0, timingSamples = 0;
};
struct KnockdownGroup {
  std::uint8_t transientKnockdown = 0, transientKnockdownDirection = 0;
  std::uint64_t transientKnockdownEventKey = 0;
  std::uint8_t transientKnockdownPhase = 0;
  std::uint8_t twoHandAttackPreloadAttempted = 0, twoHandAttackPreloaded = 0;
};

}  // namespace Brask
