// What the status files and dumps share: the whole-file UTF-8 writer and the
// small JSON text helpers with their fixed output forms.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/ue4ss/core_types.h"

namespace Brask {

// The file holds exactly the UTF-8 form of `text` (no byte-order mark), or is
// left untouched when the text is not valid UTF-16 or the file cannot be opened.
// An empty text truncates the file. Never reports.
void write_utf8_file(RC::StringViewType path, std::u16string_view text);

// The text in double quotes: backslash and quote escaped, CR and LF become one blank each.
std::u16string json_quote_wide(std::u16string_view text);
// No quotes: \t \n \r \" \\ escaped, other characters below U+0020 become "?".
std::u16string json_escape_wide(std::u16string_view text);

// The stream's default floating form: %g with 6 significant digits.
std::u16string json_number(double value);
std::u16string json_optional_bool(const std::optional<bool>& value);
std::u16string json_optional_small_int(const std::optional<std::uint8_t>& value);
std::u16string json_optional_int(const std::optional<std::int32_t>& value);
std::u16string json_optional_number(const std::optional<double>& value);
// Writes "," unless `first` is set, then clears it.
void json_append_separator(bool& first, std::u16string& out);
// UTF-8 display text to wide text; empty when it is not acceptable display text.
std::u16string widen_utf8(std::string_view text);

}  // namespace Brask
