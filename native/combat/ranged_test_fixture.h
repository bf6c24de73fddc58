// Shared by the remote ranged tests: the stand-in engine with the engine
// host's classes, a "StaticMeshActor" with its mesh component, a fake clock, a
// local pawn and a mod with archer 21 selected and its ranged assets set.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <span>

#include "native/core/kvo_native_mod.h"
#include "native/engine/engine_test_fixture.h"
#include "native/engine/identity_catalog.h"
#include "native/engine/object_validity.h"
#include "native/engine/shared_helpers.h"
#include "platform/ue4ss/stand_in.h"
#include "platform/win32/clock.h"
#include "platform/win32/test_temp_folder.h"
#include "testing/host/engine/engine_host.h"

namespace Brask::Testing {

using namespace RC::Unreal;

constexpr std::uint32_t kArcher = 21;

// The span only views the image's bytes, so the image must outlive it; a temporary may be used
// only within the same full expression.
template <typename Image>
std::span<const std::uint8_t> bytes(const Image& image) {
  return {image.bytes.data(), image.bytes.size()};
}

class RangedEngineTest : public EngineTest {
 protected:
  // The fake clock is installed before the engine host and the mod are made, so neither sees real
  // time from it. The mod comes after the engine, whose classes and assets its context is given
  // here.
  void SetUp() override {
    EngineTest::SetUp();
    Platform::set_clock_source(clock);
    clock.set_tick_count_ms(100000);
    engine = std::make_unique<EngineHost>();
    // The mesh component is a default subobject, so each actor spawned from this class comes with
    // one of its own.
    actor_class = ClassBuilder(u"/Script/Engine", u"StaticMeshActor", engine->host_actor)
                      .default_subobject(u"StaticMeshComponent", engine->static_mesh_component,
                                         u"StaticMeshComponent0")
                      .get();
    SubObjectFactories f;
    f.device_identity = [] { return std::make_unique<DeviceIdentity>(); };
    mod = std::make_unique<KvoNativeMod>(std::move(f));
    // Files the mod writes go to this test's temporary folder, where a test can read them back.
    mod->core.options.runtime_directory = *Platform::utf8_to_utf16(runtime_.path.string());
    // Player 7 is the local one and differs from the archer's 21, so the archer counts as remote.
    mod->net.playerId = 7;
    mod->core.local_pawn = engine->spawn_actor();
    ASSERT_TRUE(mod->select_player_context(kArcher, true));
    RemoteRangedAssets& a = mod->current_player_context().remote_ranged.assets;
    a.static_mesh_actor_class = actor_class;
    a.static_mesh_component_class = engine->static_mesh_component;
    a.arrow_mesh = engine->make_asset(engine->static_mesh, u"/Game/Test/SM_Arrow.SM_Arrow");
    a.bolt_mesh = engine->make_asset(engine->static_mesh, u"/Game/Test/SM_Bolt.SM_Bolt");
    a.arrow_trail_system = engine->make_asset(engine->niagara_system, u"/Game/Test/P_ArrowTrail.P_ArrowTrail");
  }
  // Reverse order of the setup: the mod holds engine objects and goes first, and the clock is
  // restored only when nothing here uses it any more.
  void TearDown() override {
    mod.reset();
    engine.reset();
    Platform::reset_clock_source();
    EngineTest::TearDown();
  }
  RangedShotRecord* shot(std::uint32_t id) { return mod->find_active_ranged_projectile(id); }
  // The clock moves first, so the update already sees the new time.
  void tick(std::uint64_t ms) {
    clock.advance_ms(ms);
    mod->update_remote_arrow_visuals(monotonic_now_ms());
  }
  // Live objects of a class, as the engine holds them.
  int live_of(UClass* cls) {
    // Class default objects are left out, since they exist without anything being spawned. IsA
    // also counts objects of derived classes.
    int n = 0;
    UObjectGlobals::ForEachUObject([&](UObject* o, int32, int32) {
      if (o != nullptr && is_live_object(o) && o->IsA(cls) && !o->HasAnyFlags(RF_ClassDefaultObject)) ++n;
      return LoopAction::Continue;
    });
    return n;
  }
  // The 19 ranged animations as assets at their paths, in the shared cache.
  void load_ranged_animations() {
    const auto rows = ranged_animation_catalog();
    for (std::size_t row = 0; row < rows.size(); ++row) {
      const RC::StringType path(rows[row].path);
      UObject* asset = UObjectGlobals::StaticFindObject(nullptr, nullptr, path.c_str());
      // An asset already at the path is reused, so calling this again makes no second one. The
      // cache entry is indexed by catalog row and carries a weak handle beside the pointer.
      if (asset == nullptr) asset = engine->make_asset(engine->anim_sequence, path.c_str());
      mod->combat.ranged_visuals.animations.entries[row] = {asset, ranged_animation_id(row), to_weak_object_handle(asset)};
    }
  }
  // The shot must have a visual actor; callers check or wait for it first.
  FVector at(const RangedShotRecord& s) { return static_cast<AActor*>(s.visual_actor)->K2_GetActorLocation(); }

  Platform::FakeClock clock;
  Platform::TempFolder runtime_;
  std::unique_ptr<EngineHost> engine;
  UClass* actor_class = nullptr;
  std::unique_ptr<KvoNativeMod> mod;
};

}  // namespace Brask::Testing
