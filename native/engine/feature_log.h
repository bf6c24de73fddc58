// Feature logs: one line per event in a log of the runtime folder,
// "tickMs=<tick count> <text>" and CR LF, one byte per character. A log above
// 512 KiB moves to its name plus ".prev" before the next line; when that move
// fails the log starts over. Each call opens, appends and closes the file and
// never reports failure.
#pragma once

#include <cstdint>

#include "platform/ue4ss/core_types.h"

namespace Brask {

// A log of more bytes than this is rotated before the next line.
inline constexpr std::uint64_t kFeatureLogLimitBytes = 524288;
inline constexpr RC::StringViewType kFeatureLogPreviousSuffix = u".prev";

// path: the log's full path (the runtime folder joined with its file name);
// text: the event without a line end. Characters above U+00FF and control
// characters (C0, DEL) become '?'.
[[gnu::cold]] void append_feature_log_line(RC::StringViewType path, RC::StringViewType text);

}  // namespace Brask
