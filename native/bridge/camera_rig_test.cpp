/*
 * Drives the camera rig through a fake game world and checks both what it answers and what it
 * leaves behind in the engine. A command enters through the fixture's client or raw helper, time
 * advances with frame, and the drained answers are compared in order as strings of request id,
 * status and reason. Id 0 marks the answer for a session as a whole rather than for one command.
 * Draining empties the queue, so every check sees just the answers since the previous one, and
 * moving a words or drain call changes what later checks expect. The table-driven tests build a
 * fresh world for each row so that no session, parked streaming source or retired actor carries
 * over.
 */
#include "native/bridge/camera_rig.h"

#include <cmath>
#include <memory>
#include <utility>

#include "native/bridge/camera_rig_test_fixture.h"

namespace Brask::Testing {
namespace {

using Camera::Operation;
using Words = std::vector<std::string>;

// One session is carried through pose, move, path, orbit and reset without rebuilding the world,
// so each step starts from the state the last one left. A change to a duration or pose here shifts
// the numbers expected further down.
TEST_F(CameraRigTest, ClientSessionRunsEveryMotionAndHandsTheViewBackToThePawn) {
  // pose: the rig actor takes the view with the command's pose.
  const std::int64_t pose = client(op(Operation::Pose));
  EXPECT_EQ(words(), (Words{std::to_string(pose) + ":applied"}));
  // Kept as a raw pointer because rig_actor() is null after the reset, and the last checks still
  // need this object to see that it was destroyed.
  AActor* actor = rig->rig_actor();
  ASSERT_NE(actor, nullptr);
  EXPECT_EQ(view(), actor);
  EXPECT_EQ(host->streaming_sources(player.pawn), 1);
  // The pose is not applied by moving the actor itself: the rig's location has z 500 while the
  // actor stays at the pawn's z of 300, checked just below.
  EXPECT_DOUBLE_EQ(CameraHost::rig_location(actor).GetZ(), 500.0);
  // The actor itself was spawned where the view was: the pawn's place.
  const FVector spawned_at = actor->K2_GetActorLocation();
  EXPECT_DOUBLE_EQ(spawned_at.GetX(), 100.0);
  EXPECT_DOUBLE_EQ(spawned_at.GetY(), 200.0);
  EXPECT_DOUBLE_EQ(spawned_at.GetZ(), 300.0);
  EXPECT_NEAR(CameraHost::rig_rotation(actor).GetX(), -10.0, 1e-9);
  EXPECT_NEAR(CameraHost::rig_rotation(actor).GetY(), 30.0, 1e-9);
  EXPECT_FLOAT_EQ(CameraHost::rig_fov(actor), 70.0f);

  // move over 1000 ms: applied at once, completed when the time is up.
  Camera::Command move = op(Operation::Move);
  // Pose lengths are in metres and engine locations in centimetres, so x = 11 means a target of
  // 1100.
  move.pose.x = 11;
  move.duration_ms = 1000;
  const std::int64_t m = client(move);
  EXPECT_EQ(words(), (Words{std::to_string(m) + ":applied"}));
  frame(500);
  // Half the time gives the midpoint of 100 and 1100, which is 600. An easing curve symmetric
  // about its middle would give the same value, so this does not pin down the curve.
  EXPECT_NEAR(CameraHost::rig_location(actor).GetX(), 600.0, 1e-6);
  EXPECT_TRUE(words().empty());
  frame(500);
  EXPECT_EQ(words(), (Words{std::to_string(m) + ":completed"}));

  // path of two points.
  Camera::Command path = op(Operation::Path);
  // Each point takes 100 ms to reach and holds for 0 ms, so two frames of 100 ms finish the path
  // at x = 3 m, or 300 units.
  path.points = {{Camera::Pose{0, 0, 5, 0, 0, 0, 80}, 100, 0}, {Camera::Pose{3, 0, 5, 0, 0, 0, 80}, 100, 0}};
  const std::int64_t p = client(path);
  EXPECT_EQ(words(), (Words{std::to_string(p) + ":applied"}));
  frame(100);
  frame(100);
  EXPECT_EQ(words(), (Words{std::to_string(p) + ":completed"}));
  EXPECT_NEAR(CameraHost::rig_location(actor).GetX(), 300.0, 1e-9);
  EXPECT_NEAR(CameraHost::rig_rotation(actor).GetX(), 0.0, 1e-9) << "the path's last pitch";
  EXPECT_NEAR(CameraHost::rig_rotation(actor).GetY(), 0.0, 1e-9) << "the path's last yaw";

  // orbit, superseded by the blended reset.
  Camera::Command orbit = op(Operation::Orbit);
  orbit.duration_ms = 1000;
  orbit.radius = 5;
  orbit.height = 2;
  orbit.sweep_angle = 90;
  const std::int64_t o = client(orbit);
  EXPECT_EQ(words(), (Words{std::to_string(o) + ":applied"}));
  frame(16);

  Camera::Command reset = op(Operation::Reset);
  reset.duration_ms = 500;
  const std::uint64_t reset_at = now;
  const std::int64_t r = client(reset);
  // Starting the reset cancels the orbit at once, but the reset's own answer is held back until
  // the view has really returned to the pawn.
  EXPECT_EQ(words(), (Words{std::to_string(o) + ":cancelled:camera-reset"}));
  EXPECT_EQ(pending(), player.pawn);
  // The limit of 40 frames (640 ms) keeps a reset that never finishes from hanging the test; the
  // checks after the loop then fail instead.
  for (int i = 0; i < 40 && rig->session_active(); ++i) frame(16);
  EXPECT_EQ(words(), (Words{std::to_string(r) + ":reset"}));
  // The poll is due at 500 + 100 = 600 ms. With frames of 16 ms, frame 37 ends at 592 and frame 38
  // at 608, the first one that can see it.
  EXPECT_EQ(now - reset_at, 608U) << "the first poll waits 100 ms past the blend's end";
  EXPECT_EQ(view(), player.pawn);
  EXPECT_EQ(pending(), nullptr);
  EXPECT_EQ(rig->rig_actor(), nullptr);
  // Cleanup is left to the next tick: the retired actor and the parked streaming source are
  // expected to be gone only after one more frame.
  frame(16);
  EXPECT_EQ(rig->retired_actor_count(), 0U);
  EXPECT_EQ(rig->parked_source_count(), 0U);
  EXPECT_EQ(host->streaming_sources(player.pawn), 0);
  EXPECT_TRUE(actor->HasAnyFlags(RF_MirroredGarbage)) << "the rig actor was not destroyed";
  EXPECT_TRUE(tracker->control_owner().empty());
}

// An owner is the combination of request kind, name and generation. The table varies one part at a
// time against a client session "res" at generation 5, except for the server row, which must also
// carry generation 0 to have a valid envelope.
TEST_F(CameraRigTest, OwnershipDecidesWhoMayUseTheCamera) {
  struct Case {
    const char* name;
    CameraRequestKind kind;
    const char* owner;
    std::int64_t generation;
    Words expected;  // after the session of "res" at generation 5 holds the camera
    // Tells whether a session is active afterwards, not whether it is the first one. When
    // generation 6 supersedes generation 5, the old session is answered with a reset and a new one
    // takes its place, so the value is still true.
    bool session_kept;
  };
  const std::string command = Camera::write_camera_command(op(Operation::Fov));
  const Case cases[] = {
      {"same generation continues", CameraRequestKind::client, "res", 5, {"2:applied"}, true},
      {"lower generation is refused", CameraRequestKind::client, "res", 4,
       {"2:error:camera-owned-by-another-resource"}, true},
      {"higher generation supersedes", CameraRequestKind::client, "res", 6,
       {"0:reset:camera-generation-superseded", "2:applied"}, true},
      {"other client is refused", CameraRequestKind::client, "other", 5,
       {"2:error:camera-owned-by-another-resource"}, true},
      {"server is refused", CameraRequestKind::server, "res", 0, {"2:error:camera-owned-by-another-resource"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    make_world({});
    // The first command opens the session as a side effect; a FOV change is enough for that, no
    // pose is needed.
    raw(CameraRequestKind::client, "res", 5, 1, command);
    ASSERT_EQ(words(false), (Words{"1:applied"}));
    raw(c.kind, c.owner, c.generation, 2, command);
    EXPECT_EQ(words(false), c.expected);
    EXPECT_EQ(rig->session_active(), c.session_kept);
  }

  // A client never takes the camera from the server either.
  make_world({});
  raw(CameraRequestKind::server, "srv", 0, 1, command);
  // The name is the same on purpose: "srv" as a client is still a different owner from "srv" as
  // the server.
  raw(CameraRequestKind::client, "srv", 1, 2, command);
  EXPECT_EQ(words(false), (Words{"1:applied", "2:error:camera-owned-by-another-resource"}));
  // Release needs kind, owner and generation to match.
  rig->release_owner(CameraRequestKind::client, "srv", 0, context(), now);
  // The call above has the wrong kind and this one the wrong generation. Both must be silent
  // no-ops, or a late release from an old owner would end a session that belongs to someone else.
  rig->release_owner(CameraRequestKind::server, "srv", 1, context(), now);
  EXPECT_TRUE(words(false).empty());
  // The pipe's loss ends client sessions only.
  rig->on_ipc_session_lost(CameraRequestKind::client, context(), "camera-ipc-disconnected", now);
  EXPECT_TRUE(words(false).empty());
  rig->release_owner(CameraRequestKind::server, "srv", 0, context(), now);
  EXPECT_EQ(words(false), (Words{"0:reset:camera-owner-released"}));
  // Without a session nothing answers.
  rig->cancel_all(context(), "camera-shutdown", now);
  rig->on_ipc_session_lost(CameraRequestKind::client, context(), "camera-ipc-disconnected", now);
  EXPECT_TRUE(words(false).empty());
}

// When a session ends, answers come from the inside out: first the running motion, then the
// waiting resets in arrival order, and last the session with id 0. A receiver that drops its state
// on the id 0 answer has then already heard about every request.
TEST_F(CameraRigTest, SessionEndAnswersMotionThenWaitingResetsThenTheSession) {
  Camera::Command path = op(Operation::Path);
  // A looping path does not complete by itself, so the motion is certain to be running when the
  // session is cancelled.
  path.loop = true;
  path.points = {{Camera::Pose{0, 0, 5, 0, 0, 0, 80}, 1000, 0}, {Camera::Pose{3, 0, 5, 0, 0, 0, 80}, 1000, 0}};
  const std::string text = Camera::write_camera_command(path);
  raw(CameraRequestKind::client, "res", 1, 1, text);
  rig->cancel_all(context(), "camera-pawn-replaced", now);
  EXPECT_EQ(words(false), (Words{"1:applied", "1:cancelled:camera-pawn-replaced", "0:reset:camera-pawn-replaced"}));

  // During a reset transition two more resets wait; all are told why it ended.
  Camera::Command reset = op(Operation::Reset);
  reset.duration_ms = 2000;
  raw(CameraRequestKind::client, "res", 1, 2, Camera::write_camera_command(op(Operation::Pose)));
  raw(CameraRequestKind::client, "res", 1, 3, Camera::write_camera_command(reset));
  raw(CameraRequestKind::client, "res", 1, 4, Camera::write_camera_command(reset));
  raw(CameraRequestKind::client, "res", 1, 5, Camera::write_camera_command(reset));
  raw(CameraRequestKind::client, "res", 1, 6, Camera::write_camera_command(op(Operation::Fov)));
  // Ownership is judged before the reset in progress: request 6 from the owner is told that a
  // reset is running, while request 7 from another resource is only told that the camera is taken.
  raw(CameraRequestKind::client, "other", 1, 7, Camera::write_camera_command(op(Operation::Fov)));
  rig->release_owner(CameraRequestKind::client, "res", 1, context(), now);
  // Requests 6 and 7 are refused on arrival and so come before 3, 4 and 5, which were sent earlier
  // but had been waiting for the transition to end.
  EXPECT_EQ(words(false),
            (Words{"2:applied", "6:error:camera-reset-in-progress", "7:error:camera-owned-by-another-resource",
                   "3:error:camera-owner-released", "4:error:camera-owner-released", "5:error:camera-owner-released",
                   "0:reset:camera-owner-released"}));
}

// Replays the ending of sessions with the runtime's tracker in the loop. The tracker must end with
// no pending request and no control owner, or the camera would stay reserved for a resource that
// no longer has a session.
TEST_F(CameraRigTest, TrackerAcceptsEveryAnswerOfASessionTheRigEnds) {
  // A running motion: "cancelled", then the session's own "reset".
  Camera::Command path = op(Operation::Path);
  path.loop = true;
  path.points = {{Camera::Pose{0, 0, 5, 0, 0, 0, 80}, 1000, 0}, {Camera::Pose{3, 0, 5, 0, 0, 0, 80}, 1000, 0}};
  const std::int64_t p = client(path);
  EXPECT_EQ(words(), (Words{std::to_string(p) + ":applied"}));
  rig->cancel_all(context(), "camera-pawn-replaced", now);
  EXPECT_EQ(words(), (Words{std::to_string(p) + ":cancelled:camera-pawn-replaced", "0:reset:camera-pawn-replaced"}));
  EXPECT_TRUE(tracker->control_owner().empty());
  EXPECT_EQ(tracker->pending_count(), 0U);

  // Waiting resets: each "error" in arrival order, then the session's "reset".
  const std::int64_t pose = client(op(Operation::Pose));
  Camera::Command reset = op(Operation::Reset);
  reset.duration_ms = 2000;
  // The first reset starts the 2000 ms transition and the other two join it. None has been
  // answered yet, so the check below sees just the pose.
  const std::int64_t r1 = client(reset);
  const std::int64_t r2 = client(reset);
  const std::int64_t r3 = client(reset);
  EXPECT_EQ(words(), (Words{std::to_string(pose) + ":applied"}));
  rig->cancel_all(context(), "camera-shutdown", now);
  EXPECT_EQ(words(), (Words{std::to_string(r1) + ":error:camera-shutdown", std::to_string(r2) + ":error:camera-shutdown",
                            std::to_string(r3) + ":error:camera-shutdown", "0:reset:camera-shutdown"}));
  EXPECT_TRUE(tracker->control_owner().empty());
  EXPECT_EQ(tracker->pending_count(), 0U);

  // The camera is free again for another resource.
  client(op(Operation::Pose), "other");
  // Control passing to "other" shows that both endings above really freed the camera, and not
  // merely that their answers had the right text.
  EXPECT_EQ(tracker->control_owner(), "other");
}

// Each row spoils one thing in an otherwise valid first request and expects exactly one error. The
// rows run from the envelope through size, version, content and world state to the rig's own
// setup, and a refusal at any of these stages must leave no session, actor or streaming source.
TEST_F(CameraRigTest, EveryRefusalNamesItsCause) {
  const std::string pose = Camera::write_camera_command(op(Operation::Pose));
  struct Case {
    const char* name;
    CameraHost::Options world;
    // Runs after the world is built and before the command is sent, to break what the options
    // alone cannot express.
    std::function<void(CameraRigTest&)> arrange;
    CameraRequestKind kind;
    std::string owner;
    std::int64_t generation;
    std::int64_t id;
    std::string text;
    std::string error;
  };
  const auto none = [](CameraRigTest&) {};
  const Case cases[] = {
      {"owner of 97 bytes", {}, none, CameraRequestKind::client, std::string(97, 'a'), 1, 1, pose,
       "invalid-camera-request-envelope"},
      {"owner with a tab", {}, none, CameraRequestKind::client, "a\tb", 1, 1, pose, "invalid-camera-request-envelope"},
      {"owner with 0x7F", {}, none, CameraRequestKind::client, "a\x7f", 1, 1, pose, "invalid-camera-request-envelope"},
      {"request id 0", {}, none, CameraRequestKind::client, "res", 1, 0, pose, "invalid-camera-request-envelope"},
      {"client generation 0", {}, none, CameraRequestKind::client, "res", 0, 1, pose,
       "invalid-camera-request-envelope"},
      {"server generation 1", {}, none, CameraRequestKind::server, "res", 1, 1, pose,
       "invalid-camera-request-envelope"},
      {"24,577 bytes", {}, none, CameraRequestKind::client, "res", 1, 1, pose + std::string(24'577 - pose.size(), ' '),
       "invalid-command-size"},
      {"version 2", {}, none, CameraRequestKind::client, "res", 1, 1, R"({"version":2})",
       "unsupported-camera-version"},
      {"version \"1\"", {}, none, CameraRequestKind::client, "res", 1, 1, R"({"version":"1"})",
       "unsupported-camera-version"},
      {"missing members", {}, none, CameraRequestKind::client, "res", 1, 1, R"({"version":1,"op":"pose"})",
       "malformed-camera-command"},
      {"1e400", {}, none, CameraRequestKind::client, "res", 1, 1,
       std::string(pose).replace(pose.find("\"radius\":") + 9, 3, "1e400"), "malformed-camera-command"},
      {"33 points", {}, none, CameraRequestKind::client, "res", 1, 1,
       [] {
         // The writer is given 32 points and the 33rd is spliced in as text right after the
         // opening bracket. The offset 10 is the length of the searched key with its quotes, colon
         // and bracket.
         Camera::Command c = op(Operation::Path);
         c.points.resize(32, Camera::PathPoint{Camera::Pose{}, 10, 0});
         std::string text = Camera::write_camera_command(c);
         const std::string point = R"({"durationMs":10,"holdMs":0,"pose":{"fov":90.0,"pitch":0.0,"roll":0.0,"x":0.0,"y":0.0,"yaw":0.0,"z":0.0}})";
         text.insert(text.find("\"points\":[") + 10, point + ",");
         return text;
       }(),
       "invalid-path-points"},
      {"pose out of the world", {}, none, CameraRequestKind::client, "res", 1, 1,
       std::string(pose).replace(pose.find("\"x\":", pose.find("\"pose\"")) + 4, 3, "2e6"), "invalid-pose"},
      {"not ready", {}, [](CameraRigTest& t) { t.ready = false; }, CameraRequestKind::client, "res", 1, 1, pose,
       "camera-not-ready"},
      {"no camera manager", {},
       [](CameraRigTest& t) { *t.player.controller->GetValuePtrByPropertyNameInChain<UObject*>(u"PlayerCameraManager") = nullptr; },
       CameraRequestKind::client, "res", 1, 1, pose, "camera-pov-unavailable"},
      {"scripted camera holds the view", {},
       [](CameraRigTest& t) { CameraHost::set_view_targets(t.player.manager, t.player.manager, nullptr); },
       CameraRequestKind::client, "res", 1, 1, pose, "camera-view-target-busy"},
      {"no rig content", {CameraHost::RigVariant::Absent}, none, CameraRequestKind::client, "res", 1, 1, pose,
       "camera-rig-class-unavailable"},
      {"8-byte FOV", {CameraHost::RigVariant::DoubleFov}, none, CameraRequestKind::client, "res", 1, 1, pose,
       "camera-rig-contract-mismatch"},
      {"rotation missing", {CameraHost::RigVariant::MissingRotation}, none, CameraRequestKind::client, "res", 1, 1,
       pose, "camera-rig-contract-mismatch"},
      {"streaming disabled by default", {CameraHost::RigVariant::Contract, false, false}, none,
       CameraRequestKind::client, "res", 1, 1, pose, "camera-pawn-streaming-source-unavailable"},
      {"the added source comes back disabled", {},
       [](CameraRigTest& t) {
         // Once: the engine hands back the new component with streaming off.
         UFunction* add = t.player.pawn->GetFunctionByNameInChain(u"AddComponentByClass");
         // Shared rather than held by value, so that copies of the stored callable still see one
         // flag and the sabotage happens once however often the function is copied or called.
         auto armed = std::make_shared<bool>(true);
         // The capture reads the current native function before SetNativeFunc replaces it. Looking
         // it up inside the lambda would find the lambda itself and recurse without end.
         add->SetNativeFunc([original = add->GetNativeFunc(), add, armed](UObject* o, void* params) {
           original(o, params);
           // exchange returns the old value and stores false: the first call gets true and goes on
           // to disable the component, later calls get false and leave here with normal behaviour.
           if (!std::exchange(*armed, false)) return;
           // A native function receives its arguments and result in one parameter block, so the
           // new component is read at the offset of ReturnValue within it, after the original has
           // filled it in.
           UObject* added = *reinterpret_cast<UObject**>(static_cast<uint8*>(params) +
                                                         add->GetPropertyByName(u"ReturnValue")->GetOffset_Internal());
           if (added != nullptr) {
             // Set through the property object instead of a plain bool pointer because an engine
             // bool may be a single bit in a shared byte.
             CastField<FBoolProperty>(added->GetPropertyByNameInChain(u"bStreamingSourceEnabled"))
                 ->SetPropertyValueInContainer(added, false);
           }
         });
       },
       CameraRequestKind::client, "res", 1, 1, pose, "camera-pawn-streaming-source-unavailable"},
      {"look at the camera itself", {},
       none, CameraRequestKind::client, "res", 1, 1,
       [] {
         Camera::Command c = op(Operation::LookAt);
         c.focus = {1, 2, 3};  // the point of view is the pawn at (1, 2, 3) m
         return Camera::write_camera_command(c);
       }(),
       "camera-look-at-degenerate"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    make_world(c.world);
    // Set again for every row because the "not ready" row clears it and the rows after it need a
    // ready context to reach their own error.
    ready = true;
    c.arrange(*this);
    CameraContext ctx = context();
    ctx.ready = ready;
    rig->submit_command(c.kind, c.owner, c.generation, c.id, c.text, ctx, now);
    const std::vector<CameraResult> results = drain(false);
    // A refused start gives one answer only. An additional reset with id 0 would mean that a
    // session had been opened and then closed again.
    ASSERT_EQ(results.size(), 1U);
    EXPECT_EQ(results[0].status, "error");
    EXPECT_FALSE(results[0].ok);
    EXPECT_EQ(results[0].error, c.error);
    EXPECT_FALSE(rig->session_active());
    EXPECT_EQ(rig->rig_actor(), nullptr);
    EXPECT_EQ(host->streaming_sources(player.pawn), 0) << "a refused start left a streaming source";
    // Gives the rig a tick to destroy an actor it had already spawned when a later step failed.
    frame(16);
    std::vector<UObject*> rigs;
    UObjectGlobals::FindAllOf(u"BP_BraskCameraRig_C", rigs);
    // A destroyed actor can still be found until garbage is collected, so the test looks at the
    // garbage flag on each one instead of expecting an empty list.
    for (UObject* r : rigs) EXPECT_TRUE(r->HasAnyFlags(RF_MirroredGarbage)) << "a refused start left its actor";
  }
}

// The counterpart of the refusals: bytes above 0x7F are allowed in an owner name although a tab
// and 0x7F are not, and the version is compared as a number, so 1.0 passes where the string "1"
// fails.
TEST_F(CameraRigTest, OwnersWithHighBytesAndVersionOnePointZeroAreAccepted) {
  std::string text = Camera::write_camera_command(op(Operation::Query));
  // The length 11 covers the quoted key, the colon and the digit 1, so nothing after the version
  // is overwritten.
  text.replace(text.find("\"version\":1"), 11, "\"version\":1.0");
  raw(CameraRequestKind::client, "r\xc3\xa9s", 1, 1, text);
  EXPECT_EQ(words(false), (Words{"1:state"}));
}

// Here the rig class is not in memory at first and has to be loaded for the first session. It must
// then be in the root set, because an object that nothing references is otherwise free to be
// collected.
TEST_F(CameraRigTest, RegistryOnlyRigClassIsLoadedAndRooted) {
  make_world({CameraHost::RigVariant::Contract, true});
  client(op(Operation::Pose));
  EXPECT_EQ(words(), (Words{"1:applied"}));
  ASSERT_NE(rig->rig_actor(), nullptr);
  RC::Unreal::StandIn::CollectGarbage();
  EXPECT_TRUE(rig->rig_actor()->GetClassPrivate()->GetObjectItem()->IsRootSet());
}

// The view target call is the step that fails here, after the actor and the streaming source have
// been set up, so this checks that a late failure undoes the earlier steps.
TEST_F(CameraRigTest, FailedViewTargetCallLeavesNoSession) {
  CallRecorder recorder;
  recorder.watch(player.controller->GetFunctionByNameInChain(u"SetViewTargetWithBlend"));
  recorder.inject(u"SetViewTargetWithBlend", CallRecorder::Failure::Fault);
  client(op(Operation::Pose));
  EXPECT_EQ(words(), (Words{"1:error:camera-view-target-failed"}));
  EXPECT_FALSE(rig->session_active());
  EXPECT_EQ(view(), player.pawn);
  // One tick is allowed for the cleanup before the source and actor counts are read.
  frame(16);
  EXPECT_EQ(host->streaming_sources(player.pawn), 0);
  EXPECT_EQ(rig->retired_actor_count(), 0U);
}

// The call failed after the engine took the rig as its view: the view goes back to
// the pawn unless another camera is blending in, which is left alone.
TEST_F(CameraRigTest, AFailedViewTargetCallGivesTheViewBackOnlyIfTheRigHoldsIt) {
  struct Case {
    const char* name;
    // The first two say where the rig stands when the call fails, as current or as pending target.
    // The third puts a foreign actor in the pending place.
    bool rig_current, rig_pending, other_pending;
    bool back_to_pawn;
  };
  const Case cases[] = {
      {"the rig is the view", true, false, false, true},
      {"the rig blends in", false, true, false, true},
      {"another camera blends in over the rig", true, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    make_world({});
    UFunction* f = player.controller->GetFunctionByNameInChain(u"SetViewTargetWithBlend");
    const NativeFunction original = f->GetNativeFunc();
    AActor* other = game->world->SpawnActor(AActor::StaticClass());
    bool failed = false;
    // Only the first call fails. Later ones go to the original function, so the rig's attempt to
    // hand the view back to the pawn can work and be observed.
    f->SetNativeFunc([&, original](UObject* o, void* p) {
      if (failed) return original(o, p);
      failed = true;
      // The rig actor must already be known to the rig while the view target call runs, since the
      // hook uses it to imitate an engine that switched the view and then failed.
      UObject* rig_actor = rig->rig_actor();
      CameraHost::set_view_targets(player.manager, c.rig_current ? rig_actor : player.pawn,
                                   c.rig_pending ? rig_actor : (c.other_pending ? other : nullptr));
      throw std::runtime_error("view target call failed");
    });
    client(op(Operation::Pose));
    EXPECT_EQ(words(), (Words{"1:error:camera-view-target-failed"}));
    EXPECT_FALSE(rig->session_active());
    if (c.back_to_pawn) {
      EXPECT_EQ(view(), player.pawn);
      EXPECT_EQ(pending(), nullptr);
    } else {
      // The view is still the rig's and the other camera is still pending. Handing the view to the
      // pawn here would cut off a blend the rig does not own.
      EXPECT_NE(view(), player.pawn);
      EXPECT_EQ(pending(), other);
    }
    // The hook captures this iteration's locals by reference, so it must be removed before they go
    // out of scope.
    f->SetNativeFunc(original);
  }
}

// Query and reset are answered even with an empty context, unlike a pose, which is refused when
// the camera is not ready. Every value falls back to a default, and the test compares the exact
// text, including key order and the form of the numbers.
TEST_F(CameraRigTest, QueryWithoutPawnAnswersStateWithDefaults) {
  CameraContext empty;
  rig->submit_command(CameraRequestKind::client, "res", 1, 1, Camera::write_camera_command(op(Operation::Query)), empty,
                      now);
  const std::vector<CameraResult> results = drain(false);
  ASSERT_EQ(results.size(), 1U);
  EXPECT_EQ(results[0].status, "state");
  EXPECT_EQ(results[0].state,
            R"({"active":false,"fov":90.0,"moving":false,"pitch":0.0,"playerX":0.0,"playerY":0.0,"playerZ":0.0,)"
            R"("ready":false,"roll":0.0,"sampleTimeMs":1000,"version":1,"x":0.0,"y":0.0,"yaw":0.0,"z":0.0})");
  // A reset without a session answers "reset" even though nothing is ready.
  rig->submit_command(CameraRequestKind::client, "res", 1, 2, Camera::write_camera_command(op(Operation::Reset)), empty,
                      now);
  EXPECT_EQ(words(false), (Words{"2:reset"}));
}

TEST_F(CameraRigTest, GameFovOutsideTheLimitsStillGivesAReadableState) {
  // A game camera at 170 degrees fails the pose check, so the state falls back
  // to the rig's pose instead of going empty (which the runtime would refuse).
  CameraHost::set_pov_fov(player.manager, 170.0f);
  client(op(Operation::Query));
  const std::vector<CameraResult> results = drain();
  ASSERT_EQ(results.size(), 1U);
  ASSERT_FALSE(results[0].state.empty());
  const auto state = Client::read_camera_pose(results[0].state);
  ASSERT_TRUE(state.has_value());
  // Not ready tells the reader that the 90 degrees below are a fallback and not the game's real
  // field of view.
  EXPECT_FALSE(state->ready);
  EXPECT_DOUBLE_EQ(state->camera.fov, 90.0);
}

// Unreal Engine 4 stores vectors as floats and Unreal Engine 5 as doubles. Reading one with the
// other's layout gives wrong coordinates without any error, so both must return the pawn's place
// of 1 m and 3 m.
TEST_F(CameraRigTest, PointOfViewIsReadInBothVectorLayouts) {
  for (int major : {4, 5}) {
    SCOPED_TRACE(major);
    // The version has to be set before make_world, so that the new world and the rig are both set
    // up under it.
    Version::Major = major;
    Version::Minor = major == 4 ? 27 : 4;
    make_world({});
    client(op(Operation::Query));
    const std::vector<CameraResult> results = drain();
    ASSERT_EQ(results.size(), 1U);
    const auto state = Client::read_camera_pose(results[0].state);
    ASSERT_TRUE(state.has_value());
    EXPECT_TRUE(state->ready);
    EXPECT_DOUBLE_EQ(state->camera.x, 1.0);
    EXPECT_DOUBLE_EQ(state->camera.z, 3.0);
  }
}

// The rig reacts to EndPlay of the session's pawn, and must tell it apart from EndPlay of
// unrelated actors and from that of the actor it destroys itself.
TEST_F(CameraRigTest, EndPlayOfThePawnEndsTheSessionButTheRigsOwnDestroyDoesNot) {
  client(op(Operation::Pose));
  drain();
  // A stranger's EndPlay does nothing.
  AActor* other = game->world->SpawnActor(AActor::StaticClass());
  rig->on_actor_end_play(other, context(), now);
  EXPECT_TRUE(rig->session_active());
  // The rig destroys its own actor at the end: that EndPlay is ignored.
  RC::Unreal::HookEndPlay();
  // From here on every destruction calls back into the rig, even while the rig is in the middle of
  // ending a session. That nested call must not add a second reset answer.
  RC::Unreal::Hook::RegisterEndPlayPreCallback([this](AActor* actor, EEndPlayReason) {
    rig->on_actor_end_play(actor, context(), now);
  });
  rig->release_owner(CameraRequestKind::client, "res", 1, context(), now);
  EXPECT_EQ(words(), (Words{"0:reset:camera-owner-released"}));

  client(op(Operation::Pose));
  drain();
  // No frame follows: the session has to end within the EndPlay callback, before the pawn is gone,
  // rather than at the next tick.
  RC::Unreal::StandIn::DestroyActor(player.pawn);
  EXPECT_EQ(words(), (Words{"0:reset:camera-actor-end-play"}));
  EXPECT_FALSE(rig->session_active());
}

// Each row changes one thing the running session depends on, without telling the rig. A single
// tick must notice it and name the cause.
TEST_F(CameraRigTest, TickEndsTheSessionWhenTheWorldMovesOn) {
  struct Case {
    const char* name;
    std::function<void(CameraRigTest&)> change;
    std::string reason;
  };
  const Case cases[] = {
      {"context not ready", [](CameraRigTest& t) { t.ready = false; }, "camera-context-changed"},
      {"streaming source disabled",
       [](CameraRigTest& t) {
         // The source is found by class among the pawn's components, because the test holds no
         // pointer to the one the rig added.
         for (UActorComponent* c : t.player.pawn->ActorState.Components) {
           if (c->GetClassPrivate() == t.host->streaming_source_class) {
             CastField<FBoolProperty>(c->GetPropertyByNameInChain(u"bStreamingSourceEnabled"))
                 ->SetPropertyValueInContainer(c, false);
           }
         }
       },
       "camera-pawn-streaming-source-lost"},
      {"another view target",
       [](CameraRigTest& t) { CameraHost::set_view_targets(t.player.manager, t.player.manager, nullptr); },
       "camera-view-target-replaced"},
      {"the camera manager gone",
       [](CameraRigTest& t) {
         *t.player.controller->GetValuePtrByPropertyNameInChain<UObject*>(u"PlayerCameraManager") = nullptr;
         // Clearing the controller's pointer and destroying the object covers both ways in which
         // the rig might still reach the old manager.
         RC::Unreal::StandIn::DestroyActor(static_cast<AActor*>(t.player.manager));
       },
       "camera-view-target-replaced"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    make_world({});
    ready = true;
    client(op(Operation::Pose));
    drain();
    c.change(*this);
    frame(16);
    EXPECT_EQ(words(), (Words{"0:reset:" + c.reason}));
    EXPECT_FALSE(rig->session_active());
  }
}

// Follows a 2000 ms reset in an engine that ignores view changes: first poll at 2100 ms, one
// forced retry at 12,000 ms, and the timeout error at 12,100 ms.
TEST_F(CameraRigTest, ResetPollsAtTheBlendEndRetriesAtTheDeadlineAndTimesOut) {
  client(op(Operation::Pose));
  drain();
  const std::uint64_t start = now;
  CameraHost::ignore_view_target_calls = true;  // the engine never moves the view
  Camera::Command reset = op(Operation::Reset);
  reset.duration_ms = 2000;
  const std::int64_t r = client(reset);
  EXPECT_TRUE(words().empty());
  CallRecorder recorder;
  // Watched only after the reset was sent, so the call that started the blend is not counted and
  // the one call expected below is the forced retry.
  recorder.watch(player.controller->GetFunctionByNameInChain(u"SetViewTargetWithBlend"));
  // The first poll comes at 2100 ms; before the deadline polls only reschedule.
  while (now < start + 12'000) frame(50);
  EXPECT_EQ(recorder.count(u"SetViewTargetWithBlend"), 1) << "the forced retry comes at the deadline";
  EXPECT_TRUE(words().empty());
  frame(50);
  EXPECT_TRUE(words().empty()) << "the retry is polled 100 ms later";
  frame(50);
  EXPECT_EQ(words(), (Words{std::to_string(r) + ":error:camera-reset-transition-timeout"}));
  EXPECT_FALSE(rig->session_active());
}

// Two cases in which there is no blend to wait for: a duration of 0, and a view that something
// else has already taken from the rig.
TEST_F(CameraRigTest, AResetAnswersAtOnceWithoutABlendOrWhenTheViewIsNoLongerTheRigs) {
  client(op(Operation::Pose));
  drain();
  const std::int64_t r = client(op(Operation::Reset));  // duration 0
  EXPECT_EQ(words(), (Words{std::to_string(r) + ":reset"}));
  EXPECT_FALSE(rig->session_active());

  client(op(Operation::Pose));
  drain();
  AActor* other = game->world->SpawnActor(AActor::StaticClass());
  // The view is now on an actor that is neither the rig nor the pawn. The reset has nothing to
  // hand back, so its 2000 ms are not waited for.
  CameraHost::set_view_targets(player.manager, other, nullptr);
  Camera::Command reset = op(Operation::Reset);
  reset.duration_ms = 2000;
  const std::int64_t r2 = client(reset);
  EXPECT_EQ(words(), (Words{std::to_string(r2) + ":reset"})) << "answered at once, with no result for the session";
  EXPECT_FALSE(rig->session_active());
}

// The foreign blend stays pending until the deadline of 12,000 ms. The reset then ends with
// success, unlike the ignored calls in the timeout test, which end in an error.
TEST_F(CameraRigTest, ResetFinishesAtTheDeadlineWhenAnotherCameraInterferes) {
  client(op(Operation::Pose));
  drain();
  AActor* actor = rig->rig_actor();
  const std::uint64_t start = now;
  Camera::Command reset = op(Operation::Reset);
  reset.duration_ms = 2000;
  const std::int64_t r = client(reset);
  // Another script's camera starts blending in over ours and never finishes.
  CameraHost::set_view_targets(player.manager, actor, player.manager);
  while (now < start + 11'900) frame(100);
  EXPECT_TRUE(words().empty());
  EXPECT_TRUE(rig->session_active());
  frame(100);
  EXPECT_EQ(words(), (Words{std::to_string(r) + ":reset"}));
  EXPECT_FALSE(rig->session_active());
}

// A failing engine call must not escape from the rig or keep a session alive. Only a failed
// destruction of the streaming source leaves something behind, because that component still exists
// and has to stay on record.
TEST_F(CameraRigTest, EngineFaultsAndThrowsCountAsFailedSteps) {
  struct Case {
    const char* name;
    const char16_t* function;
    CallRecorder::Failure failure;
    Words start;        // the pose request's answers
    std::size_t parked;  // after the owner lets go and one tick
  };
  const Case cases[] = {
      {"adding the streaming source faults", u"AddComponentByClass", CallRecorder::Failure::Fault,
       {"1:error:camera-pawn-streaming-source-unavailable"}, 0},
      {"destroying the streaming source throws", u"K2_DestroyComponent", CallRecorder::Failure::Throw,
       {"1:applied"}, 1},
      {"disabling the streaming source faults", u"DisableStreamingSource", CallRecorder::Failure::Fault,
       {"1:applied"}, 0},
      {"destroying the rig actor throws", u"K2_DestroyActor", CallRecorder::Failure::Throw, {"1:applied"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    make_world({});
    CallRecorder recorder;
    // The functions are spread over two classes: adding a component and destroying an actor belong
    // to the pawn, disabling and destroying a source to the component. Both are searched and a
    // null result is skipped.
    for (UObject* owner : {static_cast<UObject*>(player.pawn),
                           host->streaming_source_class->GetClassDefaultObject()}) {
      if (UFunction* f = owner->GetFunctionByNameInChain(c.function)) recorder.watch(f);
    }
    recorder.inject(c.function, c.failure);
    raw(CameraRequestKind::client, "res", 1, 1, Camera::write_camera_command(op(Operation::Pose)));
    EXPECT_EQ(words(false), c.start);
    rig->release_owner(CameraRequestKind::client, "res", 1, context(), now);
    frame(16);
    drain(false);
    EXPECT_FALSE(rig->session_active());
    EXPECT_EQ(view(), player.pawn);
    EXPECT_EQ(rig->parked_source_count(), c.parked);
    // Proves that the injected failure was reached. Without this a row would also pass if the rig
    // never called the function.
    EXPECT_GE(recorder.count(c.function), 1);
  }
}

// A new command is checked before it replaces the running motion, so a refused one does not
// disturb it, while an accepted one cancels it with a reason that tells a stop from a replacement.
TEST_F(CameraRigTest, LaterCommandsSupersedeOrStopTheRunningMotion) {
  Camera::Command path = op(Operation::Path);
  path.loop = true;
  path.points = {{Camera::Pose{0, 0, 5, 0, 0, 0, 80}, 1000, 0}, {Camera::Pose{3, 0, 5, 0, 0, 0, 80}, 1000, 0}};
  const std::int64_t p = client(path);
  frame(100);
  // A degenerate look_at is refused and the path goes on.
  Camera::Command look = op(Operation::LookAt);
  const FVector at = CameraHost::rig_location(rig->rig_actor());
  // Divided by 100 to turn engine centimetres back into command metres, so the focus falls exactly
  // on the camera and no direction can be worked out.
  look.focus = {at.GetX() / 100.0, at.GetY() / 100.0, at.GetZ() / 100.0};
  const std::int64_t l = client(look);
  const std::int64_t pos = client(op(Operation::Position));
  // The path's cancellation comes after the look_at error and directly before the position's
  // answer, which shows that the position ended the path and the look_at did not.
  EXPECT_EQ(words(), (Words{std::to_string(p) + ":applied", std::to_string(l) + ":error:camera-look-at-degenerate",
                            std::to_string(p) + ":cancelled:camera-command-superseded",
                            std::to_string(pos) + ":applied"}));
  // A move of 0 ms lands at once; a stop without motion only answers.
  Camera::Command move = op(Operation::Move);
  move.pose.z = 9;
  const std::int64_t m = client(move);
  // Both answers arrive without a frame in between, so a caller waiting for "completed" gets it
  // for a zero duration too.
  EXPECT_EQ(words(), (Words{std::to_string(m) + ":applied", std::to_string(m) + ":completed"}));
  EXPECT_DOUBLE_EQ(CameraHost::rig_location(rig->rig_actor()).GetZ(), 900.0);
  const std::int64_t s1 = client(op(Operation::Stop));
  EXPECT_EQ(words(), (Words{std::to_string(s1) + ":applied"}));
  move.duration_ms = 1000;
  const std::int64_t m2 = client(move);
  const std::int64_t s2 = client(op(Operation::Stop));
  EXPECT_EQ(words(), (Words{std::to_string(m2) + ":applied", std::to_string(m2) + ":cancelled:camera-movement-stopped",
                            std::to_string(s2) + ":applied"}));
  // Stop ends the motion, not the session: the rig keeps the view until a reset or a release.
  EXPECT_TRUE(rig->session_active());
}

TEST_F(CameraRigTest, SixtyFifthWaitingResetIsRefused) {
  raw(CameraRequestKind::client, "res", 1, 1, Camera::write_camera_command(op(Operation::Pose)));
  Camera::Command reset = op(Operation::Reset);
  reset.duration_ms = 2000;
  const std::string text = Camera::write_camera_command(reset);
  // Ids run from 2 to 66. The reset with id 2 starts the transition and counts towards the limit,
  // so 2 to 65 make up the 64 accepted ones and 66 is refused.
  for (int i = 0; i < 65; ++i) raw(CameraRequestKind::client, "res", 1, 2 + i, text);
  EXPECT_EQ(words(false), (Words{"1:applied", "66:error:too-many-camera-reset-waiters"}));
  while (rig->session_active()) frame(100);
  const std::vector<CameraResult> done = drain(false);
  // All 64 are answered when the one transition ends, in arrival order, and no separate answer
  // with id 0 follows a reset that finishes normally.
  ASSERT_EQ(done.size(), 64U);
  for (std::size_t i = 0; i < done.size(); ++i) {
    EXPECT_EQ(describe(done[i]), std::to_string(2 + i) + ":reset");
  }
}

// A rig actor must not be destroyed while the camera manager still names it as current or pending
// target, so it is put on a list that each tick goes through again.
TEST_F(CameraRigTest, RetiredActorWaitsUntilTheManagerStopsNamingIt) {
  client(op(Operation::Pose));
  drain();
  AActor* actor = rig->rig_actor();
  // Another camera is blending in when the session ends without restore.
  CameraHost::set_view_targets(player.manager, actor, player.manager);
  frame(16);
  EXPECT_EQ(words(), (Words{"0:reset:camera-view-target-replaced"}));
  EXPECT_EQ(rig->retired_actor_count(), 1U);
  frame(16);
  // A further tick with the manager unchanged must not destroy the actor, however long it has been
  // on the list.
  EXPECT_FALSE(actor->HasAnyFlags(RF_MirroredGarbage));
  CameraHost::set_view_targets(player.manager, player.manager, nullptr);
  frame(16);
  EXPECT_EQ(rig->retired_actor_count(), 0U);
  EXPECT_TRUE(actor->HasAnyFlags(RF_MirroredGarbage));

  // One that something else destroys meanwhile is dropped from the list.
  CameraHost::set_view_targets(player.manager, player.pawn, nullptr);
  client(op(Operation::Pose));
  drain();
  AActor* second = rig->rig_actor();
  ASSERT_NE(second, nullptr);
  CameraHost::set_view_targets(player.manager, second, player.manager);
  frame(16);
  drain(false);
  ASSERT_EQ(rig->retired_actor_count(), 1U);
  // Destroyed from outside while it is still named as the view target: the next tick must notice
  // that the actor is gone and drop the entry, not wait for the manager to let go.
  RC::Unreal::StandIn::DestroyActor(second);
  frame(16);
  EXPECT_EQ(rig->retired_actor_count(), 0U);
}

// With no pawn to return to, the rig keeps its actor as the view and remembers that a handback is
// owed. The first tick that sees a pawn again pays it.
TEST_F(CameraRigTest, RestoreWaitsForTheNewPawnWhenThePawnLeftTheWorld) {
  client(op(Operation::Pose));
  drain();
  AActor* actor = rig->rig_actor();
  // The pawn is gone from the context's world: no handback now.
  CameraContext away = context();
  away.pawn = nullptr;
  rig->cancel_all(away, "camera-pawn-replaced", now);
  drain(false);
  EXPECT_EQ(view(), actor);
  EXPECT_EQ(rig->retired_actor_count(), 1U);
  // A new pawn for the same controller and world gets the view.
  AActor* next = game->world->SpawnActor(game->character_class);
  player.pawn = next;
  frame(16);
  EXPECT_EQ(view(), next);
  // Another tick is given for the actor's removal, since the manager was still naming it when the
  // previous one began.
  frame(16);
  EXPECT_EQ(rig->retired_actor_count(), 0U);
  EXPECT_TRUE(actor->HasAnyFlags(RF_MirroredGarbage));
}

// The opposite of the test above: the pawn was present when the session was cancelled, so no
// handback is owed and a pawn spawned later must not be given the view.
TEST_F(CameraRigTest, CancelWithThePawnHomeLeavesALaterPawnToTheGame) {
  client(op(Operation::Pose));
  drain();
  AActor* actor = rig->rig_actor();
  // Another camera is blending in, so no handback now; the pawn is home, so none later either.
  CameraHost::set_view_targets(player.manager, actor, player.manager);
  rig->cancel_all(context(), "camera-shutdown", now);
  drain(false);
  ASSERT_EQ(rig->retired_actor_count(), 1U);
  // The foreign blend is taken away and the rig is the view again. This is the state in which an
  // owed handback would show.
  CameraHost::set_view_targets(player.manager, actor, nullptr);
  AActor* next = game->world->SpawnActor(game->character_class);
  player.pawn = next;
  frame(16);
  EXPECT_EQ(view(), actor);
  // The manager still names the actor, so it has to stay alive on the list even though its session
  // is over.
  EXPECT_EQ(rig->retired_actor_count(), 1U);
}

// A streaming source outlives its session while the view is still away from the pawn, so the area
// around the camera is not dropped during the blend. A new session for the same pawn takes it
// over.
TEST_F(CameraRigTest, ParkedStreamingSourceIsReusedForTheSamePawn) {
  client(op(Operation::Pose));
  drain();
  Camera::Command reset = op(Operation::Reset);
  reset.duration_ms = 1000;
  client(reset);
  // The owner lets go while the view still blends back: the source is parked.
  // The waiting reset's "error" comes before the session's "reset"; the
  // runtime's tracker already drops control on the first, so only the rig's
  // order is checked here.
  rig->release_owner(CameraRequestKind::client, "res", 1, context(), now);
  EXPECT_EQ(words(false), (Words{"2:error:camera-owner-released", "0:reset:camera-owner-released"}));
  EXPECT_EQ(rig->parked_source_count(), 1U);
  // The engine finishes the blend; a new session before the rig's next tick
  // takes the parked source instead of adding a second one.
  RC::Unreal::StandIn::Tick(1.5f);
  EXPECT_EQ(view(), player.pawn);
  client(op(Operation::Pose));
  EXPECT_EQ(words(), (Words{"3:applied"}));
  EXPECT_EQ(rig->parked_source_count(), 0U);
  // One source, not two: the new session really took the parked one and did not add its own next
  // to it.
  EXPECT_EQ(host->streaming_sources(player.pawn), 1);
  // Handed back at once: the next tick finds the view at home and removes it.
  rig->release_owner(CameraRequestKind::client, "res", 1, context(), now);
  drain();
  EXPECT_EQ(rig->parked_source_count(), 1U);
  frame(16);
  EXPECT_EQ(rig->parked_source_count(), 0U);
  EXPECT_EQ(host->streaming_sources(player.pawn), 0);
}

// A parked source normally waits until the view is back at its pawn. A change of world ends that
// wait, as that view can no longer return there.
TEST_F(CameraRigTest, ParkedStreamingSourceOfAnotherWorldIsDestroyedAtOnce) {
  client(op(Operation::Pose));
  drain();
  rig->release_owner(CameraRequestKind::client, "res", 1, context(), now);
  drain();
  EXPECT_EQ(rig->parked_source_count(), 1U);
  // The view is elsewhere: nothing is removed in the same world.
  CameraHost::set_view_targets(player.manager, player.manager, nullptr);
  // The rig is ticked directly with an unchanged time, so the engine does not advance and nothing
  // but the position of the view decides the result.
  rig->tick(context(), now);
  EXPECT_EQ(rig->parked_source_count(), 1U);
  UWorld* elsewhere = RC::Unreal::StandIn::CreateWorld(u"/Game/Maps/Other", u"Other");
  CameraContext moved = context();
  // Only the world differs from the previous context. The pawn and the view stay as they were, so
  // the removal below is due to the world alone.
  moved.world = elsewhere;
  rig->tick(moved, now);
  EXPECT_EQ(rig->parked_source_count(), 0U);
  EXPECT_EQ(host->streaming_sources(player.pawn), 0);
}

// Sources that cannot be destroyed pile up as parked entries. At 64 of them the rig refuses to
// start another session, which keeps the list bounded.
TEST_F(CameraRigTest, SixtyFourStuckParkedSourcesStopNewSessions) {
  CallRecorder recorder;
  UObject* defaults = host->streaming_source_class->GetClassDefaultObject();
  // Watching the function through the default object covers the sources of all pawns, since
  // instances of a class share its function objects.
  recorder.watch(defaults->GetFunctionByNameInChain(u"K2_DestroyComponent"));
  recorder.inject(u"K2_DestroyComponent", CallRecorder::Failure::Throw);
  const std::string pose = Camera::write_camera_command(op(Operation::Pose));
  for (int i = 0; i <= 64; ++i) {
    SCOPED_TRACE(i);
    // Each round needs its own pawn, because a source parked for the same pawn would be reused and
    // the count would stay at one.
    AActor* pawn = game->world->SpawnActor(game->character_class);
    player.pawn = pawn;
    // The view is put on the new pawn first, so that the start is not refused as busy and the view
    // counts as home again after the release.
    CameraHost::set_view_targets(player.manager, pawn, nullptr);
    raw(CameraRequestKind::client, "res", 1, 1, pose);
    // Rounds 0 to 63 leave 64 parked sources, so the round with i = 64 is the first that finds the
    // list full.
    if (i == 64) {
      EXPECT_EQ(words(false), (Words{"1:error:camera-pawn-streaming-source-unavailable"}));
      break;
    }
    ASSERT_EQ(words(false), (Words{"1:applied"}));
    rig->release_owner(CameraRequestKind::client, "res", 1, context(), now);
    frame(16);  // home again: the destruction is tried once and fails
    drain(false);
  }
  EXPECT_EQ(rig->parked_source_count(), 64U);
  // The first source lives through 63 more ticks after its failed attempt. With retries the count
  // would be far above 64.
  EXPECT_EQ(recorder.count(u"K2_DestroyComponent"), 64) << "a failed destruction is never tried again";
}

}  // namespace
}  // namespace Brask::Testing
