// The host file that a Windows-shaped path of the mod names. As everywhere on
// this machine, drive Z: is the host's root ("Z:\tmp\run" is /tmp/run) and
// other drives name nothing; a path without a drive is taken as it is. Both
// "\" and "/" separate elements, as on Windows.
#pragma once

#include <filesystem>
#include <optional>

#include "platform/ue4ss/core_types.h"

namespace Brask {

// Nothing for a path that names no host file: another drive, a lone
// surrogate or a NUL.
std::optional<std::filesystem::path> host_file_path(RC::StringViewType windows_path);

}  // namespace Brask
