/*
 * Builds the combat, consumable, sync and life packets by writing struct members at fixed offsets
 * behind a common header. The builders share no state and check no values, so a test can send any
 * combination, including ones that contradict each other.
 */
#include "testing/peers/game_server/hit_packets.h"

#include "testing/peers/game_server/packet_bytes.h"

namespace Brask::Testing {

std::vector<std::uint8_t> build_hit_result(const HitResultFields& f) {
  std::vector<std::uint8_t> p = packet_with_header(12, 78);
  put_field(p, 7, f.attacker_id);
  put_field(p, 11, f.target_id);
  put_field(p, 15, f.hit_id);
  put_field(p, 19, f.request_id);
  put_field(p, 23, f.server_time_ms);
  p[31] = f.result;
  put_field(p, 32, f.damage);
  put_field(p, 36, f.health_after);
  put_field(p, 40, f.max_health);
  put_field(p, 44, f.flags);
  p[46] = f.reaction;
  p[47] = f.direction;
  p[48] = f.surface;
  p[49] = f.reaction_flags;
  put_field(p, 50, f.knockdown_ms);
  // Three floats at 54, 58 and 62 end at 66, where the knockback direction begins.
  for (std::size_t i = 0; i < 3; ++i) put_field(p, 54 + 4 * i, f.impact[i]);
  put_field(p, 66, f.knockback_direction[0]);
  put_field(p, 70, f.knockback_direction[1]);
  put_field(p, 74, f.knockback_distance);
  return p;
}

std::vector<std::uint8_t> build_consumable_result(const ConsumableResultFields& f) {
  std::vector<std::uint8_t> p = packet_with_header(30, 56);
  put_field(p, 7, f.player_id);
  put_field(p, 11, f.sequence);
  put_field(p, 23, f.item_id);
  p[27] = f.visual;
  p[28] = f.result;
  p[29] = f.reject_reason;
  // The quantity takes two bytes, 30..31, so health starts at 32.
  put_field(p, 30, f.quantity);
  put_field(p, 32, f.health);
  put_field(p, 36, f.max_health);
  put_field(p, 40, f.mana);
  // Ends at 48; the last eight bytes of the 56 are not set from any field.
  put_field(p, 44, f.max_mana);
  return p;
}

std::vector<std::uint8_t> build_state_sync(const StateSyncFields& f) {
  std::vector<std::uint8_t> p = packet_with_header(27, 67);
  put_field(p, 7, f.player_id);
  // A fixed value that callers cannot change. The named type makes it four bytes wide, filling
  // 51..54 up to the catalog hash; bytes 11..50 have no field here.
  put_field(p, 51, std::uint32_t{0x00400100});
  put_field(p, 55, f.catalog_hash);
  put_field(p, 59, f.mana);
  put_field(p, 63, f.max_mana);
  return p;
}

std::vector<std::uint8_t> build_life_state(const LifeStateFields& f) {
  std::vector<std::uint8_t> p = packet_with_header(36, 47);
  put_field(p, 7, f.player_id);
  put_field(p, 11, f.revision);
  put_field(p, 15, f.server_time_ms);
  put_field(p, 23, f.revive_at_ms);
  put_field(p, 31, f.health);
  put_field(p, 35, f.second);
  // The float before it ends at 39; after the flags at 40, bytes 41..46 have no field.
  p[39] = f.state;
  p[40] = f.flags;
  return p;
}

}  // namespace Brask::Testing
