/*
 * Strips the extended prefix, refuses paths that name no host file, then drops the drive and flips
 * backslashes in the UTF-8 text.
 */
#include "native/engine/host_file_path.h"

#include "platform/win32/win_path.h"

namespace Brask {

std::optional<std::filesystem::path> host_file_path(RC::StringViewType windows_path) {
  RC::StringType path = Platform::strip_extended_prefix(windows_path);
  if (path.empty() || path.find(u'\0') != RC::StringType::npos) return std::nullopt;
  if (Platform::has_drive_letter(path)) {
    // "Z:relative" is refused too: without its drive it would turn into an ordinary relative path.
    if (Platform::ascii_lower(path[0]) != u'z' || !Platform::has_root_directory(path)) return std::nullopt;
    path.erase(0, 2);
  }
  auto utf8 = Platform::utf16_to_utf8_strict(path);
  if (!utf8) return std::nullopt;
  for (auto& c : *utf8)
    if (c == '\\') c = '/';
  return std::filesystem::path(*utf8);
}

}  // namespace Brask
