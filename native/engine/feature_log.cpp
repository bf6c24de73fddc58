#include "native/engine/feature_log.h"

#include <string>

#include "native/engine/debug_log.h"
#include "native/engine/host_file_path.h"
#include "platform/win32/clock.h"
#include "platform/win32/files.h"

namespace Brask {

namespace {

// The line as a text-mode stream writes it: single bytes and CR LF. The text
// may carry a server's or a file's words, so its control characters (a line
// feed included) cannot end the line or forge another.
std::string format_line(std::uint64_t tick_ms, RC::StringViewType text) {
  std::string line = "tickMs=" + std::to_string(tick_ms) + " ";
  line.reserve(line.size() + text.size() + 2);
  for (const char16_t c : text) line += c <= 0xFF && !is_log_control(c) ? static_cast<char>(c) : '?';
  line += "\r\n";
  return line;
}

}  // namespace

void append_feature_log_line(RC::StringViewType path, RC::StringViewType text) {
  try {
    const auto log = host_file_path(path);
    if (!log) return;
    bool start_over = false;
    const auto info = Platform::file_info(*log);
    if (info.ok() && info.value.size > kFeatureLogLimitBytes) {
      RC::StringType previous_name(path);
      previous_name += kFeatureLogPreviousSuffix;
      const auto previous = host_file_path(previous_name);
      if (!previous) return;
      (void)Platform::remove_file(*previous);
      start_over = Platform::move_file(*log, *previous, Platform::kMoveReplaceExisting | Platform::kMoveCopyAllowed) !=
                   Platform::kErrorSuccess;
    }
    Platform::OpenOptions options;
    options.access = Platform::FileAccess::kAppend;
    options.share = Platform::kShareRead | Platform::kShareWrite;
    options.disposition = start_over ? Platform::FileDisposition::kCreateAlways : Platform::FileDisposition::kOpenAlways;
    auto file = Platform::open_file(*log, options);
    if (!file.ok()) return;
    const std::string line = format_line(Platform::tick_count_ms(), text);
    (void)file.value.write_all(std::span(reinterpret_cast<const std::uint8_t*>(line.data()), line.size()));
  } catch (...) {
    // A feature log never fails its caller; the line is lost.
  }
}

}  // namespace Brask
