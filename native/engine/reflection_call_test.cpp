#include "native/engine/reflection_call.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

#include "native/engine/engine_calls.h"
#include "native/engine/engine_test_fixture.h"
#include "native/engine/invoke_wrappers.h"
#include "native/engine/lookups.h"
#include "testing/host/engine/engine_host.h"
#include "testing/host/host_builder.h"

namespace Brask {
namespace {

using namespace RC::Unreal;
using Testing::CallRecorder;
using Testing::ClassBuilder;
using Testing::FunctionSpec;

class ReflectionCall : public Testing::EngineTest {};

TEST_F(ReflectionCall, VectorComponentsFollowTheEngineVersion) {
  struct Case {
    int major, minor;
    bool doubles;
  };
  // 4.27 and 5.0 stand on either side of the switch to doubles, and 5.4 shows that later versions
  // stay there.
  for (const Case c : {Case{4, 27, false}, Case{5, 0, true}, Case{5, 4, true}}) {
    use_version(c.major, c.minor);
    EXPECT_EQ(engine_uses_double_vectors(), c.doubles) << c.major << "." << c.minor;
    // The buffer has room for three doubles. In the float case only its first 12 bytes are filled,
    // so reading at the wrong width mixes components or reaches the zeros.
    uint8 bytes[24] = {};
    if (c.doubles) {
      const double v[3] = {1.5, -2.0, 3.25};
      std::memcpy(bytes, v, 24);
    } else {
      // All three numbers are exact in float as well as in double, which is why the checks below
      // can use plain equality after widening.
      const float v[3] = {1.5f, -2.0f, 3.25f};
      std::memcpy(bytes, v, 12);
    }
    EXPECT_EQ(engine_vector_component(bytes, 0), 1.5);
    EXPECT_EQ(engine_vector_component(bytes, 1), -2.0);
    EXPECT_EQ(engine_vector_component(bytes, 2), 3.25);
    EXPECT_EQ(engine_vector_width(), c.doubles ? 24 : 12);
  }
}

// A real goes into a float leaf narrowed and a double leaf whole; any other
// leaf, or none, is refused and left as it was.
TEST_F(ReflectionCall, ARealIsWrittenIntoAFloatOrADoubleLeafOnly) {
  UClass* cls = ClassBuilder(u"/Script/Kvo", u"RealHolder")
                    .prop<FFloatProperty>(u"Single")
                    .prop<FDoubleProperty>(u"Double")
                    .prop<FIntProperty>(u"Whole")
                    .prop<FInt64Property>(u"Wide")
                    .get();
  UObject* o = StandIn::NewObject(cls, StandIn::GetPackage(u"/Game/T"), u"Reals");
  struct Case {
    const char16_t* name;
    // The expected byte width of a real leaf; 0 stands for a leaf that is not a real, where the
    // write must fail.
    std::uint8_t width;
  };
  for (const Case c : {Case{u"Single", 4}, Case{u"Double", 8}, Case{u"Whole", 0}, Case{u"Wide", 0}}) {
    FProperty* p = cls->FindPropertyInChain(FName(c.name));
    ASSERT_NE(p, nullptr);
    const std::string what(c.name, c.name + std::char_traits<char16_t>::length(c.name));
    EXPECT_EQ(real_property_width(p), c.width) << what;
    std::uint8_t* at = p->ContainerPtrToValuePtr<std::uint8_t>(o);
    // The fill is capped at the property's own size, so the marker in a 4-byte leaf does not run
    // into the property laid out after it.
    std::memset(at, 0x5A, 8 <= property_bytes(p) ? 8 : static_cast<std::size_t>(property_bytes(p)));
    // 2.5 is exact in float, so narrowing it for the 4-byte leaf loses nothing and the read-back
    // can be compared exactly.
    EXPECT_EQ(write_real_property_value(p, o, 2.5), c.width != 0) << what;
    if (c.width == 4) {
      float f = 0;
      std::memcpy(&f, at, 4);
      EXPECT_EQ(f, 2.5F);
    } else if (c.width == 8) {
      double d = 0;
      std::memcpy(&d, at, 8);
      EXPECT_EQ(d, 2.5);
    } else {
      // A write that converted 2.5 to an integer would replace this first byte of the marker.
      EXPECT_EQ(at[0], 0x5A) << what << " is left as it was";
    }
  }
  EXPECT_EQ(real_property_width(nullptr), 0);
  EXPECT_FALSE(write_real_property_value(nullptr, o, 1.0));
}

// Each reader is given a function, which describes the result, and a block, which holds its bytes.
// Both have to fit: a wrong result type and a block that is too short are refused separately.
TEST_F(ReflectionCall, ReturnValueReadersDemandTheirSizeAndFiniteVectors) {
  auto* vec = Testing::engine_struct(u"Vector");
  ClassBuilder b(u"/Script/Kvo", u"Source");
  b.function(u"Where", FunctionSpec().ret_struct(vec), nullptr)
      .function(u"Flag", FunctionSpec().ret_bool(), nullptr)
      .function(u"Count", FunctionSpec().ret<FIntProperty>(), nullptr);
  UFunction* where = static_cast<UClass*>(b)->FindFunction(FName(u"Where"));
  ParamBlock block(where->GetParmsSize());
  // Only Z is not a number, so the refusal shows that one bad component is enough to reject the
  // whole vector.
  const double xyz[3] = {1, 2, std::numeric_limits<double>::quiet_NaN()};
  std::memcpy(block.data(), xyz, 24);
  // The optional starts out holding a vector, so a reader that handed it back untouched would fail
  // the first check.
  std::optional<FVector> out = FVector();
  EXPECT_FALSE(read_return_value_vector(where, block, out).has_value());
  const double ok[3] = {1, 2, 3};
  std::memcpy(block.data(), ok, 24);
  ASSERT_TRUE(read_return_value_vector(where, block, out).has_value());
  EXPECT_EQ(out->GetZ(), 3.0);
  // A size that is not the reader's is no value.
  UFunction* count = static_cast<UClass*>(b)->FindFunction(FName(u"Count"));
  ParamBlock four(count->GetParmsSize());
  EXPECT_FALSE(read_return_value_bool(count, four).has_value());
  // The integer result takes 4 bytes, so of these three readers just the 32-bit one accepts it;
  // the bool and 16-bit readers must not return part of the number.
  EXPECT_TRUE(read_return_value_32(count, four).has_value());
  EXPECT_FALSE(read_return_value_16(count, four).has_value());
  // The function fits this reader, but a 2-byte block cannot hold its 4-byte result, so the
  // block's length has to be checked as well.
  EXPECT_FALSE(read_return_value_32(count, ParamBlock(2)).has_value());

  // Before 5.0 a vector result is 12 bytes, which the 24-byte reader refuses.
  use_version(4, 27);
  // The class is built anew after the version switch because the return slot takes its size from
  // the Vector struct fetched at that moment.
  ClassBuilder old(u"/Script/Kvo", u"OldSource");
  old.function(u"Where", FunctionSpec().ret_struct(Testing::engine_struct(u"Vector")), nullptr);
  UFunction* old_where = static_cast<UClass*>(old)->FindFunction(FName(u"Where"));
  ParamBlock small(old_where->GetParmsSize());
  EXPECT_FALSE(read_return_value_vector(old_where, small, out).has_value());
}

TEST_F(ReflectionCall, ObjectResultsThatWereCollectedAreNull) {
  UClass* cls = ClassBuilder(u"/Script/Kvo", u"Maker").function(u"Make", FunctionSpec().ret_object(nullptr), nullptr);
  UFunction* make = cls->FindFunction(FName(u"Make"));
  UObject* o = StandIn::NewObject(cls, StandIn::GetPackage(u"/Game/T"), u"Made");
  ParamBlock block(make->GetParmsSize());
  // The return value is the function's only parameter, so it lies at the start of the block and
  // the 8-byte pointer can be copied there directly.
  std::memcpy(block.data(), &o, 8);
  EXPECT_EQ(read_return_value_object(make, block), o);
  StandIn::MarkAsGarbage(o);
  StandIn::CollectGarbage();
  // The block still holds the same pointer bits as before the collection. The null must therefore
  // come from a check that the object is alive, not from the stored value.
  EXPECT_EQ(read_return_value_object(make, block), nullptr);
}

// The location calls at either vector width read and set what the framework's
// own calls do, and a swept move hands back the engine's hit record and answer.
TEST_F(ReflectionCall, ActorLocationIsSetAndReadAsTheFrameworksCallsDoAtEitherWidth) {
  for (int major : {4, 5}) {
    SCOPED_TRACE(major);
    use_version(major, major == 4 ? 27 : 4);
    UWorld* world = StandIn::CreateWorld(u"/Game/Maps/W", u"W");
    AActor* actor = world->SpawnActor(Testing::engine_class(u"Actor"));
    // The location is kept in the root component's RelativeLocation, so the actor needs a root
    // before it can be moved.
    StandIn::AddComponent(actor, Testing::engine_class(u"SceneComponent"), u"Root");
    bool moved = false;
    ASSERT_TRUE(set_actor_location(actor, FVector(1.5, -2, 300), false, nullptr, true, moved));
    EXPECT_TRUE(moved);
    FVector out;
    ASSERT_TRUE(get_finite_actor_location(actor, out));
    EXPECT_EQ(out.GetX(), 1.5);
    EXPECT_EQ(out.GetY(), -2.0);
    EXPECT_EQ(out.GetZ(), 300.0);
    const FVector framework = actor->K2_GetActorLocation();
    // All 24 bytes are compared at both versions, so a difference that the three getters would not
    // show also fails.
    EXPECT_EQ(std::memcmp(out.Bytes(), framework.Bytes(), 24), 0);

    UFunction* move = actor->GetFunctionByNameInChain(u"K2_SetActorLocation");
    ASSERT_NE(move, nullptr);
    // The offsets come from the function's own properties because the location parameter ahead of
    // them is 12 or 24 bytes wide, depending on the version.
    const FProperty* hit = move->GetPropertyByName(u"SweepHitResult");
    const FProperty* result = move->GetPropertyByName(u"ReturnValue");
    ASSERT_NE(hit, nullptr);
    ASSERT_NE(result, nullptr);
    // The native is kept so that it can be put back once both sweeps have run against the
    // replacement.
    const NativeFunction original = move->GetNativeFunc();
    move->SetNativeFunc([hit, result](UObject*, void* params) {
      auto* b = static_cast<uint8*>(params);
      // Gives neighbouring bytes of the hit record different values, so a shifted or shortened
      // copy shows. Byte 0 becomes 1, byte 254 becomes 255, and byte 255 wraps to 0.
      for (std::int64_t i = 0; i < property_bytes(hit); ++i) b[hit->GetOffset_Internal() + i] = static_cast<uint8>(i + 1);
      b[result->GetOffset_Internal()] = 1;
    });
    FHitResult mine, theirs;
    // The first move left this true, so it is cleared to make the swept call set it again.
    moved = false;
    EXPECT_TRUE(set_actor_location(actor, FVector(9, 9, 9), true, &mine, false, moved));
    EXPECT_TRUE(moved);
    EXPECT_TRUE(actor->K2_SetActorLocation(FVector(9, 9, 9), true, theirs, false));
    move->SetNativeFunc(original);
    // Two records that nobody filled could also compare equal; the 1 in the first byte proves that
    // the native's data arrived.
    EXPECT_EQ(mine.Data[0], 1);
    EXPECT_EQ(std::memcmp(mine.Data, theirs.Data, sizeof mine.Data), 0);
  }
}

// A class whose move lacks one of its parameters is refused before the call,
// where the framework's own call would write through a missing property.
TEST_F(ReflectionCall, AMoveWithoutItsTeleportParameterIsRefusedUncalled) {
  bool called = false;
  // The subclass declares its own K2_SetActorLocation with every parameter the call needs except
  // the teleport flag. A lookup by name on this actor finds that function ahead of the one in
  // Actor.
  UClass* odd = ClassBuilder(u"/Script/Kvo", u"OddMover", Testing::engine_class(u"Actor"))
                    .function(u"K2_SetActorLocation",
                              FunctionSpec()
                                  .struct_param(u"NewLocation", Testing::engine_struct(u"Vector"))
                                  .bool_param(u"bSweep")
                                  .struct_param(u"SweepHitResult", Testing::engine_struct(u"HitResult"))
                                  .ret_bool(),
                              [&called](Testing::Call&) { called = true; });
  UWorld* world = StandIn::CreateWorld(u"/Game/Maps/Odd", u"Odd");
  AActor* actor = world->SpawnActor(odd);
  // Starts true so that the check below shows the refusal itself sets it to false.
  bool moved = true;
  EXPECT_FALSE(set_actor_location(actor, FVector(1, 2, 3), false, nullptr, true, moved));
  EXPECT_FALSE(moved);
  EXPECT_FALSE(called);
}

TEST_F(ReflectionCall, ActorLocationKeepsTheRawBytesEvenWhenNotFinite) {
  UWorld* world = StandIn::CreateWorld(u"/Game/Maps/W", u"W");
  AActor* actor = world->SpawnActor(Testing::engine_class(u"Actor"));
  UObject* root = StandIn::AddComponent(actor, Testing::engine_class(u"SceneComponent"), u"Root");
  const double at[3] = {1, 2, std::numeric_limits<double>::infinity()};
  // Writes the property's bytes directly, bypassing the move call, so that an infinite component
  // is certain to be in place when the location is read.
  std::memcpy(root->GetValuePtrByPropertyNameInChain(u"RelativeLocation"), at, 24);
  FVector out;
  // False here means "not finite", not "nothing read": the out vector still receives the
  // components, as the 2.0 and the infinity below show.
  EXPECT_FALSE(get_finite_actor_location(actor, out));
  EXPECT_EQ(out.GetY(), 2.0);
  EXPECT_TRUE(std::isinf(out.GetZ()));
  EXPECT_FALSE(get_finite_actor_location(nullptr, out));
  // A collected actor's memory still holds its last location: that is no answer.
  const double finite[3] = {4, 5, 6};
  // A finite location is stored and read back first, so the refusal after the collection cannot be
  // put down to the earlier infinity.
  std::memcpy(root->GetValuePtrByPropertyNameInChain(u"RelativeLocation"), finite, 24);
  ASSERT_TRUE(get_finite_actor_location(actor, out));
  StandIn::DestroyActor(actor);
  StandIn::CollectGarbage();
  // Cleared so that a read of the collected actor's memory would show up as X being 4 instead of
  // 0.
  out = FVector();
  EXPECT_FALSE(get_finite_actor_location(actor, out));
  EXPECT_EQ(out.GetX(), 0.0);
}

// Every family gives its failure result when the host function throws or
// faults, and the logged family writes the kind's exception lines.
TEST_F(ReflectionCall, ThrowingAndFaultingNativesGiveTheFailureResultPerFamily) {
  Testing::EngineHost host;
  AActor* actor = host.spawn_actor();
  UObject* anim = host.make(host.anim_instance, u"Anim");
  UObject* montage = host.make_asset(host.anim_montage, u"/Game/Anim/AM_A.AM_A");
  UObject* mesh = host.add_component(actor, host.skeletal_mesh_component, u"Mesh");
  UObject* single = host.make(host.single_node_instance, u"Single");
  UObject* inventory = host.make(host.attribute_set, u"Inventory");
  // The getter normally returns a real object, so a null from the lookup or the object-return
  // wrapper can come only from the injected failure.
  ClassBuilder(host.host_actor)
      .function(u"GetInventory", FunctionSpec().ret_object(nullptr), [&](Testing::Call& c) { c.ret(inventory); });
  struct Case {
    const char* what;
    const char16_t* function;
    // Runs one wrapper and returns true when it gave its own family's failure result: false, null,
    // or false together with a reset out value or a recorded status.
    std::function<bool()> fails;
  };
  // Starts at 1, so on the throwing pass the 0 seen afterwards must have been written by the
  // failed call.
  float duration = 1.0f;
  const Case cases[] = {
      {"guarded", u"SetCollisionEnabled",
       [&] { return !invoke_with_byte_arg(mesh, u"SetCollisionEnabled", u"NewType", 1); }},
      {"fixed block", u"SetCollisionEnabled", [&] { return !invoke_with_leading_byte(mesh, u"SetCollisionEnabled", 1); }},
      {"named", u"Montage_Stop", [&] { return !call_montage_stop(anim, montage, 0.5f); }},
      {"named with out value", u"Montage_Play",
       [&] { return !call_montage_play(anim, montage, 1.0f, 0.0f, false, duration) && duration == 0.0f; }},
      {"named fixed block", u"SetPlayRate", [&] { return !call_set_play_rate(single, 1.0f); }},
      {"named with a log", u"SetComponentTickEnabled",
       [&] { return !call_set_component_tick_enabled(mesh, true, u"tick"); }},
      {"lookup", u"GetInventory", [&] { return find_inventory_component(actor) == nullptr; }},
      {"logged", u"Deactivate", [&] { return !invoke_zero_arg_logged(mesh, u"Deactivate", u"label"); }},
      {"logged bool", u"SetCollisionEnabled",
       [&] { return !invoke_bool_arg_logged(mesh, u"SetCollisionEnabled", true, u"label"); }},
      {"logged object return", u"GetInventory",
       [&] { return invoke_object_return_logged(actor, u"GetInventory", u"label") == nullptr; }},
      {"read-back", u"SetAnimClass", [&] { return !set_anim_class(mesh, host.anim_instance); }},
      {"rotation record", u"K2_SetRelativeRotation",
       [&] {
         return !call_set_relative_rotation(mesh, FRotator(0, 45, 0)) &&
                std::string(rotation_apply_diagnostics().status) == "exception";
       }},
  };
  for (auto failure : {CallRecorder::Failure::Throw, CallRecorder::Failure::Fault}) {
    for (const Case& c : cases) {
      // A new recorder for each case starts the call count at zero, which matters because several
      // cases use the same function.
      CallRecorder recorder;
      // The case names only the function, so its owner is searched for in turn: mesh, anim
      // instance, single-node instance, then the actor. GetInventory, for example, is reached
      // through the last step.
      recorder.watch(mesh->GetFunctionByNameInChain(c.function) != nullptr  ? mesh->GetFunctionByNameInChain(c.function)
                     : anim->GetFunctionByNameInChain(c.function) != nullptr ? anim->GetFunctionByNameInChain(c.function)
                     : single->GetFunctionByNameInChain(c.function) != nullptr
                         ? single->GetFunctionByNameInChain(c.function)
                         : actor->GetFunctionByNameInChain(c.function));
      recorder.inject(c.function, failure);
      EXPECT_TRUE(c.fails()) << c.what << (failure == CallRecorder::Failure::Fault ? " fault" : " throw");
      // Exactly one call shows that the wrapper reached the native and did not refuse beforehand,
      // and that it did not try again after the failure.
      EXPECT_EQ(recorder.count(c.function), 1) << c.what;
    }
  }
  const auto lines = log_lines();
  const std::u16string deactivate = mesh->GetFunctionByNameInChain(u"Deactivate")->GetFullName();
  const std::u16string collision = mesh->GetFunctionByNameInChain(u"SetCollisionEnabled")->GetFullName();
  const std::u16string inventory_call = actor->GetFunctionByNameInChain(u"GetInventory")->GetFullName();
  // The order follows the loops: five lines from the throwing pass, then five from the faulting
  // one. A throw carries its message into the log, while a fault has none and is logged as
  // unknown. The object-return wrapper writes its call line but no exception line.
  const std::vector<std::u16string> logged = {
      u"invoke zero-arg: label -> " + deactivate,
      u"invoke zero-arg exception: label -> injected failure",
      u"invoke bool-arg: label -> " + collision,
      u"invoke bool-arg exception: label -> injected failure",
      u"invoke object-return: label -> " + inventory_call,
      u"invoke zero-arg: label -> " + deactivate,
      u"invoke zero-arg unknown exception: label",
      u"invoke bool-arg: label -> " + collision,
      u"invoke bool-arg unknown exception: label",
      u"invoke object-return: label -> " + inventory_call,
  };
  // The other families stay silent: a failed guarded call is only its result.
  EXPECT_EQ(lines, logged);
}

}  // namespace
}  // namespace Brask
