/*
 * Drives a fixture mod, built as a shared library, through a StandIn::ModHost and checks its
 * behaviour through counters that the library exports. The main path is load, engine-ready,
 * frames, unload, with counters and thread ids compared along the way. StandIn keeps state outside
 * the host object, so the tests that run frames call StandIn::Reset at both ends.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <thread>

#include "platform/ue4ss/fixture_mod/fixture_mod.h"
#include "platform/ue4ss/stand_in.h"

namespace RC::Unreal {
namespace {

// Needs the host to have loaded the mod first: RTLD_NOLOAD finds a library already in the process
// and does not load one, so otherwise the result is null. Asking that same loaded instance yields
// the counters the mod itself updates.
FixtureCounters* counters_of_loaded_fixture() {
  void* h = dlopen(KVO_FIXTURE_MOD_PATH, RTLD_NOW | RTLD_NOLOAD);
  if (h == nullptr) return nullptr;
  auto fn = reinterpret_cast<FixtureCounters* (*)()>(dlsym(h, "fixture_counters"));
  dlclose(h);  // drops only the reference NOLOAD added
  return fn != nullptr ? fn() : nullptr;
}

TEST(ModHost, LoadsModAndDrivesItsCallbacksAndTickHook) {
  StandIn::Reset();
  StandIn::ModHost host;
  host.Load(KVO_FIXTURE_MOD_PATH);
  ASSERT_NE(host.Mod(), nullptr);
  EXPECT_EQ(host.Mod()->ModName, u"FixtureMod");
  FixtureCounters* c = counters_of_loaded_fixture();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->started, 1);
  EXPECT_EQ(c->mods_loaded, 1);
  EXPECT_EQ(c->engine_ready, 0);
  host.FireEngineReady();
  host.Frame(0.25f);
  host.Frame(0.25f);
  EXPECT_EQ(c->engine_ready, 1);
  EXPECT_EQ(c->updates, 2);
  EXPECT_EQ(c->tick_posts, 2);
  EXPECT_FLOAT_EQ(c->last_delta, 0.25f);
  host.Unload();
  EXPECT_EQ(c->uninstalled, 1);
  EXPECT_EQ(host.Mod(), nullptr);
  StandIn::Tick(0.1f);  // the callback stays registered and sees the mod gone
  EXPECT_EQ(c->tick_posts, 2);
  StandIn::Reset();
}

TEST(ModHost, RunsTheUpdateOnTheFrameworkThreadAndTheTickOnTheGameThread) {
  StandIn::Reset();
  StandIn::ModHost host;
  host.Load(KVO_FIXTURE_MOD_PATH);
  FixtureCounters* c = counters_of_loaded_fixture();
  ASSERT_NE(c, nullptr);
  c->search_in_update = true;
  host.Frame(0.1f);  // tick hook not installed yet: an update may still touch the engine
  EXPECT_TRUE(StandIn::OffGameThreadAccesses().empty());
  host.FireEngineReady();  // installs the engine-tick hook
  host.Frame(0.1f);
  EXPECT_EQ(c->updates, 2);
  EXPECT_EQ(c->tick_posts, 1);
  EXPECT_EQ(c->update_thread, host.FrameworkThreadId());
  EXPECT_NE(c->update_thread, std::this_thread::get_id());
  EXPECT_EQ(c->tick_thread, std::this_thread::get_id());
  EXPECT_EQ(StandIn::GameThreadId(), std::this_thread::get_id());
  auto accesses = StandIn::OffGameThreadAccesses();
  // Both updates searched, but only the second is recorded, because the first ran before
  // FireEngineReady installed the tick hook.
  ASSERT_EQ(accesses.size(), 1u);
  EXPECT_EQ(accesses[0], "UObjectGlobals::FindFirstOf");
  c->search_in_update = false;
  host.Unload();
  StandIn::Reset();
  EXPECT_TRUE(StandIn::OffGameThreadAccesses().empty());
}

TEST(ModHost, ReportsLibrariesThatAreNotMods) {
  StandIn::ModHost host;
  EXPECT_THROW(host.Load("/nonexistent/mod.so"), std::runtime_error);
  // This library can be loaded, so it covers a library that is no mod, unlike the missing path
  // above.
  EXPECT_THROW(host.Load("libm.so.6"), std::runtime_error);
  EXPECT_EQ(host.Mod(), nullptr);
}

}  // namespace
}  // namespace RC::Unreal
