/*
 * Turns snapshots of a remote player, given either as ENet fields or as JSON fields, into the
 * motion state kept in its PlayerContext. Both entry points first reject unusable or old
 * snapshots, then settle on one velocity from the reported values, the distance actually covered
 * and a short-lived held velocity. They then save the former pose, write the new one, mark it
 * received, push it into the sample ring and update the locomotion chain, which yields animation
 * speed, acceleration, turn rate and three predicted positions. That order matters: the former
 * pose, arrival time and sample time are read from the same fields that the later steps overwrite.
 */
#include "native/avatars/movement_intake.h"

#include <algorithm>
#include <cmath>

#include "native/core/player_context.h"
#include "native/engine/shared_helpers.h"

namespace Brask {
namespace {

using Vec3 = std::array<double, 3>;

double finite_or_zero(double v) { return std::isfinite(v) ? v : 0.0; }
double planar(const Vec3& v) { return std::hypot(v[0], v[1]); }
// Both -180 and 180 come back unchanged, and a result that is not finite becomes 0.
double wrap(double degrees) {
  if (degrees >= -180.0 && degrees <= 180.0) return degrees;  // already within a turn
  const double w = normalize_angle_degrees(degrees);
  return std::isfinite(w) ? w : 0.0;
}

bool is_climb_like(std::uint8_t state) { return is_climb_like_state(state); }

// Spike rule shared by both paths.
bool is_velocity_spike(double magnitude, double speed) {
  // The three clauses are an absolute cap, fast movement with almost no speed, and a large
  // mismatch between the two. With speed 100 the allowed mismatch is max(165, 260) = 260, so a
  // magnitude of 300 passes and 400 is a spike. A speed of 0 skips the last clause, but a
  // magnitude above 280 is still caught by the second.
  const double difference = std::fabs(magnitude - speed);
  return magnitude > 1200.0 || (magnitude > 280.0 && speed < 35.0) ||
         (magnitude > 80.0 && speed > 0.0 && difference > std::max(1.65 * speed, 260.0));
}

void store_previous(PlayerContext& c) {
  auto& in = c.movement_intake;
  // Until a first snapshot has been accepted the context holds no received pose, so previous is
  // left as it is.
  if (!c.server_timeline.remoteSnapshotSeen) return;
  in.previous.valid = 1;
  in.previous.receive_ms = in.receiveMs;
  in.previous.sample_ms = in.currentSampleMs;
  in.previous.position = in.position;
  in.previous.pitch = c.movement.pitch;
  in.previous.yaw = c.movement.yaw;
  in.previous.roll = c.movement.roll;
}

// Appends the context's current pose and velocity to the ring, so the caller must have written
// them beforehand. The ordered flags are set afresh only when the ring is empty; one time running
// backwards clears its flag until the ring is emptied again.
void push_sample(PlayerContext& c, double receive_ms, double sample_ms, std::uint8_t state, std::uint8_t gait,
                 std::uint16_t flags) {
  auto& ring = c.movement_samples;
  if (ring.count == 0) {
    ring.receiveOrdered = std::isnan(receive_ms) ? 0 : 1;
    ring.sampleOrdered = std::isnan(sample_ms) ? 0 : 1;
  } else {
    const MovementSample& last = ring.samples[(ring.head + ring.count - 1) % kSampleRingSize];
    // Written as a negated comparison so that a NaN time also counts as out of order.
    if (!(receive_ms >= last.receive_ms)) ring.receiveOrdered = 0;
    if (!(sample_ms >= last.sample_ms)) ring.sampleOrdered = 0;
  }
  // In a full ring this slot is the oldest sample's: it is overwritten, and head then moves on to
  // the next oldest while count stays at the ring size.
  MovementSample& s = ring.samples[(ring.head + ring.count) % kSampleRingSize];
  s.receive_ms = receive_ms;
  s.sample_ms = sample_ms;
  s.position = c.movement_intake.position;
  s.pitch = c.movement.pitch;
  s.yaw = c.movement.yaw;
  s.roll = c.movement.roll;
  s.velocity = c.movement.remoteVelocity;
  s.speed = c.movement.remoteSpeed;
  s.state_code = state;
  s.gait_class = gait;
  s.flags = flags;
  if (ring.count == kSampleRingSize) {
    ring.head = (ring.head + 1) % kSampleRingSize;
  } else {
    ++ring.count;
  }
  c.movement_intake.currentSampleMs = sample_ms;
}

// Replaces the last arrival time, so the interval since the former snapshot has to be taken before
// this call.
void mark_received(PlayerContext& c, const IntakeClock& clock) {
  auto& in = c.movement_intake;
  c.server_timeline.remoteSnapshotSeen = 1;
  in.awaitingFreshSnapshot = 0;
  in.receiveFrame = clock.frame;
  in.receiveTick = clock.ticks;
  in.receiveMs = clock.now_ms;
  in.receiveValid = 1;
}

void restart_timeline(ServerTimelineGroup& t, std::uint64_t remote, double now) {
  t.serverTimelineInitialized = 1;
  t.lastRemoteTick = remote;
  // For a remote tick of 5000 received at 12000 ms the offset is 7000, and a later tick of 5100
  // maps to 12100 ms.
  t.serverTimelineOffsetMs = now - static_cast<double>(remote);
  t.lastSampleMs = now;
}

// Maps the sender's tick onto the local clock; the offset only ever moves down,
// by at most 1 ms a snapshot, so the mapped times stay monotonic.
double timeline_sample_time(PlayerContext& c, std::uint64_t remote, double now) {
  auto& t = c.server_timeline;
  // A tick of 0 carries no usable time: the local time is returned and the timeline stays
  // untouched.
  if (remote == 0 || !std::isfinite(now)) return std::isfinite(now) ? now : 0.0;
  if (!t.serverTimelineInitialized) {
    restart_timeline(t, remote, now);
    return now;
  }
  const double remote_d = static_cast<double>(remote);
  // A jump of more than 1500 in either direction is taken as a new sender clock. The ring is
  // emptied as well, because its sample times were mapped with the old offset and could not be
  // compared with the new ones.
  if (std::fabs(remote_d - static_cast<double>(t.lastRemoteTick)) > 1500.0) {
    restart_timeline(t, remote, now);
    ++t.serverTimelineResets;
    c.movement_samples.head = 0;
    c.movement_samples.count = 0;
    return now;
  }
  const double wanted = now - remote_d;
  // Only a snapshot that arrived with less delay than the offset assumes lowers it; late ones
  // leave it alone, so arrival jitter does not push sample times back. With offset 7000, tick 5100
  // arriving at 12090 wants 6990, but the offset drops just to 6999 and the sample lands at 12099.
  // lastSampleMs moves by the same amount to stay on the same mapping.
  if (t.serverTimelineOffsetMs > wanted) {
    const double moved = std::min(1.0, t.serverTimelineOffsetMs - wanted);
    if (moved > 0) {
      t.serverTimelineOffsetMs -= moved;
      t.lastSampleMs -= moved;
      ++t.serverTimelineRebases;
    }
  }
  double sample = t.serverTimelineOffsetMs + remote_d;
  // A repeated or slightly older tick would map at or before the last sample, so it is placed
  // 0.001 ms after it.
  if (sample <= t.lastSampleMs) sample = t.lastSampleMs + 0.001;
  t.lastRemoteTick = remote;
  t.lastSampleMs = sample;
  return sample;
}

RC::StringViewType gait_text(std::uint8_t gait_class) {
  if (gait_class >= 3) return STR("Sprint");
  if (gait_class == 2) return STR("Run");
  if (gait_class == 1) return STR("Walk");
  return STR("Idle");
}

// The chain's gait while moving: 3 sprint, 2 run, 1 anything else.
std::uint8_t moving_gait_level(RC::StringViewType gait) {
  return gait == STR("Sprint") ? 3 : gait == STR("Run") ? 2 : 1;
}

// `flat` is the planar speed of the context's remote velocity.
void update_chain(PlayerContext& c, double now_ms, std::uint64_t frame, std::uint8_t moving_gait, double flat);

// Outside text, kept short and ASCII: it is only ever compared and logged.
RC::StringType gait_from_json(const std::optional<std::string>& text) {
  if (!text) return STR("Idle");
  RC::StringType out;
  for (char ch : *text) {
    // Counted in bytes: a character of two UTF-8 bytes becomes two question marks, and text after
    // 32 bytes is dropped.
    if (out.size() >= 32) break;
    const auto u = static_cast<unsigned char>(ch);
    out.push_back(u >= 0x20 && u < 0x7F ? static_cast<RC::CharType>(u) : STR('?'));
  }
  return out;
}

}  // namespace

// A mean of 33 ms with 4 ms of jitter gives 44.55 + 10 + 8 = 62.55 ms. A mean of 10 ms without
// jitter gives 21.5 and is raised to 35; 100 ms with 10 ms of jitter gives 168 and is cut to 140.
double target_render_delay_ms(double mean_ms, double jitter_ms) {
  return std::clamp(mean_ms * 1.35 + jitter_ms * 2.5 + 8.0, 35.0, 140.0);
}

void update_receive_timing_of(PlayerContext& c, double interval_ms, bool fixed_render_delay) {
  c.movement.receiveIntervalMs = finite_or_zero(interval_ms);
  // With a fixed delay only the raw interval is recorded; the averages and the render delay keep
  // their values.
  if (fixed_render_delay) return;
  auto& timing = c.net_timing;
  auto& counts = c.timing_samples;
  // Bursts and long pauses are counted but kept out of the averages, where a single one would
  // distort the delay for many snapshots.
  if (!std::isfinite(interval_ms) || interval_ms < 4.0 || interval_ms > 250.0) {
    ++counts.timingOutliers;
    return;
  }
  if (counts.timingSamples > 0) {
    // The jitter is measured against the mean from before this interval, hence the copy. The mean
    // follows longer intervals faster than shorter ones: from 50 ms, an interval of 60 gives 51.8
    // and one of 40 gives 49.2.
    const double old = timing.receiveIntervalEmaMs;
    timing.receiveIntervalEmaMs += (interval_ms - old) * (interval_ms > old ? 0.18 : 0.08);
    timing.receiveJitterEmaMs += (std::fabs(interval_ms - old) - timing.receiveJitterEmaMs) * 0.14;
  } else {
    timing.receiveIntervalEmaMs = interval_ms;
    timing.receiveJitterEmaMs = 0;
  }
  ++counts.timingSamples;
  timing.targetRenderDelayMs = target_render_delay_ms(timing.receiveIntervalEmaMs, timing.receiveJitterEmaMs);
  const double target = timing.targetRenderDelayMs;
  // The delay grows quickly and shrinks slowly: from 60 towards 100 it steps to 72, from 100
  // towards 60 only to 98.6.
  timing.renderDelayMs += (target - timing.renderDelayMs) * (target > timing.renderDelayMs ? 0.3 : 0.035);
}

// Both rejections come before the first write, so a refused snapshot leaves the context unchanged.
// A non-finite pose is refused, whereas a non-finite velocity or speed merely counts as 0, since
// motion can still be derived from positions.
IntakeResult apply_enet_snapshot_fields(PlayerContext& c, const MovementSnapshotFields& f, const IntakeClock& clock) {
  auto& mv = c.movement;
  auto& in = c.movement_intake;
  // A non-finite pose would pass every comparison below and reach placement.
  const bool pose_finite = std::isfinite(f.position[0]) && std::isfinite(f.position[1]) &&
                           std::isfinite(f.position[2]) && std::isfinite(f.pitch) && std::isfinite(f.yaw) &&
                           std::isfinite(f.roll);
  if (!pose_finite) return IntakeResult::kNonFinite;
  const double sequence = static_cast<double>(f.sequence);
  if (!snapshot_sequence_newer(f.sequence, mv.remoteSequence)) return IntakeResult::kStale;

  const double now = clock.now_ms;
  const std::uint64_t ticks = clock.ticks;
  if (in.receiveValid && now > in.receiveMs) update_receive_timing_of(c, now - in.receiveMs, clock.fixed_render_delay);

  // Codes of 13 and above are treated as state 1.
  const std::uint8_t state = f.state_code >= 13 ? 1 : f.state_code;
  const std::uint16_t flags = f.flags;
  // Bits 5 to 8 hold the action and bits 9 to 12 the climb type: flags 0x0A40 give action 2 and
  // climb type 5.
  const std::uint8_t action = static_cast<std::uint8_t>((flags >> 5) & 0xF);
  const std::uint8_t climb_type = static_cast<std::uint8_t>((flags >> 9) & 0xF);
  const bool bit0 = flags & 1, bit1 = flags & 2, bit2 = flags & 4, bit3 = flags & 8;
  Vec3 pos{f.position[0], f.position[1], f.position[2]};
  Vec3 vel{finite_or_zero(f.velocity[0]), finite_or_zero(f.velocity[1]), finite_or_zero(f.velocity[2])};
  const double reported_speed = finite_or_zero(f.speed);

  const bool climb = is_climb_like(state);
  const bool idle = state == 1 && action == 0 && !bit0 && !bit1;
  const bool ladder_still = !idle && state == 9 && !bit2 && !bit3 && std::fabs(vel[2]) <= 8.0;
  bool continuity = true;
  if (!(idle || ((state == 1 || state == 3 || state == 4) && !ladder_still))) {
    // remoteMovementState still holds the former snapshot's state here. States other than 1, 3 and
    // 4 must match it; on a change the held velocity is dropped so that motion from the old state
    // is not carried into the new one.
    continuity = state == mv.remoteMovementState;
    if (!continuity) {
      in.heldVelocity = {};
      in.heldSpeed = 0;
    }
  }

  double speed = reported_speed > 0 ? reported_speed : planar(vel);
  in.velocityDerived = 0;
  mv.reportsMove = 0;
  mv.reportsStop = 0;
  mv.sampleValid = 0;
  // The time of the first snapshot found not moving, or 0 while none is pending. It is cleared
  // again once movement is measured.
  double& stationary_since = c.progression.stationarySinceMs;

  auto clamp_vertical = [&](Vec3& v) { v[2] = climb ? std::clamp(v[2], -2500.0, 2500.0) : 0.0; };
  // Measures the way from an earlier position and tells whether it counts as movement. The derived
  // speed is planar even when a climb qualifies by its height, so going straight up can return
  // true with a speed near 0. dt must be positive, which both callers ensure.
  auto moved_by = [&](const Vec3& from, double dt, double min_distance, Vec3& d, double& distance,
                      double& derived) {
    d = {pos[0] - from[0], pos[1] - from[1], pos[2] - from[2]};
    distance = std::hypot(d[0], d[1]);
    derived = distance / dt;
    if (distance >= min_distance && derived >= 6.0 && derived < 1200.0) return true;
    if (!climb) return false;  // only a climb counts the height
    const double distance3 = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    return distance3 >= min_distance && distance3 / dt < 2500.0;
  };

  // History look-back: the newest sample at least 90 ms old.
  const MovementSample* back = nullptr;
  const auto& ring = c.movement_samples;
  // In an ordered ring whose oldest sample is too new, none is old enough (a
  // burst, or a stream younger than the look-back).
  const bool none_old_enough = ring.receiveOrdered && ring.count > 0 &&
                               ring.samples[ring.head % kSampleRingSize].receive_ms > now - 90.0;
  // Walks from newest to oldest. Measuring over at least 90 ms damps position noise: an error of 2
  // units is 200 units/s over 10 ms but 20 over 100 ms. With samples at 1000, 1050 and 1100 and
  // now at 1150, the one at 1050 is chosen; 30 units covered since then make 300 units/s.
  for (std::uint32_t i = 0; !none_old_enough && i < ring.count && i < kSampleRingSize; ++i) {
    const MovementSample& s = ring.samples[(ring.head + ring.count - 1 - i) % kSampleRingSize];
    if (s.receive_ms <= now - 90.0) {
      back = &s;
      break;
    }
  }
  // A sample older than 260 ms says too little about the present motion, so the last pose is tried
  // instead.
  if (back != nullptr && now - back->receive_ms <= 260.0) {
    const double age = now - back->receive_ms;
    const double dt = age / 1000.0;
    Vec3 d{};
    double distance = 0, derived = 0;
    const bool moving = moved_by(back->position, dt, 0.55, d, distance, derived);
    mv.sampleValid = 1;
    in.derivedDistance = distance;
    in.derivedSpeed = finite_or_zero(derived);
    in.historyAgeMs = age;
    if (moving) {
      vel = {d[0] / dt, d[1] / dt, d[2] / dt};
      speed = derived;
      in.velocityDerived = 1;
      mv.reportsMove = 1;
    } else {
      if (stationary_since == 0) stationary_since = now;
      // An idle player or a still ladder stops at once, others after 220 ms without movement, and
      // a climb never by time alone. Still since 1000 ms while reporting 300 units/s, a runner
      // keeps that speed at 1100 and is stopped at 1230.
      const bool stop_confirmed = idle || ladder_still || (!climb && now - stationary_since >= 220.0);
      if (climb && (bit0 || bit1 || std::fabs(vel[2]) > 8.0)) {
        // keep the reported velocity
      } else if (!stop_confirmed && speed > 12.0 && speed < 1200.0) {
        // keep the reported velocity
      } else if (!stop_confirmed && continuity && in.heldSpeed > 18.0) {
        vel = in.heldVelocity;
        speed = in.heldSpeed;
      } else {
        vel[0] = vel[1] = 0;
        speed = 0;
        clamp_vertical(vel);
        // Other climbs may rest here with zero planar speed without being reported as stopped, so
        // a pause on a wall does not end the climb.
        mv.reportsStop = (climb && !idle && !ladder_still) ? 0 : 1;
      }
    }
  } else if (c.server_timeline.remoteSnapshotSeen && in.receiveValid) {
    // Without a usable older sample the last pose serves as the base, provided the gap is longer
    // than 0.1 ms and shorter than 90 ms. If that shows no movement, the reported velocity stands,
    // since so short a gap cannot prove a stop.
    const double dt = (now - in.receiveMs) / 1000.0;
    if (dt > 0.0001 && dt < 0.09) {
      Vec3 d{};
      double distance = 0, derived = 0;
      if (moved_by(in.position, dt, 0.25, d, distance, derived)) {
        vel = {d[0] / dt, d[1] / dt, d[2] / dt};
        speed = derived;
        in.velocityDerived = 1;
        mv.reportsMove = 1;
      }
    }
  }

  // Subtracting far-apart finite positions can overflow to infinity, which must not reach the held
  // or published velocity.
  vel = {finite_or_zero(vel[0]), finite_or_zero(vel[1]), finite_or_zero(vel[2])};
  if (ladder_still) {
    vel = {};
    speed = 0;
    mv.reportsStop = 1;
  } else if (mv.reportsMove) {
    stationary_since = 0;
  }

  // The ticks >= heldTick test guards the unsigned subtraction, which would otherwise wrap to a
  // huge age.
  const bool recent_move = in.heldTickValid && ticks >= in.heldTick && ticks - in.heldTick < 140;
  // Bridges a slow snapshot that comes shortly after real motion in a continuing state. The
  // restored speed, unless rejected as a spike, renews the hold further down, so the bridge can
  // last over several snapshots until a stop, an idle state or a state change ends it.
  if (speed <= 18.0 && !mv.reportsStop && !idle && continuity && recent_move && in.heldSpeed > 18.0) {
    vel = in.heldVelocity;
    speed = in.heldSpeed;
  }

  const double magnitude = planar(vel);
  const double magnitude_x = vel[0], magnitude_y = vel[1];
  const bool spike = is_velocity_spike(magnitude, speed);
  in.spike = spike ? 1 : 0;
  in.velocityMagnitude = magnitude;
  in.speedDifference = std::fabs(magnitude - speed);
  // A spike stops the planar motion here, while the JSON path falls back to the last good
  // velocity.
  if (spike || speed > 1200.0) {
    vel[0] = vel[1] = 0;
    speed = 0;
    clamp_vertical(vel);
    in.velocityDerived = 0;
  } else if (speed > 18.0) {
    mv.lastGoodAnimVelocity = vel;
    mv.speed = speed;
  }

  if (!climb && speed <= 8.0 && magnitude <= 12.0) {
    vel = {};
    speed = 0;
  }
  if (speed > 18.0 && !mv.reportsStop) {
    in.heldVelocity = vel;
    in.heldSpeed = speed;
    in.heldTick = ticks;
    in.heldTickValid = 1;
  } else if (!(!mv.reportsStop && recent_move)) {
    // Reached on a reported stop or once the hold is 140 ticks old. A slow snapshot inside that
    // window keeps the held velocity for the next one.
    in.heldVelocity = {};
    in.heldSpeed = 0;
  }
  // Flag bits 0 and 1 or a climb keep the hold's age fresh even when this snapshot brought no
  // speed worth holding.
  if (!mv.reportsStop && (bit0 || bit1 || climb)) {
    in.heldTick = ticks;
    in.heldTickValid = 1;
  }

  store_previous(c);
  mv.remoteSequence = sequence;
  in.position = pos;
  in.remoteTick = static_cast<double>(f.ticks);
  mv.pitch = f.pitch;
  mv.yaw = f.yaw;
  mv.roll = f.roll;
  mv.remoteVelocity = {finite_or_zero(vel[0]), finite_or_zero(vel[1]), finite_or_zero(vel[2])};
  mv.remoteSpeed = finite_or_zero(speed);
  mv.remoteMovementState = state;
  in.action = action;
  in.climbType = climb_type;
  // A stop in state 1 or 9 clears the low four flag bits, so 0x0A43 becomes 0x0A40 and action and
  // climb type survive. The gait text turns to Idle, but gaitClass and the pushed sample keep the
  // reported gait.
  const bool stopped_on_ground = mv.reportsStop && (state == 1 || state == 9);
  in.flags = stopped_on_ground ? static_cast<std::uint16_t>(flags & ~0xFu) : flags;
  in.gaitClass = f.gait;
  const RC::StringViewType gait = stopped_on_ground ? RC::StringViewType(STR("Idle")) : gait_text(f.gait);
  in.gait.assign(gait);

  mark_received(c, clock);
  // Has to come before the push: a restarted timeline empties the ring and would discard a sample
  // already added.
  const double sample_ms = timeline_sample_time(c, f.ticks, now);
  push_sample(c, now, sample_ms, state, f.gait, in.flags);
  const auto& kept = mv.remoteVelocity;
  // Reuses the length computed earlier when the planar velocity was not replaced since, which
  // spares a second hypot.
  const double flat = kept[0] == magnitude_x && kept[1] == magnitude_y ? magnitude : planar(kept);
  const std::uint8_t moving_gait = stopped_on_ground || f.gait < 2 ? 1 : f.gait == 2 ? 2 : 3;
  update_chain(c, now, clock.frame, moving_gait, flat);
  return IntakeResult::kApplied;
}

// A simpler path than the ENet one: no look-back, no timeline mapping, and the interval is stored
// without feeding the averages. Missing angles become 0, and the sample is pushed at the local
// time with state 1.
IntakeResult apply_json_snapshot_fields(PlayerContext& c, const JsonSnapshotFields& f, const IntakeClock& clock) {
  auto& mv = c.movement;
  auto& in = c.movement_intake;
  if (!f.x || !f.y || !f.z) return IntakeResult::kMissingPosition;
  auto finite_opt = [](const std::optional<double>& v) { return !v || std::isfinite(*v); };
  if (!std::isfinite(*f.x) || !std::isfinite(*f.y) || !std::isfinite(*f.z) || !finite_opt(f.pitch) ||
      !finite_opt(f.yaw) || !finite_opt(f.roll) || !finite_opt(f.sequence)) {
    return IntakeResult::kNonFinite;
  }
  // A snapshot without a sequence is numbered as the one after the last accepted.
  const double sequence = f.sequence ? *f.sequence : mv.remoteSequence + 1.0;
  if (!(sequence > mv.remoteSequence)) return IntakeResult::kStale;
  // A value and a flag rather than a copied optional: GCC 12 takes the copy's
  // value for uninitialised in release builds.
  const bool have_timestamp = f.timestamp && std::isfinite(*f.timestamp);
  const double timestamp = have_timestamp ? *f.timestamp : 0.0;

  const double now = clock.now_ms;
  const std::uint64_t ticks = clock.ticks;
  const Vec3 pos{*f.x, *f.y, *f.z};
  Vec3 vel{finite_or_zero(f.vx.value_or(0)), finite_or_zero(f.vy.value_or(0)), finite_or_zero(f.vz.value_or(0))};
  double speed = f.speed ? finite_or_zero(*f.speed) : planar(vel);
  in.velocityDerived = 0;

  if (in.receiveValid && now > in.receiveMs) mv.receiveIntervalMs = now - in.receiveMs;

  if (speed < 5.0 && c.server_timeline.remoteSnapshotSeen) {
    // Sender timestamps give the time step when they advance; otherwise 1/30 s is assumed. Ten
    // units between timestamps 1000 and 1050 make 200 units/s, without timestamps 300. A step
    // outside 0.1 to 500 ms skips the derivation.
    double dt = 1.0 / 30.0;
    bool usable = true;
    if (have_timestamp && timestamp > 0 && in.remoteTick > 0 && timestamp > in.remoteTick) {
      dt = (timestamp - in.remoteTick) / 1000.0;
      usable = dt >= 0.0001 && dt <= 0.5;
    }
    if (usable) {
      const Vec3 d{pos[0] - in.position[0], pos[1] - in.position[1], pos[2] - in.position[2]};
      const double distance = std::hypot(d[0], d[1]);
      const double derived = distance / dt;
      if (distance > 2.0 && derived > 18.0 && derived < 1200.0) {
        vel = {d[0] / dt, d[1] / dt, d[2] / dt};
        speed = derived;
        in.velocityDerived = 1;
      }
    }
  }
  // Two finite heights far apart differ by more than a double holds; what
  // overflowed must not reach the kept velocities.
  for (auto& v : vel) v = finite_or_zero(v);

  double magnitude = planar(vel);
  const bool spike = is_velocity_spike(magnitude, speed);
  in.spike = spike ? 1 : 0;
  in.velocityMagnitude = magnitude;
  in.speedDifference = std::fabs(magnitude - speed);
  if (spike || speed > 1200.0) {
    vel = mv.lastGoodAnimVelocity;
    speed = mv.speed;
    in.velocityDerived = 0;
  } else if (speed > 35.0) {
    mv.lastGoodAnimVelocity = vel;
    mv.speed = speed;
  }

  // Taken again because a spike may just have replaced the velocity.
  magnitude = planar(vel);
  const bool at_rest = speed <= 8.0 && magnitude <= 12.0;
  if (speed > 35.0 && !at_rest) {
    in.heldVelocity = vel;
    in.heldSpeed = speed;
    in.heldTick = ticks;
    in.heldTickValid = 1;
  } else {
    if (at_rest) {
      vel = {};
      speed = 0;
    }
    // A held speed above 65 overrides even a snapshot at rest, which hides brief dropouts. The
    // tick is not renewed here, so the hold runs out: motion held at tick 1000 still shows at 1100
    // and is cleared at 1160.
    if (in.heldTickValid && ticks >= in.heldTick && ticks - in.heldTick < 160 && in.heldSpeed > 65.0) {
      vel = in.heldVelocity;
      speed = in.heldSpeed;
      in.velocityDerived = 1;
    } else {
      in.heldVelocity = {};
      in.heldSpeed = 0;
    }
  }

  store_previous(c);
  mv.remoteSequence = sequence;
  in.position = pos;
  if (have_timestamp) in.remoteTick = timestamp;
  mv.pitch = f.pitch.value_or(0);
  mv.yaw = f.yaw.value_or(0);
  mv.roll = f.roll.value_or(0);
  for (auto& v : vel) v = finite_or_zero(v);
  mv.remoteVelocity = vel;
  mv.remoteSpeed = finite_or_zero(speed);
  in.gait = gait_from_json(f.animation_state);

  mark_received(c, clock);
  push_sample(c, now, now, 1, 0, 0);
  update_locomotion_chain_of(c, now, clock.frame);
  return IntakeResult::kApplied;
}

// Takes the gait level and planar speed from the context itself; the ENet path already has both at
// hand and calls update_chain directly.
void update_locomotion_chain_of(PlayerContext& c, double now_ms, std::uint64_t frame) {
  update_chain(c, now_ms, frame, moving_gait_level(c.movement_intake.gait), planar(c.movement.remoteVelocity));
}

namespace {

void update_chain(PlayerContext& c, double now_ms, std::uint64_t frame, std::uint8_t moving_gait, double flat) {
  auto& mv = c.movement;
  auto& in = c.movement_intake;
  auto& chain = c.locomotion_chain;
  const double t = in.receiveValid ? in.receiveMs : now_ms;
  double dt = 1.0 / 60.0;
  // Steps run from one arrival to the next. The first call, or a repeat without a new arrival,
  // uses 1/60 s, and the clamp keeps the divisions below from blowing up on tiny gaps.
  if (in.chainTimeValid && t > in.chainTimeMs) dt = std::clamp((t - in.chainTimeMs) / 1000.0, 1.0 / 240.0, 0.25);

  const bool climb = is_climb_like(mv.remoteMovementState);
  const bool bit0 = in.flags & 1, bit1 = in.flags & 2;
  const bool stationary = !climb && !bit0 && !bit1 && mv.remoteSpeed <= 8.0 && flat <= 12.0;
  const bool spike = in.spike || mv.velocitySpikeRejected || flat > 1200.0 || (mv.remoteSpeed < 35.0 && flat > 280.0);
  double anim = 0;
  if (!stationary && !spike) anim = mv.remoteSpeed > 0 ? mv.remoteSpeed : flat;
  anim = std::clamp(finite_or_zero(anim), 0.0, 760.0);

  // Brought within a turn first: a far-off finite yaw overflows in radians.
  const double yaw = wrap(mv.yaw);
  const double yaw_rad = yaw * 3.14159265358979323846 / 180.0;
  std::array<double, 2> heading{};
  // The direction comes from the yaw, not from the velocity, so the chain moves the player where
  // it faces: yaw 90 at 420 units/s gives about (0, 420).
  if (anim > 12.0 || bit1) heading = {std::cos(yaw_rad), std::sin(yaw_rad)};
  Vec3 v{anim * heading[0], anim * heading[1], 0};
  if (!stationary) {
    const double limit = climb ? 2500.0 : 260.0;
    v[2] = std::clamp(finite_or_zero(mv.remoteVelocity[2]), -limit, limit);
  }
  // Going from 0 to 420 units/s in 0.1 s would be 4200 and is limited to 2400.
  Vec3 a{std::clamp((v[0] - in.chainVelocity[0]) / dt, -2400.0, 2400.0),
         std::clamp((v[1] - in.chainVelocity[1]) / dt, -2400.0, 2400.0),
         std::clamp((v[2] - in.chainVelocity[2]) / dt, -1200.0, 1200.0)};
  double yaw_rate = 0;
  // Wrapping the difference takes the short way round: from 170 to -170 is a turn of 20 degrees,
  // not -340. Over 0.1 s that is 200 degrees/s, limited to 120.
  if (in.chainTimeValid) yaw_rate = std::clamp(wrap(yaw - in.chainYaw) / dt, -120.0, 120.0);

  double forward = 0, right = 0;
  if (anim > 12.0) {
    // The heading was taken from the same angle just above.
    const double cos_yaw = heading[0], sin_yaw = heading[1];
    forward = std::clamp(heading[0] * cos_yaw + heading[1] * sin_yaw, -1.0, 1.0);
    right = std::clamp(-heading[0] * sin_yaw + heading[1] * cos_yaw, -1.0, 1.0);
  }
  // Reaches 1 at 90 units/s, so 45 gives 0.5; below the motion threshold flag bit 1 alone counts
  // as full.
  const double fraction = anim > 12.0 ? std::clamp(anim / 90.0, 0.0, 1.0) : (bit1 ? 1.0 : 0.0);

  const bool moving = anim > 12.0 || bit0 || bit1 || climb;
  if (moving) {
    in.lastMotionMs = now_ms;
    mv.lastMotionFrame = frame;
  } else {
    mv.lastRestFrame = frame;
  }
  std::uint8_t gait = 0;
  if (moving) gait = moving_gait;

  in.recent[(in.recentHead + in.recentCount) % in.recent.size()] = {t, in.position[0], in.position[1], in.position[2], yaw};
  if (in.recentCount == in.recent.size()) {
    in.recentHead = (in.recentHead + 1) % static_cast<std::uint32_t>(in.recent.size());
  } else {
    ++in.recentCount;
  }

  std::array<std::array<double, 3>*, 3> slots{&chain.prediction100, &chain.prediction200, &chain.prediction300};
  for (int i = 0; i < 3; ++i) {
    const double s = 0.1 * (i + 1);
    auto& p = *slots[static_cast<std::size_t>(i)];
    // Predicts 0.1, 0.2 and 0.3 s ahead, with acceleration only in the plane. At 420 units/s and
    // 2400 units/s², 0.2 s adds 84 + 48 = 132 units.
    p = {finite_or_zero(in.position[0] + v[0] * s + 0.5 * a[0] * s * s),
         finite_or_zero(in.position[1] + v[1] * s + 0.5 * a[1] * s * s), finite_or_zero(in.position[2] + v[2] * s)};
    in.predictionYaw[static_cast<std::size_t>(i)] = wrap(yaw + yaw_rate * s);
  }

  // Stored last, because the acceleration and turn rate above need the former step's values;
  // likewise the previous yaw is taken before chainYaw is replaced.
  in.chainTimeMs = t;
  in.chainTimeValid = 1;
  in.chainVelocity = v;
  in.chainAcceleration = a;
  in.chainPreviousYaw = in.chainYaw;
  in.chainYaw = yaw;
  in.chainHeading = heading;
  in.chainForward = forward;
  in.chainRight = right;
  in.chainSpeedFraction = fraction;
  in.chainSpike = spike ? 1 : 0;
  in.chainMoving = moving ? 1 : 0;
  in.chainGait = gait;
  chain.animationSpeed = anim;
  // A value of 0 can mean either no heading or a yaw of exactly 0; chainHeading tells them apart.
  chain.heading = (heading[0] != 0 || heading[1] != 0) ? yaw : 0;
  chain.acceleration = std::hypot(a[0], a[1]);
  chain.yawRate = yaw_rate;
}

}  // namespace

}  // namespace Brask
