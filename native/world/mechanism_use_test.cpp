// The mechanism worker: native use near the pawn, retries, and doors it cannot drive.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "native/world/mechanism_stores.h"
#include "native/world/mechanism_sync.h"
#include "native/world/world_test_fixture.h"
#include "testing/host/world/close_ability_host.h"

namespace Brask::Testing {
namespace {

class MechanismUseTest : public WorldPolicyTest {
 protected:
  void SetUp() override {
    WorldPolicyTest::SetUp();
    start();
  }
  // Tests that loop over a table call this again after rebuild(), because the sender, the session
  // and the pawn's position have to be set up anew. Clearing rows_ also restarts the ids, so the
  // first mechanism placed in each round is id 256 again.
  void start() {
    rows_.clear();
    paths_.clear();
    sent_.clear();
    configure();
    // Accepts and keeps each intent, so sent_.size() is the number of intents the policy has sent
    // since start().
    policy_->mechanism_intent_sender = [this](const Net::MechanismIntentPacket& p) {
      sent_.push_back(p);
      return true;
    };
    FHitResult hit;
    // With the pawn at the origin, the x passed to place() is also the mechanism's distance from
    // the player.
    player_.pawn->K2_SetActorLocation(FVector(0, 0, 0), false, hit, true);
    tick();  // binds the policy to the world
    // Epoch 7 is the one server_state() writes into its packets, and 1 is the local player's
    // number. A state with source 2 therefore comes from somebody else.
    policy_->on_mechanism_session_connected(7, 1);
  }
  // A catalogued mechanism of that class at (x, 0, 0), registered as the classification would.
  WorldHost::Door place(const char16_t* package, const char16_t* name, const char16_t* actor_name, double x,
                        std::uint8_t door) {
    WorldHost::Door d = host_->spawn_door(game_->world, actor_name, WorldHost::blueprint_class(package, name, host_->door_actor));
    // Two strings are stored per mechanism: the object path at 2 * i and the class path at 2 * i +
    // 1. The loop below and the re-registering test rely on this layout.
    paths_.push_back(lower_case_object_path(d.actor));
    paths_.push_back(lower_case_object_path(d.actor->GetClass()));
    // The id is 0x100 plus the number of rows already there, so the first mechanism is 256 and the
    // second 257. The log lines the tests look for contain these decimal ids.
    rows_.push_back({0x100 + rows_.size(), {}, {}, x, 0, 0, door});
    // Earlier rows are assigned again too, not just the new one. Growing paths_ can move its
    // strings, which matters to any row field that refers to a string instead of owning a copy.
    for (std::size_t i = 0; i < rows_.size(); ++i) {
      rows_[i].objectPath = paths_[2 * i];
      rows_[i].classPath = paths_[2 * i + 1];
    }
    // The catalogue has to hold the row before the actor is registered against it. Callers use
    // mechanismRecords.at(rows_[i].id) straight afterwards and depend on the record being there.
    policy_->set_mechanism_catalogue(rows_);
    policy_->register_catalogued_mechanism(d.actor);
    return d;
  }
  // Stands for the game starting a use (1) or ending it (0). The worker notices the change on its
  // next run, not at the moment of the write.
  static void set_uses(const WorldHost::Door& d, int uses) {
    *d.component->GetValuePtrByPropertyNameInChain<int32>(u"m_NumUses") = uses;
  }
  // Counts audit lines that begin with the prefix; rfind with position 0 looks at the start of the
  // line alone. A prefix ending in a number also matches longer numbers: "revision=1" would count
  // revision=10 as well.
  std::size_t lines_starting(const std::string& prefix) const {
    const auto lines = audit_lines();
    return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(),
                                                  [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
  }
  // Intents in the order they were sent, so sent_[0] is the oldest and sent_.back() the newest.
  std::vector<Net::MechanismIntentPacket> sent_;
  std::vector<RC::StringType> paths_;
  std::vector<MechanismRegistryEntry> rows_;
};

TEST_F(MechanismUseTest, NativeUseNearThePawnIsSeenAsTheLocalPlayersOwn) {
  struct Row {
    const char* what;
    double x;
    std::uint8_t door;
    const char16_t* interaction;
    std::uint8_t kind;
  };
  // Reach ends at 600 units: 600 still counts as the player's own use and 601 does not. The
  // expected kind is 9 for a lever, 7 for opening a door, 8 for closing one and 0 when the use is
  // not put down to the local player.
  const Row rows[] = {
      {"lever at hand", 500, 0, u"Action.Door", 9},
      {"door opened at hand", 600, 1, u"Action.Door", 7},
      {"door closed at hand", 10, 1, u"Action.Close.Door", 8},
      {"lever out of reach", 601, 0, u"Action.Door", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    rebuild();
    start();
    WorldHost::Door d = place(u"/Game/Test/Mech", u"Mech_C", u"Mech", row.x, row.door);
    WorldHost::set_tag(d.item, u"m_DefaultInteraction", row.interaction);
    set_uses(d, 1);
    // 60 ms is more than the worker's 50 ms spacing, so the tick that follows really visits the
    // mechanism. Most loops in these tests use the same step for that reason.
    clock_.advance_ms(60);
    tick();
    EXPECT_EQ(policy_->local_mechanism_use_recent(), row.kind);
    // Holds for the lever at 601 too: being in use is recorded whatever the distance, and only the
    // link to the local player depends on reach.
    EXPECT_TRUE(policy_->mechanismRecords.at(rows_[0].id).nativeInUse);
    // No tick runs during these 1250 ms, so nothing renews the sighting and it has to expire by
    // age alone.
    clock_.advance_ms(1250);
    EXPECT_EQ(policy_->local_mechanism_use_recent(), 0);  // not seen again: stale
    set_uses(d, 0);
    clock_.advance_ms(60);
    tick();
    EXPECT_FALSE(policy_->mechanismRecords.at(rows_[0].id).localUseActive);
  }
}

// Calls update_mechanism_use directly instead of ticking, so that each precondition can be
// switched on and off around a single call.
TEST_F(MechanismUseTest, WorkerWaitsForASessionASenderAndItsSpacing) {
  WorldHost::Door d = place(u"/Game/Test/Lever", u"Lever_C", u"Lever", 100, 0);
  set_uses(d, 1);
  // This reference is used until the end of the test, across on_session_reset(), so the test also
  // relies on the record outliving a session reset.
  MechanismSyncRecord& r = policy_->mechanismRecords.at(rows_[0].id);
  policy_->options.dryRun = 1;
  clock_.advance_ms(60);
  policy_->update_mechanism_use(policy_now_ms(), player_.pawn);
  EXPECT_FALSE(r.nativeInUse);
  policy_->options.dryRun = 0;
  policy_->on_session_reset();
  policy_->update_mechanism_use(policy_now_ms(), player_.pawn);
  EXPECT_FALSE(r.nativeInUse);
  policy_->on_mechanism_session_connected(7, 1);
  // The clock has not moved since the two refused calls above. This one still has to run, so the
  // 50 ms spacing must not be counted from a call that was turned away.
  policy_->update_mechanism_use(policy_now_ms(), player_.pawn);
  EXPECT_TRUE(r.nativeInUse);
  set_uses(d, 0);
  // The last real run was the call that set nativeInUse. At 49 ms the ended use is still unseen;
  // one more millisecond makes 50, and the worker runs again.
  clock_.advance_ms(49);
  policy_->update_mechanism_use(policy_now_ms(), player_.pawn);
  EXPECT_TRUE(r.nativeInUse);  // under 50 ms since the last run
  clock_.advance_ms(1);
  policy_->update_mechanism_use(policy_now_ms(), player_.pawn);
  EXPECT_FALSE(r.nativeInUse);
}

TEST_F(MechanismUseTest, UnansweredIntentIsReleasedAfterFiveSecondsAndATriggerRearms) {
  place(u"/Game/Test/Lever", u"Lever_C", u"Lever", 100, 0);
  MechanismSyncRecord& r = policy_->mechanismRecords.at(rows_[0].id);
  // Plants an intent in flight by hand: sequence 3, sent at the current time and never answered.
  r.pendingSequence = 3;
  r.lastSendMs = policy_now_ms();
  clock_.advance_ms(5000);
  policy_->update_mechanism_use(policy_now_ms(), player_.pawn);
  EXPECT_EQ(r.pendingSequence, 3U);  // not yet over 5 s
  // 5060 ms after the send. A step of 1 ms would already pass the five-second limit, but it would
  // fall inside the 50 ms spacing after the run at 5000 ms and so be skipped.
  clock_.advance_ms(60);
  policy_->update_mechanism_use(policy_now_ms(), player_.pawn);
  EXPECT_EQ(r.pendingSequence, 0U);
  // Clearing the sequence alone would lose the player's pull. Both flags are raised again so that
  // the lever's step can be sent once more.
  EXPECT_TRUE(r.usePending);
  EXPECT_TRUE(r.intentNeeded);
  EXPECT_EQ(lines_starting("mechanism-sync acknowledgement retry id=256"), 1U);
}

TEST_F(MechanismUseTest, DoorOfAnotherShapeIsLeftNativeAndLoggedOnce) {
  struct Row {
    const char* what;
    // Receives the door under test and a second, uncatalogued door whose parts can be borrowed.
    // The lambdas capture nothing, so they convert to plain function pointers.
    void (*spoil)(WorldHost::Door&, UObject* stranger);
  };
  // Each row breaks one thing the binding depends on. Step counts 1 and 33 are refused, while 2
  // and 32 are counts used by the working cases elsewhere. State 2 is past the end of a two-step
  // door, whose steps are 0 and 1. The last two rows join parts that belong to different actors.
  const Row rows[] = {
      {"one step", [](WorldHost::Door& d, UObject*) { *d.extra->GetValuePtrByPropertyNameInChain<int32>(u"m_NumSteps") = 1; }},
      {"33 steps", [](WorldHost::Door& d, UObject*) { *d.extra->GetValuePtrByPropertyNameInChain<int32>(u"m_NumSteps") = 33; }},
      {"state past the steps", [](WorldHost::Door& d, UObject*) { *d.anim->GetValuePtrByPropertyNameInChain<int32>(u"m_State") = 2; }},
      {"component of another actor",
       [](WorldHost::Door& d, UObject* stranger) {
         *d.door_interactive->GetValuePtrByPropertyNameInChain<UObject*>(u"m_InteractiveActor") = stranger;
       }},
      {"anim instance of another mesh",
       [](WorldHost::Door& d, UObject* stranger) {
         *d.actor->GetValuePtrByPropertyNameInChain<UObject*>(u"m_SkeletalMeshComponent") =
             *stranger->GetValuePtrByPropertyNameInChain<UObject*>(u"m_SkeletalMeshComponent");
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    rebuild();
    start();
    WorldHost::Door d = place(u"/Game/Test/Gate", u"Gate_C", u"Gate", 100, 1);
    WorldHost::Door stranger = host_->spawn_door(game_->world, u"Stranger");
    row.spoil(d, stranger.actor);
    set_uses(d, 1);
    // Three visits to the same unusable door must still give one log line, and its native use must
    // never turn into an intent.
    for (int i = 0; i < 3; ++i) {
      clock_.advance_ms(60);
      tick();
    }
    EXPECT_EQ(lines_starting("mechanism-sync unsupported binding (left native): /game/test/gate.gate_c"), 1U);
    EXPECT_TRUE(sent_.empty());
  }
}

TEST_F(MechanismUseTest, ActorThatNoLongerMatchesItsRowIsNotVisited) {
  WorldHost::Door d = place(u"/Game/Test/Lever", u"Lever_C", u"Lever", 100, 0);
  set_uses(d, 1);
  // The row is changed without registering the actor again, so the record still exists but the
  // actor's path no longer equals the row's. The worker has to notice that on its own visit and
  // leave nativeInUse false although the lever is in use.
  rows_[0].objectPath = u"/game/elsewhere.lever";
  policy_->set_mechanism_catalogue(rows_);
  clock_.advance_ms(60);
  tick();
  EXPECT_FALSE(policy_->mechanismRecords.at(rows_[0].id).nativeInUse);
}

}  // namespace
}  // namespace Brask::Testing

namespace Brask::Testing {
namespace {

// Builds a 59-byte state packet as the server would send it. Fields sit unaligned at fixed
// offsets: epoch 7, mechanism id 23, revision 31, source player 47, owner 51, step 55, step count
// 56 and the owned flag 57. Offset 39 holds a linked mechanism's id, which the winch test fills in
// itself.
std::array<std::uint8_t, 59> server_state(std::uint64_t id, std::uint64_t revision, std::uint8_t step,
                                          std::uint32_t source, std::uint32_t owner) {
  // Starting from the empty state gives valid contents to the bytes that are not set below.
  std::array<std::uint8_t, 59> p = MechanismSyncRecord::empty_mechanism_state();
  const std::uint64_t epoch = 7;
  std::memcpy(p.data() + 7, &epoch, 8);
  std::memcpy(p.data() + 23, &id, 8);
  std::memcpy(p.data() + 31, &revision, 8);
  std::memcpy(p.data() + 47, &source, 4);
  std::memcpy(p.data() + 51, &owner, 4);
  p[55] = step;
  // Two steps, as a plain door has. Tests for levers or for a mismatching count overwrite this
  // byte with 32 before delivering the packet.
  p[56] = 2;
  p[57] = owner != 0 ? 1 : 0;
  p[58] = 1;
  return p;
}

TEST_F(MechanismUseTest, DoorOpenedNativelyAsksTheServerOneStepAtATime) {
  WorldHost::Door d = place(u"/Game/Test/Gate", u"Gate_C", u"Gate", 100, 1);
  // Gives the record a known step of 0. The spawned door shows state 1, so once it is in use there
  // is a difference from 0 to 1 to report.
  policy_->receive_mechanism_packet(server_state(rows_[0].id, 1, 0, 2, 0));
  set_uses(d, 1);  // the local player opens it: its state shows step 1
  clock_.advance_ms(60);
  tick();
  ASSERT_EQ(sent_.size(), 1U);
  const auto& b = sent_[0].bytes;
  // Bytes 47 to 50 of an intent are the step it starts from, the step asked for, the step count
  // and whether the mechanism is still in use. Here that is 0 to 1 of 2, in use.
  EXPECT_EQ((std::array<int, 4>{b[47], b[48], b[49], b[50]}), (std::array<int, 4>{0, 1, 2, 1}));
  clock_.advance_ms(60);
  tick();
  EXPECT_EQ(sent_.size(), 1U);  // one in flight
}

}  // namespace
}  // namespace Brask::Testing

namespace Brask::Testing {
namespace {

// Follows a state from another player through the whole application. A spawned door already shows
// state 1, so it is first put back to 0; otherwise there would be nothing to drive.
TEST_F(MechanismUseTest, DoorOpenedElsewhereIsDrivenStageByStageAndAppliedOnce) {
  WorldHost::Door d = place(u"/Game/Test/Gate", u"Gate_C", u"Gate", 100, 1);
  *d.anim->GetValuePtrByPropertyNameInChain<int32>(u"m_State") = 0;
  policy_->receive_mechanism_packet(server_state(rows_[0].id, 1, 1, 2, 0));
  const MechanismSyncRecord& r = policy_->mechanismRecords.at(rows_[0].id);
  std::vector<int> stages;
  // The call log is shared by all doors in the process, so calls made by earlier tests or during
  // setup are dropped before the order is compared.
  WorldHost::door_calls().clear();
  // 80 runs of 60 ms cover 4.8 seconds, enough for this door to pass through its stages and return
  // to idle.
  for (int i = 0; i < 80; ++i) {
    clock_.advance_ms(60);
    tick();
    // Notes a stage only when it differs from the last one noted, so the list does not depend on
    // how many ticks each stage lasts.
    if (stages.empty() || stages.back() != r.applyPhase) stages.push_back(r.applyPhase);
  }
  EXPECT_EQ(stages, (std::vector<int>{12, 13, 3, 4, 0}));
  // The order is part of the check: the player's collision is switched off and the actor ignored
  // while moving before the navigation collision call comes.
  EXPECT_EQ(WorldHost::door_calls(),
            (std::vector<std::u16string>{u"SetPLayerCollision:0", u"IgnoreActorWhenMoving:1", u"IgnoreActorWhenMoving:1",
                                         u"SetNavMeshCollision:0"}));
  EXPECT_EQ(*d.anim->GetValuePtrByPropertyNameInChain<int32>(u"m_State"), 1);
  EXPECT_EQ(*d.anim->GetValuePtrByPropertyNameInChain<int32>(u"m_ForceState"), -1);  // released when idle
  EXPECT_EQ(r.ackedRevision, 1U);
  EXPECT_EQ(lines_starting("mechanism-sync applied id=256 revision=1 step=1"), 1U);
  // Moving the door for the server also changes its state, but that change must not go back to the
  // server as if the local player had made it.
  EXPECT_TRUE(sent_.empty());
}

// The local player taking over a door the sync is still driving gets it free of the sync's forced step.
TEST_F(MechanismUseTest, LocalUseDuringAnApplicationReleasesTheForcedStep) {
  WorldHost::Door d = place(u"/Game/Test/Gate", u"Gate_C", u"Gate", 100, 1);
  *d.anim->GetValuePtrByPropertyNameInChain<int32>(u"m_State") = 0;
  policy_->receive_mechanism_packet(server_state(rows_[0].id, 1, 1, 2, 0));
  const MechanismSyncRecord& r = policy_->mechanismRecords.at(rows_[0].id);
  // Stops at the first tick after the forced step is written, which is the moment a local use
  // would have to fight it. The limit of 80 only keeps a failure from looping forever; the
  // assertion below reports it.
  for (int i = 0; i < 80 && !r.forceStateWritten; ++i) {
    clock_.advance_ms(60);
    tick();
  }
  ASSERT_TRUE(r.forceStateWritten);
  ASSERT_EQ(*d.anim->GetValuePtrByPropertyNameInChain<int32>(u"m_ForceState"), 1);
  set_uses(d, 1);
  clock_.advance_ms(60);
  tick();
  EXPECT_EQ(lines_starting("mechanism-sync native handoff id=256"), 1U);
  EXPECT_FALSE(r.forceStateWritten);
  EXPECT_EQ(*d.anim->GetValuePtrByPropertyNameInChain<int32>(u"m_ForceState"), -1);
}

// With no collision component the first stage cannot finish. The door stays in stage 12 and the
// revision stays unacknowledged, instead of the door moving with its collision unchanged.
TEST_F(MechanismUseTest, FailedCollisionCallHoldsTheDoorAndIsLoggedOnlyFourTimes) {
  WorldHost::Door d = place(u"/Game/Test/Gate", u"Gate_C", u"Gate", 100, 1);
  *d.anim->GetValuePtrByPropertyNameInChain<int32>(u"m_State") = 0;
  *d.door_interactive->GetValuePtrByPropertyNameInChain<UObject*>(u"m_CollisionComp") = nullptr;
  policy_->receive_mechanism_packet(server_state(rows_[0].id, 1, 1, 2, 0));
  const MechanismSyncRecord& r = policy_->mechanismRecords.at(rows_[0].id);
  for (int i = 0; i < 8; ++i) {
    // Just over ten seconds per tick, so a pause of up to ten seconds between attempts has ended
    // by the next visit. The eight visits give seven counted failures but only four log lines.
    clock_.advance_ms(10001);
    tick();
  }
  EXPECT_EQ(r.applyPhase, 12);
  EXPECT_EQ(r.collisionFailures, 7U);
  EXPECT_EQ(lines_starting("mechanism-sync107 collision binding unavailable id=256"), 4U);
  EXPECT_EQ(r.ackedRevision, 0U);
}

}  // namespace
}  // namespace Brask::Testing

namespace Brask::Testing {
namespace {

TEST_F(MechanismUseTest, PoseIsVerifiedAfterHolding400MsAndAppliedAgainAfter12s) {
  WorldHost::Door d = place(u"/Game/Test/Gate", u"Gate_C", u"Gate", 100, 1);
  // The pose check is called directly, without the worker. The fields it needs are therefore set
  // by hand: a known state machine, and a target step that matches the anim's current state.
  MechanismSyncRecord& r = policy_->mechanismRecords.at(rows_[0].id);
  r.stateMachineIndex = 0;
  r.step = 1;
  *d.anim->GetValuePtrByPropertyNameInChain<int32>(u"m_CurrentState") = 1;
  // Moves the clock to an absolute time by advancing the difference. The target must not lie in
  // the past, because a negative difference cannot be converted to the unsigned type.
  const auto go_to = [&](double t) { clock_.advance_ms(static_cast<std::uint64_t>(t - policy_now_ms())); };
  const double t0 = policy_now_ms();
  struct Row {
    double at;
    bool verified;
  };
  // First read at t0 matches; 200 ms between reads; verified at the read 400 ms after the first match.
  for (const Row& row : {Row{0, false}, Row{100, false}, Row{200, false}, Row{400, true}}) {
    go_to(t0 + row.at);
    policy_->verify_door_pose(rows_[0].id, d.anim, policy_now_ms());
    EXPECT_EQ(r.poseVerified, row.verified) << row.at;
  }
  // Once verified, the answer stays true even when asked again at the same clock reading, with no
  // new read due.
  EXPECT_TRUE(policy_->verify_door_pose(rows_[0].id, d.anim, policy_now_ms()));

  // A pose that never shows: after 12 s the step is handed back for another application.
  r.step = 0;
  r.poseVerified = false;  // as the driver's start of a new check leaves it
  const double t1 = policy_now_ms();
  // Reads from 0 to 11800 ms, one for each 200 ms interval. All of them fail, and none may count
  // as a retry yet.
  for (double at = 0; at < 12000; at += 200) {
    go_to(t1 + at);
    EXPECT_FALSE(policy_->verify_door_pose(rows_[0].id, d.anim, policy_now_ms()));
  }
  EXPECT_EQ(r.poseRetryCount, 0U);
  go_to(t1 + 12000);
  // Set to a late stage by hand, so that the fall back to stage 1 can be seen.
  r.applyPhase = 4;
  EXPECT_FALSE(policy_->verify_door_pose(rows_[0].id, d.anim, policy_now_ms()));
  EXPECT_EQ(r.poseRetryCount, 1U);
  EXPECT_EQ(r.applyPhase, 1);
  // The retry is decided at 12000 ms and the next application may start ten seconds later: 12000 +
  // 10000 = 22000. The log names Idle_1 because the anim still shows state 1 while the target is
  // 0.
  EXPECT_EQ(r.nextApplyMs, t1 + 22000);
  EXPECT_EQ(lines_starting("mechanism-sync107 pose retry id=256 target=0 actual=Idle_1"), 1U);
}

}  // namespace
}  // namespace Brask::Testing

namespace Brask::Testing {
namespace {

// Checks when the game's own step query may be overruled. A returned value replaces the game's
// answer; nullopt leaves it as it was.
TEST_F(MechanismUseTest, StepQueryAnswersTheServersStepOncePerUseOfASimpleDoor) {
  WorldHost::Door d = place(u"/Game/InteractiveObjects/Doors/IO_Prison_Door", u"IO_Prison_Door_C", u"Prison", 100, 1);
  UClass* standard = WorldHost::blueprint_class(u"/Game/AnimLibrary/Humanoid/Man/Actions/Door/DoorStandard_Right_AnimBP",
                                                u"DoorStandard_Right_AnimBP_C", host_->door_anim);
  UObject* mesh = *d.actor->GetValuePtrByPropertyNameInChain<UObject*>(u"m_SkeletalMeshComponent");
  // Replaces the instance the door was spawned with, so from here on the state has to be written
  // to this object and not to d.anim.
  UObject* anim = StandIn::NewObject(standard, mesh, u"StandardAnim");
  *mesh->GetValuePtrByPropertyNameInChain<UObject*>(u"AnimScriptInstance") = anim;
  auto set_state = [&](int v) { *anim->GetValuePtrByPropertyNameInChain<int32>(u"m_State") = v; };
  MechanismSyncRecord& r = policy_->mechanismRecords.at(rows_[0].id);
  struct Row {
    const char* what;
    std::uint8_t stored_step;
    std::uint32_t source;
    int uses;
    int state;
    std::uint32_t returned;
    std::optional<std::uint32_t> answer;
  };
  // The first row is the one case that is answered: the game says 0 while the server's step and
  // the anim both say 1. Each later row changes a single field of it, and that alone must be
  // enough to keep the game's answer.
  const Row rows[] = {
      {"game says closed, server and anim open", 1, 2, 1, 1, 0, 1U},
      {"game agrees", 1, 2, 1, 1, 1, std::nullopt},
      {"anim not at the server's step", 0, 2, 1, 1, 0, std::nullopt},
      {"a step past two", 1, 2, 1, 1, 2, std::nullopt},
      {"not in its first use", 1, 2, 2, 1, 0, std::nullopt},
      {"the local player's own state", 1, 1, 1, 1, 0, std::nullopt},
  };
  // Rises with each row, so that each packet is newer than the last and is not taken for a repeat.
  std::uint64_t revision = 1;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    policy_->receive_mechanism_packet(server_state(rows_[0].id, revision++, row.stored_step, row.source, 0));
    // No tick runs between the rows, so the worker cannot apply the state. The revision just
    // delivered is marked as acknowledged by hand; the increment has already happened, hence the
    // minus one.
    r.ackedRevision = revision - 1;
    r.stepQueryAnswered = false;
    set_uses(d, row.uses);
    set_state(row.state);
    EXPECT_EQ(policy_->on_door_step_query(d.door_interactive, row.returned), row.answer);
  }
  // Once per use: the second query of the same use keeps the game's answer.
  policy_->receive_mechanism_packet(server_state(rows_[0].id, revision, 1, 2, 0));
  // The six rows used revisions 1 to 6, so this packet carries 7.
  r.ackedRevision = revision;
  r.stepQueryAnswered = false;
  set_uses(d, 1);
  set_state(1);
  EXPECT_EQ(policy_->on_door_step_query(d.door_interactive, 0), std::optional<std::uint32_t>(1));
  EXPECT_EQ(policy_->on_door_step_query(d.door_interactive, 0), std::nullopt);
  // The use ends (seen by the worker) and a new one may be answered again.
  set_uses(d, 0);
  // stepQueryAnswered is not cleared by hand here: this visit, which sees no use in progress, has
  // to do it. Without the tick the next query would still count as the same use.
  clock_.advance_ms(60);
  tick();
  set_uses(d, 1);
  r.ackedRevision = revision;  // the worker's first visit bound the door afresh
  EXPECT_EQ(policy_->on_door_step_query(d.door_interactive, 0), std::optional<std::uint32_t>(1));
  // Cleared so that the dry run is the one remaining reason for the query to go unanswered.
  r.stepQueryAnswered = false;
  policy_->options.dryRun = 1;
  EXPECT_EQ(policy_->on_door_step_query(d.door_interactive, 0), std::nullopt);
}

}  // namespace
}  // namespace Brask::Testing

namespace Brask::Testing {
namespace {

TEST_F(MechanismUseTest, OnlyAPlainUnlockedTwoStepDoorIsASimpleDoor) {
  struct Row {
    const char* what;
    void (*spoil)(WorldHost::Door&);
    bool simple;
  };
  // Each row after the first changes one property of a freshly spawned plain door, so a wrong
  // result points at a single condition.
  const Row rows[] = {
      {"plain", [](WorldHost::Door&) {}, true},
      // A lock name alone keeps the door simple; keys of a puzzle do not.
      {"lock name", [](WorldHost::Door& d) { *d.item->GetValuePtrByPropertyNameInChain<FName>(u"m_Lock") = FName(u"Key_Cell"); }, true},
      {"puzzle keys", [](WorldHost::Door& d) { WorldHost::push_names(d.item, u"m_PuzzleKeys", {u"Key_Cell"}); }, false},
      {"three steps", [](WorldHost::Door& d) { *d.extra->GetValuePtrByPropertyNameInChain<int32>(u"m_NumSteps") = 3; }, false},
      {"door type 0", [](WorldHost::Door& d) { *d.extra->GetValuePtrByPropertyNameInChain<uint8>(u"m_DoorType") = 0; }, false},
      {"puzzle triggers", [](WorldHost::Door& d) { *d.extra->GetValuePtrByPropertyNameInChain<int32>(u"m_PuzzleTriggers") = 1; }, false},
      {"puzzle order", [](WorldHost::Door& d) { WorldHost::push_objects(d.extra, u"m_PuzzleOrder", {d.actor}); }, false},
      {"sends a trigger", [](WorldHost::Door& d) { *d.extra->GetValuePtrByPropertyNameInChain<FName>(u"m_SendTrigger") = FName(u"Gate"); }, false},
      {"until an event", [](WorldHost::Door& d) { *d.item->GetValuePtrByPropertyNameInChain<FName>(u"m_ActiveUntilEvent") = FName(u"Ch2"); }, false},
      {"interaction other", [](WorldHost::Door& d) { WorldHost::set_tag(d.item, u"m_DefaultInteraction", u"Action.Lever"); }, false},
      {"UI disabled",
       [](WorldHost::Door& d) {
         // Engine booleans may be packed as bits that share a byte, so they are written through
         // their property and not through a bool pointer.
         CastField<FBoolProperty>(d.component->GetPropertyByNameInChain(u"m_ForceDisableUI"))->SetPropertyValueInContainer(d.component, true);
       },
       false},
      {"opens once",
       [](WorldHost::Door& d) {
         CastField<FBoolProperty>(d.extra->GetPropertyByNameInChain(u"m_OpenMultiple"))->SetPropertyValueInContainer(d.extra, false);
       },
       false},
      {"interaction disabled",
       [](WorldHost::Door& d) {
         CastField<FBoolProperty>(d.component->GetPropertyByNameInChain(u"m_ForceDisableInteraction"))
             ->SetPropertyValueInContainer(d.component, true);
       },
       false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // The row's index, found by pointer distance, gives each actor its own name. This needs row to
    // be a reference into the array; a copy would have an unrelated address.
    const std::string digits = std::to_string(&row - rows);
    WorldHost::Door d = host_->spawn_door(game_->world, (u"Shape" + std::u16string(digits.begin(), digits.end())).c_str());
    row.spoil(d);
    const DoorStateSnapshot s = read_door_state(d.component, d.item, d.extra, d.anim);
    EXPECT_EQ(s.simpleTwoStep, row.simple);
    EXPECT_EQ(s.state, 1);
  }
  // A member of another type leaves the snapshot all zero.
  WorldHost::Door d = host_->spawn_door(game_->world, u"NoForce");
  // The component is passed where the anim instance belongs, so the anim's members cannot be read.
  // One unreadable part must empty the whole snapshot, including fields the other parts could have
  // supplied.
  const DoorStateSnapshot unread = read_door_state(d.component, d.item, d.extra, d.component);
  EXPECT_FALSE(unread.simpleTwoStep);  // so an unread door never takes the two-step path
  EXPECT_FALSE(unread.canBeUsed);
  EXPECT_FALSE(unread.isBeingUsed);
  EXPECT_EQ(unread.numUses, 0);
  EXPECT_EQ(unread.state, 0);
  EXPECT_EQ(unread.forceState, 0);
  EXPECT_EQ(unread.interactionKind, 0);
}

TEST_F(MechanismUseTest, NewerServerStepDuringApplicationRetargetsTheDoor) {
  WorldHost::Door d = place(u"/Game/Test/Gate", u"Gate_C", u"Gate", 100, 1);
  *d.anim->GetValuePtrByPropertyNameInChain<int32>(u"m_State") = 0;
  policy_->receive_mechanism_packet(server_state(rows_[0].id, 1, 1, 2, 0));
  const MechanismSyncRecord& r = policy_->mechanismRecords.at(rows_[0].id);
  clock_.advance_ms(60);
  tick();
  ASSERT_EQ(r.applyPhase, 12);
  // Arrives while revision 1 is still in its first stage. Revision 2 wants the door closed again,
  // so the application has to change its target and not finish the old step first.
  policy_->receive_mechanism_packet(server_state(rows_[0].id, 2, 0, 2, 0));
  clock_.advance_ms(60);
  tick();
  EXPECT_EQ(r.step, 0);
  EXPECT_EQ(r.applyPhase, 12);  // written again from stage 1
  for (int i = 0; i < 80; ++i) {
    clock_.advance_ms(60);
    tick();
  }
  EXPECT_EQ(*d.anim->GetValuePtrByPropertyNameInChain<int32>(u"m_State"), 0);
  EXPECT_EQ(lines_starting("mechanism-sync applied id=256 revision=2 step=0"), 1U);
  // The overtaken revision must never be reported as applied, because the door never settled at
  // its step.
  EXPECT_EQ(lines_starting("mechanism-sync applied id=256 revision=1"), 0U);
}

TEST_F(MechanismUseTest, DoorDestroyedOrGivenANewAnimInstanceMidStageIsNotAppliedToTheOldParts) {
  struct Row {
    const char* what;
    bool destroy;
  };
  // Only start() runs between the rows and the world is kept, so the two doors need different
  // actor names.
  for (const Row row : {Row{"destroyed", true}, Row{"new anim instance", false}}) {
    SCOPED_TRACE(row.what);
    start();
    WorldHost::Door d = place(u"/Game/Test/Gate", u"Gate_C", row.destroy ? u"GateD" : u"GateA", 100, 1);
    *d.anim->GetValuePtrByPropertyNameInChain<int32>(u"m_State") = 0;
    policy_->receive_mechanism_packet(server_state(rows_[0].id, 1, 1, 2, 0));
    clock_.advance_ms(60);
    tick();
    ASSERT_EQ(policy_->mechanismRecords.at(rows_[0].id).applyPhase, 12);
    UObject* mesh = *d.actor->GetValuePtrByPropertyNameInChain<UObject*>(u"m_SkeletalMeshComponent");
    UObject* fresh = nullptr;
    if (row.destroy) {
      StandIn::DestroyActor(d.actor);
    } else {
      // A new instance on the same mesh, put at state 0. If the worker kept writing to the old
      // instance this one would stay at 0, so reaching 1 at the end proves that it was driven.
      fresh = StandIn::NewObject(d.anim->GetClass(), mesh, u"Anim2");
      *fresh->GetValuePtrByPropertyNameInChain<int32>(u"m_State") = 0;
      *mesh->GetValuePtrByPropertyNameInChain<UObject*>(u"AnimScriptInstance") = fresh;
    }
    for (int i = 0; i < 80; ++i) {
      clock_.advance_ms(60);
      tick();
    }
    // A destroyed door is never reported applied; a new instance is driven from the start.
    EXPECT_EQ(lines_starting("mechanism-sync applied id=256 revision=1"), row.destroy ? 0U : 1U);
    if (fresh != nullptr) {
      EXPECT_EQ(*fresh->GetValuePtrByPropertyNameInChain<int32>(u"m_State"), 1);
    }
  }
}

TEST_F(MechanismUseTest, RetargetOfAnotherStepCountDuringApplicationIsNotWrittenIntoTheDoor) {
  WorldHost::Door d = place(u"/Game/Test/Gate", u"Gate_C", u"Gate", 100, 1);
  int32* state = d.anim->GetValuePtrByPropertyNameInChain<int32>(u"m_State");
  *state = 0;
  policy_->receive_mechanism_packet(server_state(rows_[0].id, 1, 1, 2, 0));
  const MechanismSyncRecord& r = policy_->mechanismRecords.at(rows_[0].id);
  clock_.advance_ms(60);
  tick();
  ASSERT_EQ(r.applyPhase, 12);
  // A later state for a 32-step mechanism names a step this two-step door does not have.
  auto wide = server_state(rows_[0].id, 2, 20, 2, 0);
  // Step 20 of 32 is consistent within the packet. It has to be refused because the door itself
  // has only steps 0 and 1.
  wide[56] = 32;
  policy_->receive_mechanism_packet(wide);
  for (int i = 0; i < 80; ++i) {
    clock_.advance_ms(60);
    tick();
    // Checked after each run, not just at the end, since even a short-lived write of 20 would put
    // the door in a state it does not have.
    ASSERT_LT(*state, 2) << "run " << i;
    ASSERT_LT(*d.anim->GetValuePtrByPropertyNameInChain<int32>(u"m_ForceState"), 2) << "run " << i;
  }
  EXPECT_EQ(lines_starting("mechanism-sync applied id=256 revision=2"), 0U);
  // The mismatch lasts through all 80 runs but is logged once.
  EXPECT_EQ(lines_starting("mechanism-sync step-count mismatch"), 1U);
}

}  // namespace
}  // namespace Brask::Testing

namespace Brask::Testing {
namespace {

// A lever with its saved step in a registered interactive subsystem.
class TriggerUseTest : public MechanismUseTest {
 protected:
  // The lever gets its persistent id before its saved value is looked up. The store is created but
  // deliberately not registered, so a test can begin with the policy knowing no store.
  void SetUp() override {
    MechanismUseTest::SetUp();
    lever_ = place(u"/Game/Test/Lever", u"Lever_C", u"Lever", 100, 0);
    WorldHost::set_persistent_id(lever_.actor, 21);
    store_ = make(host_->interactive_subsystem, u"Interactive");
    *saved() = 0;
  }
  // Looks the value up afresh on each call, so it follows store_ when a test puts another store in
  // its place.
  int32* saved() { return WorldHost::saved_int(store_, lever_.actor, FName(kTriggerStateTag)); }
  // A state from player 2 for the lever, with a step count of 32 in place of the door's 2.
  void state(std::uint64_t revision, std::uint8_t step) {
    auto p = server_state(rows_[0].id, revision, step, 2, 0);
    p[56] = 32;
    policy_->receive_mechanism_packet(p);
  }
  void run(double ms = 60) {
    clock_.advance_ms(ms);
    tick();
  }
  MechanismSyncRecord& record() { return policy_->mechanismRecords.at(rows_[0].id); }
  WorldHost::Door lever_{};
  UObject* store_ = nullptr;
};

TEST_F(TriggerUseTest, ServerStepIsWrittenIntoTheSavedDataOnlyWhenItDiffers) {
  state(1, 0);
  run();
  EXPECT_EQ(record().ackedRevision, 0U);  // no store known yet: nothing applied
  policy_->register_mechanism_store(store_, false);
  // Planted so the test can see that an acknowledgement clears an earlier refusal, even when no
  // write was needed.
  record().rejected = true;
  run();
  EXPECT_EQ(record().ackedRevision, 1U);  // already 0: only acknowledged
  EXPECT_FALSE(record().rejected);
  EXPECT_EQ(*saved(), 0);
  state(2, 3);
  run();
  EXPECT_EQ(*saved(), 3);
  EXPECT_EQ(record().ackedRevision, 2U);
  // The remembered step moves along with the saved one. Were it left at 0, the written 3 would
  // look like a local pull and be sent back to the server.
  EXPECT_EQ(record().initialStep, 3);
  EXPECT_TRUE(sent_.empty());
}

TEST_F(TriggerUseTest, RefusedWriteIsLoggedAndHeldTwoSeconds) {
  // A subsystem class that brings its own setter, which does nothing. The policy has to recognise
  // that it is not the expected one and refuse to write through it.
  UClass* other = host_->subsystem_with_own_setter([](Call&) {});
  store_ = make(other, u"Other");
  *saved() = 0;
  policy_->register_mechanism_store(store_, false);
  state(1, 4);
  run();
  EXPECT_EQ(lines_starting("mechanism-sync control write rejected by ABI guard"), 1U);
  EXPECT_EQ(record().ackedRevision, 0U);
  // 1900 ms after the refusal the write is still held back; the 100 ms that follow make exactly
  // 2000, and the second attempt gives the second log line.
  run(1900);
  EXPECT_EQ(lines_starting("mechanism-sync control write rejected by ABI guard"), 1U);  // held
  run(100);  // two seconds on: tried again
  EXPECT_EQ(lines_starting("mechanism-sync control write rejected by ABI guard"), 2U);
  EXPECT_EQ(*saved(), 0);
}

TEST_F(TriggerUseTest, LeverPulledLocallySendsOneIntentOfItsNewStep) {
  policy_->register_mechanism_store(store_, false);
  // Settles the lever at step 0 first, so that the later change to 1 has an acknowledged step to
  // start from.
  state(1, 0);
  run();
  set_uses(lever_, 1);
  run();
  *saved() = 1;  // the game moved the lever
  set_uses(lever_, 0);
  run();
  EXPECT_TRUE(sent_.empty());  // within the hold-off after the use
  // By now 1060 ms have passed since the worker saw the use end, so the hold-off is over and the
  // lever's final step is sent.
  run(1000);
  ASSERT_EQ(sent_.size(), 1U);
  const auto& b = sent_[0].bytes;
  // From step 0 to step 1 of 32, and no longer in use. The door tests expect a 1 in the last place
  // because they report while the use is still going on.
  EXPECT_EQ((std::array<int, 4>{b[47], b[48], b[49], b[50]}), (std::array<int, 4>{0, 1, 32, 0}));
  EXPECT_EQ(record().initialStep, 1);
  run(1000);
  EXPECT_EQ(sent_.size(), 1U);  // none until answered
}

// Doors whose anim class carries the baked Movement machine, so their pose is verified.
class PoseDoorTest : public TriggerUseTest {
 protected:
  // Gives the door an anim instance of a generated class with two baked states and sets it to
  // closed. The caller must keep the returned instance, because d.anim still points to the one it
  // replaced.
  UObject* give_anim(const WorldHost::Door& d, const char16_t* package, const char16_t* name) {
    UClass* cls = host_->door_anim_blueprint(package, name, 2);
    UObject* mesh = *d.actor->GetValuePtrByPropertyNameInChain<UObject*>(u"m_SkeletalMeshComponent");
    UObject* anim = StandIn::NewObject(cls, mesh, u"BakedAnim");
    *mesh->GetValuePtrByPropertyNameInChain<UObject*>(u"AnimScriptInstance") = anim;
    *anim->GetValuePtrByPropertyNameInChain<int32>(u"m_State") = 0;
    return anim;
  }
  // Runs the worker; an animating door shows the state its anim was given.
  void run_for(int runs, UObject* anim, bool animates) {
    // The copy is made after each run, so the shown pose follows the given state only from the
    // next run on. With animates false the pose stays where it was, as on a door that is stuck.
    for (int i = 0; i < runs; ++i) {
      run();
      if (animates)
        *anim->GetValuePtrByPropertyNameInChain<int32>(u"m_CurrentState") =
            *anim->GetValuePtrByPropertyNameInChain<int32>(u"m_State");
    }
  }
};

TEST_F(PoseDoorTest, MovementMachineIsFoundOnTheGeneratedAnimClass) {
  struct Row {
    const char* what;
    int states;
    const char16_t* machine;
    int asked;
    std::int32_t index;
  };
  // The machine must be called Movement and have at least as many states as the door has steps.
  // Three states serve a two-step door, but two states cannot serve a three-step one.
  const Row rows[] = {
      {"two states", 2, u"Movement", 2, 0},
      {"more states than steps", 3, u"Movement", 2, 0},
      {"fewer states than steps", 2, u"Movement", 3, -1},
      {"another machine", 2, u"Combat", 2, -1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string digits = std::to_string(&row - rows);
    const std::u16string name = u"Anim" + std::u16string(digits.begin(), digits.end()) + u"_C";
    UClass* cls = host_->door_anim_blueprint(u"/Game/Test/Anims", name.c_str(), row.states, row.machine);
    EXPECT_EQ(find_movement_state_machine(make(cls, (name + u"_Instance").c_str()), row.asked), row.index);
  }
  EXPECT_EQ(find_movement_state_machine(lever_.anim, 2), -1);  // no generated class
  // A graph past 256 anim nodes is not a door's: its machine is not trusted.
  UClass* crowded = host_->door_anim_blueprint(u"/Game/Test/Anims", u"Crowded_C", 2);
  // The parent type of the state machine node: an anim node, but not itself a state machine. The
  // added properties therefore raise the node count without offering another machine to find.
  auto* node = static_cast<UScriptStruct*>(host_->state_machine_node->GetSuperStruct());
  // Together with the machine's own node these 256 make 257, just over the limit.
  for (int i = 0; i < 256; ++i) {
    const std::string n = "Node_" + std::to_string(i);
    StandIn::AddProperty(crowded, StandIn::MakeStructProperty(std::u16string(n.begin(), n.end()).c_str(), node));
  }
  EXPECT_EQ(find_movement_state_machine(make(crowded, u"Crowded_Instance"), 2), -1);
  // A state named by anything but a name is another engine's layout.
  UClass* odd = host_->door_anim_blueprint(u"/Game/Test/Anims", u"OddStates_C", 2);
  StandIn::AddProperty(host_->baked_state, StandIn::MakeProperty(FIntProperty::StaticClass(), u"StateName"), 0);
  EXPECT_EQ(find_movement_state_machine(make(odd, u"OddStates_Instance"), 2), -1);
  rebuild();  // the engine's state layout is shared: put it back
}

// Engine builds that type the mode as an enum keep the same one-byte block.
TEST_F(PoseDoorTest, AnimationModeTypedAsAnEnumIsStillReset) {
  // The order matters: the old policy and cached engine access go first, then a new game is made.
  // The enum version of the function is added before the host is built, so that the host meets a
  // class that already has it.
  policy_.reset();
  reset_engine_access();
  game_ = std::make_unique<CannedGame>();
  // Static so that the lambda can reach it without a capture. It keeps its contents between runs
  // of the test, hence the clear.
  static std::vector<std::pair<int, bool>> calls;
  calls.clear();
  ClassBuilder(engine_class(u"SkeletalMeshComponent"))
      .function(u"SetAnimationMode",
                FunctionSpec()
                    .add(StandIn::MakeEnumProperty(u"InAnimationMode", FByteProperty::StaticClass()))
                    .bool_param(u"bForceInitAnimScriptInstance"),
                [](Call& c) {
                  calls.emplace_back(c.get<uint8>(u"InAnimationMode"), c.get_bool(u"bForceInitAnimScriptInstance"));
                });
  host_ = std::make_unique<WorldHost>();
  UObject* mesh = make(engine_class(u"SkeletalMeshComponent"), u"EnumModeMesh");
  EXPECT_TRUE(set_animation_mode_reinit(mesh, nullptr));
  EXPECT_EQ(calls, (std::vector<std::pair<int, bool>>{{0, true}}));
}

TEST_F(PoseDoorTest, SimpleDoorOpenedElsewhereIsAppliedOnceItsPoseHolds) {
  struct Row {
    const char* what;
    bool animates;
    std::size_t applied, retries;
  };
  // Both doors are given the server's step, and only the pose tells them apart. The one that
  // follows is applied once; the stuck one is never applied and is logged for one retry.
  const Row rows[] = {{"anim follows", true, 1, 0}, {"anim stuck closed", false, 0, 1}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    rebuild();
    start();
    WorldHost::Door d = place(u"/Game/InteractiveObjects/Doors/IO_Prison_Door", u"IO_Prison_Door_C", u"Prison", 100, 1);
    UObject* anim = give_anim(d, u"/Game/AnimLibrary/Humanoid/Man/Actions/Door/DoorStandard_Right_AnimBP",
                              u"DoorStandard_Right_AnimBP_C");
    policy_->receive_mechanism_packet(server_state(rows_[0].id, 1, 1, 2, 0));
    // 250 runs of 60 ms make 15 seconds. That is past the twelve-second pose limit, but too short
    // for a second one after the ten-second pause that follows.
    run_for(250, anim, row.animates);
    EXPECT_EQ(lines_starting("mechanism-sync107 required pose schema unavailable"), 0U);
    EXPECT_EQ(lines_starting("mechanism-sync107 graph id=256 getterIndex=0 "), 1U);
    // The first machine's index is 0: its pose is reset from a fresh snapshot.
    EXPECT_EQ(lines_starting("mechanism-sync107 snapshot reset id=256 target=1"), 1U);
    EXPECT_EQ(lines_starting("mechanism-sync applied id=256 revision=1 step=1"), row.applied);
    EXPECT_EQ(lines_starting("mechanism-sync107 pose retry id=256 target=1 actual=Idle_0"), row.retries);
    EXPECT_EQ(*anim->GetValuePtrByPropertyNameInChain<int32>(u"m_State"), 1);
  }
}

// A swapped anim instance has shown no pose yet: the next step resets it from a fresh snapshot.
TEST_F(PoseDoorTest, DoorWhoseAnimInstanceIsSwappedIsResetAgain) {
  rebuild();
  start();
  WorldHost::Door d = place(u"/Game/InteractiveObjects/Doors/IO_Prison_Door", u"IO_Prison_Door_C", u"Prison", 100, 1);
  const char16_t* package = u"/Game/AnimLibrary/Humanoid/Man/Actions/Door/DoorStandard_Right_AnimBP";
  UObject* anim = give_anim(d, package, u"DoorStandard_Right_AnimBP_C");
  policy_->receive_mechanism_packet(server_state(rows_[0].id, 1, 1, 2, 0));
  run_for(250, anim, true);
  ASSERT_EQ(lines_starting("mechanism-sync applied id=256 revision=1 step=1"), 1U);
  UObject* mesh = *d.actor->GetValuePtrByPropertyNameInChain<UObject*>(u"m_SkeletalMeshComponent");
  // Same class and mesh but a different object, so the pose verified on the old instance says
  // nothing about this one.
  anim = StandIn::NewObject(anim->GetClass(), mesh, u"SwappedAnim");
  *mesh->GetValuePtrByPropertyNameInChain<UObject*>(u"AnimScriptInstance") = anim;
  // The same step under a newer revision: the target does not change, so a second reset can only
  // come from the swapped instance. The count of 2 below includes the reset for revision 1.
  policy_->receive_mechanism_packet(server_state(rows_[0].id, 2, 1, 2, 0));
  run_for(250, anim, true);
  EXPECT_EQ(lines_starting("mechanism-sync107 snapshot reset id=256 target=1"), 2U);
  EXPECT_EQ(lines_starting("mechanism-sync applied id=256 revision=2 step=1"), 1U);
}

TEST_F(PoseDoorTest, GateWritesItsWinchsSavedStepBeforeItIsApplied) {
  struct Row {
    const char* what;
    int store;  // 0 none, 1 the subsystem, 2 a subsystem whose setter is refused
    int winch;
    std::size_t applied, mismatches;
    std::uint8_t linked_door = 0;  // the server's linked id names a door, not a trigger
    std::uint64_t gate_id = 0, winch_id = 0;  // catalogue ids in place of the generated ones
  };
  // A link to a trigger makes its saved step follow the gate. A missing store does not hold the
  // gate back, but a refused write does. In the last row the link names a trigger other than the
  // camp gate's own winch, so its saved step stays 0 while the gate is still applied.
  const Row rows[] = {{"winch follows", 1, 1, 1, 0},
                      {"no store", 0, 0, 1, 0},
                      {"setter refused", 2, 0, 0, 1},
                      {"linked to a door: its saved data is left alone", 1, 0, 1, 0, 1},
                      {"the camp gate with its own winch", 1, 1, 1, 0, 0, kOldCampGateId, kOldCampWinchId},
                      {"the camp gate with another trigger", 1, 0, 1, 0, 0, kOldCampGateId, 0x999}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    rebuild();
    start();
    WorldHost::Door gate = place(u"/Game/InteractiveObjects/MainDoor_Entrance_OldCamp", u"MainDoor_Entrance_OldCamp_C",
                                 u"Gate", 100, 1);
    WorldHost::Door winch = place(u"/Game/Test/Winch", u"Winch_C", u"Winch", 200, row.linked_door);
    WorldHost::set_persistent_id(winch.actor, 31);
    // Replaces the generated ids with the given ones. The catalogue is set again and both actors
    // are registered again, because their records so far stand under 256 and 257.
    if (row.gate_id != 0) {
      rows_[0].id = row.gate_id;
      rows_[1].id = row.winch_id;
      policy_->set_mechanism_catalogue(rows_);
      policy_->register_catalogued_mechanism(gate.actor);
      policy_->register_catalogued_mechanism(winch.actor);
    }
    UObject* anim = give_anim(gate, u"/Game/Test/GateAnim", u"GateAnim_C");
    UClass* refusing = host_->subsystem_with_own_setter([](Call&) {});
    UObject* store = make(row.store == 2 ? refusing : host_->interactive_subsystem, u"Store");
    int32* saved_winch = WorldHost::saved_int(store, winch.actor, FName(kTriggerStateTag));
    *saved_winch = 0;
    if (row.store != 0) policy_->register_mechanism_store(store, false);
    auto p = server_state(rows_[0].id, 1, 1, 2, 0);
    const std::uint64_t linked = rows_[1].id;
    // Writes the linked mechanism's id at offset 39, which server_state() leaves at its empty
    // value.
    std::memcpy(p.data() + 39, &linked, 8);
    policy_->receive_mechanism_packet(p);
    run_for(250, anim, true);
    EXPECT_EQ(*saved_winch, row.winch);
    EXPECT_EQ(lines_starting("mechanism-sync applied id=" + std::to_string(rows_[0].id) + " revision=1 step=1"),
              row.applied);
    // Compared as present or absent, because a refused write may be tried and logged several times
    // within 15 seconds.
    EXPECT_EQ(lines_starting("mechanism-sync linked winch write ABI mismatch") > 0, row.mismatches > 0);
  }
}

TEST_F(MechanismUseTest, WinchWorkedNearAGateIsForwardedUnlessTheGateWasRefused) {
  struct Row {
    const char* what;
    bool rejected;
    bool sent;
  };
  const Row rows[] = {{"gate free", false, true}, {"gate refused by the server", true, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    rebuild();
    start();
    place(u"/Game/Test/Gate", u"Gate_C", u"Gate", 100, 1);
    WorldHost::Door winch = place(u"/Game/Test/Winch", u"Winch_C", u"Winch", 200, 0);
    clock_.advance_ms(60);
    tick();  // the gate is bound; it is known closed, its anim shows it open
    MechanismSyncRecord& gate = policy_->mechanismRecords.at(rows_[0].id);
    // The spawned gate shows state 1. Setting its remembered step to 0 after it was bound leaves a
    // change that the winch's use can make it report.
    gate.initialStep = 0;
    gate.rejected = row.rejected;
    set_uses(winch, 1);
    for (int i = 0; i < 3; ++i) {
      clock_.advance_ms(60);
      tick();
    }
    // Picks out intents sent for the gate with the winch named as their source. The ids lie at the
    // unaligned offsets 23 and 39, so they are copied out and not read through a pointer.
    const auto from_gate = std::count_if(sent_.begin(), sent_.end(), [&](const Net::MechanismIntentPacket& p) {
      std::uint64_t id, source;
      std::memcpy(&id, p.bytes.data() + 23, 8);
      std::memcpy(&source, p.bytes.data() + 39, 8);
      return id == rows_[0].id && source == rows_[1].id;
    });
    EXPECT_EQ(from_gate > 0, row.sent);
    // The link to the winch is recorded even for a refused gate; the refusal only stops it from
    // asking the server again.
    EXPECT_EQ(gate.sourceMechanismId, rows_[1].id);
    EXPECT_EQ(gate.intentNeeded, !row.rejected);  // a refused gate is not re-armed by its winch
  }
}

TEST_F(PoseDoorTest, ClosedSimpleDoorIsAppliedOnlyOnceItsResetAnimShowsTheClosedPose) {
  rebuild();
  start();
  WorldHost::Door d = place(u"/Game/InteractiveObjects/Doors/IO_Prison_Door", u"IO_Prison_Door_C", u"Prison", 100, 1);
  UObject* anim = give_anim(d, u"/Game/AnimLibrary/Humanoid/Man/Actions/Door/DoorStandard_Right_AnimBP",
                            u"DoorStandard_Right_AnimBP_C");
  *anim->GetValuePtrByPropertyNameInChain<int32>(u"m_State") = 1;
  *anim->GetValuePtrByPropertyNameInChain<int32>(u"m_CurrentState") = 1;
  policy_->receive_mechanism_packet(server_state(rows_[0].id, 1, 0, 2, 0));
  const MechanismSyncRecord& r = policy_->mechanismRecords.at(rows_[0].id);
  std::optional<double> armed_at, applied_at;
  int previous = 0;
  for (int i = 0; i < 200 && !applied_at; ++i) {
    run();
    const double now = policy_now_ms();
    // The step from stage 7 to stage 8 marks the arming of the closed cycle. It shows up only by
    // comparing with the stage after the previous run, which is why previous is updated straight
    // afterwards.
    if (previous == 7 && r.applyPhase == 8) armed_at = now;
    previous = r.applyPhase;
    // The reset anim shows no state for a second after the closed cycle is armed.
    if (!armed_at || now - *armed_at >= 1000)
      *anim->GetValuePtrByPropertyNameInChain<int32>(u"m_CurrentState") =
          *anim->GetValuePtrByPropertyNameInChain<int32>(u"m_State");
    if (lines_starting("mechanism-sync applied id=256 revision=1 step=0") == 1) applied_at = now;
  }
  ASSERT_TRUE(armed_at.has_value());
  ASSERT_TRUE(applied_at.has_value());
  // The closed pose can show at the earliest 1000 ms after arming, and it must then hold for 400
  // ms. Anything under 1400 ms would mean that a pose from before the reset had been accepted.
  EXPECT_GE(*applied_at - *armed_at, 1000 + 400);
}

}  // namespace
}  // namespace Brask::Testing

namespace Brask::Testing {
namespace {

TEST_F(MechanismUseTest, RegisteringAgainKeepsTheRecordUntilAnotherInstanceOfThePlacedMechanismComes) {
  WorldHost::Door d = place(u"/Game/Test/Lever", u"Lever_C", u"Lever", 100, 0);
  MechanismSyncRecord& r = policy_->mechanismRecords.at(rows_[0].id);
  r.pendingSequence = 5;
  // Offset 31 is where server_state() puts the revision, so a value here marks the record as
  // holding a state received from the server.
  r.lastState[31] = 9;  // a state from the server
  // The same actor again changes nothing, so an intent in flight survives a repeated registration.
  policy_->register_catalogued_mechanism(d.actor);
  EXPECT_EQ(r.pendingSequence, 5U);
  // The level streamed back in: a new actor stands for the same placed lever.
  WorldHost::Door again = host_->spawn_door(game_->world, u"LeverAgain", d.actor->GetClass());
  paths_[0] = lower_case_object_path(again.actor);
  rows_[0].objectPath = paths_[0];
  policy_->set_mechanism_catalogue(rows_);
  policy_->register_catalogued_mechanism(again.actor);
  // The intent in flight belonged to the actor that is gone, so it is dropped. The server's state
  // belongs to the placed lever and is kept for the new actor.
  EXPECT_EQ(r.pendingSequence, 0U);
  EXPECT_EQ(r.lastState[31], 9);
  EXPECT_EQ(r.actorRef.object, again.actor);
  // The new actor takes the old one's place in the lookup and is not added beside it.
  EXPECT_EQ(policy_->mechanismIds.size(), 1U);
}

}  // namespace
}  // namespace Brask::Testing

namespace Brask::Testing {
namespace {

TEST_F(PoseDoorTest, LocalCloseOfAServerHeldOpenDoorIsBridgedAndSentAsAClose) {
  rebuild();
  start();
  WorldHost::Door d = place(u"/Game/InteractiveObjects/Doors/IO_Prison_Door", u"IO_Prison_Door_C", u"Prison", 100, 1);
  UObject* anim = give_anim(d, u"/Game/AnimLibrary/Humanoid/Man/Actions/Door/DoorStandard_Right_AnimBP",
                            u"DoorStandard_Right_AnimBP_C");
  policy_->receive_mechanism_packet(server_state(rows_[0].id, 1, 1, 2, 0));  // opened by player 2
  run_for(250, anim, true);
  ASSERT_EQ(lines_starting("mechanism-sync applied id=256 revision=1 step=1"), 1U);
  // Created only after the door has been applied as open, so no closing ability exists while the
  // server's state is being driven.
  CloseAbilityHost abilities(*game_);
  UObject* component = abilities.give_component(player_);
  // A use alone does not prove a close: with no closing montage playing, the door could be in use
  // for another reason. The run below must log the failed match and leave the door alone.
  set_uses(d, 1);  // the local player closes it natively
  run();
  EXPECT_EQ(lines_starting("door-sync105 close-evidence id=256 match=0 not-current-close"), 1U);
  EXPECT_EQ(lines_starting("door-sync105 native-close bridge"), 0U);
  UObject* ability = abilities.make_ability(component, d.actor, abilities.close_montage);
  // Makes the closing montage the one playing for the local player, through an ability made for
  // this very door. That is the evidence missing from the run before.
  abilities.set_local_montage(component, abilities.close_montage, ability);
  const std::size_t sent_before = sent_.size();
  run();
  EXPECT_EQ(lines_starting("door-sync105 close-evidence id=256 match=1 direct/strong-ok"), 1U);
  EXPECT_EQ(lines_starting("door-sync105 native-close bridge id=256"), 1U);
  // The bridge puts the door's own state at closed, so the open step held for the server no longer
  // works against the player's close.
  EXPECT_EQ(*anim->GetValuePtrByPropertyNameInChain<int32>(u"m_State"), 0);
  ASSERT_EQ(sent_.size(), sent_before + 1);
  const auto& b = sent_.back().bytes;
  // From step 1 to step 0, and still in use. Byte 49, the step count, is left out of the
  // comparison.
  EXPECT_EQ((std::array<int, 3>{b[47], b[48], b[50]}), (std::array<int, 3>{1, 0, 1}));  // 1 -> 0, busy
  run();
  EXPECT_EQ(lines_starting("door-sync105 native-close bridge"), 1U);  // once
}

}  // namespace
}  // namespace Brask::Testing
