// Mesh pause and resume helpers, the stale-binding check at the start of each
// pass, the per-tick watcher that re-arms a quiet pass and forces a rebind of a
// moving proxy, the restore after a one-shot action, and the ProcessEvent
// pre-hook that routes an anim instance's update to the player that owns it.
#include <atomic>
#include <cmath>
#include <exception>
#include <optional>

#include "native/avatars/animation_helpers.h"
#include "native/avatars/class_leaves.h"
#include "native/avatars/locomotion_selection.h"
#include "native/avatars/visual_trace.h"
#include "native/core/breadcrumbs.h"
#include "native/core/kvo_native_mod.h"
#include "native/engine/engine_calls.h"
#include "native/engine/engine_guard.h"
#include "native/engine/feature_log.h"
#include "native/engine/object_validity.h"
#include "native/engine/path_join.h"
#include "native/engine/property_access.h"
#include "native/engine/shared_helpers.h"
#include "platform/win32/clock.h"
#include "platform/win32/process.h"

namespace Brask {

using RC::Unreal::UObject;

namespace {

// The anim instance of a live mesh, inside the caller's fault guard.
UObject* instance_of_live_mesh_unguarded(UObject* mesh) {
  thread_local ClassLeaves<2> leaves({u"AnimScriptInstance", u"PostProcessAnimInstance"});
  const auto& found = leaves.of(mesh);
  UObject* instance = pointer_leaf(mesh, found[0]);
  return instance != nullptr ? instance : pointer_leaf(mesh, found[1]);
}

// A mesh's liveness, its anim instance and that instance's liveness.
struct MeshInstance {
  bool mesh_live = false;
  UObject* instance = nullptr;  // null when the mesh is not live
  bool instance_live = false;
};

// The three under one fault guard (nothing between them calls the engine);
// after a fault, each under its own, as separate reads would answer. A mesh
// the caller found live with no engine call since is not read again.
MeshInstance read_mesh_instance(UObject* mesh, bool mesh_found_live) {
  MeshInstance r;
  if (!Detail::plausible_object(mesh)) return r;
  const bool read = EngineGuard::or_else(false, [&] {
    if (!mesh_found_live && !Detail::live_unguarded(mesh)) return true;
    r.mesh_live = true;
    r.instance = instance_of_live_mesh_unguarded(mesh);
    r.instance_live = Detail::live_unguarded(r.instance);
    return true;
  });
  if (read) return r;
  r.mesh_live = is_live_object(mesh);
  r.instance = r.mesh_live ? anim_instance_of_mesh(mesh) : nullptr;
  r.instance_live = is_live_object(r.instance);
  return r;
}

}  // namespace

// Null when the mesh is not live. The liveness and both reads under one fault
// guard: nothing between them calls the engine.
RC::Unreal::UObject* anim_instance_of_mesh(UObject* mesh) {
  if (!Detail::plausible_object(mesh)) return nullptr;
  return EngineGuard::or_else<UObject*>(nullptr, [&]() -> UObject* { return anim_instance_of_mesh_unguarded(mesh); });
}

RC::Unreal::UObject* anim_instance_of_mesh_unguarded(UObject* mesh) {
  return Detail::plausible_object(mesh) && Detail::live_unguarded(mesh) ? instance_of_live_mesh_unguarded(mesh) : nullptr;
}

RC::Unreal::UObject* anim_instance_of_live_mesh_unguarded(UObject* mesh) { return instance_of_live_mesh_unguarded(mesh); }

RC::Unreal::UObject* get_owned_anim_instance(RC::Unreal::AActor* actor, UObject* mesh) {
  try {
    if (!is_live_object(actor) || !is_live_object(mesh) || mesh->GetOuterPrivate() != actor) return nullptr;
    UObject* instance = read_object_property(mesh, u"AnimScriptInstance");
    if (!is_live_object(instance) || instance->GetOuterPrivate() != mesh) return nullptr;
    return instance;
  } catch (...) {
    return nullptr;
  }
}

bool quiesce_remote_animation_mesh(UObject* mesh) {
  if (!is_live_object(mesh)) return false;
  const bool paused = write_bool_property(mesh, u"bPauseAnims", true);
  const bool stopped = call_set_component_tick_enabled(mesh, false, u"quiesce remote animation mesh");
  return paused && stopped;
}

namespace {

// Speeds above this count as moving for the watcher.
constexpr double kWatchMovingSpeed = 5.0;

double planar_speed(const std::array<double, 3>& v) {
  const double s = std::hypot(v[0], v[1]);
  return std::isfinite(s) ? s : 0.0;
}

}  // namespace

void KvoNativeMod::unbind_remote_locomotion() {
  PlayerContext& c = current_player_context();
  RemoteAnimationState& a = c.animation;
  a.sequence_mesh = nullptr;
  c.anim_feed.boundAnimInstance = nullptr;
  a.locomotion_binding_state = 0;
  c.locomotion_blend.activeMode = -1;
  c.locomotion_blend.pendingMode = -1;
  a.blend_bind_stage = 0;
  a.blend_bind_step_tick = 0;
  a.blend_bind_start_ms = 0;
}

void KvoNativeMod::append_remote_visual_trace(const RC::StringType& text) {
  append_feature_log_line(path_join(core.options.runtime_directory, kRemoteVisualTraceLog), text);
}

namespace {

// A binding the stale check found lost: counted, traced at most once a second,
// dropped, and the next frame's pass asked for.
[[gnu::cold, gnu::noinline]] void drop_stale_binding(KvoNativeMod& mod, UObject* mesh, bool mesh_live,
                                                      UObject* instance, const char* reason) {
  PlayerContext& c = mod.current_player_context();
  RemoteAnimationState& a = c.animation;
  UObject* bound = c.anim_feed.boundAnimInstance;
  ++a.binding_drops;
  const double now = monotonic_now_ms();
  if (!(a.last_binding_stale_log_ms > 0 && now - a.last_binding_stale_log_ms < 1000.0)) {
    a.last_binding_stale_log_ms = now;
    mod.append_remote_visual_trace(VisualTraceLine(Platform::tick_count_ms(), "anim-binding-stale")
                                       .num("player=", c.identity.playerId)
                                       .text("reason=", std::string(reason))
                                       .num("beforeUpdate=", 1)
                                       .pointer("cachedInstance=0x", bound)
                                       .pointer("componentInstance=0x", instance)
                                       .pointer("cachedMesh=0x", a.sequence_mesh)
                                       .pointer("liveMesh=0x", mesh_live ? mesh : nullptr)
                                       .num("drops=", a.binding_drops)
                                       .str());
  }
  record_breadcrumb("anim-binding-dropped", reinterpret_cast<std::uintptr_t>(bound),
                    reinterpret_cast<std::uintptr_t>(a.sequence_mesh), c.identity.playerId);
  mod.unbind_remote_locomotion();
  mod.drop_remote_overlay_record(u"binding-owner-lost");
  c.anim_feed.animationPassRequested = 1;
}

}  // namespace

bool KvoNativeMod::check_anim_binding_stale(UObject* mesh) {
  PlayerContext& c = current_player_context();
  RemoteAnimationState& a = c.animation;
  UObject* bound = c.anim_feed.boundAnimInstance;
  const bool busy = a.mesh_quiesced != 0 || (a.blend_bind_stage >= 1 && a.blend_bind_stage <= 4) ||
                    a.overlay_phase == 1 || a.overlay_phase == 2 ||
                    (c.remote_action.visual_init_phase >= 1 && c.remote_action.visual_init_phase <= 3);
  if (busy || a.locomotion_binding_state != 1 || bound == nullptr) return true;
  // The pass's lookup has just found the mesh live; nothing came between.
  const MeshInstance reading = read_mesh_instance(mesh, true);
  const bool mesh_live = reading.mesh_live;
  UObject* instance = reading.instance;
  const char* reason = nullptr;
  if (!mesh_live || mesh != a.sequence_mesh) [[unlikely]] {
    reason = "mesh-changed";
  } else if (instance == nullptr) [[unlikely]] {
    reason = "instance-missing";
  } else if (reading.instance_live) [[likely]] {
    if (instance == bound) [[likely]]
      return true;
    reason = "instance-diverged";
  } else {
    reason = "instance-invalid";
  }
  drop_stale_binding(*this, mesh, mesh_live, instance, reason);
  return false;
}

namespace {

// The watcher's trace lines and its forced rebind: once a second, a few times
// a session, or never for a settled player, out of the watcher's way.
[[gnu::cold, gnu::noinline]] void write_locomotion_heartbeat(KvoNativeMod& mod, std::uint64_t now, bool pass_ran,
                                                              bool usable, bool moving, double held, double smoothed,
                                                              UObject* live_mesh) {
  PlayerContext& c = mod.current_player_context();
  RemoteAnimationState& a = c.animation;
  const std::uint32_t runs = c.animation_pass.passes - a.pass_runs_at_heartbeat;
  a.pass_runs_at_heartbeat = c.animation_pass.passes;
  a.last_heartbeat_tick = now;
  mod.append_remote_visual_trace(VisualTraceLine(now, "locomotion-heartbeat")
                                     .num("player=", c.identity.playerId)
                                     .num("animPassRunsLastSecond=", runs)
                                     .flag("passArmedNow=", pass_ran)
                                     .flag("updatePending=", c.anim_feed.animationPassRequested != 0)
                                     .flag("bindingUsable=", usable)
                                     .flag("moving=", moving)
                                     .real("heldSpeed=", held)
                                     .real("smoothedSpeed=", smoothed)
                                     .pointer("sequenceMesh=0x", a.sequence_mesh)
                                     .pointer("liveMesh=0x", live_mesh)
                                     .pointer("animInstance=0x", c.anim_feed.boundAnimInstance)
                                     .num("overlayPhase=", a.overlay_phase)
                                     .text("overlayStage=", a.overlay_stage)
                                     .num("forcedRebinds=", a.forced_rebinds)
                                     .num("passRearms=", a.pass_rearms)
                                     .flag("watchdogDisabled=", a.rebind_watchdog_disabled != 0)
                                     .str());
}

[[gnu::cold, gnu::noinline]] void write_pass_rearmed(KvoNativeMod& mod, std::uint64_t now, std::uint64_t last_pass,
                                                      bool usable, double held) {
  PlayerContext& c = mod.current_player_context();
  mod.append_remote_visual_trace(VisualTraceLine(now, "anim-pass-rearmed")
                                     .num("player=", c.identity.playerId)
                                     .num("rearms=", c.animation.pass_rearms)
                                     .num("quietMs=", last_pass == 0 ? 0 : static_cast<std::int64_t>(now - last_pass))
                                     .flag("bindingUsable=", usable)
                                     .real("heldSpeed=", held)
                                     .str());
}

[[gnu::cold, gnu::noinline]] void force_locomotion_rebind(KvoNativeMod& mod, std::uint64_t now, double held,
                                                           double smoothed) {
  PlayerContext& c = mod.current_player_context();
  RemoteAnimationState& a = c.animation;
  record_breadcrumb("locomotion-forced-rebind", reinterpret_cast<std::uintptr_t>(a.sequence_mesh),
                    reinterpret_cast<std::uintptr_t>(c.anim_feed.boundAnimInstance), c.identity.playerId);
  a.binding_unusable_since_tick = 0;
  a.last_forced_rebind_tick = now;
  if (++a.forced_rebinds >= 8) a.rebind_watchdog_disabled = 1;
  mod.stop_remote_layered_upper_body(false);
  mod.unbind_remote_locomotion();
  a.overlay_wait_start_tick = 0;
  a.locomotion_handover_tick = 0;
  c.anim_feed.animationPassRequested = 1;
  mod.append_remote_visual_trace(VisualTraceLine(now, "locomotion-rebind-forced")
                                     .num("player=", c.identity.playerId)
                                     .num("forcedRebinds=", a.forced_rebinds)
                                     .flag("watchdogDisabled=", a.rebind_watchdog_disabled != 0)
                                     .real("heldSpeed=", held)
                                     .real("smoothedSpeed=", smoothed)
                                     .str());
}

}  // namespace

void KvoNativeMod::watch_remote_locomotion_binding(bool pass_ran, std::optional<std::uint64_t> now_at_hand) {
  PlayerContext& c = current_player_context();
  RC::Unreal::AActor* proxy = c.proxy.remoteProxy;
  RemoteAnimationState& a = c.animation;
  // Right after this tick's pass, the mesh it looked up last is still the
  // live mesh: no engine call came between.
  const bool reuse = pass_ran && a.pass_end_mesh_kept && core.tick.in_tick &&
                     a.pass_end_mesh_tick == game_thread_tick_counter();
  // That lookup found the mesh only on a live proxy and took it only live.
  const bool found_live = reuse && a.pass_end_mesh != nullptr;
  if (!found_live && !is_live_object(proxy)) return;
  a.pass_end_mesh_kept = false;
  UObject* mesh = reuse ? a.pass_end_mesh : find_character_mesh_component();
  const bool mesh_live = found_live || is_live_object(mesh);
  UObject* bound = c.anim_feed.boundAnimInstance;
  // Read only when an answer needs it: the reads change nothing.
  std::optional<bool> usable_memo;
  const auto binding_usable = [&] {
    if (!usable_memo) {
      usable_memo = false;
      if (mesh_live && bound != nullptr && a.sequence_mesh == mesh) {
        const MeshInstance reading = read_mesh_instance(mesh, true);
        usable_memo = reading.instance == bound && reading.instance_live;
      }
    }
    return *usable_memo;
  };
  const double held = std::isfinite(c.movement_intake.heldSpeed) ? c.movement_intake.heldSpeed : 0.0;
  const double smoothed = c.locomotion_blend.smoothedSpeed;
  const bool moving = held > kWatchMovingSpeed || smoothed > kWatchMovingSpeed ||
                      planar_speed(c.movement.remoteVelocity) > kWatchMovingSpeed;
  const std::uint64_t now = now_at_hand ? *now_at_hand : Platform::tick_count_ms();

  if (a.last_heartbeat_tick == 0 || now - a.last_heartbeat_tick >= 1000) [[unlikely]]
    write_locomotion_heartbeat(*this, now, pass_ran, binding_usable(), moving, held, smoothed,
                               mesh_live ? mesh : nullptr);

  const std::uint64_t last_pass = c.animation_pass.lastPassTick;
  if (moving && mesh_live && (last_pass == 0 || now - last_pass >= 300) && c.anim_feed.animationPassRequested == 0) {
    c.anim_feed.animationPassRequested = 1;
    ++a.pass_rearms;
    if (a.pass_rearms <= 20) [[unlikely]]
      write_pass_rearmed(*this, now, last_pass, binding_usable(), held);
  }

  if (!moving || binding_usable()) {
    a.binding_unusable_since_tick = 0;
    return;
  }
  if (a.binding_unusable_since_tick == 0) {
    a.binding_unusable_since_tick = now;
    return;
  }
  if (a.rebind_watchdog_disabled != 0 || now - a.binding_unusable_since_tick < 500 ||
      (a.last_forced_rebind_tick != 0 && now - a.last_forced_rebind_tick < 2000))
    return;
  force_locomotion_rebind(*this, now, held, smoothed);
}

void KvoNativeMod::restore_remote_locomotion() {
  PlayerContext& c = current_player_context();
  RemoteAnimationState& a = c.animation;
  if (c.action_presentation.visualActive != 0 || c.action_presentation.visualPending != 0)
    ++avatars.remote_locomotion_restores;
  reset_remote_action_presentation();
  UObject* overlay_mesh = a.overlay_mesh;
  UObject* overlay_instance = c.ground_overlay.overlayInstance;
  const bool resident = is_live_object(overlay_mesh) && is_live_object(overlay_instance) && overlay_class_valid() &&
                        anim_instance_of_mesh(overlay_mesh) == overlay_instance &&
                        is_melee_overlay_instance(overlay_instance);
  const std::uint8_t kind = presented_weapon_kind();
  const bool off_ground = spell_readied() || kind == 9 || ranged_weapon_drawn() || kind == 7 || kind == 8 ||
                          is_special_movement_mode(c.movement.remoteMovementState);
  UObject* blend_space = c.animation.locomotion_row_assets[0];
  if (resident && !off_ground && is_live_object(blend_space)) {
    bind_overlay_as_locomotion(overlay_mesh, overlay_instance, blend_space);
    a.blend_bind_start_ms = 0;
    a.overlay_stage = u"ground-resident";
    combat.combat_stage = "remote-ground-overlay-retained";
    return;
  }
  if (a.overlay_mesh != nullptr || overlay_instance != nullptr) stop_remote_layered_upper_body(false);
  if (!is_live_object(c.locomotion_blend.blendSpace)) {
    c.locomotion_blend.blendSpace = nullptr;
    c.locomotion_blend.blendSpaceLoadAttempted = 0;
  }
  unbind_remote_locomotion();
  combat.combat_stage = "remote-locomotion-restore-pending";
}

void KvoNativeMod::on_anim_feed_pre_hook(UObject* object, RC::Unreal::UFunction* function) {
  // Fires inside every ProcessEvent, on any thread: only the game thread may
  // look at the contexts.
  const std::uint32_t game_thread = std::atomic_ref<std::uint32_t>(core.game_thread_id).load(std::memory_order_relaxed);
  if (game_thread == 0 || Platform::current_thread_id() != game_thread) return;
  if (avatars.anim_pre_hook_active != 0 || !core.options.anim_hook_debug || object == nullptr) return;

  // The caller's selection comes back on every way out, so the engine call
  // that fired this hook does not leave the caller on another context.
  struct SelectionRestore {
    KvoNativeMod& mod;
    PlayerContext* context;
    std::uint32_t player_id;
    ~SelectionRestore() {
      mod.core.selected_context = context;
      mod.core.selected_player_id = player_id;
    }
  } restore{*this, core.selected_context, core.selected_player_id};

  std::uint32_t owner = 0;
  for (const auto& [id, context] : core.player_contexts) {
    if (context && context->anim_feed.boundAnimInstance == object) {
      owner = id;
      break;
    }
  }
  if (!select_player_context(owner, false)) return;
  PlayerContext& c = current_player_context();
  if (c.server_timeline.remoteSnapshotSeen == 0) return;
  if (!is_lightly_live_object(c.anim_feed.boundAnimInstance)) {
    c.anim_feed.boundAnimInstance = nullptr;
    return;
  }
  struct ReentryFlag {
    std::uint8_t& flag;
    explicit ReentryFlag(std::uint8_t& f) : flag(f) { flag = 1; }
    ~ReentryFlag() { flag = 0; }
  } reentry{avatars.anim_pre_hook_active};
  try {
    trace_anim_feed(u"preHook-feed", object, function);
    gate_remote_anim_feed(object);
  } catch (...) {
    // A failed feed is skipped; the selection and the flag are restored above.
  }
}

}  // namespace Brask
