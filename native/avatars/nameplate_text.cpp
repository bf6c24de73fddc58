/*
 * Turns the raw custom name field of an identity message into display text, and builds the shown
 * line and layer number from plain values, without touching engine objects.
 */
#include "native/avatars/nameplate_text.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "native/engine/shared_helpers.h"

namespace Brask {

std::optional<RC::StringType> read_custom_display_name(std::span<const std::uint8_t> message) {
  // Keeps the subtraction below from wrapping around. A message of exactly 21 bytes passes with an
  // empty field.
  if (message.size() < kCustomNameOffset) return std::nullopt;
  // A 24-byte message leaves 24 - 21 = 3 bytes to read.
  const std::size_t available = std::min(kCustomNameBytes, message.size() - kCustomNameOffset);
  const auto* start = reinterpret_cast<const char*>(message.data() + kCustomNameOffset);
  const std::string_view field(start, available);
  const std::size_t nul = field.find('\0');
  const std::string_view text = nul == std::string_view::npos ? field : field.substr(0, nul);
  auto decoded = decode_utf8_display_text(text);
  if (!decoded) return std::nullopt;
  // An embedding or override left open would also reorder the " [ID: n]"
  // suffix behind the name, so a player could show someone else's id.
  std::erase_if(*decoded, [](char16_t unit) {
    return (unit >= 0x202A && unit <= 0x202E) || (unit >= 0x2066 && unit <= 0x2069);
  });
  // Tested after the removal, since a name made only of such characters is empty by now.
  if (decoded->empty()) return std::nullopt;
  return decoded;
}

RC::StringType compose_nameplate_text(const RC::StringType& name, std::uint32_t player_id, bool leave_out_id,
                                      bool speaking) {
  RC::StringType text = name;
  if (!leave_out_id) {
    const std::string id = std::to_string(player_id);
    text += STR(" [ID: ");
    text.append(id.begin(), id.end());
    text += STR("]");
  }
  if (speaking) text += STR(" [VOICE]");
  return text;
}

// Id 12345 gives 2345 + 1000 = 3345. Results run from 1000 to 10999, and ids 10000 apart share a
// layer.
std::int32_t nameplate_layer_z_order(std::uint32_t player_id) {
  return static_cast<std::int32_t>(player_id % 10000u) + 1000;
}

}  // namespace Brask
