// The game's own spell actors of the local player, from BeginPlay to
// EndPlay: the spawn serial the cast detection reads, the tracked table, and
// the native collision event a destroyed spell actor publishes.
#include <cmath>
#include <string>

#include "native/combat/spell_actor_records.h"
#include "native/combat/spell_records.h"
#include "native/combat/log_text.h"
#include "native/core/kvo_native_mod.h"
#include "native/engine/debug_log.h"
#include "native/engine/engine_guard.h"
#include "native/engine/item_catalog.h"
#include "native/engine/shared_helpers.h"
#include "platform/win32/clock.h"

namespace Brask {
namespace {

using RC::Unreal::AActor;
using RC::Unreal::FVector;

// Turns the life of a spell actor into a collision event with a position. Begin play classifies
// the actor by its lowercased full name and claims a table slot, location calls refresh the slot's
// last finite position, and end play publishes that position if reason and lifetime fit a hit,
// then frees the slot. An Ice Block differs: one of its pieces publishes on its own begin play,
// and last_ice_block_cast_id, shared by both paths, stops the block's end from reporting that cast
// again. Location and end-play calls look the actor up by address, so they do nothing for one that
// was not tracked first.
std::uint64_t now_tick() { return Platform::clock_source().tick_count_ms(); }

// Yields nothing for an actor that is not live or has a NaN or infinite coordinate. Tracking then
// keeps its last good sample, and an Ice Block piece leaves its cast open for a later piece.
std::optional<std::array<double, 3>> finite_location(AActor* actor) {
  return EngineGuard::catching<std::optional<std::array<double, 3>>>(std::nullopt, [&]() -> std::optional<std::array<double, 3>> {
    if (!is_live_object(actor)) return std::nullopt;
    const FVector at = actor->K2_GetActorLocation();
    if (!std::isfinite(at.GetX()) || !std::isfinite(at.GetY()) || !std::isfinite(at.GetZ())) return std::nullopt;
    return std::array<double, 3>{at.GetX(), at.GetY(), at.GetZ()};
  });
}

// The entry's actor was collected without its EndPlay and another live object
// now has its address: only the slot's serial tells them apart.
bool outlived_by_another(const TrackedSpellActor& a) {
  return a.active && a.actor_handle != 0 && is_live_object(a.actor) &&
         resolve_weak_object_handle(a.actor_handle) != a.actor;
}

}  // namespace

// The returns inside the guarded lambda leave only the lambda, so world.policy still receives
// pieces, default objects and actors that are no spell.
void KvoNativeMod::observe_spell_actor_begin_play(AActor* actor) {
  observe_world_item_drop_candidate(actor);
  if (core.options.magic_replication && actor != nullptr) {
    EngineGuard::catching(false, [&] {
      const RC::StringType name = to_lower_wide(actor->GetFullName());
      if (name.find(u"default__") != RC::StringType::npos) return true;
      // Tested before the class lookup, so a piece takes no slot and does not raise the spawn
      // serial. 18 is the length of the searched name.
      if (!current_player_context().remote_effects.own_piece && name.size() >= 18 &&
          name.find(u"bp_iceblockpiece_c") != RC::StringType::npos) {
        publish_ice_block_edge(actor);
        return true;
      }
      std::uint16_t spell = spell_class_id(name);
      auto& e = items.equipment;
      // Must run before readied_spell_id is overwritten below. Writing 6 back means the next actor
      // of class 5 is read as 6 too.
      if (spell == 5 && e.readied_spell_id == 6) spell = 6;
      if (spell == 0) return true;
      track_spell_actor(actor, spell);
      auto& n = combat.native_spell_actors;
      const std::uint64_t t = now_tick();
      e.readied_spell_id = spell;
      n.detectedSpellTick = t;
      n.native_projectile_tick = t;
      n.native_projectile_spell = spell;
      n.native_projectile_level = fireball_level_from_class_name(name, spell);
      // Raised after tick, spell and level are stored, so whoever reacts to a new serial finds the
      // values that belong to it.
      const std::uint32_t serial = n.nativeProjectileSpawnSerial.fetch_add(1) + 1;
      if (n.begin_play_log_ms == 0 || t >= n.begin_play_log_ms + 500) {
        n.begin_play_log_ms = t;
        write_native_debug_log(u"magic lifecycle[beginplay]: spell=" + decimal_text(spell) + u" level=" +
                               decimal_text(n.native_projectile_level) + u" cast=" + decimal_text(combat.local_cast.activeCastId) +
                               u" serial=" + decimal_text(serial) + u" actor=" + actor->GetFullName());
      }
      return true;
    });
  }
  if (world.policy) world.policy->on_actor_begin_play(actor);
}

// Looks for the cast in three places, in order: a tracked Ice Block actor, the cast in progress,
// then the local projectile records. With no match nothing is published.
void KvoNativeMod::publish_ice_block_edge(AActor* piece) {
  auto& n = combat.native_spell_actors;
  const std::uint64_t t = now_tick();
  const auto& cast = combat.local_cast;
  // The cast in progress counts only while spell 11 is readied and its start was sent. With spell
  // 7 readied and cast 50 active the hint is 0, and a record of cast 44 can still supply the id.
  const std::uint32_t hint =
      (items.equipment.readied_spell_id == 11 && cast.cast_start_sent != 0) ? cast.activeCastId : 0;
  TrackedSpellActor* entry = nullptr;
  for (auto& a : combat.tracked_spell_actors) {
    if (!a.active || a.ice_block_published || a.spell_id != 11 || a.cast_id == 0) continue;
    // A block begun at tick 1000 accepts pieces up to tick 5000 inclusive. Among several matches
    // the newest block wins.
    if (t < a.begin_tick || t > a.begin_tick + 4000 || (hint != 0 && a.cast_id != hint)) continue;
    if (entry == nullptr || a.begin_tick > entry->begin_tick) entry = &a;
  }
  std::uint32_t cast_id = 0, projectile_id = 0;
  if (entry != nullptr) {
    cast_id = entry->cast_id;
    projectile_id = entry->projectile_id;
  } else if (hint != 0) {
    cast_id = hint;
  } else {
    const SpellProjectileRecord* best = nullptr;
    for (const auto& r : core.local_spell_projectiles) {
      if (r.active == 0 || r.owner_player_id != net.playerId || r.spell_id != 11 || r.projectile_id == 0 ||
          r.cast_id == 0 || r.impacted != 0 || r.despawned != 0)
        continue;
      if (best == nullptr || r.cast_id > best->cast_id) best = &r;
    }
    if (best == nullptr) return;
    cast_id = best->cast_id;
    projectile_id = best->projectile_id;
  }
  // One event per cast: further pieces of the same block stop here.
  if (cast_id == 0 || cast_id == n.last_ice_block_cast_id) return;
  const auto at = finite_location(piece);
  if (!at) return;
  // Marked only once a location was read. The entry's flag removes it from the search above, while
  // the cast id also covers casts found without an entry.
  if (entry != nullptr) entry->ice_block_published = true;
  n.last_ice_block_cast_id = cast_id;
  publish_native_collision(combat.native_collision,
                           {0, t, {float((*at)[0]), float((*at)[1]), float((*at)[2])}, 11, cast_id, projectile_id});
  ++n.worldImpactsPublished;
  combat.last_collision_function = "BP_IceBlockPiece::BeginPlay";
  combat.magic_stage = "ice-block-surface-beginplay-impact";
  write_native_debug_log(u"magic: Ice Block early surface edge published");
}

void KvoNativeMod::track_spell_actor(AActor* actor, std::uint16_t spell_id) {
  const SpellDefinition* row = spell_definition_by_id(spell_id);
  if (row == nullptr || !spell_is_flag0(spell_id) || !spell_has_flag(*row, 2)) return;
  auto& table = combat.tracked_spell_actors;
  auto& n = combat.native_spell_actors;
  for (auto& a : table) {
    if (!a.active || a.actor != actor) continue;
    // A repeated begin play of the same actor keeps the first entry with its begin tick and cast.
    // A stale entry at this address is retired without an event.
    if (!outlived_by_another(a)) return;
    ++n.endPlayIgnored;
    ++n.ended;
    a = TrackedSpellActor{};
  }
  TrackedSpellActor* slot = nullptr;
  for (auto& a : table)
    if (!a.active) {
      slot = &a;
      break;
    }
  // With a full table the entry with the oldest begin tick gives way. Its actor's later end play
  // finds no entry and publishes nothing.
  if (slot == nullptr) {
    slot = &table[0];
    for (auto& a : table)
      if (a.begin_tick < slot->begin_tick) slot = &a;
    ++n.endPlayIgnored;
  }
  const std::uint32_t cast_id = combat.local_cast.activeCastId;
  *slot = TrackedSpellActor{};
  slot->actor = actor;
  slot->actor_handle = to_weak_object_handle(actor);
  slot->spell_id = spell_id;
  slot->cast_id = cast_id;
  // If a piece already reported this cast, the block starts out as published and later pieces pass
  // it over.
  slot->ice_block_published = spell_id == 11 && cast_id != 0 && cast_id == n.last_ice_block_cast_id;
  slot->begin_tick = slot->last_update_tick = now_tick();
  slot->active = true;
  // A pending event (waiting for its projectile, or after a failed send) keeps its own identity.
  label_native_collision(combat.native_collision, spell_id, cast_id);
  // The spawn point is the first sample, so an actor destroyed before its first tick still has a
  // place to report. Without any sample, end play ignores it.
  if (const auto at = finite_location(actor)) {
    slot->location = *at;
    slot->samples = 1;
  }
  ++n.started;
}

void KvoNativeMod::track_local_projectile_location(AActor* actor) {
  for (auto& a : combat.tracked_spell_actors) {
    if (!a.active || a.actor != actor) continue;
    // A stale entry is left untouched, so the newcomer's position cannot become the old spell's
    // impact point.
    if (outlived_by_another(a)) return;
    if (const auto at = finite_location(actor)) {
      a.location = *at;
      a.last_update_tick = now_tick();
      ++a.samples;
    }
    return;
  }
}

void KvoNativeMod::on_local_projectile_end_play(AActor* actor, RC::Unreal::EEndPlayReason reason) {
  for (auto& a : combat.tracked_spell_actors) {
    if (!a.active || a.actor != actor) continue;
    auto& n = combat.native_spell_actors;
    // The ending actor is not the one tracked here, so the entry is dropped without reporting the
    // old spell's position.
    if (outlived_by_another(a)) {
      ++n.endPlayIgnored;
      ++n.ended;
      a = TrackedSpellActor{};
      return;
    }
    const std::uint64_t now = now_tick();
    // A begin tick ahead of the clock gives 0 instead of a huge unsigned value, and 0 fails the
    // minimum below.
    const std::uint64_t lifetime = now >= a.begin_tick ? now - a.begin_tick : 0;
    const auto why = static_cast<std::uint32_t>(reason);
    const bool finite = std::isfinite(a.location[0]) && std::isfinite(a.location[1]) && std::isfinite(a.location[2]);
    const bool ice_block_done = a.spell_id == 11 && a.cast_id != 0 && a.cast_id == n.last_ice_block_cast_id;
    // Reasons 0 and 3 are destroyed and removed from the world; a level transition is 1. Both
    // lifetime bounds are inclusive: 400 ms publishes, 15 ms and 8001 ms do not.
    if (core.options.magic_replication && (why == 0 || why == 3) && a.samples > 0 && lifetime >= 20 &&
        lifetime <= 8000 && finite && !ice_block_done) {
      publish_native_collision(combat.native_collision,
                               {0,
                                now,
                                {float(a.location[0]), float(a.location[1]), float(a.location[2])},
                                a.spell_id,
                                a.cast_id,
                                a.projectile_id});
      ++n.worldImpactsPublished;
      combat.last_collision_function = "AActor::EndPlay";
      combat.magic_stage = "local-projectile-endplay-impact";
      if (n.end_play_log_ms == 0 || now >= n.end_play_log_ms + 500) {
        n.end_play_log_ms = now;
        write_native_debug_log(u"magic lifecycle[endplay]: spell=" + decimal_text(a.spell_id) + u" cast=" + decimal_text(a.cast_id) +
                               u" projectile=" + decimal_text(a.projectile_id) + u" lifetimeMs=" + decimal_text(lifetime));
      }
    } else {
      ++n.endPlayIgnored;
    }
    ++n.ended;
    // Cleared last, because a refers to the table slot itself and the event and log above read
    // from it.
    a = TrackedSpellActor{};
    return;
  }
}

// Drops entries without publishing or counting them. last_ice_block_cast_id survives, so a cast
// already reported stays silent after a reset.
void KvoNativeMod::reset_local_projectile_tracking() { combat.tracked_spell_actors.fill(TrackedSpellActor{}); }

}  // namespace Brask
