// Types 8 and 10, 75 bytes: a player's action as the server relays it (8) or
// re-sends it (10); the client's own action intent (8) has the same layout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace Brask {

struct ActionPacket {
  static constexpr std::size_t kLength = 75;
  static constexpr std::size_t kPlayerId = 7, kActionId = 11, kClientTick = 15, kServerTimeMs = 23,
                               kDurationMs = 31, kActionType = 35, kPhase = 36, kWeaponKind = 37, kStance = 38,
                               kPresentationByte = 39, kInteraction = 40, kFlags = 41, kItemId = 43,
                               kMontageId = 47, kVisual = 51, kValue55 = 55, kValue59 = 59, kValue63 = 63,
                               kValue67 = 67, kValue71 = 71;
  static constexpr std::uint16_t kFlagHold = 0x08, kFlagMontage = 0x20;

  // Null when the bytes are not one whole packet.
  static const std::uint8_t* view(std::span<const std::uint8_t> bytes) {
    return bytes.size() == kLength ? bytes.data() : nullptr;
  }
  std::span<const std::uint8_t> bytes;
  std::uint8_t u8(std::size_t at) const { return bytes[at]; }
  std::uint16_t u16(std::size_t at) const { return read<std::uint16_t>(at); }
  std::uint32_t u32(std::size_t at) const { return read<std::uint32_t>(at); }
  std::uint64_t u64(std::size_t at) const { return read<std::uint64_t>(at); }
  std::uint8_t type() const { return bytes[6]; }

 private:
  template <typename T>
  T read(std::size_t at) const {
    T v{};
    if (at + sizeof(T) <= bytes.size()) std::memcpy(&v, bytes.data() + at, sizeof(T));
    return v;
  }
};
static_assert(ActionPacket::kValue71 + 4 == ActionPacket::kLength);

}  // namespace Brask
