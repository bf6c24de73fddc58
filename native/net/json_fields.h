// Field extraction from the snapshot JSON of the fallback transports: the
// first match anywhere in the text, by linear scans (outside input: no
// recursion that grows with its length).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace Brask {

// "key" : number, with the number grammar -?(digits[.digits*]|.digits)([eE][+-]?digits)?;
// nothing when absent, or when the number does not convert or is out of range.
std::optional<double> json_find_number(std::string_view text, std::string_view key);
// The number `key` inside the first "object" : { ... } (up to its first '}').
std::optional<double> json_find_nested_number(std::string_view text, std::string_view object,
                                              std::string_view key);
// "key" : "text", the text taken unchanged (escapes are not decoded).
std::optional<std::string> json_find_string(std::string_view text, std::string_view key);

}  // namespace Brask
