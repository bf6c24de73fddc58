// Remote arrows and bolts: each active shot record gets a visual actor with the
// projectile mesh and a trail, follows the reported flight for its first
// 100 ms, hands off from the shooter's bow, and is retired when it lands.
// Times are monotonic ms.
#include <algorithm>
#include <cmath>
#include <numbers>
#include <span>

#include "native/combat/remote_ranged_records.h"
#include "native/core/kvo_native_mod.h"
#include "native/engine/engine_calls.h"
#include "native/engine/engine_guard.h"
#include "native/engine/invoke_wrappers.h"
#include "native/engine/object_validity.h"
#include "native/engine/property_access.h"
#include "native/engine/shared_helpers.h"
#include "platform/win32/clock.h"

namespace Brask {

namespace {

using RC::Unreal::AActor;
using RC::Unreal::FRotator;
using RC::Unreal::FVector;
using RC::Unreal::UObject;

constexpr double kDegrees = 180.0 / std::numbers::pi;
// How far a bow's arrow is set back from the reported point along its flight. Spawning and moving
// both subtract it, so the arrow does not jump forward on its first move. Weapon kinds other than
// 7 stay on the point itself.
constexpr double kArrowBack = 90.0;

bool finite3(double x, double y, double z) { return std::isfinite(x) && std::isfinite(y) && std::isfinite(z); }

// Yaw and pitch of a flight direction from its horizontal length and vertical part.
FRotator flight_rotation(double dx, double dy, double vz) {
  // Below 0.01 of horizontal length the yaw has no meaning and stays 0, while the pitch still
  // follows the vertical part: (0, 0, 100) gives yaw 0 and pitch 90. With no length at all both
  // angles are 0.
  const double hs = std::hypot(dx, dy);
  const double yaw = hs > 0.01 ? std::atan2(dy, dx) * kDegrees : 0.0;
  const double pitch = (hs > 0.01 || std::fabs(vz) > 0.01) ? std::atan2(vz, hs) * kDegrees : 0.0;
  return FRotator(pitch, yaw, 0.0);
}

// The visual must go first: the assignment overwrites the pointers to the actor and the trail,
// after which nothing here could destroy them.
void clear_shot(RangedShotRecord& s) {
  destroy_projectile_visual_record(s);
  s = RangedShotRecord{};
}

}  // namespace

// Accepts a record with no visual, part of one, or objects that have died: only live objects are
// called, and the pointers are cleared in any case. The flight data and the active, landed and
// ended marks stay, so the record itself outlives its visual.
void destroy_projectile_visual_record(RangedShotRecord& record) {
  // The trail is spawned without auto destroy: deactivating alone would leave
  // one live component per arrow.
  if (record.trail_component != nullptr && is_live_object(record.trail_component)) {
    deactivate_component(record.trail_component);
    call_destroy_component(record.trail_component);
  }
  if (record.visual_actor != nullptr && is_live_object(record.visual_actor)) {
    auto* actor = static_cast<AActor*>(record.visual_actor);
    // Hiding, collision and destruction are guarded separately, so a failure in one of the first
    // two does not keep the actor from being destroyed.
    EngineGuard::catching(false, [&] {
      actor->SetActorHiddenInGame(true);
      return true;
    });
    EngineGuard::catching(false, [&] {
      actor->SetActorEnableCollision(false);
      return true;
    });
    EngineGuard::catching(false, [&] {
      actor->K2_DestroyActor();
      return true;
    });
  }
  record.visual_actor = nullptr;
  record.visual_handle = 0;
  record.mesh_component = nullptr;
  record.trail_component = nullptr;
  record.visual_pending = false;
  record.next_spawn_attempt_ms = 0;
  record.blending = false;
  record.placed = false;
}

// Takes each active shot down one of three paths per call: a landed shot loses its visual and
// later its record, a shot without a live actor tries to spawn one, and the others are moved along
// their flight. It works on the selected player's context only.
void KvoNativeMod::update_remote_arrow_visuals(double now_ms) {
  PlayerContext& c = current_player_context();
  // The count of used slots is capped at the size of the array, because first() must not be asked
  // for more elements than the span has.
  const std::size_t used = std::min<std::size_t>(c.remote_ranged.shot_slots_used, c.ranged_shots.size());
  for (RangedShotRecord& s : std::span(c.ranged_shots).first(used)) {
    if (!s.active) continue;
    const double now = now_ms;
    // A land_ms of 0 means that no landing is set. The real landing moment is the tick that
    // notices it, and a missing clear time counts from there: land_ms 5000 seen at 5016 gives
    // clear_ms 7016.
    if (!s.landed && s.land_ms > 0 && s.land_ms <= now) {
      s.landed = true;
      s.visual_pending = false;
      s.next_spawn_attempt_ms = 0;
      s.land_ms = now;
      if (s.clear_ms == 0) s.clear_ms = now + 2000.0;
    }
    const bool live = s.visual_actor != nullptr && is_live_object(s.visual_actor);
    if (s.landed) {
      // A pointer to a dead actor also counts here, so it is cleared too. After the first pass the
      // pointers are null and the call is not repeated while the record waits for clear_ms.
      if (live || s.visual_actor != nullptr || s.trail_component != nullptr) destroy_projectile_visual_record(s);
      if (s.clear_ms <= now) clear_shot(s);
      continue;
    }
    if (!live) {
      if (s.ended) continue;  // an ended shot is not shown again
      // Dropping leftovers must not reset the spawn back-off.
      const double next_attempt = s.next_spawn_attempt_ms;
      destroy_projectile_visual_record(s);
      s.next_spawn_attempt_ms = next_attempt;
      s.visual_pending = true;
      if (s.next_spawn_attempt_ms > now) continue;
      s.next_spawn_attempt_ms = now + 250.0;
      // The spawn itself places the actor, so this tick ends here and the first move comes with a
      // later call.
      if (!spawn_remote_arrow_visual(s)) ++c.remote_ranged.state.arrow_visual_spawn_failures;
      continue;
    }
    // An ended shot rests where it struck.
    const double t = s.ended ? 0.0 : std::clamp((now - s.update_ms) / 1000.0, 0.0, 0.1);
    double px = s.origin[0] + s.velocity[0] * t, py = s.origin[1] + s.velocity[1] * t,
           pz = s.origin[2] + s.velocity[2] * t + 0.5 * s.gravity * t * t;
    const double vx = s.velocity[0], vy = s.velocity[1], vz = s.velocity[2] + s.gravity * t;
    const double hs = std::hypot(vx, vy), speed = std::hypot(hs, vz);
    const bool bow = s.weapon_kind == 7;
    double ux = 0, uy = 0, uz = 0;
    // Without a usable speed there is no direction to divide by. The unit vector then stays zero,
    // and neither the arrow nor the trail is set back.
    if (bow && speed > 0.01 && std::isfinite(speed)) {
      ux = vx / speed;
      uy = vy / speed;
      uz = vz / speed;
      px -= kArrowBack * ux;
      py -= kArrowBack * uy;
      pz -= kArrowBack * uz;
    }
    if (bow && s.blending && s.handoff_start_ms > 0) {
      const double e = now - s.handoff_start_ms;
      // The weight runs from 0 at the hand to 1 on the flight path within 125 ms. The elapsed time
      // can be negative, as the spawn takes its own clock reading, and then counts as 0.
      const double a = e <= 0 ? 0.0 : e < 125.0 ? smoothstep_unit(static_cast<float>(e / 125.0)) : 1.0;
      px = s.hand_position[0] + (px - s.hand_position[0]) * a;
      py = s.hand_position[1] + (py - s.hand_position[1]) * a;
      pz = s.hand_position[2] + (pz - s.hand_position[2]) * a;
      if (a >= 1.0) s.blending = false;
    }
    if (!finite3(px, py, pz)) continue;  // never moved to a point that is not one
    // A shot resting at its point (past its first 100 ms, blended, or ended) costs no engine call.
    if (s.placed && s.placed_position[0] == px && s.placed_position[1] == py && s.placed_position[2] == pz) continue;
    s.placed_position = {px, py, pz};
    s.placed = true;
    // Shown and without collision since its spawn: only the move is per tick.
    auto* actor = static_cast<AActor*>(s.visual_actor);
    bool moved = false, rotated = false;
    set_actor_location(actor, FVector(px, py, pz), false, nullptr, true, moved);
    const FRotator rotation = flight_rotation(vx, vy, vz);
    if (finite3(rotation.GetPitch(), rotation.GetYaw(), 0.0)) set_actor_rotation(actor, rotation, false, rotated);
    // The trail was spawned at a place in the world, so it has to be moved along with the arrow.
    // It is kept one unit behind, or on the same point when there is no flight direction.
    if (s.trail_component != nullptr && is_live_object(s.trail_component))
      call_set_world_location(s.trail_component, FVector(px - ux, py - uy, pz - uz));
  }
}

// Returns true only once an actor with its mesh stands in the record. The actor stays hidden until
// mesh, place and handoff are settled, so no half-made arrow is seen. A failed trail does not fail
// the spawn.
bool KvoNativeMod::spawn_remote_arrow_visual(RangedShotRecord& record) {
  // Read before the engine work, so the blend from the hand counts from the start of the spawn and
  // not from its end.
  const double entry_ms = monotonic_now_ms();
  PlayerContext& c = current_player_context();
  AActor* pawn = core.local_pawn;
  if (!record.active || record.landed || pawn == nullptr || !is_live_object(pawn)) return false;
  auto* game_world = EngineGuard::or_else<RC::Unreal::UWorld*>(nullptr, [&] { return pawn->GetWorld(); });
  const RemoteRangedAssets& assets = c.remote_ranged.assets;
  UObject* actor_class = assets.static_mesh_actor_class;
  UObject* mesh = record.weapon_kind == 8 ? assets.bolt_mesh : assets.arrow_mesh;
  if (game_world == nullptr || !is_live_object(game_world) || actor_class == nullptr || !is_live_object(actor_class) ||
      mesh == nullptr || !is_live_object(mesh))
    return false;
  const bool bow = record.weapon_kind == 7;
  const auto& d = record.launch_direction;
  const double dlen = std::sqrt(static_cast<double>(d[0]) * d[0] + static_cast<double>(d[1]) * d[1] +
                                static_cast<double>(d[2]) * d[2]);
  // Only a bow with a usable launch direction is set back. A direction of (3, 4, 0) has length 5
  // and unit vector (0.6, 0.8, 0), which moves the start back by 54 in x and 72 in y.
  const bool backed = bow && std::isfinite(dlen) && dlen > 0.01;
  const double ux = backed ? d[0] / dlen : 0, uy = backed ? d[1] / dlen : 0, uz = backed ? d[2] / dlen : 0;
  const FRotator rotation = flight_rotation(d[0], d[1], d[2]);
  double sx = record.origin[0] - kArrowBack * ux, sy = record.origin[1] - kArrowBack * uy,
         sz = record.origin[2] - kArrowBack * uz;
  const RemoteRangedState& r = c.remote_ranged.state;
  const std::uint32_t player = c.identity.playerId;
  // True when this projectile belongs to the release last played for the player. The test for a
  // nonzero shot id keeps two unset ids from matching.
  const bool owner = bow && record.player_id == player && record.shot_id != 0 && record.shot_id == r.last_release_shot;
  const std::uint64_t tick = Platform::tick_count_ms();
  // Signed, because the release may start after the current tick, and an unsigned difference would
  // wrap to a huge value. A start 250 ms ahead still counts, and so does one up to 602 ms ago.
  const std::int64_t since = static_cast<std::int64_t>(tick) - static_cast<std::int64_t>(r.last_release_start_ms);
  record.handoff_timed = owner && r.last_release_start_ms != 0 && since >= -250 && since < 603;
  record.handoff_positioned = false;
  double hx = 0, hy = 0, hz = 0;
  if (record.handoff_timed) {
    hx = record.launch_origin[0] - kArrowBack * ux;
    hy = record.launch_origin[1] - kArrowBack * uy;
    hz = record.launch_origin[2] - kArrowBack * uz;
    const double dx = hx - sx, dy = hy - sy, dz = hz - sz;
    // The arrow starts from the bow only if that point lies within 350 units of the reported one,
    // since 350 squared is 122500. Otherwise it starts on the flight path and no blend follows.
    if (finite3(hx, hy, hz) && finite3(sx, sy, sz) && dx * dx + dy * dy + dz * dz <= 122500.0) {
      sx = hx;
      sy = hy;
      sz = hz;
      record.handoff_positioned = true;
    }
  }
  if (!finite3(sx, sy, sz)) return false;
  const FVector start(sx, sy, sz);
  AActor* actor = EngineGuard::or_else<AActor*>(nullptr, [&] {
    return game_world->SpawnActor(static_cast<RC::Unreal::UClass*>(actor_class), &start, &rotation);
  });
  if (actor == nullptr || !is_live_object(actor)) return false;
  EngineGuard::catching(false, [&] {
    actor->SetActorHiddenInGame(true);
    actor->SetActorEnableCollision(false);
    actor->SetActorTickEnabled(false);
    return true;
  });
  // Stored before the mesh is looked for, because the failure path below destroys whatever actor
  // the record holds.
  record.visual_actor = actor;
  record.visual_handle = to_weak_object_handle(actor);
  UObject* shown = nullptr;
  if (UObject* cls = assets.static_mesh_component_class; cls != nullptr && is_live_object(cls)) {
    RC::Unreal::TArray<RC::Unreal::UActorComponent*> components = EngineGuard::or_else<
        RC::Unreal::TArray<RC::Unreal::UActorComponent*>>({}, [&] {
      return actor->K2_GetComponentsByClass(static_cast<RC::Unreal::UClass*>(cls));
    });
    for (RC::Unreal::UActorComponent* component : components) {
      // The first live component that accepts the mesh is used. If none does, the actor is
      // destroyed again, as there would be nothing to show.
      if (component == nullptr || !is_live_object(component) || !call_set_static_mesh(component, mesh)) continue;
      shown = component;
      break;
    }
  }
  if (shown == nullptr) {
    destroy_projectile_visual_record(record);
    return false;
  }
  write_vector_property(shown, u"RelativeScale3D", FVector(1.35, 1.35, 1.35));
  write_real_property(shown, u"BoundsScale", 4.0);
  write_bool_property(shown, u"bHiddenInGame", false);
  write_bool_property(shown, u"bVisible", true);
  write_bool_property(shown, u"bRenderInMainPass", true);
  write_bool_property(shown, u"bRenderInDepthPass", true);
  invoke_with_two_bools(shown, u"SetHiddenInGame", u"NewHidden", false, u"bPropagateToChildren", false);
  invoke_with_two_bools(shown, u"SetVisibility", u"bNewVisibility", true, u"bPropagateToChildren", false);
  // The values above were written straight into the properties, past the engine's setters, so
  // bounds and render state have to be refreshed explicitly.
  invoke_no_param_function(shown, u"UpdateBounds");
  invoke_no_param_function(shown, u"MarkRenderStateDirty");
  invoke_no_param_function(shown, u"MarkRenderTransformDirty");
  if (world.policy) world.policy->exempt_object(actor);
  // Blending needs an accepted bow position. The update then draws the arrow from this point onto
  // its path.
  record.blending = record.handoff_positioned;
  if (record.blending) record.hand_position = {static_cast<float>(hx), static_cast<float>(hy), static_cast<float>(hz)};
  if (owner) {
    // The arrow on the string is hidden before the flying one is shown, so the two are not seen
    // together.
    hide_remote_nocked_arrow(u"projectile-handoff");
    record.handed_off = true;
  }
  EngineGuard::catching(false, [&] {
    actor->SetActorHiddenInGame(false);
    return true;
  });
  record.mesh_component = shown;
  // A trail left in the record is removed first. Assigning the new one over it would lose the only
  // pointer kept here.
  if (record.trail_component != nullptr) {
    if (is_live_object(record.trail_component)) {
      deactivate_component(record.trail_component);
      call_destroy_component(record.trail_component);
    }
    record.trail_component = nullptr;
  }
  RemoteRangedState& rs = c.remote_ranged.state;
  if (UObject* system = assets.arrow_trail_system; system != nullptr && is_live_object(system)) {
    const FVector trail_at(sx - ux, sy - uy, sz - uz);
    UObject* trail = spawn_niagara_at_location(game_world, system, trail_at, rotation, FVector(1, 1, 1), false, true);
    if (trail != nullptr && is_live_object(trail)) {
      call_set_variable_float(trail, u"User.Alpha", 0.15F);
      call_set_variable_float(trail, u"User.length", 0.25F);
      call_set_variable_float(trail, u"User.Width", 5.0F);
      record.trail_component = trail;
      ++rs.arrow_trail_spawns;
    } else {
      ++rs.arrow_trail_failures;
    }
  }
  record.visual_pending = false;
  record.next_spawn_attempt_ms = 0;
  record.handoff_start_ms = entry_ms;
  ++rs.arrow_visual_spawns;
  combat.ranged_stage = "projectile-visual-spawned";
  return true;
}

}  // namespace Brask
