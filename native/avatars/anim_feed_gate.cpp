// The animation feed gate of a remote proxy: inside the proxy's animation update
// it decides whether this update is fed and writes the proxy's locomotion
// variables (speed, velocity, gait, movement state) into its anim instance.
#include <algorithm>
#include <cmath>

#include "native/avatars/animation_helpers.h"
#include "native/avatars/visual_trace.h"
#include "native/core/kvo_native_mod.h"
#include "native/engine/object_validity.h"
#include "native/engine/property_access.h"
#include "native/engine/shared_helpers.h"
#include "platform/win32/clock.h"

namespace Brask {

namespace {

// While the result stays the same, its line is repeated at most once per this interval; a changed
// result is written at once.
constexpr double kTraceRepeatMs = 1000.0;
// A planar speed above 1200 with a reported speed below 80 counts as a spike and gives target 0. A
// velocity of (1500, 0) with 40 reported stands still, while the same velocity with 100 reported
// moves at 100.
constexpr double kSpikePlanar = 1200.0, kSpikeReportedBelow = 80.0, kMaxTargetSpeed = 680.0;
// Two thresholds keep a speed near the edge from flickering: a target of 10 keeps a moving proxy
// moving but does not start a standing one.
constexpr double kStartMoving = 14.0, kKeepMoving = 6.0, kRecentMoveMs = 260.0;
// The same idea for gait when no new word names one: at speed 30 a runner stays in Run and a
// walker stays in Walk.
constexpr double kRunFromWalk = 42.0, kRunStays = 18.0, kGaitHoldMs = 850.0;
// Serves twice: it limits the smoothed vertical speed, and a raw vertical speed beyond it selects
// movement state 3.
constexpr double kVerticalClamp = 260.0;

// These words are also the ones matched against and written back to the intake's gait, so their
// spelling matters beyond the trace.
const char* gait_word(std::uint8_t gait) {
  switch (gait) {
    case 3: return "Sprint";
    case 2: return "Run";
    case 1: return "Walk";
    default: return "Idle";
  }
}

}  // namespace

// The first test that fails names the result, and any result but "proceeding" returns after the
// trace with the smoothing state untouched. A fed update turns the movement sample into a target
// speed, decides moving and gait, smooths, and writes the graph's variables.
void KvoNativeMod::gate_remote_anim_feed(RC::Unreal::UObject* anim_instance) {
  PlayerContext& c = current_player_context();
  RemoteAnimFeedState& g = c.feed_gate;
  const std::uint64_t mod_tick = game_thread_tick_counter();
  const char* result = "proceeding";
  if (!core.options.remote_anim_feed) {
    result = "feed-disabled";
  } else if (anim_instance == nullptr) {
    result = "no-anim-instance";
  } else if (c.server_timeline.remoteSnapshotSeen == 0) {
    result = "no-snapshot-seen";
  } else if (g.fed_tick == mod_tick) {
    result = "tick-already-used";
  } else {
    // The mesh lookup comes last, after the tests that need no engine object. An instance that the
    // proxy's mesh does not own as its current one is refused.
    RC::Unreal::UObject* mesh = find_character_mesh_component();
    if (mesh == nullptr || get_owned_anim_instance(c.proxy.remoteProxy, mesh) != anim_instance) result = "not-current-primary";
  }

  const double now = monotonic_now_ms();
  const std::uint64_t tick_ms = Platform::tick_count_ms();
  const RC::StringType word(result, result + std::char_traits<char>::length(result));
  // A clock reading earlier than the last trace also writes, since otherwise the line would stay
  // silent until the clock caught up.
  if (word != g.last_result || now < g.last_trace_ms || now - g.last_trace_ms >= kTraceRepeatMs) {
    g.last_result = word;
    g.last_trace_ms = now;
    // The tick printed as lastFeedTick is that of the feed before this one, because fed_tick is
    // set further down; UINT64_MAX prints as -1.
    append_remote_visual_trace(VisualTraceLine(tick_ms, "feed-gate")
                                   .num("player=", c.identity.playerId)
                                   .text("result=", word)
                                   .flag("feedEnabled=", core.options.remote_anim_feed)
                                   .flag("haveInstance=", anim_instance != nullptr)
                                   .flag("snapshotSeen=", c.server_timeline.remoteSnapshotSeen != 0)
                                   .num("lastFeedTick=", g.fed_tick == UINT64_MAX ? -1 : static_cast<std::int64_t>(g.fed_tick))
                                   .num("tick=", static_cast<std::int64_t>(mod_tick))
                                   .flag("feedInProgress=", avatars.anim_pre_hook_active != 0)
                                   .str());
  }
  if (word != u"proceeding") return;
  // Claimed before any write, so a second call in the same tick ends at "tick-already-used" and
  // cannot smooth twice.
  g.fed_tick = mod_tick;

  double dt = 1.0 / 60.0;
  // The step is limited to 50 ms, so after a pause of 200 ms the values move by about 59 percent
  // of the gap instead of jumping to the target.
  if (g.last_feed_ms > 0 && now > g.last_feed_ms) dt = std::clamp((now - g.last_feed_ms) / 1000.0, 1.0 / 240.0, 0.05);
  g.last_feed_ms = now;

  const MovementGroup& mv = c.movement;
  // The smoothed values build on their previous ones, so a single NaN let in here would stay in
  // them while the proxy moves.
  const auto finite_or_zero = [](double v) { return std::isfinite(v) ? v : 0.0; };
  const double vx = finite_or_zero(mv.remoteVelocity[0]), vy = finite_or_zero(mv.remoteVelocity[1]);
  const double vz = finite_or_zero(mv.remoteVelocity[2]);
  const double reported = finite_or_zero(mv.remoteSpeed);
  const double planar = std::hypot(vx, vy);
  g.spike = planar > kSpikePlanar && reported < kSpikeReportedBelow;
  // A positive reported speed wins over the length of the velocity, which is the fallback.
  double target = g.spike ? 0.0 : (reported > 0 ? reported : planar);
  target = std::clamp(target, 0.0, kMaxTargetSpeed);

  const double since_move = now - c.movement_intake.lastMotionMs;
  // A motion stamp of 0 or one ahead of now does not count as recent.
  const bool recent_move = c.movement_intake.lastMotionMs > 0 && since_move >= 0 && since_move <= kRecentMoveMs;
  bool moving = false;
  // A valid sample that reports a stop beats even a high target, unless motion was seen within the
  // last 260 ms. Recent motion prolongs movement but cannot start it.
  if (mv.sampleValid != 0 && mv.reportsStop != 0 && !recent_move) {
    moving = false;
  } else if (target > kStartMoving) {
    moving = true;
  } else if (g.moving) {
    moving = target > kKeepMoving || recent_move;
  }

  // Exponential smoothing that does not depend on the frame rate: at 1/60 s alpha is about 0.26,
  // so a start from 0 towards 300 gives about 78 after one step.
  const double alpha = 1.0 - std::exp(-18.0 * dt);
  if (moving) {
    const double yaw = finite_or_zero(mv.yaw) * 3.14159265358979323846 / 180.0;
    g.speed += (target - g.speed) * alpha;
    // The direction comes from the yaw and not from the velocity, which fits the m_Direction of 0
    // written below.
    g.velocity_x += (target * std::cos(yaw) - g.velocity_x) * alpha;
    g.velocity_y += (target * std::sin(yaw) - g.velocity_y) * alpha;
    g.vertical += (std::clamp(vz, -kVerticalClamp, kVerticalClamp) - g.vertical) * alpha;
  } else {
    // A stop takes effect at once without fading, and the next start smooths up from zero.
    g.speed = g.velocity_x = g.velocity_y = g.vertical = 0;
  }
  c.movement.sanitizedAnimSpeed = g.speed;
  c.movement.sanitizedAnimVelocity = {g.velocity_x, g.velocity_y, g.vertical};
  if (moving != g.moving) g.moving_changed_ms = now;
  g.moving = moving;

  std::uint8_t gait = 0;
  if (moving) {
    // The word this step wrote itself is no news: reading it back as "Run"
    // would hold a runner in Run for good.
    const char* own = gait_word(g.gait);
    const RC::StringType& named = c.movement_intake.gait;
    const bool from_update = named != RC::StringType(own, own + std::char_traits<char>::length(own));
    // Sprint comes from a newly named word alone; the speed by itself gives Run at most.
    if (from_update && named == u"Sprint") {
      gait = 3;
    } else if (from_update && named == u"Run") {
      gait = 2;
    } else {
      const bool running_before = g.gait >= 2;
      gait = g.speed > (running_before ? kRunStays : kRunFromWalk) ? 2 : 1;
    }
  }
  if (gait != g.gait) {
    // Starting and stopping change the gait at once and restart the hold. A switch between moving
    // gaits waits until 850 ms after that stamp, and does not renew it, so later switches apply
    // immediately.
    if (gait == 0 || g.gait == 0) {
      g.gait = gait;
      g.moving_changed_ms = now;
    } else if (now - g.moving_changed_ms > kGaitHoldMs) {
      g.gait = gait;
    }
  }
  const char* gait_text = gait_word(g.gait);
  // Writes back the held gait, not the wanted one; the next update compares against this word to
  // tell whether a new one arrived.
  c.movement_intake.gait = RC::StringType(gait_text, gait_text + std::char_traits<char>::length(gait_text));

  double graph_speed = 0, graph_x = 0, graph_y = 0;
  if (moving) {
    // The graph gets a speed inside its gait's band: a runner smoothed to 78 so far shows 360, and
    // a walker at 300 shows 245.
    graph_speed = g.gait >= 2 ? std::clamp(g.speed, 360.0, 560.0) : std::clamp(g.speed, 135.0, 245.0);
    const double length = std::hypot(g.velocity_x, g.velocity_y);
    // Too short a vector gives no usable direction, so the graph velocity stays zero even though
    // the graph speed is already set.
    if (length > 1.0) {
      graph_x = g.velocity_x / length * graph_speed;
      graph_y = g.velocity_y / length * graph_speed;
    }
  }

  RC::Unreal::UObject* i = anim_instance;
  bool wrote = false;
  // True once one write succeeds, so it does not show that all of them did. The write runs before
  // this call, so none is skipped.
  const auto note = [&](bool ok) { wrote = wrote || ok; };
  note(write_real_property(i, u"m_Speed", graph_speed));
  note(write_real_property(i, u"__CustomProperty_CharacterSpeed_5CF0FE174B00C1B6319769B5FEF8A6D1", graph_speed));
  note(write_vector_property(i, u"m_CharacterVelocity", RC::Unreal::FVector(graph_x, graph_y, 0)));
  // Holds the graph velocity of the previous feed, which is why previous_x and previous_y are
  // replaced after this write.
  note(write_vector_property(i, u"m_PreviousVelocity", RC::Unreal::FVector(g.previous_x, g.previous_y, 0)));
  for (const char16_t* name : {u"m_bHasMovementInput", u"__CustomProperty_m_bHasMovementInput_8B07E3B343BBED0C51B10BBFF4AD2287",
                               u"m_HasControllerInput", u"bShouldMove",
                               u"__CustomProperty_ShouldMove_5CF0FE174B00C1B6319769B5FEF8A6D1"}) {
    note(write_bool_property(i, name, moving));
  }
  note(write_bool_property(i, u"bStopped", !moving));
  for (const char16_t* name : {u"bStopping", u"bBlockedState", u"bLockedMovement"}) note(write_bool_property(i, name, false));
  note(write_real_property(i, u"m_Direction", 0.0));
  // Judged by the raw vertical speed, not the smoothed one, which is clamped to this limit and
  // could not exceed it.
  const std::uint8_t movement_state = std::fabs(vz) > kVerticalClamp ? 3 : 1;
  note(write_byte_property(i, u"m_MovementState", movement_state));
  note(write_bool_property(i, u"m_WalkSpeed", g.gait > 1));
  note(write_bool_property(i, u"m_DesiredWalkSpeed", g.gait > 1));
  g.previous_x = graph_x;
  g.previous_y = graph_y;

  // Speed counts in steps of 50 for the change test, so 245 and 360 differ (4 and 7) while small
  // drifts write no line.
  const auto speed_step = static_cast<std::int64_t>(graph_speed / 50.0);
  if (moving != g.traced_moving || speed_step != g.traced_speed_step || wrote != g.traced_written) {
    g.traced_moving = moving;
    g.traced_speed_step = speed_step;
    g.traced_written = wrote;
    append_remote_visual_trace(VisualTraceLine(tick_ms, "anim-write")
                                   .num("player=", c.identity.playerId)
                                   .flag("shouldMove=", moving)
                                   .flag("wrote=", wrote)
                                   .real("graphSpeed=", graph_speed)
                                   .real("graphVelX=", graph_x)
                                   .real("graphVelY=", graph_y)
                                   .real("animVelX=", g.velocity_x)
                                   .real("animVelY=", g.velocity_y)
                                   .real("animSpeed=", g.speed)
                                   .real("heldSpeed=", c.movement_intake.heldSpeed)
                                   .word("gait=", gait_text)
                                   .num("direction=", 0)
                                   .num("movementState=", movement_state)
                                   .flag("walkSpeed=", g.gait > 1)
                                   .str());
  }
  g.audit_text = core.options.anim_audit ? STR("{\"fastPath\":true,\"mutatingAudit\":\"disabled-for-stability\"}")
                                         : STR("{\"fastPath\":true,\"audit\":\"off\"}");
}

}  // namespace Brask
