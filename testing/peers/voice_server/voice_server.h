// A ZOVA v2 voice server double on ENet at 127.0.0.1, serviced on its own thread.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace Brask::Testing {

struct VoiceServerConfig {
  std::uint64_t session_id = 0;
  std::array<std::uint8_t, 32> token{};
  std::uint16_t keep_alive_ms = 1000;
  // Answer to a hello whose credentials do not match.
  std::uint8_t reject_result = 1;
};

struct VoiceServerMessage {
  std::uint8_t channel = 0;
  bool reliable = false;
  std::vector<std::uint8_t> bytes;
};

// How a synthetic speaker's frames are mangled on the way out.
struct SyntheticStream {
  std::uint32_t speaker_id = 0;
  std::uint32_t first_sequence = 1;
  int frames = 10;
  std::vector<std::uint32_t> lose;       // sequences never sent
  std::vector<std::uint32_t> duplicate;  // sequences sent twice
  bool swap_pairs = false;               // each pair goes out in reverse order
  float frequency_hz = 440.0f;
};

class VoiceServerDouble {
 public:
  explicit VoiceServerDouble(VoiceServerConfig config);
  ~VoiceServerDouble();
  VoiceServerDouble(const VoiceServerDouble&) = delete;
  VoiceServerDouble& operator=(const VoiceServerDouble&) = delete;

  // Binds 127.0.0.1 on a free port and starts the thread; false on failure.
  bool start();
  void stop();
  std::uint16_t port() const { return port_; }

  // Everything received from clients so far, in arrival order.
  std::vector<VoiceServerMessage> received() const;
  // Waits (at most `deadline`) until the predicate holds over what was received.
  bool wait_for(const std::function<bool(const std::vector<VoiceServerMessage>&)>& done,
                std::chrono::milliseconds deadline) const;
  bool client_connected() const;

  // Queued for the server thread.
  void send_raw(std::vector<std::uint8_t> bytes, std::uint8_t channel = 0, bool reliable = true);
  void send_speaker_state(std::uint32_t speaker_id, bool talking);
  void disconnect_client();
  // Client frames go back to it as this speaker (0 = stop relaying).
  void relay_as(std::uint32_t speaker_id);
  // Real Opus frames of a sine, all sent at once in the stream's order.
  void stream_synthetic(const SyntheticStream& stream);

 private:
  void run();
  void handle_receive(const VoiceServerMessage& message);

  VoiceServerConfig config_;
  struct Enet;
  std::unique_ptr<Enet> enet_;
  std::uint16_t port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<VoiceServerMessage> received_;
  std::vector<std::function<void()>> actions_;
  std::uint32_t relay_as_ = 0;
  bool running_ = false;
  bool connected_ = false;
};

}  // namespace Brask::Testing
