// player-progression-catalog.json and player-progression-status.json.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "native/diagnostics/dump_stream.h"

namespace Brask {

class KvoNativeMod;

[[gnu::cold]] std::u16string compose_progression_catalog();
[[gnu::cold]] std::u16string compose_progression_status(KvoNativeMod& mod);

// Appends one progression block; `more_follows` puts the comma after its brace.
void write_progression_block(DumpText& out, std::string_view name, std::uint32_t revision,
                             std::uint64_t present_stat_mask, std::span<const float> stat_values,
                             const std::array<std::uint64_t, 2>& skill_mask, std::uint8_t guild_id,
                             bool more_follows);

}  // namespace Brask
