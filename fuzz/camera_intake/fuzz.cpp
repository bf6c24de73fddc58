// Camera requests from arbitrary bytes into a rig with a stand-in world: each
// record is an envelope (kind, owner bytes, generation, request id), a command
// text and an engine step. Whatever the bytes: every request gets at least one
// result with a status its operation allows, a refused request changes nothing
// in the rig (except the three refusals that end the session), and the rig
// actor never holds a pose that fails the pose check.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "client/runtime/camera_command_tracker.h"
#include "fuzz/fuzz_reader.h"
#include "native/bridge/camera_rig.h"
#include "native/engine/engine_calls.h"
#include "native/engine/lookups.h"
#include "platform/ue4ss/stand_in.h"
#include "testing/host/camera/camera_host.h"

namespace {

using namespace Brask;
using RC::Unreal::AActor;
using RC::Unreal::FVector;
using Testing::CameraHost;
using Fuzz::Reader;

// Small values most of the time, the extremes now and then.
std::int64_t number(Reader& r) {
  const auto b = static_cast<std::int8_t>(r.byte());
  if (b == -128) return INT64_MIN;
  if (b == 127) return INT64_MAX;
  return b;
}

using Key = std::tuple<std::string, std::int64_t, std::int64_t>;

struct Observed {
  bool active;
  AActor* actor;
  std::size_t retired;
  std::size_t parked;
  bool operator==(const Observed&) const = default;
};

Observed observe(const CameraRig& rig) {
  return {rig.session_active(), rig.rig_actor(), rig.retired_actor_count(), rig.parked_source_count()};
}

void check_rig_pose(const CameraRig& rig) {
  AActor* actor = rig.rig_actor();
  if (actor == nullptr) return;
  const FVector at = CameraHost::rig_location(actor);
  const FVector turn = CameraHost::rig_rotation(actor);
  const Camera::Pose pose{at.GetX() / 100.0, at.GetY() / 100.0,    at.GetZ() / 100.0,         turn.GetX(),
                          turn.GetY(),        turn.GetZ(),          CameraHost::rig_fov(actor)};
  if (!Camera::camera_pose_is_valid(pose)) std::abort();
}

// The refusals that end the session, and a failed start that may leave its
// actor retired until the camera manager lets go of it.
bool may_change_rig(const std::string& error) {
  return error == "camera-pawn-streaming-source-lost" || error == "camera-view-target-replaced" ||
         error == "camera-motion-invalid" || error == "camera-view-target-failed";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // One world for the run, rebuilt only if an input leaves it unusable; every
  // input gets a fresh rig.
  static std::unique_ptr<Testing::CannedGame> game;
  static std::unique_ptr<CameraHost> host;
  static CameraHost::Player player{};
  if (!game) {
    RC::Unreal::Version::Major = 5;
    RC::Unreal::Version::Minor = 4;
    RC::Unreal::StandIn::Reset();
    reset_script_class_cache();
    reset_engine_call_caches();
    game = std::make_unique<Testing::CannedGame>();
    host = std::make_unique<CameraHost>(*game);
    player = host->spawn_player(FVector(100, 200, 300));
  }
  CameraHost::set_view_targets(player.manager, player.pawn, nullptr);
  auto rig = std::make_unique<CameraRig>();
  CameraContext context;
  context.controller = player.controller;
  context.pawn = player.pawn;
  context.world = game->world;
  context.position = {1, 2, 3};
  context.position_valid = true;
  context.ready = true;

  // Every operation a key was used for; a result is allowed when one of them allows it.
  std::map<Key, std::vector<std::optional<Camera::Operation>>> operations;
  const auto allowed = [&](const CameraResult& r) {
    // A session the rig ended on its own is answered with request id 0.
    if (r.request_id == 0 && r.ok && r.status == "reset") return true;
    auto it = operations.find({r.owner, r.generation, r.request_id});
    if (it == operations.end()) return false;
    for (const auto& op : it->second) {
      if (op ? Client::camera_result_status_allowed(*op, r.ok, r.status) : !r.ok && r.status == "error") return true;
    }
    return false;
  };
  // Requests not yet answered: only resets that wait for a transition may stay so for a while.
  std::set<Key> unanswered;
  const auto heard = [&](const CameraResult& r) {
    if (!allowed(r)) std::abort();
    unanswered.erase({r.owner, r.generation, r.request_id});
  };
  std::uint64_t now = 1000;
  Reader in{data, size};
  for (int record = 0; record < 32 && in.more(); ++record) {
    const std::uint8_t flags = in.byte();
    const CameraRequestKind kind = (flags & 1) != 0 ? CameraRequestKind::server : CameraRequestKind::client;
    std::string owner = in.bytes(in.byte() % 100);
    const std::int64_t generation = number(in);
    const std::int64_t id = number(in);
    const std::size_t text_size = std::size_t(in.byte()) | std::size_t(in.byte()) << 8;
    const std::string text = in.bytes(text_size);

    const CameraCommandReading reading = parse_camera_command(text);
    const bool envelope = camera_request_envelope_is_valid(CameraRequest{kind, owner, generation, id});
    operations[{owner, generation, id}].push_back(envelope && reading.command ? std::optional(reading.command->operation)
                                                                               : std::nullopt);

    unanswered.insert({owner, generation, id});
    const Observed before = observe(*rig);
    rig->submit_command(kind, owner, generation, id, text, context, now);
    check_rig_pose(*rig);
    bool answered = false;
    bool only_own_errors = true;
    bool session_refusal = false;
    while (const CameraResult* r = rig->front_result()) {
      const bool own = r->owner == owner && r->generation == generation && r->request_id == id;
      answered = answered || own;
      heard(*r);
      if (!own || r->ok) only_own_errors = false;
      if (own && may_change_rig(r->error)) session_refusal = true;
      rig->pop_result();
    }
    const bool waits = reading.command && reading.command->operation == Camera::Operation::Reset && envelope;
    if (!answered && !waits) std::abort();
    if (only_own_errors && !session_refusal && !(observe(*rig) == before)) std::abort();

    // The engine step: time passes, and now and then another camera takes the view.
    const int frames = (flags >> 1) & 7;
    for (int f = 0; f < frames; ++f) {
      now += 100;
      RC::Unreal::StandIn::Tick(0.1f);
      rig->tick(context, now);
      check_rig_pose(*rig);
      while (const CameraResult* r = rig->front_result()) {
        heard(*r);
        rig->pop_result();
      }
    }
    if ((flags & 0x80) != 0) CameraHost::set_view_targets(player.manager, player.manager, nullptr);
  }
  // Ending the session answers every reset still waiting.
  rig->cancel_all(context, "camera-shutdown", now);
  while (const CameraResult* r = rig->front_result()) {
    heard(*r);
    rig->pop_result();
  }
  if (!unanswered.empty()) std::abort();
  // With the view home again the rig cleans up after itself: no actor or
  // streaming source outlives it.
  CameraHost::set_view_targets(player.manager, player.pawn, nullptr);
  rig->tick(context, now);
  if (rig->retired_actor_count() != 0 || rig->parked_source_count() != 0) std::abort();
  if (host->streaming_sources(player.pawn) != 0) std::abort();
  rig.reset();
  static int runs = 0;
  if (++runs % 64 == 0) RC::Unreal::StandIn::CollectGarbage();
  return 0;
}
