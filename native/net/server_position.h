// The server's teleport, spawn and freeze of the local pawn: reading the
// pawn's facing back, the acknowledgement's bytes and the read-back tolerance.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "native/net/net_state.h"
#include "platform/ue4ss/unreal.h"

namespace Brask {

// The yaw (-180..180 degrees) of the actor's forward vector; nothing for a
// dead actor, a non-finite or vertical forward vector, or a failed call.
std::optional<double> read_actor_forward_yaw(RC::Unreal::AActor* actor);

// The yaw difference brought into -180..180 by whole turns.
double yaw_difference_degrees(double from, double to);

// Within 10 units horizontally and vertically and 2 degrees of yaw, all finite.
bool server_position_reached(const ServerPositionCommand& command, const std::array<double, 3>& position,
                             double yaw);

std::array<std::uint8_t, kServerPositionAckSize> encode_server_position_ack(std::uint32_t command_id,
                                                                            std::uint32_t snapshot_sequence,
                                                                            const std::array<double, 3>& position,
                                                                            double yaw);

}  // namespace Brask
