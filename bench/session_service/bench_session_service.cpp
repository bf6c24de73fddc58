// A service round of the mod's session taking 64 mixed server packets (four
// players' snapshots, names, spawns, state requests' answers), in microseconds
// per packet, beside a bare enet_host_service drain of the same packets from
// the same server double in the same run.
#include <enet/enet.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "bench/bench_support.h"
#include "bench/session_service/server_packets.h"
#include "native/core/kvo_native_mod.h"
#include "native/net/client_host.h"
#include "platform/win32/key_storage.h"
#include "platform/win32/registry.h"
#include "testing/peers/game_server/game_server.h"

namespace {

using namespace Brask;
using Clock = std::chrono::steady_clock;
constexpr int kPackets = 64;

std::vector<std::uint8_t> packet(std::uint8_t type, std::size_t size, std::uint32_t id, std::uint32_t sequence) {
  std::vector<std::uint8_t> p = Bench::server_packet(type, size);
  Bench::put_u32(p, 7, id);
  // The field covers bytes 11 to 14, so a packet needs 15 bytes to have room for it.
  if (size >= 15) Bench::put_u32(p, 11, sequence);
  return p;
}

// Eight rounds of eight: 48 packets of type 3, 8 of type 32 and 8 of type 4. Players 2 and 3 get
// 16 snapshots each, 4 and 5 get 8 each; every type 32 packet names player 4 and every type 4
// packet player 5. The caller keeps sequence between batches, so the first uses 1 to 48 and the
// next goes on at 49.
std::vector<std::vector<std::uint8_t>> mixed_batch(std::uint32_t& sequence) {
  std::vector<std::vector<std::uint8_t>> batch;
  for (int i = 0; i < kPackets; ++i) {
    const std::uint32_t id = 2 + std::uint32_t(i % 4);
    switch (i % 8) {
      case 6: batch.push_back(packet(32, 28, id, 0)); break;
      case 7: batch.push_back(packet(4, 19, id, 0)); break;
      default: batch.push_back(packet(3, 67, id, ++sequence)); break;
    }
  }
  return batch;
}

// Returns when a datagram is there or the time is up. The result is ignored because the callers
// check their own loop condition again.
void wait_readable(ENetHost* host, int ms) {
  enet_uint32 condition = ENET_SOCKET_WAIT_RECEIVE;
  enet_socket_wait(host->socket, &condition, enet_uint32(ms));
}

struct ModRig {
  Platform::FakeKeyStorage storage;
  Platform::MemoryRegistry registry;
  Testing::GameServerDouble server;
  KvoNativeMod mod{SubObjectFactories{}};
  std::uint32_t sequence = 0;

  ModRig() {
    auto& o = mod.core.options;
    o.transport = "enet";
    o.server = "127.0.0.1";
    o.port = server.port();
    o.server_id = "00112233445566778899aabb";
    o.player_name = "Rook";
    o.packet_budget = 512;
    auto identity = std::make_unique<DeviceIdentity>(storage, registry);
    identity->ensure();
    mod.net.device_serial = identity->serial();
    mod.net.device_identity = std::move(identity);
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (mod.net.playerId == 0 && Clock::now() < deadline) {
      mod.service_enet_session();
      // The host is made during servicing, so there may be none to wait on in the first rounds.
      if (mod.net.enet_host) wait_readable(static_cast<ENetHost*>(mod.net.enet_host), 2);
    }
  }
  ~ModRig() { destroy_enet_client_host(mod.net.enet_host); }

  // Seconds spent inside service rounds until the batch is in.
  double one_batch() {
    server.send_batch(mixed_batch(sequence));
    // Sending does not touch the mod's counter, which moves only when the session is serviced, so
    // the target is exact even though it is taken after send_batch.
    const std::uint32_t want = mod.net.packetsReceived + kPackets;
    double spent = 0;
    const auto deadline = Clock::now() + std::chrono::seconds(2);
    while (mod.net.packetsReceived < want && Clock::now() < deadline) {
      // The wait stays outside the timed span; only the mod's work on packets that have arrived is
      // counted.
      wait_readable(static_cast<ENetHost*>(mod.net.enet_host), 5);
      const auto start = Clock::now();
      mod.service_enet_session();
      spent += std::chrono::duration<double>(Clock::now() - start).count();
    }
    return spent;
  }
};

struct BareRig {
  Testing::GameServerDouble server;
  // One peer and three channels, with 0 for unlimited bandwidth, so ENet's throttling by a
  // configured rate does not enter the comparison.
  ENetHost* host = enet_host_create(nullptr, 1, 3, 0, 0);
  std::uint32_t sequence = 0;
  BareRig() {
    ENetAddress address{};
    enet_address_set_host_ip(&address, "127.0.0.1");
    address.port = server.port();
    enet_host_connect(host, &address, 3, 0);
    ENetEvent event;
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (!server.connected() && Clock::now() < deadline) enet_host_service(host, &event, 5);
    // The double answers no hello it never got; drain anything else.
    while (enet_host_service(host, &event, 20) > 0) {
      if (event.type == ENET_EVENT_TYPE_RECEIVE) enet_packet_destroy(event.packet);
    }
  }
  ~BareRig() { enet_host_destroy(host); }
  double one_batch() {
    server.send_batch(mixed_batch(sequence));
    int got = 0;
    double spent = 0;
    const auto deadline = Clock::now() + std::chrono::seconds(2);
    while (got < kPackets && Clock::now() < deadline) {
      wait_readable(host, 5);
      const auto start = Clock::now();
      ENetEvent event;
      // A timeout of 0 makes ENet return at once when nothing is left, which keeps waiting out of
      // the timed span. Each received packet belongs to the caller and is destroyed here, so its
      // release is part of the bare cost too.
      while (enet_host_service(host, &event, 0) > 0) {
        if (event.type == ENET_EVENT_TYPE_RECEIVE) {
          ++got;
          enet_packet_destroy(event.packet);
        }
      }
      spent += std::chrono::duration<double>(Clock::now() - start).count();
    }
    return spent;
  }
};

void BM_ServiceRoundOf64MixedPackets(benchmark::State& state) {
  ModRig rig;
  for (auto _ : state) state.SetIterationTime(rig.one_batch());
  state.SetItemsProcessed(std::int64_t(state.iterations() * kPackets));
}
void BM_BareEnetDrainOf64Packets(benchmark::State& state) {
  BareRig rig;
  for (auto _ : state) state.SetIterationTime(rig.one_batch());
  state.SetItemsProcessed(std::int64_t(state.iterations() * kPackets));
}
// Only the seconds returned by one_batch count. Building the batch, sending it and waiting for the
// socket are left out on both sides.
BENCHMARK(BM_ServiceRoundOf64MixedPackets)->UseManualTime()->Iterations(200);
BENCHMARK(BM_BareEnetDrainOf64Packets)->UseManualTime()->Iterations(200);

void print_ratio() {
  ModRig mod;
  BareRig bare;
  double best_mod = 1e9, best_bare = 1e9;
  // The two rigs take turns, so a slow phase of the machine touches both. The best batch is
  // divided by its 64 packets: 128 us for a batch prints as 2.000 us/packet.
  for (int round = 0; round < 200; ++round) {
    best_mod = std::min(best_mod, mod.one_batch());
    best_bare = std::min(best_bare, bare.one_batch());
  }
  const double mod_us = best_mod * 1e6 / kPackets, bare_us = best_bare * 1e6 / kPackets;
  std::printf("service round: %.3f us/packet, bare enet drain: %.3f us/packet, ratio %.2f (aim <= 2)\n", mod_us,
              bare_us, mod_us / bare_us);
}

}  // namespace

int main(int argc, char** argv) {
  // ENet has to be initialized before any rig creates a host, and the rigs are built inside
  // run_then_report.
  enet_initialize();
  return Brask::Bench::run_then_report(argc, argv, print_ratio);
}
