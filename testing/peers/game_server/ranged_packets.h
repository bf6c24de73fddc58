// The game server's ranged packets, laid out as the server sends them: a
// player's ranged state (type 41, 91 bytes), its standing sync or clear (48,
// 95), a fired shot (43, 87), a flying shot's update (44, 47), its end (45, 20)
// and its impact (46, 79).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace Brask::Testing {

using Vec3 = std::array<float, 3>;

struct RangedStateFields {
  std::uint32_t player = 21, action = 1, shot = 0;
  std::uint64_t server_time_ms = 0, action_start_ms = 0;
  std::uint32_t minimum_duration_ms = 0;
  std::uint8_t weapon_kind = 7;    // 7 bow, 8 crossbow
  std::uint8_t archery_state = 0;  // 1 aim start .. 10 release
  std::uint8_t phase = 1;          // 0 start, 1 update, 2 end
  std::uint8_t reject_reason = 0;
  std::uint8_t presentation = 0;
  std::uint16_t flags = 3;  // bit 0 hand state known, bit 1 weapon in hand
  std::uint32_t weapon_item = 0, target = 0;
  std::uint16_t ammo = 10;
  Vec3 origin{}, aim{1, 0, 0};
  float charge = 0;
};
std::vector<std::uint8_t> build_ranged_state(const RangedStateFields& f);

// Type 48 with the same fields; `clear_ranged_sync` is the authoritative clear.
std::vector<std::uint8_t> build_ranged_sync(const RangedStateFields& f);
std::vector<std::uint8_t> build_ranged_clear(std::uint32_t player, std::uint64_t server_time_ms);

struct RangedProjectileFields {
  std::uint32_t projectile = 1, owner = 21, action = 1, shot = 1;
  std::uint64_t server_time_ms = 0;
  std::uint8_t weapon_kind = 7, presentation = 0;
  std::uint16_t flags = 0;
  std::uint32_t weapon_item = 0, target = 0;
  Vec3 position{}, velocity{3000, 0, 0};
  float gravity_z = -980, lifetime_s = 3;
};
std::vector<std::uint8_t> build_ranged_projectile(const RangedProjectileFields& f);
std::vector<std::uint8_t> build_ranged_projectile_update(std::uint32_t projectile, std::uint32_t sequence,
                                                         const Vec3& position, const Vec3& velocity);
std::vector<std::uint8_t> build_ranged_projectile_end(std::uint32_t projectile);

struct RangedImpactFields {
  std::uint32_t projectile = 1, owner = 21, struck = 0, hit_serial = 1;
  std::uint64_t server_time_ms = 0;
  std::uint8_t impact_kind = 1;  // 1 a player, else the world
  std::uint8_t flags = 0;        // bit 0 killed
  Vec3 point{}, direction{1, 0, 0};
  float damage = 0, health_after = 0, max_health = 100;
};
std::vector<std::uint8_t> build_ranged_impact(const RangedImpactFields& f);

}  // namespace Brask::Testing
