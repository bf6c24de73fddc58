// The monster appliers: what is stored, dropped or rejected, in which order.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "native/core/kvo_native_mod.h"
#include "native/engine/engine_test_fixture.h"
#include "platform/win32/clock.h"
#include "testing/peers/game_server/monster_packets.h"

namespace Brask {
namespace {

using Testing::build_monster_nameplate;
using Testing::build_monster_state;
using Testing::MonsterStateFields;

// Fixture for the appliers: packets are built from field structs and passed straight to the mod,
// and results are read from its tables and the log. No game is set up, since the appliers do no
// engine work.
class MonsterAppliersTest : public Testing::EngineTest {
 protected:
  void SetUp() override {
    Testing::EngineTest::SetUp();
    Platform::set_clock_source(clock);
    clock.advance_ms(1000);
  }
  // The clock source is reset before the fixture's clock is destroyed.
  void TearDown() override {
    Platform::reset_clock_source();
    Testing::EngineTest::TearDown();
  }
  // Sends a state on channel 1 unless a test asks otherwise, because only that channel can create
  // a record.
  void state(const MonsterStateFields& f, std::uint8_t channel = 1) {
    mod.apply_monster_state(build_monster_state(f), channel);
  }
  // Compares whole lines, so messages that carry a number cannot be counted with this.
  int count(const std::u16string& line) const {
    int n = 0;
    for (const auto& l : log_lines()) n += l == line ? 1 : 0;
    return n;
  }
  Platform::FakeClock clock;
  KvoNativeMod mod;
};

// Each of the first two packets fails one of the two conditions: the first is present but on
// channel 0, the second is on channel 1 but absent. Flags 2 still pass validation, so it is the
// birth rule that drops the second packet.
TEST_F(MonsterAppliersTest, AnUnknownMonsterIsBornOnlyFromAPresentStateOnTheReliableChannel) {
  MonsterStateFields f;
  state(f, 0);
  EXPECT_TRUE(mod.avatars.monster_states.empty());
  f.flags = 2;  // absent
  state(f, 1);
  EXPECT_TRUE(mod.avatars.monster_states.empty());
  f.flags = 3;
  state(f, 1);
  ASSERT_EQ(mod.avatars.monster_states.count(42), 1u);
  const ServerMonsterRecord& r = mod.avatars.monster_states.at(42);
  EXPECT_TRUE(r.needs_spawn);
  EXPECT_FALSE(r.despawn_pending);
  EXPECT_EQ(r.state.revision(), 1u);
  EXPECT_EQ(r.previous_state.bytes, r.state.bytes);  // a new record's previous state is the packet
  EXPECT_EQ(mod.avatars.monster_states_accepted, 1u);
}

// Each case changes a valid packet just enough to break one rule, so a rejection points to that
// rule. The two accepted cases sit exactly on a limit.
TEST_F(MonsterAppliersTest, OutOfRangeFieldsAreRejectedAndLoggedEveryTime) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const struct {
    const char* name;
    void (*change)(MonsterStateFields&);
    bool accepted;
  } cases[] = {
      {"health exactly max + 0.01", [](MonsterStateFields& f) { f.health = 100.01F; }, true},
      {"speed exactly 5000", [](MonsterStateFields& f) { f.velocity = {3000, 4000, 0}; }, true},
      {"maximum health 0", [](MonsterStateFields& f) { f.max_health = 0; f.health = 0; }, false},
      {"health above max", [](MonsterStateFields& f) { f.health = 100.02F; }, false},
      {"speed above 5000", [](MonsterStateFields& f) { f.velocity = {3000, 4001, 0}; }, false},
      {"position beyond 1e8", [](MonsterStateFields& f) { f.position[2] = 1.5e8F; }, false},
      {"kind 0", [](MonsterStateFields& f) { f.kind = 0; }, false},
      {"kind 36", [](MonsterStateFields& f) { f.kind = 36; }, false},
      {"id 0", [](MonsterStateFields& f) { f.id = 0; }, false},
      {"revision 0", [](MonsterStateFields& f) { f.revision = 0; }, false},
      {"action kind 5", [](MonsterStateFields& f) { f.action_kind = 5; }, false},
      {"second state 5", [](MonsterStateFields& f) { f.second_state = 5; }, false},
      {"flags without bit 1", [](MonsterStateFields& f) { f.flags = 1; }, false},
      {"flags 32", [](MonsterStateFields& f) { f.flags = 35; }, false},
  };
  int rejected = 0;
  for (const auto& c : cases) {
    // Empties the table so that its size tells this case's outcome alone, and so that no earlier
    // revision or kind can interfere.
    mod.avatars.monster_states.clear();
    MonsterStateFields f;
    c.change(f);
    state(f);
    EXPECT_EQ(mod.avatars.monster_states.size(), c.accepted ? 1u : 0u) << c.name;
    rejected += c.accepted ? 0 : 1;
  }
  for (const float bad : {nan, inf, -inf}) {
    mod.avatars.monster_states.clear();
    MonsterStateFields f;
    // The yaw has no range of its own, so only the finiteness check can refuse these values.
    f.yaw = bad;
    state(f);
    EXPECT_TRUE(mod.avatars.monster_states.empty());
    ++rejected;
  }
  // Unlike nameplate rejections, these are not throttled: twelve table cases and three yaw values
  // must give fifteen lines.
  EXPECT_EQ(count(u"authoritative monster state rejected"), rejected);
}

TEST_F(MonsterAppliersTest, RevisionsOrderStatesAndTheKindNeverChanges) {
  MonsterStateFields f;
  f.revision = 10;
  f.position = {1, 2, 3};
  state(f);
  // The reference is held through the whole test, as updates change the record in place and
  // nothing here erases it.
  ServerMonsterRecord& r = mod.avatars.monster_states.at(42);
  f.revision = 9;
  f.position = {9, 9, 9};
  state(f);  // older: dropped
  EXPECT_EQ(r.state.revision(), 10u);
  f.revision = 10;
  f.flags = 2;
  // The position is still the one of the dropped packet, but the present bit decides here: at an
  // equal revision, only channel 1 may change it.
  state(f, 0);  // equal revision, present bit changed, unreliable: dropped
  EXPECT_FALSE(r.despawn_pending);
  f.flags = 3;
  f.kind = 4;
  f.revision = 11;
  // Revision 11 would be new enough, but the kind differs from the stored one. The record must
  // stay at 10, so the packet below can use 11 again with the right kind.
  state(f);
  EXPECT_EQ(r.state.revision(), 10u);
  EXPECT_EQ(count(u"monster identity mutation rejected"), 1);
  f.kind = 3;
  state(f);
  EXPECT_EQ(r.state.revision(), 11u);
  EXPECT_EQ(r.previous_state.revision(), 10u);
}

// Follows the cue through four packets: sequence 7 starts one, its repeat changes nothing, 8 under
// kind 1 is passed over, and 8 under kind 3 starts the next.
TEST_F(MonsterAppliersTest, AnActionEventIsStoredOncePerSequenceForAttackHitAndDeath) {
  MonsterStateFields f;
  f.action_kind = 2;
  f.action_sequence = 7;
  state(f);
  ServerMonsterRecord& r = mod.avatars.monster_states.at(42);
  EXPECT_EQ(r.cue_event_id, 7u);
  EXPECT_EQ(r.cue_state, 2);
  EXPECT_DOUBLE_EQ(r.cue_expiry_ms, r.receive_ms + 6000.0);
  // Set by hand as if the sound had been played, to show whether a later packet resets it.
  r.cue_sound_played = true;
  clock.advance_ms(100);
  ++f.revision;
  state(f);  // the same sequence: the cue's progress stays
  EXPECT_TRUE(r.cue_sound_played);
  ++f.revision;
  // The sequence changes but the kind carries no cue. The stored id has to stay 7, or the same
  // sequence would be taken for a repeat when kind 3 brings it.
  f.action_kind = 1;  // moving carries no event
  f.action_sequence = 8;
  state(f);
  EXPECT_EQ(r.cue_event_id, 7u);
  ++f.revision;
  f.action_kind = 3;
  state(f);
  EXPECT_EQ(r.cue_event_id, 8u);
  EXPECT_FALSE(r.cue_sound_played);
}

TEST_F(MonsterAppliersTest, AnAbsentStateMarksTheRecordForRemovalAndDropsItsNameplate) {
  state({});
  mod.apply_monster_nameplate(build_monster_nameplate(42, 1, 1, "Wolf"));
  ASSERT_EQ(mod.net.monster_nameplates.size(), 1u);
  MonsterStateFields f;
  f.revision = 2;
  f.flags = 2;
  // The absence has a newer revision, so channel 0 is enough; the demand for channel 1 holds only
  // at an equal revision.
  state(f, 0);
  const ServerMonsterRecord& r = mod.avatars.monster_states.at(42);
  EXPECT_FALSE(r.needs_spawn);
  EXPECT_TRUE(r.despawn_pending);
  EXPECT_TRUE(r.erase_after_despawn);
  EXPECT_TRUE(mod.net.monster_nameplates.empty());
}

// The table has a bound: past 4096 monsters a new id is dropped and counted.
TEST_F(MonsterAppliersTest, TheMonsterTableStopsAtItsBound) {
  MonsterStateFields f;
  // Runs three ids past the bound: each of the first kMaxMonsterStates ids gets a record, and the
  // last three are dropped and counted.
  for (std::uint64_t id = 1; id <= AvatarsState::kMaxMonsterStates + 3; ++id) {
    f.id = id;
    state(f);
  }
  EXPECT_EQ(mod.avatars.monster_states.size(), AvatarsState::kMaxMonsterStates);
  EXPECT_EQ(mod.avatars.monster_states_over_capacity, 3u);
  // The bound is tested only for unknown ids, so id 1 can still be updated in a full table.
  f.id = 1;
  f.revision = 2;
  state(f);  // a known monster still follows
  EXPECT_EQ(mod.avatars.monster_states.at(1).state.revision(), 2u);
  int logged = 0;
  for (const auto& l : log_lines()) logged += l.starts_with(u"authoritative monster state dropped") ? 1 : 0;
  EXPECT_EQ(logged, 2);  // the 1st and 2nd, not the 3rd
}

// Goes from the checks on a single packet to the order of revisions. Rejected packets must leave
// the table empty, and of the later ones only a contradiction under the same revision raises the
// rejection counter.
TEST_F(MonsterAppliersTest, NameplatesAreCheckedAndOrderedByRevision) {
  // The longest name used here: all 96 bytes must be kept, with the ending zero still inside the
  // name field.
  std::vector<std::uint8_t> max_name = build_monster_nameplate(42, 1, 1, std::string(96, 'a'));
  const struct {
    const char* name;
    std::vector<std::uint8_t> packet;
    bool stored;
  } cases[] = {
      {"96 name bytes", max_name, true},
      {"empty name", build_monster_nameplate(43, 1, 1, ""), true},
      {"id 0", build_monster_nameplate(0, 1, 1, "a"), false},
      {"revision 0", build_monster_nameplate(44, 0, 1, "a"), false},
      {"state 4", build_monster_nameplate(45, 1, 4, "a"), false},
      {"control character", build_monster_nameplate(46, 1, 1, "a\x01"), false},
      {"bad utf-8", build_monster_nameplate(47, 1, 1, "\xff"), false},
  };
  for (const auto& c : cases) {
    mod.net.monster_nameplates.clear();
    mod.apply_monster_nameplate(c.packet);
    EXPECT_EQ(mod.net.monster_nameplates.size(), c.stored ? 1u : 0u) << c.name;
  }
  // Both packets hold the valid name "a" with its ending zero, and then a stray byte further on.
  // Neither may be stored, although the name itself could be read.
  auto no_terminator = build_monster_nameplate(48, 1, 1, "a");
  no_terminator[121] = 'x';
  auto junk_after = build_monster_nameplate(48, 1, 1, "a");
  junk_after[30] = 'x';
  for (const auto& p : {no_terminator, junk_after}) {
    mod.net.monster_nameplates.clear();
    mod.apply_monster_nameplate(p);
    EXPECT_TRUE(mod.net.monster_nameplates.empty());
  }
  mod.net.monster_nameplates.clear();
  state({});
  // A value other than 0 is set by hand, so that the reset by the nameplate can be seen.
  mod.avatars.monster_states.at(42).applied_revision = 9;
  mod.apply_monster_nameplate(build_monster_nameplate(42, 5, 1, "Wolf"));
  EXPECT_EQ(mod.net.monster_nameplates.at(42).name, u"Wolf");
  EXPECT_EQ(mod.avatars.monster_states.at(42).applied_revision, 0u);
  // The counter already holds the rejections of the cases above, so only the change from here on
  // is compared.
  const std::uint32_t before = mod.avatars.monster_nameplate_rejections;
  mod.apply_monster_nameplate(build_monster_nameplate(42, 5, 1, "Wolf"));  // identical: silent
  mod.apply_monster_nameplate(build_monster_nameplate(42, 4, 1, "Old"));   // older: silent
  EXPECT_EQ(mod.avatars.monster_nameplate_rejections, before);
  // The contradicting name is refused and the first one stays: under an equal revision, the stored
  // packet wins.
  mod.apply_monster_nameplate(build_monster_nameplate(42, 5, 1, "Bear"));  // same revision, other bytes
  EXPECT_EQ(mod.avatars.monster_nameplate_rejections, before + 1);
  EXPECT_EQ(mod.net.monster_nameplates.at(42).name, u"Wolf");
}

// Id 0 is always refused, so nine packets give nine rejections; numbers 5, 6, 7 and 9 are counted
// without a line.
TEST_F(MonsterAppliersTest, NameplateRejectionsAreLoggedAtOneTwoThreeAndPowersOfTwo) {
  for (int i = 0; i < 9; ++i) mod.apply_monster_nameplate(build_monster_nameplate(0, 1, 1, "a"));
  EXPECT_EQ(count(u"authoritative monster nameplate state rejected"), 5);  // 1, 2, 3, 4, 8
}

TEST_F(MonsterAppliersTest, TheNameplateTableHoldsAtMost4096Entries) {
  // Ids start at 1 because 0 is refused. The 4097th valid packet is the first to find the table
  // full.
  for (std::uint64_t id = 1; id <= 4097; ++id) mod.apply_monster_nameplate(build_monster_nameplate(id, 1, 1, "a"));
  EXPECT_EQ(mod.net.monster_nameplates.size(), 4096u);
  // A stored id is looked up before the size is tested, so a full table still takes its newer
  // revision.
  mod.apply_monster_nameplate(build_monster_nameplate(1, 2, 1, "b"));  // a stored one still follows
  EXPECT_EQ(mod.net.monster_nameplates.at(1).name, u"b");
  // Of all the accepted nameplates, only the first writes a line.
  EXPECT_EQ(count(u"authoritative monster nameplate state received"), 1);
}

// The record itself is still in the table afterwards: the call only marks it, while the nameplates
// go at once.
TEST_F(MonsterAppliersTest, MarkingAllAbsentRemovesEveryProxyAndEmptiesTheNameplates) {
  state({});
  mod.apply_monster_nameplate(build_monster_nameplate(42, 1, 1, "Wolf"));
  mod.mark_all_monsters_absent();
  const ServerMonsterRecord& r = mod.avatars.monster_states.at(42);
  EXPECT_FALSE(r.needs_spawn);
  EXPECT_TRUE(r.despawn_pending && r.erase_after_despawn);
  EXPECT_TRUE(mod.net.monster_nameplates.empty());
}

}  // namespace
}  // namespace Brask
