// A placed door of the host game's main map as a world partition cell holds
// it: its own cell package and level, its actor answering the main world as
// a streamed-in cell's actors do, so its full path and class path are the
// ones the mod's mechanism catalogue names. For end-to-end sessions.
#pragma once

#include "testing/host/world/world_host.h"

namespace Brask::Testing {

struct CataloguedDoor {
  // The first-zone door (a catalogued door, not a simple one).
  static constexpr std::uint64_t kId = 0xD32C3F26FBFEEE29ULL;
  static constexpr double kX = 157722.06, kY = -171355.23, kZ = 41.968853;
  // Spawns it closed (step 0 of 2, nobody using it) into its cell, which the
  // engine keeps until the host ends.
  static WorldHost::Door place(WorldHost& host, UWorld* main_world);
  // The player's own use as the game shows it: in use (uses 1, being used), and the step.
  static void set_use(const WorldHost::Door& door, bool in_use);
  static void set_step(const WorldHost::Door& door, int32 step);
  static int32 step(const WorldHost::Door& door);
};

}  // namespace Brask::Testing
