// A mod object over a small host engine for the diagnostic dumps' tests: the
// engine's component class chain (skeletal, skinned, optionally mesh,
// primitive, scene, actor), a proxy actor in a canned world, a fake clock and
// a runtime folder of its own.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

#include "native/core/kvo_native_mod.h"
#include "native/engine/engine_test_fixture.h"
#include "platform/win32/clock.h"
#include "platform/win32/files.h"
#include "platform/win32/test_temp_folder.h"
#include "testing/host/host_builder.h"

namespace Brask::Testing {

// ASCII test texts as narrow strings.
inline std::string narrow(const std::u16string& text) {
  std::string out;
  // Each unit keeps its low byte alone: u'A' becomes 'A', while a unit above 0x7F would come out
  // as some other character instead of failing, so compare ASCII text with this.
  for (char16_t c : text) out += static_cast<char>(c);
  return out;
}

// SetUp builds the classes, the world and the mod; a test then spawns an actor, hangs components
// on it with add(), sets their properties through field() and set_flag(), runs a dump and reads
// the result back with file().
class DumpsTest : public EngineTest {
 protected:
  void SetUp() override {
    // The base goes first because build_classes() looks up an engine class that nothing in this
    // fixture declares.
    EngineTest::SetUp();
    Platform::set_clock_source(clock);
    // The dump throttles take a last time of 0 as "never written", so a dump stamped at time 0
    // would not hold back the next one. Starting well past 0 keeps the throttle tests meaningful.
    clock.advance_ms(100000);
    build_classes();
    world = StandIn::CreateWorld(u"/Game/Maps/Dumps", u"Dumps");
    SubObjectFactories f;
    f.device_identity = [] { return std::make_unique<DeviceIdentity>(); };
    mod = std::make_unique<KvoNativeMod>(std::move(f));
    const std::string dir = folder.path.string();
    // The dumps return without writing while this folder is empty. The path is copied one unit per
    // byte, which keeps it intact for an ASCII path.
    mod->core.options.runtime_directory = RC::StringType(dir.begin(), dir.end());
    mod->core.options.debug_writes = true;
  }
  void TearDown() override {
    // The reverse of SetUp: the mod is destroyed while the fake clock and the host engine are
    // still in place.
    mod.reset();
    Platform::reset_clock_source();
    EngineTest::TearDown();
  }
  // Off: the stand-in's chain without the engine's MeshComponent.
  virtual bool mesh_component_class() const { return true; }

  void build_classes() {
    // The engine's primitive class already has subclasses here, so the render
    // flags go on the first class of ours in each chain.
    UClass* primitive = UObjectGlobals::FindObject<UClass>(nullptr, nullptr, u"/Script/Engine.PrimitiveComponent");
    // Takes the builder as an rvalue: a fresh one binds directly, one that already went through
    // struct_prop is passed with std::move. The result is the finished class.
    auto render_flags = [](ClassBuilder&& b) {
      return b.bool_bit(u"bOwnerNoSee", -1, 0x01)
          .bool_bit(u"bOnlyOwnerSee", -1, 0x01)
          .bool_bit(u"bRenderInMainPass", -1, 0x01)
          .bool_bit(u"bRenderInDepthPass", -1, 0x01)
          .bool_bit(u"bCastHiddenShadow", -1, 0x01)
          .get();
    };
    UClass* mesh_base = primitive;
    // With MeshComponent, the skinned and static mesh classes inherit the render flags from it.
    // Without it each declares them itself, so a lookup along the class chain finds the flags in
    // both setups.
    if (mesh_component_class()) {
      mesh_base = render_flags(ClassBuilder(u"/Script/Engine", u"MeshComponent", primitive));
      skinned = ClassBuilder(u"/Script/Engine", u"SkinnedMeshComponent", mesh_base).get();
      static_mesh = ClassBuilder(u"/Script/Engine", u"StaticMeshComponent", mesh_base)
                        .struct_prop(u"PrimaryComponentTick", component_tick_struct())
                        .get();
    } else {
      skinned = render_flags(ClassBuilder(u"/Script/Engine", u"SkinnedMeshComponent", primitive));
      static_mesh = render_flags(std::move(ClassBuilder(u"/Script/Engine", u"StaticMeshComponent", primitive)
                                               .struct_prop(u"PrimaryComponentTick", component_tick_struct())));
    }
    // Skeleton, mesh asset and anim instance come before the component class, whose object
    // properties take those classes as arguments.
    skeleton = ClassBuilder(u"/Script/Engine", u"Skeleton").get();
    skeletal_mesh = ClassBuilder(u"/Script/Engine", u"SkeletalMesh").object(u"Skeleton", skeleton).get();
    anim_instance = ClassBuilder(u"/Script/Engine", u"AnimInstance").get();
    skeletal = ClassBuilder(u"/Script/Engine", u"SkeletalMeshComponent", skinned)
                   .struct_prop(u"PrimaryComponentTick", component_tick_struct())
                   .object(u"SkeletalMesh", skeletal_mesh)
                   .object(u"SkinnedAsset", skeletal_mesh)
                   .class_ref(u"AnimClass", anim_instance)
                   .object(u"AnimScriptInstance", anim_instance)
                   .object(u"PostProcessAnimInstance", anim_instance)
                   .object(u"LeaderPoseComponent", skinned)
                   .prop<FByteProperty>(u"AnimationMode")
                   .prop<FFloatProperty>(u"GlobalAnimRateScale")
                   .prop<FByteProperty>(u"VisibilityBasedAnimTickOption")
                   .bool_bit(u"bPauseAnims", -1, 0x01)
                   .bool_bit(u"bNoSkeletonUpdate", -1, 0x01)
                   .bool_bit(u"bEnableUpdateRateOptimizations", -1, 0x01)
                   .get();
    widget = render_flags(std::move(ClassBuilder(u"/Script/UMG", u"WidgetComponent", primitive)
                                        .struct_prop(u"PrimaryComponentTick", component_tick_struct())));
  }

  // The component's tick settings, three flags of one byte.
  static UScriptStruct* component_tick_struct() {
    static constexpr const char16_t* kPath = u"/Script/Engine.ActorComponentTickFunction";
    // Three classes ask for this struct in one build, so the first call declares it and the later
    // ones find it by path.
    if (auto* s = UObjectGlobals::FindObject<UScriptStruct>(nullptr, nullptr, kPath)) return s;
    UScriptStruct* s = StandIn::DeclareStruct(u"/Script/Engine", u"ActorComponentTickFunction", 8, 8);
    // The flags share byte 0 under different masks: with bCanEverTick alone set the byte is 2,
    // with bStartWithTickEnabled added it is 6.
    StandIn::AddProperty(s, StandIn::MakeBoolProperty(u"bTickEvenWhenPaused", 0, 0x01), 0);
    StandIn::AddProperty(s, StandIn::MakeBoolProperty(u"bCanEverTick", 0, 0x02), 0);
    StandIn::AddProperty(s, StandIn::MakeBoolProperty(u"bStartWithTickEnabled", 0, 0x04), 0);
    return s;
  }

  AActor* spawn_proxy(const char16_t* name = u"Proxy") {
    FActorSpawnParameters params;
    params.Name = FName(name);
    return world->SpawnActor(AActor::StaticClass(), nullptr, nullptr, params);
  }
  UObject* add(AActor* actor, UClass* cls, const char16_t* name) { return StandIn::AddComponent(actor, cls, name); }
  UObject* asset(UClass* cls, const char16_t* name) {
    UObject* o = StandIn::NewObject(cls, StandIn::GetPackage(u"/Game/Test"), name);
    // Nothing else need refer to the new asset, so the root flag keeps garbage collection from
    // taking it.
    o->GetObjectItem()->SetRootSet();
    return o;
  }
  static bool flag(UObject* o, const char16_t* name) {
    // The name must be that of a bool property on the object's class chain, since the cast result
    // is used without a null check.
    auto* p = CastField<FBoolProperty>(o->GetPropertyByNameInChain(name));
    return p->GetPropertyValueInContainer(o);
  }
  static void set_flag(UObject* o, const char16_t* name, bool value) {
    CastField<FBoolProperty>(o->GetPropertyByNameInChain(name))->SetPropertyValueInContainer(o, value);
  }
  template <typename T>
  static T& field(UObject* o, const char16_t* name) {
    // Refers to the object's own storage, so a test can assign through it. T has to match the
    // property's real type, for example a one-byte type for AnimationMode.
    return *o->GetValuePtrByPropertyNameInChain<T>(name);
  }
  // The read's status is dropped here; use exists() to learn whether a dump was written at all.
  std::string file(const char* name) const { return Platform::read_text_file(folder.path / name).value; }
  bool exists(const char* name) const { return std::filesystem::exists(folder.path / name); }

  Platform::FakeClock clock;
  Platform::TempFolder folder;
  UWorld* world = nullptr;
  UClass *skinned = nullptr, *skeletal = nullptr, *static_mesh = nullptr, *widget = nullptr;
  UClass *skeleton = nullptr, *skeletal_mesh = nullptr, *anim_instance = nullptr;
  // Declared last, so it is destroyed before the folder, the clock and the class pointers above
  // it.
  std::unique_ptr<KvoNativeMod> mod;
};

}  // namespace Brask::Testing
