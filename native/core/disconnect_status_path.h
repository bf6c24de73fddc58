// Where the disconnect-status file may be written: only a file named
// "disconnect-<1..128 of a-z 0-9 ->.json" directly inside
// %LOCALAPPDATA%\KvoMultiplayer\sessions, so a launcher option cannot point
// the mod's writer at any other file.
#pragma once

#include <optional>

#include "platform/ue4ss/core_types.h"

namespace Brask {

// The rule with the LOCALAPPDATA value given; the accepted path comes back
// lexically normalised with the value's letter case.
std::optional<RC::StringType> validate_disconnect_status_path_in(RC::StringViewType value,
                                                                 RC::StringViewType local_app_data);

}  // namespace Brask
