// The mod's options from the game's command line: "-key=value" arguments whose
// keys begin with trvo. Pure rules over a lookup, so tests and the fuzzer drive
// them without the process command line; the main object's members wrap them
// with the real command line and the debug log.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "native/core/options_state.h"
#include "platform/ue4ss/core_types.h"

namespace Brask {

// The value of the first argument that begins with "-" key "=", the command
// line split by the Windows rules, so text inside another argument (a quoted
// player name holding "-trvoServer=...") is never taken for an option. A value
// opening with a single quote ends at its closing quote (or the argument's
// end). An empty value counts as none.
std::optional<RC::StringType> find_option_in_command_line(RC::StringViewType command_line, RC::StringViewType key);
// The same over this process's command line, read anew on each call.
std::optional<RC::StringType> find_command_line_option(RC::StringViewType key);

// On-words: on only for "1", "true", "True". Off-words: off only for "0",
// "false", "False".
bool option_on_word(RC::StringViewType value);
bool option_off_word(RC::StringViewType value);
// Decimal as the C library converts: leading white space, an optional sign,
// digits up to the first other character. Nothing without digits or outside
// the 32-bit range.
std::optional<std::int32_t> parse_int32_option(RC::StringViewType value);
// A finite decimal real, read the same way; nothing for infinities and NaN.
std::optional<double> parse_double_option(RC::StringViewType value);
// Exactly 24 hexadecimal digits, lower-cased; nothing otherwise.
std::optional<std::string> normalize_server_id(std::string_view text);

// The sound port rule: 1..65535, anything else is refused.
std::optional<std::uint16_t> parse_port_option(RC::StringViewType value);

// What option reading needs from its surroundings.
struct OptionReader {
  std::function<std::optional<RC::StringType>(RC::StringViewType key)> find;
  std::function<void(RC::StringViewType line)> log;
  std::function<std::optional<RC::StringType>(RC::StringViewType value)> validate_disconnect_path;
};

// trvoRuntime only ("runtime override: " and the path when given).
void read_runtime_directory_option(OptionsState& options, const OptionReader& reader);
// trvoDisconnectStatus, trvoPlayerName and trvoServerId (after trvoRuntime).
void read_leading_option_values(OptionsState& options, const OptionReader& reader);
// trvoNativeUdp to trvoPort, in the option table's order.
void read_remaining_option_values(OptionsState& options, const OptionReader& reader);

}  // namespace Brask
