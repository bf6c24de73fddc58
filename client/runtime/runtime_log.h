// The client runtime's one log: timestamped lines appended to a text file,
// each line a separate open-append-close so other processes can read it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

namespace Brask::Client {

class RuntimeLog {
public:
    // Milliseconds of the monotonic clock; injectable so lines can be compared exactly.
    using Clock = std::function<std::int64_t()>;

    explicit RuntimeLog(std::filesystem::path path, Clock clock = {});

    // Appends "[<ms>] <level>: <message>\n". A line that cannot be written is
    // dropped without a word: logging never stops the runtime.
    void write(std::string_view level, std::string_view message) const;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
    Clock clock_;
};

// The platform's steady clock in whole milliseconds (nanoseconds / 1,000,000, truncated).
std::int64_t steady_clock_ms();

// "client-runtime.log" beside the cache folder (in its parent folder).
std::filesystem::path default_log_path(const std::filesystem::path& cache_dir);

// The folder a log file lives in; a bare file name lives in the current folder.
std::filesystem::path log_folder(const std::filesystem::path& log_path);

// Creates the log's folder and its missing ancestors. Throws the file-system
// error of "create_directories" with that folder.
void create_log_folder(const std::filesystem::path& log_path);

}  // namespace Brask::Client
