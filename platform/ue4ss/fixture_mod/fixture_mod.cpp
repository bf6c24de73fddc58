/*
 * Exports a start and uninstall pair that creates and deletes one mod object, plus a pointer to a
 * block of counters in static storage. The mod's overrides and its engine-tick callback write to
 * that block, so its numbers can still be read after the mod object has been deleted.
 */
#include "platform/ue4ss/fixture_mod/fixture_mod.h"

#include "platform/ue4ss/mod.h"
#include "platform/ue4ss/unreal.h"

namespace {

FixtureCounters g_counters;
bool g_live = false;

struct FixtureMod : RC::CppUserModBase {
  FixtureMod() {
    ModName = STR("FixtureMod");
    ModVersion = STR("1.0");
    ModDescription = STR("loader test fixture");
    ModAuthors = STR("kvo");
    g_live = true;
  }
  ~FixtureMod() override {
    g_live = false;
    ++g_counters.uninstalled;
  }
  void on_update() override {
    ++g_counters.updates;
    g_counters.update_thread = std::this_thread::get_id();
    if (g_counters.search_in_update) (void)RC::Unreal::UObjectGlobals::FindFirstOf(STR("Actor"));
  }
  void on_cpp_mods_loaded() override { ++g_counters.mods_loaded; }
  void on_unreal_init() override {
    ++g_counters.engine_ready;
    RC::Unreal::Hook::RegisterEngineTickPostCallback([](RC::Unreal::UEngine*, float dt) {
      // The callback outlives the mod object, so it checks first.
      if (!g_live) return;
      ++g_counters.tick_posts;
      g_counters.tick_thread = std::this_thread::get_id();
      g_counters.last_delta = dt;
    });
    RC::Unreal::HookEngineTick();
  }
};

}  // namespace

KVO_MOD_API RC::CppUserModBase* start_mod() {
  // Counts begin at zero on each start, so starting again in the same process wipes the earlier
  // totals, `uninstalled` among them.
  g_counters = FixtureCounters{};
  ++g_counters.started;
  return new FixtureMod();
}
KVO_MOD_API void uninstall_mod(RC::CppUserModBase* mod) { delete mod; }
KVO_MOD_API FixtureCounters* fixture_counters() { return &g_counters; }
