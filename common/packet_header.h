// The 7-byte header that opens every session packet and every pipe frame:
// magic "TRVO", little-endian u16 protocol version, u8 message type.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "common/byte_io.h"

namespace Brask::Net {

inline constexpr std::array<std::uint8_t, 4> kPacketMagic = {'T', 'R', 'V', 'O'};
inline constexpr std::uint16_t kProtocolVersion = 35;
inline constexpr std::size_t kPacketHeaderSize = 7;

struct PacketHeader {
    std::uint8_t type = 0;
};

inline void write_packet_header(ByteWriter& out, std::uint8_t type) {
    out.bytes(std::span<const std::uint8_t>(kPacketMagic));
    out.u16(kProtocolVersion);
    out.u8(type);
}

// The header when the magic and version match; nothing for a short or foreign message.
inline std::optional<PacketHeader> read_packet_header(ByteReader& in) {
    auto magic = in.bytes(kPacketMagic.size());
    if (!magic) return std::nullopt;
    for (std::size_t i = 0; i < kPacketMagic.size(); ++i) {
        if ((*magic)[i] != kPacketMagic[i]) return std::nullopt;
    }
    auto version = in.u16();
    if (!version || *version != kProtocolVersion) return std::nullopt;
    auto type = in.u8();
    if (!type) return std::nullopt;
    return PacketHeader{*type};
}

// The same check on a whole packet, where the header is always its first
// seven bytes (every received packet passes through it).
inline std::optional<PacketHeader> read_packet_header(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < kPacketHeaderSize) return std::nullopt;
    if (bytes[0] != kPacketMagic[0] || bytes[1] != kPacketMagic[1] || bytes[2] != kPacketMagic[2] ||
        bytes[3] != kPacketMagic[3] || (bytes[4] | (bytes[5] << 8)) != kProtocolVersion) {
        return std::nullopt;
    }
    return PacketHeader{bytes[6]};
}

}  // namespace Brask::Net
