// Windows path rules as pure text functions, so the system's path logic
// behaves as on Windows whatever the host: drive letters, "\" and "/" as
// separators, root names (drive, \\server, \\?\, \\.\), ASCII case-insensitive
// comparison, lexical normalisation, extended-length prefixes, join, parent
// and file name. Also the UTF-8 / UTF-16 conversions paths need. None of
// these touch the file system; none throw but for allocation.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace Brask::Platform {

bool is_path_separator(char16_t c);

// Length of the root name: "C:" (2), "\\server" (2 + name), "\\?" or "\\."
// (3, the separator after is the root directory); 0 without one.
std::size_t root_name_length(std::u16string_view path);
std::u16string_view root_name(std::u16string_view path);
bool has_root_directory(std::u16string_view path);
bool has_drive_letter(std::u16string_view path);  // "X:" at the start
// A drive letter, colon and separator, or a network or device root name.
// "C:name" and "\name" are not absolute.
bool is_absolute_path(std::u16string_view path);

// Lexical normal form: separators become single "\", "." elements go, a name
// followed by ".." goes with it, ".." directly after the root goes, a final
// ".." loses its trailing separator, and an empty result becomes ".".
std::u16string lexically_normal(std::u16string_view path);

// "\\?\UNC\server\x" becomes "\\server\x", "\\?\C:\x" becomes "C:\x";
// compared exactly, other paths unchanged.
std::u16string strip_extended_prefix(std::u16string_view path);
bool has_extended_prefix(std::u16string_view path);

// base joined with rel as Windows joins paths: an absolute rel, or one with a
// different root name, replaces base; a rel with only a root directory keeps
// base's root name; otherwise rel is appended after one separator.
std::u16string join_path(std::u16string_view base, std::u16string_view rel);
// Everything before the last element, without the separator (a root stays).
std::u16string parent_path(std::u16string_view path);
// The last element; empty when the path ends in a separator or is only a root.
std::u16string file_name(std::u16string_view path);

// ASCII case folding only, as Windows' ordinal ignore-case comparison of
// paths does for these characters; other characters compare exactly.
char16_t ascii_lower(char16_t c);
std::u16string ascii_lower(std::u16string_view text);
bool ascii_iequal(std::u16string_view a, std::u16string_view b);
bool ascii_iequal(std::string_view a, std::string_view b);
// Same path text ignoring ASCII case, with "/" and "\" treated alike.
bool path_iequal(std::u16string_view a, std::u16string_view b);

// UTF-8 from UTF-16; a lone surrogate becomes U+FFFD.
std::string utf16_to_utf8(std::u16string_view text);
// As utf16_to_utf8, but nothing when the text holds a lone surrogate.
std::optional<std::string> utf16_to_utf8_strict(std::u16string_view text);
// UTF-16 from UTF-8; nothing for invalid UTF-8 (overlong, surrogate, cut).
std::optional<std::u16string> utf8_to_utf16(std::string_view text);
// As utf8_to_utf16, with U+FFFD for each invalid byte.
std::u16string utf8_to_utf16_lossy(std::string_view text);

}  // namespace Brask::Platform
