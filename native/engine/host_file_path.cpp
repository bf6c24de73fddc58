#include "native/engine/host_file_path.h"

#include "platform/win32/win_path.h"

namespace Brask {

std::optional<std::filesystem::path> host_file_path(RC::StringViewType windows_path) {
  if (windows_path.empty() || windows_path.find(u'\0') != RC::StringViewType::npos) return std::nullopt;
  auto utf8 = Platform::utf16_to_utf8_strict(windows_path);
  if (!utf8) return std::nullopt;
  for (auto& c : *utf8)
    if (c == '\\') c = '/';
  return std::filesystem::path(*utf8);
}

}  // namespace Brask
