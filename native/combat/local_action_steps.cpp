// The local action's start, its attack and cast sub-phases, and the
// interaction and consume tracking of eat, drink and smoke actions.
#include <algorithm>
#include <cmath>
#include <string>

#include "native/combat/action_montage.h"
#include "native/combat/local_action_records.h"
#include "native/combat/local_sample.h"
#include "native/combat/log_text.h"
#include "native/core/kvo_native_mod.h"
#include "native/engine/debug_log.h"
#include "native/engine/feature_log.h"
#include "native/engine/identity_catalog.h"
#include "native/engine/item_catalog.h"
#include "native/engine/path_join.h"

namespace Brask {
namespace {


// Turns sampled pawn state into numbered actions and sends each step as an intent.
// start_local_action opens an action under a fresh id, advance_local_attack moves a swing or cast
// through its later phases, and the interaction methods refine what an eat, drink, smoke or
// mechanism action really is. They share combat.local_action, combat.local_consume and
// items.detection, and tie them together by comparing action ids. Most progress flags are set only
// when the send succeeds, so a refused packet does not count as done.
bool mechanism_kind(std::uint8_t k) { return k >= 7 && k <= 9; }

// The first phase sent for each action type. Zero marks a type that cannot be opened, and
// start_local_action then returns before it uses up an id. Attacks go on from 3 to 4 and 5, casts
// from 12 to 14, while interactions send 20 again for corrections and restarts.
std::uint8_t start_phase(std::uint8_t type) {
  switch (type) {
    case kTypeStance: return 2;
    case kTypeAttack: return 3;
    case kTypeBlock: return 8;
    case kTypeDodge: return 10;
    case kTypeCast: return 12;
    case kTypeDeath: return 18;
    case kTypeInteract: return 20;
    default: return 0;
  }
}

// Mechanism kinds 7 to 9 take their length from the montage table and consumables from the held
// item kind. Every other kind yields 0.
std::uint32_t interaction_duration(std::uint8_t kind) {
  if (mechanism_kind(kind))
    return action_montage_window(static_cast<InteractionKind>(kind), ActionPhase::kInteractStart, false).duration_ms;
  if (consume_interaction(kind)) return held_item_kind_duration_ms(kind);
  return 0;
}

}  // namespace

// Unlike restart_local_consume, this records the new action before sending and keeps it even if
// the send fails. Only dodgeStartsSent depends on the result.
void KvoNativeMod::start_local_action(std::uint8_t type, std::uint8_t weapon_kind, std::uint64_t now) {
  auto& a = combat.local_action;
  const std::uint8_t phase = start_phase(type);
  if (phase == 0) return;
  // The id is worked out early because attack classification takes it as input, but it is stored
  // only after the montage has been read.
  const std::uint32_t id = a.action_counter + 1;
  ActionMontageInfo montage;
  if (type == kTypeAttack) {
    montage = classify_local_attack_montage(combat.local_montages, weapon_kind, a.anim_instance, a.combat_module, id);
  } else if (type == kTypeDodge) {
    montage = local_dodge_montage(combat.local_montages, weapon_kind);
  } else if (type != kTypeStance) {
    montage = get_current_attack_montage(a.anim_instance, a.combat_module);
  }
  // actionId must be set before start_local_interaction runs, since that method binds the carried
  // item to it.
  a.action_counter = id;
  a.actionId = id;
  a.actionType = type;
  a.action_start_ms = now;
  a.montageId = montage.montage_id;
  a.detail_id = montage.detail_id;
  a.duration_ms = montage.duration_ms;
  a.montage_name = montage.name;
  a.interactionKind = 0;
  // Runs before the flags and the intent are built, because it may replace the kind, visual and
  // duration that they read.
  if (type == kTypeInteract) start_local_interaction(montage, now);
  // The flags start from inCombat and gain bits. With inCombat 0, an attack sends 2, a stance 8,
  // and an interaction of kind 2 sends 2 | 8 = 10, the same value resolve_local_interaction uses
  // for that kind.
  std::uint16_t flags = a.inCombat;
  if (type == kTypeAttack || type == kTypeDodge || type == kTypeCast || type == kTypeInteract) flags |= 2;
  if (type == kTypeStance || (type == kTypeInteract && (a.interactionKind == 2 || a.interactionKind == 3 ||
                                                        a.interactionKind == 9)))
    flags |= 8;
  const bool sent = send_sampler_intent({type, phase, id, flags, a.montageId, a.duration_ms, a.detail_id, a.visual, 255,
                                         static_cast<std::uint8_t>(type == kTypeInteract ? a.interactionKind : 0)});
  if (sent && type == kTypeDodge) ++a.dodgeStartsSent;
}

// Compares the new sample with the values still held in local_action, so attackState and
// movementAction must not be overwritten with this sample before the call, or no edge would be
// seen.
void KvoNativeMod::advance_local_attack(RC::Unreal::AActor* pawn, const LocalSample& s) {
  auto& a = combat.local_action;
  const std::uint64_t now = s.now;
  auto phase_intent = [&](std::uint8_t phase, std::uint16_t flags) {
    return send_sampler_intent({kTypeAttack, phase, a.actionId, flags, a.montageId, a.duration_ms, a.detail_id,
                                a.visual, 255, 0});
  };
  auto take = [&](const ActionMontageInfo& m) {
    a.montageId = m.montage_id;
    a.detail_id = m.detail_id;
    a.duration_ms = m.duration_ms;
    a.montage_name = m.name;
  };
  if (a.actionType == kTypeAttack && a.actionId != 0) {
    // A swing's montage may be recognised only after the action has opened. For the first 400 ms a
    // different, non-zero montage replaces the stored one and is sent again under the same id, in
    // the phase already reached: 5 after recovery, 4 after the hit window, otherwise 3.
    if (now < a.action_start_ms + 400) {
      const ActionMontageInfo late =
          classify_local_attack_montage(combat.local_montages, s.kind, a.anim_instance, a.combat_module, a.actionId);
      if (late.montage_id != 0 && late.montage_id != a.montageId) {
        take(late);
        phase_intent(a.recovery_sent != 0 ? 5 : a.hit_window_sent != 0 ? 4 : 3, 3);
      }
    }
    // Acts on entry into attack state 1, or on a pending edge while the state is 1, not on each
    // sample that stays there.
    if (s.attack_state == 1 && (a.attackState != 1 || a.attack_edge_pending != 0)) {
      // A second entry after the hit window was sent is a new swing, provided a weapon kind is
      // present. With kind 0 the action keeps its id and no further hit window goes out.
      if (a.hit_window_sent != 0 && s.kind != 0) {
        // The counter moves even if the send below fails. From action 7 a refused send leaves the
        // action at 7 and the next try uses 9, so ids can skip but do not repeat here.
        const std::uint32_t id = ++a.action_counter;
        const ActionMontageInfo next =
            classify_local_attack_montage(combat.local_montages, s.kind, a.anim_instance, a.combat_module, id);
        if (send_sampler_intent({kTypeAttack, 3, id, 3, next.montage_id, next.duration_ms, next.detail_id, a.visual,
                                 255, 0})) {
          a.actionId = id;
          a.action_start_ms = now;
          take(next);
          // Clearing the three flags lets the block below send phase 4 for the new id in this same
          // call, and lets the new swing make its own hit request.
          a.hit_window_sent = a.recovery_sent = a.hit_request_sent = 0;
          ++a.localRapidHitWindows;
        }
      }
      if (a.hit_window_sent == 0) {
        // Equipment state goes out ahead of phase 4, so it is sent before the hit window it
        // belongs to.
        send_sampler_equipment_state();
        if (phase_intent(4, 3)) a.hit_window_sent = 1;
      }
    }
    // Tried again on each sample while the state stays 1, until one request is accepted. After
    // that the flag holds it to one per action id.
    if (s.attack_state == 1 && a.hit_window_sent != 0 && a.hit_request_sent == 0 &&
        send_melee_hit_request(pawn, a.actionId))
      a.hit_request_sent = 1;
    // Leaving state 1 starts recovery, sent with flags 1 rather than 3.
    if (a.attackState == 1 && s.attack_state != 1 && a.recovery_sent == 0 && phase_intent(5, 1)) a.recovery_sent = 1;
  }
  // The step from movement action 12 to 13 is the cast's release. The stored flag mirrors the send
  // result.
  if (a.actionType == kTypeCast && a.movementAction == 12 && s.movement_action == 13) {
    combat.local_cast.actionReleaseSent =
        send_sampler_intent({kTypeCast, 14, a.actionId, 3, a.montageId, a.duration_ms, a.detail_id, a.visual, 255, 0})
            ? 1
            : 0;
  }
}

// The carried item belongs to this action and was seen just now.
static bool carried_item_matches(const KvoNativeMod& m, std::uint64_t now) {
  const auto& d = m.items.detection;
  const auto& c = m.combat.local_consume;
  if (d.candidate_item_id == 0) return false;
  // Any one of three signs is enough: a carried item handle, an active observed task whose
  // presentation item is the candidate, or a restart that named this same item.
  const bool evidence = d.carried_item_handle != 0 ||
                        (d.observed_active && d.observed_task_handle != 0 && d.presentation_item_id == d.candidate_item_id) ||
                        c.restart_item_id == d.candidate_item_id;
  if (!evidence || d.candidate_seen_ms == 0) return false;
  // The sighting may be at most 400 ms old, or up to 32 ms ahead of now. Seen at 1000, it counts
  // from 968 through 1400.
  if (d.candidate_seen_ms + 400 < now || d.candidate_seen_ms > now + 32) return false;
  // A binding of 0 means the item is unclaimed. Otherwise only the action that claimed it may use
  // it, which keeps an item left over from an ended action out of the next one.
  return c.carried_bound_action_id == 0 || c.carried_bound_action_id == m.combat.local_action.actionId;
}

// Called from start_local_action once the id and montage are stored. A recent mechanism use
// outranks classification by montage, stance and equipment.
void KvoNativeMod::start_local_interaction(const ActionMontageInfo& montage, std::uint64_t now) {
  auto& a = combat.local_action;
  auto& c = combat.local_consume;
  auto& d = items.detection;
  const auto& e = items.equipment;
  const std::uint8_t mechanism = world.policy ? world.policy->local_mechanism_use_recent() : 0;
  std::uint8_t kind = mechanism;
  if (!mechanism_kind(kind)) {
    kind = static_cast<std::uint8_t>(classify_local_interaction(
        montage, a.locomotionStance, a.requestedLocomotionStance, e.pickaxe_in_hand, d.visual_kind,
        e.definition_present, d.consume_evidence, e.definition_kind, e.equipped_item_id, e.definition_id));
  }
  a.interactionKind = kind;
  if (mechanism_kind(kind)) a.duration_ms = interaction_duration(kind);
  if (consume_interaction(kind)) {
    std::uint8_t consumable = classify_consumable_name(montage.name);
    // The montage name decides the consumable first. The detector's visual kind is used only when
    // the name gives nothing.
    if (consumable == 0) consumable = d.visual_kind;
    a.visual = normalize_consumable_variant(kind, consumable);
    d.visual_kind = static_cast<std::uint8_t>(a.visual);
    a.duration_ms = interaction_duration(kind);
    if (carried_item_matches(*this, now)) {
      d.authority_item_id = d.candidate_item_id;
      d.presentation_item_id = 0;
      c.carried_bound_action_id = a.actionId;
    } else {
      // Authority 0 means no item is proven yet. resolve_local_interaction may still fill it in,
      // and until then commit_authored_consumable refuses.
      d.authority_item_id = 0;
      d.presentation_item_id = 0;
    }
    c.authority_action_id = a.actionId;
    c.committed = 0;
  }
  // Kind 1 is still undecided and needs another look. Both branches above clear
  // presentation_item_id, so a consume books this pass too.
  if (kind == 1 || (consume_interaction(kind) &&
                    (d.visual_kind == 0 || d.authority_item_id == 0 || d.presentation_item_id == 0)))
    a.interactionNextResolveMs = now + 80;
}

// Re-examines an interaction while it runs. A next time of 0 means no pass is booked, and passes
// stop 2200 ms after the action started.
void KvoNativeMod::resolve_local_interaction(std::uint64_t now) {
  auto& a = combat.local_action;
  auto& c = combat.local_consume;
  auto& d = items.detection;
  const auto& e = items.equipment;
  if (a.actionType != kTypeInteract || a.actionId == 0 || a.interactionNextResolveMs == 0 ||
      now < a.interactionNextResolveMs || now >= a.action_start_ms + 2200)
    return;
  // The next pass is booked up front, 120 ms on. The last step cancels it once the action is
  // settled.
  a.interactionNextResolveMs = now + 120;
  const std::uint8_t mechanism = world.policy ? world.policy->local_mechanism_use_recent() : 0;
  std::uint8_t candidate = mechanism;
  if (!mechanism_kind(candidate)) {
    // An empty montage is passed, so this classification rests on stance, equipment and detector
    // evidence alone.
    candidate = static_cast<std::uint8_t>(classify_local_interaction(
        ActionMontageInfo{}, a.locomotionStance, a.requestedLocomotionStance, e.pickaxe_in_hand, d.visual_kind,
        e.definition_present, d.consume_evidence, e.definition_kind, e.equipped_item_id, e.definition_id));
  }
  // Only kind 1 can be replaced. A kind that is already decided stays as it is.
  const std::uint8_t kind = a.interactionKind == 1 ? candidate : a.interactionKind;
  std::uint32_t variant = a.visual;
  if (consume_interaction(kind)) {
    // After a restart the catalog kind of the restarted item takes precedence over what the
    // detector sees.
    const std::uint8_t k = (c.restart_consumable_kind != 0 && c.restart_item_id != 0) ? c.restart_consumable_kind
                                                                                       : d.visual_kind;
    variant = normalize_consumable_variant(kind, k);
    if (d.authority_item_id == 0 && carried_item_matches(*this, now)) {
      d.authority_item_id = d.candidate_item_id;
      c.authority_action_id = a.actionId;
      c.carried_bound_action_id = a.actionId;
    }
  }
  if (kind >= 2 && kind <= 9) {
    const bool kind_changed = kind != a.interactionKind;
    // For a consume, a changed variant alone sends nothing. It travels with a kind change or a
    // requested refresh.
    const bool due = consume_interaction(kind) ? (kind_changed || c.refresh_requested != 0)
                                               : (kind_changed || variant != a.visual || c.refresh_requested != 0);
    if (due) {
      a.interactionKind = kind;
      a.visual = variant;
      a.duration_ms = interaction_duration(kind);
      std::uint16_t flags = (kind == 2 || kind == 3 || kind == 9) ? 10 : 2;
      flags |= a.inCombat;
      if (send_sampler_intent({kTypeInteract, 20, a.actionId, flags, a.montageId, a.duration_ms, a.detail_id, variant,
                               255, kind})) {
        ++a.interactionCorrectionsSent;
        // Cleared only after a successful send, so a refused refresh stays requested.
        c.refresh_requested = 0;
        write_native_debug_log(consume_interaction(kind) ? u"interaction detector corrected active consumable presentation"
                               : kind == 2               ? u"interaction detector corrected active action to mining"
                                                         : u"interaction detector corrected active action to sitting");
      }
    }
  }
  // Kinds 2, 3 and 7 to 9 are settled after one pass. A consume also needs a visual kind, a
  // presentation item, and either an authority item or a finished commit.
  if (kind == 2 || kind == 3 || mechanism_kind(kind) ||
      (consume_interaction(kind) && d.visual_kind != 0 && d.presentation_item_id != 0 &&
       (d.authority_item_id != 0 || c.committed != 0)))
    a.interactionNextResolveMs = 0;
}

// True from 300 ms before the expected end of an uncommitted consume whose item is proven for this
// action. Started at 10000 with a 5000 ms duration, it turns true at 14700. A duration of 0 never
// does.
bool KvoNativeMod::consume_near_end(std::uint64_t now) {
  const auto& a = combat.local_action;
  const auto& c = combat.local_consume;
  if (a.actionType != kTypeInteract || !consume_interaction(a.interactionKind) || a.actionId == 0 ||
      c.authority_action_id != a.actionId || items.detection.authority_item_id == 0 || c.committed != 0)
    return false;
  const std::uint32_t duration = consumable_kind_duration_ms(
      normalize_consumable_variant(a.interactionKind, static_cast<std::uint8_t>(a.visual)));
  return duration != 0 && now + 300 >= a.action_start_ms + duration;
}

void KvoNativeMod::restart_local_consume(std::uint64_t now, bool transition) {
  auto& a = combat.local_action;
  auto& c = combat.local_consume;
  auto& d = items.detection;
  // The consume hook defers a second use within the owned action to here.
  const std::uint32_t item = d.deferred_item_id;
  // Cleared before any check, so a deferred use is taken at most once, even if it is then dropped.
  d.deferred_item_id = 0;
  if (item == 0 || transition || a.actionType != kTypeInteract || a.actionId == 0 ||
      !consume_interaction(a.interactionKind))
    return;
  const auto* row = consumable_definition_by_id(item);
  if (row == nullptr) return;
  const std::uint32_t id = a.action_counter + 1;
  d.presentation_item_id = 0;
  d.candidate_action_id = 0;
  c.refresh_requested = 0;
  const std::uint16_t flags = static_cast<std::uint16_t>(2 | a.inCombat);
  if (!send_sampler_intent({kTypeInteract, 20, id, flags, a.montageId, a.duration_ms, a.detail_id, a.visual, 255,
                            a.interactionKind}))
    return;
  // The new id and its bindings are stored only after the send succeeds, so a refused restart
  // leaves the running action's id and start time alone.
  a.action_counter = id;
  a.actionId = id;
  c.authority_action_id = id;
  a.action_start_ms = now;
  c.committed = 0;
  d.candidate_item_id = item;
  d.authority_item_id = item;
  c.restart_item_id = item;
  c.restart_ms = now;
  d.candidate_seen_ms = now;
  c.restart_action_id = id;
  // The old binding names the previous id and would make carried_item_matches reject the item for
  // the new action.
  c.carried_bound_action_id = 0;
  c.restart_consumable_kind = row->kind;
  ++c.restart_count;
  append_feature_log_line(path_join(core.options.runtime_directory, u"consumable-sync.log"),
                          u"event=consume-action-restart itemId=" + decimal_text(item) + u" actionId=" + decimal_text(id) +
                              u" restarts=" + decimal_text(c.restart_count));
}

// Sends the consumable's use once its duration has passed. The action must own the authority item,
// nothing may be committed yet, and a known presentation item must agree with it.
bool KvoNativeMod::commit_authored_consumable(std::uint64_t now) {
  const auto& a = combat.local_action;
  auto& c = combat.local_consume;
  auto& d = items.detection;
  if (a.actionType != kTypeInteract || !consume_interaction(a.interactionKind) || a.actionId == 0 ||
      a.actionId != c.authority_action_id || d.authority_item_id == 0 || c.committed != 0 ||
      (d.presentation_item_id != 0 && d.presentation_item_id != d.authority_item_id))
    return false;
  std::uint8_t variant = normalize_consumable_variant(a.interactionKind, static_cast<std::uint8_t>(a.visual));
  const auto* row = consumable_definition_by_id(d.authority_item_id);
  // All three restart fields must match, so a restart of another item or action has no effect
  // here. The variant then comes from the catalog row, because restarting does not update visual.
  const bool restart = row != nullptr && c.restart_item_id == d.authority_item_id && c.restart_action_id == a.actionId &&
                       c.restart_ms != 0;
  if (restart) variant = row->kind;
  if (row == nullptr || row->variant != 1 || row->kind != variant) return false;
  const std::uint32_t duration = consumable_kind_duration_ms(variant);
  // A normal use waits for the full duration. A restarted one may commit at once.
  if (duration == 0 || (!restart && now < a.action_start_ms + duration)) return false;
  const auto& v = items.vitals;
  const bool mana = row->mana_restore.non_zero || row->max_mana_gain.non_zero;
  float current = mana ? v.mana : v.health;
  float maximum = mana ? v.max_mana : v.max_health;
  if (!mana && v.health_authoritative) {
    current = items.progression.stored[20];
    if (items.progression.stored[21] > 0) maximum = items.progression.stored[21];
  }
  // A maximum that is not finite or is below 1 becomes 1, which also keeps the clamp bounds in
  // order. With maximum 0 and current 35, both are sent as 1.
  if (!std::isfinite(maximum) || maximum < 1.0F) maximum = 1.0F;
  current = std::isfinite(current) ? std::clamp(current, 0.0F, maximum) : 0.0F;
  if (!send_consumable_intent(d.authority_item_id, variant, current, current, maximum)) return false;
  // Set only after a successful send, so a refused commit can be tried again and an accepted one
  // cannot repeat.
  c.committed = 1;
  if (d.observation_source.find("+AuthoredCommit") == std::string::npos) d.observation_source += "+AuthoredCommit";
  return true;
}

// Claims a still-present item for the action that just ended, unless it is already bound. If
// action 12 ends with the item in hand, action 13 fails carried_item_matches until a restart
// clears the binding.
void KvoNativeMod::bind_ended_consume(std::uint32_t ended) {
  const auto& d = items.detection;
  auto& c = combat.local_consume;
  if (ended != 0 && (d.carried_item_handle != 0 || (d.observed_active && d.observed_task_handle != 0)) &&
      c.carried_bound_action_id == 0)
    c.carried_bound_action_id = ended;
}

}  // namespace Brask
