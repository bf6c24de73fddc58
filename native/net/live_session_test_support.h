// Shared by tests that watch what the mod puts on the wire: a mod joined to
// the game server double on loopback ENet, service rounds pumped in real
// time, and readers for the packets the server received, by type.
#pragma once

#include <enet/enet.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "native/core/kvo_native_mod.h"
#include "native/net/client_host.h"
#include "native/net/device_identity.h"
#include "platform/win32/key_storage.h"
#include "platform/win32/registry.h"
#include "testing/peers/game_server/game_server.h"

namespace Brask::Testing {

using Bytes = std::vector<std::uint8_t>;

inline Bytes wire_packet(std::uint8_t type, std::size_t size) {
  Bytes p(size, 0);
  std::memcpy(p.data(), "TRVO", 4);
  p[4] = 35;
  p[6] = type;
  return p;
}
inline void put_u16(Bytes& p, std::size_t at, std::uint16_t v) { std::memcpy(p.data() + at, &v, 2); }
inline void put_u32(Bytes& p, std::size_t at, std::uint32_t v) { std::memcpy(p.data() + at, &v, 4); }
inline void put_f32(Bytes& p, std::size_t at, float v) { std::memcpy(p.data() + at, &v, 4); }
inline std::uint32_t get_u32(const Bytes& p, std::size_t at) {
  std::uint32_t v;
  std::memcpy(&v, p.data() + at, 4);
  return v;
}
inline std::uint64_t get_u64(const Bytes& p, std::size_t at) {
  std::uint64_t v;
  std::memcpy(&v, p.data() + at, 8);
  return v;
}
inline float get_f32(const Bytes& p, std::size_t at) {
  float v;
  std::memcpy(&v, p.data() + at, 4);
  return v;
}

// The roster's server packets: spawn (4) or despawn (5), name, identity, speaker.
inline Bytes lifecycle_packet(std::uint8_t type, std::uint32_t id) {
  Bytes p = wire_packet(type, 19);
  put_u32(p, 7, id);
  return p;
}
inline Bytes name_packet(std::uint32_t id, std::string_view name) {
  Bytes p = wire_packet(32, 28);
  put_u32(p, 7, id);
  std::memcpy(p.data() + 11, name.data(), std::min<std::size_t>(name.size(), 17));
  return p;
}
inline Bytes identity_packet(std::uint32_t id, std::uint32_t revision, std::uint16_t flags, std::string_view name) {
  Bytes p = wire_packet(57, 118);
  put_u32(p, 7, id);
  put_u32(p, 11, revision);
  put_u16(p, 15, flags);
  const std::uint8_t identity_bytes[] = {10, 20, 30, 40};
  std::memcpy(p.data() + 17, identity_bytes, 4);
  std::memcpy(p.data() + 21, name.data(), std::min<std::size_t>(name.size(), 96));
  return p;
}
inline Bytes speaker_packet(std::uint32_t id, std::uint16_t flags) {
  Bytes p = wire_packet(56, 39);
  put_u32(p, 7, id);
  put_u16(p, 25, flags);
  put_f32(p, 31, 1000);
  put_f32(p, 35, 1);
  return p;
}

// One mod's session against one server double.
class LiveSession {
 public:
  static constexpr const char* kServerId = "00112233445566778899aabb";

  explicit LiveSession(KvoNativeMod& mod, GameServerConfig config = {}) : mod_(mod), server(config) {
    auto& o = mod_.core.options;
    o.transport = "enet";
    o.server = "127.0.0.1";
    o.server_id = kServerId;
    o.player_name = "Rook";
    o.port = server.port();
    auto identity = std::make_unique<DeviceIdentity>(storage_, registry_);
    identity->ensure();
    mod_.net.device_serial = identity->serial();
    mod_.net.device_identity = std::move(identity);
  }
  ~LiveSession() {
    // The mod keeps its host for the whole process; a test's process outlives many.
    if (mod_.net.enet_host != nullptr) {
      destroy_enet_client_host(mod_.net.enet_host);
      mod_.net.enet_host = nullptr;
      mod_.net.enet_peer = nullptr;
    }
  }
  LiveSession(const LiveSession&) = delete;
  LiveSession& operator=(const LiveSession&) = delete;

  // Waits on the host's socket between steps rather than sleeping.
  void wait_socket(int ms) {
    auto* host = static_cast<ENetHost*>(mod_.net.enet_host);
    if (host == nullptr) return;
    enet_uint32 condition = ENET_SOCKET_WAIT_RECEIVE;
    enet_socket_wait(host->socket, &condition, static_cast<enet_uint32>(ms));
  }
  // Runs `step` (a service round by default) until `done` or a real-time deadline.
  bool pump(const std::function<bool()>& done, int timeout_ms = 3000, const std::function<void()>& step = {}) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < deadline) {
      if (step) {
        step();
      } else {
        mod_.service_enet_session();
      }
      if (done()) return true;
      wait_socket(5);
    }
    return done();
  }
  bool join() {
    return pump([&] { return mod_.net.playerId != 0; });
  }
  // Delivers packets from the server and services until the mod has received them all.
  bool deliver(std::vector<Bytes> packets) {
    const auto target = mod_.net.packetsReceived + packets.size();
    server.send_batch(std::move(packets));
    return pump([&] { return mod_.net.packetsReceived >= target; });
  }
  std::vector<Bytes> of_type(std::uint8_t type) const {
    std::vector<Bytes> out;
    for (const auto& p : server.received())
      if (p.bytes.size() > 6 && p.bytes[6] == type) out.push_back(p.bytes);
    return out;
  }
  std::vector<ReceivedPacket> received_of_type(std::uint8_t type) const {
    std::vector<ReceivedPacket> out;
    for (const auto& p : server.received())
      if (p.bytes.size() > 6 && p.bytes[6] == type) out.push_back(p);
    return out;
  }
  // Service rounds until the server holds `n` packets of `type`; then a short
  // while more, so that one too many would show.
  bool server_gets(std::uint8_t type, std::size_t n, int settle_ms = 60) {
    if (!pump([&] { return of_type(type).size() >= n; })) return false;
    const auto settle = std::chrono::steady_clock::now() + std::chrono::milliseconds(settle_ms);
    while (std::chrono::steady_clock::now() < settle) {
      mod_.service_enet_session();
      wait_socket(2);
    }
    return of_type(type).size() == n;
  }

 private:
  KvoNativeMod& mod_;
  Platform::FakeKeyStorage storage_;
  Platform::MemoryRegistry registry_;

 public:
  GameServerDouble server;
};

}  // namespace Brask::Testing
