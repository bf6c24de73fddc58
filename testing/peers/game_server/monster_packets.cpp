/*
 * Fills zeroed packets at fixed byte offsets, so the gaps between fields stay zero.
 */
#include "testing/peers/game_server/monster_packets.h"

#include <algorithm>
#include <cstring>

#include "testing/peers/game_server/packet_bytes.h"

namespace Brask::Testing {

// Each field's width comes from its type in MonsterStateFields, so widening one there can
// overwrite the field that follows it.
std::vector<std::uint8_t> build_monster_state(const MonsterStateFields& f) {
  std::vector<std::uint8_t> p = packet_with_header(51, 81);
  put_field(p, 7, f.id);
  put_field(p, 15, f.revision);
  put_field(p, 27, f.kind);
  p[29] = f.action_kind;
  p[30] = f.second_state;
  put_field(p, 31, f.flags);
  put_field(p, 37, f.action_sequence);
  for (std::size_t i = 0; i < 3; ++i) {
    put_field(p, 45 + 4 * i, f.position[i]);
    put_field(p, 57 + 4 * i, f.velocity[i]);
  }
  put_field(p, 69, f.yaw);
  put_field(p, 73, f.health);
  put_field(p, 77, f.max_health);  // its last byte is the packet's byte 80
  return p;
}

std::vector<std::uint8_t> build_monster_nameplate(std::uint64_t id, std::uint32_t revision, std::uint16_t state,
                                                  const std::string& name) {
  std::vector<std::uint8_t> p = packet_with_header(60, 122);
  put_field(p, 7, id);
  put_field(p, 15, revision);
  put_field(p, 19, state);
  // The field spans bytes 25 to 121; stopping after 96 leaves byte 121 zero, so even a cut name
  // ends in a zero.
  std::memcpy(p.data() + 25, name.data(), std::min<std::size_t>(name.size(), 96));
  return p;
}

}  // namespace Brask::Testing
