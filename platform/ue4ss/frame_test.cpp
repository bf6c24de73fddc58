// Probes of the call model: the parameter frame, target checks, arrays
// returned into raw blocks, hook and callback lists under re-entry, callback
// options, the script call path, game-thread affinity and level travel.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/ue4ss/stand_in.h"
#include "platform/ue4ss/stand_in_fixture.h"
#include "platform/win32/fault_guard.h"
#include "testing/host/host_builder.h"

#if defined(__SANITIZE_ADDRESS__)
// GCC announces AddressSanitizer with a macro, Clang through __has_feature. The feature test sits
// in a nested #if because a preprocessor without __has_feature could not parse it on the same line
// as the defined() check.
#define KVO_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KVO_TEST_ASAN 1
#endif
#endif

#if defined(KVO_TEST_ASAN)
#include <sanitizer/lsan_interface.h>
#endif

namespace Brask::Testing {
namespace {

// True only for an access violation. A body that returns normally and one that stops with a
// different fault code both give false, so a false result alone does not prove that the body ran
// to its end.
bool faults(const std::function<void()>& body) {
  auto fault = Brask::Platform::run_fault_guarded(body);
  return fault.has_value() && fault->code == Brask::Platform::kExceptionAccessViolation;
}

// Goes through memcpy because callers pass addresses inside byte buffers and frames, where reading
// through a cast int32 pointer would rest on alignment and aliasing rules.
int32 read_i32(const void* p) {
  int32 v;
  std::memcpy(&v, p, 4);
  return v;
}

class Frame : public StandInTest {
 protected:
  UObject* make(UClass* cls) { return StandIn::NewObject(cls, StandIn::GetPackage(u"/Game/Test")); }
};

// Count in, Doubled out, ReturnValue: Count + 1.
struct Adder {
  UClass* cls;
  UFunction* f;
  UObject* o;
  explicit Adder(Frame& t) {
    // The three ints are laid out in order: Count at byte 0, Doubled at 4, ReturnValue at 8, 12
    // bytes in all. Tests using this class address those offsets directly, so changing the order
    // or a type here means changing them too.
    cls = ClassBuilder(u"/Script/Kvo", u"Adder")
              .function(u"Add",
                        FunctionSpec().param<FIntProperty>(u"Count").param<FIntProperty>(u"Doubled", CPF_OutParm).ret<FIntProperty>(),
                        [](Call& c) {
                          int32 n = c.get<int32>(u"Count");
                          c.set(u"Doubled", n * 2);
                          c.ret(n + 1);
                        });
    f = cls->FindFunction(FName(u"Add"));
    o = StandIn::NewObject(cls, StandIn::GetPackage(u"/Game/Test"));
    (void)t;
  }
};

TEST_F(Frame, HooksAndTheBodyRunOnACopyAndResultsGoBackThroughTheOutRecords) {
  Adder a(*this);
  // Checked before the block is filled, since the block's 12 bytes and the offsets 4 and 8 below
  // hold only for this layout.
  ASSERT_EQ(a.f->GetParmsSize(), 12);
  std::vector<uint8> block(12, 0);
  int32 count = 20;
  std::memcpy(block.data(), &count, 4);
  // The value fields begin at -1 so that the zeros expected later can only come from a hook that
  // ran and read a zeroed slot, not from a hook that was skipped.
  struct Seen {
    const uint8* locals = nullptr;
    int32 count = 0, doubled = -1, ret = -1, result_decl = -1, out_records = 0;
    bool out_record_is_callers = false;
  } pre, post;
  auto watch = [&](Seen& s) {
    return [&s, &block](UnrealScriptFunctionCallableContext& ctx, void*) {
      s.locals = ctx.TheStack.Locals;
      s.count = read_i32(ctx.TheStack.Locals);
      s.doubled = read_i32(ctx.TheStack.Locals + 4);
      s.ret = read_i32(ctx.TheStack.Locals + 8);
      s.result_decl = read_i32(ctx.RESULT_DECL);
      // The records form a linked list that ends at null. Comparing a record's address with
      // `block.data() + 4` shows where a result is delivered; the block is not resized after this
      // point, so that address stays valid.
      for (FOutParmRec* r = ctx.TheStack.OutParms; r != nullptr; r = r->NextOutParm) {
        ++s.out_records;
        if (r->Property->GetName() == u"Doubled") s.out_record_is_callers = r->PropAddr == block.data() + 4;
      }
    };
  };
  a.f->RegisterPreHook(watch(pre));
  a.f->RegisterPostHook(watch(post));
  a.o->ProcessEvent(a.f, block.data());

  // The hook reads 20 from a different address than the caller's block: the inputs were copied
  // into the frame before the first hook ran.
  EXPECT_NE(pre.locals, block.data());
  EXPECT_EQ(pre.count, 20);
  // After the body: the frame still shows the call's values, the caller's
  // slots (through RESULT_DECL and the out records) the body's results.
  EXPECT_EQ(post.doubled, 0);
  EXPECT_EQ(post.ret, 0);
  EXPECT_EQ(post.result_decl, 21);
  EXPECT_EQ(post.out_records, 2);  // Doubled and ReturnValue
  EXPECT_TRUE(post.out_record_is_callers);
  EXPECT_EQ(read_i32(block.data() + 4), 40);
  EXPECT_EQ(read_i32(block.data() + 8), 21);
}

// A function links its parameters on its first call; one added later is an
// out parameter from the next call on.
TEST_F(Frame, AParameterAddedAfterACallIsHandledFromTheNextCall) {
  Adder a(*this);
  std::vector<uint8> block(12, 0);
  // This call is needed although its result is ignored. It makes the function link its three
  // original parameters, so that the property added next arrives after linking; without it the
  // test would only cover an ordinary first call.
  a.o->ProcessEvent(a.f, block.data());
  auto tripled = StandIn::MakeProperty(FIntProperty::StaticClass(), u"Tripled");
  tripled->PropertyFlags |= CPF_Parm | CPF_OutParm;
  const int32 at = StandIn::AddProperty(a.f, std::move(tripled))->GetOffset_Internal();
  // The new int must be the last thing in the block: it starts at `at` and the parameter size ends
  // four bytes later.
  ASSERT_EQ(a.f->GetParmsSize(), at + 4);
  // The replacement body fills only the added slot, found by the offset captured by value. With
  // Count 5 it stores 15 there and leaves Doubled and ReturnValue alone.
  a.f->SetNativeFunc([at](UObject*, void* p) {
    const int32 n = read_i32(p) * 3;
    std::memcpy(static_cast<uint8*>(p) + at, &n, 4);
  });
  int outs = 0;
  a.f->RegisterPreHook([&outs](UnrealScriptFunctionCallableContext& ctx, void*) {
    for (FOutParmRec* r = ctx.TheStack.OutParms; r != nullptr; r = r->NextOutParm) ++outs;
  });
  // The first block has 12 bytes and cannot hold the added parameter, so it is resized to the
  // function's current size and zeroed before the second call.
  block.assign(a.f->GetParmsSize(), 0);
  const int32 count = 5;
  std::memcpy(block.data(), &count, 4);
  a.o->ProcessEvent(a.f, block.data());
  EXPECT_EQ(outs, 3);  // Doubled, ReturnValue and Tripled
  EXPECT_EQ(read_i32(block.data() + at), 15);
}

// Frames of any size keep the call model: one larger than a stack frame takes
// (a parameter past 4 KB) copies in, keeps the call's values and hands back
// the result as a small one does.
TEST_F(Frame, ALargeFrameKeepsTheCallModel) {
  // The same function is tried at both ends of the size range. With 0, Count is at byte 0 and the
  // result at 4; with 8000 they are at 8000 and 8004, which pushes the frame past 4 KB.
  for (const int32 at : {0, 8000}) {
    StandIn::Reset();
    UClass* cls = ClassBuilder(u"/Script/Kvo", u"Wide")
                      .function(u"Next", FunctionSpec().at(at).param<FIntProperty>(u"Count").ret<FIntProperty>(),
                                [](Call& c) { c.ret(c.get<int32>(u"Count") + 1); });
    UFunction* f = cls->FindFunction(FName(u"Next"));
    UObject* o = make(cls);
    // Starts at -1 so that the 0 expected below proves the post hook ran and found the result slot
    // in the frame unwritten.
    int32 seen_ret = -1;
    f->RegisterPostHook([&seen_ret, at](UnrealScriptFunctionCallableContext& ctx, void*) {
      seen_ret = read_i32(ctx.TheStack.Locals + at + 4);
    });
    std::vector<uint8> block(f->GetParmsSize(), 0);
    const int32 count = 41;
    std::memcpy(block.data() + at, &count, 4);
    o->ProcessEvent(f, block.data());
    EXPECT_EQ(read_i32(block.data() + at + 4), 42) << at;
    EXPECT_EQ(seen_ret, 0) << at;  // the frame keeps what the call was made with
  }
}

TEST_F(Frame, APreHookChangesTheFrameNotTheCallersInputs) {
  Adder a(*this);
  a.f->RegisterPreHook([](UnrealScriptFunctionCallableContext& ctx, void*) {
    // Writes over Count in the frame before the body runs. The body then returns 7 + 1 = 8 through
    // the return slot, while the caller's own Count stays 1, because plain inputs are not copied
    // back.
    int32 v = 7;
    std::memcpy(ctx.TheStack.Locals, &v, 4);
  });
  std::vector<uint8> block(12, 0);
  int32 count = 1;
  std::memcpy(block.data(), &count, 4);
  a.o->ProcessEvent(a.f, block.data());
  EXPECT_EQ(read_i32(block.data()), 1);       // the caller's input is untouched
  EXPECT_EQ(read_i32(block.data() + 8), 8);   // the body saw the frame's 7
}

TEST_F(Frame, NullOrShortBlocksFault) {
  Adder a(*this);
  int runs = 0;
  a.f->RegisterPreHook([&](UnrealScriptFunctionCallableContext&, void*) { ++runs; });
  // Both ways into the function have to fault before any hook fires, which is why `runs` must
  // still be zero after them. The function has parameters, so a null block is not acceptable here
  // as it is for functions without any.
  EXPECT_TRUE(faults([&] { a.o->ProcessEvent(a.f, nullptr); }));
  EXPECT_TRUE(faults([&] { StandIn::CallFunctionFromScript(a.o, a.f, nullptr); }));
  // A host native called straight on a missing block reads it like the engine.
  EXPECT_TRUE(faults([&] { a.f->GetNativeFunc()(a.o, nullptr); }));
  EXPECT_EQ(runs, 0);
  // The frames the faults left behind are freed by the next call.
  std::vector<uint8> block(12, 0);
  a.o->ProcessEvent(a.f, block.data());
  EXPECT_EQ(runs, 1);
#if defined(KVO_TEST_ASAN)
  // Eight bytes cover Count and Doubled but not ReturnValue, so handling the full 12-byte
  // parameter area runs four bytes past the allocation. The block comes from calloc so that
  // AddressSanitizer guards its end, and the death test keeps the abort in a child process.
  EXPECT_DEATH(
      {
        auto* short_block = static_cast<uint8*>(std::calloc(1, 8));
        a.o->ProcessEvent(a.f, short_block);
        std::free(short_block);
      },
      "heap-buffer-overflow");
#endif
}

TEST_F(Frame, StringOutParametersMoveToTheCallerOnce) {
  UClass* cls = ClassBuilder(u"/Script/Kvo", u"Namer")
                    .function(u"Describe",
                              FunctionSpec().param<FStrProperty>(u"Prefix").param<FStrProperty>(u"Text", CPF_OutParm),
                              [](Call& c) {
                                // Each FString takes 16 bytes, so Prefix is at offset 0 and Text
                                // at 16. The caller's code below relies on the same two offsets.
                                auto* prefix = reinterpret_cast<FString*>(c.params());
                                auto* out = reinterpret_cast<FString*>(c.params() + 16);
                                *out = FString(prefix->ToString() + u" and more text than fits inline");
                              });
  UFunction* f = cls->FindFunction(FName(u"Describe"));
  UObject* o = make(cls);
  std::vector<uint8> block(f->GetParmsSize(), 0);
  // Every slot has to hold a constructed value before the assignments below, which replace an
  // existing string, and before the DestroyValue loop at the end. The zeroed bytes alone are not
  // treated as constructed strings.
  for (FProperty* p : f->OwnProperties()) p->InitializeValue(p->ContainerPtrToValuePtr(block.data()));
  *reinterpret_cast<FString*>(block.data()) = FString(RC::StringType(u"prefix"));
  *reinterpret_cast<FString*>(block.data() + 16) = FString(RC::StringType(u"the old text, freed by the body"));
  o->ProcessEvent(f, block.data());
  EXPECT_EQ(reinterpret_cast<FString*>(block.data() + 16)->ToString(), u"prefix and more text than fits inline");
  // The caller destroys its block once; ASan and LSan check nothing is
  // freed twice or left behind.
  for (FProperty* p : f->OwnProperties()) p->DestroyValue(p->ContainerPtrToValuePtr(block.data()));
}

TEST_F(Frame, AnArrayReturnedIntoARawBlockIsPlainMemoryTheCallerFrees) {
  CannedGame game;
  AActor* a = game.world->SpawnActor(AActor::StaticClass());
  UClass* comp = UActorComponent::StaticClass();
  StandIn::AddComponent(a, comp, u"One");
  StandIn::AddComponent(a, comp, u"Two");
  UFunction* f = a->GetFunctionByNameInChain(u"K2_GetComponentsByClass");
  ASSERT_NE(f, nullptr);
  // A non-null dummy that is never dereferenced. Only a hook that ran can turn it into the null
  // expected later.
  const uint8* frame_array_data = reinterpret_cast<const uint8*>(1);
  f->RegisterPostHook([&](UnrealScriptFunctionCallableContext& ctx, void*) {
    void* data;
    // The class pointer fills the first eight bytes of the parameters, so the returned array
    // starts at offset 8, and its data pointer is the first thing in it.
    std::memcpy(&data, ctx.TheStack.Locals + 8, sizeof data);
    frame_array_data = static_cast<const uint8*>(data);
  });
  auto* block = static_cast<uint8*>(std::calloc(1, f->GetParmsSize()));
  // The class parameter is the pointer itself, so the bytes of `comp` are copied, not those of the
  // class it points to.
  std::memcpy(block, &comp, sizeof comp);
  a->ProcessEvent(f, block);
  FScriptArray arr;
  // A bitwise copy of the array header. From here `arr` and the block name the same heap memory,
  // so it may be freed through one of them only.
  std::memcpy(static_cast<void*>(&arr), block + 8, sizeof arr);
  ASSERT_EQ(arr.ArrayNum, 2);
  EXPECT_EQ(frame_array_data, nullptr);  // the frame kept the caller's empty array: one owner
  // What the engine-access layer does with a raw block: free the array's
  // memory itself, then the block. No destructor ran on either copy.
  FMemory::Free(arr.Data);
  std::free(block);
}

#if defined(KVO_TEST_ASAN)
// A caller that drops the block without freeing the array it holds.
__attribute__((noinline)) void call_and_forget_the_array(AActor* a, UFunction* f, UClass* comp) {
  // Runs in a function that is not inlined, so its locals, which hold the pointer to the block,
  // sit in a stack area that is given up on return and can then be overwritten.
  auto* block = static_cast<uint8*>(std::calloc(1, f->GetParmsSize()));
  std::memcpy(block, &comp, sizeof comp);
  a->ProcessEvent(f, block);
  // Wipes the array's data pointer out of the block before the block is released, so that no copy
  // of it is left in that memory.
  std::memset(block, 0, f->GetParmsSize());
  std::free(block);
}

// Overwrites the stack the call above used: a stale copy of the array's
// pointer left there would let the leak check see it as still reachable.
__attribute__((noinline)) void scrub_stack() {
  // Volatile forces the compiler to perform every write; stores to a plain array that nobody reads
  // could be dropped, and the old stack contents would stay.
  volatile unsigned char scratch[64 * 1024];
  for (std::size_t i = 0; i < sizeof scratch; ++i) scratch[i] = 0;
}

TEST_F(Frame, AnArrayLeftInARawBlockLeaks) {
  CannedGame game;
  AActor* a = game.world->SpawnActor(AActor::StaticClass());
  UClass* comp = UActorComponent::StaticClass();
  StandIn::AddComponent(a, comp, u"One");
  UFunction* f = a->GetFunctionByNameInChain(u"K2_GetComponentsByClass");
  // The three steps depend on their order: lose the array, erase stale stack copies, then check.
  // The leak check ends the process when it finds something, so everything happens in the death
  // test's child and the parent itself loses no array.
  EXPECT_DEATH(
      {
        call_and_forget_the_array(a, f, comp);
        scrub_stack();
        __lsan_do_leak_check();
      },
      "detected memory leaks");
}
#endif

TEST_F(Frame, TargetsMustBeReachableInstancesOfTheFunctionsClass) {
  int runs = 0;
  // Poke, Helper and Nudge all bump the same counter, so one number tells whether the body of the
  // function under test ran.
  UClass* base = ClassBuilder(u"/Script/Kvo", u"Base").function(u"Poke", [&](Call&) { ++runs; });
  UClass* derived = ClassBuilder(u"/Script/Kvo", u"Derived", base);
  UClass* other = ClassBuilder(u"/Script/Kvo", u"Other");
  UClass* lib = ClassBuilder(u"/Script/Kvo", u"Library")
                    .function(u"Helper", FunctionSpec().with_flags(FUNC_Static), [&](Call&) { ++runs; });
  // An interface's function runs on any object whose class implements it.
  UClass* iface = ClassBuilder(u"/Script/Kvo", u"Pokeable").function(u"Nudge", [&](Call&) { ++runs; });
  UClass* implementer = ClassBuilder(u"/Script/Kvo", u"Implementer");
  StandIn::AddInterface(implementer, iface);
  UFunction* nudge = iface->FindFunction(FName(u"Nudge"));
  UFunction* poke = base->FindFunction(FName(u"Poke"));
  UFunction* helper = lib->FindFunction(FName(u"Helper"));
  UObject* unreachable = make(base);
  // This object is marked before the case table is built, so the targets created there come after
  // the marking. Its memory is kept until FreeUnreachable at the end of the test, because the
  // calls in between still pass the pointer.
  StandIn::MarkAsGarbage(unreachable);
  StandIn::MarkUnreachable();
  struct Case {
    const char* what;
    UObject* target;
    UFunction* function;
    bool fault;
  };
  for (const Case& c : {Case{"own class", make(base), poke, false}, Case{"subclass", make(derived), poke, false},
                        Case{"unrelated class", make(other), poke, true},
                        Case{"static on any object", make(other), helper, false},
                        Case{"unreachable", unreachable, poke, true},
                        Case{"interface on an implementer", make(implementer), nudge, false},
                        Case{"interface on another class", make(other), nudge, true}}) {
    int before = runs;
    // A null block is fine here, as none of the three functions takes parameters. A fault can
    // therefore only stem from the target.
    EXPECT_EQ(faults([&] { c.target->ProcessEvent(c.function, nullptr); }), c.fault) << c.what;
    EXPECT_EQ(faults([&] { StandIn::CallFunctionFromScript(c.target, c.function, nullptr); }), c.fault) << c.what;
    // Each case goes through two calls, ProcessEvent and the script path, so an accepted target
    // adds 2 to the counter and a rejected one adds 0.
    EXPECT_EQ(runs - before, c.fault ? 0 : 2) << c.what;
  }
  // The framework's callbacks run before the engine's checks: a call they
  // prevent never reaches them.
  Hook::RegisterProcessEventPreCallback(
      [](TCallbackIterationData<void>& d, UObject*, UFunction*, void*) { d.PreventOriginalFunctionCall(); });
  // The same unreachable target gives two outcomes. ProcessEvent runs the callback, which prevents
  // the call before the target is checked; the script path does not run that callback, so the
  // check is reached and faults.
  EXPECT_FALSE(faults([&] { unreachable->ProcessEvent(poke, nullptr); }));
  EXPECT_TRUE(faults([&] { StandIn::CallFunctionFromScript(unreachable, poke, nullptr); }));
  StandIn::FreeUnreachable();
}

TEST_F(Frame, FunctionSpecMarksNativeOrScript) {
  UClass* cls = ClassBuilder(u"/Script/Kvo", u"Mixed")
                    .function(u"ByDefault", [](Call&) {})
                    .function(u"Native", FunctionSpec().native(), [](Call&) {})
                    .function(u"Script", FunctionSpec().script(), [](Call&) {});
  // A function declared without a spec counts as native. Of the three, only the one marked with
  // script() lacks the flag.
  EXPECT_TRUE(cls->FindFunction(FName(u"ByDefault"))->HasAnyFunctionFlags(FUNC_Native));
  EXPECT_TRUE(cls->FindFunction(FName(u"Native"))->HasAnyFunctionFlags(FUNC_Native));
  EXPECT_FALSE(cls->FindFunction(FName(u"Script"))->HasAnyFunctionFlags(FUNC_Native));
}

TEST_F(Frame, TheScriptPathFiresFunctionHooksButNoProcessEventCallbacks) {
  int body = 0, hooks = 0, pe_pre = 0, pe_post = 0;
  UClass* cls = ClassBuilder(u"/Script/Kvo", u"Blueprinted")
                    .function(u"OnUsed", FunctionSpec().script().param<FIntProperty>(u"By"), [&](Call& c) {
                      body += c.get<int32>(u"By");
                    });
  UFunction* f = cls->FindFunction(FName(u"OnUsed"));
  f->RegisterPreHook([&](UnrealScriptFunctionCallableContext&, void*) { ++hooks; });
  f->RegisterPostHook([&](UnrealScriptFunctionCallableContext&, void*) { ++hooks; });
  Hook::RegisterProcessEventPreCallback([&](UObject*, UFunction*, void*) { ++pe_pre; });
  Hook::RegisterProcessEventPostCallback([&](UObject*, UFunction*, void*) { ++pe_post; });
  UObject* o = make(cls);
  // The function has a single int parameter, so the address of this variable can serve as the
  // whole parameter block.
  int32 by = 3;
  struct Case {
    const char* what;
    bool script;
    int pe;
  };
  for (const Case& c : {Case{"ProcessEvent", false, 1}, Case{"script VM", true, 0}}) {
    // The callbacks are registered once and keep references to these counters, so they have to be
    // cleared for each case. A case then expects 2 hooks, one pre and one post, on either path.
    body = hooks = pe_pre = pe_post = 0;
    if (c.script)
      StandIn::CallFunctionFromScript(o, f, &by);
    else
      o->ProcessEvent(f, &by);
    EXPECT_EQ(body, 3) << c.what;
    EXPECT_EQ(hooks, 2) << c.what;
    EXPECT_EQ(pe_pre, c.pe) << c.what;
    EXPECT_EQ(pe_post, c.pe) << c.what;
  }
}

// ---- re-entrancy ----

TEST_F(Frame, CallbacksRegisteredWhileFiringRunFromTheNextFiring) {
  UClass* cls = ClassBuilder(u"/Script/Kvo", u"Busy").function(u"Go", [](Call&) {});
  UFunction* f = cls->FindFunction(FName(u"Go"));
  UObject* o = make(cls);
  std::vector<std::string> log;
  // Enough registrations from inside the first callback to move any
  // storage that grows by reallocation.
  bool added = false;
  // The flag limits the additions to the first firing; otherwise every call would add another 64.
  // Just one of the 64 writes to the log, so the expected lists stay short.
  Hook::RegisterProcessEventPreCallback([&](UObject*, UFunction*, void*) {
    log.push_back("first");
    if (added) return;
    added = true;
    for (int i = 0; i < 64; ++i)
      Hook::RegisterProcessEventPreCallback([&log, i](UObject*, UFunction*, void*) {
        if (i == 0) log.push_back("added");
      });
  });
  // Here the guard lives inside the closure, which is why the lambda is mutable. The loop goes on
  // using the closure's captures while the hook list grows, so the list must not move or destroy a
  // hook that is still running.
  f->RegisterPreHook([&, once = false](UnrealScriptFunctionCallableContext&, void*) mutable {
    log.push_back("hook");
    if (once) return;
    once = true;
    for (int i = 0; i < 64; ++i)
      f->RegisterPreHook([&log, i](UnrealScriptFunctionCallableContext&, void*) {
        if (i == 0) log.push_back("added hook");
      });
  });
  HookEngineTick();
  // This one has no guard, because the test ticks only once. The callback it adds must stay silent
  // during that tick.
  Hook::RegisterEngineTickPreCallback([&](UEngine*, float) {
    log.push_back("tick");
    Hook::RegisterEngineTickPreCallback([&](UEngine*, float) { log.push_back("tick added"); });
  });
  o->ProcessEvent(f, nullptr);
  EXPECT_EQ(log, (std::vector<std::string>{"first", "hook"}));
  log.clear();
  o->ProcessEvent(f, nullptr);
  // Shows the order too: ProcessEvent callbacks come before the function's own hooks, and within
  // each list the late additions come after the one registered first.
  EXPECT_EQ(log, (std::vector<std::string>{"first", "added", "hook", "added hook"}));
  log.clear();
  StandIn::Tick(0.1f);
  EXPECT_EQ(log, (std::vector<std::string>{"tick"}));
}

TEST_F(Frame, HooksUnregisteredWhileFiringSkipNoOther) {
  UClass* cls = ClassBuilder(u"/Script/Kvo", u"Door").function(u"Open", [](Call&) {});
  UFunction* f = cls->FindFunction(FName(u"Open"));
  UObject* o = make(cls);
  struct Case {
    const char* what;
    int removes;  // index of the hook the first hook removes
    std::vector<int> first_run, second_run;
  };
  // For "removes the next", hook 0 takes out hook 1 while the list is being walked: hook 1 must
  // not run in that same firing, and hook 2 must not be missed, giving 0, 2. A hook that removes
  // itself still lets 1 and 2 run, and is absent from the second firing.
  for (const Case& c : {Case{"removes itself", 0, {0, 1, 2}, {1, 2}}, Case{"removes the next", 1, {0, 2}, {0, 2}},
                        Case{"removes the last", 2, {0, 1}, {0, 1}}}) {
    // The function is shared by all cases, and the hooks of the previous round hold references to
    // its `ran` and `ids`, which no longer exist. The list has to be emptied before the next call.
    f->PreHooks = FunctionHookList();
    std::vector<int> ran;
    std::vector<CallbackId> ids(3);
    // The ids are read when the hook fires, not when it is registered, so the hook can refer to
    // entries that are filled in further down. The vector has its full size from the start and is
    // not reallocated.
    ids[0] = f->RegisterPreHook([&](UnrealScriptFunctionCallableContext&, void*) {
      ran.push_back(0);
      f->UnregisterHook(ids[static_cast<std::size_t>(c.removes)]);
    });
    for (int i = 1; i < 3; ++i)
      ids[static_cast<std::size_t>(i)] =
          f->RegisterPreHook([&ran, i](UnrealScriptFunctionCallableContext&, void*) { ran.push_back(i); });
    o->ProcessEvent(f, nullptr);
    EXPECT_EQ(ran, c.first_run) << c.what;
    ran.clear();
    o->ProcessEvent(f, nullptr);
    EXPECT_EQ(ran, c.second_run) << c.what;
    // When hook 0 removed another hook, it fires again in the second run and unregisters an id
    // that is already gone. That has to do nothing: the count stays at 2.
    EXPECT_EQ(f->PreHooks.Num(), 2u) << c.what;
  }
}

// ---- callback options ----

TEST_F(Frame, ReadOnlyCallbacksCannotPreventOrReplace) {
  int runs = 0;
  UClass* cls = ClassBuilder(u"/Script/Kvo", u"Guarded").function(u"Act", [&](Call&) { ++runs; });
  UFunction* f = cls->FindFunction(FName(u"Act"));
  UObject* o = make(cls);
  struct Case {
    const char* what;
    bool readonly;
    int runs;
  };
  for (const Case& c : {Case{"read-only", true, 1}, Case{"may modify", false, 0}}) {
    // Class, function and object are built again after the reset, not carried over from before it,
    // and the run count restarts with them.
    StandIn::Reset();
    cls = ClassBuilder(u"/Script/Kvo", u"Guarded").function(u"Act", [&](Call&) { ++runs; });
    f = cls->FindFunction(FName(u"Act"));
    o = make(cls);
    runs = 0;
    Hook::FCallbackOptions options;
    options.bReadonly = c.readonly;
    Hook::RegisterProcessEventPreCallback(
        [](TCallbackIterationData<void>& d, UObject*, UFunction*, void*) { d.PreventOriginalFunctionCall(); },
        options);
    o->ProcessEvent(f, nullptr);
    // With the read-only option the callback's request to prevent the call is ignored and the body
    // runs once; without it the body does not run.
    EXPECT_EQ(runs, c.runs) << c.what;

    // Made before the construction callback is registered, so it is an object in its own right and
    // not itself the outcome of a replacement.
    UObject* replacement = make(cls);
    Hook::RegisterStaticConstructObjectPostCallback(
        [replacement](TCallbackIterationData<UObject*>& d, const FStaticConstructObjectParameters&, UObject*) {
          d.SetReturnValue(replacement);
        },
        options);
    HookStaticConstructObject();
    UObject* made = StandIn::NewObject(cls, StandIn::GetPackage(u"/Game/Test"));
    // The construction call hands back the callback's object only if the callback may modify; a
    // read-only one leaves the newly built object as the result.
    EXPECT_EQ(made == replacement, !c.readonly) << c.what;
  }
}

TEST_F(Frame, PersistentCallbacksSurviveAModRestart) {
  int persistent = 0, transient = 0, hooked = 0;
  UClass* cls = ClassBuilder(u"/Script/Kvo", u"Subsystem").function(u"Ping", [](Call&) {});
  UFunction* f = cls->FindFunction(FName(u"Ping"));
  f->RegisterPreHook([&](UnrealScriptFunctionCallableContext&, void*) { ++hooked; });
  Hook::FCallbackOptions keep;
  keep.bPersistent = true;
  keep.OwnerModName = STR("KvoMultiplayerNative");
  keep.HookName = STR("CaptureGameStateSubsystems");
  Hook::RegisterStaticConstructObjectPostCallback(
      [&](TCallbackIterationData<UObject*>&, const FStaticConstructObjectParameters&, UObject*) { ++persistent; }, keep);
  Hook::RegisterStaticConstructObjectPostCallback(
      [&](TCallbackIterationData<UObject*>&, const FStaticConstructObjectParameters&, UObject*) { ++transient; });
  HookStaticConstructObject();
  UObject* o = make(cls);
  // The first object, built before the restart, brings both counters to 1. The one built after it
  // is seen by the persistent callback alone, giving 2 and 1. The function hook is called only
  // after the restart and still fires, so it survives without any option.
  StandIn::RestartMods();
  make(cls);
  o->ProcessEvent(f, nullptr);
  EXPECT_EQ(persistent, 2);
  EXPECT_EQ(transient, 1);
  EXPECT_EQ(hooked, 1);
}

// ---- threads and worlds ----

TEST_F(Frame, EngineAccessOffTheGameThreadIsRecordedOnceTheTickHookIsLive) {
  CannedGame game;
  AActor* a = game.world->SpawnActor(AActor::StaticClass());
  FWeakObjectPtr weak;
  weak = a;
  auto from_other_thread = [&] {
    std::thread t([&] {
      (void)UObjectGlobals::FindFirstOf(STR("Actor"));
      (void)weak.Get();
      // This access is recorded under the name ProcessEvent, not under the name of the method
      // called here.
      a->K2_GetActorLocation();
      (void)FUObjectArray::IndexToObject(a->GetInternalIndex());
    });
    // Joining before returning makes sure that the thread's accesses are complete when the test
    // reads the list.
    t.join();
  };
  from_other_thread();
  EXPECT_TRUE(StandIn::OffGameThreadAccesses().empty());  // tick hook not live yet
  HookEngineTick();
  (void)UObjectGlobals::FindFirstOf(STR("Actor"));  // the game thread itself is fine
  // While reads are recorded they still answer: the slot, none past the array's end.
  ASSERT_NE(FUObjectArray::IndexToObject(a->GetInternalIndex()), nullptr);
  EXPECT_EQ(FUObjectArray::IndexToObject(a->GetInternalIndex())->GetUObject(), a);
  EXPECT_EQ(FUObjectArray::IndexToObject(FUObjectArray::GetObjectArrayNum()), nullptr);
  EXPECT_EQ(FUObjectArray::IndexToObject(-1), nullptr);
  EXPECT_TRUE(StandIn::OffGameThreadAccesses().empty());
  from_other_thread();
  // The names are searched for one by one instead of comparing the whole list, so its order and
  // further entries do not matter.
  auto seen = StandIn::OffGameThreadAccesses();
  for (const char* what :
       {"UObjectGlobals::FindFirstOf", "FWeakObjectPtr::Get", "ProcessEvent", "FUObjectArray::IndexToObject"})
    EXPECT_NE(std::find(seen.begin(), seen.end(), what), seen.end()) << what;
  StandIn::ClearOffGameThreadAccesses();
  EXPECT_TRUE(StandIn::OffGameThreadAccesses().empty());
  // Every slot's read counts, the first one's too.
  std::thread([] { (void)FUObjectArray::IndexToObject(0); }).join();
  EXPECT_EQ(StandIn::OffGameThreadAccesses(), std::vector<std::string>{"FUObjectArray::IndexToObject"});
  StandIn::ClearOffGameThreadAccesses();
}

TEST_F(Frame, TravelEndsPlayForEveryActorAndCollectsTheOldWorld) {
  CannedGame game;
  auto player = game.spawn_player();
  AActor* extra = game.world->SpawnActor(AActor::StaticClass());
  AActor* unbegun = game.world->SpawnActorDeferred(AActor::StaticClass(), FTransform());
  std::vector<std::pair<AActor*, EEndPlayReason>> ended;
  Hook::RegisterEndPlayPreCallback([&](AActor* a, EEndPlayReason r) { ended.emplace_back(a, r); });
  HookEndPlay();
  // Weak pointers have to be set while the objects are alive. After the travel they tell, by
  // giving null, that the objects were collected, which the raw pointers cannot.
  FWeakObjectPtr old_world, old_pawn, old_extra;
  old_world = game.world;
  old_pawn = player.pawn;
  old_extra = extra;
  // Travelling replaces `game.world`, so the old pointer is saved first. Later it is only
  // compared, as the old world has been collected by then.
  UWorld* before = game.world;

  CannedGame::Travelled t = game.travel(u"NextMap");
  // The actors in this list and in `ended` are gone after the travel. The loop below compares
  // their addresses and must not dereference them.
  std::vector<AActor*> begun{player.controller, player.pawn, extra};
  ASSERT_EQ(ended.size(), begun.size());  // an actor that never began play does not end it
  for (auto& [actor, reason] : ended) {
    EXPECT_NE(std::find(begun.begin(), begun.end(), actor), begun.end());
    EXPECT_EQ(reason, EEndPlayReason::LevelTransition);
  }
  (void)unbegun;
  EXPECT_EQ(old_world.Get(), nullptr);
  EXPECT_EQ(old_pawn.Get(), nullptr);
  EXPECT_EQ(old_extra.Get(), nullptr);
  EXPECT_EQ(UObjectGlobals::StaticFindObject(nullptr, nullptr, u"/Game/Maps/TestMap.TestMap"), nullptr);

  ASSERT_NE(t.world, nullptr);
  EXPECT_NE(t.world, before);
  EXPECT_EQ(game.world, t.world);
  EXPECT_EQ(t.world->GetPathName(), u"/Game/Maps/NextMap.NextMap");
  struct Expect {
    const char* what;
    UObject* object;
    const char16_t* cls;
  };
  for (const Expect& e : {Expect{"game mode", t.game_mode, u"GameModeBase"},
                          Expect{"game state", t.game_state, u"GameStateBase"},
                          Expect{"player state", t.player_state, u"PlayerState"},
                          Expect{"pawn", t.player.pawn, u"Pawn"}}) {
    ASSERT_NE(e.object, nullptr) << e.what;
    EXPECT_TRUE(e.object->IsA(engine_class(e.cls))) << e.what;
    EXPECT_EQ(e.object->GetWorld(), t.world) << e.what;
  }
  // The lookup returns the address of the property's slot, so one dereference gives the object
  // stored there. These checks make sure the new objects are linked to each other and not merely
  // created.
  EXPECT_EQ(*t.world->GetValuePtrByPropertyNameInChain<UObject*>(u"AuthorityGameMode"), t.game_mode);
  EXPECT_EQ(*t.world->GetValuePtrByPropertyNameInChain<UObject*>(u"GameState"), t.game_state);
  EXPECT_EQ(*t.player.controller->GetValuePtrByPropertyNameInChain<UObject*>(u"PlayerState"), t.player_state);
  EXPECT_EQ(*t.player.pawn->GetValuePtrByPropertyNameInChain<UObject*>(u"PlayerState"), t.player_state);
}

TEST_F(Frame, EndPlayCarriesTheReasonOfWhatEndedIt) {
  // Destroyed (0), a streamed-out sublevel (3) and a level transition (1), each as the engine fires it.
  CannedGame game;
  std::vector<std::pair<AActor*, EEndPlayReason>> ended;
  Hook::RegisterEndPlayPreCallback([&](AActor* a, EEndPlayReason r) { ended.emplace_back(a, r); });
  HookEndPlay();
  // The sublevel is added to the running world, so an actor spawned in it reports `game.world` as
  // its world, as checked below.
  ULevel* sub = StandIn::AddStreamingLevel(game.world, u"Sublevel_Camp");
  ASSERT_NE(sub, nullptr);
  EXPECT_EQ(StandIn::AddStreamingLevel(game.world, u"Sublevel_Camp"), nullptr);  // one of a name
  AActor* destroyed = game.world->SpawnActor(AActor::StaticClass());
  AActor* streamed = StandIn::SpawnActorInLevel(sub, game.character_class, FVector(1, 2, 3));
  AActor* travelled = game.world->SpawnActor(AActor::StaticClass());
  ASSERT_NE(streamed, nullptr);
  EXPECT_EQ(streamed->GetWorld(), game.world);
  EXPECT_EQ(streamed->K2_GetActorLocation().GetY(), 2.0);

  // A sublevel outlives collections while it is loaded, and its actors tick.
  FWeakObjectPtr weak_streamed;
  // A weak pointer does not keep the actor alive, so if it still resolves after a collection, the
  // loaded sublevel is what held on to the actor.
  weak_streamed = streamed;
  StandIn::CollectGarbage();
  ASSERT_EQ(weak_streamed.Get(), streamed);
  std::vector<AActor*> ticked;
  Hook::RegisterAActorTickPostCallback([&](AActor* a, float) { ticked.push_back(a); });
  HookAActorTick();
  StandIn::Tick(0.016F);
  EXPECT_NE(std::find(ticked.begin(), ticked.end(), streamed), ticked.end());

  StandIn::DestroyActor(destroyed);
  StandIn::StreamOutLevel(sub);
  StandIn::StreamOutLevel(sub);  // already gone: nothing more
  EXPECT_THROW(StandIn::StreamOutLevel(game.world->PersistentLevel), std::logic_error);
  // The first tick already recorded the streamed actor. Without clearing the list, the check after
  // the second tick would find that old entry.
  ticked.clear();
  StandIn::Tick(0.016F);
  EXPECT_EQ(std::find(ticked.begin(), ticked.end(), streamed), ticked.end());
  StandIn::CollectGarbage();
  EXPECT_EQ(weak_streamed.Get(), nullptr);
  (void)game.travel(u"NextMap");
  const std::vector<std::pair<AActor*, EEndPlayReason>> expected{{destroyed, EEndPlayReason::Destroyed},
                                                                 {streamed, EEndPlayReason::RemovedFromWorld}};
  // Guards the `begin() + 2` below, and leaves room for at least one entry from the travel.
  ASSERT_GE(ended.size(), 3U);
  // The first two entries are compared in order, because the destroy and the stream-out happen one
  // after the other before the travel.
  EXPECT_EQ(std::vector(ended.begin(), ended.begin() + 2), expected);
  // The travelling actor is searched for by address, since the travel may end play for other
  // actors as well and its position among them is not assumed.
  const auto it = std::find_if(ended.begin(), ended.end(), [&](const auto& e) { return e.first == travelled; });
  ASSERT_NE(it, ended.end());
  EXPECT_EQ(it->second, EEndPlayReason::LevelTransition);
}

}  // namespace
}  // namespace Brask::Testing
