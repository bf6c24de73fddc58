// Texts of the action kinds and phases of the server's action and hit packets,
// as the remote action presentation and the debug files write them.
#pragma once

#include <cstdint>

#include "platform/ue4ss/core_types.h"

namespace Brask {

// 1..9 "Equip" .. "Interact"; anything else "None".
RC::StringViewType action_kind_name(std::uint8_t kind);
// 1..22 "EquipStart" .. "Cancelled"; anything else "None".
RC::StringViewType combat_phase_name(std::uint8_t phase);

}  // namespace Brask
