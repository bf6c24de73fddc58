// The swap of a remote proxy's body to its delivered display mesh: one guarded
// publication, abandoned when the proxy, its body, the mesh or the player's
// sequences change underneath, and tried again 500 ms later.
#include "native/core/kvo_native_mod.h"
#include "native/engine/identity_catalog.h"
#include "native/engine/invoke_wrappers.h"
#include "native/engine/object_validity.h"
#include "native/engine/property_access.h"
#include "native/engine/shared_helpers.h"
#include "native/identity/customization.h"
#include "native/identity/identity_visuals.h"
#include "native/identity/local_identity_support.h"

namespace Brask {

using namespace RC::Unreal;  // NOLINT: engine types throughout

namespace {

constexpr double kAttemptMs = 500;

struct SwapStart {
  WeakObjectHandle proxy, body, mesh;
  std::uint32_t player, armor_sequence, appearance_sequence, skin_sequence;
};

SwapStart swap_start(const PlayerContext& c, UObject* body, UObject* mesh) {
  return {to_weak_object_handle(c.proxy.remoteProxy), to_weak_object_handle(body), to_weak_object_handle(mesh),
          c.identity.playerId, c.appearance.remoteSequence, c.remote_identity.lastBodyHeadSequence,
          c.remote_identity.lastSkinSequence};
}

bool swap_still_valid(const SwapStart& s, const PlayerContext& c, UObject* body, UObject* mesh) {
  return s.proxy != 0 && s.body != 0 && s.mesh != 0 && to_weak_object_handle(c.proxy.remoteProxy) == s.proxy &&
         is_live_object(body) && to_weak_object_handle(body) == s.body && is_live_object(mesh) &&
         to_weak_object_handle(mesh) == s.mesh && c.identity.playerId == s.player &&
         c.appearance.remoteSequence == s.armor_sequence &&
         c.remote_identity.lastBodyHeadSequence == s.appearance_sequence &&
         c.remote_identity.lastSkinSequence == s.skin_sequence;
}

}  // namespace

void KvoNativeMod::update_remote_appearance_visual() {
  if (!on_recorded_game_thread()) return;
  PlayerContext& c = current_player_context();
  RemoteIdentityGroup& ri = c.remote_identity;
  if (c.appearance.remoteKnown == 0 || c.appearance.dirty == 0 || !is_live_object(c.proxy.remoteProxy)) return;
  const double now = monotonic_now_ms();
  if (now < ri.nextAppearanceAttemptMs) return;
  ri.nextAppearanceAttemptMs = now + kAttemptMs;
  ++ri.appearanceAttempts;
  const auto failed = [&](const char16_t* word) {
    ri.remoteMutableStatus = word;
    ++ri.failureCount;
  };
  const auto waiting = [&](const char16_t* word) { ri.remoteMutableStatus = word; };
  UObject* body = find_character_mesh_component();
  if (body == nullptr) return failed(u"character-mesh-pending");
  const bool appearance = c.identity.remotePlayerAppearanceKnown != 0;
  const std::uint8_t armor = c.appearance.remoteArmorCatalogIndex;
  const std::uint8_t body_index = appearance ? ri.remoteBodyCatalogIndex : std::uint8_t{0};
  const std::uint8_t head_index = appearance ? c.hit_displacement.remoteHeadCatalogIndex : std::uint8_t{0};
  const std::uint64_t key = static_cast<std::uint64_t>(armor) | (static_cast<std::uint64_t>(body_index) << 8) |
                            (static_cast<std::uint64_t>(head_index) << 16);
  UObject* mesh = ri.displayMesh;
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
  if (r.prebaked_overlay != 0) {
    if (!is_live_object(r.character_definition) || !is_live_object(r.identity_visual_definition) ||
        !is_live_object(r.gto_asset) || !is_live_object(r.identity_mesh) || r.texts[6] != face) {
      return failed(u"identity-rebind-failed");
    }
  } else {
    const bool bound = read_object_property(r.generator, u"m_CustomizableObjectInstance") == r.instance &&
                       read_object_property(r.generator, u"m_charDef") == source &&
                       read_object_property(r.generator, u"m_currentVisualsDefinition") == r.visual_definition &&
                       read_string_property(r.generator, u"m_faceName") == face;
    const bool named = prebaked >= 1 && prebaked <= 74;
    if (!bound && !bind_character_visuals(r.generator, r.instance, source, r.visual_definition, face, named)) {
      return failed(u"identity-rebind-failed");
    }
  }
  r.texts[6] = face;
  r.texts[7] = read_string_property(r.generator, u"m_faceName").value_or(u"");
  if (!is_live_object(mesh)) return failed(u"identity-display-mesh-pending");

  const SwapStart start = swap_start(c, body, mesh);
  const std::uint32_t player = c.identity.playerId;
  if (!swap_still_valid(start, c, body, mesh) || !retire_customization_owner_by_key(player, body)) {
    return failed(u"customization-restore-pending");
  }
  const std::uint8_t head = appearance ? head_index : std::uint8_t{0};
  if (!identity_has_body(head) && !clear_remote_identity_head_visual(1)) return waiting(u"default-head-retirement-pending");
  body = find_character_mesh_component();
  if (body == nullptr) return waiting(u"character-mesh-pending");
  const auto valid = [&] { return swap_still_valid(start, c, body, mesh); };
  if (!valid()) return failed(u"publication-generation-changed");
  if (skeletal_mesh_of_component(body) != mesh) {
    OverrideClearResult cleared;
    if (!clear_component_override_materials(body, cleared)) {
      ++ri.overrideClearFailures;
      return failed(u"clear-material-overrides-failed");
    }
    c.appearance.materialOverrideArrayFound = cleared.array_found;
    c.appearance.materialOverridesBeforeClear = cleared.slot_count;
    c.appearance.materialOverridesCleared = cleared.cleared;
    if (!valid()) return failed(u"publication-generation-changed");
    bool set = invoke_object_arg_logged(body, u"SetSkeletalMeshAsset", mesh, u"remote identity display mesh");
    for (const char16_t* property : {u"SkinnedAsset", u"SkeletalMesh"}) {
      if (set) break;
      if (!valid()) return failed(u"publication-generation-changed");
      set = write_object_property(body, property, mesh);
    }
    if (!set) return failed(u"set-skeletal-mesh-failed");
  }
  if (!valid()) return failed(u"publication-generation-changed");
  if (!release_body_customization_for_mesh_swap(player, body, mesh)) return failed(u"publication-commit-pending");
  if (!valid()) return failed(u"publication-generation-changed");
  ri.appliedArmorIndex = armor;
  ri.appliedSkinIndex = skin;
  c.appearance.appliedCatalogIndex = armor;
  c.appearance.appliedBodyCatalogIndex = body_index;
  c.appearance.appliedHeadCatalogIndex = head_index;
  c.appearance.dirty = 0;
  ri.remoteMutableStatus = u"applied";
  write_identity_visual_trace(u"remote", u"applied", r.generator, r.instance, r.visual_definition, mesh);
}

}  // namespace Brask
