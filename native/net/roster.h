// Checks of the roster's packets from the server: the player identity and the
// display name it carries.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace Brask {

inline constexpr std::size_t kPlayerLifecyclePacketSize = 19;
inline constexpr std::size_t kPlayerNamePacketSize = 28;

// Header, a positive id, a revision, flags at most 7, a NUL-terminated name
// that is empty unless flag bit 1 is set and then a valid display name.
bool validate_player_identity_packet(std::span<const std::uint8_t> packet);
// At most 96 bytes and 48 code points of strict UTF-8, no controls, no "&",
// "<" or ">", no invisible or direction marks; empty only when allowed.
bool validate_display_name(std::string_view text, bool allow_empty);

}  // namespace Brask
