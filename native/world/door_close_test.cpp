// The door-close detector, the record choice and the door-close registration.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "native/world/door_close.h"
#include "native/world/world_test_fixture.h"

namespace Brask::Testing {
namespace {

// A plain two-step door as the detector sees it.
DoorCloseObservation door(std::uint32_t state, std::uint32_t uses, std::uint32_t interaction, bool usable = true,
                          std::int32_t force = -1) {
  // State 0 is closed and 1 open; interaction 0 offers opening, 1 offers closing and 2 is neither.
  // A force state of -1 means that none is held.
  DoorCloseObservation o;
  o.eligible = true;
  o.canBeUsed = usable;
  o.numUses = uses;
  o.state = state;
  o.forceState = force;
  o.interaction = interaction;
  return o;
}

// Observes `before` (closed and idle), a use, then `after` every 100 ms for `ms`;
// the time of the first trigger after the use, or -1.
double first_trigger(const DoorCloseObservation& after, double ms, double gap_at = -1, double gap = 0) {
  DoorCloseTracker t;
  double now = 1000;
  EXPECT_FALSE(door_close_detector_step(t, now, door(0, 0, 0)));  // armed: closed, offers opening
  now += 100;
  // The rise of the use count from 0 to 1 is what starts the watch.
  EXPECT_FALSE(door_close_detector_step(t, now, door(0, 1, 0)));  // the use begins
  const double used = now;
  for (double at = 100; at <= ms; at += 100) {
    // From gap_at on, every sample is shifted by the gap, so the detector sees a single long
    // pause. The time returned leaves the gap out.
    now = used + at + (gap_at >= 0 && at >= gap_at ? gap : 0);
    if (door_close_detector_step(t, now, after)) return at;
  }
  return -1;
}

TEST(DoorCloseDetector, StuckDoorIsFoundAfterItsStateLimit) {
  struct Row {
    const char* what;
    DoorCloseObservation after;
    double expected;
  };
  // An open door is stuck when it offers opening, or when it offers closing but cannot be used. A
  // held force state, a use still running, an unknown interaction or a state above 1 never counts
  // as stuck. The first stuck sight comes 100 ms after the use and the limit is 1000 ms, hence
  // 1100.
  const Row rows[] = {
      {"opened, offers closing: healthy", door(1, 0, 1), -1},
      {"opened but still offers opening", door(1, 0, 0), 100 + 1000},  // stuck from its first sight
      {"opened, not usable", door(1, 0, 1, false), 100 + 1000},
      {"opened with its force state held", door(1, 0, 0, true, 1), -1},
      {"still in use", door(1, 1, 0), -1},
      {"interaction other", door(1, 0, 2), -1},
      {"state past two steps", door(2, 0, 0), -1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(first_trigger(row.after, 5000), row.expected);
  }
  // Closed again (after an open one) but offering closing: 2800 ms.
  DoorCloseTracker t;
  // Open and offering closing arms the watch just as a closed door offering opening does.
  EXPECT_FALSE(door_close_detector_step(t, 0, door(1, 0, 1)));
  EXPECT_FALSE(door_close_detector_step(t, 100, door(1, 1, 1)));
  double fired = -1;
  for (double at = 200; at < 6000 && fired < 0; at += 100)
    if (door_close_detector_step(t, at, door(0, 0, 1))) fired = at;
  // The wrong closed state is first seen at 200 and a closed door is given 2800 ms, so the trigger
  // comes at 3000.
  EXPECT_EQ(fired, 200 + 2800);
  // Busy again in between: the stuck time counts from the last busy sight.
  DoorCloseTracker busy;
  door_close_detector_step(busy, 0, door(0, 0, 0));
  door_close_detector_step(busy, 100, door(0, 1, 0));
  for (double at = 200; at <= 600; at += 100) EXPECT_FALSE(door_close_detector_step(busy, at, door(1, 0, 0)));
  EXPECT_FALSE(door_close_detector_step(busy, 700, door(1, 1, 0)));
  fired = -1;
  for (double at = 800; at < 3000 && fired < 0; at += 100)
    if (door_close_detector_step(busy, at, door(1, 0, 0))) fired = at;
  // Counted from the first stuck sight at 200, the trigger would have come at 1200. The use seen
  // at 700 cancels that, and 800 is the new start.
  EXPECT_EQ(fired, 800 + 1000);
}

TEST(DoorCloseDetector, PausedBackwardsOrLateWatchStartsOver) {
  // The samples at 400 and 1600 ms after the use are 1200 ms apart. The door looks stuck
  // afterwards, but no new use follows, so nothing is reported.
  EXPECT_EQ(first_trigger(door(1, 0, 0), 5000, 500, 1100), -1);  // a 1.2 s pause: the watch went stale
  DoorCloseTracker t;
  EXPECT_FALSE(door_close_detector_step(t, 1000, door(0, 0, 0)));
  EXPECT_FALSE(door_close_detector_step(t, 1100, door(0, 1, 0)));
  EXPECT_FALSE(door_close_detector_step(t, 1050, door(1, 0, 0)));  // earlier than the last
  // The sample that went back in time showed an open door, yet the tracker did not keep that.
  EXPECT_FALSE(t.opened);
  // A time that is not a number must not count as a trigger either.
  EXPECT_FALSE(door_close_detector_step(t, std::numeric_limits<double>::quiet_NaN(), door(1, 0, 0)));
  // Nothing more than 30 s after the use began.
  DoorCloseTracker late;
  door_close_detector_step(late, 0, door(0, 0, 0));
  door_close_detector_step(late, 100, door(0, 1, 0));
  bool fired = false;
  // The detector call stands on the left of the "or" so that it runs for each sample; on the right
  // it would be skipped once fired is set.
  for (double at = 200; at <= 30100; at += 500) fired = door_close_detector_step(late, at, door(1, 1, 0)) || fired;
  // The door first looks stuck at 30600, which is 30500 ms after the use and already outside the
  // window.
  for (double at = 30600; at <= 33000; at += 100) fired = door_close_detector_step(late, at, door(1, 0, 0)) || fired;
  EXPECT_FALSE(fired);
  // The lapsed watch starts over: the next use of the door is watched again.
  door_close_detector_step(late, 33100, door(0, 0, 0));
  door_close_detector_step(late, 33200, door(0, 1, 0));
  double again = -1;
  for (double at = 33300; at <= 36000 && again < 0; at += 100)
    if (door_close_detector_step(late, at, door(1, 0, 0))) again = at;
  // Armed at 33100, used at 33200 and stuck from 33300, so the usual 1000 ms end at 34300.
  EXPECT_EQ(again, 33300 + 1000);
}

// A stuck door is still found 30 s after the use began, and no later.
TEST(DoorCloseDetector, UseWindowEndsThirtySecondsAfterTheUse) {
  struct Row {
    double stuck_from;  // after the use
    bool fires;
  };
  // A door stuck from 29000 ms reaches its 1000 ms limit exactly 30000 ms after the use and is
  // reported. One millisecond later the limit falls at 30001, outside the window.
  const Row rows[] = {{29000, true}, {29001, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.stuck_from);
    DoorCloseTracker t;
    door_close_detector_step(t, 0, door(0, 0, 0));
    door_close_detector_step(t, 100, door(0, 1, 0));  // the use
    // The door is seen in use every 500 ms until just before the stuck time, so the watch stays
    // alive and the stuck time cannot begin early.
    for (double at = 100 + 500; at < 100 + row.stuck_from; at += 500)
      EXPECT_FALSE(door_close_detector_step(t, at, door(1, 1, 0)));
    EXPECT_FALSE(door_close_detector_step(t, 100 + row.stuck_from, door(1, 0, 0)));
    EXPECT_FALSE(door_close_detector_step(t, 100 + row.stuck_from + 500, door(1, 0, 0)));
    EXPECT_EQ(door_close_detector_step(t, 100 + row.stuck_from + 1000, door(1, 0, 0)), row.fires);
  }
}

// One record for each x, with y and z at 0. A NaN leaves the record without a location.
std::vector<DoorCloseRecord> records_at(const std::vector<double>& xs) {
  std::vector<DoorCloseRecord> out(xs.size());
  for (std::size_t i = 0; i < xs.size(); ++i)
    if (!std::isnan(xs[i])) out[i].location = std::array<double, 3>{xs[i], 0, 0};
  return out;
}

// Just the first `count` entries of the fixed array are part of the choice.
std::vector<std::uint64_t> chosen(const RecordChoice& c) { return {c.index.begin(), c.index.begin() + c.count}; }

TEST(DoorCloseChoice, EightNearestWithinReachThenTheRoundsRecord) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::optional<std::array<double, 3>> at = std::array<double, 3>{0, 0, 0};
  struct Row {
    const char* what;
    std::vector<double> xs;
    std::uint64_t round;
    std::optional<std::array<double, 3>> position;
    std::vector<std::uint64_t> expected;
  };
  // In the first row the distances 100 to 800 fill the eight places, nearest first. Round 9 modulo
  // ten records adds index 9, while index 0 at 900 is left out. Round 11 gives index 1, already
  // chosen, so it is not added twice. The round's record is taken even when it is too far away or
  // has no location, and without a pawn position it is the sole choice.
  const Row rows[] = {
      {"ten in reach", {900, 100, 800, 200, 700, 300, 600, 400, 500, 1000}, 9, at, {1, 3, 5, 7, 8, 6, 4, 2, 9}},
      {"round among them", {900, 100, 800, 200, 700, 300, 600, 400, 500, 1000}, 11, at, {1, 3, 5, 7, 8, 6, 4, 2}},
      {"equal distances keep list order", {300, -300, 300}, 1, at, {0, 1, 2}},
      {"out of reach or unplaced", {5001, nan, 4999}, 1, at, {2, 1}},
      {"round's record out of reach", {5001, nan, 4999}, 0, at, {2, 0}},
      {"no pawn position", {10, 20}, 3, std::nullopt, {1}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const auto records = records_at(row.xs);
    EXPECT_EQ(chosen(choose_nearest_records(records, row.position, row.round)), row.expected);
  }
  // A list of 1025 records yields nothing at all, although each one is well within reach.
  EXPECT_EQ(choose_nearest_records(records_at(std::vector<double>(1025, 1.0)), at, 0).count, 0U);
  EXPECT_EQ(choose_nearest_records(std::span<const DoorCloseRecord>{}, at, 0).count, 0U);
  // The same choice works on tracked actors: the one with a position comes first, then round 0
  // adds the one without.
  std::vector<TrackedMechanismActor> actors(2);
  actors[1].position = std::array<double, 3>{0, 10, 0};
  EXPECT_EQ(chosen(choose_nearest_records(actors, at, 0)), (std::vector<std::uint64_t>{1, 0}));
}

TEST(DoorCloseChoice, VanishedRecordsAreRemovedInOrder) {
  std::vector<DoorCloseRecord> records(4);
  UObject* fake[4];
  for (std::size_t i = 0; i < 4; ++i) {
    // These addresses point at no object. They can be compared and tested for null, but following
    // one would crash.
    fake[i] = reinterpret_cast<UObject*>(0x1000 * (i + 1));
    records[i].doorRef.object = i % 2 == 0 ? fake[i] : nullptr;
  }
  // Returns how many were removed. Records 1 and 3 have no object and go; 0 and 2 move together
  // without changing order.
  EXPECT_EQ(remove_vanished_door_records(records), 2U);
  ASSERT_EQ(records.size(), 2U);
  EXPECT_EQ(records[0].doorRef.object, fake[0]);
  EXPECT_EQ(records[1].doorRef.object, fake[2]);
}

class DoorCloseRegistrationTest : public WorldPolicyTest {
 protected:
  void SetUp() override {
    WorldPolicyTest::SetUp();
    configure();
    tick();
    prison_ = WorldHost::blueprint_class(u"/Game/InteractiveObjects/Doors/IO_Prison_Door", u"IO_Prison_Door_C",
                                         host_->door_actor);
  }
  std::size_t lines_starting(const std::string& prefix) const {
    const auto lines = audit_lines();
    // With a start position of 0, rfind tests the beginning of the line and nothing further along.
    return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(),
                                                  [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
  }
  UClass* prison_ = nullptr;
};

TEST_F(DoorCloseRegistrationTest, PlainDoorsAreRegisteredOnceUpToTheBound) {
  // Spawned without a class, so it is not one of the listed plain doors and must leave no record.
  WorldHost::Door other = host_->spawn_door(game_->world, u"NotPlain");
  policy_->register_door_close_candidate(other.actor);
  EXPECT_TRUE(policy_->doorCloseRecords.empty());
  std::vector<AActor*> doors;
  // One door more than the 256 records allowed. The last one gets neither a record nor a line.
  for (int i = 0; i < 257; ++i) {
    const std::string digits = std::to_string(i);
    doors.push_back(host_->spawn_door(game_->world, (u"Prison" + std::u16string(digits.begin(), digits.end())).c_str(), prison_).actor);
    policy_->register_door_close_candidate(doors.back());
  }
  EXPECT_EQ(policy_->doorCloseRecords.size(), 256U);
  EXPECT_EQ(lines_starting("door-close-v3 registered: "), 256U);
  policy_->register_door_close_candidate(doors[0]);  // again: no second record or line
  EXPECT_EQ(policy_->doorCloseRecords.size(), 256U);
  EXPECT_EQ(lines_starting("door-close-v3 registered: "), 256U);
  ASSERT_TRUE(policy_->doorCloseRecords[0].location.has_value());
  // The budget holds every later door-close line back.
  for (int i = 0; i < 300; ++i) policy_->log_door_close(doors[0], u"text");
  // The 256 registration lines and the 300 here would make 556, but the budget ends at 512.
  EXPECT_EQ(lines_starting("door-close-v3 "), 512U);
}

TEST_F(DoorCloseRegistrationTest, RecordResolvesOnlyAPlainDoorStillLive) {
  AActor* d = host_->spawn_door(game_->world, u"Prison", prison_).actor;
  policy_->register_door_close_candidate(d);
  ASSERT_EQ(policy_->doorCloseRecords.size(), 1U);
  WorldObjectRef& ref = policy_->doorCloseRecords[0].doorRef;
  EXPECT_EQ(policy_->resolve_door_close_actor(ref), d);
  // The record still exists at this point. Resolving it must notice by itself that the actor is
  // gone.
  StandIn::DestroyActor(d);
  EXPECT_EQ(policy_->resolve_door_close_actor(ref), nullptr);
  RC::StringType text = u"x";
  // A null object is written as text and not skipped, so a log line shows which part was absent.
  append_object_detail(text, u"door", nullptr);
  EXPECT_EQ(text, u"x [door=<invalid>]");
  UObject* item = host_->spawn_door(game_->world, u"Other").item;
  text.clear();
  append_object_detail(text, u"item", item);
  EXPECT_NE(text.find(u" outer="), RC::StringType::npos);
  EXPECT_NE(text.find(u" CDO=0 archetype=0]"), RC::StringType::npos);
}

}  // namespace
}  // namespace Brask::Testing
