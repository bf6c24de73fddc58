// The game server's combat results: a hit result (type 12, 78 bytes), a
// consumable result (type 30, 56 bytes), a state sync (type 27, 67 bytes) and a
// life state (type 36, 47 bytes), laid out as the server sends them.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace Brask::Testing {

struct HitResultFields {
  std::uint32_t attacker_id = 7;
  std::uint32_t target_id = 5;
  std::uint32_t hit_id = 100;
  std::uint32_t request_id = 200;
  std::uint64_t server_time_ms = 0;
  std::uint8_t result = 1;
  float damage = 20, health_after = 80, max_health = 100;
  std::uint16_t flags = 2;  // bit 0 fatal, bit 1 impact effect
  std::uint8_t reaction = 0, direction = 0, surface = 0, reaction_flags = 0;
  std::uint32_t knockdown_ms = 0;
  std::array<float, 3> impact{1000, 2000, 395};
  std::array<float, 2> knockback_direction{1, 0};
  float knockback_distance = 100;
};
std::vector<std::uint8_t> build_hit_result(const HitResultFields& f);

struct ConsumableResultFields {
  std::uint32_t player_id = 1;
  std::uint32_t sequence = 1;
  std::uint32_t item_id = 300;
  std::uint8_t visual = 1;
  std::uint8_t result = 1;
  std::uint8_t reject_reason = 0;
  std::uint16_t quantity = 2;
  float health = 90, max_health = 100, mana = 40, max_mana = 50;
};
std::vector<std::uint8_t> build_consumable_result(const ConsumableResultFields& f);

struct StateSyncFields {
  std::uint32_t player_id = 1;
  std::uint32_t catalog_hash = 0x674149A3;
  float mana = 30, max_mana = 60;
};
std::vector<std::uint8_t> build_state_sync(const StateSyncFields& f);

struct LifeStateFields {
  std::uint32_t player_id = 1;
  std::uint32_t revision = 1;
  std::uint64_t server_time_ms = 0, revive_at_ms = 0;
  float health = 0, second = 0;
  std::uint8_t state = 1;  // 0 alive, 1 downed, 2 dead
  std::uint8_t flags = 0;
};
std::vector<std::uint8_t> build_life_state(const LifeStateFields& f);

}  // namespace Brask::Testing
