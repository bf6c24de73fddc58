// A class that answers GetWorld itself: its set world, or none, without its outers.
#include "platform/ue4ss/stand_in_fixture.h"

namespace RC::Unreal {
namespace {

using WorldOverrideTest = StandInTest;

TEST_F(WorldOverrideTest, OverridingClassReportsItsSetWorldOrNone) {
  UWorld* w = StandIn::CreateWorld(u"/Game/Maps/A", u"A");
  UWorld* other = StandIn::CreateWorld(u"/Game/Maps/B", u"B");
  UClass* own = StandIn::DeclareClass(u"/Script/Kvo", u"OwnWorld", UObject::StaticClass(), 64);
  UClass* sub = StandIn::DeclareClass(u"/Script/Kvo", u"OwnWorldChild", own);
  UClass* plain = StandIn::DeclareClass(u"/Script/Kvo", u"Plain", UObject::StaticClass(), 64);
  StandIn::OverrideGetWorld(own);
  UObject* inside = StandIn::NewObject(own, w, u"Inside");
  UObject* child = StandIn::NewObject(sub, w, u"Child");
  UObject* below = StandIn::NewObject(plain, inside, u"Below");
  EXPECT_EQ(inside->GetWorld(), nullptr);  // its outer is not asked
  EXPECT_EQ(child->GetWorld(), nullptr);
  EXPECT_EQ(below->GetWorld(), nullptr);  // a plain object asks its outer, which answers none
  StandIn::SetObjectWorld(inside, other);
  EXPECT_EQ(inside->GetWorld(), other);
  EXPECT_EQ(below->GetWorld(), other);
  UObject* free_plain = StandIn::NewObject(plain, w, u"Free");
  EXPECT_EQ(free_plain->GetWorld(), w);
}

TEST_F(WorldOverrideTest, ACollectedWorldIsNoLongerReported) {
  UWorld* w = StandIn::CreateWorld(u"/Game/Maps/A", u"A");
  UClass* own = StandIn::DeclareClass(u"/Script/Kvo", u"OwnWorld", UObject::StaticClass(), 64);
  StandIn::OverrideGetWorld(own);
  UObject* o = StandIn::NewObject(own, StandIn::GetPackage(u"/Game/Keep"), u"O");
  StandIn::SetObjectWorld(o, w);
  EXPECT_EQ(o->GetWorld(), w);
  StandIn::RemoveWorld(w);
  StandIn::CollectGarbage();
  EXPECT_EQ(o->GetWorld(), nullptr);
}

// How a class answers is looked up once, but an override declared later still counts.
TEST_F(WorldOverrideTest, AnOverrideDeclaredAfterAnswersFromThenOn) {
  UWorld* w = StandIn::CreateWorld(u"/Game/Maps/A", u"A");
  UClass* late = StandIn::DeclareClass(u"/Script/Kvo", u"LateOwnWorld", UObject::StaticClass(), 64);
  UObject* o = StandIn::NewObject(late, w, u"O");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(o->GetWorld(), w);  // asks its outer
  StandIn::OverrideGetWorld(late);
  EXPECT_EQ(o->GetWorld(), nullptr);  // answers itself: no world set
  StandIn::SetObjectWorld(o, w);
  EXPECT_EQ(o->GetWorld(), w);
}

// The world belongs to the object it was given to, not to its memory or slot.
TEST_F(WorldOverrideTest, ANewObjectInACollectedOnesMemoryHasNoWorld) {
  UWorld* w = StandIn::CreateWorld(u"/Game/Maps/A", u"A");
  UClass* own = StandIn::DeclareClass(u"/Script/Kvo", u"OwnWorld", UObject::StaticClass(), 64);
  StandIn::OverrideGetWorld(own);
  UPackage* keep = StandIn::GetPackage(u"/Game/Keep");
  StandIn::ReuseCollectedMemory(true);
  UObject* old = StandIn::NewObject(own, keep, u"Old");
  const int32 index = old->GetInternalIndex();
  StandIn::SetObjectWorld(old, w);
  ASSERT_EQ(old->GetWorld(), w);
  StandIn::CollectGarbage();
  UObject* fresh = StandIn::NewObject(own, keep, u"Fresh");
  StandIn::ReuseCollectedMemory(false);
  ASSERT_EQ(fresh, old);
  ASSERT_EQ(fresh->GetInternalIndex(), index);
  EXPECT_EQ(fresh->GetWorld(), nullptr);
  StandIn::SetObjectWorld(fresh, w);
  EXPECT_EQ(fresh->GetWorld(), w);
  StandIn::SetObjectWorld(fresh, nullptr);
  EXPECT_EQ(fresh->GetWorld(), nullptr);
}

}  // namespace
}  // namespace RC::Unreal
