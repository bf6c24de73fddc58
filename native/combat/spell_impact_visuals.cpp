// What a magic impact shows: the spell's impact effect and sound, a burning
// effect on a struck player, and the visual-only Ice Block piece.
#include <algorithm>
#include <cmath>

#include "native/combat/log_text.h"
#include "native/combat/spell_helpers.h"
#include "native/combat/spell_records.h"
#include "native/core/kvo_native_mod.h"
#include "native/engine/debug_log.h"
#include "native/engine/engine_calls.h"
#include "native/engine/engine_guard.h"
#include "native/engine/invoke_wrappers.h"
#include "native/engine/lookups.h"
#include "native/engine/property_access.h"
#include "native/engine/shared_helpers.h"
#include "native/engine/standard_call.h"
#include "native/world/multiplayer_world_policy.h"

namespace Brask {

using RC::Unreal::AActor;
using RC::Unreal::FRotator;
using RC::Unreal::FTransform;
using RC::Unreal::FVector;
using RC::Unreal::UObject;

namespace {

// Turns a spell impact packet into local visuals: a one-shot effect with sound, a burn on a struck
// player, or an Ice Block piece. The three entry points refuse packets shorter than this length,
// which covers every offset they read (the last field ends at byte 65). Each then checks its
// fields, loads the magic assets before reading them, spawns, and leaves its outcome in
// combat.magic_stage. Burns and pieces are also kept in fixed slots with an expiry time, so a
// repeated packet refreshes the existing visual, and a full set gives up the slot that expires
// first.
constexpr std::size_t kImpactLength = 73;
// The value packet byte 33 must hold for apply_burn_vfx to go on.
constexpr std::uint8_t kBurnEffectCode = 2;

// Copies as many bytes as the running engine's vector takes. Rotators go through here too, as they
// also have three components.
bool put_engine_vector(const RC::Unreal::UFunction* f, ParamBlock& b, const char16_t* name, const void* bytes) {
  return write_parameter(f, b, name, bytes, static_cast<std::size_t>(engine_vector_width()));
}

// The engine's rotator-to-quaternion conversion, the location and unit scale.
FTransform make_transform(const FRotator& r, const std::array<double, 3>& at) {
  // Degrees to radians and the halving in one factor: 90 becomes 0.7854. Pitch 90 with no yaw or
  // roll gives sp = cp = 0.7071, so the quaternion (x, y, z, w) is (0, -0.7071, 0, 0.7071).
  constexpr double kHalf = 3.14159265358979323846 / 360.0;
  const double sp = std::sin(r.GetPitch() * kHalf), cp = std::cos(r.GetPitch() * kHalf);
  const double sy = std::sin(r.GetYaw() * kHalf), cy = std::cos(r.GetYaw() * kHalf);
  const double sr = std::sin(r.GetRoll() * kHalf), cr = std::cos(r.GetRoll() * kHalf);
  FTransform t;
  t.Rotation[0] = cr * sp * sy - sr * cp * cy;
  t.Rotation[1] = -cr * sp * cy - sr * cp * sy;
  t.Rotation[2] = cr * cp * sy - sr * sp * cy;
  t.Rotation[3] = cr * cp * cy + sr * sp * sy;
  for (int i = 0; i < 3; ++i) {
    t.Translation[i] = at[i];
    t.Scale3D[i] = 1.0;
  }
  return t;
}

// Only stops the effect; callers follow with destroy_effect_component to end the component itself.
// A null or dead component is passed over.
void deactivate_system(UObject* c) {
  if (!is_live_object(c)) return;
  invoke_no_param_function(c, u"DeactivateSystem");
  deactivate_component(c);
}

}  // namespace

// Calls the engine's static spawn function by name, filling its parameters one by one. The result
// is null when the context or the template is not live, so callers test the returned component
// before using it.
UObject* spawn_emitter_at_location(UObject* world_context, UObject* emitter, const FVector& location,
                                   const FRotator& rotation, const FVector& scale, bool auto_destroy,
                                   bool auto_activate) {
  if (!is_live_object(world_context) || !is_live_object(emitter)) return nullptr;
  // Kept across calls to spare the lookup, but tested for life each time and found again if it has
  // gone.
  static UObject* statics_class = nullptr;
  UObject* statics = EngineGuard::catching<UObject*>(nullptr, [&]() -> UObject* {
    if (!is_live_object(statics_class))
      statics_class = RC::Unreal::UObjectGlobals::FindObject<UObject>(nullptr, nullptr,
                                                                       u"/Script/Engine.GameplayStatics");
    if (!is_live_object(statics_class) || !statics_class->IsA(RC::Unreal::UClass::StaticClass())) return nullptr;
    // Static library functions are invoked on the class default object, as there is no instance to
    // call.
    UObject* cdo = static_cast<RC::Unreal::UClass*>(statics_class)->GetClassDefaultObject();
    return is_live_object(cdo) ? cdo : nullptr;
  });
  return Detail::standard_call<UObject*>(
      nullptr, statics, u"SpawnEmitterAtLocation", 512,
      [&](const RC::Unreal::UFunction* f, ParamBlock& b) {
        // The activation flag is tried under two parameter names; the second is written only if
        // the first could not be.
        const bool activate = set_bool_parameter(f, b.data(), b.size(), u"bAutoActivateSystem", auto_activate) ||
                              set_bool_parameter(f, b.data(), b.size(), u"bAutoActivate", auto_activate);
        // One parameter that cannot be written makes the whole filler answer false.
        return activate && Detail::put(f, b, u"WorldContextObject", world_context) &&
               Detail::put(f, b, u"EmitterTemplate", emitter) && put_engine_vector(f, b, u"Location", location.Bytes()) &&
               put_engine_vector(f, b, u"Rotation", rotation.Bytes()) && put_engine_vector(f, b, u"Scale", scale.Bytes()) &&
               set_bool_parameter(f, b.data(), b.size(), u"bAutoDestroy", auto_destroy) &&
               Detail::put(f, b, u"PoolingMethod", std::uint8_t{0});
      },
      [](const RC::Unreal::UFunction* f, ParamBlock& b) { return Detail::live_return_object(f, b); });
}

// True means the effect was spawned; a missing or failed sound does not change the answer.
bool KvoNativeMod::spawn_spell_impact_vfx(std::span<const std::uint8_t> p) {
  if (p.size() < kImpactLength) return false;
  AActor* pawn = core.local_pawn;
  const std::array<float, 3> at{SpellWire::f32(p, 37), SpellWire::f32(p, 41), SpellWire::f32(p, 45)};
  if (!is_live_object(pawn) || !finite3(at)) return false;
  ensure_magic_assets_loaded();
  const std::uint16_t spell = SpellWire::u16(p, 31);
  const std::uint32_t id = SpellWire::u32(p, 7), target = SpellWire::u32(p, 15);
  // An id outside the table gives a null system, which the next test rejects. The sound lookup
  // further down relies on this and indexes without a check of its own.
  UObject* system = spell < MagicAssetSlots::kSpellIds ? combat.magic_assets.impact_effects[spell] : nullptr;
  if (spell_presentation_row(spell) == nullptr || !is_live_object(system)) {
    ++combat.visualSpawnFailures;
    combat.magic_stage = "impact-vfx-asset-unavailable";
    return false;
  }
  UObject* c = spawn_niagara_at_location(pawn, system, spell_vector(at), FRotator(0, 0, 0), FVector(1, 1, 1), true,
                                         true);
  if (!is_live_object(c)) {
    ++combat.visualSpawnFailures;
    combat.magic_stage = "impact-vfx-spawn-failed";
    return false;
  }
  ++combat.impactNiagaraSpawns;
  auto& fx = current_player_context().remote_effects;
  UObject* sound = combat.magic_assets.impact_sounds[spell];
  // The id is remembered only once the sound has played, so a failed attempt can be retried by a
  // later packet of the same projectile. Only the latest id is held: after projectiles 5 and 6,
  // another packet for 5 sounds again.
  if (id != fx.last_impact_sound_projectile_id && is_live_object(sound) && play_fmod_event_attached(sound, c))
    fx.last_impact_sound_projectile_id = id;
  combat.magic_stage = "impact-vfx-spawned";
  write_native_debug_log(u"magic: spell impact Niagara spawned spell=" + decimal_text(spell) + u" projectile=" +
                         decimal_text(id) + u" target=" + decimal_text(target));
  return true;
}

// Refreshes the target's running burn or builds a new one. The packet tests come first, so a
// packet that is no burn costs no pawn search and leaves magic_stage as it was.
bool KvoNativeMod::apply_burn_vfx(std::span<const std::uint8_t> p) {
  if (p.size() < kImpactLength) return false;
  const std::uint32_t target = SpellWire::u32(p, 15), id = SpellWire::u32(p, 7);
  if (SpellWire::u8(p, 34) != 1 || target == 0 || SpellWire::u8(p, 33) != kBurnEffectCode) return false;
  AActor* actor = find_player_pawn(target);
  if (actor == nullptr) {
    combat.magic_stage = "burn-vfx-target-unavailable";
    return false;
  }
  ensure_magic_assets_loaded();
  UObject* system = combat.magic_assets.burn_particle;
  if (!is_live_object(system)) {
    ++combat.visualSpawnFailures;
    combat.magic_stage = "burn-vfx-asset-unavailable";
    return false;
  }
  const double now = monotonic_now_ms();
  auto& all = current_player_context().burn_vfx.entries;
  // The searches below, for a match, a free slot and the one to give up, all stay within this part
  // of the array.
  const std::span<AttachedEffectSlot> slots(all.data(), BurnVfxGroup::kSlotsInUse);
  for (auto& s : slots) {
    if (!s.active || s.target_player_id != target) continue;
    // The actor must match as well as the player id: if the player now has another pawn, the old
    // burn is ended and its slot freed for the new one. A refresh at 10000 ms moves the expiry to
    // 12400.
    if (is_live_object(s.component) && s.target_actor == actor) {
      s.expiry_ms = now + 2400;
      call_set_actor_parameter(s.component, u"state", actor);
      invoke_bool(s.component, u"ActivateSystem", u"bFlagAsJustAttached", s.attached);
      combat.magic_stage = "burn-vfx-refreshed";
      return true;
    }
    deactivate_system(s.component);
    destroy_effect_component(s.component);
    s = AttachedEffectSlot{};
  }
  // The chosen slot is filled only at the very end, so a failure on the way leaves it inactive and
  // free for the next packet.
  AttachedEffectSlot* slot = nullptr;
  for (auto& s : slots)
    if (!s.active) {
      slot = &s;
      break;
    }
  if (slot == nullptr) {
    // All slots are taken, so the earliest expiry goes: with 12400, 11900 and 13000 it is the
    // second. On a tie the lower index goes.
    slot = &slots[0];
    for (auto& s : slots)
      if (s.expiry_ms < slot->expiry_ms) slot = &s;
    deactivate_system(slot->component);
    destroy_effect_component(slot->component);
    *slot = AttachedEffectSlot{};
  }
  // Spawned inactive so that the "state" actor parameter is set before the effect starts, and
  // without auto-destroy because the slot will hold the component.
  UObject* c = spawn_emitter_at_location(core.local_pawn, system, actor->K2_GetActorLocation(), FRotator(0, 0, 0),
                                         FVector(1, 1, 1), false, false);
  if (!is_live_object(c)) {
    ++combat.visualSpawnFailures;
    combat.magic_stage = "burn-vfx-spawn-failed";
    return false;
  }
  static const RC::StringType kMesh[] = {u"CharacterMesh0"};
  UObject* parent = find_component_by_class_and_name(actor, u"/Script/Engine.SkeletalMeshComponent", kMesh);
  // Without the named mesh the root component serves as parent.
  if (parent == nullptr) parent = read_object_property(actor, u"RootComponent");
  // A failed attach is counted but not fatal: the burn then stays where it was spawned.
  const bool attached = parent != nullptr && call_attach_to_component(c, parent, u"", false);
  ++(attached ? combat.burnAttachSuccesses : combat.burnAttachFailures);
  const bool bound = call_set_actor_parameter(c, u"state", actor);
  invoke_bool(c, u"SetAutoDestroy", u"bInAutoDestroy", false);
  call_set_component_tick_enabled(c, true, u"burn");
  invoke_with_two_bools(c, u"SetHiddenInGame", u"NewHidden", false, u"bPropagateToChildren", false);
  invoke_with_two_bools(c, u"SetVisibility", u"bNewVisibility", true, u"bPropagateToChildren", false);
  // "Activate" is called only when "ActivateSystem" did not succeed.
  const bool active = invoke_bool(c, u"ActivateSystem", u"bFlagAsJustAttached", attached) ||
                      invoke_bool(c, u"Activate", u"bReset", true);
  // An effect without its target actor or not running is of no use, so the component is ended
  // here, before any slot refers to it.
  if (!bound || !active) {
    deactivate_system(c);
    destroy_effect_component(c);
    ++combat.visualSpawnFailures;
    combat.magic_stage = bound ? "burn-vfx-activation-failed" : "burn-vfx-target-bind-failed";
    return false;
  }
  *slot = AttachedEffectSlot{target,          actor, to_weak_object_handle(actor), c, to_weak_object_handle(c),
                              attached ? parent : nullptr, now + 2400, attached, true};
  current_player_context().remote_effects.burn_maybe_active = true;
  ++combat.burnSpawns;
  combat.magic_stage = "burn-vfx-spawned";
  write_native_debug_log(u"magic: P_FireState attached target=" + decimal_text(target) + u" projectile=" +
                         decimal_text(id) + u" componentAttached=" + (attached ? u"true" : u"false"));
  return true;
}

// Shows a piece for a player hit or for a miss that struck the world, and refuses other packets. A
// player's piece stands upright below the target; a world piece is turned to the surface normal.
bool KvoNativeMod::spawn_ice_block_piece_visual(std::span<const std::uint8_t> p) {
  if (p.size() < kImpactLength) return false;
  const std::uint32_t id = SpellWire::u32(p, 7), owner = SpellWire::u32(p, 11), target = SpellWire::u32(p, 15),
                      second = SpellWire::u32(p, 19);
  const std::uint8_t kind = SpellWire::u8(p, 34);
  const std::uint16_t flags = SpellWire::u16(p, 35);
  const float damage = SpellWire::f32(p, 61);
  const bool player_hit = kind == 1 && target != 0 && (flags & 0x08) != 0;
  // A miss must name no target, carry practically no damage and have both 0x08 and 0x10 clear,
  // while a player hit needs 0x08 set.
  const bool world_miss = kind == 2 && target == 0 && std::isfinite(damage) && std::fabs(damage) <= 0.001F &&
                          (flags & 0x18) == 0;
  if (SpellWire::u16(p, 31) != 11 || (!player_hit && !world_miss)) return false;
  // The local player's own world misses are left out here; an owner of 0 never counts as the local
  // player.
  if (world_miss && owner == net.playerId && owner != 0) return false;
  AActor* pawn = core.local_pawn;
  if (!is_live_object(pawn)) return false;
  const double now = monotonic_now_ms();
  auto& fx = current_player_context().remote_effects;
  for (auto& s : fx.visual_actors) {
    // Projectile and target together form the key, so one projectile that strikes two players gets
    // a piece on each.
    if (!s.active || s.projectile_id != id || s.target_player_id != target) continue;
    if (is_live_object(s.actor)) {
      // A repeat can only lengthen the stay. A slot whose actor has died is cleared instead, and a
      // new piece is spawned below.
      s.expiry_ms = std::max(now + 7000, s.expiry_ms);
      return true;
    }
    s = VisualActorSlot{};
  }
  ensure_magic_assets_loaded();
  UObject* cls = combat.magic_assets.ice_block_piece_class;
  if (!is_live_object(cls)) {
    ++combat.visualSpawnFailures;
    combat.magic_stage = "ice-block-piece-class-unavailable";
    return false;
  }
  RC::Unreal::UWorld* w = pawn->GetWorld();
  if (!is_live_object(w)) {
    combat.magic_stage = "ice-block-world-unavailable";
    return false;
  }
  const std::array<float, 3> at{SpellWire::f32(p, 37), SpellWire::f32(p, 41), SpellWire::f32(p, 45)};
  std::array<double, 3> normal{0, 0, 1};
  std::array<double, 3> location{};
  if (world_miss) {
    if (!finite3(at)) return false;
    location = {at[0], at[1], at[2]};
    const double nx = SpellWire::f32(p, 49), ny = SpellWire::f32(p, 53), nz = SpellWire::f32(p, 57);
    // Tested before dividing: (0, 0, 2) gives 4 and becomes (0, 0, 1), while (0.005, 0, 0) gives
    // 0.000025 and is ignored. A NaN or infinite component fails the finite test.
    const double squared = nx * nx + ny * ny + nz * nz;
    // A missing or degenerate normal leaves the piece upright.
    if (std::isfinite(squared) && squared > 0.0001) {
      const double length = std::sqrt(squared);
      normal = {nx / length, ny / length, nz / length};
    }
  } else if (AActor* t = find_player_pawn(target)) {
    const FVector l = t->K2_GetActorLocation();
    // Lowered 90 units from the actor's location: a target at z 190 puts the piece at 100. The
    // packet position, used when no pawn is found, is lowered alike.
    location = {l.GetX(), l.GetY(), l.GetZ() - 90.0};
  } else {
    if (!finite3(at)) return false;
    location = {at[0], at[1], at[2] - 90.0};
  }
  // One NaN or infinity among the three makes the sum non-finite, so a single test covers them.
  if (!std::isfinite(location[0] + location[1] + location[2])) return false;
  constexpr double kDeg = 57.29577951308232;
  // Aims the X axis along the normal. The upright (0, 0, 1) has h = 0 and gives pitch 90, yaw 0; a
  // wall normal (0, 1, 0) gives pitch 0, yaw 90.
  const double h = std::sqrt(normal[0] * normal[0] + normal[1] * normal[1]);
  const FRotator rotation(std::atan2(normal[2], h) * kDeg, std::atan2(normal[1], normal[0]) * kDeg, 0);
  const FTransform transform = make_transform(rotation, location);
  // Declared outside the try so the handler can destroy an actor that was begun but not finished.
  AActor* actor = nullptr;
  try {
    actor = w->SpawnActorDeferred(static_cast<RC::Unreal::UClass*>(cls), transform, nullptr);
    if (!is_live_object(actor)) {
      ++combat.visualSpawnFailures;
      combat.magic_stage = "ice-block-piece-begin-deferred-failed";
      return false;
    }
    // The exemption, the collision setting and both properties are put in place before
    // FinishSpawning, which runs the actor's construction and may begin its play.
    if (world.policy) world.policy->exempt_object(actor);
    actor->SetActorEnableCollision(false);
    write_real_property(actor, u"Duration", 4.0);
    write_vector_property(actor, u"Normal", FVector(normal[0], normal[1], normal[2]));
    // Raised only while the spawn is being finished; the catch block lowers it too, so an
    // exception cannot leave it set.
    fx.own_piece = true;
    RC::Unreal::UWorld::FinishSpawning(actor, transform);
    fx.own_piece = false;
    // The actor may have ended itself while finishing, so it is tested again before use.
    if (!is_live_object(actor) || actor->GetWorld() != w) {
      if (is_live_object(actor)) hide_and_destroy_actor(actor);
      ++combat.visualSpawnFailures;
      combat.magic_stage = "ice-block-piece-finish-failed";
      return false;
    }
  } catch (...) {
    fx.own_piece = false;
    if (is_live_object(actor)) hide_and_destroy_actor(actor);
    ++combat.visualSpawnFailures;
    combat.magic_stage = "ice-block-piece-spawn-exception";
    return false;
  }
  // Repeated because the actor's own code, run while finishing, may have changed the collision
  // setting.
  actor->SetActorEnableCollision(false);
  actor->SetActorHiddenInGame(false);
  VisualActorSlot* slot = nullptr;
  for (auto& s : fx.visual_actors)
    if (!s.active) {
      slot = &s;
      break;
    }
  // Reached only with a finished piece in hand, so a failed spawn never costs an older piece its
  // slot.
  if (slot == nullptr) {
    slot = &fx.visual_actors[0];
    for (auto& s : fx.visual_actors)
      if (s.expiry_ms < slot->expiry_ms) slot = &s;
    if (is_live_object(slot->actor)) hide_and_destroy_actor(static_cast<AActor*>(slot->actor));
  }
  *slot = VisualActorSlot{id, second, target, actor, to_weak_object_handle(actor), now + 7000, true};
  const auto index = static_cast<std::uint8_t>(slot - fx.visual_actors.data());
  // Raises the count of slots ever used: filling index 2 makes it at least 3, and reusing a lower
  // slot leaves it as it is.
  fx.visual_actors_used = std::max<std::uint8_t>(fx.visual_actors_used, index + 1);
  combat.magic_stage = world_miss ? "ice-block-world-surface-spawned" : "ice-block-piece-spawned";
  write_native_debug_log(u"magic: visual-only IceBlock piece spawned kind=" +
                         RC::StringType(world_miss ? u"world-miss" : u"player") + u" target=" + decimal_text(target) +
                         u" projectile=" + decimal_text(id) + u" durationMs=4000");
  return true;
}

}  // namespace Brask
