// The named-pipe server for the client runtime: the main object's second sub-object.
// One worker thread owns the pipe instance; the game thread only queues whole
// payloads out and takes whole payloads in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace Brask {

namespace Platform {
class Sleeper;
}

struct ClientRuntimeBridgeOptions {
  // Empty: "\\.\pipe\Brask-<own process id>".
  std::u16string pipe_name;
  // Bytes the receive buffer may hold before the client is dropped.
  std::size_t max_receive_buffer = 262144;
  // Waits between passes; null: the steady-clock system sleeper.
  Platform::Sleeper* sleeper = nullptr;
};

inline constexpr std::size_t kBridgeQueueLimit = 256;
inline constexpr std::size_t kBridgeMaxPayload = 65536;
inline constexpr std::size_t kCatalogMetadataPayload = 344;

// What one worker pass ended with, for tests that drive passes directly.
enum class BridgePass { CreateFailed, Listening, ConnectFailed, TornDown, Served };

class ClientRuntimeBridge {
 public:
  ClientRuntimeBridge();
  explicit ClientRuntimeBridge(ClientRuntimeBridgeOptions options);
  ClientRuntimeBridge(const ClientRuntimeBridge&) = delete;
  ClientRuntimeBridge& operator=(const ClientRuntimeBridge&) = delete;
  virtual ~ClientRuntimeBridge();

  // True when the pipe thread runs (also when it already ran).
  virtual bool start();
  // Sets the stop flag and joins the pipe thread.
  virtual void stop();
  virtual bool is_connected() const;
  // One whole payload, header included; false when refused (see the bridge's rules).
  virtual bool enqueue_outbound(std::span<const std::uint8_t> message);
  virtual bool pop_inbound(std::vector<std::uint8_t>& out);
  // The number of the current pipe session; raised by one at every tear-down.
  virtual std::uint64_t connection_epoch() const;

  // One worker pass without its trailing sleep, run on the caller's thread;
  // only while the worker thread is not running. `finish_for_testing` runs
  // the final tear-down the worker makes when it stops.
  BridgePass run_pass_for_testing();
  void finish_for_testing();
  std::size_t outbound_size_for_testing() const;
  std::size_t inbound_size_for_testing() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace Brask
