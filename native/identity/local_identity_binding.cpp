// The identity the server gives the local player: an in-place re-parameterisation
// of the player's own customizable object, or a prebaked overlay whose game-owned
// body this step keeps on CharacterMesh0.
#include "native/core/kvo_native_mod.h"
#include "native/engine/debug_log.h"
#include "native/engine/engine_calls.h"
#include "native/engine/identity_catalog.h"
#include "native/engine/invoke_wrappers.h"
#include "native/engine/item_catalog.h"
#include "native/engine/lookups.h"
#include "native/engine/object_validity.h"
#include "native/engine/property_access.h"
#include "native/engine/shared_helpers.h"
#include "native/identity/identity_visuals.h"
#include "native/identity/local_identity_support.h"

namespace Brask {

using namespace RC::Unreal;  // NOLINT: engine types throughout

namespace {

// Least time between two build attempts, counted from the start of an attempt whether or not it
// succeeds.
constexpr double kRebuildMs = 250;

// Looks at two places because they are cleared at different times. A new skin resets the record
// but leaves prepared_identity_mesh, so the old overlay's mesh is still recognised and not
// captured as a game body. Null is not an identity mesh.
bool is_identity_mesh(const IdentityState& s, UObject* mesh) {
  return mesh != nullptr && (mesh == s.local_identity_record.identity_mesh || mesh == s.prepared_identity_mesh);
}

// Puts the game-owned body back on the component; true when it reads back.
bool restore_game_owned_body(IdentityState& s, UObject* component, bool log) {
  // The captured body comes first, since it was seen with the armor in use. The unarmored one
  // stands in when the capture is dead or turns out to be an identity mesh.
  UObject* body = is_live_object(s.captured_game_body) && !is_identity_mesh(s, s.captured_game_body)
                      ? s.captured_game_body
                      : s.unarmored_game_body;
  if (!is_live_object(body) || is_identity_mesh(s, body)) return false;
  // Tries the engine's setter, then the two property names in turn. What these calls return only
  // picks the next attempt; success is judged by reading the mesh back.
  if (!call_set_skeletal_mesh_asset(component, body) && !write_object_property(component, u"SkinnedAsset", body)) {
    write_object_property(component, u"SkeletalMesh", body);
  }
  const bool restored = skeletal_mesh_of_component(component) == body;
  if (restored && log) {
    write_native_debug_log(u"local identity restored game-owned body mesh: " + object_path_text(body));
  }
  return restored;
}

}  // namespace

void KvoNativeMod::set_local_identity_stage(RC::StringViewType stage) {
  IdentityState& s = identity;
  s.identity_stage = RC::StringType(stage);
  // A stage repeated on later attempts is logged once. Clearing logged_identity_stage makes the
  // next stage set here log again, while code that assigns identity_stage directly bypasses this
  // line.
  if (stage.empty() || s.logged_identity_stage == stage) return;
  s.logged_identity_stage = RC::StringType(stage);
  write_native_debug_log(u"local Mutable identity stage=" + RC::StringType(stage) + u" skin=" + decimal(s.skin_index) +
                         u" body=" + decimal(s.body_index) + u" head=" + decimal(s.head_index) + u" armor=" +
                         decimal(items.armor.settled_index) + u" sequence=" + decimal(s.appearance_sequence));
}

bool KvoNativeMod::retire_local_customization_ownership(std::uint32_t player_id) {
  // True means nothing is left to retire, which includes having no registry or no record. False
  // means the caller must stop and try again later, either because this isn't the game thread or
  // because a part couldn't be retired.
  if (!identity.customization_registry) return true;
  if (!on_recorded_game_thread()) return false;
  CustomizationRegistry& registry = *identity.customization_registry;
  auto it = registry.records.find(player_id);
  if (it == registry.records.end()) return true;
  CustomizationRecord& r = it->second;
  r.publication_pending = 1;
  // The epoch rises once per new pair of sequences, not once per call. If appearance 3 was noted
  // and 4 has arrived, this call raises it; a retry with 4 already noted leaves it alone.
  if (player_id == net.playerId &&
      (r.noted_appearance_sequence != identity.appearance_sequence || r.noted_skin_sequence != identity.skin_sequence)) {
    r.noted_appearance_sequence = identity.appearance_sequence;
    r.noted_skin_sequence = identity.skin_sequence;
    ++r.publication_epoch;
    restart_publication_revision(r, r.publication_epoch);
  }
  // Both results are stored before they are combined, so the head is retired even when the body
  // fails. The marks below are set in either case.
  const bool body = CustomizationRegistry::retire_owner_part(registry, r.body_part, false);
  const bool head = CustomizationRegistry::retire_owner_part(registry, r.head_part, false);
  r.body_schedule.dirty = 1;
  r.head_schedule.dirty = 1;
  r.body_result = 0;
  r.head_result = 0;
  r.last_stage.clear();
  return body && head;
}

// Retires only the head part of the local record (the prebaked road).
bool KvoNativeMod::retire_local_head_customization() {
  if (!identity.customization_registry) return true;
  if (!on_recorded_game_thread()) return false;
  CustomizationRegistry& registry = *identity.customization_registry;
  auto it = registry.records.find(net.playerId);
  if (it == registry.records.end()) return true;
  CustomizationRecord& r = it->second;
  // The body part and publication_pending stay as they are, because with an overlay the pawn goes
  // on wearing the game's own body.
  const bool head = CustomizationRegistry::retire_owner_part(registry, r.head_part, false);
  r.head_schedule.dirty = 1;
  r.head_result = 0;
  r.last_stage.clear();
  return head;
}

// Runs from the binding step while nothing is dirty. It either adopts the body mesh the game now
// shows, for example after an armor change, or puts the captured one back when the component shows
// no live mesh or an identity mesh.
void KvoNativeMod::maintain_local_prebaked_overlay(AActor* pawn) {
  IdentityState& s = identity;
  const IdentityVisualRecord& r = s.local_identity_record;
  // Also drops the rebuild spacing, so the next binding call rebuilds at once instead of waiting
  // out the 250 ms.
  const auto broken = [&](const char16_t* stage) {
    s.identity_dirty = true;
    s.next_identity_rebuild_ms = 0;
    set_local_identity_stage(stage);
  };
  // Checks what prepare_local_prebaked_overlay filled in. The record holds plain pointers, so an
  // object may have died since; slot 6 is the face name.
  if (r.kind != 2 || r.texts[IdentityVisualRecord::kStatus] != u"applied-prebaked" ||
      !is_live_object(r.visual_definition) || !is_live_object(r.character_definition) ||
      !is_live_object(r.gto_asset) || !is_live_object(r.identity_mesh) || !is_live_object(r.result_mesh) ||
      r.texts[6].empty()) {
    return broken(u"identity-prebaked-state-invalid");
  }
  UObject* component = find_pawn_body_component(pawn);
  if (!is_live_object(component)) return broken(u"identity-player-body-pending");
  const std::uint8_t armor = items.armor.settled_index;
  UObject* mesh = skeletal_mesh_of_component(component);
  if (is_live_object(mesh) && !is_identity_mesh(s, mesh)) {
    // Keeps the engine's garbage collection from freeing the mesh once the component drops it, as
    // it may have to be restored later.
    pin_object_to_root(mesh);
    // The armor index counts as well as the mesh: the same mesh under another armor is captured
    // anew. The raised generation then differs from the head layer's 0, and the layer's wait is
    // dropped.
    if (!(mesh == s.captured_game_body && s.captured_body_armor_index == armor)) {
      // Taken just with armor 0, and kept as long as it lives, as the fallback for
      // restore_game_owned_body.
      if (armor == 0 && !is_live_object(s.unarmored_game_body)) s.unarmored_game_body = mesh;
      s.captured_game_body = mesh;
      s.captured_body_armor_index = armor;
      s.captured_body_path = object_path_text(mesh);
      ++s.identity_generation;
      s.local_identity_head_layer.generation = 0;
      s.local_identity_head_layer.next_attempt_ms = 0;
      write_native_debug_log(u"local identity captured game-owned body mesh: " + s.captured_body_path);
    }
  } else {
    restore_game_owned_body(s, component, true);
  }
  // Read again, since the restore above may have failed.
  UObject* shown = skeletal_mesh_of_component(component);
  if (is_live_object(shown) && !is_identity_mesh(s, shown)) {
    s.identity_stage = u"identity-overlay-maintained";
    return;
  }
  broken(u"identity-player-body-repair-failed");
}

// Marks the identity dirty when the built indexes no longer match, then makes at most one build
// attempt per 250 ms. An attempt retires the old customization, gathers its inputs, and goes to
// the prebaked overlay or re-parameterises the player's own instance. Leaving at a pending or
// failed stage keeps identity_dirty set, so the next due call starts over from the top.
void KvoNativeMod::maintain_local_identity_binding() {
  IdentityState& s = identity;
  AActor* pawn = core.local_pawn;
  const std::uint8_t armor = items.armor.settled_index;
  const bool active = s.skin_received || s.appearance_received;
  // Index 0 is the default look. A player with just skin 0 is active but not wanted: the packet
  // itself still triggers a build, while a later armor change doesn't.
  const bool wanted =
      (s.skin_received && s.skin_index != 0) || (s.appearance_received && (s.body_index != 0 || s.head_index != 0));
  if (s.appearance_received && (s.built_body_index != s.body_index || s.built_head_index != s.head_index)) {
    s.identity_dirty = true;
  }
  if (wanted && s.built_armor_index != armor) s.identity_dirty = true;
  if (!active || !is_live_object(pawn)) return;
  const double now = monotonic_now_ms();
  if (!s.identity_dirty) {
    if (s.local_identity_record.prebaked_overlay != 0) maintain_local_prebaked_overlay(pawn);
    return;
  }
  if (now < s.next_identity_rebuild_ms) return;
  // Set before the work, so an attempt that stops halfway is spaced like a complete one. Starting
  // at 1000 ms, the next may run at 1250.
  s.next_identity_rebuild_ms = now + kRebuildMs;
  const std::uint8_t prebaked = prebaked_body_index_for_appearance(s.appearance_received, s.body_index, s.head_index,
                                                                   s.skin_received, s.skin_index);
  // 1 to 74 select a ready-made body mesh; 0 and anything above 74 take the in-place route.
  const bool overlay = prebaked >= 1 && prebaked <= 74;

  // The overlay gives up just the head, whereas the in-place route is about to change the whole
  // instance and so must first retire both parts.
  if (!(overlay ? retire_local_head_customization() : retire_local_customization_ownership(net.playerId))) {
    return set_local_identity_stage(u"customization-restore-pending");
  }
  if (!overlay && !clear_local_identity_head_visual(1)) return set_local_identity_stage(u"default-head-retirement-pending");

  UObject* visuals = find_character_visuals_component(pawn);
  if (!is_live_object(visuals)) return set_local_identity_stage(u"visuals-pending");
  UObject* instance = read_object_property(visuals, u"m_CustomizableObjectInstance");
  UObject* char_def = read_object_property(visuals, u"m_charDef");
  UObject* current_visuals = read_object_property(visuals, u"m_currentVisualsDefinition");
  // The overlay doesn't touch the customizable object instance, so it can go on without one.
  if (!is_live_object(char_def) || !is_live_object(current_visuals) || (!overlay && !is_live_object(instance))) {
    return set_local_identity_stage(u"mutable-inputs-pending");
  }
  // The pawn's definitions are taken as the defaults only while the built skin is 0 or 255, so
  // those seen under another applied skin don't replace them. Once live, the default is kept.
  if (!is_live_object(s.default_character_definition) && (s.built_skin_index == 0 || s.built_skin_index == 255)) {
    s.default_character_definition = char_def;
    UObject* own = character_visuals_definition_of(char_def);
    s.default_visual_definition = is_live_object(own) ? own : current_visuals;
  }
  const RC::StringViewType face = prebaked_body_name_for_index(prebaked);
  if (face.empty()) {
    s.identity_dirty = false;
    return set_local_identity_stage(u"face-catalog-index-invalid");
  }
  if (!is_live_object(s.default_character_definition)) return set_local_identity_stage(u"default-character-definition-pending");
  UObject* source =
      character_definition_for_body(prebaked, s.skin_received, s.skin_index, s.default_character_definition);
  if (!is_live_object(source)) return set_local_identity_stage(u"identity-source-definition-pending");
  UObject* base = is_live_object(s.default_visual_definition)
                      ? s.default_visual_definition
                      : character_visuals_definition_of(s.default_character_definition);
  if (!is_live_object(base)) return set_local_identity_stage(u"default-visual-definition-pending");
  UObject* visual_definition = base;
  // The armor index starts at 1 and the catalog at 0: armor 1 reads entry 0 and armor 24 reads
  // entry 23. Armor 0, or an index above 24, keeps the base definition.
  if (armor >= 1 && armor <= 24) {
    visual_definition = armor_visual_definition_for_class(armor_catalog()[armor - 1].class_name);
    if (!is_live_object(visual_definition)) return set_local_identity_stage(u"equipped-armor-visual-pending");
  }
  if (overlay) return prepare_local_prebaked_overlay(pawn, visuals, source, visual_definition, face);

  // Forgets what an earlier overlay left behind. Otherwise its mesh would still count as an
  // identity mesh, and a later overlay could reuse a composed definition from before this build.
  // The 255 in composed_body_index matches no accepted body.
  s.composed_visual_definition = nullptr;
  s.composed_base_definition = nullptr;
  s.composed_identity_visual_definition = nullptr;
  s.prepared_gto_asset = nullptr;
  s.prepared_identity_mesh = nullptr;
  reset_customization_visual_record(s.local_identity_record);
  s.customizable_component_cache = nullptr;
  s.composed_armor_index = 255;
  s.composed_body_index = 255;

  ++s.identity_attempts;
  // The binding runs only after the instance was initialised. If either fails, the slot and head
  // steps are skipped and the failure is reported with the update's, further down.
  const bool bound = call_static_customizable_object_init(visuals, pawn, instance, source, visual_definition) &&
                     bind_character_visuals(visuals, instance, s.default_character_definition, visual_definition,
                                            face, false);
  bool slots_match = true;
  if (bound) {
    // A slot for which the definition names no option is skipped and keeps its present value. The
    // others are set and read back, and one mismatch doesn't stop the rest from being set.
    for (const char16_t* slot : kArmorSlotNames) {
      const std::optional<RC::StringType> option = read_string_property(visual_definition, slot);
      if (!option || option->empty()) continue;
      const bool set = set_customizable_int_parameter_option(instance, slot, *option);
      slots_match = slots_match && set && get_customizable_int_parameter_option(instance, slot) == *option;
    }
  }
  RC::StringType head_option;
  // Stays true when the binding failed, so that failure isn't reported as a head problem, and when
  // no appearance has arrived to take a head from.
  const bool head_ok = !bound || !s.appearance_received ||
                       apply_identity_definition(visuals, instance, s.head_index, head_option);
  const auto failed = [&](const char16_t* stage) {
    ++s.identity_failures;
    set_local_identity_stage(stage);
  };
  // Slots and head are checked before the update starts, so no mesh is generated from parameters
  // that didn't take.
  if (!slots_match) return failed(u"identity-armor-slot-readback-failed");
  if (!head_ok) return failed(u"identity-head-readback-failed");
  if (!bound || !invoke_with_two_bools(instance, u"UpdateSkeletalMeshAsync", u"bIgnoreCloseDist", true,
                                       u"bForceHighPriority", true)) {
    return failed(u"identity-async-update-failed");
  }
  // The update is under way from here, so the publication has to wait for this instance's mesh
  // even if the readback below fails.
  note_local_published_instance(instance);
  // A face name that can't be read is an empty optional, which compares unequal and so fails as
  // well.
  if (read_object_property(visuals, u"m_charDef") != s.default_character_definition ||
      read_object_property(visuals, u"m_currentVisualsDefinition") != visual_definition ||
      read_string_property(visuals, u"m_faceName") != RC::StringType(face)) {
    return failed(u"identity-definition-readback-failed");
  }
  s.built_skin_index = s.skin_index;
  s.built_armor_index = armor;
  // Without an appearance the built body and head stay unset, and the check at the top of the
  // method doesn't compare them either.
  if (s.appearance_received) {
    s.built_body_index = s.body_index;
    s.built_head_index = s.head_index;
    s.identity_status = u"mutable-identity-applied";
  }
  s.identity_dirty = false;
  s.identity_stage = u"applied";
  write_native_debug_log(u"local authoritative skin applied catalog=" + decimal(s.skin_index) + u" body=" +
                         decimal(s.body_index) + u" head=" + decimal(s.head_index) + u" headOption=" + head_option +
                         u" face=" + RC::StringType(face) + u" source=" + object_path_text(source) + u" armor=" +
                         decimal(armor) + u" attempts=" + decimal(s.identity_attempts));
}

void KvoNativeMod::note_local_published_instance(UObject* instance) {
  // Off the game thread, or without a record for the local player, nothing is noted and the caller
  // isn't told.
  if (!identity.customization_registry || !on_recorded_game_thread()) return;
  auto it = identity.customization_registry->records.find(net.playerId);
  if (it == identity.customization_registry->records.end()) return;
  CustomizationRecord& r = it->second;
  r.publication_pending = 1;
  r.instance_publication_pending = 1;
  r.published_instance = make_object_identity(instance);
  // With the noted sequences brought up to date, a later retirement for the same packets finds no
  // difference and doesn't raise the epoch again.
  r.noted_appearance_sequence = r.appearance_sequence = identity.appearance_sequence;
  r.noted_skin_sequence = r.skin_sequence = identity.skin_sequence;
  ++r.publication_epoch;
  restart_publication_revision(r, r.publication_epoch);
}

// Records the ready-made identity mesh without putting it on the pawn's component, which must keep
// showing a body the game owns. State is committed in stages: a composed definition survives a
// later failure and is reused by the retry, while the visual record is written after the last
// check has passed.
void KvoNativeMod::prepare_local_prebaked_overlay(AActor* pawn, UObject* visuals, UObject* source,
                                                  UObject* visual_definition, RC::StringViewType face) {
  IdentityState& s = identity;
  const std::uint8_t armor = items.armor.settled_index;
  UObject* identity_visuals = character_visuals_definition_of(source);
  if (!is_live_object(identity_visuals)) return set_local_identity_stage(u"identity-visual-definition-pending");
  // Reuses the composed definition while its base, identity definition, armor and body are all
  // unchanged. Going from armor 3 to 4 with the same body composes a new one.
  if (!(is_live_object(s.composed_visual_definition) && s.composed_base_definition == visual_definition &&
        s.composed_identity_visual_definition == identity_visuals && s.composed_armor_index == armor &&
        s.composed_body_index == s.body_index)) {
    const ComposedVisualDefinition composed =
        compose_identity_visual_definition(visuals, visual_definition, identity_visuals);
    // An object alone isn't enough: both the identity fields and the armor slots must have been
    // verified, or nothing is cached and the next attempt composes again.
    if (!is_live_object(composed.object) || composed.identity_verified == 0 || composed.slots_verified == 0) {
      ++s.identity_failures;
      return set_local_identity_stage(u"coherent-identity-definition-rejected");
    }
    s.composed_visual_definition = composed.object;
    s.composed_base_definition = visual_definition;
    s.composed_identity_visual_definition = identity_visuals;
    s.composed_armor_index = armor;
    s.composed_body_index = s.body_index;
    write_native_debug_log(u"local coherent identity definition built identity=" + decimal(s.body_index) +
                           u" armor=" + decimal(armor) + u" metadata=" + decimal(composed.identity_fields_copied) +
                           u" armorSlots=" + decimal(composed.slot_fields_copied));
  }
  const IdentityAssetSet assets = resolve_identity_prebaked_assets(identity_visuals, face);
  if (!is_live_object(assets.gto_object) || !is_live_object(assets.baked_mesh) ||
      !is_safe_game_asset_path(assets.gto_path) || !is_safe_game_asset_path(assets.baked_mesh_path)) {
    ++s.identity_failures;
    return set_local_identity_stage(assets.status);
  }
  UObject* mesh_identity = assets.baked_mesh;
  UObject* component = find_pawn_body_component(pawn);
  if (!is_live_object(component)) return set_local_identity_stage(u"identity-character-mesh-pending");
  // Includes the mesh just resolved, which isn't in prepared_identity_mesh yet and would otherwise
  // pass for a game body.
  const auto identity_mesh = [&](UObject* m) { return m == mesh_identity || m == s.prepared_identity_mesh; };
  UObject* shown = skeletal_mesh_of_component(component);
  if (!is_live_object(shown) || identity_mesh(shown)) {
    // So far just the head was retired. Replacing the body mesh needs the body part retired too,
    // before the component is written.
    if (!retire_local_customization_ownership(net.playerId)) {
      return set_local_identity_stage(u"customization-body-repair-restore-pending");
    }
    restore_game_owned_body(s, component, false);
    // The restore's own result isn't used; the mesh read here decides whether the overlay can go
    // on.
    shown = skeletal_mesh_of_component(component);
  }
  if (!is_live_object(shown) || identity_mesh(shown)) {
    ++s.identity_failures;
    return set_local_identity_stage(u"identity-player-body-unavailable");
  }
  pin_object_to_root(shown);
  if (armor == 0 && !is_live_object(s.unarmored_game_body)) s.unarmored_game_body = shown;
  s.captured_game_body = shown;
  s.captured_body_armor_index = armor;
  s.captured_body_path = object_path_text(shown);
  write_native_debug_log(u"local identity retained armor mesh: " + s.captured_body_path);

  IdentityVisualRecord& r = s.local_identity_record;
  // Clears the previous identity's values first, as the lines below don't fill every text slot.
  reset_customization_visual_record(r);
  UObject* used = is_live_object(s.composed_visual_definition) ? s.composed_visual_definition : visual_definition;
  r.visual_definition = used;
  r.character_definition = source;
  r.identity_visual_definition = identity_visuals;
  r.gto_asset = assets.gto_object;
  r.identity_mesh = mesh_identity;
  r.result_mesh = mesh_identity;
  r.last_observed_mesh = mesh_identity;
  r.skin_index = s.skin_index;
  r.body_index = s.body_index;
  r.head_index = s.head_index;
  // Kind 2, the face in slot 6 and the status "applied-prebaked" belong together:
  // maintain_local_prebaked_overlay rejects the record if one of them is missing.
  r.kind = 2;
  r.overlay_flags = {1, 1};
  r.prebaked_overlay = 1;
  r.texts[6] = RC::StringType(face);
  r.texts[7] = read_string_property(visuals, u"m_faceName").value_or(u"");
  r.texts[1] = object_path_text(used);
  r.texts[2] = object_path_text(identity_visuals);
  r.texts[4] = assets.gto_path;
  r.texts[5] = assets.baked_mesh_path;
  r.texts[14] = assets.baked_mesh_path;
  r.texts[15] = assets.baked_mesh_path;
  r.texts[IdentityVisualRecord::kStatus] = u"applied-prebaked";
  s.prepared_gto_asset = assets.gto_object;
  s.prepared_identity_mesh = mesh_identity;
  s.customizable_component_cache = nullptr;
  ++s.identity_generation;
  ++s.identity_attempts;
  // These must match the received indexes, or the next binding call would mark the identity dirty
  // again and rebuild it.
  s.built_skin_index = s.skin_index;
  s.built_armor_index = armor;
  s.built_body_index = s.body_index;
  s.built_head_index = s.head_index;
  s.identity_status = u"identity-overlay-prepared";
  s.identity_dirty = false;
  s.identity_stage = u"applied-prebaked";
  s.logged_identity_stage.clear();
  const IdentityVisualRecord& body = s.local_body_record;
  // A new body epoch begins only if the body layer isn't already built from this definition and
  // these three indexes, so preparing the same overlay again, say after a repair, leaves a
  // matching body alone.
  if (!(body.kind == 2 && is_live_object(body.result_mesh) && body.visual_definition == used &&
        body.skin_index == s.skin_index && body.body_index == s.body_index && body.head_index == s.head_index)) {
    begin_body_generation_epoch("prebaked-identity-body-layer");
  }
  write_identity_visual_trace(u"local", u"applied-prebaked", visuals, nullptr, used, mesh_identity);
  write_native_debug_log(u"local prebaked identity overlay prepared face=" + RC::StringType(face) + u" body=" +
                         decimal(s.body_index) + u" head=" + decimal(s.head_index) + u" armor=" + decimal(armor) +
                         u" generation=" + decimal(s.identity_generation) + u" identityMesh=" + assets.baked_mesh_path +
                         u" bodyMesh=" + s.captured_body_path);
}

}  // namespace Brask
