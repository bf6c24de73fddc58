#include "native/diagnostics/status_text.h"

#include <cstdio>
#include <stdexcept>

#include "native/engine/engine_guard.h"
#include "native/engine/host_file_path.h"
#include "native/engine/object_validity.h"
#include "native/engine/property_access.h"
#include "native/engine/shared_helpers.h"
#include "platform/win32/files.h"
#include "platform/win32/win_path.h"

namespace Brask {

namespace {

std::u16string ascii(std::string_view text) { return std::u16string(text.begin(), text.end()); }

}  // namespace

void write_utf8_file(RC::StringViewType path, std::u16string_view text) {
  if (text.size() >= (std::size_t(1) << 31)) return;
  std::string bytes;
  if (!text.empty()) {
    auto converted = Platform::utf16_to_utf8_strict(text);
    if (!converted || converted->empty()) return;
    bytes = std::move(*converted);
  }
  const auto host = host_file_path(path);
  if (!host) return;
  Platform::OpenOptions options;
  options.access = Platform::FileAccess::kWrite;
  options.share = Platform::kShareRead | Platform::kShareWrite;
  // Overwritten in place and then cut, not emptied first: emptying frees the
  // file's blocks, and the game thread would wait on the disk for that.
  options.disposition = Platform::FileDisposition::kOpenAlways;
  auto file = Platform::open_file(*host, options);
  if (!file) return;
  const bool whole = bytes.empty() || file.value.write_all(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                                                      bytes.size())) == Platform::kErrorSuccess;
  // A failed write is cut where it stopped, as an emptied file would end.
  if (const auto size = file.value.size(); !whole || (size && size.value > bytes.size()))
    (void)file.value.set_end_of_file();
}

std::u16string json_quote_wide(std::u16string_view text) {
  std::u16string out;
  out.reserve(text.size() + 2);
  out.push_back(u'"');
  for (char16_t c : text) {
    if (c == u'\\' || c == u'"') {
      out.push_back(u'\\');
      out.push_back(c);
    } else if (c == u'\r' || c == u'\n') {
      out.push_back(u' ');
    } else {
      out.push_back(c);
    }
  }
  out.push_back(u'"');
  return out;
}

std::u16string json_escape_wide(std::u16string_view text) {
  std::u16string out;
  out.reserve(text.size() + 16);
  for (char16_t c : text) {
    switch (c) {
      case u'\t': out += u"\\t"; break;
      case u'\n': out += u"\\n"; break;
      case u'\r': out += u"\\r"; break;
      case u'"': out += u"\\\""; break;
      case u'\\': out += u"\\\\"; break;
      default: out.push_back(c < 0x20 ? u'?' : c);
    }
  }
  return out;
}

void append_json_text(std::u16string& out, std::u16string_view text) {
  for (char16_t c : text) {
    if (c < 0x20 || c == u'"' || c == u'\\') {
      out += json_escape_wide(text);
      return;
    }
  }
  out += text;
}

std::u16string json_number(double value) {
  char buffer[64];
  const int n = std::snprintf(buffer, sizeof buffer, "%g", value);
  return ascii(std::string_view(buffer, n > 0 ? std::size_t(n) : 0));
}

std::u16string json_optional_bool(const std::optional<bool>& value) {
  return !value ? u"null" : *value ? u"true" : u"false";
}

std::u16string json_optional_small_int(const std::optional<std::uint8_t>& value) {
  return value ? ascii(std::to_string(unsigned(*value))) : u"null";
}

std::u16string json_optional_int(const std::optional<std::int32_t>& value) {
  return value ? ascii(std::to_string(*value)) : u"null";
}

std::u16string json_optional_number(const std::optional<double>& value) {
  return value ? json_number(*value) : u"null";
}

std::u16string json_optional_vector(const std::optional<RC::Unreal::FVector>& value) {
  if (!value) return u"null";
  std::u16string out = u"{\"x\":";
  out += json_number(value->GetX());
  out += u",\"y\":";
  out += json_number(value->GetY());
  out += u",\"z\":";
  out += json_number(value->GetZ());
  out += u'}';
  return out;
}

std::u16string json_object_reference(const RC::Unreal::UObject* object) {
  if (object == nullptr) return u"null";
  std::u16string out;
  // The engine reads may throw or fault on a dying object; nothing partial is kept.
  auto body = [&] {
    out = u"{\"path\":";
    out += json_quote_wide(object->GetFullName());
    out += u",\"class\":";
    const RC::Unreal::UClass* cls = object->GetClassPrivate();
    out += cls != nullptr ? json_quote_wide(cls->GetFullName()) : std::u16string(u"\"\"");
    const RC::Unreal::FUObjectItem* item = object->GetObjectItem();
    if (item == nullptr) throw std::runtime_error("object item missing");
    out += item->IsUnreachable() ? u",\"unreachable\":true}" : u",\"unreachable\":false}";
  };
  if (EngineGuard::run(body) != EngineGuard::Outcome::Returned) return u"{\"error\":\"object-read-failed\"}";
  return out;
}

std::u16string object_full_name_text(const RC::Unreal::UObject* object) {
  if (!is_live_object(object)) return u"null";
  std::u16string out;
  auto body = [&] { out = object->GetFullName(); };
  if (EngineGuard::run(body) != EngineGuard::Outcome::Returned) return u"invalid";
  return out;
}

std::optional<bool> read_bool_property_safe(RC::Unreal::UObject* object, const char16_t* name) {
  if (!is_live_object(object)) return std::nullopt;
  std::optional<std::uint8_t> raw;
  auto body = [&] { raw = read_bool_property(object, name); };
  if (EngineGuard::run(body) != EngineGuard::Outcome::Returned || !raw) return std::nullopt;
  return *raw != 0;
}

void json_append_separator(bool& first, std::u16string& out) {
  if (!first) out.push_back(u',');
  first = false;
}

std::u16string widen_utf8(std::string_view text) { return decode_utf8_display_text(text).value_or(u""); }

}  // namespace Brask
