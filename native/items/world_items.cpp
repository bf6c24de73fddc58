// Items lying in the shared world: the server's type-49 states, the local
// visuals that follow them, and the pickup requests (type 50) the game's own
// pickups turn into.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

#include "common/byte_io.h"
#include "native/core/kvo_native_mod.h"
#include "native/engine/debug_log.h"
#include "native/engine/engine_calls.h"
#include "native/engine/engine_guard.h"
#include "native/engine/lookups.h"
#include "native/engine/reflection_call.h"
#include "native/engine/shared_helpers.h"
#include "native/items/packet_fields.h"
#include "platform/win32/clock.h"

namespace Brask {

using namespace ItemsPacket;
using RC::Unreal::AActor;
using RC::Unreal::FRotator;
using RC::Unreal::FVector;
using RC::Unreal::UClass;
using RC::Unreal::UObject;
using RC::Unreal::UWorld;

namespace {

// Kept squared, 280 * 280, so the distance check needs no square root.
constexpr double kPickupRangeSquared = 78400.0;  // 280 units

// The fields of a state packet that this code works with. Records keep the raw packet bytes and
// are decoded into this form whenever they are needed.
struct WorldItemImage {
  std::uint64_t key = 0;
  std::uint32_t revision = 0, item_id = 0;
  float x = 0, y = 0, z = 0, yaw = 0;
  std::uint16_t flags = 0;
};

// Flag 0x1 means the item is present, and 0x2 means its visual is dropped onto the ground below.
// States without 0x4 are refused in apply_world_item_state.
WorldItemImage read_image(std::span<const std::uint8_t> p) {
  return {rd_u64(p, 7), rd_u32(p, 15), rd_u32(p, 27), rd_f32(p, 43), rd_f32(p, 47), rd_f32(p, 51), rd_f32(p, 55),
          rd_u16(p, 59)};
}

// Exact float comparison works because both sides are decoded from packet bytes and non-finite
// values are refused earlier. Revision is left out on purpose of the result: a newer revision at
// the same place keeps its visual.
bool placement_differs(const WorldItemImage& a, const WorldItemImage& b) {
  return a.item_id != b.item_id || a.x != b.x || a.y != b.y || a.z != b.z || a.yaw != b.yaw || a.flags != b.flags;
}

// An empty result means the actor could not be asked, which is not the same as false.
// retire_world_item_visual takes it as ticking.
std::optional<bool> actor_tick_enabled(AActor* actor) {
  UFunction* f = find_sized_function(actor, u"IsActorTickEnabled", 64);
  if (f == nullptr) return std::nullopt;
  ParamBlock block(f->GetParmsSize());
  if (!process_event_guarded(actor, f, block.data())) return std::nullopt;
  const auto value = read_return_value_bool(f, block);
  if (!value) return std::nullopt;
  return *value != 0;
}

// Hidden, without collision or ticking: kept for reuse or the sweep.
void park_actor(AActor* actor) {
  // The result is dropped, so parking is best effort: the caller queues the actor for reuse or
  // destruction either way.
  EngineGuard::catching(false, [&] {
    actor->SetActorHiddenInGame(true);
    actor->SetActorEnableCollision(false);
    actor->SetActorTickEnabled(false);
    return true;
  });
}

// Gives one of five delays: 125, 160, 195, 230 or 265 ms. A remainder of 3, for example, gives 125
// + 105 = 230. The delay isn't stored but worked out again at each sweep, so it must depend only
// on values that stay the same while the visual waits.
std::uint32_t retired_delay_ms(std::int64_t player_id, WeakObjectHandle handle, std::uint32_t item_id) {
  const std::uint64_t id = player_id > 0 ? static_cast<std::uint64_t>(player_id) : 0;
  const std::uint64_t h = (id * 0x9E3779B97F4A7C15ULL) ^ handle ^ item_id;
  return 125 + 35 * static_cast<std::uint32_t>(h % 5);
}

// An item removed and brought back again and again leaves stale entries: rebuilt in order.
void compact_removals(ItemsState& items) {
  auto& removals = items.world_item_removals;
  // Each removal appends an entry, and only the one with the record's current serial counts. The
  // list may therefore grow to twice the table's limit before it is rebuilt with one entry per
  // removed record.
  if (removals.size() <= 2 * kMaxWorldItems) return;
  removals.clear();
  for (const auto& [key, r] : items.world_items)
    if (r.removed) removals.emplace_back(key, r.removal_serial);
  // The table is not walked in order of removal, and forget_removed_world_item relies on the
  // oldest removal being in front.
  std::sort(removals.begin(), removals.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
}

// Stale entries are skipped when they come up; rebuilt before they outnumber the table.
void compact_wakes(ItemsState& items) {
  auto& wakes = items.world_item_wakes;
  // With 100 records the queue may hold 456 entries before it is rebuilt. The constant part keeps
  // a small table from rebuilding all the time.
  if (wakes.size() <= 2 * items.world_items.size() + 256) return;
  wakes.clear();
  for (const auto& [key, r] : items.world_items)
    if (r.wake_scheduled) wakes.push_back({r.wake_ms, key});
  // With std::greater the heap has its earliest due time in front. Every push and pop must use the
  // same comparison.
  std::make_heap(wakes.begin(), wakes.end(), std::greater<>{});
}

}  // namespace

// Both the handle and the full name must match, so another object is not taken for the visual. A
// null world skips the world check, which is what callers want when they only need the actor to
// retire or destroy it.
AActor* resolve_world_item_visual(UObject* world, WeakObjectHandle handle, RC::StringViewType name) {
  if (handle == 0 || name.empty()) return nullptr;
  UObject* object = resolve_weak_object_handle(handle);
  if (object == nullptr || !matches_object_identity(object, handle, name)) return nullptr;
  if (!object->IsA(AActor::StaticClass())) return nullptr;
  if (world != nullptr && !is_object_in_world(object, world)) return nullptr;
  return static_cast<AActor*>(object);
}

// A non-empty fixture replaces the built-in catalog as a whole; the two are never merged.
std::span<const WorldItemCatalogRow> KvoNativeMod::world_item_rows() const {
  if (!items.world_item_catalog_fixture.empty()) return items.world_item_catalog_fixture;
  return world_item_catalog();
}

const WorldItemCatalogRow* KvoNativeMod::world_item_row(std::uint32_t item_id) const {
  return find_world_item_row(world_item_rows(), item_id);
}

void KvoNativeMod::apply_world_item_state(std::span<const std::uint8_t> packet) {
  // A packet of another length is dropped without a log line, and the fixed offsets below rely on
  // this check.
  if (packet.size() != kWorldItemStateLength) return;
  const WorldItemImage in = read_image(packet);
  const std::uint32_t count = rd_u32(packet, 31);
  const auto within = [](float v) { return std::isfinite(v) && std::fabs(v) <= 1e8F; };
  // The coordinates are limited to 1e8 either way, while yaw only has to be finite because it is
  // wrapped into one turn when the visual is placed. Key and revision 0 are refused; a pickup
  // request could not name such an item.
  const bool valid = in.key != 0 && in.revision != 0 && count >= 1 && count <= 1000 && in.flags < 16 &&
                     (in.flags & 0x4) != 0 && world_item_row(in.item_id) != nullptr && within(in.x) &&
                     within(in.y) && within(in.z) && std::isfinite(in.yaw);
  if (!valid) {
    write_native_debug_log(u"authoritative world item state rejected");
    return;
  }
  // An update to a known key needs no new room. For a new key in a full table, the item removed
  // longest ago must give up its record first.
  if (items.world_items.size() >= kMaxWorldItems && !items.world_items.contains(in.key) &&
      !forget_removed_world_item()) {
    // Logged at powers of two: a flood stays a few lines.
    const std::uint32_t refused = ++items.worldItemStatesRefused;
    if ((refused & (refused - 1)) == 0) write_native_debug_log(u"world item state refused: the table is full");
    return;
  }
  auto [it, created] = items.world_items.try_emplace(in.key);
  WorldItemRecord& r = it->second;
  // A record the welcome or the reset retired belongs to the previous session: no ordering against it.
  const bool known = !created && !r.session_retired;
  // Decoded before the copy below overwrites the stored bytes. For a new record the result is not
  // used, since known is false.
  const WorldItemImage old = read_image(r.state);
  if (known) {
    // Only older revisions are dropped. The same revision with the same item is applied again,
    // which also ends a pickup that is waiting for its answer.
    if (in.revision < old.revision) return;
    if (in.revision == old.revision && in.item_id != old.item_id) {
      write_native_debug_log(u"world item identity mutation rejected");
      return;
    }
  }
  // Read before the flags are cleared, because the branch below has to know whether the item is
  // coming back.
  const bool was_removed = r.removed;
  std::memcpy(r.state.data(), packet.data(), kWorldItemStateLength);
  // Any accepted state settles an outstanding pickup, whatever it says about the item.
  r.pickup_requested = false;
  r.pickup_in_flight = false;
  r.pickup_request_ms = 0;
  r.removed = false;
  r.session_retired = false;
  // The visual is not touched here. state_changed leaves that to the next visit, which retires it.
  if ((in.flags & 0x1) == 0) {
    r.present = false;
    r.removed = true;
    r.state_changed = true;
    r.removal_serial = ++items.world_item_removal_serial;
    items.world_item_removals.emplace_back(in.key, r.removal_serial);
    compact_removals(items);
  } else {
    r.present = true;
    // Zero makes the visual due at once. If one is already standing, the next visit finds it and
    // clears visual_needed again.
    r.next_visual_attempt_ms = 0;
    r.visual_needed = true;
    // A visual that stood for a removed item, or at another place, is retired and placed again.
    if (r.visual != 0 && (was_removed || (known && placement_differs(in, old)))) r.state_changed = true;
  }
  mark_world_item_dirty(in.key, r);
  ++items.world_item_states_accepted;
}

// Records are only marked here, and visit_world_item erases them once their visuals are retired.
// If a state for the same key arrives before that, it takes the record over and is not held to the
// old revision.
void KvoNativeMod::retire_all_world_items() {
  for (auto& [key, r] : items.world_items) {
    r.present = false;
    r.removed = true;
    r.session_retired = true;
    r.state_changed = true;
    r.visual_needed = false;
    r.pickup_requested = false;
    r.pickup_in_flight = false;
    r.pickup_request_ms = 0;
    r.removal_serial = ++items.world_item_removal_serial;
    items.world_item_removals.emplace_back(key, r.removal_serial);
    mark_world_item_dirty(key, r);
  }
  compact_removals(items);
}

void KvoNativeMod::mark_world_item_dirty(std::uint64_t key, WorldItemRecord& r) {
  // The flag keeps a key from being listed twice. update_world_items clears it just before the
  // visit.
  if (r.dirty) return;
  r.dirty = true;
  items.world_item_dirty.push_back(key);
}

void KvoNativeMod::schedule_world_item(std::uint64_t key, WorldItemRecord& r) {
  // Only a present item has anything to wait for: the end of a pickup's 1500 ms, or the next try
  // at placing a visual. With a standing visual and no pickup, nothing is queued.
  if (r.removed || (rd_u16(r.state, 59) & 0x1) == 0) return;
  double at = 0;
  if (r.pickup_in_flight) {
    at = r.pickup_request_ms + 1500.0;
  } else if (r.visual == 0 && r.visual_needed) {
    at = r.next_visual_attempt_ms;
  } else {
    return;
  }
  // The same time is not queued twice. When the time changes, say from 1500 to 2000, the old entry
  // stays in the heap and is skipped later because it no longer equals wake_ms.
  if (r.wake_scheduled && r.wake_ms == at) return;
  r.wake_scheduled = true;
  r.wake_ms = at;
  auto& wakes = items.world_item_wakes;
  wakes.push_back({at, key});
  std::push_heap(wakes.begin(), wakes.end(), std::greater<>{});
  compact_wakes(items);
}

// Frees one place by erasing the record that was removed longest ago. Its revision goes with it,
// so apply_world_item_state asks for this only when the table is full.
bool KvoNativeMod::forget_removed_world_item() {
  auto& removals = items.world_item_removals;
  while (!removals.empty()) {
    const auto [key, serial] = removals.front();
    removals.pop_front();
    auto it = items.world_items.find(key);
    // An entry is stale if its record is gone, present again, or was removed again under a newer
    // serial.
    if (it == items.world_items.end() || !it->second.removed || it->second.removal_serial != serial) continue;
    WorldItemRecord& r = it->second;
    // This comes before the erase because the record holds the handle and name by which the actor
    // is found.
    retire_world_item_visual(r, resolve_world_item_visual(nullptr, r.visual, r.visual_name), monotonic_now_ms());
    items.world_items.erase(it);
    ++items.worldItemsForgotten;
    return true;
  }
  return false;
}

// Moves the actor into the pool of parked visuals and detaches it from the record. With a null
// visual only the record's handle and name are cleared.
void KvoNativeMod::retire_world_item_visual(WorldItemRecord& r, AActor* visual, double now) {
  if (visual != nullptr) {
    // At the limit the oldest parked visual is destroyed to make room.
    if (items.retired_visuals.size() >= kMaxRetiredWorldItemVisuals) {
      const RetiredWorldItemVisual& oldest = items.retired_visuals.front();
      if (AActor* old = resolve_world_item_visual(nullptr, oldest.visual, oldest.visual_name)) hide_and_destroy_actor(old);
      items.retired_visuals.pop_front();
    }
    // Asked before parking, which turns ticking off. The answer is kept so that a reused actor
    // gets its own setting back.
    const bool ticking = actor_tick_enabled(visual).value_or(true);
    park_actor(visual);
    items.retired_visuals.push_back({r.visual_item_id, r.visual, r.visual_name, now, ticking});
    // Zero means that no sweep is planned, so the first visual in an empty pool starts one.
    if (items.retired_sweep_ms == 0) items.retired_sweep_ms = now;
  }
  r.visual = 0;
  r.visual_name.clear();
}

void KvoNativeMod::reset_world_items_for_session() {
  clear_world_item_drop_candidates();
  retire_all_world_items();
  // Both counters start over, so the first pickup of the next session carries sequence 1 again.
  items.pickup_sequence = 0;
  items.drop_intent_sequence = 0;
}

void KvoNativeMod::clear_world_item_drop_candidates() { items.drop_watch = WorldItemDropWatch{}; }

// This is how a pickup by the game is noticed: the visual ends play while its item is still marked
// present. Visuals the mod retires don't count, since their records have let go of the handle
// before the actor is destroyed.
void KvoNativeMod::on_world_item_visual_end_play(AActor* actor) {
  if (actor == nullptr) return;
  // Every actor that ends play comes here: one handle compare per record, no lookups.
  const WeakObjectHandle handle = to_weak_object_handle(actor);
  if (handle == 0) return;
  for (auto& [key, r] : items.world_items) {
    if (r.visual != handle) continue;
    r.visual = 0;
    r.visual_name.clear();
    if ((rd_u16(r.state, 59) & 0x1) != 0) {
      r.pickup_requested = true;
      // Holds back a new visual while the request is pending. visit_world_item shortens the wait
      // to 500 ms if the request can't be sent.
      r.next_visual_attempt_ms = monotonic_now_ms() + 1500.0;
    }
    mark_world_item_dirty(key, r);
  }
}

UClass* KvoNativeMod::world_item_class_for_id(std::uint32_t item_id) {
  const WorldItemCatalogRow* row = world_item_row(item_id);
  if (row == nullptr) return nullptr;
  auto cached = items.world_item_classes.find(item_id);
  if (cached != items.world_item_classes.end()) {
    // The cache holds weak handles and so keeps no class loaded. If the class is gone, it is
    // loaded again by its path and the entry is replaced.
    UObject* live = resolve_weak_object_handle(cached->second);
    if (live != nullptr && is_live_object(live)) return static_cast<UClass*>(live);
  }
  const RC::StringType path(row->world_class_path);
  UObject* loaded = load_object_by_soft_path(path.c_str());
  if (loaded == nullptr || !loaded->IsA(UClass::StaticClass())) return nullptr;
  items.world_item_classes[item_id] = to_weak_object_handle(loaded);
  return static_cast<UClass*>(loaded);
}

// Writes the first 23 of the 35 bytes: 4 + 2 + 1 + 4 + 4 + 8. The length field already gives the
// full size, so the caller must append exactly 12 more.
std::vector<std::uint8_t> KvoNativeMod::world_item_intent_header(std::uint8_t type, std::uint32_t sequence) {
  std::vector<std::uint8_t> p;
  p.reserve(kWorldItemIntentLength);
  ByteWriter w(p);
  w.bytes(std::string_view("TRVO"));
  w.u16(35);
  w.u8(type);
  w.u32(static_cast<std::uint32_t>(net.playerId));
  w.u32(sequence);
  w.u64(Platform::tick_count_ms());
  return p;
}

bool KvoNativeMod::send_world_item_pickup(std::uint64_t key, std::uint32_t revision) {
  std::vector<std::uint8_t> p = world_item_intent_header(kWorldItemPickupType, items.pickup_sequence + 1);
  ByteWriter w(p);
  w.u64(key);
  w.u32(revision);
  // The sequence moves on only after a successful send, so a refused request leaves no gap and its
  // number is used again.
  if (!send_items_packet(p)) return false;
  ++items.pickup_sequence;
  return true;
}

// Spawns or reuses the record's visual; false leaves the record to try again later.
void KvoNativeMod::make_world_item_visual(WorldItemRecord& r, UWorld* game_world, double now) {
  const WorldItemImage s = read_image(r.state);
  if (world_item_row(s.item_id) == nullptr) {
    r.next_visual_attempt_ms = now + 5000.0;
    return;
  }
  AActor* actor = nullptr;
  bool reused = false, tick_enabled = true;
  // Only visuals of the same item are resolved; the sweep drops the others that are gone.
  for (auto it = items.retired_visuals.begin(); it != items.retired_visuals.end();) {
    if (it->item_id != s.item_id) {
      ++it;
      continue;
    }
    AActor* old = resolve_world_item_visual(nullptr, it->visual, it->visual_name);
    if (old == nullptr) {
      it = items.retired_visuals.erase(it);
      continue;
    }
    actor = old;
    // Copied out before the erase, which makes the iterator invalid.
    tick_enabled = it->tick_enabled;
    reused = true;
    items.retired_visuals.erase(it);
    break;
  }
  // A visual that is to fall starts 250 units up, so that it doesn't begin inside the ground.
  const FVector position(s.x, s.y, s.z + ((s.flags & 0x2) != 0 ? 250.0 : 0.0));
  // Brings any yaw into -180 to 180 degrees: 450 becomes 90, and 270 becomes -90.
  const FRotator rotation(0, std::remainder(static_cast<double>(s.yaw), 360.0), 0);
  if (!reused) {
    // Spawning costs the game most: a few per tick, the rest on the next ticks.
    if (items.world_item_spawns >= kWorldItemSpawnsPerTick) {
      // The record stays due, so a following tick takes it up with a new budget. Reused visuals
      // cost none of it.
      r.next_visual_attempt_ms = now;
      return;
    }
    ++items.world_item_spawns;
    UClass* cls = world_item_class_for_id(s.item_id);
    if (cls == nullptr) {
      r.next_visual_attempt_ms = now + 5000.0;
      return;
    }
    // BeginPlay can run inside SpawnActor, and the drop watch ignores actors that begin play while
    // this counter is up. Without it the mod's own visuals could be taken for the player's drops.
    ++items.world_item_spawn_guard;
    actor = EngineGuard::or_else<AActor*>(nullptr, [&] { return game_world->SpawnActor(cls, &position, &rotation); });
    if (items.world_item_spawn_guard > 0) --items.world_item_spawn_guard;
    if (actor == nullptr || !is_live_object(actor)) {
      r.next_visual_attempt_ms = now + 1000.0;
      return;
    }
    if (world.policy) world.policy->exempt_object(actor);
  }
  bool moved = false, rotated = false;
  if (reused) {
    EngineGuard::catching(false, [&] {
      actor->SetActorTickEnabled(tick_enabled);
      return true;
    });
    set_actor_location(actor, position, false, nullptr, true, moved);
    set_actor_rotation(actor, rotation, true, rotated);
  }
  EngineGuard::catching(false, [&] {
    actor->SetActorHiddenInGame(false);
    actor->SetActorEnableCollision(true);
    return true;
  });
  // Collision has to be on before this step, because the sweep down must be able to hit the
  // ground. With z = 500 the actor starts at 750 and heads for -500. If it stops at 120 it stays
  // there; if it gets down to -499 or lower it met nothing and is put at 418 instead.
  if ((s.flags & 0x2) != 0) {
    const double target_z = static_cast<double>(s.z) - 1000.0;
    set_actor_location(actor, FVector(s.x, s.y, target_z), true, nullptr, false, moved);
    FVector landed;
    if (get_finite_actor_location(actor, landed) && landed.GetZ() <= target_z + 1.0) {
      set_actor_location(actor, FVector(s.x, s.y, static_cast<double>(s.z) - 82.0), false, nullptr, true, moved);
    }
  }
  const ObjectIdentity identity = make_object_identity(actor);
  r.visual = identity.handle;
  r.visual_name = identity.full_name;
  r.visual_item_id = s.item_id;
  // Both parts are required because resolve_world_item_visual finds nothing without them.
  if (r.visual != 0 && !r.visual_name.empty()) {
    r.visual_needed = false;
    r.next_visual_attempt_ms = 0;
  } else {
    // The record is cleared before the actor is destroyed, so its end of play isn't read as a
    // pickup.
    r.visual = 0;
    r.visual_name.clear();
    r.visual_needed = true;
    r.next_visual_attempt_ms = now + 1000.0;
    hide_and_destroy_actor(actor);
  }
}

// Brings one record up to date and returns false if the record no longer exists. The caller then
// must not look the key up again.
bool KvoNativeMod::visit_world_item(std::uint64_t key, UWorld* game_world, const FVector* pawn_location,
                                    double now) {
  auto it = items.world_items.find(key);
  if (it == items.world_items.end()) return false;
  WorldItemRecord& r = it->second;
  const bool location_valid = pawn_location != nullptr;
  AActor* visual = resolve_world_item_visual(game_world, r.visual, r.visual_name);
  const WorldItemImage s = read_image(r.state);
  // Retiring comes first, so a session-retired record is not erased while it still owns a visual,
  // and a moved item gets a newly placed one.
  if (r.state_changed) {
    retire_world_item_visual(r, visual, now);
    visual = nullptr;
    r.state_changed = false;
    if (!r.removed && (s.flags & 0x1) != 0) r.visual_needed = true;
  }
  if (r.session_retired) {
    // The reference r is dead after this line, hence the immediate return.
    items.world_items.erase(it);
    return false;
  }
  // Removed records stay, with their revision, so an older present state stays dropped.
  if (r.removed || (s.flags & 0x1) == 0) return true;
  // While a request is open the record waits up to 1500 ms for a new state, which would clear the
  // flag. After that the pickup is requested again, if the player is still near.
  if (r.pickup_in_flight) {
    if (now - r.pickup_request_ms < 1500.0) return true;
    r.pickup_requested = true;
    r.pickup_in_flight = false;
  }
  if (r.pickup_requested) {
    if (location_valid) {
      const double dx = pawn_location->GetX() - s.x, dy = pawn_location->GetY() - s.y,
                   dz = pawn_location->GetZ() - s.z;
      // The distance is measured to the item's position in the stored state, and the limit itself
      // is included: offsets of 168, 224 and 0 give exactly 78400.
      if (dx * dx + dy * dy + dz * dz <= kPickupRangeSquared && items_session_connected() && s.key != 0 &&
          s.revision != 0) {
        if (send_world_item_pickup(s.key, s.revision)) {
          r.pickup_requested = false;
          r.pickup_in_flight = true;
          r.pickup_request_ms = now;
          return true;
        }
      }
    }
    // Out of range, not connected or refused: the pickup is given up and the visual comes back
    // after half a second.
    r.pickup_requested = false;
    r.visual_needed = true;
    r.next_visual_attempt_ms = now + 500.0;
  }
  if (visual != nullptr) {
    r.visual_needed = false;
    return true;
  }
  // The record names an actor that can't be found in this world, either destroyed without an end
  // of play or left behind in the last one.
  if (r.visual != 0) {
    r.visual = 0;
    r.visual_name.clear();
    r.visual_needed = true;
    r.next_visual_attempt_ms = now + 500.0;
  }
  if (r.visual_needed && location_valid && r.next_visual_attempt_ms <= now) make_world_item_visual(r, game_world, now);
  return true;
}

void KvoNativeMod::update_world_items() {
  const double now = monotonic_now_ms();
  AActor* pawn = core.local_pawn;
  UWorld* game_world = nullptr;
  FVector pawn_location;
  bool location_valid = false;
  if (pawn != nullptr && is_live_object(pawn)) {
    game_world = EngineGuard::or_else<UWorld*>(nullptr, [&] { return pawn->GetWorld(); });
    location_valid =
        game_world != nullptr && is_live_object(game_world) && get_finite_actor_location(pawn, pawn_location);
  }
  // A null pointer tells the visits that the pawn's position is unknown. They still retire visuals
  // then, but place none and send no pickup.
  const FVector* at = location_valid ? &pawn_location : nullptr;
  items.world_item_spawns = 0;
  auto& table = items.world_items;
  // Scheduling follows each visit that keeps its record, so the wake time reflects what the visit
  // just decided.
  const auto visit = [&](std::uint64_t key) {
    if (visit_world_item(key, game_world, at, now)) schedule_world_item(key, table.at(key));
  };

  // Another world: no visual of the last one stands for its item here.
  if (game_world != nullptr && game_world != items.world_item_world) {
    // The first world seen has no earlier visuals to replace. Otherwise the visits fail to find
    // the old actors in the new world and plan new ones.
    if (items.world_item_world != nullptr) {
      for (auto& [key, r] : table)
        if (r.visual != 0) mark_world_item_dirty(key, r);
    }
    items.world_item_world = game_world;
  }
  // A few visuals in turn: one the game destroyed without an end of play is noticed.
  if (!table.empty()) {
    // A key is kept between passes and not an iterator, which an erase could make invalid. If that
    // record is gone, the round starts over.
    auto it = table.find(items.world_item_check_cursor);
    if (it == table.end()) it = table.begin();
    for (std::size_t n = 0; n < std::min(kWorldItemVisualChecksPerTick, table.size()); ++n) {
      WorldItemRecord& r = it->second;
      if (r.visual != 0 && resolve_world_item_visual(game_world, r.visual, r.visual_name) == nullptr)
        mark_world_item_dirty(it->first, r);
      if (++it == table.end()) it = table.begin();
    }
    items.world_item_check_cursor = it->first;
  }
  // What changed since the last pass; a visit may mark again for the next one.
  std::vector<std::uint64_t> dirty;
  // Taking the list away first means that marks made during the visits go into an empty one and
  // wait for the next pass.
  dirty.swap(items.world_item_dirty);
  for (const std::uint64_t key : dirty) {
    auto found = table.find(key);
    if (found == table.end() || !found->second.dirty) continue;
    // Cleared before the visit, or a mark made during it would be lost.
    found->second.dirty = false;
    visit(key);
  }
  dirty.clear();
  // Hands the emptied vector back to keep its memory, unless new marks have already come in.
  if (items.world_item_dirty.empty()) items.world_item_dirty.swap(dirty);
  // Records whose time has come; without a pawn nothing of theirs can happen.
  auto& wakes = items.world_item_wakes;
  // When the spawn budget runs out, the entries still due stay in the heap for the next pass.
  for (std::size_t n = 0; location_valid && !wakes.empty() && wakes.front().due_ms <= now &&
                          items.world_item_spawns < kWorldItemSpawnsPerTick && n < kWorldItemWakesPerTick;
       ++n) {
    const WorldItemWake wake = wakes.front();
    std::pop_heap(wakes.begin(), wakes.end(), std::greater<>{});
    wakes.pop_back();
    auto found = table.find(wake.key);
    // Comparing the doubles exactly is right here, since both were set from the same value when
    // the entry was queued.
    if (found == table.end() || !found->second.wake_scheduled || found->second.wake_ms != wake.due_ms) continue;
    found->second.wake_scheduled = false;
    visit(wake.key);
  }
  // The pass may have erased records: the due queue follows the table down.
  compact_wakes(items);
  // The pool is looked through at most every 50 ms, so a visual can outlive its delay a little:
  // with 160 ms and sweeps at 150 and 200, it goes at 200.
  if (!items.retired_visuals.empty() && now >= items.retired_sweep_ms) {
    items.retired_sweep_ms = now + 50.0;
    for (auto it = items.retired_visuals.begin(); it != items.retired_visuals.end();) {
      AActor* old = resolve_world_item_visual(nullptr, it->visual, it->visual_name);
      if (old == nullptr) {
        it = items.retired_visuals.erase(it);
        continue;
      }
      if (it->retire_ms + retired_delay_ms(net.playerId, it->visual, it->item_id) <= now) {
        hide_and_destroy_actor(old);
        it = items.retired_visuals.erase(it);
        continue;
      }
      ++it;
    }
  }
  // Back to zero, so that the next visual to be retired starts the sweep anew.
  if (items.retired_visuals.empty()) items.retired_sweep_ms = 0;
}

}  // namespace Brask
