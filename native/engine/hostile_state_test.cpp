// Engine state a caller should never see but the host may hand over anyway:
// stray pointers, counts that overflow, texts with no terminator where one is
// expected. Every operation answers with its failure result.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "native/engine/engine_test_fixture.h"
#include "native/engine/engine_calls.h"
#include "native/engine/invoke_wrappers.h"
#include "native/engine/lookups.h"
#include "native/engine/object_validity.h"
#include "native/engine/property_access.h"
#include "testing/host/host_builder.h"

namespace Brask {
namespace {

using namespace RC::Unreal;
using Testing::ClassBuilder;
using Testing::FunctionSpec;

// Fixture with one object, o_, whose class has an int, an object pointer, a string-to-string map
// and a function Poke. The tests damage this object's memory or pass bad pointers and names beside
// it.
class HostileState : public Testing::ObjectTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    ClassBuilder b(u"/Script/Kvo", u"Hostile");
    b.prop<FIntProperty>(u"Count")
        .object(u"Target", nullptr)
        .map(u"Options", StandIn::MakeProperty(FStrProperty::StaticClass(), u"Key"),
             StandIn::MakeProperty(FStrProperty::StaticClass(), u"Value"))
        .function(u"Poke", FunctionSpec().param<FByteProperty>(u"NewType"), [this](Testing::Call&) { ++pokes_; });
    make_object(b, u"H");
  }
  // Raised by the body of Poke, so a zero shows that no call got through.
  int pokes_ = 0;
};

TEST_F(HostileState, MapCountsThatOverflowAreRefusedWithoutArithmeticFaults) {
  // Views the map's storage as int32 words; words 2 and 13 are the two counts this test
  // overwrites.
  int32* counts = reinterpret_cast<int32*>(value(u"Options"));
  const int32 allocated = counts[2];
  const int32 free_slots = counts[13];
  struct Case {
    int32 allocated, free_slots;
  };
  // Taking free slots from allocated overflows int32 in the first two cases (INT32_MIN - 1,
  // INT32_MAX + 1) and gives -5 in the third.
  for (const Case c : {Case{INT32_MIN, 1}, Case{INT32_MAX, -1}, Case{0, 5}}) {
    counts[2] = c.allocated;
    counts[13] = c.free_slots;
    EXPECT_FALSE(set_map_property_entry(o_, u"Options", u"Key", u"Value")) << c.allocated << " " << c.free_slots;
  }
  // With the saved counts back the same call succeeds, which shows that the counts alone caused
  // the refusals.
  counts[2] = allocated;
  counts[13] = free_slots;
  EXPECT_TRUE(set_map_property_entry(o_, u"Options", u"Key", u"Value"));
}

TEST_F(HostileState, StrayPointersAreNeitherLiveNorCalled) {
  // Unmapped, and misaligned.
  UObject* const strays[] = {reinterpret_cast<UObject*>(std::uintptr_t{0x10}),
                             reinterpret_cast<UObject*>(std::uintptr_t{0xDEAD0000}),
                             reinterpret_cast<UObject*>(std::uintptr_t{0xDEAD0001})};
  for (UObject* stray : strays) {
    EXPECT_FALSE(is_live_object(stray));
    EXPECT_EQ(to_weak_object_handle(stray), 0u);
    EXPECT_EQ(make_object_identity(stray).handle, 0u);
    EXPECT_EQ(pin_object_to_root(stray), nullptr);
    EXPECT_FALSE(read_int32_property(stray, u"Count").has_value());
    EXPECT_FALSE(write_int32_property(stray, u"Count", 1));
    EXPECT_FALSE(invoke_with_byte_arg(stray, u"Poke", u"NewType", 1));
    EXPECT_FALSE(invoke_with_leading_byte(stray, u"Poke", 1));
    EXPECT_FALSE(invoke_byte_arg_logged(stray, u"Poke", 1, u"stray"));
    EXPECT_FALSE(is_object_in_world(stray, o_));
    EXPECT_FALSE(has_outer(o_, stray));
    EXPECT_FALSE(is_anim_single_node_instance(stray));
    EXPECT_FALSE(call_set_relative_rotation(stray, FRotator(0, 90, 0)));
    // A local copy, because release_rooted_object sets the pointer it is given to null and the
    // array elements are const.
    UObject* holder = stray;
    release_rooted_object(holder);
    EXPECT_EQ(holder, nullptr);
  }
  EXPECT_EQ(pokes_, 0);
  // Starts as a non-null value, so the null expected below must have been written by the check
  // itself.
  UObject* out = reinterpret_cast<UObject*>(std::uintptr_t{1});
  // A handle naming a slot far past the object array.
  EXPECT_EQ(check_weak_object_handle(make_weak_handle(0x7FFFFFF0, 1), out), kHandleGone);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(resolve_weak_object_handle(make_weak_handle(0x7FFFFFF0, 1)), nullptr);
}

// Target points at o_ itself, so following "Target.Count" would reach a real int property; a
// failed read therefore shows that the pointer was not followed.
TEST_F(HostileState, DottedNamesNeverFollowAnObjectPointerOrAnEmptySegment) {
  *reinterpret_cast<UObject**>(value(u"Target")) = o_;
  for (const char16_t* name : {u"Target.Count", u"Count.", u".Count", u"Count..Count", u"Options.Key", u""}) {
    EXPECT_FALSE(read_int32_property(o_, name).has_value()) << std::string(name, name + std::char_traits<char16_t>::length(name));
    EXPECT_FALSE(has_property_named(o_, name));
  }
  // Null names stay out of the loop above, whose failure message measures the length of the name.
  EXPECT_FALSE(read_int32_property(o_, nullptr).has_value());
  EXPECT_FALSE(write_bool_property(o_, nullptr, true));
}

}  // namespace
}  // namespace Brask
