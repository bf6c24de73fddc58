// The crash-context log "crash-context.log": once per process the session
// start and the ranges of the modules that matter, then, for every machine
// fault (first chance, also those the engine guards survive, at most 8), the
// fault, its module and the breadcrumb ring newest first. It only observes:
// the fault's own handling goes on as before.
//
// Linux: the first-chance observer of platform/win32's fault guard stands for
// the vectored exception handler; "main.dll" is the module holding the mod's
// code, "UE4SS.dll" the one holding the framework's.
#pragma once

#include <cstdint>

#include "platform/ue4ss/core_types.h"
#include "platform/win32/fault_guard.h"

namespace Brask {

inline constexpr RC::StringViewType kCrashContextLogName = u"crash-context.log";
// A log path of this many UTF-16 units or more disables the logger.
inline constexpr std::size_t kCrashContextPathUnits = 260;
// Faults reported per process; later ones return at once.
inline constexpr std::uint32_t kCrashContextFaultReports = 8;

// Installs once per process (until removed); later calls return at once.
void install_crash_context_log(RC::StringViewType runtime_directory);
// Unregisters the observer; the next install starts a new session.
void remove_crash_context_log();
bool crash_context_log_installed();

// The handler: appends the fault's lines when the code is one it reports.
void on_vectored_exception(const Platform::MachineFault& fault);

// Forgets the installation, the ranges and the report counter (tests only).
void reset_crash_context_for_testing();

}  // namespace Brask
