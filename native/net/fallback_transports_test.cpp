/*
 * Checks the JSON field scans, the snapshot and hello formatting, datagram sorting and the inbox
 * and outbox files, each without the mod or its tick. The text cases compare exact results,
 * including values on both sides of each limit. The datagram test uses real loopback sockets, and
 * the file test uses temporary folders, so both depend on the order in which their steps run.
 */
#include "native/net/fallback_transports.h"

#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "native/net/json_fields.h"
#include "platform/win32/test_temp_folder.h"

namespace Brask {
namespace {

using Platform::DatagramSocket;
using Platform::Ipv4Endpoint;

// The scans are lenient about the surrounding JSON but strict about the key: it must be quoted and
// match in case. The cases also pin how much of a malformed number is still used.
TEST(JsonFields, FindTheFirstMatchWithTheNumberGrammar) {
  struct Case {
    const char* text;
    std::optional<double> value;
  };
  const Case cases[] = {
      {R"({"playerId":7.9})", 7.9},
      {R"({"playerId" :	-12})", -12.0},
      {R"({"playerId":"7","playerId":3})", 3.0},  // the first with a number wins
      {R"({"playerId":.5e1})", 5.0},
      {R"({"playerId":1.e+})", 1.0},  // the exponent needs digits
      {R"({"playerId":-.})", std::nullopt},
      {R"({"playerId":1e400})", std::nullopt},  // out of range
      {R"({"playerid":1})", std::nullopt},
      {R"({playerId:1})", std::nullopt},
      // A stream's own output for small and large numbers signs the exponent.
      {R"({"playerId":1e-05})", 1e-05},
      {R"({"playerId":2.5e+06})", 2.5e+06},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(json_find_number(c.text, "playerId"), c.value) << c.text;
  }
  // The number ends with the text, whatever lies beyond it in memory.
  EXPECT_EQ(json_find_number(std::string_view(R"({"playerId":1e5})").substr(0, 14), "playerId"), 1.0);
  // A datagram that ends at the colon is read no further than its last byte.
  const std::string_view at_colon = R"({"playerId":)";
  // The bytes are copied into a vector of exactly that size because the literal has a terminating
  // null after it, which would hide a read past the end.
  const std::vector<char> exact(at_colon.begin(), at_colon.end());
  EXPECT_EQ(json_find_number(std::string_view(exact.data(), exact.size()), "playerId"), std::nullopt);
  // The two nested lookups show that the search stays inside the named object: y is found there,
  // but the x that follows the closing brace is not taken for position's x.
  EXPECT_EQ(json_find_nested_number(R"({"position":{"x":1.5,"y":2},"x":9})", "position", "y"), 2.0);
  EXPECT_EQ(json_find_nested_number(R"({"position":{"y":2},"x":9})", "position", "x"), std::nullopt);
  // The scan knows no escapes: the value ends at the first quote, even one after a backslash,
  // which leaves the four characters W, E, L and the backslash.
  EXPECT_EQ(json_find_string(R"({"type" : "WEL\"COME"})", "type"), "WEL\\");
  EXPECT_EQ(json_find_string(R"({"type":"unterminated)", "type"), std::nullopt);
}

// The text holds about a million spaces and then a number with 65,536 decimals, and its braces are
// never closed. The flat search still finds x, while the nested one gives no value.
TEST(JsonFields, LongHostileTextIsScannedWithoutRecursion) {
  // std::regex overflows its stack on text like this; the scans do not.
  std::string text = "{\"position\":{";
  text.append(1 << 20, ' ');
  text += "\"x\":0." + std::string(1 << 16, '1');
  EXPECT_FALSE(json_find_nested_number(text, "position", "x"));
  EXPECT_TRUE(json_find_number(text, "x"));
}

// The inputs are chosen to show the six-digit rounding: 1234567.8 switches to exponent form, while
// 123456.78 fits as 123457. A speed of 50 with no vertical velocity gives "Walk".
TEST(LocalSnapshotJson, IsOneLineInMemberOrderWithDefaultNumberFormat) {
  LocalSnapshotFields f;
  f.sequence = 6;
  f.timestamp = 123;
  f.position = {1234567.8, 123456.78, -0.5};
  f.yaw = 90;
  f.velocity = {30, 40, 0};
  f.speed = 50;
  EXPECT_EQ(format_local_snapshot_json(f, true),
            R"({"type":"SNAPSHOT","playerId":0,"sequence":6,"timestamp":123,"position":{"x":1.23457e+06,)"
            R"("y":123457,"z":-0.5},"rotation":{"pitch":0,"yaw":90,"roll":0},"velocity":{"x":30,"y":40,"z":0},)"
            R"("speed":50,"animationState":"Walk","isAttacking":false})");
  // Searching backwards from position 0 can match only at the very start, so this checks that
  // playerId comes first once the type is left out.
  EXPECT_EQ(format_local_snapshot_json(f, false).rfind(R"({"playerId":0,"sequence":6,)", 0), 0U);
  EXPECT_EQ(format_udp_hello_json(5), R"({"type":"HELLO","sequence":5,"client":"native"})");
}

// The first two cases use a speed of 900, which on the ground would be "Sprint", so they pass only
// if vertical velocity is looked at first.
TEST(LocalSnapshotJson, AnimationStateFollowsVerticalVelocityFirst) {
  EXPECT_STREQ(snapshot_animation_state(200, 900), "Jump");
  EXPECT_STREQ(snapshot_animation_state(-300, 900), "Fall");
  EXPECT_STREQ(snapshot_animation_state(0, 521), "Sprint");
  EXPECT_STREQ(snapshot_animation_state(0, 261), "Run");
  EXPECT_STREQ(snapshot_animation_state(0, 50), "Walk");
  EXPECT_STREQ(snapshot_animation_state(0, 45), "Idle");
  // Each threshold itself still takes the state below it.
  EXPECT_STREQ(snapshot_animation_state(180, 0), "Idle");
  EXPECT_STREQ(snapshot_animation_state(-260, 0), "Idle");
  EXPECT_STREQ(snapshot_animation_state(0, 520), "Run");
  EXPECT_STREQ(snapshot_animation_state(0, 260), "Walk");
}

// 4294967295 is the largest u32 and must pass, while 4294967296 is one too many. A refused welcome
// becomes Ignored with id 0, so the kind has to be checked before the id is used: 0 is also a
// valid id.
TEST(UdpWelcome, TakesOnlyIdsThatFitTheSessionsU32) {
  const Ipv4Endpoint server{{127, 0, 0, 1}, 7777};
  struct Case {
    const char* text;
    UdpDatagramKind kind;
    std::uint32_t id;
  };
  const Case cases[] = {
      {R"({"type":"WELCOME","playerId":7.9})", UdpDatagramKind::Welcome, 7},
      {R"({"type":"WELCOME","playerId":0})", UdpDatagramKind::Welcome, 0},
      {R"({"type":"WELCOME","playerId":4294967295})", UdpDatagramKind::Welcome, 4294967295U},
      {R"({"type":"WELCOME","playerId":4294967296})", UdpDatagramKind::Ignored, 0},
      {R"({"type":"WELCOME","playerId":-1})", UdpDatagramKind::Ignored, 0},
      {R"({"type":"WELCOME","playerId":1e20})", UdpDatagramKind::Ignored, 0},
      {R"({"type":"WELCOME"})", UdpDatagramKind::Ignored, 0},
      {R"({"type":"ERROR"})", UdpDatagramKind::ServerError, 0},
      {R"({"type":"SNAPSHOT"})", UdpDatagramKind::Snapshot, 0},
      {R"({"type":"OTHER"})", UdpDatagramKind::Ignored, 0},
  };
  for (const Case& c : cases) {
    // The server endpoint is passed as the sender too, so the sender check passes and the outcome
    // depends on the text alone.
    const UdpDatagram d = classify_udp_datagram(c.text, server, server);
    EXPECT_EQ(d.kind, c.kind) << c.text;
    EXPECT_EQ(d.player_id, c.id) << c.text;
  }
}

// Eighteen datagrams are queued: one from the forger, sixteen snapshots and a welcome. The first
// call takes the forger's and fifteen snapshots, which leaves one snapshot and the welcome for the
// second call.
TEST(UdpDatagrams, AForgerOnAnotherPortChangesNothingAndSixteenAreReadPerCall) {
  std::uint32_t error = 0;
  auto client = DatagramSocket::open(error);
  auto server = DatagramSocket::open(error);
  auto forger = DatagramSocket::open(error);
  ASSERT_TRUE(client && server && forger);
  ASSERT_EQ(client->bind({{127, 0, 0, 1}, 0}), 0U);
  ASSERT_EQ(server->bind({{127, 0, 0, 1}, 0}), 0U);
  ASSERT_EQ(forger->bind({{127, 0, 0, 1}, 0}), 0U);
  // The endpoints are read after the binds, because port 0 is replaced by a real port only then.
  const Ipv4Endpoint to_client = client->local_endpoint();
  const Ipv4Endpoint server_end = server->local_endpoint();
  auto send = [&](DatagramSocket& from, std::string_view text) {
    // A failed assertion here leaves the lambda, not the test, and is still reported as a failure.
    ASSERT_TRUE(from.send_to(std::as_bytes(std::span(text.data(), text.size())), to_client).ok());
  };
  // This welcome is well formed and comes from the same address as the server, so the port is all
  // that gives it away.
  send(*forger, R"({"type":"WELCOME","playerId":666})");
  for (int i = 0; i < 16; ++i) send(*server, R"({"type":"SNAPSHOT","sequence":1})");
  send(*server, R"({"type":"WELCOME","playerId":9})");
  ASSERT_TRUE(client->wait_readable(1000));
  std::vector<UdpDatagram> seen;
  auto record = [&](const UdpDatagram& d, std::string_view) { seen.push_back(d); };
  UdpReadResult first = read_udp_datagrams(*client, server_end, record);
  EXPECT_EQ(first.handled, 16U);
  EXPECT_FALSE(first.receive_error);  // stopping at sixteen is no error
  EXPECT_EQ(seen.front().kind, UdpDatagramKind::ForeignSender);
  ASSERT_TRUE(client->wait_readable(1000));
  seen.clear();
  UdpReadResult second = read_udp_datagrams(*client, server_end, record);
  // The second call runs out of datagrams before its limit, and an empty queue must not count as a
  // receive error.
  EXPECT_FALSE(second.receive_error);
  ASSERT_EQ(seen.size(), 2U);
  EXPECT_EQ(seen.back().kind, UdpDatagramKind::Welcome);
  EXPECT_EQ(seen.back().player_id, 9U);
}

// Uses one folder for the normal path and another for the blocked one, so the obstacle placed in
// the second cannot affect the inbox checks that follow in the first.
TEST(SnapshotFiles, TheOutboxIsReplacedWholeAndAnOversizedInboxAppliesNothing) {
  Platform::TempFolder folder;
  EXPECT_TRUE(write_snapshot_outbox(folder.path, "{\"a\":1}"));
  EXPECT_TRUE(write_snapshot_outbox(folder.path, "{\"b\":2}"));
  std::ifstream out(folder.path / "outbox" / "local_snapshot.json");
  std::string text((std::istreambuf_iterator<char>(out)), {});
  EXPECT_EQ(text, "{\"b\":2}");
  // A leftover temporary file would mean the text had been copied into place instead of moved.
  EXPECT_FALSE(std::filesystem::exists(folder.path / "outbox" / "local_snapshot.json.tmp-native"));
  // Whatever stands in the outbox's place and refuses the rename is removed.
  Platform::TempFolder blocked;
  // An empty directory stands where the file belongs. The first rename cannot replace it with a
  // file, so success shows that the fallback of removing and renaming again was used.
  std::filesystem::create_directories(blocked.path / "outbox" / "local_snapshot.json");
  EXPECT_TRUE(write_snapshot_outbox(blocked.path, "{\"c\":3}"));
  EXPECT_TRUE(std::filesystem::is_regular_file(blocked.path / "outbox" / "local_snapshot.json"));

  EXPECT_FALSE(read_snapshot_inbox(folder.path)) << "no inbox";
  std::filesystem::create_directories(folder.path / "inbox");
  // The stream closes when the lambda returns, so the full content is on disk before the next
  // read.
  auto put = [&](const std::string& content) {
    std::ofstream in(folder.path / "inbox" / "remote_snapshot.json", std::ios::binary | std::ios::trunc);
    in << content;
  };
  // 8191 bytes is the largest inbox accepted. With 8192 the reader fills its one spare byte and
  // returns nothing rather than a cut-off snapshot.
  put(std::string(8191, ' '));
  EXPECT_EQ(read_snapshot_inbox(folder.path)->size(), 8191U);
  put(std::string(8192, ' '));
  EXPECT_FALSE(read_snapshot_inbox(folder.path));
  EXPECT_TRUE(std::filesystem::exists(folder.path / "inbox" / "remote_snapshot.json")) << "never deleted";
}

}  // namespace
}  // namespace Brask
