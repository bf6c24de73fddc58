// The game-owned body under a prebaked identity overlay: the captured body when
// it fits the armor worn, else a private generation from the player's own
// customizable object, polled until its mesh has settled.
#include <algorithm>

#include "native/core/kvo_native_mod.h"
#include "native/engine/debug_log.h"
#include "native/engine/invoke_wrappers.h"
#include "native/engine/item_catalog.h"
#include "native/engine/object_validity.h"
#include "native/engine/property_access.h"
#include "native/engine/shared_helpers.h"
#include "native/identity/identity_visuals.h"
#include "native/identity/local_identity_support.h"

namespace Brask {

using namespace RC::Unreal;  // NOLINT: engine types throughout

namespace {

// Time from the start of a generation to its first poll, so a tick 75 ms after the start does not
// poll and one at 150 ms does.
constexpr double kPollMs = 100;
// Rest between a failure and the next try. It is skipped when the attempts are used up, because
// that check comes first.
constexpr double kRetryMs = 2000;
// Only tries that got past cloning the instance are counted, so an earlier failure can repeat
// every two seconds without using up the epoch.
constexpr std::uint8_t kAttemptsPerEpoch = 2;

}  // namespace

// Kind 2 alone is not enough: the status text must match as well, so an overlay whose status has
// changed since it was applied counts as not prepared.
bool local_prebaked_overlay_prepared(const IdentityVisualRecord& r) {
  return r.prebaked_overlay != 0 && r.kind == 2 && r.texts[IdentityVisualRecord::kStatus] == u"applied-prebaked";
}

// Makes earlier body work obsolete. With the scheduled and completed epochs at 0, neither equals
// the current one, so the next update schedules afresh. The captured body is left alone and may
// still satisfy the new epoch. Call this whenever the identity changes, because a completed epoch
// blocks further work.
void KvoNativeMod::begin_body_generation_epoch(std::string_view reason) {
  IdentityState& s = identity;
  ++s.body_generation_epoch;
  // Epoch 0 means that none was ever begun, so a counter that wraps to 0 moves on to 1.
  if (s.body_generation_epoch == 0) s.body_generation_epoch = 1;
  s.scheduled_body_epoch = 0;
  s.completed_body_epoch = 0;
  s.scheduled_generation = 0;
  s.body_attempt = 0;
  s.body_retry_ms = 0;
  s.baseline_body_path.clear();
  s.body_generation_status = RC::StringType(reason.begin(), reason.end());
  reset_customization_visual_record(s.local_body_record);
}

// Parks the record as kind 3 until the retry time. It does not raise the attempt count; a caller
// that has used up an attempt must have stored it in the record beforehand, or the failure is
// retried for free.
void KvoNativeMod::fail_local_body_generation(RC::StringViewType stage) {
  IdentityState& s = identity;
  IdentityVisualRecord& r = s.local_body_record;
  r.kind = 3;
  r.retry_not_before_ms = monotonic_now_ms() + kRetryMs;
  s.body_retry_ms = r.retry_not_before_ms;
  r.texts[IdentityVisualRecord::kStatus] = RC::StringType(stage);
  s.body_generation_status = RC::StringType(stage);
  write_native_debug_log(u"local identity body generation failed epoch=" + decimal(s.body_generation_epoch) +
                         u" stage=" + RC::StringType(stage) + u" attempt=" + decimal(r.attempts));
}

// Runs once per tick as a state machine on the record's kind: 0 idle, 1 generating, 2 mesh ready,
// 3 failed. Nothing blocks; each wait stores a status word and returns, and the next tick checks
// every precondition again from the top.
void KvoNativeMod::update_local_identity_body_generation() {
  IdentityState& s = identity;
  AActor* pawn = core.local_pawn;
  if (!is_live_object(pawn)) return;
  IdentityVisualRecord& r = s.local_body_record;
  const auto wait = [&](const char16_t* word) {
    r.texts[IdentityVisualRecord::kStatus] = word;
    s.body_generation_status = word;
  };

  const std::uint8_t prebaked = prebaked_body_index_for_appearance(s.appearance_received, s.body_index, s.head_index,
                                                                   s.skin_received, s.skin_index);
  // Only bodies 1 to 74 are prebaked. Skin 32 without an appearance gives 74 and goes on, while a
  // received body 80 stops here.
  if (prebaked < 1 || prebaked > 74) {
    if (s.body_generation_epoch != 0) {
      // Closing the epoch means that a later switch to a prebaked body needs a new epoch before
      // anything is generated.
      s.completed_body_epoch = s.body_generation_epoch;
      s.body_generation_status = u"not-required";
    }
    return;
  }
  const IdentityVisualRecord& overlay = s.local_identity_record;
  // The overlay must be complete first, because its two meshes are compared below to keep them
  // from being taken for the game's own body.
  if (!local_prebaked_overlay_prepared(overlay) || !is_live_object(overlay.result_mesh) ||
      !is_live_object(overlay.identity_mesh)) {
    return;
  }
  if (s.body_generation_epoch == 0) begin_body_generation_epoch("identity-ready-late-schedule");
  if (s.completed_body_epoch == s.body_generation_epoch) return;
  // First pass of this epoch. The record is cleared so that nothing from an earlier epoch is
  // polled, and the current body path is kept for the commit log.
  if (s.scheduled_body_epoch != s.body_generation_epoch) {
    s.scheduled_body_epoch = s.body_generation_epoch;
    s.scheduled_generation = s.identity_generation;
    s.baseline_body_path = s.captured_body_path;
    s.body_attempt = 0;
    s.body_retry_ms = 0;
    s.body_generation_status = u"scheduled";
    reset_customization_visual_record(r);
  }
  const std::uint8_t armor = items.armor.settled_index;
  // With the armor off, the remembered unarmored body is put back as the captured one. The check
  // below then accepts it and no generation is started.
  if (armor == 0 && is_live_object(s.unarmored_game_body) && s.captured_body_armor_index != 0) {
    s.captured_game_body = s.unarmored_game_body;
    s.captured_body_armor_index = 0;
    s.captured_body_path = object_path_text(s.unarmored_game_body);
  }
  // A captured body counts only if it was taken with the armor worn now. A private body carries
  // index 255, which matches no armor from 0 to 24, so a new epoch does not keep it here. This
  // check comes before the failure handling, so a fitting body can still complete an epoch that
  // has timed out.
  if (is_live_object(s.captured_game_body) && s.captured_body_armor_index == armor &&
      s.captured_game_body != overlay.result_mesh && s.captured_game_body != overlay.identity_mesh) {
    s.completed_body_epoch = s.body_generation_epoch;
    s.body_generation_status = u"completed-live-body";
    reset_customization_visual_record(r);
    write_native_debug_log(u"local identity retained render-proven body epoch=" + decimal(s.body_generation_epoch) +
                           u" armor=" + decimal(armor) + u" mesh=" + s.captured_body_path);
    return;
  }

  const double now = monotonic_now_ms();
  if (r.kind == 3) {
    if (r.attempts >= kAttemptsPerEpoch) {
      // The status doubles as a marker that the timeout was logged, which keeps the line from
      // repeating on every tick.
      if (s.body_generation_status == u"timed-out") return;
      s.body_generation_status = u"timed-out";
      write_native_debug_log(u"local identity body generation timed out epoch=" + decimal(s.body_generation_epoch) +
                             u" attempts=" + decimal(r.attempts) + u" stage=" + r.texts[IdentityVisualRecord::kStatus]);
      return;
    }
    if (now < r.retry_not_before_ms) return;
    // The reset also clears the attempt count, so it is carried across; otherwise the limit of two
    // would never be reached.
    const std::uint8_t attempts = r.attempts;
    reset_customization_visual_record(r);
    r.attempts = attempts;
    // There is no return here: the record is idle again and the same tick goes on to start the
    // next attempt.
    wait(u"retrying-private-generation");
  }

  UObject* visuals = find_character_visuals_component(pawn);
  if (!is_live_object(visuals)) return wait(u"waiting-for-local-visuals");
  UObject* instance = read_object_property(visuals, u"m_CustomizableObjectInstance");
  // Missing inputs are a wait and not a failure, so they use up no attempt and have no retry
  // delay.
  if (!is_live_object(instance) || !is_live_object(s.default_character_definition) ||
      !is_live_object(s.default_visual_definition)) {
    return wait(u"waiting-for-default-player-inputs");
  }
  RC::StringType class_name = u"character-default";
  UObject* visual_definition = s.default_visual_definition;
  // Index 0 means no armor and the catalog is read at armor - 1, so 1 reads entry 0 and 24 reads
  // entry 23. The bound must be checked before that read.
  if (armor > 24) return fail_local_body_generation(u"armor-catalog-index-invalid");
  if (armor != 0) {
    class_name = RC::StringType(armor_catalog()[armor - 1].class_name);
    visual_definition = armor_visual_definition_for_class(class_name);
    if (!is_live_object(visual_definition)) return wait(u"waiting-for-armor-visual-definition");
  }

  // Hands the finished mesh over as the captured body and closes the epoch. The new identity
  // generation and the cleared head layer times let the head layer be redone without waiting out
  // an earlier delay.
  const auto commit = [&] {
    s.captured_game_body = r.result_mesh;
    s.captured_body_armor_index = 255;
    s.captured_body_path = r.texts[15];
    ++s.identity_generation;
    s.local_identity_head_layer.generation = 0;
    s.local_identity_head_layer.next_attempt_ms = 0;
    s.completed_body_epoch = s.body_generation_epoch;
    s.body_generation_status = u"completed-private-body";
    write_native_debug_log(u"local identity private body committed epoch=" + decimal(s.body_generation_epoch) +
                           u" generation=" + decimal(s.identity_generation) + u" mesh=" + r.texts[15] +
                           u" baselineMesh=" + s.baseline_body_path);
  };

  if (r.kind == 2) {
    if (is_live_object(r.result_mesh)) commit();
    return;
  }
  if (r.kind == 1) {
    UObject* mesh = nullptr;
    // Outcomes that wait leave the kind at 1, so the next tick polls again. The timeouts change it
    // to 3, with the attempt already counted when the generation started.
    switch (poll_generating_record(r, now, mesh)) {
      case GenerationPoll::not_due: return;
      case GenerationPoll::no_answer: return wait(u"mutable-system-query-pending");
      case GenerationPoll::no_answer_timeout: return fail_local_body_generation(u"mutable-system-query-timeout");
      case GenerationPoll::updating: return wait(u"private-mutable-update-active");
      case GenerationPoll::no_mesh: return wait(u"private-generation-pending");
      case GenerationPoll::no_mesh_timeout: return fail_local_body_generation(u"private-generation-timeout");
      case GenerationPoll::settling: return wait(u"private-mesh-settling");
      case GenerationPoll::settled: break;
    }
    // Rooting keeps the engine's garbage collector from destroying the mesh while only this record
    // refers to it. The overlay's own mesh is refused, since it cannot serve as the body beneath
    // itself.
    UObject* pinned = pin_object_to_root(mesh);
    if (!is_live_object(pinned) || pinned == overlay.identity_mesh) {
      return fail_local_body_generation(u"private-body-mesh-rejected");
    }
    r.result_mesh = pinned;
    r.texts[15] = object_path_text(pinned);
    r.kind = 2;
    wait(u"private-body-ready");
    commit();
    return;
  }

  // Idle: start a private generation.
  if (!is_live_object(r.generator)) r.generator = clone_character_visuals_component(visuals, pawn);
  if (!is_live_object(r.generator)) return fail_local_body_generation(u"private-generator-create-failed");
  // All options below are set on a clone, so the player's own instance keeps its look.
  UObject* clone = pin_object_to_root(invoke_object_return(instance, u"Clone"));
  if (!is_live_object(clone)) return fail_local_body_generation(u"private-instance-clone-failed");
  // Stops at 255 instead of wrapping to 0, which would hand out fresh attempts.
  const std::uint8_t attempt = r.attempts == 255 ? 255 : static_cast<std::uint8_t>(r.attempts + 1);
  r.reset_slots = 0;
  r.definition_slots = 0;
  r.generation_requested = 0;
  r.texts[0] = class_name;
  // The clone starts with the options of the look it was copied from. Setting every slot to None
  // first keeps old armor parts out of slots that the new definition leaves empty.
  for (const char16_t* slot : kArmorSlotNames) {
    if (set_customizable_int_parameter_option(clone, slot, u"None")) ++r.reset_slots;
  }
  // From here on a failure costs an attempt, so the count is stored before the record is marked as
  // failed.
  const auto fail = [&](const char16_t* word) {
    r.attempts = attempt;
    fail_local_body_generation(word);
  };
  if (!call_static_customizable_object_init(r.generator, pawn, clone, s.default_character_definition,
                                            visual_definition) ||
      !bind_character_visuals(r.generator, clone, s.default_character_definition, visual_definition, u"NH", false)) {
    return fail(u"private-player-body-init-failed");
  }
  bool slots_match = true;
  for (const char16_t* slot : kArmorSlotNames) {
    const std::optional<RC::StringType> option = read_string_property(visual_definition, slot);
    if (!option || option->empty()) continue;
    const bool set = set_customizable_int_parameter_option(clone, slot, *option);
    if (set) ++r.definition_slots;
    // Each option is read back, because an accepted call does not prove that the value was kept.
    // After a mismatch the loop still goes on, so the counts and texts cover all slots.
    const std::optional<RC::StringType> back = get_customizable_int_parameter_option(clone, slot);
    slots_match = slots_match && set && back == *option;
    const RC::StringViewType name = slot;
    if (name == u"Armor" || name == u"Clothes") {
      // Texts 8 and 9 hold the wanted and the read-back Armor option, 10 and 11 the same pair for
      // Clothes.
      const std::size_t at = name == u"Armor" ? 8 : 10;
      r.texts[at] = *option;
      r.texts[at + 1] = back.value_or(u"");
    }
  }
  // Armor that fills no slot would produce a body without it. With no armor worn, zero slots is a
  // valid result.
  if (r.definition_slots == 0 && armor != 0) return fail(u"armor-visual-has-no-mutable-slots");
  r.texts[12] = u"Head_01";
  if (!slots_match) return fail(u"body-slot-readback-mismatch");
  if (!apply_identity_definition(r.generator, clone, 0, r.texts[13])) return fail(u"body-slot-readback-mismatch");
  if (!invoke_with_two_bools(clone, u"UpdateSkeletalMeshAsync", u"bIgnoreCloseDist", true, u"bForceHighPriority",
                             true)) {
    return fail(u"private-async-update-failed");
  }
  // The record becomes a running generation only after the update was accepted, so a failed start
  // never leaves an instance to be polled.
  r.instance = clone;
  r.visual_definition = visual_definition;
  r.character_definition = s.default_character_definition;
  r.skin_index = s.skin_index;
  r.body_index = s.body_index;
  r.head_index = s.head_index;
  r.attempts = attempt;
  r.generation_start_ms = now;
  r.next_poll_ms = now + kPollMs;
  r.kind = 1;
  r.texts[6] = u"NH";
  r.texts[7] = read_string_property(r.generator, u"m_faceName").value_or(u"");
  r.texts[1] = object_path_text(visual_definition);
  r.generation_requested = 1;
  r.update_seen_active = 0;
  r.settle_started = 0;
  wait(u"private-generation-started");
  s.body_attempt = attempt;
  write_native_debug_log(u"local identity private body generation started epoch=" +
                         decimal(s.body_generation_epoch) + u" attempt=" + decimal(attempt) + u" armor=" +
                         decimal(armor) + u" class=" + class_name + u" resetSlots=" + decimal(r.reset_slots) +
                         u" definitionSlots=" + decimal(r.definition_slots));
}

}  // namespace Brask
