// The camera rig's cost on the game thread, in one stand-in world: a tick
// with a looping 32-point path running beside an empty engine tick, and one
// "pose" request (read, validate, write, result) beside nlohmann-json's parse
// of the same text.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "bench/bench_support.h"
#include "native/bridge/camera_rig.h"
#include "native/engine/engine_calls.h"
#include "native/engine/lookups.h"
#include "platform/ue4ss/stand_in.h"
#include "testing/host/camera/camera_host.h"

namespace {

using namespace Brask;

struct World {
  World() {
    RC::Unreal::StandIn::Reset();
    reset_script_class_cache();
    reset_engine_call_caches();
    game = std::make_unique<Testing::CannedGame>();
    host = std::make_unique<Testing::CameraHost>(*game);
    player = host->spawn_player(RC::Unreal::FVector(100, 200, 300));
    context.controller = player.controller;
    context.pawn = player.pawn;
    context.world = game->world;
    context.position = {1, 2, 3};
    context.position_valid = true;
    context.ready = true;
  }
  // Empties the result queue. The timed loops call it on every pass, so results cannot pile up
  // over 100,000 calls and its cost is part of the figures.
  void drain() {
    while (rig.front_result() != nullptr) rig.pop_result();
  }
  // The host is built from the game and declared after it, so it is destroyed first.
  std::unique_ptr<Testing::CannedGame> game;
  std::unique_ptr<Testing::CameraHost> host;
  Testing::CameraHost::Player player{};
  CameraContext context;
  CameraRig rig;
  // Simulated time, moved only by the tick loop.
  std::uint64_t now = 1000;
};

std::string command_text(Camera::Operation operation) {
  Camera::Command c;
  c.operation = operation;
  c.pose = Camera::Pose{1, 2, 5, -10, 30, 0, 70};
  c.easing = Camera::Easing::Linear;
  if (operation == Camera::Operation::Path) {
    c.loop = true;
    for (int i = 0; i < 32; ++i) {
      // The remainders by 7 and 5 repeat together only after 35 points, so all 32 points have
      // different positions.
      c.points.push_back({Camera::Pose{double(i % 7), double(i % 5), 5, 0, double(i * 11), 0, 70}, 200, 50});
    }
  }
  return Camera::write_camera_command(c);
}

}  // namespace

int main() {
  World w;
  w.rig.submit_command(CameraRequestKind::client, "bench", 1, 1, command_text(Camera::Operation::Pose), w.context,
                       w.now);
  w.rig.submit_command(CameraRequestKind::client, "bench", 1, 2, command_text(Camera::Operation::Path), w.context,
                       w.now);
  w.drain();
  // Without a running session the loop below would time an idle rig.
  if (!w.rig.session_active()) std::abort();

  const double rig_tick = Bench::best_seconds(
      [&] {
        // Steps 16 ms per tick, the same frame time as the engine tick it is compared with.
        w.now += 16;
        w.rig.tick(w.context, w.now);
        w.drain();
      },
      5, 20000);
  const double engine_tick = Bench::best_seconds([] { RC::Unreal::StandIn::Tick(0.016f); }, 5, 20000);
  // 5 rounds of 20000 ticks at 16 ms cover 1600 s of simulated time. The path must still be
  // running at the end, or part of the measurement was idle.
  if (!w.rig.session_active()) std::abort();
  std::printf("rig tick with a looping 32-point path: %.0f ns; empty stand-in engine tick: %.0f ns; ratio %.2f\n",
              rig_tick * 1e9, engine_tick * 1e9, rig_tick / engine_tick);

  const std::string pose = command_text(Camera::Operation::Pose);
  // Starts above the ids 1 and 2 used during set-up and is raised before each call, so every
  // request has an id of its own, the first being 11.
  std::int64_t id = 10;
  const double submit = Bench::best_seconds(
      [&] {
        w.rig.submit_command(CameraRequestKind::client, "bench", 1, ++id, pose, w.context, w.now);
        w.drain();
      },
      5, 20000);
  // Summing the member counts keeps the parse from being optimized away; a zero sum means nothing
  // was parsed.
  std::size_t sink = 0;
  const double parse = Bench::best_seconds([&] { sink += nlohmann::json::parse(pose).size(); }, 5, 20000);
  if (sink == 0) std::abort();
  std::printf("submit_command of a \"pose\" (%zu bytes): %.0f ns; nlohmann-json parse of it: %.0f ns; ratio %.2f\n",
              pose.size(), submit * 1e9, parse * 1e9, submit / parse);
  return 0;
}
