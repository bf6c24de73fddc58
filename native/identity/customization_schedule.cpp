// When each role's customization apply runs for a player, and the stage line
// that says what the customization of a player has come to.
#include <string>

#include "native/avatars/visual_trace.h"
#include "native/core/kvo_native_mod.h"
#include "native/core/wide_text.h"
#include "native/engine/debug_log.h"
#include "native/engine/feature_log.h"
#include "native/engine/identity_catalog.h"
#include "native/engine/shared_helpers.h"
#include "native/identity/customization.h"
#include "platform/win32/clock.h"

namespace Brask {

using namespace RC::Unreal;  // NOLINT: engine types throughout

namespace {

// Must stay the same text as the stage ensure_identity_head_component sets when a layer is up. If
// they differ, a named head stays held and its customization does not run.
constexpr RC::StringViewType kLayeredHead = u"layered-player-body-identity-head";

std::u16string num(std::uint64_t v) { return to_u16(std::to_string(v)); }

// Held roles wait; a released role runs at once; otherwise dirty or time decides.
bool role_due(CustomizationSchedule& s, bool held, double now) {
  // The hold is remembered in the schedule, so that the first call after it ends can tell a
  // released role from one that was never held.
  if (held) {
    s.held = 1;
    return false;
  }
  // The release is turned into a dirty mark, which lasts until the apply clears it. Asking again
  // in the same tick therefore gives the same answer.
  if (s.held != 0) {
    s.held = 0;
    s.dirty = 1;
  }
  // Example: with next_attempt_ms at 5000 and dirty at 0, the role is not due at 4999 and is due
  // at 5000. With dirty set it is due at both.
  return s.dirty != 0 || now >= s.next_attempt_ms;
}

}  // namespace

// Tells whether either role has work, so the caller can skip looking up components on quiet ticks.
// It also updates the held and dirty marks, and it answers false for a player without a record or
// with a retired one.
bool KvoNativeMod::remote_refresh_due(CustomizationRegistry& registry, std::uint32_t player_id, double now,
                                      bool body_held, bool head_held) {
  auto it = registry.records.find(player_id);
  if (it == registry.records.end() || it->second.retired != 0) return false;
  // Both roles are asked before the results are joined. Inside the || a due body would skip the
  // head's call, and the head's hold would go unrecorded.
  const bool body = role_due(it->second.body_schedule, body_held, now);
  const bool head = role_due(it->second.head_schedule, head_held, now);
  return body || head;
}

// Runs the roles that are due and then, from the results of both, decides whether the player has
// reached a stage worth logging. The role that is not due keeps its earlier result, so body and
// head may succeed in different ticks.
void CustomizationRegistry::apply_player_customization(KvoNativeMod& mod, CustomizationRegistry& registry,
                                                       std::uint32_t player_id, UObject* character,
                                                       UObject* body_component, UObject* head_component, double now,
                                                       bool body_held, bool head_held) {
  auto it = registry.records.find(player_id);
  if (it == registry.records.end() || it->second.retired != 0) return;
  CustomizationRecord& r = it->second;
  if (role_due(r.body_schedule, body_held, now)) {
    // The mark and the next time are set before the apply. A failed apply then waits
    // kCustomizationRetryMs instead of running every tick, and a dirty mark set during the apply
    // is not lost.
    r.body_schedule.dirty = 0;
    r.body_schedule.next_attempt_ms = now + kCustomizationRetryMs;
    r.body_result =
        mod.apply_customization_materials(registry, r, r.body_part, character, body_component, kRoleBody) ? 1 : 0;
  }
  if (role_due(r.head_schedule, head_held, now)) {
    r.head_schedule.dirty = 0;
    r.head_schedule.next_attempt_ms = now + kCustomizationRetryMs;
    r.head_result =
        mod.apply_customization_materials(registry, r, r.head_part, character, head_component, kRoleHead) ? 1 : 0;
  }
  // No stage is claimed while a role is held or either of the last results is a failure.
  if (body_held || head_held || r.body_result != 1 || r.head_result != 1) return;
  // An apply can succeed and still leave slots undone or find no skin slots. Neither counts as a
  // finished look.
  if (r.body_part.incomplete != 0 || r.head_part.incomplete != 0 || r.body_part.no_skin_slots != 0 ||
      r.head_part.no_skin_slots != 0) {
    return;
  }
  const char16_t* stage = u"applied";
  // No flags means the player asked for nothing, so two successful applies have brought the
  // default materials back. That outranks the tattoo check.
  if (r.flags() == 0) {
    stage = u"native-defaults-restored";
  } else if (r.body_part.tattoo_unsupported != 0 || r.head_part.tattoo_unsupported != 0) {
    stage = u"partially-applied-unsupported-tattoo";
  }
  mod.log_player_customization(registry, r, stage);
}

void KvoNativeMod::log_player_customization(CustomizationRegistry& registry, CustomizationRecord& record,
                                            RC::StringViewType stage) {
  // Writes a stage once, when it changes. A new revision that ends in the stage already stored
  // adds no line.
  if (record.last_stage == stage) return;
  record.last_stage = RC::StringType(stage);
  write_native_debug_log(u"player customization player=" + num(record.player_id) + u" stage=" +
                         std::u16string(stage));
  // Without a log path the debug line above is the whole record. The stage is stored by then, so
  // it is not repeated either.
  if (registry.log_path.empty()) return;
  // Bit 0 is the skin and bit 1 the tattoo: flags 2 gives tattooEnabled=1 and skinEnabled=0, flags
  // 3 gives 1 for both.
  const std::uint8_t flags = record.flags();
  append_feature_log_line(
      registry.log_path,
      u"tickMs=" + num(Platform::tick_count_ms()) + u" event=customization player=" + num(record.player_id) +
          u" stage=\"" + std::u16string(stage) + u"\" revision=" + num(record.revision()) + u" tattooEnabled=" +
          num((flags >> 1) & 1U) + u" preset=" + num(record.preset()) + u" skinEnabled=" + num(flags & 1U) +
          u" skinR=" + num(record.skin_r()) + u" skinG=" + num(record.skin_g()) + u" skinB=" +
          num(record.skin_b()) + u" flags=" + num(flags) + u" bodySlots=" + num(record.body_part.slots.size()) +
          u" headSlots=" + num(record.head_part.slots.size()) + u" bodyRevision=" + num(record.body_part.revision) +
          u" headRevision=" + num(record.head_part.revision) + u" bodyIncomplete=" +
          num(record.body_part.incomplete != 0 ? 1 : 0) + u" headIncomplete=" +
          num(record.head_part.incomplete != 0 ? 1 : 0) + u" retired=" + num(record.retired != 0 ? 1 : 0));
}

// The work below touches engine objects and the registry, so it runs only on the recorded game
// thread and once a registry exists.
void KvoNativeMod::update_remote_customization() {
  if (!identity.customization_registry || !on_recorded_game_thread()) return;
  update_remote_customization_due();
}

// Works out which roles must wait for the current player, then hands over to the apply. The cheap
// checks come first, since most of them end the call without an engine lookup.
void KvoNativeMod::update_remote_customization_due() {
  PlayerContext& c = current_player_context();
  const std::uint32_t player = c.identity.playerId;
  if (player == 0) return;
  const double now = monotonic_now_ms();
  CustomizationRegistry& registry = *identity.customization_registry;
  auto it = registry.records.find(player);
  if (it == registry.records.end() || it->second.retired != 0) return;
  AActor* character = c.proxy.remoteProxy;
  if (!is_live_object(character)) return;
  const bool change_pending = c.remote_identity.bodyOrHeadChangePending != 0;
  UObject* head = nullptr;
  // The head counts as held until one of the branches below shows that its component is settled.
  bool head_held = true;
  if (change_pending) {
    head_held = true;
  } else if (!identity_has_body(c.identity.remotePlayerAppearanceKnown != 0 ? c.hit_displacement.remoteHeadCatalogIndex
                                                                              : std::uint8_t{0})) {
    // This head has no identity body and so needs no layer. The role runs with a null head
    // component. An appearance not yet known is looked up as index 0.
    head_held = false;
  } else {
    // The identity head is layered once its overlay names a live component.
    if (same_text(c.identity_head.stage, kLayeredHead)) {
      UObject* resolved = resolve_weak_object_handle(c.identity_head.component_handle);
      // The handle must resolve to the very pointer the layer stored, otherwise the component was
      // replaced and the head goes on waiting.
      if (resolved != nullptr && resolved == c.identity_head.component && is_live_object(resolved)) {
        head = resolved;
        head_held = false;
      }
    }
  }
  CustomizationRecord& r = it->second;
  // The publication is over once no body or head change is pending. Marking the body dirty makes
  // it run in this pass instead of at its next retry time.
  if (r.publication_pending != 0 && !change_pending) {
    r.publication_pending = 0;
    r.body_schedule.dirty = 1;
  }
  // Read after the step above, so the body is held only while a publication and a change are both
  // pending.
  const bool body_held = r.publication_pending != 0;
  if (!remote_refresh_due(registry, player, now, body_held, head_held)) return;
  CustomizationRegistry::apply_player_customization(*this, registry, player, character,
                                                    find_character_mesh_component(), head, now, body_held,
                                                    head_held);
}

}  // namespace Brask
