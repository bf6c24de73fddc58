// Runs peer- and file-supplied text through the mod's text rules and checks
// what each promises: the UTF-8 rule and the display decoder agree, escaped
// JSON is well-formed UTF-8 without raw controls, a sanitized name passes its
// own rule, and normalized and accepted game asset paths have their shape.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "native/engine/identity_catalog.h"
#include "native/engine/lookups.h"
#include "native/engine/shared_helpers.h"
#include "platform/win32/win_path.h"

namespace {

using Brask::Platform::utf16_to_utf8;
using Brask::Platform::utf8_to_utf16;

void check(bool ok) {
  if (!ok) std::abort();
}

bool has_unit_of(std::u16string_view text, std::u16string_view units) {
  return text.find_first_of(units) != std::u16string_view::npos;
}

void check_utf8_rules(std::string_view bytes) {
  const bool valid = Brask::is_valid_utf8_text(bytes, 4096, true);
  const auto strict = utf8_to_utf16(bytes);
  if (valid) {
    check(strict.has_value());
    for (const char16_t unit : *strict) check(unit >= 0x20 && unit != 0x7F && (unit < 0x80 || unit >= 0xA0));
  }

  if (const auto display = Brask::decode_utf8_display_text(bytes)) {
    check(!display->empty() && display->size() <= 256);
    for (const char16_t unit : *display) check(unit >= 0x20 && unit != 0x7F);
    check(utf16_to_utf8(*display) == bytes);
  }

  const std::string escaped = Brask::json_escape(bytes);
  check(utf8_to_utf16(escaped).has_value());
  for (const char c : escaped) check(static_cast<unsigned char>(c) >= 0x20);
  if (strict && bytes.find_first_of("\"\\") == std::string_view::npos) {
    bool plain = true;
    for (const char c : bytes) plain = plain && static_cast<unsigned char>(c) >= 0x20;
    if (plain) check(escaped == bytes);
  }

  if (const auto name = Brask::sanitize_player_name(bytes)) {
    check(name->size() >= 3 && name->size() <= 16);
    check(Brask::sanitize_player_name(*name) == name);
    check(Brask::is_valid_utf8_text(*name, 16, false));
  }
}

void check_path_rules(std::u16string_view text) {
  const std::u16string normalized = Brask::normalize_game_object_path(std::u16string(text));
  if (!normalized.empty()) {
    check(normalized.starts_with(u"/Game/"));
    check(!has_unit_of(normalized, u"'\":"));
  }
  if (Brask::is_safe_game_asset_path(text)) {
    check(text.size() >= 8 && text.size() <= 512 && text.starts_with(u"/Game/"));
    check(!has_unit_of(text, u"\\'\":") && text.find(u"..") == std::u16string_view::npos);
    const auto slash = text.rfind(u'/');
    const auto dot = text.find(u'.', slash);
    check(dot != std::u16string_view::npos && dot > slash + 1 && dot + 1 < text.size());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 4096) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  check_utf8_rules(bytes);
  // Paths reach the rules as engine text: the bytes read as UTF-16LE, and as
  // the UTF-8 a property or a packet would carry.
  std::u16string units(size / 2, u'\0');
  for (std::size_t i = 0; i < units.size(); ++i)
    units[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
  check_path_rules(units);
  check_path_rules(Brask::Platform::utf8_to_utf16_lossy(bytes));
  return 0;
}
