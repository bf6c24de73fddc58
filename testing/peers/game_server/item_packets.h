// The game server's world item state (type 49, 63 bytes) and a script command
// (a resource event with flags bit 0), laid out as the server sends them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/resource_event.h"

namespace Brask::Testing {

struct WorldItemStateFields {
  std::uint64_t id = 11;
  std::uint32_t revision = 1;
  std::uint32_t item = 0;  // world item catalog id
  std::uint32_t count = 1;
  float x = 0, y = 0, z = 0, yaw = 0;
  std::uint16_t flags = 5;  // bit 2 well-formed, bit 0 present
};
std::vector<std::uint8_t> build_world_item_state(const WorldItemStateFields& f);

// A script command from the server's resource `resource`: event `event` with its arguments.
std::vector<std::uint8_t> build_script_command(const std::string& resource, const std::string& event,
                                               std::vector<Net::EventArgument> arguments, std::uint32_t sequence = 1);

}  // namespace Brask::Testing
