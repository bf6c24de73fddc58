// The remote avatars' record in the main object.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "native/avatars/animation_records.h"
#include "native/avatars/avatars_records.h"
#include "native/avatars/locomotion_selection.h"
#include "native/avatars/melee_assets.h"
#include "native/avatars/monster_kinds.h"
#include "native/avatars/movement_intake.h"
#include "native/avatars/presentation_records.h"
#include "native/avatars/spawn_scheduler.h"
#include "native/engine/object_validity.h"

namespace Brask {

struct ScriptedAnimationDefinition;

// The local pawn's location as one pass over the remote proxies reads it:
// once, on first need, for all of them (the pass moves only proxies).
// Lives on the stack of the pass.
struct LocalPawnAt {
  bool read = false;
  bool found = false;
  RC::Unreal::FVector at;
};

struct AvatarsState {
  std::string local_scripted_animation_stage = "idle";
  std::string life_visual_stage = "idle";
  std::string hit_visual_result = "not-attempted";
  MovementIntakeCounters intake;
  MeleeAnimationAssets melee_assets;
  // Placement peaks and counts of all players.
  std::uint32_t proxy_placements = 0;
  double peak_placement_interval_ms = 0;
  double peak_placement_error = 0;
  std::uint64_t last_debug_update_counter = 0;
  // Whose proxy spawn may be tried now: back-off per player, two a tick.
  ProxySpawnScheduler proxy_spawns;
  // Remote players' proxies live only for the nearest: a server may name as
  // many players as the context bound, and each proxy costs every tick. Below
  // the bound every player who moves has one, as without it; the others lose
  // theirs and are left out of the tick's presentation until they come near.
  static constexpr std::size_t kMaxLivePlayerProxies = 64;
  static constexpr double kPlayerRankIntervalMs = 250.0;
  struct PlayerLiveSet {
    std::uint64_t generation = 0;  // a player ranked in this one may show a proxy
    bool active = false;           // more players moved than the bound at the last rank
    double next_rank_ms = 0;
    std::uint64_t forced_tick = 0;  // the game-thread tick + 1 of the last rank a spawn asked for
    std::vector<std::pair<double, std::uint64_t*>> ranked;  // scratch: distance, the player's rank mark
  } player_live;
  // Told the name of each release step of an invalidation or teardown as it
  // starts; lets a recorder check their order while the steps are stand-ins.
  std::function<void(const char*)> release_step_observer;
  // Remote animation, shared by all players (animation_records.h): the combat
  // asset cache, the playback counters ("visualStarts", "fallbacks"), the
  // restores that ended an active presentation and the anim-feed pre-hook's
  // re-entry flag.
  RemoteCombatAssetCache combat_assets;
  std::uint32_t visual_starts = 0, visual_fallbacks = 0;
  std::uint32_t visual_seeks = 0;  // layered clips started for an action
  std::uint32_t remote_locomotion_restores = 0;
  std::uint32_t accepted_remote_actions = 0;
  // The update round in which a pass found the shared combat cache whole, and
  // the one in which the interaction cache was found complete: later players of
  // the round skip the liveness checks of the shared entries.
  std::uint64_t combat_cache_whole_round = UINT64_MAX;
  std::uint64_t interaction_cache_whole_round = UINT64_MAX;
  std::uint8_t anim_pre_hook_active = 0;
  // The local player's knock-back, defeat and scripted animation, the shared
  // interaction and monster caches, and the server monster table by entity id
  // (its nameplates are `net.monster_nameplates`).
  HitDisplacement local_hit_displacement;
  LocalHitDisplacementCounters local_hit_counters;
  LocalKnockbackRelease local_knockback;
  LocalLifeVisual local_life;
  LocalScriptedAnimationState local_scripted;
  InteractionAssetCache interaction_assets;
  std::unordered_map<std::uint64_t, ServerMonsterRecord> monster_states;
  ServerMonsterVisualCache monster_visuals;
  // The kind catalog the proxies use (a copy, so that tests can give fixture paths).
  std::vector<MonsterKindDefinition> monster_kinds{kMonsterKindCatalog.begin(), kMonsterKindCatalog.end()};
  // This run's budgets and step of the monster update.
  struct MonsterRun {
    int spawn_budget = 0, sound_budget = 0, probe_budget = 0;
    double dt = 0;
    // Probes go to the proxies whose probe is due longest, up to the tick's budget.
    double probe_cutoff_ms = std::numeric_limits<double>::infinity();
  } monster_run;
  // Proxies live only for the monsters nearest the local player: the server
  // may hold thousands, each proxy costs every tick. Below the bound every
  // monster has one, as without it.
  static constexpr std::size_t kMaxLiveMonsterProxies = 64;
  static constexpr int kMonsterGroundProbesPerTick = 16;
  static constexpr double kMonsterRankIntervalMs = 250.0;
  struct MonsterLiveSet {
    std::uint64_t generation = 0;  // a record ranked in this one may have a proxy
    bool active = false;           // the table held more than the bound at the last rank
    double next_rank_ms = 0;
    std::vector<std::pair<double, ServerMonsterRecord*>> ranked;  // scratch: distance, record
    std::vector<double> probe_due;                         // scratch: this tick's due times
  } monster_live;
  // The appliers' counters; new monsters past the table's bound are dropped.
  static constexpr std::size_t kMaxMonsterStates = 4096;
  std::uint32_t monster_states_accepted = 0, monster_nameplates_accepted = 0;
  std::uint32_t monster_nameplate_rejections = 0, monster_states_over_capacity = 0;
  RC::Unreal::UObject* torch_fire_class = nullptr;  // kept while a live class
  // The pinned overlay class as found valid in a game-thread tick, under the
  // record and class it was checked with: later players of the tick skip the check.
  struct OverlayClassKept {
    std::uint64_t tick = 0;
    RC::Unreal::UObject* object = nullptr;
    WeakObjectHandle handle = 0;
    RC::Unreal::UObject* cls = nullptr;
  } overlay_class_kept;
  // The shared combat entries found live in this round, by entry.
  struct CombatEntryRoundMemo {
    static constexpr std::size_t kEntries = 19;
    std::uint64_t round = UINT64_MAX;
    std::array<const RC::Unreal::UObject*, kEntries> live{};
  } combat_entry_memo;
};

}  // namespace Brask
