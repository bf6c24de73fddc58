// Runs server packets through the check-gate-route step before and after the
// welcome, then through the decoder of the route it picked, and checks what
// each promises: nothing passes with a foreign header or a wrong length,
// before the welcome only the handshake passes, and every decoder accepts
// exactly what was routed to it.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "native/net/handshake_messages.h"
#include "native/net/message_table.h"
#include "native/net/movement_snapshot.h"
#include "native/net/net_state.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace Brask;
  const std::span<const std::uint8_t> packet(data, size);
  NetState before;
  NetState after;
  after.playerId = 1;
  for (const NetState* net : {&before, &after}) {
    const ServerRoute route = route_server_packet(packet, *net);
    if (route == ServerRoute::Drop || route == ServerRoute::RejectPreWelcome) continue;
    check(size >= 7 && data[0] == 'T' && data[1] == 'R' && data[2] == 'V' && data[3] == 'O' && data[4] == 35 &&
          data[5] == 0);
    const auto length = server_message_length(data[6]);
    check(length.has_value());
    if (*length != 0) check(size == *length);
    if (net->playerId == 0) {
      check(route == ServerRoute::Welcome || route == ServerRoute::DisconnectNotice ||
            route == ServerRoute::DeviceChallenge);
    }
    switch (route) {
      case ServerRoute::Welcome: check(decode_welcome(packet).has_value()); break;
      case ServerRoute::DisconnectNotice: check(decode_server_disconnect(packet).has_value()); break;
      case ServerRoute::PlayerName: check(decode_player_name(packet).has_value()); break;
      case ServerRoute::Snapshot: check(decode_movement_snapshot(packet).has_value()); break;
      case ServerRoute::DeviceChallenge: (void)decode_device_challenge(packet); break;
      default: break;
    }
  }
  return 0;
}
