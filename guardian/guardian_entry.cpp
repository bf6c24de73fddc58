/*
 * Takes the process from its command line to an exit code. guardian_main lowers the priority,
 * splits the line and passes the arguments on, with an empty split turned into nullopt.
 * guardian_entry then parses them and runs either the preflight or the monitor.
 */
#include "guardian/guardian_entry.h"

#include "platform/win32/process.h"
#include "platform/win32/process_inspect.h"

namespace Brask::Guardian {

int guardian_entry(const std::optional<std::vector<std::u16string>>& arguments, GuardianEnvironment& env) {
    // An unsplittable command line is an option error like any other.
    if (!arguments || arguments->empty()) return kExitOptionError;
    // The check above guarantees a program name to skip.
    const std::vector<std::u16string> args(arguments->begin() + 1, arguments->end());
    ParseResult parsed = parse_guardian_options(args);
    // The code depends on the arguments, as a failed preflight has its own.
    if (std::holds_alternative<std::string>(parsed)) return option_error_exit_code(args);
    const GuardianOptions& options = std::get<GuardianOptions>(parsed);
    return options.preflight ? run_driver_preflight(options, env) : run_guardian(options, env);
}

int guardian_main() {
    Platform::lower_own_priority();
    GuardianEnvironment env;
    std::vector<std::u16string> args = Platform::split_command_line(Platform::command_line());
    if (args.empty()) return guardian_entry(std::nullopt, env);
    return guardian_entry(args, env);
}

}  // namespace Brask::Guardian
