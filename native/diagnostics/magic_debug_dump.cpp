// native-magic-debug.json: the local magic detector beside the current remote
// player's spell presentation, projectile slots, asset readiness and counters.
#include "native/combat/spell_records.h"
#include "native/core/kvo_native_mod.h"
#include "native/diagnostics/dump_text.h"
#include "native/engine/object_validity.h"
#include "native/engine/path_join.h"
#include "native/net/action_names.h"
#include "platform/win32/clock.h"

namespace Brask {

using RC::Unreal::UObject;

namespace {

// Fixed in the document; readers compare it with their own rune catalog.
constexpr std::uint32_t kMagicCatalogHash = 1732331939;
// A value whose owner keeps no field for it in this build prints its default.
constexpr std::uint32_t kNotKept = 0;

bool live(const UObject* o) { return is_live_object(o); }
// Null is ruled out first, so a missing mesh and a missing attachment do not count as "attached to
// the current mesh".
bool live_and(const UObject* o, const UObject* mesh) { return o != nullptr && live(o) && o == mesh; }

}  // namespace

// Works in three steps: gather the records and derive the combined flags, build the document in
// memory one member at a time, then write it in a single call. An exception before that call
// leaves the file on disk untouched.
void KvoNativeMod::write_magic_debug_json_throttled() {
  // The throttle runs before the folder check, so its time moves on even when no folder is set and
  // nothing gets written.
  if (!pass_one_second_throttle(diagnostics.last_magic_dump_ms)) return;
  if (core.options.runtime_directory.empty()) return;
  try {
    // Two clocks are needed: the tick count is compared with the orb's end tick and the
    // consumable's last tick, the monotonic time with the rebind hold. Their values must not be
    // mixed.
    const std::uint64_t now = Platform::tick_count_ms();
    const double mono = monotonic_now_ms();
    PlayerContext& c = current_player_context();
    const LocalCastState& lc = combat.local_cast;
    const std::uint32_t player = c.identity.playerId;
    const auto& presence = c.spell_presentation.equipmentPresence;
    // Slot 0 supplies the cast printed as active, slot 1 the one printed as deferred.
    const auto& cast = c.spell_presentation.castStates[0];
    const auto& deferred = c.spell_presentation.castStates[1];
    // The records are read by byte offset. Here 7 holds the player id and 23 the equipped spell;
    // in the cast records 7 is the player id, 11 the cast id, 35 the spell and 37 the phase. These
    // numbers have to follow any change to the record layout.
    const std::uint16_t equipped = presence.u16(23);
    // Player id 0 stands for no player. Without that test a zeroed record would match it and count
    // as the player's own.
    const bool presence_own = player != 0 && presence.u32(7) == player;
    // Tests one bit: a stored 2 or 3 sets the flag, 1 or 4 does not.
    const bool flag_in_hand = (presence.u16(27) & 2) != 0;
    const SpellPresentationRow* row = spell_presentation_row(equipped);
    // The row pointer is tested before its hand effect is read, since an equipped id without a row
    // gives null. A spell without a hand effect never counts as in hand here.
    const bool spell_in_hand = presence_own && row != nullptr && row->hand_effect != nullptr && flag_in_hand;
    const std::uint8_t cast_phase = cast.u8(37);
    // Works out afresh whether a charge should be showing: the cast must belong to this player,
    // have an id and match the equipped spell, with a phase from 2 to 4. Phase 4 still holds,
    // phases 1 and 5 do not. Being computed from the records and not from the visual, it can be
    // set against what the visual reports.
    const bool hold = player != 0 && cast.u32(7) == player && cast.u32(11) != 0 && cast.u16(35) == equipped &&
                      cast.u8(38) != 2 && cast_phase >= 2 && cast_phase <= 4 && spell_in_hand &&
                      !c.action_machine.moving_visual_suppressed;
    // Looked up once, so the orb, rune and hand attachment checks below are made against the same
    // mesh.
    UObject* mesh = find_character_mesh_component();
    const auto& ap = c.action_presentation;
    const auto& orb = c.spell_orb;
    const auto& rune = c.rune_visual;
    const auto& tail = c.spell_presentation_tail;
    const auto& rb = c.remote_identity;
    // A hold time of 0 means no hold. Otherwise it blocks while it lies in the future: with a hold
    // until 5000 a rebind is blocked at 4999 and free at 5000, provided nothing is pending.
    const bool rebind_blocked = rb.rebindPending != 0 || rb.appearancePending != 0 ||
                                (rb.rebindHoldMs > 0 && rb.rebindHoldMs > mono);
    const MagicAssetSlots& assets = combat.magic_assets;

    // From here the order is fixed for each member: dump_member, the value, dump_end_member.
    // Leaving one out breaks the JSON.
    std::u16string out = u"{\n";
    dump_member(out, u"stage");
    // The stage goes between the quotes without escaping, so it has to stay plain ASCII without
    // quotes, backslashes or control characters.
    out += u"\"" + std::u16string(combat.magic_stage.begin(), combat.magic_stage.end()) + u"\"";
    dump_end_member(out);
    dump_member(out, u"enabled");
    out += core.options.magic_replication ? u"true" : u"false";
    dump_end_member(out);
    dump_member(out, u"catalogHash");
    { const std::string d = std::to_string(kMagicCatalogHash); out += std::u16string(d.begin(), d.end()); }
    dump_end_member(out);

    dump_member(out, u"local");
    {
      // The constructor writes the opening brace and the destructor the closing one. The block
      // must therefore end before dump_end_member, or the comma would land inside the object.
      DumpObject o(out);
      // Members given kNotKept are constant zeros, not measurements. The counters are read one
      // after another, so a serial and its consumed partner may be a step apart if an event
      // arrives in between.
      o.i(u"playerId", net.playerId)
          .u(u"detectedSpell", items.equipment.readied_spell_id)
          .u(u"movementAction", lc.movementAction)
          .b(u"spellInHand", combat.local_hand.spell_in_hand != 0)
          .u(u"activeCastId", lc.activeCastId)
          .u(u"observedLevel", lc.observedLevel)
          .f(u"observedCharge", lc.observedCharge)
          .b(u"releaseObserved", lc.releaseObserved != 0)
          .b(u"actionReleaseSent", lc.actionReleaseSent != 0)
          .u(u"inferredReleases", lc.inferredReleases)
          .b(u"repeatPending", lc.repeatPending != 0)
          .b(u"activeRepeat", lc.activeRepeat != 0)
          .u(u"repeatReadyMs", lc.repeatBaseMs)
          .u(u"lastReleaseMs", lc.lastReleaseMs)
          .u(u"repeatStarts", lc.repeatStarts)
          .u(u"repeatRetries", kNotKept)
          .u(u"nativePrelaunchSerial", kNotKept)
          .u(u"nativePrelaunchConsumed", kNotKept)
          .u(u"nativeProjectileSpawnSerial", combat.native_spell_actors.nativeProjectileSpawnSerial.load())
          .u(u"nativeProjectileSpawnConsumed", lc.nativeProjectileSpawnConsumed)
          .u(u"nativeCollisionSerial", read_u32_value(combat.native_collision.serial))
          .u(u"nativeCollisionConsumed", combat.native_collision.consumed)
          .u(u"nativeCollisionCastId", read_u32_value(combat.native_collision.cast_id))
          .u(u"nativeCollisionProjectileId", read_u32_value(combat.native_collision.projectile_id))
          .u(u"nativeCollisionCallbacks", kNotKept)
          .u(u"nativeCollisionContextRejects", kNotKept)
          .u(u"nativeCollisionExpired", combat.nativeCollisionExpired)
          .u(u"nativeCollisionMatchMisses", combat.nativeCollisionMatchMisses)
          .u(u"nativeCollisionDeferredToPlayer", combat.nativeCollisionDeferredToPlayer)
          .s(u"lastCollisionFunction", combat.last_collision_function)
          .u(u"nativePrelaunchesForAction", kNotKept)
          .u(u"nativeProjectileSpawnsForAction", lc.nativeProjectileSpawnsForAction)
          .u(u"nativeLifecycleStarts", kNotKept)
          .u(u"nativeLifecycleReleases", lc.nativeLifecycleReleases)
          .u(u"nativeLifecycleDuplicates", lc.nativeLifecycleDuplicates.load())
          .s(u"phase", cast_phase_name(combat.authoritative_cast.phase))
          .f(u"mana", combat.authoritative_cast.mana)
          .f(u"maxMana", combat.authoritative_cast.max_mana);
    }
    dump_end_member(out);

    dump_member(out, u"remote");
    {
      // Both ticks are unsigned, so an end in the past would wrap to a huge number. An end of
      // 12000 at tick 11500 gives 500, an end of 11000 gives 0.
      const std::uint64_t remaining = orb.end_tick > now ? orb.end_tick - now : 0;
      DumpObject o(out);
      // The active and deferred casts come from different slots and can carry different ids.
      // persistentAttachedToCurrentMesh compares pointers without a liveness test on the orb, so
      // read it together with persistentOrbValid.
      o.u(u"playerId", player)
          .u(u"equippedSpell", equipped)
          .u(u"activeCastId", cast.u32(11))
          .s(u"phase", cast_phase_name(cast_phase))
          .s(u"visualAction", action_kind_name(ap.actionType))
          .s(u"visualPhase", combat_phase_name(ap.phase))
          .u(u"visualEventId", ap.visualEventId)
          .u(u"visualAssetId", ap.montageId)
          .f(u"visualSegmentStart", c.remote_action.visual_segment_start)
          .f(u"visualSegmentEnd", c.remote_action.visual_segment_end)
          .b(u"deferredVisualPending", c.cast_presentation.deferred_cast_pending)
          .u(u"deferredVisualCastId", deferred.u32(11))
          .s(u"deferredVisualPhase", cast_phase_name(deferred.u8(37)))
          .u(u"visualTransitionDeferrals", c.cast_presentation.visualTransitionDeferrals)
          .u(u"visualTransitionChains", c.action_machine.visual_transition_chains)
          .b(u"movingVisualSuppressed", c.action_machine.moving_visual_suppressed)
          .u(u"movingVisualSuppressions", c.action_machine.moving_visual_suppressions)
          .u(u"movingVisualResumes", c.action_machine.moving_visual_resumes)
          .u(u"lastAcceptedCastId", c.spell_presentation.lastCastId)
          .u(u"staleCastStatesRejected", c.cast_presentation.cast_rejects)
          .u(u"persistentSpell", orb.spell_id)
          .u(u"persistentCastId", orb.cast_id)
          .u(u"persistentRemainingMs", remaining)
          .b(u"persistentOrbValid", live(orb.orb_actor))
          .b(u"persistentPointLightValid", live(orb.light))
          .b(u"persistentAttachedToCurrentMesh", orb.attached_mesh != nullptr && orb.attached_mesh == mesh)
          .u(u"persistentOrbSpawns", orb.orb_spawns)
          .u(u"persistentPointLightSpawns", orb.light_spawns)
          .u(u"persistentSpawnFailures", orb.spawn_failures)
          .s(u"persistentStage", orb.stage);
    }
    dump_end_member(out);

    dump_member(out, u"projectiles");
    {
      // Active and visible are counted independently: active follows the record's flag, visible
      // asks whether an engine object is still alive. A record with both a live actor and a live
      // component counts once, and visible may exceed active while an effect outlives its
      // projectile.
      std::uint32_t active = 0, visible = 0, owner_active = 0, owner_visible = 0, burns = 0, attached = 0;
      for (const SpellProjectileRecord& p : c.spell_projectiles) {
        active += p.active != 0 ? 1 : 0;
        visible += live(p.fallback_actor) || live(p.effect_component) ? 1 : 0;
      }
      // The same two counts for the projectiles kept in core, outside the remote player's context;
      // they are printed under the ownerAuthoritative keys.
      for (const SpellProjectileRecord& p : core.local_spell_projectiles) {
        owner_active += p.active != 0 ? 1 : 0;
        owner_visible += live(p.fallback_actor) || live(p.effect_component) ? 1 : 0;
      }
      // Stops at the number of slots in use, which need not be the length of the array.
      for (std::size_t k = 0; k < BurnVfxGroup::kSlotsInUse; ++k) {
        const AttachedEffectSlot& e = c.burn_vfx.entries[k];
        // A slot whose component has died is skipped even if its flag is still set. Attached is
        // counted after this test, so attachedBurns cannot exceed activeBurns.
        if (!e.active || !live(e.component)) continue;
        ++burns;
        attached += e.attached ? 1 : 0;
      }
      DumpObject o(out);
      // assetsReady is a stored flag, while the Loaded members test each object now. If one is
      // destroyed after loading, assetsReady can be true beside a false Loaded member, which names
      // the asset that went away.
      o.u(u"active", active)
          .u(u"visible", visible)
          .u(u"ownerAuthoritativeActive", owner_active)
          .u(u"ownerAuthoritativeVisible", owner_visible)
          .u(u"ownerNativeSuppressions", combat.ownerNativeSuppressions)
          .u(u"ownerFallbacks", combat.ownerFallbacks)
          .u(u"handAnchors", combat.handAnchors)
          .b(u"assetsReady", assets.all_ready)
          .b(u"projectileNiagaraLoaded", live(assets.firebolt_projectile_effect))
          .b(u"impactNiagaraLoaded", live(assets.firebolt_impact_effect))
          .b(u"burnParticleLoaded", live(assets.burn_particle))
          .b(u"chargeNiagaraLoaded", live(assets.firebolt_hand_effect))
          .b(u"runeAuraLoaded", live(assets.rune_aura))
          .b(u"runeTrailLoaded", live(assets.rune_trail))
          .b(u"castMontageLoaded", live(assets.firebolt_cast_montage))
          .b(u"castInLoaded", live(assets.firebolt_in))
          .b(u"castChargeLoaded", live(assets.firebolt_charge))
          .b(u"castLaunchLoaded", live(assets.firebolt_launch_in))
          .u(u"activeBurns", burns)
          .u(u"attachedBurns", attached);
    }
    dump_end_member(out);

    dump_member(out, u"localProjectileTracking");
    {
      std::uint32_t tracked = 0;
      // Counts the slots occupied at this moment; the other numbers in this member are running
      // counters and do not go down with it.
      for (const TrackedSpellActor& t : combat.tracked_spell_actors) tracked += t.active ? 1 : 0;
      const NativeSpellActorState& n = combat.native_spell_actors;
      DumpObject o(out);
      o.u(u"active", tracked)
          .u(u"started", n.started)
          .u(u"ended", n.ended)
          .u(u"worldImpactsPublished", n.worldImpactsPublished)
          .u(u"endPlayIgnored", n.endPlayIgnored);
    }
    dump_end_member(out);

    dump_member(out, u"remoteRuneVisual");
    {
      DumpObject o(out);
      // desired says what the player's presence record asks for, the rest what the rune visual has
      // done about it. visible only reflects the hidden flag and says nothing about whether the
      // actor exists, so take it together with actorValid.
      o.b(u"desired", presence_own && equipped == 2 && flag_in_hand)
          .b(u"actorValid", live(rune.rune_actor))
          .b(u"rootValid", live(rune.root))
          .b(u"attachedToCurrentMesh", live_and(rune.attached_mesh, mesh))
          .b(u"visible", rune.hidden == 0)
          .b(u"orbitActive", rune.orbit_active)
          .b(u"returningToHand", rune.returning)
          .u(u"orbitCastId", rune.orbit_cast_id)
          .s(u"orbitStage", rune.orbit_stage)
          .s(u"stage", rune.stage)
          .u(u"spawns", rune.spawns)
          .u(u"attachFailures", rune.attach_failures);
    }
    dump_end_member(out);

    dump_member(out, u"remoteChargeVisual");
    {
      DumpObject o(out);
      // desired and authoritativeHold print the same derived value. The literal false, 0.0 and
      // empty-text members, like the kNotKept ones, have no state behind them here and keep their
      // keys in the document. bodySystemLoaded tests the same asset as runeAuraLoaded in the
      // projectiles member.
      o.b(u"desired", hold)
          .b(u"authoritativeHold", hold)
          .b(u"spellInHand", spell_in_hand)
          .f(u"holdAgeMs", 0.0)
          .b(u"componentValid", live(tail.hand_component))
          .b(u"attachedToCurrentMesh", live_and(tail.hand_attached_mesh, mesh))
          .b(u"visible", tail.hand_active)
          .u(u"castId", tail.hand_cast_id)
          .s(u"stage", tail.stage)
          .u(u"spawns", tail.hand_spawns)
          .u(u"activations", tail.hand_activations)
          .u(u"keepAliveCalls", tail.keep_alive_calls)
          .u(u"attachFailures", tail.hand_attach_failures)
          .b(u"bodySystemLoaded", live(assets.rune_aura))
          .b(u"bodyComponentValid", live(tail.aura_component))
          .b(u"bodyAttachedToCurrentMesh", false)
          .b(u"bodyFromOriginalCue", false)
          .b(u"bodyAttachedToCurrentRoot", false)
          .b(u"bodyVisible", tail.aura_active)
          .u(u"bodyCastId", tail.aura_cast_id)
          .s(u"bodyStage", tail.aura_stage)
          .u(u"bodySpawns", tail.aura_spawns)
          .u(u"bodyActivations", tail.aura_activations)
          .u(u"bodyAttachFailures", kNotKept)
          .b(u"runeTrailComponentValid", live(tail.trail_component))
          .b(u"runeTrailVisible", tail.trail_active)
          .u(u"runeTrailCastId", tail.trail_cast_id)
          .u(u"runeTrailSpawns", tail.trail_spawns)
          .u(u"runeTrailActivations", tail.trail_activations)
          .u(u"orbitStarts", rune.orbit_starts)
          .u(u"orbitReturns", rune.orbit_returns)
          .b(u"appearanceRebindPending", rb.rebindPending != 0)
          .b(u"appearanceRebindBlocked", rebind_blocked)
          .u(u"appearanceRebindArmorCatalogIndex", rb.rebindArmorIndex)
          .u(u"appearanceRebinds", rb.rebindCount)
          .s(u"appearanceRebindStage", rb.rebindStage)
          .b(u"cueActorValid", false)
          .b(u"cueActive", false)
          .b(u"cueParticleCreated", false)
          .u(u"cueCastId", kNotKept)
          .s(u"cueStage", u"")
          .u(u"cueSpawns", kNotKept)
          .u(u"cueActivations", kNotKept)
          .u(u"cueRemovals", kNotKept)
          .u(u"cueFailures", kNotKept);
    }
    dump_end_member(out);

    dump_member(out, u"consumable");
    {
      const std::string& source = items.detection.observation_source;
      const ConsumableIntentRecord& intents = items.consumable_intents;
      const CombatResultRecord& results = net.combat_results;
      // Used for pendingAgeMs: a tick of 8200 at 9000 gives 800. The age is 0 when nothing is
      // pending, when no tick is stored, or when the tick is later than now, where the unsigned
      // difference would wrap.
      const std::uint64_t since = intents.last_tick_ms;
      DumpObject o(out);
      // The values join three sources: where the change was detected, the intents with their
      // retries, and the last result kept with the network state. The result fields can belong to
      // an earlier intent than the one now pending.
      o.s(u"item", u"strong_mana_potion")
          .u(u"nativeCallbacks", kNotKept)
          .u(u"contextRejects", kNotKept)
          .u(u"eventSerial", kNotKept)
          .u(u"eventConsumedSerial", kNotKept)
          .s(u"detectionSource", source)
          .b(u"pending", intents.pending)
          .u(u"pendingSequence", intents.last_sequence)
          .u(u"pendingAgeMs", intents.pending && since != 0 && since <= now ? now - since : 0)
          .f(u"observedBefore", intents.last_before)
          .f(u"observedAfter", intents.last_after)
          .f(u"observedMaximum", intents.last_maximum)
          .u(u"intentsSent", intents.sent)
          .u(u"retriesSent", intents.resends_sent)
          .u(u"retryFailures", intents.failures)
          .u(u"lastResult", results.consumable_last_result)
          .u(u"lastRejectReason", results.consumable_last_reject_reason)
          .u(u"quantityRemaining", results.consumable_quantity_remaining)
          .u(u"accepted", intents.accepted)
          .u(u"rejected", intents.rejected)
          .u(u"inventoryRollbacks", kNotKept)
          .u(u"timeouts", intents.timeouts)
          .u(u"ignoredEdges", kNotKept);
    }
    dump_end_member(out);

    dump_member(out, u"counters");
    {
      DumpObject o(out);
      // equipmentSent is a yes or no printed as 1 or 0, not a count like its neighbours.
      // intentsSent counts magic intents here; the member of that name under consumable is a
      // separate counter.
      o.u(u"equipmentSent", items.equipment.equipment_sent ? 1 : 0)
          .u(u"intentsSent", combat.magic_intents.intentsSent)
          .u(u"statesReceived", combat.castStatesReceived)
          .u(u"spawnsReceived", combat.spawnsReceived)
          .u(u"snapshotsReceived", combat.projectileSnapshots)
          .u(u"despawnsReceived", combat.projectileDespawns)
          .u(u"impactsReceived", combat.magicImpacts)
          .u(u"worldImpactRequestsSent", combat.worldImpactRequestsSent)
          .u(u"projectileNiagaraSpawns", combat.projectileNiagaraSpawns)
          .u(u"impactBeforeVisual", combat.impactsWithoutVisual)
          .u(u"lateVisualSpawns", combat.lateVisualSpawns)
          .u(u"impactNiagaraSpawns", combat.impactNiagaraSpawns)
          .u(u"burnSpawns", combat.burnSpawns)
          .u(u"burnAttachSuccesses", combat.burnAttachSuccesses)
          .u(u"burnAttachFailures", combat.burnAttachFailures)
          .u(u"visualSpawnFailures", combat.visualSpawnFailures);
    }
    // The last member ends without a comma, as JSON allows none before the closing brace. A member
    // added after this one has to take over the true.
    dump_end_member(out, true);
    out += u"}\n";
    // The first point at which the file is touched: the whole text is ready by now.
    write_utf8_file(path_join(core.options.runtime_directory, u"native-magic-debug.json"), out);
  } catch (...) {
    // A dump that cannot be composed leaves the previous file.
  }
}

}  // namespace Brask
