// The guardian program's entry: command line to exit code.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "guardian/monitor.h"

namespace Brask::Guardian {

// Runs the guardian over already split arguments (program name first, or nothing
// when the command line could not be split) and gives the exit code.
int guardian_entry(const std::optional<std::vector<std::u16string>>& arguments, GuardianEnvironment& env);

// Reads and splits the process command line, then runs.
int guardian_main();

}  // namespace Brask::Guardian
