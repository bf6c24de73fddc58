// The game server's action packets: a player's action as relayed (type 8) or
// re-sent (type 10), 75 bytes, and a scripted animation state (type 63, 31
// bytes), laid out as the server sends them.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace Brask::Testing {

struct ActionPacketFields {
  std::uint8_t type = 8;  // 8 live, 10 re-sent state
  std::uint32_t player_id = 5;
  std::uint32_t action_id = 1;
  std::uint64_t server_time_ms = 0;
  std::uint32_t duration_ms = 0;
  std::uint8_t action_type = 3;  // ActionType
  std::uint8_t phase = 3;        // ActionPhase
  std::uint8_t weapon_kind = 1;
  std::uint8_t stance = 0;
  std::uint8_t presentation = 0;
  std::uint8_t interaction = 0;
  std::uint16_t flags = 0x20;  // bit 5: the montage id is meaningful
  std::uint32_t item_id = 0;
  std::uint32_t montage_id = 0;
  std::uint32_t visual = 0;
  std::array<std::uint32_t, 5> values{};  // offsets 55, 59, 63, 67, 71
};
std::vector<std::uint8_t> build_action_packet(const ActionPacketFields& f);

struct ScriptedAnimationFields {
  std::uint32_t player_id = 5;
  std::uint32_t revision = 1;
  std::uint64_t server_start_ms = 0;
  std::uint16_t format = 1;
  std::uint16_t animation_id = 1;
  std::uint16_t blend_ms = 200;
  std::uint16_t flags = 5;  // bit 0 play, bit 1 loop, bit 2 well-formed
};
std::vector<std::uint8_t> build_scripted_animation(const ScriptedAnimationFields& f);

}  // namespace Brask::Testing
