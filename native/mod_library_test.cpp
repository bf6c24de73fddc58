// The built mod library in the stand-in framework: loaded, started into the world,
// unloaded, and inert afterwards.
#include <gtest/gtest.h>

#include <filesystem>

#include "native/core/kvo_native_mod.h"
#include "platform/ue4ss/stand_in.h"
#include "platform/win32/process.h"
#include "platform/win32/test_temp_folder.h"
#include "testing/host/host_builder.h"

namespace Brask::Testing {
namespace {

using namespace RC::Unreal;

TEST(ModLibrary, LoadsStartsIntoTheWorldAndUnloadsCleanly) {
  StandIn::Reset();
  Platform::set_command_line_for_testing(
      u"Game.exe -trvoTransport=file -trvoPlayerName=\"Ann Lee\" -trvoRemoteWarmup=0");
  CannedGame game;
  StandIn::ClearOffGameThreadAccesses();
  StandIn::ModHost host;
  host.Load(KVO_NATIVE_LIBRARY_PATH);
  auto* mod = static_cast<KvoNativeMod*>(host.Mod());
  ASSERT_NE(mod, nullptr);
  EXPECT_EQ(mod->ModName, u"KvoMultiplayerNative");
  host.FireEngineReady();
  EXPECT_TRUE(mod->core.hooks.engine_tick_post);
  EXPECT_TRUE(mod->core.hooks.end_play);
  EXPECT_TRUE(mod->core.hooks.subsystem_capture);
  EXPECT_TRUE(mod->core.story_guard.guard_installed);
  EXPECT_TRUE(mod->core.tick_driver_live);

  // The tick drives from the first frame; the update callback stays idle.
  for (int i = 0; i < 3; ++i) host.Frame(0.016F);
  EXPECT_TRUE(mod->core.runtime_ready);
  EXPECT_EQ(mod->core.tick.tick_count, 3U);
  EXPECT_EQ(mod->core.local_pawn, nullptr);

  auto player = game.spawn_player();
  for (int i = 0; i < 3; ++i) host.Frame(0.016F);
  EXPECT_EQ(mod->core.local_pawn, player.pawn);
  EXPECT_EQ(mod->core.lifecycle_phase, 4U);
  EXPECT_EQ(mod->core.update_counter.load(), 6U);

  // Once the tick drives, nothing touches the engine from the framework's thread.
  EXPECT_TRUE(StandIn::OffGameThreadAccesses().empty());

  host.Unload();
  // The hooks stay registered and find no mod: ticks, construction, BeginPlay,
  // ProcessEvent and EndPlay all pass through without touching the freed object.
  for (int i = 0; i < 3; ++i) StandIn::Tick(0.016F);
  UObject* late_widget = StandIn::NewObject(game.widget_class, game.world);
  AActor* late_actor = game.world->SpawnActor(game.pawn_class, nullptr, nullptr);
  StandIn::BeginPlay(late_actor);
  UFunction* remove = late_widget->GetFunctionByNameInChain(u"RemoveFromParent");
  ASSERT_NE(remove, nullptr);
  late_widget->ProcessEvent(remove, nullptr);
  StandIn::DestroyActor(late_actor);
  StandIn::DestroyActor(player.pawn);
  StandIn::Tick(0.016F);
  Platform::reset_command_line();
  StandIn::Reset();
}


// What the launcher puts on the game's command line reaches the loaded mod's
// options, and text inside another argument is never taken for an option.
struct CommandLineRow {
  const char16_t* extra;
  const char* player_name;
  const char* server;
  std::uint16_t port;
  const char* transport;
  bool raw_udp;
  bool remote_warmup;
  bool fixed_render_delay;
  double render_delay_ms;
  std::int32_t packet_budget;
};

TEST(ModLibrary, OptionsFromTheCommandLineTakeEffectInTheLoadedMod) {
  const CommandLineRow rows[] = {
      {u"", "Player", "127.0.0.1", 7777, "file", false, true, false, 55.0, 64},
      {u" -trvoPlayerName=\"Ann Lee\" -trvoServer=10.0.0.2 -trvoPort=7000 -trvoTransport=enet -trvoRemoteWarmup=0"
       u" -trvoRenderDelayMs=10 -trvoPacketBudget=20x",
       "Ann Lee", "10.0.0.2", 7000, "enet", false, false, true, 20.0, 20},
      // A quoted name holding option text redirects nothing (and is no valid name).
      {u" -trvoPlayerName=\"Eve -trvoServer=evil.example -trvoPort=1\" x-trvoPort=2",
       "Player", "127.0.0.1", 7777, "file", false, true, false, 55.0, 64},
      // First wins; out-of-range and non-finite numbers keep the defaults.
      {u" -trvoPort=70000 -trvoPort=9000 -trvoNativeUdp=1 -trvoRenderDelayMs=inf -trvoPacketBudget=99999999999",
       "Player", "127.0.0.1", 7777, "rawudp", true, true, false, 55.0, 64},
      {u" -trvoPlayerName=\u00c5sa -trvoServer=h\u00f6st -trvoRenderDelayMs=nan -trvoPort=-5",
       "Player", "h?st", 7777, "file", false, true, false, 55.0, 64},
  };
  for (const CommandLineRow& row : rows) {
    SCOPED_TRACE(std::string(row.server) + " " + std::to_string(row.port));
    StandIn::Reset();
    Platform::TempFolder runtime;
    const std::string folder = runtime.path.string();
    Platform::set_command_line_for_testing(u"Game.exe -trvoRuntime=" + RC::StringType(folder.begin(), folder.end()) +
                                           row.extra);
    CannedGame game;
    StandIn::ModHost host;
    host.Load(KVO_NATIVE_LIBRARY_PATH);
    auto* mod = static_cast<KvoNativeMod*>(host.Mod());
    ASSERT_NE(mod, nullptr);
    host.FireEngineReady();
    // The configured folder is in force before the first status write.
    EXPECT_EQ(mod->core.options.runtime_directory, RC::StringType(folder.begin(), folder.end()));
    host.Frame(0.016F);
    ASSERT_TRUE(mod->core.runtime_ready);
    // The crash-context log opens its session in the configured folder.
    EXPECT_TRUE(std::filesystem::exists(runtime.path / "crash-context.log"));
    const OptionsState& o = mod->core.options;
    EXPECT_EQ(o.player_name, row.player_name);
    EXPECT_EQ(o.server, row.server);
    EXPECT_EQ(o.port, row.port);
    EXPECT_EQ(o.transport, row.transport);
    EXPECT_EQ(o.raw_udp, row.raw_udp);
    EXPECT_EQ(o.remote_warmup, row.remote_warmup);
    EXPECT_EQ(o.fixed_render_delay, row.fixed_render_delay);
    EXPECT_EQ(o.packet_budget, row.packet_budget);
    EXPECT_DOUBLE_EQ(mod->core.default_player_context.net_timing.renderDelayMs, row.render_delay_ms);
    EXPECT_DOUBLE_EQ(mod->core.default_player_context.net_timing.targetRenderDelayMs, row.render_delay_ms);
    // A later change of the command line has no effect.
    Platform::set_command_line_for_testing(u"Game.exe -trvoPlayerName=Later -trvoPort=1234");
    host.Frame(0.016F);
    EXPECT_EQ(mod->core.options.player_name, row.player_name);
    EXPECT_EQ(mod->core.options.port, row.port);
    host.Unload();
    StandIn::Tick(0.016F);
    Platform::reset_command_line();
  }
  StandIn::Reset();
}

}  // namespace
}  // namespace Brask::Testing
