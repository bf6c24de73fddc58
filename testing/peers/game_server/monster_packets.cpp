#include "testing/peers/game_server/monster_packets.h"

#include <algorithm>
#include <cstring>

#include "common/packet_header.h"

namespace Brask::Testing {

namespace {

std::vector<std::uint8_t> header(std::uint8_t type, std::size_t length) {
  std::vector<std::uint8_t> p(length, 0);
  std::memcpy(p.data(), Net::kPacketMagic.data(), 4);
  p[4] = static_cast<std::uint8_t>(Net::kProtocolVersion & 0xFF);
  p[5] = static_cast<std::uint8_t>(Net::kProtocolVersion >> 8);
  p[6] = type;
  return p;
}

template <typename T>
void put(std::vector<std::uint8_t>& p, std::size_t at, T v) {
  std::memcpy(p.data() + at, &v, sizeof v);
}

}  // namespace

std::vector<std::uint8_t> build_monster_state(const MonsterStateFields& f) {
  std::vector<std::uint8_t> p = header(51, 81);
  put(p, 7, f.id);
  put(p, 15, f.revision);
  put(p, 27, f.kind);
  p[29] = f.action_kind;
  p[30] = f.second_state;
  put(p, 31, f.flags);
  put(p, 37, f.action_sequence);
  for (std::size_t i = 0; i < 3; ++i) {
    put(p, 45 + 4 * i, f.position[i]);
    put(p, 57 + 4 * i, f.velocity[i]);
  }
  put(p, 69, f.yaw);
  put(p, 73, f.health);
  put(p, 77, f.max_health);  // its last byte is the packet's byte 80
  return p;
}

std::vector<std::uint8_t> build_monster_nameplate(std::uint64_t id, std::uint32_t revision, std::uint16_t state,
                                                  const std::string& name) {
  std::vector<std::uint8_t> p = header(60, 122);
  put(p, 7, id);
  put(p, 15, revision);
  put(p, 19, state);
  std::memcpy(p.data() + 25, name.data(), std::min<std::size_t>(name.size(), 96));
  return p;
}

}  // namespace Brask::Testing
