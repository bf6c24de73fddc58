#include "native/net/enet_address.h"

#include <cstring>

#include "platform/win32/datagram_socket.h"

namespace Brask {

int set_enet_address_host(ENetAddress& address, const std::string& text) {
  if (text.empty()) return -1;  // the resolver and its numeric fallback both refuse it
  if (const auto octets = Platform::parse_ipv4(text)) {
    // Network byte order, as the resolver leaves it.
    std::memcpy(&address.host, octets->data(), sizeof address.host);
    return 0;
  }
  return enet_address_set_host(&address, text.c_str());
}

int set_server_host(ENetAddress& address, const std::string& text, ResolvedServerHost& kept,
                    ServerHostResolver resolve) {
  if (kept.held && kept.name == text) {
    address.host = kept.host;
    return 0;
  }
  kept.held = false;
  if (resolve(address, text) != 0) return -1;
  kept = ResolvedServerHost{true, text, address.host};
  return 0;
}

}  // namespace Brask
