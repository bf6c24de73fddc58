// Drives the engine the way the mod's engine access layer will: a by-name
// reflection call (function lookup, parameter size, slot acceptance, value
// encodings, guarded ProcessEvent, "ReturnValue") and the object checks
// behind liveness, weak handles and identities. The helpers below are local
// to this test; they show that every engine call they need exists and
// behaves as the mod assumes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#include "platform/ue4ss/stand_in.h"
#include "platform/ue4ss/stand_in_fixture.h"
#include "platform/win32/fault_guard.h"
#include "testing/host/host_builder.h"

namespace Brask::Testing {
namespace {

// ---- the call convention, as a mod would write it ----

bool older_than_5() { return Version::Major < 5 || (Version::Major == 5 && Version::Minor < 0); }

// Reads component i from raw vector bytes, with the stride and type chosen from the engine version
// at the moment of the call. For i = 2 that is a float at bytes 8 to 11 before version 5, and a
// double at bytes 16 to 23 from then on. memcpy is used because a byte pointer promises no
// alignment. There is no bounds check, so the caller must supply 12 or 24 bytes.
double vector_component(const uint8* v, int i) {
  if (older_than_5()) {
    float f;
    std::memcpy(&f, v + 4 * i, 4);
    return f;
  }
  double d;
  std::memcpy(&d, v + 8 * i, 8);
  return d;
}

// The signed offset is widened and then read as unsigned, so -4 becomes a huge number and fails
// the first comparison. That comparison also has to come first because it keeps block - offset
// from wrapping. In a block of 8, offset 4 with width 4 fits, while offset 5 leaves 3 bytes and
// fails.
bool slot_fits(const FProperty* p, std::size_t block, std::size_t width) {
  auto offset = static_cast<uint64>(static_cast<int64>(p->GetOffset_Internal()));
  return offset <= block && block - offset >= width;
}

// The cheap check: it asks only whether the slot at o's index exists and is still reachable. It
// never compares the slot's object with o, so another object in that slot would pass. The index is
// read from o itself, so o must point at readable memory.
bool light_live(UObject* o) {
  if (o == nullptr) return false;
  FUObjectItem* item = FUObjectArray::IndexToObject(o->GetInternalIndex());
  return item != nullptr && !item->IsUnreachable();
}

// The full check, made of three parts: the item must point back to o and be valid, the slot at o's
// index must be reachable, and two object flags must be clear. It tests more than light_live and
// less than check_handle, which refuses one further flag.
bool is_live(UObject* o) {
  if (o == nullptr) return false;
  FUObjectItem* item = o->GetObjectItem();
  // Comparing the item's object with o is what refuses a stale or forged pointer that merely
  // carries a valid index.
  if (item == nullptr || item->GetUObject() != o || !item->IsValid(false)) return false;
  FUObjectItem* at_index = FUObjectArray::IndexToObject(o->GetInternalIndex());
  if (at_index == nullptr || at_index->IsUnreachable()) return false;
  // These flags sit on the object, not on its item, so the item checks above do not cover them.
  return !o->HasAnyFlags(0x8000) && !o->HasAnyFlags(0x10000);
}

// True means that ProcessEvent returned normally. A machine fault comes back as the guard's result
// and a C++ exception lands in the catch, and both give false. It does not prove that the native
// body ran, because a pre-callback can prevent that and the call still returns.
bool guarded(UObject* target, UFunction* f, void* block) {
  bool returned = false;
  try {
    auto fault = Brask::Platform::run_fault_guarded([&] {
      target->ProcessEvent(f, block);
      returned = true;
    });
    return !fault && returned;
  } catch (...) {
    return false;
  }
}

// Changes one bool parameter and leaves the other bits of its byte alone. The field mask clears
// the bits the property owns, then the byte mask sets the value. With both masks 0x04, 0xFB
// becomes 0xFF for true, and 0xFF goes back to 0xFB for false. A property of another kind gives
// false and writes nothing.
bool set_bool(UFunction* f, std::vector<uint8>& block, const char16_t* name, bool value) {
  if (f == nullptr) return false;
  auto* b = CastField<FBoolProperty>(f->GetPropertyByNameInChain(name));
  if (b == nullptr) return false;
  // The property's offset names its storage and the byte offset picks the byte inside that
  // storage, so both are needed to find the bit.
  auto at = static_cast<uint64>(static_cast<int64>(b->GetOffset_Internal())) + b->GetByteOffset();
  if (at >= block.size()) return false;
  uint8& byte = block[at];
  byte = static_cast<uint8>((byte & ~b->GetFieldMask()) | (value ? b->GetByteMask() : 0));
  return true;
}

// Copies the return value out of a finished call's block, and only if it is exactly N bytes wide
// and lies inside the block. The exact match stops a 4-byte int from being read as an 8-byte
// pointer along with whatever follows it. f must not be null.
template <std::size_t N>
std::optional<std::array<uint8, N>> read_return(UFunction* f, const std::vector<uint8>& block) {
  FProperty* r = f->GetPropertyByNameInChain(u"ReturnValue");
  // The size of a slot is element size times array dimension, so a fixed array of two ints counts
  // as 8 bytes, not 4.
  if (r == nullptr || r->GetArrayDim() * r->GetElementSize() != static_cast<int32>(N) || !slot_fits(r, block.size(), N))
    return std::nullopt;
  std::array<uint8, N> out{};
  std::memcpy(out.data(), block.data() + r->GetOffset_Internal(), N);
  return out;
}

// Accepts only a 24-byte return value whose three components are finite. A 12-byte float vector is
// refused by its size, and one NaN or infinity discards the whole result.
std::optional<std::array<uint8, 24>> read_return_vector(UFunction* f, const std::vector<uint8>& block) {
  auto v = read_return<24>(f, block);
  if (!v) return v;
  for (int i = 0; i < 3; ++i)
    if (!std::isfinite(vector_component(v->data(), i))) return std::nullopt;
  return v;
}

// One parameter for call(), already encoded as bytes. The bytes must have the property's own
// width: call() copies them unchanged and checks only that they end inside the block.
struct Arg {
  const char16_t* name;
  std::vector<uint8> bytes;
};

// The standard call: live target, function by name, size within the bound,
// zeroed block, every named parameter accepted and written, guarded call.
std::optional<std::vector<uint8>> call(UObject* target, const char16_t* fn, const std::vector<Arg>& args,
                                       std::size_t bound = 256) {
  // Liveness is checked before the function lookup because the lookup already goes through the
  // target.
  if (!is_live(target)) return std::nullopt;
  UFunction* f = target->GetFunctionByNameInChain(fn);
  if (f == nullptr) return std::nullopt;
  uint16 size = f->GetParmsSize();
  // Size 0 is refused as well, so a function without parameters has to go through guarded() with a
  // null block. The bound is inclusive: a size of 8 passes a bound of 8 and fails a bound of 7.
  if (size == 0 || size > bound) return std::nullopt;
  // Zeroing gives a known value to the return slot and to each parameter the caller did not name.
  std::vector<uint8> block(size, 0);
  for (const Arg& a : args) {
    FProperty* p = f->GetPropertyByNameInChain(a.name);
    // Any bad argument returns here, before ProcessEvent, so a refused call has no effect on the
    // target.
    if (p == nullptr || !slot_fits(p, block.size(), a.bytes.size())) return std::nullopt;
    // A plain byte copy, with no property constructor or destructor involved. Types that own
    // memory need the initialise, copy and destroy sequence shown in the text parameter test.
    std::memcpy(block.data() + p->GetOffset_Internal(), a.bytes.data(), a.bytes.size());
  }
  if (!guarded(target, f, block.data())) return std::nullopt;
  // This is the block the function ran on, so read_return can take the result from it.
  return block;
}

// Takes the object's bytes as they lie in memory, which suits plain values such as ints, floats,
// names and pointers. For a pointer it copies the address, not the object behind it.
template <typename T>
std::vector<uint8> raw(const T& v) {
  std::vector<uint8> b(sizeof v);
  std::memcpy(b.data(), &v, sizeof v);
  return b;
}

// ---- weak handles, as a mod would write them ----

uint64 to_handle(UObject* o) {
  if (o == nullptr || o->GetInternalIndex() < 0) return 0;
  FUObjectItem* item = FUObjectArray::IndexToObject(o->GetInternalIndex());
  // Without the comparison to o, a pointer with a borrowed index would get a handle to a different
  // object.
  if (item == nullptr || item->GetUObject() != o || item->GetSerialNumber() < 0) return 0;
  // The serial goes in the high half and index + 1 in the low half, so the object at index 0 never
  // produces the empty handle 0. Index 6 with serial 3 gives 0x0000000300000007. No serial is
  // allocated here: while the item's serial is 0, the handle names only the slot.
  return (static_cast<uint64>(static_cast<uint32>(item->GetSerialNumber())) << 32) |
         static_cast<uint32>(o->GetInternalIndex() + 1);
}

// 1 live, 2 none or gone, 0 invalid.
int check_handle(uint64 h, UObject*& out) {
  // Cleared first so that a failed check cannot leave the caller holding the pointer from an
  // earlier success.
  out = nullptr;
  auto low = static_cast<uint32>(h);
  auto serial = static_cast<int32>(h >> 32);
  if (low == 0) return 2;
  // Low is not 0 by now, so low - 1 cannot wrap. A low half of 0x80000001 would mean index
  // 0x80000000, which does not fit an int32, so the handle is malformed (0) and not merely gone
  // (2).
  if (serial < 0 || low - 1 > 0x7FFFFFFFu) return 0;
  FUObjectItem* item = FUObjectArray::IndexToObject(static_cast<int32>(low - 1));
  if (item == nullptr) return 2;
  // Serial 0 skips the comparison, so a slot-only handle resolves to whichever object holds the
  // slot now. A non-zero serial must match, which is how a reused slot is noticed.
  if (serial != 0 && item->GetSerialNumber() != serial) return 2;
  UObject* o = item->GetUObject();
  if (o == nullptr || !item->IsValid(false)) return 2;
  FUObjectItem* own = FUObjectArray::IndexToObject(o->GetInternalIndex());
  if (own == nullptr || own->IsUnreachable()) return 2;
  // The first mask is the one is_live does not test. It is why an object with just the mirrored
  // garbage flag is live there but gone here.
  if (o->HasAnyFlags(0x40000000) || o->HasAnyFlags(0x8000) || o->HasAnyFlags(0x10000)) return 2;
  out = o;
  return 1;
}

// Fixture for all tests below. Some of them change the static text and path sizes, which outlive a
// test, so the teardown has to put them back.
class Fidelity : public StandInTest {
 protected:
  void TearDown() override {
    FText::StaticSize = 24;
    FSoftObjectPath::StaticSize = 32;
    StandInTest::TearDown();
  }
  // Puts each object in the same package, so an object named A_Idle can be found by the path
  // /Game/Fidelity.A_Idle.
  UObject* make(UClass* cls, const char16_t* name = u"") {
    return StandIn::NewObject(cls, StandIn::GetPackage(u"/Game/Fidelity"), name);
  }
};

TEST_F(Fidelity, ByNameCallWritesEverySlotKindAndReadsReturnValue) {
  struct Seen {
    int32 count = 0;
    float rate = 0;
    FName section;
    UObject* item = nullptr;
    bool flag = false;
    uint8 neighbours = 0;
    double x = 0, z = 0;
    FLinearColor color;
    double scale = 0;
  } seen;
  UScriptStruct* vec = engine_struct(u"Vector");
  UScriptStruct* xform = engine_struct(u"Transform");
  UScriptStruct* color = engine_struct(u"LinearColor");
  ASSERT_NE(vec, nullptr);
  ASSERT_NE(xform, nullptr);
  ASSERT_NE(color, nullptr);
  UClass* item_class = ClassBuilder(u"/Script/Kvo", u"Item");
  FunctionSpec spec;
  // The two bools are placed by hand: bLoop at byte 32 and bOther at 33. The test relies on that
  // when it reads and writes byte 32 directly. The other parameters are found through their
  // reflected offsets.
  spec.param<FIntProperty>(u"Count")
      .param<FFloatProperty>(u"Rate")
      .param<FNameProperty>(u"Section")
      .object_param(u"Item", item_class)
      .at(32)
      .add(StandIn::MakeBoolProperty(u"bLoop", 0, 0x04, CPF_Parm))
      .at(33)
      .add(StandIn::MakeBoolProperty(u"bOther", 0, 0xFF, CPF_Parm))
      .struct_param(u"Where", vec)
      .struct_param(u"Tint", color)
      .struct_param(u"Xf", xform)
      .ret_object(item_class);
  // The body copies what it receives into seen, so each run overwrites the values of the run
  // before. Checks must follow the call they belong to.
  UClass* cls = ClassBuilder(u"/Script/Kvo", u"Inventory").function(u"Use", spec, [&](Call& c) {
    seen.count = c.get<int32>(u"Count");
    seen.rate = c.get<float>(u"Rate");
    seen.section = c.get<FName>(u"Section");
    seen.item = c.get<UObject*>(u"Item");
    seen.flag = c.get_bool(u"bLoop");
    // The whole byte is kept, not just the flag, to show that the bits next to bLoop arrive
    // unchanged.
    seen.neighbours = c.params()[32];
    FVector where = c.get<FVector>(u"Where");
    seen.x = where.GetX();
    seen.z = where.GetZ();
    seen.color = c.get<FLinearColor>(u"Tint");
    seen.scale = c.get<FTransform>(u"Xf").Scale3D[0];
    c.ret(seen.item);
  });
  UObject* inv = make(cls);
  UObject* item = make(item_class);

  UFunction* f = inv->GetFunctionByNameInChain(u"Use");
  ASSERT_NE(f, nullptr);
  FVector where(1.5, 2.5, -3.5);
  FLinearColor tint{0.25f, 0.5f, 0.75f, 1.0f};
  FName section(u"Loop_End", FNAME_Add);
  // bLoop is not passed, so its bit stays 0 in this block.
  auto block = call(inv, u"Use",
                    {{u"Count", raw(int32{7})},
                     {u"Rate", raw(1.25f)},
                     {u"Section", raw(section)},
                     {u"Item", raw(item)},
                     {u"Where", std::vector<uint8>(where.Bytes(), where.Bytes() + 24)},
                     {u"Tint", raw(tint)},
                     {u"Xf", raw(FTransform())}});
  ASSERT_TRUE(block.has_value());
  // The bit-field parameter is written in a second call so its neighbours can be seen.
  std::vector<uint8> b2(f->GetParmsSize(), 0);
  b2[32] = 0xFB;  // every bit but the flag's
  ASSERT_TRUE(set_bool(f, b2, u"bLoop", true));
  EXPECT_EQ(b2[32], 0xFF);
  ASSERT_TRUE(set_bool(f, b2, u"bLoop", false));
  EXPECT_EQ(b2[32], 0xFB);
  ASSERT_TRUE(set_bool(f, b2, u"bLoop", true));
  EXPECT_FALSE(set_bool(f, b2, u"Count", true));  // not a bool property
  // In b2 everything except byte 32 is zero, so this run only says something about the flag. It
  // must be checked before the next run, whose block has the flag clear.
  ASSERT_TRUE(guarded(inv, f, b2.data()));
  EXPECT_TRUE(seen.flag);
  EXPECT_EQ(seen.neighbours, 0xFF);

  // Runs the filled block again so that seen holds its values and not the zeros from b2.
  ASSERT_TRUE(guarded(inv, f, block->data()));
  EXPECT_EQ(seen.count, 7);
  EXPECT_FLOAT_EQ(seen.rate, 1.25f);
  EXPECT_EQ(seen.section.ToString(), u"Loop_End");
  EXPECT_EQ(seen.item, item);
  EXPECT_DOUBLE_EQ(seen.x, 1.5);
  EXPECT_DOUBLE_EQ(seen.z, -3.5);
  EXPECT_FLOAT_EQ(seen.color.B, 0.75f);
  EXPECT_DOUBLE_EQ(seen.scale, 1.0);
  auto ret = read_return<8>(f, *block);
  ASSERT_TRUE(ret.has_value());
  UObject* returned;
  std::memcpy(&returned, ret->data(), 8);
  EXPECT_EQ(returned, item);
  // The return slot is found among the function's own properties too, and is
  // flagged as the return parameter.
  FProperty* own = f->GetPropertyByName(u"ReturnValue");
  ASSERT_NE(own, nullptr);
  EXPECT_TRUE(own->HasAnyPropertyFlags(CPF_ReturnParm));
  EXPECT_TRUE(own->HasAnyPropertyFlags(CPF_Parm));
  // The return slot comes last: its offset plus the 8 bytes of a pointer is the whole parameter
  // size.
  EXPECT_EQ(f->GetParmsSize(), own->GetOffset_Internal() + 8);
}

// Counts native runs to prove that refusal happens before the call: runs must still be 0 after all
// the bad attempts.
TEST_F(Fidelity, SlotsOutsideTheBlockAreRefusedBeforeTheCall) {
  int runs = 0;
  FunctionSpec spec;
  spec.param<FIntProperty>(u"A").param<FIntProperty>(u"B");
  UClass* cls = ClassBuilder(u"/Script/Kvo", u"Probe").function(u"Two", spec, [&](Call&) { ++runs; });
  UObject* o = make(cls);
  UFunction* f = o->GetFunctionByNameInChain(u"Two");
  ASSERT_EQ(f->GetParmsSize(), 8);
  FProperty* b = f->GetPropertyByNameInChain(u"B");

  struct Case {
    const char* what;
    int32 offset;
    std::size_t width;
    bool fits;
  };
  // The block is 8 bytes. Offset 8 with width 0 is allowed, as nothing is read there, and the
  // smallest int32 checks that sign extension also holds at the extreme.
  for (const Case& c : {Case{"last int", 4, 4, true}, Case{"ends one past", 5, 4, false},
                        Case{"negative", -4, 4, false}, Case{"offset at end, empty", 8, 0, true},
                        Case{"far negative", std::numeric_limits<int32>::min(), 1, false}}) {
    // This edits the live property, so the change also affects later calls until the offset is set
    // back to 4 below.
    b->Offset_Internal = c.offset;
    EXPECT_EQ(slot_fits(b, f->GetParmsSize(), c.width), c.fits) << c.what;
  }
  b->Offset_Internal = -4;
  EXPECT_FALSE(call(o, u"Two", {{u"B", raw(int32{1})}}).has_value());
  b->Offset_Internal = 4;
  EXPECT_FALSE(call(o, u"Two", {{u"Missing", raw(int32{1})}}).has_value());
  EXPECT_FALSE(call(o, u"Absent", {}).has_value());
  // A size one above the bound fails even though the parameters would fit.
  EXPECT_FALSE(call(o, u"Two", {{u"A", raw(int32{1})}}, 7).has_value());
  EXPECT_EQ(runs, 0);
  EXPECT_TRUE(call(o, u"Two", {{u"A", raw(int32{1})}}, 8).has_value());
  EXPECT_EQ(runs, 1);

  // A function without parameters reports size 0 and runs without a block.
  UClass* plain = ClassBuilder(u"/Script/Kvo", u"Plain").function(u"Deactivate", [&](Call& c) {
    EXPECT_EQ(c.params(), nullptr);
    ++runs;
  });
  UObject* p = make(plain);
  UFunction* d = p->GetFunctionByNameInChain(u"Deactivate");
  EXPECT_EQ(d->GetParmsSize(), 0);
  EXPECT_FALSE(call(p, u"Deactivate", {}).has_value());  // size 0 fails a wrapper that sets parameters
  // Called directly with a null block, the function runs, which brings the count to 2.
  EXPECT_TRUE(guarded(p, d, nullptr));
  EXPECT_EQ(runs, 2);
}

TEST_F(Fidelity, GuardedCallReportsThrowsFaultsAndPreventedCalls) {
  int runs = 0;
  // One body for each outcome of guarded(): an exception, a machine fault and a normal return.
  // None has parameters, so a null block is enough.
  UClass* cls = ClassBuilder(u"/Script/Kvo", u"Risky")
                    .function(u"Throws", [](Call&) { throw std::runtime_error("host error"); })
                    .function(u"Faults", [](Call&) { Brask::Platform::raise_machine_fault(0xC0000005u, 0x10); })
                    .function(u"Fine", [&](Call&) { ++runs; });
  UObject* o = make(cls);
  EXPECT_FALSE(guarded(o, o->GetFunctionByNameInChain(u"Throws"), nullptr));
  EXPECT_FALSE(guarded(o, o->GetFunctionByNameInChain(u"Faults"), nullptr));
  EXPECT_TRUE(guarded(o, o->GetFunctionByNameInChain(u"Fine"), nullptr));
  EXPECT_EQ(runs, 1);

  // A pre-callback that prevents the original call: the native does not run,
  // but the call still returns normally.
  int seen = 0;
  // Registered after the three calls above, so seen counts just the one that follows. The callback
  // blocks a call only if both the object and the function name match.
  Hook::RegisterProcessEventPreCallback(
      [&](TCallbackIterationData<void>& data, UObject* context, UFunction* function, void*) {
        ++seen;
        if (context == o && function->GetName() == u"Fine") data.PreventOriginalFunctionCall();
      });
  EXPECT_TRUE(guarded(o, o->GetFunctionByNameInChain(u"Fine"), nullptr));
  // Still 1 from the earlier call, although guarded() has just returned true.
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(seen, 1);
}

TEST_F(Fidelity, ReturnValueReadersDemandExactSizes) {
  UScriptStruct* vec = engine_struct(u"Vector");
  // A 12-byte struct stands for a float vector, so that the 24-byte reader has something of the
  // wrong size to refuse.
  UScriptStruct* small = StandIn::DeclareStruct(u"/Script/Kvo", u"Vector12", 12, 4);
  UClass* cls = ClassBuilder(u"/Script/Kvo", u"Mover")
                    .function(u"Where", FunctionSpec().ret_struct(vec), [](Call& c) { c.ret(FVector(1, 2, 3)); })
                    .function(u"Lost", FunctionSpec().ret_struct(vec),
                              [](Call& c) { c.ret(FVector(1, std::numeric_limits<double>::quiet_NaN(), 3)); })
                    .function(u"Old", FunctionSpec().ret_struct(small), [](Call&) {})
                    .function(u"Count", FunctionSpec().ret<FIntProperty>(), [](Call& c) { c.ret(int32{41}); })
                    .function(u"Ready", FunctionSpec().ret_bool(), [](Call& c) { c.set_bool(u"ReturnValue", true); });
  UObject* o = make(cls);
  // Uses guarded() instead of call() because the readers need the function as well as the block.
  // The name must exist, since the function is used without a null check.
  auto run = [&](const char16_t* name) {
    UFunction* f = o->GetFunctionByNameInChain(name);
    std::vector<uint8> block(f->GetParmsSize(), 0);
    EXPECT_TRUE(guarded(o, f, block.data()));
    return std::make_pair(f, block);
  };
  auto [where, b1] = run(u"Where");
  auto v = read_return_vector(where, b1);
  ASSERT_TRUE(v.has_value());
  EXPECT_DOUBLE_EQ(vector_component(v->data(), 2), 3.0);
  auto [lost, b2] = run(u"Lost");
  // Only the middle component is NaN, so this fails if the reader checks just the first one.
  EXPECT_FALSE(read_return_vector(lost, b2).has_value());
  auto [old, b3] = run(u"Old");
  EXPECT_FALSE(read_return_vector(old, b3).has_value());
  auto [count, b4] = run(u"Count");
  // The slot is 4 bytes, so asking for 8 fails while asking for 4 succeeds.
  EXPECT_FALSE(read_return<8>(count, b4).has_value());
  auto c4 = read_return<4>(count, b4);
  ASSERT_TRUE(c4.has_value());
  int32 n;
  std::memcpy(&n, c4->data(), 4);
  EXPECT_EQ(n, 41);
  // An int return read through the typed access of the wrong width throws the
  // engine's assertion text.
  auto* ip = CastField<FIntProperty>(count->GetPropertyByNameInChain(u"ReturnValue"));
  ASSERT_NE(ip, nullptr);
  EXPECT_EQ(ip->GetPropertyValue(b4.data() + ip->GetOffset_Internal()), 41);
  // The typed getter compares this size with that of an int32, so 8 makes it throw. The changed
  // property is not used again in this test.
  ip->ElementSize = 8;
  try {
    (void)ip->GetPropertyValue(b4.data());
    ADD_FAILURE() << "no throw";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Type equality assertion failed: GetElementSize() != TTypeFundamentals::CPPSize");
  }
  auto [ready, b5] = run(u"Ready");
  auto r = read_return<1>(ready, b5);
  ASSERT_TRUE(r.has_value());
  // A bool return of its own fills one byte, and true is stored as 1.
  EXPECT_EQ((*r)[0], 1);
}

TEST_F(Fidelity, VectorsFollowTheVersionAtEachUse) {
  struct Row {
    int major, minor;
    bool doubles;
  };
  // 4.27 covers the float layout, and 5.0 and 5.4 the double layout.
  for (Row row : {Row{4, 27, false}, Row{5, 0, true}, Row{5, 4, true}}) {
    // The version is set before the reset and the new game, so that the structs and the pawn's
    // location are built at this row's width.
    Version::Major = row.major;
    Version::Minor = row.minor;
    StandIn::Reset();
    CannedGame game;
    auto p = game.spawn_player(FVector(100, -200, 300));
    FVector at = p.pawn->K2_GetActorLocation();
    // Z is read at a fixed offset, 2 * 8 = 16 or 2 * 4 = 8, without the helper. That way the
    // helper is checked against the layout and not against itself.
    if (row.doubles) {
      double z;
      std::memcpy(&z, at.Bytes() + 16, 8);
      EXPECT_DOUBLE_EQ(z, 300.0) << row.major << "." << row.minor;
    } else {
      float z;
      std::memcpy(&z, at.Bytes() + 8, 4);
      EXPECT_FLOAT_EQ(z, 300.0f) << row.major << "." << row.minor;
    }
    EXPECT_DOUBLE_EQ(vector_component(at.Bytes(), 1), -200.0);
    // The reflected Vector struct names its components at the same width.
    FProperty* y = engine_struct(u"Vector")->FindOwnProperty(FName(u"Y"));
    ASSERT_NE(y, nullptr);
    EXPECT_EQ(y->GetOffset_Internal(), row.doubles ? 8 : 4);
    EXPECT_EQ(engine_struct(u"Vector")->GetSize(), row.doubles ? 24 : 12);
    EXPECT_EQ(engine_struct(u"Rotator")->GetSize(), row.doubles ? 24 : 12);
    // The transform halves as well, from 96 to 48 bytes, because its parts use the same component
    // width.
    EXPECT_EQ(engine_struct(u"Transform")->GetSize(), row.doubles ? 96 : 48);
  }
}

TEST_F(Fidelity, TextParameterIsInitialisedCopiedAndDestroyedInItsSlot) {
  std::u16string got;
  FunctionSpec spec;
  spec.param<FTextProperty>(u"InText");
  UClass* cls = ClassBuilder(u"/Script/Kvo", u"TextBlock").function(u"SetText", spec, [&](Call& c) {
    FProperty* p = c.function()->GetPropertyByNameInChain(u"InText");
    got = FText::ToStringRaw(c.params() + p->GetOffset_Internal());
  });
  UObject* o = make(cls);
  UFunction* f = o->GetFunctionByNameInChain(u"SetText");
  FProperty* p = f->GetPropertyByNameInChain(u"InText");
  ASSERT_TRUE(p->IsA(FTextProperty::StaticClass()));
  // The slot must be as large as the engine's text before a text is built in it, otherwise the
  // write would run into the next bytes.
  ASSERT_EQ(p->GetArrayDim() * p->GetElementSize(), static_cast<int32>(FText::StaticSize));
  std::vector<uint8> block(f->GetParmsSize(), 0);
  FText text(u"Press E");
  void* slot = block.data() + p->GetOffset_Internal();
  // Zeroed bytes are not yet a text, so the slot is initialised before the copy assigns to it. It
  // is destroyed only after the call has returned, because the function reads from it.
  p->InitializeValue(slot);
  p->CopyCompleteValue(slot, &text);
  EXPECT_TRUE(guarded(o, f, block.data()));
  p->DestroyValue(slot);
  EXPECT_EQ(got, u"Press E");
  // The slot held its own copy, so destroying it must leave the source text intact.
  EXPECT_EQ(text.ToString(), u"Press E");
}

TEST_F(Fidelity, ObjectChecksFollowTheItemAndFlags) {
  UClass* cls = ClassBuilder(u"/Script/Kvo", u"Thing");
  UObject* o = make(cls, u"A");
  ASSERT_TRUE(is_live(o));
  EXPECT_TRUE(light_live(o));
  EXPECT_FALSE(is_live(nullptr));
  // A pointer whose slot holds another object is not that object.
  UObject impostor;
  // The index is valid but its item points to o, so the back-pointer check has to refuse the
  // impostor.
  impostor.InternalIndex = o->GetInternalIndex();
  EXPECT_FALSE(is_live(&impostor));
  EXPECT_EQ(to_handle(&impostor), 0u);
  impostor.InternalIndex = -1;
  EXPECT_FALSE(is_live(&impostor));

  // No serial yet: the handle names the slot only.
  uint64 slot_only = to_handle(o);
  // With serial 0 the high half is empty and the handle is just index + 1.
  EXPECT_EQ(slot_only, static_cast<uint64>(o->GetInternalIndex() + 1));
  int32 serial = FUObjectArray::AllocateSerialNumber(o->GetInternalIndex());
  EXPECT_GT(serial, 0);
  // Asking again returns the same serial. If it changed, handles already given out would stop
  // matching.
  EXPECT_EQ(FUObjectArray::AllocateSerialNumber(o->GetInternalIndex()), serial);
  uint64 h = to_handle(o);
  EXPECT_EQ(h >> 32, static_cast<uint64>(serial));
  UObject* out = nullptr;
  EXPECT_EQ(check_handle(h, out), 1);
  EXPECT_EQ(out, o);
  EXPECT_EQ(check_handle(0, out), 2);
  // Setting the top bit makes the serial negative, which is malformed (0) and not gone (2).
  EXPECT_EQ(check_handle(h | (uint64{0x80000000} << 32), out), 0);
  // An engine weak pointer to the object carries the same slot and serial.
  FWeakObjectPtr weak(o);
  // The weak pointer stores the plain index, while the handle stores index + 1, hence the + 1
  // here.
  EXPECT_EQ(weak.ObjectIndex + 1, static_cast<int32>(static_cast<uint32>(h)));
  EXPECT_EQ(weak.ObjectSerialNumber, serial);

  // Only the mirrored garbage object flag: live, but the handle check says gone.
  o->SetFlags(RF_MirroredGarbage);
  EXPECT_TRUE(is_live(o));
  EXPECT_EQ(check_handle(h, out), 2);
  o->ClearFlags(RF_MirroredGarbage);

  struct FlagCase {
    uint32 flag;
    bool live;
  };
  for (FlagCase c : {FlagCase{0x10, true}, FlagCase{0x20, true}, FlagCase{0x8000, false}, FlagCase{0x10000, false}}) {
    o->SetFlags(c.flag);
    EXPECT_EQ(is_live(o), c.live) << std::hex << c.flag;
    // Cleared again so that each flag is judged alone.
    o->ClearFlags(c.flag);
  }

  // Root set survives marking; an unrooted garbage object becomes unreachable,
  // then its slot is reused under a new serial.
  UObject* pinned = make(cls, u"Pinned");
  pinned->GetObjectItem()->SetRootSet();
  StandIn::MarkAsGarbage(o);
  StandIn::MarkAsGarbage(pinned);
  EXPECT_FALSE(is_live(o));  // the item's garbage bit makes it invalid
  StandIn::MarkUnreachable();
  EXPECT_FALSE(light_live(o));
  EXPECT_TRUE(pinned->GetObjectItem()->IsRootSet());
  EXPECT_FALSE(pinned->GetObjectItem()->IsUnreachable());
  // Read now, because o must not be touched once the unreachable objects are freed.
  int32 index = o->GetInternalIndex();
  StandIn::FreeUnreachable();
  UObject* b = make(cls, u"B");
  // An assertion, since everything below only means something if b took over the same slot.
  ASSERT_EQ(b->GetInternalIndex(), index);
  EXPECT_EQ(check_handle(h, out), 2);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(weak.Get(), nullptr);
  // The slot-only handle now resolves to whatever occupies the slot.
  EXPECT_EQ(check_handle(slot_only, out), 1);
  EXPECT_EQ(out, b);
  // The slot's new serial differs from the old one, so handle h stays dead even after b has a
  // serial of its own.
  EXPECT_NE(FUObjectArray::AllocateSerialNumber(index), serial);
}

TEST_F(Fidelity, IdentityNamesAndWorldsReadAsTheModExpects) {
  CannedGame game;
  auto p = game.spawn_player();
  std::u16string full = p.mesh->GetFullName();
  // A full name is the class name, a space and then the path, so the part before the first space
  // gives the class.
  EXPECT_EQ(full.substr(0, full.find(u' ')), p.mesh->GetClass()->GetName());
  EXPECT_NE(full.find(u"/Game/Maps/"), std::u16string::npos);
  EXPECT_EQ(p.mesh->GetWorld(), game.world);
  EXPECT_EQ(p.mesh->GetOuterPrivate(), p.pawn);
  StandIn::Rename(p.mesh, u"Renamed");
  // A full name follows a rename, so a stored one no longer matches the object afterwards.
  EXPECT_NE(p.mesh->GetFullName(), full);
  // Transient widgets and default objects are told apart by their full names.
  UObject* widget = game.make_widget(u"Popup");
  UObject* cdo = game.widget_class->GetClassDefaultObject();
  EXPECT_TRUE(cdo->HasAnyFlags(RF_ClassDefaultObject));
  EXPECT_NE(cdo->GetFullName().find(u"Default__"), std::u16string::npos);
  (void)widget;
}

TEST_F(Fidelity, ScriptFunctionHooksFoundByPathSeeParamsResultAndCustomData) {
  FunctionSpec spec;
  spec.ret<FIntProperty>();
  UClass* door = ClassBuilder(u"/Script/Kvo", u"DoorInteractiveComponent", UActorComponent::StaticClass())
                     .function(u"GetCurrentStep", spec, [](Call& c) { c.ret(int32{2}); });
  // The path form is package, dot, class, colon, function.
  auto* f = UObjectGlobals::FindObject<UFunction>(nullptr, nullptr, u"/Script/Kvo.DoorInteractiveComponent:GetCurrentStep");
  ASSERT_NE(f, nullptr);
  ASSERT_TRUE(is_live(f));
  // The door query's shape check: one parameter, the int return at offset 0.
  EXPECT_EQ(f->GetParmsSize(), 4);
  int parms = 0;
  // Walks the function's fields and counts those marked as parameters. The return value carries
  // that mark too, so a function that only returns an int counts 1.
  for (FField* fld = f->GetChildProperties(); fld != nullptr; fld = fld->GetNext())
    if (static_cast<FProperty*>(fld)->HasAnyPropertyFlags(CPF_Parm)) ++parms;
  EXPECT_EQ(parms, 1);
  // Any distinct address will do: the tag is only compared, never read through.
  void* tag = &parms;
  void* seen_data = nullptr;
  // The hook runs after the body, so it finds 2 in the result slot. Writing 5 there changes what
  // the caller receives.
  f->RegisterPostHook(
      [&](UnrealScriptFunctionCallableContext& ctx, void* data) {
        seen_data = data;
        // A failed assertion leaves only this lambda, which is enough to keep the reads below away
        // from a null result.
        ASSERT_NE(ctx.RESULT_DECL, nullptr);
        // Locals is the frame's copy of the caller's block: the body's result
        // went to the caller's slot, the frame keeps the value of the call.
        EXPECT_NE(static_cast<void*>(ctx.TheStack.Locals), ctx.RESULT_DECL);
        // Starts at -1 so that the expected 0 can only have come from the frame.
        int32 in_frame = -1;
        std::memcpy(&in_frame, ctx.TheStack.Locals, 4);
        EXPECT_EQ(in_frame, 0);
        EXPECT_EQ(*static_cast<int32*>(ctx.RESULT_DECL), 2);
        *static_cast<int32*>(ctx.RESULT_DECL) = 5;
      },
      tag);
  UObject* comp = make(door);
  auto block = call(comp, u"GetCurrentStep", {});
  ASSERT_TRUE(block.has_value());
  int32 step;
  std::memcpy(&step, block->data(), 4);
  EXPECT_EQ(step, 5);
  EXPECT_EQ(seen_data, tag);
}

TEST_F(Fidelity, EndPlayReasonsReachThePreCallback) {
  CannedGame game;
  std::vector<EEndPlayReason> reasons;
  Hook::RegisterEndPlayPreCallback([&](AActor*, EEndPlayReason r) { reasons.push_back(r); });
  // The callback is registered and the hook installed before any actor is destroyed, so both
  // endings are recorded.
  HookEndPlay();
  auto a = game.spawn_player();
  auto b = game.spawn_player();
  a.pawn->K2_DestroyActor();
  StandIn::DestroyActor(b.pawn, EEndPlayReason::LevelTransition);
  ASSERT_EQ(reasons.size(), 2u);
  // The numbers are checked as well as the names, since a reader of the raw value depends on them.
  EXPECT_EQ(static_cast<uint32>(reasons[0]), 0u);
  EXPECT_EQ(static_cast<uint32>(reasons[1]), 1u);
  EXPECT_EQ(static_cast<uint32>(EEndPlayReason::RemovedFromWorld), 3u);
}

TEST_F(Fidelity, EngineGameViewportIsAReflectedObjectProperty) {
  UObject* engine = UObjectGlobals::FindFirstOf(u"GameEngine");
  ASSERT_NE(engine, nullptr);
  EXPECT_EQ(engine, StandIn::GetEngine());
  auto* prop = CastField<FObjectProperty>(engine->GetPropertyByNameInChain(u"GameViewport"));
  ASSERT_NE(prop, nullptr);
  auto** slot = engine->GetValuePtrByPropertyNameInChain<UObject*>(u"GameViewport");
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(*slot, nullptr);
  // A test gives the client class its fields, then makes one and plugs it in.
  UClass* client_class = ClassBuilder(engine_class(u"GameViewportClient")).prop<FByteProperty>(u"bIgnoreInput", 0x80);
  // Made only after its class has the field, so that the new object has storage for it.
  UObject* client = StandIn::NewObject(client_class, engine, u"GameViewportClient_0");
  *slot = client;
  EXPECT_EQ(prop->GetObjectPropertyValueInContainer(engine), client);
  EXPECT_TRUE(is_live(client));
  *client->GetValuePtrByPropertyNameInChain<uint8>(u"bIgnoreInput") = 1;
  // The builder was given offset 0x80, and the write made by name must land on exactly that byte.
  EXPECT_EQ(client->Bytes()[0x80], 1);
}

TEST_F(Fidelity, SoftPointersAndStringMapsHaveTheLayoutsTheModReads) {
  for (int32 path_size : {32, 40}) {
    // The size is changed before the reset and before the class is built, so that the soft
    // property is laid out with it.
    FSoftObjectPath::StaticSize = path_size;
    StandIn::Reset();
    UClass* anim_class = ClassBuilder(u"/Script/Engine", u"AnimSequence");
    UClass* def_class = ClassBuilder(u"/Script/Kvo", u"Def")
                            .soft_object(u"Anim", nullptr)
                            .map(u"Options", StandIn::MakeProperty(FStrProperty::StaticClass(), u"Key"),
                                 StandIn::MakeProperty(FStrProperty::StaticClass(), u"Value"));
    UObject* def = make(def_class);
    auto* soft = CastField<FSoftObjectProperty>(def->GetPropertyByNameInChain(u"Anim"));
    ASSERT_NE(soft, nullptr);
    // A soft pointer is 8 bytes of weak pointer followed by the path, so 40 or 48 bytes in total.
    EXPECT_EQ(soft->GetArrayDim() * soft->GetElementSize(), FSoftObjectPath::StaticSize() + 8) << path_size;
    if (path_size == 32) {
      UObject* idle = make(anim_class, u"A_Idle");
      auto* value = def->GetValuePtrByPropertyNameInChain<uint8>(u"Anim");
      auto* path = reinterpret_cast<FSoftObjectPath*>(value + 8);
      path->SetPath(u"/Game/Fidelity.A_Idle");
      // Taken as an engine string: count with the terminator, then the text.
      FString text = path->ToString();
      ASSERT_NE(text.Data, nullptr);
      // The path has 21 characters, and the terminator makes 22. The text itself is therefore
      // built from Num - 1.
      EXPECT_EQ(text.Num, 22);
      EXPECT_EQ(std::u16string(text.Data, static_cast<std::size_t>(text.Num - 1)), u"/Game/Fidelity.A_Idle");
      path->Reset();
      FString empty = path->ToString();
      // An empty string may have no storage (0) or just a terminator (1), so a reader must accept
      // both.
      EXPECT_LE(empty.Num, 1);
      path->SetPath(u"/Game/Fidelity.A_Idle");
      EXPECT_EQ(path->TryLoad(), idle);
      soft->SetObjectPropertyValue(value, idle);
      // The first 8 bytes are the object's index and then its serial. Here the index is stored as
      // it is, without the + 1 that to_handle adds.
      int32 index, serial;
      std::memcpy(&index, value, 4);
      std::memcpy(&serial, value + 4, 4);
      EXPECT_EQ(index, idle->GetInternalIndex());
      EXPECT_EQ(serial, idle->GetObjectItem()->GetSerialNumber());
      EXPECT_GT(serial, 0);
    }

    auto* map = CastField<FMapProperty>(def->GetPropertyByNameInChain(u"Options"));
    ASSERT_NE(map, nullptr);
    ASSERT_TRUE(map->GetKeyProp()->IsA(FStrProperty::StaticClass()));
    ASSERT_TRUE(map->GetValueProp()->IsA(FStrProperty::StaticClass()));
    void* m = def->GetValuePtrByPropertyNameInChain(u"Options");
    // The entry count at byte 8 includes the holes left by removals, and the count of holes is at
    // byte 52. After three additions and one removal that gives 3 - 1 = 2.
    auto pairs = [&] {
      int32 count, free_count;
      std::memcpy(&count, static_cast<uint8*>(m) + 8, 4);
      std::memcpy(&free_count, static_cast<uint8*>(m) + 52, 4);
      return static_cast<uint32>(count - free_count);
    };
    for (const char16_t* k : {u"a", u"b", u"c"}) {
      FString key(k);
      auto* v = static_cast<FString*>(map->FindOrAdd(m, &key));
      // Each key is stored as its own value, so a lookup of "a" must give back "a".
      map->GetValueProp()->CopyCompleteValue(v, &key);
    }
    FString b(u"b");
    EXPECT_TRUE(map->Remove(m, &b));
    EXPECT_EQ(pairs(), 2u);
    FString a(u"a");
    // Keys hash and compare as the engine's strings do: without regard to case.
    FString upper(u"A");
    // Equal keys must also hash alike, or a lookup could search the wrong bucket and miss the
    // entry.
    EXPECT_EQ(map->GetKeyProp()->GetValueTypeHash(&a), map->GetKeyProp()->GetValueTypeHash(&upper));
    EXPECT_TRUE(map->GetKeyProp()->Identical(&a, &upper, 0));
    auto* found = static_cast<FString*>(map->FindValue(m, &a));
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->ToString(), u"a");
  }
}

TEST_F(Fidelity, SoftValuesKeepTheKindTheyWereMadeWith) {
  // Made at the default path size; the test then gives the engine another size,
  // as a size-check test does, and the existing values must stay intact.
  UClass* cls = ClassBuilder(u"/Script/Kvo", u"Holder").soft_object(u"Ref", nullptr);
  UObject* a = make(cls);
  UObject* b = make(cls);
  b->GetObjectItem()->SetRootSet();  // survives the collection below
  auto* prop = CastField<FSoftObjectProperty>(a->GetPropertyByNameInChain(u"Ref"));
  void* va = prop->ContainerPtrToValuePtr(a);
  void* vb = prop->ContainerPtrToValuePtr(b);
  // A long path, so that the text needs its own allocation and a shared or misread pointer would
  // show up.
  static_cast<FSoftObjectPtr*>(va)->ObjectID.SetPath(u"/Game/Pkg.Asset:Some.Sub.Path.Long.Enough.To.Allocate");
  // Both values already exist at size 32. Copying and comparing must go by how they were made, not
  // by the size in force now.
  FSoftObjectPath::StaticSize = 40;
  prop->CopyCompleteValue(vb, va);
  EXPECT_TRUE(prop->Identical(va, vb));
  // Set back before the collection, which destroys the value inside a.
  FSoftObjectPath::StaticSize = 32;
  StandIn::MarkAsGarbage(a);
  StandIn::CollectGarbage();
  // The source object is gone by now, so the text is only intact if the copy owns its own storage.
  EXPECT_EQ(static_cast<FSoftObjectPtr*>(vb)->ObjectID.ToString(),
            u"/Game/Pkg.Asset:Some.Sub.Path.Long.Enough.To.Allocate");
}

}  // namespace
}  // namespace Brask::Testing
