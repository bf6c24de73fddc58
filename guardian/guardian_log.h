// The guardian's small text log: UTC-stamped single lines, one previous generation.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace Brask::Guardian {

// The log is moved to its ".previous" name once it grows past this size.
inline constexpr std::uintmax_t kLogRotateBytes = 524288;

// Longest outside text (an exception's message) one log line carries.
inline constexpr std::size_t kLogTextMaxBytes = 512;

// `text` fit for one log line: C0 controls and DEL become '?', cut to `max_bytes`.
std::string log_safe_text(std::string_view text, std::size_t max_bytes = kLogTextMaxBytes);

bool append_guardian_log(const std::u16string& log_path, std::string_view message, std::string& error);
std::string utc_timestamp();
std::string format_utc_timestamp(std::chrono::system_clock::time_point when);

}  // namespace Brask::Guardian
