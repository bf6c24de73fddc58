#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/ue4ss/stand_in.h"
#include "platform/ue4ss/stand_in_fixture.h"
#include "platform/win32/fault_guard.h"
#include "testing/host/host_builder.h"

namespace RC::Unreal {
namespace {

using Brask::Testing::Call;
using Brask::Testing::CallRecorder;
using Brask::Testing::CannedGame;
using Brask::Testing::ClassBuilder;
using Brask::Testing::FunctionSpec;

// Adds nothing to StandInTest; the derived name is what gtest reports as the suite.
class Engine : public StandInTest {};

// Walks one array slot through its whole life: in use, unreachable, empty, then taken by a second
// object. A weak pointer is an index plus a serial number, so a reused index must never come back
// with the same serial.
TEST_F(Engine, SerialNumbersAreAllocatedOnDemandAndSlotsReused) {
  UObject* a = StandIn::NewObject(UObject::StaticClass(), StandIn::GetPackage(u"/Game/T"), u"A");
  int32 index = a->GetInternalIndex();
  FUObjectItem* item = FUObjectArray::IndexToObject(index);
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->GetUObject(), a);
  // Has to be read before the weak pointer is made. A serial of 0 means none was handed out yet,
  // and constructing FWeakObjectPtr is what asks for one.
  EXPECT_EQ(item->GetSerialNumber(), 0);
  FWeakObjectPtr weak(a);
  int32 serial = item->GetSerialNumber();
  EXPECT_GT(serial, 0);
  EXPECT_EQ(FUObjectArray::AllocateSerialNumber(index), serial);  // stable once given
  EXPECT_EQ(weak.Get(), a);

  // The collection is taken in separate steps so that the state between them can be checked: after
  // MarkUnreachable the item is already invalid and weak pointers read null, but the slot is
  // emptied only by FreeUnreachable.
  StandIn::MarkAsGarbage(a);
  StandIn::MarkUnreachable();
  EXPECT_TRUE(item->IsUnreachable());
  EXPECT_FALSE(item->IsValid());
  EXPECT_EQ(weak.Get(), nullptr);
  StandIn::FreeUnreachable();
  EXPECT_EQ(item->GetUObject(), nullptr);

  UObject* b = StandIn::NewObject(UObject::StaticClass(), StandIn::GetPackage(u"/Game/T"), u"B");
  EXPECT_EQ(b->GetInternalIndex(), index);  // slot reused
  // Reusing the slot puts its serial back to 0, and the next allocation must differ from the one
  // object A had. Otherwise the old weak pointer would resolve to B, since both have the same
  // index.
  EXPECT_EQ(item->GetSerialNumber(), 0);
  EXPECT_NE(FUObjectArray::AllocateSerialNumber(index), serial);
  EXPECT_EQ(weak.Get(), nullptr);  // old serial no longer matches
  // Valid indices run from 0 to GetObjectArrayNum() - 1; one step outside at either end gives null
  // instead of reading past the array.
  EXPECT_EQ(FUObjectArray::IndexToObject(-1), nullptr);
  EXPECT_EQ(FUObjectArray::IndexToObject(FUObjectArray::GetObjectArrayNum()), nullptr);
}

// Covers two ways of outliving a full collection: being in the root set, and being the outer of
// something that is.
TEST_F(Engine, RootSetSurvivesCollection) {
  UPackage* pkg = StandIn::GetPackage(u"/Game/T");
  UObject* rooted = StandIn::NewObject(UObject::StaticClass(), pkg, u"Rooted");
  UObject* loose = StandIn::NewObject(UObject::StaticClass(), pkg, u"Loose");
  UObject* inner = StandIn::NewObject(UObject::StaticClass(), loose, u"Inner");
  rooted->GetObjectItem()->SetRootSet();
  // Only the inner object is rooted, not its outer. The loose object therefore has no protection
  // of its own, and its survival below comes from the outer chain alone.
  inner->GetObjectItem()->SetRootSet();
  FWeakObjectPtr w_rooted(rooted), w_loose(loose);
  StandIn::MarkAsGarbage(rooted);
  StandIn::CollectGarbage(/*everything_unrooted=*/true);
  EXPECT_EQ(w_rooted.Get(), nullptr);  // garbage flag makes it invalid to weak pointers...
  EXPECT_EQ(FUObjectArray::IndexToObject(rooted->GetInternalIndex())->GetUObject(), rooted);  // ...but it stays
  EXPECT_EQ(w_loose.Get(), loose);  // kept alive as the outer of a rooted object
  // Classes are rooted from the start, so a collection of everything unrooted leaves the
  // reflection data in place.
  EXPECT_TRUE(UObject::StaticClass()->GetObjectItem()->IsRootSet());
}

// A full name is the class name, a space and the path. In the path a dot follows the package, a
// colon follows the top-level object, and deeper levels are joined by dots again: package
// /Game/Maps/TestMap, object TestMap, then PersistentLevel.Character_0.
TEST_F(Engine, FullAndPathNamesUseEngineFormat) {
  CannedGame game;
  auto player = game.spawn_player();
  UObject* montage = game.make_montage(u"/Game/Anim/AM_Roll.AM_Roll");
  UFunction* fn = AActor::StaticClass()->FindFunction(FName(u"K2_GetActorLocation"));
  const std::pair<UObject*, const char16_t*> cases[] = {
      {AActor::StaticClass(), u"Class /Script/Engine.Actor"},
      {UObject::StaticClass(), u"Class /Script/CoreUObject.Object"},
      {fn, u"Function /Script/Engine.Actor:K2_GetActorLocation"},
      {montage, u"AnimMontage /Game/Anim/AM_Roll.AM_Roll"},
      {game.world, u"World /Game/Maps/TestMap.TestMap"},
      {player.pawn, u"Character /Game/Maps/TestMap.TestMap:PersistentLevel.Character_0"},
      {player.mesh, u"SkeletalMeshComponent /Game/Maps/TestMap.TestMap:PersistentLevel.Character_0.CharacterMesh0"},
      {AActor::StaticClass()->GetClassDefaultObject(), u"Actor /Script/Engine.Default__Actor"},
  };
  for (auto [object, name] : cases) EXPECT_EQ(object->GetFullName(), name);
  EXPECT_EQ(player.pawn->GetName(), u"Character_0");
  // GetWorld is answered through the outers: the mesh sits in the pawn, the pawn in the level and
  // the level in the world. The montage lives in its own package, so it has no world to find.
  EXPECT_EQ(player.mesh->GetWorld(), game.world);
  EXPECT_EQ(player.pawn->GetWorld(), game.world);
  EXPECT_EQ(montage->GetWorld(), nullptr);
  EXPECT_TRUE(AActor::StaticClass()->GetClassDefaultObject()->HasAnyFlags(RF_ClassDefaultObject));
}

// A stop outer cuts the path off just below itself, and the colon disappears with the part cut
// away. Passing the object itself leaves no path at all, which is written as None, though the full
// name still carries the class.
TEST_F(Engine, NamesBelowAStopOuterStartAfterIt) {
  CannedGame game;
  auto player = game.spawn_player();
  UObject* level = player.pawn->GetOuter();
  EXPECT_EQ(player.mesh->GetPathName(level), u"Character_0.CharacterMesh0");
  EXPECT_EQ(player.mesh->GetFullName(player.pawn), u"SkeletalMeshComponent CharacterMesh0");
  EXPECT_EQ(player.pawn->GetPathName(player.pawn), u"None");
  EXPECT_EQ(player.pawn->GetFullName(player.pawn), u"Character None");
}

// Guards against a fixed depth or buffer limit in path building. The package name has 10
// characters and each of the 40 levels adds a separator and 6 more, so the expected path is 290
// characters long.
TEST_F(Engine, AnObjectNestedFortyDeepHasItsWholePath) {
  UObject* o = StandIn::GetPackage(u"/Game/Deep");
  StringType want = u"/Game/Deep";
  for (int i = 0; i < 40; ++i) {
    // The letters start again after 26 levels, so Link_A appears at i = 0 and i = 26. The two do
    // not clash because they have different outers.
    const StringType name = u"Link_" + StringType(1, static_cast<char16_t>(u'A' + i % 26));
    // Only the second level (i == 1) gets a colon, since it is the first one whose outer is not a
    // package: /Game/Deep.Link_A:Link_B.Link_C and so on.
    const bool sub = i == 0;  // the package's child, then children of objects
    o = StandIn::NewObject(UObject::StaticClass(), o, name.c_str());
    want += (sub ? u"." : (i == 1 ? u":" : u".")) + name;
  }
  EXPECT_EQ(o->GetPathName(), want);
  EXPECT_EQ(o->GetFullName(), u"Object " + want);
}

// A class may not get larger once a subclass or an instance relies on its size, because the
// subclass's fields and the instance's memory were laid out from the old value. Filling a gap
// inside the current size stays allowed.
TEST_F(Engine, ClassesThatAreInUseDoNotGrow) {
  UClass* base = StandIn::DeclareClass(u"/Script/Kvo", u"Base", UObject::StaticClass(), 64);
  StandIn::DeclareClass(u"/Script/Kvo", u"Derived", base);
  UClass* leaf = StandIn::DeclareClass(u"/Script/Kvo", u"Leaf", UObject::StaticClass(), 64);
  StandIn::NewObject(leaf, StandIn::GetPackage(u"/Game/T"));
  UClass* fresh = StandIn::DeclareClass(u"/Script/Kvo", u"Fresh", UObject::StaticClass(), 64);
  // A lambda and not one shared property, because AddProperty takes ownership and each case needs
  // its own.
  auto int_prop = [] { return StandIn::MakeProperty(FIntProperty::StaticClass(), u"N"); };
  struct Case {
    const char* what;
    UClass* cls;
    int32 offset;
    bool throws;
  };
  // Offset -1 asks for the property to be appended. For Leaf, whose size is 64, a 4-byte int at 64
  // would end at 68 and is refused, while one at 56 ends at 60 and fits. Fresh has neither
  // subclass nor instance, so appending is accepted.
  for (const Case& c : {Case{"subclass declared", base, -1, true}, Case{"instance made", leaf, 64, true},
                        Case{"inside the size", leaf, 56, false}, Case{"unused", fresh, -1, false}}) {
    if (c.throws)
      EXPECT_THROW(StandIn::AddProperty(c.cls, int_prop(), c.offset), std::logic_error) << c.what;
    else
      EXPECT_NO_THROW(StandIn::AddProperty(c.cls, int_prop(), c.offset)) << c.what;
  }
  // The refused call must also leave the size untouched. Fresh did grow, from 64 to 68, by the one
  // int that was accepted.
  EXPECT_EQ(base->GetPropertiesSize(), 64);
  leaf->GetClassDefaultObject();
  EXPECT_EQ(fresh->GetPropertiesSize(), 68);
  // The default object is an instance too: once it exists, the same append that worked on Fresh a
  // moment ago throws.
  fresh->GetClassDefaultObject();
  EXPECT_THROW(StandIn::AddProperty(fresh, StandIn::MakeProperty(FIntProperty::StaticClass(), u"M")), std::logic_error);
}

// Mixes fixed offsets with an appended property. The flags occupy the byte at 0x44, so the next
// free byte is 0x45; rounding up to 8 puts Weight at 0x48, and its 8 bytes end at 0x50.
TEST_F(Engine, BuilderLaysOutPropertiesAndBitFieldsShareAByte) {
  UClass* cls = ClassBuilder(u"/Script/Kvo", u"FlagsComponent", UActorComponent::StaticClass())
                    .prop<FIntProperty>(u"Count", 0x40)
                    .bool_bit(u"bA", 0x44, 0x01)
                    .bool_bit(u"bB", 0x44, 0x04)
                    .prop<FDoubleProperty>(u"Weight");  // appended, aligned to 8
  auto* b = CastField<FBoolProperty>(UObject::StaticClass()->GetClassDefaultObject()->GetPropertyByName(u"bB"));
  EXPECT_EQ(b, nullptr);  // not on Object
  UObject* o = StandIn::NewObject(cls, StandIn::GetPackage(u"/Game/T"));
  auto* ba = CastField<FBoolProperty>(o->GetPropertyByNameInChain(u"bA"));
  auto* bb = CastField<FBoolProperty>(o->GetPropertyByNameInChain(u"bB"));
  ASSERT_TRUE(ba && bb);
  EXPECT_EQ(ba->GetOffset_Internal(), 0x44);
  EXPECT_EQ(bb->GetFieldMask(), 0x04);
  EXPECT_EQ(bb->GetByteMask(), 0x04);
  // The byte offset is counted from the property's own offset, which is already 0x44, so it is 0
  // here and the mask alone picks the bit.
  EXPECT_EQ(bb->GetByteOffset(), 0);
  EXPECT_FALSE(bb->IsNativeBool());
  // The byte goes 0x04, 0x05, 0x04. Setting bA first and clearing it last shows that both writes
  // keep the neighbouring bit; a write of the whole byte would lose bB.
  bb->SetPropertyValueInContainer(o, true);
  ba->SetPropertyValueInContainer(o, true);
  ba->SetPropertyValueInContainer(o, false);
  EXPECT_EQ(o->Bytes()[0x44], 0x04);  // only its own bit changed
  EXPECT_TRUE(bb->GetPropertyValueInContainer(o));
  EXPECT_EQ(o->GetPropertyByNameInChain(u"Weight")->GetOffset_Internal(), 0x48);
  EXPECT_GE(cls->GetPropertiesSize(), 0x50);

  auto* count = CastField<FIntProperty>(o->GetPropertyByNameInChain(u"Count"));
  count->SetPropertyValueInContainer(o, 7);
  EXPECT_EQ(*o->GetValuePtrByPropertyNameInChain<int32>(u"Count"), 7);
  // IsA follows the field class's parents, so an int property also counts as numeric but not as a
  // bool.
  EXPECT_TRUE(count->IsA(FNumericProperty::StaticClass()));
  EXPECT_FALSE(count->IsA<FBoolProperty>());
}

// Layout code places later properties from these sizes and alignments, so a wrong entry would
// shift everything after it. An enum takes the size of the property beneath it, and sets and maps
// are 80 bytes whatever they hold, because the elements are allocated elsewhere.
TEST_F(Engine, PropertyKindsHaveEngineSizes) {
  struct SizeCase {
    std::unique_ptr<FProperty> p;
    int32 size;
    int32 align;
  };
  SizeCase cases[] = {
      {StandIn::MakeProperty(FByteProperty::StaticClass(), u"a"), 1, 1},
      {StandIn::MakeProperty(FIntProperty::StaticClass(), u"b"), 4, 4},
      {StandIn::MakeProperty(FDoubleProperty::StaticClass(), u"c"), 8, 8},
      {StandIn::MakeProperty(FNameProperty::StaticClass(), u"d"), 8, 4},
      {StandIn::MakeProperty(FStrProperty::StaticClass(), u"e"), 16, 8},
      {StandIn::MakeObjectProperty(FWeakObjectProperty::StaticClass(), u"f", nullptr), 8, 4},
      {StandIn::MakeObjectProperty(FSoftObjectProperty::StaticClass(), u"g", nullptr), 40, 8},
      {StandIn::MakeEnumProperty(u"h", FByteProperty::StaticClass()), 1, 1},
      {StandIn::MakeSetProperty(u"i", StandIn::MakeProperty(FIntProperty::StaticClass(), u"i")), 80, 8},
      {StandIn::MakeMapProperty(u"j", StandIn::MakeProperty(FStrProperty::StaticClass(), u"k"),
                                StandIn::MakeProperty(FStrProperty::StaticClass(), u"v")),
       80, 8},
  };
  for (const auto& c : cases) {
    // The loop variable is a reference into the array, so subtracting the array's start gives the
    // index of the failing case.
    EXPECT_EQ(c.p->GetElementSize(), c.size) << static_cast<int>(&c - cases);
    EXPECT_EQ(c.p->GetMinAlignment(), c.align) << static_cast<int>(&c - cases);
  }
  // An enum needs an integer property beneath it; a string is refused when the property is made,
  // not on first use.
  EXPECT_THROW(StandIn::MakeEnumProperty(u"x", FStrProperty::StaticClass()), std::invalid_argument);
}

// Typed access compares the declared element size with the size of the C++ type before it touches
// memory. Here 2 is declared and int32 needs 4, so the read is refused.
TEST_F(Engine, TypedAccessThrowsOnSizeMismatch) {
  auto p = StandIn::MakeProperty(FIntProperty::StaticClass(), u"Odd");
  p->ElementSize = 2;  // a host that declares a narrower int
  auto* ip = static_cast<FIntProperty*>(p.get());
  uint8 buf[8] = {};
  // Written out as try and catch because the message text is checked as well as the type, which
  // EXPECT_THROW does not do.
  try {
    ip->GetPropertyValue(buf);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Type equality assertion failed: GetElementSize() != TTypeFundamentals::CPPSize");
  }
}

// Checks the parameter block a caller has to build by hand: the class pointer takes bytes 0 to 7
// and the int32 result bytes 8 to 11. The size is 12, with no padding up to a multiple of 8.
TEST_F(Engine, FunctionParametersAndParmsSize) {
  UClass* cls = ClassBuilder(u"/Script/Kvo", u"Inventory")
                    .function(u"CountItemsOfClass", FunctionSpec().class_param(u"ItemClass", UObject::StaticClass()).ret<FIntProperty>(),
                              [](Call& c) { c.ret<int32>(c.get<UClass*>(u"ItemClass") != nullptr ? 3 : 0); });
  UObject* inv = StandIn::NewObject(cls, StandIn::GetPackage(u"/Game/T"));
  UFunction* f = inv->GetFunctionByNameInChain(u"CountItemsOfClass");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->GetParmsSize(), 12);
  FProperty* ret = f->GetPropertyByNameInChain(u"ReturnValue");
  ASSERT_NE(ret, nullptr);
  EXPECT_EQ(ret->GetOffset_Internal(), 8);
  EXPECT_TRUE(ret->HasAnyPropertyFlags(CPF_ReturnParm));
  EXPECT_TRUE(f->GetPropertyByName(u"ItemClass")->IsA<FClassProperty>());
  EXPECT_EQ(inv->GetFunctionByNameInChain(u"NoSuchFunction"), nullptr);
  // A function looks up its own parameters by name, the return value included, and gives null for
  // an unknown one.
  EXPECT_EQ(f->GetPropertyByNameInChain(u"NoSuchParam"), nullptr);

  std::vector<uint8> block(f->GetParmsSize(), 0);
  UClass* arg = AActor::StaticClass();
  // The pointer is copied in at offset 0 and the result copied out at offset 8, matching the
  // offsets checked above. The native returns 3 only for a non-null class, so a 3 proves that the
  // argument arrived.
  std::memcpy(block.data(), &arg, 8);
  inv->ProcessEvent(f, block.data());
  int32 result;
  std::memcpy(&result, block.data() + 8, 4);
  EXPECT_EQ(result, 3);
}

// Fixes the nesting of one call: the global callbacks are outermost, the hooks on the function
// come inside them, and the native body runs in the middle.
TEST_F(Engine, ProcessEventRunsCallbacksHooksAndNativeInOrder) {
  std::vector<std::string> order;
  UClass* cls = ClassBuilder(u"/Script/Kvo", u"Door").function(
      u"GetCurrentStep", FunctionSpec().ret<FIntProperty>(), [&](Call& c) {
        order.push_back("native");
        c.ret<int32>(2);
      });
  UObject* door = StandIn::NewObject(cls, StandIn::GetPackage(u"/Game/T"));
  UFunction* f = door->GetFunctionByNameInChain(u"GetCurrentStep");
  int custom = 0;
  // Global callbacks run for every function that passes through ProcessEvent, so they compare
  // against f to keep other calls out of the recorded order.
  Hook::RegisterProcessEventPreCallback([&](UObject*, UFunction* fn, void*) {
    if (fn == f) order.push_back("pe-pre");
  });
  Hook::RegisterProcessEventPostCallback([&](UObject*, UFunction* fn, void*) {
    if (fn == f) order.push_back("pe-post");
  });
  // The second argument is an opaque pointer that is handed back to the hook unchanged; the
  // address of a local serves to recognise it.
  f->RegisterPreHook([&](UnrealScriptFunctionCallableContext& ctx, void* data) {
    EXPECT_EQ(ctx.Context, door);
    EXPECT_EQ(data, &custom);
    order.push_back("pre");
  }, &custom);
  // Registers by path instead of by function pointer. The empty first callback means that only the
  // post side is installed.
  UObjectGlobals::RegisterHook(u"/Script/Kvo.Door:GetCurrentStep", {},
                               [&](UnrealScriptFunctionCallableContext& ctx, void*) {
                                 int32 v;
                                 std::memcpy(&v, ctx.RESULT_DECL, 4);
                                 EXPECT_EQ(v, 2);
                                 v = 5;  // a post-hook may correct the result
                                 std::memcpy(ctx.RESULT_DECL, &v, 4);
                                 order.push_back("post");
                               },
                               nullptr);
  // The function has no parameters, so the block is just the 4-byte result at offset 0. The native
  // writes 2, the post-hook sees it and writes 5, and the caller reads 5.
  int32 block = 0;
  door->ProcessEvent(f, &block);
  EXPECT_EQ(order, (std::vector<std::string>{"pe-pre", "pre", "native", "post", "pe-post"}));
  EXPECT_EQ(block, 5);
}

// Preventing the original call skips the hooks on the function as well as the native body, so
// neither counter moves in the first call.
TEST_F(Engine, PreCallbackCanPreventTheOriginalCall) {
  int natives = 0;
  UClass* cls = ClassBuilder(u"/Script/Kvo", u"Thing").function(u"Go", [&](Call&) { ++natives; });
  UObject* o = StandIn::NewObject(cls, StandIn::GetPackage(u"/Game/T"));
  UFunction* f = o->GetFunctionByNameInChain(u"Go");
  int pre_hooks = 0;
  f->RegisterPreHook([&](UnrealScriptFunctionCallableContext&, void*) { ++pre_hooks; });
  bool block = true;
  // This form of callback also receives the iteration data, which is what lets it prevent the
  // call. It reads the flag by reference, so the same registration blocks the first call and lets
  // the second through.
  Hook::RegisterProcessEventPreCallback([&](TCallbackIterationData<void>& data, UObject*, UFunction* fn, void*) {
    if (fn == f && block) data.PreventOriginalFunctionCall();
  });
  o->ProcessEvent(f, nullptr);
  EXPECT_EQ(natives, 0);
  EXPECT_EQ(pre_hooks, 0);
  block = false;
  o->ProcessEvent(f, nullptr);
  EXPECT_EQ(natives, 1);
  EXPECT_EQ(pre_hooks, 1);
}

// Covers three ways for a native to fail: an injected C++ exception, an injected fault and a
// genuine bad memory write. The first two functions have empty bodies because the recorder
// supplies the failure.
TEST_F(Engine, FailuresInNativesAreReportedLikeTheEngine) {
  UClass* cls = ClassBuilder(u"/Script/Kvo", u"Fragile")
                    .function(u"Throws", [](Call&) {})
                    .function(u"Faults", [](Call&) {})
                    .function(u"Segfaults", [](Call&) {
                      // The volatile qualifiers keep the compiler from working out the address or
                      // dropping the write, so the access really happens at run time.
                      volatile std::uintptr_t bad = 0x18;
                      *reinterpret_cast<volatile int*>(bad) = 1;  // a real access violation in host code
                    });
  CallRecorder rec;
  rec.watch_all(cls);
  rec.inject(u"Throws", CallRecorder::Failure::Throw);
  rec.inject(u"Faults", CallRecorder::Failure::Fault);
  UObject* o = StandIn::NewObject(cls, StandIn::GetPackage(u"/Game/T"));

  EXPECT_THROW(o->ProcessEvent(o->GetFunctionByNameInChain(u"Throws"), nullptr), std::runtime_error);
  for (const char16_t* name : {u"Faults", u"Segfaults"}) {
    UFunction* f = o->GetFunctionByNameInChain(name);
    // A fault is not a C++ exception, so EXPECT_THROW could not catch it. The guard turns it into
    // a value, and the injected fault and the real one must carry the same code.
    auto fault = Brask::Platform::run_fault_guarded([&] { o->ProcessEvent(f, nullptr); });
    ASSERT_TRUE(fault.has_value());
    EXPECT_EQ(fault->code, Brask::Platform::kExceptionAccessViolation);
  }
  // A call is counted even when it does not return normally.
  EXPECT_EQ(rec.count(u"Throws"), 1);
  EXPECT_EQ(rec.count(u"Segfaults"), 1);
  EXPECT_THROW(o->ProcessEvent(nullptr, nullptr), std::invalid_argument);
}

// Follows actors from spawn to collection. A plain spawn begins play within the call, a deferred
// one waits for FinishSpawning, and destroying an actor ends play exactly once.
TEST_F(Engine, SpawnBeginPlayAndDestroyEndPlay) {
  CannedGame game;
  std::vector<AActor*> begun;
  std::vector<std::pair<AActor*, EEndPlayReason>> ended;
  Hook::RegisterBeginPlayPostCallback([&](AActor* a) { begun.push_back(a); });
  Hook::RegisterEndPlayPreCallback([&](AActor* a, EEndPlayReason r) { ended.emplace_back(a, r); });
  HookEndPlay();

  FVector at(1, 2, 3);
  AActor* a = game.world->SpawnActor(game.character_class, &at);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(begun, std::vector<AActor*>{a});
  EXPECT_EQ(a->K2_GetActorLocation().GetZ(), 3.0);
  EXPECT_EQ(game.world->SpawnActor(UObject::StaticClass()), nullptr);  // not an actor class

  FTransform t;
  AActor* d = game.world->SpawnActorDeferred(game.character_class, t);
  // Still one entry, the first actor's: the deferred actor exists already but has not begun play.
  EXPECT_EQ(begun.size(), 1u);
  UWorld::FinishSpawning(d, t);
  EXPECT_EQ(begun.size(), 2u);

  FWeakObjectPtr weak(a);
  a->K2_DestroyActor();
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].first, a);
  EXPECT_EQ(ended[0].second, EEndPlayReason::Destroyed);
  // Destroying only flags the actor; its memory stays until the collection below. That is why the
  // pointer can still be used here and for the second destroy, and why the weak pointer takes over
  // afterwards.
  EXPECT_TRUE(a->HasAnyFlags(RF_MirroredGarbage));
  a->K2_DestroyActor();  // a second destroy does nothing
  EXPECT_EQ(ended.size(), 1u);
  StandIn::CollectGarbage();
  EXPECT_EQ(weak.Get(), nullptr);
  std::vector<UObject*> pawns;
  // The class name also matches subclasses, so the characters count as pawns. Only the deferred
  // one is left, the other having been collected.
  UObjectGlobals::FindAllOf(u"Pawn", pawns);
  EXPECT_EQ(pawns, std::vector<UObject*>{d});
}

// Makes the same deferred spawn through reflected functions and raw parameter blocks, as a script
// caller would.
TEST_F(Engine, DeferredSpawnByReflectionBeginsPlayOnFinish) {
  CannedGame game;
  int begun = 0;
  Hook::RegisterBeginPlayPostCallback([&](AActor*) { ++begun; });
  // These functions need no particular instance, so the class default object serves as the target
  // of ProcessEvent.
  UObject* statics = UObjectGlobals::FindObject<UClass>(nullptr, nullptr, u"/Script/Engine.GameplayStatics")
                         ->GetClassDefaultObject();
  UFunction* begin = statics->GetFunctionByNameInChain(u"BeginDeferredActorSpawnFromClass");
  UFunction* finish = statics->GetFunctionByNameInChain(u"FinishSpawningActor");
  ASSERT_TRUE(begin && finish);
  std::vector<uint8> block(begin->GetParmsSize(), 0);
  UObject* context = game.world;
  UClass* cls = game.character_class;
  FTransform t;
  t.Translation[0] = 7;
  // The first two parameters are pointers and sit at 0 and 8. The transform and the return value
  // come after them, where alignment decides the place, so their offsets are read from the
  // properties.
  std::memcpy(block.data(), &context, 8);
  std::memcpy(block.data() + 8, &cls, 8);
  std::memcpy(block.data() + begin->GetPropertyByName(u"SpawnTransform")->GetOffset_Internal(), &t, sizeof t);
  statics->ProcessEvent(begin, block.data());
  AActor* a;
  std::memcpy(&a, block.data() + begin->GetPropertyByName(u"ReturnValue")->GetOffset_Internal(), 8);
  ASSERT_NE(a, nullptr);
  // The location from the transform is in place before play begins, so code that runs between the
  // two steps can rely on it.
  EXPECT_EQ(begun, 0);
  EXPECT_EQ(a->K2_GetActorLocation().GetX(), 7.0);
  // Only the actor pointer is filled in; the rest of the block stays zero.
  std::vector<uint8> fin(finish->GetParmsSize(), 0);
  std::memcpy(fin.data(), &a, 8);
  statics->ProcessEvent(finish, fin.data());
  EXPECT_EQ(begun, 1);
}

// Shows what each kind of reference keeps when its target is collected, then checks reading and
// writing numbers through the shared numeric interface.
TEST_F(Engine, WeakSoftAndNumericPropertyValues) {
  CannedGame game;
  UObject* montage = game.make_montage(u"/Game/Anim/AM_Hit.AM_Hit");
  UClass* cls = ClassBuilder(u"/Script/Kvo", u"Refs")
                    .weak_object(u"Weak", UObject::StaticClass())
                    .soft_object(u"Soft", UObject::StaticClass())
                    .prop<FByteProperty>(u"Mode")
                    .prop<FFloatProperty>(u"Scale")
                    .prop<FInt64Property>(u"Big");
  UObject* o = StandIn::NewObject(cls, StandIn::GetPackage(u"/Game/T"));
  o->GetObjectItem()->SetRootSet();  // nothing else references it
  auto* weak = CastField<FObjectPropertyBase>(o->GetPropertyByNameInChain(u"Weak"));
  auto* soft = CastField<FSoftObjectProperty>(o->GetPropertyByNameInChain(u"Soft"));
  ASSERT_TRUE(weak && soft);
  EXPECT_EQ(weak->GetSize(), 8);
  // A soft reference is a path followed by an 8-byte weak pointer that caches the object.
  EXPECT_EQ(soft->GetSize(), FSoftObjectPath::StaticSize + 8);
  weak->SetObjectPropertyValue(weak->ContainerPtrToValuePtr(o), montage);
  soft->SetObjectPropertyValue(soft->ContainerPtrToValuePtr(o), montage);
  auto* w = o->GetValuePtrByPropertyNameInChain<FWeakObjectPtr>(u"Weak");
  EXPECT_EQ(w->ObjectIndex, montage->GetInternalIndex());
  // Storing the montage gives it a serial number if it had none, so the stored serial has to be
  // compared after the write.
  EXPECT_EQ(w->ObjectSerialNumber, montage->GetObjectItem()->GetSerialNumber());
  auto* sp = o->GetValuePtrByPropertyNameInChain<FSoftObjectPtr>(u"Soft");
  EXPECT_EQ(sp->ObjectID.ToString(), u"/Game/Anim/AM_Hit.AM_Hit");
  StandIn::MarkAsGarbage(montage);
  StandIn::CollectGarbage();
  // Both kinds read null once the target is gone, but only the soft one keeps enough to find the
  // asset again.
  EXPECT_EQ(weak->GetObjectPropertyValue(weak->ContainerPtrToValuePtr(o)), nullptr);
  EXPECT_EQ(soft->GetObjectPropertyValue(soft->ContainerPtrToValuePtr(o)), nullptr);
  EXPECT_EQ(sp->ObjectID.ToString(), u"/Game/Anim/AM_Hit.AM_Hit");  // the path survives

  struct NumCase {
    const char16_t* name;
    double in;
    double out;
  };
  // The byte keeps only the low 8 bits, so 258 becomes 258 - 256 = 2. The value 2.5 is exact in a
  // float, and -3e12 lies outside the 32-bit range, which shows that the full 64 bits are used.
  // Exact comparison therefore works for all three.
  const NumCase cases[] = {{u"Mode", 258, 2}, {u"Scale", 2.5, 2.5}, {u"Big", -3e12, -3e12}};
  for (const auto& c : cases) {
    auto* n = CastField<FNumericProperty>(o->GetPropertyByNameInChain(c.name));
    ASSERT_NE(n, nullptr);
    void* v = n->ContainerPtrToValuePtr(o);
    // The setter depends on the kind of number, but reading back as floating point works for
    // integers too, so one check covers every case.
    if (n->IsFloatingPoint())
      n->SetFloatingPointPropertyValue(v, c.in);
    else
      n->SetIntPropertyValue(v, static_cast<int64>(c.in));
    EXPECT_EQ(n->GetFloatingPointPropertyValue(v), c.out);
  }
}

// The C++ wrappers on actors must reach the natives through ProcessEvent, since otherwise hooks
// and the recorder would miss them. The recorded count and the injected failure at the end show
// that they do.
TEST_F(Engine, ActorNativesGoThroughProcessEvent) {
  CannedGame game;
  auto p = game.spawn_player();
  CallRecorder rec;
  rec.watch_all(AActor::StaticClass());
  FHitResult hit;
  EXPECT_TRUE(p.pawn->K2_SetActorLocation(FVector(4, 5, 6), false, hit, true));
  EXPECT_EQ(p.pawn->K2_GetActorLocation().GetX(), 4.0);
  EXPECT_TRUE(p.pawn->K2_SetActorRotation(FRotator(0, 90, 0), false));
  FVector fwd = p.pawn->GetActorForwardVector();
  // A yaw of 90 degrees turns the forward vector from X to Y: the sine of 90 is 1. The tolerance
  // allows for rounding in the conversion to radians.
  EXPECT_NEAR(fwd.GetY(), 1.0, 1e-9);
  p.pawn->SetActorHiddenInGame(true);
  auto* hidden = CastField<FBoolProperty>(p.pawn->GetPropertyByNameInChain(u"bHidden"));
  ASSERT_NE(hidden, nullptr);
  EXPECT_TRUE(hidden->GetPropertyValueInContainer(p.pawn));
  TArray<UActorComponent*> comps = p.pawn->K2_GetComponentsByClass(game.skeletal_mesh_component_class);
  ASSERT_EQ(comps.Num(), 1);
  EXPECT_EQ(comps[0], p.mesh);
  EXPECT_EQ(p.mesh->GetOwner(), p.pawn);
  EXPECT_EQ(rec.count(u"K2_SetActorLocation"), 1);
  // Injected after the successful read of the location above, which would otherwise have thrown as
  // well.
  rec.inject(u"K2_GetActorLocation", CallRecorder::Failure::Throw);
  EXPECT_THROW(p.pawn->K2_GetActorLocation(), std::runtime_error);
}

// Separates two things a frame does: calling ReceiveTick on actors, which needs no hook, and
// running registered callbacks, which starts only after the matching Hook call.
TEST_F(Engine, TickDrivesHookedCallbacksFrameByFrame) {
  CannedGame game;
  std::vector<std::string> order;
  int receive_ticks = 0;
  UClass* ticker = ClassBuilder(u"/Script/Kvo", u"Ticker", AActor::StaticClass())
                       .function(u"ReceiveTick", FunctionSpec().param<FFloatProperty>(u"DeltaSeconds"), [&](Call& c) {
                         EXPECT_FLOAT_EQ(c.get<float>(u"DeltaSeconds"), 0.5f);
                         ++receive_ticks;
                       });
  AActor* a = game.world->SpawnActor(ticker);
  AActor* idle = game.world->SpawnActor(ticker);
  // With ticking disabled the actor gets neither ReceiveTick nor the actor callback. Both actors
  // share a class and a counter, so a wrongly ticking one would raise the count above 2.
  idle->SetActorTickEnabled(false);
  Hook::RegisterEngineTickPreCallback([&](UEngine* e, float) {
    EXPECT_EQ(e, StandIn::GetEngine());
    order.push_back("pre");
  });
  Hook::RegisterEngineTickPostCallback([&](UEngine*, float) { order.push_back("post"); });
  Hook::RegisterAActorTickPostCallback([&](AActor* t, float) {
    if (t == a) order.push_back("actor");
    EXPECT_NE(t, idle);
  });
  StandIn::Tick(0.5f);
  EXPECT_TRUE(order.empty());  // nothing fires until the hooks are installed
  HookEngineTick();
  HookAActorTick();
  StandIn::Tick(0.5f);
  EXPECT_EQ(order, (std::vector<std::string>{"pre", "actor", "post"}));
  // The first frame counts too: ReceiveTick ran there although no callback did.
  EXPECT_EQ(receive_ticks, 2);  // one per frame for the ticking actor
  EXPECT_EQ(StandIn::FrameNumber(), 2u);
}

// The vector type has float components in the 4.27 case and double in the 5.1 case, and its layout
// is chosen during Reset. Three components of 4 bytes give 12, three of 8 give 24.
TEST_F(Engine, VectorStructFollowsTheVersionAtReset) {
  struct Case {
    int major, minor;
    FFieldClass* kind;
    int32 y_offset;
    int32 size;
  };
  const Case cases[] = {{4, 27, FFloatProperty::StaticClass(), 4, 12}, {5, 1, FDoubleProperty::StaticClass(), 8, 24}};
  for (const auto& c : cases) {
    // The version has to be set before Reset; changing it afterwards would leave the structs in
    // the old layout.
    Version::Major = c.major;
    Version::Minor = c.minor;
    StandIn::Reset();
    UScriptStruct* vec = Brask::Testing::engine_struct(u"Vector");
    ASSERT_NE(vec, nullptr);
    EXPECT_EQ(vec->GetSize(), c.size);
    // The alignment is that of one component: 12 / 3 = 4 and 24 / 3 = 8.
    EXPECT_EQ(vec->GetMinAlignment(), c.size / 3);
    FProperty* y = vec->FindOwnProperty(FName(u"Y"));
    ASSERT_NE(y, nullptr);
    EXPECT_EQ(y->GetClass(), c.kind);
    EXPECT_EQ(y->GetOffset_Internal(), c.y_offset);
    // Built anew in each round, after Reset, because the world and classes of the previous round
    // belong to the state that was just discarded.
    CannedGame game;
    FVector at(1, 2, 3);
    AActor* a = game.world->SpawnActor(game.character_class, &at);
    FVector got = a->K2_GetActorLocation();
    // Compares only the bytes in use for this version, so a location that passed through the spawn
    // and back must match bit for bit in either layout.
    EXPECT_EQ(std::memcmp(got.Bytes(), at.Bytes(), static_cast<std::size_t>(c.size)), 0);
    EXPECT_EQ(got.GetY(), 2.0);
  }
  // The version is global and outlives the test, so it is left at 5.4 for those that follow.
  Version::Major = 5;
  Version::Minor = 4;
}

// A single entry is expected: declaring the class after the hook is installed is not reported as a
// construction, only the object made from it.
TEST_F(Engine, ConstructionCallbackSeesNewObjects) {
  std::vector<std::u16string> seen;
  Hook::RegisterStaticConstructObjectPostCallback(
      [&](TCallbackIterationData<UObject*>&, const FStaticConstructObjectParameters& p, UObject* o) {
        seen.push_back(p.Class->GetName() + u":" + o->GetName());
      },
      {false, true, u"KvoMultiplayerNative", u"CaptureGameStateSubsystems"});
  HookStaticConstructObject();
  UClass* sub = ClassBuilder(u"/Script/Kvo", u"GameTimeSubsystem");
  StandIn::NewObject(sub, StandIn::GetPackage(u"/Game/T"), u"GTS");
  EXPECT_EQ(seen, std::vector<std::u16string>{u"GameTimeSubsystem:GTS"});
}

// Default objects and archetypes pass through the same callback as ordinary objects, and their
// flags are already set when it runs, so a callback can filter them out. It can also swap the
// object that the caller receives.
TEST_F(Engine, ConstructionCallbackSeesDefaultObjectsArchetypesAndReplacements) {
  struct Seen {
    std::u16string name;
    uint32 flags;
  };
  std::vector<Seen> seen;
  UObject* replacement = nullptr;
  Hook::RegisterStaticConstructObjectPostCallback(
      [&](TCallbackIterationData<UObject*>& data, const FStaticConstructObjectParameters& p, UObject* o) {
        seen.push_back({o->GetName(), o->GetObjectFlags()});
        EXPECT_EQ(p.Class, o->GetClass());
        EXPECT_EQ(p.SetFlags, o->GetObjectFlags());
        // The null check matters because the replacement is itself constructed under the hook,
        // while the variable is still empty.
        if (replacement != nullptr && o->GetName() == u"Swapped") data.SetReturnValue(replacement);
      });
  UClass* weather = ClassBuilder(u"/Script/Kvo", u"WeatherSubsystem");
  weather->GetClassDefaultObject();  // made before the hook: not seen
  HookStaticConstructObject();
  UClass* time = ClassBuilder(u"/Script/Kvo", u"GameTimeSubsystem");
  UObject* cdo = time->GetClassDefaultObject();
  // The second request returns the existing default object and adds no entry, which the total of 4
  // below relies on.
  EXPECT_EQ(time->GetClassDefaultObject(), cdo);  // once
  StandIn::NewObject(weather, StandIn::GetPackage(u"/Game/T"), u"Arch", RF_ArchetypeObject);
  replacement = StandIn::NewObject(weather, StandIn::GetPackage(u"/Game/T"), u"Other");
  EXPECT_EQ(StandIn::NewObject(weather, StandIn::GetPackage(u"/Game/T"), u"Swapped"), replacement);
  // The four are the default object, Arch, Other and Swapped. The last is recorded under its own
  // name even though the caller received Other, because the callback sees the object that was
  // really constructed.
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].name, u"Default__GameTimeSubsystem");
  EXPECT_TRUE(seen[0].flags & RF_ClassDefaultObject);
  EXPECT_EQ(seen[1].name, u"Arch");
  EXPECT_TRUE(seen[1].flags & RF_ArchetypeObject);
  EXPECT_EQ(seen[3].name, u"Swapped");
}

// Path lookups ignore case, and a class argument or template type acts as a filter: an object at
// the right path but of the wrong type gives null.
TEST_F(Engine, SearchByPathClassAndName) {
  CannedGame game;
  auto p = game.spawn_player();
  UObject* montage = game.make_montage(u"/Game/Anim/AM_Roll.AM_Roll");
  EXPECT_EQ(UObjectGlobals::StaticFindObject(nullptr, nullptr, u"/Game/Anim/AM_Roll.AM_Roll"), montage);
  EXPECT_EQ(UObjectGlobals::StaticFindObject(nullptr, nullptr, u"/game/anim/am_roll.AM_ROLL"), montage);
  EXPECT_EQ(UObjectGlobals::StaticFindObject(AActor::StaticClass(), nullptr, u"/Game/Anim/AM_Roll.AM_Roll"), nullptr);
  EXPECT_EQ(UObjectGlobals::FindObject<UFunction>(nullptr, nullptr, u"/Script/Engine.Actor:K2_DestroyActor"),
            AActor::StaticClass()->FindFunction(FName(u"K2_DestroyActor")));
  EXPECT_EQ(UObjectGlobals::FindObject<UClass>(nullptr, nullptr, u"/Game/Anim/AM_Roll.AM_Roll"), nullptr);
  EXPECT_EQ(UObjectGlobals::FindObject<UObject>(nullptr, nullptr, u"/Game/Anim/AM_Roll.AM_Roll"), montage);
  EXPECT_EQ(UObjectGlobals::FindObject(u"AnimMontage", u"AM_Roll"), montage);
  UObject* cdo = UObjectGlobals::StaticFindObject(nullptr, nullptr, u"/Script/Engine.Default__AnimInstance");
  ASSERT_NE(cdo, nullptr);
  EXPECT_EQ(cdo, game.anim_instance_class->GetClassDefaultObject());
  EXPECT_EQ(UObjectGlobals::StaticFindObject(nullptr, nullptr, u"/Script/Engine.Default__NoSuchClass"), nullptr);
  EXPECT_EQ(UObjectGlobals::FindObject(u"AnimMontage", u"AM_Missing"), nullptr);
  EXPECT_EQ(UObjectGlobals::FindFirstOf(u"LocalPlayer"), p.local_player);

  // Makes sure that a default object of an actor class exists, so that the count of 2 really shows
  // it being left out.
  game.pawn_class->GetClassDefaultObject();
  std::vector<UObject*> actors;
  UObjectGlobals::FindAllOf(u"Actor", actors);  // subclasses count, default objects do not
  EXPECT_EQ(actors.size(), 2u);
  actors.clear();
  UObjectGlobals::FindAllOf(u"NoSuchClass", actors);
  EXPECT_TRUE(actors.empty());

  int visited = 0;
  // Returning Break ends the walk at once: the third visit is the last, however many objects there
  // are.
  UObjectGlobals::ForEachUObject([&](UObject*, int32, int32) {
    ++visited;
    return visited == 3 ? LoopAction::Break : LoopAction::Continue;
  });
  EXPECT_EQ(visited, 3);
}

// Each dot steps into a struct and adds its offset: BodyInstance at 0x30 plus the flag at 8 gives
// 0x38. For a bit field the result is the address of the byte, and the mask 0x02 still has to be
// applied.
TEST_F(Engine, DottedValuePathsWalkStructs) {
  UScriptStruct* body = StandIn::DeclareStruct(u"/Script/Engine", u"BodyInstance", 16, 4);
  StandIn::AddProperty(body, StandIn::MakeProperty(FIntProperty::StaticClass(), u"Channel"), 0);
  StandIn::AddProperty(body, StandIn::MakeBoolProperty(u"bSimulatePhysics", 0, 0x02), 8);
  UClass* cls = ClassBuilder(u"/Script/Engine", u"PrimitiveThing").struct_prop(u"BodyInstance", body, 0x30);
  UObject* o = StandIn::NewObject(cls, StandIn::GetPackage(u"/Game/T"));
  EXPECT_EQ(o->GetValuePtrByPropertyNameInChain(u"BodyInstance.bSimulatePhysics"), o->Bytes() + 0x38);
  EXPECT_EQ(o->GetValuePtrByPropertyNameInChain(u"BodyInstance.Missing"), nullptr);
  // Channel is an int and has nothing inside it, so a path that goes on past it gives null, just
  // like an unknown name.
  EXPECT_EQ(o->GetValuePtrByPropertyNameInChain(u"BodyInstance.Channel.X"), nullptr);
  EXPECT_EQ(o->GetValuePtrByPropertyNameInChain(u"NoSuch"), nullptr);
}

// Removing an entry leaves a hole that the next insertion fills, so the number of slots and the
// number of entries differ. The raw counters are read to prove this.
TEST_F(Engine, StringMapAddsRemovesAndIteratesLikeTheSparseArray) {
  UClass* cls = ClassBuilder(u"/Script/Kvo", u"Options")
                    .map(u"Values", StandIn::MakeProperty(FStrProperty::StaticClass(), u"Key"),
                         StandIn::MakeProperty(FStrProperty::StaticClass(), u"Value"));
  UObject* o = StandIn::NewObject(cls, StandIn::GetPackage(u"/Game/T"));
  auto* mp = CastField<FMapProperty>(o->GetPropertyByNameInChain(u"Values"));
  ASSERT_NE(mp, nullptr);
  void* map = mp->ContainerPtrToValuePtr(o);
  // Reads a 32-bit counter directly from the map's memory: at offset 8 the number of slots, free
  // ones included, and at 52 the number of free slots. Live entries are the first minus the
  // second.
  auto count_at = [&](int off) {
    int32 v;
    std::memcpy(&v, static_cast<uint8*>(map) + off, 4);
    return v;
  };
  for (int i = 0; i < 20; ++i) {
    FString k(u"k" + std::u16string(1, static_cast<char16_t>(u'a' + i)));
    *static_cast<FString*>(mp->FindOrAdd(map, &k)) = FString(u"v");
  }
  EXPECT_EQ(count_at(8) - count_at(52), 20);
  FString kc(u"kc"), kd(u"kd"), upper(u"KE");
  EXPECT_TRUE(mp->Remove(map, &kc));
  EXPECT_TRUE(mp->Remove(map, &kd));
  EXPECT_FALSE(mp->Remove(map, &kc));
  EXPECT_EQ(count_at(8), 20);  // slots stay, two are free
  EXPECT_EQ(count_at(52), 2);
  EXPECT_NE(mp->FindValue(map, &upper), nullptr);  // keys compare case-insensitively
  FString fresh(u"new");
  mp->FindOrAdd(map, &fresh);
  EXPECT_EQ(count_at(8), 20);  // a free slot was reused
  EXPECT_EQ(count_at(52), 1);
  int seen = 0;
  mp->ForEach(map, [&](void*, void*) { ++seen; });
  // 20 added, 2 removed and 1 added again makes 19; iteration has to skip the slot that is still
  // free.
  EXPECT_EQ(seen, 19);
  // The keys run from ka to kt, so i = 2 and i = 3 are the removed kc and kd. Looking up all the
  // others shows that removal and slot reuse did not break the lookup chains.
  for (int i = 0; i < 20; ++i) {
    FString k(u"k" + std::u16string(1, static_cast<char16_t>(u'a' + i)));
    EXPECT_EQ(mp->FindValue(map, &k) != nullptr, i != 2 && i != 3) << i;
  }
}

// Checks that copying, comparing and hashing go through the property, for types whose bytes cannot
// simply be copied or compared because they refer to storage elsewhere.
TEST_F(Engine, ValueOperationsOnTextStringAndArray) {
  UClass* cls = ClassBuilder(u"/Script/Kvo", u"Texts")
                    .prop<FTextProperty>(u"Label")
                    .prop<FStrProperty>(u"Name")
                    .array(u"Tags", StandIn::MakeProperty(FStrProperty::StaticClass(), u"Tags"));
  UObject* a = StandIn::NewObject(cls, StandIn::GetPackage(u"/Game/T"));
  UObject* b = StandIn::NewObject(cls, StandIn::GetPackage(u"/Game/T"));
  FProperty* label = a->GetPropertyByNameInChain(u"Label");
  EXPECT_EQ(label->GetSize(), FText::StaticSize());
  FText::StaticSize = 40;  // a host with a wider text: new properties follow it
  EXPECT_EQ(StandIn::MakeProperty(FTextProperty::StaticClass(), u"Wide")->GetSize(), 40);
  // The size is a global read when a property is made, so it goes back to 24 before anything else
  // is built.
  FText::StaticSize = 24;
  FText t(u"Hello");
  label->CopyCompleteValue(label->ContainerPtrToValuePtr(a), &t);
  EXPECT_EQ(a->GetValuePtrByPropertyNameInChain<FText>(u"Label")->ToString(), u"Hello");
  auto* tags = CastField<FArrayProperty>(a->GetPropertyByNameInChain(u"Tags"));
  void* arr = tags->ContainerPtrToValuePtr(a);
  // AddValue may move the array's storage, so the data pointer is fetched only afterwards, and the
  // returned index picks the new element.
  int32 i = tags->AddValue(arr);
  static_cast<FString*>(static_cast<FScriptArray*>(arr)->Data)[i] = FString(u"x");
  // Name was never set, so this also covers the empty string. Values that compare equal must hash
  // equally, or they could not be found again as keys.
  for (const char16_t* name : {u"Label", u"Name", u"Tags"}) {
    FProperty* p = a->GetPropertyByNameInChain(name);
    p->CopyCompleteValue(p->ContainerPtrToValuePtr(b), p->ContainerPtrToValuePtr(a));
    EXPECT_TRUE(p->Identical(p->ContainerPtrToValuePtr(a), p->ContainerPtrToValuePtr(b)));
    EXPECT_EQ(p->GetValueTypeHash(p->ContainerPtrToValuePtr(a)), p->GetValueTypeHash(p->ContainerPtrToValuePtr(b)));
  }
  // Freed at Reset: properties are destroyed, so ASan sees no leak.
}

// An asset is a path with a loader behind it. Resolving only looks for an object already in
// memory, while loading runs the loader when there is none.
TEST_F(Engine, SoftPathsLoadThroughTheAssetTable) {
  CannedGame game;
  int loads = 0;
  StandIn::AddAsset(u"/Game/Anim/AM_Dodge.AM_Dodge",
                    [&]() -> UObject* {
                      ++loads;
                      return game.make_montage(u"/Game/Anim/AM_Dodge.AM_Dodge");
                    },
                    u"AnimMontage");
  FSoftObjectPath path(u"/Game/Anim/AM_Dodge.AM_Dodge");
  EXPECT_EQ(path.ResolveObject(), nullptr);
  UObject* m = path.TryLoad();
  ASSERT_NE(m, nullptr);
  // The second load finds the live montage, so the loader runs once. A path that was never added
  // gives null and no exception.
  EXPECT_EQ(path.TryLoad(), m);
  EXPECT_EQ(loads, 1);
  EXPECT_EQ(FSoftObjectPath(u"/Game/Missing.Missing").TryLoad(), nullptr);
  // The registry takes the path in two halves, split at the dot: the package and the name of the
  // asset inside it.
  auto asset = UAssetRegistry::GetAssetByPackageAndName(FName(u"/Game/Anim/AM_Dodge"), FName(u"AM_Dodge"));
  ASSERT_TRUE(asset.has_value());
  EXPECT_EQ(asset->AssetClass.ToString(), u"AnimMontage");
  EXPECT_EQ(asset->ToSoftObjectPath().ToString(), u"/Game/Anim/AM_Dodge.AM_Dodge");
  FAssetData query;
  query.SetPackageName(FName(u"/Game/Anim/AM_Dodge"));
  query.SetAssetName(FName(u"AM_Dodge"));
  // The package and asset names are enough to find the asset; the class was not filled in.
  EXPECT_EQ(UAssetRegistryHelpers::GetAsset(query), m);
  query.SetAssetName(FName(u"AM_Other"));
  EXPECT_EQ(UAssetRegistryHelpers::GetAsset(query), nullptr);
  FSoftObjectPtr soft;
  soft.ObjectID = path;
  EXPECT_EQ(soft.LoadSynchronous(), m);
  // Loading through the soft pointer also fills its weak pointer, which was empty because only the
  // path had been set.
  EXPECT_EQ(soft.WeakPtr.Get(), m);
}

}  // namespace
}  // namespace RC::Unreal
