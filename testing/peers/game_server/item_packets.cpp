/*
 * Builds a world item state by hand at fixed offsets, while a script command is filled in as a
 * message and left to the shared encoder.
 */
#include "testing/peers/game_server/item_packets.h"

#include <cstring>

namespace Brask::Testing {

namespace {

// The width written is that of T, in the machine's own byte order. memcpy is used because offsets
// such as 7 are not aligned.
template <typename T>
void put(std::vector<std::uint8_t>& p, std::size_t at, T v) {
  std::memcpy(p.data() + at, &v, sizeof v);
}

}  // namespace

std::vector<std::uint8_t> build_world_item_state(const WorldItemStateFields& f) {
  std::vector<std::uint8_t> p(63, 0);
  std::memcpy(p.data(), "TRVO", 4);
  // The type is spelled out because a plain 35 is an int and would write four bytes instead of
  // two.
  put<std::uint16_t>(p, 4, 35);
  p[6] = 49;
  put(p, 7, f.id);
  put(p, 15, f.revision);
  put(p, 27, f.item);
  put(p, 31, f.count);
  put(p, 43, f.x);
  put(p, 47, f.y);
  put(p, 51, f.z);
  put(p, 55, f.yaw);
  put(p, 59, f.flags);
  return p;
}

std::vector<std::uint8_t> build_script_command(const std::string& resource, const std::string& event,
                                               std::vector<Net::EventArgument> arguments, std::uint32_t sequence) {
  Net::ResourceEventMessage m;
  m.sequence = sequence;
  m.flags = 1;
  m.resource_name = resource;
  m.event_name = event;
  m.arguments = std::move(arguments);
  std::vector<std::uint8_t> out;
  Net::encode_resource_event(m, out);
  return out;
}

}  // namespace Brask::Testing
