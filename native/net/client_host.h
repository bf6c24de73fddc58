// The ENet client hosts of this process. The mod keeps its host for the whole
// process and only forgets it when it goes; the process keeps a record of
// every host it made until it ends.
#pragma once

namespace Brask {

// enet_host_create(no address, 1 peer, 3 channels, no bandwidth limits); null on failure.
void* create_enet_client_host();
// Ends a host made above at once (tests that make many mods in one process).
void destroy_enet_client_host(void* host);

}  // namespace Brask
