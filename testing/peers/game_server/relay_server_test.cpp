// The relay double against small ENet clients that run the real handshake
// with their own P-256 keys: ids, roster, relaying under the sender's id,
// refusals, kick and ban, and the seeded synthetic players; and the
// single-peer game server double's round of packets.
#include "testing/peers/game_server/relay_server.h"

#include <enet/enet.h>
#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/resource_event.h"
#include "testing/peers/game_server/action_packets.h"
#include "testing/peers/game_server/game_server.h"

namespace Brask::Testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::uint64_t get_le(const Bytes& p, std::size_t at, int bytes) {
  std::uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[at + std::size_t(i)];
  return v;
}
void put_le(Bytes& p, std::size_t at, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) p[at + std::size_t(i)] = std::uint8_t(v >> (8 * i));
}

struct Received {
  std::uint8_t channel;
  Bytes bytes;
  bool reliable = false;
};

// A client that signs the challenge as a device does.
class TestClient {
 public:
  TestClient(std::uint16_t port, std::string name, std::optional<std::string> password = {},
             EVP_PKEY* shared_key = nullptr)
      : name_(std::move(name)), password_(std::move(password)) {
    key_ = shared_key != nullptr ? shared_key : EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    if (shared_key != nullptr) EVP_PKEY_up_ref(shared_key);
    std::uint8_t encoded[65];
    std::size_t length = 0;
    EVP_PKEY_get_octet_string_param(key_, OSSL_PKEY_PARAM_PUB_KEY, encoded, sizeof encoded, &length);
    std::memcpy(public_key_.data(), encoded + 1, 64);
    host_ = enet_host_create(nullptr, 1, 3, 0, 0);
    ENetAddress address{};
    enet_address_set_host_ip(&address, "127.0.0.1");
    address.port = port;
    peer_ = enet_host_connect(host_, &address, 3, 0);
  }
  ~TestClient() {
    enet_host_destroy(host_);
    EVP_PKEY_free(key_);
  }
  EVP_PKEY* key() const { return key_; }

  void service() {
    ENetEvent event;
    while (enet_host_service(host_, &event, 0) > 0) {
      if (event.type == ENET_EVENT_TYPE_CONNECT) {
        connected = true;
        if (!silent) send_hello();
      } else if (event.type == ENET_EVENT_TYPE_DISCONNECT) {
        disconnected = true;
        disconnect_data = event.data;
      } else if (event.type == ENET_EVENT_TYPE_RECEIVE) {
        Bytes p(event.packet->data, event.packet->data + event.packet->dataLength);
        const bool reliable = (event.packet->flags & ENET_PACKET_FLAG_RELIABLE) != 0;
        enet_packet_destroy(event.packet);
        if (p.size() == 84 && p[6] == 58) answer(p);
        if (p.size() == 31 && p[6] == 2) id = std::uint32_t(get_le(p, 7, 4));
        received.push_back({event.channelID, p, reliable});
      }
    }
  }
  void leave() {
    enet_peer_disconnect(peer_, 0);
    enet_host_flush(host_);
  }
  void send(const Bytes& p, std::uint8_t channel = 1) {
    enet_peer_send(peer_, channel, enet_packet_create(p.data(), p.size(), ENET_PACKET_FLAG_RELIABLE));
    enet_host_flush(host_);
  }
  std::vector<Bytes> of_type(std::uint8_t type) const {
    std::vector<Bytes> out;
    for (const auto& r : received)
      if (r.bytes.size() > 6 && r.bytes[6] == type) out.push_back(r.bytes);
    return out;
  }
  bool has(std::uint8_t type, std::uint32_t id_at_7) const {
    for (const auto& p : of_type(type))
      if (p.size() >= 11 && get_le(p, 7, 4) == id_at_7) return true;
    return false;
  }

  std::uint32_t id = 0;
  bool silent = false;  // connects and never says hello
  bool connected = false;
  bool disconnected = false;
  std::uint32_t disconnect_data = 0;
  std::vector<Received> received;

 private:
  void send_hello() {
    Bytes p = relay_packet(1, 129);
    put_le(p, 7, 1, 4);
    serial_ = server_device_serial(public_key_);
    std::memcpy(p.data() + 11, serial_.data(), serial_.size());
    std::memcpy(p.data() + 44, name_.data(), name_.size());
    std::memcpy(p.data() + 61, public_key_.data(), 64);
    p[125] = 1;
    send(p);
  }
  void answer(const Bytes& challenge) {
    const std::uint64_t challenge_id = get_le(challenge, 7, 8);
    Bytes32 nonce{};
    std::memcpy(nonce.data(), challenge.data() + 48, 32);
    const std::string server_id(reinterpret_cast<const char*>(challenge.data() + 23), 24);
    const Bytes32 digest = server_proof_digest(35, challenge_id, nonce, public_key_, serial_, server_id, name_);
    Bytes p = relay_packet(59, 111);
    put_le(p, 7, challenge_id, 8);
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(key_, nullptr),
                                                                    EVP_PKEY_CTX_free);
    EVP_PKEY_sign_init(ctx.get());
    std::uint8_t der[80];
    std::size_t der_length = sizeof der;
    EVP_PKEY_sign(ctx.get(), der, &der_length, digest.data(), digest.size());
    const std::uint8_t* cursor = der;
    ECDSA_SIG* signature = d2i_ECDSA_SIG(nullptr, &cursor, long(der_length));
    BN_bn2binpad(ECDSA_SIG_get0_r(signature), p.data() + 15, 32);
    BN_bn2binpad(ECDSA_SIG_get0_s(signature), p.data() + 47, 32);
    ECDSA_SIG_free(signature);
    if (password_ && (challenge[80] & 1)) {
      const Bytes32 proof = server_join_proof(*password_, server_id, digest);
      std::memcpy(p.data() + 79, proof.data(), 32);
    }
    send(p);
  }

  std::string name_, serial_;
  std::optional<std::string> password_;
  EVP_PKEY* key_ = nullptr;
  Bytes64 public_key_{};
  ENetHost* host_ = nullptr;
  ENetPeer* peer_ = nullptr;
};

struct Fixture {
  explicit Fixture(RelayConfig config = {}) : server(config, [this](const std::string& l) { log.push_back(l); }) {}
  // Services the server and every client until `done` or a real-time deadline.
  bool pump(const std::vector<TestClient*>& clients, const std::function<bool()>& done, int timeout_ms = 3000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < deadline) {
      server.service(1);
      for (TestClient* c : clients) c->service();
      if (done()) return true;
    }
    return done();
  }
  bool logged(const std::string& text) const {
    for (const auto& l : log)
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
  std::vector<std::string> log;
  RelayServer server;
};

Bytes snapshot_from(std::uint32_t claimed_id, float x) {
  BotPose pose;
  pose.x = x;
  return bot_snapshot(claimed_id, 1, 1234, pose);
}

TEST(RelayServer, PlayersJoinWithTheirOwnIdsAndLearnEachOther) {
  Fixture f;
  TestClient a(f.server.port(), "Alpha");
  ASSERT_TRUE(f.pump({&a}, [&] { return a.id != 0; }));
  TestClient b(f.server.port(), "Bravo");
  ASSERT_TRUE(f.pump({&a, &b}, [&] { return b.id != 0 && a.has(4, b.id) && b.has(4, a.id); }));
  EXPECT_EQ(a.id, 1u);
  EXPECT_EQ(b.id, 2u);
  // Each newcomer hears world time and weather after its welcome, and the other's name.
  ASSERT_EQ(b.of_type(38).size(), 1u);
  EXPECT_EQ(b.of_type(38)[0].size(), 37u);
  EXPECT_EQ(get_le(b.of_type(38)[0], 23, 2), 600u) << "minute of the day";
  EXPECT_EQ(b.of_type(38)[0][33], 1) << "weather";
  ASSERT_TRUE(b.has(32, a.id));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.of_type(32)[0].data() + 11)), "Alpha");
  EXPECT_TRUE(f.logged("join id=2 name=Bravo"));

  // A snapshot claiming another id reaches the others under the sender's own id, unreliable on 0.
  a.send(snapshot_from(77, 42.0F), 0);
  ASSERT_TRUE(f.pump({&a, &b}, [&] { return !b.of_type(3).empty(); }));
  const Received* got = nullptr;
  for (const auto& r : b.received)
    if (r.bytes[6] == 3) got = &r;
  EXPECT_EQ(get_le(got->bytes, 7, 4), a.id);
  EXPECT_EQ(got->channel, 0);
  EXPECT_TRUE(a.of_type(3).empty()) << "the sender never hears its own snapshot";
  const auto stats = f.server.players();
  ASSERT_EQ(stats.size(), 2u);
  EXPECT_EQ(stats[0].snapshots_in, 1u);
  EXPECT_EQ(stats[0].snapshots_out, 0u) << "what a sender sent is not counted as sent to it";
  EXPECT_EQ(stats[1].snapshots_out, 1u);

  // Items, presence and actions reach the others reliably under the
  // sender's id; a packet of another length is not passed on.
  const struct {
    std::uint8_t type;
    std::size_t size;
  } relayed[] = {{8, 75}, {9, 36}, {19, 33}};
  for (const auto& row : relayed) {
    Bytes p = relay_packet(row.type, row.size);
    put_le(p, 7, 55, 4);
    a.send(relay_packet(row.type, row.size + 1));
    a.send(p);
    ASSERT_TRUE(f.pump({&a, &b}, [&] { return !b.of_type(row.type).empty(); })) << int(row.type);
    const auto got_packets = b.of_type(row.type);
    ASSERT_EQ(got_packets.size(), 1u) << int(row.type);
    EXPECT_EQ(got_packets[0].size(), row.size);
    EXPECT_EQ(get_le(got_packets[0], 7, 4), a.id) << int(row.type);
  }

  // A new name goes on under the sender's id, and the relay knows the player by it.
  const std::size_t names_before = b.of_type(32).size();
  Bytes renamed = relay_packet(32, 28);
  put_le(renamed, 7, 55, 4);
  std::memcpy(renamed.data() + 11, "Alfa", 4);
  a.send(renamed);
  ASSERT_TRUE(f.pump({&a, &b}, [&] { return b.of_type(32).size() > names_before; }));
  EXPECT_EQ(get_le(b.of_type(32).back(), 7, 4), a.id);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.of_type(32).back().data() + 11)), "Alfa");
  EXPECT_EQ(f.server.players()[0].name, "Alfa");

  // Script events go on under the sender's id too.
  Net::ResourceEventMessage chat;
  chat.player_id = 99;
  chat.resource_name = "hello";
  chat.event_name = "chat";
  // GCC 12's release build reports the variant's unused alternatives as maybe uninitialized here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
  chat.arguments.push_back(std::string("hi"));
#pragma GCC diagnostic pop
  Bytes event;
  ASSERT_TRUE(Net::encode_resource_event(chat, event));
  b.send(event);
  ASSERT_TRUE(f.pump({&a, &b}, [&] { return !a.of_type(18).empty(); }));
  Net::ResourceEventMessage heard;
  ASSERT_TRUE(Net::decode_resource_event(a.of_type(18)[0], heard));
  EXPECT_EQ(heard.player_id, b.id);
  EXPECT_EQ(heard.flags & Net::kResourceEventDeliverFlag, Net::kResourceEventDeliverFlag);
  EXPECT_EQ(heard.event_name, "chat");
  // The line goes on with its speaker's name after the text.
  ASSERT_EQ(heard.arguments.size(), 2u);
  EXPECT_EQ(std::get<std::string>(heard.arguments[0]), "hi");
  EXPECT_EQ(std::get<std::string>(heard.arguments[1]), f.server.players()[1].name);
  EXPECT_FALSE(f.server.players()[1].name.empty());

  // A sender cannot name another speaker: what it puts after the text is
  // dropped for its own name, and a chat event without a text goes nowhere.
  struct Forged {
    const char* what;
    std::vector<Net::EventArgument> arguments;
    bool relayed;
  };
  const std::string victim = f.server.players()[0].name;
  const Forged forged[] = {
      {"a second argument naming another player", {std::string("hi again"), victim}, true},
      {"three arguments", {std::string("third"), victim, std::int64_t(7)}, true},
      {"a number for the text", {std::int64_t(5), victim}, false},
      {"no argument", {}, false},
  };
  for (const Forged& c : forged) {
    SCOPED_TRACE(c.what);
    const std::size_t before = a.of_type(18).size();
    chat.arguments = c.arguments;
    ASSERT_TRUE(Net::encode_resource_event(chat, event));
    b.send(event);
    // A plain line after it on the same reliable channel: the forged one, if relayed, arrives first.
    chat.arguments = {std::string("after")};
    ASSERT_TRUE(Net::encode_resource_event(chat, event));
    b.send(event);
    ASSERT_TRUE(f.pump({&a, &b}, [&] { return a.of_type(18).size() >= before + (c.relayed ? 2 : 1); }));
    ASSERT_EQ(a.of_type(18).size(), before + (c.relayed ? 2 : 1));
    ASSERT_TRUE(Net::decode_resource_event(a.of_type(18)[before], heard));
    ASSERT_EQ(heard.arguments.size(), 2u);
    EXPECT_EQ(heard.arguments[0], c.relayed ? c.arguments[0] : Net::EventArgument(std::string("after")));
    EXPECT_EQ(std::get<std::string>(heard.arguments[1]), f.server.players()[1].name);
  }
  EXPECT_TRUE(f.logged("chat refused id=" + std::to_string(b.id) + ": no text"));

  // A leaving player is despawned for the rest.
  a.leave();
  ASSERT_TRUE(f.pump({&a, &b}, [&] { return b.has(5, a.id); }));
  EXPECT_EQ(b.of_type(5)[0].size(), 19u);
  EXPECT_TRUE(f.logged("leave id=1 name=Alfa"));
}

// The players event lists the receiver first, then the others by id; it
// follows joins, renames and leaves, and a name cannot break out of its text.
TEST(RelayServer, TellsEachPlayersScriptsWhoIsOnWithThemselvesFirst) {
  RelayConfig config;
  config.players_event_resource = "hello";
  Fixture f(config);
  const auto last_list = [](const TestClient& c) {
    Net::ResourceEventMessage m;
    const auto events = c.of_type(18);
    if (events.empty() || !Net::decode_resource_event(events.back(), m)) return std::string();
    if (m.resource_name != "hello" || m.event_name != "players" || m.arguments.size() != 1 ||
        (m.flags & Net::kResourceEventDeliverFlag) == 0)
      return std::string("<malformed>");
    const auto* text = std::get_if<std::string>(&m.arguments[0]);
    return text != nullptr ? *text : std::string("<not text>");
  };
  TestClient a(f.server.port(), "Ann");
  ASSERT_TRUE(f.pump({&a}, [&] { return last_list(a) == R"(["Ann"])"; }));
  TestClient b(f.server.port(), "Bob");
  ASSERT_TRUE(f.pump({&a, &b}, [&] { return last_list(a) == R"(["Ann","Bob"])"; }));
  ASSERT_TRUE(f.pump({&a, &b}, [&] { return last_list(b) == R"(["Bob","Ann"])"; }));

  Bytes renamed = relay_packet(32, 28);
  std::memcpy(renamed.data() + 11, "Bo\"b", 4);
  b.send(renamed);
  EXPECT_TRUE(f.pump({&a, &b}, [&] { return last_list(a) == R"(["Ann","Bo\"b"])"; })) << last_list(a);
  // A backslash is escaped; a control byte or a byte of a longer character becomes "?".
  renamed = relay_packet(32, 28);
  std::memcpy(renamed.data() + 11, "B\\\x01\xc3\xa9", 5);
  b.send(renamed);
  EXPECT_TRUE(f.pump({&a, &b}, [&] { return last_list(a) == R"(["Ann","B\\???"])"; })) << last_list(a);

  b.leave();
  EXPECT_TRUE(f.pump({&a, &b}, [&] { return last_list(a) == R"(["Ann"])"; })) << last_list(a);

  // A kicked player is off the list too, though it never leaves as a joined one.
  TestClient c(f.server.port(), "Cid");
  ASSERT_TRUE(f.pump({&a, &c}, [&] { return last_list(a) == R"(["Ann","Cid"])"; })) << last_list(a);
  ASSERT_TRUE(f.server.command("kick " + std::to_string(c.id) + " bye"));
  EXPECT_TRUE(f.pump({&a, &c}, [&] { return last_list(a) == R"(["Ann"])"; })) << last_list(a);
}

// A flood of renames costs the others one players event per pass of the
// relay, not one per rename: the list each player gets is the last one.
TEST(RelayServer, AFloodOfRenamesReachesTheOthersAsFewPlayersEvents) {
  RelayConfig config;
  config.players_event_resource = "hello";
  Fixture f(config);
  TestClient a(f.server.port(), "Ann");
  TestClient b(f.server.port(), "Bob");
  ASSERT_TRUE(f.pump({&a, &b}, [&] { return a.id != 0 && b.id != 0 && !a.of_type(18).empty(); }));
  f.pump({&a, &b}, [] { return false; }, 100);
  const std::size_t before = a.of_type(18).size();
  constexpr int kRenames = 400;
  for (int i = 0; i < kRenames; ++i) {
    Bytes renamed = relay_packet(32, 28);
    const std::string name = i + 1 == kRenames ? "Last" : (i % 2 == 0 ? "Even" : "Odd");
    std::memcpy(renamed.data() + 11, name.data(), name.size());
    b.send(renamed);
  }
  const auto last_is = [&](const std::string& want) {
    Net::ResourceEventMessage m;
    const auto events = a.of_type(18);
    if (events.empty() || !Net::decode_resource_event(events.back(), m) || m.arguments.size() != 1) return false;
    const auto* text = std::get_if<std::string>(&m.arguments[0]);
    return text != nullptr && *text == want;
  };
  ASSERT_TRUE(f.pump({&a, &b}, [&] { return last_is(R"(["Ann","Last"])"); }, 5000));
  f.pump({&a, &b}, [] { return false; }, 100);
  EXPECT_LT(a.of_type(18).size() - before, std::size_t(kRenames / 4)) << "one event per rename";
  const std::size_t settled = a.of_type(18).size();
  f.pump({&a, &b}, [] { return false; }, 200);
  EXPECT_EQ(a.of_type(18).size(), settled) << "no event while nobody joins, renames or leaves";
}

// A runtime delivers only events newer than the last it delivered, so every
// event the relay sends a player, its own players events and the script
// events it passes on, takes the next number of one sequence, whatever
// number the sender's runtime gave it.
TEST(RelayServer, NumbersEveryEventItSendsInOneRisingSequence) {
  RelayConfig config;
  config.players_event_resource = "hello";
  Fixture f(config);
  TestClient a(f.server.port(), "Ann");
  ASSERT_TRUE(f.pump({&a}, [&] { return a.id != 0 && !a.of_type(18).empty(); }));
  TestClient b(f.server.port(), "Bob");
  TestClient c(f.server.port(), "Cid");
  const auto knows_all = [](const TestClient& t) {
    Net::ResourceEventMessage m;
    const auto events = t.of_type(18);
    if (events.empty() || !Net::decode_resource_event(events.back(), m) || m.arguments.size() != 1) return false;
    const auto* text = std::get_if<std::string>(&m.arguments[0]);
    return text != nullptr && text->find("Ann") != std::string::npos && text->find("Bob") != std::string::npos &&
           text->find("Cid") != std::string::npos;
  };
  ASSERT_TRUE(f.pump({&a, &b, &c}, [&] { return knows_all(a) && knows_all(b) && knows_all(c); }));
  ASSERT_GE(a.of_type(18).size(), 2u);
  Net::ResourceEventMessage chat;
  chat.sequence = 1;
  chat.resource_name = "hello";
  chat.event_name = "chat";
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
  chat.arguments.push_back(std::string("hi"));
#pragma GCC diagnostic pop
  Bytes event;
  ASSERT_TRUE(Net::encode_resource_event(chat, event));
  c.send(event);
  const auto heard_chat = [](const TestClient& t) {
    Net::ResourceEventMessage m;
    const auto events = t.of_type(18);
    return !events.empty() && Net::decode_resource_event(events.back(), m) && m.event_name == "chat";
  };
  ASSERT_TRUE(f.pump({&a, &b, &c}, [&] { return heard_chat(a) && heard_chat(b); }));
  for (const TestClient* t : {&a, &b}) {
    SCOPED_TRACE(t->id);
    std::uint32_t last = 0;
    for (const Bytes& e : t->of_type(18)) {
      Net::ResourceEventMessage m;
      ASSERT_TRUE(Net::decode_resource_event(e, m));
      EXPECT_GT(m.sequence, last) << m.event_name;
      last = m.sequence;
    }
  }
}

TEST(RelayServer, RefusesAWrongPasswordAndAFullServerWithTheirCodes) {
  RelayConfig config;
  config.join_password = "opensesame";
  config.max_clients = 1;
  Fixture f(config);
  TestClient wrong(f.server.port(), "Wrong", std::string("guess"));
  ASSERT_TRUE(f.pump({&wrong}, [&] { return wrong.disconnected; }));
  EXPECT_EQ(wrong.disconnect_data, 6u);
  ASSERT_EQ(wrong.of_type(37).size(), 1u);
  EXPECT_EQ(wrong.of_type(37)[0][7], 6);
  EXPECT_EQ(wrong.id, 0u);

  TestClient right(f.server.port(), "Right", std::string("opensesame"));
  ASSERT_TRUE(f.pump({&right}, [&] { return right.id != 0; }));
  TestClient more(f.server.port(), "More", std::string("opensesame"));
  ASSERT_TRUE(f.pump({&right, &more}, [&] { return more.disconnected; }));
  EXPECT_EQ(more.disconnect_data, 5u);
  EXPECT_FALSE(right.disconnected);
  EXPECT_EQ(f.server.refused(), 2u);
}

TEST(RelayServer, KicksAndBansOnCommand) {
  Fixture f;
  TestClient a(f.server.port(), "Alpha");
  TestClient b(f.server.port(), "Bravo");
  ASSERT_TRUE(f.pump({&a, &b}, [&] { return a.id != 0 && b.id != 0; }));
  const std::uint32_t b_id = b.id;
  ASSERT_TRUE(f.server.command("kick " + std::to_string(b_id) + " too loud"));
  ASSERT_TRUE(f.pump({&a, &b}, [&] { return b.disconnected && a.has(5, b_id); }));
  EXPECT_EQ(b.disconnect_data, 4u);
  ASSERT_EQ(b.of_type(37).size(), 1u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.of_type(37)[0].data() + 8)), "too loud");
  ASSERT_TRUE(f.pump({&a}, [&] { return f.logged("leave id=" + std::to_string(b_id)); }));
  ASSERT_EQ(f.server.players().size(), 2u) << "a kicked player's figures stay in the statistics";
  EXPECT_EQ(f.server.players()[1].id, b_id);

  // A banned device is refused when it comes back.
  ASSERT_TRUE(f.server.command("ban " + std::to_string(a.id)));
  ASSERT_TRUE(f.pump({&a}, [&] { return a.disconnected; }));
  EXPECT_EQ(a.disconnect_data, 3u);
  TestClient back(f.server.port(), "Alpha", {}, a.key());
  ASSERT_TRUE(f.pump({&back}, [&] { return back.disconnected; }));
  EXPECT_EQ(back.disconnect_data, 3u);
  EXPECT_EQ(back.id, 0u);

  for (const char* bad : {"kick", "kick 999", "ban x", "time 1440", "weather 5", "dance", "kick 0"})
    EXPECT_FALSE(f.server.command(bad)) << bad;
  EXPECT_TRUE(f.server.command("weather 2"));
}

TEST(RelayServer, HandsEachPlayerAVoiceTicketAndTheOthersItsSpeakerProperties) {
  RelayConfig config;
  config.voice_port = 4242;
  config.voice_session_id = 0xABCDEF;
  config.voice_max_distance = 9000;
  Fixture f(config);
  std::map<std::uint32_t, Bytes32> tickets;
  std::vector<std::uint32_t> left;
  f.server.set_voice_hooks([&](std::uint32_t id, const Bytes32& token) { tickets[id] = token; },
                           [&](std::uint32_t id) { left.push_back(id); });
  TestClient a(f.server.port(), "Alpha");
  ASSERT_TRUE(f.pump({&a}, [&] { return a.has(55, a.id); }));
  TestClient b(f.server.port(), "Bravo");
  ASSERT_TRUE(f.pump({&a, &b}, [&] { return b.has(55, b.id) && a.has(56, b.id) && b.has(56, a.id); }));
  for (TestClient* c : {&a, &b}) {
    const auto ticket = c->of_type(55);
    ASSERT_EQ(ticket.size(), 1u);
    ASSERT_EQ(ticket[0].size(), 63u);
    EXPECT_EQ(get_le(ticket[0], 11, 8), 0xABCDEFu);
    EXPECT_EQ(get_le(ticket[0], 27, 2), 4242u);
    EXPECT_EQ(ticket[0][29], 1) << "voice enabled";
    ASSERT_TRUE(tickets.contains(c->id));
    EXPECT_EQ(0, std::memcmp(ticket[0].data() + 31, tickets[c->id].data(), 32)) << "the token the voice server admits";
    EXPECT_FALSE(c->has(56, c->id)) << "one's own properties would set one's own push-to-talk";
  }
  EXPECT_NE(tickets[a.id], tickets[b.id]);
  // The roster's packets come reliably on channel 1, as the welcome does.
  for (const auto& r : b.received) {
    if (r.bytes[6] != 55 && r.bytes[6] != 56) continue;
    EXPECT_EQ(r.channel, 1) << int(r.bytes[6]);
    EXPECT_TRUE(r.reliable) << int(r.bytes[6]);
  }
  const Bytes speaker = b.of_type(56)[0];
  ASSERT_EQ(speaker.size(), 39u);
  EXPECT_EQ(speaker[23], 1) << "positional";
  EXPECT_EQ(get_le(speaker, 25, 2), 1u) << "voice active";
  float distance = 0, volume = 0;
  std::memcpy(&distance, speaker.data() + 31, 4);
  std::memcpy(&volume, speaker.data() + 35, 4);
  EXPECT_EQ(distance, 9000.0F);
  EXPECT_EQ(volume, 1.0F);

  // A kicked player's voice goes with it, once; so does one who leaves.
  const std::uint32_t b_id = b.id;
  ASSERT_TRUE(f.server.command("kick " + std::to_string(b_id)));
  ASSERT_TRUE(f.pump({&a, &b}, [&] { return f.logged("leave id=" + std::to_string(b_id)); }));
  a.leave();
  ASSERT_TRUE(f.pump({&a}, [&] { return left.size() == 2; }));
  EXPECT_EQ(left, (std::vector<std::uint32_t>{b_id, a.id}));
}

Bytes armor_intent(std::uint32_t sequence, std::uint8_t index, std::uint32_t based_on) {
  Bytes p = relay_packet(33, 35);
  put_le(p, 7, 77, 4);
  put_le(p, 11, sequence, 4);
  p[23] = index;
  p[24] = index != 0 ? 1 : 0;
  put_le(p, 25, 1, 2);
  put_le(p, 27, based_on, 4);
  return p;
}

TEST(RelayServer, HoldsEachPlayersArmorAnswersItsIntentsAndShowsTheOthers) {
  Fixture f;
  TestClient a(f.server.port(), "Alpha");
  TestClient b(f.server.port(), "Bravo");
  ASSERT_TRUE(f.pump({&a, &b}, [&] { return a.has(33, b.id) && b.has(33, a.id) && a.has(33, a.id); }));
  // Each learns its own armor first (none, revision 1), which turns its armor authority on.
  const Bytes own = a.of_type(33)[0];
  EXPECT_EQ(get_le(own, 7, 4), a.id);
  EXPECT_EQ(own[23], 0);
  EXPECT_EQ(get_le(own, 25, 2), 1u) << "catalog version";
  EXPECT_EQ(get_le(own, 27, 4), 1u) << "revision";
  EXPECT_EQ(get_le(own, 31, 4), 0u) << "nothing acknowledged";
  EXPECT_GT(get_le(own, 11, 4), 0u) << "an appearance sequence the others take";

  // A sound intent on the revision held: a new revision, acknowledged to its
  // owner with the intent's sequence, shown to the other under the owner's id.
  const auto count_of = [](const TestClient& c, std::uint32_t id) {
    std::size_t n = 0;
    for (const auto& p : c.of_type(33)) n += get_le(p, 7, 4) == id;
    return n;
  };
  const std::size_t a_before = count_of(a, a.id), b_before = count_of(b, a.id);
  a.send(armor_intent(5, 7, 1));
  ASSERT_TRUE(f.pump({&a, &b}, [&] { return count_of(a, a.id) > a_before && count_of(b, a.id) > b_before; }));
  const Bytes ack = a.of_type(33).back();
  EXPECT_EQ(ack[23], 7);
  EXPECT_EQ(ack[24], 1);
  EXPECT_EQ(get_le(ack, 27, 4), 2u);
  EXPECT_EQ(get_le(ack, 31, 4), 5u);
  const Bytes shown = b.of_type(33).back();
  EXPECT_EQ(get_le(shown, 7, 4), a.id);
  EXPECT_EQ(shown[23], 7);
  EXPECT_EQ(get_le(shown, 31, 4), 0u);
  EXPECT_GT(get_le(shown, 11, 4), get_le(b.of_type(33)[0], 11, 4)) << "a newer appearance sequence";

  // Intents the server does not take are answered with the armor it holds,
  // nothing acknowledged, and the other hears nothing.
  const struct {
    const char* what;
    Bytes intent;
  } refused[] = {
      {"stale revision", armor_intent(6, 3, 1)},
      {"index out of range", armor_intent(7, 25, 2)},
      {"flag not matching", [] { Bytes p = armor_intent(8, 3, 2); p[24] = 0; return p; }()},
      {"catalog version", [] { Bytes p = armor_intent(9, 3, 2); put_le(p, 25, 2, 2); return p; }()},
      {"sequence 0", armor_intent(0, 3, 2)},
  };
  for (const auto& row : refused) {
    const std::size_t before = count_of(a, a.id), shown_before = count_of(b, a.id);
    a.send(row.intent);
    ASSERT_TRUE(f.pump({&a, &b}, [&] { return count_of(a, a.id) > before; })) << row.what;
    const Bytes answer = a.of_type(33).back();
    EXPECT_EQ(answer[23], 7) << row.what;
    EXPECT_EQ(get_le(answer, 27, 4), 2u) << row.what;
    EXPECT_EQ(get_le(answer, 31, 4), 0u) << row.what;
    EXPECT_EQ(count_of(b, a.id), shown_before) << row.what;
  }

  // A newcomer learns the armor each one wears.
  TestClient c(f.server.port(), "Charlie");
  ASSERT_TRUE(f.pump({&a, &b, &c}, [&] { return c.has(33, a.id); }));
  for (const auto& p : c.of_type(33)) {
    if (get_le(p, 7, 4) == a.id) {
      EXPECT_EQ(p[23], 7);
    }
  }
}

TEST(RelayServer, NeverGivesAPlayerABotsIdWhenIdsRunPastTheFirstBot) {
  RelayConfig config;
  config.bots = 2;  // ids 101 and 102
  config.bot_rate_hz = 0;
  Fixture f(config);
  std::uint32_t last = 0;
  for (int i = 0; i < 102; ++i) {
    TestClient c(f.server.port(), "Cycler");
    ASSERT_TRUE(f.pump({&c}, [&] { return c.id != 0; })) << i;
    ASSERT_NE(c.id, 101u) << "a player given a synthetic player's id";
    ASSERT_NE(c.id, 102u) << "a player given a synthetic player's id";
    last = c.id;
    c.leave();
    ASSERT_TRUE(f.pump({&c}, [&] { return f.server.players().size() == std::size_t(i + 1) &&
                                          f.logged("leave id=" + std::to_string(c.id) + " "); }));
  }
  EXPECT_GT(last, 102u);
}

TEST(RelayServer, DropsAClientThatNeverFinishesTheHandshakeAndShrugsOffJunk) {
  RelayConfig config;
  config.handshake_timeout_ms = 150;
  Fixture f(config);
  TestClient silent(f.server.port(), "Silent");
  silent.silent = true;
  TestClient junk(f.server.port(), "Junker");
  junk.silent = true;
  ASSERT_TRUE(f.pump({&silent, &junk}, [&] { return silent.connected && junk.connected; }));
  // Truncated, oversized, unknown, foreign and out-of-order packets before a hello.
  Bytes hello_short = relay_packet(1, 128), hello_long = relay_packet(1, 130), unknown = relay_packet(250, 4000);
  Bytes foreign = relay_packet(1, 129);
  foreign[0] ^= 0xFF;
  Bytes early_snapshot = snapshot_from(1, 5), early_proof = relay_packet(59, 111), stub = {'K', 'V'};
  for (const Bytes* p : {&hello_short, &hello_long, &unknown, &foreign, &early_snapshot, &early_proof, &stub})
    junk.send(*p);
  for (int i = 0; i < 2000; ++i) junk.send(relay_packet(std::uint8_t(i % 256), std::size_t(7 + i % 200)), 0);
  // A hello whose key is no curve point but whose serial matches it reaches the
  // proof stage; its proof is then refused.
  Bytes hello = relay_packet(1, 129);
  put_le(hello, 7, 1, 4);
  Bytes64 bogus{};
  bogus.fill(0xAB);
  const std::string serial = server_device_serial(bogus);
  std::memcpy(hello.data() + 11, serial.data(), serial.size());
  std::memcpy(hello.data() + 44, "Bogus", 5);
  std::memcpy(hello.data() + 61, bogus.data(), 64);
  TestClient forger(f.server.port(), "Forger");
  forger.silent = true;
  ASSERT_TRUE(f.pump({&forger}, [&] { return forger.connected; }));
  forger.send(hello);
  ASSERT_TRUE(f.pump({&forger}, [&] { return !forger.of_type(58).empty(); }));
  Bytes proof = relay_packet(59, 111);
  std::memcpy(proof.data() + 7, forger.of_type(58)[0].data() + 7, 8);
  forger.send(proof);

  ASSERT_TRUE(f.pump({&silent, &junk, &forger},
                     [&] { return silent.disconnected && junk.disconnected && forger.disconnected; }));
  EXPECT_TRUE(f.logged("handshake timed out"));
  EXPECT_TRUE(f.logged("bad device proof name=Bogus"));
  EXPECT_EQ(silent.id + junk.id + forger.id, 0u);
  EXPECT_TRUE(junk.of_type(2).empty() && junk.of_type(3).empty());
  // The relay still serves an honest client, who is the first player.
  TestClient honest(f.server.port(), "Honest");
  ASSERT_TRUE(f.pump({&honest}, [&] { return honest.id != 0; }));
  EXPECT_EQ(honest.id, 1u);
}

TEST(RelayServer, TakesSixtyFourPlayersAndTellsTheNextTheServerIsFull) {
  Fixture f;
  std::vector<std::unique_ptr<TestClient>> owned;
  std::vector<TestClient*> clients;
  for (int i = 0; i < 65; ++i) {
    owned.push_back(std::make_unique<TestClient>(f.server.port(), "Player" + std::to_string(i)));
    clients.push_back(owned.back().get());
  }
  int last_in = 0, last_full = 0;
  const auto settled = [&] {
    int in = 0, full = 0;
    for (const TestClient* c : clients) {
      in += c->id != 0;
      full += c->disconnected && c->disconnect_data == 5;
    }
    last_in = in, last_full = full;
    return in == 64 && full == 1;
  };
  ASSERT_TRUE(f.pump(clients, settled, 10000)) << last_in << " in, " << last_full << " told full";
  EXPECT_EQ(f.server.players().size(), 64u);
}

// The notice holds 160 bytes of reason: a longer one is cut between characters, never inside one.
TEST(RelayServer, CutsALongKickReasonBetweenCharacters) {
  Fixture f;
  TestClient a(f.server.port(), "Alpha");
  ASSERT_TRUE(f.pump({&a}, [&] { return a.id != 0; }));
  const std::string reason = std::string(159, 'a') + "\xc3\xbc" + "tail";
  ASSERT_TRUE(f.server.command("kick " + std::to_string(a.id) + " " + reason));
  ASSERT_TRUE(f.pump({&a}, [&] { return !a.of_type(37).empty(); }));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(a.of_type(37)[0].data() + 8)), std::string(159, 'a'));
}

float f32_at(const Bytes& p, std::size_t at) {
  const auto bits = std::uint32_t(get_le(p, at, 4));
  float v = 0;
  std::memcpy(&v, &bits, 4);
  return v;
}
int first_channel(const TestClient& c, std::uint8_t type) {
  for (const auto& r : c.received)
    if (r.bytes.size() > 6 && r.bytes[6] == type) return r.channel;
  return -1;
}
// A client request about an entity: its u64 id at 23 and a u32 at 31 (an action, a revision).
Bytes entity_request(std::uint8_t type, std::size_t size, std::uint64_t entity, std::uint32_t value) {
  Bytes p = relay_packet(type, size);
  put_le(p, 23, entity, 8);
  put_le(p, 31, value, 4);
  return p;
}
Bytes monster_hit(std::uint64_t monster, std::uint32_t action) { return entity_request(52, 51, monster, action); }

TEST(RelayServer, KeepsItsMonsterInFrontOfThePlayerItFollowsAndTakesItsHits) {
  RelayConfig config;
  config.monster_near = "Alpha";
  Fixture f(config);
  TestClient a(f.server.port(), "Alpha");
  TestClient b(f.server.port(), "Bravo");
  ASSERT_TRUE(f.pump({&a, &b}, [&] { return a.id != 0 && b.id != 0; }));
  // No monster before its player's place is known; a hit then is refused.
  a.send(monster_hit(kRelayMonsterId, 1));
  ASSERT_TRUE(f.pump({&a, &b}, [&] { return f.logged("monster hit refused id=" + std::to_string(a.id)); }));
  EXPECT_TRUE(b.of_type(51).empty());

  BotPose pose;
  pose.x = 1000;
  pose.y = -200;
  pose.yaw = 90;
  a.send(bot_snapshot(a.id, 1, 10, pose), 0);
  ASSERT_TRUE(f.pump({&a, &b}, [&] { return !b.of_type(51).empty() && !b.of_type(60).empty(); }));
  const Bytes first = b.of_type(51)[0];
  ASSERT_EQ(first.size(), 81u);
  EXPECT_EQ(get_le(first, 7, 8), kRelayMonsterId);
  EXPECT_EQ(get_le(first, 27, 2), kRelayMonsterKind);
  EXPECT_NEAR(f32_at(first, 45), 1000, 0.01);
  EXPECT_NEAR(f32_at(first, 49), -100, 0.01) << "100 units ahead along the player's yaw";
  EXPECT_NEAR(f32_at(first, 73), 100, 0.01);
  EXPECT_EQ(first_channel(b, 51), 1) << "a client takes a new monster only reliably";

  // A hit on another entity is refused; one on the monster lands: health
  // down, the hit shown under a higher revision, the hitter's count up.
  a.send(monster_hit(77, 2));
  a.send(monster_hit(kRelayMonsterId, 3));
  ASSERT_TRUE(f.pump({&a, &b}, [&] {
    for (const auto& p : b.of_type(51))
      if (p[29] == 3) return true;
    return false;
  }));
  EXPECT_TRUE(f.logged("monster hit refused id=" + std::to_string(a.id) + " monster=77"));
  EXPECT_TRUE(f.logged("monster hit id=" + std::to_string(a.id) + " monster=9001 action=3 health=90"));
  Bytes hurt;
  for (const auto& p : b.of_type(51))
    if (p[29] == 3) hurt = p;
  EXPECT_GT(get_le(hurt, 15, 4), get_le(first, 15, 4));
  EXPECT_NEAR(f32_at(hurt, 73), 90, 0.01);
  EXPECT_EQ(get_le(hurt, 37, 4), 1u) << "each landed hit is a new action";
  const auto stats = f.server.players();
  EXPECT_EQ(stats[std::size_t(a.id - 1)].monster_hits, 1u);
  EXPECT_EQ(stats[std::size_t(b.id - 1)].monster_hits, 0u);

  // A place that is not finite does not move the monster; a newcomer gets it reliably with its nameplate.
  pose.x = std::nanf("");
  a.send(bot_snapshot(a.id, 2, 20, pose), 0);
  TestClient c(f.server.port(), "Charlie");
  ASSERT_TRUE(f.pump({&a, &b, &c}, [&] { return !c.of_type(51).empty() && !c.of_type(60).empty(); }));
  EXPECT_NEAR(f32_at(c.of_type(51)[0], 45), 1000, 0.01);
  EXPECT_EQ(first_channel(c, 51), 1);
  EXPECT_EQ(first_channel(c, 60), 1);

  // Ten landed hits leave it dead; the next is refused.
  for (std::uint32_t action = 4; action < 14; ++action) a.send(monster_hit(kRelayMonsterId, action));
  ASSERT_TRUE(f.pump({&a, &b, &c}, [&] { return f.logged("health=0"); }));
  ASSERT_TRUE(f.pump({&a, &b, &c}, [&] { return f.logged("monster hit refused id=" + std::to_string(a.id) + " monster=9001"); }));
  ASSERT_TRUE(f.pump({&a, &b, &c}, [&] { return !b.of_type(51).empty() && b.of_type(51).back()[29] == 4; }));
}

// The single-peer double's round keeps each packet's channel and reliability
// and their order, as a server's pass sends them.
TEST(GameServerDouble, SendsARoundOnEachPacketsOwnChannelAndReliabilityInOrder) {
  GameServerConfig config;
  config.auto_handshake = false;
  GameServerDouble server(config);
  TestClient client(server.port(), "Alpha");
  client.silent = true;
  const auto pump = [&](const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (std::chrono::steady_clock::now() < deadline && !done()) client.service();
    return done();
  };
  ASSERT_TRUE(pump([&] { return client.connected && server.connected(); }));
  std::vector<ServerPacket> round;
  for (std::uint8_t i = 0; i < 6; ++i) {
    Bytes p = relay_packet(i % 2 == 0 ? 3 : 9, 20);
    p[10] = i;
    round.push_back({p, std::uint8_t(i % 2 == 0 ? 0 : 1), i % 2 != 0});
  }
  server.send_round(round);
  ASSERT_TRUE(pump([&] { return client.received.size() == round.size(); }));
  std::vector<std::uint8_t> unreliable, reliable;
  for (const Received& r : client.received) {
    const auto& sent = round[r.bytes[10]];
    EXPECT_EQ(r.bytes, sent.bytes);
    EXPECT_EQ(r.channel, sent.channel) << "packet " << int(r.bytes[10]);
    EXPECT_EQ(r.reliable, sent.reliable) << "packet " << int(r.bytes[10]);
    (r.reliable ? reliable : unreliable).push_back(r.bytes[10]);
  }
  EXPECT_EQ(unreliable, (std::vector<std::uint8_t>{0, 2, 4}));
  EXPECT_EQ(reliable, (std::vector<std::uint8_t>{1, 3, 5}));
}

TEST(RelayServer, StreamsSeededSyntheticPlayers) {
  RelayConfig config;
  config.bots = 3;
  config.bot_rate_hz = 100;
  Fixture f(config);
  TestClient a(f.server.port(), "Alpha");
  ASSERT_TRUE(f.pump({&a}, [&] { return a.has(4, 101) && a.has(4, 103) && a.of_type(3).size() >= 9; }));
  EXPECT_TRUE(a.has(32, 102));
  EXPECT_GE(f.server.players()[0].snapshots_out, a.of_type(3).size()) << "every bot snapshot sent is counted";
}

// The sequences of one bot's snapshots a client got, up to `last`.
std::set<std::uint64_t> bot_sequences(const TestClient& c, std::uint64_t last) {
  std::set<std::uint64_t> out;
  for (const auto& p : c.of_type(3))
    if (get_le(p, 11, 4) <= last) out.insert(get_le(p, 11, 4));
  return out;
}

// A synthetic player walks its seeded path, moved north by the configured
// units, at the time its snapshot is stamped with.
TEST(RelayServer, SyntheticPlayersWalkTheirPathsMovedNorth) {
  for (const float north : {0.0F, 40000.0F}) {
    SCOPED_TRACE(north);
    RelayConfig config;
    config.bots = 1;
    config.bots_north = north;
    Fixture f(config);
    TestClient a(f.server.port(), "Alpha");
    ASSERT_TRUE(f.pump({&a}, [&] { return a.of_type(3).size() >= 3; }, 5000));
    const Bytes p = a.of_type(3).back();
    const BotPose truth = BotPath(config.seed, 0).at(double(get_le(p, 15, 8)) / 1000.0);
    EXPECT_NEAR(f32_at(p, 23), truth.x, 0.01);
    EXPECT_NEAR(f32_at(p, 27), truth.y + north, 0.01);
  }
}

TEST(RelayServer, LosesTheSameSyntheticSnapshotsForTheSameSeedAndHoldsOthersBack) {
  RelayConfig config;
  config.bots = 1;
  config.bot_rate_hz = 200;
  config.bot_loss = 0.3;
  config.bot_jitter = 2.0;  // up to two periods late: order changes on the way
  std::vector<std::set<std::uint64_t>> runs;
  bool reordered = false;
  std::size_t last_run_snapshots = 0, last_run_unreliable = 0;
  for (int run = 0; run < 2; ++run) {
    Fixture f(config);
    TestClient a(f.server.port(), "Alpha");
    ASSERT_TRUE(f.pump({&a}, [&] {
      for (const auto& p : a.of_type(3))
        if (get_le(p, 11, 4) > 130) return true;
      return false;
    }, 5000));
    runs.push_back(bot_sequences(a, 120));
    last_run_snapshots = last_run_unreliable = 0;
    for (const auto& r : a.received) {
      if (r.bytes[6] != 3) continue;
      ++last_run_snapshots;
      last_run_unreliable += r.channel == 0 && !r.reliable;
    }
    // The paths' clock is the one the snapshots are stamped with (ms since the start).
    const double stamped = double(get_le(a.of_type(3).back(), 15, 8)) / 1000.0;
    EXPECT_LE(stamped, f.server.seconds_since_start());
    EXPECT_GT(stamped, f.server.seconds_since_start() - 1.0);
    std::uint64_t previous = 0;
    for (const auto& p : a.of_type(3)) {
      reordered = reordered || get_le(p, 11, 4) < previous;
      previous = get_le(p, 11, 4);
    }
  }
  // From when both clients had joined (and anything held back before had landed).
  const std::uint64_t from = std::max(*runs[0].begin(), *runs[1].begin()) + 3;
  ASSERT_LT(from, 60u);
  for (auto& run : runs) run.erase(run.begin(), run.lower_bound(from));
  EXPECT_EQ(runs[0], runs[1]) << "the link is seeded";
  const auto sent = double(121 - from);
  EXPECT_GT(double(runs[0].size()), sent * 0.5);
  EXPECT_LT(double(runs[0].size()), sent * 0.9) << "about 30 % lost";
  EXPECT_TRUE(reordered) << "held-back snapshots arrive after later ones";
  EXPECT_EQ(last_run_unreliable, last_run_snapshots) << "held back or not, a snapshot goes unreliably on channel 0";

  config.bot_loss = 1.0;
  Fixture silent(config);
  TestClient b(silent.server.port(), "Bravo");
  ASSERT_TRUE(silent.pump({&b}, [&] { return b.has(4, 101); }));
  silent.pump({&b}, [] { return false; }, 200);
  EXPECT_TRUE(b.of_type(3).empty()) << "a link that loses everything";
}

TEST(RelayServer, FloodsOthersWithAPlayersLastSnapshotOnCommandOnly) {
  Fixture f;
  TestClient a(f.server.port(), "Alpha");
  TestClient b(f.server.port(), "Bravo");
  ASSERT_TRUE(f.pump({&a, &b}, [&] { return a.id != 0 && b.id != 0; }));
  const std::string id = std::to_string(a.id);
  // Nothing to flood with before a snapshot; no such player; counts out of range.
  for (const std::string& line : {"flood " + id + " 10", std::string("flood 99 10"), "flood " + id + " 0",
                                  "flood " + id + " 100001", "flood " + id})
    EXPECT_FALSE(f.server.command(line)) << line;
  a.send(snapshot_from(a.id, 5.0F), 0);
  ASSERT_TRUE(f.pump({&a, &b}, [&] { return b.of_type(3).size() == 1; }));
  ASSERT_TRUE(f.server.command("flood " + id + " 300"));
  EXPECT_FALSE(f.server.command("flood " + id + " 300")) << "one flood at a time";
  ASSERT_TRUE(f.pump({&a, &b}, [&] { return f.logged("flood done id=" + id + " sent=300"); }));
  f.pump({&a, &b}, [] { return false; }, 100);
  EXPECT_GT(b.of_type(3).size(), 200u) << "unreliable, so loopback may drop a few";
  for (const auto& p : b.of_type(3)) EXPECT_EQ(get_le(p, 7, 4), a.id);
  EXPECT_TRUE(a.of_type(3).empty()) << "the flooder hears none of it";
}

TEST(BotPath, IsDeterministicFromItsSeedAndMovesWithoutJumps) {
  const BotPath one(7, 0), same(7, 0), other(8, 0), next(7, 1);
  bool moved = false, ran = false, jumped = false;
  BotPose last = one.at(0);
  for (double t = 0; t < 120; t += 1.0 / 30) {
    const BotPose p = one.at(t), q = same.at(t);
    ASSERT_EQ(p.x, q.x);
    ASSERT_EQ(p.yaw, q.yaw);
    // No leg moves faster than a run: a proxy that follows never sees a teleport.
    ASSERT_LE(std::hypot(p.x - last.x, p.y - last.y), 600.0 / 30 + 0.5) << t;
    ASSERT_GE(p.z, 0.0F);
    moved |= p.speed > 0;
    ran |= p.gait == 2;
    jumped |= p.z > 0;
    last = p;
  }
  EXPECT_TRUE(moved && ran && jumped);
  EXPECT_NE(one.at(30).x, other.at(30).x);
  EXPECT_NE(one.at(30).x, next.at(30).x);
}

// World items the relay's scripts place and the pickups it grants, as an
// authoritative server: everyone sees the item at the player's place, a
// newcomer learns it, only the revision it holds from a player in reach
// takes it, and then it is gone for everyone.
Bytes pickup(std::uint64_t key, std::uint32_t revision) { return entity_request(50, 35, key, revision); }

TEST(RelayServer, PlacesWorldItemsAndGrantsOnlyASoundPickupInReach) {
  Fixture f;
  TestClient a(f.server.port(), "Alpha");
  TestClient b(f.server.port(), "Bravo");
  ASSERT_TRUE(f.pump({&a, &b}, [&] { return a.id != 0 && b.id != 0; }));
  // No item before the player's place is known, nor of a name that is no item text id.
  EXPECT_FALSE(f.server.command("item Alpha itfo_apple"));
  a.send(snapshot_from(a.id, 1000), 0);
  b.send(snapshot_from(b.id, 5000), 0);
  ASSERT_TRUE(f.pump({&a, &b}, [&] { return a.has(3, b.id) && b.has(3, a.id); }));
  const std::pair<const char*, const char*> refused_commands[] = {
      {"item Nobody itfo_apple", "(no placed player of that name)"},
      {"item Alpha ItFo_Apple", "(not an item text id)"},
      {"item Alpha", "(not an item text id)"},
      {"item Alpha a\x01" "b", "(not an item text id)"},
  };
  for (const auto& [command, why] : refused_commands) {
    f.log.clear();
    EXPECT_FALSE(f.server.command(command)) << command;
    EXPECT_TRUE(f.logged(std::string("command refused: item ") + why)) << command;
  }
  ASSERT_TRUE(f.server.command("item Alpha itfo_apple"));
  ASSERT_TRUE(f.pump({&a, &b}, [&] { return !a.of_type(49).empty() && !b.of_type(49).empty(); }));
  const Bytes placed = b.of_type(49)[0];
  ASSERT_EQ(placed.size(), 63u);
  const std::uint64_t key = get_le(placed, 7, 8);
  EXPECT_EQ(get_le(placed, 15, 4), 1u);
  EXPECT_EQ(get_le(placed, 27, 4), 0x55934D78u) << "the catalog id of itfo_apple";
  EXPECT_NEAR(f32_at(placed, 43), 1000, 0.01);
  EXPECT_EQ(f32_at(placed, 55), 0.0F) << "no yaw of its own";
  EXPECT_EQ(get_le(placed, 59, 2), 5u) << "well-formed and present";
  EXPECT_EQ(first_channel(b, 49), 1);

  // Pickups the server does not grant are answered to the asker alone with the state it holds.
  struct Case {
    const char* what;
    TestClient* asker;
    Bytes request;
  };
  const std::vector<Case> refused = {
      {"an older revision", &a, pickup(key, 0)},
      {"a newer revision", &a, pickup(key, 2)},
      {"a player out of reach", &b, pickup(key, 1)},
  };
  for (const Case& c : refused) {
    const std::size_t before_a = a.of_type(49).size(), before_b = b.of_type(49).size();
    c.asker->send(c.request);
    TestClient* other = c.asker == &a ? &b : &a;
    ASSERT_TRUE(f.pump({&a, &b}, [&] { return c.asker->of_type(49).size() > (c.asker == &a ? before_a : before_b); }))
        << c.what;
    EXPECT_EQ(get_le(c.asker->of_type(49).back(), 59, 2), 5u) << c.what;
    EXPECT_EQ(other->of_type(49).size(), c.asker == &a ? before_b : before_a) << c.what;
  }
  a.send(pickup(key + 100, 1));
  ASSERT_TRUE(f.pump({&a, &b}, [&] { return f.logged("key=" + std::to_string(key + 100) + " accepted=0 unknown"); }));

  // A newcomer learns the item lying there.
  TestClient c(f.server.port(), "Charlie");
  ASSERT_TRUE(f.pump({&a, &b, &c}, [&] { return !c.of_type(49).empty(); }));
  EXPECT_EQ(get_le(c.of_type(49)[0], 7, 8), key);

  // The sound pickup: removed for everyone under the next revision; asking again is refused.
  a.send(pickup(key, 1));
  const auto removed = [&](const TestClient& t) {
    return !t.of_type(49).empty() && get_le(t.of_type(49).back(), 59, 2) == 4 &&
           get_le(t.of_type(49).back(), 15, 4) == 2;
  };
  ASSERT_TRUE(f.pump({&a, &b, &c}, [&] { return removed(a) && removed(b) && removed(c); }));
  EXPECT_TRUE(f.logged("world item pickup id=" + std::to_string(a.id) + " key=" + std::to_string(key) +
                       " revision=1 accepted=1"));
  a.send(pickup(key, 2));
  ASSERT_TRUE(f.pump({&a, &b, &c}, [&] {
    return f.logged("world item pickup id=" + std::to_string(a.id) + " key=" + std::to_string(key) +
                    " revision=2 accepted=0");
  }));
  TestClient d(f.server.port(), "Delta");
  ASSERT_TRUE(f.pump({&a, &b, &c, &d}, [&] { return d.id != 0 && d.has(4, a.id); }));
  f.pump({&a, &b, &c, &d}, [] { return false; }, 100);
  EXPECT_TRUE(d.of_type(49).empty()) << "a picked-up item is not announced to a newcomer";
  // Every world item state goes reliably on channel 1, as a client takes them.
  for (const TestClient* t : {&a, &b, &c})
    for (const Received& r : t->received)
      if (r.bytes.size() > 6 && r.bytes[6] == 49) {
        EXPECT_EQ(r.channel, 1);
        EXPECT_TRUE(r.reliable);
      }
}

// The identity the server gives a player goes to everyone, that player
// included, and to every later newcomer; a player without one sends none.
TEST(RelayServer, SendsAPlayersIdentityToEveryoneAndToNewcomers) {
  RelayConfig config;
  config.identities["Alpha"] = {74, 76, 32};
  Fixture f(config);
  TestClient a(f.server.port(), "Alpha");
  ASSERT_TRUE(f.pump({&a}, [&] { return a.id != 0 && !a.of_type(53).empty() && !a.of_type(54).empty(); }));
  TestClient b(f.server.port(), "Bravo");
  ASSERT_TRUE(f.pump({&a, &b}, [&] { return b.id != 0 && !b.of_type(53).empty() && !b.of_type(54).empty(); }));
  f.pump({&a, &b}, [] { return false; }, 100);
  for (const TestClient* t : {&a, &b}) {
    ASSERT_EQ(t->of_type(53).size(), 1u);
    ASSERT_EQ(t->of_type(54).size(), 1u);
    const Bytes skin = t->of_type(53)[0], body = t->of_type(54)[0];
    ASSERT_EQ(skin.size(), 27u);
    ASSERT_EQ(body.size(), 28u);
    EXPECT_EQ(get_le(skin, 7, 4), a.id);
    EXPECT_EQ(get_le(skin, 11, 4), 1u);
    EXPECT_EQ(skin[23], 32);
    EXPECT_EQ(get_le(body, 7, 4), a.id);
    EXPECT_EQ(body[23], 74);
    EXPECT_EQ(body[24], 76);
  }
  EXPECT_TRUE(f.logged("identity id=" + std::to_string(a.id) + " body=74 head=76 skin=32"));
  for (const TestClient* t : {&a, &b})
    for (const Received& r : t->received)
      if (r.bytes.size() > 6 && (r.bytes[6] == 53 || r.bytes[6] == 54)) {
        EXPECT_EQ(r.channel, 1);
        EXPECT_TRUE(r.reliable);
      }
}

}  // namespace
}  // namespace Brask::Testing

namespace Brask::Testing {
namespace {

// The fight verbs: the server's packets of one player's cast or shot, in the
// order it plays them out, to the others only, about that player and from its place.
TEST(RelayServer, PlaysOutAPlayersCastAndShotForTheOthersOnCommand) {
  Fixture f;
  TestClient a(f.server.port(), "Alpha");
  TestClient b(f.server.port(), "Bravo");
  ASSERT_TRUE(f.pump({&a, &b}, [&] { return a.id != 0 && b.id != 0; }));
  const std::string id = std::to_string(a.id);
  // No place yet, no such player, no player at all, a delay out of range or words after it.
  for (const std::string& line : {"cast " + id, std::string("shoot 99"), std::string("cast"), "cast " + id + " -1",
                                  "shoot " + id + " 60001", "cast " + id + " 10 more"})
    EXPECT_FALSE(f.server.command(line)) << line;
  a.send(snapshot_from(a.id, 250.0F), 0);
  ASSERT_TRUE(f.pump({&a, &b}, [&] { return b.of_type(3).size() == 1; }));
  const std::size_t before = a.received.size();
  ASSERT_TRUE(f.server.command("cast " + id));
  ASSERT_TRUE(f.server.command("shoot " + id));
  ASSERT_TRUE(f.pump({&a, &b}, [&] { return b.of_type(48).size() == 2 && b.of_type(21).size() == 3; }, 5000));
  std::vector<std::uint8_t> order;
  for (const Received& r : b.received)
    if (r.reliable && (r.bytes[6] == 21 || (r.bytes[6] >= 23 && r.bytes[6] <= 26) || (r.bytes[6] >= 41 && r.bytes[6] <= 48)))
      order.push_back(r.bytes[6]);
  // Cast start, the bow in hand, its draw; the cast's release and spawn; the bow's release
  // and arrow; the spell's impact and end; the arrow's impact and end; the cast's completion; the clear.
  EXPECT_EQ(order, (std::vector<std::uint8_t>{21, 48, 41, 21, 23, 41, 43, 26, 25, 46, 45, 21, 48}));
  const auto spawn = b.of_type(23).at(0);
  EXPECT_EQ(get_le(spawn, 11, 4), a.id);
  float x = 0;
  std::memcpy(&x, spawn.data() + 33, 4);
  EXPECT_GT(x, 250.0F) << "ahead of the caster";
  for (std::uint8_t type : {21, 41, 48}) EXPECT_EQ(get_le(b.of_type(type).at(0), 7, 4), a.id);
  EXPECT_EQ(a.received.size(), before) << "the player hears none of its own";
  EXPECT_TRUE(f.logged("cast id=" + id + " cast=1 projectile=50001"));
  // The release names the shot its arrow carries.
  const auto releases = b.of_type(41);
  ASSERT_EQ(releases.size(), 2U);
  EXPECT_EQ(get_le(releases[1], 15, 4), get_le(b.of_type(43).at(0), 19, 4));
  EXPECT_NE(get_le(releases[1], 15, 4), 0U);
  // Later, from where the player is then and the way it faces.
  ASSERT_TRUE(f.server.command("cast " + id + " 200"));
  BotPose turned;
  turned.x = 900.0F;
  turned.yaw = 90.0F;
  a.send(bot_snapshot(a.id, 2, 1300, turned), 0);
  ASSERT_TRUE(f.pump({&a, &b}, [&] { return b.of_type(23).size() == 2; }, 5000));
  float origin[2] = {};
  std::memcpy(origin, b.of_type(23).at(1).data() + 33, 8);
  EXPECT_NEAR(origin[0], 900.0F, 1.0F);
  EXPECT_GT(origin[1], 50.0F) << "ahead along its facing";
  // A player who leaves takes what is still due with it.
  ASSERT_TRUE(f.server.command("shoot " + id));
  ASSERT_TRUE(f.pump({&a, &b}, [&] { return b.of_type(48).size() == 3; }));
  a.leave();
  f.pump({&a, &b}, [] { return false; }, 1600);
  EXPECT_EQ(b.of_type(43).size(), 1U) << "no arrow of a player who left";
}

// A Fire Bolt strikes the world until another player has a place; then it strikes
// that player (the lowest id) where it stands and sets it on fire.
TEST(RelayServer, AFireBoltSetsTheFirstOtherPlacedPlayerOnFire) {
  Fixture f;
  TestClient a(f.server.port(), "Alpha");
  TestClient b(f.server.port(), "Bravo");
  TestClient c(f.server.port(), "Charlie");
  ASSERT_TRUE(f.pump({&a, &b, &c}, [&] { return a.id != 0 && b.id != 0 && c.id != 0; }));
  const std::string id = std::to_string(a.id);
  a.send(snapshot_from(a.id, 250.0F), 0);
  ASSERT_TRUE(f.pump({&a, &b, &c}, [&] { return b.of_type(3).size() == 1; }));
  ASSERT_TRUE(f.server.command("cast " + id));
  ASSERT_TRUE(f.pump({&a, &b, &c}, [&] { return b.of_type(26).size() == 1; }, 5000));
  EXPECT_EQ(b.of_type(26)[0][34], 2) << "no one else placed: the world";
  EXPECT_EQ(b.of_type(26)[0][33], 0);
  EXPECT_EQ(get_le(b.of_type(26)[0], 15, 4), 0U);
  // Both others placed: the lower id is struck, at its place, and burns.
  TestClient& low = b.id < c.id ? b : c;
  TestClient& high = b.id < c.id ? c : b;
  high.send(snapshot_from(high.id, 700.0F), 0);
  low.send(snapshot_from(low.id, 500.0F), 0);
  ASSERT_TRUE(f.pump({&a, &b, &c}, [&] { return a.of_type(3).size() == 2; }));
  ASSERT_TRUE(f.server.command("cast " + id));
  ASSERT_TRUE(f.pump({&a, &b, &c}, [&] { return high.of_type(26).size() == 2 && low.of_type(26).size() == 2; }, 5000));
  for (TestClient* seen : {&b, &c}) {
    const auto impact = seen->of_type(26).at(1);
    EXPECT_EQ(impact[34], 1) << "a player";
    EXPECT_EQ(impact[33], 2) << "set on fire";
    EXPECT_EQ(get_le(impact, 15, 4), low.id);
    EXPECT_EQ(get_le(impact, 11, 4), a.id);
    float x = 0;
    std::memcpy(&x, impact.data() + 37, 4);
    EXPECT_NEAR(x, 500.0F, 1.0F) << "where the struck player stands";
  }
  EXPECT_TRUE(f.logged("burn id=" + id + " target=" + std::to_string(low.id)));
}

// The eat verb: the player's meal reaches the others as its interaction, under
// the action after the last one the player sent, and ends once the meal is over.
TEST(RelayServer, PlaysOutAPlayersMealForTheOthersOnCommand) {
  Fixture f;
  TestClient a(f.server.port(), "Alpha");
  TestClient b(f.server.port(), "Bravo");
  ASSERT_TRUE(f.pump({&a, &b}, [&] { return a.id != 0 && b.id != 0; }));
  const std::string id = std::to_string(a.id);
  for (const std::string& line : {"eat " + id, std::string("eat 99"), "eat " + id + " 60001", "eat " + id + " 1 more"})
    EXPECT_FALSE(f.server.command(line)) << line;
  a.send(snapshot_from(a.id, 250.0F), 0);
  ActionPacketFields own;
  own.player_id = a.id;
  own.action_id = 41;
  a.send(build_action_packet(own));
  ASSERT_TRUE(f.pump({&a, &b}, [&] { return b.of_type(3).size() == 1 && b.of_type(8).size() == 1; }));
  const std::size_t before = a.received.size();
  ASSERT_TRUE(f.server.command("eat " + id));
  ASSERT_TRUE(f.pump({&a, &b}, [&] { return b.of_type(8).size() == 2; }));
  const auto started = std::chrono::steady_clock::now();
  const Bytes start = b.of_type(8)[1];
  EXPECT_EQ(get_le(start, 7, 4), a.id);
  EXPECT_EQ(get_le(start, 11, 4), 42U) << "the action after the player's own";
  EXPECT_EQ(start[35], 9);   // an interaction
  EXPECT_EQ(start[36], 20);  // its start
  EXPECT_EQ(start[37], 0);   // bare hands
  EXPECT_EQ(start[40], 4);   // eating
  EXPECT_EQ(get_le(start, 41, 2), 0U) << "no montage id: the viewer picks the meal's own animation";
  EXPECT_EQ(get_le(start, 43, 4), catalog_id("itfo_apple"));
  EXPECT_EQ(get_le(start, 51, 4), 1U);  // the first food visual
  EXPECT_EQ(get_le(start, 31, 4), 3033U) << "the food animation's length";
  EXPECT_TRUE(f.logged("eat id=" + id + " action=42 item=itfo_apple"));
  ASSERT_TRUE(f.pump({&a, &b}, [&] { return b.of_type(8).size() == 3; }, 5000));
  const Bytes end = b.of_type(8)[2];
  EXPECT_EQ(get_le(end, 11, 4), 42U);
  EXPECT_EQ(end[36], 21);  // its end
  EXPECT_EQ(end[35], 9);   // of the same interaction: eating the apple
  EXPECT_EQ(end[40], 4);
  EXPECT_EQ(get_le(end, 43, 4), catalog_id("itfo_apple"));
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(3000)) << "after the meal's length";
  EXPECT_EQ(get_le(end, 23, 8), get_le(start, 23, 8)) << "the server time at which the meal began";
  EXPECT_EQ(a.received.size(), before) << "the player gets none of its own";
}

// A timed verb's id and delay are whole numbers or the line is refused: a
// word, a fraction, a number too big or a negative id never passes for "now"
// or for another player.
TEST(RelayServer, RefusesATimedVerbWhoseIdOrDelayIsNotAWholeNumber) {
  Fixture f;
  TestClient a(f.server.port(), "Alpha");
  TestClient b(f.server.port(), "Bravo");
  ASSERT_TRUE(f.pump({&a, &b}, [&] { return a.id != 0 && b.id != 0; }));
  a.send(snapshot_from(a.id, 250.0F), 0);
  ASSERT_TRUE(f.pump({&a, &b}, [&] { return b.of_type(3).size() == 1; }));
  const std::string id = std::to_string(a.id);
  const std::string wrapped = "-" + std::to_string(4294967296ULL - a.id);  // -N read as unsigned wraps to the id
  for (const std::string verb : {"eat", "cast", "shoot", "strike"}) {
    for (const std::string& args : {id + " soon", id + " 99999999999999999999", id + " 1.5", id + " 0x10",
                                    id + "abc", wrapped, std::string("4294967297"), id + " -0x1"})
      EXPECT_FALSE(f.server.command(verb + " " + args)) << verb << " " << args;
  }
  f.pump({&a, &b}, [] { return false; }, 200);
  EXPECT_TRUE(b.of_type(8).empty() && b.of_type(21).empty() && b.of_type(48).empty()) << "nothing played out";
  EXPECT_TRUE(a.of_type(12).empty()) << "no strike";
  EXPECT_TRUE(f.server.command("eat " + id + " 0"));
  EXPECT_TRUE(f.server.command("eat " + id + " 1"));
}

// The strike verb: the server's hit result on one player reaches everyone, the
// struck player included, and knocks it back away from where it faces.
TEST(RelayServer, StrikesAPlayerForEveryoneOnCommand) {
  Fixture f;
  TestClient a(f.server.port(), "Alpha");
  TestClient b(f.server.port(), "Bravo");
  ASSERT_TRUE(f.pump({&a, &b}, [&] { return a.id != 0 && b.id != 0; }));
  const std::string id = std::to_string(a.id);
  // No place yet, no such player, a delay out of range or words after it.
  for (const std::string& line : {"strike " + id, std::string("strike 99"), "strike " + id + " 60001",
                                  "strike " + id + " 10 more"})
    EXPECT_FALSE(f.server.command(line)) << line;
  BotPose facing_north;
  facing_north.x = 300.0F;
  facing_north.yaw = 90.0F;
  a.send(bot_snapshot(a.id, 1, 100, facing_north), 0);
  ASSERT_TRUE(f.pump({&a, &b}, [&] { return b.of_type(3).size() == 1; }));
  ASSERT_TRUE(f.server.command("strike " + id + " 100"));
  ASSERT_TRUE(f.pump({&a, &b}, [&] { return a.of_type(12).size() == 1 && b.of_type(12).size() == 1; }, 5000));
  for (TestClient* who : {&a, &b}) {
    const auto hit = who->of_type(12).at(0);
    ASSERT_EQ(hit.size(), 78U);
    EXPECT_EQ(get_le(hit, 7, 4), 0U) << "the monster is no player";
    EXPECT_EQ(get_le(hit, 11, 4), a.id);
    EXPECT_NE(get_le(hit, 15, 4), 0U);
    EXPECT_EQ(hit[31], 1) << "accepted";
    EXPECT_EQ(get_le(hit, 44, 2), 2U) << "the impact effect, not fatal";
    EXPECT_EQ(hit[46], 1) << "a hit reaction";
    float health = 0, back[2] = {}, impact_x = 0;
    std::memcpy(&health, hit.data() + 36, 4);
    std::memcpy(back, hit.data() + 66, 8);
    std::memcpy(&impact_x, hit.data() + 54, 4);
    EXPECT_FLOAT_EQ(health, 80.0F);
    EXPECT_NEAR(back[0], 0.0F, 0.01F);
    EXPECT_NEAR(back[1], -1.0F, 0.01F) << "away from where it faces";
    EXPECT_NEAR(impact_x, 300.0F, 1.0F);
  }
  EXPECT_TRUE(f.logged("strike id=" + id + " hit="));
  // A player who left before its strike was due is not struck.
  ASSERT_TRUE(f.server.command("strike " + id + " 300"));
  a.leave();
  f.pump({&a, &b}, [] { return false; }, 800);
  EXPECT_EQ(b.of_type(12).size(), 1U);
  EXPECT_TRUE(f.logged("strike dropped: no player " + id));
}

}  // namespace
}  // namespace Brask::Testing
