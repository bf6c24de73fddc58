#include "testing/peers/game_server/voice_relay.h"

#include <enet/enet.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>

#include "testing/peers/game_server/enet_events.h"

namespace Brask::Testing {
namespace {

constexpr std::uint8_t kHello = 1, kAuthResult = 2, kFrame = 3, kSpeakerState = 4, kKeepAlive = 5, kTalkState = 7;
constexpr std::size_t kHeader = 7, kHelloSize = 51, kAuthSize = 23, kStateSize = 19, kKeepAliveSize = 23;
constexpr std::size_t kFrameHeader = 25, kMaxPayload = 512;
// Also the host's packet size limit, as the clients set theirs.
constexpr std::size_t kMaxMessage = 768;

std::uint64_t get_le(const std::vector<std::uint8_t>& m, std::size_t at, int bytes) {
  std::uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | m[at + std::size_t(i)];
  return v;
}
void put_le(std::vector<std::uint8_t>& m, std::size_t at, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) m[at + std::size_t(i)] = std::uint8_t(v >> (8 * i));
}
std::vector<std::uint8_t> message(std::uint8_t type, std::size_t size) {
  std::vector<std::uint8_t> m(size, 0);
  std::memcpy(m.data(), "ZOVA", 4);
  put_le(m, 4, 2, 2);
  m[6] = type;
  return m;
}
// The type of a message whose header is sound, else 0.
std::uint8_t type_of(const std::vector<std::uint8_t>& m) {
  if (m.size() < kHeader || std::memcmp(m.data(), "ZOVA", 4) != 0 || get_le(m, 4, 2) != 2) return 0;
  return m[6];
}
// A frame as the clients check one: 960 samples, a payload of 1..512 bytes
// filling the message exactly, flags at most 3.
bool sound_frame(const std::vector<std::uint8_t>& m) {
  if (m.size() <= kFrameHeader || m.size() > kFrameHeader + kMaxPayload) return false;
  const auto length = std::size_t(get_le(m, 21, 2));
  return get_le(m, 19, 2) == 960 && length >= 1 && length <= kMaxPayload && m.size() == kFrameHeader + length &&
         m[23] <= 3;
}

struct EnetLibrary {
  EnetLibrary() {
    if (enet_initialize() != 0) throw std::runtime_error("enet_initialize failed");
  }
};

}  // namespace

VoiceRelay::VoiceRelay(VoiceRelayConfig config, std::function<void(const std::string&)> log)
    : config_(config), log_(std::move(log)) {
  static EnetLibrary library;
  config_.max_clients = std::max<std::size_t>(1, std::min<std::size_t>(config_.max_clients, 64));
  ENetAddress address{};
  enet_address_set_host_ip(&address, "127.0.0.1");
  address.port = 0;
  ENetHost* host = enet_host_create(&address, config_.max_clients + 8, 2, 0, 0);
  if (host == nullptr) throw std::runtime_error("cannot listen for voice on 127.0.0.1");
  host->maximumPacketSize = kMaxMessage;
  host_ = host;
  port_ = host->address.port;
  start_ms_ = now_ms();
}

VoiceRelay::~VoiceRelay() { enet_host_destroy(static_cast<ENetHost*>(host_)); }

std::uint64_t VoiceRelay::now_ms() const {
  return std::uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now().time_since_epoch())
                           .count());
}

void VoiceRelay::note(const std::string& line) const {
  if (log_) log_("voice " + line);
}

bool VoiceRelay::admit(std::uint32_t player_id, const Token& token) {
  if (player_id == 0) return false;
  if (!tickets_.contains(player_id) && tickets_.size() >= kMaxTickets) {
    note("ticket refused id=" + std::to_string(player_id) + ": table full");
    return false;
  }
  tickets_[player_id] = token;
  return true;
}

void VoiceRelay::revoke(std::uint32_t player_id) {
  tickets_.erase(player_id);
  for (auto& [peer, client] : clients_) {
    if (client.player_id != player_id) continue;
    if (client.talking) speaker_state(client, false);
    client.player_id = 0;
    client.talking = false;
    enet_peer_disconnect(static_cast<ENetPeer*>(peer), 0);
    note("revoked id=" + std::to_string(player_id));
  }
}

void VoiceRelay::speaker_state(const Client& about, bool talking) {
  auto m = message(kSpeakerState, kStateSize);
  put_le(m, 7, about.player_id, 4);
  m[15] = talking ? 1 : 0;
  forward(about, std::move(m), 0, true);
}

void VoiceRelay::forward(const Client& from, std::vector<std::uint8_t> m, std::uint8_t channel, bool reliable) {
  for (const auto& [peer, to] : clients_) {
    if (&to == &from || to.player_id == 0) continue;
    ENetPacket* packet = enet_packet_create(m.data(), m.size(), reliable ? ENET_PACKET_FLAG_RELIABLE : 0);
    if (packet == nullptr) continue;
    if (enet_peer_send(static_cast<ENetPeer*>(peer), channel, packet) != 0) {
      enet_packet_destroy(packet);
    } else if (m[6] == kFrame) {
      ++stats_.frames_out;
    }
  }
}

void VoiceRelay::on_hello(Client& client, const std::vector<std::uint8_t>& m) {
  const auto id = std::uint32_t(get_le(m, 7, 4));
  const auto ticket = tickets_.find(id);
  bool sound = ticket != tickets_.end() && get_le(m, 11, 8) == config_.session_id &&
               CRYPTO_memcmp(m.data() + 19, ticket->second.data(), 32) == 0;
  std::uint8_t result = sound ? 0 : kRefusedCredentials;
  if (sound) {
    for (const auto& [peer, other] : clients_)
      if (&other != &client && other.player_id == id) result = kRefusedDuplicate;
  }
  auto answer = message(kAuthResult, kAuthSize);
  answer[19] = result;
  put_le(answer, 21, config_.keep_alive_ms, 2);
  ENetPacket* packet = enet_packet_create(answer.data(), answer.size(), ENET_PACKET_FLAG_RELIABLE);
  if (packet != nullptr && enet_peer_send(static_cast<ENetPeer*>(client.peer), 0, packet) != 0)
    enet_packet_destroy(packet);
  if (result != 0) {
    ++stats_.refused;
    note("refused id=" + std::to_string(id) + (result == kRefusedDuplicate ? ": already speaking" : ": credentials"));
    // Refused clients wait unaccepted until told to go.
    enet_peer_disconnect_later(static_cast<ENetPeer*>(client.peer), 0);
    return;
  }
  client.player_id = id;
  ++stats_.accepted;
  note("accepted id=" + std::to_string(id));
}

void VoiceRelay::on_receive(Client& client, const std::vector<std::uint8_t>& m) {
  const std::uint8_t type = type_of(m);
  if (client.player_id == 0) {
    // One hello per connection; anything else before acceptance is dropped.
    if (type == kHello && m.size() == kHelloSize && !client.greeted) {
      client.greeted = true;
      on_hello(client, m);
    } else {
      ++stats_.dropped;
    }
    return;
  }
  if (type == kFrame && sound_frame(m)) {
    ++stats_.frames_in;
    auto relayed = m;
    put_le(relayed, 7, client.player_id, 4);  // a client speaks only as itself
    forward(client, std::move(relayed), 1, false);
  } else if (type == kTalkState && m.size() == kStateSize) {
    const bool talking = m[15] != 0;
    if (talking != client.talking) note("talk id=" + std::to_string(client.player_id) + " " + (talking ? "on" : "off"));
    client.talking = talking;
    speaker_state(client, talking);
  } else if (type == kKeepAlive && m.size() == kKeepAliveSize) {
    // Nothing to answer: the link's own pings keep it.
  } else {
    ++stats_.dropped;
  }
}

void VoiceRelay::leave(void* peer) {
  auto it = clients_.find(peer);
  if (it == clients_.end()) return;
  if (it->second.player_id != 0) {
    if (it->second.talking) speaker_state(it->second, false);
    note("left id=" + std::to_string(it->second.player_id));
  }
  clients_.erase(it);
}

void VoiceRelay::service(int wait_ms) {
  ENetHost* host = static_cast<ENetHost*>(host_);
  drain_enet_events(
      host, wait_ms,
      [&](ENetPeer* peer) {
        Client client;
        client.peer = peer;
        client.connected_ms = now_ms();
        clients_[peer] = client;
      },
      [&](ENetPeer* peer) { leave(peer); },
      [&](ENetPeer* peer, const std::vector<std::uint8_t>& bytes) {
        auto it = clients_.find(peer);
        if (it != clients_.end()) on_receive(it->second, bytes);
      },
      [] {});
  // Peers that never present good credentials do not keep their place.
  const std::uint64_t now = now_ms();
  for (auto it = clients_.begin(); it != clients_.end();) {
    const Client& c = it->second;
    if (c.player_id == 0 && now - c.connected_ms >= config_.hello_timeout_ms) {
      enet_peer_disconnect_now(static_cast<ENetPeer*>(it->first), 0);
      it = clients_.erase(it);
    } else {
      ++it;
    }
  }
  enet_host_flush(host);
}

}  // namespace Brask::Testing
