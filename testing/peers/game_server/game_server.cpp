/*
 * Runs one ENet host on a service thread and plays the server's side of the handshake: hello (1),
 * challenge (58), proof (59), welcome (2). The public send calls only append to a queue under the
 * mutex; the service thread takes the queue, sends its items in order, then services ENet,
 * recording each received packet before handling it. Once the thread runs, the peer and the
 * handshake transcript are used by that thread alone and so need no lock. The state callers poll
 * is either atomic or copied out under the mutex.
 */
#include "testing/peers/game_server/game_server.h"

#include <enet/enet.h>
#include <openssl/rand.h>

#include <chrono>
#include <cstring>
#include <stdexcept>

#include "common/packet_header.h"

namespace Brask::Testing {
namespace {

// The size must be at least 7, since the magic, the little-endian version and the type fill bytes
// 0..6; the rest stays zero.
std::vector<std::uint8_t> header(std::uint8_t type, std::size_t size) {
  std::vector<std::uint8_t> p(size, 0);
  std::memcpy(p.data(), Net::kPacketMagic.data(), 4);
  p[4] = std::uint8_t(Net::kProtocolVersion & 0xFF);
  p[5] = std::uint8_t(Net::kProtocolVersion >> 8);
  p[6] = type;
  return p;
}

// Low byte first: 5000 is 0x1388, so it is stored as 88 13 and then zeros. The caller keeps at +
// bytes within the packet.
void put_le(std::vector<std::uint8_t>& p, std::size_t at, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) p[at + std::size_t(i)] = std::uint8_t(v >> (8 * i));
}

// Starts at the highest byte so that each shift makes room for the next lower one: 88 13 reads as
// 0x13, then 0x1388.
std::uint64_t get_le(const std::vector<std::uint8_t>& p, std::size_t at, int bytes) {
  std::uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[at + std::size_t(i)];
  return v;
}

// Stops at the first zero or at the width, so a field filled to its last byte needs no terminator.
std::string field_text(const std::vector<std::uint8_t>& p, std::size_t at, std::size_t width) {
  std::string out;
  for (std::size_t i = 0; i < width && p[at + i] != 0; ++i) out.push_back(char(p[at + i]));
  return out;
}

struct EnetLibrary {
  EnetLibrary() {
    if (enet_initialize() != 0) throw std::runtime_error("enet_initialize failed");
  }
};

}  // namespace

GameServerDouble::GameServerDouble(GameServerConfig config) : config_(std::move(config)) {
  // A function-local static, so ENet is initialized once, by the first double constructed; if that
  // throws, the next construction tries again.
  static EnetLibrary library;
  ENetAddress address{};
  enet_address_set_host_ip(&address, "127.0.0.1");
  // Port 0 lets the system pick a free port; the one actually bound is read back from the host
  // below.
  address.port = 0;
  ENetHost* host = enet_host_create(&address, 4, 3, 0, 0);
  if (!host) throw std::runtime_error("enet_host_create failed");
  host_ = host;
  port_ = host->address.port;
  // Started last, because run() uses the host at once.
  thread_ = std::thread([this] { run(); });
}

GameServerDouble::~GameServerDouble() {
  stop_.store(true);
  // The thread must be gone before the host is destroyed, as it may be inside enet_host_service
  // until then.
  if (thread_.joinable()) thread_.join();
  enet_host_destroy(static_cast<ENetHost*>(host_));
}

void GameServerDouble::send(std::vector<std::uint8_t> bytes, std::uint8_t channel, bool reliable) {
  std::lock_guard lock(mutex_);
  // Counted under the same lock as the push, so wait_flushed never sees an item without its count.
  // A batch or a round counts as one item, matching the single increment in run().
  ++queued_;
  outgoing_.push_back({std::move(bytes), channel, reliable, std::nullopt, false, {}, {}});
}

void GameServerDouble::send_batch(std::vector<std::vector<std::uint8_t>> packets) {
  std::lock_guard lock(mutex_);
  Outgoing out{{}, 1, true, std::nullopt, false, {}, {}};
  out.batch = std::move(packets);
  ++queued_;
  outgoing_.push_back(std::move(out));
}

void GameServerDouble::send_round(std::vector<ServerPacket> packets) {
  std::lock_guard lock(mutex_);
  Outgoing out{{}, 1, true, std::nullopt, false, {}, {}};
  out.round = std::move(packets);
  ++queued_;
  outgoing_.push_back(std::move(out));
}

void GameServerDouble::disconnect_peer(std::uint32_t data) {
  std::lock_guard lock(mutex_);
  ++queued_;
  // The optional is set even when data is 0, and run() tests for its presence, not its value.
  outgoing_.push_back({{}, 0, false, data, false, {}, {}});
}

void GameServerDouble::send_challenge() {
  std::lock_guard lock(mutex_);
  ++queued_;
  outgoing_.push_back({{}, 0, false, std::nullopt, true, {}, {}});
}

std::vector<ReceivedPacket> GameServerDouble::received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

// No lock is held while `done` runs, so it may call received(). The check after the loop still
// runs once when the timeout is 0 or the condition came true at the very end.
bool GameServerDouble::wait_until(const std::function<bool()>& done, int timeout_ms) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::yield();
  }
  return done();
}

bool GameServerDouble::wait_flushed(int timeout_ms) const {
  std::uint64_t queued = 0;
  {
    std::lock_guard lock(mutex_);
    queued = queued_;
  }
  // Waits only for the count seen above: with 3 items queued, a fourth added meanwhile does not
  // prolong the wait.
  return wait_until([&] { return flushed_.load() >= queued; }, timeout_ms);
}

void GameServerDouble::send_now(const std::vector<std::uint8_t>& bytes, std::uint8_t channel, bool reliable) {
  // Without a peer the bytes are dropped, yet run() still counts the item as flushed.
  if (!peer_) return;
  ENetPacket* packet = enet_packet_create(bytes.data(), bytes.size(), reliable ? ENET_PACKET_FLAG_RELIABLE : 0);
  // ENet owns the packet only when the send succeeds; after a failure it must be freed here.
  if (enet_peer_send(static_cast<ENetPeer*>(peer_), channel, packet) != 0) enet_packet_destroy(packet);
  enet_host_flush(static_cast<ENetHost*>(host_));
}

void GameServerDouble::challenge_now() {
  auto p = header(58, 84);
  std::uint64_t id = 0;
  while (id == 0) RAND_bytes(reinterpret_cast<unsigned char*>(&id), sizeof id);
  // A new challenge replaces the id and nonce, so a proof answering an earlier one no longer
  // matches.
  challenge_id_ = id;
  do {
    RAND_bytes(nonce_.data(), int(nonce_.size()));
  } while (nonce_ == Bytes32{});
  put_le(p, 7, id, 8);
  // At most 24 bytes are copied, 23..46, so byte 47 stays zero ahead of the nonce at 48.
  std::memcpy(p.data() + 23, config_.server_id.data(), std::min<std::size_t>(24, config_.server_id.size()));
  std::memcpy(p.data() + 48, nonce_.data(), 32);
  p[80] = config_.join_password ? 1 : 0;
  send_now(p, 1, true);
}

void GameServerDouble::handle(const ReceivedPacket& packet) {
  const auto& p = packet.bytes;
  // The length test comes first because the magic and the type byte at 6 are read without further
  // checks.
  if (p.size() < 7 || std::memcmp(p.data(), "TRVO", 4) != 0) return;
  if (!config_.auto_handshake) return;
  if (p[6] == 1 && p.size() == 129) {
    std::memcpy(public_key_.data(), p.data() + 61, 64);
    // The hello's fields adjoin: serial 11..43, name 44..60, key 61..124.
    serial_ = field_text(p, 11, 33);
    player_name_ = field_text(p, 44, 17);
    // The serial must be the one derived from the key sent beside it, so the two cannot be mixed
    // from different devices.
    if (get_le(p, 7, 4) != 1 || serial_ != server_device_serial(public_key_) || player_name_.size() < 3) {
      verdict_.store(ProofVerdict::BadHello);
      return;
    }
    challenge_now();
  } else if (p[6] == 59 && p.size() == 111) {
    if (get_le(p, 7, 8) != challenge_id_) {
      verdict_.store(ProofVerdict::BadSignature);
      return;
    }
    // The challenge carries the id as configured, but the digest and join proof use it in lower
    // case, so both sides must hash the lowered form.
    std::string lowered = config_.server_id;
    for (char& c : lowered) c = char(std::tolower(static_cast<unsigned char>(c)));
    const Bytes32 digest =
        server_proof_digest(35, challenge_id_, nonce_, public_key_, serial_, lowered, player_name_);
    Bytes64 signature{};
    std::memcpy(signature.data(), p.data() + 15, 64);
    if (!server_verify_signature(public_key_, digest, signature)) {
      verdict_.store(ProofVerdict::BadSignature);
      return;
    }
    // Checked only after the signature, since the join proof is computed over the same digest; it
    // fills 79..110, the end of the packet.
    if (config_.join_password) {
      const Bytes32 expected = server_join_proof(*config_.join_password, lowered, digest);
      if (std::memcmp(expected.data(), p.data() + 79, 32) != 0) {
        verdict_.store(ProofVerdict::BadJoinProof);
        return;
      }
    }
    // Set before the welcome leaves, so a client that has been welcomed already shows as Accepted.
    verdict_.store(ProofVerdict::Accepted);
    auto welcome = header(2, 31);
    put_le(welcome, 7, config_.player_id, 4);
    put_le(welcome, 15, config_.server_time_ms, 8);
    put_le(welcome, 23, config_.session_epoch, 8);
    send_now(welcome, 1, true);
  }
}

void GameServerDouble::run() {
  ENetHost* host = static_cast<ENetHost*>(host_);
  while (!stop_.load()) {
    std::deque<Outgoing> work;
    {
      std::lock_guard lock(mutex_);
      // Swapping keeps the lock short: callers never wait for ENet, and items queued during the
      // sends go out on the next pass.
      work.swap(outgoing_);
    }
    for (const Outgoing& out : work) {
      if (out.disconnect) {
        if (peer_) enet_peer_disconnect(static_cast<ENetPeer*>(peer_), *out.disconnect);
      } else if (!out.batch.empty()) {
        for (const auto& bytes : out.batch) {
          ENetPacket* packet = enet_packet_create(bytes.data(), bytes.size(), ENET_PACKET_FLAG_RELIABLE);
          if (!peer_ || enet_peer_send(static_cast<ENetPeer*>(peer_), 1, packet) != 0) enet_packet_destroy(packet);
        }
        // One flush after the loop keeps the batch together; send_now would flush after every
        // packet.
        enet_host_flush(host);
      } else if (!out.round.empty()) {
        for (const ServerPacket& p : out.round) {
          ENetPacket* packet =
              enet_packet_create(p.bytes.data(), p.bytes.size(), p.reliable ? ENET_PACKET_FLAG_RELIABLE : 0);
          if (!peer_ || enet_peer_send(static_cast<ENetPeer*>(peer_), p.channel, packet) != 0)
            enet_packet_destroy(packet);
        }
        enet_host_flush(host);
      } else if (out.challenge) {
        challenge_now();
      } else {
        send_now(out.bytes, out.channel, out.reliable);
      }
      flushed_.fetch_add(1);
    }
    ENetEvent event;
    // A short wait bounds each round, so stop and queued work are seen quickly.
    while (enet_host_service(host, &event, 2) > 0) {
      if (event.type == ENET_EVENT_TYPE_CONNECT) {
        peer_ = event.peer;
        connected_.store(true);
        connects_.fetch_add(1);
      } else if (event.type == ENET_EVENT_TYPE_DISCONNECT) {
        if (peer_ == event.peer) peer_ = nullptr;
        connected_.store(false);
        disconnects_.fetch_add(1);
      } else if (event.type == ENET_EVENT_TYPE_RECEIVE) {
        ReceivedPacket packet;
        packet.channel = event.channelID;
        packet.reliable = (event.packet->flags & ENET_PACKET_FLAG_RELIABLE) != 0;
        packet.bytes.assign(event.packet->data, event.packet->data + event.packet->dataLength);
        enet_packet_destroy(event.packet);
        {
          std::lock_guard lock(mutex_);
          // Recorded before handle() answers, so a hello is already in received() when its
          // challenge goes out.
          received_.push_back(packet);
        }
        handle(packet);
      }
      // Without this, steady traffic would keep the inner loop running and hold up the
      // destructor's join.
      if (stop_.load()) break;
    }
  }
}

}  // namespace Brask::Testing
