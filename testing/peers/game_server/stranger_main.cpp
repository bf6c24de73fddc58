// kvo_enet_stranger: a peer no client invited. It sends raw datagrams of junk
// to a client's UDP port, then tries an ENet connection to it and, should it
// get one, sends packets shaped like a server's welcome and snapshots. It
// prints "connected=<0|1> sent=<n> junk=<n>" and exits 0; a client that
// keeps its own session and never lets the stranger in has dropped it.
//
//   kvo_enet_stranger --port <p> [--wait-ms <ms>]
#include <arpa/inet.h>
#include <enet/enet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <iostream>
#include <vector>

#include "testing/peers/game_server/relay_server.h"
#include "testing/program_options/program_options.h"

namespace {

constexpr const char* kUsage = "usage: kvo_enet_stranger --port <p> [--wait-ms <ms>]\n";
constexpr int kJunkDatagrams = 64;

int send_junk(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return 0;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int sent = 0;
  std::vector<std::uint8_t> junk(48);
  for (int i = 0; i < kJunkDatagrams; ++i) {
    for (std::size_t b = 0; b < junk.size(); ++b) junk[b] = std::uint8_t(i * 31 + int(b) * 7);
    // Some look like the protocol's header, to reach past a magic check.
    if (i % 2 == 0) std::memcpy(junk.data(), "TRVO", 4);
    sent += ::sendto(fd, junk.data(), std::size_t(8 + i % 40), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) > 0;
  }
  ::close(fd);
  return sent;
}

int run(const Brask::Testing::ProgramOptions& options) {
  const auto port = std::uint16_t(options.number("--port", 0, 65535));
  if (port == 0) throw Brask::Testing::OptionError("--port is required");
  const auto wait_ms = options.number("--wait-ms", 3000, 60000);
  const int junk = send_junk(port);
  if (enet_initialize() != 0) throw std::runtime_error("enet_initialize failed");
  ENetHost* host = enet_host_create(nullptr, 1, 3, 0, 0);
  if (host == nullptr) throw std::runtime_error("cannot make an ENet host");
  ENetAddress address{};
  enet_address_set_host_ip(&address, "127.0.0.1");
  address.port = port;
  ENetPeer* peer = enet_host_connect(host, &address, 3, 0);
  bool connected = false;
  int sent = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  while (peer != nullptr && std::chrono::steady_clock::now() < deadline) {
    ENetEvent event;
    if (enet_host_service(host, &event, 20) <= 0) continue;
    if (event.type == ENET_EVENT_TYPE_CONNECT) {
      connected = true;
      // What a server would send: a welcome naming an id, then snapshots.
      auto welcome = Brask::Testing::relay_packet(2, 31);
      welcome[7] = 9;
      enet_peer_send(peer, 1, enet_packet_create(welcome.data(), welcome.size(), ENET_PACKET_FLAG_RELIABLE));
      for (std::uint32_t i = 1; i <= 100; ++i) {
        const auto snapshot = Brask::Testing::bot_snapshot(9, i, i, Brask::Testing::BotPose{});
        enet_peer_send(peer, 0, enet_packet_create(snapshot.data(), snapshot.size(), 0));
      }
      sent = 101;
      enet_host_flush(host);
    } else if (event.type == ENET_EVENT_TYPE_RECEIVE) {
      enet_packet_destroy(event.packet);
    } else if (event.type == ENET_EVENT_TYPE_DISCONNECT) {
      break;
    }
  }
  enet_host_destroy(host);
  enet_deinitialize();
  std::cout << "connected=" << (connected ? 1 : 0) << " sent=" << sent << " junk=" << junk << std::endl;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const Brask::Testing::ProgramOptions options(argc, argv, {"--port", "--wait-ms"});
    if (options.help()) {
      std::cout << kUsage;
      return 0;
    }
    return run(options);
  } catch (const Brask::Testing::OptionError& e) {
    std::cerr << "kvo_enet_stranger: " << e.what() << "\n" << kUsage;
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "kvo_enet_stranger: " << e.what() << "\n";
    return 1;
  }
}
