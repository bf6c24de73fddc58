/*
 * Pins down the camera intake: which command texts are accepted, which error word a refusal
 * carries, and how envelopes, ownership and server request ids behave at their limits. The refusal
 * tests start from a complete valid command, vary or damage it, turn it into text and compare the
 * word through error_of. One test sends a command through the shared writer and back. The
 * remaining tests call the envelope, ownership and id functions directly, without an engine or
 * shared state.
 */
#include "native/bridge/camera_intake.h"

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace Brask {
namespace {

using nlohmann::json;

json pose_json() { return {{"x", 1}, {"y", 2}, {"z", 3}, {"pitch", 0}, {"yaw", 0}, {"roll", 0}, {"fov", 90}}; }

json point_json() { return {{"pose", pose_json()}, {"durationMs", 100}, {"holdMs", 0}}; }

// Every member present, as the client runtime writes a command.
json full_command(const char* op = "pose") {
  // Points start empty, so the default pose command is accepted as it is, while a path needs
  // points pushed by the test or is refused as empty-path.
  return {{"version", 1},   {"op", op},       {"easing", "smooth"},   {"pose", pose_json()},
          {"focus", {{"x", 0}, {"y", 0}, {"z", 0}}},                {"durationMs", 1000},
          {"loop", false},  {"radius", 5},    {"height", 2},          {"startAngle", 0},
          {"sweepAngle", 360},                {"points", json::array()}};
}

std::string text_of(const json& j) { return j.dump(); }

std::string error_of(std::string_view text) {
  CameraCommandReading r = parse_camera_command(text);
  // A reading must hold either a command or an error word, never both and never neither; checking
  // it here covers the texts of the tests that go through this helper.
  EXPECT_EQ(r.command.has_value(), r.error.empty()) << text;
  return r.error;
}

TEST(CameraCommandReader, ReadsWhatTheRuntimeWrites) {
  Camera::Command c;
  c.operation = Camera::Operation::Path;
  c.easing = Camera::Easing::Out;
  c.pose = {1.5, -2, 3, 10, 20, 0, 60};
  // The three coordinates differ from one another, as do the four orbit numbers below, so two
  // swapped members would show in the comparison at the end.
  c.focus = {4, 5, 6};
  c.loop = true;
  c.radius = 3;
  c.height = -1;
  c.start_angle = 45;
  c.sweep_angle = -90;
  c.points = {Camera::PathPoint{{0, 0, 0, 0, 0, 0, 90}, 250, 100}, Camera::PathPoint{{1, 1, 1, 0, 90, 0, 90}, 300, 0}};
  const std::string text = Camera::write_camera_command(c);
  ASSERT_FALSE(text.empty());
  CameraCommandReading r = parse_camera_command(text);
  ASSERT_TRUE(r.command) << r.error;
  EXPECT_EQ(*r.command, c);
}

TEST(CameraCommandReader, HostileTextsGetTheirOwnWord) {
  json missing_points = full_command("position");
  missing_points.erase("points");
  // Zero is a number in JSON, not a boolean, so loop must not accept it as false.
  json loop_zero = full_command();
  loop_zero["loop"] = 0;
  json missing_fov = full_command();
  missing_fov["pose"].erase("fov");
  json string_number = full_command();
  string_number["radius"] = "5";
  json pose_array = full_command();
  pose_array["pose"] = json::array();
  json points_object = full_command();
  points_object["points"] = json::object();
  json point_not_object = full_command("path");
  point_not_object["points"] = json::array({1});
  json point_missing_hold = full_command("path");
  point_missing_hold["points"] = json::array({point_json()});
  point_missing_hold["points"][0].erase("holdMs");
  json too_many = full_command("path");
  json thirty_two = full_command("path");
  // 33 and 32 points stand on either side of the limit: the first is refused by count, the second
  // is read in full.
  for (int i = 0; i < 33; ++i) too_many["points"].push_back(point_json());
  for (int i = 0; i < 32; ++i) thirty_two["points"].push_back(point_json());
  json bad_op = full_command("zoom");
  json bad_easing = full_command();
  bad_easing["easing"] = "Smooth";
  json op_not_string = full_command();
  op_not_string["op"] = 4;
  // Two faults at once show the order: op is judged before points is looked up, so the operation
  // word wins over the malformed one.
  json bad_op_before_missing = full_command("zoom");
  bad_op_before_missing.erase("points");

  std::string big = text_of(full_command());
  // Padding goes in before the closing brace, where JSON allows spaces, so only the length
  // changes. The result is one byte over the limit; fits below lands exactly on it, at 24,576
  // bytes, and must be accepted.
  big.insert(big.size() - 1, std::string(kMaxCameraCommandBytes + 1 - big.size(), ' '));
  std::string fits = text_of(full_command());
  fits.insert(fits.size() - 1, std::string(kMaxCameraCommandBytes - fits.size(), ' '));

  auto with = [](const char* key, const json& value) {
    json j = full_command();
    j[key] = value;
    return text_of(j);
  };
  // Edits the text itself, for tokens a json value cannot carry through dump, such as 1e400 or
  // NaN. The searched part must occur in the text, since replace throws std::out_of_range on npos;
  // the parts have no spaces because dump writes none.
  auto replaced = [](std::string text, std::string_view from, std::string_view to) {
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  const std::string plain = text_of(full_command());

  struct Case {
    std::string text;
    std::string error;
  };
  // An empty word means the text must be accepted. The last text is exactly as long as allowed, so
  // it passes the size check and fails only in the JSON parser, on brackets never closed.
  const Case cases[] = {
      {"", "invalid-command-size"},
      {big, "invalid-command-size"},
      {fits, ""},
      {"[1]", "unsupported-camera-version"},
      {"{}", "malformed-camera-command"},
      {"{\"version\":1", "malformed-camera-command"},
      {"/*c*/" + plain, "malformed-camera-command"},
      {with("version", 2), "unsupported-camera-version"},
      {with("version", "1"), "unsupported-camera-version"},
      {with("version", true), "unsupported-camera-version"},
      {replaced(plain, "\"version\":1", "\"version\":1.0"), ""},
      {replaced(plain, "\"radius\":5", "\"radius\":1e400"), "malformed-camera-command"},
      {replaced(plain, "\"radius\":5", "\"radius\":NaN"), "malformed-camera-command"},
      {with("durationMs", 600000), ""},
      {with("durationMs", 600001), "malformed-camera-command"},
      {with("durationMs", -1), "malformed-camera-command"},
      {with("durationMs", 10.5), "malformed-camera-command"},
      {with("durationMs", 18446744073709551615u), "malformed-camera-command"},
      {text_of(missing_points), "malformed-camera-command"},
      {text_of(loop_zero), "malformed-camera-command"},
      {text_of(missing_fov), "malformed-camera-command"},
      {text_of(string_number), "malformed-camera-command"},
      {text_of(pose_array), "malformed-camera-command"},
      {text_of(points_object), "invalid-path-points"},
      {text_of(point_not_object), "malformed-camera-command"},
      {text_of(point_missing_hold), "malformed-camera-command"},
      {text_of(too_many), "invalid-path-points"},
      // 32 points are read and pass validation (32 x 100 ms).
      {text_of(thirty_two), ""},
      {text_of(bad_op), "invalid-operation-or-easing"},
      {text_of(bad_easing), "invalid-operation-or-easing"},
      {text_of(op_not_string), "malformed-camera-command"},
      {text_of(bad_op_before_missing), "invalid-operation-or-easing"},
      // Validation's own words come through.
      {with("radius", 0.01), "invalid-orbit"},
      {with("pose", json{{"x", 1}, {"y", 2}, {"z", 3}, {"pitch", 0}, {"yaw", 0}, {"roll", 0}, {"fov", 10}}),
       "invalid-pose"},
      {text_of(full_command("path")), "empty-path"},
      {std::string("{\"version\":1,\"op\":\"pose\xff\"}"), "malformed-camera-command"},
      {std::string(kMaxCameraCommandBytes, '['), "malformed-camera-command"},
  };
  // Cuts the text in the failure message, since some cases run to 24 KB.
  for (const Case& c : cases) EXPECT_EQ(error_of(c.text), c.error) << c.text.substr(0, 120);
}

TEST(CameraCommandReader, EveryMemberIsRequiredWhateverTheOperation) {
  // Members the operation has no use for are still required: a query without points or a radius is
  // refused.
  for (const char* op : {"query", "pose"}) {
    const json whole = full_command(op);
    // Walks the unchanged whole and erases from a copy, so the iteration stays valid and each text
    // lacks exactly one member. Without version the word is malformed too, not the unsupported
    // version one.
    for (const auto& entry : whole.items()) {
      json j = whole;
      j.erase(entry.key());
      EXPECT_EQ(error_of(text_of(j)), "malformed-camera-command") << op << " without " << entry.key();
    }
    for (const char* key : {"x", "y", "z", "pitch", "yaw", "roll", "fov"}) {
      json j = full_command(op);
      j["pose"].erase(key);
      EXPECT_EQ(error_of(text_of(j)), "malformed-camera-command") << op << " pose without " << key;
    }
    for (const char* key : {"x", "y", "z"}) {
      json j = full_command(op);
      j["focus"].erase(key);
      EXPECT_EQ(error_of(text_of(j)), "malformed-camera-command") << op << " focus without " << key;
    }
  }
  // Members it does not know are ignored.
  json extra = full_command("query");
  extra["zoom"] = json::array({1, 2});
  EXPECT_EQ(error_of(text_of(extra)), "");
}

TEST(CameraCommandReader, ThirtyTwoPointsReachValidation) {
  json j = full_command("path");
  json slow = point_json();
  // Each duration alone is within the per-member limit, but 32 x 20,000 ms make 640,000 ms, so it
  // is validation that refuses the path, after the reader has taken all 32 points.
  slow["durationMs"] = 20'000;
  for (int i = 0; i < 32; ++i) j["points"].push_back(slow);
  EXPECT_EQ(error_of(text_of(j)), "path-too-long");
}

TEST(CameraRequestEnvelope, OwnerIdAndGenerationRules) {
  using K = CameraRequestKind;
  struct Case {
    CameraRequest request;
    bool valid;
  };
  const std::string max_owner(kMaxCameraOwnerBytes, 'a');
  // The fields are kind, owner, generation and request id, in that order. Bytes above 0x7F pass
  // without being checked as UTF-8, and a kind outside the enumerators is refused even with the
  // server's generation 0.
  const Case cases[] = {
      {{K::client, "res", 1, 1}, true},
      {{K::client, max_owner, 1, 1}, true},
      {{K::client, max_owner + "a", 1, 1}, false},
      {{K::client, "", 1, 1}, false},
      {{K::client, "a\tb", 1, 1}, false},
      {{K::client, "a\x7f", 1, 1}, false},
      {{K::client, "a\x1f", 1, 1}, false},
      {{K::client, "caf\xc3\xa9\x80\xff", 1, 1}, true},
      {{K::client, "res", 1, 0}, false},
      {{K::client, "res", 1, -5}, false},
      {{K::client, "res", 0, 1}, false},
      {{K::server, "res", 0, 1}, true},
      {{K::server, "res", 1, 1}, false},
      {{K::server, "res", -1, 1}, false},
      {{static_cast<K>(7), "res", 0, 1}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(camera_request_envelope_is_valid(c.request), c.valid)
        << c.request.owner << " gen " << c.request.generation << " id " << c.request.request_id;
  }
}

TEST(CameraOwnershipRules, OnlyTheSameClientOwnersNewerGenerationSupersedes) {
  using K = CameraRequestKind;
  using O = CameraOwnership;
  struct Case {
    const char* what;
    CameraSessionOwner session;
    CameraRequest request;
    O command;
    bool reset;
  };
  // The session carries no request id, so the 9 in each request plays no part in the decision. A
  // newer generation shows where the two rules part: the command supersedes, but the reset may not
  // proceed.
  const Case cases[] = {
      {"same generation continues", {K::client, "a", 5}, {K::client, "a", 5, 9}, O::proceed, true},
      {"lower generation refused", {K::client, "a", 5}, {K::client, "a", 4, 9}, O::refuse, false},
      {"higher generation supersedes", {K::client, "a", 5}, {K::client, "a", 6, 9}, O::supersede, false},
      {"other client refused", {K::client, "a", 5}, {K::client, "b", 6, 9}, O::refuse, false},
      {"owner bytes compared exactly", {K::client, "a", 5}, {K::client, "A", 5, 9}, O::refuse, false},
      {"server against client", {K::client, "a", 5}, {K::server, "a", 0, 9}, O::refuse, false},
      {"client against server", {K::server, "a", 0}, {K::client, "a", 1, 9}, O::refuse, false},
      {"other server resource", {K::server, "a", 0}, {K::server, "b", 0, 9}, O::refuse, false},
      {"same server resource", {K::server, "a", 0}, {K::server, "a", 0, 9}, O::proceed, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(camera_command_ownership(&c.session, c.request), c.command) << c.what;
    EXPECT_EQ(camera_reset_may_proceed(&c.session, c.request), c.reset) << c.what;
  }
  // Without a session there is no holder to compare with, so both rules let the request through.
  CameraRequest any{K::server, "z", 0, 1};
  EXPECT_EQ(camera_command_ownership(nullptr, any), O::proceed);
  EXPECT_TRUE(camera_reset_may_proceed(nullptr, any));
}

TEST(ServerCameraRequestId, CountsFromOneAndWrapsBeforeTheTop) {
  EXPECT_EQ(next_server_camera_request_id(0), 1);
  EXPECT_EQ(next_server_camera_request_id(1), 2);
  EXPECT_EQ(next_server_camera_request_id(kMaxServerCameraRequestId - 1), kMaxServerCameraRequestId);
  EXPECT_EQ(next_server_camera_request_id(kMaxServerCameraRequestId), 1);
  // The top is one below the largest 64-bit id.
  EXPECT_EQ(next_server_camera_request_id(9'223'372'036'854'775'805), 9'223'372'036'854'775'806);
  EXPECT_EQ(next_server_camera_request_id(9'223'372'036'854'775'806), 1);
  // A negative last id restarts the count at 1 instead of counting up through zero.
  EXPECT_EQ(next_server_camera_request_id(-3), 1);
}

}  // namespace
}  // namespace Brask
