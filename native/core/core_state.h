// The mod core's record in the main object: lifecycle, hooks, the tick driver, the
// per-player contexts, the local pawn, the client-runtime signals, and the parts
// kept under their own headers.
#pragma once

#include <array>
#include <functional>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "native/core/chapter_screen_state.h"
#include "native/core/crash_context_state.h"
#include "native/core/front_end_state.h"
#include "native/core/options_state.h"
#include "native/core/player_context.h"
#include "native/core/story_guard_state.h"
#include "native/engine/object_validity.h"
#include "platform/ue4ss/unreal.h"
#include "platform/win32/key_state.h"

namespace Brask {

class KvoNativeMod;

// The one mod object, for hook callbacks: set by the engine-ready callback,
// cleared by the destructor.
extern std::atomic<KvoNativeMod*> g_mod;

// Names of the tick driver's steps, recorded while the trace is on.
// Off, recording costs one branch per step. The probe, when set, runs at every
// recorded step (tests make a step throw or fault through it).
struct StepTrace {
  bool enabled = false;
  std::vector<const char*> steps;
  std::function<void(const char*)> probe;
  void add(const char* step) {
    if (!enabled) return;
    steps.push_back(step);
    if (probe) probe(step);
  }
};

struct HookState {
  bool subsystem_capture = false;
  bool engine_tick_pre = false;
  bool engine_tick_post = false;
  bool begin_play = false;
  bool end_play = false;
  bool anim_pre = false;
  bool actor_tick = false;
  bool consumables_complete = false;
  bool armor = false;
  bool door_query = false;
  std::vector<std::pair<RC::Unreal::UFunction*, RC::Unreal::CallbackId>> script_hooks;
  std::uint8_t consumable_mask = 0;
  std::uint32_t consumable_attempts = 0;
  std::uint64_t next_consumable_attempt_ms = 0;
  std::uint64_t next_armor_attempt_ms = 0;
  std::uint64_t next_door_attempt_ms = 0;
  std::uint32_t door_corrections = 0;
  // Where key states are read; null reads every key as up.
  Platform::KeyState* keys = nullptr;
  std::array<bool, 256> bound_keys{};
  bool bound_key_capture = false;  // the client runtime bound at least one key
  bool bound_key_held = false;
  bool input_capture_wanted = false;
  RC::Unreal::UObject* captured_viewport = nullptr;
  bool viewport_captured = false;
  std::uint8_t saved_ignore_input = 0;
  bool capture_deferred_logged = false;
  bool cursor_coordination_logged = false;
  // Written from construction hooks that may run on loading threads.
  std::atomic<WeakObjectHandle> game_time_subsystem{0};
  std::atomic<WeakObjectHandle> weather_subsystem{0};
  std::atomic<std::uint32_t> game_time_captures{0};
  std::atomic<std::uint32_t> weather_captures{0};
  RC::Unreal::UObject* last_camera_rig_actor = nullptr;
};

struct TelemetryState {
  double first_round_ms = 0;
  double last_round_ms = 0;
  double frame_max_ms = 0;
  std::uint32_t proxy_updates = 0, snapshot_sends = 0, snapshot_receives = 0;
  std::uint32_t proxy_updates_prev = 0, snapshot_sends_prev = 0, snapshot_receives_prev = 0;
  double proxy_apply_interval_max_ms = 0;
  double actual_target_error_max = 0;
  double last_write_ms = 0;
  std::uint64_t tick_log_mark = 0;
};

struct TickDriverState {
  bool in_tick = false;
  bool actor_tick_pass_running = false;
  bool animation_pass_running = false;
  // The tick count the last animation pass ended at (its closing breadcrumb's).
  std::uint64_t pass_end_tick_ms = 0;
  std::uint64_t tick_count = 0;
  std::int64_t last_actor_tick_frame = 0;
  std::uint32_t engineTickPolls = 0, engineTickFallbacks = 0;
  std::uint32_t engineTickProxyUpdates = 0, engineTickVisualReady = 0;
  double pollEnetMaxMs = 0, sendSnapshotMaxMs = 0, updateProxyMaxMs = 0;
  std::uint32_t warmup_step = 0;
  double warmup_next_ms = 0;
  bool warmup_complete = false;
  StepTrace trace;
  // The actor lists handed to the world policy, rebuilt every tick.
  std::vector<RC::Unreal::UObject*> proxy_actors;
  std::vector<RC::Unreal::UObject*> presentation_actors;
  // Scratch id lists (members, so a step that faults leaks nothing and a tick allocates nothing).
  std::vector<std::uint32_t> context_ids;
  std::vector<PlayerContext*> context_pointers;  // beside context_ids
  std::vector<std::uint32_t> actor_pass_ids;
  std::vector<PlayerContext*> actor_pass_pointers;
  std::vector<std::uint32_t> network_ids;
  std::vector<PlayerContext*> network_pointers;
  // The player ids in the order the context map last walked them, and that
  // walk sorted: the same walk sorts to the same list, so it is not sorted again.
  // Each id's context beside it: a context erased and made again under the
  // same id is a different walk.
  struct SortedIds {
    std::vector<std::uint32_t> walk, sorted;
    std::vector<PlayerContext*> walk_contexts, sorted_contexts;
    std::vector<std::pair<std::uint32_t, PlayerContext*>> pairs;
  };
  mutable SortedIds sorted_ids;
  // The local pawn's visuals component as this tick found it (null: none).
  struct LocalVisuals {
    RC::Unreal::AActor* pawn = nullptr;
    WeakObjectHandle pawn_handle = 0;
    RC::Unreal::UObject* component = nullptr;
    WeakObjectHandle component_handle = 0;
    std::uint64_t tick = ~std::uint64_t{0};
  } local_visuals;
  // The last gameplay-pawn verdict of this tick (object, handle); forgotten
  // when the local pawn is dropped or an actor is taken as a remote proxy.
  struct PawnVerdict {
    RC::Unreal::UObject* object = nullptr;
    WeakObjectHandle handle = 0;
    std::uint64_t tick = ~std::uint64_t{0};
    bool verdict = false;
  } pawn_verdict;
  // The local pawn's world as this tick first read it (GetWorld's answer; null:
  // none or a fault), for every proxy update and animation pass that asks.
  struct PawnWorld {
    const RC::Unreal::UObject* pawn = nullptr;
    RC::Unreal::UWorld* world = nullptr;
    bool world_live = false;
    std::uint64_t tick = ~std::uint64_t{0};
  } pawn_world;
};

struct SignalState {
  bool gameplay_ready_signalled = false;
  bool listener_tracking_enabled = false;
  bool listener_reset_signalled = false;
  double listener_pose_next_ms = 0;
  RC::Unreal::UObject* listener_pose_pawn = nullptr;
  // The pipe session the signals above belong to; a change resets them.
  std::uint64_t connection_epoch = 0;
  bool epoch_known = false;
};

// What the mod keeps about the local pawn besides the pointer; cleared with it.
struct LocalPawnState {
  RC::Unreal::UObject* mesh_component = nullptr;
  WeakObjectHandle mesh_handle = 0;
  RC::Unreal::UObject* anim_instance = nullptr;
  WeakObjectHandle anim_handle = 0;
  RC::Unreal::UObject* controller = nullptr;
  RC::Unreal::UObject* camera_manager = nullptr;
  RC::Unreal::UObject* inventory = nullptr;
  bool armor_observed = false;
  std::vector<std::uint32_t> pending_work;
  std::unordered_map<std::uint32_t, double> pending_work_times;
  double acquired_ms = 0, last_check_ms = 0, last_snapshot_ms = 0;
};

struct CoreState {
  OptionsState options;
  FrontEndState front_end;
  StoryGuardState story_guard;
  ChapterScreenState chapter_screen;
  CrashContextState crash_context;

  // Lifecycle.
  std::atomic<bool> runtime_ready{false};  // set under readiness_mutex
  std::mutex readiness_mutex;
  std::atomic<std::thread::id> readiness_owner{};  // a nested call on the owner returns at once
  std::atomic<std::uint64_t> update_counter{0};
  std::uint32_t lifecycle_phase = 0;
  bool main_map_loaded = false;
  bool tick_driver_live = false;
  std::uint32_t game_thread_id = 0;
  std::uint32_t observation_sequence = 0;
  std::uint32_t observations_sent = 0;

  HookState hooks;
  TelemetryState telemetry;
  TickDriverState tick;
  SignalState signals;

  // Per-player contexts.
  std::unordered_map<std::uint32_t, std::unique_ptr<PlayerContext>> player_contexts;  // at most kMaxPlayerContexts
  // Packets dropped because they named a player beyond that bound.
  std::uint32_t playerContextLimit = 0;
  std::uint64_t player_contexts_created = 0;
  // Contexts erased so far: a pointer taken from the table is good while it stays the same.
  std::uint64_t player_contexts_erased = 0;
  PlayerContext default_player_context;
  PlayerContext* selected_context = nullptr;
  std::uint32_t selected_player_id = 0;
  bool default_context_seeded = false;
  PlayerContext template_context;  // read only by seed_player_context

  // Local pawn.
  RC::Unreal::AActor* local_pawn = nullptr;
  LocalPawnState local_pawn_state;

  // The local player's own projectiles.
  std::array<SpellProjectileRecord, PlayerContext::kSlots> local_spell_projectiles{};
};

}  // namespace Brask
