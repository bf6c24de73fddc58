// The nameplate's text rules, pure: the custom display name carried in a
// player identity message, the shown text and the widget's layer order.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "platform/ue4ss/core_types.h"

namespace Brask {

inline constexpr std::size_t kIdentityFlagsOffset = 15;
inline constexpr std::size_t kCustomNameOffset = 21;
inline constexpr std::size_t kCustomNameBytes = 97;

// The custom name of an identity message: the bytes from offset 21 up to the
// first NUL within 97 (all 97 without one), decoded as display text. Nothing
// for a short message or text that does not decode.
std::optional<RC::StringType> read_custom_display_name(std::span<const std::uint8_t> identity_message);

// name, then " [ID: <id>]" unless left out, then " [VOICE]" while speaking.
RC::StringType compose_nameplate_text(const RC::StringType& name, std::uint32_t player_id, bool leave_out_id,
                                      bool speaking);

std::int32_t nameplate_layer_z_order(std::uint32_t player_id);

}  // namespace Brask
