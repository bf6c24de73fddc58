#include "platform/win32/environment.h"

#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "platform/win32/win_path.h"

namespace Brask::Platform {
namespace {

std::mutex g_env_mutex;

bool valid_name(std::u16string_view name) {
  return !name.empty() && name.find(u'=') == std::u16string_view::npos && name.find(u'\0') == std::u16string_view::npos;
}

}  // namespace

Win32Result<std::u16string> get_environment(std::u16string_view name) {
  if (!valid_name(name)) return Win32Result<std::u16string>::failure(kErrorInvalidParameter);
  const std::string n = utf16_to_utf8(name);
  std::lock_guard lock(g_env_mutex);
  const char* v = std::getenv(n.c_str());
  if (!v) return Win32Result<std::u16string>::failure(kErrorEnvvarNotFound);
  return {utf8_to_utf16_lossy(v)};
}

std::uint32_t set_environment(std::u16string_view name, std::u16string_view value) {
  if (!valid_name(name) || value.find(u'\0') != std::u16string_view::npos) return kErrorInvalidParameter;
  const std::string n = utf16_to_utf8(name);
  const std::string v = utf16_to_utf8(value);
  std::lock_guard lock(g_env_mutex);
  if (::setenv(n.c_str(), v.c_str(), 1) != 0) return win32_error_from_errno(errno);
  return kErrorSuccess;
}

std::uint32_t delete_environment(std::u16string_view name) {
  if (!valid_name(name)) return kErrorInvalidParameter;
  const std::string n = utf16_to_utf8(name);
  std::lock_guard lock(g_env_mutex);
  if (::unsetenv(n.c_str()) != 0) return win32_error_from_errno(errno);
  return kErrorSuccess;
}

}  // namespace Brask::Platform
