// A game server double on real ENet at 127.0.0.1 (ephemeral port) with its
// own service thread: it checks the hello, sends a challenge with a fresh
// nonce, verifies the proof with OpenSSL, welcomes, and on demand sends any
// bytes or disconnects. Every packet it receives is recorded.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "testing/peers/game_server/proof_check.h"

namespace Brask::Testing {

struct GameServerConfig {
  std::string server_id = "00112233445566778899aabb";  // as the challenge carries it
  std::optional<std::string> join_password;            // set: flag bit 0 and the proof is checked
  std::uint32_t player_id = 1;
  std::uint64_t server_time_ms = 5000;
  std::uint64_t session_epoch = 77;
  bool auto_handshake = true;  // answer hello and proof by themselves
};

struct ReceivedPacket {
  std::uint8_t channel = 0;
  bool reliable = false;
  std::vector<std::uint8_t> bytes;
};

// A packet to send, on its channel with its reliability.
struct ServerPacket {
  std::vector<std::uint8_t> bytes;
  std::uint8_t channel = 1;
  bool reliable = true;
};

enum class ProofVerdict : std::uint8_t { None, Accepted, BadSignature, BadJoinProof, BadHello };

class GameServerDouble {
 public:
  explicit GameServerDouble(GameServerConfig config = {});
  ~GameServerDouble();
  GameServerDouble(const GameServerDouble&) = delete;
  GameServerDouble& operator=(const GameServerDouble&) = delete;

  std::uint16_t port() const { return port_; }
  // Queues bytes for the connected peer; sent by the service thread.
  void send(std::vector<std::uint8_t> bytes, std::uint8_t channel = 1, bool reliable = true);
  // Several reliable packets on channel 1 in one datagram, so the client sees
  // them in one service round.
  void send_batch(std::vector<std::vector<std::uint8_t>> packets);
  // Packets in order, each on its own channel and reliability, in one flush,
  // as a server sends what one pass of its loop produced.
  void send_round(std::vector<ServerPacket> packets);
  void disconnect_peer(std::uint32_t data);
  void send_challenge();

  std::vector<ReceivedPacket> received() const;
  ProofVerdict verdict() const { return verdict_.load(); }
  bool connected() const { return connected_.load(); }
  int connects() const { return connects_.load(); }
  int disconnects() const { return disconnects_.load(); }
  // Waits (bounded) until `done` holds for the recorded state.
  bool wait_until(const std::function<bool()>& done, int timeout_ms = 3000) const;
  // Waits (bounded) until everything queued so far has left for the socket.
  bool wait_flushed(int timeout_ms = 3000) const;

 private:
  struct Outgoing {
    std::vector<std::uint8_t> bytes;
    std::uint8_t channel;
    bool reliable;
    std::optional<std::uint32_t> disconnect;
    bool challenge = false;
    std::vector<std::vector<std::uint8_t>> batch;
    std::vector<ServerPacket> round;
  };
  void run();
  void handle(const ReceivedPacket& packet);
  void send_now(const std::vector<std::uint8_t>& bytes, std::uint8_t channel, bool reliable);
  void challenge_now();

  GameServerConfig config_;
  void* host_ = nullptr;
  void* peer_ = nullptr;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<bool> connected_{false};
  std::atomic<int> connects_{0}, disconnects_{0};
  std::atomic<ProofVerdict> verdict_{ProofVerdict::None};
  mutable std::mutex mutex_;
  std::vector<ReceivedPacket> received_;
  std::deque<Outgoing> outgoing_;
  std::uint64_t queued_ = 0;              // under mutex_
  std::atomic<std::uint64_t> flushed_{0};  // items the service thread has sent
  // Handshake transcript of the current connection.
  Bytes64 public_key_{};
  std::string serial_, player_name_;
  std::uint64_t challenge_id_ = 0;
  Bytes32 nonce_{};
  std::thread thread_;
};

}  // namespace Brask::Testing
