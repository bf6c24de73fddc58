// The named-pipe server for the client runtime: the main object's second sub-object.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace Brask {

class ClientRuntimeBridge {
 public:
  ClientRuntimeBridge() = default;
  ClientRuntimeBridge(const ClientRuntimeBridge&) = delete;
  ClientRuntimeBridge& operator=(const ClientRuntimeBridge&) = delete;
  virtual ~ClientRuntimeBridge() = default;

  // True when the pipe thread runs (also when it already ran).
  virtual bool start();
  // Sets the stop flag and joins the pipe thread.
  virtual void stop();
  virtual bool is_connected() const;
  // One whole message, header included; false when refused (see the bridge's rules).
  virtual bool enqueue_outbound(std::span<const std::uint8_t> message);
  virtual bool pop_inbound(std::vector<std::uint8_t>& out);
  // The number of the current pipe session; changes whenever a client connects anew.
  virtual std::uint64_t connection_epoch() const;
};

}  // namespace Brask
