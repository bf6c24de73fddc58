// A voice server double for local sessions: many clients on real ENet at
// 127.0.0.1 speaking ZOVA v2. A client is accepted only with the credentials
// the game server's voice ticket gave its player (admit), once at a time; an
// accepted client's frames and talk states go to every other accepted client
// under the sender's own id. Single-threaded: the owner calls service() in
// its loop. Test support, not a product server.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace Brask::Testing {

struct VoiceRelayConfig {
  std::uint64_t session_id = 0;
  std::uint16_t keep_alive_ms = 1000;
  std::size_t max_clients = 64;
  // A client that has not been accepted by then is disconnected.
  std::uint32_t hello_timeout_ms = 10000;
};

class VoiceRelay {
 public:
  using Token = std::array<std::uint8_t, 32>;
  // Tickets remembered at once; admitting more is refused.
  static constexpr std::size_t kMaxTickets = 256;
  // Answer codes of a refused hello.
  static constexpr std::uint8_t kRefusedCredentials = 1, kRefusedDuplicate = 2;

  explicit VoiceRelay(VoiceRelayConfig config, std::function<void(const std::string&)> log = {});
  ~VoiceRelay();
  VoiceRelay(const VoiceRelay&) = delete;
  VoiceRelay& operator=(const VoiceRelay&) = delete;

  std::uint16_t port() const { return port_; }
  // The credentials of a ticket handed to this player; false when the table is full.
  bool admit(std::uint32_t player_id, const Token& token);
  // The player left the game: its ticket is void and its voice link closed.
  void revoke(std::uint32_t player_id);
  void service(int wait_ms);

  struct Stats {
    std::uint64_t accepted = 0, refused = 0;
    std::uint64_t frames_in = 0, frames_out = 0, dropped = 0;  // dropped: malformed or unaccepted
  };
  const Stats& stats() const { return stats_; }

 private:
  struct Client {
    void* peer = nullptr;
    std::uint32_t player_id = 0;  // 0 until accepted
    std::uint64_t connected_ms = 0;
    bool greeted = false;  // its one hello came
    bool talking = false;
  };
  void on_receive(Client& client, const std::vector<std::uint8_t>& m);
  void on_hello(Client& client, const std::vector<std::uint8_t>& m);
  void forward(const Client& from, std::vector<std::uint8_t> m, std::uint8_t channel, bool reliable);
  void speaker_state(const Client& about, bool talking);
  void leave(void* peer);
  std::uint64_t now_ms() const;
  void note(const std::string& line) const;

  VoiceRelayConfig config_;
  std::function<void(const std::string&)> log_;
  void* host_ = nullptr;
  std::uint16_t port_ = 0;
  std::map<void*, Client> clients_;        // bounded by the host's peer count
  std::map<std::uint32_t, Token> tickets_;  // at most kMaxTickets
  std::uint64_t start_ms_ = 0;
  Stats stats_;
};

}  // namespace Brask::Testing
