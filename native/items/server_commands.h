// Readers of the server's script command arguments.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/resource_event.h"

namespace Brask {

struct ItemsState;

// 1..20 decimal digits, no sign or blanks, fitting 64 bits and not 0.
std::optional<std::uint64_t> parse_decimal_u64(std::string_view text);
// Title of 1..256 bytes, subtitle of at most 512 bytes (printable UTF-8), duration a whole 1000..30000.
bool is_valid_world_text_request(std::string_view title, std::string_view subtitle, double duration);
// A finite double or a 64-bit integer as double.
std::optional<double> read_number_argument(const Net::ResourceEventMessage& message, std::size_t index);
std::optional<std::string> read_string_argument(const Net::ResourceEventMessage& message, std::size_t index);
// A 64-bit integer, or a finite whole double inside the int64 range.
std::optional<std::int64_t> read_integer_argument(const Net::ResourceEventMessage& message, std::size_t index);
// Erases one script text marked for destruction, with its component; false when none is marked.
bool evict_destroyed_script_text(ItemsState& items);

}  // namespace Brask
