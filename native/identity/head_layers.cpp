// Taking an identity head layer down: customization ownership retired, the
// component hidden and destroyed, the body's hidden sections shown again.
#include "native/avatars/visual_trace.h"
#include "native/core/kvo_native_mod.h"
#include "native/engine/debug_log.h"
#include "native/engine/engine_calls.h"
#include "native/engine/identity_catalog.h"
#include "native/engine/object_validity.h"
#include "native/engine/shared_helpers.h"
#include "native/identity/local_identity_support.h"

namespace Brask {

using namespace RC::Unreal;  // NOLINT: engine types throughout

namespace {

// Wait after a failed step on an existing layer or a failed clear. It is shorter than the rebuild
// wait, since no component has to be made.
constexpr double kRestoreRetryMs = 150;
// Wait between attempts to build a component anew, so a failing build does not create and destroy
// one every tick.
constexpr double kRebuildRetryMs = 500;
// How long a layer that was just verified is left alone before it is hidden, bound and verified
// again.
constexpr double kVerifyMs = 750;
constexpr RC::StringViewType kLayered = u"layered-player-body-identity-head";
constexpr RC::StringViewType kNativeHead = u"native-mutable-head";
constexpr RC::StringViewType kDefaultHeadPending = u"default-head-preparation-pending";
constexpr RC::StringViewType kApplied = u"applied";
constexpr RC::StringViewType kWaitingForArmorLayer = u"waiting-for-identity-armor-layer";

// True for a head that needs a layer of its own: a catalog index from 1 up whose identity has a
// body. Index 0 is the default head.
bool named_head(std::uint8_t head) { return head >= 1 && head <= kIdentityCount && identity_has_body(head); }

}  // namespace

// Logged only on a change: a steady layer is asked every tick for every player.
void set_identity_head_layer_stage(IdentityHeadLayer& layer, RC::StringViewType label, RC::StringViewType stage) {
  // Setting the same stage again is free and silent, which is why callers can report their stage
  // every tick.
  if (same_text(layer.stage, stage)) return;
  layer.stage = RC::StringType(stage);
  write_native_debug_log((label.empty() ? RC::StringType(u"identity head overlay") : RC::StringType(label)) + u": " +
                         RC::StringType(stage));
}

namespace {

// The head needs no layer: a layer still there is cleared first.
bool take_native_head_path(UObject* owner, UObject* body, IdentityHeadLayer& layer,
                           const std::function<bool(UObject*)>& retire, UObject* component, std::uint8_t head,
                           RC::StringViewType label) {
  // A layer already marked native and without a component has nothing to clear. In other cases the
  // clear has to succeed first; if it fails, its own pending stage stays for the next attempt.
  if (!same_text(layer.stage, kNativeHead) || component != nullptr) {
    if (!clear_identity_head_layer(owner, body, layer, retire, true)) return false;
  }
  // Set after the clear, which puts 255 here.
  layer.head_index = head;
  set_identity_head_layer_stage(layer, label, kNativeHead);
  return true;
}

// The layer's live component: null when there is none or the handle names another object.
// False when the handle cannot be read.
bool layer_component(const IdentityHeadLayer& layer, UObject*& component) {
  component = nullptr;
  const std::uint8_t status = check_weak_object_handle(layer.component_handle, component);
  // A handle of 0 means that no layer was made, which is an answer. A nonzero handle that cannot
  // be read says nothing about the component, so the caller must wait and not build a second one.
  if (layer.component_handle != 0 && status == kHandleInvalid) return false;
  // A live object other than the stored pointer is not this layer's component and must not be
  // hidden or destroyed as if it were.
  if (status != kHandleLive || component != layer.component) component = nullptr;
  return true;
}

}  // namespace

// Brings the layer to the state in which the game's own head shows. It does not check the index,
// so the caller must already know that the head needs no layer.
bool ensure_native_identity_head(UObject* owner, UObject* body, std::uint8_t head, IdentityHeadLayer& layer,
                                 const std::function<bool(UObject*)>& retire, RC::StringViewType label) {
  const RC::StringViewType shown = label.empty() ? RC::StringViewType(u"identity armor layer") : label;
  if (!is_live_object(owner) || !is_live_object(body)) {
    set_identity_head_layer_stage(layer, shown, u"owner-or-base-mesh-pending");
    return false;
  }
  UObject* component = nullptr;
  // Clearing now could leave a component behind that still exists, so the layer is left as it is.
  if (!layer_component(layer, component)) {
    set_identity_head_layer_stage(layer, shown, u"identity-head-lifetime-readback-pending");
    return false;
  }
  return take_native_head_path(owner, body, layer, retire, component, head, shown);
}

// Puts an existing layer onto a body or body mesh that has changed, while the full look is not
// ready. True means that a rebind was tried, not that it worked; the stage tells the outcome.
bool repair_layered_identity_head(UObject* owner, UObject* body, UObject*& class_cache, IdentityHeadLayer& layer,
                                  const std::function<bool(UObject*)>& retire, RC::StringViewType label) {
  if (!is_live_object(owner) || !is_live_object(body) || !named_head(layer.head_index)) return false;
  UObject* component = nullptr;
  // Only a live component that still shows the stored identity mesh can be moved over. Otherwise
  // the layer would have to be built, which is not done from here.
  if (layer.component_handle == 0 || !layer_component(layer, component) || component == nullptr ||
      component == body || !component_shows_mesh(component, owner, layer.identity_mesh)) {
    return false;
  }
  UObject* body_mesh = skeletal_mesh_of_component(body);
  // If the body itself shows the identity mesh, its head is already there and a layer would draw
  // it twice.
  if (!is_live_object(body_mesh) || body_mesh == layer.identity_mesh) return false;
  // Nothing moved and no repair was left half done, so there is nothing to do and the caller goes
  // on to its waiting stage.
  if (layer.body == body && layer.body_mesh == body_mesh &&
      layer.stage != u"layered-player-body-identity-head-repairing-in-place") {
    return false;
  }
  // Uses the layer's own mesh, head and generation, since the new look is not ready to supply
  // them. A generation of 0 is passed as 1.
  ensure_identity_head_component(owner, body, layer.identity_mesh, layer.head_index,
                                 layer.generation != 0 ? layer.generation : 1, class_cache, layer, retire, label);
  return true;
}

// Shows the identity's head mesh as a second component over the player's body, with the head
// region hidden on the body and the other sections hidden on the layer. A component that already
// shows the right mesh is rebound in place; otherwise the old one is cleared and a new one is
// made. True means that the layer is up and verified.
bool ensure_identity_head_component(UObject* owner, UObject* body, UObject* identity_mesh, std::uint8_t head,
                                    std::uint32_t generation, UObject*& class_cache, IdentityHeadLayer& layer,
                                    const std::function<bool(UObject*)>& retire, RC::StringViewType label) {
  const auto stage = [&](RC::StringViewType word) { set_identity_head_layer_stage(layer, label, word); };
  if (!is_live_object(owner) || !is_live_object(body)) {
    stage(u"owner-or-player-body-pending");
    return false;
  }
  UObject* component = nullptr;
  if (!layer_component(layer, component)) {
    stage(u"identity-head-lifetime-readback-pending");
    return false;
  }
  if (!named_head(head)) return take_native_head_path(owner, body, layer, retire, component, head, label);
  UObject* body_mesh = skeletal_mesh_of_component(body);
  // The layer needs two different meshes, one for the body and one for the head. With the same
  // mesh on both there is nothing to lay over.
  if (!is_live_object(body_mesh) || !is_live_object(identity_mesh) || body_mesh == identity_mesh) {
    stage(u"player-body-or-identity-mesh-pending");
    return false;
  }
  const double now = monotonic_now_ms();
  // Decides whether the component can be kept. A changed body or generation does not matter here,
  // since the rebind below handles both.
  const bool shows = layer.head_index == head && layer.identity_mesh == identity_mesh && component != nullptr &&
                     component_shows_mesh(component, owner, identity_mesh);
  const bool current = shows && layer.generation == generation && layer.body == body && layer.body_mesh == body_mesh;
  // Example: a layer verified at 1000 is next worked on at 1750. A call at 1500 with the same
  // arguments returns true without touching it; with a new body it returns false until the wait is
  // over.
  if (now < layer.next_attempt_ms) return current && same_text(layer.stage, kLayered);

  // The layer's steps after the component exists; false at the first failure.
  const auto layer_over_body = [&](UObject* c) {
    SectionSet head_sections;  // the layer's own non-head sections stay hidden for its lifetime
    return isolate_head_sections(c, head_sections) &&
           (hide_head_region_on_body(body, layer.hidden_body_sections), true) &&
           bind_and_reveal_layered_component(c, body, label) && verify_identity_head_layer(c, owner, body, identity_mesh);
  };
  if (shows) {
    const auto retry = [&](const char16_t* word) {
      layer.next_attempt_ms = now + kRestoreRetryMs;
      stage(word);
      return false;
    };
    // Hidden before anything moves, so a half-finished rebind is not seen.
    if (!hide_component(component)) return retry(u"identity-head-hide-pending");
    // The hidden sections and masked slots belong to the old body. They are given back there
    // first, because the same records are then used for the new one.
    if (layer.body != body && layer.body != nullptr) {
      if (is_live_object(layer.body)) {
        if (!restore_hidden_sections(layer.body, layer.hidden_body_sections)) {
          return retry(u"identity-owned-sections-restore-pending");
        }
        clear_masked_slot_materials(layer.body, layer.masked_slots);
      } else {
        // A destroyed body has nothing to show again, so only the records about it are dropped.
        // Kept, they could be applied to a component they do not describe.
        forget_hidden_sections_of_gone_component(layer.body, layer.hidden_body_sections);
        layer.masked_slots = 0;
      }
    } else if (layer.body_mesh != body_mesh) {
      // Same body but another mesh: the section records were made for the earlier mesh, so they
      // are undone before the head region is looked up again.
      if (!restore_hidden_sections(body, layer.hidden_body_sections)) {
        return retry(u"identity-owned-sections-restore-pending");
      }
      layer.masked_slots = 0;
    }
    // Stored before the steps that can fail, so that a later clear or repair undoes its work on
    // the body that was really touched.
    layer.identity_mesh = identity_mesh;
    layer.body = body;
    layer.body_mesh = body_mesh;
    layer.head_index = head;
    layer.generation = generation;
    if (hide_component(component) && call_attach_to_component(component, body, u"", true) &&
        layer_over_body(component)) {
      layer.next_attempt_ms = now + kVerifyMs;
      stage(kLayered);
      return true;
    }
    // Takes both halves back: the layer hidden and the body's own sections shown, so the body is
    // not left without a head.
    hide_component(component);
    restore_hidden_sections(body, layer.hidden_body_sections);
    log_identity_head_mask_diagnostic(component, body, head, generation, u"repair-transaction-failed");
    layer.next_attempt_ms = now + kRestoreRetryMs;
    // This stage lets repair_layered_identity_head try again although body and mesh are unchanged.
    stage(u"layered-player-body-identity-head-repairing-in-place");
    return false;
  }

  if (component != nullptr && component->GetOuterPrivate() == owner) {
    layer.next_attempt_ms = 0;
    stage(u"layered-player-body-identity-head-recreating");
  }
  if (now < layer.next_attempt_ms) return false;
  // The clear below sets the stage to cleared. Putting the earlier one back means that a build
  // failing the same way each time is logged once and not on every retry.
  const RC::StringType earlier = layer.stage;
  if (!clear_identity_head_layer(owner, body, layer, retire, true)) return false;
  layer.stage = earlier;
  // Set after the clear, which zeroes it. Every failure from here on thus waits 500 ms.
  layer.next_attempt_ms = now + kRebuildRetryMs;
  // Undoes a build once the layer has recorded its component. The diagnostic is written first,
  // while the component can still be looked at. If the clear fails, its pending stage and wait
  // stay, and the component is still on record for the next try.
  const auto abort = [&](const char16_t* reason) {
    log_identity_head_mask_diagnostic(layer.component, body, head, generation, reason);
    const RC::StringType before = layer.stage;
    if (clear_identity_head_layer(owner, body, layer, retire, true)) {
      layer.stage = before;
      layer.next_attempt_ms = now + kRebuildRetryMs;
      stage(reason);
    }
    return false;
  };
  // The cache is shared by the local and the remote layers, and the class is looked up again only
  // when the cached one is no longer live.
  if (!is_live_object(class_cache)) {
    class_cache = UObjectGlobals::FindObject<UClass>(nullptr, nullptr, u"/Script/Engine.SkeletalMeshComponent");
  }
  if (!is_live_object(class_cache)) {
    stage(u"component-class-missing");
    return false;
  }
  UObject* made = call_add_component_by_class(owner, class_cache, true, false);
  // The clear destroys only components whose outer is the owner, so one made elsewhere is not
  // taken on.
  if (!is_live_object(made) || made->GetOuterPrivate() != owner) {
    stage(u"component-create-failed");
    return false;
  }
  const WeakObjectHandle handle = to_weak_object_handle(made);
  // Without a handle later ticks could not tell whether the component still lives. The layer does
  // not know it yet, so it is destroyed here directly.
  if (handle == 0) {
    call_destroy_component(made);
    stage(u"component-handle-failed");
    return false;
  }
  // Recorded before the remaining steps, because abort finds the component through the layer.
  layer.component = made;
  layer.component_handle = handle;
  layer.identity_mesh = identity_mesh;
  layer.body = body;
  layer.body_mesh = body_mesh;
  layer.head_index = head;
  layer.generation = generation;
  make_component_visual_only(made, label);
  // Hidden first, so that attaching, setting the mesh and binding the pose are not visible. The
  // reveal comes at the end, in layer_over_body.
  if (!hide_component(made)) return abort(u"identity-head-hide-pending");
  if (!call_attach_to_component(made, body, u"", true)) return abort(u"identity-head-overlay-attach-failed");
  if (!call_set_skeletal_mesh_asset(made, identity_mesh)) return abort(u"identity-head-mesh-post-register-setup-failed");
  if (!call_set_leader_pose_component(made, body)) return abort(u"identity-head-leader-pose-bind-failed");
  // The body's head region may already be hidden at this point, so it is shown again before the
  // component is given up.
  if (!layer_over_body(made)) {
    hide_component(made);
    restore_hidden_sections(body, layer.hidden_body_sections);
    return abort(u"identity-head-publication-transaction-failed");
  }
  layer.next_attempt_ms = now + kVerifyMs;
  stage(kLayered);
  return true;
}

// Takes the layer down in a fixed order: customization retired, component hidden, body sections
// restored, component destroyed. The fields are reset only when every step has worked, so a failed
// clear can be repeated with the same records. With destroy false the component is only hidden and
// then forgotten.
bool clear_identity_head_layer(UObject* owner, UObject* body, IdentityHeadLayer& layer,
                               const std::function<bool(UObject*)>& retire, bool destroy) {
  const double now = monotonic_now_ms();
  // The wait applies only to the two stages this function sets on failure. A clear that fails at
  // 1000 is refused until 1150, while a layer in another stage is cleared whatever its next
  // attempt time.
  if ((layer.stage == u"identity-owned-sections-restore-pending" ||
       layer.stage == u"customization-head-retirement-pending") &&
      now < layer.next_attempt_ms) {
    return false;
  }
  const auto retirement_pending = [&] {
    layer.next_attempt_ms = now + kRestoreRetryMs;
    layer.stage = u"customization-head-retirement-pending";
    return false;
  };
  UObject* component = nullptr;
  const bool has_handle = layer.component_handle != 0;
  if (has_handle && check_weak_object_handle(layer.component_handle, component) == kHandleInvalid) {
    return retirement_pending();
  }
  if (component != layer.component) component = nullptr;
  // Customization must let go while the component still exists, since it may have materials to
  // restore there. It is called with null as well when no component is left. A missing callback
  // counts as a failure, so ownership cannot be skipped.
  if (!retire || !retire(component)) return retirement_pending();
  // The callback runs other code in between, so the earlier reading is not relied on and the
  // handle is checked again.
  if (has_handle && check_weak_object_handle(layer.component_handle, component) == kHandleInvalid) {
    return retirement_pending();
  }
  if (component != layer.component) component = nullptr;
  bool ok = component == nullptr || hide_component(component);
  // The body the layer was laid over holds the hidden sections. The one passed in may be newer and
  // is used only if none is recorded.
  UObject* target = layer.body != nullptr ? layer.body : body;
  if (target != nullptr && !is_live_object(target)) {
    // The call stands to the left of the && so that it runs even if hiding the component failed.
    ok = forget_hidden_sections_of_gone_component(target, layer.hidden_body_sections) && ok;
    layer.masked_slots = 0;
  } else if (target != nullptr) {
    ok = restore_hidden_sections(target, layer.hidden_body_sections) && ok;
    clear_masked_slot_materials(target, layer.masked_slots);
  }
  // Destroyed only after the body is whole again. After a failed restore the component stays on
  // record and the next attempt starts over.
  if (ok && destroy && component != nullptr && component->GetOuterPrivate() == owner) {
    ok = call_destroy_component(component);
  }
  if (!ok) {
    layer.next_attempt_ms = now + kRestoreRetryMs;
    layer.stage = u"identity-owned-sections-restore-pending";
    return false;
  }
  layer.component = nullptr;
  layer.component_handle = 0;
  layer.identity_mesh = nullptr;
  layer.body = nullptr;
  layer.body_mesh = nullptr;
  layer.masked_slots = 0;
  // 255 marks a layer without a head; 0 would not do, since it is the index of the default head.
  layer.head_index = 255;
  layer.generation = 0;
  // The next build may start at once, unless the caller sets a wait of its own.
  layer.next_attempt_ms = 0;
  layer.stage = u"cleared";
  return true;
}

// Picks one of four courses for the local player: the game's own head, a full layer from the
// finished identity, a kept layer while something is being prepared, or a waiting stage. It runs
// repeatedly, so each course must be cheap when nothing has changed.
void KvoNativeMod::update_local_identity_head_visual() {
  AActor* pawn = core.local_pawn;
  if (!is_live_object(pawn)) return;
  IdentityState& s = identity;
  IdentityHeadLayer& layer = s.local_identity_head_layer;
  UObject* body = find_pawn_body_component(pawn);
  const std::uint32_t player = net.playerId;
  const auto retire = [this, player](UObject* component) { return retire_customization_owner_by_key(player, component); };
  // Until an appearance has been received the player counts as having the default head.
  const std::uint8_t head = s.appearance_received ? s.head_index : 0;
  if (!named_head(head)) {
    // The default look is still being prepared, so an existing layer stays up and is not taken
    // down before its replacement is ready.
    if (s.identity_dirty || s.appearance_change_pending) {
      layer.stage = u"default-head-preparation-pending";
      return;
    }
    ensure_native_identity_head(pawn, body, head, layer, retire, u"local single-mesh identity");
    return;
  }
  UObject* component = nullptr;
  if (layer.component_handle != 0 && check_weak_object_handle(layer.component_handle, component) == kHandleInvalid) {
    layer.stage = u"identity-head-lifetime-readback-pending";
    return;
  }
  const IdentityVisualRecord& r = s.local_identity_record;
  const RC::StringType& status = r.texts[IdentityVisualRecord::kStatus];
  const std::uint8_t armor = items.armor.settled_index;
  UObject* shown = skeletal_mesh_of_component(body);
  // The record must be applied and built for exactly the body, head and armor wanted now, and the
  // body must show a mesh that is neither the identity's nor the prepared one. Otherwise the layer
  // could pair a new head with an old body.
  if (r.kind == 2 && (status == u"applied" || status == u"applied-prebaked") && s.identity_generation != 0 &&
      s.built_body_index == s.body_index && s.built_head_index == s.head_index && s.built_armor_index == armor &&
      is_live_object(r.identity_mesh) && is_live_object(shown) && shown != r.identity_mesh &&
      shown != s.prepared_identity_mesh) {
    ensure_identity_head_component(pawn, body, r.identity_mesh, head, s.identity_generation,
                                   identity.skeletal_mesh_component_class_cache, layer, retire,
                                   u"local player-body identity head overlay");
    return;
  }
  // Waiting for the body or the identity: keep a layer that still shows its mesh.
  const bool waiting_for_body = r.kind == 2 && (status == u"applied" || status == u"applied-prebaked");
  // A layer that still shows its mesh is kept through an armor change, so the named head does not
  // vanish in between.
  const bool keeps = component != nullptr && component == layer.component &&
                     component_shows_mesh(component, pawn, layer.identity_mesh);
  if (keeps) {
    if (is_live_object(shown) && shown != layer.identity_mesh) {
      // Uses the newest generation known: with the identity at 0 and the layer at 3 it is 3, and
      // with both at 0 it is 1.
      const std::uint32_t generation =
          s.identity_generation != 0 ? s.identity_generation : layer.generation != 0 ? layer.generation : 1;
      ensure_identity_head_component(pawn, body, layer.identity_mesh, layer.head_index, generation,
                                     identity.skeletal_mesh_component_class_cache, layer, retire,
                                     u"local player-body identity head overlay");
    } else {
      // Clears the wait so that the rebind can start on the first tick the body has its mesh.
      layer.next_attempt_ms = 0;
      const char16_t* waiting = waiting_for_body ? u"layered-player-body-identity-head-waiting-for-player-body"
                                                 : u"layered-player-body-identity-head-waiting-for-armor";
      if (layer.stage != waiting) {
        layer.stage = waiting;
        write_native_debug_log(u"local named identity overlay retained during armor transition");
      }
    }
    return;
  }
  if (repair_layered_identity_head(pawn, body, identity.skeletal_mesh_component_class_cache, layer, retire,
                                   waiting_for_body ? u"local pending body head rebind"
                                                    : u"local pending identity body rebind")) {
    return;
  }
  const char16_t* final_stage = waiting_for_body ? u"waiting-for-player-body-base" : u"waiting-for-mutable-identity";
  // Written on a change only, since this point is reached on each tick of the wait.
  if (layer.stage != final_stage) {
    layer.stage = final_stage;
    write_native_debug_log(waiting_for_body ? u"local named identity waiting for game-owned player body"
                                            : u"local single-mesh identity: waiting-for-mutable-identity");
  }
}

// Runs for the current player context. The quiet mark remembers that this head needed no layer,
// and it holds only while the head index is the same and the look is not dirty.
void KvoNativeMod::update_remote_identity_head_visual() {
  PlayerContext& c = current_player_context();
  const std::uint8_t head =
      c.identity.remotePlayerAppearanceKnown != 0 ? c.hit_displacement.remoteHeadCatalogIndex : std::uint8_t{0};
  // A default head found without a layer on an earlier tick, its look still not dirty: not even
  // the layer is read (the common case, every tick). Only a head not named is remembered so.
  if (c.identity.quietHeadLayer != 0 && c.identity.quietHeadIndex == head && c.appearance.dirty == 0) [[likely]] {
    return;
  }
  // Dropped before the full step, which sets it again only if the layer is still found to be
  // unneeded.
  c.identity.quietHeadLayer = 0;
  update_remote_identity_head_layer(c, head);
}

void KvoNativeMod::update_remote_identity_head_layer(PlayerContext& c, std::uint8_t head) {
  IdentityHeadLayer& layer = c.identity_head;
  const bool named = named_head(head);
  // A default head held while its look is dirty, and already marked so: the step would only write
  // the same stage again (the common case while a look is prepared, every tick).
  if (!named && c.appearance.dirty != 0 && same_text(layer.stage, kDefaultHeadPending)) return;
  // A default head already without a layer: nothing to look up, so not even the proxy's liveness.
  if (!named && c.appearance.dirty == 0 && same_text(layer.stage, kNativeHead) && layer.component_handle == 0 &&
      layer.head_index == head) {
    // The next ticks with this index stop at the check in update_remote_identity_head_visual.
    c.identity.quietHeadLayer = 1;
    c.identity.quietHeadIndex = head;
    return;
  }
  AActor* proxy = c.proxy.remoteProxy;
  if (!is_live_object(proxy)) return;
  // Held as for the local player: a layer that is up stays until the default look is ready.
  if (!named && c.appearance.dirty != 0) {
    layer.stage = kDefaultHeadPending;
    return;
  }
  UObject* body = find_character_mesh_component();
  const std::uint32_t player = c.identity.playerId;
  const auto retire = [this, player](UObject* component) { return retire_customization_owner_by_key(player, component); };
  const std::uint32_t generation = c.mutable_state.mutableGeneration;
  UObject*& class_cache = identity.skeletal_mesh_component_class_cache;
  if (named) {
    const std::uint8_t armor = c.appearance.remoteArmorCatalogIndex;
    // An armor index above 24 has no slot. The null pointer then fails the test below and the head
    // waits.
    const IdentityVisualRecord* slot = armor <= 24 ? &c.appearance_slots.slots[armor] : nullptr;
    // Slot, status and the three applied indexes must all agree with what is wanted now. While one
    // lags behind, the body on screen belongs to an earlier look and the layer is not bound to it.
    if (slot != nullptr && generation != 0 && slot->kind == 2 && slot->prebaked_overlay != 0 &&
        same_text(c.remote_identity.remoteMutableStatus, kApplied) && is_live_object(slot->identity_mesh) &&
        is_live_object(slot->result_mesh) &&
        c.appearance.appliedCatalogIndex == armor &&
        c.appearance.appliedBodyCatalogIndex == c.remote_identity.remoteBodyCatalogIndex &&
        c.appearance.appliedHeadCatalogIndex == head) {
      ensure_identity_head_component(proxy, body, slot->identity_mesh, head, generation, class_cache, layer, retire,
                                     u"remote player-body identity head overlay");
      return;
    }
    // The look is not ready, but a layer that is already up may still have to follow a changed
    // body.
    if (repair_layered_identity_head(proxy, body, class_cache, layer, retire, u"remote pending identity body rebind")) {
      return;
    }
    if (!same_text(layer.stage, kWaitingForArmorLayer)) {
      layer.stage = kWaitingForArmorLayer;
      write_native_debug_log(u"remote named identity waiting for armor layer");
    }
    return;
  }
  ensure_native_identity_head(proxy, body, head, layer, retire, u"remote single-mesh identity");
}

// Uses the same callback as the update, so the local player's customization is released before the
// component goes. A destroy value of 0 hides the component and forgets it without destroying it.
bool KvoNativeMod::clear_local_identity_head_visual(std::uint8_t destroy) {
  AActor* pawn = core.local_pawn;
  const std::uint32_t player = net.playerId;
  return clear_identity_head_layer(
      pawn, find_pawn_body_component(pawn), identity.local_identity_head_layer,
      [this, player](UObject* component) { return retire_customization_owner_by_key(player, component); },
      destroy != 0);
}

}  // namespace Brask
