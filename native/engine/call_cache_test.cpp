#include "native/engine/call_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

#include "native/engine/engine_calls.h"
#include "native/engine/engine_test_fixture.h"
#include "native/engine/invoke_wrappers.h"
#include "native/engine/property_access.h"
#include "platform/win32/fault_guard.h"
#include "testing/host/host_builder.h"

namespace Brask {
namespace {

using namespace RC::Unreal;
using Testing::Call;
using Testing::ClassBuilder;
using Testing::FunctionSpec;

// A blueprint class (collectable: it lives outside "/Script/") whose
// "GetInventory" answers `answer`, and whose "Montage_Stop" counts its calls.
struct Blueprint {
  UClass* cls = nullptr;
  UObject* instance = nullptr;
};

class CallCache : public Testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    item_ = ClassBuilder(u"/Script/Kvo", u"Item");
    first_ = StandIn::NewObject(item_, StandIn::GetPackage(u"/Game/Items"), u"First");
    second_ = StandIn::NewObject(item_, StandIn::GetPackage(u"/Game/Items"), u"Second");
    first_->GetObjectItem()->SetRootSet();
    second_->GetObjectItem()->SetRootSet();
  }
  Blueprint load(UObject* answer, int* stops) {
    Blueprint b;
    b.cls = ClassBuilder(u"/Game/Blueprints/BP_Holder", u"BP_Holder_C")
                .function(u"GetInventory", FunctionSpec().ret_object(item_), [answer](Call& c) { c.ret(answer); })
                .function(u"Montage_Stop",
                          FunctionSpec().param<FFloatProperty>(u"InBlendOutTime").object_param(u"Montage", item_),
                          [stops](Call&) { ++*stops; });
    b.instance = StandIn::NewObject(b.cls, StandIn::GetPackage(u"/Game/T"), u"Holder");
    return b;
  }
  // An instance of a new class `name` whose "GetA" answers first_ and "GetB" second_.
  UObject* two_getters(const char16_t* name, UClass*& cls) {
    UObject* a = first_;
    UObject* b = second_;
    cls = ClassBuilder(u"/Script/Kvo", name)
              .function(u"GetA", FunctionSpec().ret_object(item_), [a](Call& c) { c.ret(a); })
              .function(u"GetB", FunctionSpec().ret_object(item_), [b](Call& c) { c.ret(b); });
    return StandIn::NewObject(cls, StandIn::GetPackage(u"/Game/T"), name);
  }
  // Collects the class and its instance: nothing pins them.
  void unload() { StandIn::CollectGarbage(); }

  UClass* item_ = nullptr;
  UObject* first_ = nullptr;
  UObject* second_ = nullptr;
};

TEST_F(CallCache, RepeatedCallsAreAnsweredFromTheCache) {
  int stops = 0;
  Blueprint b = load(first_, &stops);
  b.instance->GetObjectItem()->SetRootSet();
  ASSERT_EQ(invoke_object_return(b.instance, u"GetInventory"), first_);
  ASSERT_EQ(cached_function(b.instance, u"GetInventory"), b.cls->FindFunction(FName(u"GetInventory")));
  const std::uint64_t misses = call_cache_misses();
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(cached_function(b.instance, u"GetInventory"), b.cls->FindFunction(FName(u"GetInventory")));
    EXPECT_NE(cached_parameter(b.cls->FindFunction(FName(u"GetInventory")), u"ReturnValue"), nullptr);
  }
  EXPECT_EQ(call_cache_misses(), misses + 1);  // only the parameter's first lookup
}

// A collected class and a reloaded one of the same path, with and without
// the engine handing the old memory to the new objects: the new class's
// functions are found, never the old ones.
TEST_F(CallCache, CollectedAndReloadedClassIsLookedUpAgain) {
  for (bool reuse : {false, true}) {
    SCOPED_TRACE(reuse ? "memory reused" : "fresh memory");
    StandIn::ReuseCollectedMemory(reuse);
    int old_stops = 0, new_stops = 0;
    Blueprint old_bp = load(first_, &old_stops);
    ASSERT_EQ(invoke_object_return(old_bp.instance, u"GetInventory"), first_);
    ASSERT_TRUE(call_montage_stop(old_bp.instance, first_, 0.2f));
    UFunction* old_fn = cached_function(old_bp.instance, u"GetInventory");
    unload();
    ASSERT_FALSE(is_live_object(old_bp.cls));

    Blueprint new_bp = load(second_, &new_stops);
    UFunction* new_fn = new_bp.cls->FindFunction(FName(u"GetInventory"));
    EXPECT_EQ(cached_function(new_bp.instance, u"GetInventory"), new_fn);
    EXPECT_EQ(invoke_object_return(new_bp.instance, u"GetInventory"), second_);
    EXPECT_TRUE(call_montage_stop(new_bp.instance, first_, 0.2f));
    EXPECT_EQ(old_stops, 1);
    EXPECT_EQ(new_stops, 1);
    if (!reuse) {
      EXPECT_NE(new_fn, old_fn);
    }
    unload();
  }
  StandIn::ReuseCollectedMemory(false);
}

TEST_F(CallCache, ClassPathSiteKeepsTheClassUntilItIsCollected) {
  for (bool reuse : {false, true}) {
    SCOPED_TRACE(reuse ? "memory reused" : "fresh memory");
    StandIn::ReuseCollectedMemory(reuse);
    reset_call_caches();
    ClassPathSite site(u"/Game/Blueprints/BP_Holder.BP_Holder_C");
    EXPECT_EQ(site.resolve(), nullptr);  // not loaded yet: searched again next time
    int stops = 0;
    Blueprint first = load(first_, &stops);
    ASSERT_EQ(site.resolve(), first.cls);
    const std::uint64_t misses = call_cache_misses();
    EXPECT_EQ(site.resolve(), first.cls);
    EXPECT_EQ(call_cache_misses(), misses);  // kept, not searched
    unload();
    EXPECT_EQ(site.resolve(), nullptr);  // collected: never handed out
    Blueprint second = load(second_, &stops);
    EXPECT_EQ(site.resolve(), second.cls);
    unload();
  }
  StandIn::ReuseCollectedMemory(false);
}

TEST_F(CallCache, ObjectPathSiteKeepsTheStructUntilItIsCollected) {
  for (bool reuse : {false, true}) {
    SCOPED_TRACE(reuse ? "memory reused" : "fresh memory");
    StandIn::ReuseCollectedMemory(reuse);
    reset_call_caches();
    ObjectPathSite site(u"/Game/Structs.S_Holder");
    EXPECT_EQ(site.resolve(), nullptr);  // not loaded yet: searched again next time
    UScriptStruct* first = StandIn::DeclareStruct(u"/Game/Structs", u"S_Holder", 8);
    ASSERT_EQ(site.resolve(), first);
    const std::uint64_t misses = call_cache_misses();
    EXPECT_EQ(site.resolve(), first);
    EXPECT_EQ(call_cache_misses(), misses);  // kept, not searched
    unload();
    EXPECT_EQ(site.resolve(), nullptr);  // collected: never handed out
    UScriptStruct* second = StandIn::DeclareStruct(u"/Game/Structs", u"S_Holder", 8);
    EXPECT_EQ(site.resolve(), second);
    reset_call_caches();
    EXPECT_EQ(site.resolve(), second);
    EXPECT_GT(call_cache_misses(), 0U);  // a reset makes it search again
    unload();
  }
  StandIn::ReuseCollectedMemory(false);
}

// The engine can hand a collected class's memory and slot to a new class:
// same address, same index, a new serial. The stand-in keeps metadata memory,
// so the reload is played on the live class: its slot's serial is cleared as
// a freed slot's is, and its names now lead to other functions whose
// parameters lie elsewhere. Every cache must look again.
TEST_F(CallCache, ClassInTheSameMemoryAndSlotWithANewSerialIsLookedUpAgain) {
  int old_stops = 0;
  Blueprint b = load(first_, &old_stops);
  b.instance->GetObjectItem()->SetRootSet();
  float new_blend = -1.0f;
  UObject* new_montage = nullptr;
  UObject* answer = second_;
  UClass* item = item_;
  std::vector<std::pair<int32, UObject*>> old_writes, new_writes;
  const auto writes = [](std::vector<std::pair<int32, UObject*>>& to) {
    return [&to](Call& c) { to.emplace_back(c.get<int32>(u"ElementIndex"), c.get<UObject*>(u"Material")); };
  };
  ClassBuilder(b.cls)
      .function(u"SetMaterial", FunctionSpec().param<FIntProperty>(u"ElementIndex").object_param(u"Material", item),
                writes(old_writes))
      .function(u"SetMaterialV2",
                FunctionSpec().param<FIntProperty>(u"Pad").object_param(u"Material", item).param<FIntProperty>(
                    u"ElementIndex"),
                writes(new_writes));
  ClassBuilder(b.cls)
      .function(u"GetInventoryV2", FunctionSpec().param<FIntProperty>(u"Pad").ret_object(item),
                [answer](Call& c) { c.ret(answer); })
      .function(u"Montage_StopV2",
                FunctionSpec().object_param(u"Montage", item).param<FIntProperty>(u"Pad").param<FFloatProperty>(
                    u"InBlendOutTime"),
                [&](Call& c) {
                  new_blend = c.get<float>(u"InBlendOutTime");
                  new_montage = c.get<UObject*>(u"Montage");
                });
  ASSERT_EQ(invoke_object_return(b.instance, u"GetInventory"), first_);
  ASSERT_TRUE(call_montage_stop(b.instance, first_, 0.5f));
  ASSERT_EQ(old_stops, 1);
  ASSERT_TRUE(call_set_material(b.instance, 1, first_));
  ASSERT_EQ(old_writes, (std::vector<std::pair<int32, UObject*>>{{1, first_}}));

  UFunction* get2 = b.cls->FindFunction(FName(u"GetInventoryV2"));
  UFunction* stop2 = b.cls->FindFunction(FName(u"Montage_StopV2"));
  ASSERT_NE(get2, nullptr);
  ASSERT_NE(stop2, nullptr);
  const int32 index = b.cls->GetInternalIndex();
  const int32 old_serial = FUObjectArray::AllocateSerialNumber(index);
  b.cls->Functions[FName(u"GetInventory")] = get2;
  b.cls->Functions[FName(u"Montage_Stop")] = stop2;
  b.cls->Functions[FName(u"SetMaterial")] = b.cls->FindFunction(FName(u"SetMaterialV2"));
  FUObjectArray::IndexToObject(index)->SerialNumber = 0;

  EXPECT_EQ(cached_function(b.instance, u"GetInventory"), get2);
  EXPECT_EQ(invoke_object_return(b.instance, u"GetInventory"), second_);
  EXPECT_TRUE(call_montage_stop(b.instance, second_, 0.25f));
  EXPECT_EQ(old_stops, 1);
  EXPECT_EQ(new_blend, 0.25f);
  EXPECT_EQ(new_montage, second_);
  EXPECT_TRUE(call_set_material(b.instance, 2, second_));
  EXPECT_EQ(old_writes.size(), 1U);
  EXPECT_EQ(new_writes, (std::vector<std::pair<int32, UObject*>>{{2, second_}}));
  EXPECT_NE(FUObjectArray::AllocateSerialNumber(index), old_serial);  // serials are never given twice
}

// A property path read through a reloaded class whose layout moved it reads
// the new offset, not the kept one.
TEST_F(CallCache, PropertyPathOfAReloadedClassIsWalkedAgain) {
  StandIn::ReuseCollectedMemory(true);
  for (int32 offset : {8, 40}) {
    UClass* cls = ClassBuilder(u"/Game/Blueprints/BP_Stats", u"BP_Stats_C").prop<FIntProperty>(u"Health", offset);
    UObject* o = StandIn::NewObject(cls, StandIn::GetPackage(u"/Game/T"), u"Stats");
    const int32 health = 100 + offset;
    std::memcpy(static_cast<uint8*>(o->GetValuePtrByPropertyNameInChain(u"Health")), &health, 4);
    EXPECT_EQ(read_int32_property(o, u"Health"), health);
    EXPECT_EQ(read_int32_property(o, u"Health"), health);
    StandIn::CollectGarbage();
  }
  StandIn::ReuseCollectedMemory(false);
}

// A property the class lacks is walked for once per class; the same class
// reloaded into the same memory and slot, now with it, is walked again and read.
TEST_F(CallCache, MissingPropertyPathIsKeptUntilTheClassIsReloaded) {
  StandIn::ReuseCollectedMemory(true);
  UClass* cls = ClassBuilder(u"/Game/Blueprints/BP_Plain", u"BP_Plain_C").prop<FIntProperty>(u"Health", 8);
  UObject* o = StandIn::NewObject(cls, StandIn::GetPackage(u"/Game/T"), u"Plain");
  EXPECT_EQ(read_int32_property(o, u"Stamina"), std::nullopt);
  const std::uint64_t misses = call_cache_misses();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(read_int32_property(o, u"Stamina"), std::nullopt);
  EXPECT_FALSE(read_bool_property(o, u"Stamina").has_value());
  EXPECT_EQ(call_cache_misses(), misses);  // kept, not walked again
  StandIn::CollectGarbage();
  UClass* reloaded = ClassBuilder(u"/Game/Blueprints/BP_Plain", u"BP_Plain_C").prop<FIntProperty>(u"Stamina", 8);
  UObject* again = StandIn::NewObject(reloaded, StandIn::GetPackage(u"/Game/T"), u"Plain");
  const int32 stamina = 77;
  std::memcpy(static_cast<uint8*>(again->GetValuePtrByPropertyNameInChain(u"Stamina")), &stamina, 4);
  EXPECT_EQ(read_int32_property(again, u"Stamina"), stamina);
  StandIn::ReuseCollectedMemory(false);
}

// A property name in a buffer reused for another name reads the other
// property: only the module's constant text is matched by its address.
TEST_F(CallCache, PropertyNameBufferReusedForAnotherName) {
  UClass* cls = ClassBuilder(u"/Script/Kvo", u"Gauges").prop<FIntProperty>(u"Hp").prop<FIntProperty>(u"Mp");
  UObject* o = StandIn::NewObject(cls, StandIn::GetPackage(u"/Game/T"), u"Gauges");
  for (const auto& [field, value] : {std::pair{u"Hp", 5}, std::pair{u"Mp", 9}})
    std::memcpy(static_cast<uint8*>(o->GetValuePtrByPropertyNameInChain(field)), &value, 4);
  char16_t name[4] = u"Hp";
  for (int round = 0; round < 2; ++round) {
    name[0] = u'H';
    EXPECT_EQ(read_int32_property(o, name), 5);
    name[0] = u'M';
    EXPECT_EQ(read_int32_property(o, name), 9);
  }
  EXPECT_EQ(read_int32_property(o, u"Hp"), 5);
  EXPECT_EQ(read_int32_property(o, u"Mp"), 9);
  EXPECT_EQ(read_int32_property(o, u"Hp"), 5);
}

// A property looked up by name is kept per class: the same class reloaded
// into the same memory and slot with another layout answers with its own
// property at once, a missing one included; a struct object (its own search
// root) is asked each time.
TEST_F(CallCache, PropertyInChainOfAReloadedClassIsLookedUpAgain) {
  StandIn::ReuseCollectedMemory(true);
  UClass* cls = ClassBuilder(u"/Game/Blueprints/BP_Gauge", u"BP_Gauge_C").prop<FIntProperty>(u"Health", 8);
  UObject* o = StandIn::NewObject(cls, StandIn::GetPackage(u"/Game/T"), u"Gauge");
  FProperty* health = property_in_chain(o, u"Health");
  ASSERT_NE(health, nullptr);
  EXPECT_EQ(health->GetOffset_Internal(), 8);
  EXPECT_EQ(property_in_chain(o, u"Stamina"), nullptr);
  const std::uint64_t misses = call_cache_misses();
  EXPECT_EQ(property_in_chain(o, u"Health"), health);
  EXPECT_EQ(property_in_chain(o, u"Stamina"), nullptr);
  EXPECT_EQ(call_cache_misses(), misses);  // both kept
  StandIn::CollectGarbage();
  UClass* reloaded = ClassBuilder(u"/Game/Blueprints/BP_Gauge", u"BP_Gauge_C").prop<FIntProperty>(u"Stamina", 40);
  UObject* again = StandIn::NewObject(reloaded, StandIn::GetPackage(u"/Game/T"), u"Gauge");
  EXPECT_EQ(property_in_chain(again, u"Health"), nullptr);
  FProperty* stamina = property_in_chain(again, u"Stamina");
  ASSERT_NE(stamina, nullptr);
  EXPECT_EQ(stamina->GetOffset_Internal(), 40);
  StandIn::ReuseCollectedMemory(false);

  UScriptStruct* a = StandIn::DeclareStruct(u"/Script/Kvo", u"GaugeA", 16, 8);
  StandIn::AddProperty(a, StandIn::MakeProperty(FIntProperty::StaticClass(), u"Level"), 0);
  UScriptStruct* b = StandIn::DeclareStruct(u"/Script/Kvo", u"GaugeB", 16, 8);
  StandIn::AddProperty(b, StandIn::MakeProperty(FIntProperty::StaticClass(), u"Level"), 4);
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(property_in_chain(a, u"Level"), a->GetPropertyByNameInChain(u"Level"));
    EXPECT_EQ(property_in_chain(b, u"Level"), b->GetPropertyByNameInChain(u"Level"));
  }
  EXPECT_NE(property_in_chain(a, u"Level"), property_in_chain(b, u"Level"));
}

// A class that gains a function after a miss finds it: misses are not kept.
TEST_F(CallCache, MissIsAskedAgain) {
  UClass* cls = ClassBuilder(u"/Script/Kvo", u"Late");
  UObject* o = StandIn::NewObject(cls, StandIn::GetPackage(u"/Game/T"), u"Late");
  EXPECT_EQ(invoke_object_return(o, u"GetInventory"), nullptr);
  UObject* answer = first_;
  ClassBuilder(cls).function(u"GetInventory", FunctionSpec().ret_object(item_), [answer](Call& c) { c.ret(answer); });
  EXPECT_EQ(invoke_object_return(o, u"GetInventory"), first_);
}

// The caller's name is compared as text: a buffer reused for another name
// does not answer with the first name's function.
TEST_F(CallCache, NameBufferReusedForAnotherName) {
  UClass* cls = nullptr;
  UObject* o = two_getters(u"Two", cls);
  char16_t name[8] = u"GetA";
  EXPECT_EQ(invoke_object_return(o, name), first_);
  name[3] = u'B';
  EXPECT_EQ(invoke_object_return(o, name), second_);
  EXPECT_EQ(cached_function(o, name), cls->FindFunction(FName(u"GetB")));
  // Longer than the cache holds: looked up every time, same answer.
  const std::u16string long_name(kCallCacheNameChars + 5, u'x');
  EXPECT_EQ(invoke_object_return(o, long_name.c_str()), nullptr);
}

char16_t g_reused_name[8] = u"GetA";

// A name in writable memory that outlives the call (a global buffer, as
// opposed to a literal) is still compared as text at the same address.
TEST_F(CallCache, WritableGlobalNameReusedForAnotherName) {
  UClass* cls = nullptr;
  UObject* o = two_getters(u"TwoGlobal", cls);
  for (int round = 0; round < 2; ++round) {
    g_reused_name[3] = u'A';
    EXPECT_EQ(invoke_object_return(o, g_reused_name), first_);
    EXPECT_EQ(invoke_object_return(o, g_reused_name), first_);
    g_reused_name[3] = u'B';
    EXPECT_EQ(invoke_object_return(o, g_reused_name), second_);
  }
  // A literal of the same text is the same function either way.
  EXPECT_EQ(invoke_object_return(o, u"GetA"), first_);
  EXPECT_EQ(invoke_object_return(o, u"GetB"), second_);
}

// Names that share all but one character, or a prefix, with the name a call
// site keeps are other functions: each call answers with its own function's
// object, even right after the kept name was called.
TEST_F(CallCache, NamesNearTheKeptNameAreOtherFunctions) {
  const char16_t* const kept = u"GetBB";
  const char16_t* const near[] = {u"XetBB", u"GetAB", u"GetBA", u"GetBBB", u"GetB"};
  ClassBuilder builder(u"/Script/Kvo", u"Near");
  std::vector<UObject*> answers;
  for (std::size_t i = 0; i <= std::size(near); ++i) {
    const std::u16string name = u"Near" + std::u16string(1, static_cast<char16_t>(u'0' + i));
    UObject* answer = StandIn::NewObject(item_, StandIn::GetPackage(u"/Game/Items"), name);
    answer->GetObjectItem()->SetRootSet();
    answers.push_back(answer);
    builder.function(i == 0 ? kept : near[i - 1], FunctionSpec().ret_object(item_),
                     [answer](Call& c) { c.ret(answer); });
  }
  UClass* cls = builder;
  UObject* o = StandIn::NewObject(cls, StandIn::GetPackage(u"/Game/T"), u"Near");
  for (std::size_t i = 0; i < std::size(near); ++i) {
    SCOPED_TRACE(std::string(near[i], near[i] + std::char_traits<char16_t>::length(near[i])));
    ASSERT_EQ(invoke_object_return(o, kept), answers[0]);
    EXPECT_EQ(invoke_object_return(o, near[i]), answers[i + 1]);
  }
}

TEST_F(CallCache, NullArgumentsFindNothing) {
  int stops = 0;
  Blueprint b = load(first_, &stops);
  UFunction* get = b.cls->FindFunction(FName(u"GetInventory"));
  EXPECT_EQ(cached_function(nullptr, u"GetInventory"), nullptr);
  EXPECT_EQ(cached_function(b.instance, nullptr), nullptr);
  EXPECT_EQ(cached_parameter(nullptr, u"ReturnValue"), nullptr);
  EXPECT_EQ(cached_parameter(get, nullptr), nullptr);
  EXPECT_EQ(cached_parameter(get, nullptr, true), nullptr);
  EXPECT_TRUE(cached_name(nullptr).IsNone());
}

TEST_F(CallCache, ResetForgetsEveryEntry) {
  int stops = 0;
  Blueprint b = load(first_, &stops);
  b.instance->GetObjectItem()->SetRootSet();
  cached_function(b.instance, u"GetInventory");
  const std::uint64_t before = call_cache_misses();
  reset_engine_call_caches();
  EXPECT_EQ(call_cache_misses(), 0u);
  cached_function(b.instance, u"GetInventory");
  EXPECT_EQ(call_cache_misses(), 1u);
  EXPECT_GE(before, 1u);
}

TEST_F(CallCache, NamesAreMadeOnceAndStayTheEngines) {
  const FName made = cached_name(u"SocketCache_Test");
  EXPECT_EQ(made, FName(u"SocketCache_Test", FNAME_Find));
  EXPECT_EQ(cached_name(u"SocketCache_Test"), made);
  EXPECT_EQ(made.ToString(), u"SocketCache_Test");
  reset_engine_call_caches();
  StandIn::Reset();
  EXPECT_EQ(cached_name(u"SocketCache_Test"), made);  // the name table outlives an engine reset
  EXPECT_TRUE(cached_name(u"").IsNone());
}

// A framework thread has a table of its own: its lookups, made while the
// game thread makes its own, neither see nor disturb the game thread's.
TEST_F(CallCache, EachThreadKeepsItsOwnEntries) {
  int stops = 0;
  Blueprint b = load(first_, &stops);
  b.instance->GetObjectItem()->SetRootSet();
  ASSERT_EQ(invoke_object_return(b.instance, u"GetInventory"), first_);
  UFunction* get = cached_function(b.instance, u"GetInventory");
  const std::uint64_t game_misses = call_cache_misses();
  std::uint64_t thread_misses = 0;
  int thread_hits = 0;
  std::thread framework([&] {
    for (int i = 0; i < 200; ++i) {
      if (invoke_object_return(b.instance, u"GetInventory") == first_) ++thread_hits;
      cached_function(b.instance, u"GetInventory");
    }
    thread_misses = call_cache_misses();
  });
  int game_hits = 0;
  for (int i = 0; i < 200; ++i)
    if (cached_function(b.instance, u"GetInventory") == get) ++game_hits;
  framework.join();
  EXPECT_EQ(thread_hits, 200);
  EXPECT_EQ(game_hits, 200);
  EXPECT_EQ(thread_misses, 1u);
  EXPECT_EQ(call_cache_misses(), game_misses);
}

// The game thread resets while a framework thread is in the middle of its
// lookups and calls: the framework thread's entries are its own, so it only
// looks again, and every answer stays right.
TEST_F(CallCache, ResetOnTheGameThreadWhileAFrameworkThreadCalls) {
  int stops = 0;
  Blueprint b = load(first_, &stops);
  b.instance->GetObjectItem()->SetRootSet();
  UFunction* get = b.cls->FindFunction(FName(u"GetInventory"));
  ASSERT_EQ(cached_function(b.instance, u"GetInventory"), get);
  const FName name(u"SocketCache_Test");
  std::atomic<bool> done{false};
  int wrong = 0;
  std::thread framework([&] {
    for (int i = 0; i < 300; ++i) {
      if (invoke_object_return(b.instance, u"GetInventory") != first_) ++wrong;
      if (!call_montage_stop(b.instance, first_, 0.1f)) ++wrong;
      if (cached_function(b.instance, u"GetInventory") != get) ++wrong;
      if (cached_parameter(get, u"ReturnValue") == nullptr) ++wrong;
      if (cached_name(u"SocketCache_Test") != name) ++wrong;
    }
    done.store(true);
  });
  while (!done.load()) reset_engine_call_caches();
  framework.join();
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(stops, 300);
}

// A fault in the middle of a call gives its failure result and leaves nothing
// half set: the same call works at once afterwards, and a call made inside
// another one's engine function that faults leaves the outer call its own
// function, parameters and result.
TEST_F(CallCache, FaultMidCallLeavesTheCachesWhole) {
  int stops = 0;
  Blueprint b = load(first_, &stops);
  b.instance->GetObjectItem()->SetRootSet();
  Blueprint inner = b;
  UObject* montage = first_;
  UObject* answer = second_;
  bool inner_result = true;
  ClassBuilder(b.cls).function(u"GetOuterAnswer", FunctionSpec().ret_object(item_), [&, montage, answer](Call& c) {
    inner_result = call_montage_stop(inner.instance, montage, 0.3f);
    c.ret(answer);
  });
  Testing::CallRecorder recorder;
  recorder.watch_all(b.cls);
  for (auto failure : {Testing::CallRecorder::Failure::Fault, Testing::CallRecorder::Failure::Throw}) {
    recorder.inject(u"Montage_Stop", failure);
    recorder.inject(u"GetInventory", failure);
    EXPECT_FALSE(call_montage_stop(b.instance, first_, 0.5f));
    EXPECT_EQ(invoke_object_return(b.instance, u"GetInventory"), nullptr);
    EXPECT_EQ(invoke_object_return(b.instance, u"GetOuterAnswer"), second_);
    EXPECT_FALSE(inner_result);
    recorder.inject(u"Montage_Stop", Testing::CallRecorder::Failure::None);
    recorder.inject(u"GetInventory", Testing::CallRecorder::Failure::None);
    EXPECT_TRUE(call_montage_stop(b.instance, first_, 0.5f));
    EXPECT_EQ(invoke_object_return(b.instance, u"GetInventory"), first_);
    EXPECT_EQ(invoke_object_return(b.instance, u"GetOuterAnswer"), second_);
    EXPECT_TRUE(inner_result);
  }
  EXPECT_EQ(stops, 4);
  EXPECT_FALSE(Platform::fault_guard_active());
}

// A name longer than the cache holds is looked up every time, and found.
TEST_F(CallCache, LongNamesAreFoundWithoutTheCache) {
  const std::u16string name = u"GetInventoryThroughAVeryLongBlueprintFunctionNameX";
  ASSERT_GT(name.size(), kCallCacheNameChars);
  UObject* answer = second_;
  UClass* cls = ClassBuilder(u"/Script/Kvo", u"Verbose")
                    .function(name.c_str(), FunctionSpec().ret_object(item_), [answer](Call& c) { c.ret(answer); });
  UObject* o = StandIn::NewObject(cls, StandIn::GetPackage(u"/Game/T"), u"Verbose");
  UFunction* f = cls->FindFunction(FName(name));
  ASSERT_NE(f, nullptr);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(cached_function(o, name.c_str()), f);
    EXPECT_EQ(invoke_object_return(o, name.c_str()), second_);
  }
}

}  // namespace
}  // namespace Brask
