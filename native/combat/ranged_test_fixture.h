// Shared by the remote ranged tests: the stand-in engine with the engine
// host's classes and the game's ranged content, a fake clock, a local pawn and
// a mod with archer 21 selected and its ranged assets set.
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
#include "testing/host/ranged/ranged_host.h"

namespace Brask::Testing {

using namespace RC::Unreal;

constexpr std::uint32_t kArcher = 21;

template <typename Image>
std::span<const std::uint8_t> bytes(const Image& image) {
  return {image.bytes.data(), image.bytes.size()};
}

// A ranged state packet of the archer: its action, archery state, shot and weapon kind.
inline RangedStatePacket archer_state(std::uint32_t action, std::uint8_t archery, std::uint32_t shot = 0,
                                      std::uint8_t kind = 7) {
  using P = RangedStatePacket;
  RangedStatePacket p;
  p.put_u32(P::kPlayerId, kArcher);
  p.put_u32(P::kActionId, action);
  p.put_u32(P::kShotId, shot);
  p.put_u64(P::kServerTimeMs, 1000 + action);
  p.put_u8(P::kWeaponKind, kind);
  p.put_u8(P::kArcheryState, archery);
  p.put_u8(P::kPhase, 1);
  p.put_u16(P::kFlags, 0xC3);
  return p;
}

class RangedEngineTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    Platform::set_clock_source(clock);
    clock.set_tick_count_ms(100000);
    engine = std::make_unique<EngineHost>();
    ranged = std::make_unique<RangedHost>(*engine, host_options);
    actor_class = ranged->static_mesh_actor;
    SubObjectFactories f;
    f.device_identity = [] { return std::make_unique<DeviceIdentity>(); };
    mod = std::make_unique<KvoNativeMod>(std::move(f));
    mod->core.options.runtime_directory = *Platform::utf8_to_utf16(runtime_.path.string());
    mod->net.playerId = 7;
    mod->core.local_pawn = engine->spawn_actor();
    ASSERT_TRUE(mod->select_player_context(kArcher, true));
    RemoteRangedAssets& a = mod->current_player_context().remote_ranged.assets;
    a.static_mesh_actor_class = actor_class;
    a.static_mesh_component_class = engine->static_mesh_component;
    a.arrow_mesh = ranged->arrow_mesh;
    a.bolt_mesh = ranged->bolt_mesh;
    a.arrow_trail_system = ranged->arrow_trail;
  }
  void TearDown() override {
    mod.reset();
    ranged.reset();
    engine.reset();
    Platform::reset_clock_source();
    EngineTest::TearDown();
  }
  RangedShotRecord* shot(std::uint32_t id) { return mod->find_active_ranged_projectile(id); }
  void tick(std::uint64_t ms) {
    clock.advance_ms(ms);
    mod->update_remote_arrow_visuals(monotonic_now_ms());
  }
  // Live objects of a class, as the engine holds them.
  int live_of(UClass* cls) {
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
      UObject* asset = ranged->add_sequence(path.c_str(), static_cast<float>(rows[row].length_ms) / 1000.0F);
      mod->combat.ranged_visuals.animations.entries[row] = {asset, ranged_animation_id(row), to_weak_object_handle(asset)};
    }
  }
  FVector at(const RangedShotRecord& s) { return static_cast<AActor*>(s.visual_actor)->K2_GetActorLocation(); }

  Platform::FakeClock clock;
  Platform::TempFolder runtime_;
  std::unique_ptr<EngineHost> engine;
  RangedHostOptions host_options;  // set before SetUp
  std::unique_ptr<RangedHost> ranged;
  UClass* actor_class = nullptr;
  std::unique_ptr<KvoNativeMod> mod;
};

}  // namespace Brask::Testing
