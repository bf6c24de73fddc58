// Server packets for the session benchmarks: the header, then zeros, with
// little-endian fields written in place.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace Brask::Bench {

inline std::vector<std::uint8_t> server_packet(std::uint8_t type, std::size_t size) {
  std::vector<std::uint8_t> p(size, 0);
  std::memcpy(p.data(), "TRVO", 4);
  p[4] = 35;
  p[6] = type;
  return p;
}
inline void put_u32(std::vector<std::uint8_t>& p, std::size_t at, std::uint32_t v) { std::memcpy(p.data() + at, &v, 4); }
inline void put_u64(std::vector<std::uint8_t>& p, std::size_t at, std::uint64_t v) { std::memcpy(p.data() + at, &v, 8); }

}  // namespace Brask::Bench
