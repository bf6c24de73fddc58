/*
 * Drives CameraCommandTracker without a pipe or a rig: the fixture's sender records events and its
 * listener records accepted results. Most tests submit commands through the fixture, play the
 * rig's part with answer(), and then check control, pending requests and stored state. Ids count
 * up from 1 in each new tracker, and the tests rely on those exact numbers.
 */
#include "client/runtime/camera_command_tracker.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace Brask::Client {
namespace {

using Camera::Operation;
using Net::EventArgument;

struct SentEvent {
  std::string name;
  std::vector<EventArgument> arguments;
};

struct Result {
  std::string owner;
  std::int64_t id;
  bool ok;
  std::string status;
};

// GoogleTest builds a new fixture for each test, so ids, control and recorded events never carry
// over. The two callbacks capture this and write into the vectors beside them.
class TrackerTest : public ::testing::Test {
 protected:
  // The clock value 1000 becomes the first generation, which later expectations compare against.
  CameraCommandTracker tracker{1000, true};
  std::vector<SentEvent> sent;
  bool send_ok = true;
  std::vector<Result> results;
  CameraEventSender send = [this](std::string_view name, std::vector<EventArgument> args) {
    // Records the event even when send_ok is false, so sent counts attempts rather than successes.
    sent.push_back({std::string(name), std::move(args)});
    return send_ok;
  };
  CameraResultListener listener = [this](const std::string& owner, std::int64_t id, bool ok, const std::string& status,
                                         const std::string&, const std::string&) {
    results.push_back({owner, id, ok, status});
  };

  // Fills in a duration for timed operations and one point for Path, since submit refuses a
  // command for which write_camera_command returns empty text.
  static Camera::Command command(Operation op) {
    Camera::Command c;
    c.operation = op;
    if (Camera::camera_operation_is_timed(op)) c.duration_ms = 1000;
    if (op == Operation::Path) c.points.push_back(Camera::PathPoint{Camera::Pose{}, 500, 0});
    return c;
  }

  // A state that read_camera_pose accepts; tests spoil one field at a time. The literal 42 is a
  // signed integer here and becomes unsigned only by being dumped and parsed again, as
  // sampleTimeMs requires.
  static nlohmann::json state_json(bool active = true, bool moving = false) {
    return {{"version", 1}, {"x", 1.0},        {"y", 2.0},       {"z", 3.0},       {"pitch", 0.0},
            {"yaw", 90.0},  {"roll", 0.0},     {"fov", 90.0},    {"playerX", 0.0}, {"playerY", 0.0},
            {"playerZ", 0.0}, {"ready", true}, {"active", active}, {"moving", moving}, {"sampleTimeMs", 42}};
  }

  // Builds the seven arguments in the order apply_result reads them. Without a generation it uses
  // the tracker's current one; passing one imitates an answer from an earlier connection.
  bool answer(const std::string& owner, std::int64_t id, bool ok, const std::string& status,
              const std::string& state = state_json().dump(), std::optional<std::int64_t> generation = {}) {
    std::vector<EventArgument> args{owner,  generation.value_or(tracker.generation()),
                                    id,     ok,
                                    status, std::string(ok ? "" : "camera-failed"),
                                    state};
    return tracker.apply_result(args, listener);
  }

  // Returns -1 for a refusal, which cannot be mistaken for an id because those start at 1.
  std::int64_t submit(const std::string& owner, Operation op) {
    auto id = tracker.submit(owner, command(op), send);
    return id ? std::int64_t(*id) : -1;
  }
};

TEST_F(TrackerTest, SendsCommandEventWithGenerationIdAndJson) {
  auto id = submit("A", Operation::Position);
  ASSERT_EQ(id, 1);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].name, "cameraCommand:v1");
  std::vector<EventArgument> expected{std::string("A"), std::int64_t(1000), std::int64_t(1),
                                      Camera::write_camera_command(command(Operation::Position))};
  EXPECT_EQ(sent[0].arguments, expected);
  EXPECT_EQ(tracker.control_owner(), "A");
}

TEST_F(TrackerTest, OnlyControlOwnerMayMoveButAnyoneMayQuery) {
  ASSERT_EQ(submit("A", Operation::Position), 1);
  // A query needs no control, but it takes the next id and stays pending like other requests.
  EXPECT_EQ(submit("B", Operation::Query), 2);
  EXPECT_EQ(tracker.control_owner(), "A");
  EXPECT_EQ(submit("B", Operation::Position), -1);
  // Still two events: the refused Position was stopped before the sender was called.
  EXPECT_EQ(sent.size(), 2u);
  // B's query answer does not move control either.
  EXPECT_TRUE(answer("B", 2, true, "state"));
  EXPECT_EQ(tracker.control_owner(), "A");
}

TEST_F(TrackerTest, RefusesWhenDisconnectedReservedOwnerFullOrSendFails) {
  CameraCommandTracker offline(5, false);
  EXPECT_FALSE(offline.submit("A", command(Operation::Position), send));
  EXPECT_FALSE(tracker.submit("__brask_internal", command(Operation::Position), send));
  EXPECT_FALSE(tracker.submit("", command(Operation::Position), send));
  EXPECT_FALSE(tracker.submit("A", command(Operation::Position), CameraEventSender{}));
  // This command passes the owner and connection checks and is refused because its text comes back
  // empty for a fov of 500.
  Camera::Command invalid = command(Operation::Fov);
  invalid.pose.fov = 500;
  EXPECT_FALSE(tracker.submit("A", invalid, send));
  EXPECT_TRUE(sent.empty());

  send_ok = false;
  EXPECT_EQ(submit("A", Operation::Position), -1);
  // Control is taken only after the sender reports success, so the failed attempt leaves it free.
  EXPECT_TRUE(tracker.control_owner().empty());
  send_ok = true;
  EXPECT_EQ(submit("A", Operation::Query), 2) << "a failed send still uses its id";

  // The query with id 2 is already pending, so 255 more reach the limit of 256 and the next one is
  // refused.
  for (int i = 0; i < 255; ++i) ASSERT_GT(submit("A", Operation::Query), 0);
  EXPECT_EQ(tracker.pending_count(), 256u);
  EXPECT_EQ(submit("A", Operation::Query), -1);
}

TEST_F(TrackerTest, TimedCommandStaysPendingUntilCompleted) {
  auto move = submit("A", Operation::Move);
  EXPECT_TRUE(answer("A", move, true, "applied"));
  // "applied" only tells that the timed motion has begun; the entry must remain so that
  // "completed" can find it under the same id.
  EXPECT_EQ(tracker.pending_count(), 1u);
  EXPECT_TRUE(answer("A", move, true, "completed"));
  EXPECT_EQ(tracker.pending_count(), 0u);
  EXPECT_FALSE(answer("A", move, true, "completed")) << "no longer pending";
  // The third answer reached no listener, as its entry was gone.
  ASSERT_EQ(results.size(), 2u);
}

TEST_F(TrackerTest, StatusMustFitTheOperation) {
  struct Case {
    Operation op;
    bool ok;
    const char* status;
    bool accepted;
  };
  const Case cases[] = {
      {Operation::Position, true, "applied", true},   {Operation::Position, true, "completed", false},
      {Operation::Position, false, "cancelled", false}, {Operation::Position, false, "error", true},
      {Operation::Move, false, "cancelled", true},    {Operation::Orbit, true, "completed", true},
      {Operation::Query, true, "state", true},        {Operation::Query, true, "applied", false},
      {Operation::Reset, true, "reset", true},        {Operation::Reset, true, "applied", false},
      {Operation::Path, true, "state", false},
  };
  for (const auto& c : cases) {
    // A new tracker for each case, so that control or a pending entry left by one case cannot
    // affect the next.
    CameraCommandTracker fresh(1, true);
    auto id = fresh.submit("A", command(c.op), send);
    ASSERT_TRUE(id) << camera_operation_name(c.op);
    // The state is valid in each case, which leaves the pairing of operation, ok and status as the
    // only ground for refusal.
    std::vector<EventArgument> args{std::string("A"), fresh.generation(), std::int64_t(*id), c.ok,
                                    std::string(c.status), std::string(), state_json().dump()};
    EXPECT_EQ(fresh.apply_result(args, listener), c.accepted) << camera_operation_name(c.op) << " " << c.status;
  }
}

TEST_F(TrackerTest, FailedFirstCommandDropsControlUnlessLaterCommandPending) {
  auto first = submit("A", Operation::Position);
  // An empty state is allowed because ok is false. This command took control, so its failure gives
  // it back.
  EXPECT_TRUE(answer("A", first, false, "error", ""));
  EXPECT_TRUE(tracker.control_owner().empty());

  auto again = submit("A", Operation::Position);
  // Sent while A already holds control, so took_control is false for this one and true for the
  // command before it.
  auto later = submit("A", Operation::Rotation);
  EXPECT_TRUE(answer("A", again, false, "error", ""));
  EXPECT_EQ(tracker.control_owner(), "A") << "a later control command is still on its way";
  EXPECT_TRUE(answer("A", later, true, "applied"));
  EXPECT_EQ(tracker.control_owner(), "A");
}

TEST_F(TrackerTest, InactiveStateDropsControlEvenOnSuccess) {
  auto id = submit("A", Operation::Position);
  // "applied" is a valid success here, yet the inactive state decides about control. The state is
  // stored all the same, as the checks below show.
  EXPECT_TRUE(answer("A", id, true, "applied", state_json(false).dump()));
  EXPECT_TRUE(tracker.control_owner().empty());
  ASSERT_TRUE(tracker.state_of("A"));
  EXPECT_FALSE(tracker.state_of("A")->active);
}

TEST_F(TrackerTest, RefusesMalformedResults) {
  auto id = submit("A", Operation::Move);
  auto big = state_json();
  // The padding alone exceeds the 4096 byte limit, so the text is refused before it is parsed.
  big["pad"] = std::string(4097, ' ');
  auto v2 = state_json();
  v2["version"] = 2;
  auto narrow = state_json();
  narrow["fov"] = 10;
  auto stringly = state_json();
  stringly["ready"] = "true";
  struct Case {
    const char* what;
    std::vector<EventArgument> args;
  };
  auto g = tracker.generation();
  // Each row departs in one respect from an answer that would be accepted for the pending Move, so
  // a wrongly accepted row points to one check.
  const Case cases[] = {
      {"six arguments", {std::string("A"), g, id, true, std::string("applied"), std::string()}},
      {"generation as double", {std::string("A"), double(g), id, true, std::string("applied"), std::string(), state_json().dump()}},
      {"old generation", {std::string("A"), g - 1, id, true, std::string("applied"), std::string(), state_json().dump()}},
      {"other owner", {std::string("B"), g, id, true, std::string("applied"), std::string(), state_json().dump()}},
      {"negative id", {std::string("A"), g, std::int64_t(-1), true, std::string("applied"), std::string(), state_json().dump()}},
      {"unknown id", {std::string("A"), g, id + 5, true, std::string("applied"), std::string(), state_json().dump()}},
      {"ok without state", {std::string("A"), g, id, true, std::string("applied"), std::string(), std::string()}},
      {"state over 4096 bytes", {std::string("A"), g, id, true, std::string("applied"), std::string(), big.dump()}},
      {"state version 2", {std::string("A"), g, id, true, std::string("applied"), std::string(), v2.dump()}},
      {"state fov 10", {std::string("A"), g, id, true, std::string("applied"), std::string(), narrow.dump()}},
      {"state boolean as text", {std::string("A"), g, id, true, std::string("applied"), std::string(), stringly.dump()}},
      {"state not JSON", {std::string("A"), g, id, true, std::string("applied"), std::string(), std::string("{")}},
  };
  for (const auto& c : cases) EXPECT_FALSE(tracker.apply_result(c.args, listener)) << c.what;
  EXPECT_TRUE(results.empty());
  EXPECT_FALSE(tracker.state_of("A"));
  // Refused answers must not use up the request; the right answer could still arrive.
  EXPECT_EQ(tracker.pending_count(), 1u);
}

TEST_F(TrackerTest, UnsolicitedResetOnlyForIdleOwner) {
  submit("A", Operation::Position);
  // The three refusals come first because the accepted reset wipes A's control and pending
  // request, after which they would prove nothing.
  EXPECT_FALSE(answer("A", 0, true, "reset", state_json(false, true).dump())) << "still moving";
  EXPECT_FALSE(answer("B", 0, true, "reset", state_json(false).dump())) << "B holds no control";
  EXPECT_FALSE(answer("A", 0, true, "reset", state_json(true).dump())) << "still active";
  EXPECT_TRUE(answer("A", 0, true, "reset", state_json(false).dump()));
  EXPECT_TRUE(tracker.control_owner().empty());
  // The Position command was never answered; the reset drops it along with the state.
  EXPECT_EQ(tracker.pending_count(), 0u);
  EXPECT_FALSE(tracker.state_of("A"));
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].id, 0);
}

TEST_F(TrackerTest, SessionResetAfterTheSessionsLastAnswersIsAccepted) {
  // The rig ends a session by answering its running motion "cancelled" and
  // its waiting resets "error" (each with an inactive state), then sends its
  // own reset; that last one must still reach the resource.
  auto path = submit("A", Operation::Path);
  EXPECT_TRUE(answer("A", path, true, "applied"));
  // The inactive state ends A's control and moves its name to ended_owner_, which lets the reset
  // below through although nobody holds control.
  EXPECT_TRUE(answer("A", path, false, "cancelled", state_json(false).dump()));
  EXPECT_TRUE(tracker.control_owner().empty());
  EXPECT_FALSE(answer("B", 0, true, "reset", state_json(false).dump())) << "B never held control";
  EXPECT_TRUE(answer("A", 0, true, "reset", state_json(false).dump()));
  // Accepting the reset cleared ended_owner_, so an identical second one no longer matches.
  EXPECT_FALSE(answer("A", 0, true, "reset", state_json(false).dump())) << "only once";

  auto pose = submit("A", Operation::Position);
  EXPECT_TRUE(answer("A", pose, true, "applied"));
  auto r1 = submit("A", Operation::Reset);
  auto r2 = submit("A", Operation::Reset);
  // Although the state is inactive, A keeps control because r2 is still pending with a higher id.
  // The answer to r2 finds no later command and ends it.
  EXPECT_TRUE(answer("A", r1, false, "error", state_json(false).dump()));
  EXPECT_TRUE(answer("A", r2, false, "error", state_json(false).dump()));
  EXPECT_TRUE(answer("A", 0, true, "reset", state_json(false).dump()));
  EXPECT_EQ(tracker.pending_count(), 0u);
  // Two answers for the path, the first reset, one for the position, two for the resets and the
  // final reset make seven.
  ASSERT_EQ(results.size(), 7u);
  EXPECT_EQ(results.back().id, 0);

  // Once another resource has taken the camera, A's late reset is refused.
  auto own = submit("A", Operation::Position);
  EXPECT_TRUE(answer("A", own, false, "error", ""));
  // B's command takes the free control and clears ended_owner_, so A's reset matches neither name.
  submit("B", Operation::Position);
  EXPECT_FALSE(answer("A", 0, true, "reset", state_json(false).dump()));
  EXPECT_EQ(tracker.control_owner(), "B");
}

TEST_F(TrackerTest, ConnectionChangeStartsGenerationAndNamesAffectedResources) {
  auto id = submit("A", Operation::Position);
  submit("B", Operation::Query);
  EXPECT_TRUE(tracker.set_connected(true).empty()) << "no change, nothing forgotten";
  auto old_generation = tracker.generation();
  auto names = tracker.set_connected(false);
  // The names come out of an unordered set, so they are sorted before the comparison.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(tracker.generation(), old_generation + 1);
  tracker.set_connected(true);
  // The generation went from 1000 to 1001 and then 1002, so an answer carrying 1000 is refused
  // before its id is looked up.
  EXPECT_FALSE(answer("A", id, true, "applied", state_json().dump(), old_generation));
  EXPECT_TRUE(tracker.control_owner().empty());
}

TEST_F(TrackerTest, ReleaseSendsOnlyForControlOwnerButForgetsAll) {
  submit("A", Operation::Position);
  auto query = submit("B", Operation::Query);
  // Gives B a stored state without control, so the release below has something to forget but no
  // event to send.
  EXPECT_TRUE(answer("B", query, true, "state"));
  sent.clear();
  tracker.release_owner("B", send);
  EXPECT_TRUE(sent.empty());
  EXPECT_FALSE(tracker.state_of("B"));
  tracker.release_owner("A", send);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].name, "cameraRelease:v1");
  EXPECT_EQ(sent[0].arguments, (std::vector<EventArgument>{std::string("A"), tracker.generation()}));
  EXPECT_TRUE(tracker.control_owner().empty());
  // A's unanswered Position goes with the release; no answer from the rig is awaited.
  EXPECT_EQ(tracker.pending_count(), 0u);
}

TEST_F(TrackerTest, RequestIdsWrapAndSkipPendingIds) {
  // Starting one below the maximum makes the first id the maximum itself and the second wrap to 1.
  tracker.set_last_request_id_for_test(kMaxCameraId - 1);
  EXPECT_EQ(submit("A", Operation::Query), kMaxCameraId);
  // Id 1 and 2 are pending after the wrap; the next comes out as 3.
  EXPECT_EQ(submit("A", Operation::Query), 1);
  EXPECT_EQ(submit("A", Operation::Query), 2);
  // Forces another wrap while 1 and 2 are taken, so the search in submit steps past both.
  tracker.set_last_request_id_for_test(kMaxCameraId);
  EXPECT_EQ(submit("A", Operation::Query), 3);
}

TEST(CameraTrackerGeneration, StartsFromTheClock) {
  // Zero must not become the generation, since apply_result refuses values below 1.
  EXPECT_EQ(CameraCommandTracker(0, true).generation(), 1);
  EXPECT_EQ(CameraCommandTracker(12345, true).generation(), 12345);
}

}  // namespace
}  // namespace Brask::Client
