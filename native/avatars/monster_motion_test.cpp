// The pure rules of the monster proxies: target, steps, yaw, slot, rate, the
// nameplate's text, layer and visibility.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "native/avatars/monster_kinds.h"
#include "native/avatars/monster_motion.h"

namespace Brask {
namespace {

// Checks the catalog and the pure motion rules against hand-worked numbers, mostly through small
// tables of cases run in a loop. Many cases use the wolf's real row, so changing its reference
// speed, turn rate or play rates changes expected values here as well. Shapes the catalog does not
// offer come from a copied row with one field changed or from a default record. The row helper
// dereferences the lookup's result, so it must be given an id the catalog holds.
const MonsterKindDefinition& kind(std::uint16_t id) { return *find_monster_kind_row(kMonsterKindCatalog, id); }

TEST(MonsterKindCatalog, HoldsThirtyFiveKindsInOrderWithPathsForThreeOnly) {
  // Ties table order to the ids: a row inserted in the middle without renumbering fails here.
  for (std::uint16_t id = 1; id <= 35; ++id) EXPECT_EQ(kMonsterKindCatalog[id - 1].kind_id, id);
  // 36 and 0 are the ids just outside the range on either side.
  EXPECT_EQ(find_monster_kind_row(kMonsterKindCatalog, 36), nullptr);
  EXPECT_EQ(find_monster_kind_row(kMonsterKindCatalog, 0), nullptr);
  int presentable = 0;
  for (std::uint16_t id = 1; id <= 35; ++id) presentable += find_presentable_monster_kind(kMonsterKindCatalog, id) ? 1 : 0;
  // The three are the scavenger, the bloodfly and the rat. Giving another kind its mesh and
  // animation class means raising this number.
  EXPECT_EQ(presentable, 3);
  EXPECT_STREQ(kind(3).name, "wolf");
  EXPECT_FLOAT_EQ(kind(3).turn_rate, 720);
  EXPECT_FLOAT_EQ(kind(22).capsule_radius, 180);
  EXPECT_FLOAT_EQ(kind(1).mesh_offset[2], -79.29004F);
  EXPECT_EQ(kind(4).ground_follow, 0);
  EXPECT_EQ(kind(1).ground_follow, 1);  // the shown walkers keep to the ground
  EXPECT_EQ(kind(25).ground_follow, 1);
  EXPECT_EQ(kind(12).ground_follow, 0);
  EXPECT_FLOAT_EQ(kind(35).hit_reach_bonus, 64.799995F);
}

TEST(MonsterMotion, TheTargetExtrapolatesAMovingMonsterByAtMostATenthOfASecond) {
  MonsterStateView s;
  s.position = {100, 0, 0};
  // At 300 units a second along x, 50 ms adds 15 and the 100 ms cap adds 30, which gives the
  // expected 115 and 130.
  s.velocity = {300, 0, 30};
  const struct {
    std::uint8_t state;
    std::uint16_t flags;
    double age_ms;
    double x;
  } cases[] = {
      {1, 3, 50, 115}, {1, 3, 500, 130}, {1, 3, -50, 100},  // age clamped to 0..0.1 s
      {1, 19, 50, 100},                                     // dead flag: stands
      {0, 3, 50, 100}, {2, 3, 50, 100},
  };
  for (const auto& c : cases) {
    s.state = c.state;
    s.flags = c.flags;
    EXPECT_NEAR(monster_target(s, 1000 + c.age_ms, 1000)[0], c.x, 1e-9) << int(c.state) << " " << c.age_ms;
  }
}

TEST(MonsterMotion, AJumpBeyond1200UnitsOrAnUnplacedProxySnapsPositionAndYaw) {
  MonsterStateView s;
  s.yaw = 45;
  const MonsterKindDefinition& wolf = kind(3);
  // 1201 is just past the limit. An eased step would have moved a few units and turned at most 720
  // * 0.016 = 11.52 degrees, so reaching 1201 and 45 exactly proves the snap.
  const MonsterPose far = step_monster_pose({{0, 0, 0}, 0, true}, {1201, 0, 0}, s, wolf, 0.016);
  EXPECT_DOUBLE_EQ(far.position[0], 1201);
  EXPECT_DOUBLE_EQ(far.yaw, 45);
  // The target is just 10 units off, so the unset placed flag alone causes this snap.
  const MonsterPose unplaced = step_monster_pose({{0, 0, 0}, 0, false}, {10, 0, 0}, s, wolf, 0.016);
  EXPECT_DOUBLE_EQ(unplaced.position[0], 10);
  EXPECT_TRUE(unplaced.placed);
  // A pose gone non-finite is not eased from: it snaps back to the target.
  const MonsterPose healed = step_monster_pose({{std::nan(""), 0, 0}, 0, true}, {10, 20, 30}, s, wolf, 0.016);
  // The NaN in one coordinate makes the squared distance NaN, which the finite test catches.
  EXPECT_DOUBLE_EQ(healed.position[0], 10);
  EXPECT_DOUBLE_EQ(healed.yaw, 45);
}

TEST(MonsterMotion, StepsAreEasedAndLimited) {
  MonsterStateView s;
  const MonsterKindDefinition& wolf = kind(3);  // reference speed 420, turn 720/s
  const double dt = 0.02;
  // Horizontal: 1 - e^-0.44 of 1000 units would be 356; the limit is (360 + 756) * 0.02 = 22.32.
  MonsterPose p = step_monster_pose({{0, 0, 0}, 0, true}, {1000, 0, 0}, s, wolf, dt);
  EXPECT_NEAR(p.position[0], 22.32, 1e-9);
  // A small step is not limited: 10 * (1 - e^-0.44).
  p = step_monster_pose({{0, 0, 0}, 0, true}, {10, 0, 0}, s, wolf, dt);
  EXPECT_NEAR(p.position[0], 10 * (1 - std::exp(-0.44)), 1e-9);
  // Vertical: clamped to max(2, 650 dt) = 13.
  p = step_monster_pose({{0, 0, 0}, 0, true}, {0, 0, 500}, s, wolf, dt);
  EXPECT_NEAR(p.position[2], 13, 1e-9);
  // A small vertical step eases from the proxy's own height: 50 + 10 (1 - e^-0.28).
  p = step_monster_pose({{0, 0, 50}, 0, true}, {0, 0, 60}, s, wolf, dt);
  EXPECT_NEAR(p.position[2], 50 + 10 * (1 - std::exp(-0.28)), 1e-9);
  // Yaw turns at most 720 * 0.02 = 14.4 degrees, the short way round.
  s.yaw = -170;
  p = step_monster_pose({{0, 0, 0}, 170, true}, {0, 0, 0}, s, wolf, dt);
  // The short way from 170 to -170 is +20 degrees; the limit cuts it to 14.4, and 184.4 normalises
  // to -175.6.
  EXPECT_NEAR(p.yaw, -175.6, 1e-9);  // 170 + 14.4 wraps past 180
  s.yaw = 90;
  // Target and position are equal, so yaw is the only thing this step can change.
  p = step_monster_pose({{0, 0, 0}, 0, true}, {0, 0, 0}, s, wolf, dt);
  EXPECT_NEAR(p.yaw, 14.4, 1e-9);
}

TEST(MonsterMotion, AMovingMonsterFacesItsTravelUnlessItBarelyMoves) {
  const MonsterKindDefinition& wolf = kind(3);
  MonsterStateView s;
  s.state = 1;
  s.flags = 3;
  s.yaw = 0;
  const struct {
    double vx, vy, yaw;
  } cases[] = {{0, 100, 14.4}, {0, 1.0, 0}, {-0.5, 0.5, 0}};
  for (const auto& c : cases) {
    s.velocity = {c.vx, c.vy, 0};
    // Velocity (0, 100) heads for 90 degrees and is cut to one tick's 14.4. A speed of exactly 1.0
    // is not above the threshold, and (-0.5, 0.5) has length 0.71, so both keep the packet's yaw
    // of 0.
    EXPECT_NEAR(step_monster_pose({{0, 0, 0}, 0, true}, {0, 0, 0}, s, wolf, 0.02).yaw, c.yaw, 1e-9) << c.vy;
  }
}

TEST(MonsterMotion, SlotsFallBackToIdleWhereTheKindHasNoAnimation) {
  MonsterKindDefinition full;
  // Slots are chosen by whether a path is non-empty and nothing is loaded, so one-letter texts are
  // enough.
  full.animation_paths = {"i", "r", "a", "h", "d"};
  MonsterKindDefinition rat = kind(25);
  const struct {
    std::uint8_t state;
    std::uint16_t flags;
    std::uint8_t full_slot, rat_slot;
  } cases[] = {{0, 3, 0, 0}, {1, 3, 1, 1}, {2, 3, 2, 0}, {3, 3, 3, 0}, {4, 3, 4, 0}, {1, 19, 4, 0}, {9, 3, 0, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(monster_animation_slot(c.state, c.flags, full), c.full_slot) << int(c.state);
    // The rat has idle and run paths only, so attack, hit and death all come out as 0. Flags 19
    // carry the dead flag, which turns a running state into death for the full kind.
    EXPECT_EQ(monster_animation_slot(c.state, c.flags, rat), c.rat_slot) << int(c.state);
  }
}

TEST(MonsterMotion, PlayRatesFollowSpeedAndStayInRange) {
  const MonsterKindDefinition& wolf = kind(3);  // reference 420, attack 1.7, hit 1.9
  MonsterKindDefinition fast = wolf;
  // Reaches the outer clamp: 1.45 * 5 = 7.25 is cut to 3.
  fast.run_rate_scale = 5;
  MonsterKindDefinition slow_ref = wolf;
  // Exactly 1 is still on the guarded side, so the ratio is fixed at 1 and a speed of 0 does not
  // pull the rate down to 0.65.
  slow_ref.reference_speed = 1;
  const struct {
    const MonsterKindDefinition* k;
    std::uint8_t slot;
    float speed, rate;
  } cases[] = {{&wolf, 1, 420, 1.0F},  {&wolf, 1, 0, 0.65F},     {&wolf, 1, 2000, 1.45F},
               {&fast, 1, 2000, 3.0F}, {&slow_ref, 1, 0, 1.0F},  {&wolf, 2, 0, 1.7F},
               {&wolf, 3, 0, 1.9F},    {&wolf, 0, 999, 1.0F},    {&wolf, 4, 999, 1.0F}};
  // For the wolf at 2000 the ratio is 2000 / 420 = 4.76, cut to 1.45. Idle and death ignore the
  // speed of 999.
  for (const auto& c : cases) EXPECT_NEAR(monster_play_rate(c.slot, c.speed, *c.k), c.rate, 1e-6) << int(c.slot);
}

TEST(MonsterMotion, SpeedIsSmoothedTowardsTheMeasuredValueWithinItsClamp) {
  const MonsterKindDefinition& wolf = kind(3);
  // 10 units in 0.02 s measure 500 a second, under the wolf's ceiling of 1.8 * 420 = 756. The next
  // case measures 50000 and is held to that ceiling.
  EXPECT_NEAR(smooth_monster_speed(0, 10, 0.02, true, wolf), 500 * (1 - std::exp(-0.24)), 1e-3);
  EXPECT_NEAR(smooth_monster_speed(0, 1000, 0.02, true, wolf), 756 * (1 - std::exp(-0.24)), 1e-3);
  // A standing monster fades with the faster rate, 22 * 0.02 = 0.44 in the exponent.
  EXPECT_NEAR(smooth_monster_speed(100, 0, 0.02, false, wolf), 100 * std::exp(-0.44), 1e-3);
  EXPECT_FLOAT_EQ(smooth_monster_speed(0, 10, 0.00001, true, wolf), 0);
  EXPECT_FLOAT_EQ(smooth_monster_speed(0, 10, 0.0001, true, wolf), 0);  // a step this short measures nothing
}

TEST(MonsterNameplate, TextLayerAndVisibility) {
  EXPECT_EQ(monster_nameplate_text(u"Wolf", 42, 1), u"Wolf [ID: 42]");
  // Flags 3 differ from the case above in the bit of value 2, which drops the id suffix.
  EXPECT_EQ(monster_nameplate_text(u"Wolf", 42, 3), u"Wolf");
  // 123456 mod 10000 is 3456, plus 2000.
  EXPECT_EQ(monster_nameplate_layer(123456), 5456);
  // 5 / 55 is about 0.09 and is raised to the floor; 27.5 / 55 falls inside the range; 180 / 55 is
  // about 3.3 and is cut to the ceiling.
  EXPECT_DOUBLE_EQ(monster_blood_scale(5), 0.35);
  EXPECT_DOUBLE_EQ(monster_blood_scale(27.5), 0.5);
  EXPECT_DOUBLE_EQ(monster_blood_scale(180), 0.85);
  // The pawn at the origin faces +x.
  const struct {
    double x, y;
    bool visible;
  } cases[] = {{-200, 0, true}, {-300, 0, false}, {900, 0, false}, {700, 0, true}, {400, 400, true}, {100, 700, false},
                   {-250, 0, true}, {800, 0, true}};
  // (400, 400) is 566 away with cosine 0.71 and shows; (100, 700) is 707 away with cosine 0.14 and
  // does not. (-250, 0) and (800, 0) sit exactly on the two distance limits, which are inclusive.
  for (const auto& c : cases) EXPECT_EQ(monster_nameplate_visible(true, true, 0, 0, 0, c.x, c.y), c.visible) << c.x << "," << c.y;
  // At 100 units ahead the plate would show, so these two cases isolate the text and pawn
  // conditions.
  EXPECT_FALSE(monster_nameplate_visible(false, true, 0, 0, 0, 100, 0));
  EXPECT_FALSE(monster_nameplate_visible(true, false, 0, 0, 0, 100, 0));
}

}  // namespace
}  // namespace Brask
