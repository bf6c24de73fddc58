// Reads every option from an arbitrary command line (the bytes as UTF-8, each
// stray byte a replacement character). Whatever the line, each option must
// end within its limits, and an accepted disconnect-status path must name a
// file directly in the sessions folder.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "native/core/disconnect_status_path.h"
#include "native/core/mod_options.h"
#include "platform/win32/win_path.h"

namespace {

using RC::StringType;
using RC::StringViewType;

// kSessions is kLocal in lower case plus the sessions folder, so a change to one must be made in
// the other. Paths are lowered before the comparison, which makes letter case irrelevant.
constexpr StringViewType kLocal = u"C:\\Users\\ann\\AppData\\Local";
constexpr StringViewType kSessions = u"c:\\users\\ann\\appdata\\local\\kvomultiplayer\\sessions";

void check(bool condition) {
  if (!condition) std::abort();
}

// Accepts empty text, so the caller checks the length of 24 separately.
bool lower_hex(const std::string& text) {
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

bool ascii(const std::string& text) {
  for (char c : text) {
    // Without the cast, a byte such as 0xC3 would be negative where char is signed and would pass
    // as ASCII.
    if (static_cast<unsigned char>(c) > 127) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const StringType line = Brask::Platform::utf8_to_utf16_lossy(
      std::string_view(reinterpret_cast<const char*>(data), size));
  Brask::OptionsState options;
  // The lookup reads `line` by reference, so `line` must outlive the reader. The second callback
  // drops its text, and the third checks paths against the fixed kLocal.
  Brask::OptionReader reader{
      [&line](StringViewType key) { return Brask::find_option_in_command_line(line, key); },
      [](StringViewType) {},
      [](StringViewType value) { return Brask::validate_disconnect_status_path_in(value, kLocal); },
  };
  // Both passes fill the same options, and the limits are checked only after the second.
  Brask::read_leading_option_values(options, reader);
  Brask::read_remaining_option_values(options, reader);

  if (options.disconnect_status_path) {
    const StringType& path = *options.disconnect_status_path;
    check(Brask::Platform::ascii_lower(Brask::Platform::parent_path(path)) == kSessions);
    const StringType name = Brask::Platform::ascii_lower(Brask::Platform::file_name(path));
    check(name.starts_with(u"disconnect-") && name.ends_with(u".json"));
    // Shuts out separators, colons and spaces: disconnect-a1.json passes, disconnect-a_b.json
    // aborts.
    for (char16_t c : name) check((c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'-' || c == u'.');
  }
  check(!options.player_name.empty() && options.player_name.size() <= 16 && ascii(options.player_name));
  if (options.server_id) check(options.server_id->size() == 24 && lower_hex(*options.server_id));
  check(ascii(options.transport) && ascii(options.server));
  check(options.raw_udp == (options.transport == "rawudp"));
  check(options.packet_budget >= 16 && options.packet_budget <= 512);
  check(options.world_policy_budget >= 1 && options.world_policy_budget <= 64);
  check(std::isfinite(options.render_delay_ms) && options.render_delay_ms >= 20.0 && options.render_delay_ms <= 200.0);
  // A delay other than 55.0 is accepted only with fixed_render_delay set, so 80 without the flag
  // aborts.
  check(options.fixed_render_delay || options.render_delay_ms == 55.0);
  check(std::isfinite(options.sync_distance) && options.sync_distance >= 500.0 && options.sync_distance <= 200000.0);
  check(options.port >= 1);
  return 0;
}
