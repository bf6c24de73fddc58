// Records of a remote player's bow and crossbow presentation: the ranged state
// intake (release queue, fence, hand edge), the weapon, quiver and ammo
// components, the bow string and nocked arrow, the per-player ranged assets,
// and the ranged animation cache shared by all players. Ranged states are
// stored packet images (type 41); the slots below name where each one lives.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "native/combat/combat_records.h"
#include "native/combat/ranged_records.h"
#include "native/engine/object_validity.h"
#include "platform/ue4ss/core_types.h"

namespace Brask {

class KvoNativeMod;
struct PlayerContext;
struct RangedShotRecord;
struct RangedClearGroup;

// Where the ranged state records of `RemoteRangedState` are stored.
// In `ranged_state_records.packets` (with `receivedMs` as the tick count it was stored):
inline constexpr std::size_t kAimTransitionSlot = 0;
inline constexpr std::size_t kReleaseQueueFirstSlot = 1;  // four slots, oldest first
inline constexpr std::size_t kReleaseQueueCapacity = 4;
inline constexpr std::size_t kReleaseFenceSlot = 5;
// In `ranged_presentation.packets`:
inline constexpr std::size_t kLatestRangedStateSlot = 0;
inline constexpr std::size_t kHandEdgeSlot = 1;

// Bookkeeping of the ranged intake and the bow presentation of one player.
struct RemoteRangedState {
  std::uint32_t release_queue_last_shot = 0;
  std::uint32_t release_queue_committed_shot = 0;
  std::uint32_t release_queue_dropped = 0;
  std::uint64_t release_fence_deadline_ms = 0;  // 0 = none
  std::uint64_t hand_edge_ms = 0;
  std::uint32_t hand_edge_action_counter = 0;
  std::uint32_t hand_edges_ignored = 0, hand_edges = 0, hand_edges_draw = 0;
  // Whether a hand state is known, its drawn flag and weapon kind are the
  // presented weapon's `ranged_presentation.active`, `drawn` and `weaponKind`.
  bool hand_in_hand = false;
  std::uint32_t hand_item_id = 0;
  std::uint32_t weapon_transition_row_ms = 0;
  std::uint64_t weapon_transition_ms = 0;
  std::uint32_t weapon_transition_duration_ms = 0;
  bool weapon_transition_drawn = false;
  std::uint8_t weapon_transition_kind = 0;

  // The bow presentation.
  std::uint32_t queued_action_id = 0, queued_shot_id = 0, queued_animation_id = 0;
  std::uint8_t queued_phase = 0;  // normalised ArcheryState
  std::uint8_t queued_weapon_kind = 0;
  bool queued_from_edge = false;
  std::uint32_t last_action_id = 0, last_shot_id = 0, last_animation_id = 0;
  std::uint64_t last_release_start_ms = 0;  // never moves backwards
  std::uint32_t already_playing_count = 0, queued_count = 0, release_deferred_count = 0,
                relax_to_aim_preserved_count = 0, aim_transition_waiting_count = 0,
                aim_transition_replayed_count = 0;
  // Bow aim transitions made pending again after their playback found no
  // asset; bow shots whose timeline restarted before (late start) or at the
  // start of their playback (activation rebase).
  std::uint32_t aim_transition_rearmed_count = 0, release_late_starts = 0, release_activation_rebases = 0;

  // The arrow and bolt visuals.
  std::uint32_t arrow_visual_spawns = 0, arrow_visual_spawn_failures = 0;
  std::uint32_t arrow_trail_spawns = 0, arrow_trail_failures = 0;

  // Read by every tick's pass, so kept together at the end, beside the
  // weapon's fields that follow.
  std::uint8_t release_queue_count = 0;  // 0..4
  bool hand_edge_pending = false;
  bool weapon_transition_pending = false;
  bool ranged_presentation_dirty = false;
  bool last_release_marked = false;
  std::uint32_t last_release_shot = 0;
};

// The bow or crossbow, quiver and ammo on a proxy. Pointers are re-resolved
// from their handles every tick.
struct RemoteRangedWeapon {
  WeakObjectHandle weapon_handle = 0;  // the component is `ranged_clear.bowComponent`
  RC::Unreal::UObject* quiver_component = nullptr;
  WeakObjectHandle quiver_handle = 0;
  RC::Unreal::UObject* ammo_component = nullptr;
  WeakObjectHandle ammo_handle = 0;
  RC::Unreal::UObject* nocked_arrow_component = nullptr;
  WeakObjectHandle nocked_arrow_handle = 0;
  WeakObjectHandle legacy_weapon_handle = 0;  // the actor is `ranged_clear.rangedVisualActor`
  // Read by every tick's pass (the fields above too); the rest follows.
  double next_health_check_ms = 0;
  RC::Unreal::UObject* attach_parent = nullptr;
  RC::Unreal::UObject* quiver_parent = nullptr;
  RC::Unreal::UObject* ammo_quiver = nullptr;
  std::uint32_t attach_generation = 0;
  std::uint32_t quiver_generation = 0;
  std::uint32_t ammo_generation = 0;
  bool shown_drawn = false;
  bool refresh_requested = false;
  bool quiver_refresh_requested = false;
  // The skeletal mesh component class is `RemoteRangedAssets::skeletal_mesh_component_class`.
  RC::Unreal::UObject* wanted_mesh = nullptr;
  std::uint32_t wanted_item_id = 0;
  double mesh_retry_ms = 0;  // monotonic; 0 = none
  std::uint8_t shown_weapon_kind = 0;
  std::uint32_t shown_item_id = 0;
  RC::Unreal::UObject* quiver_mesh_shown = nullptr;
  std::uint8_t quiver_kind = 0;
  RC::Unreal::UObject* ammo_parent = nullptr;
  std::uint32_t weapon_created_count = 0, weapon_reattached_count = 0, mesh_repaired_count = 0,
                visibility_repaired_count = 0, attach_failed_count = 0, domain_switch_count = 0;
};

// The 19 ranged animations, shared by all players.
struct RangedAnimationCacheEntry {
  RC::Unreal::UObject* object = nullptr;
  std::uint32_t id = 0;
  WeakObjectHandle handle = 0;
};
struct RangedAnimationCache {
  static constexpr std::size_t kRows = 19;
  std::array<RangedAnimationCacheEntry, kRows> entries{};
};

// The ranged assets of the main object: the animation cache and the remote bow
// visual class with its throttled registry load.
struct RangedVisualShared {
  RangedAnimationCache animations;
  PinnedClassHandle bow_visual_class;
  std::uint64_t bow_class_registry_next_ms = 0;  // system tick count; 5000 ms apart
  // The game-thread frame (plus one) in which the class's path last failed to
  // load: content does not appear within a frame, so players whose retries
  // fall due in that frame share the answer instead of loading again. 0 = none.
  std::uint64_t bow_class_missing_frame = 0;
  // The game-thread frame (plus one) in which all 19 rows last resolved: the
  // cache is shared, so one full check a frame serves every player. 0 = none.
  std::uint64_t rows_ok_frame = 0;
  // The same for the players' own assets (bow class, meshes, classes, trail):
  // the frame (plus one) and the objects all found live then. A player holding
  // the very same objects needs no check of its own in that frame.
  static constexpr std::size_t kPlayerAssets = 12;
  std::uint64_t player_assets_ok_frame = 0;
  std::array<RC::Unreal::UObject*, kPlayerAssets> player_assets_ok{};
  // The same for the bow class pin: the frame (plus one) and the pin (object
  // and handle) found valid then; a pin replaced since is checked again.
  std::uint64_t bow_class_ok_frame = 0;
  PinnedClassHandle bow_class_ok;
};

// One player's preloaded ranged assets, one load per step.
struct RemoteRangedAssets {
  // Written on a cache miss or a preload step only; ordered so that the group
  // keeps its size and the three fields last stay on the bow string's line.
  std::uint32_t cache_miss_count = 0;
  RC::StringType cache_miss_text;
  std::uint8_t cache_miss_row = 0;
  RC::StringType bow_visual_class_status;
  bool assets_ready = false;
  std::uint8_t cursor = 0;  // next step 0..29
  std::uint8_t passes = 0;
  RC::Unreal::UObject* bow_mesh = nullptr;
  RC::Unreal::UObject* crossbow_mesh = nullptr;
  RC::Unreal::UObject* quiver_mesh = nullptr;
  RC::Unreal::UObject* crossbow_quiver_mesh = nullptr;
  RC::Unreal::UObject* quiver_arrows_mesh = nullptr;
  RC::Unreal::UObject* arrow_mesh = nullptr;
  RC::Unreal::UObject* bolt_mesh = nullptr;
  RC::Unreal::UObject* static_mesh_actor_class = nullptr;
  RC::Unreal::UObject* static_mesh_component_class = nullptr;
  RC::Unreal::UObject* skeletal_mesh_component_class = nullptr;
  RC::Unreal::UObject* arrow_trail_system = nullptr;
  // A bowless player's tick reads only these three: last, so they share the
  // line of the bow string's fields that the same tick reads.
  RC::Unreal::UObject* bow_visual_class = nullptr;
  double bow_visual_class_retry_ms = 0;  // 0 = due
  double next_step_ms = 0;
};

// The bow string's bind procedure and pose. The string position and the bound
// anim instance are `bow_string.pullOffset` and `bow_string.bowAnimInstance`.
struct RemoteBowString {
  static constexpr float kRestX = -16.5F;
  // Read by every tick's pass first (beside the assets before them), the rest after.
  std::uint8_t string_mode = 0;  // 0 rest, 1 drawing, 2 held, 3 release contact, 4 release return
  std::uint8_t bind_stage = 0;   // 0 start, 1 quiesced, 2 class set, 3 bound, 255 failed
  RC::Unreal::UObject* bind_component = nullptr;
  RC::StringType bind_status;
  std::uint32_t string_write_failures = 0;
  std::uint32_t successful_binds = 0;
  std::uint8_t bind_retry_count = 0;  // 0..6
  std::uint32_t bind_failures = 0;
  std::uint64_t bind_frame = 0;
  bool component_quiesced = false;
  std::uint32_t rebind_count = 0, retry_start_count = 0;
  double bind_retry_ms = 0;
};

// The arrow on the remote bow's string or in the archer's hand; the component
// and its handle are `RemoteRangedWeapon::nocked_arrow_component`/`_handle`.
struct RemoteNockedArrow {
  // Counters first: the fields every tick reads come last, beside the
  // group's slot mark after them.
  std::uint32_t create_failures = 0;
  std::uint32_t fallback_count = 0;
  std::uint32_t visibility_changes = 0;
  std::uint32_t attach_generation = 0;
  RC::Unreal::UObject* attach_parent = nullptr;
  double retry_ms = 0;  // 0 = none
  RC::StringType status;
  std::uint8_t shown_mode = 0;  // 0 hidden, 1 on the string, 2 in the hand
};

// Counters of the server's ranged appliers (main object), and the last hit a
// player impact handed on.
struct RangedApplierCounters {
  std::uint32_t statesReceived = 0, localRejectionsReceived = 0;
  std::uint8_t localLastRejectReason = 0;
  std::uint32_t projectilesAccepted = 0, projectileUpdates = 0, projectileEnds = 0, impacts = 0;
  std::uint32_t projectilesRefused = 0;  // non-finite position: nothing stored
  std::uint32_t hitsHandedOn = 0;
  RangedHitResultPacket last_hit;
};

// A remote bow shot as the string and the nocked arrow see it: what plays,
// else the latest bow state, else the standing record.
struct RemoteBowShot {
  std::uint8_t state = 0;  // ArcheryState
  std::uint64_t draw_ms = 0;
  bool nocked = false;  // the record's release marker (offset 59) is set
};

// The per-player ranged records, one member of `PlayerContext`.
struct RemoteRangedGroup {
  RemoteRangedState state;
  RemoteRangedWeapon weapon;
  RemoteRangedAssets assets;
  RemoteBowString bow_string;
  RemoteNockedArrow nocked_arrow;
  // Shots are claimed from the first free slot: none ever stood at or past
  // this one, so the per-tick passes read no further.
  std::uint8_t shot_slots_used = 0;
};

// 0 rejected, 1 queued, 2 stale, 3 queued with the oldest dropped.
std::uint8_t enqueue_remote_ranged_release(PlayerContext& queue, const RangedStateImage& record);
// The bow or crossbow a remote player holds, from the equipment ranged record,
// the latest ranged state or the last hand edge, whichever agrees with the hand.
RemoteRangedHandState resolve_remote_ranged_hand_state(std::uint32_t player_id, const RangedSyncImage& equipment,
                                                       const RangedStateImage& latest, bool hand_state_known,
                                                       std::uint8_t hand_weapon_kind, bool hand_in_hand,
                                                       bool hand_drawn, std::uint32_t hand_item_id);
// Whether a ranged packet of this time and action predates the last authoritative clear.
bool ranged_packet_tombstoned(const RangedClearGroup& clear, std::uint64_t time, std::uint32_t action);
// The hand state of the context's own player from its records.
RemoteRangedHandState resolve_context_hand_state(const PlayerContext& context);
// Whether resolve_remote_ranged_hand_state would find a valid hand state, without composing it.
bool remote_ranged_hand_state_known(std::uint32_t player_id, const RangedSyncImage& equipment,
                                    const RangedStateImage& latest, bool hand_state_known,
                                    std::uint8_t hand_weapon_kind);
bool context_hand_state_known(const PlayerContext& context);
bool is_remote_bow_release_window_open(const PlayerContext& context, std::uint64_t now_ms);
// A bow "Recovery" state from a remote projectile packet (type 43); false leaves out untouched.
bool build_recovery_state_from_remote_shot(const RangedProjectilePacket& packet, std::uint16_t marker,
                                           RangedStatePacket& out);

RC::Unreal::UObject* resolve_cached_ranged_animation(RC::Unreal::UObject* object, std::uint32_t id,
                                                     WeakObjectHandle handle, std::size_t row);
bool is_ranged_animation_asset(RC::Unreal::UObject* object, std::size_t row);
RC::StringType describe_cached_ranged_animation(RC::Unreal::UObject* object, WeakObjectHandle handle,
                                                std::size_t row);
bool is_bow_anim_instance(RC::Unreal::UObject* anim_instance);
// The remote bow class as `load_remote_bow_visual_class` last pinned it.
const PinnedClassHandle& remote_bow_class_pin();
// The preloader's readiness test for the current player when it needs no load
// and no clock: the bow class pinned, all 19 rows resolving and every asset
// live. True sets assets_ready as the preloader does; false changes nothing.
bool ranged_visual_assets_ready(KvoNativeMod& mod);
void destroy_projectile_visual_record(RangedShotRecord& record);

}  // namespace Brask
