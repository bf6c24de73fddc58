// A pipe bridge that never opens a pipe: tests queue the runtime's messages in
// `inbound` and read what the mod sent from `sent`.
#pragma once

#include <cstdint>
#include <deque>
#include <span>
#include <utility>
#include <vector>

#include "native/bridge/client_runtime_bridge.h"

namespace Brask::Testing {

class QueueBridge : public ClientRuntimeBridge {
 public:
  bool start() override { return true; }
  void stop() override {}
  bool is_connected() const override { return connected; }
  bool enqueue_outbound(std::span<const std::uint8_t> m) override {
    if (refuse) return false;
    sent.emplace_back(m.begin(), m.end());
    return true;
  }
  bool pop_inbound(std::vector<std::uint8_t>& out) override {
    if (inbound.empty()) return false;
    out = std::move(inbound.front());
    inbound.pop_front();
    return true;
  }
  std::uint64_t connection_epoch() const override { return epoch; }
  bool connected = true;
  // Refuses every outbound message, as a full pipe queue does.
  bool refuse = false;
  std::uint64_t epoch = 0;
  std::deque<std::vector<std::uint8_t>> inbound;
  std::vector<std::vector<std::uint8_t>> sent;
};

}  // namespace Brask::Testing
