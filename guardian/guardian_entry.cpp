#include "guardian/guardian_entry.h"

#include <cstdio>
#include <string_view>

#include "platform/win32/process.h"
#include "platform/win32/process_inspect.h"

namespace Brask::Guardian {
namespace {

constexpr std::size_t kShownArgumentUnits = 120;

// An argument as the error line shows it: ASCII only, no control bytes, bounded.
std::string shown_argument(const std::u16string& text) {
    std::string out;
    for (char16_t c : std::u16string_view(text).substr(0, kShownArgumentUnits))
        out += (c < 0x20 || c >= 0x7f) ? '?' : static_cast<char>(c);
    return out;
}

}  // namespace

int guardian_entry(const std::optional<std::vector<std::u16string>>& arguments, GuardianEnvironment& env) {
    // An unsplittable command line is an option error like any other.
    if (!arguments || arguments->empty()) return kExitOptionError;
    const std::vector<std::u16string> args(arguments->begin() + 1, arguments->end());
    if (args.size() == 1 && (args[0] == u"--help" || args[0] == u"-h")) {
        std::fputs(kGuardianUsage, stdout);
        return kExitOk;
    }
    std::u16string offending;
    ParseResult parsed = parse_guardian_options(args, &offending);
    if (const auto* error = std::get_if<std::string>(&parsed)) {
        std::string line = "Brask-AntiCheat: " + *error;
        if (!offending.empty()) line += " '" + shown_argument(offending) + "'";
        line += '\n';
        std::fputs(line.c_str(), stderr);
        return option_error_exit_code(args);
    }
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
