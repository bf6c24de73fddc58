/*
 * Checks the JSON that the world dumps produce, by building small reflected classes, filling their
 * memory directly and comparing the text or the parsed tree. Short results are compared as exact
 * strings, while larger ones go through parse, which also proves them well formed. The recursive
 * dumps need a context whose start time comes from the fixture's clock, so budgets can be used up
 * on purpose. The later cases cover the whole-object dump, the class schema and the fingerprint
 * that stands in for the dump when nothing changed.
 */
#include "native/world/world_dumps.h"

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "native/world/world_test_fixture.h"

namespace Brask::Testing {
namespace {

// The JSON library reads UTF-8, so the wide text is converted first. Malformed JSON, such as an
// unescaped quote in a name, throws here and fails the calling test.
nlohmann::json parse(const RC::StringType& text) { return nlohmann::json::parse(Platform::utf16_to_utf8(text)); }

class DumpsTest : public WorldPolicyTest {
 protected:
  // The time budget runs from the moment this is called, so a test that moves the clock must take
  // its context first.
  FieldDumpContext context() const { return FieldDumpContext{0, policy_now_ms(), 0, false}; }
};

TEST_F(DumpsTest, ScalarValues) {
  // The writer takes a pointer to the value itself, not to a container, so a plain struct can hold
  // the values without a reflected class.
  struct Holder {
    float f = 1.5f;
    float nan = std::numeric_limits<float>::quiet_NaN();
    double d = -2.25;
    std::int32_t i = -7;
    std::uint8_t b = 200;
  } h;
  auto kind = [](FFieldClass* k, const char16_t* name) { return StandIn::MakeProperty(k, name); };
  auto fp = kind(FFloatProperty::StaticClass(), u"F");
  auto dp = kind(FDoubleProperty::StaticClass(), u"D");
  auto ip = kind(FIntProperty::StaticClass(), u"I");
  auto bp = kind(FByteProperty::StaticClass(), u"B");
  auto sp = kind(FStrProperty::StaticClass(), u"S");
  FieldDumpContext c = context();
  EXPECT_EQ(write_reflected_value_json(c, fp.get(), &h.f, 0), u"1.500000");
  // JSON has no NaN, so a non-finite float has to come out as null to keep the text parseable.
  EXPECT_EQ(write_reflected_value_json(c, fp.get(), &h.nan, 0), u"null");
  EXPECT_EQ(write_reflected_value_json(c, dp.get(), &h.d, 0), u"-2.250000");
  EXPECT_EQ(write_reflected_value_json(c, ip.get(), &h.i, 0), u"-7");
  EXPECT_EQ(write_reflected_value_json(c, bp.get(), &h.b, 0), u"200");
  // The pointer leads to four bytes of an integer, far less than a string header, so the kind must
  // be refused before the value is read.
  EXPECT_EQ(write_reflected_value_json(c, sp.get(), &h.i, 0), u"{\"status\":\"unsupported-type\"}");
  EXPECT_EQ(write_reflected_value_json(c, nullptr, &h.i, 0), u"{\"status\":\"invalid-schema\"}");
  // Five scalars and the refused string make six: an unsupported kind still costs a node.
  EXPECT_EQ(c.nodes, 6U);  // the invalid schema counts no node
  // Depth 6 is the last one allowed, so 7 is the first to be refused, and the refusal also marks
  // the context as limited.
  EXPECT_EQ(write_reflected_value_json(c, ip.get(), &h.i, 7), u"{\"status\":\"budget\"}");
  EXPECT_TRUE(c.limited);
  // A four-byte number of another kind is not read as a float.
  auto up = kind(FUInt32Property::StaticClass(), u"U");
  // The first context is already limited, so a new one makes sure that this refusal comes from the
  // kind and not from a budget.
  FieldDumpContext fresh = context();
  EXPECT_EQ(write_reflected_value_json(fresh, up.get(), &h.i, 0), u"{\"status\":\"unsupported-type\"}");
}

TEST_F(DumpsTest, GuidLongNamesAndTheNodeBudget) {
  UScriptStruct* guid = StandIn::DeclareStruct(u"/Script/CoreUObject", u"Guid", 16, 4);
  auto gp = StandIn::MakeStructProperty(u"G", guid);
  std::uint8_t bytes[16];
  for (int i = 0; i < 16; ++i) bytes[i] = static_cast<std::uint8_t>(i);
  FieldDumpContext c = context();
  // The bytes appear in memory order, two digits each. Read as little-endian 32-bit words, the
  // first group would be 03020100 instead.
  EXPECT_EQ(write_reflected_value_json(c, gp.get(), bytes, 0),
            u"{\"guidBytes\":\"000102030405060708090a0b0c0d0e0f\"}");
  auto np = StandIn::MakeProperty(FNameProperty::StaticClass(), u"N");
  const FName long_name(std::u16string(600, u'x').c_str());
  const RC::StringType text = write_reflected_value_json(c, np.get(), &long_name, 0);
  // Of the 600 characters 512 are kept, then come 11 for the truncation mark and 2 for the quotes,
  // 525 in all.
  EXPECT_EQ(text.size(), 512U + 11U + 2U);
  EXPECT_EQ(text.substr(text.size() - 12), u"[truncated]\"");
  auto ip = StandIn::MakeProperty(FIntProperty::StaticClass(), u"I");
  // The value is dumped until the count reaches 1024. The loop ends only because each successful
  // dump adds to the count, and the next call is then the first one over the budget.
  std::int32_t v = 1;
  while (c.nodes < 1024) write_reflected_value_json(c, ip.get(), &v, 0);
  EXPECT_EQ(write_reflected_value_json(c, ip.get(), &v, 0), u"{\"status\":\"budget\"}");
  EXPECT_TRUE(c.limited);
  FieldDumpContext slow = context();
  // Four milliseconds exceed the limit of three. This context has counted no nodes and the depth
  // is 0, so time alone causes the refusal.
  clock_.advance_ms(4);
  EXPECT_EQ(write_reflected_value_json(slow, ip.get(), &v, 0), u"{\"status\":\"budget\"}");
}

// A page holds 64 elements and the sequence number picks the page, wrapping at the end. With 130
// elements there are three pages, so sequence 3 starts at 0 again.
TEST_F(DumpsTest, ArrayPagesFollowThePageSequence) {
  UClass* holder = ClassBuilder(u"/Script/Kvo", u"ArrayHolder", UObject::StaticClass())
                       .array(u"m_IntData", StandIn::MakeProperty(FIntProperty::StaticClass(), u"E"));
  UObject* o = StandIn::NewObject(holder, StandIn::GetPackage(u"/Game/T"), u"A");
  auto* p = CastField<FArrayProperty>(o->GetPropertyByNameInChain(u"m_IntData"));
  auto* array = p->ContainerPtrToValuePtr<FScriptArray>(o);
  for (int i = 0; i < 130; ++i) {
    const int32 at = p->AddValue(array);
    // Data is read again after each add, because growth can move the allocation. Each element
    // equals its index, so the first entry of a page must equal the page's start.
    static_cast<std::int32_t*>(array->Data)[at] = i;
  }
  const std::int64_t starts[] = {0, 64, 128, 0};
  for (std::uint64_t seq = 0; seq < 4; ++seq) {
    FieldDumpContext c = context();
    c.page_sequence = seq;
    const nlohmann::json j = parse(write_reflected_value_json(c, p, array, 0));
    EXPECT_EQ(j["count"], 130);
    EXPECT_EQ(j["start"], starts[seq]);
    // The last page has only 130 - 128 = 2 elements.
    EXPECT_EQ(j["entries"].size(), seq == 2 ? 2U : 64U);
    EXPECT_EQ(j["entries"][0], starts[seq]);
  }
  FieldDumpContext c = context();
  const nlohmann::json fields = parse(dump_mechanism_fields_json(c, holder, o->Bytes(), holder->GetPropertiesSize(), 0));
  EXPECT_EQ(fields["m_IntData"]["count"], 130);
  FieldDumpContext tight = context();
  // The given size ends 8 bytes into the field, but an array header is a pointer and two 32-bit
  // counts, 16 bytes. The field does not fit and must be reported without being read.
  EXPECT_EQ(parse(dump_mechanism_fields_json(tight, holder, o->Bytes(), p->GetOffset_Internal() + 8, 0))["m_IntData"],
            nlohmann::json::parse(R"({"status":"field-bounds"})"));
}

TEST_F(DumpsTest, MapsByShapeAndCapacity) {
  // Only the first map goes from name to int; the second has the kinds swapped, to show that the
  // shape is checked and not just the map kind.
  UClass* holder =
      ClassBuilder(u"/Script/Kvo", u"MapHolder", UObject::StaticClass())
          .map(u"m_UserIdStep", StandIn::MakeProperty(FNameProperty::StaticClass(), u"K"),
               StandIn::MakeProperty(FIntProperty::StaticClass(), u"V"))
          .map(u"m_PuzzlePositions", StandIn::MakeProperty(FIntProperty::StaticClass(), u"K"),
               StandIn::MakeProperty(FNameProperty::StaticClass(), u"V"));
  UObject* o = StandIn::NewObject(holder, StandIn::GetPackage(u"/Game/T"), u"M");
  auto* m = CastField<FMapProperty>(o->GetPropertyByNameInChain(u"m_UserIdStep"));
  void* map = m->ContainerPtrToValuePtr(o);
  auto add = [&](int i) {
    // The first letter is i % 26 and the second i / 26, so 1 gives PlayerBA and 27 gives PlayerBB.
    // Keys must differ, or FindOrAdd would overwrite an entry instead of adding one.
    const std::u16string key = u"Player" + std::u16string(1, static_cast<char16_t>(u'A' + i % 26)) +
                               std::u16string(1, static_cast<char16_t>(u'A' + i / 26));
    const FName k(key.c_str());
    *static_cast<std::int32_t*>(m->FindOrAdd(map, &k)) = i;
  };
  for (int i = 0; i < 3; ++i) add(i);
  nlohmann::json j = parse(map_property_json(o, m));
  EXPECT_EQ(j["status"], "ok");
  EXPECT_EQ(j["count"], 3);
  EXPECT_EQ(j["entries"][1]["key"], "PlayerBA");
  EXPECT_EQ(j["entries"][1]["value"], 1);
  FieldDumpContext c = context();
  j = parse(write_reflected_value_json(c, m, map, 0));
  // Nothing was removed, so the slots have no holes, and the extent equals the count while slot
  // indices match insertion order.
  EXPECT_EQ(j["extent"], 3);
  EXPECT_EQ(j["entries"][2]["index"], 2);
  EXPECT_EQ(parse(map_property_json(o, o->GetPropertyByNameInChain(u"m_PuzzlePositions")))["status"],
            "unsupported-type");
  const nlohmann::json object = parse(object_diagnostic_json(o));  // both maps, in their own object
  EXPECT_EQ(object["maps"]["m_UserIdStep"]["count"], 3);
  EXPECT_EQ(object["maps"]["m_PuzzlePositions"]["status"], "unsupported-type");
  // This brings the map to 65 entries, where the status replaces the entries altogether.
  for (int i = 3; i < 65; ++i) add(i);
  EXPECT_EQ(parse(map_property_json(o, m))["status"], "capacity");
  auto& sparse = static_cast<FScriptMap*>(map)->Pairs.Elements;
  // The real count must be restored after the check, since the storage holds 65 slots and any
  // later walk over 9000 would leave it.
  const std::int32_t saved = sparse.Data.ArrayNum;
  sparse.Data.ArrayNum = 9000;  // an extent beyond what a dump walks
  FieldDumpContext c2 = context();
  EXPECT_EQ(write_reflected_value_json(c2, m, map, 0), u"{\"status\":\"map-capacity\"}");
  sparse.Data.ArrayNum = saved;
}

TEST_F(DumpsTest, ObjectDiagnosticNameArraysAndSchema) {
  UClass* door = ClassBuilder(u"/Script/Kvo", u"DumpDoor", UObject::StaticClass())
                     .prop<FIntProperty>(u"m_State")
                     .prop<FBoolProperty>(u"m_CanBeUsed")
                     .prop<FNameProperty>(u"m_Lock")
                     .array(u"m_Keys", StandIn::MakeProperty(FNameProperty::StaticClass(), u"E"))
                     .array(u"m_PuzzleKeys", StandIn::MakeProperty(FNameProperty::StaticClass(), u"E"))
                     .prop<FFloatProperty>(u"m_Direction");
  // The quote in the name tests escaping: it must survive composing and parsing unchanged.
  UObject* o = StandIn::NewObject(door, StandIn::GetPackage(u"/Game/T"), u"Door\"1");
  *o->GetValuePtrByPropertyNameInChain<int32>(u"m_State") = 2;
  // An array of 16 names is listed in full, while one of 17 is left out of the values entirely
  // rather than cut short.
  std::vector<const char16_t*> sixteen(16, u"Key"), seventeen(17, u"Key");
  WorldHost::push_names(o, u"m_Keys", sixteen);
  WorldHost::push_names(o, u"m_PuzzleKeys", seventeen);
  const nlohmann::json j = parse(object_diagnostic_json(o));
  EXPECT_EQ(j["values"]["m_State"], 2);
  EXPECT_EQ(j["values"]["m_CanBeUsed"], false);
  EXPECT_EQ(j["values"]["m_Lock"], "None");
  EXPECT_EQ(j["values"]["m_Keys"].size(), 16U);
  EXPECT_FALSE(j["values"].contains("m_PuzzleKeys"));
  EXPECT_FALSE(j["values"].contains("m_Direction"));  // a float has no diagnostic value
  EXPECT_TRUE(j["maps"].empty());
  EXPECT_NE(j["object"].get<std::string>().find("Door\"1"), std::string::npos);

  ClassBuilder many(u"/Script/Kvo", u"ManyFunctions", UObject::StaticClass());
  many.prop<FIntProperty>(u"A");
  // Seventy functions exceed the 64 that a schema lists. Names run from FnAA, with FnBA at 26, so
  // the first entry is easy to recognise.
  for (int i = 0; i < 70; ++i) {
    const std::u16string name = u"Fn" + std::u16string(1, static_cast<char16_t>(u'A' + i / 26)) +
                                std::u16string(1, static_cast<char16_t>(u'A' + i % 26));
    many.function(name.c_str(), FunctionSpec().param<FIntProperty>(u"X").ret_bool(), [](Call&) {});
  }
  const nlohmann::json schema = parse(class_schema_json(many.get()));
  EXPECT_EQ(schema["kind"], "schema");
  // An assertion that stops the test, because the lines below index into this array.
  ASSERT_EQ(schema["functions"].size(), 64U);
  EXPECT_NE(schema["functions"][0]["name"].get<std::string>().find("FnAA"), std::string::npos);
  EXPECT_EQ(schema["functions"][0]["params"][0]["type"], "int32");
  // The return value is listed among the parameters, after the declared ones.
  EXPECT_EQ(schema["functions"][0]["params"][1]["type"], "bool");
  EXPECT_EQ(schema["properties"][0]["name"], "A");
}

// The names are looked up once per class: a second object of the class reads
// its own values, and another class (a layout of its own) its own names.
TEST_F(DumpsTest, ObjectDiagnosticNamesAreEachClasss) {
  UClass* first = ClassBuilder(u"/Script/Kvo", u"DumpWinch", UObject::StaticClass()).prop<FIntProperty>(u"m_State");
  UObject* a = StandIn::NewObject(first, StandIn::GetPackage(u"/Game/T"), u"WinchA");
  UObject* b = StandIn::NewObject(first, StandIn::GetPackage(u"/Game/T"), u"WinchB");
  *a->GetValuePtrByPropertyNameInChain<int32>(u"m_State") = 1;
  *b->GetValuePtrByPropertyNameInChain<int32>(u"m_State") = 2;
  EXPECT_EQ(parse(object_diagnostic_json(a))["values"]["m_State"], 1);
  EXPECT_EQ(parse(object_diagnostic_json(b))["values"]["m_State"], 2);
  EXPECT_FALSE(parse(object_diagnostic_json(a))["values"].contains("m_NumSteps"));
  // The extra property comes first, so m_State sits at another offset than in the first class.
  // Reusing that class's layout would read 3 for m_State instead of 4.
  UClass* other = ClassBuilder(u"/Script/Kvo", u"DumpWinch2", UObject::StaticClass())
                      .prop<FIntProperty>(u"m_NumSteps")
                      .prop<FIntProperty>(u"m_State");
  UObject* c = StandIn::NewObject(other, StandIn::GetPackage(u"/Game/T"), u"WinchC");
  *c->GetValuePtrByPropertyNameInChain<int32>(u"m_NumSteps") = 3;
  *c->GetValuePtrByPropertyNameInChain<int32>(u"m_State") = 4;
  const nlohmann::json j = parse(object_diagnostic_json(c));
  EXPECT_EQ(j["values"]["m_NumSteps"], 3);
  EXPECT_EQ(j["values"]["m_State"], 4);
}

// The passive trace skips an object whose fingerprint is unchanged: any one
// byte changed in a kept property, in a whole word or in a short tail, gives
// another fingerprint, and the bytes put back give the first one again.
TEST_F(DumpsTest, ObjectFingerprintSeesEveryChangedByte) {
  // The double fills a whole eight-byte word and the int leaves a four-byte tail, so both paths of
  // the hash are exercised.
  UClass* cls = ClassBuilder(u"/Script/Kvo", u"DumpGate", UObject::StaticClass())
                    .prop<FDoubleProperty>(u"m_DefaultStep")
                    .prop<FIntProperty>(u"m_NumSteps")
                    .array(u"m_Keys", StandIn::MakeProperty(FNameProperty::StaticClass(), u"E"));
  UObject* o = StandIn::NewObject(cls, StandIn::GetPackage(u"/Game/T"), u"Gate");
  WorldHost::push_names(o, u"m_Keys", {u"KeyA", u"KeyB"});
  const auto first = object_diagnostic_fingerprint(o);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(object_diagnostic_fingerprint(o), first);
  for (const auto& [name, size] : {std::pair{u"m_DefaultStep", 8}, std::pair{u"m_NumSteps", 4}}) {
    auto* bytes = static_cast<uint8*>(o->GetValuePtrByPropertyNameInChain(name));
    for (int i = 0; i < size; ++i) {
      // Flipping one bit and flipping it back keeps each pass exactly one byte away from the
      // baseline, so a miss points at that byte.
      bytes[i] ^= 0x10;
      EXPECT_NE(object_diagnostic_fingerprint(o), first) << "byte " << i;
      bytes[i] ^= 0x10;
    }
  }
  // Every byte of a short array's elements counts too.
  auto* keys = static_cast<uint8*>(static_cast<FScriptArray*>(o->GetValuePtrByPropertyNameInChain(u"m_Keys"))->Data);
  // Two names of 8 bytes each. The altered bytes may not form a valid name, so they are only
  // hashed here and no JSON is composed from them.
  for (int i = 0; i < 16; ++i) {
    keys[i] ^= 0x10;
    EXPECT_NE(object_diagnostic_fingerprint(o), first) << "key byte " << i;
    keys[i] ^= 0x10;
  }
  EXPECT_EQ(object_diagnostic_fingerprint(o), first);
}

}  // namespace
}  // namespace Brask::Testing
