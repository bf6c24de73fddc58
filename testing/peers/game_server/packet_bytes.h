// Writing a server packet's bytes: the 7-byte header and little-endian fields.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "common/packet_header.h"

namespace Brask::Testing {

inline std::vector<std::uint8_t> packet_with_header(std::uint8_t type, std::size_t length) {
  std::vector<std::uint8_t> p(length, 0);
  std::memcpy(p.data(), Net::kPacketMagic.data(), 4);
  p[4] = static_cast<std::uint8_t>(Net::kProtocolVersion & 0xFF);
  p[5] = static_cast<std::uint8_t>(Net::kProtocolVersion >> 8);
  p[6] = type;
  return p;
}

template <typename T>
void put_field(std::vector<std::uint8_t>& p, std::size_t at, T v) {
  std::memcpy(p.data() + at, &v, sizeof v);
}

}  // namespace Brask::Testing
