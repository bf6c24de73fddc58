// The swap of a remote proxy's body to its delivered display mesh: one guarded
// publication, abandoned when the proxy, its body, the mesh or the player's
// sequences change underneath, and tried again 500 ms later.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "native/avatars/animation_helpers.h"
#include "native/core/breadcrumbs.h"
#include "native/core/kvo_native_mod.h"
#include "native/engine/feature_log.h"
#include "native/engine/path_join.h"
#include "native/engine/identity_catalog.h"
#include "native/engine/invoke_wrappers.h"
#include "native/engine/object_validity.h"
#include "native/engine/property_access.h"
#include "native/engine/shared_helpers.h"
#include "native/identity/customization.h"
#include "native/identity/identity_visuals.h"
#include "native/identity/local_identity_support.h"
#include "platform/win32/clock.h"

namespace Brask {

using namespace RC::Unreal;  // NOLINT: engine types throughout

namespace {

// Used three ways: the gap between two attempts, the hold on spell and ranged presentation before
// a swap, and the settling time after it.
constexpr double kAttemptMs = 500;

// What a publication was started for. Handles are kept beside the sequences so that another object
// at the same address is not taken for the one the swap began with.
struct SwapStart {
  WeakObjectHandle proxy, body, mesh;
  std::uint32_t player, armor_sequence, appearance_sequence, skin_sequence;
};

// Taken once the inputs are bound and before the old customization is retired. A handle may come
// out as 0 here; swap_still_valid refuses that.
SwapStart swap_start(const PlayerContext& c, UObject* body, UObject* mesh) {
  return {to_weak_object_handle(c.proxy.remoteProxy), to_weak_object_handle(body), to_weak_object_handle(mesh),
          c.identity.playerId, c.appearance.remoteSequence, c.remote_identity.lastBodyHeadSequence,
          c.remote_identity.lastSkinSequence};
}

// Asked again between the steps, since an engine call in between can destroy an object or bring in
// a newer look. The zero tests come first because two failed handle lookups would otherwise
// compare equal, 0 with 0. Liveness is tested before a handle is taken from a pointer. A skin
// sequence that moves from 7 to 8 midway is enough to give false.
bool swap_still_valid(const SwapStart& s, const PlayerContext& c, UObject* body, UObject* mesh) {
  return s.proxy != 0 && s.body != 0 && s.mesh != 0 && is_live_object(c.proxy.remoteProxy) &&
         to_weak_object_handle(c.proxy.remoteProxy) == s.proxy &&
         is_live_object(body) && to_weak_object_handle(body) == s.body && is_live_object(mesh) &&
         to_weak_object_handle(mesh) == s.mesh && c.identity.playerId == s.player &&
         c.appearance.remoteSequence == s.armor_sequence &&
         c.remote_identity.lastBodyHeadSequence == s.appearance_sequence &&
         c.remote_identity.lastSkinSequence == s.skin_sequence;
}

// Digits without the 0x, which the trace line writes itself. A 64-bit address needs 16 digits and
// the terminator, so 24 characters suffice; null prints as 0.
RC::StringType hex_digits(const void* p) {
  char buffer[24];
  std::snprintf(buffer, sizeof buffer, "%llx", static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(p)));
  return RC::StringType(buffer, buffer + std::strlen(buffer));
}

}  // namespace

// Prepares the customization record for the new mesh. True means the swap may go on, which
// includes having no registry or no record for the player. False leaves the look dirty, and the
// caller tries again on a later attempt.
bool KvoNativeMod::retire_remote_customization_for_mesh_swap(std::uint32_t player_id, UObject* body,
                                                             UObject* new_mesh) {
  if (!on_recorded_game_thread()) return false;
  PlayerContext& c = current_player_context();
  if (c.identity.playerId != player_id || !is_live_object(body) || !has_outer(body, c.proxy.remoteProxy)) return false;
  // A body without a mesh yet has nothing of the old look to retire: it counts as showing another mesh.
  UObject* current = skeletal_mesh_of_component(body);
  const ObjectIdentity body_id = make_object_identity(body);
  const ObjectIdentity new_id = make_object_identity(new_mesh);
  // A zero handle means the body or the new mesh cannot be identified; nothing in the record has
  // been touched by then.
  if (body_id.handle == 0 || new_id.handle == 0) return false;
  if (!identity.customization_registry) return true;
  CustomizationRegistry& registry = *identity.customization_registry;
  auto it = registry.records.find(player_id);
  if (it == registry.records.end()) return true;
  CustomizationRecord& r = it->second;
  // Both parts take the sequences of the look being published before anything is retired. If a
  // retirement below fails, the record is already marked pending and its body dirty, so the work
  // is not taken for finished.
  for (CustomizationOwnerPart* part : {&r.body_part, &r.head_part}) {
    part->armor_sequence = c.appearance.remoteSequence;
    part->appearance_sequence = c.remote_identity.lastBodyHeadSequence;
    part->skin_sequence = c.remote_identity.lastSkinSequence;
    part->armor_index = c.appearance.remoteArmorCatalogIndex;
  }
  r.publication_pending = 1;
  r.body_result = 0;
  r.body_schedule.dirty = 1;
  r.last_stage.clear();

  // A named head whose layer still shows its identity keeps its own materials through the swap.
  const IdentityHeadLayer& layer = c.identity_head;
  // An unknown appearance counts as head 0, which cannot be intact, so the head part is retired in
  // that case.
  const std::uint8_t head =
      c.identity.remotePlayerAppearanceKnown != 0 ? c.hit_displacement.remoteHeadCatalogIndex : std::uint8_t{0};
  UObject* layer_component = nullptr;
  // The handle has to resolve to the very component the layer points at, and that component must
  // still show the identity's mesh. Matching the index alone would keep materials on a head that
  // has been replaced.
  const bool head_intact = head >= 1 && head <= kIdentityCount && identity_has_body(head) &&
                           head == layer.head_index &&
                           check_weak_object_handle(layer.component_handle, layer_component) == kHandleLive &&
                           layer_component == layer.component &&
                           component_shows_mesh(layer_component, c.proxy.remoteProxy, layer.identity_mesh);
  // Resolves the recorded component and does not trust a stored pointer: a part whose component
  // has died or changed is not on this body.
  const auto part_on_body = [&](const CustomizationOwnerPart& part) {
    UObject* held = nullptr;
    return resolve_object_identity(part.component, held) == kHandleLive && held == body;
  };
  // The dirty mark is set only after the retirement succeeded; on failure the caller returns false
  // with the part still in the record.
  const auto retire_body = [&] {
    if (!CustomizationRegistry::retire_owner_part(registry, r.body_part, false)) return false;
    r.body_schedule.dirty = 1;
    return true;
  };
  const auto retire_head = [&] {
    if (head_intact) return true;
    if (!CustomizationRegistry::retire_owner_part(registry, r.head_part, false)) return false;
    r.head_schedule.dirty = 1;
    r.head_result = 0;
    return true;
  };
  // The old mesh is still showing. A body part on this component is left alone here and released
  // after the new mesh is set; one that sits on another component is retired now, as that later
  // release is given just this body.
  if (current != new_mesh) {
    if (!r.body_part.slots.empty() && !part_on_body(r.body_part) && !retire_body()) return false;
    return retire_head();
  }
  // The new mesh is already showing, as after an attempt that set it and then failed. Slots
  // recorded for a different asset are released first. The asset counts as the same when both its
  // full name and its owner handle agree; then the release is skipped and the part is simply
  // retired.
  if (!r.body_part.slots.empty() && part_on_body(r.body_part) &&
      !(r.body_part.asset.full_name == new_id.full_name &&
        same_customization_owner(r.body_part.asset.handle, new_id.handle)) &&
      !release_body_customization_for_mesh_swap(player_id, body, new_mesh)) {
    return false;
  }
  return retire_body() && retire_head();
}

// The locomotion bound to the old mesh is forgotten with the feed's state. The
// engine may keep the anim instance across the mesh change: one the feed was
// feeding goes back to it at once, so the proxy keeps its locomotion variables
// while the binding is made again.
void KvoNativeMod::drop_remote_locomotion_for_mesh_swap(UObject* body) {
  // The instance and the fed state are read first, because the calls below and the reset of the
  // feed gate wipe them. A fed_tick of UINT64_MAX means the feed has not fed an instance.
  PlayerContext& c = current_player_context();
  UObject* outgoing = c.anim_feed.boundAnimInstance;
  const bool fed = c.feed_gate.fed_tick != UINT64_MAX;
  stop_remote_layered_upper_body(false);
  unbind_remote_locomotion();
  c.feed_gate = RemoteAnimFeedState{};
  // Restored only if the body still owns that same instance after the mesh change. With a new
  // instance the binding stays empty, and a pointer to the old one would feed an object the body
  // no longer uses.
  if (fed && outgoing != nullptr && is_live_object(outgoing) &&
      get_owned_anim_instance(c.proxy.remoteProxy, body) == outgoing) {
    c.anim_feed.boundAnimInstance = outgoing;
    c.anim_feed.animationPassRequested = 1;
  }
}

// Each mark is consumed as it is handled, so repeated calls do nothing until a mark is set again.
// The deadline keeps the rebinding of spells and the ranged components on hold while the body is
// being replaced.
void KvoNativeMod::clear_remote_presentation_for_mesh_swap(std::uint8_t armor, double deadline) {
  PlayerContext& c = current_player_context();
  RemoteIdentityGroup& ri = c.remote_identity;
  RemoteItemsGroup& marks = c.remote_items;
  if (marks.spellMeshChange || ri.spellMeshChanged != 0) {
    // Destroyed, not forgotten: the world stays, so a forgotten rune would float
    // on beside the one the new mesh gets.
    clear_remote_rune_visual(true);
    clear_spell_presentation(true);
    marks.spellMeshChange = false;
    ri.spellMeshChanged = 0;
    // The armor index is stored with the hold, and the count rises once per clearing, not once per
    // update.
    ri.rebindHoldMs = deadline;
    ri.rebindArmorIndex = armor;
    ++ri.rebindCount;
    ri.rebindStage = u"cleared-before-mutable-swap";
    ri.spellMeshStatus = u"cleared-before-mutable-swap";
  }
  // Ranged components are hidden where the rune is destroyed; their hold runs separately from the
  // spell hold.
  if (marks.rangedMeshChange || ri.rangedMeshChanged != 0) {
    hide_remote_ranged_components_for_mesh_swap();
    marks.rangedMeshChange = false;
    ri.rangedMeshChanged = 0;
    ri.rangedHoldUntilMs = deadline;
    ++ri.rangedHoldWord;
    ri.rangedHoldStage = u"hidden-before-mutable-swap";
    ri.rangedMeshStatus = u"hidden-before-mutable-swap";
  }
}

void KvoNativeMod::update_remote_appearance_visual() {
  // The look's flags first: neither they nor the thread check change anything.
  const PlayerContext& look = current_player_context();
  // Cheap exit for the usual update. The dirty flag is cleared only by a completed publication, so
  // an abandoned one comes through here again.
  if (look.appearance.remoteKnown == 0 || look.appearance.dirty == 0) [[likely]] return;
  update_remote_appearance_swap();
}

// One attempt runs in order: check the preloaded mesh, bind or verify the generator, retire the
// old customization, set the mesh, release what was left on the body, then record the look as
// applied. An early return leaves the dirty flag set. Steps that completed before it are not
// undone, so the next attempt has to cope with a half-finished swap.
void KvoNativeMod::update_remote_appearance_swap() {
  if (!on_recorded_game_thread()) return;
  PlayerContext& c = current_player_context();
  RemoteIdentityGroup& ri = c.remote_identity;
  if (!is_live_object(c.proxy.remoteProxy)) return;
  record_breadcrumb("remote-appearance-visual", 0, 0, c.identity.playerId);
  // Writes the closing breadcrumb from its destructor, so the many early returns below cannot
  // leave one open.
  struct Returned {
    ~Returned() { record_breadcrumb_returned(); }
  } returned;
  const double now = monotonic_now_ms();
  const std::uint8_t armor = c.appearance.remoteArmorCatalogIndex;
  // Comes before the time check on purpose: runes and ranged components are cleared at the first
  // update, even when the next attempt is not yet due.
  clear_remote_presentation_for_mesh_swap(armor, now + kAttemptMs);
  if (now < ri.nextAppearanceAttemptMs) return;
  // Set before the work, so a failed attempt waits as well. An attempt at 1000 ms makes an update
  // at 1200 return and one at 1500 try again.
  ri.nextAppearanceAttemptMs = now + kAttemptMs;
  ++ri.appearanceAttempts;
  // Failures are counted; waiting only changes the status text, for conditions expected to pass by
  // themselves.
  const auto failed = [&](const char16_t* word) {
    ri.remoteMutableStatus = word;
    ++ri.failureCount;
  };
  const auto waiting = [&](const char16_t* word) { ri.remoteMutableStatus = word; };
  UObject* body = find_character_mesh_component();
  if (body == nullptr) return failed(u"character-mesh-pending");
  const bool appearance = c.identity.remotePlayerAppearanceKnown != 0;
  const std::uint8_t body_index = appearance ? ri.remoteBodyCatalogIndex : std::uint8_t{0};
  const std::uint8_t head_index = appearance ? c.hit_displacement.remoteHeadCatalogIndex : std::uint8_t{0};
  // One byte each for armor, body and head. Armor 3, body 2 and head 1 give 3 + 512 + 65536 =
  // 66051. A mesh loaded for an earlier look has another key and is not put on.
  const std::uint64_t key = static_cast<std::uint64_t>(armor) | (static_cast<std::uint64_t>(body_index) << 8) |
                            (static_cast<std::uint64_t>(head_index) << 16);
  UObject* mesh = ri.displayMesh;
  // The bound on armor also protects the slot lookup that follows, which uses it as an index.
  if (armor > 24 || ri.displayMeshKey != key || !is_live_object(mesh)) return waiting(u"awaiting-preloaded-asset");

  IdentityVisualRecord& r = c.appearance_slots.slots[armor];
  const std::uint8_t skin = ri.skinKnown != 0 ? ri.skinIndex : std::uint8_t{0};
  const std::uint8_t prebaked = prebaked_body_index_for_appearance(appearance, body_index, head_index, ri.skinKnown != 0, skin);
  const RC::StringType face = prebaked == 0 ? RC::StringType(u"NH") : RC::StringType(prebaked_body_name_for_index(prebaked));
  UObject* fallback = identity.default_character_definition;
  if (!is_live_object(r.generator) || !is_live_object(r.instance) || !is_live_object(r.visual_definition) ||
      !is_live_object(fallback) || face.empty()) {
    return failed(u"identity-rebind-inputs-pending");
  }
  UObject* source = character_definition_for_body(prebaked, ri.skinKnown != 0, skin, fallback);
  if (!is_live_object(source)) return failed(u"identity-rebind-source-pending");
  // A prebaked overlay is only checked: its objects must be live and its recorded face must be the
  // wanted one. The generator is not written on this branch.
  if (r.prebaked_overlay != 0) {
    if (!is_live_object(r.character_definition) || !is_live_object(r.identity_visual_definition) ||
        !is_live_object(r.gto_asset) || !is_live_object(r.identity_mesh) || r.texts[6] != face) {
      return failed(u"identity-rebind-failed");
    }
  } else {
    // Only faces 1 to 74 carry their own assets. For the others, NH included, the asset binding is
    // neither written nor compared.
    const bool named = prebaked >= 1 && prebaked <= 74;
    IdentityAssetSet expected;
    expected.customizable_object = r.expected_customizable_object;
    expected.gto_object = r.gto_asset;
    expected.baked_mesh = r.identity_mesh;
    expected.customizable_object_path = r.texts[3];
    expected.gto_path = r.texts[4];
    expected.baked_mesh_path = r.texts[5];
    const auto asset_binding_holds = [&] {
      return character_visual_binding_matches(r.generator, r.instance, source, r.visual_definition, face, expected);
    };
    // Reads the generator back first, so one that already holds the right binding is not written
    // again.
    const bool bound = read_object_property(r.generator, u"m_CustomizableObjectInstance") == r.instance &&
                       read_object_property(r.generator, u"m_charDef") == source &&
                       read_object_property(r.generator, u"m_currentVisualsDefinition") == r.visual_definition &&
                       read_string_property(r.generator, u"m_faceName") == face && (!named || asset_binding_holds());
    // Assets go in before the character visuals, and a named face is then compared once more, so a
    // write that did not take effect ends the attempt here.
    if (!bound && ((named && !bind_identity_assets(r.generator, expected)) ||
                   !bind_character_visuals(r.generator, r.instance, source, r.visual_definition, face, named) ||
                   (named && !asset_binding_holds()))) {
      return failed(u"identity-rebind-failed");
    }
  }
  // The wanted face and the one the generator really reports are kept side by side; the second is
  // empty if the property cannot be read.
  r.texts[6] = face;
  r.texts[7] = read_string_property(r.generator, u"m_faceName").value_or(u"");
  // Asked a second time because the binding calls lie between this and the first check.
  if (!is_live_object(mesh)) return failed(u"identity-display-mesh-pending");

  const SwapStart start = swap_start(c, body, mesh);
  const std::uint32_t player = c.identity.playerId;
  if (!swap_still_valid(start, c, body, mesh) || !retire_remote_customization_for_mesh_swap(player, body, mesh)) {
    return failed(u"customization-restore-pending");
  }
  // A head without a body of its own must not keep showing the previous identity's head layer.
  // Until that layer is gone the new body is held back.
  if (!identity_has_body(head_index) && !clear_remote_identity_head_visual(1)) {
    return waiting(u"default-head-retirement-pending");
  }
  // Looked up afresh after the retirements. If a different component comes back, its handle no
  // longer equals the one in the snapshot and the attempt ends.
  body = find_character_mesh_component();
  if (body == nullptr) return waiting(u"character-mesh-pending");
  const auto valid = [&] { return swap_still_valid(start, c, body, mesh); };
  if (!valid()) return failed(u"publication-generation-changed");
  // False when an earlier attempt set the mesh but failed to commit; the overrides, the mesh and
  // the locomotion are then left alone and only the release is repeated.
  if (skeletal_mesh_of_component(body) != mesh) {
    OverrideClearResult cleared;
    // Overrides belong to the component by slot, so those of the old mesh would otherwise show on
    // the new one. They go before the mesh is set, and a failure here leaves the old mesh in
    // place.
    if (!clear_component_override_materials(body, cleared)) {
      ++ri.overrideClearFailures;
      return failed(u"clear-material-overrides-failed");
    }
    c.appearance.materialOverrideArrayFound = cleared.array_found;
    c.appearance.materialOverridesBeforeClear = cleared.slot_count;
    c.appearance.materialOverridesCleared = cleared.cleared;
    if (!valid()) return failed(u"publication-generation-changed");
    bool set = invoke_object_arg_logged(body, u"SetSkeletalMeshAsset", mesh, u"remote identity display mesh");
    // Fallback when the setter call fails: the property is written directly, SkinnedAsset first,
    // and the loop stops at the first write that succeeds.
    for (const char16_t* property : {u"SkinnedAsset", u"SkeletalMesh"}) {
      if (set) break;
      if (!valid()) return failed(u"publication-generation-changed");
      set = write_object_property(body, property, mesh);
    }
    if (!set) return failed(u"set-skeletal-mesh-failed");
    // The presentation on the old mesh settles on the new one.
    const double settle = monotonic_now_ms() + kAttemptMs;
    // Replaces the deadline given at the start of the update; the time is counted from the moment
    // the mesh was set.
    ri.rebindHoldMs = settle;
    ri.rebindStage = u"new-mesh-stabilizing";
    ri.rangedHoldUntilMs = settle;
    ri.rangedHoldStage = u"new-mesh-stabilizing";
    RemoteAnimationState& a = c.animation;
    // Written before the locomotion is dropped and the applied index updated, because it reports
    // the outgoing instance and the outgoing armor.
    append_feature_log_line(path_join(core.options.runtime_directory, u"remote-visual-trace.log"),
                            u"tickMs=" + decimal(Platform::clock_source().tick_count_ms()) +
                                u" event=locomotion-mesh-dropped player=" + decimal(player) +
                                u" reason=armor-mesh-swap outgoingSequenceMesh=0x" + hex_digits(a.sequence_mesh) +
                                u" outgoingAnimInstance=0x" + hex_digits(c.anim_feed.boundAnimInstance) +
                                u" armorIndex=" + decimal(armor) + u" appliedIndex=" + decimal(ri.appliedArmorIndex));
    // Has to follow the mesh change, since it compares the instance the body owns now with the one
    // that was bound before.
    drop_remote_locomotion_for_mesh_swap(body);
  }
  if (!valid()) return failed(u"publication-generation-changed");
  // The body part still recorded on this component is released only now that the new mesh is on.
  // If that fails, the look stays dirty and the next attempt finds the mesh already showing.
  if (!release_body_customization_for_mesh_swap(player, body, mesh)) return failed(u"publication-commit-pending");
  if (!valid()) return failed(u"publication-generation-changed");
  // Reached only after the last validity check. The applied values and the cleared dirty flag are
  // written together, so the look does not count as applied while a step is still open.
  ri.appliedArmorIndex = armor;
  ri.appliedSkinIndex = skin;
  c.appearance.appliedCatalogIndex = armor;
  c.appearance.appliedBodyCatalogIndex = body_index;
  c.appearance.appliedHeadCatalogIndex = head_index;
  c.appearance.dirty = 0;
  ri.appearanceApplied = 1;
  ri.appearanceBusy = 0;
  ri.rangedBusy = 0;
  ri.appliedRevision = ri.requestedRevision;
  ri.meshRevision = ri.appliedRevision;
  ri.remoteMutableStatus = u"applied";
  write_identity_visual_trace(u"remote", u"applied", r.generator, r.instance, r.visual_definition, mesh);
}

}  // namespace Brask
