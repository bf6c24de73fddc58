// The pipe's frame format: a 4-byte little-endian payload length (1 to
// 65,536), then the payload, which begins with the packet header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace Brask {

inline constexpr std::size_t kIpcMaxPayload = 65536;
inline constexpr std::uint8_t kIpcKindCatalogMetadata = 17;
inline constexpr std::uint8_t kIpcKindResourceEvent = 18;

// "TRVO", version 35, a kind byte, at most kIpcMaxPayload bytes in all.
inline bool read_ipc_header(std::span<const std::uint8_t> p, std::uint8_t& kind) {
  if (p.size() < 7 || p.size() > kIpcMaxPayload) return false;
  if (p[0] != 'T' || p[1] != 'R' || p[2] != 'V' || p[3] != 'O' || p[4] != 35 || p[5] != 0) return false;
  kind = p[6];
  return true;
}

// Hands every whole frame's payload at the front of `buffer` to `take` and
// removes those frames; false when a length is 0 or too large (the stream
// cannot be resynchronised; frames before it were still taken).
template <typename Take>
bool split_ipc_frames(std::vector<std::uint8_t>& buffer, Take&& take) {
  std::size_t offset = 0;
  bool ok = true;
  while (buffer.size() - offset >= 4) {
    const std::uint8_t* p = buffer.data() + offset;
    const std::uint32_t length =
        std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
    if (length == 0 || length > kIpcMaxPayload) {
      ok = false;
      break;
    }
    if (buffer.size() - offset < std::size_t(length) + 4) break;
    take(std::span<const std::uint8_t>(p + 4, length));
    offset += std::size_t(length) + 4;
  }
  buffer.erase(buffer.begin(), buffer.begin() + std::ptrdiff_t(offset));
  return ok;
}

}  // namespace Brask
