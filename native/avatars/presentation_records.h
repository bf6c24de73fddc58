// Records of the remote avatars' presentation that live across ticks: the local
// player's knock-back, defeat and scripted animation, a remote player's torch
// fire, hand domain and scripted request, the interaction assets, the server
// monsters and their caches, and the work props of the smithing animation.
// Fields kept in an older context group under another name are listed in the
// folder README's mapping table, not repeated here.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "native/core/stored_packet.h"
#include "native/engine/object_validity.h"
#include "platform/ue4ss/core_types.h"

namespace Brask {

// A loaded asset: the object and, for montages, its path id (0 = not loaded).
struct AssetSlot {
  RC::Unreal::UObject* object = nullptr;
  std::uint32_t path_id = 0;
};

// A knock-back slide. The local player's is in the main object; a remote
// player's lives in the context's `hit_displacement` and `hit_slide` groups.
struct HitDisplacement {
  std::uint32_t attacker_id = 0;
  std::uint32_t event_id = 0;       // "hitDisplacementEventId"
  std::uint64_t start = 0;          // tick ms
  std::uint64_t duration = 0;       // "hitDisplacementDurationMs"
  std::uint64_t deadline = 0;       // start + duration + 750
  std::array<double, 3> start_position{};
  std::array<double, 3> target_position{};  // z = start z
  double yaw = 0;                   // "hitDisplacementLockedYaw"
  double progress = 0;              // "hitDisplacementProgress", 0..1
  double distance = 0;              // "hitDisplacementRequestedDistance"
  std::uint32_t apply_count = 0;    // "hitDisplacementApplyCount"
  std::uint8_t active = 0;          // "hitDisplacementActive"
  std::uint8_t waiting_for_snapshot = 0;  // remote only
};

// Counters beside the local slide.
struct LocalHitDisplacementCounters {
  std::uint32_t hitKnockbackAttempts = 0;
  std::uint32_t hitKnockbackApplied = 0;
  std::uint32_t hitKnockbackSuppressed = 0;
  double hitKnockbackDistance = 0;        // horizontal distance of the last completed slide
  double hitKnockbackWindowDistance = 0;  // the same
  std::uint64_t completion_tick = 0;
  std::uint32_t localHitDisplacementStarts = 0;
  std::uint32_t localHitDisplacementCompletions = 0;
  std::uint32_t localHitDisplacementBlockedFrames = 0;
};

// The release of the local knock-back montage's loop ("LoopEnd").
struct LocalKnockbackRelease {
  RC::Unreal::UObject* anim_instance = nullptr;
  RC::Unreal::UObject* montage = nullptr;
  WeakObjectHandle montage_handle = 0;
  RC::StringType montage_name;
  std::uint64_t release_time = 0;  // "knockbackReleaseTimeMs", tick ms
  std::uint64_t end_time = 0;      // "knockbackEndTimeMs"
  std::uint64_t retry_time = 0;
  std::uint8_t attempts = 0;       // "knockbackReleaseAttempts"
  std::uint8_t pending = 0;        // "knockbackReleasePending"
  std::uint32_t knockbackVisualStarts = 0;
  std::uint32_t knockbackSectionJumps = 0;
  std::uint32_t knockbackSectionJumpFailures = 0;
};

// The local player's defeated, downed and knockdown montages. The stage word is
// `avatars.life_visual_stage`; a remote player's life state is its `life` group.
struct LifeRootMotionOverride {
  RC::Unreal::UObject* anim_instance = nullptr;
  std::uint8_t saved_mode = 0;
  bool active = false;  // "lifeRootMotionOverrideActive"
};
struct LocalLifeVisual {
  std::uint8_t life_state = 0;  // "lifeState": 0 alive, else downed or dead
  std::uint8_t mode = 0;        // "lifeVisualMode": 0 none, 1 entry, 2 loop, 3 stand-up
  bool dirty = false;           // "lifeVisualDirty"
  bool active = false;          // "lifeVisualActive"
  bool assets_ready = false;    // "lifeAssetsReady"
  std::uint8_t last_loaded = 0; // 1 entry, 2 loop, 3 stand-up
  double preload_due_ms = 0;    // monotonic ms
  double retry_due_ms = 0;
  double watchdog_due_ms = 0;
  std::uint64_t mode_end = 0;   // tick ms; 0 = none
  std::uint32_t lifeVisualStarts = 0;
  std::uint32_t lifeVisualRebinds = 0;
  std::uint32_t lifeVisualWatchdogChecks = 0;
  std::uint32_t lifeVisualWatchdogRestarts = 0;
  bool loop_playing = false;    // "lifeVisualLoopPlaying"
  AssetSlot entry, loop, stand_up;
  std::array<AssetSlot, 4> directional_entries{};  // F, B, L, R
  RC::Unreal::UObject* bound_instance = nullptr;
  RC::Unreal::UObject* bound_montage = nullptr;
  LifeRootMotionOverride root_motion_override;
};

// A remote player's torch flame, attached to the shown torch.
struct TorchFireState {
  RC::Unreal::UObject* fire_actor = nullptr;
  WeakObjectHandle fire_handle = 0;
  RC::Unreal::UObject* fire_root = nullptr;
  WeakObjectHandle root_handle = 0;
  RC::Unreal::UObject* attach_parent = nullptr;
  bool attached = false;
  double spawn_retry_ms = 0;  // monotonic ms; 0 = at once
  RC::StringType status;
  bool active = false;
};

// What a remote player holds, as one word; the cancel counters live in
// `melee_overlay`.
struct RemoteHandDomainState {
  RC::StringType hand_domain;  // "empty", "fists", "melee", "ranged" or "magic"
};

// Type 63, 31 bytes: a scripted animation request as stored.
struct ScriptedAnimationRequest : ScriptedAnimationImage {
  static constexpr std::size_t kPlayerId = 7, kRevision = 11, kServerStartMs = 15, kFormat = 23,
                               kAnimationId = 25, kBlendOutMs = 27, kFlags = 29;
  static constexpr std::uint16_t kFlagPlay = 1, kFlagLoop = 2, kFlagValid = 4;
  std::uint32_t player_id() const { return u32(kPlayerId); }
  std::uint32_t revision() const { return u32(kRevision); }
  std::uint16_t animation_id() const { return u16(kAnimationId); }
  std::uint16_t blend_out_ms() const { return u16(kBlendOutMs); }
  std::uint16_t flags() const { return u16(kFlags); }
};
static_assert(ScriptedAnimationRequest::kFlags + 2 == ScriptedAnimationRequest::kLength);
static_assert(sizeof(ScriptedAnimationRequest) == ScriptedAnimationRequest::kLength);

// A stop that waits for the game thread or for its retry time.
struct ScriptedPendingStop {
  bool pending = false;
  float blend_out_s = 0;
  RC::StringType reason;
  std::uint64_t retry_tick = 0;
};

// The local pawn's scripted animation. The status word is
// `avatars.local_scripted_animation_stage`.
struct LocalScriptedAnimationState {
  ScriptedAnimationRequest request;
  std::uint64_t request_received = 0;  // tick ms
  std::uint32_t handled_revision = 0;
  std::uint64_t next_try = 0;
  std::uint64_t next_watch = 0;
  bool playing = false;
  std::uint32_t playing_revision = 0;
  RC::Unreal::UObject* anim_instance = nullptr;
  RC::Unreal::UObject* montage = nullptr;
  WeakObjectHandle montage_handle = 0;
  RC::StringType montage_name;
  std::uint64_t duration_ms = 0;  // 100..120000
  std::uint64_t play_start = 0;   // kept across replays
  std::uint64_t last_seen_playing = 0;
  std::uint64_t confirm_start = 0;
  std::uint8_t confirm_count = 0;
  std::uint32_t not_playing_count = 0;
  std::uint32_t replay_failures = 0;
  bool loop_replay = false;
  std::uint8_t watchdog_failures = 0;
  bool watchdog_disabled = false;
  ScriptedPendingStop pending_stop;
  std::uint8_t stop_attempts = 0;
  std::uint32_t failure_revision = 0;
  std::uint64_t failure_deadline = 0;
  std::uint32_t total_attempts = 0;
  std::uint8_t stage_attempts = 0;
  RC::StringType last_failed_stage;
  std::uint64_t work_prop_token = 0;  // 0 = none
  std::uint32_t requests_stored = 0;
  std::uint32_t montages_started = 0;
  std::uint32_t stops = 0;
  std::uint32_t deferrals = 0;
  std::uint32_t stop_failures = 0;
};

// A remote player's scripted request bookkeeping; the request itself is
// `scripted_animation.packet`.
struct RemoteScriptedAnimationState {
  std::uint64_t request_received = 0;       // tick ms
  std::uint64_t scripted_retry_at_tick = 0; // 0 = none
  std::uint8_t scripted_attempts = 0;
  std::uint32_t scripted_attempt_revision = 0;
  RC::StringType scripted_stage;
  std::uint32_t scripted_completed_revision = 0;
  std::uint32_t scripted_given_up_revision = 0;
  std::uint32_t requests_accepted = 0;
  std::uint32_t deferrals = 0;
  std::uint32_t withdrawals = 0;
  std::uint32_t visual_starts = 0;
};

// Interaction montages and props, one asset loaded per call. Slots 0..6 and
// 13..15 are montages (path id beside them), 7..12 props.
struct InteractionAssetCache {
  static constexpr std::uint8_t kSlots = 16;
  static constexpr std::uint8_t kNoSlot = 255;
  static constexpr std::uint8_t kPickaxeSlot = 7;  // then one fallback prop per visual kind 1..5
  std::array<AssetSlot, kSlots> slots{};
  std::uint8_t cursor = 0;  // 0..15
  double next_load_ms = 0;  // 0 = none
};

// Type 51, 81 bytes: a server monster's state as stored; an empty image has
// flags 3 (present, well-formed).
struct MonsterStatePacket : StoredPacket<51, 81> {
  static constexpr std::size_t kMonsterId = 7, kRevision = 15, kMonsterType = 27, kActionKind = 29,
                               kSecondState = 30, kFlags = 31, kActionSequence = 37, kPosition = 45,
                               kVelocity = 57, kYaw = 69, kHealth = 73, kMaxHealth = 77, kLastByte = 80;
  static constexpr std::uint16_t kFlagPresent = 1, kFlagDead = 16;
  MonsterStatePacket() { put_u8(kFlags, 3); }
  std::uint32_t revision() const { return u32(kRevision); }
  std::uint16_t monster_type() const { return u16(kMonsterType); }
  std::uint8_t action_kind() const { return u8(kActionKind); }  // 0 idle, 1 moving, 2 attacking, 3 hit, 4 dead
  std::uint16_t flags() const { return u16(kFlags); }
  std::uint32_t action_sequence() const { return u32(kActionSequence); }
};
static_assert(MonsterStatePacket::kLastByte + 1 == MonsterStatePacket::kLength);
static_assert(sizeof(MonsterStatePacket) == MonsterStatePacket::kLength);

// Type 60, 122 bytes: offsets of a server monster's nameplate as stored
// (`net.monster_nameplates`); flags bit 0 shown, bit 1 no id suffix.
struct MonsterSpawnPacket : StoredPacket<60, 122> {
  static constexpr std::size_t kMonsterId = 7, kRevision = 15, kNameplateState = 19, kName = 25,
                               kNameBytes = 97;
  static constexpr std::uint16_t kFlagEnabled = 1, kFlagNoIdSuffix = 2;
  std::uint32_t revision() const { return u32(kRevision); }
  std::uint16_t nameplate_state() const { return u16(kNameplateState); }
};
static_assert(MonsterSpawnPacket::kName + MonsterSpawnPacket::kNameBytes == MonsterSpawnPacket::kLength);
static_assert(sizeof(MonsterSpawnPacket) == MonsterSpawnPacket::kLength);

// One row of the monster kind catalog (kind ids 1..35).
struct MonsterKindDefinition {
  std::uint16_t kind_id = 0;
  const char* name = "";
  const char* mesh_path = "";
  const char* anim_class_path = "";
  std::array<const char*, 5> animation_paths{};  // idle, run, attack, hit, death; null or empty = none
  std::array<const char*, 3> sound_paths{};      // attack, hit, death; null or empty = none
  std::array<float, 3> mesh_offset{};
  float mesh_yaw = -90.0F;
  float facing_offset = 0;
  float capsule_radius = 0;
  float capsule_half_height = 0;
  float blood_height = 0;
  float turn_rate = 0;  // degrees per second
  float run_rate_scale = 1.0F;
  float attack_rate = 1.0F;
  float hit_rate = 1.0F;
  float unread_a = 0;
  float reference_speed = 0;  // units per second
  std::array<float, 3> unread_b{};
  float hit_reach_bonus = 0;
  float unread_c = 0;
  std::array<std::uint32_t, 4> unread_d{};
  std::uint8_t unread_e = 0;
  std::uint8_t ground_follow = 0;  // 0 for flying kinds
};

// One server monster: the stored state the applier writes, and the proxy this
// subsystem keeps for it.
struct ServerMonsterRecord {
  static constexpr std::uint8_t kNoSlot = 255;
  static constexpr std::uint64_t kNoTick = std::numeric_limits<std::uint64_t>::max();
  // Stored state.
  MonsterStatePacket state;
  MonsterStatePacket previous_state;
  double receive_ms = 0, previous_receive_ms = 0;
  // The pending event cue; expiry 0 = none.
  std::uint32_t cue_event_id = 0;
  std::uint8_t cue_state = 0;
  std::uint16_t cue_flags = 0;
  double cue_expiry_ms = 0;
  bool cue_sound_played = false;
  bool cue_blood_played = false;
  bool needs_spawn = false;
  bool despawn_pending = false;
  bool erase_after_despawn = false;
  // The nearest-monsters rank this record was last placed in (0 = never).
  std::uint64_t live_generation = 0;
  // Proxy.
  ObjectIdentity actor, mesh, movement;
  // The handles whose full names were matched (0 = none): a tracked object's
  // name is compared once per spawn, later ticks check its slot and serial.
  WeakObjectHandle actor_verified = 0, mesh_verified = 0, movement_verified = 0, nameplate_verified = 0;
  double next_spawn_attempt_ms = 0;
  std::array<double, 3> position{};  // smoothed
  double yaw = 0;                    // -180..180
  bool placed = false;
  double ground_z = 0;
  bool ground_z_valid = false;
  double next_ground_probe_ms = 0;
  bool collision_on = false;
  float smoothed_speed = 0;
  double last_mesh_yaw = 0;
  bool mesh_yaw_applied = false;
  double next_mesh_yaw_write_ms = 0;
  bool mesh_yaw_failure_logged = false;
  std::uint8_t desired_slot = kNoSlot;
  std::uint32_t desired_event = 0;
  std::uint8_t applied_slot = kNoSlot;
  std::uint32_t applied_event = 0;
  std::uint8_t apply_state = 0;  // 0 not applied, 1 single-node mode set, 5 applied
  std::uint64_t last_apply_tick = kNoTick;
  double next_apply_attempt_ms = 0;
  float play_rate = 1.0F;
  double next_rate_update_ms = 0;
  // Nameplate.
  double next_nameplate_update_ms = 0;
  ObjectIdentity nameplate_component, nameplate_widget;
  std::uint32_t applied_revision = 0;  // 0 = none
  RC::StringType text_cache;
  bool text_written = false;
  bool shown = false;
  bool failure_logged = false;
};

// Loaded assets of the monster proxies, shared by all monsters.
struct MonsterKindAssets {
  RC::Unreal::UObject* mesh = nullptr;
  RC::Unreal::UObject* anim_class = nullptr;
  std::array<RC::Unreal::UObject*, 5> animations{};
  std::array<RC::Unreal::UObject*, 3> sounds{};
  std::array<bool, 3> sound_load_attempted{};  // for as long as the mod runs
};
struct ServerMonsterVisualCache {
  static constexpr std::size_t kKinds = 36;  // indexed by kind id
  RC::Unreal::UObject* character_class = nullptr;
  std::array<MonsterKindAssets, kKinds> kinds{};
  RC::Unreal::UObject* blood_splash = nullptr;
  double blood_splash_retry_ms = 0;
  double previous_run_ms = 0;
  bool has_run = false;  // the first run takes dt = 1/60
};

// Props of the smithing animation: those already in the hand at the start stay,
// those that appear while it plays are destroyed after it.
struct WorkPropEntry {
  ObjectIdentity actor;
  ObjectIdentity component;
};
struct WorkPropTrackingRecord {
  static constexpr std::size_t kMaxProps = 8;
  std::uint64_t token = 0;
  std::uint32_t player_id = 0, revision = 0;
  ObjectIdentity mesh, owner;
  std::array<WeakObjectHandle, kMaxProps> baseline{};
  std::uint8_t baseline_count = 0;
  std::array<WorkPropEntry, kMaxProps> tracked{};
  std::uint8_t tracked_count = 0;
  std::uint64_t start = 0;         // tick ms
  std::uint64_t release_time = 0;  // tick ms
  std::uint8_t rescans = 0;        // at most 2
  bool releasing = false;
};
struct WorkPropRelease {
  std::uint64_t token = 0;
  std::uint64_t delay_ms = 0;
};
// Module state of the work props. All users run on the game thread; the release
// queue is still only touched under its mutex.
struct WorkPropTracking {
  static constexpr std::size_t kMaxRecords = 4;
  static constexpr std::uint64_t kMaxReleaseDelayMs = 2050;
  std::vector<WorkPropTrackingRecord> records;
  std::mutex release_mutex;
  std::vector<WorkPropRelease> release_queue;  // guarded by release_mutex
  std::uint64_t next_update_ms = 0;
  std::uint64_t next_token = 1;
};

}  // namespace Brask
