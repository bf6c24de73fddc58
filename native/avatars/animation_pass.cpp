// The remote animation pass: for the current remote player, decides whether the
// action machine or the locomotion drives the proxy's mesh this tick, keeps the
// sounds, weapons and nameplate up to date, shows or hides the proxy, recovers
// a mesh left paused and writes the change-only trace lines of the proxy.
#include <algorithm>
#include <cmath>
#include <optional>

#include "native/avatars/animation_helpers.h"
#include "native/avatars/locomotion_selection.h"
#include "native/avatars/visual_trace.h"
#include "native/core/breadcrumbs.h"
#include "native/core/kvo_native_mod.h"
#include "native/diagnostics/proxy_audit.h"
#include "native/engine/debug_log.h"
#include "native/engine/engine_calls.h"
#include "native/engine/engine_guard.h"
#include "native/engine/feature_log.h"
#include "native/engine/invoke_wrappers.h"
#include "native/engine/object_validity.h"
#include "native/engine/path_join.h"
#include "native/engine/shared_helpers.h"
#include "platform/win32/clock.h"

namespace Brask {

using RC::Unreal::UObject;

namespace {

// A trace line's stamp is only printed: a pass that writes no line reads no clock,
// and one that writes several reads it once.
class LazyTickStamp {
 public:
  // The first call reads the clock and later calls return that same reading, so all lines of one
  // writer share a stamp.
  std::uint64_t operator()() {
    if (!read_) now_ = Platform::tick_count_ms();
    read_ = true;
    return now_;
  }

 private:
  std::uint64_t now_ = 0;
  bool read_ = false;
};

// Ticks a paused mesh may wait for its binding step before it is resumed.
constexpr std::uint64_t kQuiesceTimeoutTicks = 8;
// The eighth timeout of one revision is the last: attempts 1 to 7 schedule a retry.
constexpr std::uint8_t kMaxScriptedAttempts = 8;

std::uintptr_t address(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }

// The name is read under the guard, so a fault while reading it yields "none" and the trace line
// is still written.
RC::StringType object_name_or_none(UObject* object) {
  if (!is_live_object(object)) return STR("none");
  return EngineGuard::catching(RC::StringType(STR("none")), [&] { return object->GetName(); });
}

// Widens byte by byte, which is right for ASCII text such as the numbers formatted here, but not
// for multi-byte UTF-8.
RC::StringType wide(const std::string& s) { return RC::StringType(s.begin(), s.end()); }

// A fault in the engine call ends here and is not reported, so the caller's own state changes
// stand whether or not the actor was hidden.
void hide_in_game(RC::Unreal::AActor* actor) {
  EngineGuard::catching(false, [&] {
    actor->SetActorHiddenInGame(true);
    return true;
  });
}

}  // namespace

// Decides whether a proxy that nothing drives right now may stay on screen in its last pose. It
// needs a proxy already rendered, a snapshot seen and none being awaited, and a player within sync
// distance; if one of these fails, the pass hides the proxy.
bool KvoNativeMod::remote_last_pose_held() {
  PlayerContext& c = current_player_context();
  return c.proxy_state.render_visible != 0 && c.server_timeline.remoteSnapshotSeen != 0 &&
         c.movement_intake.awaitingFreshSnapshot == 0 && c.weapon_visuals.withinSyncDistance != 0;
}

void KvoNativeMod::hide_remote_proxy_for_missing_mesh(RC::Unreal::AActor* proxy) {
  PlayerContext& c = current_player_context();
  c.proxy.visualReady = 0;
  // Clearing this makes the next pass that shows the proxy with no binding in progress run the
  // full render refresh instead of a plain reveal.
  c.presentation.renderRefreshDone = 0;
  c.proxy_state.render_visible = 0;
  c.proxy_state.render_stage_code = 0;
  c.proxy_state.render_refresh_tick = 0;
  c.proxy_state.render_refresh_count = 0;
  c.proxy_state.render_status = STR("mesh-missing");
  hide_in_game(proxy);
}

// Recovers a mesh that was paused for a binding which did not finish in time. It resumes the mesh,
// drops both the action and the locomotion binding so they start afresh, and for a scripted visual
// books a delayed retry or gives the revision up. The pass then goes on with the same mesh.
void KvoNativeMod::run_quiesce_watchdog(UObject* mesh) {
  PlayerContext& c = current_player_context();
  RemoteAnimationState& a = c.animation;
  const RemoteActionRecord& action = c.remote_action;
  const ActionPresentationGroup& ap = c.action_presentation;
  // Both this and the revision are taken before the reset below, because ap refers to the live
  // group and not to a copy.
  const bool scripted = action.scripted_visual && ap.visualEventId != 0 && (ap.visualPending != 0 || ap.visualActive != 0);
  const std::uint32_t revision = ap.visualEventId;
  resume_remote_animation_mesh(mesh);
  // Clearing the flag and its tick ends this timeout; the watchdog fires again only after a new
  // pause.
  a.mesh_quiesced = 0;
  a.mesh_quiesced_tick = 0;
  reset_remote_action_presentation();
  unbind_remote_locomotion();
  if (scripted) {
    RemoteScriptedAnimationState& s = c.remote_scripted;
    // Attempts are counted per revision, so a new event starts again with the full number of
    // tries.
    if (s.scripted_attempt_revision != revision) {
      s.scripted_attempt_revision = revision;
      s.scripted_attempts = 0;
    }
    // The count stops at 255 instead of wrapping to 0, so it is at least 1 in the subtraction
    // below.
    if (s.scripted_attempts < 255) ++s.scripted_attempts;
    // The delay doubles from 250 ms and stays at 2000 ms from the fourth attempt on: attempt 3
    // waits 250 << 2 = 1000 ms.
    const std::uint64_t delay = 250ULL << std::min<std::uint32_t>(s.scripted_attempts - 1U, 3U);
    const bool terminal = s.scripted_attempts >= kMaxScriptedAttempts;
    if (!terminal) {
      s.scripted_retry_at_tick = Platform::tick_count_ms() + delay;
      s.scripted_stage = STR("quiesce-timeout-retry");
    } else {
      // The revision is remembered as given up and no retry time is left standing.
      s.scripted_given_up_revision = revision;
      s.scripted_retry_at_tick = 0;
      s.scripted_stage = STR("quiesce-timeout-terminal");
    }
    // The pass cleared this flag before it called the watchdog, so the request survives and brings
    // another pass.
    c.anim_feed.animationPassRequested = 1;
    RC::StringType line = STR("stage=") + s.scripted_stage + STR(" scope=remote player=") +
                          wide(std::to_string(c.identity.playerId)) + STR(" revision=") +
                          wide(std::to_string(revision)) + STR(" attempt=") +
                          wide(std::to_string(s.scripted_attempts)) + STR(" retryMs=") +
                          wide(std::to_string(terminal ? 0 : delay));
    append_feature_log_line(path_join(core.options.runtime_directory, u"scripted-animation.log"), line);
    combat.combat_stage =
        terminal ? "remote-scripted-quiesce-watchdog-terminal" : "remote-scripted-quiesce-watchdog-retry";
  } else {
    combat.combat_stage = "remote-animation-quiesce-watchdog-recovered";
  }
  write_native_debug_log(u"remote animation quiesce watchdog resumed mesh");
}

// Runs in a fixed order: find proxy and mesh, recover a stuck pause, let the action machine try
// first and the locomotion take what it leaves, settle visibility, then weapons, nameplate and
// traces. Each way out goes through end_pass, so the closing tick stamp is set on early returns
// too.
void KvoNativeMod::run_remote_animation_pass() {
  PlayerContext& c = current_player_context();
  RemoteAnimationState& a = c.animation;
  const std::uint32_t player = c.identity.playerId;
  // The closing "returned" stamp is the tick count the driver stores as the
  // pass's time and the watcher, which runs next, reads the clock by.
  const auto end_pass = [this] {
    core.tick.pass_end_tick_ms = Platform::tick_count_ms();
    record_breadcrumb_returned_at(core.tick.pass_end_tick_ms);
  };
  record_breadcrumb("remote-animation-pass", 0, 0, 0);
  // Cleared at the start and not at the end, so that a request made by a step of this pass is kept
  // for the next one.
  c.anim_feed.animationPassRequested = 0;
  // Cleared before the early returns, so a pass that stops short does not leave the mesh of an
  // earlier pass marked as kept.
  a.pass_end_mesh_kept = false;

  RC::Unreal::UWorld* world = local_pawn_world(core.local_pawn, false);
  RC::Unreal::AActor* proxy = current_remote_proxy_actor(world);
  if (proxy == nullptr) {
    invalidate_remote_proxy(u"proxy-invalid-before-animation");
    end_pass();
    return;
  }

  UObject* mesh = find_character_mesh_component();
  if (mesh == nullptr) {
    // Without a mesh, the bindings made to it are void; the cached pointers are dropped before
    // either way out so no later step compares or uses them.
    a.sequence_mesh = nullptr;
    c.anim_feed.boundAnimInstance = nullptr;
    c.action_binding.bound_mesh = nullptr;
    c.action_binding.bound_instance = nullptr;
    // A mesh can be missing for a moment while it is rebound. If the last pose may be held, the
    // proxy stays shown and ready, which avoids a blink; otherwise it is hidden and its render
    // state reset.
    if (remote_last_pose_held()) {
      c.proxy.visualReady = 1;
      c.proxy_state.render_status = STR("holding-last-pose-during-mesh-rebind");
      reveal_proxy_actor(proxy);
    } else {
      hide_remote_proxy_for_missing_mesh(proxy);
    }
    end_pass();
    return;
  }

  // A false result ends the pass here, with visibility, weapons, nameplate and trace memory left
  // as they were.
  if (!check_anim_binding_stale(mesh)) {
    end_pass();
    return;
  }

  // The limit must be exceeded, not just reached: a mesh paused at tick 100 is still left alone at
  // 108 and is resumed at 109.
  if (a.mesh_quiesced != 0 && a.mesh_quiesced_tick > 0 &&
      game_thread_tick_counter() - a.mesh_quiesced_tick > kQuiesceTimeoutTicks) [[unlikely]]
    run_quiesce_watchdog(mesh);

  const double started = monotonic_now_ms();
  const double raw_speed = c.proxy_state.locomotion_speed;
  // The finite test is needed because std::clamp passes a NaN through; such a speed counts as 0.
  const double speed = std::isfinite(raw_speed) ? std::clamp(raw_speed, 0.0, 850.0) : 0.0;
  const bool moving = c.proxy_state.locomotion_moving != 0 && speed > 6.0;
  // Read before the visibility step overwrites it, since that step must know whether the proxy was
  // shown before this pass.
  const bool was_ready = c.proxy.visualReady != 0;

  play_remote_equipment_sounds(mesh);
  const bool special = is_special_movement_mode(c.movement.remoteMovementState);
  // No new scripted visual is queued in a special movement mode, where the branch below would take
  // most actions down again.
  if (!special) queue_remote_scripted_animation_visual(mesh);

  const ActionPresentationGroup& ap = c.action_presentation;
  bool run_locomotion = true;
  // The action's "returned" and the locomotion's breadcrumb come back to back: one stamp.
  std::optional<std::uint64_t> returned_at;
  // In a special movement mode, actions of types 7 and 8 still go through the action machine.
  // Other types are cut off, and the locomotion takes the mesh.
  if (special && ap.actionType != 7 && ap.actionType != 8) {
    // Restores only when an action is pending or active, so a proxy already in locomotion is not
    // reset in each pass.
    if (ap.visualPending != 0 || ap.visualActive != 0) restore_remote_locomotion();
  } else {
    record_breadcrumb("remote-action-update", address(mesh), 0, player);
    // True means the action drives the mesh in this pass, and then the locomotion update is
    // skipped so the two do not both pose it.
    const bool action_owns = update_remote_action_animation(mesh, speed, moving);
    returned_at = Platform::tick_count_ms();
    record_breadcrumb_returned_at(*returned_at);
    run_locomotion = !action_owns;
    // A binding takes a step a frame and a bound action runs on a manual
    // clock: both need the next frame's pass, snapshot or not.
    if (ap.visualPending != 0 || ap.visualActive != 0) c.anim_feed.animationPassRequested = 1;
  }
  if (run_locomotion) {
    // The update starts right after its breadcrumb: it takes the same stamp.
    const std::uint64_t stamp = returned_at ? *returned_at : Platform::tick_count_ms();
    record_breadcrumb_at(stamp, "remote-locomotion-update", address(mesh), 0, player);
    update_remote_locomotion(mesh, speed, moving ? 1 : 0, stamp);
    record_breadcrumb_returned();
  }

  // Visibility.
  const bool binding_in_progress =
      ap.visualPending != 0 || (a.locomotion_binding_state != 1 && a.blend_bind_stage > 0);
  // An unfinished binding keeps a proxy visible that was already shown, but does not reveal a
  // hidden one: that waits for an active action or for binding state 1.
  const bool keep_visible = ap.visualActive != 0 || a.locomotion_binding_state == 1 || (was_ready && binding_in_progress);
  // With nothing driving the mesh, the last pose may still be held. A proxy is hidden only when
  // both reasons to show it are gone.
  if (!keep_visible && !remote_last_pose_held()) {
    c.proxy.visualReady = 0;
    hide_in_game(proxy);
  } else {
    c.proxy.visualReady = 1;
    // Counts changes from not ready to ready, not ready passes, and only once engine ticks have
    // updated proxies.
    if (!was_ready && core.tick.engineTickProxyUpdates > 0) ++core.tick.engineTickVisualReady;
    if (binding_in_progress) {
      // The render refresh is put off while a binding is in progress; renderRefreshDone stays as
      // it is, so a later pass makes up for it.
      reveal_proxy_actor(proxy);
    } else if (c.presentation.renderRefreshDone == 0) {
      audit_proxy_visibility_json(*this, proxy);
      refresh_remote_render_state(proxy, mesh);
    } else {
      // With the refresh already done, the audit is written only in the pass that brings the proxy
      // back.
      if (!was_ready) audit_proxy_visibility_json(*this, proxy);
      reveal_proxy_actor(proxy);
    }
  }

  update_remote_weapon_visuals(mesh);
  update_remote_nameplate();
  // The trace step looks the mesh up again after all the updates above and hands it on, so what is
  // kept below is the mesh as they left it.
  UObject* live_mesh = write_remote_animation_traces();
  // Nothing below nor in the tick before the watcher calls the engine.
  a.pass_end_mesh = live_mesh;
  // The tick is stored with the pointer so a reader can tell which tick the mesh was found in.
  a.pass_end_mesh_tick = game_thread_tick_counter();
  // A pass run outside the tick does not mark its mesh as kept, because the promise that no engine
  // call follows holds inside the tick.
  a.pass_end_mesh_kept = core.tick.in_tick;
  record_breadcrumb("remote-animation-pass-completed", address(c.anim_feed.boundAnimInstance),
                    address(a.sequence_mesh), player);
  write_remote_feed_traces(live_mesh);
  // Covers passes that got this far, measured from after the watchdog check, so early returns and
  // the recovery do not count.
  a.max_animation_pass_ms = std::max(a.max_animation_pass_ms, monotonic_now_ms() - started);
  end_pass();
}

namespace {

// The trace lines themselves: written only on a change, out of the pass's way.
[[gnu::cold, gnu::noinline]] void write_nameplate_trace(KvoNativeMod& mod, PlayerContext& c, LazyTickStamp& stamp,
                                                         std::uint8_t plate_visible) {
  RemoteAnimationTraceMemory& t = c.animation.trace;
  // Keeps the text itself, so a later revision that carries the same words can be recognized as no
  // change.
  c.animation.trace_texts.nameplate_stage = c.proxy_state.nameplate_stage.str();
  t.nameplate_visible = plate_visible;
  mod.append_remote_visual_trace(VisualTraceLine(stamp(), "nameplate")
                                     .num("player=", c.identity.playerId)
                                     .flag("visible=", plate_visible != 0)
                                     .text("stage=", c.proxy_state.nameplate_stage)
                                     .flag("applied=", c.nameplate.nameplateApplied != 0)
                                     .flag("widgetValid=", c.nameplate.nameplateWidgetValid != 0)
                                     .flag("component=", c.proxy_state.nameplate_component != nullptr)
                                     .flag("animInstance=", c.anim_feed.boundAnimInstance != nullptr)
                                     .text("text=", c.nameplate.nameplateText)
                                     .str());
}

// Written when the wanted index or the stage text changes. The attempt counters and sequences are
// context and do not cause a line by themselves, so the printed counts may skip values.
[[gnu::cold, gnu::noinline]] void write_armor_trace(KvoNativeMod& mod, PlayerContext& c, LazyTickStamp& stamp) {
  RemoteAnimationTraceMemory& t = c.animation.trace;
  const RemoteIdentityGroup& id = c.remote_identity;
  const AppearanceGroup& ap = c.appearance;
  c.animation.trace_texts.armor_stage = ap.stage.str();
  t.armor_want_index = ap.remoteArmorCatalogIndex;
  mod.append_remote_visual_trace(VisualTraceLine(stamp(), "armor")
                                     .num("player=", c.identity.playerId)
                                     .text("stage=", ap.stage)
                                     .num("wantIndex=", ap.remoteArmorCatalogIndex)
                                     .num("resolvedIndex=", c.resolved_catalog.resolvedCatalogIndex)
                                     .num("appliedIndex=", id.appliedArmorIndex)
                                     .flag("meshAsset=", id.meshAssetPresent != 0)
                                     .flag("known=", ap.remoteKnown != 0)
                                     .flag("dirty=", ap.dirty != 0)
                                     .num("resolveAttempts=", ap.resolveAttempts)
                                     .num("resolveFailures=", ap.resolveFailures)
                                     .num("applyAttempts=", id.armorApplyAttempts)
                                     .num("applyFailures=", id.armorApplyFailures)
                                     .num("armorSequence=", ap.remoteSequence)
                                     .num("appearanceSequence=", id.lastBodyHeadSequence)
                                     .num("skinSequence=", id.lastSkinSequence)
                                     .str());
}

// Stores the four values the caller's test compares before it writes, so the same state gives one
// line. The object names are looked up here because a pass without a change should not pay for
// them.
[[gnu::cold, gnu::noinline]] void write_mesh_trace(KvoNativeMod& mod, PlayerContext& c, LazyTickStamp& stamp,
                                                    UObject* live_mesh, std::uint8_t match) {
  RemoteAnimationState& a = c.animation;
  RemoteAnimationTraceMemory& t = a.trace;
  UObject* bound = c.anim_feed.boundAnimInstance;
  t.mesh_sequence_mesh = a.sequence_mesh;
  t.mesh_live_mesh = live_mesh;
  t.mesh_anim_instance = bound;
  t.mesh_match = match;
  mod.append_remote_visual_trace(VisualTraceLine(stamp(), "locomotion-mesh")
                                     .num("player=", c.identity.playerId)
                                     .flag("match=", match != 0)
                                     .pointer("sequenceMesh=0x", a.sequence_mesh)
                                     .pointer("liveMesh=0x", live_mesh)
                                     .pointer("animInstance=0x", bound)
                                     .text("liveMeshName=", object_name_or_none(live_mesh))
                                     .text("animName=", object_name_or_none(bound))
                                     .flag("blendSpace=", c.locomotion_blend.blendSpace != nullptr)
                                     .num("blendMode=", c.locomotion_blend.activeMode)
                                     .num("sequenceState=", a.locomotion_binding_state)
                                     .num("armorIndex=", c.remote_identity.appliedArmorIndex)
                                     .str());
}

// What the feed line shows besides the values its change test compares.
struct FeedReading {
  // The blend's active mode, printed as blendMode.
  std::int32_t row;
  std::uint8_t asset_bound, stale, moving;
};

// Remembers the five compared values; velocities and held speed are printed as they are at that
// moment and do not trigger a line.
[[gnu::cold, gnu::noinline]] void write_feed_trace(KvoNativeMod& mod, PlayerContext& c, LazyTickStamp& stamp,
                                                    UObject* live_mesh, FeedReading f) {
  RemoteAnimationState& a = c.animation;
  RemoteAnimationTraceMemory& t = a.trace;
  t.feed_bound_row = f.row;
  t.feed_binding_state = a.locomotion_binding_state;
  t.feed_asset_bound = f.asset_bound;
  t.feed_stale = f.stale;
  t.feed_moving = f.moving;
  const auto& v = c.movement.remoteVelocity;
  // Two null meshes do not count as a match, the same rule as in the locomotion-mesh line.
  const bool mesh_match = a.sequence_mesh != nullptr && a.sequence_mesh == live_mesh;
  mod.append_remote_visual_trace(VisualTraceLine(stamp(), "anim-feed")
                                     .num("player=", c.identity.playerId)
                                     .flag("moving=", f.moving != 0)
                                     .flag("meshMatch=", mesh_match)
                                     .num("blendMode=", f.row)
                                     .num("sequenceState=", a.locomotion_binding_state)
                                     .flag("blendSpace=", f.asset_bound != 0)
                                     .flag("feedStale=", f.stale != 0)
                                     .flag("feedEnabled=", mod.core.options.remote_anim_feed)
                                     .flag("animInstance=", c.anim_feed.boundAnimInstance != nullptr)
                                     .real("velX=", v[0])
                                     .real("velY=", v[1])
                                     .real("appliedVelX=", c.movement.sanitizedAnimVelocity[0])
                                     .real("appliedVelY=", c.movement.sanitizedAnimVelocity[1])
                                     .real("heldSpeed=", c.movement_intake.heldSpeed)
                                     .str());
}

// Only the gain or loss of the anim instance brings this line about, so the other fields show the
// state at that moment and not their own changes.
[[gnu::cold, gnu::noinline]] void write_binding_trace(KvoNativeMod& mod, PlayerContext& c, LazyTickStamp& stamp,
                                                       std::uint8_t instance_bound, std::uint8_t asset_bound,
                                                       std::int32_t row) {
  RemoteAnimationState& a = c.animation;
  a.trace.binding_anim_instance_bound = instance_bound;
  mod.append_remote_visual_trace(VisualTraceLine(stamp(), "locomotion-binding")
                                     .num("player=", c.identity.playerId)
                                     .flag("animInstance=", instance_bound != 0)
                                     .flag("yawMesh=", c.proxy_state.proxy_mesh != nullptr)
                                     .flag("blendSpace=", asset_bound != 0)
                                     .num("sequenceState=", a.locomotion_binding_state)
                                     .num("blendMode=", row)
                                     .flag("visualReady=", c.proxy.visualReady != 0)
                                     .flag("proxy=", c.proxy.remoteProxy != nullptr)
                                     .str());
}

}  // namespace

// Compares nameplate, armor and mesh state with the values of the last line and writes what
// differs. It also returns the mesh it looked up, which saves the pass a second search.
UObject* KvoNativeMod::write_remote_animation_traces() {
  PlayerContext& c = current_player_context();
  RemoteAnimationState& a = c.animation;
  RemoteAnimationTraceMemory& t = a.trace;
  LazyTickStamp stamp;

  const std::uint8_t plate_visible = c.nameplate.nameplateVisible != 0 ? 1 : 0;
  // A stage whose revision has not moved is the text compared last time.
  const RevisedText& plate_stage = c.proxy_state.nameplate_stage;
  bool plate_changed = t.nameplate_visible != plate_visible;
  if (t.nameplate_stage_revision != plate_stage.revision()) [[unlikely]] {
    // The revision is stored even when the text turns out equal, so the text is compared once per
    // revision and not in each pass.
    t.nameplate_stage_revision = plate_stage.revision();
    // If the visibility already changed, the text comparison is skipped, as the line is written
    // anyway.
    plate_changed = plate_changed || !same_text(a.trace_texts.nameplate_stage, plate_stage);
  }
  if (plate_changed) [[unlikely]]
    write_nameplate_trace(*this, c, stamp, plate_visible);

  // The armor as the appliers and the appearance visual keep it.
  const AppearanceGroup& ap = c.appearance;
  // The index is compared in each pass because it is a plain number; the stage text has its
  // revision to spare that work.
  bool armor_changed = t.armor_want_index != ap.remoteArmorCatalogIndex;
  if (t.armor_stage_revision != ap.stage.revision()) [[unlikely]] {
    t.armor_stage_revision = ap.stage.revision();
    armor_changed = armor_changed || !same_text(a.trace_texts.armor_stage, ap.stage);
  }
  if (armor_changed) [[unlikely]]
    write_armor_trace(*this, c, stamp);

  UObject* live_mesh = find_character_mesh_component();
  const std::uint8_t match = a.sequence_mesh != nullptr && a.sequence_mesh == live_mesh ? 1 : 0;
  // Pointers are compared by address, so swapping one mesh for another shows up even if the match
  // flag stays the same.
  if (t.mesh_sequence_mesh != a.sequence_mesh || t.mesh_live_mesh != live_mesh ||
      t.mesh_anim_instance != c.anim_feed.boundAnimInstance || t.mesh_match != match) [[unlikely]]
    write_mesh_trace(*this, c, stamp, live_mesh, match);
  return live_mesh;
}

// Runs after the pass has recorded its final mesh, so it must stay free of engine calls. It uses
// live_mesh for a pointer comparison and does not look into it.
void KvoNativeMod::write_remote_feed_traces(UObject* live_mesh) {
  PlayerContext& c = current_player_context();
  RemoteAnimationState& a = c.animation;
  RemoteAnimationTraceMemory& t = a.trace;
  LazyTickStamp stamp;
  const double last_feed = c.anim_feed.lastFeedMs;
  // A feed older than 500 ms is stale; with no feed time recorded yet the flag stays 0, so a proxy
  // not fed so far does not show as stale.
  const std::uint8_t stale = last_feed > 0 && monotonic_now_ms() - last_feed > 500.0 ? 1 : 0;
  const auto& v = c.movement.remoteVelocity;
  const double held = c.movement_intake.heldSpeed;
  // Uses the sum of both components, not the length: a velocity of (3, 3) gives 6 and counts as
  // moving, though its length is about 4.2. A held speed above 5 is enough by itself.
  const std::uint8_t moving = std::fabs(v[0]) + std::fabs(v[1]) > 5.0 || held > 5.0 ? 1 : 0;
  const std::uint8_t asset_bound = c.locomotion_blend.blendSpace != nullptr ? 1 : 0;
  const std::int32_t row = c.locomotion_blend.activeMode;
  if (t.feed_bound_row != row || t.feed_binding_state != a.locomotion_binding_state ||
      t.feed_asset_bound != asset_bound || t.feed_stale != stale || t.feed_moving != moving) [[unlikely]]
    write_feed_trace(*this, c, stamp, live_mesh, FeedReading{row, asset_bound, stale, moving});
  const std::uint8_t instance_bound = c.anim_feed.boundAnimInstance != nullptr ? 1 : 0;
  // Kept apart from the feed test above, so a bound or lost instance is traced even when the feed
  // values did not change.
  if (t.binding_anim_instance_bound != instance_bound) [[unlikely]]
    write_binding_trace(*this, c, stamp, instance_bound, asset_bound, row);
}

}  // namespace Brask
