// native-combat-debug.json: the local and current remote player's combat state,
// the counters, the action trace and the last hit, at most once a second.
#include <cmath>

#include "native/avatars/presentation_helpers.h"
#include "native/core/kvo_native_mod.h"
#include "native/diagnostics/debug_dumps.h"
#include "native/engine/path_join.h"
#include "native/engine/property_access.h"
#include "native/engine/shared_helpers.h"
#include "native/net/action_names.h"
#include "native/net/combat_results.h"

namespace Brask {

namespace {

// Kinds 1 to 6 count as melee, both ends included; 0 and anything from 7 up do not. The hand and
// holster flags of both player sections rest on this one range.
bool melee_kind(std::uint8_t kind) { return kind >= 1 && kind <= 6; }

// Writes only the members of the "local" object; compose_combat_debug_json writes the braces
// around them. The keys appear in the order of the calls. The values are gathered from the combat,
// items, avatars and net parts of the mod, and a key does not always carry the name of the field
// behind it, so follow the expression and not the key when tracing a value.
void local_section(KvoNativeMod& mod, DumpText& out) {
  const auto& a = mod.combat.local_action;
  const auto& h = mod.combat.local_hand;
  const auto& e = mod.items.equipment;
  const auto& life = mod.avatars.local_life;
  const auto& hd = mod.avatars.local_hit_displacement;
  const auto& hc = mod.avatars.local_hit_counters;
  const auto& kb = mod.avatars.local_knockback;
  DumpLines l(out, "    ");
  l.kv("playerId", static_cast<std::int64_t>(mod.net.playerId));
  l.b("inCombat", a.inCombat != 0);
  l.s("actionType", action_kind_name(a.actionType));
  l.kv("actionId", a.actionId);
  l.kv("interactionKind", a.interactionKind);
  l.kv("interactionNextResolveMs", a.interactionNextResolveMs);
  l.kv("interactionCorrectionsSent", a.interactionCorrectionsSent);
  l.kv("stance", a.stance);
  l.kv("locomotionStance", a.locomotionStance);
  l.kv("requestedLocomotionStance", a.requestedLocomotionStance);
  l.kv("itemState", a.itemState);
  l.b("isAggressive", a.isAggressive != 0);
  // The raw flag comes from local_action and the next one from local_hand. They are stored
  // separately, so one dump can show them with different values.
  l.b("rawHasItemInHand", a.rawHasItemInHand != 0);
  l.b("hasItemInHand", h.has_item_in_hand != 0);
  l.b("torchInHand", h.torch_in_hand != 0);
  l.kv("torchReleaseGuardUntilMs", h.torch_release_guard_until_ms);
  l.kv("torchReleaseEdges", a.torchReleaseEdges);
  // Derived here and stored nowhere by this code: it needs an item in the hand and a melee kind in
  // the action's weapon. Weapon 3 with an empty hand gives false, and so does weapon 7 with a full
  // one.
  l.b("meleeHandOwned", h.has_item_in_hand != 0 && melee_kind(a.weapon));
  l.b("activeWeaponDefinition", e.definition_present);
  l.b("activeItemIsPickaxe", e.pickaxe_in_hand);
  // Filled from the item detection's consume_evidence, which is the field to look at when this key
  // surprises.
  l.b("carryItemVisualPresent", mod.items.detection.consume_evidence);
  l.b("equipmentInHandLatched", h.equipment_in_hand_latched != 0);
  l.kv("equipmentInHandHoldUntilMs", h.equipment_in_hand_hold_until_ms);
  l.kv("equipmentShelveGuardUntilMs", h.equipment_shelve_guard_until_ms);
  l.b("handIdentityPending", h.hand_identity_pending != 0);
  l.kv("handIdentityPendingSinceMs", h.hand_identity_pending_since_ms);
  l.kv("handIdentityDeferrals", h.hand_identity_deferrals);
  l.kv("handIdentityRecoveries", h.hand_identity_recoveries);
  l.kv("handIdentityRecoverySource", h.hand_identity_recovery_source);
  // This key and the next are sent_ms and choice_ms of the equipment state; both are points in
  // time, not durations.
  l.kv("equipmentLastSendMs", e.sent_ms);
  l.kv("equippedWeaponLastConfirmedMs", e.choice_ms);
  l.kv("combatHoldUntilMs", a.combatHoldUntilMs);
  l.kv("attackState", a.attackState);
  l.kv("attackCount", a.attackCount);
  l.kv("movementAction", a.movementAction);
  l.kv("requestedMovementAction", a.requestedMovementAction);
  l.kv("desiredMovementAction", a.desiredMovementAction);
  l.b("dodgeRawSignal", a.dodgeRawSignal != 0);
  l.kv("dodgeSignalHoldUntilMs", a.dodgeSignalHoldUntilMs);
  l.kv("dodgeSignalEdges", a.dodgeSignalEdges);
  l.kv("dodgeStartsSent", a.dodgeStartsSent);
  l.kv("dodgeEndsSent", a.dodgeEndsSent);
  l.kv("weapon", a.weapon);
  // Three weapon kinds are reported for the local player: the action's weapon above, the active
  // definition's kind here, and the equipped kind below. Each has its own field, so they need not
  // be equal.
  l.kv("activeDefinitionWeapon", e.definition_kind);
  l.kv("activeCarriedItemId", e.carried_item_id);
  l.kv("equippedWeapon", e.equipped_kind);
  l.b("hasEquippedWeapon", e.weapon_equipped);
  l.kv("equipmentItemId", e.equipped_item_id);
  l.kv("weaponDamageBase", e.weapon_damage_base);
  l.kv("health", e.health);
  l.kv("maxHealth", e.max_health);
  l.kv("lifeState", life.life_state);
  // The local revision is kept with the combat results, while the life state printed before it
  // comes from the avatars part. For the remote player both sit together in the context's life
  // data.
  l.kv("lifeStateRevision", mod.net.combat_results.lifeStateRevision);
  l.b("lifeMovementLocked", mod.net.freeze.lifeMovementLocked);
  l.kv("lifeVisualMode", life.mode);
  l.b("lifeVisualDirty", life.dirty);
  l.b("lifeVisualActive", life.active);
  l.b("lifeAssetsReady", life.assets_ready);
  l.kv("lifeVisualStarts", life.lifeVisualStarts);
  l.kv("lifeVisualRebinds", life.lifeVisualRebinds);
  l.kv("lifeVisualWatchdogChecks", life.lifeVisualWatchdogChecks);
  l.kv("lifeVisualWatchdogRestarts", life.lifeVisualWatchdogRestarts);
  l.b("lifeVisualLoopPlaying", life.loop_playing);
  // The stage texts of the local player are narrow strings, whereas the montage name further down
  // is UTF-16. The view type given here has to match the character type of the field.
  l.s("lifeVisualStage", std::string_view(mod.avatars.life_visual_stage));
  l.b("lifeRootMotionOverrideActive", life.root_motion_override.active);
  // The flag belongs to the items part's vitals; the target, the readback and the two counts that
  // follow it belong to the combat results.
  l.b("authoritativeHealthActive", mod.items.vitals.health_authoritative);
  l.kv("authoritativeHealthTarget", mod.net.combat_results.authoritativeHealthTarget);
  l.kv("authoritativeHealthReadback", mod.net.combat_results.authoritativeHealthReadback);
  l.kv("authoritativeHealthApplyAttempts", mod.net.combat_results.authoritativeHealthApplyAttempts);
  l.kv("authoritativeHealthCorrections", mod.net.combat_results.authoritativeHealthCorrections);
  l.kv("strength", e.strength);
  l.kv("dexterity", e.dexterity);
  l.kv("montageId", a.montageId);
  l.s("montage", std::u16string_view(a.montage_name));
  l.s("hitVisualResult", std::string_view(mod.avatars.hit_visual_result));
  l.kv("hitVisualApplyMs", mod.net.combat_results.hitVisualApplyMs);
  l.kv("hitVisualDuration", mod.net.combat_results.hitVisualDuration);
  l.b("hitRootMotionOverrideActive", a.hitRootMotionOverrideActive != 0);
  l.kv("hitRootMotionSuppressions", mod.net.combat_results.hitRootMotionSuppressions);
  l.kv("hitRootMotionRestores", a.hitRootMotionRestores);
  l.kv("hitKnockbackAttempts", hc.hitKnockbackAttempts);
  l.kv("hitKnockbackApplied", hc.hitKnockbackApplied);
  l.kv("hitKnockbackSuppressed", hc.hitKnockbackSuppressed);
  l.kv("hitKnockbackDistance", hc.hitKnockbackDistance);
  l.kv("hitKnockbackWindowDistance", hc.hitKnockbackWindowDistance);
  l.kv("combatControlLockedUntilMs", mod.net.freeze.combatControlLockedUntilMs);
  l.kv("transientKnockdownDirection", mod.net.combat_results.transientKnockdownDirection);
  l.b("hitDisplacementActive", hd.active != 0);
  l.kv("hitDisplacementEventId", hd.event_id);
  l.kv("hitDisplacementProgress", hd.progress);
  l.kv("hitDisplacementRequestedDistance", hd.distance);
  // The horizontal length from start to target, worked out anew for each dump. A start of (0, 0)
  // and a target of (30, 40) give 50, and a height difference adds nothing. The requested distance
  // above is a stored value, so the two can differ.
  l.kv("hitDisplacementPlannedDistance", std::hypot(hd.target_position[0] - hd.start_position[0],
                                                    hd.target_position[1] - hd.start_position[1]));
  l.kv("hitDisplacementDurationMs", hd.duration);
  l.kv("hitDisplacementLockedYaw", hd.yaw);
  l.kv("hitDisplacementApplyCount", hd.apply_count);
  l.b("knockbackReleasePending", kb.pending != 0);
  l.kv("knockbackReleaseTimeMs", kb.release_time);
  l.kv("knockbackEndTimeMs", kb.end_time);
  l.kv("knockbackReleaseAttempts", kb.attempts);
  l.kv("knockbackVisualStarts", kb.knockbackVisualStarts);
  l.kv("knockbackSectionJumps", kb.knockbackSectionJumps);
  l.kv("knockbackSectionJumpFailures", kb.knockbackSectionJumpFailures);
  // Ends the last member's line, so that the closing brace the caller writes next stands on a line
  // of its own.
  out << '\n';
}

// The weapon component is live, the recorded attach target is live, and the
// component's AttachParent is that target.
bool weapon_attach_parent_current(const PlayerContext& c) {
  UObject* component = c.weapon_visual.component;
  UObject* parent = c.weapon_visual.bound_parent;
  // Both checks come before the property read, because reading AttachParent from a component that
  // is gone would touch a dead object. A recorded parent that has died gives false even if the
  // component still points at it.
  if (!is_live_object(component) || !is_live_object(parent)) return false;
  return read_object_property(component, u"AttachParent") == parent;
}

// Covers one remote player only, the one whose context is current when the dump is composed.
// playerId is printed first, so that two dumps can be told apart when the current player has
// changed between them.
void remote_section(KvoNativeMod& mod, DumpText& out) {
  PlayerContext& c = mod.current_player_context();
  const auto& ap = c.action_presentation;
  const auto& q = c.equipment;
  // Mind the two similar names: weapon_visuals holds the actor, the flags and the counters, while
  // weapon_visual holds the component, its recorded parent, the mesh, the socket name and the
  // status.
  const auto& wv = c.weapon_visuals;
  const auto& t = c.remote_items.transition;
  // The two answers are taken once and used twice, for the hand reading below and for spellInHand
  // and rangedInHand, so the printed flags are the very ones the reading was based on.
  const bool spell = mod.spell_readied();
  const bool ranged = mod.ranged_weapon_drawn();
  // An active ranged presentation decides the kind. Without one, the value is read from the stored
  // rangedSync instead, so the kind passed on can come from earlier data.
  const std::uint8_t ranged_kind =
      c.ranged_presentation.active != 0 ? c.ranged_presentation.weaponKind : c.ranged_clear.rangedSync.u8(51);
  // Worked out for this dump from the equipment, spell and ranged state; nothing is written back
  // to the context.
  const HandReading hand = read_hand_domain(q.equipmentWeapon, q.equipmentInHand != 0, spell, ranged, ranged_kind);
  DumpLines l(out, "    ");
  l.kv("playerId", c.identity.playerId);
  l.kv("lifeState", c.life.lifeState);
  l.kv("lifeStateRevision", c.life.lifeStateRevision);
  l.kv("lifeStateServerTimeMs", c.life.lifeStateServerTimeMs);
  l.kv("lifeReviveAtServerTimeMs", c.life.lifeReviveAtServerTimeMs);
  l.kv("lifeVisualMode", c.life.lifeVisualMode);
  l.b("lifeVisualDirty", c.life.lifeVisualDirty != 0);
  l.b("lifeAssetsReady", c.life.lifeAssetsReady != 0);
  l.s("actionType", action_kind_name(ap.actionType));
  l.s("phase", combat_phase_name(ap.phase));
  // The remote actionId is the watermark of the action presentation. The next key shows the field
  // of the same name in the life data, so these are two separate watermarks and may differ.
  l.kv("actionId", ap.actionEventWatermark);
  l.kv("actionEventWatermark", c.life.actionEventWatermark);
  l.kv("dodgeStartsReceived", c.action_assets.dodgeStartsReceived);
  l.kv("dodgeEndsReceived", c.action_assets.dodgeEndsReceived);
  l.kv("dodgeVisualStarts", c.action_assets.dodgeVisualStarts);
  l.kv("visualEventId", ap.visualEventId);
  l.kv("montageId", ap.montageId);
  l.kv("durationMs", ap.durationMs);
  l.b("equipmentInCombat", q.equipmentInCombat != 0);
  l.b("equipmentInHand", q.equipmentInHand != 0);
  l.kv("equipmentWeapon", q.equipmentWeapon);
  // The kind from the fresh reading above, which can differ from equipmentWeapon on the line
  // before, since spell and ranged state go into it as well.
  l.kv("effectiveHandWeapon", hand.hand_kind);
  // Unlike the kind before it, this is the text stored in the context, not the result of the
  // reading made for this dump.
  l.s("handDomain", std::u16string_view(c.hand_domain.hand_domain));
  l.b("spellInHand", spell);
  l.b("rangedInHand", ranged);
  l.kv("equippedWeapon", q.equippedWeapon);
  l.b("meleeHandOwned", q.equipmentInHand != 0 && melee_kind(q.equipmentWeapon));
  // Looks at the equipped weapon and not at the hand. With equipmentWeapon 2 in hand and
  // equippedWeapon 2 equipped, both meleeHandOwned and meleeHolsterOwned are true, so the two do
  // not exclude each other.
  l.b("meleeHolsterOwned", q.hasEquippedWeapon != 0 && melee_kind(q.equippedWeapon));
  l.b("hasEquippedWeapon", q.hasEquippedWeapon != 0);
  l.kv("equipmentStance", q.equipmentStance);
  l.kv("equipmentItemId", q.equipmentItemId);
  l.kv("weaponDamageBase", q.weaponDamageBase);
  // The validity keys test the pointers at the time of the dump. They are not stored flags, so an
  // object that died since the last update already shows as false here.
  l.b("weaponActorValid", is_live_object(wv.weaponActor));
  l.b("weaponComponentValid", is_live_object(c.weapon_visual.component));
  l.b("weaponAttachParentCurrent", weapon_attach_parent_current(c));
  l.kv("weaponBoundMutableGeneration", wv.weaponBoundMutableGeneration);
  l.kv("remoteMutableGeneration", c.mutable_state.mutableGeneration);
  l.kv("weaponComponentRecoveries", wv.weaponComponentRecoveries);
  l.kv("weaponMeshRepairs", wv.weaponMeshRepairs);
  l.kv("weaponVisibilityRepairs", wv.weaponVisibilityRepairs);
  l.kv("weaponReattachments", wv.weaponReattachments);
  l.b("weaponAssetValid", is_live_object(c.weapon_visual.held_weapon_mesh));
  l.b("weaponVisible", wv.weaponVisible != 0);
  l.b("weaponAttachedInHand", wv.weaponAttachedInHand != 0);
  l.s("weaponSocket", std::u16string_view(c.weapon_visual.socket_name));
  l.s("weaponVisualStage", std::u16string_view(c.weapon_visual.status));
  l.b("weaponVisualPrepared", wv.weaponVisualPrepared != 0);
  l.b("weaponPreloadComplete", wv.weaponPreloadComplete != 0);
  l.kv("weaponPreloadStep", wv.weaponPreloadStep);
  l.kv("weaponPreloadPasses", wv.weaponPreloadPasses);
  l.kv("weaponPreloadLastMs", wv.weaponPreloadLastMs);
  // The overlay class is held once for the whole mod, so this value does not depend on which
  // player is current. The overlay keys after it do.
  l.b("meleeOverlayClassLoaded", is_live_object(mod.avatars.melee_assets.melee_overlay_anim_class));
  l.s("meleeOverlayStage", std::u16string_view(c.animation.overlay_stage));
  l.kv("meleeOverlayActionId", c.melee_overlay.meleeOverlayActionId);
  l.kv("meleeOverlaySequenceIndex", c.melee_overlay.meleeOverlaySequenceIndex);
  l.kv("meleeOverlayStarts", c.melee_overlay.meleeOverlayStarts);
  l.kv("meleeOverlayRebinds", c.melee_overlay.meleeOverlayRebinds);
  l.kv("meleeOverlayFailures", c.melee_overlay.meleeOverlayFailures);
  l.b("weaponTransitionActive", t.active);
  // The transition's draw flag: true means towards the hand, false the other way. The three times
  // below are its start, the moment of the socket switch and its end.
  l.b("weaponTransitionToHand", t.draw);
  l.kv("weaponTransitionActionId", t.transition_id);
  l.kv("weaponTransitionStartMs", t.start_ms);
  l.kv("weaponSocketSwitchMs", t.switch_ms);
  l.kv("weaponTransitionEndMs", t.end_ms);
  // The sound status is part of the transition, but the played and failed counts after it are kept
  // in weapon_visuals.
  l.s("weaponAudioStage", std::u16string_view(t.sound_status));
  l.kv("weaponSoundsPlayed", wv.weaponSoundsPlayed);
  l.kv("weaponSoundFailures", wv.weaponSoundFailures);
  l.s("nameplateText", std::u16string_view(c.nameplate.nameplateText));
  l.b("nameplateWidgetValid", c.nameplate.nameplateWidgetValid != 0);
  l.b("nameplateApplied", c.nameplate.nameplateApplied != 0);
  l.b("nameplateVisible", c.nameplate.nameplateVisible != 0);
  l.kv("nameplateDistance", c.nameplate.nameplateDistance);
  l.kv("nameplateViewDot", c.nameplate.nameplateViewDot);
  l.s("nameplateStage", std::u16string_view(c.proxy_state.nameplate_stage));
  const auto& aa = c.action_assets;
  const auto& cp = c.combat_preload;
  l.b("combatLocomotionLatched", aa.combatLocomotionLatched != 0);
  l.b("assetPreloadAttempted", aa.assetPreloadAttempted != 0);
  l.b("assetsPreloaded", aa.assetsPreloaded != 0);
  // The preload flags are spread over action_assets, combat_preload, knockdown and
  // hit_displacement, the two-hand attack being in knockdown. The finished flags come first and
  // the attempted ones follow in the same order. Attempted true with preloaded false means that a
  // try was made and the asset is not marked as loaded.
  l.b("stanceAssetPreloaded", cp.stance_asset_preloaded);
  l.b("attackAssetPreloaded", cp.attack_asset_preloaded);
  l.b("swordAttackAssetPreloaded", cp.sword_attack_asset_preloaded);
  l.b("twoHandAttackAssetPreloaded", c.knockdown.twoHandAttackPreloaded != 0);
  l.b("dodgeAssetsPreloaded", aa.dodgeAssetsPreloaded != 0);
  l.b("hitReactAssetPreloaded", c.hit_displacement.hitReactAssetPreloaded != 0);
  l.b("stanceAssetPreloadAttempted", cp.stance_asset_preload_attempted);
  l.b("attackAssetPreloadAttempted", cp.attack_asset_preload_attempted);
  l.b("swordAttackAssetPreloadAttempted", cp.sword_attack_asset_preload_attempted);
  l.b("twoHandAttackAssetPreloadAttempted", c.knockdown.twoHandAttackPreloadAttempted != 0);
  l.b("dodgeAssetsPreloadAttempted", aa.dodgeAssetsPreloadAttempted != 0);
  l.b("hitReactAssetPreloadAttempted", c.hit_displacement.hitReactAssetPreloadAttempted != 0);
  l.kv("assetPreloadAttempts", aa.assetPreloadAttempts);
  l.kv("lastAssetPreloadMs", aa.lastAssetPreloadMs);
  l.b("visualPending", ap.visualPending != 0);
  l.b("visualActive", ap.visualActive != 0);
  l.b("visualReverse", ap.visualReverse != 0);
  l.b("visualLayeredWithLocomotion", ap.visualLayeredWithLocomotion != 0);
  l.b("recoveryToLocomotion", ap.recoveryToLocomotion != 0);
  l.kv("hitReactionKind", ap.hitReactionKind);
  l.kv("hitDirection", ap.hitDirection);
  l.kv("hitSurface", ap.hitSurface);
  l.b("transientKnockdown", c.knockdown.transientKnockdown != 0);
  l.kv("transientKnockdownPhase", c.knockdown.transientKnockdownPhase);
  l.kv("transientKnockdownDirection", c.knockdown.transientKnockdownDirection);
  l.kv("transientKnockdownEventKey", c.knockdown.transientKnockdownEventKey);
  l.kv("directionalHitPreloadStep", aa.directionalHitPreloadStep);
  l.b("directionalHitAssetsReady", aa.directionalHitAssetsReady != 0);
  const auto& hd = c.hit_displacement;
  // The remote displacement is split over two structs: hit_displacement has the event, progress,
  // duration and yaw, and hit_slide has the start and target positions.
  const auto& hs = c.hit_slide;
  l.b("hitDisplacementActive", hd.hitDisplacementActive != 0);
  l.kv("hitDisplacementEventId", hd.hitDisplacementEventId);
  l.kv("hitDisplacementProgress", hd.hitDisplacementProgress);
  l.kv("hitDisplacementRequestedDistance", hd.hitDisplacementRequestedDistance);
  // Same horizontal measure as in the local section, here from the hit_slide positions: from (100,
  // 200) to (100, 260) it is 60, whatever the heights are.
  l.kv("hitDisplacementPlannedDistance", std::hypot(hs.target_position[0] - hs.start_position[0],
                                                    hs.target_position[1] - hs.start_position[1]));
  l.kv("hitDisplacementDurationMs", hd.hitDisplacementDurationMs);
  l.kv("hitDisplacementLockedYaw", hd.hitDisplacementLockedYaw);
  l.b("hitDisplacementWaitingForSnapshot", hd.hitDisplacementWaitingForSnapshot != 0);
  l.s("visualAsset", std::u16string_view(c.action_binding.visual_asset));
  out << '\n';
}

// Mixes two scopes. The remoteHit and meleeDomain keys belong to the current player's context and
// can jump, even downwards, when another player becomes current. The other keys are kept once for
// the whole mod and do not depend on that choice.
void counters_section(KvoNativeMod& mod, DumpText& out) {
  const PlayerContext& c = mod.current_player_context();
  const auto& hc = mod.avatars.local_hit_counters;
  const auto& r = mod.net.combat_results;
  DumpLines l(out, "    ");
  l.kv("sent", mod.items.action_intents_sent);
  l.kv("received", mod.avatars.accepted_remote_actions);
  l.kv("visualStarts", mod.avatars.visual_starts);
  l.kv("fallbacks", mod.avatars.visual_fallbacks);
  l.kv("restores", mod.avatars.remote_locomotion_restores);
  l.kv("hitRequestsSent", mod.combat.melee_hits.hitRequestsSent);
  l.kv("hitResultsReceived", r.hitResultsReceived);
  l.kv("hitResultsAccepted", r.hitResultsAccepted);
  l.kv("localHitVisualAttempts", r.localHitVisualAttempts);
  l.kv("localHitVisualStarts", r.localHitVisualStarts);
  l.kv("localRapidHitWindows", mod.combat.local_action.localRapidHitWindows);
  l.kv("localHitDisplacementStarts", hc.localHitDisplacementStarts);
  l.kv("localHitDisplacementCompletions", hc.localHitDisplacementCompletions);
  l.kv("localHitDisplacementBlockedFrames", hc.localHitDisplacementBlockedFrames);
  l.kv("remoteHitDisplacementStarts", c.hit_displacement.hitDisplacementStarts);
  l.kv("remoteHitDisplacementCompletions", c.hit_slide.remoteHitDisplacementCompletions);
  l.kv("remoteHitDisplacementSnapshotCatches", c.hit_slide.remoteHitDisplacementSnapshotCatches);
  l.kv("remoteHitReactionRestarts", c.remote_hit.remoteHitReactionRestarts);
  l.kv("remoteHitRecoveryTransitions", c.action_machine.remote_hit_recovery_transitions);
  l.kv("meleeDomainTransitionCancels", c.melee_overlay.meleeDomainTransitionCancels);
  l.kv("meleeDomainActionCancels", c.melee_overlay.meleeDomainActionCancels);
  l.kv("bloodFxAttempts", r.bloodFxAttempts);
  l.kv("bloodFxStarted", r.bloodFxStarted);
  l.kv("bloodFxFailures", r.bloodFxFailures);
  l.kv("bloodNativeFxStarted", r.bloodNativeFxStarted);
  l.kv("bloodSplashFxStarted", r.bloodSplashFxStarted);
  // A state among the counts: it tells whether the blood splash asset is live at this moment, not
  // how often something happened.
  l.b("bloodSplashAssetLoaded", is_live_object(mod.avatars.melee_assets.blood_splash));
  l.kv("knockdownsReceived", r.knockdownsReceived);
  out << '\n';
}

// Lists the current player's action history in the order its container yields it. Unlike the other
// sections it writes its own key and brackets, and the comma after them too.
void action_trace_section(KvoNativeMod& mod, DumpText& out) {
  const auto& entries = mod.current_player_context().action_history.entries;
  out << "  \"actionTrace\": [\n";
  // The comma goes before every entry but the first, so none is left after the last. With no
  // entries the output is just the two brackets with blank space between them, which is still a
  // valid empty array.
  bool first = true;
  for (const auto& e : entries) {
    if (!first) out << ",\n";
    first = false;
    out << "    ";
    // Made anew in each pass and gone at the end of it, before the next pass writes its separator.
    // Moving it out of the loop would join the entries into one object.
    DumpInline o(out);
    o.kv("sequence", e.sequence)
        .kv("timeMs", e.timeMs)
        .s("stage", std::u16string_view(e.stage))
        .kv("playerId", e.playerId)
        .kv("actionId", e.actionId)
        .s("type", action_kind_name(e.type))
        .s("phase", combat_phase_name(e.phase))
        .kv("weapon", e.weapon)
        .kv("combo", e.combo)
        .kv("attackId", e.attackId)
        .kv("montageId", e.montageId)
        .kv("durationMs", e.durationMs)
        .kv("serverStartTimeMs", e.serverStartTimeMs)
        .kv("actionAgeMs", e.actionAgeMs)
        .kv("receiveToVisualMs", e.receiveToVisualMs)
        .kv("visualInitPhase", e.visualInitPhase)
        .kv("visualPosition", e.visualPosition)
        .b("visualPending", e.visualPending)
        .b("visualActive", e.visualActive);
  }
  // The comma is right only because another member follows in the document. If this section were
  // to become the last one, it would have to go.
  out << "\n  ],\n";
}

// Prints the combat results as they stand, with no check that a hit has ever arrived, so before
// the first one the keys show the fields' initial values. actionId is the result's requestId.
void last_hit_section(KvoNativeMod& mod, DumpText& out) {
  const auto& r = mod.net.combat_results;
  DumpLines l(out, "    ");
  l.kv("attackerId", r.attackerId);
  l.kv("targetId", r.targetId);
  l.kv("actionId", r.requestId);
  l.kv("result", r.result);
  l.kv("damage", r.damage);
  l.kv("targetHealthAfter", r.targetHealthAfter);
  l.kv("targetMaxHealth", r.targetMaxHealth);
  // The four bytes have a fixed order: kind, direction, surface, variant. Swapping an index would
  // mislabel the value without any error.
  l.kv("reactionKind", r.reaction_bytes[0]);
  l.kv("direction", r.reaction_bytes[1]);
  l.kv("surface", r.reaction_bytes[2]);
  l.kv("variant", r.reaction_bytes[3]);
  out << '\n';
}

}  // namespace

// Builds the whole document in memory and returns it as UTF-16; the caller does the encoding and
// the writing. The section functions give members only, so the braces, the key names and the
// commas between sections must be kept in step here. lastHit comes last and therefore closes
// without a comma.
std::u16string compose_combat_debug_json(KvoNativeMod& mod) {
  DumpText out(16 * 1024);
  out << "{\n  \"stage\": \"" << std::string_view(mod.combat.combat_stage) << "\",\n"
      << "  \"transportConnected\": " << mod.net.connected << ",\n  \"local\": {\n";
  local_section(mod, out);
  out << "  },\n  \"remote\": {\n";
  remote_section(mod, out);
  out << "  },\n  \"counters\": {\n";
  counters_section(mod, out);
  out << "  },\n";
  action_trace_section(mod, out);
  out << "  \"lastHit\": {\n";
  last_hit_section(mod, out);
  out << "  }\n}\n";
  return out.take();
}

// Callers may use this as often as they like: the interval check limits the work. The time of the
// last attempt is kept in diagnostics, not per player.
void KvoNativeMod::write_combat_debug_json_throttled() {
  const double now = monotonic_now_ms();
  // A reference, so the assignment below changes the stored time and not a copy.
  double& last = diagnostics.combat_debug_last_write_ms;
  // A stored 0 means no attempt yet and lets the first call through whatever the clock says. With
  // an interval of 1000 ms and a last attempt at 5000, a call at 5999 returns and one at 6000 goes
  // on.
  if (last > 0 && now < last + kCombatDumpIntervalMs) return;
  // Set before the work is done, so an attempt that throws uses up its interval too. Set
  // afterwards, a failing dump would be composed again on each call.
  last = now;
  // No folder, no file: never the process's working folder.
  if (core.options.runtime_directory.empty()) return;
  // Its callers are steps of the tick, one a destructor: a failing dump is dropped, never thrown on.
  try {
    // The text is complete before write_utf8_file is entered, so an exception while composing
    // leaves the existing file as it was. Composing must stay inside the try, since it can throw
    // as well, for instance when memory runs out.
    write_utf8_file(path_join(core.options.runtime_directory, u"native-combat-debug.json"),
                    compose_combat_debug_json(*this));
  } catch (...) {
    // The flag is a member of diagnostics, so it outlives this call and later failures can see
    // that one was already logged.
    log_dropped_dump_once(diagnostics.combat_dump_failure_logged, u"native-combat-debug.json");
  }
}

}  // namespace Brask
