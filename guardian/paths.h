// Path rules of the guardian: Windows lexical forms, comparison keys, safe
// relative paths and containment in a trusted root. None of them throws.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Brask::Guardian {

std::string win32_error_text(std::string_view text, std::uint32_t code);

std::u16string lexically_normal(const std::u16string& path);
// A drive letter counts only with a separator after it: C:\x and c:/x are absolute, while C:x and
// \x are not.
bool is_absolute_path(const std::u16string& path);
std::u16string full_normal_path(const std::u16string& path);
std::u16string path_compare_key(const std::u16string& path);
// Built from the path the file system resolves to, so N:\g with the final path UNC\srv\share\g
// gets the key \\srv\share\g.
std::u16string root_compare_key(const std::u16string& path);
std::optional<std::u16string> resolve_final_path(const std::u16string& path, bool backup,
                                                 std::string& error);
std::u16string resolve_or_full_path(const std::u16string& path);
std::u16string strip_extended_prefix(const std::u16string& path);
// A path that reduces to the root itself, such as a\.., is refused like one that climbs out of it,
// and so is a path with a colon.
bool is_safe_relative_path(const std::u16string& path);
bool payload_path_has_reparse_point(const std::u16string& root, const std::u16string& relative,
                                    std::string& error);
bool is_within_root(const std::u16string& path, const std::u16string& root);
std::optional<std::u16string> resolve_payload_path(const std::u16string& root,
                                                   const std::u16string& relative,
                                                   std::string& error);
// Climbs above P\Binaries\Win64, so C:\R\P\Binaries\Win64\g.exe gives C:\R. With other folder
// names, or binaries in lower case, the result is the folder of the executable.
std::u16string game_root_from_executable(const std::u16string& exe);
std::u16string parent_path(const std::u16string& path);
std::u16string join_path(const std::u16string& base, const std::u16string& relative);
std::string path_to_utf8(const std::u16string& path);
std::string generic_path_utf8(const std::u16string& path);
std::optional<std::u16string> utf8_to_wide(std::string_view text);
std::optional<std::string> wide_to_utf8(const std::u16string& text);
std::u16string widen_ascii(std::string_view text);
// Only ASCII letters are lowered; other bytes are left as they are.
std::string ascii_lowercase(std::string text);

}  // namespace Brask::Guardian
