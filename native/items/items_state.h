// The items authority's record in the main object.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "native/engine/object_validity.h"
#include "native/items/items_authority.h"
#include "native/items/world_item_catalog.h"

namespace Brask {

inline constexpr std::uint8_t kWorldItemStateType = 49;
inline constexpr std::size_t kWorldItemStateLength = 63;
inline constexpr std::uint8_t kWorldItemPickupType = 50;
inline constexpr std::uint8_t kWorldItemDropType = 61;
inline constexpr std::size_t kWorldItemIntentLength = 35;

// One server-owned item lying in the world: the last accepted state and its local visual.
struct WorldItemRecord {
  std::array<std::uint8_t, kWorldItemStateLength> state{};
  WeakObjectHandle visual = 0;
  RC::StringType visual_name;
  // The item the visual shows: a newer state may name another one.
  std::uint32_t visual_item_id = 0;
  double next_visual_attempt_ms = 0;
  double pickup_request_ms = 0;
  bool present = false;
  bool visual_needed = false;
  bool state_changed = false;
  bool pickup_requested = false;
  bool pickup_in_flight = false;
  bool removed = false;
  // Marked by the welcome or the session reset: erased once its visual is retired.
  bool session_retired = false;
  // In the tick's list of records to look at.
  bool dirty = false;
  // Waiting in the due queue for wake_ms.
  bool wake_scheduled = false;
  double wake_ms = 0;
  // Which removal of the record the forget queue holds.
  std::uint64_t removal_serial = 0;
};

// The server's world items held at once: a state for a new key beyond it forgets
// the oldest removed record, or is refused and counted when none is removed.
inline constexpr std::size_t kMaxWorldItems = 4096;
// Item visuals spawned per tick (a reused one is only moved); the rest wait for the next ticks.
inline constexpr std::size_t kWorldItemSpawnsPerTick = 8;
// Records whose visual is checked for being gone, per tick, round the table.
inline constexpr std::size_t kWorldItemVisualChecksPerTick = 64;
// Due records looked at per tick.
inline constexpr std::size_t kWorldItemWakesPerTick = 256;
// Retired visuals kept for reuse; beyond it the oldest is destroyed at once, so
// the search for one to reuse stays short however many items go at once.
inline constexpr std::size_t kMaxRetiredWorldItemVisuals = 64;

struct WorldItemWake {
  double due_ms = 0;
  std::uint64_t key = 0;
  bool operator>(const WorldItemWake& o) const { return due_ms > o.due_ms; }
};

// A hidden visual kept briefly for an item of the same kind to reuse.
struct RetiredWorldItemVisual {
  std::uint32_t item_id = 0;
  WeakObjectHandle visual = 0;
  RC::StringType visual_name;
  double retire_ms = 0;
  bool tick_enabled = true;
};

// Script 3D texts the server's commands place; at most kMaxScriptTexts.
struct ScriptWorldText {
  std::uint64_t id = 0;
  std::string owner;
  RC::StringType text;
  double x = 0, y = 0, z = 0;  // centimetres
  double visible_distance = 0;  // centimetres
  double scale = 1;
  std::uint8_t red = 255, green = 255, blue = 255, alpha = 255;
  bool rebuild = true;
  bool destroy = false;
  RC::Unreal::UObject* component = nullptr;
  WeakObjectHandle component_handle = 0;
  double next_create_ms = 0;
  bool visibility_known = false;
  bool visible = false;
};
inline constexpr std::size_t kMaxScriptTexts = 2048;

struct WorldItemDropCandidate {
  std::uint32_t item_id = 0;
  std::int32_t expected_inventory = 0;
  std::uint32_t actor_count = 0;
  std::uint32_t replicated_count = 0;
  double recorded_ms = 0;
  double next_attempt_ms = 0;
  RC::StringType actor_name;
};
inline constexpr std::size_t kMaxDropCandidates = 16;

// The world item catalog ids with their total counts in the local inventory.
using InventoryTotals = std::unordered_map<std::uint32_t, std::int32_t>;

// What a world item actor says it holds (catalog ids, 0 when unknown; counts, 0 when absent).
struct WorldItemActorState {
  std::uint32_t actor_definition_id = 0;
  std::uint32_t replicated_definition_id = 0;
  std::uint32_t actor_count = 0;
  std::uint32_t replicated_count = 0;
};

struct WorldItemDropWatch {
  InventoryTotals baseline;
  bool armed = false;
  double armed_ms = 0;
  WeakObjectHandle armed_pawn = 0;
  std::deque<WorldItemDropCandidate> candidates;
};

// Consumable intents (type 29) waiting for the server's result.
inline constexpr std::uint8_t kConsumableIntentType = 29;
inline constexpr std::size_t kConsumableIntentLength = 40;
inline constexpr std::size_t kConsumableIntentSlots = 16;
inline constexpr std::uint64_t kConsumableIntentTimeoutMs = 15000;
inline constexpr std::uint64_t kConsumableIntentResendMs = 750;
inline constexpr std::uint8_t kConsumableIntentMaxResends = 3;

struct PendingConsumableIntent {
  std::array<std::uint8_t, kConsumableIntentLength> packet{};
  std::uint64_t last_send_ms = 0;
  std::uint8_t resends = 0;
  bool active = false;
};

struct ConsumableIntentRecord {
  std::array<PendingConsumableIntent, kConsumableIntentSlots> slots{};
  std::uint32_t sequence = 0;
  std::uint32_t last_sequence = 0, last_item_id = 0;
  std::uint8_t last_kind = 0;
  std::uint64_t last_tick_ms = 0;
  float last_before = 0, last_after = 0, last_maximum = 0;
  bool pending = false;
  std::uint32_t sent = 0, resends_sent = 0, failures = 0, timeouts = 0, accepted = 0, rejected = 0;
  // When the server's vitals are written into the game again; 0 = none.
  std::uint64_t authority_refresh_deadline_ms = 0;
};

// What the remote consumable props take from the remote action side: the prop meshes
// of its interaction asset cache and its held-prop clearing. Tests hand in their own;
// unset, the mod's members serve.
struct RemotePropSeam {
  std::function<RC::Unreal::UObject*(std::uint8_t visual_kind)> mesh;  // 0 the pickaxe, 1..5 the kinds' fallbacks
  std::function<void(bool destroy)> clear;
};

struct ItemsState {
  // Keyed by the server's world item id; at most kMaxWorldItems.
  std::unordered_map<std::uint64_t, WorldItemRecord> world_items;
  std::uint64_t world_item_states_accepted = 0;
  // States of a new item refused at the table's bound.
  std::uint32_t worldItemStatesRefused = 0;
  // Removed records forgotten to make room for a new item.
  std::uint32_t worldItemsForgotten = 0;
  // The tick looks only at these: records something changed, records whose time
  // has come (a min-heap, stale entries skipped), and a few visuals in turn.
  std::vector<std::uint64_t> world_item_dirty;
  std::vector<WorldItemWake> world_item_wakes;
  std::uint64_t world_item_check_cursor = 0;
  std::size_t world_item_spawns = 0;  // this tick
  // Removed records, oldest removal first (stale entries skipped).
  std::deque<std::pair<std::uint64_t, std::uint64_t>> world_item_removals;
  std::uint64_t world_item_removal_serial = 0;
  // The world the visuals were made in.
  RC::Unreal::UWorld* world_item_world = nullptr;
  std::deque<RetiredWorldItemVisual> retired_visuals;
  double retired_sweep_ms = 0;
  std::unordered_map<std::uint32_t, WeakObjectHandle> world_item_classes;
  // Item definition classes seen in the inventory map -> world item catalog id (0: none);
  // emptied before it would pass 2048 entries.
  std::unordered_map<WeakObjectHandle, std::uint32_t> definition_ids;
  // Raised while the mod spawns a world item actor itself: BeginPlay then records no drop.
  std::uint32_t world_item_spawn_guard = 0;
  std::uint32_t pickup_sequence = 0;
  std::uint32_t drop_intent_sequence = 0;
  WorldItemDropWatch drop_watch;
  // Tests hand in catalog rows of their own; empty: the build's world item catalog.
  std::vector<WorldItemCatalogRow> world_item_catalog_fixture;

  // Script 3D texts, keyed by their id (ordered: the pass visits them in id order).
  std::map<std::uint64_t, ScriptWorldText> script_texts;
  double script_texts_next_update_ms = 0;
  WeakObjectHandle text_render_class = 0;
  WeakObjectHandle static_mesh_component_class = 0;
  RemotePropSeam remote_prop_seam;
  WeakObjectHandle test_apple_class = 0;
  std::uint64_t camera_request_counter = 0;
  // The inventory status word: the last authority result.
  std::string last_result = "not-started";
  std::string consumable_result = "not-seen";

  LocalEquipmentRecord equipment;
  LocalSamplerView sampler;
  ConsumableDetectionState detection;
  ConsumableIntentRecord consumable_intents;
  LocalSendMarkers send_markers;
  LearnedSkillSet learned_skills;
  bool task_active = false;
  std::uint32_t action_intent_sequence = 0;
  std::uint32_t action_intents_sent = 0;

  ArmorAuthorityRecord armor;
  ProgressionRecord progression;
  VitalsMirror vitals;
  ProgressionTarget target;

  AuthoritativeInventoryQueue inventory_queue;
  InventoryReconcileState reconcile;
  GrantRequests grants;

  // Tests and benchmarks may sweep a table of their own instead of the build's item classes.
  std::vector<RC::StringType> sweep_class_fixture;

  // Tests and benchmarks hand in a sink; production sends through the session.
  ItemsPacketSink packet_sink;
  // The session as the senders see it when a sink is set.
  bool sink_peer_connected = true;
  std::uint32_t send_failures = 0;
  // The server clock offset the session measured (server ms + offset = local ms).
  bool server_clock_offset_valid = false;
  double server_clock_offset_ms = 0;
};

}  // namespace Brask
