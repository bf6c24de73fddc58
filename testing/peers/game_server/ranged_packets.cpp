/*
 * Builds each ranged packet by writing fields at fixed offsets into a zeroed buffer of that type's
 * length, so bytes that no line sets go out as zero. The widths come from the field types, so a
 * type changed in the header also changes what is written here. build_ranged_clear lays out
 * nothing itself: it fills a state and passes it to build_ranged_sync.
 */
#include "testing/peers/game_server/ranged_packets.h"

#include "testing/peers/game_server/packet_bytes.h"

namespace Brask::Testing {

namespace {

// Takes 12 bytes: an origin at 63 fills 63 to 74, and the aim can start at 75.
void put3(std::vector<std::uint8_t>& p, std::size_t at, const Vec3& v) {
  for (std::size_t i = 0; i < 3; ++i) put_field(p, at + 4 * i, v[i]);
}

}  // namespace

std::vector<std::uint8_t> build_ranged_state(const RangedStateFields& f) {
  std::vector<std::uint8_t> p = packet_with_header(41, 91);
  put_field(p, 7, f.player);
  put_field(p, 11, f.action);
  put_field(p, 15, f.shot);
  put_field(p, 19, f.server_time_ms);
  put_field(p, 27, f.action_start_ms);
  put_field(p, 35, f.minimum_duration_ms);
  p[39] = f.weapon_kind;
  p[40] = f.archery_state;
  p[41] = f.phase;
  p[42] = f.reject_reason;
  p[43] = f.presentation;
  put_field(p, 45, f.flags);
  put_field(p, 47, f.weapon_item);
  put_field(p, 51, f.target);
  put_field(p, 59, f.ammo);
  put3(p, 63, f.origin);
  put3(p, 75, f.aim);
  put_field(p, 87, f.charge);
  return p;
}

// Matches the state packet's layout up to byte 34; after that the offsets differ, and phase,
// reject_reason and minimum_duration_ms are not written.
std::vector<std::uint8_t> build_ranged_sync(const RangedStateFields& f) {
  std::vector<std::uint8_t> p = packet_with_header(48, 95);
  put_field(p, 7, f.player);
  put_field(p, 11, f.action);
  put_field(p, 15, f.shot);
  put_field(p, 19, f.server_time_ms);
  put_field(p, 27, f.action_start_ms);
  p[51] = f.weapon_kind;
  p[52] = f.archery_state;
  p[53] = f.presentation;
  put_field(p, 55, f.flags);
  put_field(p, 57, f.ammo);
  put_field(p, 59, f.weapon_item);
  put_field(p, 63, f.target);
  put3(p, 67, f.origin);
  put3(p, 79, f.aim);
  put_field(p, 91, f.charge);
  return p;
}

std::vector<std::uint8_t> build_ranged_clear(std::uint32_t player, std::uint64_t server_time_ms) {
  RangedStateFields f;
  f.player = player;
  // Overridden, like the fields below, because the struct defaults describe a bow in hand: action
  // 1, weapon kind 7, flags 3, ammo 10.
  f.action = 0;
  f.server_time_ms = server_time_ms;
  f.weapon_kind = 0;
  f.archery_state = 17;
  f.flags = 0x80;
  f.ammo = 0;
  return build_ranged_sync(f);
}

std::vector<std::uint8_t> build_ranged_projectile(const RangedProjectileFields& f) {
  std::vector<std::uint8_t> p = packet_with_header(43, 87);
  put_field(p, 7, f.projectile);
  put_field(p, 11, f.owner);
  put_field(p, 15, f.action);
  put_field(p, 19, f.shot);
  put_field(p, 23, f.server_time_ms);
  p[31] = f.weapon_kind;
  p[32] = f.presentation;
  put_field(p, 33, f.flags);
  put_field(p, 35, f.weapon_item);
  put_field(p, 39, f.target);
  put3(p, 43, f.position);
  put3(p, 55, f.velocity);
  put_field(p, 67, f.gravity_z);
  // Gravity ends at byte 70, so 71 to 74 stay zero, as do the eight bytes after the lifetime.
  put_field(p, 75, f.lifetime_s);
  return p;
}

std::vector<std::uint8_t> build_ranged_projectile_update(std::uint32_t projectile, std::uint32_t sequence,
                                                         const Vec3& position, const Vec3& velocity) {
  std::vector<std::uint8_t> p = packet_with_header(44, 47);
  put_field(p, 7, projectile);
  // Bytes 15 to 22 stay zero; the velocity ends at byte 46, the packet's last.
  put_field(p, 11, sequence);
  put3(p, 23, position);
  put3(p, 35, velocity);
  return p;
}

std::vector<std::uint8_t> build_ranged_projectile_end(std::uint32_t projectile) {
  std::vector<std::uint8_t> p = packet_with_header(45, 20);
  // The projectile number is the one field filled after the header; bytes 11 to 19 stay zero.
  put_field(p, 7, projectile);
  return p;
}

std::vector<std::uint8_t> build_ranged_impact(const RangedImpactFields& f) {
  std::vector<std::uint8_t> p = packet_with_header(46, 79);
  put_field(p, 7, f.projectile);
  put_field(p, 11, f.owner);
  put_field(p, 15, f.struck);
  put_field(p, 19, f.hit_serial);
  put_field(p, 23, f.server_time_ms);
  // The time ends at byte 30, so byte 31 stays zero, as do 34 to 42.
  p[32] = f.impact_kind;
  p[33] = f.flags;
  put3(p, 43, f.point);
  put3(p, 55, f.direction);
  put_field(p, 67, f.damage);
  put_field(p, 71, f.health_after);
  put_field(p, 75, f.max_health);
  return p;
}

}  // namespace Brask::Testing
