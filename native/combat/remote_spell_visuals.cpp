// The visuals of a remote caster: the rune in the hand, the charge effects
// with the floating rune, and a persistent spell's orb and point light.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "native/combat/spell_helpers.h"
#include "native/combat/spell_records.h"
#include "native/core/kvo_native_mod.h"
#include "native/engine/engine_calls.h"
#include "native/engine/engine_guard.h"
#include "native/engine/invoke_wrappers.h"
#include "native/engine/lookups.h"
#include "native/engine/property_access.h"
#include "native/engine/shared_helpers.h"
#include "native/world/multiplayer_world_policy.h"

namespace Brask {

using RC::Unreal::AActor;
using RC::Unreal::FRotator;
using RC::Unreal::FVector;
using RC::Unreal::UObject;

namespace {

constexpr double kPi = 3.14159265358979323846;
// Wait after a failed rune class load, rune spawn, light or orb attempt. The aura and hand effects
// of a charge use their own 250 ms wait instead.
constexpr double kRetryMs = 500;

// A null result makes present_remote_rune_visual treat the player as having no rune to show, so a
// spell needs an entry here before its rune can appear. Spells 5 and 6 share one visual.
const char16_t* rune_visual_class(std::uint16_t spell) {
  switch (spell) {
    case 1: return u"/Game/Items/Rune/BP_ItAr_Rune_Light_Visual.BP_ItAr_Rune_Light_Visual_C";
    case 2: return u"/Game/Items/Rune/BP_ItAr_Rune_FireBolt_Visual.BP_ItAr_Rune_FireBolt_Visual_C";
    case 4: return u"/Game/Items/Rune/BP_ItAr_Rune_FistOfWind_Visual.BP_ItAr_Rune_FistOfWind_Visual_C";
    case 5:
    case 6: return u"/Game/Items/Rune/BP_ItAr_Rune_FireBall_Visual.BP_ItAr_Rune_FireBall_Visual_C";
    case 7: return u"/Game/Items/Rune/BP_ItAr_Rune_IceBolt_Visual.BP_ItAr_Rune_IceBolt_Visual_C";
    case 11: return u"/Game/Items/Rune/BP_ItAr_Rune_IceBlock_Visual.BP_ItAr_Rune_IceBlock_Visual_C";
    case 12: return u"/Game/Items/Rune/BP_ItAr_Rune_BallLightning_Visual.BP_ItAr_Rune_BallLightning_Visual_C";
    default: return nullptr;
  }
}

double smoothstep(double t) { return t * t * (3.0 - 2.0 * t); }

std::array<std::uint8_t, 16> colour_bytes(const std::array<float, 4>& c) {
  std::array<std::uint8_t, 16> out{};
  std::memcpy(out.data(), c.data(), 16);
  return out;
}

// Hidden-in-game and visibility are separate engine flags, and a component is drawn only when both
// allow it, so they are set together and passed on to the children.
void show(UObject* c, bool visible) {
  invoke_with_two_bools(c, u"SetHiddenInGame", u"NewHidden", !visible, u"bPropagateToChildren", true);
  invoke_with_two_bools(c, u"SetVisibility", u"bNewVisibility", visible, u"bPropagateToChildren", true);
}

// Drops a component that died on its own; a live one is kept.
void forget_dead(UObject*& c, WeakObjectHandle& h) {
  if (c != nullptr && !is_live_object(c)) {
    c = nullptr;
    h = 0;
  }
}

// Liveness of what the rune hangs on: the proxy's mesh, the actor's class,
// and the actor with its own root.
struct RuneChain {
  bool mesh = false, actor_class = false, present = false;
};

// The liveness test is a parameter so that the shared-guard and the per-check variant run
// identical checks. The root is tested before its outer is read, and a root that belongs to
// another actor counts as absent.
template <typename Alive>
RuneChain rune_chain_with(const UObject* mesh, const RuneVisualGroup& v, Alive alive) {
  return {alive(mesh), alive(v.actor_class),
          alive(v.rune_actor) && alive(v.root) && v.root->GetOuterPrivate() == v.rune_actor};
}

// The checks call nothing into the engine, so they share one fault guard;
// after a fault each takes its own.
RuneChain rune_chain(const UObject* mesh, const RuneVisualGroup& v) {
  RuneChain chain;
  // The chain is assigned only once all checks have returned, and a fault makes this false, so a
  // half-finished result is never used.
  const bool together = EngineGuard::or_else(false, [&] {
    chain = rune_chain_with(mesh, v, [](const UObject* o) { return Detail::live_unguarded(o); });
    return true;
  });
  return together ? chain : rune_chain_with(mesh, v, [](const UObject* o) { return is_live_object(o); });
}

// Ends an owned effect whose handle is being dropped.
void drop_effect(UObject*& c, WeakObjectHandle& h) {
  destroy_effect_component(c);
  c = nullptr;
  h = 0;
}

// A shown rune's pass, apart from the pass of a player without one so that
// such a player runs only that pass's code.
[[gnu::noinline]] bool show_rune(KvoNativeMod& mod, std::uint64_t now_tick, double now, const char16_t* cls_path) {
  // Works in order through proxy, mesh, class, actor and attachment. A step that fails records a
  // stage and returns false, and a later pass starts over from the state kept in rune_visual. True
  // means the rune is shown, not merely that it exists.
  PlayerContext& c = mod.current_player_context();
  auto& v = c.rune_visual;
  const auto& items = c.remote_items;
  const std::uint16_t spell = items.presenceRune;
  const bool visible = mod.remote_rune_in_hand(now_tick);
  if (v.rune_spell != spell) {
    // Destroys the old actor and also drops the cached class, so the new spell's class is loaded
    // below. The clear sets rune_spell to 0, which is why the new spell is stored after it.
    mod.clear_remote_rune_visual(true);
    v.rune_spell = spell;
    set_rune_stage(v, u"spell-class-changed");
  }
  AActor* proxy = c.proxy.remoteProxy;
  if (!is_live_object(proxy)) {
    v.hidden = 1;
    // Requests a fresh attach for when the proxy is back, because the earlier attachment may have
    // belonged to a proxy that is gone.
    v.attach_needed = true;
    set_rune_stage(v, u"waiting-for-remote-proxy");
    return false;
  }
  UObject* mesh = mod.find_character_mesh_component();
  RuneChain chain = rune_chain(mesh, v);
  if (!chain.mesh) {
    v.hidden = 1;
    v.attach_needed = true;
    set_rune_stage(v, u"waiting-for-remote-mesh");
    return false;
  }
  // During a charge show_charge hangs the rune on the proxy's root and moves it itself. That
  // differs from the character mesh on purpose, so the mesh comparison and the hand attach below
  // are both skipped for the cast that owns the orbit.
  const bool orbiting = v.orbit_active && v.orbit_cast_id != 0 &&
                        v.orbit_cast_id == c.spell_presentation.castStates[0].u32(11);
  if (!orbiting && v.attached_mesh != mesh) v.attach_needed = true;
  if (!chain.actor_class) {
    v.actor_class = nullptr;
    if (v.retry_ms > now) return false;
    v.retry_ms = now + kRetryMs;
    UObject* loaded = load_object_by_soft_path(cls_path);
    // The object must really be a class, since the spawn below casts it to UClass without another
    // check.
    if (!is_live_object(loaded) || !loaded->IsA(RC::Unreal::UClass::StaticClass())) {
      set_rune_stage(v, u"rune-class-unavailable");
      return false;
    }
    v.actor_class = loaded;
    // Clears the wait set a few lines up; otherwise the spawn branch would see retry_ms = now +
    // 500 and give up in the very pass that loaded the class.
    v.retry_ms = 0;
    v.rune_spell = spell;
    chain = rune_chain(mesh, v);  // the load ran engine code
  }
  if (!chain.present) {
    v.rune_actor = v.root = v.attached_mesh = nullptr;
    v.hidden = 1;
    v.attach_needed = true;
    if (v.retry_ms > 0 && v.retry_ms > now) return false;
    // Set before the attempt, so every failed exit in this branch leaves the 500 ms wait in place.
    v.retry_ms = now + kRetryMs;
    if (!is_live_object(proxy->GetWorld())) {
      set_rune_stage(v, u"remote-world-unavailable");
      return false;
    }
    const FVector at = proxy->K2_GetActorLocation();
    const FRotator rot = proxy->K2_GetActorRotation();
    AActor* actor = proxy->GetWorld()->SpawnActor(static_cast<RC::Unreal::UClass*>(v.actor_class), &at, &rot);
    if (!is_live_object(actor)) {
      set_rune_stage(v, u"rune-actor-spawn-failed");
      return false;
    }
    if (mod.world.policy) mod.world.policy->exempt_object(actor);
    actor->SetActorEnableCollision(false);
    // The actor spawns at the proxy's own location, so it stays hidden until it has been attached
    // and the visibility at the end of the pass is applied.
    actor->SetActorHiddenInGame(true);
    UObject* root = read_object_property(actor, u"RootComponent");
    if (!is_live_object(root)) {
      // The actor is not stored in the visual group yet, so it has to be destroyed here or nothing
      // would refer to it any more.
      actor->K2_DestroyActor();
      set_rune_stage(v, u"rune-root-unavailable");
      return false;
    }
    v.rune_actor = actor;
    v.rune_handle = to_weak_object_handle(actor);
    v.root = root;
    v.root_handle = to_weak_object_handle(root);
    ++v.spawns;
    set_rune_stage(v, u"spawned-hidden");
  }
  auto* actor = static_cast<AActor*>(v.rune_actor);
  if (v.attach_needed && !orbiting) {
    if (!call_attach_to_component(v.root, mesh, u"weapon_rSocket", false)) {
      ++v.attach_failures;
      // attach_needed stays true on this path, so a later pass tries the socket again, and the
      // rune is hidden meanwhile rather than left visible in the wrong place.
      v.hidden = 1;
      v.retry_ms = now + kRetryMs;
      set_rune_stage(v, u"weapon-r-socket-attach-failed");
      actor->SetActorHiddenInGame(true);
      return false;
    }
    v.attached_mesh = mesh;
    v.attached_mesh_handle = to_weak_object_handle(mesh);
    v.attach_needed = false;
    set_rune_stage(v, u"attached-to-weapon-r-socket");
  }
  // Collision and visibility are applied again on every pass that gets this far, not just on a
  // change, so a state altered elsewhere is corrected by the next pass.
  actor->SetActorEnableCollision(false);
  actor->SetActorHiddenInGame(!visible);
  show(v.root, visible);
  v.hidden = visible ? 0 : 1;
  v.retry_ms = 0;
  // The caller has already turned away presenceState 0, so a hidden rune here is either still
  // being equipped (state 1) or on its way out.
  if (!visible && items.presenceState == 1) {
    set_rune_stage(v, u"hidden-before-equip-attach-gate");
  } else if (!visible) {
    set_rune_stage(v, u"hidden-after-unequip-detach-gate");
  }
  return visible;
}

// The effects of a live charge, apart from the idle pass so that a player
// without one runs only that pass's code.
[[gnu::noinline]] void show_charge(KvoNativeMod& mod, double now, UObject* mesh, const SpellPresentationRow* row) {
  // Needs a row that is not null and a spell of at most 27, because the spell indexes 28-entry
  // asset arrays; update_remote_charge_visuals ensures both. The mesh may be dead and is checked
  // here.
  PlayerContext& c = mod.current_player_context();
  auto& t = c.spell_presentation_tail;
  auto& v = c.rune_visual;
  const auto& cast = c.spell_presentation.castStates[0];
  const std::uint32_t cast_id = cast.u32(11);
  const std::uint16_t spell = cast.u16(35);
  AActor* proxy = c.proxy.remoteProxy;
  UObject* proxy_root = is_live_object(proxy) ? read_object_property(proxy, u"RootComponent") : nullptr;
  if (!is_live_object(proxy) || !is_live_object(mod.core.local_pawn) || !is_live_object(mesh) ||
      !is_live_object(proxy_root)) {
    set_tail_stage(t, u"waiting-for-remote-visual-chain");
    return;
  }
  mod.ensure_magic_assets_loaded();
  const auto& m = mod.combat.magic_assets;
  UObject* hand_system = m.hand_effects[spell];
  // Each spell has its own hand effect asset, so a component made for another spell cannot be
  // reused. The aura and trail assets are shared between spells and only get a new colour.
  if (t.hand_spell != 0 && t.hand_spell != spell) {
    drop_effect(t.hand_component, t.hand_component_handle);
    t.hand_attached_mesh = nullptr;
    t.hand_cast_id = 0;
    t.hand_active = false;
    t.hand_spell = 0;
  }
  if (row->rune_aura == 0) {
    drop_effect(t.aura_component, t.aura_component_handle);
    drop_effect(t.trail_component, t.trail_component_handle);
    t.aura_active = t.trail_active = false;
    t.aura_cast_id = t.trail_cast_id = 0;
  }
  forget_dead(t.hand_component, t.hand_component_handle);
  forget_dead(t.aura_component, t.aura_component_handle);
  forget_dead(t.trail_component, t.trail_component_handle);
  // A new cast id restarts the orbit even if the previous one never finished its return, so the
  // rune expands from the hand again.
  if (!v.orbit_active || v.orbit_cast_id != cast_id) {
    v.orbit_active = true;
    v.returning = false;
    v.orbit_cast_id = cast_id;
    v.orbit_start_ms = now;
    v.return_start_ms = 0;
    t.keep_alive_due_ms = now + 1000;
    ++v.orbit_starts;
    set_orbit_stage(v, u"starting-native-floating-rune");
    if (is_live_object(v.root)) {
      // Hanging the rune on the proxy's root with no socket frees it from the hand's animation.
      // Recording that root as attached_mesh also lets show_rune notice the difference from the
      // character mesh once the orbit ends.
      if (call_attach_to_component(v.root, proxy_root, u"", false)) {
        v.attached_mesh = proxy_root;
        v.attach_needed = false;
      } else {
        ++v.attach_failures;
      }
    }
  }
  const FVector l = proxy->K2_GetActorLocation();
  const double yaw = proxy->K2_GetActorRotation().GetYaw();
  // Never negative, so a clock value before the start counts as the start itself.
  const double e = std::max(now - v.orbit_start_ms, 0.0);
  const double u = std::clamp(e / 750.0, 0.0, 1.0), s = smoothstep(u);
  // The rune circles at 400 degrees a second against the yaw direction, one turn in 0.9 s,
  // starting from where the proxy faces.
  const double theta = yaw * kPi / 180.0 - (e / 1000.0) * 400.0 * kPi / 180.0;
  const double r = 20 + 80 * s;
  // The radius grows from 20 to 100 in 750 ms and the height swings 10 around 45, twice per turn.
  // At 375 ms with yaw 0: s = 0.5, r = 60 and theta = -150 degrees, so the offset is about (-52.0,
  // -30.0, 53.7).
  std::array<double, 3> p{l.GetX() + std::cos(theta) * r, l.GetY() + std::sin(theta) * r,
                          l.GetZ() + 45 + 10 * std::sin(2 * theta)};
  // While expanding, the point is blended from the hand socket (s = 0) to the orbit (s = 1). The
  // socket is read anew each pass, so the start follows the moving hand; if it cannot be read, the
  // plain orbit point is used.
  if (u < 1.0)
    if (const auto h = call_get_socket_location(mesh, u"weapon_rSocket"))
      p = {h->GetX() + (p[0] - h->GetX()) * s, h->GetY() + (p[1] - h->GetY()) * s, h->GetZ() + (p[2] - h->GetZ()) * s};
  // Kept even when the rune has no live root, because the return flight starts from the last
  // position stored here.
  v.rune_position = p;
  const FVector at(p[0], p[1], p[2]);
  if (is_live_object(v.root)) call_set_world_location(v.root, at);
  bool aura_ok = false, trail_ok = false;
  if (row->rune_aura != 0) {
    if (!is_live_object(t.aura_component) && is_live_object(m.rune_aura) &&
        (t.aura_retry_ms <= 0 || t.aura_retry_ms <= now)) {
      // Set before the spawn and cleared on success, so a failed aura is tried again after 250 ms
      // while one that dies later can be replaced at once.
      t.aura_retry_ms = now + 250;
      t.aura_component = spawn_niagara_at_location(proxy, m.rune_aura, at, FRotator(0, 0, 0), FVector(1, 1, 1),
                                                   false, false);
      t.aura_component_handle = to_weak_object_handle(t.aura_component);
      if (is_live_object(t.aura_component)) {
        ++t.aura_spawns;
        t.aura_retry_ms = 0;
      }
    }
    if (!is_live_object(t.trail_component) && is_live_object(m.rune_trail)) {
      t.trail_component = spawn_niagara_at_location(proxy, m.rune_trail, at, FRotator(0, 0, 0), FVector(1, 1, 1),
                                                    false, false);
      t.trail_component_handle = to_weak_object_handle(t.trail_component);
      if (is_live_object(t.trail_component)) ++t.trail_spawns;
    }
    // Aura and trail are placed in the world rather than attached to the rune, so they have to be
    // moved with it on every pass.
    call_set_world_location(t.aura_component, at);
    call_set_world_location(t.trail_component, at);
    aura_ok = mod.activate_charge_effect(t.aura_component, t.aura_cast_id, t.aura_active, t.aura_activations, cast_id,
                                     row->effect_color);
    trail_ok = mod.activate_charge_effect(t.trail_component, t.trail_cast_id, t.trail_active, t.trail_activations,
                                      cast_id, row->effect_color);
  }
  // A row without a rune aura also ends in the pending stage, since aura_ok then stays false.
  if (aura_ok) {
    set_aura_stage(t, u"active-native-rune-aura");
  } else {
    set_aura_stage(t, u"native-rune-aura-pending");
  }
  if (!is_live_object(t.hand_component) && is_live_object(hand_system) &&
      (t.hand_retry_ms <= 0 || t.hand_retry_ms <= now)) {
    // Unlike the aura's wait, this one is not cleared on success, so it also spaces out new spawns
    // when the component appears but its attach below fails.
    t.hand_retry_ms = now + 250;
    t.hand_component = spawn_niagara_at_location(proxy, hand_system, l, FRotator(0, 0, 0), FVector(1, 1, 1), false,
                                                 false);
    t.hand_component_handle = to_weak_object_handle(t.hand_component);
    if (is_live_object(t.hand_component)) {
      ++t.hand_spawns;
      t.hand_spell = spell;
    }
  }
  if (is_live_object(t.hand_component) && t.hand_attached_mesh != mesh) {
    if (call_attach_to_component(t.hand_component, mesh, row->hand_socket, false)) {
      t.hand_attached_mesh = mesh;
    } else {
      ++t.hand_attach_failures;
      // A hand effect that could not be attached would stay at the proxy's location where it was
      // spawned, so it is dropped and spawned again later.
      drop_effect(t.hand_component, t.hand_component_handle);
      t.hand_attached_mesh = nullptr;
      t.hand_active = false;
      t.hand_cast_id = 0;
    }
  }
  if (is_live_object(t.hand_component)) {
    float charge = 0;
    // The charge is a float at byte 92 of the cast record. Copying the bytes avoids reading a
    // float through a byte pointer, which need not be aligned for it.
    std::memcpy(&charge, cast.bytes.data() + 92, 4);
    // Set on every pass, outside the activation check below, so that the effect's size follows the
    // charge.
    call_set_variable_float(t.hand_component, u"User.Scale_Multiplier",
                            hand_effect_scale(spell, cast.u8(41), charge));
    if (!t.hand_active || t.hand_cast_id != cast_id) {
      configure_owned_effect(t.hand_component);
      call_set_variable_linear_color(t.hand_component, u"User.Color", colour_bytes(row->effect_color));
      // The cast id and flag are stored only when the activation succeeds, so a failed one is
      // repeated on the next pass.
      if (invoke_bool(t.hand_component, u"Activate", u"bReset", true)) {
        t.hand_cast_id = cast_id;
        t.hand_active = true;
        ++t.hand_activations;
      }
    }
  }
  if (t.keep_alive_due_ms <= 0) {
    t.keep_alive_due_ms = now + 1000;
  } else if (now >= t.keep_alive_due_ms) {
    // Once a second the active effects are activated again with bReset false, which leaves a
    // running effect alone but starts one that has stopped.
    for (auto [comp, active] : {std::pair{t.hand_component, t.hand_active}, std::pair{t.aura_component, t.aura_active},
                                std::pair{t.trail_component, t.trail_active}})
      if (active && is_live_object(comp) && invoke_bool(comp, u"Activate", u"bReset", false)) ++t.keep_alive_calls;
    t.keep_alive_due_ms = now + 1000;
  }
  if (u < 1.0) {
    set_orbit_stage(v, u"native-rune-expanding");
  } else {
    set_orbit_stage(v, u"native-rune-orbiting");
  }
  if (t.hand_active && aura_ok && trail_ok) {
    set_tail_stage(t, u"active-hand-aura-rune-trail");
  } else {
    set_tail_stage(t, u"native-charge-partially-active");
  }
}

// A persistent spell's pass, apart from the pass of a player without one.
[[gnu::noinline]] bool show_orb(KvoNativeMod& mod, double now) {
  PlayerContext& c = mod.current_player_context();
  auto& o = c.spell_orb;
  // The range check comes before the lookup and also covers the 28-entry asset arrays indexed by
  // spell_id further down.
  const SpellPresentationRow* row = o.spell_id <= 27 ? spell_presentation_row(o.spell_id) : nullptr;
  if (row == nullptr || row->persistent_effect == nullptr) return false;
  UObject* mesh = mod.find_character_mesh_component();
  if (!is_live_object(mesh)) {
    set_stage(o.stage, u"waiting-for-current-mesh");
    return false;
  }
  forget_dead(o.orb_actor, o.orb_handle);
  forget_dead(o.light, o.light_handle);
  const bool want_light = o.spell_id == 1;
  if (is_live_object(o.orb_actor) || is_live_object(o.light)) {
    // Light and orb hang on the mesh recorded when they were made. If the character now has
    // another mesh they are cleared, and control goes on towards the creation steps instead of
    // returning.
    if (o.attached_mesh != mesh) {
      mod.clear_remote_spell_orb(1, 0, 1);
    } else if (is_live_object(o.orb_actor) && (!want_light || is_live_object(o.light))) {
      set_stage(o.stage, u"active-orb-and-point-light");
      o.retry_ms = 0;
      return true;
    }
  }
  // While waiting, the result tells whether at least one piece is live, so a light without its orb
  // still counts as shown.
  if (o.retry_ms > 0 && o.retry_ms > now) return is_live_object(o.orb_actor) || is_live_object(o.light);
  bool retry = false;
  AActor* proxy = c.proxy.remoteProxy;
  if (want_light && !is_live_object(o.light)) {
    // A reference into the shared asset cache, so a class found once serves the later calls for
    // other players too.
    auto& cls = mod.combat.magic_assets.point_light_class;
    if (!is_live_object(cls))
      cls = RC::Unreal::UObjectGlobals::FindObject<UObject>(nullptr, nullptr, u"/Script/Engine.PointLightComponent");
    UObject* light = is_live_object(proxy) && is_live_object(cls) ? call_add_component_by_class(proxy, cls, true, true)
                                                                   : nullptr;
    bool counts = false;
    if (is_live_object(light) && light->GetOuterPrivate() == proxy) {
      // These five writes must all succeed, and the first failure skips the rest and rejects the
      // light. The results of the four writes after them are not checked.
      counts = write_real_property(light, u"SourceRadius", 50) && write_real_property(light, u"AttenuationRadius", 1000) &&
               write_real_property(light, u"Intensity", 1536) &&
               write_real_property(light, u"IndirectLightingIntensity", 5) &&
               write_real_property(light, u"VolumetricScatteringIntensity", 0.05);
      write_byte_property(light, u"Mobility", 2);
      write_bool_property(light, u"bAffectTranslucentLighting", false);
      write_bool_property(light, u"bAffectsWorld", true);
      write_vector_property(light, u"RelativeLocation", FVector(0, 0, 225));
    }
    // The properties are written before the component is finished, so it is set up with them
    // already in place. The light is stored only if both finishing and attaching succeed.
    if (counts && call_finish_add_component(proxy, light, true) && call_attach_to_component(light, mesh, u"", true)) {
      // Written a second time because attaching can change the relative location. Direct property
      // writes bypass the engine's setters, hence the calls below that mark the render state
      // dirty.
      write_vector_property(light, u"RelativeLocation", FVector(0, 0, 225));
      set_component_hidden(light, true);
      invoke_no_param_function(light, u"MarkRenderTransformDirty");
      invoke_no_param_function(light, u"MarkRenderStateDirty");
      invoke_bool(light, u"Activate", u"bReset", true);
      o.light = light;
      o.light_handle = to_weak_object_handle(light);
      o.attached_mesh = mesh;
      ++o.light_spawns;
    } else {
      // A light that was created but not accepted is in no slot yet, so it is destroyed here. The
      // failure does not stop the orb from being tried in the same pass.
      if (is_live_object(light)) {
        set_component_hidden(light, false);
        call_destroy_component(light);
      }
      ++o.spawn_failures;
      set_stage(o.stage, is_live_object(cls) ? u"point-light-create-or-attach-failed" : u"point-light-class-unavailable");
      retry = true;
    }
  }
  if (!is_live_object(o.orb_actor)) {
    UObject* system = mod.combat.magic_assets.persistent_effects[o.spell_id];
    const char16_t* socket = row->second_socket;
    std::optional<FVector> at;
    // The socket only supplies the spawn point. The attach below uses the mesh itself with no
    // socket name, and the relative location then puts the orb at the same offset as the light.
    if (socket != nullptr) {
      at = call_get_socket_location(mesh, socket);
    } else if (auto* scene = static_cast<AActor*>(proxy); is_live_object(scene)) {
      at = scene->K2_GetActorLocation();
    }
    if (is_live_object(system) && at) {
      UObject* orb = spawn_niagara_at_location(mod.core.local_pawn, system,
                                               FVector(at->GetX(), at->GetY(), at->GetZ() + 40), FRotator(0, 0, 0),
                                               FVector(1, 1, 1), false, false);
      if (is_live_object(orb) && call_attach_to_component(orb, mesh, u"", false)) {
        write_vector_property(orb, u"RelativeLocation", FVector(0, 0, 225));
        write_vector_property(orb, u"RelativeScale3D", FVector(1, 1, 1));
        // Enlarges the bounds the engine uses for culling, so the orb is less likely to vanish
        // when its centre leaves the view.
        write_real_property(orb, u"BoundsScale", 10);
        // The colour is 65/255, 116/255 and 1 as floats, a light blue.
        call_set_variable_linear_color(orb, u"User.MateriaColor",
                                       colour_bytes({0.2549020F, 0.4549020F, 1.0F, 1.0F}));
        call_set_variable_float(orb, u"User.Scale_Multiplier", 2.0F);
        call_set_variable_float(orb, u"User.Scale_Ball", 1.0F);
        configure_owned_effect(orb);
        show(orb, true);
        if (invoke_bool(orb, u"Activate", u"bReset", true)) {
          // The orb is stored only after it has been activated; the two failure branches destroy
          // it instead, so the slot never holds an inactive orb from this path.
          o.orb_actor = orb;
          o.orb_handle = to_weak_object_handle(orb);
          o.attached_mesh = mesh;
          ++o.orb_spawns;
          // Played once per created orb and attached to it. A missing sound does not count as a
          // failure.
          UObject* sound = mod.combat.magic_assets.projectile_sounds[o.spell_id];
          if (is_live_object(sound)) play_fmod_event_attached(sound, orb);
        } else {
          destroy_effect_component(orb);
          ++o.spawn_failures;
          set_stage(o.stage, u"light-orb-activation-failed");
          retry = true;
        }
      } else {
        destroy_effect_component(orb);
        ++o.spawn_failures;
        set_stage(o.stage, u"light-orb-create-or-attach-failed");
        retry = true;
      }
    } else if (is_live_object(system)) {
      ++o.spawn_failures;
      set_stage(o.stage, u"light-orb-socket-unavailable");
      retry = true;
    } else if (!retry) {
      set_stage(o.stage, u"waiting-for-light-orb-asset");
    }
  }
  o.retry_ms = retry ? now + kRetryMs : 0;
  // Spells other than 1 need just the orb; spell 1 needs both pieces before the pass counts as
  // complete.
  if (!is_live_object(o.orb_actor) || (want_light && !is_live_object(o.light))) return false;
  set_stage(o.stage, u"active-orb-and-point-light");
  mod.combat.magic_stage = "remote-persistent-light-active";
  return true;
}

}  // namespace

bool KvoNativeMod::update_remote_rune_visual() {
  return update_remote_rune_visual(spell_now_tick(), monotonic_now_ms());
}

bool KvoNativeMod::update_remote_rune_visual(std::uint64_t now_tick, double now) {
  // The equip state is advanced first so that the presentation below works from this tick's state.
  advance_remote_rune_equip(static_cast<double>(now_tick));
  return present_remote_rune_visual(now_tick, now);
}

// Sorts out players with no rune to show and hands the rest to show_rune. It does not advance the
// equip state, so a caller that needs that uses update_remote_rune_visual.
bool KvoNativeMod::present_remote_rune_visual(std::uint64_t now_tick, double now) {
  PlayerContext& c = current_player_context();
  auto& v = c.rune_visual;
  const auto& items = c.remote_items;
  const std::uint16_t spell = items.presenceRune;
  const char16_t* cls_path = rune_visual_class(spell);
  if (c.identity.playerId == 0 || !items.presenceReceived || cls_path == nullptr || items.presenceState == 0) {
    // The full clear runs only while something is still live, which keeps the pass of a player
    // without a rune short.
    if ((v.rune_actor != nullptr && is_live_object(v.rune_actor)) || (v.root != nullptr && is_live_object(v.root)) ||
        (v.attached_mesh != nullptr && is_live_object(v.attached_mesh))) [[unlikely]]
      clear_remote_rune_visual(true);
    v.hidden = 1;
    // The clear above asks for an attach, but with no owner there is nothing to attach, so the
    // request is withdrawn.
    v.attach_needed = false;
    // The bit remembers that this stage text is already written, sparing a rewrite on each idle
    // pass. Code that writes another rune stage has to clear the bit, or this text would not
    // return.
    if ((v.known_stages & RuneVisualGroup::kStageNoOwner) == 0) [[unlikely]] {
      set_stage(v.stage, u"destroyed-no-presentation-owner");
      v.known_stages = static_cast<std::uint8_t>(v.known_stages | RuneVisualGroup::kStageNoOwner);
    }
    return false;
  }
  return show_rune(*this, now_tick, now, cls_path);
}

// With destroy false the actor is merely forgotten, as for a world transition; with true it is
// hidden and destroyed first. In both cases the orbit is ended too, while the charge effects are
// left to update_remote_charge_visuals.
void KvoNativeMod::clear_remote_rune_visual(bool destroy) {
  auto& v = current_player_context().rune_visual;
  if (destroy && is_live_object(v.rune_actor)) {
    auto* a = static_cast<AActor*>(v.rune_actor);
    try {
      a->SetActorHiddenInGame(true);
      a->SetActorEnableCollision(false);
      a->K2_DestroyActor();
    } catch (...) {
    }
  }
  v.rune_actor = v.root = v.attached_mesh = v.actor_class = nullptr;
  v.rune_handle = v.root_handle = v.attached_mesh_handle = v.actor_class_handle = 0;
  // No rune visual exists for spell 0, so the next show_rune pass sees a changed spell and sets
  // itself up anew.
  v.rune_spell = 0;
  v.hidden = 1;
  v.attach_needed = true;
  v.retry_ms = 0;
  v.orbit_active = v.returning = false;
  v.orbit_cast_id = 0;
  v.orbit_start_ms = v.return_start_ms = 0;
  set_orbit_stage(v, u"inactive");
  set_rune_stage(v, destroy ? u"destroyed" : u"cleared-for-world-transition");
}

// Works on the caller's own cast id, flag and counter, so aura and trail share it. True means the
// effect is active for this cast, whether it was started now or on an earlier pass.
bool KvoNativeMod::activate_charge_effect(UObject* component, std::uint32_t& cast_field, bool& active,
                                          std::uint32_t& counter, std::uint32_t cast_id,
                                          const std::array<float, 4>& colour) {
  if (!is_live_object(component)) return false;
  if (active && cast_field == cast_id) return true;
  invoke_bool(component, u"SetAutoDestroy", u"bInAutoDestroy", false);
  invoke_bool(component, u"SetAllowScalability", u"bAllow", false);
  invoke_bool(component, u"SetForceLocalPlayerEffect", u"bIsPlayerEffect", true);
  call_set_component_tick_enabled(component, true, u"charge");
  invoke_bool(component, u"SetRenderingEnabled", u"bInRenderingEnabled", true);
  invoke_bool(component, u"SetPaused", u"bInPaused", false);
  show(component, true);
  call_set_variable_linear_color(component, u"User.Color", colour_bytes(colour));
  // Activation comes last, so the effect starts with its flags and colour already set. On failure
  // the caller's fields stay as they were and the next pass tries again.
  if (!invoke_bool(component, u"Activate", u"bReset", true)) return false;
  cast_field = cast_id;
  active = true;
  ++counter;
  return true;
}

void KvoNativeMod::update_remote_charge_visuals() { update_remote_charge_visuals(monotonic_now_ms()); }

void KvoNativeMod::update_remote_charge_visuals(double now) {
  PlayerContext& c = current_player_context();
  auto& t = c.spell_presentation_tail;
  auto& v = c.rune_visual;
  const auto& cast = c.spell_presentation.castStates[0];
  const std::uint32_t player = c.identity.playerId, cast_id = cast.u32(11);
  const std::uint16_t spell = cast.u16(35);
  const std::uint8_t phase = cast.u8(37);
  // The row only matters for the player's own live cast; most players have none.
  const bool own_cast = player != 0 && cast.u32(7) == player && cast_id != 0;
  const SpellPresentationRow* row = own_cast && spell <= 27 ? spell_presentation_row(spell) : nullptr;
  // Phases 2 to 4 are the charge, in which the rune orbits; 5 and 6 are the release, in which it
  // flies back to the hand.
  const bool charging = phase >= 2 && phase <= 4, releasing = phase == 5 || phase == 6;
  const bool cast_ok = own_cast && row != nullptr && cast.u8(38) != 2;
  const auto& presence = c.spell_presentation.equipmentPresence;
  // The charge shows only if the equipment record names the same player and the same spell and has
  // bit 2 of its flags set, so a cast state that arrives without the matching rune in hand starts
  // nothing.
  const bool in_hand = presence.u32(7) == player && presence.u16(23) == spell && (presence.u16(27) & 2) != 0;
  const bool desired = cast_ok && charging && in_hand && c.spell_presentation.castStateReceivedMs > 0 &&
                       !c.cast_presentation.presentation_reset_requested;
  AActor* proxy = c.proxy.remoteProxy;
  const bool orbit_known = v.orbit_active || v.returning;
  // The mesh lookup is skipped for idle players. The null it leaves then is not used, as both the
  // return and the reattach need a known orbit.
  UObject* mesh = desired || orbit_known ? find_character_mesh_component() : nullptr;
  if (!desired) {
    // A return needs an orbit from this same cast. Once begun it may go on after the phase has
    // left 5 and 6, as long as the cast itself stays valid.
    const bool possible = cast_ok && (releasing || v.returning) && v.orbit_active && v.orbit_cast_id == cast_id &&
                          is_live_object(proxy) && is_live_object(mesh) && is_live_object(v.root);
    if (possible) {
      // Start time and start point are taken once; taking them on every pass would keep the flight
      // from ever finishing.
      if (!v.returning) {
        v.returning = true;
        v.return_start_ms = now;
        v.return_from = v.rune_position;
        set_orbit_stage(v, u"returning-to-hand");
      }
      // Without a readable socket there is no target, so control falls through and the charge is
      // ended at once.
      if (const auto socket = call_get_socket_location(mesh, u"weapon_rSocket")) {
        const double u = std::clamp((now - v.return_start_ms) / 180.0, 0.0, 1.0), s = smoothstep(u);
        const std::array<double, 3> h{socket->GetX(), socket->GetY(), socket->GetZ()};
        std::array<double, 3> p{};
        // The target is the hand's current position, so the rune still lands in a moving hand.
        // After 45 of the 180 ms u is 0.25 and the rune has covered 15.6 percent of the way; after
        // 90 ms it is halfway.
        for (int i = 0; i < 3; ++i) p[i] = v.return_from[i] + (h[i] - v.return_from[i]) * s;
        const FVector at(p[0], p[1], p[2]);
        call_set_world_location(v.root, at);
        call_set_world_location(t.aura_component, at);
        call_set_world_location(t.trail_component, at);
        v.rune_position = p;
        // Leaves before the effects are stopped, so they stay active during the flight. On arrival
        // control falls through to the cleanup, which resets the orbit, so a return is counted
        // once.
        if (u < 1.0) return;
        ++v.orbit_returns;
      }
    }
    // Deactivates without destroying, so the next charge can reuse the component. The cleared id
    // and flag make that charge activate it afresh.
    const auto stop = [&](UObject* comp, bool& active, std::uint32_t& id) {
      if (active && is_live_object(comp)) deactivate_component(comp);
      active = false;
      id = 0;
    };
    stop(t.hand_component, t.hand_active, t.hand_cast_id);
    stop(t.aura_component, t.aura_active, t.aura_cast_id);
    stop(t.trail_component, t.trail_active, t.trail_cast_id);
    if (v.orbit_active || v.returning) {
      if (is_live_object(v.root) && is_live_object(mesh)) {
        if (call_attach_to_component(v.root, mesh, u"weapon_rSocket", false)) {
          v.attached_mesh = mesh;
          v.attach_needed = false;
          set_rune_stage(v, u"returned-to-weapon-r-socket");
        } else {
          ++v.attach_failures;
          // Leaves the attach to show_rune, which takes it up once the orbit fields below are
          // cleared.
          v.attach_needed = true;
        }
      } else {
        v.attach_needed = true;
      }
    }
    v.orbit_active = v.returning = false;
    v.orbit_cast_id = 0;
    v.orbit_start_ms = v.return_start_ms = 0;
    t.keep_alive_due_ms = 0;
    // Value 2 stands for a charge whose rune is not in hand and 1 for any other idle reason. The
    // texts are rewritten only when this value changes.
    const std::uint8_t idle = charging && !in_hand ? 2 : 1;
    if (t.idle_stages != idle) [[unlikely]] {
      if (idle == 2) {
        set_stage(t.stage, u"spell-not-in-hand");
      } else {
        set_stage(t.stage, u"inactive-phase");
      }
      set_stage(t.aura_stage, t.stage);
      t.idle_stages = idle;
    }
    if ((v.known_stages & RuneVisualGroup::kOrbitStageInactive) == 0) [[unlikely]] {
      set_stage(v.orbit_stage, u"inactive");
      v.known_stages = static_cast<std::uint8_t>(v.known_stages | RuneVisualGroup::kOrbitStageInactive);
    }
    return;
  }
  // The desired state implies a valid row and a spell within range, but not a live mesh, which
  // show_charge checks for itself.
  show_charge(*this, now, mesh, row);
}

bool KvoNativeMod::update_remote_persistent_spell() {
  return update_remote_persistent_spell(spell_now_tick(), monotonic_now_ms());
}

bool KvoNativeMod::update_remote_persistent_spell(std::uint64_t now_tick, double now) {
  PlayerContext& c = current_player_context();
  auto& o = c.spell_orb;
  // An end_tick of 0 means no expiry, and the spell ends on the tick equal to end_tick. Expiry
  // uses now_tick, while the retry waits in show_orb use the separate monotonic clock.
  if (o.end_tick != 0 && now_tick >= o.end_tick) [[unlikely]] {
    clear_remote_spell_orb(1, 1);
    combat.magic_stage = "persistent-spell-expired";
    // Set after the clear, so that the stage reads as expired whatever the clear wrote there.
    set_stage(o.stage, u"expired");
    return false;
  }
  if (o.spell_id == 0 || o.cast_id == 0) return false;
  return show_orb(*this, now);
}

}  // namespace Brask
