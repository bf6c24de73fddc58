// When the voice tick counts the game as in gameplay: a live pawn and either
// the gameplay phase or the loaded main map.
#include <gtest/gtest.h>

#include <optional>

#include "native/core/kvo_native_mod.h"
#include "native/engine/engine_test_fixture.h"
#include "platform/win32/clock.h"
#include "platform/win32/key_state.h"
#include "testing/host/host_builder.h"

namespace Brask {
namespace {

class VoiceTickPinning : public Testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    Platform::set_clock_source(clock);
    Platform::set_key_state(keys);
  }
  void TearDown() override {
    Platform::reset_key_state();
    Platform::reset_clock_source();
    EngineTest::TearDown();
  }
  Platform::FakeClock clock;
  Platform::FakeKeyState keys;
};

TEST_F(VoiceTickPinning, OnlyALivePawnInTheGameplayPhaseOrOnTheMainMapOpensTheMicrophone) {
  struct Row {
    const char* what;
    bool pawn;
    std::uint32_t phase;
    bool main_map;
    bool live;
  } rows[] = {
      {"gameplay phase, map flag not yet set", true, 4, false, true},
      {"main map loaded, phase still early", true, 1, true, true},
      {"front end", true, 0, false, false},
      {"early phase", true, 1, false, false},
      {"gameplay without a pawn", false, 4, true, false},
  };
  Testing::CannedGame game;
  const Testing::CannedGame::Player player = game.spawn_player();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    SubObjectFactories f;
    f.voice_chat = [] { return std::make_unique<VoiceChat>(); };
    f.device_identity = [] { return std::make_unique<DeviceIdentity>(); };
    KvoNativeMod mod(std::move(f));
    if (!mod.voice.chat) mod.voice.chat = mod.factories.voice_chat();
    VoiceEngine& engine = *mod.voice.chat->engine();
    engine.running = true;  // a started session, without its threads
    mod.core.local_pawn = row.pawn ? player.pawn : nullptr;
    mod.core.lifecycle_phase = row.phase;
    mod.core.main_map_loaded = row.main_map;
    mod.voice.local_flags = {true, false, false};  // allowed, open microphone
    mod.tick_voice_chat();
    EXPECT_EQ(engine.enabled.load(), row.live);
    EXPECT_EQ(engine.talking.load(), row.live);
  }
}

}  // namespace
}  // namespace Brask
