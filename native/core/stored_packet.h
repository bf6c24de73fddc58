// A stored wire image of one packet type: header pre-filled, payload defaults set.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/packet_header.h"

namespace Brask {

// Keeps the packet as the bytes that are sent, so fields are set by offset and no separate packing
// step is needed. The header takes bytes 0 to 6; the payload starts at 7.
template <std::uint8_t Type, std::size_t Length>
struct StoredPacket {
  static constexpr std::uint8_t kType = Type;
  static constexpr std::size_t kLength = Length;
  std::array<std::uint8_t, Length> bytes{};

  StoredPacket() { reset(); }
  // An empty packet of its type: "TRVO", version 35, the type byte, the rest zero.
  void reset() {
    bytes.fill(0);
    std::memcpy(bytes.data(), Net::kPacketMagic.data(), 4);
    // Low byte first: version 35 is stored as 35, 0.
    bytes[4] = static_cast<std::uint8_t>(Net::kProtocolVersion & 0xFF);
    bytes[5] = static_cast<std::uint8_t>(Net::kProtocolVersion >> 8);
    bytes[6] = Type;
  }
  void put_u8(std::size_t at, std::uint8_t v) { bytes[at] = v; }
  // Copies in the machine's byte order, which is little-endian on Windows, and checks no bounds:
  // the offset plus the field's size must stay within Length.
  void put_u16(std::size_t at, std::uint16_t v) { std::memcpy(bytes.data() + at, &v, 2); }
  void put_u32(std::size_t at, std::uint32_t v) { std::memcpy(bytes.data() + at, &v, 4); }
  void put_u64(std::size_t at, std::uint64_t v) { std::memcpy(bytes.data() + at, &v, 8); }
  void put_f32(std::size_t at, float v) { std::memcpy(bytes.data() + at, &v, 4); }
  std::uint8_t u8(std::size_t at) const { return bytes[at]; }
  // Copies the bytes out instead of casting the pointer, because packet offsets need not be
  // aligned.
  std::uint16_t u16(std::size_t at) const {
    std::uint16_t v;
    std::memcpy(&v, bytes.data() + at, 2);
    return v;
  }
  std::uint32_t u32(std::size_t at) const {
    std::uint32_t v;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
  }
};

// The stored packets of a player context, each with its non-zero defaults.
struct RangedStateImage : StoredPacket<41, 91> {
  RangedStateImage() { defaults(); }
  // Starts with reset(), so it can also restore an image that has been used, clearing everything
  // but the header and the values set here.
  void defaults() {
    reset();
    put_u32(39, 7);
    put_u8(45, 0x80);
    put_f32(75, 1.0F);
  }
};
struct RangedSyncImage : StoredPacket<48, 95> {
  RangedSyncImage() { defaults(); }
  void defaults() {
    reset();
    put_u8(51, 7);
    put_u8(55, 0x80);
    put_f32(79, 1.0F);
  }
};
inline constexpr std::uint32_t kRuneCatalogHash = 0x674149A3;
struct StateSyncImage : StoredPacket<27, 67> {
  StateSyncImage() { defaults(); }
  void defaults() {
    reset();
    // Stored little-endian, bytes 51 to 54 become 00 01 40 00.
    put_u32(51, 0x00400100);
    put_u32(55, kRuneCatalogHash);
  }
};
struct ScriptedAnimationImage : StoredPacket<63, 31> {
  ScriptedAnimationImage() { defaults(); }
  void defaults() {
    reset();
    put_u64(23, 1);
  }
};
struct SpellCastStateImage : StoredPacket<21, 96> {
  SpellCastStateImage() { defaults(); }
  void defaults() {
    reset();
    put_u8(41, 1);
    put_u16(42, 0x40);
    put_f32(68, 1.0F);
  }
};
struct EquipmentPresenceImage : StoredPacket<19, 33> {
  EquipmentPresenceImage() { defaults(); }
  void defaults() {
    reset();
    put_u32(25, 1);
    // Fills bytes 29 to 32, the last four of the 33.
    put_u32(29, kRuneCatalogHash);
  }
};

}  // namespace Brask
