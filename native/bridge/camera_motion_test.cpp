/*
 * Drives the camera easing, interpolation, aiming, orbit and path code with hand-picked clock
 * values and checks the poses that come out. Time is a plain millisecond argument, so no test
 * waits, and each tick is judged against the motion's own start time. Motion tests build a
 * CameraMotion, by hand or through a make_camera_ function, then pass it to advance_camera_motion
 * with a writer that usually belongs to a Recorder. The motion carries its progress from one call
 * to the next, so the order of the calls within a test matters. The target tests stop earlier, at
 * the pose or error text worked out from a command.
 */
#include "native/bridge/camera_motion.h"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

namespace Brask {
namespace {

using Camera::Easing;
using Camera::Operation;
using Camera::PathPoint;
using Camera::Pose;

// Angles and field of view keep the Pose defaults, so comparing whole poses also catches a motion
// that disturbs a value it should leave alone.
Pose at(double x, double y, double z) {
  Pose p;
  p.x = x;
  p.y = y;
  p.z = z;
  return p;
}

// Records every pose the motion shows, as the rig actor would.
struct Recorder {
  std::vector<Pose> poses;
  // Read at the moment of each write, so a test can switch failure on or off between ticks. A
  // failed write records nothing.
  bool fail = false;
  // The returned writer holds a pointer to this Recorder, which therefore has to outlive it and
  // stay where it is.
  CameraPoseWriter writer() {
    return [this](const Pose& pose) {
      if (fail) return false;
      poses.push_back(pose);
      return true;
    };
  }
};

// Progress at 500 ms is 0.5. The expected 0.25 for In is 0.5 squared and the 0.75 for Out is its
// mirror, 1 - 0.25, while Linear and Smooth both pass through the middle.
TEST(CameraEase, HalfwayOfEachEasingMatchesItsCurve) {
  struct Case {
    Easing easing;
    double at_half;
  };
  const Case cases[] = {{Easing::Linear, 0.5}, {Easing::Smooth, 0.5}, {Easing::In, 0.25}, {Easing::Out, 0.75}};
  for (const Case& c : cases) {
    // A 1000 ms move sampled at 500 ms.
    EXPECT_DOUBLE_EQ(camera_ease(camera_motion_progress(0, 1000, 500), c.easing), c.at_half);
    // Progress outside 0 to 1 is clamped to the nearer end, and NaN counts as the start, so a bad
    // clock value cannot put NaN into a pose.
    EXPECT_EQ(camera_ease(-3.0, c.easing), 0.0);
    EXPECT_EQ(camera_ease(7.0, c.easing), 1.0);
    EXPECT_EQ(camera_ease(std::nan(""), c.easing), 0.0);
  }
}

// Going from 170 to -170 by plain subtraction would turn -340 degrees and pass through 0. The
// short way is +20, so half of it lands on 180. In the same way 350 to 10 is +20, and its middle,
// 360, comes back reduced to 0.
TEST(CameraInterpolate, YawTakesTheShortWayThrough180) {
  Pose a;
  a.yaw = 170;
  Pose b;
  b.yaw = -170;
  EXPECT_EQ(interpolate_camera_pose(a, b, 0.5).yaw, 180.0);
  EXPECT_EQ(camera_lerp_angle(350, 10, 0.5), 0.0);
  // 720 and 0 are the same heading, so there is nothing to turn, but the result must still be
  // reduced.
  EXPECT_EQ(camera_lerp_angle(720, 0, 1.0), 0.0);
}

TEST(CameraInterpolate, EndsExactlyAndNeverOvershoots) {
  // The plain a + e(b - a) misses b by an ulp here; the monotonic form must not.
  EXPECT_EQ(camera_lerp(0.1, 0.7, 1.0), 0.7);
  EXPECT_EQ(camera_lerp(-3.0, 5.0, 1.0), 5.0);
  EXPECT_EQ(camera_lerp(-3.0, 5.0, 0.0), -3.0);
  // A span of 1e-12 around 1.0 covers few representable doubles, so a rounding slip past the end
  // would show. The falling case checks the same rule from the other side.
  for (double e = 0.0; e <= 1.0; e += 0.001) {
    EXPECT_LE(camera_lerp(1.0, 1.0 + 1e-12, e), 1.0 + 1e-12);
    EXPECT_GE(camera_lerp(2.0, 1.0, e), 1.0);
  }
  Pose a = at(1, 2, 3);
  Pose b = at(4, 5, 6);
  // The field of view is changed too, so the whole-pose comparison below proves that it also ends
  // exactly.
  b.fov = 30;
  Pose end = interpolate_camera_pose(a, b, 5.0);  // clamped to the end
  EXPECT_EQ(end, b);
}

// The first target is 0.00005 from the camera, too close to give a direction, so the call returns
// false and must leave yaw and roll as they were. A successful aim sets roll to 0.
TEST(CameraAim, FailsAtTheCameraAndKeepsYawStraightUp) {
  Pose p = at(1, 1, 1);
  p.yaw = 33;
  p.roll = 9;
  EXPECT_FALSE(aim_camera_at(p, {1.00005, 1, 1}));
  EXPECT_EQ(p.yaw, 33);
  EXPECT_EQ(p.roll, 9);
  EXPECT_TRUE(aim_camera_at(p, {1, 1, 5}));
  EXPECT_DOUBLE_EQ(p.pitch, 90.0);
  EXPECT_EQ(p.yaw, 33);  // straight up has no heading
  EXPECT_EQ(p.roll, 0);
  EXPECT_FALSE(aim_camera_at(p, {std::nan(""), 0, 0}));
}

// The start is 5 out along x and 2 up from a focus at the origin, so looking back means yaw 180
// and a pitch of -atan(2/5), about -21.8 degrees.
TEST(CameraOrbit, FirstPoseLooksBackAtTheFocusAndLastIsAQuarterOn) {
  CameraOrbit orbit;
  orbit.radius = 5;
  orbit.height = 2;
  orbit.sweep_angle = 90;
  orbit.fov = 70;
  auto first = camera_orbit_pose(orbit, 0.0);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->x, 5.0);
  EXPECT_EQ(first->y, 0.0);
  EXPECT_EQ(first->z, 2.0);
  EXPECT_EQ(first->yaw, 180.0);
  EXPECT_EQ(first->pitch, -21.80140948635181);
  EXPECT_EQ(first->fov, 70.0);
  auto last = camera_orbit_pose(orbit, 1.0);
  ASSERT_TRUE(last);
  // The cosine of a quarter turn in doubles is tiny but not zero, and so is x. Both bounds
  // together pin that the raw result is kept and not snapped to 0.
  EXPECT_LT(std::fabs(last->x), 1e-15);
  EXPECT_GT(std::fabs(last->x), 0.0);
  EXPECT_EQ(last->y, 5.0);
}

// The same motion is reused after it completed. That works because the orbit angle comes from the
// time since start_ms: 2250 is 1250 ms in, which wraps to 250 of 1000, a quarter of 360 degrees.
TEST(CameraOrbit, CompletesAfterItsDurationUnlessLooping) {
  CameraMotion motion;
  motion.kind = CameraMotionKind::orbit;
  motion.easing = Easing::Linear;
  motion.start_ms = 1000;
  motion.duration_ms = 1000;
  motion.orbit.radius = 5;
  motion.orbit.sweep_angle = 360;
  Recorder rec;
  EXPECT_EQ(advance_camera_motion(motion, 1500, rec.writer()), CameraMotionStep::running);
  EXPECT_EQ(advance_camera_motion(motion, 2000, rec.writer()), CameraMotionStep::completed);
  motion.loop = true;
  EXPECT_EQ(advance_camera_motion(motion, 2250, rec.writer()), CameraMotionStep::running);
  // A looping orbit wraps: at 2250 ms it is a quarter round again.
  EXPECT_NEAR(rec.poses.back().y, 5.0, 1e-12);
  rec.fail = true;
  EXPECT_EQ(advance_camera_motion(motion, 2300, rec.writer()), CameraMotionStep::failed);
}

// With no duration there is nothing to divide the elapsed time by, so the first tick has to count
// as the end. One pose is written, not a start and an end.
TEST(CameraMove, DurationZeroLandsOnTheTargetAtOnce) {
  CameraMotion motion;
  motion.kind = CameraMotionKind::move;
  motion.to = at(3, 4, 5);
  motion.start_ms = 100;
  Recorder rec;
  EXPECT_EQ(advance_camera_motion(motion, 100, rec.writer()), CameraMotionStep::completed);
  ASSERT_EQ(rec.poses.size(), 1u);
  EXPECT_EQ(rec.poses[0], motion.to);
}

// In turns half the time into a quarter of the way, so x is 0.25 * 10 = 2.5. At 999 ms the move
// still runs, and it completes when the elapsed time equals the duration.
TEST(CameraMove, HalfwayIsTheEasedShareOfTheWay) {
  CameraMotion motion;
  motion.kind = CameraMotionKind::move;
  motion.easing = Easing::In;
  motion.from = at(0, 0, 0);
  motion.to = at(10, 0, 0);
  motion.start_ms = 0;
  motion.duration_ms = 1000;
  Recorder rec;
  EXPECT_EQ(advance_camera_motion(motion, 500, rec.writer()), CameraMotionStep::running);
  EXPECT_DOUBLE_EQ(rec.poses.back().x, 2.5);
  EXPECT_EQ(advance_camera_motion(motion, 999, rec.writer()), CameraMotionStep::running);
  EXPECT_EQ(advance_camera_motion(motion, 1000, rec.writer()), CameraMotionStep::completed);
  EXPECT_EQ(rec.poses.back(), motion.to);
}

// x = 2,000,000 lies beyond the world bound of 1,000,000. The pose is checked before the writer is
// called, so the tick fails with nothing recorded.
TEST(CameraMove, PoseFailingTheCheckIsNeverWritten) {
  CameraMotion motion;
  motion.kind = CameraMotionKind::move;
  motion.to = at(2'000'000, 0, 0);
  motion.duration_ms = 1000;
  Recorder rec;
  EXPECT_EQ(advance_camera_motion(motion, 1000, rec.writer()), CameraMotionStep::failed);
  EXPECT_TRUE(rec.poses.empty());
}

// A motion left at its default kind has nothing to show, and it reports running, not completed or
// failed.
TEST(CameraMotionNone, AdvancesWithoutWriting) {
  CameraMotion motion;
  Recorder rec;
  EXPECT_EQ(advance_camera_motion(motion, 5, rec.writer()), CameraMotionStep::running);
  EXPECT_TRUE(rec.poses.empty());
}

// Each point takes 1000 ms to reach and is held for 500 ms. From a start at 0, point 1 is reached
// at 1000 and left at 1500, point 2 is reached at 2500, and the path ends at 3000.
CameraMotion two_point_path(bool loop) {
  CameraMotion motion;
  motion.kind = CameraMotionKind::path;
  motion.easing = Easing::Linear;
  motion.from = at(0, 0, 0);
  motion.points = {PathPoint{at(10, 0, 0), 1000, 500}, PathPoint{at(10, 10, 0), 1000, 500}};
  motion.segment_start_ms = 0;
  motion.loop = loop;
  return motion;
}

TEST(CameraPath, TwoPointsKeepTheirAbsoluteSchedule) {
  struct Step {
    std::uint64_t now;
    CameraMotionStep step;
    Pose shown;
  };
  const Step steps[] = {
      {500, CameraMotionStep::running, at(5, 0, 0)},
      {1000, CameraMotionStep::running, at(10, 0, 0)},   // reaches point 1
      {1499, CameraMotionStep::running, at(10, 0, 0)},   // holds
      {2000, CameraMotionStep::running, at(10, 5, 0)},   // hold ended at 1500, halfway to point 2
      {2500, CameraMotionStep::running, at(10, 10, 0)},  // reaches point 2
      {2999, CameraMotionStep::running, at(10, 10, 0)},
      {3000, CameraMotionStep::completed, at(10, 10, 0)},
  };
  CameraMotion motion = two_point_path(false);
  Recorder rec;
  for (const Step& s : steps) {
    EXPECT_EQ(advance_camera_motion(motion, s.now, rec.writer()), s.step) << s.now;
    // Stops the test before back() is called on an empty vector, which would be undefined.
    ASSERT_FALSE(rec.poses.empty());
    EXPECT_EQ(rec.poses.back(), s.shown) << s.now;
  }
  // Holding writes nothing new: 500, 1000, 2000, 2500 only.
  EXPECT_EQ(rec.poses.size(), 4u);
}

TEST(CameraPath, LateTickCatchesUpFromTheArrivalNotTheTick) {
  // One tick at 2000 ms must show the same pose as the tick-by-tick run.
  CameraMotion motion = two_point_path(false);
  Recorder rec;
  EXPECT_EQ(advance_camera_motion(motion, 2000, rec.writer()), CameraMotionStep::running);
  // Arrival at point 1 is written even though the tick is long past it. Its hold ended at 1500, so
  // 500 of the next 1000 ms are used and the second pose is halfway.
  ASSERT_EQ(rec.poses.size(), 2u);
  EXPECT_EQ(rec.poses[0], at(10, 0, 0));
  EXPECT_EQ(rec.poses[1], at(10, 5, 0));
}

// The hold at point 2 ends at 3000, where the index wraps to 0 and travel starts from (10, 10, 0).
// At 3500 the camera is halfway back to (10, 0, 0).
TEST(CameraPath, LoopTravelsFromTheLastPointBackToTheFirst) {
  CameraMotion motion = two_point_path(true);
  Recorder rec;
  EXPECT_EQ(advance_camera_motion(motion, 3000, rec.writer()), CameraMotionStep::running);
  EXPECT_EQ(advance_camera_motion(motion, 3500, rec.writer()), CameraMotionStep::running);
  EXPECT_EQ(rec.poses.back(), at(10, 5, 0));
  // The index names the point being travelled to, not the one last reached.
  EXPECT_EQ(motion.point_index, 0u);
}

// At 10 ms a point, an hour would be 360,000 arrivals in one tick. The cap stops after 128 of
// them, one pose written for each, and drops the rest of the lag by moving the segment start to
// the tick. The index is then 128 % 3 = 2.
TEST(CameraPath, HourOfLagAdvancesAtMost128PointsThenRestartsAtTheTick) {
  CameraMotion motion;
  motion.kind = CameraMotionKind::path;
  motion.loop = true;
  motion.points = {PathPoint{at(1, 0, 0), 10, 0}, PathPoint{at(2, 0, 0), 10, 0}, PathPoint{at(3, 0, 0), 10, 0}};
  Recorder rec;
  const std::uint64_t hour = 3'600'000;
  EXPECT_EQ(advance_camera_motion(motion, hour, rec.writer()), CameraMotionStep::running);
  EXPECT_EQ(rec.poses.size(), std::size_t(kMaxPathAdvancesPerTick));
  EXPECT_EQ(motion.segment_start_ms, hour);
  EXPECT_EQ(motion.point_index, 128u % 3u);
  EXPECT_FALSE(motion.holding);
  EXPECT_EQ(motion.from, rec.poses.back());
  // The next tick travels on from the restart instead of catching up again.
  EXPECT_EQ(advance_camera_motion(motion, hour + 5, rec.writer()), CameraMotionStep::running);
  // Five of the 10 ms are used, so this tick writes a single pose on the way and reaches no point.
  EXPECT_EQ(rec.poses.size(), std::size_t(kMaxPathAdvancesPerTick) + 1);
}

TEST(CameraPath, IndexPastTheEndOrAFailedWriteFails) {
  CameraMotion motion = two_point_path(false);
  Recorder rec;
  rec.fail = true;
  EXPECT_EQ(advance_camera_motion(motion, 10, rec.writer()), CameraMotionStep::failed);
  // Two points make 0 and 1 the valid indexes. The writer is set to work again below, so this
  // failure can come from the index alone.
  motion.point_index = 2;
  rec.fail = false;
  EXPECT_EQ(advance_camera_motion(motion, 10, rec.writer()), CameraMotionStep::failed);
  motion.kind = CameraMotionKind::move;
  // An empty std::function throws when called. The result must be failed, with no exception
  // reaching the caller.
  EXPECT_EQ(advance_camera_motion(motion, 10, CameraPoseWriter{}), CameraMotionStep::failed);
}

// The exception has to be caught inside advance_camera_motion; one that escaped would fail this
// test.
TEST(CameraPath, ThrowingWriterCountsAsAFailedWrite) {
  CameraMotion motion = two_point_path(false);
  CameraPoseWriter throws = [](const Pose&) -> bool { throw std::runtime_error("engine"); };
  EXPECT_EQ(advance_camera_motion(motion, 10, throws), CameraMotionStep::failed);
}

// Fills in every pose value whatever the operation, so a test can see which of them that operation
// takes. Pitch 370 and yaw -190 are out of the reduced range on purpose and should come back as 10
// and 170.
Camera::Command command_of(Operation op) {
  Camera::Command c;
  c.operation = op;
  c.pose = at(7, 8, 9);
  c.pose.pitch = 370;
  c.pose.yaw = -190;
  c.pose.roll = 5;
  c.pose.fov = 40;
  return c;
}

TEST(CameraTarget, EachOperationChangesOnlyItsValues) {
  Pose base = at(1, 2, 3);
  base.yaw = 540;  // reduced on every target; the IEEE tie goes to the even quotient, -180
  struct Case {
    Operation op;
    Pose expected;
  };
  Pose position = at(7, 8, 9);
  position.yaw = -180;
  Pose rotation = at(1, 2, 3);
  rotation.pitch = 10;
  rotation.yaw = 170;
  rotation.roll = 5;
  Pose fov = at(1, 2, 3);
  fov.yaw = -180;
  fov.fov = 40;
  Pose pose = at(7, 8, 9);
  pose.pitch = 10;
  pose.yaw = 170;
  pose.roll = 5;
  pose.fov = 40;
  Pose unchanged = at(1, 2, 3);
  unchanged.yaw = -180;
  // Move is expected to give the same target as Pose. Orbit takes nothing from the command's pose,
  // yet the base yaw is still reduced.
  const Case cases[] = {{Operation::Position, position}, {Operation::Rotation, rotation}, {Operation::Fov, fov},
                        {Operation::Pose, pose},         {Operation::Move, pose},         {Operation::Orbit, unchanged}};
  for (const Case& c : cases) {
    CameraTarget t = camera_target_pose(command_of(c.op), base);
    EXPECT_TRUE(t.error.empty()) << t.error;
    EXPECT_EQ(t.pose, c.expected) << int(c.op);
  }
}

TEST(CameraTarget, RefusalsNameTheirFault) {
  Pose base = at(1, 2, 3);
  struct Case {
    Camera::Command command;
    std::string_view error;
  };
  Camera::Command look = command_of(Operation::LookAt);
  // The focus is the base position itself, so there is no direction to look in.
  look.focus = {1, 2, 3};
  Camera::Command path = command_of(Operation::Path);
  // The first point is valid; the second, with z at 2,000,000, is enough to refuse the whole path.
  path.points = {PathPoint{at(0, 0, 0), 10, 0}, PathPoint{at(0, 0, 2e6), 10, 0}};
  Camera::Command orbit = command_of(Operation::Orbit);
  // The focus is inside the world, but a radius of 5 reaches x = 1,000,004, past the bound of
  // 1,000,000.
  orbit.focus = {999'999, 0, 0};
  orbit.radius = 5;
  Camera::Command far = command_of(Operation::Position);
  far.pose.x = 1e7;
  const Case cases[] = {{look, "camera-look-at-degenerate"},
                        {path, "camera-pose-invalid"},
                        {orbit, "camera-orbit-out-of-world-bounds"},
                        {command_of(Operation::Stop), "camera-operation-unsupported"},
                        {command_of(Operation::Query), "camera-operation-unsupported"},
                        {far, "camera-pose-invalid"}};
  for (const Case& c : cases) EXPECT_EQ(camera_target_pose(c.command, base).error, c.error);
  Camera::Command aim = command_of(Operation::LookAt);
  // Ten units along y from the base at the same height, hence yaw 90 and pitch 0.
  aim.focus = {1, 12, 3};
  CameraTarget t = camera_target_pose(aim, base);
  EXPECT_TRUE(t.error.empty());
  EXPECT_DOUBLE_EQ(t.pose.yaw, 90.0);
  EXPECT_EQ(t.pose.pitch, 0.0);
}

// The current pose gives the orbit its field of view, 55, and nothing else: the position (9, 9, 9)
// is ignored and the first tick, at elapsed time 0, shows the start angle.
TEST(CameraMotionStart, OrbitBeginsAtItsStartAngleKeepingTheFieldOfView) {
  Camera::Command c;
  c.operation = Operation::Orbit;
  c.easing = Easing::Linear;
  c.duration_ms = 1000;
  c.radius = 5;
  c.height = 2;
  c.start_angle = 0;
  c.sweep_angle = 90;
  Pose current = at(9, 9, 9);
  current.fov = 55;
  CameraRequest req{CameraRequestKind::client, "res", 2, 8};
  CameraMotion motion = make_camera_orbit(req, c, current, 4000);
  EXPECT_EQ(motion.request, req);
  Recorder rec;
  EXPECT_EQ(advance_camera_motion(motion, 4000, rec.writer()), CameraMotionStep::running);
  ASSERT_EQ(rec.poses.size(), 1u);
  Pose first = at(5, 0, 2);
  first.yaw = 180;
  first.pitch = -21.80140948635181;
  first.fov = 55;
  EXPECT_EQ(rec.poses[0], first);
  EXPECT_EQ(advance_camera_motion(motion, 5000, rec.writer()), CameraMotionStep::completed);
  EXPECT_NEAR(rec.poses.back().y, 5.0, 1e-12);
}

// The path runs by its points' own times: started at 7000 with 1000 ms to travel, it is halfway at
// 7500. The last point has no hold, so arriving at 8000 also completes it.
TEST(CameraMotionStart, PathStartsFromTheCurrentPoseAtNowAndMoveKeepsItsEnds) {
  Camera::Command c;
  c.operation = Operation::Path;
  c.easing = Easing::Linear;
  c.duration_ms = 99'999;  // not used by a path
  c.points = {PathPoint{at(10, 0, 0), 1000, 0}};
  CameraRequest req{CameraRequestKind::server, "srv", 0, 3};
  CameraMotion path = make_camera_path(req, c, at(0, 0, 0), 7000);
  Recorder rec;
  EXPECT_EQ(advance_camera_motion(path, 7500, rec.writer()), CameraMotionStep::running);
  EXPECT_EQ(rec.poses.back(), at(5, 0, 0));
  EXPECT_EQ(advance_camera_motion(path, 8000, rec.writer()), CameraMotionStep::completed);

  c.operation = Operation::Move;
  c.duration_ms = 0;
  CameraMotion move = make_camera_move(req, c, at(1, 1, 1), at(2, 2, 2), 50);
  EXPECT_EQ(advance_camera_motion(move, 50, rec.writer()), CameraMotionStep::completed);
  EXPECT_EQ(rec.poses.back(), at(2, 2, 2));
}

}  // namespace
}  // namespace Brask
