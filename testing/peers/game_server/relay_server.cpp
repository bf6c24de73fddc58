/*
 * Runs a small ENet game server on the loopback address that admits clients by a signed handshake,
 * relays their packets to each other and adds synthetic players and a monster of its own. The
 * caller drives it through service, whose pass drains the network events, sends whatever the clock
 * has made due and flushes. A client entry, keyed by its ENet peer in clients_, moves from Hello
 * to Proof to Joined, and on_receive uses that stage to decide which packets count. A refused
 * client turns Leaving and keeps its entry until the disconnect reaches leave. No lock is taken
 * here, so calls on one server must not overlap.
 */
#include "testing/peers/game_server/relay_server.h"

#include <enet/enet.h>
#include <openssl/rand.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <sstream>
#include <stdexcept>

#include "common/packet_header.h"
#include "common/resource_event.h"
#include "testing/peers/game_server/enet_events.h"
#include "testing/peers/game_server/monster_packets.h"

namespace Brask::Testing {
namespace {

// refuse sends these both in the notice's byte 7 and as ENet's disconnect data.
constexpr std::uint8_t kCodeBanned = 3, kCodeKicked = 4, kCodeFull = 5, kCodeBadPassword = 6;
// Bot ids run from here without gaps, 101 to 163 at the most, and take_id steps over just the part
// in use.
constexpr std::uint32_t kFirstBotId = 101;
constexpr std::size_t kMaxBots = 63;
constexpr std::size_t kMaxBans = 4096;
// Bounds the memory kept for past players; once it is reached, later leavers are missing from
// players().
constexpr std::size_t kMaxDeparted = 4096;
// Legs last 0.5 to 2.999 seconds, so a path runs for at least 256 seconds; after its last leg the
// bot's place no longer changes.
constexpr int kLegs = 512;
// When this many snapshots are waiting, stream_bots sends further ones at once instead of dropping
// them.
constexpr std::size_t kMaxHeld = 8192;
constexpr std::uint64_t kMonsterPeriodMs = 100;
constexpr float kMonsterAhead = 100, kMonsterHitDamage = 10;
// Four stream periods long, so several unreliable states repeat the hit and losing one does not
// hide it.
constexpr std::uint32_t kMonsterHitShownMs = 400;
constexpr std::uint8_t kArmorRows = 24;

// Writes the lowest byte first whatever the host's own byte order: 0x1234 in two bytes becomes 34
// 12. Higher bytes that do not fit are cut off. There is no bounds check, so the caller must have
// sized the packet.
void put_le(std::vector<std::uint8_t>& p, std::size_t at, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) p[at + std::size_t(i)] = std::uint8_t(v >> (8 * i));
}
void put_f32(std::vector<std::uint8_t>& p, std::size_t at, float v) { put_le(p, at, std::bit_cast<std::uint32_t>(v), 4); }
// The reverse of put_le: it starts at the highest byte and shifts down to the first. Callers check
// the packet's length beforehand, as nothing here does.
std::uint64_t get_le(const std::vector<std::uint8_t>& p, std::size_t at, int bytes) {
  std::uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[at + std::size_t(i)];
  return v;
}
// Stops at the first zero or at the field's full width, so a completely filled field needs no
// terminator and the read never runs into the next field.
std::string field_text(const std::vector<std::uint8_t>& p, std::size_t at, std::size_t width) {
  std::string out;
  for (std::size_t i = 0; i < width && p[at + i] != 0; ++i) out.push_back(char(p[at + i]));
  return out;
}
// Names and reasons from clients reach the log with control characters as "?".
std::string printable(std::string text) {
  for (char& c : text) {
    // Where char is signed, bytes from 0x80 up are negative and would pass the test below 0x20,
    // turning UTF-8 letters into question marks.
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) c = '?';
  }
  return text;
}
// One SplitMix64 step. It advances the caller's state, so equal seeds give equal sequences, which
// makes bot paths and the simulated packet loss repeatable. The unsigned arithmetic is meant to
// wrap.
std::uint64_t splitmix(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

// What each client packet type the relay passes on looks like: its length
// and whether the u32 at 7 is the sender's id (rewritten to the one the
// server gave it, so no client can speak for another).
struct RelayRow {
  std::uint8_t type;
  std::size_t length;
  std::uint8_t channel;
  bool reliable;
};
// Type and exact length must both match a row, or on_receive drops the packet. That match also
// keeps the later reads at fixed offsets in bounds: the name field takes bytes 11 to 27 of a
// 28-byte packet.
constexpr RelayRow kRelayed[] = {
    {3, 67, 0, false},   // movement snapshot
    {8, 75, 1, true},    // action
    {9, 36, 1, true},    // equipment
    {19, 33, 1, true},   // equipment presence
    {32, 28, 1, true},   // name
};

// Held as a function-local static in the RelayServer constructor, so ENet is initialised once
// however many servers are made. If it throws, the static stays unset and the next server tries
// again.
struct EnetLibrary {
  EnetLibrary() {
    if (enet_initialize() != 0) throw std::runtime_error("enet_initialize failed");
  }
};

}  // namespace

// Lays down the 7-byte header that on_receive checks: magic at 0, version at 4, type at 6. The
// rest is zero, so a builder only writes the fields that differ from that. The size must be at
// least 7.
std::vector<std::uint8_t> relay_packet(std::uint8_t type, std::size_t size) {
  std::vector<std::uint8_t> p(size, 0);
  std::memcpy(p.data(), Net::kPacketMagic.data(), 4);
  put_le(p, 4, Net::kProtocolVersion, 2);
  p[6] = type;
  return p;
}

// Uses the type and length of the players' own movement snapshots, so bots reach a client in the
// same form as relayed players.
std::vector<std::uint8_t> bot_snapshot(std::uint32_t id, std::uint32_t sequence, std::uint64_t ticks,
                                       const BotPose& pose) {
  auto p = relay_packet(3, 67);
  put_le(p, 7, id, 4);
  put_le(p, 11, sequence, 4);
  put_le(p, 15, ticks, 8);
  put_f32(p, 23, pose.x);
  put_f32(p, 27, pose.y);
  put_f32(p, 31, pose.z);
  put_f32(p, 39, pose.yaw);
  put_f32(p, 47, pose.vx);
  put_f32(p, 51, pose.vy);
  put_f32(p, 55, pose.vz);
  put_f32(p, 59, pose.speed);
  p[63] = 1;
  p[64] = pose.gait;
  return p;
}

std::vector<std::uint8_t> voice_ticket_packet(std::uint32_t id, std::uint64_t session_id, std::uint16_t port,
                                              const Bytes32& token) {
  auto p = relay_packet(55, 63);
  put_le(p, 7, id, 4);
  put_le(p, 11, session_id, 8);
  put_le(p, 27, port, 2);
  p[29] = 1;  // voice enabled
  // The 32 token bytes fill offsets 31 to 62, exactly up to the packet's end, so the size and this
  // offset have to change together.
  std::memcpy(p.data() + 31, token.data(), token.size());
  return p;
}

std::vector<std::uint8_t> voice_speaker_packet(std::uint32_t id, float max_distance) {
  auto p = relay_packet(56, 39);
  put_le(p, 7, id, 4);
  p[23] = 1;          // positional
  put_le(p, 25, 1, 2);  // voice active
  put_f32(p, 31, max_distance);
  put_f32(p, 35, 1.0F);
  return p;
}

// Draws the whole path up front from the seed and the bot's index, so a bot walks the same way in
// every run. Each leg takes three numbers, even where its kind ignores the yaw rate; adding or
// dropping a draw would change every leg after it.
BotPath::BotPath(std::uint64_t seed, std::uint32_t index) {
  std::uint64_t state = seed ^ (0xD1B54A32D192ED03ULL * (index + 1));
  // The remainder is made signed before 2000 is taken off, as an unsigned 5 - 2000 would wrap
  // instead of giving -1995. The origin lies between -2000 and 1999 on each axis.
  origin_x_ = float(std::int64_t(splitmix(state) % 4000) - 2000);
  origin_y_ = float(std::int64_t(splitmix(state) % 4000) - 2000);
  double start = 0;
  for (int i = 0; i < kLegs; ++i) {
    const auto leg = static_cast<Leg>(splitmix(state) % 5);
    const double length = 0.5 + double(splitmix(state) % 2500) / 1000.0;
    const float yaw_rate = float(std::int64_t(splitmix(state) % 181) - 90);
    segments_.push_back({leg, start, length, yaw_rate});
    start += length;
  }
}

// Replays the legs from the start and adds up each one's movement until it reaches the given time.
// It keeps nothing between calls, so times may be asked for in any order, but a later time costs
// more legs.
BotPose BotPath::at(double seconds) const {
  BotPose pose{origin_x_, origin_y_, 0, 0, 0, 0, 0, 0, 0};
  for (const Segment& s : segments_) {
    // A finished leg counts in full, the current one in part, and one not yet begun gives 0 and
    // ends the loop. With legs of 2 and 1.5 seconds, time 3.0 gives 2, then 1, then stops at the
    // leg starting at 3.5.
    const double dt = std::clamp(seconds - s.start, 0.0, s.length);
    if (dt <= 0) break;
    float speed = 0;
    float yaw_rate = 0;
    std::uint8_t gait = 0;
    switch (s.leg) {
      case Leg::Walk: speed = 200; gait = 1; break;
      case Leg::Run: speed = 600; gait = 2; break;
      case Leg::Turn: speed = 200; gait = 1; yaw_rate = s.yaw_rate; break;
      case Leg::Jump: speed = 300; gait = 1; break;
      case Leg::Stop: break;
    }
    // Turning legs move along the arc; the others in a straight line.
    const double yaw0 = double(pose.yaw) * M_PI / 180.0;
    // Tests the rate and not the kind of leg: a Turn that drew a rate of 0 must go straight, since
    // the arc divides by the rate.
    if (yaw_rate != 0) {
      const double w = double(yaw_rate) * M_PI / 180.0;
      const double yaw1 = yaw0 + w * dt;
      // The integral of the velocity while the yaw turns evenly. At 200 u/s and 90 degrees a
      // second for one second from yaw 0, w is 1.571 and both x and y grow by about 127.3.
      pose.x += float(speed / w * (std::sin(yaw1) - std::sin(yaw0)));
      pose.y += float(-speed / w * (std::cos(yaw1) - std::cos(yaw0)));
      // Keeps the yaw within -180 to 180, so 170 plus a turn of 30 becomes -160.
      pose.yaw = float(std::remainder(yaw1 * 180.0 / M_PI, 360.0));
    } else {
      pose.x += float(speed * std::cos(yaw0) * dt);
      pose.y += float(speed * std::sin(yaw0) * dt);
    }
    // Read again because a turn has just changed the yaw: the velocity must point along the
    // heading at this moment, not the one the leg began with.
    const double yaw = double(pose.yaw) * M_PI / 180.0;
    pose.vx = float(speed * std::cos(yaw));
    pose.vy = float(speed * std::sin(yaw));
    pose.speed = speed;
    pose.gait = gait;
    // The pose carries over from leg to leg, so without this reset a jump cut off in mid-air would
    // leave the bot floating through the next leg.
    pose.z = 0;
    pose.vz = 0;
    if (s.leg == Leg::Jump) {
      // One hop per leg: up at 420 u/s under 980 u/s² gravity, cut at the ground.
      const double t = std::fmod(dt, 0.857);
      // A hop lasts 2 * 420 / 980, about 0.857 seconds, and peaks at 90 units halfway. The time
      // wraps at that length, so a jump leg of 2 seconds holds two hops and the start of a third.
      pose.z = float(std::max(0.0, 420 * t - 490 * t * t));
      pose.vz = pose.z > 0 ? float(420 - 980 * t) : 0.0F;
    }
  }
  return pose;
}

// Throws if ENet cannot start, too many bots are asked for or the port cannot be opened. The port
// is read back from the host, so a configured port of 0 ends up as the one the system picked.
RelayServer::RelayServer(RelayConfig config, std::function<void(const std::string&)> log)
    : config_(std::move(config)), log_(std::move(log)) {
  static EnetLibrary library;
  config_.max_clients = std::clamp<std::size_t>(config_.max_clients, 1, 64);
  // Checked before the socket is opened: a constructor that throws does not run the destructor, so
  // a host created earlier would stay open.
  if (config_.bots > kMaxBots) throw std::invalid_argument("at most 63 synthetic players");
  ENetAddress address{};
  enet_address_set_host_ip(&address, "127.0.0.1");
  address.port = config_.port;
  // Room for a few peers beyond the limit, so that one more is told the server is full.
  ENetHost* host = enet_host_create(&address, config_.max_clients + 8, 3, 0, 0);
  if (!host) throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(config_.port));
  host_ = host;
  port_ = host->address.port;
  start_ms_ = std::uint64_t(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
  for (std::uint32_t i = 0; i < config_.bots; ++i) bots_.push_back({kFirstBotId + i, BotPath(config_.seed, i), 0});
  // Mixed with a constant of its own so that the loss and delay draws do not follow the same
  // sequence as the bot paths.
  link_state_ = config_.seed ^ 0xA0761D6478BD642FULL;
  config_.bot_loss = std::clamp(config_.bot_loss, 0.0, 1.0);
  config_.bot_jitter = std::clamp(config_.bot_jitter, 0.0, 10.0);
}

double RelayServer::seconds_since_start() const {
  const auto now = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
  return (now - double(start_ms_)) / 1000.0;
}

// Destroying the host does not tell the peers; shutdown has to run first if they are to get a
// disconnect.
RelayServer::~RelayServer() { enet_host_destroy(static_cast<ENetHost*>(host_)); }

// Milliseconds since the server was made, from the steady clock, so a change of the system time
// cannot move a deadline. The same value goes out as the server time in welcome, environment and
// bot packets.
std::uint64_t RelayServer::now_ms() const {
  const auto now = std::uint64_t(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
  return now - start_ms_;
}

void RelayServer::note(const std::string& line) const {
  if (log_) log_(line);
}

// Finds Joined players only, so one being kicked is already out of reach although its entry and id
// remain. The pointer leads into clients_ and must not be kept past the player's leave.
RelayServer::Client* RelayServer::joined(std::uint32_t id) {
  for (auto& [peer, client] : clients_)
    if (client.stage == Stage::Joined && client.id == id) return &client;
  return nullptr;
}

// A kicked player is counted from its live entry until leave moves its figures to departed_, so it
// appears once at either time. Clients that never joined still have id 0 and are left out.
std::vector<RelayServer::PlayerStats> RelayServer::players() const {
  std::vector<PlayerStats> out;
  for (const auto& [peer, c] : clients_)
    if (c.id != 0)
      out.push_back({c.id, c.name, c.snapshots_in, c.relayed_in, c.events_in, c.snapshots_out, c.monster_hits});
  out.insert(out.end(), departed_.begin(), departed_.end());
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
  return out;
}

void RelayServer::send(const Client& to, const std::vector<std::uint8_t>& p, std::uint8_t channel, bool reliable) {
  ENetPacket* packet = enet_packet_create(p.data(), p.size(), reliable ? ENET_PACKET_FLAG_RELIABLE : 0);
  // ENet takes ownership of the packet only when the send succeeds; after a failure it has to be
  // destroyed here or it would leak. The bytes were copied on creation, so the caller's vector may
  // go away.
  if (enet_peer_send(static_cast<ENetPeer*>(to.peer), channel, packet) != 0) enet_packet_destroy(packet);
}

// The exception is matched by address, so it must be the entry inside clients_ and not a copy of
// it; null sends to every joined player.
void RelayServer::broadcast(const std::vector<std::uint8_t>& p, const Client* except, std::uint8_t channel,
                            bool reliable, bool snapshot) {
  for (auto& [peer, c] : clients_) {
    if (c.stage != Stage::Joined || &c == except) continue;
    send(c, p, channel, reliable);
    c.snapshots_out += snapshot;
  }
}

// Serves both a newcomer and everyone after a time or weather command. It is built anew each time
// because it carries the current server time.
std::vector<std::uint8_t> RelayServer::world_environment() const {
  auto p = relay_packet(38, 37);
  put_le(p, 7, environment_revision_, 4);
  put_le(p, 11, now_ms(), 8);
  put_le(p, 19, 1000, 4);  // time scale, per mille
  put_le(p, 23, config_.minute_of_day, 2);
  p[33] = config_.weather;
  put_le(p, 35, 500, 2);  // weather intensity, per mille
  return p;
}

// Turns away a client still in its handshake and also kicks or bans a joined one. For a joined
// player it does the telling that leave would do, because leave then finds the stage Leaving and
// skips it.
void RelayServer::refuse(Client& client, std::uint8_t code, const std::string& reason) {
  auto notice = relay_packet(37, 169);
  notice[7] = code;
  // Cut at a character's start, so the client never reads half a UTF-8 sequence.
  std::size_t length = std::min<std::size_t>(reason.size(), 160);
  // If a two-byte character sits at bytes 159 and 160, the cut at 160 would fall on its second
  // byte, so the length steps back to 159 and the character is left out whole.
  while (length > 0 && length < reason.size() && (static_cast<unsigned char>(reason[length]) & 0xC0) == 0x80)
    --length;
  std::memcpy(notice.data() + 8, reason.data(), length);
  send(client, notice, 1, true);
  // The delayed form waits until the queued packets are out; an immediate disconnect would throw
  // away the notice just sent.
  enet_peer_disconnect_later(static_cast<ENetPeer*>(client.peer), code);
  if (client.stage != Stage::Joined) ++refused_;
  note("refused " + (client.id ? "id=" + std::to_string(client.id) + " " : std::string()) + "name=" +
       printable(client.name) + " code=" + std::to_string(code) + " reason=" + printable(reason));
  // Remembered before the stage changes, since afterwards nothing tells a kicked player from a
  // refused newcomer.
  const bool was_joined = client.stage == Stage::Joined;
  client.stage = Stage::Leaving;
  if (was_joined) {
    auto despawn = relay_packet(5, 19);
    put_le(despawn, 7, client.id, 4);
    broadcast(despawn, &client, 1, true);
    if (voice_left_) voice_left_(client.id);
    players_changed_ = true;  // it leaves as a refused one, so its leave tells no one
  }
}

// Relies on on_receive having checked the length of 129. The serial must be the one derived from
// the key sent with it, so a client cannot claim another's serial, and thereby escape or cause a
// ban, with a key of its own. Possession of that key is shown later in on_proof.
void RelayServer::on_hello(Client& client, const std::vector<std::uint8_t>& p) {
  std::memcpy(client.public_key.data(), p.data() + 61, 64);
  client.serial = field_text(p, 11, 33);
  client.name = field_text(p, 44, 17);
  if (get_le(p, 7, 4) != 1 || client.serial != server_device_serial(client.public_key) || client.name.size() < 3) {
    note("bad hello name=" + printable(client.name));
    enet_peer_disconnect_later(static_cast<ENetPeer*>(client.peer), 0);
    client.stage = Stage::Leaving;
    ++refused_;
    return;
  }
  if (banned_.count(client.serial)) {
    refuse(client, kCodeBanned, "banned");
    return;
  }
  // Handshakes under way hold a place too, or many at once would all join past the limit.
  std::size_t players = 0;
  // The client itself is still in Hello and is not counted; bots take no place either. With a
  // limit of 2, one player joined and one at its proof already make the server full.
  for (const auto& [peer, c] : clients_) players += &c != &client && (c.stage == Stage::Joined || c.stage == Stage::Proof);
  if (players >= config_.max_clients) {
    refuse(client, kCodeFull, "server full");
    return;
  }
  do {
    RAND_bytes(reinterpret_cast<unsigned char*>(&client.challenge_id), sizeof client.challenge_id);
  } while (client.challenge_id == 0);
  do {
    RAND_bytes(client.nonce.data(), int(client.nonce.size()));
  } while (client.nonce == Bytes32{});
  auto challenge = relay_packet(58, 84);
  put_le(challenge, 7, client.challenge_id, 8);
  std::memcpy(challenge.data() + 23, config_.server_id.data(), std::min<std::size_t>(24, config_.server_id.size()));
  // A signature made for an earlier challenge does not verify against this nonce, as the nonce is
  // part of the signed digest.
  std::memcpy(challenge.data() + 48, client.nonce.data(), 32);
  challenge[80] = config_.join_password ? 1 : 0;
  send(client, challenge, 1, true);
  client.stage = Stage::Proof;
}

// Rebuilds the digest from what the server itself stored at the hello, so the signature covers the
// version, challenge, key, serial, server id and name together. In the 111 bytes the challenge id
// is at 7, the signature at 15 and the password proof at 79.
void RelayServer::on_proof(Client& client, const std::vector<std::uint8_t>& p) {
  std::string server_id = config_.server_id;
  // The digest uses the server id in lower case although the challenge carries it as configured,
  // so a client has to lower it as well before signing.
  for (char& c : server_id) c = char(std::tolower(static_cast<unsigned char>(c)));
  const Bytes32 digest = server_proof_digest(Net::kProtocolVersion, client.challenge_id, client.nonce,
                                             client.public_key, client.serial, server_id, client.name);
  Bytes64 signature{};
  std::memcpy(signature.data(), p.data() + 15, 64);
  if (get_le(p, 7, 8) != client.challenge_id || !server_verify_signature(client.public_key, digest, signature)) {
    note("bad device proof name=" + printable(client.name));
    enet_peer_disconnect_later(static_cast<ENetPeer*>(client.peer), 0);
    client.stage = Stage::Leaving;
    ++refused_;
    return;
  }
  if (config_.join_password) {
    // The expected proof depends on the digest as well as the password, so it differs for each
    // challenge and an old one does not fit.
    const Bytes32 expected = server_join_proof(*config_.join_password, server_id, digest);
    if (std::memcmp(expected.data(), p.data() + 79, 32) != 0) {
      refuse(client, kCodeBadPassword, "invalid password");
      return;
    }
  }
  join(client);
}

// The next id no player holds and no synthetic player streams under.
std::uint32_t RelayServer::take_id() {
  const auto taken = [&](std::uint32_t id) {
    // Id 0 stands for "not joined" elsewhere, so it is skipped when the counter wraps. With 5
    // bots, a counter at 101 moves on to 106.
    return id == 0 || (id >= kFirstBotId && id < kFirstBotId + bots_.size()) || joined(id) != nullptr;
  };
  while (taken(next_id_)) ++next_id_;
  return next_id_++;
}

// Everything goes reliably on channel 1, which ENet delivers in order, so the client has its
// welcome with its own id first and sees each spawn before the name that belongs to it.
void RelayServer::join(Client& client) {
  client.id = take_id();
  client.stage = Stage::Joined;
  auto welcome = relay_packet(2, 31);
  put_le(welcome, 7, client.id, 4);
  put_le(welcome, 15, now_ms(), 8);
  put_le(welcome, 23, config_.session_epoch, 8);
  send(client, welcome, 1, true);
  send(client, world_environment(), 1, true);
  const auto spawn_and_name = [](std::uint32_t id, const std::string& name) {
    auto spawn = relay_packet(4, 19);
    put_le(spawn, 7, id, 4);
    auto named = relay_packet(32, 28);
    put_le(named, 7, id, 4);
    // At most 16 bytes go into the 17-byte field, so its last byte stays zero and ends the name.
    std::memcpy(named.data() + 11, name.data(), std::min<std::size_t>(name.size(), 16));
    return std::pair{spawn, named};
  };
  // The newcomer learns everyone present; everyone learns the newcomer.
  for (const auto& [peer, other] : clients_) {
    if (&other == &client || other.stage != Stage::Joined) continue;
    auto [spawn, named] = spawn_and_name(other.id, other.name);
    send(client, spawn, 1, true);
    send(client, named, 1, true);
  }
  for (const Bot& bot : bots_) {
    auto [spawn, named] = spawn_and_name(bot.id, "Bot" + std::to_string(bot.id - kFirstBotId + 1));
    send(client, spawn, 1, true);
    send(client, named, 1, true);
  }
  if (monster_.shown) {
    // A newcomer's first state of the monster comes reliably, as everyone's did.
    send(client, monster_state(), 1, true);
    send(client, build_monster_nameplate(kRelayMonsterId, 1, 0, "Wolf"), 1, true);
  }
  auto [spawn, named] = spawn_and_name(client.id, client.name);
  broadcast(spawn, &client, 1, true);
  broadcast(named, &client, 1, true);
  // Each player's armor as the server holds it: its own (which turns its
  // armor authority on), the others' to it and its to the others.
  client.armor_revision = 1;
  client.armor_sequence = 1;
  send(client, armor_state(client, 0), 1, true);
  for (const auto& [peer, other] : clients_) {
    if (&other == &client || other.stage != Stage::Joined) continue;
    send(client, armor_state(other, 0), 1, true);
  }
  broadcast(armor_state(client, 0), &client, 1, true);
  send_identities(client);
  send_world_items(client);
  if (config_.voice_port != 0) {
    // Everyone hears everyone: each one's speaker properties to the others
    // (never one's own, which would set its own push-to-talk), then its ticket.
    for (const auto& [peer, other] : clients_) {
      if (&other == &client || other.stage != Stage::Joined) continue;
      send(client, voice_speaker_packet(other.id, config_.voice_max_distance), 1, true);
    }
    broadcast(voice_speaker_packet(client.id, config_.voice_max_distance), &client, 1, true);
    Bytes32 token{};
    if (RAND_bytes(token.data(), int(token.size())) == 1) {
      // The token is handed over before the ticket goes out, so the voice side can know it by the
      // time the client uses it. If no random bytes could be had, neither happens and the player
      // joins without a ticket.
      if (voice_ticket_) voice_ticket_(client.id, token);
      send(client, voice_ticket_packet(client.id, config_.voice_session_id, config_.voice_port, token), 1, true);
    }
  }
  note("join id=" + std::to_string(client.id) + " name=" + printable(client.name) + " serial=" + client.serial);
  // Only marks the change; service sends the new list once at the end of its pass.
  players_changed_ = true;
}

namespace {

// Works byte by byte, so a two-byte UTF-8 letter becomes two question marks, and a quote or
// backslash gets a backslash in front.
void append_json_text(std::string& out, const std::string& text) {
  out += '"';
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20 || u >= 0x80) {
      out += '?';  // names are the relay's ASCII; anything else is not worth escaping
    } else {
      out += c;
    }
  }
  out += '"';
}

}  // namespace

// Each joined player's scripts learn who is on the server, themselves first,
// then the others by id, then the synthetic players, at most 64 names.
void RelayServer::send_players_events() {
  // An empty resource name turns the player list off.
  if (config_.players_event_resource.empty()) return;
  std::vector<const Client*> joined;
  for (const auto& [peer, c] : clients_)
    if (c.stage == Stage::Joined) joined.push_back(&c);
  std::sort(joined.begin(), joined.end(), [](const Client* a, const Client* b) { return a->id < b->id; });
  for (const Client* to : joined) {
    std::string list = "[";
    std::size_t count = 0;
    const auto add = [&](const std::string& name) {
      // The receiver is added first, so the limit never cuts its own name. With 3 players and 63
      // bots there are 66 names, and the last two bots fall off.
      if (count == 64) return;
      if (count++ != 0) list += ',';
      append_json_text(list, name.empty() ? "Player" : name);
    };
    add(to->name);
    for (const Client* other : joined)
      if (other != to) add(other->name);
    for (const Bot& bot : bots_) add("Bot" + std::to_string(bot.id - kFirstBotId + 1));
    list += ']';
    Net::ResourceEventMessage event;
    // One counter numbers these lists and the relayed script events alike. Each receiver's list
    // takes its own number, so one client sees gaps.
    event.sequence = ++event_sequence_;
    event.flags = Net::kResourceEventDeliverFlag;
    event.resource_name = config_.players_event_resource;
    event.event_name = "players";
    event.arguments.emplace_back(std::move(list));
    std::vector<std::uint8_t> out;
    if (Net::encode_resource_event(event, out)) send(*to, out, 1, true);
  }
}

std::vector<std::uint8_t> armor_state_packet(std::uint32_t id, std::uint32_t sequence, std::uint8_t index,
                                             std::uint32_t revision, std::uint32_t acknowledged) {
  auto p = relay_packet(33, 35);
  put_le(p, 7, id, 4);
  put_le(p, 11, sequence, 4);
  p[23] = index;
  // Set exactly when the index is not 0, the same pairing on_armor_intent demands of a client.
  p[24] = index != 0 ? 1 : 0;
  put_le(p, 25, 1, 2);  // catalog version
  put_le(p, 27, revision, 4);
  put_le(p, 31, acknowledged, 4);
  return p;
}

// The server holds each player's armor: a sound intent based on the armor
// it holds becomes the new armor (a new revision), answered to its owner
// with the intent's sequence and shown to the others; any other intent is
// answered with the armor it holds and nothing acknowledged, so the owner
// puts it back on.
void RelayServer::on_armor_intent(Client& client, const std::vector<std::uint8_t>& p) {
  const std::uint8_t index = p[23], flags = p[24];
  const auto sequence = std::uint32_t(get_le(p, 11, 4));
  // The intent must name the revision the server holds now. If two intents are both based on
  // revision 1, the first is taken and makes it 2, and the second is refused because 1 no longer
  // matches.
  const bool sound = index <= kArmorRows && flags <= 1 && (flags & 1) == (index != 0 ? 1 : 0) &&
                     get_le(p, 25, 2) == 1 && sequence != 0 && get_le(p, 27, 4) == client.armor_revision;
  std::uint32_t acknowledged = 0;
  if (sound) {
    client.armor_index = index;
    // Wraps from the highest value to 1, so the revision never becomes 0.
    client.armor_revision = client.armor_revision == UINT32_MAX ? 1 : client.armor_revision + 1;
    ++client.armor_sequence;
    acknowledged = sequence;
    broadcast(armor_state(client, 0), &client, 1, true);
  }
  send(client, armor_state(client, acknowledged), 1, true);
  note(std::string(sound ? "armor id=" : "armor refused id=") + std::to_string(client.id) +
       " index=" + std::to_string(sound ? client.armor_index : index) +
       " revision=" + std::to_string(client.armor_revision));
}

std::vector<std::uint8_t> RelayServer::armor_state(const Client& of, std::uint32_t acknowledged) const {
  return armor_state_packet(of.id, of.armor_sequence, of.armor_index, of.armor_revision, acknowledged);
}

void RelayServer::relay(const Client& from, std::vector<std::uint8_t> p, std::uint8_t channel, bool reliable) {
  put_le(p, 7, from.id, 4);
  broadcast(p, &from, channel, reliable, p[6] == 3);
  // Moved only after the broadcast has read it. The parameter from is const, so the entry is
  // reached again by its peer; flood repeats this stored packet.
  if (p[6] == 3) clients_[from.peer].last_snapshot = std::move(p);
}

// The flood's share due by now goes out this round; a flooder that left ends it.
void RelayServer::stream_flood() {
  if (flood_.from == nullptr) return;
  // The flood holds the peer key and looks the entry up each round, as the player may have left
  // since the last one.
  auto it = clients_.find(flood_.from);
  if (it == clients_.end() || it->second.stage != Stage::Joined) {
    note("flood ended: the player left after " + std::to_string(flood_.sent));
    flood_ = Flood{};
    return;
  }
  const std::uint64_t elapsed = now_ms() - flood_.start_ms;
  // Spreads the flood evenly over one second: of 500 packets, 125 are due after 250 ms. From 1000
  // ms on the full count is due, so rounding leaves none behind, and a late round sends everything
  // it missed.
  const std::uint64_t due = elapsed >= 1000 ? flood_.count : flood_.count * elapsed / 1000;
  for (; flood_.sent < due; ++flood_.sent) broadcast(it->second.last_snapshot, &it->second, 0, false, true);
  if (flood_.sent == flood_.count) {
    note("flood done id=" + std::to_string(it->second.id) + " sent=" + std::to_string(flood_.sent));
    flood_ = Flood{};
  }
}

// Sorts packets by the client's stage, then by type and length. Anything that does not fit is
// dropped without an answer, and a Leaving client is no longer heard. The handlers read fixed
// offsets without checks of their own, so the length tests here have to stay in step with them.
void RelayServer::on_receive(Client& client, const std::vector<std::uint8_t>& p) {
  if (p.size() < 7 || std::memcmp(p.data(), Net::kPacketMagic.data(), 4) != 0 ||
      get_le(p, 4, 2) != Net::kProtocolVersion)
    return;
  const std::uint8_t type = p[6];
  if (client.stage == Stage::Hello) {
    if (type == 1 && p.size() == 129) on_hello(client, p);
    return;
  }
  if (client.stage == Stage::Proof) {
    if (type == 59 && p.size() == 111) on_proof(client, p);
    return;
  }
  if (client.stage != Stage::Joined) return;
  if (type == 18) {
    // Script events go to the others under the sender's id, marked for
    // delivery to their scripts as a server's own events are.
    Net::ResourceEventMessage event;
    if (!Net::decode_resource_event(p, event)) return;
    event.player_id = client.id;
    // A chat line goes on with its speaker's name after the text, as a server's chat names who spoke;
    // whatever else the sender put after the text is dropped, so nobody speaks under another's name.
    if (event.event_name == "chat") {
      if (event.arguments.empty() || !std::holds_alternative<std::string>(event.arguments[0])) {
        note("chat refused id=" + std::to_string(client.id) + ": no text");
        return;
      }
      // Leaves the text as the only argument, so the name added next is always the second.
      event.arguments.resize(1);
      event.arguments.emplace_back(client.name);
    }
    event.sequence = ++event_sequence_;
    event.flags |= Net::kResourceEventDeliverFlag;
    std::vector<std::uint8_t> out;
    if (!Net::encode_resource_event(event, out)) return;
    ++client.events_in;
    note("event id=" + std::to_string(client.id) + " " + printable(event.resource_name) + ":" +
         printable(event.event_name));
    broadcast(out, &client, 1, true);
    return;
  }
  // This type and the three after it are answered by the server itself and not passed on. One with
  // a wrong length falls through to the table, which has no row for it, and is dropped.
  if (type == 52 && p.size() == 51) {
    on_monster_hit(client, p);
    return;
  }
  if (type == 33 && p.size() == 35) {
    ++client.relayed_in;
    on_armor_intent(client, p);
    return;
  }
  if (type == 50 && p.size() == 35) {
    on_world_item_pickup(client, p);
    return;
  }
  if (type == 65 && p.size() == kMechanismIntentSize) {
    on_mechanism_intent(client, p);
    return;
  }
  for (const RelayRow& row : kRelayed) {
    if (row.type != type || row.length != p.size()) continue;
    if (type == 3) {
      ++client.snapshots_in;
      const auto f32 = [&](std::size_t at) { return std::bit_cast<float>(std::uint32_t(get_le(p, at, 4))); };
      const float x = f32(23), y = f32(27), z = f32(31), yaw = f32(39);
      // Only a finite place moves the monster; a client's garbage does not reach the others' monster.
      if (std::isfinite(x) && std::isfinite(y) && std::isfinite(z) && std::isfinite(yaw) && std::fabs(x) < 1e7F &&
          std::fabs(y) < 1e7F && std::fabs(z) < 1e7F) {
        client.x = x;
        client.y = y;
        client.z = z;
        client.yaw = yaw;
        // Stays set from the first good place on, so after a bad snapshot the monster keeps to the
        // last good one.
        client.placed = true;
      }
    } else {
      ++client.relayed_in;
    }
    if (type == 32) {
      std::string name = field_text(p, 11, 17);
      // Sending the same name again is still relayed but does not trigger a new player list.
      const bool renamed = name != client.name;
      client.name = std::move(name);
      players_changed_ = players_changed_ || renamed;
    }
    if (type == 8) client.last_action_id = std::uint32_t(get_le(p, 11, 4));
    relay(client, p, row.channel, row.reliable);
    return;
  }
}

// Runs when ENet reports the disconnect. A player that refuse already removed is Leaving here, so
// the others get no second despawn, but its log line and statistics are still written.
void RelayServer::leave(void* peer) {
  auto it = clients_.find(peer);
  if (it == clients_.end()) return;
  const Client& client = it->second;
  if (client.stage == Stage::Joined) {
    auto despawn = relay_packet(5, 19);
    put_le(despawn, 7, client.id, 4);
    broadcast(despawn, &client, 1, true);
    for (const auto& state : mechanisms_.on_leave(client.id)) broadcast(state, &client, 1, true);
  }
  if (client.id != 0) {
    note("leave id=" + std::to_string(client.id) + " name=" + printable(client.name));
    if (client.stage == Stage::Joined && voice_left_) voice_left_(client.id);
    // A kicked or departed player's figures stay in the statistics.
    if (departed_.size() < kMaxDeparted)
      departed_.push_back({client.id, client.name, client.snapshots_in, client.relayed_in, client.events_in,
                           client.snapshots_out, client.monster_hits});
  }
  // Read before the erase, which also ends the life of the client reference above.
  const bool was_joined = it->second.stage == Stage::Joined;
  clients_.erase(it);
  players_changed_ = players_changed_ || was_joined;
}

// May be called as often as wanted, as it returns until the next round is due; service calls it
// both while draining events and after.
void RelayServer::stream_bots() {
  if (bots_.empty() || config_.bot_rate_hz <= 0) return;
  const std::uint64_t now = now_ms();
  if (now < next_bot_ms_) return;
  const auto period = std::uint64_t(std::max(1.0, 1000.0 / config_.bot_rate_hz));
  // Adds the period to the planned time, not the actual one, so small delays do not add up:
  // planned at 100 and run at 104, a 50 ms period gives 150. After a long stall the later value
  // wins, so missed rounds are not made up in a burst.
  next_bot_ms_ = std::max(next_bot_ms_ + period, now);
  const bool link = config_.bot_loss > 0 || config_.bot_jitter > 0;
  for (Bot& bot : bots_) {
    BotPose pose = bot.path.at(double(now) / 1000.0);
    pose.y += config_.bots_north;
    // The sequence rises even for a snapshot that is then lost, so the client sees a gap as it
    // would on a real link.
    auto p = bot_snapshot(bot.id, ++bot.sequence, now, pose);
    if (!link) {
      broadcast(p, nullptr, 0, false, true);
      continue;
    }
    // The upper 53 bits fit a double exactly and give a value from 0 up to but not including 1, so
    // a loss of 1.0 drops everything and 0 nothing. Both numbers are drawn before the test, so a
    // lost snapshot uses up as many as a sent one.
    const double lose = double(splitmix(link_state_) >> 11) / double(1ULL << 53);
    const double late = double(splitmix(link_state_) >> 11) / double(1ULL << 53);
    if (lose < config_.bot_loss) continue;
    // Jitter counts in periods: a draw of 0.5 with a jitter of 2 and a 50 ms period waits 50 ms.
    // With a jitter above 1, a later snapshot can overtake an earlier one.
    const auto delay = std::uint64_t(late * config_.bot_jitter * double(period));
    if (delay == 0 || held_.size() >= kMaxHeld) {
      broadcast(p, nullptr, 0, false, true);
    } else {
      held_.emplace(now + delay, std::move(p));
    }
  }
}

void RelayServer::send_held() {
  const std::uint64_t now = now_ms();
  // The entries are ordered by their due time, so the first one not yet due ends the loop.
  while (!held_.empty() && held_.begin()->first <= now) {
    broadcast(held_.begin()->second, nullptr, 0, false, true);
    held_.erase(held_.begin());
  }
}

// Every call raises the revision, so a state sent to several players is built once and shared.
std::vector<std::uint8_t> RelayServer::monster_state() {
  MonsterStateFields f;
  f.id = kRelayMonsterId;
  f.revision = ++monster_.revision;
  f.kind = kRelayMonsterKind;
  const bool hit = now_ms() < monster_.hit_until_ms;
  // Death comes before the hit reaction, so a killing blow shows 4 and not 3.
  f.action_kind = monster_.health <= 0 ? 4 : hit ? 3 : 1;
  f.action_sequence = monster_.action_sequence;
  f.position = {monster_.x, monster_.y, monster_.z};
  f.yaw = monster_.yaw;
  f.health = monster_.health;
  return build_monster_state(f);
}

// The monster faces the player it keeps in front of; states go unreliably on
// channel 0 but for the first one, which a client takes only reliably.
void RelayServer::stream_monster() {
  if (config_.monster_near.empty()) return;
  const std::uint64_t now = now_ms();
  if (now < next_monster_ms_) return;
  next_monster_ms_ = now + kMonsterPeriodMs;
  const Client* near = nullptr;
  for (const auto& [peer, c] : clients_)
    if (c.stage == Stage::Joined && c.placed && c.name == config_.monster_near) near = &c;
  if (near == nullptr) return;
  const double yaw = double(near->yaw) * M_PI / 180.0;
  // Puts the monster 100 units along the player's heading: for a player at 0, 0 with yaw 0 it
  // stands at 100, 0 with yaw 180, looking back.
  monster_.x = near->x + kMonsterAhead * float(std::cos(yaw));
  monster_.y = near->y + kMonsterAhead * float(std::sin(yaw));
  monster_.z = near->z;
  monster_.yaw = float(std::remainder(double(near->yaw) + 180.0, 360.0));
  const bool first = !monster_.shown;
  broadcast(monster_state(), nullptr, first ? 1 : 0, first);
  if (first) {
    broadcast(build_monster_nameplate(kRelayMonsterId, 1, 0, "Wolf"), nullptr, 1, true);
    // From here on join also sends the monster to newcomers, and on_monster_hit accepts hits.
    monster_.shown = true;
    note("monster id=" + std::to_string(kRelayMonsterId) + " near name=" + printable(config_.monster_near));
  }
}

// A hit intent on the monster lands as an authoritative server takes it: the
// monster loses health and shows the hit in its next states.
void RelayServer::on_monster_hit(Client& client, const std::vector<std::uint8_t>& p) {
  const std::uint64_t monster = get_le(p, 23, 8);
  const std::uint32_t action = std::uint32_t(get_le(p, 31, 4));
  if (!monster_.shown || monster != kRelayMonsterId || monster_.health <= 0) {
    note("monster hit refused id=" + std::to_string(client.id) + " monster=" + std::to_string(monster));
    return;
  }
  ++client.monster_hits;
  // Held at 0, so a monster with 5 left ends at 0 and not at -5; further hits are then refused.
  monster_.health = std::max(0.0F, monster_.health - kMonsterHitDamage);
  // Tells two hits within 400 ms apart, as the action kind stays the same for both.
  ++monster_.action_sequence;
  monster_.hit_until_ms = now_ms() + kMonsterHitShownMs;
  note("monster hit id=" + std::to_string(client.id) + " monster=" + std::to_string(monster) +
       " action=" + std::to_string(action) + " health=" + std::to_string(int(monster_.health)));
  broadcast(monster_state(), nullptr, 1, true);
}

// Only marks clients and asks for the disconnect. The entries are erased later by leave, so the
// loop never changes the map it walks.
void RelayServer::drop_stalled_handshakes() {
  const std::uint64_t now = now_ms();
  for (auto& [peer, client] : clients_) {
    if (client.stage != Stage::Hello && client.stage != Stage::Proof) continue;
    if (now - client.connected_ms < config_.handshake_timeout_ms) continue;
    note("handshake timed out name=" + printable(client.name));
    enet_peer_disconnect(static_cast<ENetPeer*>(peer), 0);
    client.stage = Stage::Leaving;
    ++refused_;
  }
}

// One pass of the server, to be called again and again: timed sends and handshake timeouts advance
// only here.
void RelayServer::service(int wait_ms) {
  ENetHost* host = static_cast<ENetHost*>(host_);
  drain_enet_events(
      host, wait_ms,
      [&](ENetPeer* peer) {
        Client client;
        client.peer = peer;
        client.connected_ms = now_ms();
        // ENet reuses its peer slots, so a new connection may arrive under a known pointer; the
        // assignment replaces whatever that entry still held.
        clients_[peer] = client;
        char ip[64] = "?";
        enet_address_get_host_ip(&peer->address, ip, sizeof ip);
        note(std::string("connect from ") + ip + ":" + std::to_string(peer->address.port));
      },
      [&](ENetPeer* peer) { leave(peer); },
      [&](ENetPeer* peer, const std::vector<std::uint8_t>& bytes) {
        auto it = clients_.find(peer);
        if (it != clients_.end()) on_receive(it->second, bytes);
      },
      [&] {
        stream_bots();
        send_held();
      });
  stream_bots();
  send_held();
  stream_monster();
  stream_flood();
  send_scheduled();
  drop_stalled_handshakes();
  // Once per pass, however many joins, renames and leaves it saw.
  if (players_changed_) {
    players_changed_ = false;
    send_players_events();
  }
  // Sends what this pass queued right away instead of leaving it until the next one.
  enet_host_flush(host);
}

// Runs one line of text as a command and returns whether it was accepted. A refusal is also noted
// in the log.
bool RelayServer::command(const std::string& line) {
  std::istringstream in(line);
  std::string verb;
  in >> verb;
  std::string rest;
  std::getline(in >> std::ws, rest);
  if (verb == "kick" || verb == "ban") {
    std::istringstream args(rest);
    std::uint32_t id = 0;
    args >> id;
    std::string reason;
    std::getline(args >> std::ws, reason);
    // A missing or unreadable number leaves the id at 0, which is no player, so the command is
    // refused.
    Client* client = id != 0 ? joined(id) : nullptr;
    if (client == nullptr) {
      note("command refused: no player " + printable(rest));
      return false;
    }
    if (verb == "ban") {
      // Tested before anything is done to the player, so with a full list the ban fails as a whole
      // and the player stays.
      if (banned_.size() >= kMaxBans) {
        note("command refused: the ban list is full");
        return false;
      }
      // The ban goes by serial, which on_hello checks against the key, so a new name does not get
      // around it.
      banned_.insert(client->serial);
    }
    refuse(*client, verb == "ban" ? kCodeBanned : kCodeKicked, reason.empty() ? verb == "ban" ? "banned" : "kicked" : reason);
    return true;
  }
  if (verb == "flood") {
    std::istringstream args(rest);
    std::uint32_t id = 0;
    long long count = 0;
    args >> id >> count;
    Client* client = id != 0 ? joined(id) : nullptr;
    // The player must have sent a movement snapshot, since that is what gets repeated, and only
    // one flood runs at a time.
    if (client == nullptr || client->last_snapshot.empty() || count < 1 || count > 100000 || flood_.from != nullptr) {
      note("command refused: " + printable(line));
      return false;
    }
    flood_ = Flood{client->peer, std::uint64_t(count), 0, now_ms()};
    // The steady clock's ms, as the players' traces stamp their frames.
    const auto steady = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
    note("flood id=" + std::to_string(id) + " count=" + std::to_string(count) + " steadyMs=" + std::to_string(steady));
    return true;
  }
  if (verb == "time" || verb == "weather") {
    std::istringstream args(rest);
    // Stays -1 when no value follows the verb, so a bare "time" is refused.
    int value = -1;
    args >> value;
    const bool ok = verb == "time" ? value >= 0 && value < 1440 : value >= 0 && value <= 4;
    if (!ok) {
      note("command refused: " + printable(line));
      return false;
    }
    if (verb == "time") {
      config_.minute_of_day = std::uint16_t(value);
    } else {
      config_.weather = std::uint8_t(value);
    }
    // Raised before the packet is built, so the new state carries the new number and later joiners
    // get that same number.
    ++environment_revision_;
    broadcast(world_environment(), nullptr, 1, true);
    note("world " + verb + "=" + std::to_string(value));
    return true;
  }
  if (verb == "cast" || verb == "shoot" || verb == "strike" || verb == "eat") return command_fight(verb, printable(rest));
  if (verb == "item") return place_world_item(rest);
  note("command refused: " + printable(line));
  return false;
}

// Queues a disconnect for every client and flushes it out at once. The entries stay in clients_,
// as no events are read here.
void RelayServer::shutdown() {
  for (auto& [peer, client] : clients_) enet_peer_disconnect(static_cast<ENetPeer*>(peer), 0);
  enet_host_flush(static_cast<ENetHost*>(host_));
}

}  // namespace Brask::Testing
