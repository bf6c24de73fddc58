// The door-close pass over plain doors of the stand-in: binding lines, keyless
// locks, the open and closed cycle repair, and the records it lets go.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "native/world/door_close.h"
#include "native/world/mechanism_readers.h"
#include "native/world/world_test_fixture.h"

namespace Brask::Testing {
namespace {

// Fixture for the pass as a whole. A test places doors, moves the clock with pass(), and judges
// the outcome by the audit lines, the doors' own properties and the policy's records.
class DoorClosePassTest : public WorldPolicyTest {
 protected:
  void SetUp() override {
    WorldPolicyTest::SetUp();
    start();
  }
  // Kept apart from SetUp() so that a table test can call rebuild() and then start() for each row.
  // Those rows expect line counts of 1 and their door at doorCloseRecords[0], so nothing may carry
  // over from the row before.
  void start() {
    configure();
    tick();
    policy_->saveGuardApplied = 1;
    policy_->on_mechanism_session_connected(7, 1);
    // In lower case this class path is one of the plain door classes in mechanism_readers.cpp.
    // Registration goes by that list, so a door of another class would get no record and the pass
    // would have nothing to visit.
    prison_ = WorldHost::blueprint_class(u"/Game/InteractiveObjects/Doors/IO_Prison_Door", u"IO_Prison_Door_C",
                                         host_->door_actor);
    anim_ = WorldHost::blueprint_class(u"/Game/AnimLibrary/Humanoid/Man/Actions/Door/DoorStandard_Right_AnimBP",
                                       u"DoorStandard_Right_AnimBP_C", host_->door_anim);
  }
  // A closed (the host spawns doors open), idle prison door offering "Action.Door", with a definition, registered.
  WorldHost::Door place(const char16_t* name, double x = 100) {
    WorldHost::Door d = host_->spawn_door(game_->world, name, prison_, anim_);
    FHitResult hit;
    d.actor->K2_SetActorLocation(FVector(x, 0, 0), false, hit, true);
    // The definition is created inside the door actor. One that lives elsewhere is not admitted by
    // the keyless check, as the stray definition test shows.
    UObject* def = make(host_->interact_item, u"Definition", d.actor);
    *d.actor->GetValuePtrByPropertyNameInChain<UObject*>(u"m_InteractiveObjectDefinition") = def;
    // The keyless check judges the item and the definition alike, so both get the same opening
    // tag, no required item and use by the player. A test then spoils just the one value it is
    // about.
    for (UObject* holder : {d.item, def}) {
      WorldHost::set_tag(holder, u"m_DefaultInteraction", u"Action.Door");
      WorldHost::set_tag(holder, u"m_RequiredItemSpec", u"None");
      *holder->GetValuePtrByPropertyNameInChain<uint8>(u"m_UsableByPlayer") = 1;
    }
    set_bool(d.component, u"m_CanBeUsed", true);
    // State 0 with force state -1 is a closed door with no state being forced on it, the same pair
    // that reset_door_to_closed writes.
    set_int(d.anim, u"m_State", 0);
    set_int(d.anim, u"m_ForceState", -1);
    policy_->register_door_close_candidate(d.actor);
    return d;
  }
  static UObject* definition(const WorldHost::Door& d) {
    return *d.actor->GetValuePtrByPropertyNameInChain<UObject*>(u"m_InteractiveObjectDefinition");
  }
  // The class must have an int32 property of this name, since the pointer is used without a null
  // check.
  static void set_int(UObject* o, const char16_t* name, int32 v) { *o->GetValuePtrByPropertyNameInChain<int32>(name) = v; }
  // Goes through the property rather than a raw pointer because an engine bool can be a single bit
  // in a byte shared with other flags.
  static void set_bool(UObject* o, const char16_t* name, bool v) {
    CastField<FBoolProperty>(o->GetPropertyByNameInChain(name))->SetPropertyValueInContainer(o, v);
  }
  // The text u"None" gives the empty name, so this helper also takes a lock away.
  static void set_lock(UObject* holder, const char16_t* name) {
    const FName n(name);
    *holder->GetValuePtrByPropertyNameInChain<FName>(u"m_Lock") = n;
  }
  static std::u16string lock_of(UObject* holder) {
    return holder->GetValuePtrByPropertyNameInChain<FName>(u"m_Lock")->ToString();
  }
  // One pass, with the ticks that finish its visits (a few doors a tick).
  void pass(double advance_ms = 100) {
    // The clock moves once, before the first call. The calls in the loop below share that moment,
    // so they finish the visits of this pass and do not start another round.
    clock_.advance_ms(advance_ms);
    policy_->reconcile_door_close(policy_now_ms(), player_.pawn);
    for (int i = 0; i < 64 && !policy_->options.dryRun && !policy_->doorCloseVisits.empty(); ++i)
      policy_->reconcile_door_close(policy_now_ms(), player_.pawn);
  }
  // Counts lines, not matches within a line, over the whole audit so far. Expected values in the
  // tests are therefore running totals, not the lines of the last pass.
  std::size_t lines_with(const std::string& part) const {
    const auto lines = audit_lines();
    return static_cast<std::size_t>(
        std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; }));
  }
  UClass* prison_ = nullptr;
  UClass* anim_ = nullptr;
};

TEST_F(DoorClosePassTest, FirstVisitReportsTheBindingOnceAndPassesAreSpaced) {
  place(u"Prison");
  pass();
  // All eight bits of the mask are set (255), so the list after "failed=" is empty.
  EXPECT_EQ(lines_with(": binding mask=255 failed= [item="), 1U);
  EXPECT_EQ(lines_with(": eligible=1 action=0"), 1U);
  EXPECT_EQ(lines_with("keyless-check109"), 0U);  // both lock names "None"
  const std::uint64_t round = policy_->doorCloseRound;
  // 99 ms after the round began nothing new starts; the next millisecond completes the 100 ms
  // spacing and the round counter moves.
  pass(99);
  EXPECT_EQ(policy_->doorCloseRound, round);
  pass(1);
  EXPECT_EQ(policy_->doorCloseRound, round + 1);
  EXPECT_EQ(lines_with("binding mask="), 1U);  // unchanged: not written again
  policy_->register_door_close_candidate(policy_->doorCloseRecords[0].doorRef.object);  // the same door: kept
  EXPECT_EQ(policy_->doorCloseRecords[0].lastBindingMask, 255U);
  // In a dry run no round begins, even after 500 ms, five times the spacing.
  policy_->options.dryRun = 1;
  pass(500);
  EXPECT_EQ(policy_->doorCloseRound, round + 1);
}

TEST_F(DoorClosePassTest, PassVisitsTwoDoorsATickAndTheNextWaitsForItsEnd) {
  // The five doors share one location, so distance cannot order them and the visits follow the
  // order of registration.
  for (const char16_t* name : {u"A", u"B", u"C", u"D", u"E"}) place(name);
  const std::uint64_t round = policy_->doorCloseRound;
  // Each step is one tick: how far the clock moves, then the binding lines written so far, the
  // visits still waiting and the rounds begun since the start.
  struct Step {
    double advance_ms;
    std::size_t reported, left;
    std::uint64_t rounds;
  };
  // The first tick starts a round of five, visits two and leaves three; the next two ticks finish
  // it. The fourth comes 48 ms after the round began, so it does nothing. The last brings that to
  // 16+16+16+52 = 100 ms: a second round starts and visits two doors, whose unchanged masks add no
  // line.
  const Step steps[] = {{100, 2, 3, 1}, {16, 4, 1, 1}, {16, 5, 0, 1}, {16, 5, 0, 1}, {52, 5, 3, 2}};
  int at = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(at++);
    clock_.advance_ms(s.advance_ms);
    policy_->reconcile_door_close(policy_now_ms(), player_.pawn);
    EXPECT_EQ(lines_with("binding mask="), s.reported);  // each door's first visit writes it once
    EXPECT_EQ(policy_->doorCloseVisits.size(), s.left);
    EXPECT_EQ(policy_->doorCloseRound, round + s.rounds);
  }
  // In the registry's order, as one tick visited them before.
  std::vector<std::string> order;
  // The door names are one letter long, so the character just before the matched text tells which
  // door the line is about.
  for (const std::string& l : audit_lines())
    if (const auto at = l.find(": binding mask="); at != std::string::npos) order.push_back(l.substr(at - 1, 1));
  EXPECT_EQ(order, (std::vector<std::string>{"A", "B", "C", "D", "E"}));
}

TEST_F(DoorClosePassTest, BrokenBindingNamesItsFailedChecks) {
  WorldHost::Door d = place(u"Prison");
  *d.door_interactive->GetValuePtrByPropertyNameInChain<UObject*>(u"m_InteractiveActor") = nullptr;
  pass();
  // 223 is 255 less 32: one bit is clear, and the line names that check as actor-link.
  EXPECT_EQ(lines_with(": binding mask=223 failed=actor-link, [item="), 1U);
  EXPECT_EQ(lines_with(" [anim="), 1U);
  // A door with a broken binding is not judged any further, so no eligibility line follows.
  EXPECT_EQ(lines_with("eligible="), 0U);
}

TEST_F(DoorClosePassTest, KeylessLockIsClearedAfterTwoHundredMillisecondsOfEligibility) {
  struct Row {
    const char* what;
    const char16_t* item_lock;
    const char16_t* definition_lock;
    bool cleared;
  };
  // A lock on one side is enough to be cleared, and so is one name on both. Two different names
  // are not admitted, and both locks stay as they were.
  const Row rows[] = {
      {"item locked alone", u"Rusty", u"None", true},
      {"definition locked alone", u"None", u"Rusty", true},
      {"both under one name", u"Rusty", u"Rusty", true},
      {"both under different names", u"Rusty", u"Iron", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    rebuild();
    start();
    WorldHost::Door d = place(u"Prison");
    set_lock(d.item, row.item_lock);
    set_lock(definition(d), row.definition_lock);
    // Starts the wait at 0 ms. The later passes fall at 150 ms, short of the 200 ms limit, and at
    // 250 ms, past it.
    pass();  // first seen eligible
    EXPECT_EQ(lines_with(row.cleared ? "keyless-check109 componentLock=" : "admitted=0"), 1U);
    pass(150);
    EXPECT_EQ(lock_of(d.item), row.item_lock);  // 150 ms: not yet
    pass(100);
    EXPECT_EQ(lock_of(d.item), row.cleared ? u"None" : row.item_lock);
    // Item and definition are cleared as a pair: whichever side held the lock, both must read
    // "None" afterwards.
    EXPECT_EQ(lock_of(definition(d)), row.cleared ? u"None" : row.definition_lock);
    EXPECT_EQ(lines_with("keyless-unlock109 pair verified: componentBefore="), row.cleared ? 1U : 0U);
  }
}

TEST_F(DoorClosePassTest, KeylessWaitRestartsOnAGapOrANewLockName) {
  WorldHost::Door d = place(u"Prison");
  set_lock(d.item, u"Rusty");
  pass();
  pass(1100);  // over a second without a sample: the wait starts again
  // The item was first seen 1250 ms ago, but just 150 ms have gone by since the restart, so the
  // lock stays.
  pass(150);
  EXPECT_EQ(lock_of(d.item), u"Rusty");
  set_lock(d.item, u"Other");
  pass(100);  // 250 ms since the restart, but the name changed
  EXPECT_EQ(lock_of(d.item), u"Other");
  // Exactly 200 ms after the new name was first seen, which already counts as long enough.
  pass(200);
  EXPECT_EQ(lock_of(d.item), u"None");
  // Key lists or a required item make a lock a real one.
  WorldHost::Door keyed = place(u"Keyed", 200);
  set_lock(keyed.item, u"Rusty");
  WorldHost::push_names(keyed.item, u"m_Keys", {u"Key_Rusty"});
  // The first pass sees the lock and the other four cover 400 ms, twice the wait, so it is the key
  // and not the time that keeps this door locked.
  for (int i = 0; i < 5; ++i) pass(100);
  EXPECT_EQ(lock_of(keyed.item), u"Rusty");
}

// Passes over an unlocked door skip the key reads: a lock set later is still
// judged on the door's whole state.
TEST_F(DoorClosePassTest, LockAppearingOnAnUnlockedDoorIsJudgedOnItsKeys) {
  WorldHost::Door plain = place(u"Plain");
  WorldHost::Door keyed = place(u"Keyed", 200);
  WorldHost::push_names(keyed.item, u"m_Keys", {u"Key_Rusty"});
  // Both doors are unlocked here, although one already holds a key. A key list without a lock
  // writes no check line.
  for (int i = 0; i < 3; ++i) pass(100);
  EXPECT_EQ(lines_with("keyless-check109"), 0U);
  set_lock(definition(plain), u"Rusty");
  set_lock(definition(keyed), u"Rusty");
  pass(100);
  // The two expected lines differ in admitted and keysEmpty: the key on the item is what refuses
  // the second door, even though the lock sits on the definition.
  EXPECT_EQ(lines_with("Plain: keyless-check109 componentLock=None actorLock=Rusty admitted=1 ordinary=1 "
                       "actorOrdinary=1 actorWritable=1 keysEmpty=1 "),
            1U);
  EXPECT_EQ(lines_with("Keyed: keyless-check109 componentLock=None actorLock=Rusty admitted=0 ordinary=1 "
                       "actorOrdinary=1 actorWritable=1 keysEmpty=0 "),
            1U);
  // Two passes of 100 ms bring the wait to 200 ms after the lock was first seen.
  pass(100);
  pass(100);
  EXPECT_EQ(lock_of(definition(plain)), u"None");
  EXPECT_EQ(lock_of(definition(keyed)), u"Rusty");
}

// A definition outside the door actor is not admitted, so nothing of it is
// read: its line shows it unwritable and each flag it shares with the item clear.
TEST_F(DoorClosePassTest, AStrayDefinitionShowsItsSharedFlagsClear) {
  WorldHost::Door d = place(u"Prison");
  // Made without the door as its outer. Its m_UsableByPlayer is set to 1 below, so the
  // usableByPlayer=0 in the expected line can come only from the value not being used.
  UObject* stray = make(host_->interact_item, u"Stray");
  *stray->GetValuePtrByPropertyNameInChain<uint8>(u"m_UsableByPlayer") = 1;
  *d.actor->GetValuePtrByPropertyNameInChain<UObject*>(u"m_InteractiveObjectDefinition") = stray;
  set_lock(d.item, u"Rusty");
  pass();
  // actorLock is blank here, not "None": no name was taken from the definition at all.
  EXPECT_EQ(lines_with("Prison: keyless-check109 componentLock=Rusty actorLock= admitted=0 ordinary=1 "
                       "actorOrdinary=0 actorWritable=0 keysEmpty=0 puzzleKeysEmpty=0 requiredObjectsEmpty=0 "
                       "usableByPlayer=0 "),
            1U);
  // 300 ms is past the 200 ms wait, so the lock stays because the pair was not admitted.
  pass(300);
  EXPECT_EQ(lock_of(d.item), u"Rusty");
}

// Locks set and taken away, key lists and the definition's use changed while
// the door is unlocked: each pass writes the lines, and clears the locks, that
// reading every snapshot whole did.
TEST_F(DoorClosePassTest, LocksComingAndGoingOverChangingKeysKeepTheirLinesAndTimers) {
  WorldHost::Door d = place(u"Prison");
  UObject* def = definition(d);
  const auto keys = [&](bool with) {
    auto* p = CastField<FArrayProperty>(d.item->GetPropertyByNameInChain(u"m_Keys"));
    // The count goes back to zero before a key is pushed, so repeated keyed steps hold one key
    // instead of gathering more.
    static_cast<FScriptArray*>(p->ContainerPtrToValuePtr(d.item))->ArrayNum = 0;
    if (with) WorldHost::push_names(d.item, u"m_Keys", {u"Key_Rusty"});
  };
  // One pass of 100 ms per step. The three counts are running totals of check lines, of admitted
  // ones and of unlock lines; the last two fields are the locks expected after the pass.
  struct Step {
    const char16_t* item_lock;  // null: left as the last pass left it
    const char16_t* definition_lock;
    bool keyed;
    std::uint8_t usable;  // the definition's m_UsableByPlayer
    std::size_t checks, admitted, unlocks;
    const char16_t* item_after;
    const char16_t* definition_after;
  };
  // Counting from 0, step 4 is admitted, step 5 takes the lock away and step 6 puts the same one
  // back. That adds no line, as the check reads the same, and no unlock, though 200 ms have passed
  // since step 4: the wait began again. Step 7 makes the definition unusable, a third line that is
  // not admitted. Iron is first seen in step 9 and cleared in step 11, 200 ms later.
  const Step steps[] = {
      {u"None", u"None", true, 1, 0, 0, 0, u"None", u"None"},
      {u"Rusty", u"None", true, 1, 1, 0, 0, u"Rusty", u"None"},
      {u"None", u"None", true, 1, 1, 0, 0, u"None", u"None"},
      {u"None", u"None", false, 1, 1, 0, 0, u"None", u"None"},
      {u"Rusty", u"None", false, 1, 2, 1, 0, u"Rusty", u"None"},
      {u"None", u"None", false, 1, 2, 1, 0, u"None", u"None"},
      {u"Rusty", u"None", false, 1, 2, 1, 0, u"Rusty", u"None"},
      {nullptr, nullptr, false, 0, 3, 1, 0, u"Rusty", u"None"},
      {u"None", u"None", false, 0, 3, 1, 0, u"None", u"None"},
      {u"None", u"Iron", false, 1, 4, 2, 0, u"None", u"Iron"},
      {nullptr, nullptr, false, 1, 4, 2, 0, u"None", u"Iron"},
      {nullptr, nullptr, false, 1, 4, 2, 1, u"None", u"None"},
      {u"Rusty", u"Rusty", true, 1, 5, 2, 1, u"Rusty", u"Rusty"},
      {u"None", u"None", false, 1, 5, 2, 1, u"None", u"None"},
      {u"Rusty", u"Rusty", false, 1, 6, 3, 1, u"Rusty", u"Rusty"},
  };
  int at = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(at++);
    if (s.item_lock != nullptr) set_lock(d.item, s.item_lock);
    if (s.definition_lock != nullptr) set_lock(def, s.definition_lock);
    keys(s.keyed);
    *def->GetValuePtrByPropertyNameInChain<uint8>(u"m_UsableByPlayer") = s.usable;
    pass(100);
    EXPECT_EQ(lines_with("keyless-check109"), s.checks);
    // A check line is either admitted or carries " admitted=0 ", so the difference is the number
    // admitted.
    EXPECT_EQ(lines_with("keyless-check109 componentLock=") - lines_with(" admitted=0 "), s.admitted);
    EXPECT_EQ(lines_with("keyless-unlock109"), s.unlocks);
    EXPECT_EQ(lock_of(d.item), s.item_after);
    EXPECT_EQ(lock_of(def), s.definition_after);
  }
}

TEST_F(DoorClosePassTest, OpenDoorStillOfferingOpeningGetsTheClosingInteraction) {
  WorldHost::Door d = place(u"Prison");
  // Open, while place() left the item offering "Action.Door": a player would be offered opening on
  // a door that is already open.
  set_int(d.anim, u"m_State", 1);
  pass();
  pass(900);
  EXPECT_EQ(lines_with("open cycle ready"), 0U);
  // Exactly 1000 ms after the first sight. The pass at 900 ms had to leave the door alone.
  pass(100);
  EXPECT_EQ(lines_with(": open cycle ready: Action.Close.Door, CanBeUsed=true"), 1U);
  EXPECT_EQ(read_door_interaction(d.item), DoorInteraction::Close);
  // Once the item offers closing, another second adds no further line.
  pass(1000);
  EXPECT_EQ(lines_with("open cycle ready"), 1U);
}

// Adds a door that has just earned a reset, for the tests of how a reset settles, fails or is
// refused.
class DoorCloseResetTest : public DoorClosePassTest {
 protected:
  // A use that leaves the door closed but still offering closing: a reset goes pending.
  WorldHost::Door stuck_closed(const char16_t* name, double x = 100) {
    WorldHost::Door d = place(name, x);
    // Open and offering closing is a consistent state, from which the detector can begin to watch.
    // Without this first pass the use below would not be seen as a change.
    set_int(d.anim, u"m_State", 1);
    WorldHost::set_tag(d.item, u"m_DefaultInteraction", u"Action.Close.Door");
    pass();  // armed open
    set_int(d.component, u"m_NumUses", 1);
    pass();  // the use
    set_int(d.component, u"m_NumUses", 0);
    set_int(d.anim, u"m_State", 0);
    // The first of these passes sees the door closed but still offering closing, and the other 28
    // add 2800 ms, the detector's limit for a closed door. The reset therefore starts on the last
    // one.
    for (int i = 0; i < 29; ++i) pass();
    return d;
  }
};

TEST_F(DoorCloseResetTest, ClosedDoorWithAStaleInteractionIsResetAndRearmed) {
  WorldHost::Door d = stuck_closed(u"Prison");
  // alwaysVisit is what marks a pending reset here. The tests read it to tell whether the reset is
  // still running.
  ASSERT_TRUE(policy_->doorCloseRecords[0].alwaysVisit);
  EXPECT_NE(std::find(WorldHost::door_calls().begin(), WorldHost::door_calls().end(), u"SetAnimationMode"),
            WorldHost::door_calls().end());
  pass(100);  // 100 ms: still settling
  EXPECT_TRUE(policy_->doorCloseRecords[0].alwaysVisit);
  pass(100);
  EXPECT_FALSE(policy_->doorCloseRecords[0].alwaysVisit);
  EXPECT_EQ(lines_with(": closed cycle ready: Action.Door, CanBeUsed=true"), 1U);
  EXPECT_EQ(read_door_interaction(d.item), DoorInteraction::Open);
  // -100 is the value that reset_door_to_closed writes into m_CurrentState, so the animation state
  // was reset too and not just the item's tag.
  EXPECT_EQ(*d.anim->GetValuePtrByPropertyNameInChain<int32>(u"m_CurrentState"), -100);
}

TEST_F(DoorCloseResetTest, ResetThatNeverSettlesOrLosesItsBindingDisablesTheDoor) {
  // Each row lets a reset begin, spoils the door in one way and names the line that must end the
  // reset.
  struct Row {
    const char* what;
    void (*spoil)(WorldHost::Door&);
    const char* line;
  };
  const Row rows[] = {
      {"still open after 5 s", [](WorldHost::Door& d) { set_int(d.anim, u"m_State", 1); },
       ": reset cancelled/failed; no retry or forced user clearing"},
      {"interactive actor unlinked",
       [](WorldHost::Door& d) {
         *d.door_interactive->GetValuePtrByPropertyNameInChain<UObject*>(u"m_InteractiveActor") = nullptr;
       },
       ": reset cancelled: ownership/class changed"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    rebuild();
    start();
    WorldHost::Door d = stuck_closed(u"Prison");
    row.spoil(d);
    // 52 passes make 5200 ms, just past the 5 s a reset is given. The line is still expected once,
    // as the disabled door is not tried again.
    for (int i = 0; i < 52; ++i) pass();
    EXPECT_EQ(lines_with(row.line), 1U);
    EXPECT_TRUE(policy_->doorCloseRecords[0].disabled);
    EXPECT_FALSE(policy_->doorCloseRecords[0].alwaysVisit);
  }
}

// A pending reset is given 5 s: a door next seen later than that is not trusted to have settled.
TEST_F(DoorCloseResetTest, PendingResetFailsWhenNextSeenAfterFiveSeconds) {
  struct Row {
    double gap_ms;
    const char* line;
  };
  // The limit is inclusive: at 5000 ms the settled door still completes, one millisecond later the
  // reset fails.
  const Row rows[] = {
      {5000, ": closed cycle ready: Action.Door, CanBeUsed=true"},
      {5001, ": reset cancelled/failed; no retry or forced user clearing"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.gap_ms);
    rebuild();
    start();
    stuck_closed(u"Prison");
    ASSERT_TRUE(policy_->doorCloseRecords[0].alwaysVisit);
    pass(row.gap_ms);
    EXPECT_EQ(lines_with(row.line), 1U);
    EXPECT_FALSE(policy_->doorCloseRecords[0].alwaysVisit);
  }
}

TEST_F(DoorCloseResetTest, NinthPendingResetIsRefused) {
  // Eight pending resets are the most the pass holds at once; this loop fills them all.
  for (int i = 0; i < 8; ++i) {
    WorldHost::Door other = place((u"Other" + std::u16string(1, static_cast<char16_t>(u'0' + i))).c_str(), 4000);
    (void)other;
    // Held pending, and left out of the visits so that none settles here.
    policy_->doorCloseRecords.back().alwaysVisit = true;
    policy_->doorCloseRecords.back().disabled = true;
  }
  stuck_closed(u"Prison");
  EXPECT_GE(lines_with(": reset capacity reached; skipped"), 1U);
  // The stuck door was placed last, so its record is at the back. Being refused must not leave it
  // marked as pending.
  EXPECT_FALSE(policy_->doorCloseRecords.back().alwaysVisit);
}

TEST_F(DoorClosePassTest, DestroyedDoorIsDroppedWithOneLineAndSyncedDoorsAreLeftAlone) {
  WorldHost::Door d = place(u"Prison");
  // Destroyed before its first visit, so the pass finds a record whose door is gone, reports it
  // and removes it.
  StandIn::DestroyActor(d.actor);
  pass();
  EXPECT_EQ(lines_with("door-close-v3 rejected registry/world reference index="), 1U);
  EXPECT_TRUE(policy_->doorCloseRecords.empty());
  // A catalogued door that the mechanism sync is applying is not the pass's to touch.
  WorldHost::Door synced = place(u"Synced");
  const MechanismRegistryEntry row{0x77, {}, {}, 100, 0, 0, 1};
  std::vector<MechanismRegistryEntry> rows{row};
  // The catalogue row holds views of its paths, so the strings are named locals that outlive it;
  // temporaries would leave the views dangling.
  const RC::StringType path = lower_case_object_path(synced.actor), cls = lower_case_object_path(prison_);
  rows[0].objectPath = path;
  rows[0].classPath = cls;
  policy_->set_mechanism_catalogue(rows);
  policy_->mechanism_record(0x77).applyPhase = 4;
  pass();
  // The pass did not even look at the binding. Back at phase 0, the door gets its first visit and
  // its line.
  EXPECT_EQ(lines_with("binding mask="), 0U);
  policy_->mechanism_record(0x77).applyPhase = 0;
  pass();
  EXPECT_EQ(lines_with("binding mask="), 1U);
}

// A door taken out of the pass for a visit (the mechanism sync drove it, or its
// binding broke) starts its keyless wait again once it is back.
TEST_F(DoorClosePassTest, KeylessWaitStartsAgainAfterAnInterruptedVisit) {
  struct Row {
    const char* what;
    bool synced;
  };
  for (const Row& row : {Row{"driven by the mechanism sync", true}, Row{"binding broken", false}}) {
    SCOPED_TRACE(row.what);
    rebuild();
    start();
    WorldHost::Door d = place(u"Interrupted");
    set_lock(d.item, u"Rusty");
    pass();
    pass(150);
    std::vector<MechanismRegistryEntry> rows{MechanismRegistryEntry{0x77, {}, {}, 100, 0, 0, 1}};
    const RC::StringType path = lower_case_object_path(d.actor), cls = lower_case_object_path(prison_);
    rows[0].objectPath = path;
    rows[0].classPath = cls;
    // Kept so that the link can be broken for one visit and then restored to the same actor.
    UObject** actor_link = d.door_interactive->GetValuePtrByPropertyNameInChain<UObject*>(u"m_InteractiveActor");
    if (row.synced) {
      policy_->set_mechanism_catalogue(rows);
      policy_->mechanism_record(0x77).applyPhase = 4;
    } else {
      *actor_link = nullptr;
    }
    // 250 ms after the first sight. Without the interruption this visit would have cleared the
    // lock.
    pass(100);
    if (row.synced) {
      policy_->mechanism_record(0x77).applyPhase = 0;
    } else {
      *actor_link = d.actor;
    }
    pass(100);  // 350 ms since first seen, but the wait began again
    EXPECT_EQ(lock_of(d.item), u"Rusty");
    // 200 ms after the door came back, counted from the pass above, the lock is cleared.
    pass(200);
    EXPECT_EQ(lock_of(d.item), u"None");
  }
}

}  // namespace
}  // namespace Brask::Testing
