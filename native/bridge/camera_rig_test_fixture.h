// A camera rig in a stand-in world with one local player, and the client
// runtime's tracker on the other end so every result is checked the way the
// runtime reads it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "client/runtime/camera_command_tracker.h"
#include "common/camera_command.h"
#include "native/bridge/camera_rig.h"
#include "native/engine/engine_test_fixture.h"
#include "testing/host/camera/camera_host.h"

namespace Brask::Testing {

// Tests queue commands with client() or raw(), move time on with frame() and collect results with
// drain() or words(). Commands and ticks share the clock `now` and the context built by context(),
// so changing `ready`, `player` or `now` between calls changes what the rig sees next.
class CameraRigTest : public EngineTest {
 public:
  void SetUp() override {
    EngineTest::SetUp();
    make_world({});
  }
  // The host was built on a reference to the game, so it goes before the game, and the rig goes
  // before both.
  void TearDown() override {
    rig.reset();
    host.reset();
    game.reset();
    EngineTest::TearDown();
  }

  // Can be called again inside a test to swap in a world with other options. The old objects go
  // and engine access is reset before the new game exists; `now` and `ready` keep their values.
  void make_world(CameraHost::Options options) {
    rig.reset();
    host.reset();
    game.reset();
    reset_engine_access();
    game = std::make_unique<CannedGame>();
    host = std::make_unique<CameraHost>(*game, options);
    player = host->spawn_player(FVector(100, 200, 300));
    rig = std::make_unique<CameraRig>();
    tracker = std::make_unique<Client::CameraCommandTracker>(0, true);
  }

  // The position is fixed and does not follow the pawn, which spawns at (100, 200, 300).
  CameraContext context() const {
    CameraContext c;
    c.controller = player.controller;
    c.pawn = player.pawn;
    c.world = game->world;
    c.position = {1.0, 2.0, 3.0};
    c.position_valid = true;
    c.ready = ready;
    return c;
  }

  // Sends through the runtime's tracker, as a client script would.
  std::int64_t client(const Camera::Command& command, const std::string& owner = "res") {
    std::int64_t id = 0;
    // The lambda fills the local id by reference, so it has to run inside submit(). If it is not
    // run, id stays 0.
    auto sent = tracker->submit(owner, command, [&](std::string_view, std::vector<Net::EventArgument> args) {
      id = std::get<std::int64_t>(args[2]);
      rig->submit_command(CameraRequestKind::client, std::get<std::string>(args[0]), std::get<std::int64_t>(args[1]),
                          id, std::get<std::string>(args[3]), context(), now);
      return true;
    });
    EXPECT_TRUE(sent.has_value()) << "tracker refused " << Camera::write_camera_command(command);
    return id;
  }

  // Bypasses the tracker, which is not told of the request, so drain such results with `paired`
  // false.
  void raw(CameraRequestKind kind, const std::string& owner, std::int64_t generation, std::int64_t id,
           std::string_view text) {
    rig->submit_command(kind, owner, generation, id, text, context(), now);
  }

  // Takes every queued result; with `paired`, each must be accepted by the tracker.
  std::vector<CameraResult> drain(bool paired = true) {
    std::vector<CameraResult> out;
    while (const CameraResult* r = rig->front_result()) {
      if (paired) {
        const Net::ResourceEventMessage m = camera_result_event(*r, 0);
        EXPECT_TRUE(tracker->apply_result(m.arguments, [](auto&&...) {}))
            << "tracker refused " << describe(*r) << " state=" << r->state;
      }
      // r points at the rig's front result, so it is copied before the pop.
      out.push_back(*r);
      rig->pop_result();
    }
    return out;
  }

  // Request 7 with status s and error e reads "7:s:e", or "7:s" when the error is empty.
  static std::string describe(const CameraResult& r) {
    return std::to_string(r.request_id) + ":" + r.status + (r.error.empty() ? "" : ":" + r.error);
  }
  std::vector<std::string> words(bool paired = true) {
    std::vector<std::string> out;
    for (const CameraResult& r : drain(paired)) out.push_back(describe(r));
    return out;
  }

  // One engine frame of `ms`, then the rig's tick at the new time.
  void frame(std::uint64_t ms) {
    // From the initial clock, frame(16) takes now from 1000 to 1016 and gives the engine 0.016
    // seconds.
    now += ms;
    RC::Unreal::StandIn::Tick(static_cast<float>(ms) / 1000.0f);
    rig->tick(context(), now);
  }

  // The duration is 0, so a test that needs a timed move must set duration_ms itself.
  static Camera::Command op(Camera::Operation operation) {
    Camera::Command c;
    c.operation = operation;
    c.pose = Camera::Pose{1, 2, 5, -10, 30, 0, 70};
    c.focus = {0, 0, 0};
    c.duration_ms = 0;
    c.easing = Camera::Easing::Linear;
    return c;
  }

  UObject* view() const { return CameraHost::view_target(player.manager); }
  UObject* pending() const { return CameraHost::pending_view_target(player.manager); }

  std::unique_ptr<CannedGame> game;
  std::unique_ptr<CameraHost> host;
  CameraHost::Player player{};
  std::unique_ptr<CameraRig> rig;
  std::unique_ptr<Client::CameraCommandTracker> tracker;
  std::uint64_t now = 1000;
  bool ready = true;
};

}  // namespace Brask::Testing
