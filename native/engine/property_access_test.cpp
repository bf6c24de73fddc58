/*
 * Checks the by-name property readers and writers on a class put together at run time, whose
 * leaves cover bit booleans, numbers, strings, references, structs, arrays and a map. The fixture
 * builds that class and one object, o_, before each test. A test usually sets or inspects raw
 * bytes through value(name) and compares them with what the functions report, so that a wrong
 * offset, width or mask shows up even when reader and writer agree with each other. Refusals count
 * as results too: a leaf of the wrong kind or size has to give false, null or an empty optional.
 */
#include "native/engine/property_access.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "native/engine/engine_test_fixture.h"
#include "native/engine/reflection_call.h"
#include "testing/host/engine/engine_host.h"
#include "testing/host/host_builder.h"

namespace Brask {
namespace {

using namespace RC::Unreal;
using Testing::ClassBuilder;

class PropertyAccess : public Testing::ObjectTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    build();
  }
  // Kept apart from SetUp so that a test can run it again after changing the engine version, which
  // replaces o_ with an object of the newly declared class.
  void build() {
    // Body packs a byte at 0 and a flag with mask 0x04 in byte 1, so a write to either can be seen
    // to miss the other.
    UScriptStruct* body = StandIn::DeclareStruct(u"/Script/Kvo", u"Body", 8, 4);
    StandIn::AddProperty(body, StandIn::MakeProperty(FByteProperty::StaticClass(), u"CollisionEnabled"), 0);
    StandIn::AddProperty(body, StandIn::MakeBoolProperty(u"bSimulatePhysics", 0, 0x04), 1);
    UScriptStruct* tick = StandIn::DeclareStruct(u"/Script/Kvo", u"Tick", 8, 4);
    // The flag sits at byte 4 of Tick. A writer that dropped the leaf's offset inside the struct
    // would change byte 0 instead.
    StandIn::AddProperty(tick, StandIn::MakeBoolProperty(u"bCanEverTick", 0, 0x01), 4);
    // 144 bytes is the smallest record with room for the four-byte number at byte 140 (140 + 4 =
    // 144). Only the string is declared as a property; the number is reached by its offset.
    UScriptStruct* slot = StandIn::DeclareStruct(u"/Script/Kvo", u"SlotData", 144, 8);
    StandIn::AddProperty(slot, StandIn::MakeProperty(FStrProperty::StaticClass(), u"SlotName"), 0);
    // Attr and Sample declare no members, so the tests fill them by byte offset: a float at 12 in
    // Attr, three doubles from 0 and a float at 24 in Sample.
    UScriptStruct* attribute = StandIn::DeclareStruct(u"/Script/Kvo", u"Attr", 16, 8);
    UScriptStruct* sample = StandIn::DeclareStruct(u"/Script/Kvo", u"Sample", 32, 8);
    ClassBuilder b(u"/Script/Kvo", u"Props");
    b.struct_prop(u"BodyInstance", body)
        .struct_prop(u"PrimaryComponentTick", tick)
        .struct_prop(u"m_MostRecentSlotData", slot)
        .struct_prop(u"Health", attribute)
        .bool_bit(u"bFlag", 0x200, 0x08)
        .prop<FByteProperty>(u"Mode")
        .prop<FIntProperty>(u"Count")
        .prop<FFloatProperty>(u"Speed")
        .prop<FDoubleProperty>(u"Precise")
        .prop<FInt64Property>(u"Wide")
        .prop<FStrProperty>(u"Name")
        .prop<FTextProperty>(u"Label")
        .struct_prop(u"Location", Testing::engine_struct(u"Vector"))
        .object(u"Target", nullptr)
        .weak_object(u"Weak", nullptr)
        .soft_object(u"Soft", nullptr)
        .array(u"Samples", StandIn::MakeStructProperty(u"Inner", sample))
        .array(u"Ints", StandIn::MakeProperty(FIntProperty::StaticClass(), u"Inner"))
        .map(u"Options", StandIn::MakeProperty(FStrProperty::StaticClass(), u"Key"),
             StandIn::MakeProperty(FStrProperty::StaticClass(), u"Value"))
        .prop<FIntProperty>(u"Colour");
    make_object(b, u"P");
  }
};

TEST_F(PropertyAccess, DottedNamesReachTheLeafAndBoolsUseItsMasks) {
  uint8* body = value(u"BodyInstance");
  body[1] = 0xFB;  // every other flag of the byte set
  // 0xFB is 1111 1011 in binary, so only the 0x04 bit is clear. The read has to be 0 although the
  // byte is not, setting the flag gives 0xFF, and clearing it gives 0xFB again.
  EXPECT_EQ(read_bool_property(o_, u"BodyInstance.bSimulatePhysics"), std::optional<uint8>(0));
  EXPECT_TRUE(write_bool_property(o_, u"BodyInstance.bSimulatePhysics", true));
  EXPECT_EQ(body[1], 0xFF);
  EXPECT_TRUE(write_bool_property(o_, u"BodyInstance.bSimulatePhysics", false));
  EXPECT_EQ(body[1], 0xFB);
  EXPECT_EQ(read_bool_property(o_, u"BodyInstance.bSimulatePhysics"), std::optional<uint8>(0));
  EXPECT_TRUE(write_byte_property(o_, u"BodyInstance.CollisionEnabled", 2));
  EXPECT_EQ(body[0], 2);
  EXPECT_EQ(body[1], 0xFB);

  uint8* tick = value(u"PrimaryComponentTick");
  tick[4] = 0xF0;
  // 0xF0 with mask 0x01 set is 0xF1. Byte 0 staying 0 shows that the leaf's own offset was added
  // to the struct's.
  EXPECT_TRUE(write_bool_property(o_, u"PrimaryComponentTick.bCanEverTick", true));
  EXPECT_EQ(tick[4], 0xF1);
  EXPECT_EQ(tick[0], 0);

  // The byte fallback serves one-byte leaves only.
  *value(u"Mode") = 3;
  // A byte leaf comes back as stored, 3, and is not reduced to 1.
  EXPECT_EQ(read_bool_property(o_, u"Mode"), std::optional<uint8>(3));
  *reinterpret_cast<int32*>(value(u"Count")) = 0x01010101;
  // Each byte of 0x01010101 is non-zero, so a one-byte write of false anywhere in Count would
  // change the value compared below.
  EXPECT_FALSE(read_bool_property(o_, u"Count").has_value());
  EXPECT_FALSE(write_bool_property(o_, u"Count", false));
  EXPECT_EQ(*reinterpret_cast<int32*>(value(u"Count")), 0x01010101);
  // Three ways for a path to fail: a member the struct lacks, a step through a leaf that is not a
  // struct, and nothing after the dot.
  EXPECT_FALSE(write_bool_property(o_, u"BodyInstance.Missing", true));
  EXPECT_FALSE(write_bool_property(o_, u"Count.Inner", true));
  EXPECT_FALSE(has_property_named(o_, u"BodyInstance."));
  EXPECT_TRUE(has_property_named(o_, u"BodyInstance.bSimulatePhysics"));
}

TEST_F(PropertyAccess, RawAccessesNeedALeafAsWideAsTheBytesTheyMove) {
  // Mode holds one byte, so a four-byte write would spill into the three bytes after it. Likewise
  // Count (4 bytes) cannot take a pointer (8), nor Wide (8) a vector (24).
  EXPECT_FALSE(write_int32_property(o_, u"Mode", 7));
  EXPECT_FALSE(read_int32_property(o_, u"Mode").has_value());
  EXPECT_FALSE(write_object_property(o_, u"Count", o_));
  EXPECT_FALSE(read_vector_property(o_, u"Wide").has_value());
  EXPECT_FALSE(write_vector_property(o_, u"Wide", FVector(1, 2, 3)));
  EXPECT_TRUE(write_object_property(o_, u"Target", o_));
  EXPECT_EQ(read_object_property(o_, u"Target"), o_);
  // Reading a null reference and failing to read both give nullptr, so it is the true returned by
  // the clear that shows the leaf was found and written.
  EXPECT_TRUE(clear_object_property_by_name(o_, u"Target"));
  EXPECT_EQ(read_object_property(o_, u"Target"), nullptr);
  EXPECT_TRUE(write_vector_property(o_, u"Location", FVector(1, 2, 3)));
  EXPECT_EQ(read_vector_property(o_, u"Location")->GetY(), 2.0);
}

TEST_F(PropertyAccess, VectorsBeforeFiveMoveTwelveBytes) {
  // The version has to change before the class is rebuilt, so that Location is laid out and
  // accessed as three floats.
  use_version(4, 27);
  build();
  uint8* location = value(u"Location");
  std::memset(location + 12, 0xAB, 4);  // the next property's bytes
  // Writing three doubles here would run over byte 12 and destroy the 0xAB marker. 1, 2 and 3 are
  // exact as floats, so they can be compared for equality.
  EXPECT_TRUE(write_vector_property(o_, u"Location", FVector(1, 2, 3)));
  float xyz[3];
  std::memcpy(xyz, location, 12);
  EXPECT_EQ(xyz[2], 3.0f);
  EXPECT_EQ(location[12], 0xAB);
  EXPECT_EQ(read_vector_property(o_, u"Location")->GetZ(), 3.0);
}

TEST_F(PropertyAccess, RealsFollowTheLeafsKind) {
  EXPECT_TRUE(write_real_property(o_, u"Speed", 2.5));
  EXPECT_EQ(read_real_property(o_, u"Speed"), std::optional<double>(2.5));
  // 0.1 has no exact float, and passing through one would return about 0.1000000015. Equality
  // therefore proves that a double leaf is not narrowed; 2.5 is exact in either width.
  EXPECT_TRUE(write_real_property(o_, u"Precise", 0.1));
  EXPECT_EQ(read_real_property(o_, u"Precise"), std::optional<double>(0.1));
  // The real accessors refuse an integer leaf instead of converting; write_numeric_property below
  // is the one that converts.
  EXPECT_FALSE(write_real_property(o_, u"Count", 1.0));
  EXPECT_FALSE(read_real_property(o_, u"Count").has_value());

  struct Case {
    double in;
    int32 stored;
  };
  // Halves round away from zero. Truncation, or rounding halves to even, would store 2 and -2 for
  // the first two cases.
  for (const Case c : {Case{2.5, 3}, Case{-2.5, -3}, Case{1.4, 1}}) {
    EXPECT_TRUE(write_numeric_property(o_, u"Count", c.in));
    EXPECT_EQ(read_int32_property(o_, u"Count"), std::optional<int32>(c.stored)) << c.in;
  }
  // NaN has no integer value, so it is refused before anything is stored: Count still holds the 1
  // left by the last case.
  EXPECT_FALSE(write_numeric_property(o_, u"Count", std::numeric_limits<double>::quiet_NaN()));
  EXPECT_EQ(read_int32_property(o_, u"Count"), std::optional<int32>(1));
  EXPECT_FALSE(write_numeric_property(o_, u"Name", 1.0));
}

TEST_F(PropertyAccess, AttributesColoursAndWeakReferences) {
  // Starts at a value that neither read produces, so an untouched output would be noticed.
  float f = 9.0f;
  const float current = 42.5f;
  std::memcpy(value(u"Health") + 12, &current, 4);
  EXPECT_TRUE(read_float_property(o_, u"Health", f));
  EXPECT_EQ(f, 42.5f);
  // A failed read sets the output to 0, so a caller that ignores the result does not go on with
  // the earlier 42.5.
  EXPECT_FALSE(read_float_property(o_, u"Count", f));
  EXPECT_EQ(f, 0.0f);

  // The arguments run red, green, blue, alpha, but the bytes are stored blue first: 0x33, 0x22,
  // 0x11, 0x44. Colour is an integer property, so four bytes of room are enough and no colour
  // struct is needed.
  EXPECT_TRUE(write_color_property(o_, u"Colour", 0x11, 0x22, 0x33, 0x44));
  const uint8 expected[4] = {0x33, 0x22, 0x11, 0x44};
  EXPECT_EQ(std::memcmp(value(u"Colour"), expected, 4), 0);

  FUObjectArray::AllocateSerialNumber(o_->GetInternalIndex());
  *reinterpret_cast<FWeakObjectPtr*>(value(u"Weak")) = FWeakObjectPtr(o_);
  EXPECT_EQ(read_weak_object_property(o_, u"Weak"), o_);
  // A weak pointer resolves only when its index and its serial number both match. The index is
  // still right here, and the cleared serial number alone makes the result null.
  reinterpret_cast<FWeakObjectPtr*>(value(u"Weak"))->ObjectSerialNumber = 0;
  EXPECT_EQ(read_weak_object_property(o_, u"Weak"), nullptr);
}

TEST_F(PropertyAccess, StringsTextsAndSoftPaths) {
  // An empty string is a value, distinct from the empty optional that a leaf of another kind
  // gives.
  EXPECT_EQ(read_string_property(o_, u"Name"), std::optional<std::u16string>(u""));
  *reinterpret_cast<FString*>(value(u"Name")) = FString(u"Brask");
  EXPECT_EQ(read_string_property(o_, u"Name"), std::optional<std::u16string>(u"Brask"));
  EXPECT_FALSE(read_string_property(o_, u"Target").has_value());

  EXPECT_TRUE(set_text_property_by_name(o_, u"Label", u"Continue game"));
  EXPECT_EQ(FText::ToStringRaw(value(u"Label")), u"Continue game");
  // Text and string properties are laid out differently, so the text writer must refuse a string
  // leaf whatever its size.
  EXPECT_FALSE(set_text_property_by_name(o_, u"Name", u"Continue game"));

  auto* soft = reinterpret_cast<FSoftObjectPtr*>(value(u"Soft"));
  soft->ObjectID.SetPath(u"/Game/UI/Cover.Cover");
  EXPECT_EQ(read_soft_object_path_property(o_, u"Soft"), std::optional<std::u16string>(u"/Game/UI/Cover.Cover"));
  // 48 is outside the accepted 1 to 40. Both readers have to report failure by their result,
  // without letting an exception out.
  FSoftObjectPath::StaticSize = 48;
  EXPECT_FALSE(read_soft_object_path_property(o_, u"Soft").has_value());
  EXPECT_EQ(read_object_property_checked(o_, u"Soft"), nullptr);
  // The size is a static member, so a 48 left here would carry over into later tests.
  FSoftObjectPath::StaticSize = 32;
}

TEST_F(PropertyAccess, ArrayCountsAndLocationJson) {
  auto* ints = reinterpret_cast<FScriptArray*>(value(u"Ints"));
  ints->AddUninitialized(511, 4);
  std::memset(ints->Data, 0, 511 * 4);
  // 511 is the largest count reported; the 512th element turns the answer into an empty optional.
  EXPECT_EQ(read_array_count_property(o_, u"Ints"), std::optional<int32>(511));
  ints->AddUninitialized(1, 4);
  EXPECT_FALSE(read_array_count_property(o_, u"Ints").has_value());

  auto* samples = reinterpret_cast<FScriptArray*>(value(u"Samples"));
  samples->AddUninitialized(2, 32, 8);
  std::memset(samples->Data, 0, 64);
  auto* first = static_cast<uint8*>(samples->Data);
  const double a[3] = {1, 2, 3};
  // Chosen for the number format: 1e6 prints as 1e+06 and 1.23456789 as 1.23457, which is six
  // significant digits.
  const double b[3] = {1e6, -0.5, 1.23456789};
  const float rot_a = 90.0f, rot_b = 0.25f;
  std::memcpy(first, a, 24);
  std::memcpy(first + 24, &rot_a, 4);
  // Samples are 32 bytes apart, so the second one's coordinates start at 32 and its rotation lies
  // at 32 + 24 = 56.
  std::memcpy(first + 32, b, 24);
  std::memcpy(first + 56, &rot_b, 4);
  EXPECT_EQ(format_location_json(o_, u"Samples"),
            std::optional<std::u16string>(
                u"[{\"x\":1,\"y\":2,\"z\":3,\"rotZ\":90},{\"x\":1e+06,\"y\":-0.5,\"z\":1.23457,\"rotZ\":0.25}]"));
  samples->AddUninitialized(15, 32, 8);
  // Growing the array may move its storage, so the pointer is fetched again before all 17 samples
  // are zeroed. An array this long is refused whole, not cut short.
  std::memset(first = static_cast<uint8*>(samples->Data), 0, 17 * 32);
  EXPECT_FALSE(format_location_json(o_, u"Samples").has_value());
  samples->ArrayNum = 0;
  // Having no samples is a success and gives an empty list, unlike the empty optional for a
  // misfitting leaf.
  EXPECT_EQ(format_location_json(o_, u"Samples"), std::optional<std::u16string>(u"[]"));
  // Not an array of 32-byte samples.
  EXPECT_FALSE(format_location_json(o_, u"Ints").has_value());
}

TEST_F(PropertyAccess, MapEntriesAreAddedOrReplacedAndReadBack) {
  EXPECT_TRUE(set_map_property_entry(o_, u"Options", u"Difficulty", u"Hard"));
  EXPECT_TRUE(set_map_property_entry(o_, u"Options", u"Subtitles", u"On"));
  EXPECT_TRUE(set_map_property_entry(o_, u"Options", u"Difficulty", u"Easy"));
  auto* map = CastField<FMapProperty>(o_->GetPropertyByNameInChain(u"Options"));
  int32 pairs = 0;
  std::u16string difficulty;
  map->ForEach(value(u"Options"), [&](void* k, void* v) {
    ++pairs;
    if (static_cast<FString*>(k)->ToString() == u"Difficulty") difficulty = static_cast<FString*>(v)->ToString();
  });
  // Three calls leave two pairs, because the second Difficulty replaces the value of the first.
  EXPECT_EQ(pairs, 2);
  EXPECT_EQ(difficulty, u"Easy");
  EXPECT_FALSE(set_map_property_entry(o_, u"Options", u"", u"x"));
  EXPECT_FALSE(set_map_property_entry(o_, u"Name", u"k", u"v"));

  // 257 pairs by the map's own counts: no more are added.
  int32* counts = reinterpret_cast<int32*>(value(u"Options"));
  const int32 allocated = counts[2];
  const int32 free_slots = counts[13];
  // Pairs are counted as allocated slots less free ones, so adding free_slots makes the difference
  // exactly 257.
  counts[2] = 257 + free_slots;
  EXPECT_FALSE(set_map_property_entry(o_, u"Options", u"Another", u"One"));
  // The raised count claims slots that the map has no storage for, so the real one goes back
  // before anything else uses the map.
  counts[2] = allocated;
}

TEST_F(PropertyAccess, TheSlotRecordMustHoldItsStringAndNumber) {
  EXPECT_TRUE(write_most_recent_slot_data(o_, 2, u"Slot_03"));
  uint8* record = value(u"m_MostRecentSlotData");
  EXPECT_EQ(reinterpret_cast<FString*>(record)->ToString(), u"Slot_03");
  int32 number;
  std::memcpy(&number, record + 140, 4);
  EXPECT_EQ(number, 2);
  // A slot name is required; an empty one is refused even though the record itself fits.
  EXPECT_FALSE(write_most_recent_slot_data(o_, 2, u""));

  // A record too short for byte 140, or without the string at 0, is not written.
  UScriptStruct* small = StandIn::DeclareStruct(u"/Script/Kvo", u"SmallSlot", 16, 8);
  StandIn::AddProperty(small, StandIn::MakeProperty(FStrProperty::StaticClass(), u"SlotName"), 0);
  UScriptStruct* no_string = StandIn::DeclareStruct(u"/Script/Kvo", u"NoString", 144, 8);
  StandIn::AddProperty(no_string, StandIn::MakeProperty(FIntProperty::StaticClass(), u"Id"), 0);
  for (UScriptStruct* s : {small, no_string}) {
    UClass* c = ClassBuilder(u"/Script/Kvo", u"Save").struct_prop(u"m_MostRecentSlotData", s);
    UObject* save = StandIn::NewObject(c, StandIn::GetPackage(u"/Game/T"));
    // The length of the struct's name goes into the failure message to tell the cases apart: 9 for
    // SmallSlot, 8 for NoString.
    EXPECT_FALSE(write_most_recent_slot_data(save, 2, u"Slot_03")) << s->GetName().size();
  }
  // The right name is not enough: the leaf must be a struct, even where a string does lie at its
  // start.
  UClass* not_struct = ClassBuilder(u"/Script/Kvo", u"Save2").prop<FStrProperty>(u"m_MostRecentSlotData");
  EXPECT_FALSE(write_most_recent_slot_data(StandIn::NewObject(not_struct, StandIn::GetPackage(u"/Game/T")), 2, u"S"));
}

TEST_F(PropertyAccess, DeadObjectsAreNeitherReadNorWritten) {
  // The object's memory is still there and its leaves still resolve, so only the liveness check
  // can make these calls fail.
  o_->SetFlags(RF_BeginDestroyed);
  EXPECT_FALSE(read_byte_property(o_, u"Mode").has_value());
  EXPECT_FALSE(write_byte_property(o_, u"Mode", 1));
  EXPECT_FALSE(write_bool_property(o_, u"bFlag", true));
  EXPECT_EQ(read_object_property(o_, u"Target"), nullptr);
  o_->ClearFlags(RF_BeginDestroyed);
}

TEST_F(PropertyAccess, VisibilityWritesFlagsAndCallsInTheirOrder) {
  Testing::EngineHost host;
  AActor* actor = host.spawn_actor();
  UObject* c = host.add_component(actor, host.skeletal_mesh_component, u"Comp");
  // Set first, so that the 0 read back below must come from the call under test.
  write_bool_property(c, u"bHiddenInGame", true);
  // The argument is the visibility wanted, so true shows the component: bVisible becomes 1 and
  // bHiddenInGame 0.
  set_component_hidden(c, true);
  EXPECT_EQ(read_bool_property(c, u"bVisible"), std::optional<uint8>(1));
  EXPECT_EQ(read_bool_property(c, u"bHiddenInGame"), std::optional<uint8>(0));
  EXPECT_EQ(read_bool_property(c, u"bRenderInMainPass"), std::optional<uint8>(1));
  EXPECT_TRUE(host.bool_arg(u"SetVisibility", u"bNewVisibility"));
  EXPECT_TRUE(host.bool_arg(u"SetVisibility", u"bPropagateToChildren"));
  set_component_visible(c, false);
  EXPECT_FALSE(host.bool_arg(u"SetVisibility", u"bNewVisibility"));
  EXPECT_EQ(read_bool_property(c, u"bVisible"), std::optional<uint8>(0));
}

TEST_F(PropertyAccess, ScriptMapLayoutAndBitTests) {
  const ScriptMapLayout l = script_map_layout(16, 8, 16, 8);
  EXPECT_EQ(l.value_offset, 16);
  // Two 16-byte strings make a 32-byte pair, and the two four-byte hash links bring the element to
  // at least 40.
  EXPECT_GE(l.element_size, 40);
  FScriptBitArray bits;
  bits.Add(true);
  bits.Add(false);
  EXPECT_TRUE(script_bit_array_test(bits, 0));
  // Index 1 is false because its bit is clear. Indexes 2 and -1 are false because they lie outside
  // the two bits held.
  EXPECT_FALSE(script_bit_array_test(bits, 1));
  EXPECT_FALSE(script_bit_array_test(bits, 2));
  EXPECT_FALSE(script_bit_array_test(bits, -1));
}

}  // namespace
}  // namespace Brask
