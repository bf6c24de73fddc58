// Classes whose class is a meta class carry the meta's members on the class object.
#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/ue4ss/meta_class.h"
#include "platform/ue4ss/stand_in.h"
#include "platform/ue4ss/stand_in_fixture.h"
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
