/*
 * Exercises NativeIpcClient over a pipe whose server end runs in the same process, with invented
 * millisecond times passed to poll(). Bytes go from the server through the client's receive buffer
 * and into its control or script queue, while payloads given to send() come out at the server one
 * frame per poll. The tests pin down the limits on that path: the connection interval, bytes read
 * per poll, frame lengths, queue sizes and what survives a disconnect. A frame here is a four-byte
 * length followed by the payload, so wire offsets are payload offsets plus 4.
 */
#include "client/runtime/native_ipc_client.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>

#include "client/runtime/internal_events.h"
#include "common/byte_io.h"
#include "common/packet_header.h"
#include "common/resource_event.h"
#include "testing/fake_game/frame_pipe_server.h"

namespace Brask::Client {
namespace {

using Testing::FramePipeServer;
using Testing::frame_bytes;

// The client accepts a pipe only if the server's process id equals the game pid it was built with.
// The server lives in this process, so passing this pid for both lets the connection through.
std::uint32_t own_pid() { return std::uint32_t(::getpid()); }

// Builds a payload that decodes as a whole event, for tests that depend on the resource or event
// name. raw_payload is enough where only the header and size matter.
std::vector<std::uint8_t> event_payload(std::string resource, std::string name,
                                        std::vector<Net::EventArgument> args = {}) {
  Net::ResourceEventMessage m;
  m.resource_name = std::move(resource);
  m.event_name = std::move(name);
  m.arguments = std::move(args);
  std::vector<std::uint8_t> out;
  // EXPECT rather than ASSERT, because the ASSERT macros return without a value and this function
  // must return one.
  EXPECT_TRUE(Net::encode_resource_event(m, out));
  return out;
}

// A payload of `size` bytes that starts with a valid header of `kind`.
std::vector<std::uint8_t> raw_payload(std::uint8_t kind, std::size_t size) {
  std::vector<std::uint8_t> out;
  ByteWriter w(out);
  Net::write_packet_header(w, kind);
  // The filler also lands in the name length field, which then reads 0x4141, or 16,705. Raw
  // resource events therefore do not match the internal resource name and queue as script frames.
  out.resize(size, 0x41);
  return out;
}

// Control frames first, as the main loop takes them.
std::vector<std::vector<std::uint8_t>> drain(NativeIpcClient& client) {
  std::vector<std::vector<std::uint8_t>> out;
  // Reused across pops: each pop swaps the previous buffer back to the client's spares, so the
  // frames are copied into `out` first.
  std::vector<std::uint8_t> frame;
  while (client.pop_control_frame(frame)) out.push_back(frame);
  while (client.pop_frame(frame)) out.push_back(frame);
  return out;
}

// Polls until the server has taken the client, as the main loop would.
void connect_pair(NativeIpcClient& client, FramePipeServer& server, std::uint64_t now = 0) {
  // The poll that connects goes on to write the first queued frame, so anything sent before this
  // call may already be in the pipe when the server accepts.
  client.poll(now);
  ASSERT_TRUE(client.is_connected());
  ASSERT_TRUE(server.accept());
}

TEST(NativeIpcClient, RetriesConnectionAtMostEvery500ms) {
  NativeIpcClient client(own_pid());
  client.poll(0);  // attempt at 0, nobody serving
  EXPECT_FALSE(client.is_connected());
  FramePipeServer server(own_pid());
  // The attempt at 0 set the next one to 0 + 500, so 1 to 499 must do nothing even though a server
  // now exists.
  for (std::uint64_t now = 1; now < 500; ++now) {
    client.poll(now);
    ASSERT_FALSE(client.is_connected()) << "attempted again at " << now;
  }
  client.poll(500);
  EXPECT_TRUE(client.is_connected());
  // The epoch counts closed connections, not opened ones, so a first connection leaves it at 0.
  EXPECT_EQ(client.connection_epoch(), 0u);
}

TEST(NativeIpcClient, HandleThatCannotBeMadeNonBlockingIsDropped) {
  FramePipeServer server(own_pid());
  NativeIpcClient client(own_pid());
  Platform::NamedPipeClient::fail_set_state_for_testing(Platform::kErrorAccessDenied);
  client.poll(0);
  // The failure setting is static, not tied to this client, so it is put back before the second
  // attempt and before other tests run.
  Platform::NamedPipeClient::fail_set_state_for_testing(Platform::kErrorSuccess);
  EXPECT_FALSE(client.is_connected());
  // connect() gave up before storing the pipe, so there was no open connection to count as closed.
  EXPECT_EQ(client.connection_epoch(), 0u);
  // The dropped handle left the pipe free for the next attempt.
  server.accept();
  client.poll(500);
  EXPECT_TRUE(client.is_connected());
}

TEST(NativeIpcClient, RefusesPipeServedByAnotherProcess) {
  // A squatter creates the game's pipe name first: our own process serves the
  // name of a game pid that is not ours.
  std::uint32_t game_pid = own_pid() + 1'000'000;
  FramePipeServer squatter(game_pid);
  NativeIpcClient client(game_pid);
  // Queued before the first attempt so that there is something to leak: a client that skipped the
  // pid check would write this frame in its first poll.
  ASSERT_TRUE(client.send(event_payload("res", "secret")));
  client.poll(0);
  squatter.accept();
  client.poll(500);
  EXPECT_FALSE(client.is_connected());
  // One refusal at 0 and one at 500. A refusal does not stop later attempts, and the server's pid
  // is checked again on each.
  EXPECT_EQ(client.foreign_servers_refused(), 2u);
  EXPECT_EQ(client.last_foreign_server_pid(), own_pid());
  EXPECT_EQ(client.connection_epoch(), 0u);
  EXPECT_TRUE(squatter.read_frames().empty());
}

TEST(NativeIpcClient, DeliversFrameSplitAcrossPolls) {
  FramePipeServer server(own_pid());
  NativeIpcClient client(own_pid());
  connect_pair(client, server);
  auto bytes = frame_bytes(event_payload("res", "split", {std::string(1000, 'x')}));
  std::vector<std::uint8_t> first(bytes.begin(), bytes.begin() + 2);  // inside the length
  std::vector<std::uint8_t> second(bytes.begin() + 2, bytes.begin() + 600);
  std::vector<std::uint8_t> third(bytes.begin() + 600, bytes.end());
  // After 2 bytes the length itself is incomplete; after 600 it is known but the payload is still
  // short. Both times parse_frames must keep the bytes and deliver nothing.
  for (const auto& part : {first, second}) {
    ASSERT_TRUE(server.write_raw(part));
    client.poll(1);
    EXPECT_TRUE(drain(client).empty());
  }
  ASSERT_TRUE(server.write_raw(third));
  client.poll(2);
  auto frames = drain(client);
  ASSERT_EQ(frames.size(), 1u);
  // Callers get the payload without its four-byte length.
  EXPECT_EQ(frames[0], std::vector<std::uint8_t>(bytes.begin() + 4, bytes.end()));
  EXPECT_EQ(client.frames_received(), 1u);
}

TEST(NativeIpcClient, ReadsAtMost32KiBPerPoll) {
  FramePipeServer server(own_pid());
  NativeIpcClient client(own_pid());
  connect_pair(client, server);
  // Ten frames of 4,000 bytes: the first poll can hold 32,768 bytes, so
  // exactly eight complete frames.
  auto payload = raw_payload(Net::kResourceEventType, 3996);
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(server.write_frame(payload));
  client.poll(1);
  EXPECT_EQ(drain(client).size(), 8u);
  // The first poll leaves 32,768 - 32,000 = 768 bytes of the ninth frame buffered. The other 7,232
  // bytes complete the last two frames.
  client.poll(2);
  EXPECT_EQ(drain(client).size(), 2u);
  EXPECT_TRUE(client.is_connected());
}

TEST(NativeIpcClient, KeepsOnlyResourceEventsAndExactCatalogMetadata) {
  FramePipeServer server(own_pid());
  NativeIpcClient client(own_pid());
  connect_pair(client, server);
  struct Case {
    const char* what;
    std::vector<std::uint8_t> payload;
    bool kept;
  };
  // An otherwise acceptable payload with one header byte changed, so only the header check can
  // reject it.
  auto bad_magic = raw_payload(Net::kResourceEventType, 20);
  bad_magic[0] = 'X';
  auto bad_version = raw_payload(Net::kResourceEventType, 20);
  bad_version[4] = 36;
  const Case cases[] = {
      {"resource event", raw_payload(Net::kResourceEventType, 30), true},
      {"catalog metadata of 344 bytes", raw_payload(kCatalogMetadataKind, 344), true},
      {"catalog metadata of 343 bytes", raw_payload(kCatalogMetadataKind, 343), false},
      {"catalog metadata of 345 bytes", raw_payload(kCatalogMetadataKind, 345), false},
      {"unknown kind", raw_payload(3, 30), false},
      {"shorter than a header", std::vector<std::uint8_t>{'T', 'R', 'V', 'O', 35, 0}, false},
      {"wrong magic", bad_magic, false},
      {"wrong version", bad_version, false},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(server.write_frame(c.payload));
    client.poll(1);
    auto frames = drain(client);
    EXPECT_EQ(frames.size(), c.kept ? 1u : 0u) << c.what;
    // A rejected payload is skipped using its valid length, so the next frame still starts in the
    // right place and the connection stays up.
    EXPECT_TRUE(client.is_connected()) << c.what;
  }
}

// Covers both sides of the allowed range, 1 to 65,536. With a length outside it the start of the
// next frame is unknown, so the client closes the pipe instead of skipping.
TEST(NativeIpcClient, BadLengthFieldEndsConnection) {
  for (std::uint32_t length : {0u, 65537u}) {
    FramePipeServer server(own_pid());
    NativeIpcClient client(own_pid());
    connect_pair(client, server);
    std::vector<std::uint8_t> bytes;
    ByteWriter(bytes).u32(length);
    // Four bytes are enough: the length is judged before any payload is waited for.
    ASSERT_TRUE(server.write_raw(bytes));
    client.poll(1);
    EXPECT_FALSE(client.is_connected()) << length;
    EXPECT_EQ(client.connection_epoch(), 1u) << length;
  }
}

TEST(NativeIpcClient, ReceiveBufferOverLimitEndsConnection) {
  // A small limit makes the cap reachable with one large unfinished frame.
  NativeIpcLimits limits;
  limits.max_receive_buffer = 10'000;
  FramePipeServer server(own_pid());
  NativeIpcClient client(own_pid(), limits);
  connect_pair(client, server);
  // The length of 20,000 is itself allowed, so only the buffer limit can end this connection. With
  // full reads of 4,096 bytes the buffer holds 8,192, and the next 3,808 would take it to 12,000,
  // over 10,000.
  auto bytes = frame_bytes(raw_payload(Net::kResourceEventType, 20'000));
  bytes.resize(12'000);  // never completes
  ASSERT_TRUE(server.write_raw(bytes));
  client.poll(1);
  EXPECT_FALSE(client.is_connected());
  EXPECT_EQ(client.connection_epoch(), 1u);
}

TEST(NativeIpcClient, IncomingQueueDropsOldestBeyond256) {
  FramePipeServer server(own_pid());
  NativeIpcClient client(own_pid());
  connect_pair(client, server);
  for (std::uint32_t i = 0; i < 300; ++i) {
    ASSERT_TRUE(server.write_frame(event_payload("res", "e" + std::to_string(i))));
    if (i % 50 == 49) client.poll(1 + i);  // keep the pipe from filling up
  }
  client.poll(1000);
  auto frames = drain(client);
  ASSERT_EQ(frames.size(), 256u);
  Net::ResourceEventMessage first;
  ASSERT_TRUE(Net::decode_resource_event(frames.front(), first));
  // 300 - 256 = 44 frames were evicted, e0 to e43, so e44 is the oldest left.
  EXPECT_EQ(first.event_name, "e44");
  // Counts frames as they are queued, so the evicted ones are included.
  EXPECT_EQ(client.frames_received(), 300u);
}

// Taken frames' buffers carry the next frames read: a long frame's buffer
// holding a short frame, or the other way round, must show only that frame.
TEST(NativeIpcClient, ReusedFrameBuffersHoldOnlyTheirOwnFrame) {
  FramePipeServer server(own_pid());
  NativeIpcClient client(own_pid());
  connect_pair(client, server);
  // Mixes sizes around the 4,096-byte capacity limit for spares: the buffer of the 5,000-character
  // event is too large to keep, while the short ones are reused in later rounds.
  const std::size_t sizes[] = {3000, 40, 5000, 12, 900, 4096, 7};
  std::vector<std::vector<std::uint8_t>> sent;
  std::vector<std::uint8_t> frame;  // one buffer for every pop, as the main loop does
  for (int round = 0; round < 3; ++round) {
    for (std::size_t i = 0; i < std::size(sizes); ++i) {
      // Each size has its own fill letter, so bytes left over from another frame would show up in
      // the comparison.
      sent.push_back(event_payload("res", "e" + std::to_string(sent.size()), {std::string(sizes[i], char('a' + i))}));
      ASSERT_TRUE(server.write_frame(sent.back()));
    }
    client.poll(std::uint64_t(round) + 1);
    for (std::size_t i = sent.size() - std::size(sizes); i < sent.size(); ++i) {
      ASSERT_TRUE(client.pop_frame(frame)) << "frame " << i;
      EXPECT_EQ(frame, sent[i]) << "frame " << i;
    }
    EXPECT_FALSE(client.pop_frame(frame));
  }
}

TEST(NativeIpcClient, SendRefusesInvalidPayloadsAndFullQueue) {
  NativeIpcClient client(own_pid());
  struct Case {
    const char* what;
    std::vector<std::uint8_t> payload;
  };
  auto too_big = raw_payload(Net::kResourceEventType, 65537);
  const Case refused[] = {
      {"over 65,536 bytes", too_big},
      {"catalog metadata", raw_payload(kCatalogMetadataKind, 344)},
      {"other kind", raw_payload(5, 30)},
      {"too short", std::vector<std::uint8_t>{'T', 'R', 'V', 'O', 35, 0}},
  };
  for (const auto& c : refused) EXPECT_FALSE(client.send(c.payload)) << c.what;
  // Exactly the maximum is accepted. It takes the first of 256 places, and the loop below fills
  // the other 255. The client never connects, so nothing leaves the queue.
  EXPECT_TRUE(client.send(raw_payload(Net::kResourceEventType, 65536)));
  for (int i = 1; i < 256; ++i) ASSERT_TRUE(client.send(event_payload("res", "e")));
  EXPECT_FALSE(client.send(event_payload("res", "one too many")));
}

TEST(NativeIpcClient, WritesOneFramePerPollInOrder) {
  FramePipeServer server(own_pid());
  NativeIpcClient client(own_pid());
  ASSERT_TRUE(client.send(event_payload("res", "first")));  // queued while disconnected
  ASSERT_TRUE(client.send(event_payload("res", "second")));
  connect_pair(client, server);
  // No poll since connect_pair, so this frame was written by the same poll that opened the pipe.
  auto frames = server.read_frames();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0], event_payload("res", "first"));
  client.poll(1);
  frames = server.read_frames();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0], event_payload("res", "second"));
  EXPECT_EQ(client.frames_sent(), 2u);
}

TEST(NativeIpcClient, DisconnectPurgesQueuedCameraRequestsOnly) {
  auto server = std::make_unique<FramePipeServer>(own_pid());
  NativeIpcClient client(own_pid());
  connect_pair(client, *server);
  auto camera = event_payload(std::string(kInternalResourceName), std::string(kCameraCommandEvent),
                              {std::string("res"), std::int64_t(1), std::int64_t(1), std::string("{}")});
  auto release = event_payload(std::string(kInternalResourceName), std::string(kCameraReleaseEvent),
                               {std::string("res"), std::int64_t(1)});
  auto script = event_payload("res", "keep");
  auto capture = event_payload(std::string(kInternalResourceName), std::string(kInputCaptureEvent), {true});
  // The kept and purged events alternate, and the capture event shares the internal resource name
  // with the camera ones. The purge must therefore go by event name and keep the order of the
  // rest.
  for (const auto& p : {camera, script, release, capture}) ASSERT_TRUE(client.send(p));

  server.reset();  // the mod's end closes
  // The read fails first, so poll() disconnects and returns before it reaches the write step, and
  // the four frames are still queued when the purge runs.
  client.poll(1);
  EXPECT_FALSE(client.is_connected());
  EXPECT_EQ(client.connection_epoch(), 1u);

  server = std::make_unique<FramePipeServer>(own_pid());
  client.poll(500);
  ASSERT_TRUE(client.is_connected());
  ASSERT_TRUE(server->accept());
  // With the connecting poll this makes five chances to write, more than the four frames queued,
  // so a camera request that escaped the purge would reach the server.
  for (int p = 0; p < 4; ++p) client.poll(501 + p);
  auto frames = server->read_frames();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0], script);
  EXPECT_EQ(frames[1], capture);
}

// The frame being written when the pipe broke was dropped, so one event of a
// queue was lost across a reconnection; it now goes first, whole, to the next.
TEST(NativeIpcClient, FrameCutOffByADisconnectIsWrittenWholeFirstOnTheNextConnection) {
  auto server = std::make_unique<FramePipeServer>(own_pid());
  NativeIpcClient client(own_pid());
  connect_pair(client, *server);
  std::vector<std::vector<std::uint8_t>> payloads;
  for (int i = 0; i < 40; ++i) {
    payloads.push_back(raw_payload(Net::kResourceEventType, 60'000));
    // Numbers the payloads so that order can be checked. Byte 10 lies after the 7-byte header and
    // before the name length at byte 15, so neither is disturbed.
    payloads.back()[10] = std::uint8_t(i);
    ASSERT_TRUE(client.send(payloads.back()));
  }
  // The server reads nothing, so the pipe fills and a write stops part-way.
  for (std::uint64_t now = 1; now <= 40; ++now) client.poll(now);
  const std::uint64_t sent = client.frames_sent();
  // Forty polls could send forty frames if the pipe had room. Fewer must have gone out, or there
  // would be no interrupted frame to test.
  ASSERT_LT(sent, payloads.size());

  server.reset();
  client.poll(41);
  ASSERT_FALSE(client.is_connected());
  server = std::make_unique<FramePipeServer>(own_pid());
  client.poll(500);
  ASSERT_TRUE(client.is_connected());
  ASSERT_TRUE(server->accept());
  std::vector<std::vector<std::uint8_t>> frames;
  // Reading after each poll makes room for the next write; the bound on `now` turns a missing
  // frame into a failure instead of an endless loop.
  for (std::uint64_t now = 501; frames.size() < payloads.size() - sent && now < 1000; ++now) {
    client.poll(now);
    for (auto& f : server->read_frames()) frames.push_back(std::move(f));
  }
  ASSERT_EQ(frames.size(), payloads.size() - sent);
  // Only fully written frames are counted in `sent`, so payloads[sent] is the one that was in
  // progress and must come first.
  for (std::size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(frames[i], payloads[sent + i]) << "frame " << i;
}

// Internal events shared the 256-frame queue with script events, so a burst
// evicted a readiness signal at its head before the main loop saw it.
TEST(NativeIpcClient, BurstOfScriptEventsCannotEvictControlFrames) {
  FramePipeServer server(own_pid());
  NativeIpcClient client(own_pid());
  connect_pair(client, server);
  std::vector<std::uint8_t> ready;
  ASSERT_TRUE(Net::encode_resource_event(make_internal_event(1, kGameplayReadyEvent, {}), ready));
  const auto metadata = raw_payload(kCatalogMetadataKind, 344);
  std::vector<std::uint8_t> burst = frame_bytes(metadata);
  auto append = [&](const std::vector<std::uint8_t>& payload) {
    auto f = frame_bytes(payload);
    burst.insert(burst.end(), f.begin(), f.end());
  };
  append(ready);
  // The control frames come first in the burst, so in a shared queue they would be the first to be
  // evicted.
  for (int i = 0; i < 2000; ++i) append(event_payload("res", "e" + std::to_string(i)));
  ASSERT_TRUE(server.write_raw(burst));
  // Nothing is popped between these polls, so the script queue overflows. Twenty polls can read up
  // to 20 * 32,768 = 655,360 bytes.
  for (std::uint64_t now = 1; now <= 20; ++now) client.poll(now);
  std::vector<std::uint8_t> frame;
  ASSERT_TRUE(client.pop_control_frame(frame));
  EXPECT_EQ(frame, metadata);
  ASSERT_TRUE(client.pop_control_frame(frame));
  EXPECT_EQ(frame, ready);
  EXPECT_FALSE(client.pop_control_frame(frame));
  std::size_t script_frames = 0;
  while (client.pop_frame(frame)) ++script_frames;
  EXPECT_EQ(script_frames, 256u);
  // Two control frames plus 2,000 script events; the 1,744 evicted ones count too.
  EXPECT_EQ(client.frames_received(), 2002u);
}

// The names one character longer or shorter check that the whole name is compared, not a prefix or
// a suffix. The 20-byte payload shows that a frame with a good header is still queued as a script
// frame when it cannot be a whole event.
TEST(NativeIpcClient, ControlFramesAreTheInternalResourcesAndCatalogMetadata) {
  FramePipeServer server(own_pid());
  NativeIpcClient client(own_pid());
  connect_pair(client, server);
  struct Case {
    const char* what;
    std::vector<std::uint8_t> payload;
    bool control;
  };
  const Case cases[] = {
      {"internal event", event_payload(std::string(kInternalResourceName), "gameplayReady"), true},
      {"catalog metadata", raw_payload(kCatalogMetadataKind, 344), true},
      {"longer name", event_payload(std::string(kInternalResourceName) + "x", "gameplayReady"), false},
      {"shorter name", event_payload(std::string(kInternalResourceName).substr(1), "gameplayReady"), false},
      {"script event", event_payload("hud", "tick"), false},
      {"too short for a name", raw_payload(Net::kResourceEventType, 20), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(server.write_frame(c.payload));
    client.poll(1);
    std::vector<std::uint8_t> frame;
    // Both queues are tried because a frame must land in exactly one. A failed pop leaves `frame`
    // untouched, so the last comparison sees the payload from whichever pop succeeded.
    EXPECT_EQ(client.pop_control_frame(frame), c.control);
    EXPECT_EQ(client.pop_frame(frame), !c.control);
    EXPECT_EQ(frame, c.payload);
  }
}

}  // namespace
}  // namespace Brask::Client
