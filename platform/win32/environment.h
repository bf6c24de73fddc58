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

// Reads a variable once and deletes it in the same locked step (the read of
// GetEnvironmentVariableW followed by SetEnvironmentVariableW with no value):
// the variable is gone afterwards whatever the read gave, so a secret handed
// over by a parent cannot be read twice. When the text lies in the block the
// process started with, it is overwritten first, so it no longer shows in
// /proc/<pid>/environ. The caller wipes the returned copy.
Win32Result<std::u16string> take_environment(std::u16string_view name);

}  // namespace Brask::Platform
