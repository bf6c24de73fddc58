#include "platform/win32/environment.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/win32/files.h"
#include "platform/win32/process.h"

#include "platform/win32/win_path.h"

namespace Brask::Platform {
namespace {

std::mutex g_env_mutex;

bool valid_name(std::u16string_view name) {
  return !name.empty() && name.find(u'=') == std::u16string_view::npos && name.find(u'\0') == std::u16string_view::npos;
}

// The address range of the environment block the process started with
// (fields 50 and 51 of /proc/self/stat); {0, 0} when unknown.
std::pair<std::uintptr_t, std::uintptr_t> initial_environment_block() {
  auto stat = read_text_file("/proc/self/stat", 1u << 16);
  if (!stat) return {0, 0};
  const std::vector<std::string> fields = parse_proc_stat_fields(stat.value);
  if (fields.size() < 49) return {0, 0};  // fields 50 and 51 are elements 47 and 48
  const auto start = std::uintptr_t(std::strtoull(fields[47].c_str(), nullptr, 10));
  const auto end = std::uintptr_t(std::strtoull(fields[48].c_str(), nullptr, 10));
  return start < end ? std::pair{start, end} : std::pair<std::uintptr_t, std::uintptr_t>{0, 0};
}

}  // namespace

Win32Result<std::u16string> take_environment(std::u16string_view name) {
  if (!valid_name(name)) return Win32Result<std::u16string>::failure(kErrorInvalidParameter);
  const std::string n = utf16_to_utf8(name);
  // The start-up block stays where it is for the life of the process: read its range once.
  static const auto block = initial_environment_block();
  std::lock_guard lock(g_env_mutex);
  char* v = std::getenv(n.c_str());
  if (!v) return Win32Result<std::u16string>::failure(kErrorEnvvarNotFound);
  Win32Result<std::u16string> result{utf8_to_utf16_lossy(v)};
  const auto at = reinterpret_cast<std::uintptr_t>(v);
  // Only the start-up block is known to be writable and ours to overwrite;
  // strings made by setenv belong to the C library.
  if (at >= block.first && at < block.second) {
    const std::size_t length = std::strlen(v);
    if (at + length < block.second) ::explicit_bzero(v, length);
  }
  if (::unsetenv(n.c_str()) != 0) return Win32Result<std::u16string>::failure(win32_error_from_errno(errno));
  return result;
}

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
