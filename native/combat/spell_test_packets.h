// Server spell packets for the spell tests, at their wire lengths.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace Brask::Testing {

// Lays out spell packets byte by byte, so a test controls each offset and the total length. The
// constructor zero-fills the buffer and writes the shared header, the helpers chain put and vec to
// fill in fields, and span lends out the result. Bytes that no call writes stay zero.
struct Packet {
  std::vector<std::uint8_t> b;
  Packet(std::uint8_t type, std::size_t length) : b(length, 0) {
    b[0] = 'T';
    b[1] = 'R';
    b[2] = 'V';
    b[3] = 'O';
    b[4] = 35;
    b[6] = type;
  }
  // The type T decides how many bytes are written, in host byte order, hence the explicit type on
  // literals: a plain 1 would write four bytes. The caller keeps at + sizeof v within the length.
  template <typename T>
  Packet& put(std::size_t at, T v) {
    std::memcpy(b.data() + at, &v, sizeof v);
    return *this;
  }
  Packet& vec(std::size_t at, float x, float y, float z) { return put(at, x).put(at + 4, y).put(at + 8, z); }
  // Cutting bytes off the tail gives a truncated packet; cut must not exceed the size, and the
  // view lasts only as long as this Packet's buffer.
  std::span<const std::uint8_t> span(std::size_t cut = 0) const { return {b.data(), b.size() - cut}; }
};

inline Packet spawn_packet(std::uint32_t id, std::uint32_t owner, std::uint32_t cast, std::uint16_t spell, float lifetime = 2,
                    float radius = 24) {
  Packet p(23, 65);
  p.put(7, id).put(11, owner).put(15, cast).put<std::uint16_t>(27, spell).put<std::uint8_t>(29, 1);
  p.vec(33, 100, 200, 300).vec(45, 1000, 0, 0).put(57, radius).put(61, lifetime);
  return p;
}
inline Packet snapshot_packet(std::uint32_t id, std::uint32_t seq, float x, float y, float z, float vx = 0) {
  Packet p(24, 47);
  p.put(7, id).put(11, seq).vec(23, x, y, z).vec(35, vx, 0, 0);
  return p;
}
inline Packet impact_packet(std::uint32_t id, std::uint32_t owner, std::uint32_t struck, std::uint16_t spell,
                     std::uint8_t kind, std::uint16_t flags, float damage, float x = 500, float y = 0, float z = 0) {
  Packet p(26, 73);
  p.put(7, id).put(11, owner).put(15, struck).put<std::uint16_t>(31, spell).put(34, kind).put(35, flags);
  p.vec(37, x, y, z).put(61, damage).put(65, 80.0F).put(69, 100.0F);
  return p;
}
inline Packet cast_packet(std::uint32_t player, std::uint32_t cast, std::uint8_t phase, std::uint8_t result = 1,
                   std::uint16_t spell = 2, std::uint64_t server_ms = 0, std::uint64_t start_ms = 0) {
  Packet p(21, 96);
  p.put(7, player).put(11, cast).put(15, server_ms).put(23, start_ms).put<std::uint16_t>(35, spell);
  p.put(37, phase).put(38, result).put<std::uint8_t>(41, 1).put(48, 50.0F).put(52, 100.0F);
  return p;
}

}  // namespace Brask::Testing
