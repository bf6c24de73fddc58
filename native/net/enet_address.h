// The server address for an ENet connect, without a resolver call where the
// text needs none: a connect attempt once a second would otherwise open
// resolver sockets on the game thread every time.
#pragma once

#include <enet/enet.h>

#include <string>

#include "native/net/resolved_server_host.h"

namespace Brask {

// What enet_address_set_host answers for `text` (0, or -1 on failure), with
// the same host written: dotted-decimal IPv4 is parsed directly, empty text
// fails at once, anything else goes through enet_address_set_host.
int set_enet_address_host(ENetAddress& address, const std::string& text);

// The same through `kept`: a name that resolved is not resolved again while
// it stays the one asked for; a failure is not kept, so the next attempt asks again.
using ServerHostResolver = int (*)(ENetAddress&, const std::string&);
int set_server_host(ENetAddress& address, const std::string& text, ResolvedServerHost& kept,
                    ServerHostResolver resolve = set_enet_address_host);

}  // namespace Brask
