// The pure locomotion rules: row choice per movement mode and flags, the
// ladder's sides and transitions, speed easing, feed values and the bow state.
#include "native/avatars/locomotion_selection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "native/net/movement_snapshot.h"

namespace Brask {
namespace {

// Every field but the movement mode keeps its default, so a case built on this spells out only the
// inputs that matter to it.
LocomotionInputs mode(std::uint8_t m) {
  LocomotionInputs in;
  in.movement_mode = m;
  return in;
}

// Covers a single choice with no history: each case names the row expected from one call. Cases
// that differ in one input, such as the same drawn bow moving and standing, pin down which input
// decides.
TEST(LocomotionRows, EachModeAndFlagPicksItsRow) {
  struct Case {
    const char* what;
    LocomotionInputs in;
    bool moving;
    double speed;
    int row;
  };
  // Takes the inputs by value and hands back the edited copy, so a case can be built inside one
  // initializer without changing any other case.
  auto with = [](LocomotionInputs in, auto edit) {
    edit(in);
    return in;
  };
  // The wall climb has a dead band whose edges belong to the still row: 15 and -15 both give row
  // 12, while 15.5 gives 13 and -20 gives 14. The bow rows need weapon kind 7, movement and more
  // than a crawl: state 8 gives row 16 at speed 200 but falls back to row 0 at speed 7 or when
  // standing. States 3 and 4 share row 15, states 8 and 15 share row 16.
  const Case cases[] = {
      {"walking", mode(1), true, 300, 0},
      {"swimming", mode(2), true, 300, 2},
      {"swimming (mode 12)", mode(12), false, 0, 2},
      {"falling", mode(3), false, 0, 1},
      {"flying", mode(4), false, 0, 1},
      {"jump stance on the ground", with(mode(1), [](auto& i) { i.stance = 5; }), false, 0, 1},
      {"wall climb still", mode(11), false, 0, 12},
      {"wall climb up input", with(mode(11), [](auto& i) { i.flags = 0x04; }), false, 0, 13},
      {"wall climb sinking", with(mode(11), [](auto& i) { i.vertical_speed = -20; }), false, 0, 14},
      {"wall climb rising at 15", with(mode(11), [](auto& i) { i.vertical_speed = 15; }), false, 0, 12},
      {"wall climb rising above 15", with(mode(11), [](auto& i) { i.vertical_speed = 15.5; }), false, 0, 13},
      {"wall climb sinking at -15", with(mode(11), [](auto& i) { i.vertical_speed = -15; }), false, 0, 12},
      {"vault", with(mode(5), [](auto& i) { i.traversal_kind = 4; }), false, 0, 11},
      {"reach", with(mode(6), [](auto& i) { i.traversal_kind = 13; }), false, 0, 10},
      {"reach by stance", with(mode(5), [](auto& i) { i.stance = 2; }), false, 0, 10},
      {"step up", with(mode(5), [](auto& i) { i.traversal_kind = 3; }), false, 0, 9},
      {"bow aiming while moving",
       with(mode(1), [](auto& i) { i.bow_weapon_kind = 7, i.bow_archery_state = 4, i.ranged_ready = true; }), true, 200,
       15},
      {"bow drawn while moving",
       with(mode(1), [](auto& i) { i.bow_weapon_kind = 7, i.bow_archery_state = 8, i.ranged_ready = true; }), true, 200,
       16},
      {"bow drawn standing",
       with(mode(1), [](auto& i) { i.bow_weapon_kind = 7, i.bow_archery_state = 8, i.ranged_ready = true; }), false, 0,
       0},
      {"bow drawn at walking pace 7",
       with(mode(1), [](auto& i) { i.bow_weapon_kind = 7, i.bow_archery_state = 8, i.ranged_ready = true; }), true, 7.0,
       0},
      {"crossbow drawn while moving",
       with(mode(1), [](auto& i) { i.bow_weapon_kind = 8, i.bow_archery_state = 8, i.ranged_ready = true; }), true, 200,
       0},
      {"bow raised (state 3) while moving",
       with(mode(1), [](auto& i) { i.bow_weapon_kind = 7, i.bow_archery_state = 3, i.ranged_ready = true; }), true, 200,
       15},
      {"bow held drawn (state 15) while moving",
       with(mode(1), [](auto& i) { i.bow_weapon_kind = 7, i.bow_archery_state = 15, i.ranged_ready = true; }), true, 200,
       16},
  };
  for (const Case& c : cases) {
    // A fresh ladder state and an empty binding for each case, because the selection writes into
    // the ladder state and one case would otherwise leak into the next.
    LadderState ladder;
    EXPECT_EQ(select_locomotion_row(c.in, c.moving, c.speed, {}, ladder, 1000, 1000), c.row) << c.what;
  }
}

// Walks the ladder as the pass does: the bound row follows the wanted row.
struct LadderWalk {
  LadderState ladder;
  LocomotionBindingView binding;
  // Feeds the chosen row back as the binding for the next call, which is how the selection learns
  // that a transition is playing.
  int step(const LocomotionInputs& in, std::uint64_t now) {
    const int row = select_locomotion_row(in, false, 0, binding, ladder, now, static_cast<double>(now));
    // The binding and the start time change only when the row does. Stamping the start on each
    // step would keep moving it forward, and a transition would never reach its length.
    if (row != binding.wanted_row) {
      binding = {true, row, row};
      // On the ladder, rows 3 and 4 are the still poses and 5 to 8 the side changes, so only a row
      // from 5 up starts the transition clock.
      if (row >= 5) ladder.transition_start_ms = static_cast<double>(now);
    }
    return row;
  }
};

// Follows one side change from start to finish: row 6 is bound at 1100, holds until its time is
// up, and then the same call flips the side and picks the next row from the new one.
TEST(LocomotionRows, AClimbUpFromTheRightPlaysRightToLeftAndEndsOnTheLeft) {
  LadderWalk walk;
  LocomotionInputs in = mode(9);
  EXPECT_EQ(walk.step(in, 1000), 4);  // entered standing: right side
  in.flags = 0x04;
  EXPECT_EQ(walk.step(in, 1100), 6);
  // With no vertical speed the length is about 648.148 ms, which the casts below cut to 648. The
  // two probes therefore fall 647 and 649 ms after the start, one on each side of the end.
  const double length = ladder_transition_ms(0);
  EXPECT_EQ(walk.step(in, 1100 + static_cast<std::uint64_t>(length) - 1), 6);  // unfinished stays
  EXPECT_EQ(walk.step(in, 1100 + static_cast<std::uint64_t>(length) + 1), 5);  // now on the left, still climbing
  EXPECT_EQ(walk.ladder.on_right, 0);
  EXPECT_EQ(walk.ladder.transitions_completed, 1u);
}

// Runs both climb directions from both sides, since the row depends on the pair: up uses 5 and 6,
// down uses 7 and 8. With the flag still held, the finished row hands over to its mirror, for
// example 8 to 7 going down from the right.
TEST(LocomotionRows, EveryClimbTransitionEndsOnTheOtherSide) {
  struct Case {
    const char* what;
    std::uint8_t on_right;
    std::uint16_t flags;
    int transition_row, next_row;
  };
  const Case cases[] = {
      {"up from the right", 1, 0x04, 6, 5},
      {"up from the left", 0, 0x04, 5, 6},
      {"down from the right", 1, 0x08, 8, 7},
      {"down from the left", 0, 0x08, 7, 8},
  };
  for (const Case& c : cases) {
    LadderWalk walk;
    // Marks the side as already chosen. Without this the first step would count as entering the
    // ladder and pick the side itself, and the cases that start on the left would not start there.
    walk.ladder.side_known = 1;
    walk.ladder.on_right = c.on_right;
    LocomotionInputs in = mode(9);
    in.flags = c.flags;
    EXPECT_EQ(walk.step(in, 1000), c.transition_row) << c.what;
    const auto length = static_cast<std::uint64_t>(ladder_transition_ms(0));
    EXPECT_EQ(walk.step(in, 1000 + length - 1), c.transition_row) << c.what;
    EXPECT_EQ(walk.step(in, 1000 + length + 1), c.next_row) << c.what;
    // The side flips once and the count rises by one, although the step that finishes the
    // transition also binds the following one.
    EXPECT_EQ(walk.ladder.on_right, c.on_right == 0 ? 1 : 0) << c.what;
    EXPECT_EQ(walk.ladder.transitions_completed, 1u) << c.what;
  }
}

// The first ladder pass chooses the side afresh and forgets any transition
// start: a transition row still bound from before is not taken as done.
TEST(LocomotionRows, TheFirstLadderPassDoesNotFinishATransitionBoundBefore) {
  LadderState ladder;
  // By the time of the call at 5000 this start lies 1000 ms back, longer than the 648 ms a
  // transition takes. If the stale start were believed, the call would flip the side, count a
  // completion and return row 5 instead of 6.
  ladder.transition_start_ms = 4000;
  const LocomotionBindingView binding{true, 6, 6};
  LocomotionInputs in = mode(9);
  in.flags = 0x04;
  EXPECT_EQ(select_locomotion_row(in, false, 0, binding, ladder, 5000, 5000.0), 6);
  EXPECT_EQ(ladder.side_known, 1);
  EXPECT_EQ(ladder.transition_start_ms, 0.0);
  EXPECT_EQ(ladder.transitions_completed, 0u);
}

// The side change lasts 0.4667 s at the ladder's climb speed, longer below it
// and shorter above, within 0.72..1.6 of that rate.
TEST(LocomotionRows, ALadderTransitionLastsByTheClimbSpeed) {
  // The base length of 466.667 ms is divided by the clamped rate: 466.667 / 0.72 is 648.148, /
  // 1.25 is 373.333 and / 1.6 is 291.667. Climbing down counts by its magnitude, and a speed that
  // is not a number is treated like standing still.
  const struct {
    double vertical_speed, ms;
  } cases[] = {{0, 648.148}, {-kLadderClimbSpeed, 466.667}, {kLadderClimbSpeed * 1.25, 373.333},
               {500, 291.667}, {std::nan(""), 648.148}};
  for (const auto& c : cases) EXPECT_NEAR(ladder_transition_ms(c.vertical_speed), c.ms, 1e-3) << c.vertical_speed;
}

TEST(LocomotionRows, ALadderDirectionIsHeldFor100MsOfPause) {
  LocomotionInputs in = mode(9);
  LadderState ladder;
  ladder.side_known = 1;
  ladder.on_right = 0;
  in.flags = 0x08;
  EXPECT_EQ(select_locomotion_row(in, false, 0, {}, ladder, 1000, 1000), 7);
  in.flags = 0;
  // Both probes start from a copy of the state left at 1000, because the call changes the state it
  // is given; probing 1100 after 1050 on one state would test a different history.
  LadderState paused = ladder;
  EXPECT_EQ(select_locomotion_row(in, false, 0, {}, paused, 1050, 1050), 7);
  EXPECT_EQ(paused.direction, -1);
  LadderState later = ladder;
  // The hold ends at exactly 100 ms: 50 ms after the last input the direction is still -1 and row
  // 7 stays, at 100 ms it drops to 0 and the left side's still row 3 returns.
  EXPECT_EQ(select_locomotion_row(in, false, 0, {}, later, 1100, 1100), 3);
  EXPECT_EQ(later.direction, 0);
}

TEST(LocomotionRows, LeavingTheLadderResetsItsSideButKeepsTheCount) {
  // Starts with values that differ from the reset ones, so each expectation below shows a real
  // change. The side goes back to the right, the one a new climb starts from, while the completion
  // count of 3 survives.
  LadderState ladder{1, 0, 1, 500, 900, 3};
  EXPECT_EQ(select_locomotion_row(mode(1), false, 0, {}, ladder, 1000, 1000), 0);
  EXPECT_EQ(ladder.side_known, 0);
  EXPECT_EQ(ladder.on_right, 1);
  EXPECT_EQ(ladder.direction, 0);
  EXPECT_EQ(ladder.transition_start_ms, 0);
  EXPECT_EQ(ladder.transitions_completed, 3u);
}

// The step closes a share of 1 - e^(-rate * dt) of the gap. At a sixtieth of a second, going from
// 0 toward 300 gives about 92.1, and braking from 300 leaves about 182.
TEST(LocomotionSpeed, EasesUpWith22DownWith30AndSnapsToZeroBelow3) {
  const double dt = 1.0 / 60.0;
  EXPECT_NEAR(ease_locomotion_speed(0, 300, true, dt), 300 * (1 - std::exp(-22 * dt)), 1e-9);
  EXPECT_NEAR(ease_locomotion_speed(300, 0, false, dt), 300 * std::exp(-30 * dt), 1e-9);
  EXPECT_EQ(ease_locomotion_speed(3.5, 0, false, dt), 0.0);   // 3.5 * e^-0.5 < 3
  EXPECT_GT(ease_locomotion_speed(3.5, 0, true, dt), 0.0);    // moving keeps small speeds
  // The target is capped at 850 before easing, so 2000 gives about 846.5 after a quarter second.
  EXPECT_NEAR(ease_locomotion_speed(0, 2000, true, 0.25), 850 * (1 - std::exp(-22 * 0.25)), 1e-9);
  EXPECT_EQ(ease_locomotion_speed(NAN, NAN, true, dt), 0.0);
}

// A speed already at its target stays there bit for bit, as the easing's
// arithmetic gives it: a negative zero comes out positive, and a step that is
// not a number still spoils the speed.
TEST(LocomotionSpeed, ASpeedAtItsTargetComesOutAsTheEasingGivesIt) {
  struct Row {
    double smoothed, speed;
    bool moving;
    double dt;
  };
  // With the speed at its target the gap is zero, so the step only matters when it spoils the
  // product: a step of -1e300 makes the exponential infinite and zero times infinity is not a
  // number, while an infinite step multiplies zero by one and leaves 120.
  const Row rows[] = {{300, 300, true, 1.0 / 60.0}, {850, 2000, true, 0.25}, {0, 0, false, 1.0 / 60.0},
                      {-0.0, 0, true, 1.0 / 60.0},  {0, 0, true, NAN},        {120, 120, true, -1e300},
                      {120, 120, true, INFINITY}};
  for (const Row& r : rows) {
    const double target = r.moving ? std::clamp(r.speed, 0.0, 850.0) : 0.0;
    double eased = r.smoothed + (target - r.smoothed) * (1.0 - std::exp(-(target > r.smoothed ? 22.0 : 30.0) * r.dt));
    if (!r.moving && eased < 3.0) eased = 0;
    const double got = ease_locomotion_speed(r.smoothed, r.speed, r.moving, r.dt);
    SCOPED_TRACE(testing::Message() << r.smoothed << " toward " << r.speed << " dt " << r.dt);
    // A value that is not a number never equals itself, so it needs its own check. The sign is
    // compared separately because negative and positive zero compare equal.
    if (std::isnan(eased)) {
      EXPECT_TRUE(std::isnan(got));
    } else {
      EXPECT_EQ(got, eased);
      EXPECT_EQ(std::signbit(got), std::signbit(eased));
    }
  }
}

// An earlier time of zero and a repeated time both give the default sixtieth rather than the lower
// bound. Otherwise the elapsed seconds are kept within 1/240 to 0.25: 1 ms is raised to 1/240,
// 1000 ms is cut to 0.25, and 100 ms passes as 0.1.
TEST(LocomotionSpeed, TheTimeStepIsClampedAndStartsAtASixtieth) {
  EXPECT_DOUBLE_EQ(locomotion_time_step(0, 5000), 1.0 / 60.0);
  EXPECT_DOUBLE_EQ(locomotion_time_step(5000, 5000), 1.0 / 60.0);
  EXPECT_DOUBLE_EQ(locomotion_time_step(5000, 5001), 1.0 / 240.0);
  EXPECT_DOUBLE_EQ(locomotion_time_step(5000, 6000), 0.25);
  EXPECT_DOUBLE_EQ(locomotion_time_step(5000, 5100), 0.1);
}

// The same inputs that stop row 0 at once do not stop row 1, and clearing the standing flag alone
// is enough to refuse row 0 too.
TEST(LocomotionSpeed, AnIdlerOnTheGroundStopsAtOnceOnlyWithBothStillFlags) {
  LocomotionInputs in = mode(1);
  in.velocity_measured = true;
  in.standing_still = true;
  EXPECT_TRUE(locomotion_idle_at_once(0, in));
  EXPECT_FALSE(locomotion_idle_at_once(1, in));
  in.standing_still = false;
  EXPECT_FALSE(locomotion_idle_at_once(0, in));
}

TEST(LocomotionFeed, ValuesPerRow) {
  struct Case {
    const char* what;
    int row;
    double s;
    bool moving, running;
    LocomotionInputs in;
    float x, y, rate;
    bool animating;
  };
  LocomotionInputs up = mode(9);
  up.vertical_speed = 200;
  LocomotionInputs swim_down = mode(2);
  swim_down.flags = 0x18;
  LocomotionInputs jump = mode(3);
  jump.velocity_x = 540;
  jump.velocity_y = -720;  // 900 across
  LocomotionInputs drift = mode(4);
  drift.velocity_x = -300;
  drift.velocity_y = 400;  // 500 across
  LocomotionInputs bow_still = mode(1);
  LocomotionInputs bow_strafe = mode(1);
  bow_strafe.right = 2.0;
  bow_strafe.forward = -0.5;
  // On the ground the rate follows the eased speed over 350: 400 gives about 1.143, while 600
  // would give 1.714 and is held at 1.35. In the air the larger of the eased and the measured
  // horizontal speed counts: 500 beats 100 and passes unchanged, 900 is cut to 656.25. The bow
  // clamps a sideways input of 2 to 1 and lets -0.5 through.
  const Case cases[] = {
      {"walk 60", 0, 60, true, false, mode(1), 0.5F, 120, 1.0F, true},
      {"run 400", 0, 400, true, false, mode(1), 1, 350, 400.0F / 350.0F, true},
      {"sprint 600 caps the rate", 0, 600, true, false, mode(1), 1, 350, 1.35F, true},
      {"jump uses the faster of both speeds, capped", 1, 100, false, false, jump, 656.25F, 50, 1, true},
      {"a fall drifting faster than its eased speed shows the drift", 1, 100, false, false, drift, 500, 50, 1, true},
      {"swim sinking with the swim flag", 2, 0, false, true, swim_down, 0.33333334F, 1, 1, true},
      {"swim still", 2, 0, false, false, mode(2), 0, 0, 1, false},
      {"ladder idle holds", 3, 0, false, false, mode(9), 0, 0, 1, false},
      {"ladder climb fast", 5, 0, false, false, up, 0, 0, 1.6F, true},
      {"wall climb slow", 13, 0, false, false, mode(11), 0, 0, 0.7F, true},
      {"bow without direction looks forward", 15, 700, true, false, bow_still, 0, 1, 1.25F, true},
      {"bow strafing clamps", 16, 100, true, false, bow_strafe, 1, -0.5F, 0.82F, true},
  };
  for (const Case& c : cases) {
    const LocomotionFeedValues v = locomotion_feed_values(c.row, c.s, c.moving, c.running, c.in);
    // The expected values are rounded floats, such as 400/350, so they are compared within a few
    // units in the last place rather than exactly.
    EXPECT_FLOAT_EQ(v.x, c.x) << c.what;
    EXPECT_FLOAT_EQ(v.y, c.y) << c.what;
    EXPECT_FLOAT_EQ(v.rate, c.rate) << c.what;
    EXPECT_EQ(v.animating, c.animating) << c.what;
  }
}

// Action ids wrap: a server state just past the wrap is newer than a derived
// one just before it, and a plain comparison would take it for older.
TEST(BowState, TheServerStateWinsByActionIdInSerialOrder) {
  struct Case {
    const char* what;
    RangedRecordView server;
    std::uint32_t derived_action;
    bool server_wins;
  };
  // The server's record carries archery state 8 and the derived one below carries 3, so the state
  // that comes back tells which record was chosen.
  const RangedRecordView base{9, 0, 7, 8, 1};
  auto server = [&](std::uint32_t action, auto edit) {
    RangedRecordView s = base;
    s.action_id = action;
    edit(s);
    return s;
  };
  auto same = [](RangedRecordView&) {};
  // Ids are compared by their difference modulo 2^32. From 0xFFFFFFF0 to 2 is 18 steps forward, so
  // 2 is newer; the other way the difference is over half the range, so it counts as older. Ties
  // go to the server. The last three cases have a newer id and still lose, so player, weapon kind
  // and status must fit before the id matters.
  const Case cases[] = {
      {"newer", server(11, same), 10, true},
      {"equal", server(10, same), 10, true},
      {"older", server(9, same), 10, false},
      {"newer across the wrap", server(2, same), 0xFFFFFFF0u, true},
      {"older across the wrap", server(0xFFFFFFF0u, same), 2, false},
      {"derived without an id", server(1, same), 0, true},
      {"another player's", server(11, [](auto& s) { s.player_id = 8; }), 10, false},
      {"a crossbow", server(11, [](auto& s) { s.weapon_kind = 8; }), 10, false},
      {"rejected", server(11, [](auto& s) { s.status = 2; }), 10, false},
  };
  for (const Case& c : cases) {
    const RangedRecordView derived{9, c.derived_action, 7, 3, 0};
    const RangedRecordView chosen = choose_bow_state(derived, c.server, 9);
    EXPECT_EQ(chosen.archery_state, c.server_wins ? 8 : 3) << c.what;
  }
}

}  // namespace
}  // namespace Brask
