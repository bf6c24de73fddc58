/*
 * Pins the exact form of what leaves the camera result code: the state JSON byte for byte, the
 * result records, the queue's dropping rule and the encoded event. Most JSON cases start from one
 * valid sample and change a few values, so a difference points at the value changed. The event
 * test encodes and decodes again, which checks both directions of the codec on the same message.
 */
#include "native/bridge/camera_results.h"

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace Brask {
namespace {

CameraStateSample example_sample() {
  CameraStateSample s;
  // The order is x, y, z, pitch, yaw, roll, field of view. Nearly every value differs, so two
  // swapped members would show in the text.
  s.pose = {1, 2, 3, 10, 20, 0, 90};
  s.player = {4, 5, 6};
  s.ready = true;
  s.active = true;
  s.moving = false;
  s.sample_time_ms = 1000;
  return s;
}

// Doubles keep a decimal point even when whole, as in 90.0, while the time and the version are
// written as integers.
TEST(CameraStateJson, ExampleIsWrittenByteForByte) {
  EXPECT_EQ(write_camera_state_json(example_sample()),
            "{\"active\":true,\"fov\":90.0,\"moving\":false,\"pitch\":10.0,\"playerX\":4.0,\"playerY\":5.0,"
            "\"playerZ\":6.0,\"ready\":true,\"roll\":0.0,\"sampleTimeMs\":1000,\"version\":1,\"x\":1.0,\"y\":2.0,"
            "\"yaw\":20.0,\"z\":3.0}");
}

TEST(CameraStateJson, NumbersAreShortestRoundTripAndReadBackExactly) {
  CameraStateSample s = example_sample();
  // The values sit on edges: 0.1 has no exact binary form, -0.0 must keep its sign, 1'000'000 is
  // the last accepted coordinate, and 15 is an accepted field of view where 14.9 is refused.
  s.pose = {0.1, -0.0, 1'000'000, -21.80140948635181, 1e-7, 359.99999999999994, 15};
  s.player = {-1'000'000, 2.5, 1.0 / 3.0};
  // The largest 64-bit value has more digits than a double can hold, so it survives only if it is
  // written as an integer.
  s.sample_time_ms = std::numeric_limits<std::uint64_t>::max();
  const std::string text = write_camera_state_json(s);
  ASSERT_FALSE(text.empty());
  EXPECT_NE(text.find("\"x\":0.1,"), std::string::npos) << text;
  EXPECT_NE(text.find("\"y\":-0.0,"), std::string::npos) << text;
  // The closing brace is part of the search because z sorts last among the members.
  EXPECT_NE(text.find("\"z\":1000000.0}"), std::string::npos) << text;
  EXPECT_NE(text.find("\"pitch\":-21.80140948635181,"), std::string::npos) << text;
  EXPECT_NE(text.find("\"sampleTimeMs\":18446744073709551615,"), std::string::npos) << text;

  // Read as the client runtime reads it: strict JSON, numbers through the shared reader.
  auto root = nlohmann::json::parse(text);
  EXPECT_EQ(root.dump(), text);  // compact, members already in byte order
  EXPECT_EQ(Camera::read_camera_number(root, "x"), s.pose.x);
  EXPECT_EQ(Camera::read_camera_number(root, "yaw"), s.pose.yaw);
  EXPECT_EQ(Camera::read_camera_number(root, "roll"), s.pose.roll);
  EXPECT_EQ(Camera::read_camera_number(root, "playerZ"), s.player.z);
  EXPECT_TRUE(root.at("sampleTimeMs").is_number_unsigned());
  EXPECT_TRUE(root.at("version").is_number_integer());
  EXPECT_EQ(root.at("version"), 1);
  // An extra or missing member changes the contract with the reader, even if the others are right.
  EXPECT_EQ(root.size(), 15u);
}

// Each case spoils one value of an otherwise valid sample, so the empty text can be put down to
// that value. Camera and player are both covered, since either one is enough to refuse the whole
// state.
TEST(CameraStateJson, EmptyWhenThePoseOrThePlayerIsOutOfBounds) {
  struct Case {
    const char* what;
    // A plain function pointer is enough because the lambdas below capture nothing.
    void (*spoil)(CameraStateSample&);
  };
  const Case cases[] = {
      {"fov below range", [](CameraStateSample& s) { s.pose.fov = 14.9; }},
      {"camera beyond the world", [](CameraStateSample& s) { s.pose.x = 1'000'000.5; }},
      {"angle beyond the limit", [](CameraStateSample& s) { s.pose.roll = 360'001; }},
      {"infinite yaw", [](CameraStateSample& s) { s.pose.yaw = INFINITY; }},
      {"player beyond the world", [](CameraStateSample& s) { s.player.y = -1'000'001; }},
      {"player not a number", [](CameraStateSample& s) { s.player.z = std::nan(""); }},
  };
  for (const Case& c : cases) {
    CameraStateSample s = example_sample();
    c.spoil(s);
    EXPECT_EQ(write_camera_state_json(s), "") << c.what;
  }
  CameraStateSample fresh;  // a new rig's pose: zeros and a field of view of 90
  EXPECT_EQ(write_camera_state_json(fresh),
            "{\"active\":false,\"fov\":90.0,\"moving\":false,\"pitch\":0.0,\"playerX\":0.0,\"playerY\":0.0,"
            "\"playerZ\":0.0,\"ready\":false,\"roll\":0.0,\"sampleTimeMs\":0,\"version\":1,\"x\":0.0,\"y\":0.0,"
            "\"yaw\":0.0,\"z\":0.0}");
}

TEST(CameraResult, CopiesTheRequestIdentityIntoTheResult) {
  // The byte 0x80 is not valid UTF-8 on its own. The owner is copied as raw bytes, so it must come
  // through unchanged.
  CameraRequest request{CameraRequestKind::client, "owner\x80", 7, 42};
  CameraResult r = make_camera_result(request, false, kCameraStatusCancelled, "camera-movement-stopped", "{}");
  EXPECT_EQ(r, (CameraResult{"owner\x80", 7, 42, false, "cancelled", "camera-movement-stopped", "{}"}));
  // A cancelled session answers its owner with request id 0.
  CameraRequest session{CameraRequestKind::client, "owner", 7, 0};
  CameraResult reset = make_camera_result(session, true, kCameraStatusReset, "camera-owner-released", "");
  EXPECT_EQ(reset.request_id, 0);
  EXPECT_EQ(reset.status, "reset");
}

// Seventy pushes into 64 places drop the six oldest, request ids 1 to 6, so reading begins at 7
// and ends at 70.
TEST(CameraResultQueue, SeventyBetweenTwoForwardsKeepTheLast64InOrder) {
  CameraResultQueue queue;
  EXPECT_EQ(queue.front(), nullptr);
  queue.pop();  // harmless when empty
  for (int i = 1; i <= 70; ++i) {
    queue.push(make_camera_result({CameraRequestKind::client, "r", 1, i}, false, kCameraStatusError,
                                  "camera-not-ready", ""));
  }
  EXPECT_EQ(queue.size(), CameraResultQueue::kCapacity);
  for (int i = 7; i <= 70; ++i) {
    // Ends the test before a null front() is dereferenced on the next line.
    ASSERT_NE(queue.front(), nullptr);
    EXPECT_EQ(queue.front()->request_id, i);
    queue.pop();
  }
  EXPECT_TRUE(queue.empty());
}

// The rig and the view differ in position, angles and field of view, so a mix of the two could not
// pass. In the rows that are not ready one of the three conditions is missing, and the pose and
// player are still filled from whatever was given.
TEST(CameraStateSampleRules, PointOfViewWinsAndReadyNeedsAllThree) {
  Camera::Pose rig{1, 1, 1, 0, 0, 0, 80};
  Camera::Pose view{2, 2, 2, 5, 5, 0, 70};
  Camera::Vector3 player{4, 5, 6};
  struct Case {
    const char* what;
    CameraStateInputs in;
    Camera::Pose pose;
    Camera::Vector3 player;
    bool ready;
  };
  const Case cases[] = {
      {"fresh rig", {std::nullopt, std::nullopt, true, player, false, false, 9}, Camera::Pose{}, player, false},
      {"rig pose without a view", {rig, std::nullopt, true, player, true, false, 9}, rig, player, false},
      {"view replaces the rig pose", {rig, view, true, player, true, true, 9}, view, player, true},
      {"no position gives zeros", {rig, view, true, std::nullopt, true, false, 9}, view, Camera::Vector3{}, false},
      {"context not ready", {rig, view, false, player, true, false, 9}, view, player, false},
  };
  for (const Case& c : cases) {
    CameraStateSample s = make_camera_state_sample(c.in);
    EXPECT_EQ(s.pose, c.pose) << c.what;
    EXPECT_EQ(s.player, c.player) << c.what;
    EXPECT_EQ(s.ready, c.ready) << c.what;
    EXPECT_EQ(s.active, c.in.active) << c.what;
    EXPECT_EQ(s.moving, c.in.moving) << c.what;
    EXPECT_EQ(s.sample_time_ms, 9u) << c.what;
  }
}

TEST(CameraResultEvent, CarriesTheSevenArgumentsWithTheTypesTheRuntimeReads) {
  // Owners may hold bytes 0x80 and above; they must reach the runtime unchanged.
  CameraResult r{"res\x80\xff", 3, 17, true, "applied", "", write_camera_state_json(example_sample())};
  std::vector<std::uint8_t> bytes;
  // The sequence has its top bit set and differs in every byte, so a lost or reordered byte would
  // show after decoding.
  ASSERT_TRUE(encode_camera_result_event(r, 0xABCDEF01u, bytes));
  Net::ResourceEventMessage m;
  ASSERT_TRUE(Net::decode_resource_event(bytes, m));
  EXPECT_EQ(m.resource_name, "__brask_internal");
  EXPECT_EQ(m.event_name, "cameraResult:v1");
  EXPECT_EQ(m.player_id, 0u);
  EXPECT_EQ(m.flags, 0u);
  EXPECT_EQ(m.sequence, 0xABCDEF01u);
  // The casts fix the expected argument types: generation and request id are 64-bit integers, and
  // ok is a bool, not a number.
  const std::vector<Net::EventArgument> expected = {std::string("res\x80\xff"),     std::int64_t(3),  std::int64_t(17),
                                                    true,                   std::string("applied"),
                                                    std::string(""),        r.state};
  EXPECT_EQ(m.arguments, expected);
}

TEST(CameraResultEvent, RefusedEncodingLeavesTheBufferAlone) {
  // The error text is one byte over the longest string the codec accepts, the smallest case that
  // must be refused.
  CameraResult r{"res", 3, 17, false, "error", std::string(Net::kMaxEventStringBytes + 1, 'e'), ""};
  // Starts with content, so that clearing or partly writing the buffer before the refusal would be
  // noticed.
  std::vector<std::uint8_t> bytes{1, 2, 3};
  EXPECT_FALSE(encode_camera_result_event(r, 1, bytes));
  EXPECT_EQ(bytes, (std::vector<std::uint8_t>{1, 2, 3}));
}

// Generation decides the route: 1 goes to the client and 0 does not. In the log line the status
// word appears under the name phase.
TEST(CameraResultEvent, OnlyClientResultsGoOverThePipeAndFailuresLogOneLine) {
  EXPECT_TRUE(camera_result_goes_to_client(CameraResult{"c", 1, 1, true, "applied", "", ""}));
  EXPECT_FALSE(camera_result_goes_to_client(CameraResult{"s", 0, 1, false, "error", "camera-not-ready", ""}));
  EXPECT_EQ(camera_result_log_line(CameraResult{"s", 0, 1, false, "error", "camera-not-ready", ""}),
            "camera result owner=s phase=error error=camera-not-ready");
}

}  // namespace
}  // namespace Brask
