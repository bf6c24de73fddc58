// The runtime's intake of every payload the mod sends over the pipe.
#pragma once

#include <cstdint>
#include <span>

#include "client/runtime/runtime_host.h"
#include "client/runtime/runtime_ports.h"
#include "common/resource_event.h"

namespace Brask::Client {

// What became of one event of the internal resource; all but the first two
// are refusals, each with its reason.
enum class InternalEventOutcome {
  accepted,
  gameplay_ready,
  bad_sender,     // player id or flags not 0
  bad_arguments,  // a known event with arguments it does not take
  unknown_event,
  camera_result_refused,  // the camera tracker did not take the result
};

// Carries out one decoded internal event; a refusal changes nothing.
InternalEventOutcome handle_internal_event(const Net::ResourceEventMessage& message, RuntimeHost& host);

// Handles one payload: logs catalog metadata, carries out internal events and
// hands newer server events to the scripts. `last_server_sequence` is the
// highest server event sequence delivered in this run; it only ever rises.
// Returns true only for an accepted "gameplayReady".
bool handle_native_frame(std::span<const std::uint8_t> payload, RuntimeHost& host, ScriptRuntimePort* scripts,
                         std::uint32_t& last_server_sequence);

}  // namespace Brask::Client
