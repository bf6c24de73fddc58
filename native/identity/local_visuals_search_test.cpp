// The pawn's visuals search that remembers the components it rejected: a
// remembered one is skipped only while its full name would read the same.
#include "native/identity/identity_state.h"
#include "native/identity/local_identity_support.h"
#include "native/identity/local_identity_test_fixture.h"
#include "platform/ue4ss/stand_in.h"

namespace Brask::Testing {
namespace {

namespace StandIn = RC::Unreal::StandIn;
using RC::Unreal::UClass;
using RC::Unreal::UObjectGlobals;

class VisualsSearchTest : public LocalIdentityTest {
 protected:
  void SetUp() override {
    LocalIdentityTest::SetUp();
    id->materials.make_component(id->make_mesh(u"SK_Other"), &owner);
    UClass* plain = UObjectGlobals::FindObject<UClass>(nullptr, nullptr, u"/Script/Engine.ActorComponent", false, nullptr);
    ASSERT_NE(plain, nullptr);
    spare = StandIn::AddComponent(owner, plain, u"Spare");
    ASSERT_NE(spare, nullptr);
  }
  // The remembering search, checked against the plain one on every call.
  UObject* search() {
    UObject* plain = find_character_visuals_component(owner);
    UObject* remembered = find_character_visuals_component(owner, memo);
    EXPECT_EQ(remembered, plain);
    return remembered;
  }

  RC::Unreal::AActor* owner = nullptr;
  UObject* spare = nullptr;
  VisualsSearchMemo memo;
};

TEST_F(VisualsSearchTest, ARejectedComponentIsReadAgainWhenWhatItsFullNameIsMadeOfChanges) {
  EXPECT_EQ(search(), nullptr);
  EXPECT_GE(memo.rejected.size(), 2u) << "the body and the spare component are remembered";
  EXPECT_EQ(search(), nullptr) << "nothing changed";

  StandIn::Rename(spare, u"CharacterVisualsComponent");
  EXPECT_EQ(search(), spare) << "the component renamed";
  StandIn::Rename(spare, u"Spare");
  EXPECT_EQ(search(), nullptr);

  const RC::StringType pawn_name = owner->GetName();
  StandIn::Rename(owner, u"CharacterVisualsComponentHolder");
  EXPECT_NE(search(), nullptr) << "an outer renamed puts the text in every component's full name";
  StandIn::Rename(owner, pawn_name);
  EXPECT_EQ(search(), nullptr);

  UObject* added = StandIn::AddComponent(owner, id->visuals_component, u"Extra");
  EXPECT_EQ(search(), added) << "a new component whose class spells the name";
}

TEST_F(VisualsSearchTest, ThePawnsVisualsComponentIsFoundAndANullPawnFindsNothing) {
  EXPECT_EQ(find_character_visuals_component(pawn.actor, memo), pawn.visuals);
  EXPECT_EQ(find_character_visuals_component(nullptr, memo), nullptr);
}

// The pawn's own m_CharacterVisualsComponent is its visuals component,
// whatever that component and its class are called.
TEST_F(VisualsSearchTest, TheComponentThePawnHoldsIsFoundWhateverItsName) {
  UClass* plain = UObjectGlobals::FindObject<UClass>(nullptr, nullptr, u"/Script/Engine.ActorComponent", false, nullptr);
  UClass* holder = ClassBuilder(u"/Script/Kvo", u"HoldingPawn", host->actor).object(u"m_CharacterVisualsComponent", plain);
  auto* held_by = static_cast<RC::Unreal::AActor*>(StandIn::NewObject(holder, host->world->PersistentLevel));
  held_by->GetObjectItem()->SetRootSet();
  UObject* visuals = StandIn::AddComponent(held_by, plain, u"Visuals");
  *held_by->GetValuePtrByPropertyNameInChain<UObject*>(u"m_CharacterVisualsComponent") = visuals;
  EXPECT_EQ(find_character_visuals_component(held_by), visuals);
  EXPECT_EQ(find_character_visuals_component(held_by, memo), visuals);
}

// The memo of rejected components keeps at most its bound, however many
// components the pawn has and however often it is searched.
TEST_F(VisualsSearchTest, TheRejectedMemoKeepsItsBound) {
  UClass* plain = UObjectGlobals::FindObject<UClass>(nullptr, nullptr, u"/Script/Engine.ActorComponent", false, nullptr);
  for (int i = 0; i < 70; ++i) StandIn::AddComponent(owner, plain, u"Spare");
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(search(), nullptr);
    EXPECT_EQ(memo.rejected.size(), VisualsSearchMemo::kMaxRejected) << round;
  }
}

// Within a tick the pawn's visuals component, once found, answers every ask;
// the next tick, and a call outside a tick, find it again.
TEST_F(VisualsSearchTest, TheFoundVisualsComponentAnswersEveryAskOfATick) {
  mod->core.tick.in_tick = true;
  StandIn::RecordProcessEvents(true);
  for (int ask = 0; ask < 3; ++ask) EXPECT_EQ(mod->local_visuals_component_this_tick(pawn.actor), pawn.visuals) << ask;
  StandIn::RecordProcessEvents(false);
  std::size_t searches = 0;
  for (const auto& c : StandIn::RecordedProcessEvents()) searches += c.function->GetName() == u"K2_GetComponentsByClass";
  EXPECT_EQ(searches, 1u) << "one search answers the tick";
  ++mod->core.tick.tick_count;
  EXPECT_EQ(mod->local_visuals_component_this_tick(pawn.actor), pawn.visuals) << "the next tick";
  mod->core.tick.in_tick = false;
  EXPECT_EQ(mod->local_visuals_component_this_tick(pawn.actor), pawn.visuals) << "outside a tick";
}

}  // namespace
}  // namespace Brask::Testing
