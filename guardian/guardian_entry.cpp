#include "guardian/guardian_entry.h"

#include "guardian/paths.h"
#include "platform/win32/process_inspect.h"

namespace Brask::Guardian {

std::optional<std::vector<std::u16string>> split_command_line(int argc, const char* const* argv) {
    std::vector<std::u16string> out;
    for (int i = 0; i < argc; ++i) {
        const std::string_view text = argv[i] ? argv[i] : "";
        if (text.empty()) {
            out.emplace_back();
            continue;
        }
        auto wide = utf8_to_wide(text);
        if (!wide) return std::nullopt;
        out.push_back(std::move(*wide));
    }
    return out;
}

int guardian_entry(const std::optional<std::vector<std::u16string>>& arguments, GuardianEnvironment& env) {
    // An unsplittable command line is an option error like any other.
    if (!arguments || arguments->empty()) return kExitOptionError;
    const std::vector<std::u16string> args(arguments->begin() + 1, arguments->end());
    ParseResult parsed = parse_guardian_options(args);
    if (std::holds_alternative<std::string>(parsed)) return option_error_exit_code(args);
    const GuardianOptions& options = std::get<GuardianOptions>(parsed);
    return options.preflight ? run_driver_preflight(options, env) : run_guardian(options, env);
}

int guardian_main(int argc, const char* const* argv) {
    Platform::lower_own_priority();
    GuardianEnvironment env;
    return guardian_entry(split_command_line(argc, argv), env);
}

}  // namespace Brask::Guardian
