// Holds the local customization back until the body CharacterMesh0 shows is
// readable and has stayed the same for 150 ms, then lets it apply.
#include "native/core/kvo_native_mod.h"
#include "native/engine/identity_catalog.h"
#include "native/engine/invoke_wrappers.h"
#include "native/engine/object_validity.h"
#include "native/engine/shared_helpers.h"
#include "native/identity/identity_visuals.h"
#include "native/identity/local_identity_support.h"

namespace Brask {

using namespace RC::Unreal;  // NOLINT: engine types throughout

namespace {

// Serves both as the spacing of the checks and as the time a body must hold still.
constexpr double kCheckMs = 150;

// Asking again for the revision already in progress changes nothing, so repeated calls do not keep
// restarting the window. After a publication the state is inactive, and even the same revision
// starts over.
void restart_revision_state(PublicationRevisionState& p, std::uint64_t revision) {
  if (p.active != 0 && p.revision == revision) return;
  p.active = 1;
  p.publication_needed = 1;
  p.check_now = 1;
  p.stable_seen = 0;
  p.revision = revision;
  p.observed_body_mesh = 0;
  p.stable_since_ms = 0;
  p.next_check_ms = 0;
}

// One check of the stability window: true once the same body handle was seen
// at two checks at least 150 ms apart.
bool body_stable_for_window(PublicationRevisionState& p, WeakObjectHandle body, double now) {
  p.check_now = 0;
  // Set on every path, so a failed check also waits 150 ms before the next one.
  p.next_check_ms = now + kCheckMs;
  // Callers pass 0 for a body that does not qualify, which throws away the time gathered so far.
  if (body == 0) {
    p.stable_seen = 0;
    p.stable_since_ms = 0;
    p.observed_body_mesh = 0;
    return false;
  }
  // A body first seen at 1000 ms passes at the check at 1150 ms. If another body shows up there,
  // its own window starts at 1150 and it passes at 1300 at the earliest.
  if (p.stable_seen != 0 && p.observed_body_mesh == body && now - p.stable_since_ms >= kCheckMs) return true;
  if (p.stable_seen == 0 || p.observed_body_mesh != body) {
    p.stable_seen = 1;
    p.stable_since_ms = now;
    p.observed_body_mesh = body;
  }
  return false;
}

}  // namespace

void restart_publication_revision(CustomizationRecord& record, std::uint64_t revision) {
  restart_revision_state(record.publication, revision);
}

// The text is replaced only when it changes, but the log call is made every time.
void KvoNativeMod::set_local_body_publication_stage(CustomizationRecord& record, RC::StringViewType stage) {
  if (record.publication_stage != stage) record.publication_stage = RC::StringType(stage);
  log_player_customization(*identity.customization_registry, record, stage);
}

// First decides whether a pending body may be published, then lets the customization refresh run
// with the outcome. Both steps work on the local player's own record in the registry.
void KvoNativeMod::update_local_identity_body_publication() {
  if (!identity.customization_registry || !on_recorded_game_thread()) return;
  CustomizationRegistry& registry = *identity.customization_registry;
  const double now = monotonic_now_ms();
  // Runs before the player and pawn checks, so retired records are swept even when there is no
  // pawn, and before the lookup, so the iterator is not taken until the sweep is over.
  sweep_retired_customization_records(now);
  const std::uint32_t player = net.playerId;
  AActor* pawn = core.local_pawn;
  if (player < 1 || !is_live_object(pawn)) return;
  auto it = registry.records.find(player);
  if (it == registry.records.end() || it->second.retired != 0) return;
  CustomizationRecord& r = it->second;
  IdentityState& s = identity;
  PublicationRevisionState& p = r.publication;

  const bool changing = s.identity_dirty || s.appearance_change_pending;
  const std::uint8_t head = s.appearance_received ? s.head_index : 0;
  const IdentityHeadLayer& layer = s.local_identity_head_layer;
  // The handle must still resolve to the same component, and the layer must have reached its final
  // stage for the head wanted now. A layer left over from another head does not count.
  const bool head_healthy = is_live_object(layer.component) &&
                            resolve_weak_object_handle(layer.component_handle) == layer.component &&
                            layer.head_index == head && layer.stage == u"layered-player-body-identity-head";
  // An unhealthy head layer holds the body back only for a head that identity_has_body accepts.
  const bool body_not_ready = changing || (identity_has_body(head) && !head_healthy);

  if (r.publication_pending != 0) {
    // A new appearance or skin while a publication is pending opens a new revision, so stability
    // seen under the old look does not count for the new one.
    if (r.noted_appearance_sequence != s.appearance_sequence || r.noted_skin_sequence != s.skin_sequence) {
      r.noted_appearance_sequence = s.appearance_sequence;
      r.noted_skin_sequence = s.skin_sequence;
      ++r.publication_epoch;
      restart_revision_state(p, r.publication_epoch);
    }
    const bool due = p.publication_needed != 0 && (p.check_now != 0 || now >= p.next_check_ms);
    bool publish = false;
    // Without a pending instance, the body has only to be readable, differ from the prepared
    // identity mesh and hold still. The other branch also asks for proof that it is the right one.
    if (!changing && due && r.instance_publication_pending == 0) {
      UObject* mesh = skeletal_mesh_of_component(find_pawn_body_component(pawn));
      const ObjectIdentity id = make_object_identity(mesh);
      if (is_live_object(mesh) && id.handle != 0 && mesh != s.prepared_identity_mesh) {
        // The plain body must also hold still for the window before it is published.
        publish = body_stable_for_window(p, id.handle, now);
        if (!publish) set_local_body_publication_stage(r, u"body-publication-stabilizing");
      } else {
        // Clears the window just as a zero handle would, but reports a stage of its own.
        p.check_now = 0;
        p.stable_seen = 0;
        p.next_check_ms = now + kCheckMs;
        p.observed_body_mesh = 0;
        p.stable_since_ms = 0;
        set_local_body_publication_stage(r, u"body-publication-live-body-unreadable");
      }
    } else if (!changing && due) {
      UObject* instance = nullptr;
      const std::uint8_t status = resolve_object_identity(r.published_instance, instance);
      const bool noted = r.published_instance.handle != 0;
      const bool live = status == kHandleLive && is_live_object(instance);
      // A handle of 0 means that no instance was recorded, which is different from one that was
      // recorded and has since been destroyed.
      const bool gone = noted && status == kHandleGone;
      std::optional<bool> updating;
      UObject* instance_mesh = nullptr;
      if (live) {
        updating = customizable_instance_is_updating(instance);
        // An empty optional does not compare equal to false, so a query without an answer is not
        // taken for a finished update and the mesh is not read.
        if (updating == false) instance_mesh = invoke_with_int32_arg(instance, u"GetSkeletalMesh", u"ComponentIndex", 0);
      }
      UObject* body = skeletal_mesh_of_component(find_pawn_body_component(pawn));
      const WeakObjectHandle handle = is_live_object(body) ? to_weak_object_handle(body) : 0;
      // A destroyed instance has no update left to wait for, but it also gives no mesh to compare,
      // so only the overlay proof below can then accept the body.
      const bool settled = updating == false || gone;
      const bool acceptable =
          handle != 0 && body != s.prepared_identity_mesh && body != s.local_identity_record.identity_mesh;
      const std::uint8_t prebaked = prebaked_body_index_for_appearance(s.appearance_received, s.body_index,
                                                                       s.head_index, s.skin_received, s.skin_index);
      const IdentityVisualRecord& rec = s.local_identity_record;
      const std::uint8_t armor = items.armor.settled_index;
      // The second way to accept a body, for when a prebaked overlay covers it. The overlay must
      // match the current body, head and armor, the record must still be behind the current
      // appearance or skin, and the body shown must be the one captured with this armor.
      const bool overlay_proof =
          prebaked >= 1 && prebaked <= 74 && local_prebaked_overlay_prepared(rec) && rec.body_index == s.body_index &&
          rec.head_index == s.head_index && s.built_armor_index == armor && s.identity_generation != 0 &&
          (r.appearance_sequence != s.appearance_sequence || r.skin_sequence != s.skin_sequence) &&
          body == s.captured_game_body && s.captured_body_armor_index == armor;
      const bool proven = (instance_mesh != nullptr && body == instance_mesh) || overlay_proof;
      const bool stabilizing = settled && acceptable && proven;
      const char16_t* stage = u"body-publication-stabilizing";
      if (!stabilizing) {
        // The order matters: a gone instance is also not live, so it is named first, and the
        // answer is read only after it is known to exist. The last case also covers a body that is
        // missing or is an identity mesh.
        stage = gone            ? u"body-publication-source-retired"
                : !live         ? u"body-publication-instance-unreadable"
                : !updating     ? u"body-publication-update-state-unreadable"
                : *updating     ? u"body-publication-updating"
                                : u"body-publication-mesh-mismatch";
      }
      // Proof is needed at both checks, since a single check without it passes 0 and restarts the
      // window.
      publish = body_stable_for_window(p, stabilizing ? handle : 0, now);
      if (!publish) set_local_body_publication_stage(r, stage);
    }
    if (publish) {
      r.publication_pending = 0;
      r.instance_publication_pending = 0;
      r.published_instance = ObjectIdentity{};
      const std::uint64_t revision = p.revision;
      // Everything but the revision number is cleared, which leaves the state inactive until a new
      // revision is started.
      p = PublicationRevisionState{};
      p.revision = revision;
      // Marks the schedule as dirty so that the refresh below can take up the body in this same
      // call.
      r.body_schedule.dirty = 1;
      set_local_body_publication_stage(r, u"body-publication-ready");
    }
  }

  // Reached while a publication is still pending as well; the flag is passed on so that the
  // refresh can take it into account.
  if (!remote_refresh_due(registry, player, now, r.publication_pending != 0, body_not_ready)) return;
  CustomizationRegistry::apply_player_customization(*this, registry, player, pawn, find_pawn_body_component(pawn),
                                                    layer.component, now, r.publication_pending != 0,
                                                    body_not_ready);
}

}  // namespace Brask
