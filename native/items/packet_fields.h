// Fixed-offset little-endian reads of server packets whose exact length the
// router has already checked; an offset past the end reads 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "common/byte_io.h"

namespace Brask::ItemsPacket {

inline std::uint16_t rd_u16(std::span<const std::uint8_t> p, std::size_t at) {
  return at <= p.size() ? ByteReader(p.subspan(at)).u16().value_or(0) : 0;
}
inline std::uint32_t rd_u32(std::span<const std::uint8_t> p, std::size_t at) {
  return at <= p.size() ? ByteReader(p.subspan(at)).u32().value_or(0) : 0;
}
inline std::uint64_t rd_u64(std::span<const std::uint8_t> p, std::size_t at) {
  return at <= p.size() ? ByteReader(p.subspan(at)).u64().value_or(0) : 0;
}
inline float rd_f32(std::span<const std::uint8_t> p, std::size_t at) {
  return at <= p.size() ? ByteReader(p.subspan(at)).f32().value_or(0.0f) : 0.0f;
}

}  // namespace Brask::ItemsPacket
