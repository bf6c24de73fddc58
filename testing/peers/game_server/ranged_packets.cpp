#include "testing/peers/game_server/ranged_packets.h"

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

void put3(std::vector<std::uint8_t>& p, std::size_t at, const Vec3& v) {
  for (std::size_t i = 0; i < 3; ++i) put(p, at + 4 * i, v[i]);
}

}  // namespace

std::vector<std::uint8_t> build_ranged_state(const RangedStateFields& f) {
  std::vector<std::uint8_t> p = header(41, 91);
  put(p, 7, f.player);
  put(p, 11, f.action);
  put(p, 15, f.shot);
  put(p, 19, f.server_time_ms);
  put(p, 27, f.action_start_ms);
  put(p, 35, f.minimum_duration_ms);
  p[39] = f.weapon_kind;
  p[40] = f.archery_state;
  p[41] = f.phase;
  p[42] = f.reject_reason;
  p[43] = f.presentation;
  put(p, 45, f.flags);
  put(p, 47, f.weapon_item);
  put(p, 51, f.target);
  put(p, 59, f.ammo);
  put3(p, 63, f.origin);
  put3(p, 75, f.aim);
  put(p, 87, f.charge);
  return p;
}

std::vector<std::uint8_t> build_ranged_sync(const RangedStateFields& f) {
  std::vector<std::uint8_t> p = header(48, 95);
  put(p, 7, f.player);
  put(p, 11, f.action);
  put(p, 15, f.shot);
  put(p, 19, f.server_time_ms);
  put(p, 27, f.action_start_ms);
  p[51] = f.weapon_kind;
  p[52] = f.archery_state;
  p[53] = f.presentation;
  put(p, 55, f.flags);
  put(p, 57, f.ammo);
  put(p, 59, f.weapon_item);
  put(p, 63, f.target);
  put3(p, 67, f.origin);
  put3(p, 79, f.aim);
  put(p, 91, f.charge);
  return p;
}

std::vector<std::uint8_t> build_ranged_clear(std::uint32_t player, std::uint64_t server_time_ms) {
  RangedStateFields f;
  f.player = player;
  f.action = 0;
  f.server_time_ms = server_time_ms;
  f.weapon_kind = 0;
  f.archery_state = 17;
  f.flags = 0x80;
  f.ammo = 0;
  return build_ranged_sync(f);
}

std::vector<std::uint8_t> build_ranged_projectile(const RangedProjectileFields& f) {
  std::vector<std::uint8_t> p = header(43, 87);
  put(p, 7, f.projectile);
  put(p, 11, f.owner);
  put(p, 15, f.action);
  put(p, 19, f.shot);
  put(p, 23, f.server_time_ms);
  p[31] = f.weapon_kind;
  p[32] = f.presentation;
  put(p, 33, f.flags);
  put(p, 35, f.weapon_item);
  put(p, 39, f.target);
  put3(p, 43, f.position);
  put3(p, 55, f.velocity);
  put(p, 67, f.gravity_z);
  put(p, 75, f.lifetime_s);
  return p;
}

std::vector<std::uint8_t> build_ranged_projectile_update(std::uint32_t projectile, std::uint32_t sequence,
                                                         const Vec3& position, const Vec3& velocity) {
  std::vector<std::uint8_t> p = header(44, 47);
  put(p, 7, projectile);
  put(p, 11, sequence);
  put3(p, 23, position);
  put3(p, 35, velocity);
  return p;
}

std::vector<std::uint8_t> build_ranged_projectile_end(std::uint32_t projectile) {
  std::vector<std::uint8_t> p = header(45, 20);
  put(p, 7, projectile);
  return p;
}

std::vector<std::uint8_t> build_ranged_impact(const RangedImpactFields& f) {
  std::vector<std::uint8_t> p = header(46, 79);
  put(p, 7, f.projectile);
  put(p, 11, f.owner);
  put(p, 15, f.struck);
  put(p, 19, f.hit_serial);
  put(p, 23, f.server_time_ms);
  p[32] = f.impact_kind;
  p[33] = f.flags;
  put3(p, 43, f.point);
  put3(p, 55, f.direction);
  put(p, 67, f.damage);
  put(p, 71, f.health_after);
  put(p, 75, f.max_health);
  return p;
}

}  // namespace Brask::Testing
