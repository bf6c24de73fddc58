// The voice tick inside the mod: enabled and talking from the game's state
// and the push-to-talk key, one state line per change, the listener pose.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

#include "native/core/kvo_native_mod.h"
#include "native/engine/engine_test_fixture.h"
#include "platform/win32/clock.h"
#include "platform/win32/key_state.h"
#include "platform/win32/test_temp_folder.h"
#include "testing/host/host_builder.h"

namespace Brask {
namespace {

using namespace RC::Unreal;

class VoiceTickTest : public Testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    Platform::set_clock_source(clock);
    Platform::set_key_state(keys);
    game.emplace();
    SubObjectFactories f;
    f.voice_chat = [] { return std::make_unique<VoiceChat>(); };
    f.device_identity = [] { return std::make_unique<DeviceIdentity>(); };
    mod = std::make_unique<KvoNativeMod>(std::move(f));
    engine().running = true;  // a started session, without its threads
  }
  void TearDown() override {
    mod.reset();
    Platform::reset_key_state();
    Platform::reset_clock_source();
    EngineTest::TearDown();
  }
  VoiceEngine& engine() { return *mod->voice.chat->engine(); }
  void start_gameplay(double yaw = 0) {
    player = game->spawn_player(FVector(100, 200, 300));
    ASSERT_TRUE(player.pawn->K2_SetActorRotation(FRotator(0, yaw, 0), false));
    mod->core.local_pawn = player.pawn;
    mod->core.main_map_loaded = true;
  }
  std::size_t state_lines() {
    const auto lines = log_lines();
    return std::count_if(lines.begin(), lines.end(),
                         [](const std::u16string& l) { return l.rfind(u"voice state ", 0) == 0; });
  }

  Platform::FakeClock clock;
  Platform::FakeKeyState keys;
  std::optional<Testing::CannedGame> game;
  Testing::CannedGame::Player player{};
  std::unique_ptr<KvoNativeMod> mod;
};

TEST_F(VoiceTickTest, BeforeGameplayVoiceIsOffEvenWithAnOpenMicrophone) {
  mod->voice.local_flags.push_to_talk_required = false;
  mod->tick_voice_chat();
  EXPECT_FALSE(engine().enabled.load());
  EXPECT_FALSE(engine().talking.load());
}

TEST_F(VoiceTickTest, EnabledAndTalkingFollowTheFlagsAndTheKey) {
  start_gameplay();
  struct Case {
    const char* what;
    bool allowed, ptt_required, muted, key_down;
    bool want_enabled, want_talking;
    bool overlay_captures = false;
  };
  const Case cases[] = {
      {"push-to-talk, key up", true, true, false, false, true, false},
      {"push-to-talk, V held", true, true, false, true, true, true},
      {"open microphone", true, false, false, false, true, true},
      {"muted while holding V", true, true, true, true, false, true},
      {"voice not allowed", false, false, false, false, false, true},
      // V typed into the open chat: the overlay holds the keyboard.
      {"V typed while the overlay captures", true, true, false, true, true, false, true},
      {"V held again once the chat closed", true, true, false, true, true, true, false},
      {"open microphone while the overlay captures", true, false, false, false, true, true, true},
  };
  for (const Case& c : cases) {
    mod->voice.local_flags = {c.allowed, c.ptt_required, c.muted};
    mod->core.hooks.input_capture_wanted = c.overlay_captures;
    if (c.key_down) keys.press(0x56); else keys.release(0x56);
    mod->tick_voice_chat();
    EXPECT_EQ(engine().enabled.load(), c.want_enabled) << c.what;
    EXPECT_EQ(engine().talking.load(), c.want_talking) << c.what;
  }
}

TEST_F(VoiceTickTest, OneStateLinePerChange) {
  start_gameplay();
  mod->tick_voice_chat();
  mod->tick_voice_chat();
  EXPECT_EQ(state_lines(), 1u);
  const auto lines = log_lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), u"voice state running=1 connected=0 capture=0 playback=0 enabled=1 ptt=0 authAccepted=0 "
                      u"authRejected=0 sentFrames=0"), lines.end());
  keys.press(0x56);
  mod->tick_voice_chat();
  mod->tick_voice_chat();
  keys.release(0x56);
  mod->tick_voice_chat();
  EXPECT_EQ(state_lines(), 3u);
}

TEST_F(VoiceTickTest, ListenerPoseTakesRightFromTheForwardVector) {
  start_gameplay(90);  // facing +y
  mod->tick_voice_chat();
  EXPECT_FLOAT_EQ(engine().listener_position[0].load(), 100.0f);
  EXPECT_FLOAT_EQ(engine().listener_position[2].load(), 300.0f);
  EXPECT_NEAR(engine().listener_forward[1].load(), 1.0f, 1e-5);
  EXPECT_NEAR(engine().listener_right[0].load(), -1.0f, 1e-5);
  EXPECT_NEAR(engine().listener_right[1].load(), 0.0f, 1e-5);
}

TEST_F(VoiceTickTest, NothingHappensWhileTheEngineIsNotRunning) {
  start_gameplay();
  engine().running = false;
  engine().enabled = false;
  mod->tick_voice_chat();
  EXPECT_FALSE(engine().enabled.load()) << "keeps the last value";
  EXPECT_EQ(state_lines(), 0u);
}

}  // namespace
}  // namespace Brask

namespace Brask {
namespace {

// voice-debug.json goes to the runtime folder on the first running tick and
// then at most once every 1000 ms, gameplay or not.
TEST_F(VoiceTickTest, DebugFileIsWrittenAtMostOnceASecond) {
  Platform::TempFolder runtime;
  const std::string dir = runtime.path.string();
  mod->core.options.runtime_directory = RC::StringType(dir.begin(), dir.end());
  const auto file = runtime.path / "voice-debug.json";
  mod->tick_voice_chat();
  ASSERT_TRUE(std::filesystem::exists(file));
  EXPECT_NE(std::filesystem::file_size(file), 0u);
  std::filesystem::remove(file);
  clock.advance_ms(999);
  mod->tick_voice_chat();
  EXPECT_FALSE(std::filesystem::exists(file)) << "not again within the second";
  clock.advance_ms(1);
  mod->tick_voice_chat();
  EXPECT_TRUE(std::filesystem::exists(file));
}

}  // namespace
}  // namespace Brask

namespace Brask {
namespace {

// The game's tick writes voice-debug.json and native-startup-status.json into
// the runtime folder; a folder given empty ("-trvoRuntime=") names none, and
// nothing falls back on the working folder the game was started in.
TEST_F(VoiceTickTest, TheTickWritesItsStatusFilesOnlyIntoAGivenRuntimeFolder) {
  Platform::TempFolder runtime, cwd;
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(cwd.path);
  start_gameplay();
  const std::string dir = runtime.path.string();
  auto files_in = [](const std::filesystem::path& folder) {
    std::string names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names += entry.path().filename().string() + " ";
    return names;
  };
  for (const bool given : {true, false}) {
    mod->core.options.runtime_directory = given ? RC::StringType(dir.begin(), dir.end()) : RC::StringType();
    for (int i = 0; i < 5; ++i) {
      clock.advance_ms(1000);
      mod->game_thread_tick(RC::Unreal::StandIn::GetEngine(), 0.016F);
    }
    if (given) {
      EXPECT_TRUE(std::filesystem::exists(runtime.path / "voice-debug.json")) << files_in(runtime.path);
      EXPECT_TRUE(std::filesystem::exists(runtime.path / "native-startup-status.json")) << files_in(runtime.path);
    }
  }
  std::filesystem::current_path(previous);
  EXPECT_FALSE(std::filesystem::exists(cwd.path / "voice-debug.json")) << files_in(cwd.path);
  EXPECT_FALSE(std::filesystem::exists(cwd.path / "native-startup-status.json")) << files_in(cwd.path);
}

}  // namespace
}  // namespace Brask

namespace Brask {
namespace {

// A runtime folder that names a file, with every debug write on: the tick's
// status and dump files cannot be written, the tick goes on, and the file
// keeps its bytes.
TEST_F(VoiceTickTest, ARuntimeFolderThatIsAFileLeavesTheFileAndTheTickAlone) {
  Platform::TempFolder folder;
  const std::filesystem::path file = folder.path / "runtime";
  std::ofstream(file, std::ios::binary) << "kept";
  start_gameplay();
  const std::string dir = file.string();
  mod->core.options.runtime_directory = RC::StringType(dir.begin(), dir.end());
  mod->core.options.debug_writes = true;
  for (int i = 0; i < 5; ++i) {
    clock.advance_ms(1000);
    EXPECT_NO_THROW(mod->game_thread_tick(RC::Unreal::StandIn::GetEngine(), 0.016F));
    mod->write_combat_debug_json();
    mod->write_mp_debug_json(u"stage", u"detail");
  }
  ASSERT_TRUE(std::filesystem::is_regular_file(file));
  std::ifstream in(file, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "kept");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path), {}), 1);
}

}  // namespace
}  // namespace Brask
