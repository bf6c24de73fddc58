#include "client/runtime/resource_downloader.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <deque>
#include <future>
#include <vector>
#include <charconv>
#include <stdexcept>
#include <thread>
#include <utility>

#include <httplib.h>

#include "client/runtime/http_errors.h"
#include "client/runtime/resource_cache.h"
#include "client/runtime/resource_cache_files.h"
#include "client/runtime/runtime_log.h"
#include "common/sha256.h"

namespace Brask::Client {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kMaxAttempts = 5;
constexpr std::array<std::chrono::milliseconds, 4> kRetryPauses{
    std::chrono::milliseconds(100), std::chrono::milliseconds(200), std::chrono::milliseconds(400),
    std::chrono::milliseconds(800)};
constexpr std::string_view kHttpScheme = "http://";
constexpr unsigned kMaxHashThreads = 8;  // cached files hashed at once on a warm start
constexpr std::size_t kInstallWindow = 6;  // downloaded files being verified at once
constexpr std::uint64_t kInstallWindowBytes = 512ull * 1024 * 1024;  // their bodies in memory

bool is_retryable_status(int status) { return status == 408 || status == 429 || (status >= 500 && status <= 599); }

std::optional<std::uint64_t> parse_decimal(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::span<const std::uint8_t> as_bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Temporary, link check, atomic move: a partial or foreign file never takes the final name.
void install_file(const fs::path& target, std::string_view bytes) {
    fs::path part = target;
    part += ".part";
    write_cache_part_file(part, as_bytes(bytes));
    if (CacheFiles::is_link(part)) {
        CacheFiles::remove_entry(part);
        throw std::runtime_error("Downloaded resource became a reparse point");
    }
    CacheFiles::replace_file(part, target);
}

void verify_and_install(const CatalogFile& entry, const fs::path& target, std::string body) {
    if (body.size() != entry.size) throw std::runtime_error("Resource size mismatch: " + entry.path);
    if (sha256_hex(std::string_view(body)) != entry.sha256) {
        throw std::runtime_error("Resource SHA-256 mismatch: " + entry.path);
    }
    install_file(target, body);
}

// cached_file_is_valid for every target, spread over a few worker threads.
std::vector<bool> check_cached_files(const std::vector<fs::path>& targets, const std::vector<CatalogFile>& entries) {
    std::vector<char> valid(targets.size(), 0);
    const unsigned workers = std::clamp(std::thread::hardware_concurrency(), 1u, kMaxHashThreads);
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        for (std::size_t i = next++; i < targets.size(); i = next++) {
            valid[i] = cached_file_is_valid(targets[i], entries[i]) ? 1 : 0;
        }
    };
    std::vector<std::jthread> threads;
    for (unsigned t = 1; t < workers && t < targets.size(); ++t) threads.emplace_back(work);
    work();
    threads.clear();  // joins
    return {valid.begin(), valid.end()};
}

}  // namespace

std::string format_attempt_count(std::uint64_t count) {
    return std::to_string(count) + (count == 1 ? " attempt" : " attempts");
}

std::optional<std::chrono::seconds> parse_retry_after(std::string_view value) {
    for (char c : value) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    const auto number = parse_decimal(value);
    if (!number || *number > 0xFFFFFFFFu || *number < 1 || *number > 60) return std::nullopt;
    return std::chrono::seconds(*number);
}

bool catalog_matches_session(const CatalogIdentity& identity, std::string_view session_revision,
                             std::uint64_t session_total_bytes) {
    return !identity.revision.empty() && identity.revision == session_revision &&
           identity.total_bytes == session_total_bytes;
}

std::string http_get_with_retry(httplib::Client& client, const std::string& path, std::uint64_t limit,
                                Platform::Sleeper& sleeper) {
    std::uint64_t failures = 0;
    while (true) {
        std::string body;
        int status = 0;
        bool over_limit = false;
        // 0.11 has no client body limit: the receivers enforce it and cancel early.
        const httplib::Result result = client.Get(
            path,
            [&](const httplib::Response& response) {
                status = response.status;
                if (status != 200) return true;
                if (response.has_header("Content-Length")) {
                    const auto length = parse_decimal(response.get_header_value("Content-Length"));
                    if (length && *length > limit) {
                        over_limit = true;
                        return false;
                    }
                    if (length) body.reserve(static_cast<std::size_t>(*length));
                }
                return true;
            },
            [&](const char* data, std::size_t size) {
                if (status != 200) return true;  // an error page is not kept
                if (size > limit - body.size()) {
                    over_limit = true;
                    return false;
                }
                body.append(data, size);
                return true;
            });
        if (over_limit) throw std::runtime_error("HTTP response exceeds client limit");

        std::string message;
        bool retryable = false;
        std::optional<std::chrono::seconds> retry_after;
        if (result) {
            if (result->status == 200) return body;
            message = "HTTP " + std::to_string(result->status) + " for " + path;
            retryable = is_retryable_status(result->status);
            if (result->status == 429 && result->has_header("Retry-After")) {
                retry_after = parse_retry_after(result->get_header_value("Retry-After"));
            }
        } else {
            const HttpTransportError error = map_httplib_error(static_cast<int>(result.error()));
            message = "HTTP transport error for " + path + ": " + std::string(error.text) + " (code " +
                      std::to_string(error.number) + ")";
            retryable = error.retryable;
        }

        ++failures;
        if (!retryable || failures >= kMaxAttempts) {
            throw std::runtime_error(message + " after " + format_attempt_count(failures));
        }
        std::chrono::milliseconds pause = kRetryPauses[failures - 1];
        if (retry_after) pause = *retry_after;
        // The thread blocks: nothing else runs during the pause.
        sleeper.sleep_ms(static_cast<std::uint64_t>(pause.count()));
    }
}

void write_cache_part_file(const fs::path& path, std::span<const std::uint8_t> bytes) {
    // A link planted at the temporary name must not redirect the write: the
    // entry is removed and the file created new without following links.
    CacheFiles::remove_entry(path);
    CacheFiles::create_new_file(path, bytes);
}

ResourceDownloader::ResourceDownloader(std::string endpoint, fs::path cache_dir, DownloaderOptions options)
    : options_(std::move(options)) {
    while (!endpoint.empty() && endpoint.back() == '/') endpoint.pop_back();
    if (endpoint.size() < kHttpScheme.size() || endpoint.compare(0, kHttpScheme.size(), kHttpScheme) != 0 ||
        endpoint.size() == kHttpScheme.size()) {
        throw std::runtime_error("Only http:// resource endpoints are supported");
    }
    base_url_ = std::move(endpoint);
    cache_root_ = fs::absolute(cache_dir).lexically_normal();
}

DownloadedResources ResourceDownloader::synchronize(const DownloadProgressCallback& progress) const {
    httplib::Client client(base_url_);
    const auto set_timeout = [](auto&& setter, std::chrono::milliseconds value) {
        setter(static_cast<time_t>(value.count() / 1000), static_cast<time_t>((value.count() % 1000) * 1000));
    };
    set_timeout([&](time_t s, time_t us) { client.set_connection_timeout(s, us); }, options_.connect_timeout);
    set_timeout([&](time_t s, time_t us) { client.set_read_timeout(s, us); }, options_.read_timeout);
    set_timeout([&](time_t s, time_t us) { client.set_write_timeout(s, us); }, options_.write_timeout);
    client.set_keep_alive(true);
    client.set_follow_location(false);
    Platform::Sleeper& sleeper = options_.sleeper ? *options_.sleeper : Platform::sleeper();

    const std::string body =
        http_get_with_retry(client, std::string(kCatalogRequestPath), options_.catalog_limit, sleeper);
    ResourceCatalog catalog = read_resource_catalog(std::string_view(body));

    const fs::path revision_dir = (cache_root_ / catalog.revision).lexically_normal();
    resolve_cache_path(cache_root_, revision_dir);

    // Place and check every target first, then hash the cached copies on a
    // few threads: a warm start is bound by hashing, and the files are independent.
    std::vector<fs::path> targets;
    targets.reserve(catalog.files.size());
    for (const CatalogFile& entry : catalog.files) {
        targets.push_back(check_catalog_path(revision_dir, entry));
        resolve_cache_path(cache_root_, targets.back().parent_path());
    }
    const std::vector<bool> valid = check_cached_files(targets, catalog.files);

    DownloadProgress record;
    record.total_files = catalog.files.size();
    record.total_bytes = catalog.total_bytes;
    const auto report = [&](std::size_t i) {
        record.resource = catalog.files[i].resource;
        record.path = catalog.files[i].path;
        ++record.completed_files;
        record.completed_bytes += catalog.files[i].size;
        if (progress) progress(record);
    };

    // Files are fetched one after another on the shared connection; each body
    // is verified and installed on its own thread while the next one arrives.
    // Results are taken in catalog order, so progress and the first failure
    // come out as they would one file at a time.
    struct Pending {
        std::size_t index;
        std::uint64_t bytes;
        std::optional<std::future<void>> install;  // empty: the cached copy is valid
    };
    std::deque<Pending> window;
    std::uint64_t window_bytes = 0;
    const auto finish_front = [&] {
        Pending front = std::move(window.front());
        window.pop_front();
        window_bytes -= front.bytes;
        if (front.install) front.install->get();  // rethrows the install's failure
        report(front.index);
    };
    for (std::size_t i = 0; i < catalog.files.size(); ++i) {
        const CatalogFile& entry = catalog.files[i];
        if (valid[i]) {
            window.push_back({i, 0, std::nullopt});
            if (window.size() == 1) finish_front();
            continue;
        }
        while (!window.empty() &&
               (window.size() >= kInstallWindow || window_bytes + entry.size > kInstallWindowBytes)) {
            finish_front();
        }
        std::string body;
        try {
            body = http_get_with_retry(client, entry.url, options_.file_limit, sleeper);
        } catch (...) {
            // A failure of an earlier file, still being verified, is reported first.
            while (!window.empty()) finish_front();
            throw;
        }
        window_bytes += body.size();
        window.push_back({i, body.size(),
                          std::async(std::launch::async, verify_and_install, std::cref(entry), std::cref(targets[i]),
                                     std::move(body))});
    }
    while (!window.empty()) finish_front();

    // Stored last: a catalog.json on disk means every file of the revision was verified.
    install_file(revision_dir / "catalog.json", body);

    DownloadedResources result;
    result.identity = CatalogIdentity{catalog.revision, catalog.total_bytes, sha256_hex(std::string_view(body))};
    result.catalog = std::move(catalog);
    result.root = revision_dir;
    return result;
}

DownloadedResources synchronize_until_ready(const ResourceDownloader& downloader, const RuntimeLog& log,
                                            const ResourceWaitHooks& hooks, Platform::Sleeper& sleeper) {
    const auto progress = [&log](const DownloadProgress& p) {
        log.write("info", "Resource " + p.resource + "/" + p.path + " " + std::to_string(p.completed_files) + "/" +
                              std::to_string(p.total_files));
    };
    for (std::uint64_t attempt = 1;; ++attempt) {
        if (attempt > kResourceServerAttempts) {
            throw std::runtime_error("Resource server did not become ready within 60 seconds");
        }
        if (hooks.game_running && !hooks.game_running()) {
            throw std::runtime_error("Game exited while waiting for resource server");
        }
        try {
            return downloader.synchronize(progress);
        } catch (const std::exception& e) {
            log.write("warning", "Resource synchronization attempt " + std::to_string(attempt) + " failed: " + e.what());
        }
        if (hooks.pump) hooks.pump();
        sleeper.sleep_ms(kResourceServerPauseMs);
    }
}

}  // namespace Brask::Client
