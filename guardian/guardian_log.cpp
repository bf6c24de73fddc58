/*
 * Writes the guardian's log, one timestamped line per call, and supplies the timestamp and
 * text-cleaning helpers. append_guardian_log resolves the Windows-shaped path to a host path,
 * makes the directory, refuses anything that is not a regular file, rotates a large log and then
 * appends. Those steps run in that order because each relies on the one before. Failures,
 * exceptions included, come back as false with a text in the error argument, which is left alone
 * on success.
 */
#include "guardian/guardian_log.h"

#include <cstdio>
#include <ctime>
#include <exception>
#include <filesystem>

#include "guardian/path_system.h"
#include "guardian/paths.h"
#include "platform/win32/files.h"
#include "platform/win32/platform_types.h"

namespace Brask::Guardian {

std::string format_utc_timestamp(std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    // The division truncates toward zero, so times before 1970 need rounding down: -1 ms gives
    // second 0 - 1 = -1 and milliseconds (-1 + 1000) % 1000 = 999, which is 23:59:59.999 on the
    // last day of 1969.
    const auto ms = duration_cast<milliseconds>(when.time_since_epoch()).count();
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000 - (ms % 1000 < 0 ? 1 : 0));
    const unsigned milli = static_cast<unsigned>(((ms % 1000) + 1000) % 1000);
    std::tm tm{};
    if (!gmtime_r(&seconds, &tm)) return {};
    char buf[32];
    const int n = std::snprintf(buf, sizeof buf, "%04u-%02u-%02uT%02u:%02u:%02u.%03uZ",
                                static_cast<unsigned>(tm.tm_year + 1900), static_cast<unsigned>(tm.tm_mon + 1),
                                static_cast<unsigned>(tm.tm_mday), static_cast<unsigned>(tm.tm_hour),
                                static_cast<unsigned>(tm.tm_min), static_cast<unsigned>(tm.tm_sec), milli);
    // snprintf returns the length it wanted, so a result of 32 or more means the text was cut; an
    // empty string is returned then. A four-digit year takes 24 characters.
    if (n <= 0 || n >= static_cast<int>(sizeof buf)) return {};
    return std::string(buf, static_cast<std::size_t>(n));
}

std::string utc_timestamp() { return format_utc_timestamp(std::chrono::system_clock::now()); }

// The limit counts bytes, not characters. The unsigned cast matters where char is signed: bytes
// from 0x80 up would compare as negative and turn every UTF-8 letter into question marks.
std::string log_safe_text(std::string_view text, std::size_t max_bytes) {
    std::string out(text.substr(0, max_bytes));
    for (auto& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    return out;
}

bool append_guardian_log(const std::u16string& log_path, std::string_view message, std::string& error) {
    try {
        auto host = path_system().host_path(log_path);
        if (!host) {
            error = win32_error_text("Cannot open anti-cheat log", Platform::kErrorPathNotFound);
            return false;
        }
        std::error_code ec;
        // A bare file name has no parent, and there is nothing to create for it.
        if (host->has_parent_path()) {
            std::filesystem::create_directories(host->parent_path(), ec);
            if (ec) {
                error = "Cannot create anti-cheat log directory";
                return false;
            }
        }
        // Only a file: opening a FIFO put in its place would wait for a reader forever.
        const auto kind = std::filesystem::status(*host, ec).type();
        // A missing file passes, since the first append has yet to create it.
        if (!ec && kind != std::filesystem::file_type::regular && kind != std::filesystem::file_type::not_found) {
            error = win32_error_text("Cannot open anti-cheat log", Platform::kErrorAccessDenied);
            return false;
        }
        ec.clear();
        // For a missing file this sets the error code, which skips the rotation.
        const auto size = std::filesystem::file_size(*host, ec);
        if (!ec && size > kLogRotateBytes) {
            // Appending with += extends the file name itself, so guardian.log becomes
            // guardian.log.previous. The move replaces an older one, so one earlier log is kept.
            auto previous = *host;
            previous += ".previous";
            // A failed rotation simply keeps appending to the large file.
            Platform::move_file(*host, previous, Platform::kMoveReplaceExisting | Platform::kMoveWriteThrough);
        }
        // Line breaks in the message turn into spaces so that one call stays one line. The final
        // newline is added after that loop, which would otherwise replace it too.
        std::string line = utc_timestamp();
        line += ' ';
        line += message;
        for (auto& c : line)
            if (c == '\r' || c == '\n') c = ' ';
        line += '\n';
        // One append call for the whole line, so concurrent writers never split it.
        const std::uint32_t code = Platform::append_file(*host, std::string_view(line));
        if (code != Platform::kErrorSuccess) {
            // These three codes are taken as failures to open the file; other codes are reported
            // as failed writes.
            error = win32_error_text(code == Platform::kErrorFileNotFound || code == Platform::kErrorPathNotFound ||
                                             code == Platform::kErrorAccessDenied
                                         ? "Cannot open anti-cheat log"
                                         : "Cannot write anti-cheat log",
                                     code);
            return false;
        }
        return true;
    } catch (const std::exception& e) {
        error = e.what();
    } catch (...) {
        error = "Unknown anti-cheat log error";
    }
    return false;
}

}  // namespace Brask::Guardian
