// The guardian program's entry: command line to exit code.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "guardian/monitor.h"

namespace Brask::Guardian {

// The process arguments as wide texts, program name first; nothing when one is not valid text.
std::optional<std::vector<std::u16string>> split_command_line(int argc, const char* const* argv);

// Runs the guardian over already split arguments (program name first, or nothing
// when the command line could not be split) and gives the exit code.
int guardian_entry(const std::optional<std::vector<std::u16string>>& arguments, GuardianEnvironment& env);

int guardian_main(int argc, const char* const* argv);

}  // namespace Brask::Guardian
