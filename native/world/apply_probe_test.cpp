// The apply probe over a plain door and the old camp gate of the stand-in.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "native/world/mechanism_readers.h"
#include "native/world/world_test_fixture.h"

namespace Brask::Testing {
namespace {

class ApplyProbeTest : public WorldPolicyTest {
 protected:
  void SetUp() override {
    WorldPolicyTest::SetUp();
    start();
  }
  // Needed again after every rebuild. It puts the pawn at the origin, so the x passed to place is
  // the distance to the door.
  void start() {
    configure();
    tick();
    FHitResult hit;
    player_.pawn->K2_SetActorLocation(FVector(0, 0, 0), false, hit, true);
  }
  // Builds a target that passes every check of the probe, so a test can spoil one thing and know
  // what caused the abort. The class paths matter, because the probe picks door or gate rules by
  // them.
  WorldHost::Door place(bool gate = false, double x = 300) {
    UClass* cls = gate ? WorldHost::blueprint_class(u"/Game/InteractiveObjects/MainDoor_Entrance_OldCamp",
                                                    u"MainDoor_Entrance_OldCamp_C", host_->door_actor)
                       : WorldHost::blueprint_class(u"/Game/InteractiveObjects/Doors/IO_Prison_Door",
                                                    u"IO_Prison_Door_C", host_->door_actor);
    UClass* anim =
        gate ? WorldHost::blueprint_class(
                   u"/Game/AnimLibrary/Humanoid/Man/Actions/Levers/MainDoorMachine/MainDoor_Entrance_OldCamp/"
                   u"MainDoor_Entrance_OldCamp_AnimBP",
                   u"MainDoor_Entrance_OldCamp_AnimBP_C", host_->door_anim)
             : WorldHost::blueprint_class(u"/Game/AnimLibrary/Humanoid/Man/Actions/Door/DoorStandard_Right_AnimBP",
                                          u"DoorStandard_Right_AnimBP_C", host_->door_anim);
    WorldHost::Door d = host_->spawn_door(game_->world, gate ? u"Gate" : u"Prison", cls, anim);
    FHitResult hit;
    d.actor->K2_SetActorLocation(FVector(x, 0, 0), false, hit, true);
    WorldHost::set_tag(d.item, u"m_DefaultInteraction", u"Action.Door");
    *d.anim->GetValuePtrByPropertyNameInChain<int32>(u"m_ForceState") = -1;
    if (gate) *d.extra->GetValuePtrByPropertyNameInChain<int32>(u"m_NumSteps") = 5;
    // The probe searches only the policy's list of usable objects, so a door that is merely
    // spawned would not be found.
    policy_->remember_usable_object(d.actor);
    return d;
  }
  // Moves the clock first and then makes one call, so the argument is the time since the previous
  // step.
  void run(double advance_ms = 0) {
    clock_.advance_ms(advance_ms);
    policy_->run_apply_probe(policy_now_ms(), player_.pawn);
  }
  std::size_t lines_with(const std::string& part) const {
    const auto lines = audit_lines();
    return static_cast<std::size_t>(
        std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; }));
  }
  static int32 state_of(const WorldHost::Door& d, const char16_t* name = u"m_State") {
    return *d.anim->GetValuePtrByPropertyNameInChain<int32>(name);
  }
};

// Counted from the first run, the pose is written at 32 ms, so stage 4 is due at 3532. The step to
// 3432 must still wait, the one to 3532 lands exactly on the limit and passes, and the reset wait
// then ends at 3732.
TEST_F(ApplyProbeTest, ClosingADoorRunsEveryStageAndRearmsIt) {
  WorldHost::Door d = place();
  WorldHost::door_calls().clear();
  policy_->request_apply_probe(false);
  run();
  EXPECT_EQ(lines_with("mechanism-apply-probe selected target=0: IO_Prison_Door_C"), 1U);
  EXPECT_EQ(lines_with("mechanism-apply-probe before native saved steps:"), 1U);
  run(16);
  run(16);
  EXPECT_EQ(state_of(d), 0);
  EXPECT_EQ(lines_with("pose requested; not a runtime PASS"), 1U);
  run(3400);
  EXPECT_EQ(policy_->applyProbeState.state, 4U);  // waits 3500 ms
  run(100);
  EXPECT_EQ(policy_->applyProbeState.state, 7U);
  run(200);
  EXPECT_EQ(policy_->applyProbeState.state, 0U);
  EXPECT_EQ(lines_with("mechanism-apply-probe closed door rearmed; visual/collision verification REQUIRED"), 1U);
  EXPECT_EQ(state_of(d, u"m_CurrentState"), -100);
  // After the rearm the closed door must offer opening again, not just look closed.
  EXPECT_EQ(read_door_interaction(d.item), DoorInteraction::Open);
  const std::vector<std::u16string> calls(WorldHost::door_calls().begin(), WorldHost::door_calls().end());
  // Closing switches both collisions on, player before nav, and SetAnimationMode comes last, from
  // the mesh reset at the end of stage 4.
  EXPECT_EQ(calls, (std::vector<std::u16string>{u"SetPLayerCollision:1", u"SetNavMeshCollision:1", u"SetAnimationMode"}));
}

// A collision call that faults in the engine ends the run at its stage: no
// later stage runs and the run is not tried again.
TEST_F(ApplyProbeTest, AFailedCollisionCallEndsTheRunAtItsStage) {
  struct Row {
    const char16_t* call;
    const char* line;
    // The calls recorded before the failing one; the failing call itself is not in the list.
    std::vector<std::u16string> calls;
  };
  const Row rows[] = {
      {u"SetPLayerCollision", "mechanism-apply-probe player collision call failed", {}},
      {u"SetNavMeshCollision", "mechanism-apply-probe nav collision call failed", {u"SetPLayerCollision:1"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    rebuild();
    start();
    WorldHost::Door d = place();
    WorldHost::door_calls().clear();
    // Set after the door is placed, so only the probe's own calls meet the failure.
    WorldHost::failing_door_call() = row.call;
    policy_->request_apply_probe(false);
    // More steps than the failing stage needs: a retry would show up as a second "before" line or
    // a further call.
    for (int step = 0; step < 4; ++step) run(step == 0 ? 0 : 16);
    EXPECT_EQ(lines_with(row.line), 1U);
    EXPECT_EQ(lines_with("mechanism-apply-probe before native saved steps:"), 1U);
    EXPECT_EQ(lines_with("pose requested"), 0U);
    EXPECT_EQ(policy_->applyProbeState.state, 0U);
    EXPECT_EQ(state_of(d, u"m_ForceState"), -1);
    const std::vector<std::u16string> calls(WorldHost::door_calls().begin(), WorldHost::door_calls().end());
    EXPECT_EQ(calls, row.calls);
  }
  // Reached through the class and not through this test's host, so it is cleared here and not left
  // set for a later test.
  WorldHost::failing_door_call().clear();
}

TEST_F(ApplyProbeTest, TheSavedStepsLineCountsTheGameStatesGenericData) {
  using namespace RC::Unreal;
  // Declares only the two saved arrays, so the temporary pair cannot be found and its part of the
  // line comes out empty.
  UClass* state_class = ClassBuilder(u"/Script/Kvo", u"ProbeGameState", engine_class(u"Actor"))
                            .array(u"m_GenericDataName", StandIn::MakeProperty(FNameProperty::StaticClass(), u"Inner"))
                            .array(u"m_GenericDataFloat", StandIn::MakeProperty(FFloatProperty::StaticClass(), u"Inner"))
                            .get();
  *game_->world->GetValuePtrByPropertyNameInChain<UObject*>(u"GameState") = game_->world->SpawnActor(state_class);
  place();
  policy_->request_apply_probe(false);
  run();
  // Empty saved arrays are counted; the temporary ones are missing and leave nothing.
  EXPECT_EQ(lines_with("mechanism-apply-probe before native saved steps: saved=0 []"), 1U);
}

// The pose stage is the third call, and the wait of 3500 ms then ends the run at once, since the
// closing reset applies to plain doors only.
TEST_F(ApplyProbeTest, OpeningTheGateWritesStepFourAndEndsWithoutAReset) {
  WorldHost::Door d = place(true);
  policy_->request_apply_probe(true);
  run();
  run(16);
  run(16);
  EXPECT_EQ(state_of(d), 4);
  EXPECT_EQ(state_of(d, u"m_ForceState"), 4);
  run(3500);
  EXPECT_EQ(lines_with("mechanism-apply-probe completed; visual/collision verification REQUIRED"), 1U);
  EXPECT_EQ(policy_->applyProbeState.state, 0U);
}

// The checks come before the first stage, so one run call is enough for an abort. The rows share
// reasons because several checks report the same text.
TEST_F(ApplyProbeTest, DoorsThatMustNotBeForcedAbortTheRun) {
  struct Row {
    const char* what;
    void (*spoil)(WorldHost::Door&);
    const char* reason;
  };
  const Row rows[] = {
      {"lock name", [](WorldHost::Door& d) { *d.item->GetValuePtrByPropertyNameInChain<FName>(u"m_Lock") = FName(u"Rusty"); },
       "key/lock-defined object excluded from forced test"},
      {"lock difficulty", [](WorldHost::Door& d) { *d.item->GetValuePtrByPropertyNameInChain<int32>(u"m_LockDifficulty") = 2; },
       "key/lock-defined object excluded from forced test"},
      {"keys", [](WorldHost::Door& d) { WorldHost::push_names(d.item, u"m_Keys", {u"Key"}); },
       "key/lock-defined object excluded from forced test"},
      {"in use", [](WorldHost::Door& d) { *d.component->GetValuePtrByPropertyNameInChain<int32>(u"m_NumUses") = 1; },
       "busy or forced disabled"},
      {"three steps", [](WorldHost::Door& d) { *d.extra->GetValuePtrByPropertyNameInChain<int32>(u"m_NumSteps") = 3; },
       "unsupported configuration"},
      {"unlinked", [](WorldHost::Door& d) {
         *d.door_interactive->GetValuePtrByPropertyNameInChain<UObject*>(u"m_InteractiveActor") = nullptr;
       },
       "binding/class mismatch"},
      {"being used", [](WorldHost::Door& d) {
         // Written through the property and not a raw pointer, because an engine bool may be a
         // single bit within a byte.
         CastField<FBoolProperty>(d.component->GetPropertyByNameInChain(u"m_IsBeingUsed"))->SetPropertyValueInContainer(d.component, true);
       },
       "busy or forced disabled"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    rebuild();
    start();
    WorldHost::Door d = place();
    row.spoil(d);
    policy_->request_apply_probe(true);
    run();
    EXPECT_EQ(lines_with(std::string("mechanism-apply-probe aborted: ") + row.reason), 1U);
    EXPECT_EQ(policy_->applyProbeState.state, 0U);
  }
  // A gate that opens only once (no plain-door check stands behind it).
  rebuild();
  start();
  WorldHost::Door gate = place(true);
  CastField<FBoolProperty>(gate.extra->GetPropertyByNameInChain(u"m_OpenMultiple"))->SetPropertyValueInContainer(gate.extra, false);
  policy_->request_apply_probe(true);
  run();
  EXPECT_EQ(lines_with("mechanism-apply-probe aborted: unsupported configuration"), 1U);
  // The anim instance replaced between stages.
  rebuild();
  start();
  WorldHost::Door d = place();
  policy_->request_apply_probe(true);
  run();
  UObject* mesh = *d.actor->GetValuePtrByPropertyNameInChain<UObject*>(u"m_SkeletalMeshComponent");
  // Same class and same mesh as the old one, so it passes the binding check and is caught only by
  // the identity kept from stage 1.
  UObject* fresh = make(d.anim->GetClass(), u"Anim2", mesh);
  *mesh->GetValuePtrByPropertyNameInChain<UObject*>(u"AnimScriptInstance") = fresh;
  run(16);
  EXPECT_EQ(lines_with("mechanism-apply-probe aborted: component replaced"), 1U);
}

TEST_F(ApplyProbeTest, RequestsNeedATargetWithinReachAndRespectTheCooldown) {
  place(false, 1200);  // exactly 12 m: out of reach
  policy_->request_apply_probe(true);
  run();
  EXPECT_EQ(lines_with("mechanism-apply-probe no supported door/main gate within 12m"), 1U);
  policy_->request_apply_probe(true);
  // The first request found no target but still started the cooldown: 9000 ms later, 1000 of the
  // 10000 remain.
  run(9000);
  EXPECT_EQ(lines_with("mechanism-apply-probe cooldown; wait 10 seconds"), 1U);
  EXPECT_FALSE(policy_->applyProbeState.requested);  // consumed
  rebuild();
  start();
  place();
  policy_->request_apply_probe(true);
  run();
  ASSERT_EQ(policy_->applyProbeState.state, 2U);
  policy_->request_apply_probe(false);  // a run is active: not stored
  EXPECT_FALSE(policy_->applyProbeState.requested);
  // Switched on in the middle of a run, so the probe must hold its state instead of aborting.
  policy_->options.dryRun = 1;
  run(16);
  EXPECT_EQ(policy_->applyProbeState.state, 2U);  // dry run: nothing moves
  // The reach is measured in three dimensions: 1118 units off, the pawn raised 500.
  rebuild();
  start();
  FHitResult hit;
  // Must follow start, which would put the pawn back at the origin.
  player_.pawn->K2_SetActorLocation(FVector(0, 0, 500), false, hit, true);
  place(false, 1000);
  policy_->request_apply_probe(true);
  run();
  EXPECT_EQ(policy_->applyProbeState.state, 2U);
}

TEST_F(ApplyProbeTest, SavedDataTraceWritesOnChangeAtMostOncePerSecond) {
  // No request is made, as the trace runs without one. The steps span 1200 ms, longer than the
  // sample gap, so the data is read again, but unchanged text adds no second line.
  for (int i = 0; i < 5; ++i) run(300);
  const std::size_t lines = lines_with("mechanism-native-saved-data time=");
  EXPECT_LE(lines, 1U);
  EXPECT_EQ(read_saved_generic_data(nullptr), u"unavailable");
}

}  // namespace
}  // namespace Brask::Testing
