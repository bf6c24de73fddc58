// A tiny mod used by the loader test: counts what the framework drives.
#pragma once

#include <thread>

// What the fixture saw; read through its exported fixture_counters().
struct FixtureCounters {
  int started = 0;
  int updates = 0;
  int engine_ready = 0;
  int mods_loaded = 0;
  int tick_posts = 0;
  float last_delta = 0.0f;
  int uninstalled = 0;
  // Threads the update callback and the engine-tick callback ran on.
  std::thread::id update_thread;
  std::thread::id tick_thread;
  // When set, the update callback looks up an actor (an engine access).
  bool search_in_update = false;
};
