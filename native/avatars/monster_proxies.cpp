// Server monster proxies: bare Character actors spawned, moved, animated,
// sounded and named as the server's monster table says, once per tick.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "native/avatars/hit_displacement.h"
#include "native/avatars/monster_kinds.h"
#include "native/avatars/monster_motion.h"
#include "native/avatars/presentation_helpers.h"
#include "native/core/kvo_native_mod.h"
#include "native/engine/debug_log.h"
#include "native/engine/engine_calls.h"
#include "native/engine/engine_guard.h"
#include "native/engine/invoke_wrappers.h"
#include "native/engine/lookups.h"
#include "native/engine/property_access.h"
#include "native/engine/reflection_call.h"
#include "native/engine/shared_helpers.h"

namespace Brask {

using RC::Unreal::AActor;
using RC::Unreal::FRotator;
using RC::Unreal::FTransform;
using RC::Unreal::FVector;
using RC::Unreal::UObject;
using RC::Unreal::UWorld;

namespace {

// Keeps engine Character actors in step with the server's monster table, one pass per tick. The
// pass sets small budgets, ranks the nearest monsters when the table is too large, and then steps
// each entry, which may despawn its proxy, move the one it has or spawn a new one. Spawning and
// motion share a cache of assets per kind, and motion goes on to the cues, the animation and the
// nameplate. Actors and components are remembered by handle and full name and resolved again
// before use, because the engine can destroy them between ticks.
constexpr const char16_t* kCharacterClassPath = u"/Script/Engine.Character";
constexpr const char* kBloodSplashPath =
    "/Game/Assets/VFX/Particles/Blood_3/RealisticBlood/Splash/Niagara/NS_BloodSplash_Low.NS_BloodSplash_Low";
constexpr const char16_t* kWidgetComponentClass = u"/Script/UMG.WidgetComponent";
constexpr const char16_t* kNameplateWidgetClass =
    u"/Game/UI/Crosshair/W_DisplayName_DravikFont.W_DisplayName_DravikFont_C";

void log_proxy(const char16_t* stage) {
  write_native_debug_log(RC::StringType(u"server monster visual proxy: ") + stage);
}

FTransform transform_at(const std::array<double, 3>& at) {
  FTransform t;
  t.Translation[0] = at[0];
  t.Translation[1] = at[1];
  t.Translation[2] = at[2];
  return t;
}

void discard_actor(AActor* actor) {
  // Hiding the actor and switching off its collision come before the destroy call, so it neither
  // shows nor blocks if it lingers for a while.
  if (!is_live_object(actor)) return;
  actor->SetActorHiddenInGame(true);
  actor->SetActorEnableCollision(false);
  actor->K2_DestroyActor();
}

// Folds "null" and "no longer usable" into null, so that callers are left with one test.
UObject* live_or_null(UObject* o) { return is_live_object(o) ? o : nullptr; }

// A component a record tracks, while it names the same object in the world.
UObject* resolve_component(const ObjectIdentity& id, UWorld* world) {
  // A zero handle or an empty name is how a record says that it tracks nothing.
  if (id.handle == 0 || id.full_name.empty()) return nullptr;
  UObject* o = resolve_weak_object_handle(id.handle);
  // The name is compared as well as the handle, and the world is checked, so an object left over
  // from another level is not taken for the tracked one.
  if (o == nullptr || !matches_object_identity(o, id.handle, id.full_name) || !is_object_in_world(o, world))
    return nullptr;
  return o;
}

// Stricter than a liveness test: a path can load an object that is not a class, and such an object
// must not be passed on as an animation class.
bool is_uclass(UObject* o) { return is_live_object(o) && o->IsA(RC::Unreal::UClass::StaticClass()); }

// Writes one vector property of an object already found live.
void write_vector_of_live(UObject* object, const char16_t* name, const FVector& value) {
  const auto width = engine_vector_width();
  EngineGuard::catching(false, [&] {
    const auto leaf = resolve_property_leaf(object, name);
    // The width of a vector is asked at run time, and a property narrower than that is left alone,
    // since the copy below would run past its end. The result is dropped, so a missing property is
    // skipped quietly.
    if (!leaf || property_bytes(leaf->property) < width) return false;
    std::memcpy(leaf->value, value.Bytes(), static_cast<std::size_t>(width));
    return true;
  });
}

// The movement component's velocity, last velocity and zero acceleration under
// one liveness test: raw property writes cannot destroy it in between.
void write_movement_vectors(UObject* movement, const FVector& velocity) {
  if (!is_live_object(movement)) return;
  write_vector_of_live(movement, u"Velocity", velocity);
  write_vector_of_live(movement, u"LastUpdateVelocity", velocity);
  write_vector_of_live(movement, u"Acceleration", FVector(0, 0, 0));
}

}  // namespace

RC::Unreal::UObject* load_object_by_ascii_path(const char* path) {
  // Lets callers pass a kind's empty path and get null, the same answer as for a failed load.
  if (!has_path(path)) return nullptr;
  const std::string_view ascii(path);
  // Widens character by character, which is right for ASCII text alone; a path with other
  // characters would come out garbled.
  const RC::StringType wide(ascii.begin(), ascii.end());
  return load_object_by_soft_path(wide.c_str());
}

ObjectIdentity capture_object_identity_all_or_none(RC::Unreal::UObject* object) {
  ObjectIdentity id;
  // Returns an empty identity on failure, so callers can test the handle alone and need not check
  // the name too.
  if (!capture_object_identity(object, id.handle, id.full_name)) return {};
  return id;
}

bool capture_object_identity(RC::Unreal::UObject* object, WeakObjectHandle& handle, RC::StringType& full_name) {
  // Both outputs are cleared first and set together at the end, so a failure leaves neither an old
  // value nor a handle without its name.
  handle = 0;
  full_name.clear();
  if (!is_live_object(object)) return false;
  const WeakObjectHandle h = to_weak_object_handle(object);
  RC::StringType name = object->GetFullName();
  if (h == 0 || name.empty()) return false;
  handle = h;
  full_name = std::move(name);
  return true;
}

// Loads the first sound of the kind never tried; true when one was tried.
bool KvoNativeMod::load_one_monster_sound(const MonsterKindDefinition& kind) {
  // The id indexes the cache array directly, so it must be below kKinds.
  if (kind.kind_id >= ServerMonsterVisualCache::kKinds) return false;
  MonsterKindAssets& a = avatars.monster_visuals.kinds[kind.kind_id];
  for (std::size_t i = 0; i < 3; ++i) {
    if (!has_path(kind.sound_paths[i]) || a.sound_load_attempted[i] || is_live_object(a.sounds[i])) continue;
    // Marked before the load, so a path that fails is not tried again each tick.
    a.sound_load_attempted[i] = true;
    a.sounds[i] = live_or_null(load_object_by_ascii_path(kind.sound_paths[i]));
    // True even if the load gave nothing: the attempt itself is what costs time, and the caller
    // charges its budget for it.
    return true;
  }
  return false;
}

void KvoNativeMod::update_server_monster_proxies() {
  ServerMonsterVisualCache& cache = avatars.monster_visuals;
  const double now = monotonic_now_ms();
  double dt = 1.0 / 60.0;
  // The first run assumes a sixtieth of a second, as there is no earlier time to subtract. The cap
  // treats a 300 ms stall as 50 ms, so proxies do not leap after a hitch.
  if (cache.has_run) dt = std::clamp((now - cache.previous_run_ms) / 1000.0, 0.0, 0.05);
  cache.has_run = true;
  // Stored before the return below, so ticks without a world do not add up to one long step later.
  cache.previous_run_ms = now;
  AActor* pawn = core.local_pawn;
  UWorld* level = is_live_object(pawn) ? pawn->GetWorld() : nullptr;
  // Without a pawn in a live world nothing is stepped, and the table keeps its entries for a later
  // tick.
  if (level == nullptr || !is_live_object(level)) return;
  if (!is_live_object(cache.blood_splash) && now >= cache.blood_splash_retry_ms) {
    cache.blood_splash = live_or_null(load_object_by_ascii_path(kBloodSplashPath));
    // A failed load waits 5 seconds before the next try. After a success the time is zero, so an
    // effect that dies later is loaded again at once.
    cache.blood_splash_retry_ms = cache.blood_splash != nullptr ? 0 : now + 5000.0;
  }
  auto& run = avatars.monster_run;
  // One spawn and one sound per tick spread the cost of loading over many ticks when a lot of
  // monsters appear together.
  run.spawn_budget = 1;
  run.sound_budget = 1;
  run.probe_budget = AvatarsState::kMonsterGroundProbesPerTick;
  run.dt = dt;
  // Must run before the loop, because each step asks whether its entry belongs to the live set.
  rank_live_monster_proxies(pawn, now);
  auto& due = avatars.monster_live.probe_due;
  // Refilled during the loop below by the motion update of each ground-following proxy.
  due.clear();
  for (auto it = avatars.monster_states.begin(); it != avatars.monster_states.end();) {
    if (step_server_monster(it->first, it->second, level, now)) {
      // The nameplate entry goes first, while the iterator still gives the id; erase then returns
      // the next entry, so the loop does not advance by itself.
      net.monster_nameplates.erase(it->first);
      it = avatars.monster_states.erase(it);
    } else {
      ++it;
    }
  }
  // Next tick's probes go to the proxies waiting longest, no more than the budget.
  constexpr std::size_t budget = AvatarsState::kMonsterGroundProbesPerTick;
  // With no more waiting proxies than budget, infinity lets each of them probe as soon as it is
  // due.
  run.probe_cutoff_ms = std::numeric_limits<double>::infinity();
  if (due.size() > budget) {
    // Puts the budget-th smallest due time in its sorted place. With a budget of 2 and times 30,
    // 10 and 20 the cutoff is 20, so 30 waits. Proxies that tie at the cutoff are still held back
    // by the budget itself.
    std::nth_element(due.begin(), due.begin() + (budget - 1), due.end());
    run.probe_cutoff_ms = due[budget - 1];
  }
}

bool KvoNativeMod::monster_in_live_set(const ServerMonsterRecord& r) const {
  // While ranking is off everyone belongs. While it is on, an entry belongs if it carries the
  // stamp of the latest ranking.
  return !avatars.monster_live.active || r.live_generation == avatars.monster_live.generation;
}

// With more monsters than the bound, only the nearest have proxies; the rank
// is taken again every quarter second. A shown monster keeps its proxy
// against one only a little nearer, so that the set does not churn.
void KvoNativeMod::rank_live_monster_proxies(AActor* pawn, double now) {
  auto& live = avatars.monster_live;
  auto& table = avatars.monster_states;
  constexpr std::size_t bound = AvatarsState::kMaxLiveMonsterProxies;
  // At or under the bound no ranking is needed, and switching it off brings every entry back at
  // once, whatever its stamp.
  if (table.size() <= bound) {
    live.active = false;
    return;
  }
  if (live.active && now < live.next_rank_ms) return;
  FVector at;
  const bool found = get_finite_actor_location(pawn, at);
  // Without the local player's place the set stays as it is.
  if (!found && live.active) return;
  live.active = true;
  live.next_rank_ms = now + AvatarsState::kMonsterRankIntervalMs;
  // Raising the number takes every entry out of the set in one move; the chosen ones get the new
  // stamp at the end.
  ++live.generation;
  live.ranked.clear();
  for (auto& [id, r] : table) {
    const auto p = view_monster_state(r.state).position;
    double d2 = (p[0] - at.GetX()) * (p[0] - at.GetX()) + (p[1] - at.GetY()) * (p[1] - at.GetY()) +
                (p[2] - at.GetZ()) * (p[2] - at.GetZ());
    // A monster that shows nothing takes no place from one that does.
    const std::uint16_t kind = r.state.monster_type();
    // Such entries get the greatest distance instead of being left out. That keeps the list longer
    // than the bound, which the partial sort below needs, and keeps NaN out of the comparison,
    // where it would break the ordering.
    if (!std::isfinite(d2) || (r.state.flags() & MonsterStatePacket::kFlagPresent) == 0 ||
        kind >= ServerMonsterVisualCache::kKinds || find_presentable_monster_kind(avatars.monster_kinds, kind) == nullptr)
      d2 = std::numeric_limits<double>::max();
    else if (r.actor.handle != 0)
      d2 *= 0.81;
    // A monster with a proxy has its squared distance taken at 0.81, so its distance counts as
    // nine tenths: one at 1000 ranks as 900 and keeps its place against a newcomer at 950.
    live.ranked.emplace_back(d2, &r);
  }
  // The first bound entries end up as the nearest, in no particular order, which is enough for
  // stamping and cheaper than a full sort.
  std::nth_element(live.ranked.begin(), live.ranked.begin() + (bound - 1), live.ranked.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (std::size_t i = 0; i < bound; ++i) live.ranked[i].second->live_generation = live.generation;
  // The list holds pointers to table entries, and the step loop may erase those entries, so they
  // are dropped here.
  live.ranked.clear();
}

// One entry's turn; true when the entry is to be erased.
bool KvoNativeMod::step_server_monster(std::uint64_t id, ServerMonsterRecord& r, UWorld* level, double now) {
  bool go_spawn = false;
  const bool in_live_set = monster_in_live_set(r);
  // Ranked out of the nearest: the proxy goes until the monster is near again,
  // and a hit or death it had out of sight is not played late when it returns.
  if (!in_live_set) {
    // Set before the despawn test below, so a proxy that is ranked out goes in this same tick.
    if (r.actor.handle != 0) r.despawn_pending = true;
    r.cue_expiry_ms = 0;
  }
  if (r.despawn_pending) {
    // Actor and nameplate are resolved before the record is cleared, because their identities are
    // lost with it.
    AActor* actor = resolve_monster_proxy_actor(level, r);
    if (UObject* plate = resolve_component(r.nameplate_component, level)) {
      // The second argument means shown, as the end of the nameplate update passes visible there,
      // so false hides the plate.
      set_component_hidden(plate, false);
      call_destroy_component(plate);
    }
    r.actor = {};
    reset_monster_proxy_presentation(r);
    if (is_live_object(actor)) {
      actor->SetActorHiddenInGame(true);
      actor->SetActorEnableCollision(false);
      actor->SetActorTickEnabled(false);
      actor->K2_DestroyActor();
    }
    r.despawn_pending = false;
    // The entry goes for good if that was asked for or the server no longer reports the monster
    // present. Otherwise the despawn was for a rebuild or a ranking change, and a new actor is
    // wanted.
    if (r.erase_after_despawn || (r.state.flags() & MonsterStatePacket::kFlagPresent) == 0) return true;
    r.needs_spawn = true;
    go_spawn = true;
  }
  // After a despawn there is no actor to track, so that part is skipped and the spawn checks
  // follow directly.
  if (!go_spawn) {
    if ((r.state.flags() & MonsterStatePacket::kFlagPresent) == 0) return true;
    // The usual path: an actor that still resolves is moved, and the tick ends for this entry.
    if (AActor* actor = track_monster_proxy_actor(level, r)) {
      update_server_monster_proxy_motion(r, actor, level, avatars.monster_run.dt, now);
      return false;
    }
    // An actor was recorded but no longer resolves, so something else removed it. The record
    // forgets it and waits 500 ms before a replacement.
    if (r.actor.handle != 0) {
      r.actor = {};
      reset_monster_proxy_presentation(r);
      r.needs_spawn = true;
      r.next_spawn_attempt_ms = now + 500.0;
    }
  }
  if (!r.needs_spawn || !in_live_set || avatars.monster_run.spawn_budget == 0 || now < r.next_spawn_attempt_ms)
    return false;
  // A kind with no proxy to show costs nothing to retry, so it leaves the
  // tick's one attempt to the next monster.
  const std::uint16_t kind_id = r.state.monster_type();
  if (find_presentable_monster_kind(avatars.monster_kinds, kind_id) == nullptr ||
      kind_id >= ServerMonsterVisualCache::kKinds) {
    r.next_spawn_attempt_ms = now + 5000.0;
    return false;
  }
  // Charged before the attempt, so a monster still waiting for assets uses up the tick as well and
  // at most one entry loads them.
  --avatars.monster_run.spawn_budget;
  if (AActor* actor = spawn_server_monster_proxy(id, r, level, now)) {
    // Runs the motion at once, so a new proxy takes its target place and starts its animation
    // without standing idle for a tick.
    update_server_monster_proxy_motion(r, actor, level, avatars.monster_run.dt, now);
  }
  return false;
}

AActor* KvoNativeMod::spawn_server_monster_proxy(std::uint64_t, ServerMonsterRecord& r, UWorld* level, double now) {
  ServerMonsterVisualCache& cache = avatars.monster_visuals;
  const std::uint16_t kind_id = r.state.monster_type();
  const MonsterKindDefinition* kind = find_presentable_monster_kind(avatars.monster_kinds, kind_id);
  if (kind == nullptr || kind_id >= ServerMonsterVisualCache::kKinds) {
    r.next_spawn_attempt_ms = now + 5000.0;
    return nullptr;
  }
  MonsterKindAssets& a = cache.kinds[kind_id];
  // Assets, one missing animation per attempt; any failed load backs off.
  bool load_failed = false;
  // Remembers a failed load apart from assets not yet asked for, because the two get very
  // different waits further down.
  const auto load = [&](UObject*& slot, const char* path) {
    slot = live_or_null(load_object_by_ascii_path(path));
    if (slot == nullptr) load_failed = true;
  };
  if (!is_live_object(cache.character_class)) {
    // This finds a class already in memory and does not load one, and a miss is not counted as a
    // failed load.
    cache.character_class =
        live_or_null(RC::Unreal::UObjectGlobals::FindObject<RC::Unreal::UClass>(nullptr, nullptr, kCharacterClassPath));
  }
  if (!is_live_object(a.mesh)) load(a.mesh, kind->mesh_path);
  if (!is_uclass(a.anim_class)) {
    load(a.anim_class, kind->anim_class_path);
    // A loaded object that is not a class is dropped from the cache, so the next attempt loads
    // again instead of using it.
    if (a.anim_class != nullptr && !is_uclass(a.anim_class)) {
      a.anim_class = nullptr;
      load_failed = true;
    }
  }
  for (std::size_t i = 0; i < 5; ++i) {
    if (!has_path(kind->animation_paths[i]) || is_live_object(a.animations[i])) continue;
    load(a.animations[i], kind->animation_paths[i]);
    // One missing animation per attempt: a kind with five needs at least five attempts before it
    // can spawn.
    break;
  }
  // Sounds are not part of the readiness test below, so a missing one does not hold back the
  // proxy.
  if (avatars.monster_run.sound_budget > 0 && load_one_monster_sound(*kind)) --avatars.monster_run.sound_budget;
  bool ready = is_live_object(cache.character_class) && is_live_object(a.mesh) && is_uclass(a.anim_class);
  for (std::size_t i = 0; i < 5 && ready; ++i) {
    // Slots without a path are not waited for, so the rat is ready with two animations.
    if (has_path(kind->animation_paths[i]) && !is_live_object(a.animations[i])) ready = false;
  }
  if (!ready) {
    log_proxy(u"assets pending");
    // One millisecond in effect means the next tick, to go on with the remaining assets; a failed
    // load waits 5 seconds.
    r.next_spawn_attempt_ms = now + (load_failed ? 5000.0 : 1.0);
    return nullptr;
  }
  log_proxy(u"begin-deferred-native");
  const FTransform place = transform_at(view_monster_state(r.state).position);
  // Deferred spawning leaves a gap before the engine completes the actor. Everything up to the
  // FinishSpawning call uses that gap, so the components start with these settings and not with
  // the Character defaults.
  AActor* actor = level->SpawnActorDeferred(static_cast<RC::Unreal::UClass*>(cache.character_class), place);
  if (actor == nullptr) {
    log_proxy(u"begin-deferred-failed");
    r.next_spawn_attempt_ms = now + 1500.0;
    return nullptr;
  }
  // Shared exit for an actor that cannot be used: it is destroyed and the next attempt put off.
  // The stage is null where the caller has already logged one.
  const auto give_up = [&](AActor* a2, const char16_t* stage, double delay) -> AActor* {
    if (stage != nullptr) log_proxy(stage);
    discard_actor(a2);
    r.next_spawn_attempt_ms = now + delay;
    return nullptr;
  };
  try {
    if (world.policy) world.policy->exempt_object(actor);
    actor->SetActorEnableCollision(false);
    // The actor needs no tick of its own, since the motion update places it.
    actor->SetActorTickEnabled(false);
    write_byte_property(actor, u"AutoPossessPlayer", 0);
    write_byte_property(actor, u"AutoPossessAI", 0);
    // With no controller class and possession switched off, no controller takes the character over
    // and steers it against the server.
    clear_object_property_by_name(actor, u"AIControllerClass");
    for (const char16_t* name : {u"bUseControllerRotationYaw", u"bUseControllerRotationPitch",
                                 u"bUseControllerRotationRoll", u"PrimaryActorTick.bStartWithTickEnabled"}) {
      write_bool_property(actor, name, false);
    }
    UObject* mesh = live_or_null(read_object_property(actor, u"Mesh"));
    UObject* capsule = live_or_null(read_object_property(actor, u"CapsuleComponent"));
    UObject* movement = live_or_null(read_object_property(actor, u"CharacterMovement"));
    // The mesh must be set before its animation class, and the chain stops at the first failure.
    if (mesh == nullptr || !call_set_skeletal_mesh_asset(mesh, a.mesh) || !set_anim_class(mesh, a.anim_class)) {
      log_proxy(u"deferred-mesh-setup-failed");
      // The spawn is completed even though it failed, so that the actor to be discarded is not a
      // half-built one.
      UWorld::FinishSpawning(actor, place);
      return give_up(actor, nullptr, 5000.0);
    }
    write_byte_property(mesh, u"AnimationMode", 0);
    write_vector_property(mesh, u"RelativeLocation",
                          FVector(kind->mesh_offset[0], kind->mesh_offset[1], kind->mesh_offset[2]));
    // The rotation is written as a plain vector in the engine's order of pitch, yaw, roll, so yaw
    // is the middle number.
    write_vector_property(mesh, u"RelativeRotation", FVector(0, kind->mesh_yaw, 0));
    for (const auto& [name, value] : {std::pair{u"bHiddenInGame", false}, {u"bVisible", true}, {u"bOwnerNoSee", false},
                                      {u"bOnlyOwnerSee", false}, {u"bRenderInMainPass", true},
                                      {u"bRenderInDepthPass", true}, {u"bPauseAnims", false},
                                      {u"bNoSkeletonUpdate", false}, {u"bEnableUpdateRateOptimizations", false},
                                      {u"PrimaryComponentTick.bCanEverTick", true},
                                      {u"PrimaryComponentTick.bStartWithTickEnabled", true}}) {
      write_bool_property(mesh, name, value);
    }
    write_real_property(mesh, u"GlobalAnimRateScale", 1.0);
    write_byte_property(mesh, u"VisibilityBasedAnimTickOption", 0);
    // The movement component is optional, unlike the mesh. It is kept inactive because its own
    // gravity and turning would work against the positions written each tick.
    if (movement != nullptr) {
      for (const char16_t* name : {u"bAutoActivate", u"bIsActive", u"PrimaryComponentTick.bStartWithTickEnabled",
                                   u"bOrientRotationToMovement", u"bUseControllerDesiredRotation"}) {
        write_bool_property(movement, name, false);
      }
    }
    if (capsule != nullptr) {
      write_real_property(capsule, u"CapsuleRadius", kind->capsule_radius);
      write_real_property(capsule, u"CapsuleHalfHeight", kind->capsule_half_height);
      write_bool_property(capsule, u"bGenerateOverlapEvents", false);
      write_bool_property(capsule, u"BodyInstance.bGenerateOverlapEvents", false);
    }
    const ObjectIdentity actor_id = capture_object_identity_all_or_none(actor);
    const ObjectIdentity mesh_id = capture_object_identity_all_or_none(mesh);
    const ObjectIdentity movement_id = capture_object_identity_all_or_none(movement);
    // Actor and mesh must both be traceable later, or the proxy could not be moved or removed. An
    // empty movement identity is accepted.
    if (actor_id.handle == 0 || mesh_id.handle == 0) {
      log_proxy(u"pre-finish-handle-capture-failed");
      UWorld::FinishSpawning(actor, place);
      return give_up(actor, nullptr, 1500.0);
    }
    log_proxy(u"pre-finish-configured");
    UWorld::FinishSpawning(actor, place);
    // Completing the spawn runs engine code that may destroy the actor, so the pointer is tested
    // again before further use.
    if (!is_live_object(actor) || !is_object_in_world(actor, level)) {
      log_proxy(u"finish-failed");
      r.next_spawn_attempt_ms = now + 5000.0;
      return nullptr;
    }
    log_proxy(u"finish-complete");
    bool collision = false;
    if (capsule != nullptr) {
      // The response for all channels comes before the two single channels, since in the other
      // order it would overwrite them. The chain stops at the first failed call.
      const bool calls = call_set_capsule_size(capsule, kind->capsule_radius, kind->capsule_half_height) &&
                         invoke_with_byte_arg(capsule, u"SetCollisionResponseToAllChannels", u"NewResponse", 0) &&
                         invoke_with_two_bytes(capsule, u"SetCollisionResponseToChannel", u"Channel", 0, u"NewResponse", 2) &&
                         invoke_with_two_bytes(capsule, u"SetCollisionResponseToChannel", u"Channel", 2, u"NewResponse", 2) &&
                         invoke_with_byte_arg(capsule, u"SetCollisionObjectType", u"Channel", 1) &&
                         invoke_with_byte_arg(capsule, u"SetCollisionEnabled", u"NewType", 3);
      const bool overlap =
          invoke_with_two_bools(capsule, u"SetGenerateOverlapEvents", u"bInGenerateOverlapEvents", false, nullptr, false);
      write_bool_property(capsule, u"bGenerateOverlapEvents", false);
      write_bool_property(capsule, u"BodyInstance.bGenerateOverlapEvents", false);
      write_bool_property(capsule, u"BodyInstance.bSimulatePhysics", false);
      write_byte_property(capsule, u"CanCharacterStepUpOn", 0);
      // Collision counts as on only if every call worked. Without it the proxy is still shown, but
      // it makes no ground probes and stays at the server's height.
      collision = calls && overlap && set_actor_collision_enabled(actor, true);
    }
    if (!collision) log_proxy(u"collision-unavailable");
    // The last step that can refuse. The record is filled after it, so giving up here leaves no
    // trace of the discarded actor.
    if (!force_attached_mesh_visible(actor, mesh)) return give_up(actor, u"render-publish-failed", 1500.0);
    log_proxy(u"render-ready");
    r.actor = actor_id;
    r.mesh = mesh_id;
    r.movement = movement_id;
    const MonsterStateView s = view_monster_state(r.state);
    r.position = s.position;
    // Uses the same sum as a snap in step_monster_pose, so the first motion step starts from the
    // right yaw.
    r.yaw = normalize_angle_degrees(kind->facing_offset + s.yaw);
    r.last_mesh_yaw = 0;
    r.next_mesh_yaw_write_ms = 0;
    r.mesh_yaw_applied = false;
    r.ground_z = s.position[2];
    // Until a probe has hit, the motion update uses the server's height.
    r.ground_z_valid = false;
    // No real slot equals kNoSlot, so the first motion update sees a change and applies an
    // animation.
    r.desired_slot = r.applied_slot = ServerMonsterRecord::kNoSlot;
    r.desired_event = r.applied_event = 0;
    r.apply_state = 0;
    // The pose above is already the server's, so the first step eases from it and need not snap.
    r.placed = true;
    r.cue_sound_played = r.cue_blood_played = r.mesh_yaw_failure_logged = false;
    r.collision_on = collision;
    r.next_ground_probe_ms = r.next_rate_update_ms = r.next_apply_attempt_ms = 0;
    r.last_apply_tick = ServerMonsterRecord::kNoTick;
    r.play_rate = 1.0F;
    r.smoothed_speed = 0;
    r.needs_spawn = false;
    r.next_spawn_attempt_ms = 0;
    log_proxy(u"registered-actor-and-mesh");
    return actor;
  } catch (...) {
    log_proxy(u"spawn-config-exception");
    // The exception may have come after the record was partly filled, so it is cleared before the
    // retry is planned.
    r.actor = {};
    reset_monster_proxy_presentation(r);
    r.needs_spawn = true;
    r.next_spawn_attempt_ms = now + 1500.0;
    // Discarding makes engine calls that may throw as well, and that must not escape from the
    // handler.
    try {
      discard_actor(actor);
    } catch (...) {
    }
    return nullptr;
  }
}

void KvoNativeMod::update_server_monster_proxy_motion(ServerMonsterRecord& r, AActor* actor, UWorld* level, double dt,
                                                      double now) {
  UObject* mesh = resolve_verified_in_world(r.mesh, r.mesh_verified, level);
  UObject* movement = resolve_verified_in_world(r.movement, r.movement_verified, level);
  if (mesh == nullptr) {
    log_proxy(u"registered-mesh-lost-respawn");
    // A proxy without its mesh is rebuilt whole. The flag is acted on at the entry's next step,
    // and the 500 ms then hold back the new spawn.
    r.despawn_pending = true;
    r.next_spawn_attempt_ms = now + 500.0;
    return;
  }
  const MonsterKindDefinition* kind = find_presentable_monster_kind(avatars.monster_kinds, r.state.monster_type());
  if (kind == nullptr || kind->kind_id >= ServerMonsterVisualCache::kKinds) {
    // The kind can no longer be shown, so the next step removes the proxy and the entry with it.
    r.despawn_pending = r.erase_after_despawn = true;
    return;
  }
  // Shares the tick's single sound load with spawning, so a kind's sounds go on arriving after its
  // proxy is visible.
  if (avatars.monster_run.sound_budget > 0 && load_one_monster_sound(*kind)) --avatars.monster_run.sound_budget;
  const MonsterKindAssets& a = avatars.monster_visuals.kinds[kind->kind_id];
  const MonsterStateView s = view_monster_state(r.state);
  const bool moving = monster_is_moving(s);
  std::array<double, 3> target = monster_target(s, now, r.receive_ms);
  if (kind->ground_follow != 0) {
    auto& run = avatars.monster_run;
    // The cutoff was worked out at the end of the last tick. It lets the longest-waiting proxies
    // go first; otherwise those early in the table would use up the budget each time.
    if (r.collision_on && now >= r.next_ground_probe_ms && r.next_ground_probe_ms <= run.probe_cutoff_ms &&
        run.probe_budget > 0) {
      --run.probe_budget;
      const auto [hit, z] = probe_proxy_ground_height(actor, target[0], target[1], target[2], kind->capsule_radius,
                                                      kind->capsule_half_height, core.local_pawn);
      // A miss keeps the last good height, so a gap in the floor does not drop the proxy back to
      // the server's height.
      if (hit && std::isfinite(z)) {
        r.ground_z = z;
        r.ground_z_valid = true;
      }
      // Moved on after a miss too, so a proxy with no ground beneath it does not take a probe
      // every tick.
      r.next_ground_probe_ms = now + 50.0;
    }
    // Pushed after the update above, so the next cutoff is worked out from the new due time.
    // Proxies that were not due are counted too.
    if (r.collision_on) avatars.monster_live.probe_due.push_back(r.next_ground_probe_ms);
    // Between probes the stored height goes on replacing the server's.
    if (r.ground_z_valid) target[2] = r.ground_z;
  }
  const double previous_z = r.position[2];
  // Kept because the speed below is measured from what the proxy really covered, not from the
  // packet's velocity.
  const std::array<double, 3> before = r.position;
  const MonsterPose pose = step_monster_pose({r.position, r.yaw, r.placed}, target, s, *kind, dt);
  r.position = pose.position;
  r.yaw = pose.yaw;
  r.placed = pose.placed;
  // Height is left out, so a drop or a correction in z does not speed up the run animation.
  const double moved = std::hypot(r.position[0] - before[0], r.position[1] - before[1]);
  r.smoothed_speed = smooth_monster_speed(r.smoothed_speed, moved, dt, moving, *kind);
  bool placed_ok = false;
  RC::Unreal::FHitResult hit_result{};
  // On failure the rest of the tick is skipped, but the record already holds the new pose, so the
  // next tick goes on from there.
  if (!set_actor_location(actor, FVector(r.position[0], r.position[1], r.position[2]), false, &hit_result, true,
                          placed_ok)) {
    write_native_debug_log(u"server monster position application failed; retaining proxy");
    return;
  }
  const double mesh_yaw = normalize_angle_degrees(kind->mesh_yaw + r.yaw);
  // The remainder makes 359.95 and 0 count as 0.05 apart, so crossing the wrap does not cause a
  // needless write.
  const bool yaw_same = r.mesh_yaw_applied && std::fabs(std::remainder(mesh_yaw - r.last_mesh_yaw, 360.0)) < 0.1;
  if (!yaw_same && now >= r.next_mesh_yaw_write_ms) {
    if (call_set_relative_rotation(mesh, FRotator(0, mesh_yaw, 0))) {
      r.last_mesh_yaw = mesh_yaw;
      r.mesh_yaw_applied = true;
      r.mesh_yaw_failure_logged = false;
      // Rewrites come no sooner than 16 ms after a success and 250 ms after a failure, and a run
      // of failures is logged once.
      r.next_mesh_yaw_write_ms = now + 16.0;
    } else {
      if (!r.mesh_yaw_failure_logged) write_native_debug_log(u"server monster mesh yaw application failed; retaining proxy");
      r.mesh_yaw_failure_logged = true;
      r.next_mesh_yaw_write_ms = now + 250.0;
    }
  }
  FVector velocity(0, 0, 0);
  if (moving) {
    const double yaw_rad = r.yaw * (3.14159265358979323846 / 180.0);
    // The speed follows the proxy's own smoothed motion and facing, which agree with what is seen.
    // The divisor has a floor because the tick length can be zero.
    velocity = FVector(std::cos(yaw_rad) * r.smoothed_speed, std::sin(yaw_rad) * r.smoothed_speed,
                       (r.position[2] - previous_z) / std::max(0.0001, dt));
  }
  // The writer tests the root's liveness itself, so a dead or missing root is skipped there.
  write_vector_property(read_object_property(actor, u"RootComponent"), u"ComponentVelocity", velocity);
  write_movement_vectors(movement, velocity);
  // Animation.
  const std::uint8_t slot = monster_animation_slot(s.state, s.flags, *kind);
  // A second attack in a row has the same slot but may have a new sequence number, which restarts
  // the animation. Idle and run use 0, so a new number does not restart their loops.
  const std::uint32_t event = slot >= 2 ? r.state.action_sequence() : 0;
  const float rate = monster_play_rate(slot, r.smoothed_speed, *kind);
  if (slot != r.desired_slot || event != r.desired_event) {
    r.desired_slot = slot;
    r.desired_event = event;
    // Any change of slot or event cancels the earlier progress and its retry delay, so the new
    // animation can be tried in this tick.
    r.apply_state = 0;
    r.last_apply_tick = ServerMonsterRecord::kNoTick;
    r.next_apply_attempt_ms = 0;
  }
  // Runs whether or not the animation can be applied, so a hit is still heard and seen while the
  // mesh is being prepared.
  present_server_monster_cue(r, *kind, mesh, level, now);
  UObject* animation = a.animations[slot];
  const std::uint64_t tick = game_thread_tick_counter();
  // Goes on until slot, event and state 5 all agree, with at most one attempt per game tick.
  if ((r.applied_slot != r.desired_slot || r.applied_event != r.desired_event || r.apply_state != 5) &&
      is_live_object(animation) && now >= r.next_apply_attempt_ms && r.last_apply_tick != tick) {
    UObject* instance = live_or_null(read_object_property(mesh, u"AnimScriptInstance"));
    if (instance == nullptr) instance = live_or_null(read_object_property(mesh, u"PostProcessAnimInstance"));
    if (!is_anim_single_node_instance(instance)) {
      // The mesh needs a single-node instance before it can play one animation. This attempt just
      // asks for the mode, and playback waits for a later tick, when the instance can be read.
      const bool ok = call_set_animation_mode(mesh, 1);
      r.apply_state = ok ? 1 : 0;
      if (!ok) r.next_apply_attempt_ms = now + 150.0;
    } else {
      // Idle and run repeat; attack, hit and death play once.
      const bool looping = slot <= 1;
      const bool ok = call_set_animation(mesh, animation) && write_byte_property(instance, u"RootMotionMode", 1) &&
                      call_play_looping(mesh, looping) && call_set_play_rate(instance, rate) &&
                      resume_remote_animation_mesh(mesh);
      // Recorded as applied only if every call worked, so a partial failure repeats the whole
      // sequence after 150 ms.
      if (ok) {
        r.applied_slot = r.desired_slot;
        r.applied_event = r.desired_event;
        r.play_rate = rate;
        r.next_rate_update_ms = now + 80.0;
        r.apply_state = 5;
        r.next_apply_attempt_ms = 0;
      } else {
        r.apply_state = 0;
        r.next_apply_attempt_ms = now + 150.0;
      }
    }
    r.last_apply_tick = tick;
  }
  // Other slots keep the rate they were started with; the run alone follows the changing speed.
  if (r.apply_state == 5 && r.applied_slot == 1 && now >= r.next_rate_update_ms) {
    UObject* instance = live_or_null(read_object_property(mesh, u"AnimScriptInstance"));
    if (instance == nullptr) instance = live_or_null(read_object_property(mesh, u"PostProcessAnimInstance"));
    if (is_anim_single_node_instance(instance)) {
      // Eases towards the wanted rate: from 1.0 to 1.45 with a 20 ms tick it moves by 0.45 * 0.18,
      // about 0.08.
      const float next = static_cast<float>(
          std::clamp(r.play_rate + (1.0 - std::exp(-10.0 * dt)) * (rate - r.play_rate), 0.25, 3.0));
      // Changes under 0.015 are not sent to the engine, so the rate settles near its goal and not
      // exactly on it.
      if (std::fabs(next - r.play_rate) >= 0.015F && call_set_play_rate(instance, next)) r.play_rate = next;
    }
    r.next_rate_update_ms = now + 80.0;
  }
  update_server_monster_nameplate(r, actor, *kind, now);
}

void KvoNativeMod::present_server_monster_cue(ServerMonsterRecord& r, const MonsterKindDefinition& kind, UObject* mesh,
                                              UWorld* level, double now) {
  // Zero means that no cue is waiting, either because none came or because it has been dealt with.
  if (r.cue_expiry_ms <= 0) return;
  // A cue that could not be played in time is dropped, since a late hit sound would not match what
  // is on screen.
  if (now > r.cue_expiry_ms) {
    r.cue_expiry_ms = 0;
    return;
  }
  int sound = -1;
  bool blood = false;
  // Death outranks the state, so a killing blow gives the death sound and not the hit sound. An
  // attack has a sound but no blood.
  if ((r.cue_flags & MonsterStatePacket::kFlagDead) != 0 || r.cue_state == 4) {
    sound = 2;
    blood = true;
  } else if (r.cue_state == 3) {
    sound = 1;
    blood = true;
  } else if (r.cue_state == 2) {
    sound = 0;
  }
  const MonsterKindAssets& a = avatars.monster_visuals.kinds[kind.kind_id];
  bool sound_done = true;
  if (sound >= 0 && has_path(kind.sound_paths[sound])) {
    const auto i = static_cast<std::size_t>(sound);
    // Marked as played only when the call succeeds, so a failure is tried again next tick until
    // the cue expires.
    if (!r.cue_sound_played && is_live_object(a.sounds[i]) && play_fmod_event_attached(a.sounds[i], mesh))
      r.cue_sound_played = true;
    // Also finished when the sound was tried and could not be had. While it has not been tried
    // yet, the cue stays open for it.
    sound_done = r.cue_sound_played || (a.sound_load_attempted[i] && !is_live_object(a.sounds[i]));
  }
  UObject* system = avatars.monster_visuals.blood_splash;
  if (blood && !r.cue_blood_played && is_live_object(system)) {
    const double scale = monster_blood_scale(kind.capsule_radius);
    UObject* spawned = spawn_niagara_at_location(
        level, system, FVector(r.position[0], r.position[1], r.position[2] + kind.blood_height), FRotator(0, r.yaw, 0),
        FVector(scale, scale, scale), true, true);
    // Marked by the same rule as the sound, so the part that worked is not repeated while the
    // other is retried.
    r.cue_blood_played = is_live_object(spawned);
  }
  // The cue ends once both parts are settled; a kind without a sound path or an attack without
  // blood counts that part as settled.
  if (sound_done && (!blood || r.cue_blood_played)) r.cue_expiry_ms = 0;
}

void KvoNativeMod::update_server_monster_nameplate(ServerMonsterRecord& r, AActor* actor,
                                                   const MonsterKindDefinition& kind, double now) {
  // Name, text and visibility are looked at about ten times a second, or later after a failure.
  if (r.next_nameplate_update_ms > 0 && r.next_nameplate_update_ms > now) return;
  r.next_nameplate_update_ms = now + 100.0;
  UWorld* level = is_live_object(actor) ? actor->GetWorld() : nullptr;
  if (level == nullptr || !is_live_object(level)) return;
  // Joins two 32-bit halves, the lower one first: 1 and 1 give 4294967297.
  const std::uint64_t id = r.state.u32(MonsterStatePacket::kMonsterId) |
                           (std::uint64_t{r.state.u32(MonsterStatePacket::kMonsterId + 4)} << 32);
  UObject* component = resolve_verified_in_world(r.nameplate_component, r.nameplate_verified, level);
  // The plate must hang on this very actor; one that belongs to an earlier proxy is not reused.
  if (component != nullptr && !has_outer(component, actor)) component = nullptr;
  if (component == nullptr && r.nameplate_component.handle != 0) reset_monster_nameplate_state(r);
  const auto found = net.monster_nameplates.find(id);
  const MonsterNameplateEntry* entry = found != net.monster_nameplates.end() ? &found->second : nullptr;
  const std::uint16_t flags = entry != nullptr ? entry->packet.u16(MonsterSpawnPacket::kNameplateState) : 0;
  if (entry == nullptr || entry->name.empty() || (flags & MonsterSpawnPacket::kFlagEnabled) == 0) {
    // The component is hidden and kept, so a name that comes back does not need a new one.
    if (component != nullptr && r.shown) set_component_hidden(component, false);
    r.text_written = r.shown = false;
    // With the cache empty the text differs from it when the name returns, which forces a fresh
    // write.
    r.text_cache.clear();
    r.applied_revision = entry != nullptr ? entry->packet.u32(MonsterSpawnPacket::kRevision) : 0;
    return;
  }
  const std::uint32_t revision = entry->packet.u32(MonsterSpawnPacket::kRevision);
  // Logs the first failure in a row and plans the retry. A successful text write clears the flag,
  // so a later failure is logged again.
  const auto fail_once = [&](const char16_t* message, double retry) {
    if (!r.failure_logged) write_native_debug_log(message);
    r.failure_logged = true;
    r.next_nameplate_update_ms = now + retry;
  };
  if (component == nullptr) {
    // Removes a partly built component before the retry, so failed attempts do not pile up on the
    // actor.
    const auto drop = [&](UObject* c, const char16_t* message) {
      if (c != nullptr) {
        set_component_hidden(c, false);
        call_destroy_component(c);
      }
      fail_once(message, 500.0);
    };
    auto* cls = RC::Unreal::UObjectGlobals::FindObject<RC::Unreal::UClass>(nullptr, nullptr, kWidgetComponentClass);
    if (!is_live_object(cls)) return drop(nullptr, u"server monster nameplate component class unavailable");
    UObject* made = live_or_null(call_add_component_by_class(actor, cls, true, true));
    if (made == nullptr) return drop(nullptr, u"server monster nameplate component creation failed");
    set_component_hidden(made, false);
    UObject* widget_class = live_or_null(load_object_by_soft_path(kNameplateWidgetClass));
    if (widget_class == nullptr || !write_object_property(made, u"WidgetClass", widget_class))
      return drop(made, u"server monster nameplate widget class unavailable");
    // These properties are written between creating the component and finishing it, so that it is
    // registered with them already in place.
    write_byte_property(made, u"Space", 1);
    write_bool_property(made, u"bDrawAtDesiredSize", true);
    write_bool_property(made, u"bReceiveHardwareInput", false);
    write_int32_property(made, u"LayerZOrder", monster_nameplate_layer(id));
    write_bool_property(made, u"PrimaryComponentTick.bCanEverTick", false);
    write_bool_property(made, u"PrimaryComponentTick.bStartWithTickEnabled", false);
    if (!call_finish_add_component(actor, made, true))
      return drop(made, u"server monster nameplate component registration failed");
    call_attach_to_component(made, read_object_property(actor, u"RootComponent"), nullptr, false);
    // Places the plate above the capsule's top, with at least 20 units of space: the wolf gives 45
    // + 20 = 65, the adult troll 205 + 55 = 260.
    write_vector_property(made, u"RelativeLocation",
                          FVector(0, 0, kind.capsule_half_height + std::max(0.5 * kind.capsule_radius, 20.0)));
    invoke_no_param_function(made, u"InitWidget");
    ObjectIdentity made_id = capture_object_identity_all_or_none(made);
    // A component that could not be found again would stay on the actor untracked, so it is
    // destroyed here.
    if (made_id.handle == 0) {
      reset_monster_nameplate_state(r);
      return drop(made, u"server monster nameplate handle capture failed");
    }
    r.nameplate_component = std::move(made_id);
    r.nameplate_widget = {};
    // A new component shows no text yet, so everything remembered about the old one is cleared.
    r.applied_revision = 0;
    r.text_cache.clear();
    r.text_written = r.shown = false;
    component = made;
  }
  const auto find_widget = [&] {
    // Reads the property first and asks the component's function only if that gives nothing
    // usable.
    UObject* w = live_or_null(read_object_property(component, u"Widget"));
    return w != nullptr ? w : live_or_null(invoke_object_return(component, u"GetUserWidgetObject"));
  };
  UObject* widget = find_widget();
  if (widget == nullptr) {
    // One more initialisation is tried on the spot; if that fails too, the component is kept and
    // the widget looked for again after 250 ms.
    invoke_no_param_function(component, u"InitWidget");
    widget = find_widget();
  }
  if (widget == nullptr) {
    if (r.shown) set_component_hidden(component, false);
    r.shown = false;
    return fail_once(u"server monster nameplate widget unavailable", 250.0);
  }
  ObjectIdentity widget_id = capture_object_identity_all_or_none(widget);
  if (widget_id.handle == 0) return fail_once(u"server monster nameplate widget capture failed", 250.0);
  // The component may have been given another widget. The new one lacks our text, so the cached
  // state is cleared and the write below runs again.
  if (widget_id.handle != r.nameplate_widget.handle || widget_id.full_name != r.nameplate_widget.full_name) {
    r.nameplate_widget = std::move(widget_id);
    r.text_written = false;
    r.applied_revision = 0;
    r.text_cache.clear();
  }
  const RC::StringType text = monster_nameplate_text(entry->name, id, flags);
  bool through_property = false;
  // Writes on a new revision or a changed text, which saves an engine call on most visits.
  if (r.applied_revision != revision || text != r.text_cache) {
    bool ok = false;
    if (UObject* block = live_or_null(read_object_property(widget, u"Text_CharacterName"))) {
      ok = invoke_with_text_arg(block, u"SetText", u"InText", text);
      if (!ok) {
        // The fallback when the call fails. A direct property write is remembered, because the
        // plate then needs the extra toggle at the end.
        ok = set_text_property_by_name(block, u"Text", text);
        through_property = ok;
      }
      write_byte_property(block, u"Visibility", 3);
    } else {
      ok = set_text_property_by_name(widget, u"CharacterName", text);
      through_property = ok;
    }
    r.applied_revision = revision;
    r.text_cache = text;
    // A failed write leaves this false, and monster_nameplate_visible then keeps the plate hidden.
    r.text_written = ok;
    if (ok) {
      r.failure_logged = false;
    } else if (!r.failure_logged) {
      write_native_debug_log(u"server monster nameplate text write failed");
      r.failure_logged = true;
    }
  }
  AActor* pawn = core.local_pawn;
  if (!is_live_object(pawn)) pawn = find_local_player_actor();
  bool visible = false;
  if (is_live_object(pawn)) {
    const FVector at = pawn->K2_GetActorLocation();
    const double pawn_yaw = pawn->K2_GetActorRotation().GetYaw();
    // Judged from the proxy's eased position, which is where the plate is seen, and not from the
    // server's latest one.
    visible = monster_nameplate_visible(r.text_written, true, at.GetX(), at.GetY(), pawn_yaw, r.position[0],
                                        r.position[1]);
  }
  // Text set through a property on a plate already showing is followed by a hide and a show, to
  // make the component take it up. Otherwise the engine is called only when visibility changes.
  if (through_property && visible && r.shown) {
    set_component_hidden(component, false);
    set_component_hidden(component, true);
  } else if (visible != r.shown) {
    set_component_hidden(component, visible);
  }
  r.shown = visible;
}

}  // namespace Brask
