/*
 * Drives the wrappers against a made-up host class whose functions record each call with a copy of
 * its parameter block. SetUp registers functions of fitting and unfitting shapes; a test calls a
 * wrapper and then compares its result, the recorded calls and, for the logged family, the log
 * lines. An empty record proves that a refusal came before the call. Some tests alter property
 * offsets, sizes or the function table directly to reach states that a normal declaration does not
 * give.
 */
#include "native/engine/invoke_wrappers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "native/engine/engine_test_fixture.h"
#include "native/engine/reflection_call.h"
#include "testing/host/host_builder.h"

namespace Brask {
namespace {

using namespace RC::Unreal;
using Testing::Call;
using Testing::ClassBuilder;
using Testing::FunctionSpec;

// A host class whose functions record every call with its block.
class InvokeWrappers : public Testing::EngineTest {
 protected:
  // One recorded call. The block is a copy taken after the function's body ran, so it holds the
  // return value beside the arguments.
  struct Seen {
    std::u16string function;
    std::vector<uint8> block;
  };

  // Functions are added to recorder_ through fn(), so the class has to exist first; target_ is
  // created last, once the class is complete.
  void SetUp() override {
    EngineTest::SetUp();
    item_class_ = ClassBuilder(u"/Script/Kvo", u"Item");
    ClassBuilder b(u"/Script/Kvo", u"Recorder");
    recorder_ = b;
    fn(u"SetCollisionEnabled", FunctionSpec().param<FByteProperty>(u"NewType"));
    fn(u"SetCollisionResponseToChannel",
       FunctionSpec().param<FByteProperty>(u"Channel").param<FByteProperty>(u"NewResponse"));
    // Two bit-field booleans sharing one byte.
    fn(u"SetHiddenInGame", FunctionSpec()
                               .at(0)
                               .add(StandIn::MakeBoolProperty(u"NewHidden", 0, 0x02))
                               .at(0)
                               .add(StandIn::MakeBoolProperty(u"bPropagateToChildren", 0, 0x10))
                               .param<FIntProperty>(u"Pad"));
    // The body reads result_ when it is called, not when it is registered, so a test can change
    // the answer after SetUp.
    fn(u"GetSkeletalMesh", FunctionSpec().param<FIntProperty>(u"ComponentIndex").ret_object(item_class_),
       [this](Call& c) { c.ret(result_); });
    // Declared as an object parameter although the name speaks of a class; it serves the
    // object-argument wrapper.
    fn(u"GetFirstEquippedItemOfClass", FunctionSpec().object_param(u"ItemClass", item_class_).ret_object(item_class_),
       [this](Call& c) { c.ret(result_); });
    fn(u"GetInventory", FunctionSpec().ret_object(item_class_), [this](Call& c) { c.ret(result_); });
    fn(u"RemoveAllItemsOfClass", FunctionSpec().class_param(u"ItemClass", item_class_));
    fn(u"AddItemOfClass", FunctionSpec().class_param(u"ItemClass", item_class_).param<FIntProperty>(u"Count"));
    fn(u"CountItemsOfClass", FunctionSpec().class_param(u"ItemClass", item_class_).ret<FIntProperty>(),
       [](Call& c) { c.ret(int32{7}); });
    // A true class parameter, which invoke_object_arg_bool_return insists on. HasItemOfObject
    // below is its counterpart with an object parameter and has to be refused.
    fn(u"HasItemOfClass", FunctionSpec().class_param(u"ItemClass", item_class_).ret_bool(),
       [this](Call& c) { c.set_bool(u"ReturnValue", answer_); });
    fn(u"HasItemOfObject", FunctionSpec().object_param(u"ItemClass", item_class_).ret_bool());
    fn(u"UnequipArmor", FunctionSpec().ret_bool(), [this](Call& c) { c.set_bool(u"ReturnValue", answer_); });
    // The text is read during the call, because the wrapper destroys the slot's text afterwards
    // and the recorded bytes alone would not give it back.
    fn(u"SetText", FunctionSpec().param<FTextProperty>(u"InText"),
       [this](Call& c) { text_seen_ = FText::ToStringRaw(c.params() + c.function()->GetPropertyByName(u"InText")->GetOffset_Internal()); });
    fn(u"Deactivate", FunctionSpec());
    fn(u"GetCurrentActiveMontage", FunctionSpec().ret_object(item_class_), [this](Call& c) { c.ret(result_); });
    // 24 bytes of vector, 4 of float and 4 of integer fill the 32-byte fixed block exactly.
    fn(u"RegisterHit", FunctionSpec()
                           .struct_param(u"Location", Testing::engine_struct(u"Vector"))
                           .param<FFloatProperty>(u"Damage")
                           .param<FIntProperty>(u"Kind"));
    // Shapes that every wrapper must refuse.
    fn(u"TooBig", FunctionSpec().param<FByteProperty>(u"NewType").at(256).param<FByteProperty>(u"Tail"));
    // Well formed as declared; a test later moves its offset to -4 to make it a refusal case.
    fn(u"TakesInt", FunctionSpec().param<FIntProperty>(u"Value"));
    // Its 8-byte parameter is too large for a 4-byte logged block, and a test cuts its declared
    // size to get a slot that runs past the end.
    fn(u"TakesObject", FunctionSpec().object_param(u"Value", item_class_));
    // The fourth parameter takes it past the 32 bytes that RegisterHit just fills.
    fn(u"TakesVectorAndMore", FunctionSpec()
                                  .struct_param(u"Location", Testing::engine_struct(u"Vector"))
                                  .param<FFloatProperty>(u"Damage")
                                  .param<FIntProperty>(u"Kind")
                                  .param<FIntProperty>(u"Extra"));
    target_ = StandIn::NewObject(recorder_, StandIn::GetPackage(u"/Game/T"), u"Target");
    // Rooted objects are kept by garbage collection, so the raw pointers in the fixture stay
    // usable.
    target_->GetObjectItem()->SetRootSet();
    item_ = StandIn::NewObject(item_class_, StandIn::GetPackage(u"/Game/T"), u"Item");
    item_->GetObjectItem()->SetRootSet();
    result_ = item_;
  }

  // Lets a test pass a temporary spec. Inside, the named `spec` is an lvalue, so the call picks
  // the overload below and does not recurse.
  void fn(const char16_t* name, FunctionSpec&& spec, std::function<void(Call&)> body = nullptr) { fn(name, spec, std::move(body)); }
  // Registers a function that runs the optional body and then records its name and block.
  void fn(const char16_t* name, FunctionSpec& spec, std::function<void(Call&)> body = nullptr) {
    // Copied into the lambda, so the record stays alive as long as the function does, whatever
    // becomes of the fixture.
    auto seen = seen_;
    std::u16string n = name;
    ClassBuilder(recorder_).function(name, spec, [seen, n, body](Call& c) {
      // The body goes first, which lets the copy below include what it returned.
      if (body) body(c);
      std::vector<uint8> bytes;
      // A call without parameters passes null, which is recorded as an empty block.
      if (c.params() != nullptr) bytes.assign(c.params(), c.params() + c.function()->GetParmsSize());
      seen->push_back({n, bytes});
    });
  }
  // Looked up through target_, so usable after SetUp has created it.
  UFunction* function(const char16_t* name) { return target_->GetFunctionByNameInChain(name); }
  FProperty* param(const char16_t* f, const char16_t* p) { return function(f)->GetPropertyByName(p); }
  // Reads a value from the recorded bytes at the property's own offset. memcpy is used because a
  // byte vector promises no alignment for T at that offset.
  template <typename T>
  T at(const Seen& s, const char16_t* f, const char16_t* p) {
    T v;
    std::memcpy(&v, s.block.data() + param(f, p)->GetOffset_Internal(), sizeof v);
    return v;
  }

  // Shared with the lambdas of the registered functions; tests clear the vector but keep the same
  // one, or the functions would record elsewhere.
  std::shared_ptr<std::vector<Seen>> seen_ = std::make_shared<std::vector<Seen>>();
  UClass* recorder_ = nullptr;
  UClass* item_class_ = nullptr;
  UObject* target_ = nullptr;
  UObject* item_ = nullptr;
  // What the object-returning functions answer; item_ by default, null where a test wants an empty
  // answer.
  UObject* result_ = nullptr;
  bool answer_ = false;
  std::u16string text_seen_;
};

// Runs one successful call per wrapper shape and checks the bytes that the function received.
TEST_F(InvokeWrappers, GuardedFamilyWritesEachParameterAtItsSlot) {
  struct Case {
    const char* what;
    std::function<bool()> call;
    const char16_t* function;
    std::function<void(const Seen&)> check;
  };
  // A pointer-returning wrapper is compared with item_ inside its lambda, so one bool covers both
  // the success and the right answer.
  const Case cases[] = {
      {"byte", [&] { return invoke_with_byte_arg(target_, u"SetCollisionEnabled", u"NewType", 3); },
       u"SetCollisionEnabled", [&](const Seen& s) { EXPECT_EQ(s.block, std::vector<uint8>{3}); }},
      {"two bytes",
       [&] { return invoke_with_two_bytes(target_, u"SetCollisionResponseToChannel", u"Channel", 2, u"NewResponse", 1); },
       u"SetCollisionResponseToChannel", [&](const Seen& s) { EXPECT_EQ(s.block, (std::vector<uint8>{2, 1})); }},
      {"two bit-field bools",
       [&] {
         // Bits 0x02 and 0x10 of the same byte give 0x12, which shows that writing the second flag
         // keeps the first.
         return invoke_with_two_bools(target_, u"SetHiddenInGame", u"NewHidden", true, u"bPropagateToChildren", true);
       },
       u"SetHiddenInGame", [&](const Seen& s) { EXPECT_EQ(s.block[0], 0x12); }},
      {"first bool only",
       [&] { return invoke_with_two_bools(target_, u"SetHiddenInGame", u"NewHidden", true, nullptr, true); },
       u"SetHiddenInGame", [&](const Seen& s) { EXPECT_EQ(s.block[0], 0x02); }},
      {"int32",
       [&] { return invoke_with_int32_arg(target_, u"GetSkeletalMesh", u"ComponentIndex", 0x01020304) == item_; },
       u"GetSkeletalMesh",
       [&](const Seen& s) { EXPECT_EQ(at<int32>(s, u"GetSkeletalMesh", u"ComponentIndex"), 0x01020304); }},
      {"object",
       [&] { return invoke_with_object_arg(target_, u"GetFirstEquippedItemOfClass", u"ItemClass", item_) == item_; },
       u"GetFirstEquippedItemOfClass",
       [&](const Seen& s) { EXPECT_EQ(at<UObject*>(s, u"GetFirstEquippedItemOfClass", u"ItemClass"), item_); }},
      {"object return", [&] { return invoke_object_return(target_, u"GetInventory") == item_; }, u"GetInventory",
       nullptr},
      {"class", [&] { return invoke_with_class_arg(target_, u"RemoveAllItemsOfClass", u"ItemClass", item_class_); },
       u"RemoveAllItemsOfClass",
       [&](const Seen& s) { EXPECT_EQ(at<UObject*>(s, u"RemoveAllItemsOfClass", u"ItemClass"), item_class_); }},
      {"class and count",
       [&] {
         // The class pointer comes first and the count lies behind it, so reading 5 at the count's
         // offset shows that it did not land on the pointer.
         return invoke_with_class_and_count_args(target_, u"AddItemOfClass", u"ItemClass", item_class_, u"Count", 5);
       },
       u"AddItemOfClass", [&](const Seen& s) { EXPECT_EQ(at<int32>(s, u"AddItemOfClass", u"Count"), 5); }},
      {"text", [&] { return invoke_with_text_arg(target_, u"SetText", u"InText", u"Hello there"); }, u"SetText",
       [&](const Seen&) { EXPECT_EQ(text_seen_, u"Hello there"); }},
      {"no parameters", [&] { return invoke_no_param_function(target_, u"Deactivate"); }, u"Deactivate",
       [&](const Seen& s) { EXPECT_TRUE(s.block.empty()); }},
  };
  for (const Case& c : cases) {
    seen_->clear();
    EXPECT_TRUE(c.call()) << c.what;
    // Exactly one entry: a wrapper that tried two ways and called twice would fail here. ASSERT
    // stops the test, since front() needs an entry.
    ASSERT_EQ(seen_->size(), 1u) << c.what;
    EXPECT_EQ(seen_->front().function, c.function) << c.what;
    // The object-return case has no check, as it passes no argument to look at.
    if (c.check) c.check(seen_->front());
  }
}

// Leaves the stack below the caller's frame full of non-zero bytes, as an
// earlier, deeper call would.
[[gnu::noinline]] void dirty_stack() {
  // volatile keeps the writes from being dropped as unused.
  volatile uint8 junk[8192];
  for (auto& b : junk) b = 0xAB;
}

// A call site's block lives on the stack: one left as an earlier frame wrote
// it would hand the engine stale bytes in every slot the wrapper does not
// write (here the whole block: the return slot is the engine's to fill).
TEST_F(InvokeWrappers, CallSitesPassAZeroedBlock) {
  struct Case {
    const char16_t* function;
    // A return slot at 0 makes an 8-byte block; one at 40 makes a block of 48.
    int32 return_at;  // a small block is cleared whole, a larger one to its size
  };
  for (const Case& c : {Case{u"GetCheckedSmall", 0}, Case{u"GetCheckedLarge", 40}}) {
    bool zeroed = false;
    // The block is inspected before the return value is stored in it; after that the return slot
    // would no longer be zero. `zeroed` is captured by reference, so this function must not be
    // called after its loop pass.
    fn(c.function, FunctionSpec().at(c.return_at).ret_object(item_class_), [&zeroed, this](Call& call) {
      zeroed = std::all_of(call.params(), call.params() + call.function()->GetParmsSize(),
                           [](uint8 b) { return b == 0; });
      call.ret(result_);
    });
    // Has to come right before the wrapper, so that the wrapper's frame falls on the bytes just
    // filled with 0xAB.
    dirty_stack();
    EXPECT_EQ(invoke_object_return(target_, c.function), item_) << "return at " << c.return_at;
    EXPECT_TRUE(zeroed) << "return at " << c.return_at;
  }
}

TEST_F(InvokeWrappers, OutValuesCarryTheHostsAnswer) {
  // The start values differ from the expected answers, -1 against 7 here and true against false
  // below, so an out value left untouched would show.
  int32 count = -1;
  EXPECT_TRUE(invoke_class_arg_int_return(target_, u"CountItemsOfClass", u"ItemClass", item_class_, count));
  EXPECT_EQ(count, 7);
  bool has = true;
  answer_ = false;
  EXPECT_TRUE(invoke_object_arg_bool_return(target_, u"HasItemOfClass", u"ItemClass", item_class_, has));
  EXPECT_FALSE(has);
  // The second round with true rules out a wrapper that reports false for whatever it reads.
  answer_ = true;
  EXPECT_TRUE(invoke_object_arg_bool_return(target_, u"HasItemOfClass", u"ItemClass", item_class_, has));
  EXPECT_TRUE(has);
  bool unequipped = false;
  EXPECT_TRUE(invoke_bool_return(target_, u"UnequipArmor", unequipped));
  EXPECT_TRUE(unequipped);
}

// Feeds the wrappers bad targets, names and shapes. The result must be false and the record must
// stay empty, which together show that the function was not entered.
TEST_F(InvokeWrappers, EveryRefusalComesBeforeTheCall) {
  UObject* dead = StandIn::NewObject(recorder_, StandIn::GetPackage(u"/Game/T"), u"Dead");
  // This flag marks an object whose destruction has begun; its memory is still there, so the
  // refusal rests on the liveness test and not on a fault.
  dead->SetFlags(RF_BeginDestroyed);
  // A slot at a negative offset, and one that runs past the block's end.
  param(u"TakesInt", u"Value")->Offset_Internal = -4;
  UFunction* short_block = function(u"TakesObject");
  // An 8-byte pointer at offset 0 ends at 8, past a block that now claims 4 bytes.
  short_block->ParmsSize = 4;
  bool flag = true;
  struct Case {
    const char* what;
    std::function<bool()> call;
  };
  const Case cases[] = {
      {"dead target", [&] { return invoke_with_byte_arg(dead, u"SetCollisionEnabled", u"NewType", 1); }},
      {"null target", [&] { return invoke_with_byte_arg(nullptr, u"SetCollisionEnabled", u"NewType", 1); }},
      {"missing function", [&] { return invoke_with_byte_arg(target_, u"NoSuchFunction", u"NewType", 1); }},
      {"size 0", [&] { return invoke_with_byte_arg(target_, u"Deactivate", u"NewType", 1); }},
      {"one over the bound", [&] { return invoke_with_byte_arg(target_, u"TooBig", u"NewType", 1); }},
      {"missing parameter", [&] { return invoke_with_byte_arg(target_, u"SetCollisionEnabled", u"Other", 1); }},
      {"second byte missing",
       [&] { return invoke_with_two_bytes(target_, u"SetCollisionResponseToChannel", u"Channel", 1, u"X", 1); }},
      {"negative offset", [&] { return invoke_with_byte_arg(target_, u"TakesInt", u"Value", 1); }},
      {"past the block", [&] { return invoke_with_object_arg(target_, u"TakesObject", u"Value", item_) != nullptr; }},
      {"bool that is not a bool",
       [&] { return invoke_with_two_bools(target_, u"SetCollisionEnabled", u"NewType", true, nullptr, false); }},
      {"two bools that are bytes",
       [&] {
         // Both names exist but belong to byte properties, so the refusal comes from the property
         // kind and not from a failed lookup.
         return invoke_with_two_bools(target_, u"SetCollisionResponseToChannel", u"Channel", true, u"NewResponse", true);
       }},
      {"second bool missing",
       [&] { return invoke_with_two_bools(target_, u"SetHiddenInGame", u"NewHidden", true, u"bOther", true); }},
      {"two bools on a dead target",
       [&] { return invoke_with_two_bools(dead, u"SetHiddenInGame", u"NewHidden", true, u"bPropagateToChildren", true); }},
      {"dead object argument",
       [&] { return invoke_with_object_arg(target_, u"GetFirstEquippedItemOfClass", u"ItemClass", dead) != nullptr; }},
      {"object where a class is asked",
       [&] { return invoke_object_arg_bool_return(target_, u"HasItemOfObject", u"ItemClass", item_class_, flag) || flag; }},
      {"no-param call of a function with parameters",
       [&] { return invoke_no_param_function(target_, u"SetCollisionEnabled"); }},
      {"checked no-param call without a name", [&] { return invoke_no_param_function_checked(target_, nullptr); }},
      {"text parameter that is not a text",
       [&] { return invoke_with_text_arg(target_, u"SetCollisionEnabled", u"NewType", u"Hello there"); }},
  };
  for (const Case& c : cases) {
    seen_->clear();
    // Set to true again before each case, so the object-for-class case, which ends in "|| flag",
    // also fails if the wrapper does not reset its out value.
    flag = true;
    EXPECT_FALSE(c.call()) << c.what;
    EXPECT_TRUE(seen_->empty()) << c.what;
  }
}

// The two-flag call keeps its function and flags per class: the class
// reloaded into the same slot under a new serial, with another function and
// layout, is called through the new one; flags named from a buffer are found
// by their text.
TEST_F(InvokeWrappers, TwoFlagCallOfAReloadedClassTakesItsNewFunction) {
  // One lambda holds the literals, so repeated calls pass the same addresses and can meet the same
  // site.
  const auto hide = [&] {
    return invoke_with_two_bools(target_, u"SetHiddenInGame", u"NewHidden", true, u"bPropagateToChildren", false);
  };
  ASSERT_TRUE(hide());
  // The second call can find the site that the first one filled; both have to reach the function.
  ASSERT_TRUE(hide());
  ASSERT_EQ(seen_->size(), 2u);
  EXPECT_EQ(seen_->back().block[0], 0x02);

  // The integer takes bytes 0 to 3 and the flags bytes 4 and 5, so a write that used the old
  // layout would hit byte 0 instead.
  fn(u"SetHiddenInGameV2", FunctionSpec()
                               .param<FIntProperty>(u"Pad")
                               .at(4)
                               .add(StandIn::MakeBoolProperty(u"NewHidden", 0, 0x01))
                               .at(5)
                               .add(StandIn::MakeBoolProperty(u"bPropagateToChildren", 0, 0x01)));
  const int32 index = recorder_->GetInternalIndex();
  // Gives the class's slot a serial number, so that setting it to 0 further down is a visible
  // change.
  FUObjectArray::AllocateSerialNumber(index);
  // The old name now leads to the new function, while the class keeps its address and therefore
  // its key in the sites.
  recorder_->Functions[FName(u"SetHiddenInGame")] = function(u"SetHiddenInGameV2");
  FUObjectArray::IndexToObject(index)->SerialNumber = 0;
  seen_->clear();
  ASSERT_TRUE(hide());
  ASSERT_EQ(seen_->size(), 1u);
  // The recorded name is that of the new function, which shows that the old resolution was dropped
  // although the key still matched.
  EXPECT_EQ(seen_->back().function, u"SetHiddenInGameV2");
  EXPECT_EQ(seen_->back().block[4], 0x01);
  EXPECT_EQ(seen_->back().block[5], 0x00);

  // A local array is not constant text, so its address cannot serve as a key and the call goes by
  // the table.
  char16_t flag[] = u"bPropagateToChildren";
  seen_->clear();
  ASSERT_TRUE(invoke_with_two_bools(target_, u"SetHiddenInGame", u"NewHidden", false, flag, true));
  EXPECT_EQ(seen_->back().block[4], 0x00);
  EXPECT_EQ(seen_->back().block[5], 0x01);
  // Same address, other text: the call must now fail, which it would not if the name had been
  // remembered by its address.
  flag[0] = u'x';
  EXPECT_FALSE(invoke_with_two_bools(target_, u"SetHiddenInGame", u"NewHidden", false, flag, true));
}

// More classes than the two-flag sites hold, called in turn and again: each
// call writes its own class's layout, whichever site it took or lost.
TEST_F(InvokeWrappers, TwoFlagCallsOfManyClassesEachWriteTheirOwnLayout) {
  // The sites hold 4 ways in 16 sets, 64 shapes in all, so at least 16 of these 80 classes cannot
  // keep theirs.
  constexpr int kClasses = 80;
  std::vector<UObject*> targets;
  for (int i = 0; i < kClasses; ++i) {
    // The digits are plain ASCII, so widening them one character at a time gives the right UTF-16
    // name.
    const std::string digits = std::to_string(i);
    const std::u16string name = u"Flagged" + std::u16string(digits.begin(), digits.end());
    ClassBuilder b(u"/Script/Kvo", name);
    auto seen = seen_;
    FunctionSpec spec;
    // The first flag moves through bytes 0 to 7 with the class number, and the second stays at
    // byte 8. Class 10, for example, has its first flag at byte 2.
    spec.at(i % 8).add(StandIn::MakeBoolProperty(u"NewHidden", 0, 0x01)).at(8).add(
        StandIn::MakeBoolProperty(u"bPropagateToChildren", 0, 0x01));
    b.function(u"SetHiddenInGame", spec, [seen](Call& c) {
      seen->push_back({u"SetHiddenInGame", std::vector<uint8>(c.params(), c.params() + c.function()->GetParmsSize())});
    });
    UObject* o = StandIn::NewObject(b, StandIn::GetPackage(u"/Game/T"), name);
    o->GetObjectItem()->SetRootSet();
    targets.push_back(o);
  }
  // The second round meets sites that were kept as well as sites that were taken over by other
  // classes.
  for (int round = 0; round < 2; ++round)
    for (int i = 0; i < kClasses; ++i) {
      seen_->clear();
      ASSERT_TRUE(invoke_with_two_bools(targets[i], u"SetHiddenInGame", u"NewHidden", true, u"bPropagateToChildren",
                                        false))
          << i;
      ASSERT_EQ(seen_->size(), 1u) << i;
      const std::vector<uint8>& block = seen_->back().block;
      // The whole block is compared: the byte at i % 8 is 1 and the rest are 0, so a flag written
      // by another class's layout shows up in either place.
      for (int at = 0; at < static_cast<int>(block.size()); ++at)
        EXPECT_EQ(block[at], at == i % 8 ? 1 : 0) << "class " << i << " byte " << at << " round " << round;
    }
}

TEST_F(InvokeWrappers, AReturnValueOfAnotherKindFailsAfterTheCall) {
  // Starts at 5, so that the 0 expected after the failure shows that the wrapper reset it.
  int32 count = 5;
  // This function returns a bool, so reading it as an integer is refused once the call is over.
  EXPECT_FALSE(invoke_class_arg_int_return(target_, u"HasItemOfClass", u"ItemClass", item_class_, count));
  EXPECT_EQ(count, 0);
  // An int of another width: the typed read throws and is caught.
  CastField<FIntProperty>(param(u"CountItemsOfClass", u"ReturnValue"))->ElementSize = 2;
  // Set again, because the first call has already brought it to 0.
  count = 5;
  EXPECT_FALSE(invoke_class_arg_int_return(target_, u"CountItemsOfClass", u"ItemClass", item_class_, count));
  EXPECT_EQ(count, 0);
}

TEST_F(InvokeWrappers, TextSizesOutsideTheEnginesRangeAreRefused) {
  // The accepted sizes run from 1 to 48; these two lie just outside at either end.
  for (int32 size : {0, 49}) {
    FText::StaticSize = size;
    EXPECT_FALSE(invoke_with_text_arg(target_, u"SetText", u"InText", u"Hello there")) << size;
  }
  // The size is static and shared by the whole process, so it is left at a value inside the range
  // for the tests that follow.
  FText::StaticSize = 24;
  EXPECT_TRUE(seen_->empty());
}

TEST_F(InvokeWrappers, FixedBlocksRefuseFunctionsThatTakeMore) {
  // The function takes 1 byte of the 8 that are passed; the record copies the function's own size
  // and so holds one byte.
  EXPECT_TRUE(invoke_with_leading_byte(target_, u"SetCollisionEnabled", 1));
  ASSERT_EQ(seen_->size(), 1u);
  EXPECT_EQ(seen_->back().block, std::vector<uint8>{1});
  EXPECT_EQ(invoke_pointer_return(target_, u"GetCurrentActiveMontage"), item_);
  FVector v(1, 2, 3);
  // The offsets come from the function's properties, so this checks the hand-laid 32 bytes against
  // the layout that the function really has.
  EXPECT_TRUE(invoke_with_vector_float_int(target_, u"RegisterHit", v, 2.5f, 9));
  EXPECT_EQ(at<float>(seen_->back(), u"RegisterHit", u"Damage"), 2.5f);
  EXPECT_EQ(at<int32>(seen_->back(), u"RegisterHit", u"Kind"), 9);
  seen_->clear();
  // More parameters than the fixed block holds: the function would read past it.
  EXPECT_FALSE(invoke_with_leading_byte(target_, u"TooBig", 1));
  // Needs far more than the 8 bytes of the pointer block; the refusal reads as null.
  EXPECT_EQ(invoke_pointer_return(target_, u"TakesVectorAndMore"), nullptr);
  EXPECT_FALSE(invoke_with_vector_float_int(target_, u"TakesVectorAndMore", v, 1.0f, 1));
  EXPECT_TRUE(seen_->empty());
}

// Calls the logged wrappers in a fixed order and compares the complete log, so a missing, extra or
// misplaced line fails the test.
TEST_F(InvokeWrappers, LoggedCallsWriteTheirLinesAndRefuseBlocksThatDoNotFit) {
  EXPECT_TRUE(invoke_zero_arg_logged(target_, u"Deactivate", u"frontend modal CloseWidget"));
  EXPECT_TRUE(invoke_bool_arg_logged(target_, u"SetCollisionEnabled", true, u"skip"));
  // The function takes 1 byte and the zero-arg form passes none, hence the refusal line with
  // parms=1.
  EXPECT_FALSE(invoke_zero_arg_logged(target_, u"SetCollisionEnabled", u"update widget"));
  // The float block has 4 bytes against the 8 of an object parameter.
  EXPECT_FALSE(invoke_float_arg_logged(target_, u"TakesObject", 1.0f, u"hold"));
  // Makes GetInventory answer null, which has to give the "null" line in place of "ok".
  result_ = nullptr;
  EXPECT_EQ(invoke_object_return_logged(target_, u"GetInventory", u"active widget"), nullptr);
  // A null target, like the missing function below, returns before the first line is written and
  // so adds nothing to the expected log.
  EXPECT_FALSE(invoke_zero_arg_logged(nullptr, u"Deactivate", u"none"));
  EXPECT_FALSE(invoke_zero_arg_logged(target_, u"Missing", u"none"));
  const std::u16string deactivate = function(u"Deactivate")->GetFullName();
  const std::u16string collision = function(u"SetCollisionEnabled")->GetFullName();
  const std::u16string takes_object = function(u"TakesObject")->GetFullName();
  const std::vector<std::u16string> expected = {
      u"invoke zero-arg: frontend modal CloseWidget -> " + deactivate,
      u"invoke zero-arg ok: frontend modal CloseWidget",
      u"invoke bool-arg: skip -> " + collision,
      u"invoke bool-arg ok: skip",
      u"invoke zero-arg refused: update widget -> " + collision + u" parms=1",
      u"invoke float-arg refused: hold -> " + takes_object + u" parms=8",
      u"invoke object-return: active widget -> " + function(u"GetInventory")->GetFullName(),
      u"invoke object-return null: active widget",
  };
  EXPECT_EQ(log_lines(), expected);
  // Of the seven calls, two are refused for size and two fail the target or function test, which
  // leaves three that ran.
  ASSERT_EQ(seen_->size(), 3u);
  // Entry 1 is the bool call: true arrives as the single byte 1.
  EXPECT_EQ((*seen_)[1].block, std::vector<uint8>{1});
}

TEST_F(InvokeWrappers, AnObjectReturnThatIsNoObjectIsNamedWithoutFaulting) {
  // A function of that name that answers with a small number, not an object.
  fn(u"GetActiveWidget", FunctionSpec().ret<FIntProperty>(), [](Call& c) { c.ret(int32{7}); });
  // The function writes 4 bytes into a zeroed 8-byte block, so the word read back as a pointer is
  // 7.
  UObject* answer = invoke_object_return_logged(target_, u"GetActiveWidget", u"active widget");
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(answer), 7u);
  // A live object through the same path shows that the name is logged when there is one, against
  // the empty name after the arrow in the first case.
  EXPECT_EQ(invoke_object_return_logged(target_, u"GetInventory", u"inventory"), item_);
  const std::vector<std::u16string> expected = {
      u"invoke object-return: active widget -> " + function(u"GetActiveWidget")->GetFullName(),
      u"invoke object-return ok: active widget -> ",
      u"invoke object-return: inventory -> " + function(u"GetInventory")->GetFullName(),
      u"invoke object-return ok: inventory -> " + item_->GetFullName(),
  };
  EXPECT_EQ(log_lines(), expected);
}

}  // namespace
}  // namespace Brask
