// The voice server double against small ENet voice clients: credentials from
// the tickets, frames and talk states relayed under the sender's own id, and
// what it refuses or drops.
#include "testing/peers/game_server/voice_relay.h"

#include <enet/enet.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Brask::Testing {
namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::uint64_t kSession = 0x5E55;

std::uint64_t get_le(const Bytes& m, std::size_t at, int bytes) {
  std::uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | m[at + std::size_t(i)];
  return v;
}
void put_le(Bytes& m, std::size_t at, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) m[at + std::size_t(i)] = std::uint8_t(v >> (8 * i));
}
Bytes voice_message(std::uint8_t type, std::size_t size) {
  Bytes m(size, 0);
  std::memcpy(m.data(), "ZOVA", 4);
  put_le(m, 4, 2, 2);
  m[6] = type;
  return m;
}
VoiceRelay::Token token_of(std::uint8_t seed) {
  VoiceRelay::Token t{};
  for (std::size_t i = 0; i < t.size(); ++i) t[i] = std::uint8_t(seed + i);
  return t;
}
Bytes frame(std::uint32_t speaker, std::uint32_t sequence, std::size_t payload = 40) {
  Bytes m = voice_message(3, 25 + payload);
  put_le(m, 7, speaker, 4);
  put_le(m, 11, sequence, 4);
  put_le(m, 19, 960, 2);
  put_le(m, 21, payload, 2);
  m[23] = 2;
  return m;
}
Bytes talk(std::uint32_t id, bool talking) {
  Bytes m = voice_message(7, 19);
  put_le(m, 7, id, 4);
  m[15] = talking ? 1 : 0;
  return m;
}

Bytes hello(std::uint32_t id, std::uint64_t session, const VoiceRelay::Token& token) {
  Bytes m = voice_message(1, 51);
  put_le(m, 7, id, 4);
  put_le(m, 11, session, 8);
  std::memcpy(m.data() + 19, token.data(), 32);
  return m;
}

class VoiceClient {
 public:
  VoiceClient(std::uint16_t port, std::uint32_t id, std::uint64_t session, VoiceRelay::Token token, bool greet = true)
      : id_(id), session_(session), token_(token), greet_(greet) {
    host_ = enet_host_create(nullptr, 1, 2, 0, 0);
    ENetAddress address{};
    enet_address_set_host_ip(&address, "127.0.0.1");
    address.port = port;
    peer_ = enet_host_connect(host_, &address, 2, 0);
  }
  ~VoiceClient() { enet_host_destroy(host_); }
  void service() {
    ENetEvent event;
    while (enet_host_service(host_, &event, 0) > 0) {
      if (event.type == ENET_EVENT_TYPE_CONNECT) {
        if (greet_) send(hello(id_, session_, token_), 0, true);
        if (!then_send.empty()) send(then_send, 0, true);
      } else if (event.type == ENET_EVENT_TYPE_DISCONNECT) {
        disconnected = true;
      } else if (event.type == ENET_EVENT_TYPE_RECEIVE) {
        Bytes m(event.packet->data, event.packet->data + event.packet->dataLength);
        enet_packet_destroy(event.packet);
        if (m.size() == 23 && m[6] == 2) {
          result = m[19];
          results.push_back(m[19]);
        }
        received.push_back(m);
      }
    }
  }
  void send(const Bytes& m, std::uint8_t channel = 1, bool reliable = false) {
    enet_peer_send(peer_, channel, enet_packet_create(m.data(), m.size(), reliable ? ENET_PACKET_FLAG_RELIABLE : 0));
    enet_host_flush(host_);
  }
  void leave() {
    enet_peer_disconnect(peer_, 0);
    enet_host_flush(host_);
  }
  std::vector<Bytes> of_type(std::uint8_t type) const {
    std::vector<Bytes> out;
    for (const auto& m : received)
      if (m.size() > 6 && m[6] == type) out.push_back(m);
    return out;
  }

  int result = -1;  // the last auth answer's result byte, -1 before one
  std::vector<int> results;
  Bytes then_send;  // sent right behind the hello
  bool disconnected = false;
  std::vector<Bytes> received;

 private:
  std::uint32_t id_;
  std::uint64_t session_;
  VoiceRelay::Token token_;
  bool greet_;
  ENetHost* host_ = nullptr;
  ENetPeer* peer_ = nullptr;
};

struct Fixture {
  explicit Fixture(VoiceRelayConfig config = make_config())
      : relay(config, [this](const std::string& l) { log.push_back(l); }) {}
  static VoiceRelayConfig make_config() {
    VoiceRelayConfig c;
    c.session_id = kSession;
    c.keep_alive_ms = 750;
    return c;
  }
  bool pump(const std::vector<VoiceClient*>& clients, const std::function<bool()>& done, int timeout_ms = 3000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < deadline) {
      relay.service(1);
      for (VoiceClient* c : clients) c->service();
      if (done()) return true;
    }
    return done();
  }
  // Players 1 and 2 admitted, connected and accepted.
  struct Pair {
    std::unique_ptr<VoiceClient> a, b;
  };
  Pair accepted_pair() {
    Pair p;
    if (!relay.admit(1, token_of(1)) || !relay.admit(2, token_of(2))) return p;
    auto a = std::make_unique<VoiceClient>(relay.port(), 1, kSession, token_of(1));
    auto b = std::make_unique<VoiceClient>(relay.port(), 2, kSession, token_of(2));
    if (pump({a.get(), b.get()}, [&] { return a->result == 0 && b->result == 0; })) p = {std::move(a), std::move(b)};
    return p;
  }
  // Lets what is in flight arrive.
  void settle(const std::vector<VoiceClient*>& clients) {
    pump(clients, [] { return false; }, 150);
  }
  std::vector<std::string> log;
  VoiceRelay relay;
};

TEST(VoiceRelay, RelaysFramesAndTalkStatesUnderTheSendersOwnId) {
  Fixture f;
  auto pair = f.accepted_pair();
  ASSERT_TRUE(pair.a && pair.b);
  VoiceClient& a = *pair.a;
  VoiceClient& b = *pair.b;
  EXPECT_EQ(get_le(a.of_type(2)[0], 21, 2), 750u) << "the keep-alive interval";

  a.send(talk(1, true), 0, true);
  a.send(frame(77, 1));  // claims another speaker
  ASSERT_TRUE(f.pump({&a, &b}, [&] { return !b.of_type(3).empty() && !b.of_type(4).empty(); }));
  const Bytes heard = b.of_type(3)[0];
  EXPECT_EQ(get_le(heard, 7, 4), 1u) << "relayed as the sender";
  EXPECT_EQ(get_le(heard, 11, 4), 1u);
  EXPECT_EQ(heard.size(), 65u);
  const Bytes state = b.of_type(4)[0];
  EXPECT_EQ(state.size(), 19u);
  EXPECT_EQ(get_le(state, 7, 4), 1u);
  EXPECT_EQ(state[15], 1);
  a.send(talk(1, false), 0, true);
  ASSERT_TRUE(f.pump({&a, &b}, [&] { return b.of_type(4).size() == 2; }));
  EXPECT_EQ(b.of_type(4)[1][15], 0);
  a.send(talk(1, true), 0, true);
  f.settle({&a, &b});
  EXPECT_TRUE(a.of_type(3).empty()) << "a speaker never hears itself";
  EXPECT_EQ(f.relay.stats().frames_in, 1u);
  EXPECT_EQ(f.relay.stats().frames_out, 1u);

  // A talker who goes is heard to stop.
  ASSERT_EQ(b.of_type(4).size(), 3u);
  a.leave();
  ASSERT_TRUE(f.pump({&a, &b}, [&] { return b.of_type(4).size() == 4; }));
  EXPECT_EQ(b.of_type(4)[3][15], 0);
}

TEST(VoiceRelay, RefusesWrongCredentialsAndASecondLinkOfOnePlayer) {
  Fixture f;
  ASSERT_TRUE(f.relay.admit(1, token_of(1)));
  VoiceClient good(f.relay.port(), 1, kSession, token_of(1));
  ASSERT_TRUE(f.pump({&good}, [&] { return good.result == 0; }));
  const struct {
    const char* what;
    std::uint32_t id;
    std::uint64_t session;
    VoiceRelay::Token token;
    int code;
  } rows[] = {
      {"wrong token", 1, kSession, token_of(9), VoiceRelay::kRefusedCredentials},
      {"wrong session", 1, kSession + 1, token_of(1), VoiceRelay::kRefusedCredentials},
      {"no ticket", 5, kSession, token_of(1), VoiceRelay::kRefusedCredentials},
      {"already speaking", 1, kSession, token_of(1), VoiceRelay::kRefusedDuplicate},
  };
  for (const auto& row : rows) {
    VoiceClient bad(f.relay.port(), row.id, row.session, row.token);
    ASSERT_TRUE(f.pump({&good, &bad}, [&] { return bad.result != -1; })) << row.what;
    EXPECT_EQ(bad.result, row.code) << row.what;
    bad.send(frame(row.id, 1));
    ASSERT_TRUE(f.pump({&good, &bad}, [&] { return bad.disconnected; })) << row.what << ": told to go";
    EXPECT_TRUE(good.of_type(3).empty()) << row.what << ": nothing it sent is relayed";
  }
  // One hello per link: a refused client's second try, even a sound one, is not heard.
  ASSERT_TRUE(f.relay.admit(3, token_of(3)));
  VoiceClient retry(f.relay.port(), 3, kSession, token_of(9));
  retry.then_send = hello(3, kSession, token_of(3));
  ASSERT_TRUE(f.pump({&good, &retry}, [&] { return retry.disconnected; }));
  EXPECT_EQ(retry.results, std::vector<int>{VoiceRelay::kRefusedCredentials});
  EXPECT_EQ(f.relay.stats().refused, 5u);
  EXPECT_EQ(f.relay.stats().accepted, 1u);
}

TEST(VoiceRelay, DropsMalformedMessagesAndEndsARevokedPlayersLink) {
  Fixture f;
  auto pair = f.accepted_pair();
  ASSERT_TRUE(pair.a && pair.b);
  VoiceClient& a = *pair.a;
  VoiceClient& b = *pair.b;

  Bytes samples = frame(1, 1);
  put_le(samples, 19, 959, 2);
  Bytes length = frame(1, 2);
  put_le(length, 21, 41, 2);
  Bytes flags = frame(1, 3);
  flags[23] = 4;
  Bytes version = frame(1, 4);
  version[4] = 3;
  Bytes hello_again = voice_message(1, 51);
  for (const Bytes& m : {samples, length, flags, version, frame(1, 5, 0), hello_again, voice_message(9, 19),
                         Bytes{'Z', 'O'}})
    a.send(m);
  a.send(voice_message(5, 23), 0);  // a keep-alive: sound, nothing to relay
  a.send(frame(1, 6));
  ASSERT_TRUE(f.pump({&a, &b}, [&] { return !b.of_type(3).empty(); }));
  f.settle({&a, &b});
  ASSERT_EQ(b.of_type(3).size(), 1u) << "only the sound frame is relayed";
  EXPECT_EQ(get_le(b.of_type(3)[0], 11, 4), 6u);
  EXPECT_EQ(f.relay.stats().dropped, 8u);

  // The player left the game: its voice link is closed and its ticket void.
  f.relay.revoke(1);
  ASSERT_TRUE(f.pump({&a, &b}, [&] { return a.disconnected; }));
  VoiceClient again(f.relay.port(), 1, kSession, token_of(1));
  ASSERT_TRUE(f.pump({&again, &b}, [&] { return again.result != -1; }));
  EXPECT_EQ(again.result, VoiceRelay::kRefusedCredentials);
}

TEST(VoiceRelay, DropsAClientThatNeverSaysHelloAndBoundsItsTickets) {
  VoiceRelayConfig config = Fixture::make_config();
  config.hello_timeout_ms = 200;
  Fixture f(config);
  VoiceClient silent(f.relay.port(), 1, kSession, token_of(1), false);
  ASSERT_TRUE(f.pump({&silent}, [&] { return silent.disconnected; }));

  for (std::uint32_t id = 1; id <= VoiceRelay::kMaxTickets; ++id) ASSERT_TRUE(f.relay.admit(id, token_of(1)));
  EXPECT_FALSE(f.relay.admit(VoiceRelay::kMaxTickets + 1, token_of(1)));
  EXPECT_TRUE(f.relay.admit(3, token_of(3))) << "a player's new ticket replaces its old one";
  EXPECT_FALSE(f.relay.admit(0, token_of(1)));
}

}  // namespace
}  // namespace Brask::Testing
