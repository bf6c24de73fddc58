// What the status files and dumps share: the whole-file UTF-8 writer and the
// small JSON text helpers with their fixed output forms.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/ue4ss/unreal.h"

namespace Brask {

// The file holds exactly the UTF-8 form of `text` (no byte-order mark), or is
// left untouched when the text is not valid UTF-16 or the file cannot be opened.
// An empty text truncates the file. Never reports.
[[gnu::cold]] void write_utf8_file(RC::StringViewType path, std::u16string_view text);

// The text in double quotes: backslash and quote escaped, CR and LF become one blank each.
std::u16string json_quote_wide(std::u16string_view text);
// No quotes: \t \n \r \" \\ escaped, other characters below U+0020 become "?".
std::u16string json_escape_wide(std::u16string_view text);
// Appends the text as json_escape_wide gives it; a text with nothing to escape
// (the usual case) is appended as it is, without a copy.
void append_json_text(std::u16string& out, std::u16string_view text);

// The stream's default floating form: %g with 6 significant digits.
std::u16string json_number(double value);
std::u16string json_optional_bool(const std::optional<bool>& value);
std::u16string json_optional_small_int(const std::optional<std::uint8_t>& value);
std::u16string json_optional_int(const std::optional<std::int32_t>& value);
std::u16string json_optional_number(const std::optional<double>& value);
// {"x":..,"y":..,"z":..} without blanks, or "null".
std::u16string json_optional_vector(const std::optional<RC::Unreal::FVector>& value);
// {"path":..,"class":..,"unreachable":..} without blanks; "null" for no object;
// {"error":"object-read-failed"} when an engine read throws or faults.
std::u16string json_object_reference(const RC::Unreal::UObject* object);
// The full name unquoted; "null" when the object is not live, "invalid" when the read fails.
std::u16string object_full_name_text(const RC::Unreal::UObject* object);
// No value when the object is not live or the read fails.
std::optional<bool> read_bool_property_safe(RC::Unreal::UObject* object, const char16_t* name);
// Writes "," unless `first` is set, then clears it.
void json_append_separator(bool& first, std::u16string& out);
// UTF-8 display text to wide text; empty when it is not acceptable display text.
std::u16string widen_utf8(std::string_view text);

}  // namespace Brask
