// The game server's spell packets, laid out as the server sends them: a
// player's cast state (type 21, 96 bytes), a spell projectile's spawn (23, 65),
// snapshot (24, 47) and despawn (25, 20), and a magic impact (26, 73).
#pragma once

#include <cstdint>
#include <vector>

#include "testing/peers/game_server/ranged_packets.h"

namespace Brask::Testing {

struct SpellCastFields {
  std::uint32_t player = 21, cast = 1;
  std::uint64_t server_time_ms = 0, start_ms = 0;
  std::uint32_t duration_ms = 0;
  std::uint16_t spell = 2;         // 2 Fire Bolt
  std::uint8_t phase = 2;          // 2 cast start, 5 release, 8 completed
  std::uint8_t result = 1;         // 1 accepted, 2 rejected
  std::uint8_t level = 1;
  float mana = 50, max_mana = 100;
  Vec3 vector{};
  float charge = 0;
};
std::vector<std::uint8_t> build_spell_cast_state(const SpellCastFields& f);

struct SpellProjectileFields {
  std::uint32_t projectile = 1, owner = 21, cast = 1;
  std::uint16_t spell = 2;
  std::uint8_t level = 1;
  Vec3 origin{}, velocity{1000, 0, 0};
  float radius = 24, lifetime_s = 3;
};
std::vector<std::uint8_t> build_spell_projectile_spawn(const SpellProjectileFields& f);
std::vector<std::uint8_t> build_spell_projectile_snapshot(std::uint32_t projectile, std::uint32_t sequence,
                                                          const Vec3& position, const Vec3& velocity);
std::vector<std::uint8_t> build_spell_projectile_despawn(std::uint32_t projectile);

struct MagicImpactFields {
  std::uint32_t projectile = 1, caster = 21, target = 0;
  std::uint16_t spell = 2;
  std::uint8_t effect = 0;       // 2 sets the target player on fire
  std::uint8_t impact_kind = 2;  // 1 a player, 2 the world
  std::uint16_t flags = 0;
  Vec3 position{}, normal{0, 0, 1};
  float damage = 0;
};
std::vector<std::uint8_t> build_magic_impact(const MagicImpactFields& f);

}  // namespace Brask::Testing
