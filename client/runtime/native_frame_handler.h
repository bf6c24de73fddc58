// The runtime's intake of every payload the mod sends over the pipe.
#pragma once

#include <cstdint>
#include <span>

#include "client/runtime/runtime_host.h"
#include "client/runtime/runtime_ports.h"

namespace Brask::Client {

// Handles one payload: logs catalog metadata, carries out internal events and
// hands newer server events to the scripts. `last_server_sequence` is the
// highest server event sequence delivered in this run; it only ever rises.
// Returns true only for an accepted "gameplayReady".
bool handle_native_frame(std::span<const std::uint8_t> payload, RuntimeHost& host, ScriptRuntimePort* scripts,
                         std::uint32_t& last_server_sequence);

}  // namespace Brask::Client
