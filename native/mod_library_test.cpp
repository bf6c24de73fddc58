// The built mod library in the stand-in framework: loaded, started into the world,
// unloaded, and inert afterwards.
#include <gtest/gtest.h>

#include "native/core/kvo_native_mod.h"
#include "platform/ue4ss/stand_in.h"
#include "platform/win32/process.h"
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
  // The hooks stay registered and find no mod.
  for (int i = 0; i < 3; ++i) StandIn::Tick(0.016F);
  StandIn::DestroyActor(player.pawn);
  StandIn::Tick(0.016F);
  Platform::reset_command_line();
  StandIn::Reset();
}

}  // namespace
}  // namespace Brask::Testing
