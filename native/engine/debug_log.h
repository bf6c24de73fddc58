// The mod's debug log "native-debug.log": one time-stamped line per message
// from every subsystem, UTF-16LE without a byte-order mark. Each call opens,
// appends and closes the file and never reports failure; a file above 10 MiB
// starts over. Its folder is a setting.
#pragma once

#include <span>

#include "platform/ue4ss/core_types.h"

namespace Brask {

inline constexpr RC::StringViewType kNativeDebugLogName = u"native-debug.log";
// A log larger than this starts over with the next message.
inline constexpr std::uint64_t kNativeDebugLogLimitBytes = 10ull * 1024 * 1024;
// One line, stamp, message, CR LF and the terminator, fits in this many units;
// a longer message is cut.
inline constexpr std::size_t kNativeDebugLineUnits = 1024;

// C0 controls and DEL: a log line shows them as '?' so that text from a
// server, a peer or a file can neither end the line nor forge another.
constexpr bool is_log_control(char16_t unit) { return unit < 0x20 || unit == 0x7F; }
[[gnu::cold]] void make_log_safe(std::span<char16_t> text);

// The runtime folder chosen when the mod is built (the CMake cache variable
// KVO_DEFAULT_RUNTIME_DIR).
RC::StringViewType default_runtime_directory();

// The debug log's folder; the build's runtime folder until set. The writers
// do not create it.
RC::StringType native_debug_log_folder();
void set_native_debug_log_folder(RC::StringType folder);
void reset_native_debug_log_folder();

// Appends "[YYYY-MM-DD hh:mm:ss.mmm] message" and CR LF in local time. The
// message ends at its first NUL, as a zero-terminated text does; its control
// characters are written as '?'.
[[gnu::cold]] void write_native_debug_log(RC::StringViewType message);
// A null message writes an empty line.
[[gnu::cold]] void write_native_debug_log(const RC::CharType* message);
// The prefix and the text joined into one message.
[[gnu::cold]] void write_native_debug_log_prefixed(RC::StringViewType prefix, RC::StringViewType text);
// Another name of write_native_debug_log_prefixed, as the feature code calls it.
[[gnu::cold]] void concat_wide(RC::StringViewType prefix, RC::StringViewType text);

}  // namespace Brask
