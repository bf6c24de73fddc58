// Server spell projectiles: the spawn applier, the per-tick pass over a table
// of 32 records (dead reckoning, impact flight, hand blend, expiry) and the
// visual each record shows (a Niagara effect, else a plain sphere).
#include <algorithm>
#include <cmath>
#include <string>

#include "native/combat/log_text.h"
#include "native/avatars/animation_helpers.h"
#include "native/combat/melee_target.h"
#include "native/combat/spell_actor_records.h"
#include "native/combat/spell_helpers.h"
#include "native/combat/spell_records.h"
#include "native/core/kvo_native_mod.h"
#include "native/engine/debug_log.h"
#include "native/engine/engine_calls.h"
#include "native/engine/engine_guard.h"
#include "native/engine/invoke_wrappers.h"
#include "native/engine/item_catalog.h"
#include "native/engine/lookups.h"
#include "native/engine/property_access.h"
#include "native/engine/shared_helpers.h"
#include "native/engine/standard_call.h"
#include "native/world/multiplayer_world_policy.h"

namespace Brask {

using RC::Unreal::AActor;
using RC::Unreal::FRotator;
using RC::Unreal::FVector;
using RC::Unreal::UObject;

void reset_spell_projectile(SpellProjectileRecord& r) { r = SpellProjectileRecord{}; }

// The result says whether a live component was there to end; a null or dead one gives false and is
// left alone.
bool destroy_effect_component(UObject* component) {
  if (!is_live_object(component)) return false;
  deactivate_component(component);
  call_destroy_component(component);
  return true;
}

bool destroy_fallback_actor(UObject* actor) {
  if (!is_live_object(actor)) return false;
  // The guard's own result is dropped: true means that a live actor was found, even if a call
  // inside did not finish.
  EngineGuard::catching(false, [&] {
    auto* a = static_cast<AActor*>(actor);
    a->SetActorHiddenInGame(true);
    a->SetActorEnableCollision(false);
    a->K2_DestroyActor();
    return true;
  });
  return true;
}

namespace {

// A live object that is still the one the handle was taken of.
bool still_live(UObject* o, WeakObjectHandle h) {
  if (!is_live_object(o)) return false;
  // A zero handle means none was taken, so liveness alone decides. Otherwise the handle must still
  // resolve to this very pointer.
  return h == 0 || resolve_weak_object_handle(h) == o;
}

}  // namespace

void destroy_projectile_visuals(SpellProjectileRecord& r) {
  // A pointer outlives its object: memory the engine reused holds another one.
  if (still_live(r.effect_component, r.effect_handle)) destroy_effect_component(r.effect_component);
  if (still_live(r.fallback_actor, r.fallback_handle)) destroy_fallback_actor(r.fallback_actor);
  // All four fields are cleared even when nothing was destroyed, so a second call finds nothing to
  // do and a stale pointer is not tested again.
  r.effect_component = nullptr;
  r.effect_handle = 0;
  r.fallback_actor = nullptr;
  r.fallback_handle = 0;
}

// Writes the vector as raw bytes, as many as the engine's own vector width, and reports true only
// if the call ran.
bool invoke_vector(UObject* target, const char16_t* function, const char16_t* param, const FVector& v) {
  return Detail::standard_call(
      false, target, function, 64,
      [&](const RC::Unreal::UFunction* f, ParamBlock& block) {
        return write_parameter(f, block, param, v.Bytes(), static_cast<std::size_t>(engine_vector_width()));
      },
      Detail::ran);
}

bool invoke_bool(UObject* target, const char16_t* function, const char16_t* param, bool value) {
  return invoke_with_two_bools(target, function, param, value, nullptr, false);
}

// With auto-destroy off the component no longer ends itself, so whoever holds it must end it
// through destroy_effect_component.
void configure_owned_effect(UObject* c) {
  invoke_bool(c, u"SetAutoDestroy", u"bInAutoDestroy", false);
  invoke_bool(c, u"SetAllowScalability", u"bAllow", false);
  invoke_bool(c, u"SetForceLocalPlayerEffect", u"bIsPlayerEffect", true);
  invoke_bool(c, u"SetRenderingEnabled", u"bInRenderingEnabled", true);
  invoke_bool(c, u"SetPaused", u"bInPaused", false);
}

FVector spell_vector(const std::array<float, 3>& v) { return FVector(v[0], v[1], v[2]); }
FVector spell_vector(double x, double y, double z) { return FVector(x, y, z); }

namespace {

// The last field read is the four-byte lifetime at offset 61, and 61 + 4 = 65. This one check
// covers all the fixed offsets read below.
constexpr std::size_t kSpawnLength = 65;

// Eases in and out between 0 and 1: 0.25 gives 0.15625 and 0.5 gives 0.5. It does not clamp, so
// callers pass t already limited to 0..1.
double smoothstep(double t) { return t * t * (3.0 - 2.0 * t); }


// True when the game's own projectile for this spell was seen at most 3000 ms ago. Testing the
// tick against now first keeps the unsigned subtraction from wrapping. With now at 10000, a tick
// of 7000 counts and 6999 does not; zero means none was seen.
bool owner_actor_recent(const NativeSpellActorState& n, std::uint16_t spell, std::uint64_t now) {
  return n.native_projectile_tick != 0 && n.native_projectile_tick <= now && now - n.native_projectile_tick <= 3000 &&
         spell_matches(n.native_projectile_spell, spell);
}

std::u16string num(double v) { return general_text(v); }

}  // namespace

// Takes one spawn message, finds or claims its record, fills in the motion and timing, and decides
// who draws it. Nothing is spawned here: the record is only marked pending, and
// advance_spell_projectiles makes the visual on a later pass. A rejected message returns before a
// slot is claimed.
void KvoNativeMod::apply_projectile_spawn(std::span<const std::uint8_t> p) {
  if (p.size() < kSpawnLength) {
    combat.magic_stage = "projectile-spawn-truncated-rejected";
    return;
  }
  if (!core.options.magic_replication) return;
  const std::uint32_t id = SpellWire::u32(p, 7), owner = SpellWire::u32(p, 11), cast = SpellWire::u32(p, 15);
  const std::uint16_t spell = SpellWire::u16(p, 27);
  if (id == 0 || owner == 0) return;
  const SpellDefinition* def = spell_definition_by_id(spell);
  if (def == nullptr || !spell_has_flag(*def, kSpellFlagPresentation)) return;
  const bool local = owner == net.playerId && owner != 0;
  // The local player's own projectiles live in the core table, those of others in the current
  // player context's table. The same id is therefore looked up in one table only.
  SpellProjectileRecord* r = local ? find_or_claim_projectile_slot(*this, id)
                                   : find_or_claim_projectile_slot(current_player_context().spell_projectiles, id);
  if (r != nullptr && !local) {
    PlayerContext& c = current_player_context();
    // Keeps a high-water mark of slots used, counted from one: a record at index 4 makes it 5. It
    // only rises here, so reusing a lower slot leaves it alone.
    const auto used = static_cast<std::uint8_t>(r - c.spell_projectiles.data() + 1);
    auto& mark = c.spell_presentation_tail.projectile_slots_used;
    if (used > mark) mark = used;
  }
  if (r == nullptr) {
    combat.magic_stage = "projectile-capacity-reached";
    return;
  }
  const double now = monotonic_now_ms();
  // A repeated spawn of a shown projectile re-bases it and keeps its visual;
  // without a live visual the old handles are ended before a new one is made.
  const bool keep_visual = r->owner_visual_suppressed == 0 &&
                           (still_live(r->effect_component, r->effect_handle) ||
                            still_live(r->fallback_actor, r->fallback_handle));
  if (!keep_visual) destroy_projectile_visuals(*r);
  r->owner_player_id = owner;
  r->cast_id = cast;
  r->spell_id = spell;
  const std::uint8_t level = SpellWire::u8(p, 29);
  // Limits the level to 1 up to the spell's maximum, itself taken as at least 1. A sent 0 becomes
  // 1, and a sent 5 with a maximum of 3 becomes 3.
  r->level = std::min<std::uint8_t>(std::max<std::uint8_t>(level, 1), std::max<std::uint8_t>(def->max_charge_level, 1));
  r->snapshot_sequence = 0;
  r->base_time_ms = now;
  // Zero means due at once, and it also marks a first attempt for the failure log in
  // advance_spell_projectiles.
  r->visual_due_ms = 0;
  // A kept visual keeps its spawn time, because the hand blend and the impact flight are both
  // timed from it.
  if (!keep_visual) r->visual_spawned_ms = 0;
  r->impact_ms = 0;
  // The lifetime comes in seconds and is held between 250 and 10000 ms: 0.1 s gives 250 ms and 30
  // s gives 10000 ms.
  const float lifetime = SpellWire::f32(p, 61);
  // A non-finite lifetime would give a record that never expires.
  const double life_ms = std::isfinite(lifetime) ? std::clamp(static_cast<double>(lifetime) * 1000.0, 250.0, 10000.0)
                                                 : 10000.0;
  r->expiry_ms = now + life_ms;
  std::array<float, 3> origin{}, velocity{};
  for (int i = 0; i < 3; ++i) {
    const float o = SpellWire::f32(p, 33 + 4 * i), v = SpellWire::f32(p, 45 + 4 * i);
    // Each component is checked alone, so one non-finite value becomes zero without losing the
    // other two or spreading into the positions worked out from it.
    origin[i] = std::isfinite(o) ? o : 0.0F;
    velocity[i] = std::isfinite(v) ? v : 0.0F;
  }
  r->spawn_position = r->base_position = r->impact_position = origin;
  r->spawn_velocity = r->base_velocity = velocity;
  const float radius = SpellWire::f32(p, 57);
  // Spell 12 may reach a radius of 500, the others 100. A non-finite radius gets 24, the value an
  // empty record carries.
  r->radius = std::isfinite(radius) ? std::clamp(radius, 4.0F, spell == 12 ? 500.0F : 100.0F) : 24.0F;
  // A repeated spawn can land on a record that had already hit or despawned, so these marks go and
  // it flies again.
  r->impacted = r->impact_flight_pending = r->despawned = r->world_impact_sent = 0;

  bool suppressed = false;
  // For the local player, look for the tracked cast this projectile belongs to: same spell, begun
  // within the last 3500 ms, and with either no cast id yet or this one.
  if (local) {
    const std::uint64_t tick = spell_now_tick();
    TrackedSpellActor* best = nullptr;
    for (auto& a : combat.tracked_spell_actors) {
      if (!a.active || !spell_matches(a.spell_id, spell) || a.begin_tick == 0 || tick < a.begin_tick ||
          tick - a.begin_tick > 3500 || (a.cast_id != 0 && a.cast_id != cast))
        continue;
      if (best == nullptr) {
        best = &a;
        continue;
      }
      // An actor already bound to this cast beats a newer unbound one; between equals the later
      // start wins. For cast 7, an actor bound to 7 and begun at 8000 is chosen over an unbound
      // one begun at 9000.
      const bool a_exact = a.cast_id == cast, b_exact = best->cast_id == cast;
      if (a_exact != b_exact) {
        if (a_exact) best = &a;
      } else if (a.begin_tick > best->begin_tick) {
        best = &a;
      }
    }
    auto& ev = combat.native_collision;
    if (best != nullptr) {
      // Binding the cast id keeps a later spawn of another cast from matching this actor.
      best->cast_id = cast;
      best->projectile_id = id;
      fill_native_collision_projectile(ev, cast, id);
      // The mod's visual is held back only if the game's own projectile was seen recently. A
      // matched cast alone is not enough, since the player might then see nothing.
      if (owner_actor_recent(combat.native_spell_actors, spell, tick)) {
        suppressed = true;
        r->owner_visual_suppressed = 1;
        r->visual_pending = 0;
        ++combat.ownerNativeSuppressions;
      }
    } else if (spell_matches(read_u16_value(ev.spell_id), spell)) {
      fill_native_collision_projectile(ev, cast, id);
    }
  }
  if (!suppressed) {
    r->owner_visual_suppressed = 0;
    r->visual_pending = keep_visual ? 0 : 1;
    // The owner's visual waits 180 ms so that the game's own projectile can show up first. The
    // pass checks for it again once the wait is over.
    if (local && !keep_visual) r->visual_due_ms = r->base_time_ms + 180;
  }
  ++combat.spawnsReceived;
  combat.magic_stage = suppressed ? "projectile-owner-visual-suppressed" : "projectile-spawn-pending";
  write_native_debug_log(u"magic: projectile spawn received id=" + num(id) + u" owner=" + num(owner) + u" spell=" +
                         num(spell) + u" level=" + num(r->level) + u" remoteVisual=" +
                         (suppressed ? u"suppressed-owner" : u"pending"));
}

// Searches the current player context's table only; a projectile in the local table is not found
// here. Inactive records are skipped even if they still carry the id.
SpellProjectileRecord* KvoNativeMod::find_active_spell_projectile(std::uint32_t projectile_id) {
  if (projectile_id == 0) return nullptr;
  for (auto& r : current_player_context().spell_projectiles)
    if (r.active != 0 && r.projectile_id == projectile_id) return &r;
  return nullptr;
}

// Gives the live local pawn for the own id, and the proxy actor for another player. Null means an
// unknown player, id zero or a pawn that is gone.
AActor* KvoNativeMod::find_player_pawn(std::uint32_t player_id) {
  if (player_id == 0) return nullptr;
  if (player_id == net.playerId) {
    AActor* pawn = core.local_pawn;
    return is_live_object(pawn) ? pawn : nullptr;
  }
  PlayerContext* c = find_player_context(player_id);
  return c != nullptr ? context_proxy_actor(*c) : nullptr;
}

// The records are reset either way. With false the handles are dropped without touching the engine
// objects they name.
void KvoNativeMod::destroy_local_projectile_visuals(bool destroy_visuals) {
  for (auto& r : core.local_spell_projectiles) {
    if (destroy_visuals) destroy_projectile_visuals(r);
    reset_spell_projectile(r);
  }
}

// The session's drop, reset and welcome call this one: the local table goes
// with the per-player tables, so no mod visual outlives its session.
void KvoNativeMod::destroy_remote_projectile_visuals(std::uint8_t destroy) {
  destroy_local_projectile_visuals(destroy != 0);
  for (auto& [id, context] : core.player_contexts) {
    // A table never written holds nothing to take down.
    if (!context || !context->spell_projectiles.made()) continue;
    for (auto& r : context->spell_projectiles) {
      if (destroy != 0) destroy_projectile_visuals(r);
      reset_spell_projectile(r);
    }
  }
  // The current context is cleared as well; if the loop above already reached it, its records are
  // merely reset again.
  for (auto& r : current_player_context_unseeded().spell_projectiles) {
    if (destroy != 0) destroy_projectile_visuals(r);
    reset_spell_projectile(r);
  }
}

void KvoNativeMod::update_spell_projectile_visuals() {
  if (!core.options.magic_replication) return;
  // Runs before the pass, so what it changes in the local records is taken up in the same update.
  process_native_collision_event();
  advance_spell_projectiles(core.local_spell_projectiles, true);
}

// Reads the clock once, so the whole table is advanced to the same moment.
void KvoNativeMod::advance_spell_projectiles(std::span<SpellProjectileRecord> table, bool local_table) {
  advance_spell_projectiles(table, local_table, monotonic_now_ms());
}

// Each active record goes through a fixed order: give way to the game's own projectile, make a due
// visual, work out the position, move the visual, expire. Making comes before moving, so a new
// visual is placed in the pass that creates it.
void KvoNativeMod::advance_spell_projectiles(std::span<SpellProjectileRecord> table, bool local_table, double now) {
  for (auto& r : table) {
    if (r.active == 0) continue;
    // Last look before the fallback is drawn: when the wait has run out and the game's own
    // projectile has appeared meanwhile, the record is suppressed instead of shown twice.
    if (local_table && r.owner_visual_suppressed == 0 && r.visual_pending != 0 && now >= r.visual_due_ms &&
        owner_actor_recent(combat.native_spell_actors, r.spell_id, spell_now_tick())) {
      r.owner_visual_suppressed = 1;
      r.visual_pending = 0;
      ++combat.ownerNativeSuppressions;
      combat.magic_stage = "projectile-owner-native-visual-confirmed";
    }
    if (r.owner_visual_suppressed != 0) {
      // A repeated spawn may suppress a record whose own visual was already
      // shown: the game's actor stands for it now, so the mod's copy goes.
      if (r.effect_component != nullptr || r.fallback_actor != nullptr) destroy_projectile_visuals(r);
      // A suppressed record has nothing to move but stays active until it despawns or expires, so
      // its id can still be found.
      if (r.despawned != 0 || now >= r.expiry_ms) reset_spell_projectile(r);
      continue;
    }
    if (r.visual_pending != 0 && now >= r.visual_due_ms) {
      // Both are read before the attempt, which changes these fields: a success sets the spawn
      // time, and a failure gets a new due time below.
      const bool first = r.visual_due_ms == 0;
      const bool never = r.visual_spawned_ms == 0;
      if (!spawn_spell_projectile_visual(r)) {
        // A failed attempt is repeated after 250 ms, or after 60 ms once the projectile has hit,
        // when little time is left to show it.
        r.visual_due_ms = now + (r.impacted != 0 ? 60 : 250);
        if (!local_table && first)
          write_native_debug_log(u"magic: first projectile visual spawn attempt failed id=" + num(r.projectile_id));
      } else if (local_table && never) {
        ++combat.ownerFallbacks;
      }
    }
    std::array<double, 3> pos{};
    // An impact flight lasts 180 ms from the moment the visual appeared, eased from the spawn
    // point to the impact point. After 45 ms t is 0.25 and s is 0.15625, so a path of 640 units
    // has covered 100.
    if (r.impacted != 0 && r.impact_flight_pending != 0 && r.visual_spawned_ms > 0) {
      const double t = std::clamp((now - r.visual_spawned_ms) / 180.0, 0.0, 1.0), s = smoothstep(t);
      for (int i = 0; i < 3; ++i)
        pos[i] = r.spawn_position[i] + (static_cast<double>(r.impact_position[i]) - r.spawn_position[i]) * s;
      if (t >= 1.0) r.impact_flight_pending = 0;
    } else {
      // Dead reckoning runs at most 0.1 s past the base. At 1000 units per second the projectile
      // is 50 units on after 50 ms, then stops at 100 until the base is renewed.
      const double e = std::clamp((now - r.base_time_ms) / 1000.0, 0.0, 0.1);
      for (int i = 0; i < 3; ++i) pos[i] = r.base_position[i] + static_cast<double>(r.base_velocity[i]) * e;
    }
    // Pulls the position worked out above back toward the hand, by less and less until the window
    // ends. The target keeps moving meanwhile, so the visual joins the flight path without a jump.
    // The window is the spell's own, or 125 ms without a usable row.
    if (r.hand_blend_pending != 0 && r.visual_spawned_ms > 0) {
      const SpellPresentationRow* row = spell_presentation_row(r.spell_id);
      const double d = row != nullptr && row->blend_window_ms > 0 ? row->blend_window_ms : 125.0;
      const double u = std::clamp((now - r.visual_spawned_ms) / d, 0.0, 1.0), s = smoothstep(u);
      for (int i = 0; i < 3; ++i) pos[i] = r.visual_start_position[i] + (pos[i] - r.visual_start_position[i]) * s;
      if (u >= 1.0) r.hand_blend_pending = 0;
    }
    const FVector at(pos[0], pos[1], pos[2]);
    if (still_live(r.effect_component, r.effect_handle)) {
      // Only a move that went through counts, so the number logged when a visual is lost tells how
      // often it really moved.
      if (call_set_world_location(r.effect_component, at)) {
        r.last_visual_move_ms = now;
        ++r.visual_move_count;
      }
    } else if (still_live(r.fallback_actor, r.fallback_handle)) {
      EngineGuard::catching(false, [&] {
        auto* a = static_cast<AActor*>(r.fallback_actor);
        a->SetActorHiddenInGame(false);
        a->SetActorEnableCollision(false);
        RC::Unreal::FHitResult hit{};
        // Set without a sweep and as a teleport, so the sphere is placed at the computed point and
        // does not stop at things in between.
        a->K2_SetActorLocation(at, false, hit, true);
        return true;
      });
    } else if (r.visual_pending == 0 && r.despawned == 0 && r.impacted == 0) {
      // The visual died under us: a dead component is already gone, so only the handles go.
      r.effect_component = nullptr;
      r.effect_handle = 0;
      r.fallback_actor = nullptr;
      r.fallback_handle = 0;
      // Asks for a new visual in 250 ms. A record that has hit or despawned does not come here, so
      // an effect that ends after the impact is not started again.
      r.visual_pending = 1;
      r.visual_due_ms = now + 250;
      if (!local_table && r.invalidation_logged == 0) {
        const double age = r.visual_spawned_ms > 0 ? now - r.visual_spawned_ms : 0;
        write_native_debug_log(u"magic: projectile Niagara invalidated id=" + num(r.projectile_id) + u" ageMs=" +
                               num(std::floor(age)) + u" updates=" + num(r.visual_move_count));
        // Logged once for each visual; making a new one clears the mark.
        r.invalidation_logged = 1;
      }
    }
    // Expiry comes last and does not depend on a visual, so a record whose attempts all failed
    // still frees its slot.
    if (now >= r.expiry_ms) {
      destroy_projectile_visuals(r);
      reset_spell_projectile(r);
    }
  }
}

// Turns an exception into a failed attempt, so the pass goes on to the other records and tries
// this one again later.
bool KvoNativeMod::spawn_spell_projectile_visual(SpellProjectileRecord& r) {
  try {
    return spawn_spell_projectile_visual_unguarded(r);
  } catch (...) {
    combat.magic_stage = "projectile-visual-spawn-exception";
    write_native_debug_log(u"magic: projectile visual spawn threw an exception");
    return false;
  }
}

// Chooses the start point, tries the spell's Niagara effect, and falls back to a sphere if the
// effect is missing, cannot be spawned or does not activate. True means that one of the two is now
// recorded in r.
bool KvoNativeMod::spawn_spell_projectile_visual_unguarded(SpellProjectileRecord& r) {
  {
    if (r.active == 0 || r.owner_visual_suppressed != 0) return false;
    AActor* pawn = core.local_pawn;
    // The local pawn supplies the world to spawn in, whoever cast the spell, so without it there
    // is no attempt.
    if (!is_live_object(pawn) || !is_live_object(pawn->GetWorld())) return false;
    const double now = monotonic_now_ms();
    // The hit arrived before anything was shown. The visual then starts at the spawn point and
    // flies to the impact, instead of appearing where the projectile ended.
    const bool flight = r.impacted != 0 && r.impact_flight_pending != 0 && r.visual_spawned_ms <= 0;
    std::array<float, 3> start = flight ? r.spawn_position : r.base_position;
    const std::array<float, 3> vel = flight ? r.spawn_velocity : r.base_velocity;
    // A blend left from an earlier visual is dropped; it is set again only if a hand socket is
    // found below.
    r.hand_blend_pending = 0;
    r.visual_start_position = start;
    const SpellPresentationRow* row = spell_presentation_row(r.spell_id);
    if (!flight && row != nullptr && row->hand_socket != nullptr) {
      AActor* caster = find_player_pawn(r.owner_player_id);
      UObject* mesh = nullptr;
      if (caster != nullptr) {
        // The current context's own proxy has its mesh looked up by a separate helper; other pawns
        // are searched by component class and name.
        if (caster == current_player_context().proxy.remoteProxy) {
          mesh = find_character_mesh_component();
        } else {
          static const RC::StringType kMesh[] = {u"CharacterMesh0"};
          mesh = find_component_by_class_and_name(caster, u"/Script/Engine.SkeletalMeshComponent", kMesh);
        }
      }
      if (const auto socket = call_get_socket_location(mesh, row->hand_socket)) {
        const double dx = socket->GetX() - r.base_position[0], dy = socket->GetY() - r.base_position[1],
                     dz = socket->GetZ() - r.base_position[2];
        // Compares squared distances: 122500 is 350 squared. Offsets of 200, 200 and 200 give
        // 120000 and are taken; 300, 200 and 0 give 130000 and are not. A hand too far from the
        // base position would make the visual sweep across the scene.
        if (dx * dx + dy * dy + dz * dz <= 122500.0 && std::isfinite(dx + dy + dz)) {
          start = {static_cast<float>(socket->GetX()), static_cast<float>(socket->GetY()),
                   static_cast<float>(socket->GetZ())};
          r.visual_start_position = start;
          r.hand_blend_pending = 1;
          ++combat.handAnchors;
        }
      }
    }
    // Must come before the effect and sound tables are read below.
    ensure_magic_assets_loaded();
    // The spell id indexes the table directly, so an id past its end gets no effect and takes the
    // sphere.
    UObject* system = r.spell_id < MagicAssetSlots::kSpellIds ? combat.magic_assets.projectile_effects[r.spell_id]
                                                               : nullptr;
    if (!is_live_object(system)) return spawn_projectile_sphere(r, start, flight, now);
    const double h = std::sqrt(static_cast<double>(vel[0]) * vel[0] + static_cast<double>(vel[1]) * vel[1]);
    constexpr double kDeg = 57.29577951308232;
    // Turns the velocity into a facing. (100, 100, 0) gives yaw 45 and pitch 0; straight up gives
    // pitch 90 with yaw left at 0, as there is no horizontal direction to take it from.
    const double yaw = h > 0.01 ? std::atan2(vel[1], vel[0]) * kDeg : 0.0;
    const double pitch = h > 0.01 || std::fabs(vel[2]) > 0.01 ? std::atan2(vel[2], h) * kDeg : 0.0;
    UObject* c = spawn_niagara_at_location(pawn, system, spell_vector(start), FRotator(pitch, yaw, 0.0),
                                           FVector(1, 1, 1), false, false);
    if (!is_live_object(c)) {
      ++combat.visualSpawnFailures;
      return spawn_projectile_sphere(r, start, flight, now);
    }
    const double base = row != nullptr ? row->projectile_effect_scale : 1.65;
    double multiplier = base;
    // Spells 2 and 5 keep their base scale. For the rest, the larger of the level factor and the
    // radius ratio applies, up to 1.65. Spell 6 at level 3 with a ratio of 1 gives 1.9 * 1.16 =
    // 2.204.
    if (r.spell_id != 2 && r.spell_id != 5) {
      const SpellDefinition* def = spell_definition_by_id(r.spell_id);
      const double nominal = def != nullptr ? def->effect_reference_size : 0.0;
      const double ratio = nominal > 0.001 && std::isfinite(r.radius) ? r.radius / nominal : 1.0;
      const double level = 1.0 + 0.08 * (std::max<int>(r.level, 1) - 1);
      multiplier = base * std::clamp(std::max(level, ratio), 0.85, 1.65);
    }
    // These settings go in before Activate, so the effect starts with its scale and visibility in
    // place. Their results are only logged; a failed setting does not reject the effect, a failed
    // activation does.
    const bool auto_off = invoke_bool(c, u"SetAutoDestroy", u"bInAutoDestroy", false);
    const bool scaled = call_set_variable_float(c, u"User.Scale_Multiplier", static_cast<float>(multiplier));
    const bool scal = invoke_bool(c, u"SetAllowScalability", u"bAllow", false);
    const bool local_fx = invoke_bool(c, u"SetForceLocalPlayerEffect", u"bIsPlayerEffect", true);
    const bool render = invoke_bool(c, u"SetRenderingEnabled", u"bInRenderingEnabled", true);
    const bool unpaused = invoke_bool(c, u"SetPaused", u"bInPaused", false);
    invoke_with_two_bools(c, u"SetHiddenInGame", u"NewHidden", false, u"bPropagateToChildren", true);
    invoke_with_two_bools(c, u"SetVisibility", u"bNewVisibility", true, u"bPropagateToChildren", true);
    const bool activated = invoke_bool(c, u"Activate", u"bReset", true);
    auto yes = [](bool b) { return std::u16string(b ? u"true" : u"false"); };
    write_native_debug_log(u"magic: projectile visual spawned id=" + num(r.projectile_id) + u" owner=" +
                           num(r.owner_player_id) + u" spell=" + num(r.spell_id) + u" backend=niagara scale=" +
                           num(multiplier) + u" scaleApplied=" + yes(scaled) + u" autoDestroyOff=" + yes(auto_off) +
                           u" scalabilityOff=" + yes(scal) + u" localPlayerEffect=" + yes(local_fx) +
                           u" renderingEnabled=" + yes(render) + u" unpaused=" + yes(unpaused) + u" activated=" +
                           yes(activated));
    if (!activated) {
      // Not auto-destroyed: a component we drop must be destroyed, or it stays registered.
      destroy_effect_component(c);
      r.effect_component = nullptr;
      r.effect_handle = 0;
      // The record stays pending unless the sphere takes over, which clears this itself.
      r.visual_pending = 1;
      ++combat.visualSpawnFailures;
      combat.magic_stage = "projectile-niagara-activation-failed";
      return spawn_projectile_sphere(r, start, flight, now);
    }
    r.effect_component = c;
    // The handle is taken together with the pointer; later passes need both to tell this component
    // from another at the same address.
    r.effect_handle = to_weak_object_handle(c);
    r.fallback_actor = nullptr;
    r.fallback_handle = 0;
    r.visual_pending = 0;
    // Starts the clock for the hand blend and the impact flight. Being above zero, it also marks
    // the record as shown once.
    r.visual_spawned_ms = now;
    r.last_visual_move_ms = 0;
    r.visual_move_count = 0;
    r.invalidation_logged = 0;
    if (flight) {
      // Leaves room for the 180 ms flight and the effect after it. Shown at 10000 with expiry at
      // 10100, the record now lasts until 10420; a later expiry stays as it is.
      r.expiry_ms = std::max(r.visual_spawned_ms + 420, r.expiry_ms);
      ++combat.lateVisualSpawns;
    }
    ++combat.projectileNiagaraSpawns;
    combat.magic_stage = "projectile-niagara-visual-spawned";
    UObject* sound = r.spell_id < MagicAssetSlots::kSpellIds ? combat.magic_assets.projectile_sounds[r.spell_id]
                                                              : nullptr;
    // The sound comes after the record is complete, and a missing one does not make the spawn
    // fail.
    if (is_live_object(sound)) play_fmod_event_attached(sound, c);
    return true;
  }
}

// Expects the caller to have checked the local pawn and its world. On false the record is still
// without a sphere, and the caller's retry applies.
bool KvoNativeMod::spawn_projectile_sphere(SpellProjectileRecord& r, const std::array<float, 3>& start, bool flight,
                                           double now) {
  auto& c = combat;
  // The classes and the mesh are kept between calls and looked up again only when no longer live.
  if (!is_live_object(c.sphere_actor_class))
    c.sphere_actor_class = RC::Unreal::UObjectGlobals::FindObject<UObject>(nullptr, nullptr,
                                                                            u"/Script/Engine.StaticMeshActor");
  if (!is_live_object(c.sphere_component_class))
    c.sphere_component_class = RC::Unreal::UObjectGlobals::FindObject<UObject>(
        nullptr, nullptr, u"/Script/Engine.StaticMeshComponent");
  if (!is_live_object(c.sphere_mesh)) c.sphere_mesh = load_object_by_soft_path(u"/Engine/BasicShapes/Sphere.Sphere");
  if (!is_live_object(c.sphere_actor_class) || !is_live_object(c.sphere_component_class) ||
      !is_live_object(c.sphere_mesh))
    return false;
  AActor* pawn = core.local_pawn;
  const FVector at = spell_vector(start);
  const FRotator none(0, 0, 0);
  AActor* actor = pawn->GetWorld()->SpawnActor(static_cast<RC::Unreal::UClass*>(c.sphere_actor_class), &at, &none);
  if (!is_live_object(actor)) return false;
  actor->SetActorHiddenInGame(false);
  actor->SetActorEnableCollision(false);
  // The sphere needs no tick of its own, since advance_spell_projectiles moves it.
  actor->SetActorTickEnabled(false);
  // The engine's basic sphere has a radius of 50 units, hence the division. A radius of 24 gives
  // 0.48; 4 would give 0.08 and is raised to 0.12, and 100 would give 2 and is cut to 1.25.
  const double scale = std::clamp(static_cast<double>(r.radius) / 50.0, 0.12, 1.25);
  invoke_vector(actor, u"SetActorScale3D", u"NewScale3D", FVector(scale, scale, scale));
  bool accepted = false;
  for (auto* component : actor->K2_GetComponentsByClass(static_cast<RC::Unreal::UClass*>(c.sphere_component_class))) {
    if (!is_live_object(component)) continue;
    // If the setter call fails, the mesh is written straight into the property. One component that
    // takes it either way is enough to keep the actor.
    if (call_set_static_mesh(component, c.sphere_mesh) ||
        write_object_property(component, u"StaticMesh", c.sphere_mesh))
      accepted = true;
    write_bool_property(component, u"bHiddenInGame", false);
    write_bool_property(component, u"bVisible", true);
    write_bool_property(component, u"bRenderInMainPass", true);
    write_bool_property(component, u"bRenderInDepthPass", true);
    // Enlarges the bounds used for culling, so the small sphere is less readily dropped from view.
    write_real_property(component, u"BoundsScale", 4.0);
    write_vector_property(component, u"RelativeScale3D", FVector(1.35, 1.35, 1.35));
    invoke_with_two_bools(component, u"SetHiddenInGame", u"NewHidden", false, u"bPropagateToChildren", true);
    invoke_with_two_bools(component, u"SetVisibility", u"bNewVisibility", true, u"bPropagateToChildren", true);
  }
  // An actor without a mesh would count as a shown visual while nothing is seen, so it is
  // destroyed before the record refers to it.
  if (!accepted) {
    destroy_fallback_actor(actor);
    r.fallback_actor = nullptr;
    r.fallback_handle = 0;
    write_native_debug_log(u"magic: projectile visual rejected because no component accepted the sphere mesh");
    return false;
  }
  // Done only for an actor that is kept, and skipped when there is no policy.
  if (world.policy) world.policy->exempt_object(actor);
  r.fallback_actor = actor;
  r.fallback_handle = to_weak_object_handle(actor);
  r.visual_pending = 0;
  // The same clock and counters as for a Niagara effect, so the pass treats both kinds alike.
  r.visual_spawned_ms = now;
  r.last_visual_move_ms = 0;
  r.visual_move_count = 0;
  r.invalidation_logged = 0;
  if (flight) {
    r.expiry_ms = std::max(r.visual_spawned_ms + 420, r.expiry_ms);
    ++combat.lateVisualSpawns;
  }
  combat.magic_stage = "projectile-visual-spawned";
  write_native_debug_log(u"magic: projectile visual spawned id=" + num(r.projectile_id) + u" owner=" +
                         num(r.owner_player_id) + u" spell=" + num(r.spell_id) + u" backend=sphere-fallback");
  return true;
}

}  // namespace Brask
