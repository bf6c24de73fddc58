#include "client/runtime/runtime_log.h"

#include "platform/win32/clock.h"

#include <chrono>
#include <fstream>
#include <system_error>
#include <utility>

namespace Brask::Client {

std::int64_t steady_clock_ms() {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(Platform::steady_now().time_since_epoch());
    return static_cast<std::int64_t>(ns.count() / 1'000'000);
}

RuntimeLog::RuntimeLog(std::filesystem::path path, Clock clock)
    : path_(std::move(path)), clock_(std::move(clock)) {}

void RuntimeLog::write(std::string_view level, std::string_view message) const {
    std::ofstream out(path_, std::ios::out | std::ios::app | std::ios::binary);
    if (!out) return;
    const std::int64_t now = clock_ ? clock_() : steady_clock_ms();
    out << '[' << now << "] " << level << ": " << message << '\n';
}

std::filesystem::path default_log_path(const std::filesystem::path& cache_dir) {
    // "x/cache/" names the folder cache as well: its parent is x, not x/cache.
    std::filesystem::path folder = cache_dir;
    while (folder.has_relative_path() && !folder.has_filename()) folder = folder.parent_path();
    return folder.parent_path() / "client-runtime.log";
}

std::filesystem::path log_folder(const std::filesystem::path& log_path) {
    std::filesystem::path parent = log_path.parent_path();
    // An empty parent is the current folder, which exists; creating "" would fail.
    if (parent.empty()) return std::filesystem::path(".");
    return parent;
}

void create_log_folder(const std::filesystem::path& log_path) {
    const std::filesystem::path folder = log_folder(log_path);
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) throw std::filesystem::filesystem_error("create_directories", folder, ec);
}

}  // namespace Brask::Client
