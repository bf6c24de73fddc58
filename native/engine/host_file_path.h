// The host file that a Windows-shaped path of the mod names. On this machine
// both "\" and "/" separate elements, as on Windows.
#pragma once

#include <filesystem>
#include <optional>

#include "platform/ue4ss/core_types.h"

namespace Brask {

// Nothing for text that names no file (a lone surrogate or a NUL).
std::optional<std::filesystem::path> host_file_path(RC::StringViewType windows_path);

}  // namespace Brask
