// A remote archer's bow or crossbow on the proxy: the weapon mesh on the back
// or in the hand, the quiver and its ammo, built lazily, checked every 150 ms
// and torn down when the kind changes or the player's visuals go.
#include <string>

#include "native/avatars/animation_helpers.h"
#include "native/combat/log_text.h"
#include "native/combat/remote_ranged_records.h"
#include "native/core/kvo_native_mod.h"
#include "native/engine/engine_calls.h"
#include "native/engine/engine_guard.h"
#include "native/engine/feature_log.h"
#include "native/engine/identity_catalog.h"
#include "native/engine/invoke_wrappers.h"
#include "native/engine/item_catalog.h"
#include "native/engine/lookups.h"
#include "native/engine/object_validity.h"
#include "native/engine/path_join.h"
#include "native/engine/property_access.h"
#include "native/engine/shared_helpers.h"
#include "platform/win32/clock.h"

namespace Brask {

namespace {

using RC::Unreal::AActor;
using RC::Unreal::FRotator;
using RC::Unreal::FVector;
using RC::Unreal::UObject;

bool live(const UObject* o) { return o != nullptr && is_live_object(o); }

// The engine helper's flag means "visible".
void show_if(UObject* component, bool visible) { set_component_hidden(component, visible); }

RC::StringType num(std::uint64_t v) { return decimal_text(v); }

// The weak handle decides, not the raw pointer: a pointer whose object has gone, or that has no
// handle, becomes null. Both arguments are references, so the player's record is corrected as
// well, and later code need only test for null.
UObject* resolve_or_forget(UObject*& pointer, WeakObjectHandle& handle) {
  pointer = handle != 0 ? resolve_weak_object_handle(handle) : nullptr;
  if (pointer == nullptr) handle = 0;
  return pointer;
}

// Attached components follow the proxy's bounds and redraw.
void refresh_bounds(UObject* component, bool transform) {
  write_bool_property(component, u"bUseAttachParentBound", true);
  write_real_property(component, u"BoundsScale", 2.0);
  invoke_no_param_function(component, u"UpdateBounds");
  if (transform) invoke_no_param_function(component, u"MarkRenderTransformDirty");
  invoke_no_param_function(component, u"MarkRenderStateDirty");
}

// A visual-only, hidden component of the proxy, or null (with its handle 0).
UObject* create_proxy_component(AActor* proxy, UObject* cls, const char16_t* label, WeakObjectHandle& handle) {
  handle = 0;
  UObject* component = call_add_component_by_class(proxy, cls, true, false);
  if (!live(component) || !has_outer(component, proxy)) return nullptr;
  handle = to_weak_object_handle(component);
  if (handle == 0) {
    // A component without a handle would be forgotten by the next resolve_or_forget, so it is
    // destroyed here while it can still be reached.
    call_destroy_component(component);
    return nullptr;
  }
  make_component_visual_only(component, label);
  // Stays hidden until its mesh is set and it is attached, so it is not seen empty or in the wrong
  // place.
  show_if(component, false);
  return component;
}

}  // namespace

bool KvoNativeMod::update_remote_ranged_weapon() { return update_remote_ranged_weapon(monotonic_now_ms()); }

// Works on the selected player and goes in stages: resolve handles, decide what the hand shows,
// wait for a stable character, then mesh, socket, quiver and ammo. An early return leaves the
// refresh flags for a later pass to finish. True means the weapon is shown, even if the quiver is
// still pending.
bool KvoNativeMod::update_remote_ranged_weapon(double now) {
  PlayerContext& c = current_player_context();
  RemoteRangedWeapon& w = c.remote_ranged.weapon;
  RemoteRangedState& r = c.remote_ranged.state;
  RemoteRangedAssets& assets = c.remote_ranged.assets;
  UObject* weapon = resolve_or_forget(c.ranged_clear.bowComponent, w.weapon_handle);
  UObject* quiver = resolve_or_forget(w.quiver_component, w.quiver_handle);
  UObject* ammo = resolve_or_forget(w.ammo_component, w.ammo_handle);
  resolve_or_forget(w.nocked_arrow_component, w.nocked_arrow_handle);
  resolve_or_forget(c.ranged_clear.rangedVisualActor, w.legacy_weapon_handle);
  const std::uint32_t player = c.identity.playerId;
  const RemoteRangedHandState hand = resolve_context_hand_state(c);
  // Bit 0 of the hand flags shows the weapon at all; bit 1 puts it in the hand instead of on the
  // back.
  const bool shown = hand.valid && (hand.flags & 1) != 0;
  bool drawn = shown && (hand.flags & 2) != 0;
  const std::uint8_t kind = hand.weapon_kind;
  const std::uint32_t item = hand.item_id;
  // While a draw or holster animation runs, its timing decides the socket, not the hand flag. With
  // a duration of 400 ms and a row of 1000 ms, a draw at 300 ms still has the bow on the back and
  // at 400 ms in the hand; a holster is the reverse. From 1150 ms on, or when the kind differs,
  // the hand flag decides again.
  if (r.weapon_transition_pending) {
    const std::uint64_t tick = Platform::tick_count_ms();
    // Unsigned subtraction would wrap to a huge value if the start lay after the current tick, so
    // that case counts as 0.
    const std::uint64_t elapsed = tick > r.weapon_transition_ms ? tick - r.weapon_transition_ms : 0;
    if (r.weapon_transition_kind == kind && r.weapon_transition_row_ms != 0 &&
        elapsed < r.weapon_transition_row_ms + 150ULL) {
      drawn = r.weapon_transition_drawn ? elapsed >= r.weapon_transition_duration_ms
                                        : elapsed < r.weapon_transition_duration_ms;
    } else {
      r.weapon_transition_pending = false;
    }
  }
  AActor* proxy = c.proxy.remoteProxy;
  auto& id = c.remote_identity;
  const bool settled = id.appearanceBusy == 0 && id.appearancePending == 0;
  if (!settled || id.rangedHoldUntilMs > now) {
    // While the character's appearance is changing, a weapon is left visible only if it already is
    // the wanted kind and item on this proxy. Otherwise the old parts are hidden. Item id 0 means
    // unknown and matches whatever is shown.
    const bool keep = shown && live(weapon) && live(proxy) && has_outer(weapon, proxy) &&
                      w.shown_weapon_kind == kind && (item == 0 || w.shown_item_id == item);
    if (!keep) {
      for (UObject* o : {weapon, quiver, ammo})
        if (live(o)) show_if(o, false);
    }
    // The character mesh may differ once the hold ends, so both refresh flags make the next full
    // pass attach everything again.
    w.refresh_requested = true;
    w.quiver_refresh_requested = true;
    combat.ranged_stage = keep ? "preserved-during-mutable-stabilization" : "waiting-for-mutable-stabilization";
    return false;
  }
  // Reached only when the hold has run out and the appearance is settled. Zeroing the time makes
  // this happen once per hold, with one request for an animation pass on the mesh now in place.
  if (id.rangedHoldUntilMs != 0) {
    id.rangedHoldUntilMs = 0;
    id.rangedHoldStage = STR("stable-on-current-mesh");
    c.anim_feed.animationPassRequested = 1;
  }
  if (!shown) {
    // The components are hidden but kept, so showing the weapon again needs no new ones.
    // Forgetting the parents and generations forces a fresh attachment at that point.
    for (UObject* o : {weapon, quiver, ammo})
      if (live(o)) show_if(o, false);
    w.shown_drawn = false;
    w.attach_parent = w.quiver_parent = w.ammo_quiver = nullptr;
    w.attach_generation = w.quiver_generation = w.ammo_generation = 0;
    w.next_health_check_ms = 0;
    w.refresh_requested = true;
    w.quiver_refresh_requested = true;
    combat.ranged_stage = "ranged-visuals-hidden";
    return false;
  }
  UObject* mesh = live(proxy) ? find_character_mesh_component() : nullptr;
  if (!live(proxy) || !live(mesh)) {
    // No mesh to attach to yet; the request stays set for the pass that finds one.
    w.refresh_requested = true;
    return false;
  }
  // Components the proxy no longer owns are forgotten and rebuilt.
  if (weapon != nullptr && !has_outer(weapon, proxy)) weapon = c.ranged_clear.bowComponent = nullptr, w.weapon_handle = 0;
  if (quiver != nullptr && !has_outer(quiver, proxy)) quiver = w.quiver_component = nullptr, w.quiver_handle = 0;
  if (ammo != nullptr && !has_outer(ammo, proxy)) ammo = w.ammo_component = nullptr, w.ammo_handle = 0;
  // A change between bow and crossbow rebuilds everything, since the mesh, the string, the sockets
  // and the quiver all differ. The local pointers must be nulled too, because they still point at
  // the components just destroyed.
  if (live(weapon) && ranged_kind_7_or_8(w.shown_weapon_kind) && w.shown_weapon_kind != kind) {
    clear_remote_ranged_components(true);
    ++w.domain_switch_count;
    c.remote_ranged.bow_string.bind_status = STR("weapon-domain-switch-reset");
    weapon = quiver = ammo = nullptr;
  }
  if (w.wanted_item_id != item || w.shown_weapon_kind != kind) {
    if (w.wanted_item_id != item || w.wanted_mesh == nullptr) w.wanted_mesh = nullptr;
    w.wanted_item_id = item;
    // Zero means no wait, so a new item is looked up in this same pass.
    w.mesh_retry_ms = 0;
    w.refresh_requested = true;
    w.quiver_refresh_requested = true;
  }
  if (w.wanted_mesh != nullptr && !live(w.wanted_mesh)) w.wanted_mesh = nullptr;
  if (w.wanted_mesh == nullptr && (w.mesh_retry_ms == 0 || w.mesh_retry_ms <= now)) {
    const RangedWeaponRow* row = ranged_row_by_catalog_id(item);
    // The catalog row is used only if its crossbow flag agrees with the kind. A crossbow's item id
    // with kind 7 therefore falls through to the standard bow instead of showing a crossbow as a
    // bow.
    if (row != nullptr && (row->crossbow != 0) == (kind == 8) && !row->skeletal_mesh_path.empty()) {
      const RC::StringType path(row->skeletal_mesh_path);
      w.wanted_mesh = load_object_by_soft_path(path.c_str());
    }
    if (!live(w.wanted_mesh)) {
      // A reference into the player's assets, so a fallback mesh loaded once is found there next
      // time.
      UObject*& fallback = kind == 8 ? assets.crossbow_mesh : assets.bow_mesh;
      if (!live(fallback))
        fallback = load_object_by_soft_path(
            kind == 8 ? u"/Game/Assets/Items/Weapons/Ranged/SK_ItRw_Crossbow_01.SK_ItRw_Crossbow_01"
                      : u"/Game/Assets/Items/Weapons/Ranged/SK_ItRw_Bow_Small_01.SK_ItRw_Bow_Small_01");
      w.wanted_mesh = live(fallback) ? fallback : nullptr;
    }
    if (w.wanted_mesh == nullptr) w.mesh_retry_ms = now + 750.0;
  }
  if (w.wanted_mesh == nullptr) {
    combat.ranged_stage = "weapon-skeletal-mesh-pending";
    return false;
  }
  const bool retry_pending = w.mesh_retry_ms != 0 && w.mesh_retry_ms > now;
  UObject*& skeletal_class = assets.skeletal_mesh_component_class;
  // Looked up once and kept in the assets while it lives. If the engine lookup fails, the guard
  // gives null and no component is made in this pass.
  if (!live(skeletal_class))
    skeletal_class = EngineGuard::or_else<UObject*>(nullptr, [&] {
      return RC::Unreal::UObjectGlobals::FindObject<RC::Unreal::UClass>(nullptr, nullptr,
                                                                        u"/Script/Engine.SkeletalMeshComponent", false,
                                                                        nullptr);
    });
  bool created = false;
  if (weapon == nullptr) {
    if (retry_pending || !live(skeletal_class)) return false;
    weapon = create_proxy_component(proxy, skeletal_class, u"remote ranged weapon component", w.weapon_handle);
    if (weapon == nullptr) {
      w.mesh_retry_ms = now + 750.0;
      combat.ranged_stage = "weapon-component-create-failed";
      return false;
    }
    c.ranged_clear.bowComponent = weapon;
    ++w.weapon_created_count;
    w.refresh_requested = true;
    // A new component skips the health check below, as there is nothing to repair, and goes
    // straight to getting its mesh.
    created = true;
  }
  const std::uint32_t generation = c.mutable_state.mutableGeneration;
  // Compares with what was last attached successfully, so it stays false until the wanted kind and
  // item have really been shown.
  const bool matches = w.shown_weapon_kind == kind && (item == 0 || w.shown_item_id == item);
  bool wrong_mesh = false, invisible = false, misattached = false;
  // Reading properties back is limited to refreshes and one check per 150 ms. Between checks the
  // three findings stay false, so a change made from outside is noticed at the next check, not at
  // once.
  if (!created && ((w.refresh_requested && !retry_pending) || w.next_health_check_ms == 0 || w.next_health_check_ms <= now)) {
    w.next_health_check_ms = now + 150.0;
    misattached = read_object_property(weapon, u"AttachParent") != mesh;
    if (w.attach_parent != mesh || w.attach_generation != generation) w.refresh_requested = true;
    // The mesh may be held under either property name, so the second is read when the first gives
    // null.
    UObject* asset = read_object_property(weapon, u"SkinnedAsset");
    if (asset == nullptr) asset = read_object_property(weapon, u"SkeletalMesh");
    wrong_mesh = asset != w.wanted_mesh;
    // A property that can't be read takes the value of a visible component, so its absence doesn't
    // count as a fault to repair.
    invisible = read_bool_property(weapon, u"bHiddenInGame").value_or(0) != 0 ||
                read_bool_property(weapon, u"bVisible").value_or(1) == 0 ||
                read_bool_property(weapon, u"bRenderInMainPass").value_or(1) == 0 ||
                read_bool_property(weapon, u"bOwnerNoSee").value_or(0) != 0 ||
                read_bool_property(weapon, u"bOnlyOwnerSee").value_or(0) != 0;
  }
  const RC::StringType log_path = path_join(core.options.runtime_directory, u"equipment-presentation.log");
  const RC::StringType tail = u" player=" + num(player) + u" generation=" + num(generation) + u" weapon=" + num(kind) +
                              u" itemId=" + num(item);
  bool mesh_step = false;
  if (created || !matches || wrong_mesh) {
    if (!created && retry_pending) {
      combat.ranged_stage = "weapon-skeletal-mesh-retry-backoff";
      return false;
    }
    // If the setter function fails, the property is written directly under either name and read
    // back. Only a value that really stuck counts as set.
    bool set = call_set_skeletal_mesh_asset(weapon, w.wanted_mesh);
    if (!set) {
      set = (write_object_property(weapon, u"SkinnedAsset", w.wanted_mesh) &&
             read_object_property(weapon, u"SkinnedAsset") == w.wanted_mesh) ||
            (write_object_property(weapon, u"SkeletalMesh", w.wanted_mesh) &&
             read_object_property(weapon, u"SkeletalMesh") == w.wanted_mesh);
    }
    if (!set) {
      show_if(weapon, false);
      w.mesh_retry_ms = now + 750.0;
      combat.ranged_stage = "weapon-skeletal-mesh-assign-failed";
      return false;
    }
    // Counted and logged as a repair only when this kind and item were already shown and something
    // else replaced the mesh; a first build or an item change is not one.
    if (matches && wrong_mesh && !created) {
      ++w.mesh_repaired_count;
      append_feature_log_line(log_path, u"stage=remote-ranged-weapon-mesh-repaired" + tail);
    }
    w.mesh_retry_ms = 0;
    resume_remote_animation_mesh(weapon);
    refresh_bounds(weapon, false);
    // The string was bound to the previous mesh, so its binding is reset whenever the mesh is
    // assigned. Only a bow then names its component for a new binding; a crossbow has no string to
    // bind.
    reset_remote_bow_string(true, created);
    if (kind == 8) {
      c.remote_ranged.bow_string.bind_status = STR("crossbow-no-bow-anim-class");
    } else {
      c.remote_ranged.bow_string.bind_component = weapon;
      c.remote_ranged.bow_string.bind_status = STR("bow-mesh-bind-pending");
    }
    mesh_step = true;
  }
  const bool bow = kind == 7;
  // A drawn bow goes to the left hand and a drawn crossbow to the right; undrawn, each has its own
  // socket on the back.
  const char16_t* socket = drawn ? (bow ? u"hand_socket_l" : u"weapon_rSocket")
                                 : (bow ? u"weapon_hold_back_down_Bow" : u"weapon_hold_back_down_Crossbow");
  // The recorded parent, generation and drawn state must all still hold. A new mesh or a parent
  // changed from outside also forces the attachment.
  const bool in_place = w.attach_parent == mesh && w.attach_generation == generation && w.shown_drawn == drawn &&
                        !mesh_step && !misattached;
  if (w.refresh_requested || !in_place) {
    if (!created && !mesh_step && retry_pending) {
      combat.ranged_stage = "weapon-socket-attach-retry-backoff";
      return false;
    }
    if (!call_attach_to_component(weapon, mesh, socket, false)) {
      // A weapon that can't be attached is hidden rather than left at a wrong position. The
      // records below stay unchanged, so later passes still see it as not in place.
      show_if(weapon, false);
      ++w.attach_failed_count;
      w.mesh_retry_ms = now + 350.0;
      combat.ranged_stage = "weapon-socket-attach-failed";
      return false;
    }
    // After the weapon was hidden or cleared the recorded parent is null, so showing it again
    // isn't counted as a reattachment.
    const bool reattach = !created && w.attach_parent != nullptr;
    w.attach_parent = mesh;
    w.shown_item_id = item;
    w.shown_weapon_kind = kind;
    w.shown_drawn = drawn;
    w.attach_generation = generation;
    if (reattach) {
      ++w.weapon_reattached_count;
      append_feature_log_line(log_path, u"stage=remote-ranged-weapon-reattached" + tail + u" socket=" + socket);
    }
    resume_remote_animation_mesh(weapon);
    refresh_bounds(weapon, true);
  }
  // Done on each completed pass, which also undoes the hiding from an earlier failure or hold.
  show_if(weapon, true);
  // The flag holds what the check saw before the line above, so this records the repair and makes
  // the engine update bounds and render state.
  if (invisible && matches) {
    ++w.visibility_repaired_count;
    invoke_no_param_function(weapon, u"UpdateBounds");
    invoke_no_param_function(weapon, u"MarkRenderStateDirty");
    append_feature_log_line(log_path, u"stage=remote-ranged-weapon-visibility-repaired" + tail);
  }

  // Quiver and ammo.
  UObject*& static_class = assets.static_mesh_component_class;
  if (!live(static_class))
    static_class = EngineGuard::or_else<UObject*>(nullptr, [&] {
      return RC::Unreal::UObjectGlobals::FindObject<RC::Unreal::UClass>(nullptr, nullptr,
                                                                        u"/Script/Engine.StaticMeshComponent", false,
                                                                        nullptr);
    });
  UObject*& quiver_mesh = bow ? assets.quiver_mesh : assets.crossbow_quiver_mesh;
  if (!live(quiver_mesh))
    quiver_mesh = load_object_by_soft_path(
        bow ? u"/Game/Assets/Characters/Humans/Clothes/Quiver/Models/SM_Quiver.SM_Quiver"
            : u"/Game/Assets/Characters/Humans/Clothes/Quiver/Models/SM_Quiver_Crossbow_02.SM_Quiver_Crossbow_02");
  bool quiver_shown = false, ammo_shown = false;
  if (live(static_class) && live(quiver_mesh)) {
    bool quiver_new = false;
    if (quiver == nullptr) {
      quiver = create_proxy_component(proxy, static_class, u"remote ranged quiver component", w.quiver_handle);
      w.quiver_component = quiver;
      quiver_new = quiver != nullptr;
      w.quiver_refresh_requested = w.quiver_refresh_requested || quiver_new;
    }
    if (quiver != nullptr) {
      // A quiver that needs no refresh counts as shown; otherwise both the mesh and the socket
      // must succeed. The records are written only on success, so a failed step is tried again on
      // the next pass and the quiver stays hidden until then.
      quiver_shown = true;
      if (w.quiver_refresh_requested || quiver_new || w.quiver_mesh_shown != quiver_mesh || w.quiver_parent != mesh ||
          w.quiver_generation != generation || w.quiver_kind != kind) {
        quiver_shown = call_set_static_mesh(quiver, quiver_mesh) &&
                       call_attach_to_component(quiver, mesh, bow ? u"weapon_hold_back_up_quiver" : u"boltHolder", false);
        if (quiver_shown) {
          refresh_bounds(quiver, false);
          w.quiver_mesh_shown = quiver_mesh;
          w.quiver_parent = mesh;
          w.quiver_generation = generation;
          w.quiver_kind = kind;
        }
      }
      show_if(quiver, quiver_shown);
    }
  }
  // Unlike the quiver's mesh, the ammo's is not loaded here. Until the assets hold it, the ammo
  // stays pending.
  UObject* ammo_mesh = bow ? assets.quiver_arrows_mesh : assets.bolt_mesh;
  // The ammo hangs from the quiver, not from the character, so it is made and shown only when the
  // quiver is.
  if (quiver_shown && live(ammo_mesh)) {
    bool ammo_new = false;
    if (ammo == nullptr) {
      ammo = create_proxy_component(proxy, static_class, u"remote ranged quiver ammo component", w.ammo_handle);
      w.ammo_component = ammo;
      ammo_new = ammo != nullptr;
    }
    if (ammo != nullptr) {
      ammo_shown = true;
      // A rebuilt quiver is a different parent, so the ammo must be attached again even if the
      // character's mesh is the same.
      if (w.quiver_refresh_requested || ammo_new || w.ammo_parent != mesh || w.ammo_quiver != quiver ||
          w.ammo_generation != generation) {
        ammo_shown = call_set_static_mesh(ammo, ammo_mesh) &&
                     call_attach_to_component(ammo, quiver, bow ? u"" : u"BoltsHolder", false);
        if (ammo_shown) {
          // The arrows need their own offset and tilt relative to the quiver, while the bolts sit
          // exactly at their socket.
          write_vector_property(ammo, u"RelativeLocation", bow ? FVector(-6.055, -7.873, 4.553) : FVector(0, 0, 0));
          write_vector_property(ammo, u"RelativeRotation", bow ? FVector(65.441, 17.821, 16.627) : FVector(0, 0, 0));
          w.ammo_parent = mesh;
          w.ammo_quiver = quiver;
          w.ammo_generation = generation;
          refresh_bounds(ammo, false);
        }
      }
      show_if(ammo, ammo_shown);
    }
  } else if (live(ammo)) {
    show_if(ammo, false);
  }
  w.refresh_requested = false;
  w.mesh_retry_ms = 0;
  // The quiver's request is cleared only when both parts are visible. With the quiver shown but no
  // arrows, the next pass tries both again, while the weapon's own request is already done.
  if (quiver_shown && ammo_shown) {
    w.quiver_refresh_requested = false;
    combat.ranged_stage = "weapon-and-quiver-visible";
  } else {
    w.quiver_refresh_requested = true;
    combat.ranged_stage = "weapon-visible-quiver-pending";
  }
  return true;
}

// Hides the weapon, quiver, ammo and nocked arrow, and with destroy set also removes them. The
// pointers and handles are dropped either way, so the next update builds new components. The
// wanted mesh and item are kept, which is what a change of kind relies on.
void KvoNativeMod::clear_remote_ranged_components(bool destroy) {
  PlayerContext& c = current_player_context();
  RemoteRangedWeapon& w = c.remote_ranged.weapon;
  RemoteRangedState& r = c.remote_ranged.state;
  // Resolved before use, so objects the engine has already removed are skipped below instead of
  // being called.
  UObject* weapon = resolve_or_forget(c.ranged_clear.bowComponent, w.weapon_handle);
  UObject* quiver = resolve_or_forget(w.quiver_component, w.quiver_handle);
  UObject* ammo = resolve_or_forget(w.ammo_component, w.ammo_handle);
  UObject* arrow = resolve_or_forget(w.nocked_arrow_component, w.nocked_arrow_handle);
  UObject* legacy = resolve_or_forget(c.ranged_clear.rangedVisualActor, w.legacy_weapon_handle);
  // The string's binding refers to the weapon component, so it is released before that component
  // goes.
  reset_remote_bow_string(false, true);
  c.remote_ranged.bow_string.bind_status = STR("component-destroyed");
  reset_ranged_packet_record();
  r.last_release_shot = 0;
  r.last_release_start_ms = 0;
  r.last_release_marked = false;
  AActor* proxy = c.proxy.remoteProxy;
  for (UObject* o : {weapon, quiver, ammo, arrow}) {
    if (!live(o)) continue;
    show_if(o, false);
    // Only components still owned by the current proxy are destroyed here; others are just hidden.
    if (destroy && live(proxy) && has_outer(o, proxy)) call_destroy_component(o);
  }
  // This one is an actor of its own, not a component of the proxy, so it needs the actor's way of
  // being destroyed.
  if (destroy && live(legacy)) hide_and_destroy_actor(static_cast<AActor*>(legacy));
  c.ranged_clear.bowComponent = w.quiver_component = w.ammo_component = w.nocked_arrow_component = nullptr;
  c.ranged_clear.rangedVisualActor = nullptr;
  w.weapon_handle = w.quiver_handle = w.ammo_handle = w.nocked_arrow_handle = w.legacy_weapon_handle = 0;
  w.attach_parent = w.quiver_parent = w.ammo_quiver = nullptr;
  w.attach_generation = w.quiver_generation = w.ammo_generation = 0;
  w.next_health_check_ms = 0;
  w.shown_drawn = false;
  // The nocked arrow's component was dropped above, so its attachment record must not claim that
  // it is still in place.
  RemoteNockedArrow& n = c.remote_ranged.nocked_arrow;
  n.attach_parent = nullptr;
  n.attach_generation = 0;
  n.retry_ms = 0;
  n.shown_mode = 0;
  n.status = STR("hidden");
  w.refresh_requested = true;
  w.quiver_refresh_requested = true;
}

// Goes further than clearing the components: it also forgets the item, the hand, transitions,
// queued and last actions, and the flying shots. Afterwards the selected player is as if no ranged
// weapon had been seen.
void KvoNativeMod::reset_remote_ranged_state(std::uint8_t destroy) {
  PlayerContext& c = current_player_context();
  clear_remote_ranged_components(destroy != 0);
  RemoteRangedWeapon& w = c.remote_ranged.weapon;
  RemoteRangedState& r = c.remote_ranged.state;
  w.wanted_mesh = nullptr;
  w.mesh_retry_ms = 0;
  w.wanted_item_id = 0;
  w.shown_item_id = 0;
  // With kind 0 shown, the next weapon is treated as a first build, not as a switch between bow
  // and crossbow.
  w.shown_weapon_kind = 0;
  c.remote_identity.rangedHoldUntilMs = 0;
  c.remote_identity.rangedBusy = 0;
  c.remote_identity.rangedHoldStage = STR("visuals-destroyed");
  r.ranged_presentation_dirty = true;
  reset_remote_ranged_records();
  reset_ranged_packet_record();
  c.ranged_presentation.packets[kHandEdgeSlot].defaults();
  r.hand_edge_ms = 0;
  r.hand_edge_pending = false;
  c.ranged_presentation.active = 0;
  c.ranged_presentation.drawn = 0;
  c.ranged_presentation.weaponKind = 0;
  r.hand_in_hand = false;
  r.hand_item_id = 0;
  // Otherwise the timing of an old draw or holster could still choose the socket for the next
  // weapon.
  r.weapon_transition_pending = false;
  r.weapon_transition_drawn = false;
  r.weapon_transition_kind = 0;
  r.weapon_transition_ms = 0;
  r.weapon_transition_duration_ms = 0;
  r.weapon_transition_row_ms = 0;
  r.queued_action_id = r.queued_shot_id = r.queued_animation_id = 0;
  r.queued_phase = r.queued_weapon_kind = 0;
  r.queued_from_edge = false;
  r.last_action_id = r.last_shot_id = r.last_animation_id = 0;
  for (RangedShotRecord& s : c.ranged_shots) {
    // The visual must be destroyed before the record is overwritten, because the record holds the
    // pointer to its actor; afterwards nothing here could find it.
    destroy_projectile_visual_record(s);
    s = RangedShotRecord{};
  }
  combat.ranged_stage = "visuals-destroyed";
}

}  // namespace Brask
