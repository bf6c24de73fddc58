// Environment variables of this process, in Windows terms: get, set and
// delete by name, with kErrorEnvvarNotFound for a missing name.
//
// Linux differences: names are case-sensitive (Windows folds case), and the
// calls are serialised among themselves only: code that calls getenv or
// setenv directly elsewhere is not covered by the lock.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/win32/platform_types.h"

namespace Brask::Platform {

// kErrorEnvvarNotFound when unset; kErrorInvalidParameter for an empty name
// or one holding "=" or a NUL.
Win32Result<std::u16string> get_environment(std::u16string_view name);
// A value holding a NUL is refused with kErrorInvalidParameter.
std::uint32_t set_environment(std::u16string_view name, std::u16string_view value);
// Deleting a name that is not set succeeds, as on Windows.
std::uint32_t delete_environment(std::u16string_view name);

}  // namespace Brask::Platform
