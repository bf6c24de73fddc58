// The knock-back of a hit: the slide's plan for the local pawn and for a remote
// proxy, the local pawn's eased move, and the release of the local knock-back
// montage's loop.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "native/avatars/animation_helpers.h"
#include "native/avatars/hit_displacement.h"
#include "native/core/kvo_native_mod.h"
#include "native/engine/engine_calls.h"
#include "native/engine/lookups.h"
#include "native/engine/object_validity.h"
#include "native/engine/reflection_call.h"
#include "native/engine/shared_helpers.h"
#include "native/net/actor_facing.h"
#include "native/net/combat_results.h"
#include "platform/win32/clock.h"

namespace Brask {

using RC::Unreal::AActor;
using RC::Unreal::FVector;
using RC::Unreal::UObject;

namespace {

using H = HitResultLayout;

// Reads one field at a byte offset. plan_knockback checks the packet's length before its first
// call.
template <typename T>
T read_at(std::span<const std::uint8_t> p, std::size_t at) {
  return packet_field<T>(p, at);
}

}  // namespace

KnockbackPlan plan_knockback(std::span<const std::uint8_t> p) {
  KnockbackPlan plan;
  // The exact length comes first because the reads below use fixed offsets. A default plan is
  // invalid, so each early return refuses the slide.
  if (p.size() != H::kLength) return plan;
  double dx = read_at<float>(p, H::kKnockbackDirection), dy = read_at<float>(p, H::kKnockbackDirection + 4);
  const double length = std::hypot(dx, dy);
  // Keeps a zero or non-finite direction out of the division below.
  if (!std::isfinite(length) || length < 0.001) return plan;
  dx /= length;
  dy /= length;
  const float raw = read_at<float>(p, H::kKnockbackDistance);
  // A non-finite distance becomes 0 and is then refused with the other short ones; 500 is cut to
  // 240.
  const double distance = std::isfinite(raw) ? std::clamp(static_cast<double>(raw), 0.0, 240.0) : 0.0;
  if (distance < 0.5) return plan;
  plan.valid = true;
  plan.direction = {dx, dy};
  plan.distance = distance;
  plan.attacker_id = read_at<std::uint32_t>(p, H::kAttackerId);
  const std::uint32_t hit_id = read_at<std::uint32_t>(p, H::kHitId);
  // A hit without an id of its own is known by its request id instead.
  plan.event_id = hit_id != 0 ? hit_id : read_at<std::uint32_t>(p, H::kRequestId);
  // Bit 30 alone marks a hit the client built from a projectile: it pushes from
  // where the victim stands, not from the impact point.
  plan.from_victim = (hit_id & 0xC0000000U) == 0x40000000U;
  // The slide's length follows the reaction: 1, 2 and 3 have their own times and every other value
  // takes 500 ms. Both the local and the remote slide use it.
  switch (p[H::kReaction]) {
    case 1: plan.duration_ms = 610; break;
    case 2: plan.duration_ms = 1533; break;
    case 3: plan.duration_ms = 1940; break;
    default: plan.duration_ms = 500; break;
  }
  plan.reaction = p[H::kReaction];
  plan.reaction_duration_ms = read_at<std::uint32_t>(p, H::kKnockdownDurationMs);
  for (std::size_t i = 0; i < 3; ++i) plan.hit_position[i] = read_at<float>(p, H::kImpactLocation + 4 * i);
  return plan;
}

// Adds the push to the base point and expresses the result as an offset from start, so that its
// length can be limited. With start at the origin, direction (1, 0) and distance 100, an impact at
// x = -40 ends the slide at 60, while one at x = 30 would give 130 and is scaled back to 100.
std::array<double, 3> knockback_target(const KnockbackPlan& plan, const std::array<double, 3>& start) {
  const double bx = plan.from_victim ? start[0] : plan.hit_position[0];
  const double by = plan.from_victim ? start[1] : plan.hit_position[1];
  double dx = bx + plan.distance * plan.direction[0] - start[0];
  double dy = by + plan.distance * plan.direction[1] - start[1];
  // The impact point is the server's word: far from the victim it only aims the
  // push, which never carries the victim beyond the clamped distance.
  const double reach = std::hypot(dx, dy);
  if (reach > plan.distance) {
    dx *= plan.distance / reach;
    dy *= plan.distance / reach;
  }
  // The height is the start's, so the slide is level.
  return {start[0] + dx, start[1] + dy, start[2]};
}

// Sets up the slide that apply_hit_slide then plays on the proxy's target. A new hit replaces a
// running slide; an invalid plan returns before anything is touched and leaves the running one
// alone.
void KvoNativeMod::start_remote_hit_displacement(std::span<const std::uint8_t> packet) {
  const KnockbackPlan plan = plan_knockback(packet);
  if (!plan.valid) return;
  PlayerContext& c = current_player_context();
  HitDisplacementGroup& g = c.hit_displacement;
  HitSlideGroup& slide = c.hit_slide;
  // The counters and the head and preload fields share their groups with the slide's state, so
  // they are saved before both groups are reset and put back afterwards. A new field that must
  // outlive a slide needs the same treatment.
  const std::uint32_t starts = g.hitDisplacementStarts;
  const std::uint32_t completions = slide.remoteHitDisplacementCompletions,
                      catches = slide.remoteHitDisplacementSnapshotCatches;
  const std::uint8_t head = g.remoteHeadCatalogIndex, attempted = g.hitReactAssetPreloadAttempted,
                     preloaded = g.hitReactAssetPreloaded;
  g = HitDisplacementGroup{};
  g.remoteHeadCatalogIndex = head;
  g.hitReactAssetPreloadAttempted = attempted;
  g.hitReactAssetPreloaded = preloaded;
  slide = HitSlideGroup{};
  slide.remoteHitDisplacementCompletions = completions;
  slide.remoteHitDisplacementSnapshotCatches = catches;
  g.attackerId = plan.attacker_id;
  g.hitDisplacementEventId = plan.event_id;
  slide.start = Platform::tick_count_ms();
  g.hitDisplacementDurationMs = plan.duration_ms;
  // The time limit on the hold at the end: with a 610 ms slide started at 1000, waiting stops at
  // 2360.
  slide.deadline = slide.start + plan.duration_ms + 750;
  const RemoteProxyState& ps = c.proxy_state;
  // The slide starts from the smoothed location when there is one, so the proxy does not jump.
  // Otherwise the impact point, lowered by 95, takes its place.
  if (ps.smoothing_initialized != 0) {
    slide.start_position = ps.smoothed_location;
  } else {
    slide.start_position = {plan.hit_position[0], plan.hit_position[1], plan.hit_position[2] - 95.0};
  }
  slide.target_position = knockback_target(plan, slide.start_position);
  const double yaw = normalize_angle_degrees(c.movement.yaw);
  g.hitDisplacementLockedYaw = std::isfinite(yaw) ? yaw : 0.0;
  g.hitDisplacementRequestedDistance = plan.distance;
  g.hitDisplacementActive = 1;
  // Makes apply_hit_slide hold at the end until the incoming target comes near it or the deadline
  // passes.
  g.hitDisplacementWaitingForSnapshot = 1;
  g.hitDisplacementStarts = starts + 1;
}

// Plans the slide for the local pawn, which update_local_hit_displacement then moves. It also
// locks combat control and places the freeze anchor at the pawn, both for the time of the push.
void KvoNativeMod::start_local_hit_displacement(std::span<const std::uint8_t> packet) {
  HitDisplacement& d = avatars.local_hit_displacement;
  LocalHitDisplacementCounters& n = avatars.local_hit_counters;
  AActor* pawn = core.local_pawn;
  try {
    const KnockbackPlan plan = plan_knockback(packet);
    FVector at;
    // Checked before the old slide is cleared, so a refused hit only adds to the suppressed count
    // and a running slide goes on.
    if (!is_live_object(pawn) || !plan.valid || !get_finite_actor_location(pawn, at)) {
      ++n.hitKnockbackSuppressed;
      return;
    }
    d = HitDisplacement{};
    d.attacker_id = plan.attacker_id;
    d.event_id = plan.event_id;
    d.start = Platform::tick_count_ms();
    d.duration = plan.duration_ms;
    d.deadline = d.start + plan.duration_ms + 750;
    d.start_position = {at.GetX(), at.GetY(), at.GetZ()};
    d.target_position = knockback_target(plan, d.start_position);
    // The pawn's own facing is preferred; the sampler's last yaw is used when it cannot be read,
    // and 0 when that is not finite either.
    if (const auto facing = read_actor_forward_vector(pawn)) {
      d.yaw = *facing;
    } else {
      const double yaw = normalize_angle_degrees(net.sampler.previous_yaw());
      d.yaw = std::isfinite(yaw) ? yaw : 0.0;
    }
    d.distance = plan.distance;
    d.active = 1;
    d.waiting_for_snapshot = 0;
    ++n.hitKnockbackAttempts;
    ++n.localHitDisplacementStarts;
    // Control stays locked 40 ms past the slide. For reaction 2 that is 1573 ms at least: a packet
    // duration of 3000 raises it to 3000, one of 9000 only to 6800, and one of 0 leaves it at
    // 1573.
    std::uint64_t hold = plan.duration_ms + 40;
    // A knockdown never lasts beyond its longest montage, whatever the packet says.
    if (plan.reaction == 2 || plan.reaction == 3)
      hold = std::max<std::uint64_t>(hold, std::min<std::uint32_t>(plan.reaction_duration_ms, 6800));
    ServerFreezeState& f = net.freeze;
    // The maximum keeps a lock that already runs longer from being cut short.
    f.combatControlLockedUntilMs = std::max(f.combatControlLockedUntilMs, d.start + hold);
    f.anchor_x = d.start_position[0];
    f.anchor_y = d.start_position[1];
    f.anchor_z = d.start_position[2];
    f.anchor_yaw = d.yaw;
    f.anchor_valid = true;
    combat.combat_stage = "hit-displacement-local-started";
  } catch (...) {
    d = HitDisplacement{};
    ++n.hitKnockbackSuppressed;
    combat.combat_stage = "hit-displacement-local-start-exception";
  }
}

// Moves the pawn one step along the slide that start_local_hit_displacement planned; it does
// nothing while no slide is active. Each step is worked out from the start and the elapsed time,
// not from the last position, so uneven frames do not change the path.
void KvoNativeMod::update_local_hit_displacement() {
  HitDisplacement& d = avatars.local_hit_displacement;
  if (d.active == 0) return;
  LocalHitDisplacementCounters& n = avatars.local_hit_counters;
  AActor* pawn = core.local_pawn;
  // A pawn that is gone drops the slide without counting it as completed or suppressed.
  if (!is_live_object(pawn)) {
    d = HitDisplacement{};
    return;
  }
  try {
    const std::uint64_t now = Platform::tick_count_ms();
    double t = 1.0;
    if (d.duration > 0) {
      const double elapsed = now >= d.start ? static_cast<double>(now - d.start) : 0.0;
      t = std::clamp(elapsed / static_cast<double>(d.duration), 0.0, 1.0);
    }
    // The same ease-out as apply_hit_slide uses for proxies.
    const double e = 1.0 - std::pow(1.0 - t, 3.0);
    std::array<double, 3> to{};
    for (std::size_t i = 0; i < 3; ++i) to[i] = d.start_position[i] + (d.target_position[i] - d.start_position[i]) * e;
    bool moved = false;
    RC::Unreal::FHitResult hit;
    // Swept, so that geometry can stop the pawn short of the planned point.
    set_actor_location(pawn, FVector(to[0], to[1], to[2]), true, &hit, false, moved);
    ++d.apply_count;
    FVector back;
    // The place actually reached is read back, because the anchor and the distance below must
    // follow the pawn and not the plan. The planned point serves only when the read fails.
    if (!get_finite_actor_location(pawn, back)) back = FVector(to[0], to[1], to[2]);
    // Only the planar gap counts, so a difference in height alone is not a blocked frame.
    if (std::hypot(back.GetX() - to[0], back.GetY() - to[1]) > 2.0) ++n.localHitDisplacementBlockedFrames;
    ServerFreezeState& f = net.freeze;
    f.anchor_x = back.GetX();
    f.anchor_y = back.GetY();
    f.anchor_z = back.GetZ();
    f.anchor_yaw = d.yaw;
    f.anchor_valid = true;
    d.progress = t;
    if (t >= 1.0) {
      d.active = 0;
      ++n.hitKnockbackApplied;
      ++n.localHitDisplacementCompletions;
      // The distance really covered, which is less than the planned one when something stood in
      // the way.
      const double travelled = std::hypot(back.GetX() - d.start_position[0], back.GetY() - d.start_position[1]);
      n.hitKnockbackDistance = n.hitKnockbackWindowDistance = travelled;
      n.completion_tick = now;
      combat.combat_stage = "hit-displacement-local-complete";
    }
  } catch (...) {
    d = HitDisplacement{};
    ++n.hitKnockbackSuppressed;
    combat.combat_stage = "hit-displacement-local-update-exception";
  }
}

// Gets the local knock-back montage out of its loop once its release time has come, by jumping to
// its LoopEnd section. Failed jumps are retried, and after the fourth the montage is stopped
// instead. While nothing is pending it only clears old state.
void KvoNativeMod::update_local_knockback_loop_end() {
  LocalKnockbackRelease& kb = avatars.local_knockback;
  const std::uint64_t now = Platform::tick_count_ms();
  auto forget_montage = [&] {
    kb.anim_instance = nullptr;
    kb.montage = nullptr;
    kb.montage_handle = 0;
    kb.montage_name.clear();
  };
  if (kb.pending == 0) {
    // The record is kept for 500 ms after its end time and then cleared. An end time of 0 means
    // there is nothing left to clear.
    if (kb.end_time != 0 && now >= kb.end_time + 500) {
      forget_montage();
      kb.release_time = kb.end_time = kb.retry_time = 0;
      kb.attempts = 0;
    }
    return;
  }
  if (now < kb.release_time || now < kb.retry_time) return;
  static const RC::StringType kMesh[] = {u"CharacterMesh0"};
  UObject* mesh = nullptr;
  if (is_live_object(core.local_pawn)) {
    try {
      mesh = find_component_by_class_and_name(core.local_pawn, u"/Script/Engine.SkeletalMeshComponent", kMesh);
    } catch (...) {
      mesh = nullptr;
    }
  }
  UObject* instance = is_live_object(mesh) ? anim_instance_of_mesh(mesh) : nullptr;
  LocalActionState& la = combat.local_action;
  // The montage may only be touched if the pawn's mesh still runs the anim instance recorded at
  // the start and the montage still matches its handle and name as well as its pointer. A pawn or
  // mesh that is gone leaves instance null and ends up here too.
  if (!is_live_object(instance) || instance != kb.anim_instance ||
      !matches_object_identity(kb.montage, kb.montage_handle, kb.montage_name)) {
    // The root motion override is cleared only if it belongs to the recorded instance; one set for
    // another instance stays. This has to come before forget_montage, which wipes the pointer
    // being compared.
    if (la.hit_root_motion_target != nullptr && la.hit_root_motion_target == kb.anim_instance) {
      la.hit_root_motion_target = nullptr;
      la.hitRootMotionOverrideActive = 0;
      la.hit_root_motion_due_ms = 0;
    }
    kb.pending = 0;
    forget_montage();
    ++kb.knockbackSectionJumpFailures;
    combat.combat_stage = "local-knockback-owner-changed";
    return;
  }
  ++kb.attempts;
  if (call_montage_jump_to_section(instance, kb.montage, u"LoopEnd")) {
    kb.pending = 0;
    ++kb.knockbackSectionJumps;
    combat.combat_stage = "local-knockback-loop-end";
    return;
  }
  ++kb.knockbackSectionJumpFailures;
  // The first three failures each wait at least 50 ms: a first try at 1000 is repeated no sooner
  // than 1050, 1100 and 1150.
  if (kb.attempts < 4) {
    kb.retry_time = now + 50;
    combat.combat_stage = "local-knockback-loop-end-retry";
    return;
  }
  call_montage_stop(instance, kb.montage, 0.3F);
  kb.pending = 0;
  // The stop blends out over 0.3 seconds, so the root motion is due 50 ms after the blend has
  // ended.
  la.hit_root_motion_due_ms = now + 350;
  combat.combat_stage = "local-knockback-loop-end-fallback-stop";
}

}  // namespace Brask
