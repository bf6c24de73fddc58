// The kept leaves of a class must not outlive it: another class, the same
// class reloaded into the same memory with another layout, or a reset of the
// call caches is looked up again instead of read at the kept offsets.
#include "native/avatars/class_leaves.h"

#include <gtest/gtest.h>

#include "native/engine/call_cache.h"
#include "native/engine/engine_test_fixture.h"
#include "testing/host/host_builder.h"

namespace Brask {
namespace {

using namespace RC::Unreal;
using Testing::ClassBuilder;

class ClassLeavesTest : public Testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    target_cls_ = ClassBuilder(u"/Script/Kvo", u"LeafTarget");
    first_ = StandIn::NewObject(target_cls_, StandIn::GetPackage(u"/Game/Targets"), u"First");
    second_ = StandIn::NewObject(target_cls_, StandIn::GetPackage(u"/Game/Targets"), u"Second");
    first_->GetObjectItem()->SetRootSet();
    second_->GetObjectItem()->SetRootSet();
  }
  // An instance of a collectable class whose "Target" follows `pads` eight-byte
  // pads and holds `held`; "Missing" is not a property of it.
  UObject* holder(int pads, UObject* held) {
    ClassBuilder builder(u"/Game/Blueprints/BP_Holder", u"BP_Holder_C");
    for (int i = 0; i < pads; ++i) builder.prop<FDoubleProperty>(i == 0 ? u"Pad0" : i == 1 ? u"Pad1" : u"Pad2");
    UClass* cls = builder.object(u"Target", target_cls_);
    UObject* o = StandIn::NewObject(cls, StandIn::GetPackage(u"/Game/T"), u"Holder");
    *static_cast<UObject**>(o->GetValuePtrByPropertyNameInChain(u"Target")) = held;
    return o;
  }
  UObject* read(UObject* o) {
    const auto& found = leaves_.of(o);
    EXPECT_EQ(found[1].property, nullptr);
    return pointer_leaf(o, found[0]);
  }

  ClassLeaves<2> leaves_{{u"Target", u"Missing"}};
  UClass* target_cls_ = nullptr;
  UObject* first_ = nullptr;
  UObject* second_ = nullptr;
};

// The class reloaded in place (same memory and slot, a new serial) with
// "Target" moved where the pad was.
TEST_F(ClassLeavesTest, AReloadedClassInTheSameMemoryIsReadAtItsOwnOffset) {
  UObject* o = holder(1, first_);
  UClass* cls = o->GetClassPrivate();
  FProperty* target = cls->GetPropertyByNameInChain(u"Target");
  FProperty* pad = cls->GetPropertyByNameInChain(u"Pad0");
  ASSERT_NE(target, nullptr);
  ASSERT_NE(pad, nullptr);
  *static_cast<UObject**>(o->GetValuePtrByPropertyNameInChain(u"Pad0")) = second_;
  EXPECT_EQ(read(o), first_);
  const std::uint64_t misses = call_cache_misses();
  EXPECT_EQ(read(o), first_);
  EXPECT_EQ(call_cache_misses(), misses) << "the same class is read at the kept offset";

  const int32 index = cls->GetInternalIndex();
  ASSERT_NE(FUObjectArray::AllocateSerialNumber(index), 0);
  target->Offset_Internal = pad->GetOffset_Internal();
  FUObjectArray::IndexToObject(index)->SerialNumber = 0;
  EXPECT_EQ(read(o), second_);
}

TEST_F(ClassLeavesTest, AnotherClassOrAResetIsLookedUpAgain) {
  UObject* a = holder(0, first_);
  UClass* other = ClassBuilder(u"/Script/Kvo", u"OtherHolder").prop<FDoubleProperty>(u"Pad").object(u"Target", target_cls_);
  UObject* b = StandIn::NewObject(other, StandIn::GetPackage(u"/Game/T"), u"Other");
  *static_cast<UObject**>(b->GetValuePtrByPropertyNameInChain(u"Target")) = second_;
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(read(a), first_);
    EXPECT_EQ(read(b), second_);
  }
  reset_call_caches();
  EXPECT_EQ(read(b), second_);
  EXPECT_GT(call_cache_misses(), 0u) << "a reset looks up again";
}

TEST_F(ClassLeavesTest, ANarrowLeafHoldsNoPointer) {
  UClass* cls = ClassBuilder(u"/Script/Kvo", u"NarrowHolder").prop<FIntProperty>(u"Target");
  UObject* o = StandIn::NewObject(cls, StandIn::GetPackage(u"/Game/T"), u"Narrow");
  *static_cast<int32*>(o->GetValuePtrByPropertyNameInChain(u"Target")) = 7;
  const auto& found = leaves_.of(o);
  ASSERT_NE(found[0].property, nullptr);
  EXPECT_EQ(pointer_leaf(o, found[0]), nullptr);
}

// A flag leaf reads as read_bool_property does: a bool property's bit, a
// one-byte leaf's byte, and the caller's default for a missing or wider leaf.
TEST_F(ClassLeavesTest, AFlagLeafReadsItsBitOrByteAndTheDefaultOtherwise) {
  UClass* cls = ClassBuilder(u"/Script/Kvo", u"FlagHolder")
                    .prop<FBoolProperty>(u"Flag")
                    .prop<FByteProperty>(u"Byte")
                    .prop<FDoubleProperty>(u"Wide")
                    .bool_bit(u"Bit", -1, 0x04);
  UObject* o = StandIn::NewObject(cls, StandIn::GetPackage(u"/Game/T"), u"Flags");
  ClassLeaves<5> flags{{u"Flag", u"Byte", u"Wide", u"Missing", u"Bit"}};
  *static_cast<bool*>(o->GetValuePtrByPropertyNameInChain(u"Flag")) = true;
  *static_cast<std::uint8_t*>(o->GetValuePtrByPropertyNameInChain(u"Byte")) = 7;
  *static_cast<double*>(o->GetValuePtrByPropertyNameInChain(u"Wide")) = 1.0;
  struct Case {
    std::size_t leaf;
    std::uint8_t otherwise;
    std::uint8_t read;
  };
  const Case cases[] = {{0, 9, 1}, {1, 9, 7}, {2, 9, 9}, {3, 9, 9}, {3, 0, 0}, {4, 9, 0}};
  const auto& found = flags.of(o);
  for (const Case& c : cases) EXPECT_EQ(flag_leaf_or(o, found[c.leaf], c.otherwise), c.read) << "leaf " << c.leaf;
  auto* bit = CastField<FBoolProperty>(cls->GetPropertyByNameInChain(u"Bit"));
  ASSERT_NE(bit, nullptr);
  o->Bytes()[bit->GetOffset_Internal() + bit->GetByteOffset()] |= bit->GetFieldMask();
  EXPECT_EQ(flag_leaf_or(o, found[4], 9), 1);
}

}  // namespace
}  // namespace Brask
