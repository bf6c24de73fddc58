// Byte layouts and value construction the mod reads as the engine lays them
// out: bit arrays, vectors and transforms per version, names, soft paths, text.
#include <gtest/gtest.h>

#include <string>

#include "platform/ue4ss/stand_in.h"
#include "platform/ue4ss/stand_in_fixture.h"
#include "platform/win32/fault_guard.h"
#include "testing/host/host_builder.h"

namespace RC::Unreal {
namespace {

using Brask::Testing::engine_struct;

class Layout : public StandInTest {};

template <typename T>
T read_at(const void* base, int32 offset) {
  T v;
  std::memcpy(&v, static_cast<const uint8*>(base) + offset, sizeof v);
  return v;
}

TEST_F(Layout, BitArrayKeepsInlineWordsThenHeapPointerThenCounts) {
  struct Case {
    int32 bits;
    bool heap;
  };
  for (Case c : {Case{5, false}, Case{128, false}, Case{129, true}, Case{300, true}}) {
    SCOPED_TRACE(c.bits);
    FScriptBitArray b;
    for (int32 i = 0; i < c.bits; ++i) b.Add(i % 3 == 0);
    EXPECT_EQ(read_at<int32>(&b, 24), c.bits);
    EXPECT_GE(read_at<int32>(&b, 28), c.bits);
    auto* heap = read_at<uint32*>(&b, 16);
    EXPECT_EQ(heap != nullptr, c.heap);
    const uint32* words = c.heap ? heap : reinterpret_cast<const uint32*>(&b);
    EXPECT_EQ(words[0] & 0xF, 0x9u);  // bits 0 and 3 set
    b.Empty();
  }
}

TEST_F(Layout, VectorRotatorAndTransformFollowTheVersion) {
  struct Case {
    int major, minor;
    int32 vector, vector_align, transform, translation_offset;
  };
  const Case cases[] = {{4, 27, 12, 4, 48, 16}, {4, 25, 12, 4, 48, 16}, {5, 0, 24, 8, 96, 32}, {5, 4, 24, 8, 96, 32}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.major) + "." + std::to_string(c.minor));
    Version::Major = c.major;
    Version::Minor = c.minor;
    StandIn::Reset();
    EXPECT_EQ(engine_struct(u"Vector")->GetSize(), c.vector);
    EXPECT_EQ(engine_struct(u"Vector")->GetMinAlignment(), c.vector_align);
    EXPECT_EQ(engine_struct(u"Rotator")->GetSize(), c.vector);
    UScriptStruct* t = engine_struct(u"Transform");
    EXPECT_EQ(t->GetSize(), c.transform);
    EXPECT_EQ(t->GetMinAlignment(), 16);
    EXPECT_EQ(t->FindOwnProperty(FName(u"Translation"))->GetOffset_Internal(), c.translation_offset);
    // A transform value starts as identity: unit quaternion, unit scale.
    auto prop = StandIn::MakeStructProperty(u"T", t);
    std::vector<uint8> value(static_cast<std::size_t>(t->GetSize()), 0xAB);
    prop->InitializeValue(value.data());
    FTransform got = FTransform::ReadEngineBytes(value.data());
    EXPECT_EQ(got.Rotation[3], 1.0);
    EXPECT_EQ(got.Rotation[0], 0.0);
    EXPECT_EQ(got.Translation[1], 0.0);
    EXPECT_EQ(got.Scale3D[0] * got.Scale3D[1] * got.Scale3D[2], 1.0);
    EXPECT_EQ(FTransform::ReadEngineVector(value.data() + 2 * (c.transform / 3)).GetZ(), 1.0);
  }
}

TEST_F(Layout, SoftPathSplitsPackageFromAssetAtTheFirstDot) {
  struct Case {
    const char16_t* path;
    const char16_t* package;
    const char16_t* asset;
    const char16_t* sub;
  };
  const Case cases[] = {
      {u"/Game/A.B", u"/Game/A", u"B", u""},
      {u"/Game/A.B.C", u"/Game/A", u"B.C", u""},
      {u"/Game/Maps/M.M:PersistentLevel.Door_1", u"/Game/Maps/M", u"M", u"PersistentLevel.Door_1"},
      {u"/Game/Pkg", u"/Game/Pkg", u"None", u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path, c.path + std::char_traits<char16_t>::length(c.path)));
    FSoftObjectPath p{std::u16string_view(c.path)};
    EXPECT_EQ(p.PackageName.ToString(), c.package);
    EXPECT_EQ(p.AssetName.ToString(), c.asset);
    EXPECT_EQ(p.SubPathString.ToString(), c.sub);
    EXPECT_EQ(p.ToString(), c.path);
  }
}

TEST_F(Layout, ZeroedTextIsNoTextAndInitialisedTextIsEmpty) {
  auto prop = StandIn::MakeProperty(FTextProperty::StaticClass(), u"Label");
  alignas(8) uint8 zeroed[24] = {};
  alignas(8) uint8 other[24] = {};
  struct Case {
    const char* what;
    std::function<void()> use;
  };
  const Case faults[] = {
      {"read", [&] { (void)FText::ToStringRaw(zeroed); }},
      {"copy from", [&] { FText::CopyRaw(other, zeroed); }},
      {"identical", [&] { (void)prop->Identical(zeroed, zeroed); }},
  };
  for (const Case& c : faults) {
    auto fault = Brask::Platform::run_fault_guarded(c.use);
    ASSERT_TRUE(fault.has_value()) << c.what;
    EXPECT_EQ(fault->code, Brask::Platform::kExceptionAccessViolation) << c.what;
  }
  prop->DestroyValue(zeroed);  // destroying no text is harmless
  prop->InitializeValue(zeroed);
  EXPECT_EQ(FText::ToStringRaw(zeroed), u"");
  FText hello(u"Hello");
  prop->CopyCompleteValue(zeroed, &hello);
  EXPECT_EQ(FText::ToStringRaw(zeroed), u"Hello");
  EXPECT_EQ(FText().ToString(), u"");  // a default text is valid
  prop->DestroyValue(zeroed);
}

TEST_F(Layout, NamesAreFourByteAlignedSoANameToIntPairIsTwentyBytes) {
  auto map = StandIn::MakeMapProperty(u"Counts", StandIn::MakeProperty(FNameProperty::StaticClass(), u"Key"),
                                      StandIn::MakeProperty(FIntProperty::StaticClass(), u"Value"));
  EXPECT_EQ(map->GetKeyProp()->GetMinAlignment(), 4);
  EXPECT_EQ(map->GetMapLayout().ValueOffset, 8);
  EXPECT_EQ(map->GetMapLayout().SetLayout.Size, 20);
}

TEST_F(Layout, NamesSplitTheirNumberSuffixAsTheEngineDoes) {
  struct Case {
    const char16_t* text;
    const char16_t* base;
    uint32 number;
  };
  const Case cases[] = {
      {u"Actor_3", u"Actor", 4},          {u"Actor_0", u"Actor", 1},
      {u"Actor_03", u"Actor_03", 0},      {u"Actor3", u"Actor3", 0},
      {u"Actor_", u"Actor_", 0},          {u"_3", u"_3", 0},
      {u"A_B_12", u"A_B", 13},            {u"Big_2147483646", u"Big", 2147483647u},
      {u"Big_2147483647", u"Big_2147483647", 0}, {u"Huge_99999999999", u"Huge_99999999999", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text)));
    FName n(c.text);
    EXPECT_EQ(n.GetNumber(), c.number);
    EXPECT_EQ(FName(n.GetComparisonIndex(), 0).ToString(), c.base);
    EXPECT_EQ(n.ToString(), c.text);
    EXPECT_EQ(FName(c.text, FNAME_Find), n);
    EXPECT_TRUE(n.Equals(c.text));
  }
  EXPECT_EQ(FName(u"Actor_3"), FName(FName(u"Actor").GetComparisonIndex(), 4));
  EXPECT_NE(FName(u"Actor_3"), FName(u"Actor_4"));
}

TEST_F(Layout, ClassFieldsAreWalkedInDeclarationOrderWithInterfaces) {
  UClass* iface = Brask::Testing::ClassBuilder(u"/Script/Kvo", u"Interactable")
                      .function(u"Interact", [](Brask::Testing::Call&) {});
  Brask::Testing::ClassBuilder b(u"/Script/Kvo", u"Door");
  const char16_t* functions[] = {u"Open", u"Close", u"Lock", u"Aardvark", u"Zebra"};
  const char16_t* properties[] = {u"Zeta", u"Alpha", u"Mid", u"Beta"};
  for (const char16_t* f : functions) b.function(f, [](Brask::Testing::Call&) {});
  for (const char16_t* p : properties) b.prop<FIntProperty>(p);
  UClass* door = b;
  StandIn::AddInterface(door, iface);
  std::vector<std::u16string> seen;
  for (UField* f = door->GetChildren(); f != nullptr; f = f->Next) seen.push_back(f->GetName());
  EXPECT_EQ(seen, std::vector<std::u16string>(std::begin(functions), std::end(functions)));
  seen.clear();
  for (FField* f = door->GetChildProperties(); f != nullptr; f = f->GetNext()) seen.push_back(f->GetName());
  EXPECT_EQ(seen, std::vector<std::u16string>(std::begin(properties), std::end(properties)));
  ASSERT_EQ(door->GetInterfaces().size(), 1u);
  EXPECT_EQ(door->GetInterfaces()[0].Class, iface);
  EXPECT_TRUE(door->ImplementsInterface(iface));
  EXPECT_EQ(door->FindFunctionInChain(FName(u"Interact")), iface->FindFunction(FName(u"Interact")));
}

}  // namespace
}  // namespace RC::Unreal
