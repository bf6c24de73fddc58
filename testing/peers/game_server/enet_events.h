// The service loop the doubles share: an ENet host's events handed out one by one.
#pragma once

#include <enet/enet.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace Brask::Testing {

// Services the host until no event is left, waiting at most wait_ms for the
// first: each connect, disconnect and received packet (copied out, the packet
// freed) goes to its handler, and `after` runs after every event.
template <typename Connect, typename Disconnect, typename Receive, typename After>
void drain_enet_events(ENetHost* host, int wait_ms, Connect&& connect, Disconnect&& disconnect, Receive&& receive,
                       After&& after) {
  ENetEvent event;
  int wait = std::max(0, wait_ms);
  while (enet_host_service(host, &event, enet_uint32(wait)) > 0) {
    wait = 0;
    if (event.type == ENET_EVENT_TYPE_CONNECT) {
      connect(event.peer);
    } else if (event.type == ENET_EVENT_TYPE_DISCONNECT) {
      disconnect(event.peer);
    } else if (event.type == ENET_EVENT_TYPE_RECEIVE) {
      std::vector<std::uint8_t> bytes(event.packet->data, event.packet->data + event.packet->dataLength);
      enet_packet_destroy(event.packet);
      receive(event.peer, bytes);
    }
    after();
  }
}

}  // namespace Brask::Testing
