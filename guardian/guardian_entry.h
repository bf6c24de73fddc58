// The guardian program's entry: command line to exit code.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "guardian/monitor.h"

namespace Brask::Guardian {

// What `--help` (the only argument) prints.
inline constexpr const char* kGuardianUsage =
    "usage: Brask-AntiCheat --game-pid N --game G --ue4ss P --ue4ss-sha256 H --native P --native-sha256 H\n"
    "         --proxy P --proxy-sha256 H --manifest P --manifest-sha256 H --startup-inventory P\n"
    "         --startup-inventory-sha256 H --status P --log P --status-key-handle FD\n"
    "         [--session T] [--grace-ms N] [--poll-ms N] [--rehash-ms N]\n"
    "       Brask-AntiCheat --driver-preflight --status P --log P --status-key-handle FD [--session T]\n"
    "Options also take the form --name=value.\n";

// Runs the guardian over already split arguments (program name first, or nothing
// when the command line could not be split) and gives the exit code. An option
// error is one line on standard error (nowhere to be seen on Windows, where the
// guardian has no console), naming the argument when one is at fault.
int guardian_entry(const std::optional<std::vector<std::u16string>>& arguments, GuardianEnvironment& env);

// Reads and splits the process command line, then runs.
int guardian_main();

}  // namespace Brask::Guardian
