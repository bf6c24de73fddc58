// A remote player's proxy Character: spawn and setup, the per-tick placement,
// invalidation and teardown, and the render refresh that first shows it.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <sstream>
#include <string>
#include <string_view>

#include "native/avatars/class_leaves.h"
#include "native/avatars/hit_displacement.h"
#include "native/avatars/proxy_placement.h"
#include "native/core/kvo_native_mod.h"
#include "native/engine/debug_log.h"
#include "native/engine/engine_calls.h"
#include "native/engine/engine_guard.h"
#include "native/engine/feature_log.h"
#include "native/engine/invoke_wrappers.h"
#include "native/engine/lookups.h"
#include "native/engine/object_validity.h"
#include "native/engine/path_join.h"
#include "native/engine/property_access.h"
#include "native/engine/reflection_call.h"
#include "native/engine/shared_helpers.h"
#include "native/engine/standard_call.h"
#include "platform/win32/clock.h"

namespace Brask {
namespace {

using RC::Unreal::AActor;
using RC::Unreal::FRotator;
using RC::Unreal::FVector;
using RC::Unreal::UObject;
using RC::Unreal::UWorld;
using namespace std::string_view_literals;

constexpr const char16_t* kCharacterClass = u"/Script/Engine.Character";
constexpr const char16_t* kSkeletalMeshComponent = u"/Script/Engine.SkeletalMeshComponent";
constexpr const char16_t* kPrimitiveComponent = u"/Script/Engine.PrimitiveComponent";
constexpr const char16_t* kActorComponent = u"/Script/Engine.ActorComponent";
constexpr const char16_t* kPrebakedMesh = u"/Game/Assets/Characters/Humans/TierA/NH/Prebaked_NH.Prebaked_NH";
constexpr const char16_t* kTraceLog = u"remote-visual-trace.log";
constexpr double kStaleTimeoutMs = 10000.0;

RC::StringType decimal(std::uint64_t v) {
  const std::string s = std::to_string(v);
  return RC::StringType(s.begin(), s.end());
}
RC::StringType stream_double(double v) {
  std::ostringstream out;
  out << v;
  const std::string s = out.str();
  return RC::StringType(s.begin(), s.end());
}
RC::StringType widen(const char* text) {
  const std::string s = text != nullptr ? text : "";
  return RC::StringType(s.begin(), s.end());
}

bool is_monster_id(std::uint32_t id) { return (id & 0x80000000u) != 0; }

// A vector's bytes at the engine's width, copied at a fixed size (12 or 24)
// so the copy is a few moves, not a library call.
void copy_vector_bytes(void* to, const void* from, int width) {
  if (width == 24) std::memcpy(to, from, 24);
  else std::memcpy(to, from, 12);
}

// The show's and the read-back's leaves: the proxies share one class, and
// their roots another.
thread_local ClassLeaves<2> t_actor_leaves({u"bHidden", u"RootComponent"});
thread_local ClassLeaves<3> t_root_leaves({u"AttachParent", u"RelativeScale3D", u"RelativeLocation"});

// Where K2_GetActorLocation would answer the actor stands, read from its root:
// a root with no parent stands at its relative location. False (nothing read)
// when the actor or its root is not live, the root has a parent or the leaf is
// missing or narrower than a vector; the caller then asks the engine.
// The root's reads of a live actor, inside the caller's fault guard.
bool live_actor_root_location_unguarded(AActor* actor, int width, FVector& read) {
  UObject* root = pointer_leaf(actor, t_actor_leaves.of(actor)[1]);
  if (root == nullptr || !is_live_object_unguarded(root)) return false;
  const auto& leaves = t_root_leaves.of(root);
  if (leaves[0].property == nullptr || pointer_leaf(root, leaves[0]) != nullptr) return false;
  if (leaves[2].property == nullptr || property_bytes(leaves[2].property) < width) return false;
  copy_vector_bytes(read.Bytes(), leaf_value(root, leaves[2]), width);
  return true;
}

bool unattached_root_location(AActor* actor, FVector& out) {
  const int width = engine_vector_width();
  FVector read;
  const bool found = EngineGuard::or_else(false, [&] {
    return is_live_object_unguarded(actor) && live_actor_root_location_unguarded(actor, width, read);
  });
  if (found) std::memcpy(out.Bytes(), read.Bytes(), 24);
  return found;
}

// The actor's location as the engine answers it, finite or not at all.
bool placed_actor_location(AActor* actor, FVector& out) {
  if (unattached_root_location(actor, out)) return engine_vector_is_finite(out.Bytes());
  return get_finite_actor_location(actor, out);
}

// The placed proxy's two reads after the move, under one fault guard with the
// actor's liveness read once: whether the kept mesh is still the actor's own
// (as has_outer answers) and where its unattached root stands (as
// unattached_root_location answers). Each holds until the next engine call.
// A fault leaves the mesh not the actor's, as has_outer answers then, and the
// location unread, for the engine to answer.
struct PlacedReads {
  bool mesh_owned = false;
  bool root_found = false;
  FVector root_at;
};

PlacedReads read_placed_proxy(AActor* actor, UObject* mesh) {
  PlacedReads out;
  const int width = engine_vector_width();
  auto reads = [&] {
    const bool actor_live = is_live_object_unguarded(actor);
    // A dead actor owns no live mesh: its liveness answers without the mesh's read.
    out.mesh_owned = actor_live && Detail::plausible_object(mesh) && is_live_object_unguarded(mesh) &&
                     mesh->GetOuterPrivate() == actor;
    if (actor_live) out.root_found = live_actor_root_location_unguarded(actor, width, out.root_at);
  };
  EngineGuard::run(reads);
  return out;
}

UObject* component(AActor* actor, const char16_t* cls, const char16_t* name) {
  const RC::StringType part(name);
  return find_component_by_class_and_name(actor, cls, std::span<const RC::StringType>(&part, 1));
}
UObject* capsule_of(AActor* actor) {
  if (UObject* c = component(actor, kPrimitiveComponent, u"CollisionCylinder")) return c;
  return component(actor, kPrimitiveComponent, u"CapsuleComponent");
}

bool set_actor_scale_one(AActor* actor) {
  return Detail::standard_call(
      false, actor, u"SetActorScale3D", 64,
      [](const RC::Unreal::UFunction* f, ParamBlock& block) {
        const FVector one(1, 1, 1);
        return write_parameter(f, block, u"NewScale3D", one.Bytes(), static_cast<std::size_t>(engine_vector_width()));
      },
      Detail::ran);
}

Vec3d to_vec(const FVector& v) { return {v.GetX(), v.GetY(), v.GetZ()}; }

void clear_render_flags(PlayerContext& c) {
  auto& p = c.proxy_state;
  c.presentation.renderRefreshDone = 0;
  p.render_visible = 0;
  p.render_stage_code = 0;
  p.render_refresh_tick = 0;
  p.render_refresh_count = 0;
}

// What was bound to the old proxy's mesh; forgotten with the proxy.
void forget_locomotion_binding(PlayerContext& c) {
  c.anim_feed.boundAnimInstance = nullptr;
  c.locomotion_blend.activeMode = -1;
  c.locomotion_blend.pendingMode = -1;
  c.locomotion_blend.blendSpace = nullptr;
  auto& a = c.animation;
  a.sequence_mesh = nullptr;
  a.locomotion_binding_state = -1;
  a.blend_bind_stage = 0;
  a.blend_bind_step_tick = 0;
}

// A new proxy also starts its locomotion feed from the defaults.
void reset_locomotion_binding(PlayerContext& c) {
  forget_locomotion_binding(c);
  c.anim_feed.lastFeedMs = 0;
  c.locomotion_blend.blendSpaceLoadAttempted = 0;
  c.locomotion_blend.smoothedSpeed = 0;
  c.locomotion_blend.walkRunAxis = 120.0F;
  c.locomotion_binding_watch.bindingState = 2;
  c.locomotion_binding_watch.lastBindingCheckMs = 0;
  auto& a = c.animation;
  a.blend_bind_start_ms = 0;
  a.last_locomotion_sample_ms = 0;
  a.fed_speed = 0;
  a.locomotion_asset_cache_hits = 0;
  a.fed_play_rate = 1.0F;
  a.fed_blend_x = 0;
  a.locomotion_gait = 0;
  a.locomotion_animating = 0;
}

// The snapshot state as before the first snapshot: the proxy waits hidden
// until the intake accepts a fresh one.
void reset_snapshot_state(PlayerContext& c, bool fixed_render_delay) {
  c.server_timeline.remoteSnapshotSeen = 0;
  c.server_timeline.serverTimelineInitialized = 0;
  c.server_timeline.lastRemoteTick = 0;
  c.server_timeline.serverTimelineOffsetMs = 0;
  c.movement_intake.awaitingFreshSnapshot = 1;
  c.movement.remoteSequence = -1.0;
  c.movement.remoteSpeed = 0;
  c.movement.remoteVelocity = {};
  c.movement.remoteMovementState = 1;
  c.movement.reportsMove = 0;
  c.movement.sampleValid = 0;
  c.movement.reportsStop = 1;
  c.movement_intake.flags = 0;
  c.movement_intake.action = 0;
  c.movement_intake.climbType = 0;
  c.movement_intake.velocityDerived = 0;
  c.movement_samples.head = 0;
  c.movement_samples.count = 0;
  c.net_timing.receiveIntervalEmaMs = 0;
  c.net_timing.receiveJitterEmaMs = 0;
  c.timing_samples.timingSamples = 0;
  c.timing_samples.timingOutliers = 0;
  if (!fixed_render_delay) {
    c.net_timing.renderDelayMs = 55.0;
    c.net_timing.targetRenderDelayMs = 55.0;
  }
}

ProxyTransport transport_of(const OptionsState& options) {
  // Literal views: their lengths are known before any character is compared.
  const std::string_view transport = options.transport;
  if (transport == "enet"sv) return ProxyTransport::kEnet;
  if (options.raw_udp || transport == "rawudp"sv) return ProxyTransport::kRawUdp;
  return ProxyTransport::kFile;
}

// Before releasing, trust only what the handle still names: the engine may
// have collected the proxy and reused its slot.
void reresolve_proxy(PlayerContext& c) {
  UObject* live = resolve_weak_object_handle(c.proxy.remoteProxyHandle);
  if (live != nullptr && is_live_object(live)) {
    c.proxy.remoteProxy = static_cast<AActor*>(live);
  } else {
    c.proxy.remoteProxy = nullptr;
    c.proxy.remoteProxyHandle = 0;
  }
}


// Hidden in game, to be shown again only by a new render refresh; with
// `drop_collision` also without collision until the placement configures it.
// Out of the placement's line: a tick that places the proxy never hides it.
[[gnu::cold, gnu::noinline]] void hide_proxy(PlayerContext& c, AActor* proxy, const RC::CharType* status, bool drop_collision) {
  proxy->SetActorHiddenInGame(true);
  if (drop_collision) {
    proxy->SetActorEnableCollision(false);
    c.proxy_state.collision_configured = 0;
  }
  clear_render_flags(c);
  c.proxy_state.render_status = status;
}

bool snapshot_stale(const PlayerContext& c, double now) {
  const double received = c.movement_intake.receiveMs;
  return received > 0 && now - received > kStaleTimeoutMs;
}

// The player went silent: back to waiting for a first snapshot, hidden.
[[gnu::cold, gnu::noinline]] void hide_stale_proxy(PlayerContext& c, AActor* proxy, bool fixed_render_delay) {
  reset_snapshot_state(c, fixed_render_delay);
  auto& ladder = c.animation;
  ladder.ladder_side_known = 0;
  ladder.ladder_on_right = 1;
  ladder.ladder_direction = 0;
  ladder.ladder_direction_tick = 0;
  ladder.ladder_transition_start_ms = 0;
  c.anim_feed.animationPassRequested = 0;
  c.proxy.visualReady = 0;
  hide_proxy(c, proxy, STR("snapshot-stale"), true);
}

PlacementInput placement_input(const PlayerContext& c, const OptionsState& options, ProxyTransport transport,
                               double now) {
  PlacementInput in;
  in.transport = transport;
  in.now_ms = now;
  in.latest = {c.movement_intake.position, c.movement.pitch, c.movement.yaw, c.movement.roll};
  in.velocity = c.movement.remoteVelocity;
  in.speed = c.movement.remoteSpeed;
  in.movement_state = c.movement.remoteMovementState;
  in.flags = c.movement_intake.flags;
  in.received_ms = c.movement_intake.receiveMs;
  // Only the raw-UDP placement steps from the previous sample.
  if (transport == ProxyTransport::kRawUdp) {
    const auto& previous = c.movement_intake.previous;
    in.previous_valid = previous.valid != 0;
    in.previous_received_ms = previous.receive_ms;
    in.previous = {previous.position, previous.pitch, previous.yaw, previous.roll};
  }
  in.history = &c.movement_samples;
  in.render_delay_ms = options.fixed_render_delay ? options.render_delay_ms : c.net_timing.renderDelayMs;
  return in;
}

// Monsters stand on the ground the probe finds, probed at most every 50 ms;
// a small change blends in, a large one replaces the held height. True when
// the probe ran (an engine call).
bool hold_probed_ground(PlayerContext& c, AActor* proxy, AActor* local_pawn, Vec3d& target, double now) {
  auto& p = c.proxy_state;
  const bool due = now >= p.ground_probe_next_ms;
  if (due) {
    p.ground_probe_next_ms = now + 50.0;
    const auto [ok, ground] = probe_proxy_ground_height(proxy, target[0], target[1], target[2], 35.0, 80.0, local_pawn);
    if (ok) {
      if (p.ground_z_held && std::fabs(ground - p.ground_z) <= 250.0) {
        p.ground_z += (ground - p.ground_z) * 0.65;
      } else {
        p.ground_z = ground;
      }
      p.ground_z_held = 1;
    }
  }
  if (p.ground_z_held) target[2] = p.ground_z;
  return due;
}

enum class SyncPlace { kWithin, kReentered, kOutside };

// ENet never hides by distance; the other transports hide beyond the option.
SyncPlace update_sync_distance(PlayerContext& c, AActor* local_pawn, LocalPawnAt& pawn_at, const Vec3d& target,
                               ProxyTransport transport, double sync_option) {
  if (!pawn_at.read) {
    pawn_at.found = get_finite_actor_location(local_pawn, pawn_at.at);
    pawn_at.read = true;
  }
  const double distance =
      pawn_at.found ? distance3(to_vec(pawn_at.at), target) : std::numeric_limits<double>::quiet_NaN();
  c.proxy_state.sync_distance_last = distance;
  const bool within = std::isfinite(distance) && distance >= 0 &&
                      (transport == ProxyTransport::kEnet ||
                       (std::isfinite(sync_option) && sync_option >= 0 && sync_option >= distance));
  const bool was_within = c.weapon_visuals.withinSyncDistance != 0;
  c.weapon_visuals.withinSyncDistance = within ? 1 : 0;
  if (!within) return SyncPlace::kOutside;
  return was_within ? SyncPlace::kWithin : SyncPlace::kReentered;
}

struct SmoothingClock {
  ProxyTransport transport;
  double now_ms;
  std::uint64_t tick;
  bool hit_displacement_active;
};

// The target's step since the last update, then the smoothed pose toward it.
void smooth_placement(PlayerContext& c, const PlacementTarget& target, const SmoothingClock& clock) {
  auto& p = c.proxy_state;
  p.target_step = p.last_target_valid ? distance3(p.last_target, target.pose.location) : 0;
  p.last_target_valid = 1;
  p.last_target = target.pose.location;

  SmoothingState smoothing{p.smoothing_initialized != 0, p.smoothing_last_tick, p.smoothing_last_ms,
                           {p.smoothed_location, p.smoothed_pitch, p.smoothed_yaw, p.smoothed_roll}};
  SmoothingInput s;
  s.transport = clock.transport;
  s.now_ms = clock.now_ms;
  s.tick = clock.tick;
  s.hit_displacement_active = clock.hit_displacement_active;
  s.interpolated = target.interpolated;
  // The intake's estimate: a velocity it rejected as a spike must not speed the catch-up.
  s.planar_speed_estimate = c.locomotion_chain.animationSpeed;
  s.snapshot_speed = c.movement.remoteSpeed;
  const SmoothingStep step = smooth_toward(smoothing, target.pose, s);
  p.smoothing_initialized = 1;
  p.smoothing_last_tick = smoothing.last_tick;
  p.smoothing_last_ms = smoothing.last_ms;
  p.smoothed_location = smoothing.pose.location;
  p.smoothed_pitch = smoothing.pose.pitch;
  p.smoothed_yaw = smoothing.pose.yaw;
  p.smoothed_roll = smoothing.pose.roll;
  c.movement.correctionDistance = step.correction_distance;
  p.snapped = step.snapped ? 1 : 0;
}

void capture_mesh_base(PlayerContext& c, UObject* mesh, const FVector& base) {
  auto& p = c.proxy_state;
  p.proxy_mesh = mesh;
  c.mesh_yaw.baseCaptured = 1;
  p.mesh_base_pitch = base.GetX();
  c.mesh_yaw.baseYaw = base.GetY();
  p.mesh_base_roll = base.GetZ();
}

// The heading is the mesh's relative yaw, never the actor's rotation. Written
// only on a change of 0.1 degree or more, at most every 16 ms once one write
// succeeded and every 250 ms before.
// `start` is the caller's clock reading just before, for the peak time; `reads`
// were taken since the move. True when it called the engine (the mesh's lookup
// or the turn), after which those reads no longer hold.
bool turn_mesh_to_yaw(PlayerContext& c, AActor* placed, double now, double start, const PlacedReads& reads) {
  auto& p = c.proxy_state;
  bool engine_called = false;
  // A mesh that is not the proxy's own is as good as gone: the pointer may
  // name another object since the engine took ours.
  if (!reads.mesh_owned) {
    p.proxy_mesh = nullptr;
    c.mesh_yaw.baseCaptured = 0;
    c.mesh_yaw.applied = 0;
  }
  UObject* mesh = p.proxy_mesh;
  if (mesh == nullptr) {
    mesh = component(placed, kSkeletalMeshComponent, u"CharacterMesh0");
    engine_called = true;
  }
  // The kept mesh was found live and the proxy's own just now: only another one needs its liveness read.
  if (mesh != nullptr && mesh != p.proxy_mesh && is_live_object(mesh)) {
    if (const auto base = read_vector_property(mesh, u"RelativeRotation")) {
      capture_mesh_base(c, mesh, *base);
      c.mesh_yaw.applied = 0;
      p.mesh_yaw_last_applied = 0;
      p.mesh_yaw_last_attempt_ms = 0;
    }
  } else if (mesh != nullptr && mesh == p.proxy_mesh && c.mesh_yaw.baseCaptured) {
    const double wanted = normalize_angle_degrees(p.smoothed_yaw + c.mesh_yaw.baseYaw);
    const bool changed =
        !c.mesh_yaw.applied || std::fabs(normalize_angle_degrees(wanted - p.mesh_yaw_last_applied)) >= 0.1;
    const double gap = c.mesh_yaw.applied ? 16.0 : 250.0;
    const bool due = p.mesh_yaw_last_attempt_ms <= 0 || now - p.mesh_yaw_last_attempt_ms >= gap;
    if (changed && due && std::isfinite(wanted)) {
      p.mesh_yaw_last_attempt_ms = now;
      engine_called = true;
      const bool ok = call_set_relative_rotation(mesh, FRotator(p.mesh_base_pitch, wanted, p.mesh_base_roll));
      p.mesh_yaw_result = ok ? 1 : 0;
      if (ok) {
        c.mesh_yaw.applied = 1;
        p.mesh_yaw_last_applied = wanted;
      }
    }
  }
  p.peak_mesh_yaw_ms = std::max(p.peak_mesh_yaw_ms, monotonic_now_ms() - start);
  return engine_called;
}

// Where the proxy really stands after the move, and the speed it moved at
// since the last sample; an unreadable location forgets both. `reads`, when
// they still hold, answer for the root instead of reading it again.
ProxyMotion read_back_placement(PlayerContext& c, AActor* placed, double start_ms, double& peak_placement_error,
                                const PlacedReads* reads) {
  auto& p = c.proxy_state;
  FVector read;
  const auto locate = [&] {
    if (reads == nullptr) return placed_actor_location(placed, read);
    if (!reads->root_found) return get_finite_actor_location(placed, read);
    read = reads->root_at;
    return engine_vector_is_finite(read.Bytes());
  };
  if (!locate()) {
    p.actual_location_valid = 0;
    p.motion_sample_valid = 0;
    return {};
  }
  const Vec3d at = to_vec(read);
  const double actor_yaw =
      c.mesh_yaw.applied ? normalize_angle_degrees(p.mesh_yaw_last_applied - c.mesh_yaw.baseYaw) : p.smoothed_yaw;
  p.placed_rotation = {0, actor_yaw, 0};
  p.actual_step = p.actual_location_valid ? distance3(p.actual_location, at) : 0;
  p.actual_location = at;
  p.actual_location_valid = 1;
  p.placement_error = distance3(at, p.smoothed_location);
  peak_placement_error = std::max(peak_placement_error, p.placement_error);
  MotionSampleState motion{p.motion_sample_valid != 0, p.motion_sample_ms, p.motion_sample_location};
  const ProxyMotion measured = sample_proxy_motion(motion, at, start_ms);
  p.motion_sample_valid = 1;
  p.motion_sample_ms = motion.ms;
  p.motion_sample_location = motion.location;
  return measured;
}

ProxyMotion locomotion_of(const PlayerContext& c, const ProxyMotion& measured, std::uint64_t tick) {
  LocomotionInput loco;
  loco.measured = measured;
  loco.velocity_measured = c.movement.sampleValid != 0 || c.movement_intake.velocityDerived != 0;
  loco.treated_as_standing = c.movement.reportsStop != 0;
  loco.snapshot_speed = c.movement.remoteSpeed;
  loco.snapshot_velocity = c.movement.remoteVelocity;
  loco.movement_state = c.movement.remoteMovementState;
  loco.flags = c.movement_intake.flags;
  // Literal views, so the lengths are compared before any character.
  loco.gait_sprint = c.movement_intake.gait == u"Sprint"sv;
  loco.gait_run = c.movement_intake.gait == u"Run"sv;
  loco.hit_reaction_hold = tick < c.proxy_state.hit_reaction_hold_tick;
  return locomotion_from_motion(loco);
}

}  // namespace

AActor* KvoNativeMod::current_remote_proxy_actor(UWorld* world) {
  const PlayerContext& c = current_player_context();
  if (c.proxy.remoteProxy == nullptr || c.proxy.remoteProxyHandle == 0) return nullptr;
  if (live_handle_object_in_world(c.proxy.remoteProxy, c.proxy.remoteProxyHandle, world) == nullptr) return nullptr;
  return c.proxy.remoteProxy;
}

void KvoNativeMod::trace_proxy_spawn_result(const RC::CharType* reason, bool bound) {
  PlayerContext& c = current_player_context();
  RC::StringType text = STR("tickMs=") + decimal(Platform::tick_count_ms());
  text += bound ? STR(" event=proxy-bound") : STR(" event=proxy-spawn-failed");
  text += STR(" player=") + decimal(c.identity.playerId);
  text += STR(" reason=\"");
  text += reason != nullptr ? reason : STR("unspecified");
  text += STR("\"");
  append_feature_log_line(path_join(core.options.runtime_directory, kTraceLog), text);
  if (bound) {
    c.proxy_state.invalidation_trace_reason.clear();
    c.proxy_state.invalidation_trace_tick = 0;
  }
}

bool KvoNativeMod::spawn_remote_proxy(AActor* local_pawn) {
  if (local_pawn == nullptr) return false;
  PlayerContext& c = current_player_context();
  auto fail = [&](const RC::StringType& word) {
    write_mp_debug_json(STR("spawn_remote_proxy"), word);
    trace_proxy_spawn_result(word.c_str(), false);
    return false;
  };
  auto discard = [&](AActor* actor, const RC::StringType& word) {
    hide_and_destroy_actor(actor);
    c.proxy.remoteProxy = nullptr;
    c.proxy.remoteProxyHandle = 0;
    return fail(word);
  };
  ++c.proxy_state.spawn_attempts;
  AActor* spawned = nullptr;
  // A throw midway leaves nothing half set up behind for the next update.
  auto abandon = [&](const RC::StringType& word) {
    if (spawned == nullptr) return fail(word);
    try {
      return discard(spawned, word);
    } catch (...) {
      c.proxy.remoteProxy = nullptr;
      c.proxy.remoteProxyHandle = 0;
      return false;
    }
  };
  try {
    UWorld* level = is_live_object(local_pawn) ? local_pawn->GetWorld() : nullptr;
    if (level == nullptr || !is_live_object(level)) return fail(STR("no-world"));
    auto* cls = RC::Unreal::UObjectGlobals::FindObject<RC::Unreal::UClass>(nullptr, nullptr, kCharacterClass);
    if (cls == nullptr || !is_live_object(cls)) return fail(STR("engine-character-class-missing"));
    // Without the pawn's location the spawn waits: at the origin the proxy
    // would stand far from the player, on ground height 0.
    FVector pawn_at;
    if (!get_finite_actor_location(local_pawn, pawn_at)) return false;
    const FVector at(pawn_at.GetX() + 180.0, pawn_at.GetY() + 120.0, pawn_at.GetZ());
    const FRotator rotation(0, 0, 0);
    AActor* actor = level->SpawnActor(cls, &at, &rotation);
    if (actor == nullptr) return fail(STR("spawn-returned-null"));
    spawned = actor;
    const WeakObjectHandle handle = to_weak_object_handle(actor);
    if (handle == 0) {
      hide_and_destroy_actor(actor);
      return fail(STR("spawned-actor-handle-invalid"));
    }
    c.proxy.remoteProxy = actor;
    c.proxy.remoteProxyHandle = handle;
    forget_pawn_verdict();
    // Spawned actors are the mod's own: the world policy's sweeps leave them be.
    if (world.policy) world.policy->exempt_object(actor);

    auto& p = c.proxy_state;
    p.ground_z = at.GetZ();
    p.ground_probe_next_ms = 0;
    p.ground_z_held = 0;
    reset_locomotion_binding(c);
    c.proxy.visualReady = 0;
    p.hit_reaction_hold_tick = 0;
    p.collision_configured = 0;
    clear_render_flags(c);
    c.presentation.renderRefreshAttempts = 0;
    c.presentation.renderRefreshFailures = 0;
    c.presentation.renderRefreshDone = 0;
    p.render_status = STR("proxy-spawned");
    c.presentation.renderRefreshStage = p.render_status;
    p.sync_distance_last = 0;
    c.weapon_visuals.withinSyncDistance = 1;
    p.motion_sample_valid = 0;
    p.motion_sample_ms = 0;
    p.proxy_mesh = nullptr;
    c.mesh_yaw.baseCaptured = 0;
    c.mesh_yaw.applied = 0;
    c.mesh_yaw.baseYaw = 0;
    p.mesh_base_pitch = p.mesh_base_roll = 0;
    p.mesh_yaw_last_applied = 0;
    p.mesh_yaw_last_attempt_ms = 0;

    c.proxy.remoteProxyClass = cls->GetFullName();
    actor->SetActorEnableCollision(true);
    actor->SetActorHiddenInGame(true);
    actor->SetActorTickEnabled(false);
    set_actor_scale_one(actor);

    UObject* mesh = component(actor, kSkeletalMeshComponent, u"CharacterMesh0");
    UObject* asset = find_skeletal_mesh(kPrebakedMesh, STR("Prebaked_NH"));
    if (mesh == nullptr || asset == nullptr || !is_live_object(mesh) || !is_live_object(asset)) {
      return discard(actor, STR("prebaked-mesh-or-component-missing"));
    }
    if (!invoke_object_arg_logged(mesh, u"SetSkeletalMeshAsset", asset, STR("remote proxy Prebaked_NH")) &&
        !write_object_property(mesh, u"SkinnedAsset", asset) && !write_object_property(mesh, u"SkeletalMesh", asset)) {
      return discard(actor, STR("prebaked-mesh-assign-failed"));
    }

    c.appearance.appliedCatalogIndex = 255;
    c.appearance.appliedBodyCatalogIndex = 255;
    c.appearance.appliedHeadCatalogIndex = 255;
    c.appearance.assetPath.clear();
    // Nothing of the identity is on this proxy yet; an identity that was on the
    // earlier one is requested again.
    auto& ri = c.remote_identity;
    ri.appliedAppearanceValue = 0;
    ri.appliedAppearanceName.clear();
    ri.appliedCustomization = {255, 255, 255};
    ri.appliedMarkers = {255, 255};
    if (ri.identityApplied) {
      ri.identityPending = 1;
      ri.rebindPending = 1;
      ri.rebindArmorIndex = c.appearance.remoteArmorCatalogIndex;
      ri.rebindStage = STR("proxy-respawn-rebind");
      ri.identityRetryMs = {};
      ri.identityStage = STR("proxy-respawn-reapply");
    }

    configure_remote_proxy_defaults(actor);
    const auto base = read_vector_property(mesh, u"RelativeRotation");
    if (!base) return discard(actor, STR("mesh-base-rotation-unavailable"));
    p.proxy_mesh = mesh;
    c.mesh_yaw.baseCaptured = 1;
    p.mesh_base_pitch = base->GetX();
    c.mesh_yaw.baseYaw = base->GetY();
    p.mesh_base_roll = base->GetZ();
    write_native_debug_log(STR("remote mesh yaw base captured: pitch=") + stream_double(p.mesh_base_pitch) +
                           STR(" yaw=") + stream_double(c.mesh_yaw.baseYaw) + STR(" roll=") +
                           stream_double(p.mesh_base_roll));
    configure_remote_proxy_collision(actor);
    p.locomotion_speed = 0;
    p.locomotion_moving = 0;
    c.anim_feed.animationPassRequested = 1;
    write_proxy_components_dump(actor);
    write_native_debug_log(STR("mp remote proxy spawned: ") + actor->GetFullName());
    write_mp_debug_json(STR("spawn_remote_proxy"), STR("spawned"));
    trace_proxy_spawn_result(STR("spawned"), true);
    return true;
  } catch (const std::exception& e) {
    return abandon(STR("exception ") + widen(e.what()));
  } catch (...) {
    return abandon(STR("unknown-exception"));
  }
}

void KvoNativeMod::configure_remote_proxy_defaults(AActor* actor) {
  if (actor == nullptr || !is_live_object(actor)) return;
  write_byte_property(actor, u"AutoPossessPlayer", 0);
  write_byte_property(actor, u"AutoPossessAI", 0);
  for (const char16_t* name : {u"bUseControllerRotationYaw", u"bUseControllerRotationPitch", u"bUseControllerRotationRoll"}) {
    write_bool_property(actor, name, false);
  }
  if (UObject* move = component(actor, kActorComponent, u"CharMoveComp")) {
    write_bool_property(move, u"PrimaryComponentTick.bStartWithTickEnabled", false);
    write_bool_property(move, u"PrimaryComponentTick.bCanEverTick", true);
    write_bool_property(move, u"PrimaryComponentTick.bTickEvenWhenPaused", false);
    write_bool_property(move, u"bAutoActivate", true);
    write_bool_property(move, u"bIsActive", true);
    write_bool_property(move, u"bOrientRotationToMovement", false);
    write_bool_property(move, u"bUseControllerDesiredRotation", false);
    call_set_component_tick_enabled(move, false, STR("remote CharacterMovement tick"));
  }
  if (UObject* capsule = capsule_of(actor)) {
    write_vector_property(capsule, u"RelativeLocation", FVector(0, 0, 0));
    write_vector_property(capsule, u"RelativeRotation", FVector(0, 0, 0));
  }
  if (UObject* mesh = component(actor, kSkeletalMeshComponent, u"CharacterMesh0")) {
    write_vector_property(mesh, u"RelativeLocation", FVector(0, 0, -90));
    write_vector_property(mesh, u"RelativeRotation", FVector(0, -90, 0));
    write_bool_property(mesh, u"PrimaryComponentTick.bCanEverTick", true);
    write_bool_property(mesh, u"PrimaryComponentTick.bStartWithTickEnabled", true);
    write_bool_property(mesh, u"PrimaryComponentTick.bTickEvenWhenPaused", false);
    write_bool_property(mesh, u"bAutoActivate", true);
    write_bool_property(mesh, u"bIsActive", true);
    write_bool_property(mesh, u"bPauseAnims", false);
    write_bool_property(mesh, u"bNoSkeletonUpdate", false);
    write_bool_property(mesh, u"bEnableUpdateRateOptimizations", false);
    write_real_property(mesh, u"GlobalAnimRateScale", 1.0);
    write_byte_property(mesh, u"VisibilityBasedAnimTickOption", 0);
    call_set_component_tick_enabled(mesh, true, STR("remote skeletal mesh tick"));
  }
  for (const char16_t* name : {u"FollowCamera", u"CameraBoom"}) {
    if (UObject* camera = component(actor, kActorComponent, name)) {
      write_bool_property(camera, u"bAutoActivate", false);
      write_bool_property(camera, u"bIsActive", false);
      write_bool_property(camera, u"bUsePawnControlRotation", false);
      write_bool_property(camera, u"PrimaryComponentTick.bStartWithTickEnabled", false);
    }
  }
}

void KvoNativeMod::configure_remote_proxy_collision(AActor* actor) {
  PlayerContext& c = current_player_context();
  auto& p = c.proxy_state;
  p.collision_enabled = 0;
  p.collision_properties_written = 0;
  if (actor == nullptr || !is_live_object(actor)) return;
  if (!core.options.remote_collision) {
    actor->SetActorEnableCollision(false);
    p.collision_configured = 1;
    return;
  }
  actor->SetActorEnableCollision(true);
  p.collision_enabled = 1;
  const bool monster = is_monster_id(c.identity.playerId);
  const auto* primitive_class =
      RC::Unreal::UObjectGlobals::FindObject<RC::Unreal::UClass>(nullptr, nullptr, kPrimitiveComponent);
  if (primitive_class != nullptr) {
    for (RC::Unreal::UActorComponent* comp : actor->K2_GetComponentsByClass(const_cast<RC::Unreal::UClass*>(primitive_class))) {
      if (comp == nullptr || !is_live_object(comp)) continue;
      const RC::StringType name = comp->GetFullName();
      if (name.find(STR("CollisionCylinder")) != RC::StringType::npos ||
          name.find(STR("CapsuleComponent")) != RC::StringType::npos) {
        continue;
      }
      for (const char16_t* flag : {u"bGenerateOverlapEvents", u"BodyInstance.bGenerateOverlapEvents",
                                   u"BodyInstance.bNotifyRigidBodyCollision", u"BodyInstance.bSimulatePhysics"}) {
        write_bool_property(comp, flag, false);
      }
      write_byte_property(comp, u"BodyInstance.CollisionEnabled", 0);
      write_byte_property(comp, u"CollisionEnabled", 0);
      invoke_with_leading_byte(comp, u"SetCollisionEnabled", 0);
    }
  }
  UObject* capsule = capsule_of(actor);
  if (capsule == nullptr) return;
  bool wrote = false;
  auto note = [&](bool ok) { wrote = wrote || ok; };
  note(write_vector_property(capsule, u"RelativeLocation", FVector(0, 0, 0)));
  note(write_vector_property(capsule, u"RelativeRotation", FVector(0, 0, 0)));
  note(write_bool_property(capsule, u"bHiddenInGame", true));
  note(write_bool_property(capsule, u"bVisible", false));
  note(write_bool_property(capsule, u"bRenderInMainPass", false));
  note(write_bool_property(capsule, u"bRenderInDepthPass", false));
  note(write_bool_property(capsule, u"bOwnerNoSee", true));
  note(write_bool_property(capsule, u"bOnlyOwnerSee", false));
  for (const char16_t* flag : {u"bGenerateOverlapEvents", u"BodyInstance.bGenerateOverlapEvents",
                               u"BodyInstance.bNotifyRigidBodyCollision", u"BodyInstance.bUseCCD",
                               u"BodyInstance.bSimulatePhysics"}) {
    note(write_bool_property(capsule, flag, false));
  }
  note(write_byte_property(capsule, u"BodyInstance.CollisionEnabled", 1));
  note(write_byte_property(capsule, u"CollisionEnabled", 1));
  note(write_byte_property(capsule, u"BodyInstance.ObjectType", monster ? 1 : 2));
  if (monster) note(write_byte_property(capsule, u"CanCharacterStepUpOn", 0));
  note(write_real_property(capsule, u"CapsuleRadius", monster ? 35.0 : 25.0));
  note(write_real_property(capsule, u"CapsuleHalfHeight", monster ? 80.0 : 90.0));
  note(invoke_with_leading_byte(capsule, u"SetCollisionEnabled", 1));
  p.collision_properties_written = wrote ? 1 : 0;
  p.collision_configured = 1;
  write_mp_debug_json(STR("remote-collision"), wrote ? STR("configured") : STR("configured-no-property-delta"));
}

bool KvoNativeMod::spawn_remote_proxy_in_turn(AActor* local_pawn) {
  const std::uint32_t id = current_player_context().identity.playerId;
  // The pawn's own tick pass runs before the post-tick that counts the frame:
  // it spends the round that post-tick opens, so one frame never gets two budgets.
  std::uint64_t round = update_round_counter();
  if (core.tick.actor_tick_pass_running && !core.tick.in_tick) ++round;
  if (!avatars.proxy_spawns.may_attempt(id, round, monotonic_now_ms())) return false;
  // Spawned without the pawn's location, the proxy would stand at the world
  // origin: the turn passes with no back-off, the next tick asks again.
  FVector pawn_at;
  if (!get_finite_actor_location(local_pawn, pawn_at)) return false;
  const bool spawned = spawn_remote_proxy(local_pawn);
  if (!spawned) ++current_player_context().proxy_state.spawn_failures;
  avatars.proxy_spawns.record_result(id, spawned, monotonic_now_ms());
  return spawned;
}

void KvoNativeMod::update_remote_proxy(AActor* local_pawn) {
  LocalPawnAt pawn_at;
  update_remote_proxy(local_pawn, pawn_at);
}

bool KvoNativeMod::player_in_live_set(const PlayerContext& c) const {
  return !avatars.player_live.active || c.proxy_state.live_generation == avatars.player_live.generation;
}

bool KvoNativeMod::player_parked(const PlayerContext& c) const {
  return !player_in_live_set(c) && c.proxy.remoteProxy == nullptr && c.proxy.remoteProxyHandle == 0;
}

// With more moving players than the bound, only the nearest show proxies; the
// rank is taken again every quarter second. A shown player keeps its proxy
// against one only a little nearer, so that the set does not churn.
void KvoNativeMod::rank_live_player_proxies(AActor* local_pawn, double now) {
  auto& live = avatars.player_live;
  if (live.next_rank_ms > 0 && now < live.next_rank_ms) return;
  live.next_rank_ms = now + AvatarsState::kPlayerRankIntervalMs;
  FVector at;
  const bool found = get_finite_actor_location(local_pawn, at);
  // Without the local player's place (loading, a pawn going) the set stays
  // as it is rather than being drawn anew from players all "near".
  if (!found && live.active) return;
  live.ranked.clear();
  for (auto& [id, context] : core.player_contexts) {
    if (!context || (context->server_timeline.remoteSnapshotSeen == 0 && context->proxy.remoteProxy == nullptr))
      continue;
    const auto& q = context->movement_intake.position;
    double d2 = found ? (q[0] - at.GetX()) * (q[0] - at.GetX()) + (q[1] - at.GetY()) * (q[1] - at.GetY()) +
                            (q[2] - at.GetZ()) * (q[2] - at.GetZ())
                      : 0.0;
    if (!std::isfinite(d2))
      d2 = std::numeric_limits<double>::max();
    else if (context->proxy.remoteProxy != nullptr)
      d2 *= 0.81;
    live.ranked.emplace_back(d2, &context->proxy_state.live_generation);
  }
  constexpr std::size_t bound = AvatarsState::kMaxLivePlayerProxies;
  live.active = live.ranked.size() > bound;
  if (live.active) {
    ++live.generation;
    std::nth_element(live.ranked.begin(), live.ranked.begin() + (bound - 1), live.ranked.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (std::size_t i = 0; i < bound; ++i) *live.ranked[i].second = live.generation;
  }
  live.ranked.clear();
}

void KvoNativeMod::update_remote_proxy(AActor* local_pawn, LocalPawnAt& pawn_at) {
  UWorld* level = local_pawn_world(local_pawn, true);
  if (level == nullptr) [[unlikely]] return;
  PlayerContext& c = current_player_context();
  auto& p = c.proxy_state;
  if (!c.server_timeline.remoteSnapshotSeen) {
    c.anim_feed.animationPassRequested = 0;
    return;
  }
  // Beyond the nearest: the proxy and its visuals are taken down once, then
  // nothing until the player comes near again and a new proxy is spawned.
  if (!player_in_live_set(c)) [[unlikely]] {
    c.anim_feed.animationPassRequested = 0;
    c.weapon_visuals.withinSyncDistance = 0;
    if (c.proxy.remoteProxy != nullptr || c.proxy.remoteProxyHandle != 0) {
      AActor* shown = current_remote_proxy_actor(level);
      invalidate_remote_proxy(STR("beyond-live-bound"));
      if (shown != nullptr) hide_and_destroy_actor(shown);
      take_down_ranked_out_visuals();
    }
    return;
  }
  // The proxy is resolved once, or again after a spawn.
  AActor* proxy = nullptr;
  if (c.proxy.remoteProxy != nullptr || c.proxy.remoteProxyHandle != 0) {
    proxy = current_remote_proxy_actor(level);
    if (proxy == nullptr) [[unlikely]] invalidate_remote_proxy(STR("stale-proxy-handle"));
  }
  if (c.proxy.remoteProxy == nullptr) [[unlikely]] {
    // While the bound is not in force a new proxy waits for a fresh rank
    // (once a tick), so a burst of players never spawns past the bound.
    auto& live = avatars.player_live;
    if (!live.active && live.forced_tick != core.tick.tick_count + 1) {
      live.forced_tick = core.tick.tick_count + 1;
      live.next_rank_ms = 0;
      rank_live_player_proxies(local_pawn, monotonic_now_ms());
      if (!player_in_live_set(c)) return;
    }
    if (!spawn_remote_proxy_in_turn(local_pawn)) return;
    proxy = current_remote_proxy_actor(level);
  }
  if (proxy == nullptr) [[unlikely]] {
    invalidate_remote_proxy(STR("spawned-proxy-handle-invalid"));
    return;
  }

  const double now = monotonic_now_ms();
  if (snapshot_stale(c, now)) [[unlikely]] {
    hide_stale_proxy(c, proxy, core.options.fixed_render_delay);
    write_mp_debug_json(STR("remote-proxy"), STR("remote snapshot stale; hiding proxy"));
    return;
  }

  try {
    const ProxyTransport transport = transport_of(core.options);
    PlacementTarget target = resolve_placement_target(placement_input(c, core.options, transport, now));
    c.movement.snapshotAgeMs = target.snapshot_age_ms;
    c.movement.extrapolationMs = target.extrapolation_ms;
    c.movement.interpolationAlpha = target.interpolation_alpha;
    // Placement is computation only: the pass's reading still holds.
    const double start_ms = now;
    const std::uint64_t tick = Platform::tick_count_ms();

    const bool hit_active = c.hit_displacement.hitDisplacementActive != 0;
    apply_remote_hit_displacement(target.pose.location, tick);
    // Whether an engine call ran since the proxy was resolved: only one can
    // have destroyed it, so only then is it resolved again before the move.
    bool engine_called = false;
    if (is_monster_id(c.identity.playerId)) {
      engine_called = hold_probed_ground(c, proxy, local_pawn, target.pose.location, now);
    }

    const bool pawn_read_before = pawn_at.read;
    const SyncPlace place =
        update_sync_distance(c, local_pawn, pawn_at, target.pose.location, transport, core.options.sync_distance);
    engine_called = engine_called || !pawn_read_before;
    switch (place) {
      [[unlikely]] case SyncPlace::kOutside:
        c.anim_feed.animationPassRequested = 0;
        hide_proxy(c, proxy, STR("outside-sync-distance"), true);
        return;
      [[unlikely]] case SyncPlace::kReentered:
        hide_proxy(c, proxy, STR("reentered-sync-distance"), false);
        engine_called = true;
        break;
      case SyncPlace::kWithin:
        break;
    }

    smooth_placement(c, target, {transport, now, tick, hit_active});

    p.set_location_result = 0;
    p.mesh_yaw_result = 0;
    AActor* placed = engine_called ? current_remote_proxy_actor(level) : proxy;
    bool moved = false;
    const double set_start = monotonic_now_ms();
    const FVector where(p.smoothed_location[0], p.smoothed_location[1], p.smoothed_location[2]);
    // Found live just now, with no engine call since.
    if (placed == nullptr || !set_live_actor_location(placed, where, false, nullptr, true, moved)) [[unlikely]] {
      invalidate_remote_proxy(STR("set-location-rejected-stale-proxy"));
      // A live proxy that refused the move would stay frozen in the world
      // beside its replacement: take it down once its visuals are released.
      if (placed != nullptr && is_live_object(placed)) hide_and_destroy_actor(placed);
      write_mp_debug_json(STR("remote-proxy"), STR("stale proxy rejected before K2_SetActorLocation; respawn queued"));
      return;
    }
    p.set_location_result = 1;
    const double set_end = monotonic_now_ms();
    p.peak_set_location_ms = std::max(p.peak_set_location_ms, set_end - set_start);
    ++avatars.proxy_placements;
    if (p.last_placement_ms > 0 && p.last_placement_ms < now) {
      avatars.peak_placement_interval_ms = std::max(avatars.peak_placement_interval_ms, now - p.last_placement_ms);
    }
    p.last_placement_ms = now;

    const PlacedReads reads = read_placed_proxy(placed, p.proxy_mesh);
    const bool mesh_step_called_engine = turn_mesh_to_yaw(c, placed, now, set_end, reads);
    const ProxyMotion measured = read_back_placement(c, placed, start_ms, avatars.peak_placement_error,
                                                     mesh_step_called_engine ? nullptr : &reads);
    const ProxyMotion result = locomotion_of(c, measured, tick);
    p.locomotion_speed = result.speed;
    p.locomotion_moving = result.moving ? 1 : 0;
    c.anim_feed.animationPassRequested = 1;

    if (!p.collision_configured) [[unlikely]] {
      const double collision_start = monotonic_now_ms();
      configure_remote_proxy_collision(placed);
      p.peak_collision_config_ms = std::max(p.peak_collision_config_ms, monotonic_now_ms() - collision_start);
    }
    // The animation pass that shows proxies runs only on ENet; elsewhere the
    // proxy would stay hidden for good.
    if (transport != ProxyTransport::kEnet) force_proxy_visible(placed);

    const std::uint64_t rounds = update_round_counter();
    if (rounds > avatars.last_debug_update_counter + 600) [[unlikely]] {
      avatars.last_debug_update_counter = rounds;
      write_mp_debug_json(STR("remote-proxy"), STR("updated"));
    }
  } catch (const std::exception& e) {
    write_mp_debug_json(STR("update_remote_proxy"), STR("exception ") + widen(e.what()));
  } catch (...) {
    write_mp_debug_json(STR("update_remote_proxy"), STR("unknown-exception"));
  }
}

void KvoNativeMod::force_proxy_visible(AActor* proxy) {
  PlayerContext& c = current_player_context();
  if (proxy == nullptr || !is_live_object(proxy)) return;
  core.tick.trace.add("force_proxy_visible");
  try {
    refresh_remote_render_state(proxy, c.proxy_state.proxy_mesh);
    if (!c.proxy_state.render_visible) reveal_proxy_actor(proxy);
    c.proxy.visualReady = 1;
    update_remote_nameplate();
  } catch (...) {
    write_mp_debug_json(STR("force_proxy_visible"), STR("exception"));
  }
}

void KvoNativeMod::note_release_step(const char* step) {
  if (avatars.release_step_observer) avatars.release_step_observer(step);
}

void KvoNativeMod::invalidate_remote_proxy(const RC::CharType* reason) {
  PlayerContext& c = current_player_context();
  auto& p = c.proxy_state;
  const std::uint64_t tick = Platform::tick_count_ms();
  const RC::StringType word = reason != nullptr ? RC::StringType(reason) : RC::StringType();
  const bool recently = word == p.invalidation_trace_reason && p.invalidation_trace_tick != 0 &&
                        p.invalidation_trace_tick <= tick && tick - p.invalidation_trace_tick <= 999;
  if (!recently) {
    p.invalidation_trace_reason = word;
    p.invalidation_trace_tick = tick;
    RC::StringType text = STR("tickMs=") + decimal(tick) + STR(" event=proxy-invalidated player=") +
                          decimal(c.identity.playerId) + STR(" reason=\"") +
                          (word.empty() ? RC::StringType(STR("unspecified")) : word) + STR("\" hadProxy=") +
                          (c.proxy.remoteProxy != nullptr ? STR("1") : STR("0")) + STR(" hadAnimInstance=") +
                          (c.anim_feed.boundAnimInstance != nullptr ? STR("1") : STR("0")) +
                          STR(" nameplateVisible=") + (c.nameplate.nameplateVisible ? STR("1") : STR("0")) +
                          STR(" nameplateStage=\"") + p.nameplate_stage + STR("\"");
    append_feature_log_line(path_join(core.options.runtime_directory, kTraceLog), text);
  }
  reresolve_proxy(c);
  note_release_step("clear_remote_identity_head_visual");
  clear_remote_identity_head_visual(1);
  note_release_step("clear_remote_work_prop");
  clear_remote_work_prop(1);
  note_release_step("clear_remote_weapon_visuals");
  clear_remote_weapon_visuals(1);
  note_release_step("clear_remote_ranged_components");
  clear_remote_ranged_components(true);

  c.proxy.remoteProxy = nullptr;
  c.proxy.remoteProxyHandle = 0;
  p.ground_z = 0;
  p.ground_probe_next_ms = 0;
  p.ground_z_held = 0;
  p.proxy_mesh = nullptr;
  forget_locomotion_binding(c);
  c.animation.mesh_quiesced = 0;
  c.animation.mesh_quiesced_tick = 0;
  c.mesh_yaw.baseCaptured = 0;
  c.mesh_yaw.applied = 0;
  p.motion_sample_valid = 0;
  p.collision_configured = 0;
  c.anim_feed.animationPassRequested = 0;
  c.proxy.visualReady = 0;
  clear_render_flags(c);
  p.render_status = word.empty() ? RC::StringType(STR("proxy-invalid")) : word;

  note_release_step("reset_remote_action_presentation");
  reset_remote_action_presentation();

  // The held rune and the spell effects are actors of their own that outlive
  // the proxy: take them down before forgetting them, or each respawn leaks one.
  note_release_step("clear_remote_rune_visual");
  clear_remote_rune_visual(true);
  note_release_step("clear_spell_presentation");
  clear_spell_presentation(1);
  auto& rune = c.rune_visual;
  rune.rune_actor = nullptr;
  rune.rune_handle = 0;
  rune.hidden = 1;
  rune.root = nullptr;
  rune.root_handle = 0;
  rune.attached_mesh = nullptr;
  rune.attached_mesh_handle = 0;
  rune.retry_ms = rune.orbit_start_ms = rune.return_start_ms = 0;
  rune.attach_needed = true;
  auto& charge = c.spell_presentation_tail;
  charge.spell_visual_actor = nullptr;
  charge.spell_visual_handle = 0;
  charge.aura_component = charge.hand_component = charge.trail_component = charge.hand_attached_mesh = nullptr;
  charge.aura_component_handle = charge.hand_component_handle = charge.trail_component_handle = 0;
  charge.hand_attached_mesh_handle = 0;
  charge.aura_retry_ms = charge.hand_retry_ms = charge.keep_alive_due_ms = 0;
  charge.aura_active = charge.hand_active = charge.trail_active = false;
  p.rune_rebuild_pending = 1;
  p.ranged_rebuild_pending = 1;
  auto& ri = c.remote_identity;
  ri.rebindPending = 1;
  ri.rebindHoldMs = 0;
  ri.rebindStage = STR("proxy-respawn-required");
  ri.identityPending = ri.identityApplied;
  ri.identityRetryMs = {};

  p.nameplate_next_attempt_ms = 0;
  p.nameplate_component = nullptr;
  p.nameplate_widget_handle = 0;
  p.nameplate_registration_pending = 0;
  c.nameplate.nameplateWidget = nullptr;
  c.nameplate.nameplateWidgetValid = 0;
  c.nameplate.nameplateVisible = 0;
  c.nameplate.nameplateApplied = 0;
  p.nameplate_stage = STR("proxy-respawn-required");
}

void KvoNativeMod::destroy_remote_player_visuals(std::uint32_t player_id) {
  // Id 0 is the default context, where the fallback transports' peer lives.
  const bool default_context = player_id == 0;
  if (default_context) {
    if (!core.default_context_seeded) return;
    clear_player_context_selection();
  } else if (!select_player_context(player_id, false)) {
    return;
  }
  PlayerContext& c = current_player_context();
  reresolve_proxy(c);
  note_release_step("clear_remote_identity_head_visual");
  clear_remote_identity_head_visual(1);
  note_release_step("reset_remote_spell_state");
  reset_remote_spell_state(1);
  note_release_step("reset_remote_ranged_state");
  reset_remote_ranged_state(1);
  note_release_step("clear_remote_work_prop");
  clear_remote_work_prop(1);
  note_release_step("clear_remote_weapon_visuals");
  clear_remote_weapon_visuals(1);
  note_release_step("reset_remote_action_presentation");
  reset_remote_action_presentation();
  // The customization objects are the player's alone: out of the root set
  // with the context, or the engine keeps them for the rest of the session.
  note_release_step("release_rooted_object");
  for (UObject*& slot : c.remote_identity.rootedCustomizationObjects) release_rooted_object(slot);
  note_release_step("hide_and_destroy_actor");
  if (c.proxy.remoteProxy != nullptr) hide_and_destroy_actor(c.proxy.remoteProxy);
  c.proxy.remoteProxy = nullptr;
  c.proxy.remoteProxyHandle = 0;
  avatars.proxy_spawns.forget(player_id);
  if (!default_context) {
    erase_player_context(player_id);
    return;
  }
  // The default context lives as long as the mod: instead of erasing it, forget
  // what was bound to the destroyed proxy and the snapshots that placed it, so
  // only a later snapshot brings the peer back, on a fresh proxy.
  invalidate_remote_proxy(STR("player-visuals-destroyed"));
  reset_snapshot_state(c, core.options.fixed_render_delay);
  c.anim_feed.animationPassRequested = 0;
  clear_player_context_selection();
}

namespace {
// A root component with no parent whose relative scale reads (1, 1, 1): the
// actor's 3D scale is one already. The reads of a live actor's root (as its
// leaf holds it), inside the caller's fault guard.
bool root_scale_is_one_unguarded(UObject* root) {
  if (root == nullptr || !is_live_object_unguarded(root)) return false;
  const auto& leaves = t_root_leaves.of(root);
  if (pointer_leaf(root, leaves[0]) != nullptr) return false;
  const int width = engine_vector_width();
  if (leaves[1].property == nullptr || property_bytes(leaves[1].property) < width) return false;
  FVector scale;
  copy_vector_bytes(scale.Bytes(), leaf_value(root, leaves[1]), width);
  return scale.GetX() == 1.0 && scale.GetY() == 1.0 && scale.GetZ() == 1.0;
}
bool live_actor_scale_is_one_unguarded(AActor* actor) {
  return root_scale_is_one_unguarded(pointer_leaf(actor, t_actor_leaves.of(actor)[1]));
}

// The three reads run under one fault guard, each object's liveness read once:
// nothing between them calls the engine.
bool actor_scale_is_one(AActor* actor) {
  return EngineGuard::or_else(false, [actor] {
    return is_live_object_unguarded(actor) && live_actor_scale_is_one_unguarded(actor);
  });
}
}  // namespace

// Every pass shows the proxy, so each of the three engine calls is made only
// where the actor differs from what it sets: the hidden flag and the scale as
// they read; the actor tick, which nothing reads, once per proxy (nothing of
// the mod turns a proxy's tick back on).
void KvoNativeMod::reveal_proxy_actor(AActor* actor) {
  // The liveness, the hidden flag and the handle under one fault guard, with
  // no engine call between them; an unreadable flag counts as hidden.
  bool live = false;
  bool hidden = true;
  WeakObjectHandle handle = 0;
  WeakObjectHandle& tick_off = current_player_context().proxy_state.reveal_tick_off;
  // The scale as read with the flag: it holds when no engine call comes
  // between (the actor shown with its tick off already). A fault past the
  // flag leaves it unknown, to be read again on its own.
  bool flag_read = false, scale_read = false, scale_one = false;
  // or_else, not catching: a stray or freed actor faults in the liveness read.
  EngineGuard::or_else(false, [&] {
    if (!is_live_object_unguarded(actor)) return false;
    live = true;
    const auto& leaves = t_actor_leaves.of(actor);
    hidden = flag_leaf_or(actor, leaves[0], 1) != 0;
    handle = Detail::handle_unguarded(actor);
    flag_read = true;
    if (hidden || handle == 0 || handle != tick_off) return true;
    scale_one = root_scale_is_one_unguarded(pointer_leaf(actor, leaves[1]));
    scale_read = true;
    return true;
  });
  if (!live) return;
  try {
    // The handle read with the flag holds until an engine call.
    if (hidden) actor->SetActorHiddenInGame(false);
    if (hidden || !flag_read) handle = to_weak_object_handle(actor);
    if (handle == 0 || handle != tick_off) {
      tick_off = 0;
      actor->SetActorTickEnabled(false);
      tick_off = handle;
    }
    if (!(scale_read ? scale_one : actor_scale_is_one(actor))) set_actor_scale_one(actor);
  } catch (...) {
  }
}

void KvoNativeMod::refresh_remote_render_state(AActor* proxy, UObject* mesh) {
  PlayerContext& c = current_player_context();
  auto& p = c.proxy_state;
  if (c.presentation.renderRefreshDone && p.render_visible) return;
  ++c.presentation.renderRefreshAttempts;
  if (!c.weapon_visuals.withinSyncDistance) {
    p.render_status = STR("outside-sync-distance");
    return;
  }
  if (!is_live_object(proxy) || !is_live_object(mesh)) {
    ++c.presentation.renderRefreshFailures;
    p.render_status = STR("invalid-proxy-or-mesh");
    return;
  }
  if (mesh->GetOuterPrivate() != proxy) {
    ++c.presentation.renderRefreshFailures;
    p.render_status = STR("mesh-owner-mismatch");
    return;
  }
  p.render_status = STR("forcing-render-transition");
  const bool a = invoke_with_two_bools(mesh, u"SetVisibility", u"bNewVisibility", false, u"bPropagateToChildren", false);
  const bool b = invoke_with_two_bools(mesh, u"SetHiddenInGame", u"NewHidden", true, u"bPropagateToChildren", false);
  write_bool_property(mesh, u"bOwnerNoSee", false);
  write_bool_property(mesh, u"bOnlyOwnerSee", false);
  write_bool_property(mesh, u"bRenderInMainPass", true);
  write_bool_property(mesh, u"bRenderInDepthPass", true);
  write_bool_property(mesh, u"bComponentUseFixedSkelBounds", true);
  write_bool_property(mesh, u"bPauseAnims", false);
  write_bool_property(mesh, u"bNoSkeletonUpdate", false);
  write_bool_property(mesh, u"bEnableUpdateRateOptimizations", false);
  write_real_property(mesh, u"GlobalAnimRateScale", 1.0);
  write_byte_property(mesh, u"VisibilityBasedAnimTickOption", 0);
  call_set_component_tick_enabled(mesh, true, STR("initial remote render refresh"));
  const bool cc = invoke_with_two_bools(mesh, u"SetHiddenInGame", u"NewHidden", false, u"bPropagateToChildren", false);
  const bool d = invoke_with_two_bools(mesh, u"SetVisibility", u"bNewVisibility", true, u"bPropagateToChildren", false);
  FVector at;
  if (get_finite_actor_location(proxy, at)) {
    bool moved = false;
    set_actor_location(proxy, at, false, nullptr, true, moved);
  }
  set_actor_scale_one(proxy);
  proxy->SetActorHiddenInGame(false);
  const bool hidden = read_bool_property(mesh, u"bHiddenInGame").value_or(1) != 0;
  const bool visible = read_bool_property(mesh, u"bVisible").value_or(0) != 0;
  if (a && b && cc && d && !hidden && visible) {
    p.render_visible = 1;
    p.render_stage_code = 3;
    p.render_refresh_tick = game_thread_tick_counter();
    p.render_refresh_count = 1;
    c.presentation.renderRefreshDone = 1;
    p.render_status = STR("complete");
    write_native_debug_log(STR("remote initial render state refreshed"));
  } else {
    ++c.presentation.renderRefreshFailures;
    p.render_status = STR("visibility-transition-or-readback-failed");
    reveal_proxy_actor(proxy);
  }
  c.presentation.renderRefreshStage = p.render_status;
}

}  // namespace Brask
