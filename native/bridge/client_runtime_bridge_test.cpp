#include "native/bridge/client_runtime_bridge.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "client/runtime/native_ipc_client.h"
#include "common/byte_io.h"
#include "common/packet_header.h"
#include "common/resource_event.h"
#include "platform/win32/clock.h"
#include "platform/win32/named_pipe.h"

namespace Brask {
namespace {

using Platform::NamedPipeClient;

std::uint32_t own_pid() { return std::uint32_t(::getpid()); }

std::u16string own_pipe_name() {
  std::string text = "\\\\.\\pipe\\Brask-" + std::to_string(own_pid());
  return std::u16string(text.begin(), text.end());
}

std::vector<std::uint8_t> event_payload(std::string resource, std::string name, std::uint32_t sequence = 0,
                                        std::vector<Net::EventArgument> args = {}) {
  Net::ResourceEventMessage m;
  m.sequence = sequence;
  m.resource_name = std::move(resource);
  m.event_name = std::move(name);
  m.arguments = std::move(args);
  std::vector<std::uint8_t> out;
  EXPECT_TRUE(Net::encode_resource_event(m, out));
  return out;
}

std::vector<std::uint8_t> raw_payload(std::uint8_t kind, std::size_t size) {
  std::vector<std::uint8_t> out;
  ByteWriter w(out);
  Net::write_packet_header(w, kind);
  out.resize(size, 0x41);
  return out;
}

std::vector<std::uint8_t> frame_of(std::span<const std::uint8_t> payload, std::uint32_t length) {
  std::vector<std::uint8_t> out;
  out.reserve(4 + payload.size());
  for (int i = 0; i < 4; ++i) out.push_back(std::uint8_t(length >> (8 * i)));
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}
std::vector<std::uint8_t> frame_of(std::span<const std::uint8_t> payload) {
  return frame_of(payload, std::uint32_t(payload.size()));
}

std::uint32_t sequence_of(const std::vector<std::uint8_t>& payload) {
  Net::ResourceEventMessage m;
  EXPECT_TRUE(Net::decode_resource_event(payload, m));
  return m.sequence;
}

std::string name_of(const std::vector<std::uint8_t>& payload) {
  Net::ResourceEventMessage m;
  if (!Net::decode_resource_event(payload, m)) return "<undecodable>";
  return m.event_name;
}

std::vector<std::vector<std::uint8_t>> drain(ClientRuntimeBridge& bridge) {
  std::vector<std::vector<std::uint8_t>> out;
  std::vector<std::uint8_t> payload;
  while (bridge.pop_inbound(payload)) out.push_back(payload);
  return out;
}

// A bridge driven pass by pass on the test's thread, and a raw client.
struct RawPair {
  Platform::FakeClock clock;
  Platform::FakeSleeper sleeper{clock};
  ClientRuntimeBridge bridge{ClientRuntimeBridgeOptions{own_pipe_name(), 262144, &sleeper}};
  std::unique_ptr<NamedPipeClient> client;

  void connect() {
    ASSERT_EQ(bridge.run_pass_for_testing(), BridgePass::Listening);
    std::uint32_t error = 0;
    client = NamedPipeClient::open(own_pipe_name(), error);
    ASSERT_TRUE(client) << error;
    ASSERT_EQ(bridge.run_pass_for_testing(), BridgePass::Served);
    ASSERT_TRUE(bridge.is_connected());
  }
  void write(std::span<const std::uint8_t> bytes) {
    ASSERT_EQ(client->write(std::as_bytes(bytes)).bytes, bytes.size());
  }
  std::vector<std::uint8_t> read_all() {
    std::vector<std::uint8_t> out;
    std::byte buf[8192];
    for (;;) {
      auto r = client->read(buf);
      if (!r.ok() || r.bytes == 0) break;
      auto* b = reinterpret_cast<const std::uint8_t*>(buf);
      out.insert(out.end(), b, b + r.bytes);
    }
    return out;
  }
};

TEST(ClientRuntimeBridge, ExchangesFramesBothWaysWithTheRuntimeClient) {
  ClientRuntimeBridge bridge{ClientRuntimeBridgeOptions{own_pipe_name(), 262144, nullptr}};
  Client::NativeIpcClient client(own_pid());
  ASSERT_EQ(bridge.run_pass_for_testing(), BridgePass::Listening);
  client.poll(0);
  ASSERT_TRUE(client.is_connected());
  // The client opened before the bridge asked: recognised as already connected.
  ASSERT_EQ(bridge.run_pass_for_testing(), BridgePass::Served);
  EXPECT_TRUE(bridge.is_connected());
  EXPECT_EQ(bridge.connection_epoch(), 0u);

  ASSERT_TRUE(client.send(event_payload("chat", "hello", 7)));
  ASSERT_TRUE(bridge.enqueue_outbound(event_payload("chat", "welcome", 9)));
  ASSERT_TRUE(bridge.enqueue_outbound(raw_payload(17, kCatalogMetadataPayload)));
  for (int i = 0; i < 4; ++i) {
    client.poll(1);
    bridge.run_pass_for_testing();
  }
  auto inbound = drain(bridge);
  ASSERT_EQ(inbound.size(), 1u);
  EXPECT_EQ(name_of(inbound[0]), "hello");
  EXPECT_EQ(sequence_of(inbound[0]), 7u);
  std::vector<std::uint8_t> frame;
  ASSERT_TRUE(client.pop_frame(frame));
  EXPECT_EQ(name_of(frame), "welcome");
  ASSERT_TRUE(client.pop_control_frame(frame));
  EXPECT_EQ(frame, raw_payload(17, kCatalogMetadataPayload));
}

TEST(ClientRuntimeBridge, SplitsFramesAcrossReadsAndWithinOneRead) {
  RawPair p;
  p.connect();
  auto a = frame_of(event_payload("r", "a", 1));
  auto b = frame_of(event_payload("r", "b", 2));
  auto c = frame_of(event_payload("r", "c", 3));
  // `a` one byte at a time, then `b` and `c` in one write.
  for (std::uint8_t byte : a) {
    p.write(std::span<const std::uint8_t>(&byte, 1));
    ASSERT_EQ(p.bridge.run_pass_for_testing(), BridgePass::Served);
  }
  std::vector<std::uint8_t> merged = b;
  merged.insert(merged.end(), c.begin(), c.end());
  p.write(merged);
  ASSERT_EQ(p.bridge.run_pass_for_testing(), BridgePass::Served);
  auto inbound = drain(p.bridge);
  ASSERT_EQ(inbound.size(), 3u);
  EXPECT_EQ(name_of(inbound[0]), "a");
  EXPECT_EQ(name_of(inbound[1]), "b");
  EXPECT_EQ(name_of(inbound[2]), "c");
  // The longest payload a length may announce takes several passes and arrives whole.
  p.write(frame_of(raw_payload(18, 65536)));
  for (int i = 0; i < 3; ++i) ASSERT_EQ(p.bridge.run_pass_for_testing(), BridgePass::Served);
  inbound = drain(p.bridge);
  ASSERT_EQ(inbound.size(), 1u);
  EXPECT_EQ(inbound[0], raw_payload(18, 65536));
}

TEST(ClientRuntimeBridge, DropsForeignPayloadsAndStaysConnected) {
  RawPair p;
  p.connect();
  auto bad_magic = event_payload("r", "x");
  bad_magic[0] = 'X';
  auto bad_version = event_payload("r", "x");
  bad_version[4] = 34;
  const std::vector<std::vector<std::uint8_t>> dropped = {
      raw_payload(17, kCatalogMetadataPayload), bad_magic, bad_version, std::vector<std::uint8_t>(6, 'T'),
      raw_payload(19, 40)};
  for (const auto& payload : dropped) p.write(frame_of(payload));
  p.write(frame_of(event_payload("r", "kept")));
  ASSERT_EQ(p.bridge.run_pass_for_testing(), BridgePass::Served);
  EXPECT_TRUE(p.bridge.is_connected());
  auto inbound = drain(p.bridge);
  ASSERT_EQ(inbound.size(), 1u);
  EXPECT_EQ(name_of(inbound[0]), "kept");
}

TEST(ClientRuntimeBridge, BadLengthsTearDownAndTheNextClientIsServed) {
  for (std::uint32_t length : {0u, 65537u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(length);
    RawPair p;
    p.connect();
    p.write(frame_of(event_payload("r", "before")));
    std::vector<std::uint8_t> payload(16, 'T');
    p.write(frame_of(payload, length));
    EXPECT_EQ(p.bridge.run_pass_for_testing(), BridgePass::TornDown);
    EXPECT_FALSE(p.bridge.is_connected());
    EXPECT_EQ(p.bridge.connection_epoch(), 1u);
    // Frames split before the bad length still count.
    EXPECT_EQ(drain(p.bridge).size(), 1u);
    p.client.reset();
    p.connect();
    p.write(frame_of(event_payload("r", "after")));
    ASSERT_EQ(p.bridge.run_pass_for_testing(), BridgePass::Served);
    EXPECT_EQ(drain(p.bridge).size(), 1u);
  }
}

TEST(ClientRuntimeBridge, AReceiveBufferBeyondTheLimitTearsDown) {
  Platform::FakeClock clock;
  Platform::FakeSleeper sleeper{clock};
  ClientRuntimeBridge bridge{ClientRuntimeBridgeOptions{own_pipe_name(), 1000, &sleeper}};
  ASSERT_EQ(bridge.run_pass_for_testing(), BridgePass::Listening);
  std::uint32_t error = 0;
  auto client = NamedPipeClient::open(own_pipe_name(), error);
  ASSERT_TRUE(client);
  // An incomplete frame of 2,000 bytes never fits.
  auto frame = frame_of(raw_payload(18, 2000));
  frame.resize(1500);
  ASSERT_EQ(client->write(std::as_bytes(std::span(frame))).bytes, frame.size());
  EXPECT_EQ(bridge.run_pass_for_testing(), BridgePass::TornDown);
  EXPECT_EQ(bridge.connection_epoch(), 1u);
}

TEST(ClientRuntimeBridge, EnqueueOutboundAcceptsOnlyValidPayloads) {
  ClientRuntimeBridge bridge{ClientRuntimeBridgeOptions{own_pipe_name(), 262144, nullptr}};
  auto bad_version = raw_payload(18, 30);
  bad_version[4] = 36;
  struct Row {
    const char* what;
    std::vector<std::uint8_t> payload;
    bool accepted;
  } rows[] = {
      {"catalog 343", raw_payload(17, 343), false},
      {"catalog 344", raw_payload(17, 344), true},
      {"catalog 345", raw_payload(17, 345), false},
      {"event header only", raw_payload(18, 7), true},
      {"event 65536", raw_payload(18, 65536), true},
      {"event 65537", raw_payload(18, 65537), false},
      {"6 bytes", std::vector<std::uint8_t>{'T', 'R', 'V', 'O', 35, 0}, false},
      {"other kind", raw_payload(16, 30), false},
      {"bad version", bad_version, false},
  };
  std::size_t expected = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(bridge.enqueue_outbound(row.payload), row.accepted);
    if (row.accepted) ++expected;
    EXPECT_EQ(bridge.outbound_size_for_testing(), expected);
  }
}

TEST(ClientRuntimeBridge, BothQueuesEvictTheOldestAt256) {
  RawPair p;
  for (std::uint32_t i = 0; i < 257; ++i) ASSERT_TRUE(p.bridge.enqueue_outbound(event_payload("r", "out", i)));
  EXPECT_EQ(p.bridge.outbound_size_for_testing(), 256u);
  p.connect();  // the connecting pass writes the first queued frame
  std::vector<std::uint8_t> in;
  for (std::uint32_t i = 0; i < 257; ++i) {
    auto f = frame_of(event_payload("r", "in", i));
    in.insert(in.end(), f.begin(), f.end());
  }
  p.write(in);
  for (int i = 0; i < 4; ++i) p.bridge.run_pass_for_testing();
  EXPECT_EQ(p.bridge.inbound_size_for_testing(), 256u);
  auto inbound = drain(p.bridge);
  EXPECT_EQ(sequence_of(inbound.front()), 1u);
  EXPECT_EQ(sequence_of(inbound.back()), 256u);
  // Outbound: frame 0 was evicted, so the first one written is frame 1.
  auto bytes = p.read_all();
  ASSERT_GE(bytes.size(), 4u);
  std::uint32_t length = bytes[0] | bytes[1] << 8 | bytes[2] << 16 | std::uint32_t(bytes[3]) << 24;
  ASSERT_GE(bytes.size(), 4u + length);
  EXPECT_EQ(sequence_of(std::vector<std::uint8_t>(bytes.begin() + 4, bytes.begin() + 4 + length)), 1u);
}

TEST(ClientRuntimeBridge, TearDownPurgesCameraRequestsAndKeepsOtherEventsInOrder) {
  RawPair p;
  p.connect();
  const char* names[] = {"first", "cameraCommand:v1", "second", "cameraRelease:v1", "third"};
  for (const char* name : names) p.write(frame_of(event_payload("__brask_internal", name)));
  // Same names from a script resource are not camera requests.
  p.write(frame_of(event_payload("script", "cameraCommand:v1")));
  ASSERT_EQ(p.bridge.run_pass_for_testing(), BridgePass::Served);
  p.client.reset();
  EXPECT_EQ(p.bridge.run_pass_for_testing(), BridgePass::TornDown);
  EXPECT_EQ(p.bridge.connection_epoch(), 1u);
  auto inbound = drain(p.bridge);
  ASSERT_EQ(inbound.size(), 4u);
  EXPECT_EQ(name_of(inbound[0]), "first");
  EXPECT_EQ(name_of(inbound[1]), "second");
  EXPECT_EQ(name_of(inbound[2]), "third");
  EXPECT_EQ(name_of(inbound[3]), "cameraCommand:v1");
}

TEST(ClientRuntimeBridge, AFrameCutOffByATearDownIsWrittenWholeToTheNextClient) {
  RawPair p;
  p.connect();
  // Large frames the client never reads, until the socket is full and a frame is partly written.
  for (std::uint32_t i = 0; i < 64; ++i) {
    auto payload = event_payload("r", "big", i, {std::string(32000, 'x')});
    ASSERT_TRUE(p.bridge.enqueue_outbound(payload));
  }
  for (int i = 0; i < 64; ++i) ASSERT_EQ(p.bridge.run_pass_for_testing(), BridgePass::Served);
  const std::size_t queued = p.bridge.outbound_size_for_testing();
  ASSERT_GT(queued, 0u);
  // Read what arrived, to learn which frame was cut off.
  auto bytes = p.read_all();
  std::size_t offset = 0;
  std::uint32_t whole = 0;
  while (bytes.size() - offset >= 4) {
    std::uint32_t length = bytes[offset] | bytes[offset + 1] << 8 | bytes[offset + 2] << 16 |
                           std::uint32_t(bytes[offset + 3]) << 24;
    if (bytes.size() - offset < 4 + std::size_t(length)) break;
    offset += 4 + length;
    ++whole;
  }
  // Topped up to 255, the frame put back fills the queue without losing any.
  for (std::size_t i = queued; i < 255; ++i) ASSERT_TRUE(p.bridge.enqueue_outbound(event_payload("r", "small")));
  // The frame in progress may have had no byte written yet; either way it comes back.
  p.client.reset();
  ASSERT_EQ(p.bridge.run_pass_for_testing(), BridgePass::TornDown);
  EXPECT_EQ(p.bridge.outbound_size_for_testing(), 256u);

  Client::NativeIpcClient client(own_pid());
  ASSERT_EQ(p.bridge.run_pass_for_testing(), BridgePass::Listening);
  client.poll(0);
  std::vector<std::uint8_t> frame;
  for (int i = 0; i < 20 && !client.pop_frame(frame); ++i) {
    p.bridge.run_pass_for_testing();
    client.poll(1);
  }
  ASSERT_FALSE(frame.empty());
  EXPECT_EQ(sequence_of(frame), whole);
  EXPECT_EQ(frame, event_payload("r", "big", whole, {std::string(32000, 'x')}));
}

TEST(ClientRuntimeBridge, AClientThatLeftBeforeItWasTakenGetsANewInstance) {
  RawPair p;
  ASSERT_EQ(p.bridge.run_pass_for_testing(), BridgePass::Listening);
  std::uint32_t error = 0;
  auto client = NamedPipeClient::open(own_pipe_name(), error);
  ASSERT_TRUE(client);
  client.reset();
  BridgePass pass = p.bridge.run_pass_for_testing();
  // Either the stand-in already saw the close (no data) or it reports a client gone at once.
  EXPECT_EQ(pass, BridgePass::TornDown);
  EXPECT_FALSE(p.bridge.is_connected());
  p.connect();
}

TEST(ClientRuntimeBridge, ASecondServerOfTheNameFailsToCreate) {
  std::uint32_t error = 0;
  auto squatter = Platform::NamedPipeServer::create(own_pipe_name(), error);
  ASSERT_TRUE(squatter);
  Platform::FakeClock clock;
  Platform::FakeSleeper sleeper{clock};
  ClientRuntimeBridge bridge{ClientRuntimeBridgeOptions{own_pipe_name(), 262144, &sleeper}};
  EXPECT_EQ(bridge.run_pass_for_testing(), BridgePass::CreateFailed);
  squatter.reset();
  EXPECT_EQ(bridge.run_pass_for_testing(), BridgePass::Listening);
}

TEST(ClientRuntimeBridge, AClientOfAnotherUserIsNeverConnected) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  RawPair p;
  ASSERT_EQ(p.bridge.run_pass_for_testing(), BridgePass::Listening);
  int to_parent[2];
  ASSERT_EQ(::pipe(to_parent), 0);
  const std::u16string name = own_pipe_name();  // the child's own pid names no pipe
  pid_t child = ::fork();
  if (child == 0) {
    std::uint32_t e = 0;
    bool ok = ::setuid(65534) == 0;
    auto client = ok ? NamedPipeClient::open(name, e) : nullptr;
    if (client) {
      const char hello[] = "\x10\0\0\0TRVO";
      (void)client->write(std::as_bytes(std::span(hello)));
    }
    char c = client ? 1 : 0;
    (void)!::write(to_parent[1], &c, 1);
    if (client) ::pause();  // nothing to hold open otherwise
    ::_exit(0);
  }
  ASSERT_GT(child, 0);
  ::close(to_parent[1]);
  pollfd ready{to_parent[0], POLLIN, 0};
  ASSERT_EQ(::poll(&ready, 1, 10000), 1);
  char c = 0;
  ASSERT_EQ(::read(to_parent[0], &c, 1), 1);
  ASSERT_EQ(c, 1) << "the other user's client must reach the pipe for this to show anything";
  for (int i = 0; i < 3; ++i) EXPECT_EQ(p.bridge.run_pass_for_testing(), BridgePass::Listening);
  EXPECT_FALSE(p.bridge.is_connected());
  EXPECT_EQ(p.bridge.inbound_size_for_testing(), 0u);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ::close(to_parent[0]);
}

TEST(ClientRuntimeBridge, TheWorkerThreadServesReconnectsAndStops) {
  Platform::FakeClock clock;
  Platform::FakeSleeper sleeper{clock};
  ClientRuntimeBridge bridge{ClientRuntimeBridgeOptions{own_pipe_name(), 262144, &sleeper}};
  ASSERT_TRUE(bridge.start());
  ASSERT_TRUE(bridge.start());
  for (int round = 0; round < 2; ++round) {
    Client::NativeIpcClient client(own_pid());
    std::uint64_t now = 0;
    // The client keeps polling until the worker holds it: one that connected to the
    // instance the worker was just closing is reset, and reconnects on a later poll.
    while (!client.is_connected() || !bridge.is_connected()) {
      client.poll(now += 500);
      std::this_thread::yield();
    }
    ASSERT_TRUE(client.send(event_payload("r", "ping", std::uint32_t(round))));
    ASSERT_TRUE(bridge.enqueue_outbound(event_payload("r", "pong", std::uint32_t(round))));
    std::vector<std::uint8_t> in, out;
    bool got_in = false, got_out = false;
    while (!got_in || !got_out) {
      client.poll(now);
      if (!got_in) got_in = bridge.pop_inbound(in);
      if (!got_out) got_out = client.pop_frame(out);
      std::this_thread::yield();
    }
    EXPECT_EQ(name_of(in), "ping");
    EXPECT_EQ(name_of(out), "pong");
    client.disconnect();
    while (bridge.connection_epoch() != std::uint64_t(round + 1)) std::this_thread::yield();
  }
  bridge.stop();
  EXPECT_FALSE(bridge.is_connected());
}

}  // namespace
}  // namespace Brask

namespace Brask {
namespace {

TEST(ClientRuntimeBridge, FramesWrittenJustBeforeTheClientLeftAreStillTaken) {
  RawPair p;
  p.connect();
  p.write(frame_of(event_payload("r", "last")));
  p.client.reset();
  for (int pass = 0; pass < 3 && p.bridge.is_connected(); ++pass) (void)p.bridge.run_pass_for_testing();
  EXPECT_FALSE(p.bridge.is_connected());
  const auto inbound = drain(p.bridge);
  ASSERT_EQ(inbound.size(), 1u);
  EXPECT_EQ(name_of(inbound[0]), "last");
}

// A frame whose length arrives a byte at a time is still one frame, and a bad
// length that arrives that way still tears down.
TEST(ClientRuntimeBridge, ALengthArrivingByteByByteIsAssembled) {
  RawPair p;
  p.connect();
  const auto good = frame_of(event_payload("r", "slow"));
  for (std::uint8_t byte : good) {
    p.write(std::span<const std::uint8_t>(&byte, 1));
    ASSERT_EQ(p.bridge.run_pass_for_testing(), BridgePass::Served);
  }
  ASSERT_EQ(drain(p.bridge).size(), 1u);
  const auto bad = frame_of(event_payload("r", "x"), 65537);
  for (std::size_t i = 0; i < 3; ++i) {
    p.write(std::span<const std::uint8_t>(&bad[i], 1));
    ASSERT_EQ(p.bridge.run_pass_for_testing(), BridgePass::Served);
  }
  p.write(std::span<const std::uint8_t>(&bad[3], 1));
  EXPECT_EQ(p.bridge.run_pass_for_testing(), BridgePass::TornDown);
}

}  // namespace
}  // namespace Brask
