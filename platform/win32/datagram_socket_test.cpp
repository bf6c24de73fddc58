#include "platform/win32/datagram_socket.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Brask::Platform {
namespace {

constexpr std::uint32_t kWaitMs = 5000;  // upper bound only; loopback delivers at once
constexpr Ipv4Endpoint kLoopbackAnyPort{{127, 0, 0, 1}, 0};

std::span<const std::byte> bytes_of(const std::string& s) { return std::as_bytes(std::span(s.data(), s.size())); }

std::unique_ptr<DatagramSocket> open_socket() {
  std::uint32_t error = 1;
  auto s = DatagramSocket::open(error);
  EXPECT_EQ(error, 0u);
  return s;
}

std::unique_ptr<DatagramSocket> bound_socket() {
  auto s = open_socket();
  EXPECT_EQ(s->bind(kLoopbackAnyPort), 0u);
  EXPECT_NE(s->local_endpoint().port, 0);
  return s;
}

TEST(ParseIpv4, TakesOnlyDottedDecimalAddresses) {
  struct Case {
    const char* text;
    std::optional<std::array<std::uint8_t, 4>> address;
  } const cases[] = {
      {"127.0.0.1", std::array<std::uint8_t, 4>{127, 0, 0, 1}},
      {"255.255.255.255", std::array<std::uint8_t, 4>{255, 255, 255, 255}},
      {"localhost", std::nullopt},
      {"game.example", std::nullopt},
      {"1.2.3", std::nullopt},
      {"256.1.1.1", std::nullopt},
      {"::1", std::nullopt},
      {" 1.2.3.4", std::nullopt},
      {"1.2.3.4 ", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_ipv4(c.text), c.address) << c.text;
  EXPECT_EQ(parse_ipv4(std::string_view("1.2.3.4\0", 8)), std::nullopt);
}

TEST(DatagramSocket, ExchangesDatagramsWithTheirSender) {
  auto server = bound_socket();
  auto client = open_socket();
  ASSERT_EQ(client->send_to(bytes_of("{\"type\":\"HELLO\"}"), server->local_endpoint()).bytes, 16u);
  // The first send gave the client a local port.
  EXPECT_NE(client->local_endpoint().port, 0);

  ASSERT_TRUE(server->wait_readable(kWaitMs));
  std::vector<std::byte> buffer(8191);
  Ipv4Endpoint from;
  auto r = server->receive_from(buffer, &from);
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.data()), r.bytes), "{\"type\":\"HELLO\"}");
  EXPECT_EQ(from.port, client->local_endpoint().port);
  EXPECT_EQ(from.address, (std::array<std::uint8_t, 4>{127, 0, 0, 1}));

  // An empty datagram is received as one of 0 bytes; then nothing is pending.
  ASSERT_TRUE(server->send_to({}, from).ok());
  ASSERT_TRUE(client->wait_readable(kWaitMs));
  r = client->receive_from(buffer);
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.bytes, 0u);
  EXPECT_EQ(client->receive_from(buffer).error, kWsaEWouldBlock);
}

TEST(DatagramSocket, ReceiveErrorsAreWinsockNumbers) {
  // Neither bound nor used to send: Winsock has no address to receive on.
  auto fresh = open_socket();
  std::byte small[10];
  EXPECT_EQ(fresh->receive_from(small).error, kWsaEInval);

  auto server = bound_socket();
  EXPECT_EQ(server->receive_from(small).error, kWsaEWouldBlock);
  EXPECT_FALSE(server->wait_readable(0));

  // A datagram longer than the buffer is cut to it, reported, and its rest lost.
  ASSERT_TRUE(fresh->send_to(bytes_of(std::string(100, 'x')), server->local_endpoint()).ok());
  ASSERT_TRUE(server->wait_readable(kWaitMs));
  auto r = server->receive_from(small);
  EXPECT_EQ(r.error, kWsaEMsgSize);
  EXPECT_EQ(r.bytes, sizeof small);
  EXPECT_EQ(server->receive_from(small).error, kWsaEWouldBlock);

  EXPECT_EQ(fresh->send_to(bytes_of(std::string(kMaxUdpPayload + 1, 'x')), server->local_endpoint()).error,
            kWsaEMsgSize);
  EXPECT_EQ(bound_socket()->bind(server->local_endpoint()), kWsaEInval);  // already bound
  auto other = open_socket();
  EXPECT_EQ(other->bind(server->local_endpoint()), kWsaEAddrInUse);
}

TEST(DatagramSocket, UnreachablePortIsReportedOnceByTheNextReceive) {
  Ipv4Endpoint closed;
  {
    auto gone = bound_socket();
    closed = gone->local_endpoint();
  }
  auto client = open_socket();
  ASSERT_TRUE(client->send_to(bytes_of("hello"), closed).ok());
  ASSERT_TRUE(client->wait_readable(kWaitMs));
  // A second send before the receive keeps the notice for the receive.
  EXPECT_TRUE(client->send_to(bytes_of("hello"), closed).ok());
  std::byte buffer[64];
  EXPECT_EQ(client->receive_from(buffer).error, kWsaEConnReset);

  // The notices are consumed: a real datagram still gets through afterwards.
  auto server = bound_socket();
  ASSERT_TRUE(server->send_to(bytes_of("welcome"), client->local_endpoint()).ok());
  std::uint32_t error = kWsaEConnReset;
  std::size_t bytes = 0;
  for (int i = 0; i < 4 && error == kWsaEConnReset; ++i) {
    ASSERT_TRUE(client->wait_readable(kWaitMs));
    auto r = client->receive_from(buffer);
    error = r.error;
    bytes = r.bytes;
  }
  EXPECT_EQ(error, 0u);
  EXPECT_EQ(bytes, 7u);
}

}  // namespace
}  // namespace Brask::Platform
