// The melee weapon or torch a remote proxy carries: one weapon actor (or a
// component as the fallback) kept attached to the proxy's mesh in the hand or
// on the holster, checked every 150 ms and repaired when something else
// disturbs it, and the flame of the torch attached to it.
#include <string>

#include "native/avatars/animation_helpers.h"
#include "native/avatars/class_leaves.h"
#include "native/avatars/melee_assets.h"
#include "native/avatars/presentation_helpers.h"
#include "native/avatars/visual_trace.h"
#include "native/core/kvo_native_mod.h"
#include "native/engine/call_cache.h"
#include "native/engine/engine_calls.h"
#include "native/engine/engine_guard.h"
#include "native/engine/invoke_wrappers.h"
#include "native/engine/feature_log.h"
#include "native/engine/item_catalog.h"
#include "native/engine/lookups.h"
#include "native/engine/object_validity.h"
#include "native/engine/path_join.h"
#include "native/engine/property_access.h"
#include "native/engine/reflection_call.h"
#include "native/engine/shared_helpers.h"
#include "native/items/items_authority.h"
#include "native/world/multiplayer_world_policy.h"
#include "platform/win32/clock.h"

namespace Brask {

using RC::Unreal::AActor;
using RC::Unreal::FVector;
using RC::Unreal::UObject;

namespace {

constexpr const char16_t* kEquipmentLog = u"equipment-presentation.log";
constexpr const char16_t* kTorchMesh = u"/Game/Assets/Items/Misc/SM_ItLs_Torchburned.SM_ItLs_Torchburned";
constexpr const char16_t* kTorchFireClass = u"/Game/Assets/VFX/Particles/FireExplosions/TorchFire_Actor.TorchFire_Actor_C";
constexpr const char16_t* kStaticMeshComponentClass = u"/Script/Engine.StaticMeshComponent";
// Passed as the PropName parameter when the weapon actor is spawned.
constexpr const char16_t* kWeaponActorName = u"Brask_RemoteWeapon";
// Passes between two checks rely on what was recorded last. The engine's own state (attach parent,
// static mesh, hidden flags) is read back only on a check pass, so an outside disturbance can last
// up to about this long.
constexpr double kCheckIntervalMs = 150.0;
// Sockets and the hidden status as views, so the per-pass comparisons and
// stores know their lengths.
constexpr RC::StringViewType kHandSocket = u"weapon_rSocket";
constexpr RC::StringViewType kTwoHandedHolster = u"weapon_hold_back_up";
constexpr RC::StringViewType kOneHandedHolster = u"sword_holder_02Socket";
constexpr RC::StringViewType kHiddenStatus = u"hidden-no-equipped-melee-weapon";
constexpr RC::StringViewType kTorchHiddenStatus = u"hidden";
// Wait between two attempts to create the weapon actor or its fallback component. It is set before
// the attempt and cleared once the weapon is shown.
constexpr double kCreateRetryMs = 2000.0;
constexpr double kFireSpawnRetryMs = 1000.0;
// Height of the flame above the origin of the torch component. The log line in
// record_torch_fire_stage spells the same number out as text, so both have to change together.
constexpr double kTorchFireZ = 52.5996;
// How long after the start of a draw a hand still reading as fists counts as the draw not having
// reached the hand yet.
constexpr std::uint64_t kDrawGraceMs = 250;

// The hidden word, stored (and the status read) only when the status may have
// moved since it last held it.
void show_hidden_status(RemoteWeaponVisual& v) {
  if (v.status.revision() == v.hidden_status_revision) [[likely]] return;
  v.status = kHiddenStatus;
  // Read after the store, so that a move of the revision by the store itself is not taken for a
  // change from elsewhere on the next pass.
  v.hidden_status_revision = v.status.revision();
}

bool live(const UObject* o) { return is_live_object(o); }
// Kinds 1 to 6 are shown by this code. 0 stands for no weapon to show, and 5 together with the
// torch's catalogue id is the torch.
bool melee(std::uint8_t kind) { return kind >= 1 && kind <= 6; }
// The even melee kinds: 4 goes on the back holster and uses the two-handed fallback mesh, 3 goes
// on the side holster and uses the one-handed one.
bool two_handed(std::uint8_t kind) { return kind == 2 || kind == 4 || kind == 6; }
std::uint64_t now_tick() { return Platform::clock_source().tick_count_ms(); }

// Decimal digits are plain ASCII, so widening them one by one gives the right wide string.
RC::StringType num(std::uint64_t v) {
  const std::string s = std::to_string(v);
  return RC::StringType(s.begin(), s.end());
}

// Does nothing for a dead or null actor, and a fault inside the engine calls is swallowed, so
// callers can pass whatever they hold.
void hide_actor(UObject* actor) {
  if (!live(actor)) return;
  EngineGuard::or_else(false, [&] {
    auto* a = static_cast<AActor*>(actor);
    a->SetActorHiddenInGame(true);
    a->SetActorEnableCollision(false);
    return true;
  });
}

// Collision stays off even while shown, so the visual cannot push or block anything. Ticking can
// be switched on here but is not switched off: false leaves it as it was.
void show_actor(UObject* actor, bool tick) {
  if (!live(actor)) return;
  EngineGuard::or_else(false, [&] {
    auto* a = static_cast<AActor*>(actor);
    a->SetActorEnableCollision(false);
    if (tick) a->SetActorTickEnabled(true);
    a->SetActorHiddenInGame(false);
    return true;
  });
}

// Takes both by reference so that the pointer and its handle are emptied together, even when the
// actor was already dead and there is nothing to destroy.
void destroy_actor(UObject*& actor, WeakObjectHandle& handle) {
  if (live(actor)) hide_and_destroy_actor(static_cast<AActor*>(actor));
  actor = nullptr;
  handle = 0;
}

// The static-mesh component of an actor, else its root component.
UObject* mesh_component_of(UObject* actor) {
  if (!live(actor)) return nullptr;
  UObject* found = EngineGuard::or_else<UObject*>(nullptr, [&]() -> UObject* {
    // FindObject does not load anything. If the class is not found the lambda gives null, and the
    // root component is taken below.
    auto* cls = RC::Unreal::UObjectGlobals::FindObject<RC::Unreal::UClass>(nullptr, nullptr, kStaticMeshComponentClass,
                                                                          false, nullptr);
    if (cls == nullptr) return nullptr;
    auto found_components = static_cast<AActor*>(actor)->K2_GetComponentsByClass(cls);
    for (auto* o : found_components)
      if (live(o)) return static_cast<UObject*>(o);
    return nullptr;
  });
  // Also reached after a fault in the search, since the guard then gives null as well.
  return live(found) ? found : read_object_property(actor, u"RootComponent");
}

// Dereferences its argument, so callers check that the object is live first. Null means the outer
// could not be read.
UObject* outer_of(UObject* o) {
  return EngineGuard::or_else<UObject*>(nullptr, [&] { return o->GetOuterPrivate(); });
}

// What one call starts from, read under one fault guard: the weapon actor
// and component refreshed from their handles, the liveness of the proxy, the
// mesh, the held weapon mesh and the torch fire, and the component's outer.
struct CallObjects {
  UObject* actor = nullptr;
  // The two handles are inputs as well as outputs: the caller fills them in before
  // read_call_objects, which resolves them and sets a stale one to 0.
  WeakObjectHandle actor_handle = 0;
  UObject* component = nullptr;
  WeakObjectHandle component_handle = 0;
  UObject* component_outer = nullptr;
  bool proxy_live = false;
  bool mesh_live = false;
  bool held_mesh_live = false;
  bool fire_live = false;
};

// Has no guard of its own and must run inside one. Clearing a stale handle keeps the rule that a
// null object goes with a zero handle.
UObject* refresh_unguarded(WeakObjectHandle& handle) {
  UObject* o = Detail::resolve_unguarded(handle);
  if (Detail::live_unguarded(o)) return o;
  handle = 0;
  return nullptr;
}

// False when the guard faulted: the caller then takes the checks one by one.
bool read_call_objects(CallObjects& out, const UObject* proxy, const UObject* mesh, const UObject* held_mesh,
                       const UObject* fire) {
  // A fault part way through can leave the struct half filled, so after a false answer its fields
  // must not be used until they have been read again.
  return EngineGuard::or_else(false, [&] {
    out.actor = refresh_unguarded(out.actor_handle);
    out.component = refresh_unguarded(out.component_handle);
    out.component_outer = out.component != nullptr ? out.component->GetOuterPrivate() : nullptr;
    out.proxy_live = Detail::live_unguarded(proxy);
    out.mesh_live = Detail::live_unguarded(mesh);
    out.held_mesh_live = Detail::live_unguarded(held_mesh);
    out.fire_live = Detail::live_unguarded(fire);
    return true;
  });
}

// No weapon actor, component or torch flame kept, no draw or sheath running,
// nothing equipped of the melee kinds and none in the hand: nothing to show
// and nothing shown to hide.
bool carries_nothing(const PlayerContext& c) {
  // Compares raw pointers and handles without asking whether they are live. A stale leftover
  // therefore counts as something carried and sends the player through the full update, which
  // cleans it up.
  const RemoteWeaponVisual& v = c.weapon_visual;
  const WeaponVisualsGroup& g = c.weapon_visuals;
  const TorchFireState& f = c.torch_fire;
  const auto& eq = c.equipment;
  return g.weaponActor == nullptr && g.weaponHandle == 0 && v.component == nullptr && v.component_handle == 0 &&
         f.fire_actor == nullptr && f.fire_handle == 0 && f.fire_root == nullptr && f.root_handle == 0 &&
         !c.remote_items.transition.active && !melee(eq.equippedWeapon) &&
         !(eq.equipmentInHand != 0 && melee(eq.equipmentWeapon));
}

// Both live, read under one fault guard; a fault answers false.
bool proxy_and_mesh_live(const UObject* proxy, const UObject* mesh) {
  return EngineGuard::or_else(false, [&] { return Detail::live_unguarded(proxy) && Detail::live_unguarded(mesh); });
}

// Whether any of the five flags hides the component (an unreadable one reads
// as shown). The liveness and the reads under one fault guard, at offsets
// kept per class: nothing between them calls the engine.
bool component_looks_hidden(UObject* component) {
  // The order of the names fixes the indexes used below: l[1] and l[2] hide when clear, the other
  // three when set.
  thread_local ClassLeaves<5> leaves(
      {u"bHiddenInGame", u"bVisible", u"bRenderInMainPass", u"bOwnerNoSee", u"bOnlyOwnerSee"});
  if (!Detail::plausible_object(component)) return false;
  bool hidden = false;
  const bool read = EngineGuard::or_else(false, [&] {
    // A dead component counts as successfully read and not hidden, which keeps the slower fallback
    // for real faults.
    if (!Detail::live_unguarded(component)) return true;
    const auto& l = leaves.of(component);
    // The default passed for each flag is its harmless value. An unreadable bVisible, for example,
    // gives 1, which is not 0, so it does not mark the component as hidden.
    hidden = flag_leaf_or(component, l[0], 0) != 0 || flag_leaf_or(component, l[1], 1) == 0 ||
             flag_leaf_or(component, l[2], 1) == 0 || flag_leaf_or(component, l[3], 0) != 0 || flag_leaf_or(component, l[4], 0) != 0;
    return true;
  });
  // After a fault the cached offsets are given up for this call and the flags are read one by one
  // by name, with the same defaults.
  if (read) return hidden;
  return read_bool_property(component, u"bHiddenInGame").value_or(0) != 0 ||
         read_bool_property(component, u"bVisible").value_or(1) == 0 ||
         read_bool_property(component, u"bRenderInMainPass").value_or(1) == 0 ||
         read_bool_property(component, u"bOwnerNoSee").value_or(0) != 0 ||
         read_bool_property(component, u"bOnlyOwnerSee").value_or(0) != 0;
}

// Nothing shown and nothing bound: the socket and parent a component would sit on are forgotten.
void show_no_weapon(WeaponVisualsGroup& g, RemoteWeaponVisual& v) {
  // The held mesh and the shown item id are left alone, so the same weapon can come back without
  // loading its mesh again.
  g.weaponVisible = 0;
  g.weaponAttachedInHand = 0;
  v.bound_parent = nullptr;
  g.weaponBoundMutableGeneration = 0;
  v.socket_name.clear();
}

}  // namespace

// Calls the game's own library function by reflection. Null is returned when an input is dead, the
// function or one of its parameters is not found, the call fails, or what comes back is not a live
// actor.
AActor* spawn_actor_mesh_in_socket(AActor* world_context, UObject* mesh_component, UObject* static_mesh,
                                   RC::StringViewType actor_name, RC::StringViewType socket_name) {
  if (!live(world_context) || !live(mesh_component) || !live(static_mesh)) return nullptr;
  // Kept between calls but checked for liveness on each one, and looked up again when it has gone.
  static UObject* library_class = nullptr;
  // The views need not end in a null character, while the name lookup below takes a C string, so
  // both are copied.
  const RC::StringType prop(actor_name), socket(socket_name);
  return EngineGuard::or_else<AActor*>(nullptr, [&]() -> AActor* {
    if (!live(library_class))
      library_class = RC::Unreal::UObjectGlobals::FindObject<UObject>(nullptr, nullptr,
                                                                      u"/Script/Kvo.EditorFunctionsLibrary", false,
                                                                      nullptr);
    if (!live(library_class) || !library_class->IsA(RC::Unreal::UClass::StaticClass())) return nullptr;
    // Library functions are static, so the class default object serves as the object to call them
    // on.
    UObject* cdo = static_cast<RC::Unreal::UClass*>(library_class)->GetClassDefaultObject();
    if (!live(cdo)) return nullptr;
    RC::Unreal::UFunction* f = find_sized_function(cdo, u"SpawnActorMeshInSocket", 512);
    if (f == nullptr) return nullptr;
    ParamBlock block(f->GetParmsSize());
    const RC::Unreal::FName prop_name = cached_name(prop.c_str()), socket_fname = cached_name(socket.c_str());
    // The first parameter that cannot be written stops the call, so the function does not run with
    // a partly filled block.
    if (!write_parameter(f, block, u"WorldContextObject", &world_context, sizeof(UObject*)) ||
        !write_parameter(f, block, u"MeshComp", &mesh_component, sizeof(UObject*)) ||
        !write_parameter(f, block, u"StaticMeshToSpawn", &static_mesh, sizeof(UObject*)) ||
        !write_parameter(f, block, u"PropName", &prop_name, sizeof prop_name) ||
        !write_parameter(f, block, u"SocketName", &socket_fname, sizeof socket_fname))
      return nullptr;
    if (!process_event_guarded(cdo, f, block.data())) return nullptr;
    // The return value lives in the same parameter block, so it can be read only after the call
    // and while the block exists.
    UObject* spawned = read_return_value_object(f, block);
    if (!live(spawned) || !spawned->IsA(AActor::StaticClass())) return nullptr;
    return static_cast<AActor*>(spawned);
  });
}

// ---- torch fire ----

void KvoNativeMod::record_torch_fire_stage(const RC::CharType* status) {
  PlayerContext& c = current_player_context();
  const RC::StringType word = status != nullptr ? status : u"";
  // Logs a stage only when it differs from the last one, so a steady flame writes one "active"
  // line. clear_remote_torch_fire stores its words in the same field without a log line, so a
  // stage recorded after it counts as a change.
  if (word == c.torch_fire.status) return;
  c.torch_fire.status = word;
  append_feature_log_line(path_join(core.options.runtime_directory, kEquipmentLog),
                          u"stage=torch-fire-" + word + u" player=" + num(c.identity.playerId) +
                              u" class=TorchFire_Actor_C relativeZ=52.5996");
}

// With destroy false the actor is kept, hidden and still attached, so that
// ensure_remote_torch_fire can relight it. With destroy true it is removed and the whole state
// goes back to its start.
void KvoNativeMod::clear_remote_torch_fire(bool destroy) {
  TorchFireState& f = current_player_context().torch_fire;
  // An empty pair stays empty: a player without a torch passes here every pass.
  if (f.fire_actor != nullptr || f.fire_handle != 0) refresh_cached_actor_handle(f.fire_actor, f.fire_handle);
  if (f.fire_root != nullptr || f.root_handle != 0) refresh_cached_actor_handle(f.fire_root, f.root_handle);
  if (live(f.fire_actor)) {
    // The actor's own flags are put out before it is hidden. ensure_remote_torch_fire sets both
    // the other way round when it lights the flame.
    write_bool_property(f.fire_actor, u"Is Equipped", false);
    write_bool_property(f.fire_actor, u"ToExtinguish", true);
    hide_actor(f.fire_actor);
  }
  f.active = false;
  if (destroy) {
    destroy_actor(f.fire_actor, f.fire_handle);
    // The root belongs to the destroyed actor, so it is only forgotten, not destroyed separately.
    f.fire_root = nullptr;
    f.root_handle = 0;
    f.attach_parent = nullptr;
    f.attached = false;
    // Zero allows a new spawn at once. A caller that wants a wait after a failure has to set the
    // time again after this call.
    f.spawn_retry_ms = 0;
    f.status = u"destroyed";
  } else if (!same_text(f.status, kTorchHiddenStatus)) {
    // Stored only on a change: a player without a torch passes here every pass.
    f.status = kTorchHiddenStatus;
  }
}

// Brings the flame to its lit state on the given component: spawn if missing, attach if not
// attached, write the lit state, then show. It is meant to be called repeatedly and skips the
// spawn and attach when they still hold. True means the flame is active.
bool KvoNativeMod::ensure_remote_torch_fire(UObject* component) {
  PlayerContext& c = current_player_context();
  TorchFireState& f = c.torch_fire;
  AActor* proxy = c.proxy.remoteProxy;
  if (!live(proxy) || !live(component)) {
    // Hides instead of destroying, so the flame can be used again once a parent is back.
    clear_remote_torch_fire(false);
    record_torch_fire_stage(u"parent-unavailable");
    return false;
  }
  UObject* proxy_world = EngineGuard::or_else<UObject*>(nullptr, [&]() -> UObject* { return proxy->GetWorld(); });
  if (!live(proxy_world)) {
    clear_remote_torch_fire(false);
    record_torch_fire_stage(u"world-unavailable");
    return false;
  }
  refresh_cached_actor_handle(f.fire_actor, f.fire_handle);
  refresh_cached_actor_handle(f.fire_root, f.root_handle);
  // A flame in another world than the proxy, or one whose root has gone, cannot be attached, so it
  // counts as missing and is replaced.
  const bool present = live(f.fire_actor) && is_object_in_world(f.fire_actor, proxy_world) && live(f.fire_root);
  if (!present) {
    // This also clears the retry time, so replacing a live but unusable flame does not have to
    // wait.
    if (live(f.fire_actor)) clear_remote_torch_fire(true);
    const double now = monotonic_now_ms();
    // With an attempt at 5000 ms, passes before 6000 return here without a log line, and the one
    // at 6000 tries again.
    if (f.spawn_retry_ms > 0 && f.spawn_retry_ms > now) return false;
    // Set before the attempt, so the failure returns below are spaced out without setting it
    // themselves. Success puts it back to 0.
    f.spawn_retry_ms = now + kFireSpawnRetryMs;
    // Kept outside the player's context, so a class loaded for one player's torch serves the next
    // one too.
    UObject*& cls = avatars.torch_fire_class;
    if (!live(cls)) {
      cls = nullptr;
      UObject* loaded = load_soft_object(kTorchFireClass);
      const bool is_class = live(loaded) && EngineGuard::or_else(false, [&] {
                              return loaded->IsA(RC::Unreal::UClass::StaticClass());
                            });
      // Stored only after the check that it is a class, because the spawn below casts it without
      // checking again.
      if (is_class) cls = loaded;
    }
    if (!live(cls)) {
      record_torch_fire_stage(u"class-unavailable");
      return false;
    }
    AActor* actor = EngineGuard::or_else<AActor*>(nullptr, [&]() -> AActor* {
      const FVector at = proxy->K2_GetActorLocation();
      const RC::Unreal::FRotator rot = proxy->K2_GetActorRotation();
      return proxy->GetWorld()->SpawnActor(static_cast<RC::Unreal::UClass*>(cls), &at, &rot);
    });
    if (!live(actor)) {
      record_torch_fire_stage(u"spawn-failed");
      return false;
    }
    f.fire_actor = actor;
    f.fire_handle = to_weak_object_handle(actor);
    // Without a handle, later passes could not tell whether the actor still exists, so it is
    // removed at once instead of being kept as a bare pointer.
    if (f.fire_handle == 0) {
      hide_actor(actor);
      hide_and_destroy_actor(actor);
      f.fire_actor = nullptr;
      record_torch_fire_stage(u"actor-handle-failed");
      return false;
    }
    if (world.policy) world.policy->exempt_object(actor);
    // Kept hidden until it is attached and lit. Otherwise the flame would appear at the proxy's
    // own location first.
    hide_actor(actor);
    EngineGuard::or_else(false, [&] {
      actor->SetActorTickEnabled(true);
      return true;
    });
    f.fire_root = read_object_property(actor, u"RootComponent");
    f.root_handle = to_weak_object_handle(f.fire_root);
    if (!live(f.fire_root) || f.root_handle == 0) {
      clear_remote_torch_fire(true);
      // clear_remote_torch_fire has just reset the wait to 0. It is set again so that a missing
      // root does not cause a spawn and destroy on each pass.
      f.spawn_retry_ms = now + kFireSpawnRetryMs;
      record_torch_fire_stage(u"root-unavailable");
      return false;
    }
    // A new actor has no attachment yet, and stale values here could make the test below skip the
    // attach.
    f.attach_parent = nullptr;
    f.attached = false;
    record_torch_fire_stage(u"spawned-hidden");
  }

  // Checks our record and the engine's own AttachParent: the first catches a new weapon component,
  // the second a flame detached by something else.
  const bool still_attached =
      f.attached && f.attach_parent == component && read_object_property(f.fire_root, u"AttachParent") == component;
  if (!still_attached) {
    // Keeps the actor but forgets the attachment, so the next call tries the attach again without
    // a new spawn. It returns false so that callers can return it directly.
    auto fail = [&](const RC::CharType* stage) {
      hide_actor(f.fire_actor);
      f.attach_parent = nullptr;
      f.attached = false;
      f.active = false;
      record_torch_fire_stage(stage);
      return false;
    };
    call_attach_to_component(f.fire_root, component, u"", false);
    // Success is judged by reading the parent back, not by the call itself.
    if (read_object_property(f.fire_root, u"AttachParent") != component) return fail(u"attach-failed");
    // Written after the attach, because the offset is relative to the component the flame now sits
    // on.
    if (!write_vector_property(f.fire_root, u"RelativeLocation", FVector(0, 0, kTorchFireZ)))
      return fail(u"relative-offset-failed");
    write_vector_property(f.fire_root, u"RelativeRotation", FVector(0, 0, 0));
    f.attach_parent = component;
    f.attached = true;
  }

  // Written on each call, not just after a spawn, so a flame put out by
  // clear_remote_torch_fire(false) is lit again here. The chain stops at the first failed write.
  const bool lit = write_real_property(f.fire_actor, u"TargetBrightness", 5.0) &&
                   write_bool_property(f.fire_actor, u"Is Equipped", true) &&
                   write_bool_property(f.fire_actor, u"ToExtinguish", false);
  if (!lit) {
    hide_actor(f.fire_actor);
    f.active = false;
    record_torch_fire_stage(u"state-write-failed");
    return false;
  }
  // Last, so the actor becomes visible only when attached and lit.
  show_actor(f.fire_actor, true);
  // Going by the uses here, the second argument is the shown state: true goes with showing, false
  // with hiding.
  set_component_hidden(f.fire_root, true);
  f.active = true;
  // Lets a flame that is lost later be spawned again without waiting.
  f.spawn_retry_ms = 0;
  record_torch_fire_stage(u"active");
  return true;
}

// ---- weapon visuals ----

void KvoNativeMod::log_weapon_visual_event(const RC::CharType* stage, std::uint8_t kind, bool with_socket) {
  PlayerContext& c = current_player_context();
  RC::StringType line = RC::StringType(u"stage=") + stage + u" player=" + num(c.identity.playerId) + u" generation=" +
                        num(c.mutable_state.mutableGeneration);
  // 255 means that no kind is given, and the weapon field is left out of the line.
  if (kind != 255) line += u" weapon=" + num(kind);
  line += u" itemId=" + num(c.equipment.equipmentItemId);
  if (with_socket) line += u" socket=" + c.weapon_visual.socket_name;
  append_feature_log_line(path_join(core.options.runtime_directory, kEquipmentLog), line);
}

// With 0 the visual is hidden and kept for later. Otherwise the actor or component is destroyed
// and the state reset, so that the next update builds it anew.
void KvoNativeMod::clear_remote_weapon_visuals(std::uint8_t destroy) {
  PlayerContext& c = current_player_context();
  RemoteWeaponVisual& v = c.weapon_visual;
  WeaponVisualsGroup& g = c.weapon_visuals;
  // Goes first, because the flame is attached to the weapon component that may be destroyed below.
  clear_remote_torch_fire(destroy != 0);
  refresh_cached_actor_handle(g.weaponActor, g.weaponHandle);
  refresh_cached_actor_handle(v.component, v.component_handle);
  if (live(v.component)) set_component_hidden(v.component, false);
  hide_actor(g.weaponActor);
  g.weaponVisible = 0;
  if (destroy == 0) return;
  // Destroying the actor takes its component with it. A component is destroyed on its own only
  // when there is no live actor and the proxy owns it, as with the fallback, so a component of
  // some other owner is left alone.
  if (live(g.weaponActor)) {
    destroy_actor(g.weaponActor, g.weaponHandle);
  } else if (live(v.component) && outer_of(v.component) == c.proxy.remoteProxy) {
    call_destroy_component(v.component);
  }
  g.weaponActor = nullptr;
  g.weaponHandle = 0;
  v.component = nullptr;
  v.component_handle = 0;
  v.bound_parent = nullptr;
  g.weaponBoundMutableGeneration = 0;
  // Zero makes the next update a check pass whatever the time.
  v.check_due_ms = 0;
  g.weaponAttachedInHand = 0;
  g.weaponVisualPrepared = 0;
  v.shown_item_id = 0;
  v.socket_name.clear();
  // Something equipped or in hand has to be applied again after the destroy, while empty hands
  // leave nothing to do.
  v.dirty = c.equipment.hasEquippedWeapon != 0 || c.equipment.equipmentInHand != 0;
  v.create_retry_ms = 0;
  v.status = u"visual-destroyed";
}

bool KvoNativeMod::update_remote_weapon_visuals(UObject* mesh) {
  PlayerContext& c = current_player_context();
  // The short path is taken only with nothing left over and a live proxy and mesh. A dead proxy or
  // mesh goes to the full update, which does the clean-up.
  if (!carries_nothing(c) || !proxy_and_mesh_live(c.proxy.remoteProxy, mesh)) return update_carried_weapon_visuals(mesh);
  // What the whole update comes to for a player who neither holds nor carries
  // a melee weapon or torch and has nothing of one left.
  RemoteWeaponVisual& v = c.weapon_visual;
  WeaponVisualsGroup& g = c.weapon_visuals;
  const double now = monotonic_now_ms();
  // Keeps the check time moving exactly as the full update does, so switching between the two
  // paths does not upset the rhythm.
  if (v.dirty || v.check_due_ms == 0 || now >= v.check_due_ms) v.check_due_ms = now + kCheckIntervalMs;
  g.weaponVisualPrepared = 0;
  show_no_weapon(g, v);
  v.dirty = false;
  TorchFireState& f = c.torch_fire;
  // carries_nothing has already shown that no flame is kept, so setting the flag and the status is
  // all that hiding it would come to.
  f.active = false;
  if (!same_text(f.status, kTorchHiddenStatus)) [[unlikely]] f.status = kTorchHiddenStatus;
  show_hidden_status(v);
  return false;
}

// Decides first which kind to show and where, then secures a component, a mesh and an attachment,
// and makes them visible. Steps that fail return false and mostly leave dirty set or a retry time,
// so a later pass carries on. True means that the visibility step was reached.
bool KvoNativeMod::update_carried_weapon_visuals(UObject* mesh) {
  PlayerContext& c = current_player_context();
  RemoteWeaponVisual& v = c.weapon_visual;
  WeaponVisualsGroup& g = c.weapon_visuals;
  AActor* proxy = c.proxy.remoteProxy;
  // Until an engine call that can run game code (a ProcessEvent, a spawn, a
  // destroy, a load), the objects read at the start stay as they were read.
  bool fresh = true;
  CallObjects start;
  // The handles must be in place before the read, which resolves the objects from them.
  start.actor_handle = g.weaponHandle;
  start.component_handle = v.component_handle;
  if (read_call_objects(start, proxy, mesh, v.held_weapon_mesh, c.torch_fire.fire_actor)) {
    g.weaponActor = start.actor;
    g.weaponHandle = start.actor_handle;
    v.component = start.component;
    v.component_handle = start.component_handle;
  } else {
    // From here on the start values for the objects are not used. The two liveness flags are read
    // again because the next test needs them.
    fresh = false;
    refresh_cached_actor_handle(g.weaponActor, g.weaponHandle);
    refresh_cached_actor_handle(v.component, v.component_handle);
    start.proxy_live = live(proxy);
    start.mesh_live = live(mesh);
  }
  if (!start.proxy_live || !start.mesh_live) {
    // Destroys instead of hiding, since the attachment has lost its parent. It leaves dirty set if
    // something is equipped, so the visual is rebuilt once both are back.
    clear_remote_weapon_visuals(1);
    v.status = u"proxy-or-mesh-unavailable";
    return false;
  }
  const double now = monotonic_now_ms();
  const std::uint64_t tick = now_tick();
  const auto& eq = c.equipment;
  const bool spell = spell_readied(), ranged = ranged_weapon_drawn();
  const HandReading hand = remote_hand_reading(*this);
  const std::uint8_t presented = presented_weapon_kind(spell, ranged);

  // What the transition and the equipment state say.
  const DrawSheathTransition& t = c.remote_items.transition;
  // Both the item and the kind must match, because kind 5 alone can also be a weapon that is not
  // the torch.
  const bool torch_transition = t.item_id == kTorchCatalogId && t.weapon_kind == 5;
  bool in_force = false;
  // The end time is tested as well as the flag, so a transition still marked active after its end
  // no longer decides anything.
  if (t.active && tick < t.end_ms && melee(t.weapon_kind)) {
    // The hand has not caught up with the transition yet. For a draw that is an empty hand, or
    // fists during the grace time: with a start at 10000, fists count up to 10250 and not at
    // 10251. For putting away it is a hand that still presents the same melee kind.
    const bool shows_start = t.draw ? (hand.domain == HandDomain::kEmpty ||
                                       (hand.domain == HandDomain::kFists && tick <= t.start_ms + kDrawGraceMs))
                                    : (hand.domain == HandDomain::kMelee && presented == t.weapon_kind);
    // A transition counts while the hand agrees with it or has not changed yet. Putting the torch
    // away counts without either, unless a spell or ranged weapon has taken over. Otherwise the
    // equipment state decides.
    in_force = remote_melee_weapon_in_hand(*this, t.draw, t.weapon_kind) || shows_start ||
               (!t.draw && torch_transition && !spell && !ranged);
  }
  const bool torch = in_force ? torch_transition
                              : eq.equipmentItemId == kTorchCatalogId && eq.equipmentInHand != 0 &&
                                    eq.equipmentWeapon == 5 && !spell && !ranged;
  // Destroys the flame instead of hiding it as soon as the torch is not the item in question. A
  // leftover handle alone is enough, so a flame that died by itself is cleaned up too.
  if (!torch && ((fresh ? start.fire_live : live(c.torch_fire.fire_actor)) || c.torch_fire.fire_handle != 0)) {
    clear_remote_torch_fire(true);
    fresh = false;
  }
  // In order of precedence: the running transition, then what the hand presents, then what is
  // equipped. 0 means none of them is melee.
  const std::uint8_t kind = in_force              ? t.weapon_kind
                            : melee(presented)    ? presented
                            : melee(eq.equippedWeapon) ? eq.equippedWeapon
                                                  : 0;
  // The weapon changes place at the switch time. With a switch at 10400, a draw shows it holstered
  // at 10399 and in the hand at 10400, and putting away does the reverse.
  const bool in_hand = in_force ? (t.draw ? tick >= t.switch_ms : tick < t.switch_ms)
                                : melee(presented) && melee(kind);
  // The torch has no holster: put away (or outshone by a spell or bow) it is not
  // carried, rather than shown as the sword of its family.
  const bool torch_equipped = eq.equipmentItemId == kTorchCatalogId && eq.equippedWeapon == 5;
  // For example, a torch equipped as kind 5 but not presented gives kind 5 and in_hand false, and
  // torch_equipped then keeps it from showing on the one-handed holster.
  const bool show = torch ? in_hand
                          : in_force || in_hand ||
                                (eq.hasEquippedWeapon != 0 && melee(eq.equippedWeapon) && melee(kind) &&
                                 !torch_equipped);
  const RC::StringViewType socket = in_hand ? kHandSocket : two_handed(kind) ? kTwoHandedHolster : kOneHandedHolster;

  const bool checks = v.dirty || v.check_due_ms == 0 || now >= v.check_due_ms;
  // Moved on here, before the early returns below, so a failing step does not turn each pass into
  // a check. After a check at 1000 ms the next one is due at 1150.
  if (checks) v.check_due_ms = now + kCheckIntervalMs;
  // A change of hand or socket is applied at once, without waiting for the next check. While
  // hidden, the place does not matter.
  if (show && ((g.weaponAttachedInHand != 0) != in_hand || !same_text(v.socket_name, socket))) v.dirty = true;

  // Component ownership.
  const bool owned =
      fresh ? v.component != nullptr && (start.component_outer == proxy ||
                                         (g.weaponActor != nullptr && start.component_outer == g.weaponActor))
            : live(v.component) && (outer_of(v.component) == proxy ||
                                    (live(g.weaponActor) && outer_of(v.component) == g.weaponActor));
  // The component must belong to the proxy (the fallback) or to the weapon actor. One with another
  // owner is dropped from the state but not destroyed.
  if (!owned) {
    v.component = nullptr;
    v.component_handle = 0;
    // Makes the apply step set the mesh and switch off collision again on whatever component is
    // used next.
    g.weaponVisualPrepared = 0;
    if (fresh ? g.weaponActor != nullptr : live(g.weaponActor)) {
      fresh = false;
      UObject* adopted = mesh_component_of(g.weaponActor);
      const WeakObjectHandle h = to_weak_object_handle(adopted);
      if (live(adopted) && h != 0) {
        v.component = adopted;
        v.component_handle = h;
        // Makes the adopted component go through the visibility step, while dirty below sends it
        // through the apply step.
        g.weaponVisible = 0;
        v.dirty = true;
        ++g.weaponComponentRecoveries;
        v.status = u"component-recovered-from-live-actor";
        log_weapon_visual_event(u"remote-weapon-component-recovered", 255, false);
      } else {
        // An actor without a usable component cannot be attached or repaired. It is removed, and
        // the creation step below can spawn another in the same pass.
        clear_remote_torch_fire(true);
        destroy_actor(g.weaponActor, g.weaponHandle);
      }
    }
    if (v.component == nullptr) {
      show_no_weapon(g, v);
      v.dirty = true;
    }
  }

  if (!show) {
    clear_remote_torch_fire(false);
    // Hiding is repeated on check passes, in case something else has shown the weapon again. The
    // passes between cost nothing once it is hidden.
    if (g.weaponVisible != 0 || checks) {
      hide_actor(g.weaponActor);
      if (live(v.component)) set_component_hidden(v.component, false);
    }
    g.weaponVisible = 0;
    // Nothing is lost by this: when the weapon is shown again, the comparison of hand and socket
    // above marks it dirty if its place has changed.
    v.dirty = false;
    show_hidden_status(v);
    return false;
  }

  const std::uint32_t generation = c.mutable_state.mutableGeneration;
  // Property reads run no game code: what was read at the start still holds.
  const bool held_mesh_live = fresh ? start.held_mesh_live : live(v.held_weapon_mesh);
  if (checks && (fresh ? v.component != nullptr : live(v.component))) {
    if (read_object_property(v.component, u"AttachParent") != mesh) v.dirty = true;
    // Catches a mesh that kept its address while the generation moved on, which the pointer
    // comparison alone would miss.
    if (v.bound_parent == mesh && g.weaponBoundMutableGeneration != generation) v.dirty = true;
    if (held_mesh_live && read_object_property(v.component, u"StaticMesh") != v.held_weapon_mesh) {
      // Only a mesh that had been applied counts as a repair. A component still waiting for its
      // first setup is expected to differ.
      const bool was_prepared = g.weaponVisualPrepared != 0;
      g.weaponVisualPrepared = 0;
      v.dirty = true;
      v.status = u"static-mesh-integrity-repair";
      if (was_prepared) {
        ++g.weaponMeshRepairs;
        log_weapon_visual_event(u"remote-weapon-mesh-repair", kind, false);
      }
    }
  }

  // Mesh selection.
  UObject* wanted = nullptr;
  bool wanted_live = false;  // known for the kept mesh; a loaded one is checked
  std::uint32_t item_id = 0;
  if (torch) {
    item_id = kTorchCatalogId;
    // The kept mesh is reused while the item stays the same, so a load happens on a change and not
    // on each pass.
    if (v.shown_item_id == kTorchCatalogId && held_mesh_live) {
      wanted = v.held_weapon_mesh;
      wanted_live = true;
    } else {
      wanted = load_soft_object(kTorchMesh);
      fresh = false;
      wanted_live = live(wanted);
    }
  } else {
    const ItemCatalogRow* row = melee_row_by_catalog_id(eq.equipmentItemId);
    // The catalogue is fixed: a row's kind is looked up once per row shown.
    if (row != nullptr && row != v.kind_row) {
      v.kind_row = row;
      v.kind_of_row = weapon_presentation_kind_of_name(row->text_id);
    }
    // The row gives the mesh only when its kind is the one being shown. When they differ, as they
    // can while a transition shows another kind than the current item, the generic mesh of the
    // family is used.
    if (row != nullptr && v.kind_of_row == kind) {
      item_id = eq.equipmentItemId;
      if (v.shown_item_id == item_id && held_mesh_live) {
        wanted = v.held_weapon_mesh;
        wanted_live = true;
      } else {
        // The path follows from the row: class_name Abc with a text_id starting with "2h_" gives
        // /Game/Assets/Items/Weapons/2Handed/SM_Abc.SM_Abc, and another prefix gives the 1Handed
        // folder.
        const RC::StringType cls(row->class_name);
        const RC::StringType path = RC::StringType(u"/Game/Assets/Items/Weapons/") +
                                    (row->text_id.starts_with("2h_") ? u"2Handed/" : u"1Handed/") + u"SM_" + cls +
                                    u".SM_" + cls;
        wanted = load_soft_object(path.c_str());
        fresh = false;
        wanted_live = live(wanted);
      }
    }
    if (!wanted_live) {
      // Records that the generic sword is shown and not the item's own mesh. A later pass with a
      // matching row sees a different id and tries the real mesh again.
      item_id = 0;
      // A reference to the preload slot, so a sword loaded below is kept there for the next use.
      UObject*& fallback = two_handed(kind) ? c.melee_preload.two_hand_sword_mesh : c.melee_preload.one_hand_sword_mesh;
      bool fallback_live = live(fallback);
      if (!fallback_live) {
        fallback = load_soft_object(two_handed(kind) ? kTwoHandSwordMeshPath : kOneHandSwordMeshPath);
        fresh = false;
        fallback_live = live(fallback);
      }
      wanted = fallback;
      wanted_live = fallback_live;
    }
  }
  if (!wanted_live) {
    // Forgets the dead pointer, so the next pass loads the fallback afresh.
    if (!torch) (two_handed(kind) ? c.melee_preload.two_hand_sword_mesh : c.melee_preload.one_hand_sword_mesh) = nullptr;
    v.create_retry_ms = now + kCreateRetryMs;
    v.status = u"mesh-asset-unavailable";
    return false;
  }
  if (wanted != v.held_weapon_mesh || item_id != v.shown_item_id || kind != v.shown_kind) {
    if ((fresh ? g.weaponActor != nullptr : live(g.weaponActor)) && v.component == nullptr) {
      clear_remote_torch_fire(true);
      destroy_actor(g.weaponActor, g.weaponHandle);
      fresh = false;
      v.create_retry_ms = 0;
    }
    v.held_weapon_mesh = wanted;
    v.shown_item_id = item_id;
    v.shown_kind = kind;
    // A new mesh has to go through the full setup. With this left at 1 the apply step would only
    // attach the component again and keep the old mesh.
    g.weaponVisualPrepared = 0;
    v.dirty = true;
  }

  // Creation.
  if (!(fresh ? g.weaponActor != nullptr : live(g.weaponActor)) && v.component == nullptr) {
    fresh = false;
    // Returns with dirty still set and nothing shown. After an attempt at 4000 ms the next one
    // comes at 6000.
    if (v.create_retry_ms > 0 && v.create_retry_ms > now) return false;
    v.create_retry_ms = now + kCreateRetryMs;
    // The socket is already the wanted one, so the weapon starts out in the right place before the
    // apply step attaches it.
    AActor* actor = spawn_actor_mesh_in_socket(proxy, mesh, v.held_weapon_mesh, kWeaponActorName, socket);
    const WeakObjectHandle actor_handle = to_weak_object_handle(actor);
    if (live(actor) && actor_handle != 0) {
      if (world.policy) world.policy->exempt_object(actor);
      g.weaponActor = actor;
      g.weaponHandle = actor_handle;
      EngineGuard::or_else(false, [&] {
        actor->SetActorEnableCollision(false);
        actor->SetActorTickEnabled(false);
        return true;
      });
      UObject* component = mesh_component_of(actor);
      const WeakObjectHandle h = to_weak_object_handle(component);
      // Kept only together with a handle. Without one the actor stays alone for this pass, and the
      // ownership step looks for its component again on the next.
      v.component = h != 0 ? component : nullptr;
      v.component_handle = h != 0 ? h : 0;
      v.status = u"kvo-native-actor-created";
    } else {
      // An actor without a handle cannot be followed, so it goes before the fallback is made.
      // Otherwise two weapons could be seen.
      if (live(actor)) hide_and_destroy_actor(actor);
      UObject* component_class = load_soft_object(kStaticMeshComponentClass);
      // Added to the proxy itself, which makes the proxy its outer. The ownership test and the
      // destroy branch both recognise the fallback by that.
      UObject* component = call_add_component_by_class(proxy, component_class, true, false);
      if (!live(component)) {
        v.status = u"native-and-component-create-failed";
        return false;
      }
      const WeakObjectHandle h = to_weak_object_handle(component);
      if (h == 0) {
        // Same rule as for the actor: what cannot be followed by a handle is not kept.
        call_destroy_component(component);
        v.status = u"component-fallback-handle-failed";
        return false;
      }
      v.component = component;
      v.component_handle = h;
      v.status = u"component-fallback-created";
    }
    g.weaponVisualPrepared = 0;
    v.dirty = true;
  }

  // Apply.
  if (v.dirty && v.component != nullptr) {
    fresh = false;
    const bool prepared = g.weaponVisualPrepared != 0;
    // A component already prepared with this mesh skips the setup and is only attached again, for
    // instance when it moves from the holster to the hand.
    const bool mesh_ok = prepared || call_set_static_mesh(v.component, v.held_weapon_mesh);
    // Not tried when the mesh could not be set. The socket views point at string literals, which
    // end in a null character, so data() can be passed as a C string.
    const bool attach_ok = mesh_ok && call_attach_to_component(v.component, mesh, socket.data(), false);
    if (mesh_ok && !prepared) {
      UObject* comp = v.component;
      EngineGuard::or_else(false, [&] {
        RC::Unreal::UFunction* f = find_sized_function(comp, u"SetCollisionEnabled", 64);
        if (f != nullptr) {
          ParamBlock b(f->GetParmsSize());
          // 0 is NoCollision in the engine's collision enum.
          const std::uint8_t none = 0;
          if (write_parameter(f, b, u"NewType", &none, 1)) process_event_guarded(comp, f, b.data());
        }
        RC::Unreal::UFunction* o = find_sized_function(comp, u"SetGenerateOverlapEvents", 64);
        if (o != nullptr) {
          ParamBlock b(o->GetParmsSize());
          if (set_bool_parameter(o, b.data(), b.size(), u"bInGenerateOverlapEvents", false))
            process_event_guarded(comp, o, b.data());
        }
        return true;
      });
      call_set_component_tick_enabled(comp, false, u"remote sword visual");
      // The same settings written straight to the properties, so they also hold where one of the
      // functions above was not found.
      for (const char16_t* p : {u"bGenerateOverlapEvents", u"BodyInstance.bGenerateOverlapEvents",
                                u"BodyInstance.bSimulatePhysics", u"bOwnerNoSee", u"bOnlyOwnerSee"})
        write_bool_property(comp, p, false);
      write_byte_property(comp, u"BodyInstance.CollisionEnabled", 0);
      write_byte_property(comp, u"CollisionEnabled", 0);
      write_bool_property(comp, u"bRenderInMainPass", true);
      write_bool_property(comp, u"bRenderInDepthPass", true);
    }
    if (!mesh_ok || !attach_ok) {
      clear_remote_torch_fire(false);
      // Hidden through the flags themselves, so a weapon without the right mesh or socket is not
      // left in view. dirty stays set, and the next pass tries again.
      write_bool_property(v.component, u"bHiddenInGame", true);
      write_bool_property(v.component, u"bVisible", false);
      hide_actor(g.weaponActor);
      g.weaponVisible = 0;
      v.create_retry_ms = now + kCreateRetryMs;
      v.status = !mesh_ok ? u"set-static-mesh-failed" : u"socket-attach-failed";
      return false;
    }
    // Has to be worked out before the bound parent and generation are overwritten below. A move
    // between hand and holster on the same mesh and generation is not counted, nor is the first
    // attachment of a new visual.
    const bool reattachment = (v.bound_parent != nullptr || prepared) &&
                              (v.bound_parent != mesh || g.weaponBoundMutableGeneration != generation);
    g.weaponVisualPrepared = 1;
    g.weaponAttachedInHand = in_hand ? 1 : 0;
    v.bound_parent = mesh;
    g.weaponBoundMutableGeneration = generation;
    v.socket_name = socket;
    if (reattachment) {
      ++g.weaponReattachments;
      log_weapon_visual_event(u"remote-weapon-reattached", kind, true);
    }
    write_bool_property(v.component, u"bUseAttachParentBound", true);
    // Asked for after the direct property writes, which do not notify the renderer by themselves.
    for (const char16_t* fn : {u"UpdateBounds", u"MarkRenderTransformDirty", u"MarkRenderStateDirty"})
      invoke_no_param_function(v.component, fn);
    v.status = in_hand ? u"attached-in-hand" : u"attached-holstered";
  } else if (v.dirty) {
    // There is an actor but no component to apply to. The spawn has put it in the socket already,
    // so only the place is recorded.
    g.weaponAttachedInHand = in_hand ? 1 : 0;
    v.socket_name = socket;
  }

  // Visibility.
  if ((fresh ? g.weaponActor != nullptr : live(g.weaponActor)) && (g.weaponVisible == 0 || checks)) {
    // Passing false leaves ticking as it was set at creation, which is off.
    show_actor(g.weaponActor, false);
    fresh = false;
  }
  if (fresh ? v.component != nullptr : live(v.component)) {
    // The flags are read back only on check passes. In between, a weapon already recorded as
    // visible is taken to be so.
    const bool looks_hidden = checks && component_looks_hidden(v.component);
    if (g.weaponVisible == 0 || looks_hidden) {
      set_component_hidden(v.component, true);
      // weaponVisible still holds the value from before this pass, so the first showing is not
      // counted as a repair. That is why it is set to 1 only after this block.
      if (g.weaponVisible != 0) {
        ++g.weaponVisibilityRepairs;
        log_weapon_visual_event(u"remote-weapon-visibility-repaired", kind, false);
      }
    }
  }
  g.weaponVisible = 1;
  v.dirty = false;
  v.create_retry_ms = 0;
  // A flame that is not ready does not hold back the torch: the torch stays visible, the call
  // still returns true, and the flame is tried again on the next pass.
  if (torch && in_hand && !ensure_remote_torch_fire(v.component)) v.status = u"torch-fire-pending";
  return true;
}

}  // namespace Brask
