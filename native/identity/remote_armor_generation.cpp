// A remote player's body: one generation record per armor index, prepared from a
// clone of the local player's customizable object, polled until its mesh has
// settled and handed to the proxy's appearance swap as the display mesh.
#include "native/core/kvo_native_mod.h"
#include "native/engine/debug_log.h"
#include "native/engine/feature_log.h"
#include "native/engine/identity_catalog.h"
#include "native/engine/invoke_wrappers.h"
#include "native/engine/item_catalog.h"
#include "native/engine/lookups.h"
#include "native/engine/object_validity.h"
#include "native/engine/path_join.h"
#include "native/engine/property_access.h"
#include "native/engine/shared_helpers.h"
#include "native/identity/identity_visuals.h"
#include "native/identity/local_identity_support.h"
#include "platform/win32/clock.h"

namespace Brask {

using namespace RC::Unreal;  // NOLINT: engine types throughout

namespace {

// A query that starts a generation at 0 ms makes the first poll due at 100 ms, but the next query
// runs at 200 ms or later, so the query interval sets the real pace of the reads.
constexpr double kPollMs = 100;
constexpr double kQueryMs = 200;
// A failed record rests this long: after a failure at 500 ms it is refused until 2500 ms, and at
// exactly 2500 ms it is let through.
constexpr double kRetryMs = 2000;
// Counted per record until its skin, body or head changes. A failed record with two attempts
// behind it is refused from then on for the same look.
constexpr std::uint8_t kAttemptsPerKey = 2;
// Position in texts of the record's own status word, which is separate from the player's
// remoteMutableStatus and often worded differently.
constexpr std::size_t kStatus = IdentityVisualRecord::kStatus;

// The wanted look as read at one moment. Body, head and skin are 0 while unknown, so 0 alone does
// not tell a default from a value not yet received; the two flags do.
struct RemoteLook {
  std::uint8_t armor, body, head, skin;
  bool appearance, skin_received;
};

// Body and head share one known flag and the skin has its own. The armor index passes through
// unchecked, so a caller has to bound it before indexing the slots with it.
RemoteLook remote_look(const PlayerContext& c) {
  const bool appearance = c.identity.remotePlayerAppearanceKnown != 0;
  const bool skin = c.remote_identity.skinKnown != 0;
  return {c.appearance.remoteArmorCatalogIndex,
          appearance ? c.remote_identity.remoteBodyCatalogIndex : std::uint8_t{0},
          appearance ? c.hit_displacement.remoteHeadCatalogIndex : std::uint8_t{0},
          skin ? c.remote_identity.skinIndex : std::uint8_t{0},
          appearance,
          skin};
}

// One byte each: armor 1, body 80 and head 3 give 1 + 20480 + 196608 = 217089. The skin is left
// out, so a change of skin alone yields the same key, and the display mesh has to be cleared
// before another body is looked up.
std::uint64_t display_key(std::uint8_t armor, std::uint8_t body, std::uint8_t head) {
  return static_cast<std::uint64_t>(armor) | (static_cast<std::uint64_t>(body) << 8) |
         (static_cast<std::uint64_t>(head) << 16);
}

// Back to preparation for another attempt: progress and objects go, the
// generator, the source definition, the key, the attempts and the timing stay.
void clear_for_retry(IdentityVisualRecord& r) {
  // Building on a fresh record means that a field not copied here falls back to its default. The
  // attempts must be among the copied ones, or the limit per look would start over with each
  // retry.
  IdentityVisualRecord fresh;
  fresh.generator = r.generator;
  fresh.character_definition = r.character_definition;
  fresh.generation_start_ms = r.generation_start_ms;
  fresh.next_poll_ms = r.next_poll_ms;
  fresh.retry_not_before_ms = r.retry_not_before_ms;
  fresh.reset_slots = r.reset_slots;
  fresh.skin_index = r.skin_index;
  fresh.body_index = r.body_index;
  fresh.head_index = r.head_index;
  fresh.attempts = r.attempts;
  for (RC::StringType& t : fresh.texts) t.clear();
  fresh.texts[kStatus] = u"retrying";
  r = fresh;
}

}  // namespace

// Returns true when the record is ready or generating, including a generation started by this very
// call, and false when the caller has to wait. A refusal writes just the player's status word; a
// failure also marks the record, starts its rest time and is counted.
bool KvoNativeMod::schedule_remote_mutable_generation(std::uint8_t armor) {
  PlayerContext& c = current_player_context();
  RemoteIdentityGroup& ri = c.remote_identity;
  const auto refuse = [&](const char16_t* word) {
    ri.remoteMutableStatus = word;
    return false;
  };
  // Index 24 is the last one accepted. The check has to come first because the index selects a
  // slot here and, less one, a catalog entry further down.
  if (armor > 24) return refuse(u"mutable-catalog-index-invalid");
  IdentityVisualRecord& r = c.appearance_slots.slots[armor];
  const RemoteLook look = remote_look(c);
  // A record holds the result for one look. It is reset before the new indexes are stored, so a
  // mesh made for the old skin, body or head is not handed out, and the attempts begin again.
  if (r.skin_index != look.skin || r.body_index != look.body || r.head_index != look.head) {
    reset_customization_visual_record(r);
  }
  r.skin_index = look.skin;
  r.body_index = look.body;
  r.head_index = look.head;

  // Body, head and skin are folded into one index. 0 stands for the default face "NH", 1 to 74
  // count as named identities, 75 to 154 have a face name but no baked assets here, and anything
  // higher is refused before the name lookup.
  const std::uint8_t prebaked =
      prebaked_body_index_for_appearance(look.appearance, look.body, look.head, look.skin_received, look.skin);
  if (prebaked > 154) return refuse(u"mutable-face-index-invalid");
  const RC::StringType face = prebaked == 0 ? RC::StringType(u"NH") : RC::StringType(prebaked_body_name_for_index(prebaked));
  // A ready record whose mesh has died does not pass this test and is prepared again below.
  if (r.kind == 2 && is_live_object(r.result_mesh)) {
    c.mutable_state.mutableReadyCatalogIndex = armor;
    return true;
  }
  // A running generation is not restarted; the caller goes on to poll it.
  if (r.kind == 1 && is_live_object(r.instance)) {
    c.mutable_state.mutableRequestedCatalogIndex = armor;
    return true;
  }
  const double now = monotonic_now_ms();
  // Both conditions have to be met: fewer than two attempts and the rest time over. With a failure
  // at 0 ms, a call at 1800 ms is refused and one at 2000 ms prepares again.
  if (r.kind == 3) {
    if (r.attempts >= kAttemptsPerKey || now < r.retry_not_before_ms) return refuse(u"mutable-generation-retry-wait");
    clear_for_retry(r);
  }

  // The local pawn just found live needs no second test: nothing reached the engine in between.
  const bool pawn_live = is_live_object(core.local_pawn);
  AActor* pawn = pawn_live ? core.local_pawn : find_local_player_actor();
  if (!pawn_live && !is_live_object(pawn)) return refuse(u"mutable-local-player-pending");
  UObject* visuals = local_visuals_component_this_tick(pawn);
  if (!is_live_object(visuals)) return refuse(u"mutable-local-visuals-pending");
  // The generator outlives a single attempt and is cloned anew just when it is no longer live, so
  // a retry does not add another component.
  if (!is_live_object(r.generator)) r.generator = clone_character_visuals_component(visuals, pawn);
  if (!is_live_object(r.generator)) return refuse(u"mutable-generator-create-failed");
  write_identity_visual_trace(u"remote", u"generator-ready", r.generator, nullptr, nullptr, nullptr);
  IdentityState& s = identity;
  UObject* local_instance = read_object_property(visuals, u"m_CustomizableObjectInstance");
  // Stored after it has been seen live, so a definition that is not there yet is read again by the
  // next call. Once a live one is held, a later change of m_charDef is not picked up.
  if (!is_live_object(s.default_character_definition)) {
    UObject* d = read_object_property(visuals, u"m_charDef");
    if (is_live_object(d)) s.default_character_definition = d;
  }
  UObject* default_definition = s.default_character_definition;
  // The instance is what gets cloned below and the definition is what the clone is initialized
  // with, so neither can be missing.
  if (!is_live_object(local_instance) || !is_live_object(default_definition)) {
    return refuse(u"mutable-local-identity-pending");
  }
  UObject* source = character_definition_for_body(prebaked, look.skin_received, look.skin, default_definition);
  if (!is_live_object(source)) return refuse(u"mutable-identity-source-definition-pending");
  if (!is_live_object(s.default_visual_definition)) {
    UObject* d = character_visuals_definition_of(default_definition);
    if (is_live_object(d)) s.default_visual_definition = d;
  }
  if (!is_live_object(s.default_visual_definition)) return refuse(u"mutable-default-visual-definition-pending");
  RC::StringType label = u"character-default";
  UObject* definition = s.default_visual_definition;
  // Armor 0 is the character's default look and has no catalog entry. The others are shifted by
  // one: armor 1 reads entry 0, armor 24 reads entry 23.
  if (armor != 0) {
    label = RC::StringType(armor_catalog()[armor - 1].class_name);
    definition = armor_visual_definition_for_class(label);
    if (!is_live_object(definition)) return refuse(u"mutable-armor-visual-definition-pending");
  }

  // Counted after the last refusal, so waiting for engine objects uses up no attempt, while a
  // failure from here on does. The count stops at 255 because wrapping to 0 would reopen the
  // limit.
  r.attempts = r.attempts == 255 ? 255 : static_cast<std::uint8_t>(r.attempts + 1);
  // Results of an earlier attempt are dropped first, since a failure below returns with the record
  // partly filled.
  r.identity_visual_definition = nullptr;
  r.expected_customizable_object = nullptr;
  r.gto_asset = nullptr;
  r.identity_mesh = nullptr;
  for (std::size_t t : {2, 3, 4, 5}) r.texts[t].clear();
  r.prebaked_overlay = 0;
  const bool named = prebaked >= 1 && prebaked <= 74;
  // A named identity starts with its overlay flags off and gets them back once its baked assets
  // have been accepted; other looks have them on from the start.
  r.overlay_flags = named ? std::array<std::uint8_t, 2>{0, 0} : std::array<std::uint8_t, 2>{1, 1};
  // The way out once the attempt is counted. The rest time runs from the clock value read earlier
  // in this call, not from the moment of the failure.
  const auto fail = [&](const char16_t* record_word, const char16_t* context_word) {
    r.kind = 3;
    r.retry_not_before_ms = now + kRetryMs;
    r.texts[kStatus] = record_word;
    ri.remoteMutableStatus = context_word;
    ++ri.failureCount;
    return false;
  };
  // The baked assets are settled before the instance is cloned, so a rejected identity leaves no
  // rooted clone behind.
  if (named) {
    UObject* identity_definition = character_visuals_definition_of(source);
    if (!is_live_object(identity_definition)) {
      return fail(u"identity-visual-definition-pending", u"mutable-identity-visual-definition-pending");
    }
    r.identity_visual_definition = identity_definition;
    r.texts[2] = object_path_text(identity_definition);
    const IdentityAssetSet set = resolve_identity_prebaked_assets(identity_definition, face);
    // The pair is accepted as a whole: if either object is not live or either path fails the game
    // asset check, both are rejected.
    if (!is_live_object(set.gto_object) || !is_live_object(set.baked_mesh) || !is_safe_game_asset_path(set.gto_path) ||
        !is_safe_game_asset_path(set.baked_mesh_path)) {
      // A path that could not be read back is logged as <unavailable>, which keeps it apart from
      // one that was read and is empty.
      const auto quoted = [](const std::optional<RC::StringType>& t) {
        return u"\"" + t.value_or(u"<unavailable>") + u"\"";
      };
      append_feature_log_line(
          path_join(core.options.runtime_directory, u"remote-visual-trace.log"),
          u"tickMs=" + decimal(Platform::tick_count_ms()) + u" event=identity-asset-rejected player=" +
              decimal(c.identity.playerId) + u" appearanceSequence=" + decimal(ri.lastBodyHeadSequence) +
              u" armorSequence=" + decimal(c.appearance.remoteSequence) + u" armor=" + decimal(armor) + u" skin=" +
              decimal(r.skin_index) + u" body=" + decimal(r.body_index) + u" head=" + decimal(r.head_index) +
              u" attempt=" + decimal(r.attempts) + u" stage=\"" + set.status + u"\" expectedGto=\"" + set.gto_path +
              u"\" actualGto=" + quoted(set.gto_path_read_back) + u" expectedPrebaked=\"" + set.baked_mesh_path +
              u"\" actualPrebaked=" + quoted(set.baked_mesh_path_read_back));
      return fail(set.status.c_str(), u"prebaked-identity-assets-rejected");
    }
    r.prebaked_overlay = 1;
    r.character_definition = source;
    r.gto_asset = set.gto_object;
    r.identity_mesh = set.baked_mesh;
    r.overlay_flags = {1, 1};
    r.texts[4] = set.gto_path;
    r.texts[5] = set.baked_mesh_path;
  }
  // Nothing in the engine refers to the new clone yet, so without the root pin garbage collection
  // could take it during the generation. Working on a clone also keeps the slot writes below off
  // the local player's own instance.
  UObject* clone = pin_object_to_root(invoke_object_return(local_instance, u"Clone"));
  if (!is_live_object(clone)) {
    return named ? fail(u"identity-fresh-instance-create-failed", u"mutable-identity-fresh-instance-create-failed")
                 : fail(u"clone-failed", u"mutable-clone-failed");
  }
  write_identity_visual_trace(u"remote", u"instance-ready", r.generator, clone, definition, nullptr);
  r.reset_slots = 0;
  r.definition_slots = 0;
  r.generation_requested = 0;
  r.named_head_preserved = 0;
  r.texts[0] = label;
  r.texts[1] = object_path_text(definition);
  r.texts[6] = face;
  for (std::size_t t : {7, 8, 9, 10, 11, 12, 13}) r.texts[t].clear();
  // The clone starts with the local player's options. Setting the slots to None first keeps that
  // armor from showing through where the new definition has no option of its own.
  for (const char16_t* slot : kArmorSlotNames) {
    if (set_customizable_int_parameter_option(clone, slot, u"None")) ++r.reset_slots;
  }
  if (!named) r.character_definition = default_definition;
  // Also run before the failures below, so the record refers to the clone it made even when the
  // attempt ends early.
  const auto keep_clone = [&] {
    r.instance = clone;
    r.visual_definition = definition;
  };
  // The bind is tried only after the static init has succeeded. Both work with the default
  // character definition, and the bind is given the face "NH" even if another face was worked out
  // above; that one goes to texts[6] and the name read back to texts[7].
  if (!call_static_customizable_object_init(r.generator, pawn, clone, default_definition, definition) ||
      !bind_character_visuals(r.generator, clone, default_definition, definition, u"NH", false)) {
    keep_clone();
    return fail(u"kvo-static-init-failed", u"mutable-kvo-static-init-failed");
  }
  r.texts[7] = read_string_property(r.generator, u"m_faceName").value_or(u"");
  write_identity_visual_trace(u"remote", u"kvo-init-ready", r.generator, clone, definition, nullptr);
  // Turns false on the first option that cannot be written or reads back differently, and stays
  // false, so a later slot that matches cannot hide an earlier mismatch.
  bool all_match = true;
  for (const char16_t* slot : kArmorSlotNames) {
    const std::optional<RC::StringType> option = read_string_property(definition, slot);
    // A slot without an option keeps the None written above and is not counted.
    if (!option || option->empty()) continue;
    if (!set_customizable_int_parameter_option(clone, slot, *option)) {
      all_match = false;
      continue;
    }
    ++r.definition_slots;
    const std::optional<RC::StringType> back = get_customizable_int_parameter_option(clone, slot);
    if (all_match && back != *option) all_match = false;
    const RC::StringViewType name = slot;
    if (name == u"Armor" || name == u"Clothes") {
      // Option and readback sit side by side: 8 and 9 for Armor, 10 and 11 for Clothes.
      const std::size_t at = name == u"Armor" ? 8 : 10;
      r.texts[at] = *option;
      r.texts[at + 1] = back.value_or(u"");
    }
  }
  // The default look may have no options. For an armor, zero means that its slots are all still
  // without their option; a definition whose single option could not be written ends here too, not
  // at the mismatch below.
  if (r.definition_slots == 0 && armor != 0) {
    keep_clone();
    return fail(u"visual-definition-has-no-mutable-slots", u"mutable-visual-definition-slots-missing");
  }
  r.texts[12] = u"Head_01";
  // The identity is not applied after a slot mismatch, because the left side already decides the
  // test.
  if (!all_match || !apply_identity_definition(r.generator, clone, 0, r.texts[13])) {
    r.generation_requested = 0;
    keep_clone();
    return fail(u"definition-slot-readback-mismatch", u"mutable-definition-slot-readback-mismatch");
  }
  r.generation_requested = 1;
  keep_clone();
  // This merely starts the work. The mesh is picked up later by the polls in
  // update_remote_armor_mesh_due.
  if (!invoke_with_two_bools(clone, u"UpdateSkeletalMeshAsync", u"bIgnoreCloseDist", true, u"bForceHighPriority",
                             true)) {
    return fail(u"async-update-failed", u"mutable-async-update-failed");
  }
  // The polling history is cleared so that reads and times of an earlier run cannot count toward
  // this one. The kind becomes 1 only after the engine has accepted the request, so a refused
  // request is not polled.
  r.result_mesh = nullptr;
  r.last_observed_mesh = nullptr;
  r.generation_start_ms = now;
  r.mesh_first_seen_ms = 0;
  r.mesh_last_seen_ms = 0;
  r.settle_start_ms = 0;
  r.next_poll_ms = now + kPollMs;
  r.retry_not_before_ms = 0;
  r.polls = 0;
  r.unanswered_queries = 0;
  r.stable_reads = 0;
  r.reads_since_update_end = 0;
  r.kind = 1;
  r.system_answered = 0;
  r.update_seen_active = 0;
  r.settle_started = 0;
  r.texts[14].clear();
  r.texts[15].clear();
  r.texts[kStatus] = u"generating";
  c.mutable_state.mutableRequestedCatalogIndex = armor;
  // 255 says that no armor index is ready.
  c.mutable_state.mutableReadyCatalogIndex = 255;
  ++c.mutable_state.mutableGeneration;
  ri.remoteMutableStatus = u"mutable-generation-started";
  write_identity_visual_trace(u"remote", u"generation-started", r.generator, clone, definition, nullptr);
  write_native_debug_log(u"remote armor Mutable generation started catalog=" + decimal(armor) + u" skin=" +
                         decimal(look.skin) + u" body=" + decimal(look.body) + u" head=" + decimal(look.head) +
                         u" face=" + face + u" source=" + object_path_text(source) + u" faceReadback=" + r.texts[7] +
                         u" headOption=" + r.texts[13] + u" namedHeadPreserved=false class=" + label +
                         u" generation=" + decimal(c.mutable_state.mutableGeneration) + u" resetSlots=" +
                         decimal(r.reset_slots) + u" definitionSlots=" + decimal(r.definition_slots) +
                         u" armorOption=" + r.texts[8] + u" armorReadback=" + r.texts[9] + u" clothesOption=" +
                         r.texts[10] + u" clothesReadback=" + r.texts[11]);
  return true;
}

// Runs on the tick, so a player whose look has been applied costs two flag tests and nothing more.
void KvoNativeMod::update_remote_armor_mesh_generation() {
  const PlayerContext& c = current_player_context();
  if (c.appearance.remoteKnown == 0 || c.appearance.dirty == 0) [[likely]] return;
  update_remote_armor_mesh_due();
}

// One query for the wanted look: it has the record prepared or found, polls it if it is
// generating, and publishes the mesh for the swap. A new generation needs several calls to get
// through.
void KvoNativeMod::update_remote_armor_mesh_due() {
  PlayerContext& c = current_player_context();
  RemoteIdentityGroup& ri = c.remote_identity;
  const RemoteLook look = remote_look(c);
  const std::uint64_t key = display_key(look.armor, look.body, look.head);
  // The key alone is not enough: a display mesh that has died in the meantime is looked up again.
  if (ri.displayMeshKey == key && is_live_object(ri.displayMesh)) return;
  const double now = monotonic_now_ms();
  if (now < ri.nextSystemQueryMs) return;
  // Set before the work, so refusals and early returns below are spaced 200 ms apart as well.
  ri.nextSystemQueryMs = now + kQueryMs;
  ++ri.systemQueryCount;
  if (look.armor >= 25) {
    ri.remoteMutableStatus = u"catalog-index-invalid";
    return;
  }
  if (!schedule_remote_mutable_generation(look.armor)) return;
  IdentityVisualRecord& r = c.appearance_slots.slots[look.armor];
  const auto both = [&](const char16_t* record_word, const char16_t* context_word) {
    r.texts[kStatus] = record_word;
    ri.remoteMutableStatus = context_word;
  };
  // Marks the record failed, after which the scheduling call refuses it until its rest time is
  // over and while attempts remain.
  const auto fail = [&](const char16_t* record_word, const char16_t* context_word) {
    r.kind = 3;
    r.retry_not_before_ms = now + kRetryMs;
    both(record_word, context_word);
    ++ri.failureCount;
  };
  UObject* candidate = nullptr;
  RC::StringType path;
  // A look generated earlier is delivered from its record without a poll. The cache-hit word stays
  // visible only if the path turns out empty, since delivery overwrites it.
  if (r.kind == 2 && is_live_object(r.result_mesh)) {
    candidate = r.result_mesh;
    path = r.texts[15];
    c.mutable_state.mutableReadyCatalogIndex = look.armor;
    ri.remoteMutableStatus = u"mutable-mesh-cache-hit";
  } else if (r.kind != 1) {
    ri.remoteMutableStatus = u"mutable-request-not-ready";
    return;
  } else {
    UObject* mesh = nullptr;
    // A poll that is not due leaves the status words as they are. Pending answers keep the record
    // generating, the two timeouts fail it, and a settled mesh goes on below.
    switch (poll_generating_record(r, now, mesh)) {
      case GenerationPoll::not_due: return;
      case GenerationPoll::no_answer: return both(u"mutable-system-query-pending", u"mutable-system-query-pending");
      case GenerationPoll::no_answer_timeout:
        return fail(u"mutable-system-query-timeout", u"mutable-system-query-timeout");
      case GenerationPoll::updating: return both(u"mutable-update-active", u"mutable-update-active");
      case GenerationPoll::no_mesh: return both(u"generation-pending", u"mutable-generation-pending");
      case GenerationPoll::no_mesh_timeout: return fail(u"generation-timeout", u"mutable-generation-timeout");
      case GenerationPoll::settling:
        return both(u"mutable-complete-mesh-settling", u"mutable-complete-mesh-settling");
      case GenerationPoll::settled: break;
    }
    // Checked against the expected customizable object (the identity's visual definition never is one).
    if (is_live_object(r.identity_visual_definition) && !r.texts[3].empty()) {
      RC::StringType actual, mesh_name, error;
      if (!check_generated_mesh_provenance(r.instance, mesh, r.expected_customizable_object, r.texts[3], actual,
                                           mesh_name, error)) {
        // The same bookkeeping as in fail, with the text returned by the check as the status of
        // both the record and the player.
        r.kind = 3;
        r.retry_not_before_ms = now + kRetryMs;
        r.texts[kStatus] = error;
        ri.remoteMutableStatus = error;
        ++ri.failureCount;
        write_identity_visual_trace(u"remote", u"mesh-provenance-rejected", r.generator, r.instance,
                                    r.visual_definition, mesh);
        write_native_debug_log(u"remote named identity mesh rejected: " + error);
        return;
      }
      r.texts[3] = actual;
    }
    UObject* pinned = pin_object_to_root(mesh);
    // The record stays at kind 1 here, so the next query polls the same generation again and no
    // attempt is used up.
    if (!is_live_object(pinned)) {
      ++ri.failureCount;
      return both(u"generated-mesh-root-failed", u"mutable-generated-mesh-root-failed");
    }
    r.result_mesh = pinned;
    r.texts[15] = object_path_text(pinned);
    r.kind = 2;
    r.texts[kStatus] = u"ready";
    c.mutable_state.mutableReadyCatalogIndex = look.armor;
    ri.remoteMutableStatus = u"mutable-generated-mesh-ready";
    write_identity_visual_trace(u"remote", u"mesh-ready", r.generator, r.instance, r.visual_definition, pinned);
    write_native_debug_log(u"remote armor Mutable mesh ready: " + r.texts[15]);
    candidate = pinned;
    path = r.texts[15];
  }
  if (!is_live_object(candidate) || path.empty()) return;
  // Mesh, key and path are published together for the look read at the start of the call. Setting
  // the attempt time to 0 lets the swap try at once; the dirty flag is left alone because the body
  // has not changed yet.
  ri.displayMesh = candidate;
  ri.displayMeshKey = key;
  ri.displayMeshPath = path;
  ri.nextAppearanceAttemptMs = 0;
  ri.remoteMutableStatus = u"asset-ready";
  write_native_debug_log(u"remote armor asset ready: " + path);
}

// Drops the published mesh but not the generation records, so going back to a look that is ready
// delivers it again without a new generation. The zeroed query time lets that happen on the next
// tick.
void KvoNativeMod::forget_remote_display_mesh() {
  RemoteIdentityGroup& ri = current_player_context().remote_identity;
  ri.displayMesh = nullptr;
  // All three bytes at 255 make a key that no accepted look has, because armor indexes from 25 up
  // are turned away.
  ri.displayMeshKey = display_key(255, 255, 255);
  ri.displayMeshPath.clear();
  ri.generatingRecordIndex = 255;
  ri.readyRecordIndex = 255;
  ri.nextSystemQueryMs = 0;
  ri.nextAppearanceAttemptMs = 0;
  ri.remoteMutableStatus = u"received";
}

// The bow or crossbow, its quiver, the ammo in it and the nocked arrow.
void KvoNativeMod::hide_remote_ranged_components_for_mesh_swap() {
  PlayerContext& c = current_player_context();
  RemoteRangedWeapon& w = c.remote_ranged.weapon;
  // A component is hidden only if it still belongs to this proxy; a stored pointer to something
  // owned elsewhere is passed over.
  for (UObject* component : {c.ranged_clear.bowComponent, c.ranged_clear.crossbowComponent, w.quiver_component,
                             w.ammo_component, w.nocked_arrow_component}) {
    if (is_live_object(component) && has_outer(component, c.proxy.remoteProxy)) hide_component(component);
  }
  // Checked again on the new mesh at once: the weapon, its quiver and the presentation.
  w.mesh_retry_ms = 0;
  w.next_health_check_ms = 0;
  w.refresh_requested = true;
  w.quiver_refresh_requested = true;
  c.remote_ranged.state.ranged_presentation_dirty = true;
}

// The player id is copied into the callback, which uses it to retire customization held on the
// component being cleared. destroy is a flag in a byte: any value but 0 counts as true.
bool KvoNativeMod::clear_remote_identity_head_visual(std::uint8_t destroy) {
  PlayerContext& c = current_player_context();
  AActor* proxy = c.proxy.remoteProxy;
  const std::uint32_t player = c.identity.playerId;
  c.identity.quietHeadLayer = 0;
  return clear_identity_head_layer(
      proxy, find_pawn_body_component(proxy), c.identity_head,
      [this, player](UObject* component) { return retire_customization_owner_by_key(player, component); },
      destroy != 0);
}

}  // namespace Brask
