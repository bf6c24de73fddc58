#include "native/world/world_test_fixture.h"

#include <tuple>

namespace Brask::Testing {
namespace {

using P = MultiplayerWorldPolicy;
using Observation = MultiplayerWorldPolicy::WorldObjectObservation;

// Each test gets a configured policy whose sender writes to sent_. The sender stores an
// observation before it answers, so refused ones are in the list too.
class WorldObjectsTest : public WorldPolicyTest {
 protected:
  void SetUp() override {
    WorldPolicyTest::SetUp();
    configure();
    policy_->set_observation_sender([this](const Observation& o) {
      sent_.push_back(o);
      return accept_;
    });
    tick();  // armed with the classes resolved
  }
  // Builds the layout that packet_id reads back: the id in bytes 23 to 30, lowest byte first, then
  // the kind and the state. Id 0x1234 puts 0x34 in byte 23 and 0x12 in byte 24.
  static std::array<std::uint8_t, 33> decision(std::uint64_t id, std::uint8_t kind, std::uint8_t state) {
    std::array<std::uint8_t, 33> p{};
    p[0] = 35;
    for (int i = 0; i < 8; ++i) p[23 + i] = static_cast<std::uint8_t>(id >> (8 * i));
    p[31] = kind;
    p[32] = state;
    return p;
  }
  // Spawns an actor with a fire and registers it through classification, the way the policy meets
  // objects in play.
  WorldHost::Usable campfire(const char16_t* name, bool lit, bool usable) {
    WorldHost::Usable u = host_->spawn_usable(game_->world, name, true, lit, usable);
    policy_->classify_world_object(u.actor, false);
    return u;
  }
  // Reads the property itself, not the policy's record, so a test sees what really reached the
  // object. The name must belong to a bool property of the object.
  static bool get(UObject* o, const char16_t* name) {
    return CastField<FBoolProperty>(o->GetPropertyByNameInChain(name))->GetPropertyValueInContainer(o);
  }
  // The same formula that preserve_world_object uses, so the result can be looked up in
  // trackedWorldObjects.
  std::uint64_t id_of(UObject* o) const { return world_object_id(lower_case_object_path(o)); }

  std::vector<Observation> sent_;
  bool accept_ = true;
};

// The starting values are the opposite of what the decision's bits ask for wherever a change is
// expected. In the ignored cases usability starts false, so a state wrongly applied would show.
TEST_F(WorldObjectsTest, DecisionsDriveFireAndUsability) {
  struct Case {
    std::uint8_t state;
    bool lit_before, usable_before;
    bool stored;
    bool lit_after, usable_after;
  };
  const Case cases[] = {
      {0x08, true, true, true, false, false},   // out and unusable
      {0x0B, false, false, true, true, true},   // lit and usable
      {0x03, true, false, false, true, false},  // not authoritative: ignored
      {0x18, true, false, false, true, false},  // high bits: ignored
  };
  int n = 0;
  for (const Case& c : cases) {
    // Ids come from the path, so every case needs its own name: Campfire_a, Campfire_b and so on.
    // With one shared name a later case would meet the stored decision of an earlier one.
    const std::u16string name = u"Campfire_" + std::u16string(1, static_cast<char16_t>(u'a' + n++));
    WorldHost::Usable u = campfire(name.c_str(), c.lit_before, c.usable_before);
    const std::uint64_t id = id_of(u.actor);
    ASSERT_TRUE(policy_->trackedWorldObjects.contains(id));
    policy_->apply_world_object_decision(decision(id, 1, c.state));
    EXPECT_EQ(policy_->authoritativeWorldObjectStates.contains(id), c.stored) << int(c.state);
    EXPECT_EQ(get(u.fire, u"m_StartActive"), c.lit_after) << int(c.state);
    EXPECT_EQ(get(u.interactive, u"m_CanBeUsed"), c.usable_after) << int(c.state);
    EXPECT_EQ(policy_->trackedWorldObjects[id].confirmed, c.stored);
  }
  // Two of the four states are valid; the ignored ones must not reach the counter.
  EXPECT_EQ(count(P::worldObjectStatesApplied), 2U);
}

TEST_F(WorldObjectsTest, AFullDecisionTableRefusesNewIdsAndStillOverwritesKnownOnes) {
  auto& states = policy_->authoritativeWorldObjectStates;
  states.reserve(kMaxAuthoritativeWorldObjectStates);
  // Fills the table up to one entry below the limit with ids counted from 1, so the next new id
  // takes the last place and the one after it is refused.
  for (std::uint64_t id = 1; states.size() < kMaxAuthoritativeWorldObjectStates - 1; ++id) states[id].state = 0x08;
  policy_->apply_world_object_decision(decision(0xABCDEF, 1, 0x0B));  // the last free entry
  EXPECT_EQ(states.at(0xABCDEF).state, 0x0B);
  policy_->apply_world_object_decision(decision(0xABCDF0, 1, 0x0B));
  EXPECT_FALSE(states.contains(0xABCDF0));
  EXPECT_EQ(policy_->worldObjectDecisionLimit, 1U);
  // Id 7 is among the filled entries. Its state goes from 0x08 to 0x0A while the size and the
  // refusal counter stay as they were.
  policy_->apply_world_object_decision(decision(7, 1, 0x0A));
  EXPECT_EQ(states.at(7).state, 0x0A);
  EXPECT_EQ(states.size(), kMaxAuthoritativeWorldObjectStates);
  EXPECT_EQ(policy_->worldObjectDecisionLimit, 1U);
}

TEST_F(WorldObjectsTest, DecisionForAnUntrackedIdWaitsForRegistration) {
  // Spawned but not classified, so the policy has no record of it when the decision arrives.
  WorldHost::Usable u = host_->spawn_usable(game_->world, u"Campfire_Late", true, false, true);
  const std::uint64_t id = id_of(u.actor);
  policy_->apply_world_object_decision(decision(id, 1, 0x0B));
  EXPECT_TRUE(policy_->authoritativeWorldObjectStates.contains(id));
  // Stored but not yet applied: there is no tracked object to apply it to. Classification below
  // registers the actor, and that applies the waiting decision.
  EXPECT_EQ(count(P::worldObjectStatesApplied), 0U);
  policy_->classify_world_object(u.actor, false);
  EXPECT_TRUE(get(u.fire, u"m_StartActive"));
  EXPECT_EQ(count(P::worldObjectStatesApplied), 1U);
}

TEST_F(WorldObjectsTest, FireWithoutLitFunctionsFallsBackToItsFlag) {
  // This class has the flag but neither StartLit nor EndLit, so the function call fails and the
  // flag has to be written directly.
  UClass* bare = ClassBuilder(u"/Script/Kvo", u"BareFire", engine_class(u"ActorComponent"))
                     .prop<FBoolProperty>(u"m_StartActive");
  WorldHost::Usable u = campfire(u"Campfire_Bare", false, true);
  TrackedWorldObject& r = policy_->trackedWorldObjects[id_of(u.actor)];
  r.fireComponent = StandIn::AddComponent(u.actor, bare, u"Bare");
  EXPECT_TRUE(policy_->apply_world_object_state(r, decision(r.id, 1, 0x0B)));
  EXPECT_TRUE(get(r.fireComponent, u"m_StartActive"));
}

TEST_F(WorldObjectsTest, LitFunctionsAreCalledWithoutCheckAndNotAsThePlayer) {
  // The game's lighting refuses or plays player effects when asked to check or act for the player.
  static std::vector<std::tuple<std::u16string, bool, bool>> calls;
  // The list is static and outlives one run of the test, so a repeated run must start by emptying
  // it.
  calls.clear();
  auto record = [](const char16_t* name, bool lit) {
    return [name, lit](Call& c) {
      calls.emplace_back(name, c.get_bool(u"check"), c.get_bool(u"isPlayer"));
      CastField<FBoolProperty>(c.context()->GetPropertyByNameInChain(u"m_StartActive"))
          ->SetPropertyValueInContainer(c.context(), lit);
    };
  };
  UClass* fire = ClassBuilder(u"/Script/Kvo", u"RecordingFire", engine_class(u"ActorComponent"))
                     .prop<FBoolProperty>(u"m_StartActive")
                     .function(u"StartLit", FunctionSpec().bool_param(u"check").bool_param(u"isPlayer"),
                               record(u"StartLit", true))
                     .function(u"EndLit", FunctionSpec().bool_param(u"check").bool_param(u"isPlayer"),
                               record(u"EndLit", false));
  WorldHost::Usable u = campfire(u"Campfire_Recording", false, true);
  TrackedWorldObject& r = policy_->trackedWorldObjects[id_of(u.actor)];
  r.fireComponent = StandIn::AddComponent(u.actor, fire, u"Recording");
  // 0x0B lights the fire, which starts out; 0x08 then puts it out. Each decision has to call its
  // one function, with both arguments false.
  EXPECT_TRUE(policy_->apply_world_object_state(r, decision(r.id, 1, 0x0B)));
  EXPECT_TRUE(policy_->apply_world_object_state(r, decision(r.id, 1, 0x08)));
  const std::vector<std::tuple<std::u16string, bool, bool>> want = {{u"StartLit", false, false},
                                                                    {u"EndLit", false, false}};
  EXPECT_EQ(calls, want);
}

TEST_F(WorldObjectsTest, EqualStateCountsAndFailedWritesStillRecordTheDecision) {
  WorldHost::Usable u = campfire(u"Campfire_Same", true, true);
  TrackedWorldObject& r = policy_->trackedWorldObjects[id_of(u.actor)];
  EXPECT_TRUE(policy_->apply_world_object_state(r, decision(r.id, 1, 0x0B)));  // already so: nothing changes
  EXPECT_EQ(count(P::worldObjectStatesApplied), 1U);
  // Here m_CanBeUsed is an integer, so it can be neither read nor written as a bool. Reading falls
  // back to usable, which differs from the wanted value, and both ways of setting it fail.
  UClass* locked = ClassBuilder(u"/Script/Kvo", u"LockedComponent", engine_class(u"ActorComponent"))
                       .prop<FIntProperty>(u"m_CanBeUsed");
  r.interactiveComponent = StandIn::AddComponent(u.actor, locked, u"Locked");
  // With no fire the lit side already matches a decision for "out", so the result depends on
  // usability alone.
  r.fireComponent = nullptr;
  EXPECT_FALSE(policy_->apply_world_object_state(r, decision(r.id, 1, 0x08)));  // unusable wanted, nothing writable
  // The record holds what the server decided although the object couldn't follow.
  EXPECT_FALSE(r.usable);
  EXPECT_TRUE(r.confirmed);
  EXPECT_EQ(count(P::worldObjectStatesApplied), 2U);
}

TEST_F(WorldObjectsTest, ObservationReportsOnceAsInitialThenOnlyChanges) {
  WorldHost::Usable u = campfire(u"Campfire_Obs", false, true);
  clock_.advance_ms(250);
  tick();
  ASSERT_EQ(sent_.size(), 1U);
  EXPECT_TRUE(sent_[0].third);  // initial
  EXPECT_FALSE(sent_[0].first);
  EXPECT_TRUE(sent_[0].second);
  // Nothing changed since the accepted report, so this pass must stay silent.
  clock_.advance_ms(250);
  tick();
  EXPECT_EQ(sent_.size(), 1U);
  // Written straight to the property, as a change made in the game would appear to the policy.
  CastField<FBoolProperty>(u.fire->GetPropertyByNameInChain(u"m_StartActive"))->SetPropertyValueInContainer(u.fire, true);
  clock_.advance_ms(250);
  tick();
  ASSERT_EQ(sent_.size(), 2U);
  EXPECT_FALSE(sent_[1].third);
  EXPECT_TRUE(sent_[1].first);
  EXPECT_EQ(count(P::worldObjectChangesObserved), 1U);
  // A state the server applied is not echoed back.
  policy_->apply_world_object_decision(decision(id_of(u.actor), 1, 0x08));
  // The decision put the fire out and set the record to the same values, so the pass finds no
  // difference.
  clock_.advance_ms(250);
  tick();
  EXPECT_EQ(sent_.size(), 2U);
  // Lit here afterwards: reported, not put out again by the state the server sent before.
  CastField<FBoolProperty>(u.fire->GetPropertyByNameInChain(u"m_StartActive"))->SetPropertyValueInContainer(u.fire, true);
  clock_.advance_ms(250);
  tick();
  // The earlier decision is still stored, but the record has already taken it, so the pass reports
  // the new fire and leaves it burning.
  EXPECT_TRUE(get(u.fire, u"m_StartActive"));
  ASSERT_EQ(sent_.size(), 3U);
  EXPECT_TRUE(sent_[2].first);
  // The new session hears about it again as initial.
  policy_->on_session_reset();
  // The old session's decisions are gone while the object stays tracked; with its sent mark
  // cleared, the next pass reports it again even though its state is the same.
  EXPECT_TRUE(policy_->authoritativeWorldObjectStates.empty());
  EXPECT_FALSE(policy_->trackedWorldObjects.begin()->second.confirmed);
  clock_.advance_ms(250);
  tick();
  ASSERT_EQ(sent_.size(), 4U);
  EXPECT_TRUE(sent_[3].third);
}

TEST_F(WorldObjectsTest, RefusedSendIsRetriedAndDestroyedActorIsDropped) {
  accept_ = false;
  WorldHost::Usable u = campfire(u"Campfire_Retry", false, true);
  clock_.advance_ms(250);
  tick();
  clock_.advance_ms(250);
  tick();
  // Both passes offered the observation. A refusal leaves the record unsent, so the second try is
  // still marked initial.
  EXPECT_EQ(sent_.size(), 2U);
  EXPECT_TRUE(sent_[1].third);
  EXPECT_FALSE(policy_->trackedWorldObjects.begin()->second.sent);
  StandIn::DestroyActor(u.actor);
  // Removal happens in the observation pass here, which drops records whose actor is no longer
  // alive.
  clock_.advance_ms(250);
  tick();
  EXPECT_TRUE(policy_->trackedWorldObjects.empty());
}

TEST_F(WorldObjectsTest, DuplicateIdOfAnotherActorKeepsTheFirst) {
  WorldHost::Usable u = campfire(u"Campfire_Dup", false, true);
  const std::uint64_t id = id_of(u.actor);
  AActor* other = spawn(engine_class(u"Actor"), u"Other_Torch");
  ASSERT_TRUE(policy_->trackedWorldObjects.contains(id));
  // Two live actors with the same path are hard to make, so the test plants a record under the
  // second actor's id that points at the first. Registering the second then finds its id taken by
  // another actor.
  policy_->trackedWorldObjects.emplace(id_of(other), TrackedWorldObject{id_of(other), 2, u.actor});
  policy_->preserve_world_object(other, 2);
  EXPECT_NE(policy_->samples.back().find(u"duplicate-id"), std::u16string::npos);
  EXPECT_EQ(policy_->trackedWorldObjects[id_of(other)].actor, u.actor);
}

TEST_F(WorldObjectsTest, WorldObjectIdIsFnv1aOverFourBytesPerUnit) {
  // FNV-1a 64 of "a" fed as 61 00 00 00.
  std::uint64_t h = 14695981039346656037ULL;
  // The low byte of the unit comes first, then three zeros. Each zero still costs a
  // multiplication, so hashing the one byte 0x61 alone would give another value.
  for (std::uint8_t b : {0x61, 0x00, 0x00, 0x00}) {
    h ^= b;
    h *= 1099511628211ULL;
  }
  EXPECT_EQ(world_object_id(u"a"), h);
  EXPECT_NE(world_object_id(u""), 0U);
}

}  // namespace
}  // namespace Brask::Testing
