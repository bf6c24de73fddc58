// Classes whose class is a meta class carry the meta's members on the class object.
#include <gtest/gtest.h>

#include <stdexcept>
#include <iterator>

#include "platform/ue4ss/meta_class.h"
#include "platform/ue4ss/stand_in.h"
#include "platform/ue4ss/stand_in_fixture.h"
#include "platform/win32/fault_guard.h"
#include "testing/host/host_builder.h"

namespace RC::Unreal {
namespace {

using Brask::Testing::ClassBuilder;
using Brask::Testing::FunctionSpec;

class MetaClass : public StandInTest {};

TEST_F(MetaClass, ClassObjectHoldsItsMetaClassesMembersAfterTheClassFields) {
  UClass* meta = StandIn::DeclareMetaClass(u"/Script/Engine", u"AnimBlueprintGeneratedClass");
  FProperty* count = StandIn::AddProperty(meta, StandIn::MakeProperty(FIntProperty::StaticClass(), u"Count"));
  EXPECT_GE(count->GetOffset_Internal(), static_cast<int32>(sizeof(UClass)));
  bool called = false;
  UClass* cls = StandIn::DeclareClassOf(meta, u"/Game/Test/Anim", u"Anim_C", UObject::StaticClass());
  ClassBuilder(cls).function(u"Ping", FunctionSpec(), [&](Brask::Testing::Call&) { called = true; });
  EXPECT_EQ(cls->GetClass(), meta);
  EXPECT_TRUE(cls->IsA(UClass::StaticClass()));
  EXPECT_EQ(*reinterpret_cast<int32*>(cls->Bytes() + count->GetOffset_Internal()), 0);
  // A function of such a class is called on its instances as on any class's.
  UObject* o = StandIn::NewObject(cls, StandIn::GetPackage(u"/Game/Test/Anim"), u"Instance");
  o->ProcessEvent(o->GetFunctionByNameInChain(u"Ping"), nullptr);
  EXPECT_TRUE(called);
}

TEST_F(MetaClass, FunctionOfSuchAClassFaultsOnAnObjectThatIsNotItsInstance) {
  UClass* meta = StandIn::DeclareMetaClass(u"/Script/Engine", u"AnimBlueprintGeneratedClass");
  UClass* cls = StandIn::DeclareClassOf(meta, u"/Game/Test/Anim", u"Anim_C", UObject::StaticClass());
  UClass* other = StandIn::DeclareClassOf(meta, u"/Game/Test/Other", u"Other_C", UObject::StaticClass());
  int calls = 0;
  ClassBuilder(cls).function(u"Ping", FunctionSpec(), [&](Brask::Testing::Call&) { ++calls; });
  UObject* own = StandIn::NewObject(cls, StandIn::GetPackage(u"/Game/Test/Anim"), u"Own");
  UFunction* ping = own->GetFunctionByNameInChain(u"Ping");
  ASSERT_NE(ping, nullptr);
  // Neither an instance of a sibling class, nor the class object, nor a plain object is a valid target.
  UObject* sibling = StandIn::NewObject(other, StandIn::GetPackage(u"/Game/Test/Other"), u"Sibling");
  UObject* plain = StandIn::NewObject(UObject::StaticClass(), StandIn::GetPackage(u"/Game/Test/Anim"), u"Plain");
  UObject* wrongs[] = {sibling, cls, plain};
  for (std::size_t i = 0; i < std::size(wrongs); ++i) {
    SCOPED_TRACE(i);
    UObject* wrong = wrongs[i];
    const auto fault = Brask::Platform::run_fault_guarded([&] { wrong->ProcessEvent(ping, nullptr); });
    ASSERT_TRUE(fault.has_value());
    EXPECT_EQ(fault->code, Brask::Platform::kExceptionAccessViolation);
  }
  EXPECT_EQ(calls, 0);
  own->ProcessEvent(ping, nullptr);
  EXPECT_EQ(calls, 1);
}

TEST_F(MetaClass, WrongOrOversizedMetaClassIsRefused) {
  UClass* meta = StandIn::DeclareMetaClass(u"/Script/Engine", u"BigGeneratedClass");
  StandIn::AddProperty(meta, StandIn::MakeProperty(FIntProperty::StaticClass(), u"Far"),
                       static_cast<int32>(sizeof(UClass)) + StandIn::kClassMemberBytes + 64);
  EXPECT_THROW(StandIn::DeclareClassOf(meta, u"/Game/Test/Big", u"Big_C", UObject::StaticClass()), std::logic_error);
  EXPECT_THROW(StandIn::DeclareClassOf(UObject::StaticClass(), u"/Game/Test/Plain", u"Plain_C", UObject::StaticClass()),
               std::logic_error);
}

}  // namespace
}  // namespace RC::Unreal
