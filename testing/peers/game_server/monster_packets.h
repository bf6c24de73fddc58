// The game server's monster packets: a monster's state (type 51, 81 bytes) and
// its nameplate (type 60, 122 bytes), laid out as the server sends them.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace Brask::Testing {

struct MonsterStateFields {
  std::uint64_t id = 42;
  std::uint32_t revision = 1;
  std::uint16_t kind = 3;
  std::uint8_t action_kind = 0;  // 0 idle, 1 moving, 2 attacking, 3 hit, 4 dead
  std::uint8_t second_state = 0;
  std::uint16_t flags = 3;  // bit 1 well-formed, bit 0 present
  std::uint32_t action_sequence = 0;
  std::array<float, 3> position{};
  std::array<float, 3> velocity{};
  float yaw = 0;
  float health = 100;
  float max_health = 100;  // bytes 77..80: the packet's last byte is its top byte
};
std::vector<std::uint8_t> build_monster_state(const MonsterStateFields& f);

// The name is copied as bytes into the 97-byte field, zero padded (cut at 96).
std::vector<std::uint8_t> build_monster_nameplate(std::uint64_t id, std::uint32_t revision, std::uint16_t state,
                                                  const std::string& name);

}  // namespace Brask::Testing
