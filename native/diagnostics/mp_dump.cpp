// native-mp-debug.json (and native-mp-last-moving-debug.json): the multiplayer
// state at the moment a mod step reports a stage and an outcome.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "native/core/kvo_native_mod.h"
#include "native/diagnostics/debug_dumps.h"
#include "native/engine/debug_log.h"
#include "native/engine/engine_calls.h"
#include "native/engine/path_join.h"
#include "native/engine/shared_helpers.h"

namespace Brask {

namespace {

// Reads a T at a byte offset in the host's byte order. The copy is needed because the fields sit
// at odd offsets such as 7 and 11, where a cast pointer would be misaligned. The caller must keep
// at + sizeof(T) within 37; the last field used, two bytes at 35, just fits.
template <typename T>
T packet_value(const std::array<std::uint8_t, 37>& p, std::size_t at) {
  T v;
  std::memcpy(&v, p.data() + at, sizeof v);
  return v;
}

// Writes an inline object with x, y and z. Nothing here writes the closing brace: that comes when
// the DumpInline goes out of scope, a rule the whole composer below relies on.
void vector3(DumpText& out, const std::array<double, 3>& v) {
  DumpInline o(out);
  o.kv("x", v[0]).kv("y", v[1]).kv("z", v[2]);
}

// A stored JSON text inserted unchanged; an empty one stands for "{}".
std::u16string_view stored_json(const RC::StringType& text) {
  // The result is a view into the argument, so the stored text has to outlive its use. Without the
  // "{}" an empty text would leave a key with no value and make the whole document unparsable.
  return text.empty() ? std::u16string_view(u"{}") : std::u16string_view(text);
}

// Joins three sources into one object: the local player's identity, the remote player's appearance
// counters, and the generation record for the remote armor. The record may be missing, so each
// member taken from it has a fallback.
void appearance(KvoNativeMod& mod, const PlayerContext& c, DumpText& out) {
  const auto& id = mod.identity;
  const auto& ap = c.appearance;
  const auto& ri = c.remote_identity;
  // The generation record of the player's armor index; none while it was never
  // prepared (still in its reset state) or the index names no record.
  const std::uint8_t armor = ap.remoteArmorCatalogIndex;
  // The bounds check comes first because the index is a plain byte and can lie beyond the slots.
  const IdentityVisualRecord* g = armor < c.appearance_slots.slots.size() ? &c.appearance_slots.slots[armor] : nullptr;
  // All three signs must agree before the record counts as untouched. One that has been attempted
  // and is back at kind 0 still shows up, with its attempts and texts.
  if (g != nullptr && g->kind == 0 && g->attempts == 0 && g->texts[IdentityVisualRecord::kStatus] == u"empty") g = nullptr;
  const double now = monotonic_now_ms();
  // Age of a time stamp, or 0 when it is unset or lies after now. With now at 5000, a stamp of
  // 4200 gives 800, while 0 and 5100 both give 0.
  const auto age = [now](double since) { return since > 0 && since <= now ? now - since : 0.0; };
  // Gives a view into the record's text, or an empty view without a record, so the chain below can
  // ask for any text without testing the pointer.
  const auto text = [g](std::size_t i) { return g != nullptr ? std::u16string_view(g->texts[i]) : std::u16string_view(); };
  DumpInline o(out);
  // The chain's order is the order of the keys in the file. Without a record, the skin, body and
  // head indexes print 255, counters print 0 and the stage prints "none". The armor option is
  // verified only if the requested text is non-empty and equals the readback, so two empty texts
  // don't pass. The quiet age needs settle_started as well as a usable stamp.
  o.b("localKnown", id.appearance_received)
      .kv("localArmorCatalogIndex", id.composed_armor_index)
      .b("localPlayerAppearanceKnown", id.appearance_received)
      .kv("localBodyCatalogIndex", id.body_index)
      .kv("localHeadCatalogIndex", id.head_index)
      .kv("localAppliedBodyCatalogIndex", id.built_body_index)
      .kv("localAppliedHeadCatalogIndex", id.built_head_index)
      .kv("localAppliedArmorCatalogIndex", id.captured_body_armor_index)
      .b("remoteKnown", ap.remoteKnown != 0)
      .kv("remoteSequence", ap.remoteSequence)
      .kv("remoteArmorCatalogIndex", ap.remoteArmorCatalogIndex)
      .b("remotePlayerAppearanceKnown", c.identity.remotePlayerAppearanceKnown != 0)
      .kv("remoteBodyCatalogIndex", ri.remoteBodyCatalogIndex)
      .kv("remoteHeadCatalogIndex", c.hit_displacement.remoteHeadCatalogIndex)
      .kv("resolvedBodyCatalogIndex", c.resolved_catalog.resolvedBodyCatalogIndex)
      .kv("resolvedHeadCatalogIndex", c.resolved_catalog.resolvedHeadCatalogIndex)
      .kv("appliedBodyCatalogIndex", ap.appliedBodyCatalogIndex)
      .kv("appliedHeadCatalogIndex", ap.appliedHeadCatalogIndex)
      .kv("resolvedCatalogIndex", c.resolved_catalog.resolvedCatalogIndex)
      .kv("appliedCatalogIndex", ap.appliedCatalogIndex)
      .b("dirty", ap.dirty != 0)
      .b("assetLive", is_live_object(ri.armorAsset))
      .s("assetPath", std::u16string_view(ap.assetPath))
      .s("stage", std::u16string_view(ap.stage))
      .b("mutableCloneLive", g != nullptr && is_live_object(g->instance))
      .b("mutableGeneratedMeshLive", g != nullptr && is_live_object(g->result_mesh))
      .b("mutableObservedMeshLive", is_live_object(ri.displayMesh))
      .s("mutableObservedMeshPath", std::u16string_view(ri.displayMeshPath))
      .kv("mutableMeshStablePolls", g != nullptr ? g->stable_reads : 0u)
      .kv("mutableRequestAgeMs", g != nullptr ? age(g->generation_start_ms) : 0.0)
      .kv("mutableQuietAgeMs", g != nullptr && g->settle_started != 0 ? age(g->settle_start_ms) : 0.0)
      .kv("mutableCompletionAgeMs", 0.0)
      .b("mutableSystemQueryAvailable", g != nullptr && g->system_answered != 0)
      .b("mutableUpdateObserved", g != nullptr && g->update_seen_active != 0)
      .b("mutableUpdateComplete", g != nullptr && g->settle_started != 0)
      .kv("mutableSystemQueries", ri.systemQueryCount)
      .kv("mutableSystemQueryFailures", ri.failureCount)
      .kv("mutableCompletionFencePolls", g != nullptr ? g->reads_since_update_end : 0u)
      .kv("mutableGeneration", c.mutable_state.mutableGeneration)
      .kv("mutableRequestedCatalogIndex", c.mutable_state.mutableRequestedCatalogIndex)
      .kv("mutableReadyCatalogIndex", c.mutable_state.mutableReadyCatalogIndex)
      .kv("mutableState", g != nullptr ? g->kind : 0u)
      .kv("mutableAttempts", g != nullptr ? g->attempts : 0u)
      .kv("mutableSkinCatalogIndex", g != nullptr ? g->skin_index : 255u)
      .kv("mutableBodyCatalogIndex", g != nullptr ? g->body_index : 255u)
      .kv("mutableHeadCatalogIndex", g != nullptr ? g->head_index : 255u)
      .kv("mutableSlotResetWrites", g != nullptr ? g->reset_slots : 0u)
      .kv("mutableDefinitionSlotWrites", g != nullptr ? g->definition_slots : 0u)
      .b("mutableArmorOptionVerified", g != nullptr && !text(8).empty() && text(8) == text(9))
      .s("mutableArmorClass", text(0))
      .s("mutableVisualDefinition", text(1))
      .s("mutableRequestedFaceName", text(6))
      .s("mutableReadbackFaceName", text(7))
      .s("mutableRequestedArmorOption", text(8))
      .s("mutableReadbackArmorOption", text(9))
      .s("mutableRequestedClothesOption", text(10))
      .s("mutableReadbackClothesOption", text(11))
      .s("mutableRequestedHeadOption", text(12))
      .s("mutableReadbackHeadOption", text(13))
      .b("mutableNamedHeadOptionPreserved", g != nullptr && g->named_head_preserved != 0)
      .s("mutableStage", g != nullptr ? text(IdentityVisualRecord::kStatus) : std::u16string_view(u"none"))
      .kv("resolveAttempts", ap.resolveAttempts)
      .kv("resolveFailures", ap.resolveFailures)
      .kv("applyAttempts", ri.armorApplyAttempts)
      .kv("applyFailures", ri.armorApplyFailures)
      .kv("materialOverridesBeforeClear", ap.materialOverridesBeforeClear)
      .kv("materialOverridesCleared", ap.materialOverridesCleared)
      .kv("materialOverrideArrayFound", ap.materialOverrideArrayFound)
      .kv("materialOverrideClearSucceeded", ap.materialOverrideClearSucceeded)
      .kv("materialOverrideClearFailures", ri.overrideClearFailures);
}

// Decodes the stored environment packet at dump time and puts it beside what was applied and what
// was read back from the game, so the three can be compared in one object.
void world_environment(KvoNativeMod& mod, DumpText& out) {
  const auto& w = mod.world.world_environment;
  const auto& p = w.packet;
  DumpInline o(out);
  // The fields fill bytes 7 to 36 without a gap, though they are printed in another order: the
  // minute of the day takes 23 and 24, the minute's duration 25 to 28, and the progress within the
  // minute the last two bytes. The received flag tells whether a packet stands behind these
  // values.
  o.b("received", w.received)
      .b("pending", w.pending)
      .kv("packetRevision", packet_value<std::uint32_t>(p, 7))
      .kv("appliedRevision", w.last_revision_applied)
      .kv("serverTimeMs", packet_value<std::uint64_t>(p, 11))
      .kv("day", packet_value<std::uint32_t>(p, 19))
      .kv("minuteOfDay", packet_value<std::uint16_t>(p, 23))
      .kv("minuteProgressPermille", packet_value<std::uint16_t>(p, 35))
      .kv("minuteDurationMs", packet_value<std::uint32_t>(p, 25))
      .kv("weather", p[33])
      .kv("transitionMs", packet_value<std::uint32_t>(p, 29))
      .kv("flags", p[34])
      .kv("lastReceiveMs", w.receive_tick)
      .b("ackPending", w.ack_send_pending)
      .kv("acksSent", mod.net.acksSent)
      .kv("ackSendFailures", mod.net.ackSendFailures);
  // A null keeps "nothing acknowledged yet" apart from a server time of 0, and the key is present
  // in either case.
  if (w.last_ack_server_time) {
    o.kv("acceptedAckServerTimeMs", *w.last_ack_server_time);
  } else {
    o.kv("acceptedAckServerTimeMs", "null");
  }
  // The observed values stem from reading the game's own clock and weather, unlike minuteOfDay and
  // weather above, which come from the packet.
  o.kv("observedMinuteOfDay", w.clock_minutes_read)
      .kv("observedWeather", w.last_weather_read)
      .b("captureHookInstalled", mod.core.hooks.subsystem_capture)
      .kv("gameTimeCaptureCount", mod.core.hooks.game_time_captures.load())
      .kv("weatherCaptureCount", mod.core.hooks.weather_captures.load())
      .b("gameTimeCandidate", w.time_subsystem != nullptr)
      .b("weatherCandidate", w.weather_subsystem != nullptr)
      .s("resolverDetail", std::u16string_view(w.resolution_detail))
      .s("stage", std::u16string_view(w.apply_status))
      .b("rainAudioPending", w.rain_pending)
      .b("rainAudioPlaying", w.rain_playing)
      .s("rainAudioStage", std::u16string_view(w.rain_status));
}

}  // namespace

// Reports a lost dump a single time per flag. The caller owns the flag and passes the same one
// each time, so a dump that fails on every call can't flood the log.
void log_dropped_dump_once(bool& logged, std::u16string_view file) noexcept {
  if (logged) return;
  // Set before the attempt, so that a failing log write isn't tried again either.
  logged = true;
  // Building the message allocates and can throw. In a noexcept function an escaping exception
  // would end the process, so it is swallowed here.
  try {
    write_native_debug_log(u"Brask " + std::u16string(file) + u" dropped: composing or writing it failed");
  } catch (...) {
  }
}

// Builds the complete document in memory and returns it, so the writer has nothing to put on disk
// if composing throws. Each top-level member is opened through l; nested objects are local
// DumpInline values whose scope decides where they close.
std::u16string compose_mp_debug_json(KvoNativeMod& mod, std::u16string_view stage, std::u16string_view detail) {
  PlayerContext& c = mod.current_player_context();
  const auto& o_ = mod.core.options;
  const auto& mv = c.movement;
  const auto& in = c.movement_intake;
  const auto& ps = c.proxy_state;
  const auto& sampler = mod.net.sampler;
  // Decides three things further down: the source of the sync distance, whether a distance is
  // printed at all, and, together with raw UDP, the smoothing mode.
  const bool enet = o_.transport == "enet";
  const auto& local_v = sampler.previous_velocity();
  const auto& local_p = sampler.previous_position();
  DumpText out(24 * 1024);
  DumpLines l(out, "  ");
  // The root's braces are written by hand here and at the end; DumpLines only handles the members
  // in between.
  out << "{\n";
  // The counter is atomic, so this is the tick at the moment of composing. The writer stores its
  // own stamp from a separate load.
  l.kv("tick", static_cast<std::int64_t>(mod.core.update_counter.load()));
  l.s("stage", stage);
  l.s("detail", detail);
  l.kv("snapshotSequence", static_cast<std::int64_t>(sampler.sequence_counter()));
  { DumpInline(l.key("localRotation")).kv("yaw", mod.items.sampler.yaw); }
  // l.key writes the key and hands back the output, so a helper can put its object right behind
  // it.
  vector3(l.key("localVelocity"), local_v);
  l.kv("localSpeed", sampler.previous_speed());
  l.b("remoteSnapshotSeen", c.server_timeline.remoteSnapshotSeen != 0);
  l.kv("remoteSequence", mv.remoteSequence);
  { DumpInline(l.key("remoteRotation")).kv("pitch", mv.pitch).kv("yaw", mv.yaw).kv("roll", mv.roll); }
  vector3(l.key("remoteVelocity"), mv.remoteVelocity);
  l.kv("remoteSpeed", mv.remoteSpeed);
  {
    // The surrounding block is needed: o must be destroyed, and its object closed, before the next
    // top-level key is written. Without the block that key would land inside this object.
    DumpInline o(l.key("remotePositionIntent"));
    o.b("sampleValid", mv.sampleValid != 0)
        .kv("windowMs", in.historyAgeMs)
        .kv("delta2D", in.derivedDistance)
        .kv("derivedSpeed", in.derivedSpeed)
        .b("reportsMove", mv.reportsMove != 0)
        .b("reportsStop", mv.reportsStop != 0);
  }
  {
    DumpInline o(l.key("animVelocitySanitizer"));
    // Horizontal speed recomputed from the received velocity, leaving out z: (300, 400, 50) gives
    // 500. It stands next to the received speed so that a disagreement between the two is visible.
    o.kv("rawVelocity2D", std::hypot(mv.remoteVelocity[0], mv.remoteVelocity[1]))
        .kv("rawRemoteSpeed", mv.remoteSpeed)
        .kv("velocitySpeedMismatch", in.speedDifference)
        .b("snapshotVelocityRejected", in.spike != 0);
    // The nested object is complete when the call returns, so o can carry on with its own members
    // straight after it.
    vector3(o.key("lastGoodAnimVelocity"), mv.lastGoodAnimVelocity);
    o.kv("speed", mv.speed).kv("sanitizedAnimSpeed", mv.sanitizedAnimSpeed);
    vector3(o.key("sanitizedAnimVelocity"), mv.sanitizedAnimVelocity);
    // animFeedUsesSanitized is a fixed true, not a reading of any state.
    o.b("velocitySpikeRejected", mv.velocitySpikeRejected != 0)
        .b("animFeedUsesSanitized", true)
        .kv("proxyYaw", ps.smoothed_yaw)
        .kv("animYaw", c.mesh_yaw.derivedWorldHeading)
        .s("gait", std::u16string_view(in.gait));
  }
  l.b("remoteVelocityDerived", in.velocityDerived != 0);
  l.s("remoteAnimationState", std::u16string_view(c.feed_gate.last_result));
  {
    const auto& lb = c.locomotion_blend;
    DumpInline o(l.key("remoteProxyArchitecture"));
    // The mode, the transform owner, the animation mode, the two false flags and the cache reuse
    // count are constants. blendSpaceInitialized is true for exactly 1, whereas the other flags
    // accept any value but 0.
    o.s("mode", std::string_view("DedicatedEngineCharacter"))
        .s("class", std::u16string_view(c.proxy.remoteProxyClass))
        .b("playerLifecycle", false)
        .b("actorTick", false)
        .s("transformOwner", std::string_view("ActorRootAtomic"))
        .s("animationMode", std::string_view("SingleNodeBlendSpace"))
        .b("blendSpaceInitialized", c.scripted_animation.blendSpaceInitialized == 1)
        .s("blendSpace", lb.blendSpace != nullptr ? object_full_name_text(lb.blendSpace) : std::u16string())
        .b("blendSpaceLoadAttempted", lb.blendSpaceLoadAttempted != 0)
        .b("visualReady", c.proxy.visualReady != 0)
        .kv("blendSpaceCacheReuses", 0u)
        .kv("smoothedSpeed", lb.smoothedSpeed)
        .kv("stride", lb.stride)
        .kv("walkRunAxis", lb.walkRunAxis)
        .kv("playRate", c.scripted_animation.playRate);
  }
  // Both helpers open and close their own object, so no extra block is needed around these calls.
  appearance(mod, c, l.key("appearance"));
  world_environment(mod, l.key("worldEnvironment"));
  l.s("transport", std::string_view(o_.transport));
  {
    DumpInline o(l.key("diagnosticFlags"));
    // These are the configured options, except animPreHook, which shows the state of the hook
    // itself.
    o.b("remoteCollision", o_.remote_collision)
        .b("remoteAnimFeed", o_.remote_anim_feed)
        .b("animAudit", o_.anim_audit)
        .b("animFeedTrace", o_.anim_feed_trace)
        .b("identityTrace", o_.identity_trace)
        .b("animPreHook", mod.core.hooks.anim_pre)
        .b("animHookDebug", o_.anim_hook_debug)
        .b("mmNodeContextWrite", o_.mm_node_context_write)
        .b("motionRecorderWrite", o_.motion_recorder_write)
        .b("debugWrites", o_.debug_writes);
  }
  {
    const auto& t = mod.core.tick;
    DumpInline o(l.key("perf"));
    // These are the peaks of the current window, which write_mp_debug_json resets after writing.
    // debugWriteMaxMs can't include the dump being composed, since its duration is known only once
    // it is finished; it shows earlier ones.
    o.kv("frameMaxMs", mod.core.telemetry.frame_max_ms)
        .kv("pollEnetMaxMs", t.pollEnetMaxMs)
        .kv("sendSnapshotMaxMs", t.sendSnapshotMaxMs)
        .kv("updateProxyMaxMs", t.updateProxyMaxMs)
        .kv("debugWriteMaxMs", mod.diagnostics.debug_write_max_ms)
        .kv("proxySetActorMaxMs", mv.actorWriteMaxMs)
        .kv("proxyComponentMaxMs", mv.componentWriteMaxMs)
        .kv("proxyAnimMaxMs", mv.animationWriteMaxMs)
        .kv("proxyCollisionMaxMs", mv.collisionWriteMaxMs)
        .kv("markerApplyMaxMs", mv.markerWriteMaxMs);
  }
  {
    const auto& n = mod.net;
    DumpInline o(l.key("enet"));
    // Connection counters are shared, while remotePlayerId and the receive interval belong to the
    // current player context. staleStreamPackets is counted by the avatar intake and is separate
    // from the connection's own outOfOrderPackets.
    o.b("connected", n.connected)
        .kv("playerId", n.playerId)
        .kv("remotePlayerId", c.identity.playerId)
        .kv("peerState", n.peerState)
        .kv("engineTickFallbacks", mod.core.tick.engineTickFallbacks)
        .kv("packetsSent", n.packetsSent)
        .kv("packetsReceived", n.packetsReceived)
        .kv("droppedPackets", n.droppedPackets)
        .kv("outOfOrderPackets", n.outOfOrderPackets)
        .kv("staleStreamPackets", mod.avatars.intake.outOfOrderPackets)
        .kv("selfPackets", n.selfPackets)
        .kv("reconnects", n.reconnects)
        .kv("streamResets", n.streamResets)
        .kv("lastStateChangeMs", n.lastStateChangeMs)
        .s("lastResetReason", std::string_view(n.lastResetReason))
        .kv("sendIntervalMs", n.send_interval_ms)
        .kv("receiveIntervalMs", mv.receiveIntervalMs);
  }
  {
    const auto& n = mod.net;
    const auto& jp = n.join_placement;
    const auto& pr = c.presentation;
    DumpInline o(l.key("joinBootstrap"));
    // Puts the local player's placement on joining next to the remote player's first appearance on
    // screen, so that a join that stalls can be followed stage by stage.
    o.b("placementApplied", jp.placementApplied)
        .s("placementStage", std::string_view(n.placementStage))
        .kv("playerId", jp.playerId)
        .b("usedRemoteBase", jp.usedRemoteBase)
        .kv("attempts", jp.attempts)
        .kv("separationDistance", jp.separationDistance);
    vector3(o.key("target"), jp.target);
    o.kv("reliableSnapshotsSent", n.reliableSnapshotsSent)
        .kv("reliableSnapshotsRemaining", n.reliable_snapshot_burst)
        .kv("stateRequestsSent", n.stateRequestsSent)
        .kv("stateRequestFailures", n.stateRequestFailures)
        .kv("lifecycleReceivedMs", c.lifecycle.lifecycleReceivedMs)
        .kv("firstSnapshotReceivedMs", c.snapshot_arrival.firstSnapshotReceivedMs)
        .kv("engineTickPolls", mod.core.tick.engineTickPolls)
        .kv("engineTickProxyUpdates", mod.core.tick.engineTickProxyUpdates)
        .kv("engineTickVisualReady", mod.core.tick.engineTickVisualReady)
        .b("renderRefreshDone", pr.renderRefreshDone != 0)
        .b("presentationConfirmed", pr.presentationConfirmed != 0)
        .kv("presentationPhase", pr.presentationPhase)
        .kv("presentationFrames", pr.presentationFrames)
        .kv("renderRefreshAttempts", pr.renderRefreshAttempts)
        .kv("renderRefreshFailures", pr.renderRefreshFailures)
        .s("renderRefreshStage", std::u16string_view(ps.render_status))
        .s("syncDistanceSource", std::string_view(enet ? "server-aoi" : "legacy-local"));
    // Over enet the configured distance is left out as null and the source reads "server-aoi".
    // Printing the local option there would suggest that it is the one in force.
    if (enet) {
      o.kv("syncDistance", "null");
    } else {
      o.kv("syncDistance", o_.sync_distance);
    }
    o.kv("remoteDistance", ps.sync_distance_last).b("withinSyncDistance", c.weapon_visuals.withinSyncDistance != 0);
  }
  {
    const auto& n = mod.net;
    DumpInline o(l.key("nativeUdp"));
    // enabled is the option and ready the state of the channel, so true and false together mean
    // that it was asked for but isn't ready.
    o.b("enabled", o_.raw_udp)
        .b("ready", n.native_udp_ready)
        .kv("playerId", n.playerId)
        .kv("lastSendMs", n.last_udp_snapshot_ms)
        .kv("lastReceiveMs", n.udp_receive_tick)
        .kv("receiveIntervalMs", n.udp_receive_interval_ms);
  }
  {
    const auto& nt = c.net_timing;
    const auto& st = c.server_timeline;
    DumpInline o(l.key("netSmoothing"));
    // The delays and intervals describe the buffer's timing; the later distances come from the
    // placement of the proxy. The two marker values are fixed at 0. The mode reads
    // "snapshotBuffer" when either enet or raw UDP is on.
    o.kv("renderDelayMs", nt.renderDelayMs)
        .kv("targetRenderDelayMs", nt.targetRenderDelayMs)
        .b("fixedRenderDelay", o_.fixed_render_delay)
        .kv("receiveIntervalEmaMs", nt.receiveIntervalEmaMs)
        .kv("receiveJitterEmaMs", nt.receiveJitterEmaMs)
        .kv("timingSamples", c.timing_samples.timingSamples)
        .kv("timingOutliers", c.timing_samples.timingOutliers)
        .b("serverTimelineInitialized", st.serverTimelineInitialized != 0)
        .kv("serverTimelineOffsetMs", st.serverTimelineOffsetMs)
        .kv("serverTimelineRebases", st.serverTimelineRebases)
        .kv("serverTimelineResets", st.serverTimelineResets)
        .kv("snapshotAgeMs", mv.snapshotAgeMs)
        .kv("extrapolationMs", mv.extrapolationMs)
        .kv("interpolationAlpha", mv.interpolationAlpha)
        .kv("correctionDistance", mv.correctionDistance)
        .kv("targetDeltaPerFrame", ps.target_step)
        .kv("actorDeltaPerFrame", ps.actual_step)
        .kv("actorTargetDistance", ps.placement_error)
        .kv("markerDeltaPerFrame", 0.0)
        .kv("markerTargetDistance", 0.0)
        .b("snapApplied", ps.snapped != 0)
        .s("mode", std::string_view(enet || o_.raw_udp ? "snapshotBuffer" : "fileLerp"));
  }
  {
    const auto& ls = c.locomotion_steps;
    DumpInline o(l.key("ladder"));
    // Local values come from the snapshot sampler and remote ones from the player context. Both
    // motion ages are fixed at 0, and any support value other than 0 reads "right".
    o.b("localAnimOnLadder", sampler.on_ladder());
    vector3(o.key("localClimbingInput"), sampler.climbing_input());
    o.kv("localLatchedVelocityZ", sampler.ladder_vertical_speed())
        .kv("localDirection", sampler.ladder_direction())
        .kv("localMotionAgeMs", 0.0)
        .kv("remoteMovementState", mv.remoteMovementState)
        .kv("remoteDirection", ls.remoteDirection)
        .kv("remoteMotionAgeMs", 0.0)
        .b("active", ls.active != 0)
        .s("support", std::string_view(ls.support != 0 ? "right" : "left"))
        .kv("phaseStartHighMs", ls.phaseStartHighMs)
        .kv("pendingMode", c.locomotion_blend.pendingMode)
        .kv("activeMode", c.locomotion_blend.activeMode)
        .kv("completedSteps", ls.completedSteps);
  }
  { DumpInline(l.key("locomotionChain")).b("dataModule", false).b("linked", false); }
  l.kv("remoteReplicatedTrajectoryDebug", u"{}");
  // These four texts are JSON already and go in without quotes or escaping, so whoever stores them
  // has to keep them well-formed: one bad fragment spoils the whole document.
  l.kv("localMeshAnimStack", stored_json(mod.diagnostics.local_mesh_description_json));
  l.kv("meshAnimTick", stored_json(c.mesh_description_json));
  l.kv("proxyVisibilityAudit", stored_json(c.visibility_audit_json));
  l.kv("animWriteAudit", stored_json(c.feed_gate.audit_text));
  {
    // Tests one bit of an audit byte. A velocity word of 5 is binary 00101, so actor (bit 0) and
    // mesh (bit 2) print true and the rest false.
    const auto bit = [](std::uint8_t word, int n) { return ((word >> n) & 1) != 0; };
    {
      // Closed by its own inner block, because rotationWrites opens in the same outer block and
      // must not end up nested in it.
      DumpInline o(l.key("velocityWrites"));
      o.b("actor", bit(mv.velocityWriteAudit, 0))
          .b("movement", bit(mv.velocityWriteAudit, 1))
          .b("mesh", bit(mv.velocityWriteAudit, 2))
          .b("capsule", bit(mv.velocityWriteAudit, 3))
          .b("trajectory", bit(mv.velocityWriteAudit, 4));
    }
    DumpInline o(l.key("rotationWrites"));
    // Uses the same bit positions as the velocity word, without a trajectory bit.
    o.b("actor", bit(mv.rotationWriteAudit, 0))
        .b("movement", bit(mv.rotationWriteAudit, 1))
        .b("mesh", bit(mv.rotationWriteAudit, 2))
        .b("capsule", bit(mv.rotationWriteAudit, 3));
  }
  {
    const auto& my = c.mesh_yaw;
    DumpInline o(l.key("remoteMeshYaw"));
    // The applied yaw is relative to the actor and is kept in the proxy state; the base yaw and
    // the world heading come from the mesh yaw record.
    o.b("baseCaptured", my.baseCaptured != 0)
        .kv("baseYaw", my.baseYaw)
        .b("applied", my.applied != 0)
        .kv("appliedRelativeYaw", ps.mesh_yaw_last_applied)
        .kv("derivedWorldHeading", my.derivedWorldHeading);
  }
  {
    // Obtained without naming a player, so this block doesn't depend on the current player context
    // as its neighbours do.
    const RotationApplyDiagnostics& r = rotation_apply_diagnostics();
    DumpInline o(l.key("rotationApplyDiagnostics"));
    // The status is a plain C string that may be null, and a string_view built from a null pointer
    // is undefined behaviour, hence the empty text.
    o.kv("attempts", r.attempts)
        .s("stage", std::string_view(r.status != nullptr ? r.status : ""))
        .kv("functionAddress", r.function_address)
        .kv("propertyAddress", r.property_address)
        .kv("parameterSize", r.parameter_size)
        .kv("propertySize", r.property_size)
        .kv("propertyOffset", r.property_offset)
        .b("componentLive", r.component_live)
        .b("propertyIsStruct", r.property_is_struct)
        .b("processEventCalled", r.process_event_called)
        .b("readbackFound", r.readback_found);
    { DumpInline(o.key("requested")).kv("pitch", r.requested_pitch).kv("yaw", r.requested_yaw).kv("roll", r.requested_roll); }
    DumpInline(o.key("readback")).kv("pitch", r.readback_pitch).kv("yaw", r.readback_yaw).kv("roll", r.readback_roll);
  }
  { DumpInline(l.key("collisionWrites")).b("actor", ps.collision_configured != 0).b("capsule", ps.collision_properties_written != 0); }
  {
    DumpInline o(l.key("remoteVisual"));
    // The smoothed pose, as opposed to proxyActual below, which shows where the actor was in fact
    // placed.
    o.kv("x", ps.smoothed_location[0])
        .kv("y", ps.smoothed_location[1])
        .kv("z", ps.smoothed_location[2])
        .kv("pitch", ps.smoothed_pitch)
        .kv("yaw", ps.smoothed_yaw)
        .kv("roll", ps.smoothed_roll);
  }
  {
    DumpInline o(l.key("remoteMarker"));
    // The position is fixed at 0; only the two flags carry information about the marker.
    o.b("exists", is_live_object(c.remote_marker.remoteMarker))
        .b("visibleMeshAssigned", c.remote_marker.materialOverrideApplied != 0)
        .kv("x", 0.0)
        .kv("y", 0.0)
        .kv("z", 0.0);
  }
  vector3(l.key("localPosition"), local_p);
  RC::Unreal::AActor* proxy = c.proxy.remoteProxy;
  // Without a proxy both keys are still written, as null, so a reader finds the same top-level
  // keys in every document.
  if (proxy == nullptr) {
    l.kv("proxyActual", "null");
    l.kv("proxyRotation", "null");
  } else {
    // Taken from the values kept in the proxy state, so composing the dump doesn't query the actor
    // for its transform.
    const auto& a = ps.actual_location;
    const auto& r = ps.placed_rotation;
    // Straight-line distance in all three axes: offsets of 3, 4 and 12 give 13. The local position
    // is the sampler's previous one, the same that localPosition prints.
    const double distance = std::sqrt((a[0] - local_p[0]) * (a[0] - local_p[0]) + (a[1] - local_p[1]) * (a[1] - local_p[1]) +
                                      (a[2] - local_p[2]) * (a[2] - local_p[2]));
    {
      DumpInline o(l.key("proxyActual"));
      o.kv("x", a[0]).kv("y", a[1]).kv("z", a[2]).kv("pitch", r[0]).kv("yaw", r[1]).kv("roll", r[2]);
      o.kv("distanceToLocal", distance);
    }
    DumpInline(l.key("proxyRotation")).kv("pitch", r[0]).kv("yaw", r[1]).kv("roll", r[2]);
  }
  l.b("testGhostEnabled", false);
  // The live check comes before the name is read, so an object that fails it gives an empty text
  // and isn't asked for its name.
  const auto name_of = [](const RC::Unreal::UObject* object) {
    return is_live_object(object) ? object_full_name_text(object) : std::u16string();
  };
  l.s("localPawn", name_of(mod.core.local_pawn));
  l.s("remoteProxy", name_of(proxy));
  // Needs a check of its own: asking the proxy for its class dereferences the pointer before
  // name_of gets to test anything.
  l.s("remoteProxyClass", is_live_object(proxy) ? name_of(proxy->GetClassPrivate()) : std::u16string());
  // The leading line break ends the last member's line, which gets no comma.
  out << "\n}\n";
  return out.take();
}

// Stamps the tick, composes and writes the document, then folds the time taken into the peaks and
// perhaps starts a new window. The peaks are cleared last, so that a dump still shows those
// gathered before it.
void KvoNativeMod::write_mp_debug_json(RC::StringViewType stage, RC::StringViewType detail) {
  const double start = monotonic_now_ms();
  // The callers' 300- and 600-tick conditions rest on this stamp, written or not.
  diagnostics.last_mp_debug_write_known = true;
  diagnostics.last_mp_debug_write_tick = core.update_counter.load();
  // Returns after the stamp but before the peak window, so with debug writes off this function
  // never resets the peaks.
  if (!core.options.debug_writes) return;
  // Some callers report from their own exception handlers: a failing dump is dropped, never thrown on.
  // No folder, no file: never the process's working folder.
  if (!core.options.runtime_directory.empty()) {
    try {
      // One text serves both files, so when both are written they describe the same moment.
      const std::u16string text = compose_mp_debug_json(*this, stage, detail);
      write_utf8_file(path_join(core.options.runtime_directory, u"native-mp-debug.json"), text);
      // Either player moving is enough, and the speed must exceed the threshold, not just equal
      // it. While both stand still the second file is left alone and keeps the last moving state.
      if (net.sampler.previous_speed() > kMovingSpeed || current_player_context().movement.remoteSpeed > kMovingSpeed)
        write_utf8_file(path_join(core.options.runtime_directory, u"native-mp-last-moving-debug.json"), text);
    } catch (...) {
      // The flag lives in the diagnostics, so only the first failure is logged, whichever of the
      // two files caused it.
      log_dropped_dump_once(diagnostics.mp_dump_failure_logged, u"native-mp-debug.json");
    }
  }
  // Runs after a failed dump and without a folder as well, so the time spent on those attempts
  // counts too.
  diagnostics.debug_write_max_ms = std::max(diagnostics.debug_write_max_ms, monotonic_now_ms() - start);
  // The peak window: a second's peaks, then all ten start again from 0.
  double& window = diagnostics.mp_peak_window_start_ms;
  // A start of 0 means that no window has begun, so the first call always opens one. With a window
  // from 10000, a call at 11000 keeps the peaks and one at 11001 clears them.
  if (window == 0 || start > window + 1000.0) {
    window = start;
    core.telemetry.frame_max_ms = 0;
    core.tick.pollEnetMaxMs = core.tick.sendSnapshotMaxMs = core.tick.updateProxyMaxMs = 0;
    // Also discards the duration recorded just above, so a dump that closes a window doesn't
    // report its own cost in the next one.
    diagnostics.debug_write_max_ms = 0;
    // Only the current player context's five peaks are cleared; those of other contexts stay as
    // they are.
    auto& mv = current_player_context().movement;
    mv.actorWriteMaxMs = mv.componentWriteMaxMs = mv.animationWriteMaxMs = mv.collisionWriteMaxMs = mv.markerWriteMaxMs = 0;
  }
}

}  // namespace Brask
