// Shared by the tests of the appliers that move the local pawn: a fresh engine
// and fake clock, the game's possessed player character and a mod that knows it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "native/core/kvo_native_mod.h"
#include "native/engine/engine_test_fixture.h"
#include "platform/win32/clock.h"
#include "testing/host/local_pawn/local_pawn_host.h"

namespace Brask::Testing {

class LocalPawnTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    Platform::set_clock_source(clock);
    clock.set_tick_count_ms(100000);
    game.emplace();
    host.emplace(*game);
    player = host->spawn(RC::Unreal::FVector(1000, 2000, 300));
    SubObjectFactories f;
    f.device_identity = [] { return std::make_unique<DeviceIdentity>(); };
    mod = std::make_unique<KvoNativeMod>(std::move(f));
    mod->core.options.runtime_directory = *Platform::utf8_to_utf16(log_dir_.path.string());
    mod->core.local_pawn = player.pawn;
  }
  void TearDown() override {
    mod.reset();
    host.reset();
    game.reset();
    Platform::reset_clock_source();
    EngineTest::TearDown();
  }
  RC::Unreal::FVector where() const { return player.pawn->K2_GetActorLocation(); }

  Platform::FakeClock clock;
  std::optional<CannedGame> game;
  std::optional<LocalPawnHost> host;
  LocalPawnHost::Pawn player;
  std::unique_ptr<KvoNativeMod> mod;
};

}  // namespace Brask::Testing
