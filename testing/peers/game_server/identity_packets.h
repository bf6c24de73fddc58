// The server's identity packets about a player: the skin (type 53, 27 bytes),
// the body and head (type 54, 28 bytes) and the worn armor (type 33, 35 bytes),
// laid out as the server sends them.
#pragma once

#include <cstdint>
#include <vector>

namespace Brask::Testing {

std::vector<std::uint8_t> build_skin_state(std::uint32_t player, std::uint32_t sequence, std::uint8_t skin,
                                           std::uint8_t flags = 0, std::uint16_t catalog_version = 1);
std::vector<std::uint8_t> build_body_head_state(std::uint32_t player, std::uint32_t sequence, std::uint8_t body,
                                                std::uint8_t head, std::uint8_t flags = 0,
                                                std::uint16_t catalog_version = 5);
// Flags bit 0 is set exactly when an armor is worn (index 1..24).
std::vector<std::uint8_t> build_armor_state(std::uint32_t player, std::uint32_t sequence, std::uint8_t armor,
                                            std::uint32_t revision = 1, std::uint16_t catalog_version = 1);

}  // namespace Brask::Testing
