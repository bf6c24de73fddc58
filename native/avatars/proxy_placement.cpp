/*
 * Turns received snapshots into the pose and motion of a remote player's proxy.
 * resolve_placement_target picks a target pose for the current time, smooth_toward moves the kept
 * pose toward it, and sample_proxy_motion and locomotion_from_motion derive the speed and moving
 * flag for the animation. The interpolated flag of the target decides in smooth_toward whether an
 * ENet location is taken directly. Nothing is kept between calls here except in the two state
 * structs the caller passes in, so each proxy needs its own pair.
 */
#include "native/avatars/proxy_placement.h"

#include <algorithm>
#include <cmath>

namespace Brask {
namespace {

using Detail::bring_into_half_turn;

// Caps how far any of the three velocity carries below can run, so a stalled stream leaves the
// proxy at most 120 ms ahead.
constexpr double kExtrapolationLimitMs = 120.0;
constexpr double kRawUdpLeadMs = 35.0;
constexpr double kMovingSpeed = 35.0;

PlacementPose lerp_pose(const PlacementPose& a, const PlacementPose& b, double t) {
  PlacementPose out;
  for (std::size_t i = 0; i < 3; ++i) out.location[i] = a.location[i] + (b.location[i] - a.location[i]) * t;
  out.pitch = lerp_angle_degrees(a.pitch, b.pitch, t);
  out.yaw = lerp_angle_degrees(a.yaw, b.yaw, t);
  out.roll = lerp_angle_degrees(a.roll, b.roll, t);
  return out;
}

void approach_angles(PlacementPose& pose, const PlacementPose& target, double t) {
  pose.pitch = lerp_angle_degrees(pose.pitch, target.pitch, t);
  pose.yaw = lerp_angle_degrees(pose.yaw, target.yaw, t);
  pose.roll = lerp_angle_degrees(pose.roll, target.roll, t);
}

PlacementPose pose_of(const MovementSample& s) { return {s.position, s.pitch, s.yaw, s.roll}; }

}  // namespace

// locomotion_from_motion passes 0 as flags to test the state alone.
bool is_moving_state(std::uint8_t state, std::uint16_t flags) {
  if (flags & 0x3) return true;
  switch (state) {
    case 2: case 3: case 4: case 5: case 6: case 9: case 11: case 12:
      return true;
    default:
      return false;
  }
}

PlacementTarget resolve_placement_target(const PlacementInput& in) {
  PlacementTarget out;
  out.pose = in.latest;
  const bool latest_moving = in.speed > kMovingSpeed || is_moving_state(in.movement_state, in.flags);
  const MovementSamplesGroup* h = in.history;
  // A null history counts as empty, which leaves the latest snapshot as the target.
  const std::uint32_t count = h != nullptr ? std::min(h->count, MovementSamplesGroup::kCapacity) : 0;

  if (in.transport == ProxyTransport::kEnet && count >= 2) {
    const double render_time = in.now_ms - in.render_delay_ms;
    // Oldest first: the first sample after the render time, and the one before
    // it. Walked from the oldest, the ring is taken as its two unbroken runs,
    // with no index wrap per step.
    constexpr std::uint32_t kCapacity = MovementSamplesGroup::kCapacity;
    const MovementSample* const ring = h->samples.data();
    const std::uint32_t first = h->head % kCapacity;
    // With the oldest sample two slots before the end and a count of 5, run is 2 and the other 3
    // samples start at slot 0.
    const std::uint32_t run = std::min(count, kCapacity - first);
    const MovementSample* older = ring + first;
    const MovementSample* newer = nullptr;
    if (h->sampleOrdered) {
      // Times that never go back: the samples after the render time are the
      // newest few, so the same pair is found from that end (the oldest is
      // never compared, as from the other end).
      auto at = [&](std::uint32_t i) { return ring + (first + i) % kCapacity; };
      // The index is unsigned, so the loop tests i >= 1 before it reads or decrements.
      std::uint32_t i = count - 1;
      while (i >= 1 && at(i)->sample_ms > render_time) --i;
      older = at(i);
      if (i + 1 < count) newer = at(i + 1);
    } else {
      for (const MovementSample* s = ring + first + 1; s != ring + first + run; ++s) {
        if (s->sample_ms > render_time) {
          newer = s;
          break;
        }
        older = s;
      }
      // The wrapped part is walked only if the first run had no later sample; older carries over
      // from that run.
      if (newer == nullptr) {
        for (const MovementSample* s = ring; s != ring + (count - run); ++s) {
          if (s->sample_ms > render_time) {
            newer = s;
            break;
          }
          older = s;
        }
      }
    }
    // With no sample after the render time both ends are the last one, so the span is 0 and the
    // extrapolating branch runs.
    if (newer == nullptr) newer = older;
    const double span = newer->sample_ms - older->sample_ms;
    // The span test prevents a division by almost zero and rejects a pair whose times run
    // backwards. Samples at 150 and 200 with a render time of 175 give alpha 0.5.
    if (span > 0.001 && newer->sample_ms >= render_time) {
      const double alpha = std::clamp((render_time - older->sample_ms) / span, 0.0, 1.0);
      out.pose = lerp_pose(pose_of(*older), pose_of(*newer), alpha);
      out.interpolated = true;
      out.interpolation_alpha = alpha;
    } else {
      double dt = 0;
      if (is_moving_state(newer->state_code, newer->flags)) {
        dt = std::clamp(render_time - newer->sample_ms, 0.0, kExtrapolationLimitMs);
      }
      out.pose = pose_of(*newer);
      for (std::size_t i = 0; i < 3; ++i) out.pose.location[i] += newer->velocity[i] * dt / 1000.0;
      out.extrapolation_ms = dt;
    }
    // Set even when dt is 0, so the receipt step below doesn't add velocity a second time.
    out.time_resolved = true;
  } else if (in.transport == ProxyTransport::kRawUdp && in.previous_valid && in.previous_received_ms > 0 &&
             in.previous_received_ms < in.received_ms) {
    const double window = in.received_ms - in.previous_received_ms;
    // The branch condition makes window positive. Received at 950 and 1000, at time 1010, t is
    // (975 - 950) / 50 = 0.5.
    const double t = ((in.now_ms - kRawUdpLeadMs) - in.previous_received_ms) / window;
    out.interpolation_alpha = t;
    if (t <= 1.0) {
      double factor = std::clamp(t, 0.0, 1.0);
      // Two close arrivals can put the led time before the previous one; a fast player then starts
      // 0.35 into the blend instead of at its beginning.
      if (t < 0 && in.speed > kMovingSpeed) factor = 0.35;
      out.pose = lerp_pose(in.previous, in.latest, factor);
    } else if (latest_moving) {
      // This equals the time since receipt less the lead: 100 ms after receipt gives 65 ms.
      const double dt = std::clamp((t - 1.0) * window, 0.0, kExtrapolationLimitMs);
      out.extrapolation_ms = dt;
      for (std::size_t i = 0; i < 3; ++i) out.pose.location[i] = in.latest.location[i] + in.velocity[i] * dt / 1000.0;
      out.time_resolved = true;
    }
  }

  if (in.transport != ProxyTransport::kFile && in.received_ms > 0) {
    const double since = in.now_ms - in.received_ms;
    out.snapshot_age_ms = std::max(since, 0.0);
    // Also reached after a raw UDP blend, which leaves time_resolved false: a blend at 50 plus 10
    // ms at 200 units/s ends at 52.
    if (!out.time_resolved && latest_moving && since > 0) {
      const double dt = std::clamp(since, 0.0, kExtrapolationLimitMs);
      for (std::size_t i = 0; i < 3; ++i) out.pose.location[i] += in.velocity[i] * dt / 1000.0;
    }
  }

  // A yaw this close to zero counts as missing and is replaced by the direction of travel; at low
  // speed that direction means little, so the yaw stays.
  if (std::fabs(out.pose.yaw) < 0.001 && in.speed > kMovingSpeed) {
    out.pose.yaw = bring_into_half_turn(std::atan2(in.velocity[1], in.velocity[0]) * 180.0 / 3.14159265358979323846);
  }
  return out;
}

SmoothingStep smooth_toward(SmoothingState& st, const PlacementPose& target, const SmoothingInput& in) {
  SmoothingStep step;
  if (!st.initialized) {
    st.initialized = true;
    st.last_tick = in.tick;
    st.last_ms = in.now_ms;
    st.pose = target;
    step.snapped = true;
    return step;
  }
  const double correction = distance3(target.location, st.pose.location);
  step.correction_distance = correction;
  double dt = 1.0 / 60.0;
  // A clock that stands still or goes back keeps the 1/60 s default, and the clamp stops a long
  // hitch from becoming one large step.
  if (st.last_ms > 0 && st.last_ms < in.now_ms) dt = std::clamp((in.now_ms - st.last_ms) / 1000.0, 1.0 / 240.0, 0.05);
  st.last_tick = in.tick;
  st.last_ms = in.now_ms;
  // The exponential form makes two half steps close the same share as one whole step.
  const double rotation_t = 1.0 - std::exp(-20.0 * dt);
  const bool low_latency = in.transport != ProxyTransport::kFile;
  // Squares of 900 and 500 units.
  const double snap_squared = low_latency ? 810000.0 : 250000.0;

  // Tested before the snap, so even a large displacement still eases the angles and isn't reported
  // as snapped.
  if (in.hit_displacement_active) {
    st.pose.location = target.location;
    approach_angles(st.pose, target, rotation_t);
  } else if (correction * correction > snap_squared) {
    st.pose = target;
    step.snapped = true;
  } else if (in.transport == ProxyTransport::kEnet && in.interpolated) {
    st.pose.location = target.location;
    approach_angles(st.pose, target, rotation_t);
  } else if (low_latency) {
    const double reference = std::clamp(std::max(in.planar_speed_estimate, in.snapshot_speed), 220.0, 850.0);
    // At dt 0.02 and reference 220 the limit is 14.38; at 1/240 s the formula gives about 9.3, so
    // the floor of 12 applies.
    const double limit = std::max(12.0, dt * reference * 1.45 + 8.0);
    if (correction > limit && correction > 1.0) {
      // Scaling the whole offset keeps its direction and makes the step exactly limit long.
      const double k = limit / correction;
      for (std::size_t i = 0; i < 3; ++i) st.pose.location[i] += (target.location[i] - st.pose.location[i]) * k;
    } else {
      const double t = 1.0 - std::exp(-25.0 * dt);
      for (std::size_t i = 0; i < 3; ++i) st.pose.location[i] += (target.location[i] - st.pose.location[i]) * t;
    }
    approach_angles(st.pose, target, rotation_t);
  } else {
    for (std::size_t i = 0; i < 3; ++i) st.pose.location[i] += (target.location[i] - st.pose.location[i]) * 0.35;
    approach_angles(st.pose, target, 0.42);
  }
  return step;
}

ProxyMotion sample_proxy_motion(MotionSampleState& st, const Vec3d& read, double start_ms) {
  ProxyMotion out;
  if (st.valid && start_ms > st.ms) {
    const double dt = (start_ms - st.ms) / 1000.0;
    const double d = std::hypot(read[0] - st.location[0], read[1] - st.location[1]);
    // A long gap or a jump of 500 units or more yields no motion; 10 units in 50 ms yields 200
    // units/s.
    if (dt > 0.0001 && dt < 1.0 && d < 500.0) {
      out.speed = std::clamp(d / dt, 0.0, 850.0);
      out.moving = d > 0.12 && out.speed > 6.0;
    }
  }
  // Stored even for a rejected sample, so the next call measures from the new place.
  st.location = read;
  st.ms = start_ms;
  st.valid = true;
  return out;
}

// Later steps override earlier ones: the gait floor or a moving state can set moving again after
// the hold has cleared it.
ProxyMotion locomotion_from_motion(const LocomotionInput& in) {
  ProxyMotion out = in.measured;
  const bool standing = (in.velocity_measured && in.treated_as_standing) ||
                        (in.snapshot_speed <= 6.0 && std::hypot(in.snapshot_velocity[0], in.snapshot_velocity[1]) <= 6.0);
  if (in.hit_reaction_hold && standing) {
    out.speed = 0;
    out.moving = false;
  }
  if (!out.moving && (in.flags & 0x3) && !(in.velocity_measured && in.treated_as_standing) && in.movement_state == 1) {
    const double floor = in.gait_sprint ? 96.0 : in.gait_run ? 48.0 : 24.0;
    out.speed = std::max(floor, out.speed);
    out.moving = true;
  }
  if (is_moving_state(in.movement_state, 0)) {
    out.speed = std::max(std::clamp(in.snapshot_speed, 0.0, 850.0), out.speed);
    out.moving = true;
  }
  return out;
}

}  // namespace Brask
