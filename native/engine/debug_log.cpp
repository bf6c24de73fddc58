/*
 * Turns a message into one stamped line and appends it to the log file as UTF-16LE bytes. The
 * pointer, prefixed and concat_wide forms end in the writer that takes a view; it cuts the text,
 * resolves the path, chooses between appending and restarting by the file's size, and then formats
 * and writes. The folder is the only state kept between calls, and it is copied out under its
 * mutex, so no file work happens while the lock is held.
 */
#include "native/engine/debug_log.h"

#include <mutex>
#include <vector>

#include "native/engine/host_file_path.h"
#include "native/engine/path_join.h"
#include "platform/win32/clock.h"
#include "platform/win32/files.h"

#ifndef KVO_DEFAULT_RUNTIME_DIR
#define KVO_DEFAULT_RUNTIME_DIR u"C:/KvoMultiplayer/runtime"
#endif

namespace Brask {

namespace {

struct DebugLogSetting {
  std::mutex mutex;
  RC::StringType folder{KVO_DEFAULT_RUNTIME_DIR};
};

DebugLogSetting& setting() {
  static DebugLogSetting s;
  return s;
}

void append_decimal(RC::StringType& out, unsigned value, int width) {
  char16_t digits[10];
  int n = 0;
  // Digits come out lowest first and are emitted in reverse; the do-while gives zero one digit.
  // For 45 at width 3 the array holds 5 then 4, one zero is padded and the result is 045.
  do {
    digits[n++] = static_cast<char16_t>(u'0' + value % 10);
    value /= 10;
  } while (value != 0);
  for (int pad = n; pad < width; ++pad) out += u'0';
  while (n > 0) out += digits[--n];
}

// "[%04u-%02u-%02u %02u:%02u:%02u.%03u] %s\r\n", cut to the line buffer.
RC::StringType format_line(const Platform::LocalTime& t, RC::StringViewType message) {
  RC::StringType line;
  line.reserve(kNativeDebugLineUnits);
  const struct {
    char16_t before;
    unsigned value;
    int width;
  } fields[] = {{u'[', t.year, 4},   {u'-', t.month, 2},  {u'-', t.day, 2},        {u' ', t.hour, 2},
                {u':', t.minute, 2}, {u':', t.second, 2}, {u'.', t.millisecond, 3}};
  for (const auto& field : fields) {
    line += field.before;
    append_decimal(line, field.value, field.width);
  }
  line += u"] ";
  // The terminator and CR LF keep their place in the buffer.
  const std::size_t room = kNativeDebugLineUnits - 1 - 2 - line.size();
  if (message.size() > room) {
    message = message.substr(0, room);
    // Never leave half of a surrogate pair at the cut.
    if (!message.empty() && message.back() >= 0xD800 && message.back() <= 0xDBFF) message.remove_suffix(1);
  }
  const std::size_t text_at = line.size();
  line += message;
  // Only the message is masked, and before CR LF goes on, or the line's own ending would turn into
  // question marks.
  make_log_safe(std::span(line).subspan(text_at));
  line += u"\r\n";
  return line;
}

}  // namespace

void make_log_safe(std::span<char16_t> text) {
  for (char16_t& unit : text)
    if (is_log_control(unit)) unit = u'?';
}

RC::StringViewType default_runtime_directory() { return KVO_DEFAULT_RUNTIME_DIR; }

RC::StringType native_debug_log_folder() {
  auto& s = setting();
  std::lock_guard lock(s.mutex);
  return s.folder;
}

void set_native_debug_log_folder(RC::StringType folder) {
  auto& s = setting();
  std::lock_guard lock(s.mutex);
  s.folder = std::move(folder);
}

void reset_native_debug_log_folder() { set_native_debug_log_folder(RC::StringType(default_runtime_directory())); }

void write_native_debug_log(RC::StringViewType message) {
  try {
    const auto nul = message.find(u'\0');
    if (nul != RC::StringViewType::npos) message = message.substr(0, nul);
    const auto path = host_file_path(path_join(native_debug_log_folder(), kNativeDebugLogName));
    if (!path) return;
    const auto info = Platform::file_info(*path);
    Platform::OpenOptions options;
    options.access = Platform::FileAccess::kAppend;
    options.share = Platform::kShareRead | Platform::kShareWrite;
    // The comparison is strict: a log of exactly the limit is still appended to. When the size
    // cannot be read, as before the first message, the file is opened or created but not emptied.
    options.disposition = info.ok() && info.value.size > kNativeDebugLogLimitBytes
                              ? Platform::FileDisposition::kCreateAlways
                              : Platform::FileDisposition::kOpenAlways;
    auto file = Platform::open_file(*path, options);
    if (!file.ok()) return;
    const RC::StringType line = format_line(Platform::local_time(), message);
    std::vector<std::uint8_t> bytes;
    bytes.reserve(line.size() * 2);
    // Low byte first: U+00E9 goes out as E9 00.
    for (const char16_t unit : line) {
      bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
      bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
    (void)file.value.write_all(bytes);
  } catch (...) {
    // The debug log never fails its caller; the line is lost.
  }
}

void write_native_debug_log(const RC::CharType* message) {
  write_native_debug_log(message == nullptr ? RC::StringViewType{} : RC::StringViewType(message));
}

void write_native_debug_log_prefixed(RC::StringViewType prefix, RC::StringViewType text) {
  // Joining can run out of memory before the inner writer's own catch applies, so it needs a guard
  // here too.
  try {
    RC::StringType message;
    message.reserve(prefix.size() + text.size());
    message += prefix;
    message += text;
    write_native_debug_log(message);
  } catch (...) {
  }
}

void concat_wide(RC::StringViewType prefix, RC::StringViewType text) { write_native_debug_log_prefixed(prefix, text); }

}  // namespace Brask
