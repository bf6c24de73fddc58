// Brings the resource server's client resources into the verified cache:
// fetch and check the catalog, verify every cached file, download what is
// missing or differs, replace each file atomically, store the catalog last.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "client/runtime/resource_catalog.h"
#include "platform/win32/clock.h"

namespace httplib {
class Client;
}

namespace Brask::Client {

inline constexpr std::uint64_t kCatalogResponseLimit = 134'217'728;  // 128 MiB
inline constexpr std::uint64_t kFileResponseLimit = 268'435'456;     // 256 MiB
inline constexpr std::string_view kCatalogRequestPath = "/v1/catalog.json";

struct DownloadProgress {
    std::uint64_t completed_files = 0;
    std::uint64_t total_files = 0;
    std::uint64_t completed_bytes = 0;
    std::uint64_t total_bytes = 0;
    std::string resource;
    std::string path;
};

using DownloadProgressCallback = std::function<void(const DownloadProgress&)>;


struct DownloaderOptions {
    std::chrono::milliseconds connect_timeout{5000};
    std::chrono::milliseconds read_timeout{30000};
    std::chrono::milliseconds write_timeout{10000};
    std::uint64_t catalog_limit = kCatalogResponseLimit;
    std::uint64_t file_limit = kFileResponseLimit;
    Platform::Sleeper* sleeper = nullptr;  // retry pauses; null: the process-wide sleeper
};

// What the session's catalog metadata is checked against before any script
// runs: the catalog was fetched over plain HTTP, so its identity must match
// what the authenticated game session announces.
struct CatalogIdentity {
    std::string revision;
    std::uint64_t total_bytes = 0;
    std::string catalog_sha256;  // digest of the catalog body as received and stored
};

// Bounds a synchronisation of the start-up wait in time: no catalog request
// and no pause runs on past `deadline`, and the game is checked before every
// request and at least every 500 ms while one waits for its answer or a pause
// runs. File transfers are not cut by the deadline: once the catalog is in,
// the server is there, and a large catalog on a slow link must be able to
// finish; a file attempt ends by the client's connect and read time-outs or
// the game's end instead.
struct SyncBounds {
    Platform::ClockSource* clock = nullptr;  // null: no deadline
    std::chrono::steady_clock::time_point deadline{};
    std::function<bool()> game_running;  // empty: the game is not watched
    bool transfers_unbounded = false;    // set for the file requests: only their pauses see the deadline
    // The client's own time-outs, cut to what is left before each attempt.
    std::chrono::milliseconds connect_timeout{5000};
    std::chrono::milliseconds read_timeout{30000};
};

// Leaves a bounded synchronisation once the game has ended.
class GameEndedError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct DownloadedResources {
    ResourceCatalog catalog;
    std::filesystem::path root;  // the revision directory
    // Kept apart from `catalog`, which is moved into the script runtime.
    CatalogIdentity identity;
};

// True when the session's metadata names this catalog: same revision text and
// same total size.
bool catalog_matches_session(const CatalogIdentity& identity, std::string_view session_revision,
                             std::uint64_t session_total_bytes);

class ResourceDownloader {
public:
    // Throws "Only http:// resource endpoints are supported".
    ResourceDownloader(std::string endpoint, std::filesystem::path cache_dir, DownloaderOptions options = {});

    // One complete synchronisation; every failure leaves as an exception.
    // Cached copies are hashed on up to 8 threads, missing files are fetched
    // ahead on up to three more connections, and each download is verified
    // and its temporary written and flushed on a worker while others arrive,
    // yet the cache changes, the progress calls (on this thread), the retry
    // pauses and the error are those of handling the files one after another
    // in catalog order; no worker outlives the call.
    // With bounds, throws GameEndedError when the game has gone, and a catalog
    // request cut off at the deadline fails as a read time-out; file transfers
    // run on past the deadline, their retry pauses do not.
    DownloadedResources synchronize(const DownloadProgressCallback& progress, const SyncBounds& bounds = {}) const;

    const std::string& base_url() const { return base_url_; }
    const std::filesystem::path& cache_root() const { return cache_root_; }

private:
    std::string base_url_;
    std::filesystem::path cache_root_;
    DownloaderOptions options_;
};

class RuntimeLog;

inline constexpr std::uint64_t kResourceServerAttempts = 120;
inline constexpr std::uint64_t kResourceServerPauseMs = 500;

// What the start-up wait needs of the rest of the runtime.
struct ResourceWaitHooks {
    std::function<bool()> game_running;  // false ends the wait
    std::function<void()> pump;          // runs once after each failed attempt
};

inline constexpr std::chrono::seconds kResourceServerWait{60};

// The start-up wait for the resource server: up to 120 synchronisations with
// a 500 ms pause after each failure, whatever its cause, all within one 60 s
// deadline on `clock` that every catalog request, retry pause and Retry-After
// draws on (file transfers come on top). The game is checked at least every
// 500 ms. Logs every failure and a
// progress line per catalog file, peer text made log-safe. Throws "Game
// exited while waiting for resource server" or "Resource server did not
// become ready within 60 seconds".
DownloadedResources synchronize_until_ready(const ResourceDownloader& downloader, const RuntimeLog& log,
                                            const ResourceWaitHooks& hooks, Platform::Sleeper& sleeper,
                                            Platform::ClockSource& clock = Platform::clock_source());

std::string format_attempt_count(std::uint64_t count);

// The pause that a 429 answer's "Retry-After" asks for: 1..60 whole seconds
// written as plain digits, else nothing.
std::optional<std::chrono::seconds> parse_retry_after(std::string_view value);

// GET with up to 5 attempts; returns the body of a 200 answer or throws.
// With bounds, every attempt and pause ends by the deadline.
std::string http_get_with_retry(httplib::Client& client, const std::string& path, std::uint64_t limit,
                                Platform::Sleeper& sleeper, const SyncBounds& bounds = {});

// Writes a cache temporary: any entry of that name is removed first and the
// file is created new without following links.
void write_cache_part_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

}  // namespace Brask::Client
