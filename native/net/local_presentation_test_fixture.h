// A mod object whose local pawn is the presentation host's: its montages with
// sections and root motion, its blood component and health set; a fake clock,
// a runtime folder, and this client as player 1.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "native/core/kvo_native_mod.h"
#include "native/engine/engine_test_fixture.h"
#include "platform/win32/clock.h"
#include "platform/win32/test_temp_folder.h"
#include "testing/host/host_builder.h"
#include "testing/host/presentation/local/local_presentation_host.h"

namespace Brask::Testing {

class LocalPresentationModTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    Platform::set_clock_source(clock);
    clock.advance_ms(100000);
    game.emplace();
    host = std::make_unique<LocalPresentationHost>(*game);
    mod = std::make_unique<KvoNativeMod>();
    const std::string dir = folder.path.string();
    mod->core.options.runtime_directory = RC::StringType(dir.begin(), dir.end());
    mod->net.playerId = 1;
    pawn = host->spawn(RC::Unreal::FVector(1000, 2000, 300));
    mod->core.local_pawn = pawn.pawn;
  }
  void TearDown() override {
    mod.reset();
    Platform::reset_clock_source();
    EngineTest::TearDown();
  }

  Platform::FakeClock clock;
  Platform::TempFolder folder;
  std::optional<CannedGame> game;
  std::unique_ptr<LocalPresentationHost> host;
  std::unique_ptr<KvoNativeMod> mod;
  LocalPresentationHost::Pawn pawn;
};

}  // namespace Brask::Testing
