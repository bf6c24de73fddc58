// The disconnect-status path rule, and the member that reads LOCALAPPDATA.
#include "native/core/disconnect_status_path.h"

#include "native/core/kvo_native_mod.h"
#include "platform/win32/environment.h"
#include "platform/win32/win_path.h"

namespace Brask {

namespace {

constexpr RC::StringViewType kPrefix = u"disconnect-";
constexpr RC::StringViewType kExtension = u".json";
constexpr std::size_t kMinimumNameLength = 17;
// Bounds the middle part of the file name, between prefix and extension.
constexpr std::size_t kMaximumMiddleLength = 128;

bool name_is_allowed(RC::StringViewType lower_name) {
  if (lower_name.size() < kMinimumNameLength) return false;
  if (!lower_name.starts_with(kPrefix) || !lower_name.ends_with(kExtension)) return false;
  const RC::StringViewType middle =
      lower_name.substr(kPrefix.size(), lower_name.size() - kPrefix.size() - kExtension.size());
  if (middle.empty() || middle.size() > kMaximumMiddleLength) return false;
  for (char16_t c : middle) {
    const bool allowed = (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'-';
    if (!allowed) return false;
  }
  return true;
}

}  // namespace

std::optional<RC::StringType> validate_disconnect_status_path_in(RC::StringViewType value,
                                                                 RC::StringViewType local_app_data) {
  if (value.empty() || local_app_data.empty()) return std::nullopt;
  const RC::StringType candidate = Platform::lexically_normal(value);
  const RC::StringType sessions =
      Platform::lexically_normal(Platform::join_path(Platform::join_path(local_app_data, u"KvoMultiplayer"), u"sessions"));
  if (!Platform::is_absolute_path(candidate)) return std::nullopt;
  if (Platform::ascii_lower(Platform::parent_path(candidate)) != Platform::ascii_lower(sessions)) return std::nullopt;
  if (!name_is_allowed(Platform::ascii_lower(Platform::file_name(candidate)))) return std::nullopt;
  return candidate;
}

std::optional<RC::StringType> KvoNativeMod::validate_disconnect_status_path(const RC::StringType& value) {
  const Platform::Win32Result<std::u16string> local_app_data = Platform::get_environment(u"LOCALAPPDATA");
  if (!local_app_data.ok()) return std::nullopt;
  return validate_disconnect_status_path_in(value, local_app_data.value);
}

}  // namespace Brask
