// Records of the local spell actors the game spawns, the collision event they
// publish, the world impact request made from it, and the magic assets cache.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "native/engine/object_validity.h"
#include "platform/ue4ss/core_types.h"

namespace Brask {

class KvoNativeMod;
struct SpellProjectileRecord;

// One of the game's own spell actors, from its BeginPlay to its EndPlay. The
// empty entry is all zeros.
struct TrackedSpellActor {
  RC::Unreal::UObject* actor = nullptr;
  WeakObjectHandle actor_handle = 0;
  std::uint16_t spell_id = 0;
  std::uint32_t cast_id = 0;        // local cast id at BeginPlay, later the server's
  std::uint32_t projectile_id = 0;  // 0 until the server's spawn matched it
  std::uint64_t begin_tick = 0;     // system ms
  std::uint64_t last_update_tick = 0;
  std::array<double, 3> location{};
  std::uint32_t samples = 0;
  bool ice_block_published = false;
  bool active = false;
};
inline constexpr std::size_t kTrackedSpellActors = 8;

// What the mod last saw of the game's spell actors. The table itself is
// `CombatState::tracked_spell_actors`; `detectedSpell`, the readied or last cast
// spell that the cast detection and the equipment sender write too, is
// `items.equipment.readied_spell_id`.
struct NativeSpellActorState {
  std::uint64_t detectedSpellTick = 0;  // system ms of the BeginPlay that last set it
  std::uint64_t native_projectile_tick = 0;
  std::uint16_t native_projectile_spell = 0;
  std::uint8_t native_projectile_level = 0;
  std::atomic<std::uint32_t> nativeProjectileSpawnSerial{0};
  std::uint64_t begin_play_log_ms = 0;  // 500 ms rate limits of the lifecycle lines
  std::uint64_t end_play_log_ms = 0;
  std::uint32_t last_ice_block_cast_id = 0;
  // "localProjectileTracking" keys of the magic debug file.
  std::uint32_t started = 0;
  std::uint32_t ended = 0;
  std::uint32_t worldImpactsPublished = 0;
  std::uint32_t endPlayIgnored = 0;
};

// The single collision slot a local spell actor publishes into. Numeric fields
// are atomics the debug writer reads from its own thread. The game thread is
// the only writer: it marks a write with an odd `write_epoch`, writes the
// fields, publishes a new `serial` with a release store and closes the epoch.
// A reader takes a snapshot with `read_native_collision`, which refuses a torn
// one. The text of the last source is `CombatState::last_collision_function`.
struct NativeCollisionEvent {
  std::atomic<std::uint32_t> serial{0};  // 0 = none yet
  std::uint32_t consumed = 0;            // serial of the last event handled (game thread)
  std::atomic<std::uint32_t> write_epoch{0};  // odd while the game thread writes
  std::atomic<std::uint64_t> tick{0};    // system ms when published
  std::array<std::atomic<float>, 3> location{};
  std::atomic<std::uint16_t> spell_id{0};
  std::atomic<std::uint32_t> cast_id{0};
  std::atomic<std::uint32_t> projectile_id{0};  // 0 = not matched yet
};

struct NativeCollisionSnapshot {
  std::uint32_t serial = 0;
  std::uint64_t tick = 0;
  std::array<float, 3> location{};
  std::uint16_t spell_id = 0;
  std::uint32_t cast_id = 0;
  std::uint32_t projectile_id = 0;
};

// Game thread: a new event with its fields, then its serial.
void publish_native_collision(NativeCollisionEvent& event, const NativeCollisionSnapshot& fields);
// Game thread: the identity of an event not yet published or already
// consumed; a pending event keeps its own. False when one is pending.
bool label_native_collision(NativeCollisionEvent& event, std::uint16_t spell_id, std::uint32_t cast_id);
// Game thread: the server's projectile id for the pending event of that cast,
// only while its id is still missing; false (nothing written) otherwise.
bool fill_native_collision_projectile(NativeCollisionEvent& event, std::uint32_t cast_id,
                                      std::uint32_t projectile_id);
// Any thread: a consistent copy, or nothing while a write is under way.
std::optional<NativeCollisionSnapshot> read_native_collision(const NativeCollisionEvent& event);

// Relaxed element reads of the event's fields.
inline std::uint16_t read_u16_value(const std::atomic<std::uint16_t>& v) { return v.load(std::memory_order_relaxed); }
inline std::uint32_t read_u32_value(const std::atomic<std::uint32_t>& v) { return v.load(std::memory_order_relaxed); }
inline float read_f32_value(const std::atomic<float>& v) { return v.load(std::memory_order_relaxed); }
inline std::uint64_t read_u64_value(const std::atomic<std::uint64_t>& v) { return v.load(std::memory_order_relaxed); }

// Packet 28, sent reliably on channel 1 for one local projectile.
#pragma pack(push, 1)
struct WorldImpactRequestPacket {
  std::array<char, 4> magic{'T', 'R', 'V', 'O'};
  std::uint16_t version = 35;
  std::uint8_t type = 28;
  std::uint32_t player_id = 0;
  std::uint32_t sequence = 0;  // never 0
  std::uint32_t projectile_id = 0;
  std::uint32_t cast_id = 0;
  std::uint64_t client_tick_ms = 0;
  std::array<float, 3> impact{};
  std::array<float, 3> normal{0.0F, 0.0F, 1.0F};  // always up
};
#pragma pack(pop)
static_assert(sizeof(WorldImpactRequestPacket) == 55);
static_assert(offsetof(WorldImpactRequestPacket, version) == 4);
static_assert(offsetof(WorldImpactRequestPacket, type) == 6);
static_assert(offsetof(WorldImpactRequestPacket, player_id) == 7);
static_assert(offsetof(WorldImpactRequestPacket, sequence) == 11);
static_assert(offsetof(WorldImpactRequestPacket, projectile_id) == 15);
static_assert(offsetof(WorldImpactRequestPacket, cast_id) == 19);
static_assert(offsetof(WorldImpactRequestPacket, client_tick_ms) == 23);
static_assert(offsetof(WorldImpactRequestPacket, impact) == 31);
static_assert(offsetof(WorldImpactRequestPacket, normal) == 43);

// The magic assets the mod loads a little at a time, shared by all players.
// Every slot is null until loaded.
struct MagicAssetSlots {
  static constexpr std::size_t kSpellIds = 28;       // spell ids 0..27
  static constexpr std::size_t kRuneScrollSlots = 35;
  using PerSpell = std::array<RC::Unreal::UObject*, kSpellIds>;

  // Fixed slots; the Fire Bolt pieces and the idle animation are rune-scroll slots 2..5.
  RC::Unreal::UObject* firebolt_projectile_effect = nullptr;
  RC::Unreal::UObject* firebolt_impact_effect = nullptr;
  RC::Unreal::UObject* burn_particle = nullptr;
  RC::Unreal::UObject* ice_block_piece_class = nullptr;
  RC::Unreal::UObject* firebolt_hand_effect = nullptr;
  RC::Unreal::UObject* rune_aura = nullptr;
  RC::Unreal::UObject* rune_trail = nullptr;
  RC::Unreal::UObject* idle_rune_animation = nullptr;
  RC::Unreal::UObject* firebolt_cast_montage = nullptr;
  RC::Unreal::UObject* firebolt_in = nullptr;
  RC::Unreal::UObject* firebolt_charge = nullptr;
  RC::Unreal::UObject* firebolt_launch_in = nullptr;
  RC::Unreal::UObject* point_light_class = nullptr;

  // One array per presentation column, by spell id.
  PerSpell cast_montages{}, launch_montages{}, hand_effects{}, projectile_effects{}, impact_effects{},
      persistent_effects{}, cast_in_sounds{}, hold_sounds{}, launch_sounds{}, projectile_sounds{},
      impact_sounds{}, end_sounds{};

  // Path ids of the animations that play on a proxy.
  std::uint32_t idle_rune_animation_id = 0;
  std::uint32_t firebolt_cast_montage_id = 0;
  std::uint32_t firebolt_in_id = 0, firebolt_charge_id = 0, firebolt_launch_in_id = 0;
  std::array<std::uint32_t, kSpellIds> cast_montage_ids{}, launch_montage_ids{};

  std::uint64_t table_row = 0;     // 0..7
  std::uint8_t table_column = 0;   // 0..11
  double next_load_ms = 0;         // monotonic
  bool firebolt_ready = false;
  // The game-thread tick in which everything was last found live: later calls
  // in that tick (one per remote player) need not walk the slots again.
  std::uint64_t all_ready_tick = 0;
  bool all_ready = false;
  // Counts the loading passes of both preloads: only a pass stores a slot, so
  // a walk that found something missing holds within a tick until the next.
  std::uint64_t load_passes = 0;
  // The tick and pass count of the last walk that found an asset missing.
  std::uint64_t missing_tick = 0, missing_passes = 0;

  // By slot of `kRuneScrollAnimationTable` (native/avatars/animation_records.h).
  std::array<RC::Unreal::UObject*, kRuneScrollSlots> rune_scroll_animations{};
  std::uint64_t rune_scroll_cursor = 0;
  double rune_scroll_next_load_ms = 0;
  // The tick in which every rune-scroll slot was last found live, with the
  // fixed clips it had copied then: a later call that tick with the same clips
  // would only find the same.
  std::uint64_t rune_scroll_all_live_tick = 0;
  std::array<RC::Unreal::UObject*, 4> rune_scroll_all_live_clips{};
  // The tick and pass count of the last walk that found a rune-scroll slot missing.
  std::uint64_t rune_scroll_missing_tick = 0, rune_scroll_missing_passes = 0;
};

// The active record with that id in the local projectile table, else the first
// free one, reset and claimed; null for id 0 or a full table.
SpellProjectileRecord* find_or_claim_projectile_slot(KvoNativeMod& mod, std::uint32_t projectile_id);
// The same over any projectile table.
SpellProjectileRecord* find_or_claim_projectile_slot(std::span<SpellProjectileRecord> table,
                                                     std::uint32_t projectile_id);

// "SpawnEmitterAtLocation" of the gameplay statics; the live component or null.
RC::Unreal::UObject* spawn_emitter_at_location(RC::Unreal::UObject* world_context, RC::Unreal::UObject* emitter,
                                               const RC::Unreal::FVector& location,
                                               const RC::Unreal::FRotator& rotation,
                                               const RC::Unreal::FVector& scale, bool auto_destroy,
                                               bool auto_activate);

}  // namespace Brask
