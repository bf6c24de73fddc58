// The guardian's command line: parsing and validation into GuardianOptions.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace Brask::Guardian {

using StatusKey = std::array<std::uint8_t, 32>;

inline constexpr int kExitOk = 0;
inline constexpr int kExitPreflightBlocked = 23;
inline constexpr int kExitBlocked = 24;
inline constexpr int kExitOptionError = 24;
// Monitoring never started (the game process could not be opened) and nothing blocked.
inline constexpr int kExitMonitorUnavailable = 25;

struct ProtectedComponentOption {
    std::string name;
    std::u16string path;
    std::string expected_sha256;
};

struct GuardianOptions {
    bool preflight = false;
    std::uint32_t game_pid = 0;
    std::u16string game_path;
    std::vector<ProtectedComponentOption> components;
    std::u16string status_path;
    std::u16string log_path;
    std::optional<StatusKey> status_key;
    std::optional<std::u16string> manifest_path;
    std::optional<std::string> manifest_sha256;
    std::optional<std::u16string> inventory_path;
    std::optional<std::string> inventory_sha256;
    std::string session;
    std::uint32_t grace_ms = 45000;
    std::uint32_t poll_ms = 1000;
    std::uint32_t rehash_ms = 30000;
};

using ParseResult = std::variant<GuardianOptions, std::string>;

ParseResult parse_guardian_options(const std::vector<std::u16string>& args);
std::optional<std::uint32_t> parse_positive_u32(std::string_view text);
std::optional<std::uint32_t> parse_interval_ms(std::string_view text, std::uint32_t low, std::uint32_t high);
std::optional<std::string> ascii_from_wide(const std::u16string& text);
bool is_valid_session_token(std::string_view text);

// Exit code of an option or status-key error for these arguments.
int option_error_exit_code(const std::vector<std::u16string>& args);

// Reads and seals the status key from the inherited pipe named by its handle number.
std::optional<StatusKey> read_status_key(const std::u16string& handle_text, std::string& error);

}  // namespace Brask::Guardian
