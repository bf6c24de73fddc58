// The handshake pieces against the game server double on real loopback ENet:
// what the mod puts on the wire is what a server verifying with OpenSSL accepts.
#include <enet/enet.h>
#include <gtest/gtest.h>

#include <chrono>

#include "native/engine/identity_catalog.h"
#include "native/net/device_identity.h"
#include "native/net/handshake_messages.h"
#include "native/core/mod_options.h"
#include "native/net/join_credential.h"
#include "native/net/message_table.h"
#include "native/net/net_state.h"
#include "platform/win32/key_storage.h"
#include "platform/win32/registry.h"
#include "testing/peers/game_server/game_server.h"

namespace Brask {
namespace {

using Testing::GameServerConfig;
using Testing::GameServerDouble;
using Testing::ProofVerdict;

// A bare ENet client with a single peer. The constructor only starts the connection, and nothing
// moves on the wire until next() services the host, so the first next() has to see the connect.
class LoopbackClient {
 public:
  explicit LoopbackClient(std::uint16_t port) {
    // A null address makes a host that accepts no connections. It has one peer, three channels and
    // no bandwidth limit in either direction.
    host_ = enet_host_create(nullptr, 1, 3, 0, 0);
    ENetAddress address{};
    enet_address_set_host_ip(&address, "127.0.0.1");
    address.port = port;
    peer_ = enet_host_connect(host_, &address, 3, 0);
  }
  ~LoopbackClient() {
    // Drops the peer at once without telling the server, and has to come before the host that owns
    // the peer is destroyed.
    if (peer_) enet_peer_reset(peer_);
    enet_host_destroy(host_);
  }
  // Services until a connect or a received packet, or the deadline.
  std::optional<std::vector<std::uint8_t>> next(bool* connected = nullptr, int timeout_ms = 3000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    ENetEvent event;
    while (std::chrono::steady_clock::now() < deadline) {
      // Waits in slices of 5 ms so the deadline is looked at often. Zero events and a service
      // error are treated alike: the loop goes on until time runs out.
      if (enet_host_service(host_, &event, 5) <= 0) continue;
      if (event.type == ENET_EVENT_TYPE_CONNECT) {
        if (connected) *connected = true;
        // A connect gives an empty vector, which still counts as a value. Only a disconnect or the
        // deadline gives nullopt.
        return std::vector<std::uint8_t>{};
      }
      if (event.type == ENET_EVENT_TYPE_RECEIVE) {
        // ENet hands a received packet to the caller, so its bytes are copied out before it is
        // destroyed.
        std::vector<std::uint8_t> bytes(event.packet->data, event.packet->data + event.packet->dataLength);
        enet_packet_destroy(event.packet);
        return bytes;
      }
      if (event.type == ENET_EVENT_TYPE_DISCONNECT) return std::nullopt;
    }
    return std::nullopt;
  }
  void send(std::span<const std::uint8_t> bytes) {
    ENetPacket* packet = enet_packet_create(bytes.data(), bytes.size(), ENET_PACKET_FLAG_RELIABLE);
    ASSERT_EQ(enet_peer_send(peer_, kChannelReliable, packet), 0);
    // Pushes the packet out now, as the host is otherwise serviced only inside next().
    enet_host_flush(host_);
  }

 private:
  ENetHost* host_ = nullptr;
  ENetPeer* peer_ = nullptr;
};

class HandshakeAgainstDouble : public ::testing::Test {
 protected:
  // ENet is initialised once per process, ahead of the first test, because every host creation
  // depends on it.
  static void SetUpTestSuite() { ASSERT_EQ(enet_initialize(), 0); }
  void SetUp() override { ASSERT_TRUE(identity.ensure()); }

  // Runs the client's half: hello, answer the challenge, wait for the welcome.
  std::optional<Welcome> join(GameServerDouble& server, const std::optional<JoinPasswordKey>& key,
                              std::string_view configured_server_id = "00112233445566778899aabb") {
    // Lives only for this call, so the connection is gone when join returns. The verdict and the
    // received packets are then read from the server.
    LoopbackClient client(server.port());
    bool connected = false;
    if (!client.next(&connected) || !connected) return std::nullopt;
    const std::string name = *sanitize_player_name("Rook");
    client.send(encode_client_hello(identity.serial(), name, identity.public_key()));
    auto challenge_bytes = client.next();
    if (!challenge_bytes) return std::nullopt;
    NetState net;
    // EXPECT rather than ASSERT, because a fatal assertion needs a function returning void.
    EXPECT_EQ(route_server_packet(*challenge_bytes, net), ServerRoute::DeviceChallenge);
    auto challenge = decode_device_challenge(*challenge_bytes);
    if (!challenge) return std::nullopt;
    auto server_id = normalize_server_id(challenge->server_id);
    // The same stop as in the mod: an id other than the configured one ends the join before
    // anything is signed.
    if (!server_id || *server_id != configured_server_id) return std::nullopt;
    DeviceSignature signature{};
    if (!identity.sign_challenge(35, challenge->challenge_id, challenge->nonce, *server_id, name, signature)) {
      return std::nullopt;
    }
    std::array<std::uint8_t, 32> join_proof{};
    if ((challenge->flags & kChallengeWantsJoinProof) && key) {
      join_proof = compute_join_password_proof(
          *key, build_device_proof_digest(35, challenge->challenge_id, challenge->nonce, identity.public_key(),
                                          identity.serial(), *server_id, name));
    }
    client.send(encode_device_proof(challenge->challenge_id, signature, join_proof));
    // Waits only a second, since the refusal cases get no welcome. A disconnect, a timeout and a
    // packet that is not a welcome all end in nullopt.
    auto welcome_bytes = client.next(nullptr, 1000);
    if (!welcome_bytes) return std::nullopt;
    return decode_welcome(*welcome_bytes);
  }

  Platform::FakeKeyStorage storage;
  Platform::MemoryRegistry registry;
  // Declared after the storage and the registry it is built on, so it is constructed after them
  // and destroyed before them.
  DeviceIdentity identity{storage, registry};
};

GameServerConfig config(std::string server_id, std::optional<std::string> password = std::nullopt,
                        std::uint32_t player_id = 1) {
  GameServerConfig c;
  c.server_id = std::move(server_id);
  c.join_password = std::move(password);
  c.player_id = player_id;
  return c;
}

// Bound to the same server id that join takes by default. A key derived for another id would fail
// even with the right password.
JoinPasswordKey key_for(std::string_view password) {
  return derive_join_password_key(
      std::span(reinterpret_cast<const std::uint8_t*>(password.data()), password.size()), "00112233445566778899aabb");
}

// The server sends its id with capital letters while the client is configured in lower case, so
// this also covers the normalising before the comparison.
TEST_F(HandshakeAgainstDouble, AServerVerifyingWithOpenSslWelcomesTheDevice) {
  GameServerDouble server(config("00112233445566778899AABB", std::nullopt, 4));
  auto welcome = join(server, std::nullopt);
  ASSERT_TRUE(welcome);
  EXPECT_EQ(welcome->player_id, 4U);
  EXPECT_EQ(server.verdict(), ProofVerdict::Accepted);
  const auto packets = server.received();
  // Exactly the hello and the proof, in that order, both reliable and on channel 1.
  ASSERT_EQ(packets.size(), 2U);
  for (const auto& p : packets) {
    EXPECT_EQ(p.channel, 1);
    EXPECT_TRUE(p.reliable);
  }
  EXPECT_EQ(packets[0].bytes.size(), 129U);
  EXPECT_EQ(packets[1].bytes.size(), 111U);
}

// The wrong password differs in the case of one letter. The last block has no key at all, so zeros
// are sent although the server asked for a proof, and it refuses them the same way.
TEST_F(HandshakeAgainstDouble, TheJoinPasswordProofIsAcceptedOnlyForTheRightPassword) {
  {
    GameServerDouble server(config("00112233445566778899aabb", "open sesame"));
    EXPECT_TRUE(join(server, key_for("open sesame")));
    EXPECT_EQ(server.verdict(), ProofVerdict::Accepted);
  }
  {
    GameServerDouble server(config("00112233445566778899aabb", "open sesame"));
    EXPECT_FALSE(join(server, key_for("open sesamE")));
    EXPECT_EQ(server.verdict(), ProofVerdict::BadJoinProof);
  }
  {
    GameServerDouble server(config("00112233445566778899aabb", "open sesame"));
    EXPECT_FALSE(join(server, std::nullopt)) << "no credential: 32 zero bytes";
    EXPECT_EQ(server.verdict(), ProofVerdict::BadJoinProof);
  }
}

// The hello still goes out, but the client stops at the id comparison. The verdict stays None
// because no proof ever reaches the server.
TEST_F(HandshakeAgainstDouble, AChallengeForAnotherServerIsNotAnswered) {
  GameServerDouble server(config("ffffffffffffffffffffffff"));
  EXPECT_FALSE(join(server, std::nullopt));
  EXPECT_EQ(server.verdict(), ProofVerdict::None);
}

}  // namespace
}  // namespace Brask
