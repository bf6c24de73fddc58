/*
 * Builds the five spell packets as byte vectors. Each builder gets a buffer of the packet's type
 * and full size from packet_with_header, then writes its arguments at fixed offsets from byte 7
 * on. Nothing is kept between calls, and bytes no builder writes stay as packet_with_header left
 * them.
 */
#include "testing/peers/game_server/spell_packets.h"

#include "testing/peers/game_server/packet_bytes.h"

namespace Brask::Testing {

namespace {

// Writes the components 4 bytes apart, so a vector at 80 fills bytes 80 to 91 and the next field
// can start at 92.
void put3(std::vector<std::uint8_t>& p, std::size_t at, const Vec3& v) {
  for (std::size_t i = 0; i < 3; ++i) put_field(p, at + 4 * i, v[i]);
}

}  // namespace

std::vector<std::uint8_t> build_spell_cast_state(const SpellCastFields& f) {
  std::vector<std::uint8_t> p = packet_with_header(21, 96);
  put_field(p, 7, f.player);
  put_field(p, 11, f.cast);
  // The 64-bit times take 8 bytes each, 15 to 22 and 23 to 30; a wider type in SpellCastFields
  // would overlap the next field.
  put_field(p, 15, f.server_time_ms);
  put_field(p, 23, f.start_ms);
  put_field(p, 31, f.duration_ms);
  put_field(p, 35, f.spell);
  p[37] = f.phase;
  p[38] = f.result;
  p[41] = f.level;
  put_field(p, 48, f.mana);
  put_field(p, 52, f.max_mana);
  put3(p, 80, f.vector);
  put_field(p, 92, f.charge);
  return p;
}

std::vector<std::uint8_t> build_spell_projectile_spawn(const SpellProjectileFields& f) {
  std::vector<std::uint8_t> p = packet_with_header(23, 65);
  put_field(p, 7, f.projectile);
  put_field(p, 11, f.owner);
  put_field(p, 15, f.cast);
  put_field(p, 27, f.spell);
  p[29] = f.level;
  put3(p, 33, f.origin);
  put3(p, 45, f.velocity);
  put_field(p, 57, f.radius);
  // Fills bytes 61 to 64, the last of the 65.
  put_field(p, 61, f.lifetime_s);
  return p;
}

std::vector<std::uint8_t> build_spell_projectile_snapshot(std::uint32_t projectile, std::uint32_t sequence,
                                                          const Vec3& position, const Vec3& velocity) {
  std::vector<std::uint8_t> p = packet_with_header(24, 47);
  put_field(p, 7, projectile);
  put_field(p, 11, sequence);
  put3(p, 23, position);
  put3(p, 35, velocity);
  return p;
}

std::vector<std::uint8_t> build_spell_projectile_despawn(std::uint32_t projectile) {
  std::vector<std::uint8_t> p = packet_with_header(25, 20);
  put_field(p, 7, projectile);
  return p;
}

std::vector<std::uint8_t> build_magic_impact(const MagicImpactFields& f) {
  std::vector<std::uint8_t> p = packet_with_header(26, 73);
  put_field(p, 7, f.projectile);
  put_field(p, 11, f.caster);
  put_field(p, 15, f.target);
  put_field(p, 31, f.spell);
  p[33] = f.effect;
  p[34] = f.impact_kind;
  put_field(p, 35, f.flags);
  put3(p, 37, f.position);
  put3(p, 49, f.normal);
  // The last field written, ending at byte 64; bytes 65 to 72 still count towards the size.
  put_field(p, 61, f.damage);
  return p;
}

}  // namespace Brask::Testing
