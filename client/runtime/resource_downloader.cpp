#include "client/runtime/resource_downloader.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <deque>
#include <charconv>
#include <condition_variable>
#include <exception>
#include <future>
#include <map>
#include <mutex>
#include <unordered_set>
#include <vector>
#include <stdexcept>
#include <thread>
#include <utility>

#include <httplib.h>

#include "client/runtime/http_errors.h"
#include "client/runtime/internal_events.h"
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
constexpr std::uint64_t kInstallWindowBytes = 512ull * 1024 * 1024;  // their bodies in memory, and those fetched ahead
constexpr std::size_t kFetchAheadFiles = 6;  // files fetched ahead of their turn at once

constexpr std::string_view kGameExited = "Game exited while waiting for resource server";
constexpr std::chrono::milliseconds kGameCheckInterval{500};
constexpr std::chrono::milliseconds kBodyGameCheckInterval{100};

bool out_of_time(const SyncBounds& bounds) { return bounds.clock && bounds.clock->steady_now() >= bounds.deadline; }

// What is left before the deadline, never below zero; unbounded: `cap`.
std::chrono::milliseconds time_left(const SyncBounds& bounds, std::chrono::milliseconds cap) {
    if (!bounds.clock) return cap;
    const auto now = bounds.clock->steady_now();
    if (now >= bounds.deadline) return std::chrono::milliseconds(0);
    return std::min(cap, std::chrono::ceil<std::chrono::milliseconds>(bounds.deadline - now));
}

void ensure_game_running(const SyncBounds& bounds) {
    if (bounds.game_running && !bounds.game_running()) throw GameEndedError(std::string(kGameExited));
}

// Sleeps `pause`, cut at the deadline, in slices of at most 500 ms with the
// game checked before each, so a long Retry-After never hides its end.
void bounded_pause(Platform::Sleeper& sleeper, std::chrono::milliseconds pause, const SyncBounds& bounds) {
    if (!bounds.clock && !bounds.game_running) {
        sleeper.sleep_ms(static_cast<std::uint64_t>(pause.count()));
        return;
    }
    while (pause.count() > 0) {
        ensure_game_running(bounds);
        const std::chrono::milliseconds slice = time_left(bounds, std::min(pause, kGameCheckInterval));
        if (slice.count() == 0) return;
        sleeper.sleep_ms(static_cast<std::uint64_t>(slice.count()));
        pause -= slice;
    }
    ensure_game_running(bounds);
}

template <typename Setter>
void set_client_timeout(Setter&& setter, std::chrono::milliseconds value) {
    setter(static_cast<time_t>(value.count() / 1000), static_cast<time_t>((value.count() % 1000) * 1000));
}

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

fs::path part_of(const fs::path& target) {
    fs::path part = target;
    part += ".part";
    return part;
}

// Link check and atomic move of a written temporary: a partial or foreign
// file never takes the final name.
void move_into_place(const fs::path& part, const fs::path& target) {
    if (CacheFiles::is_link(part)) {
        CacheFiles::remove_entry(part);
        throw std::runtime_error("Downloaded resource became a reparse point");
    }
    CacheFiles::replace_file(part, target);
}

void install_file(const fs::path& target, std::string_view bytes) {
    const fs::path part = part_of(target);
    write_cache_part_file(part, as_bytes(bytes));
    move_into_place(part, target);
}

// True when a directory between the revision directory and the target is a
// link: the target's turn fails then, and nothing is read through the link.
bool linked_on_the_way(const fs::path& revision_dir, const fs::path& target) {
    for (fs::path p = target.parent_path(); p != revision_dir && p.has_relative_path(); p = p.parent_path()) {
        if (CacheFiles::is_link(p)) return true;
    }
    return false;
}

// cached_file_is_valid for every target, spread over a few worker threads,
// ahead of the directory checks that each target's turn makes. Hashing a large
// cache takes a while: with a game to watch, this thread looks at it every
// 500 ms instead of hashing, and a game gone stops the workers after the file
// each one is on.
std::vector<bool> check_cached_files(const fs::path& revision_dir, const std::vector<fs::path>& targets,
                                     const std::vector<CatalogFile>& entries,
                                     const std::function<bool()>& game_running) {
    std::vector<char> valid(targets.size(), 0);
    const unsigned workers = std::clamp(std::thread::hardware_concurrency(), 1u, kMaxHashThreads);
    std::atomic<std::size_t> next{0};
    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::condition_variable finished;
    std::size_t running = 0;
    const auto work = [&] {
        for (std::size_t i = next++; i < targets.size() && !stop; i = next++) {
            valid[i] = !linked_on_the_way(revision_dir, targets[i]) && cached_file_is_valid(targets[i], entries[i]);
        }
    };
    const auto helper = [&] {
        work();
        std::lock_guard lock(mutex);
        --running;
        finished.notify_all();
    };
    bool game_gone = false;
    {
        std::vector<std::jthread> threads;
        const unsigned wanted = game_running ? workers + 1 : workers;  // + 1: this thread only watches
        const std::size_t helpers_at_most = game_running ? targets.size() : targets.size() - std::min<std::size_t>(1, targets.size());
        for (unsigned t = 1; t < wanted && t <= helpers_at_most; ++t) {
            try {
                {
                    std::lock_guard lock(mutex);
                    ++running;
                }
                threads.emplace_back(helper);
            } catch (const std::system_error&) {
                std::lock_guard lock(mutex);
                --running;
                break;  // fewer helpers; this thread hashes the rest
            }
        }
        if (game_running && !threads.empty()) {
            // Looked at once at least, however fast the hashing is.
            for (;;) {
                if (!game_running()) {
                    stop = true;
                    game_gone = true;
                    break;
                }
                std::unique_lock lock(mutex);
                if (finished.wait_for(lock, kGameCheckInterval, [&] { return running == 0; })) break;
            }
        } else {
            work();
        }
    }  // joins
    if (game_gone) throw GameEndedError(std::string(kGameExited));
    return {valid.begin(), valid.end()};
}

// Cache paths compared the way a case-insensitive file system would see them.
std::string folded(const fs::path& path) {
    std::string text = path.generic_string();
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// Hands the verify-and-install work of downloaded files to worker threads
// while the main thread fetches the next file. A worker verifies and writes
// its flushed temporary at once, beside the transfer, but moves it into place
// only after every earlier file was reported, so the final names change in
// catalog order and nothing is installed after the first failure; a worker
// whose turn never comes removes its temporary again.
class InstallQueue {
public:
    using Report = std::function<void(std::size_t)>;
    explicit InstallQueue(Report report) : report_(std::move(report)) {}
    InstallQueue(const InstallQueue&) = delete;
    InstallQueue& operator=(const InstallQueue&) = delete;

    // Leaves no worker behind, whatever the way out.
    ~InstallQueue() {
        {
            std::lock_guard lock(mutex_);
            stopped_ = true;
        }
        changed_.notify_all();
        for (Pending& p : window_) {
            if (p.worker.joinable()) p.worker.join();
        }
    }

    bool empty() const { return window_.empty(); }
    std::size_t size() const { return window_.size(); }
    std::uint64_t bytes() const { return bytes_; }

    // A file whose cached copy is valid: reported in its turn.
    void add_valid(std::size_t index) {
        window_.push_back(Pending{index, 0, {}, {}});
        if (window_.size() == 1) finish_front();
    }

    void add_download(std::size_t index, const CatalogFile& entry, const fs::path& target, std::string body) {
        const std::uint64_t size = body.size();
        auto task = std::make_shared<std::packaged_task<void()>>(
            [this, index, &entry, &target, body = std::move(body)] {
                if (body.size() != entry.size) throw std::runtime_error("Resource size mismatch: " + entry.path);
                if (sha256_hex(std::string_view(body)) != entry.sha256) {
                    throw std::runtime_error("Resource SHA-256 mismatch: " + entry.path);
                }
                const fs::path part = part_of(target);
                if (stopping()) throw std::runtime_error("Resource synchronization stopped");
                std::exception_ptr write_error;
                try {
                    write_cache_part_file(part, as_bytes(body));
                } catch (...) {
                    write_error = std::current_exception();
                }
                try {
                    wait_turn(index);
                } catch (...) {
                    // Never this file's turn: a one-by-one run would not have written it.
                    CacheFiles::remove_entry(part);
                    throw;
                }
                if (write_error) std::rethrow_exception(write_error);
                move_into_place(part, target);
            });
        std::future<void> done = task->get_future();
        std::thread worker;
        try {
            worker = std::thread([task] { (*task)(); });
        } catch (const std::system_error&) {
            // No thread to be had: do it here, in order.
            finish_all();
            (*task)();
            window_.push_back(Pending{index, 0, std::move(done), {}});
            finish_front();
            return;
        }
        window_.push_back(Pending{index, size, std::move(done), std::move(worker)});
        bytes_ += size;
    }

    // Waits for the oldest file, rethrows its failure, reports it.
    void finish_front() {
        Pending& front = window_.front();
        if (front.worker.joinable()) front.worker.join();
        std::future<void> done = std::move(front.done);
        const std::size_t index = front.index;
        bytes_ -= front.bytes;
        window_.pop_front();
        if (done.valid()) done.get();
        report_(index);
        {
            std::lock_guard lock(mutex_);
            reported_ = index + 1;
        }
        changed_.notify_all();
    }

    void finish_all() {
        while (!window_.empty()) finish_front();
    }

private:
    struct Pending {
        std::size_t index;
        std::uint64_t bytes;
        std::future<void> done;  // empty: nothing to wait for
        std::thread worker;
    };

    bool stopping() {
        std::lock_guard lock(mutex_);
        return stopped_;
    }

    void wait_turn(std::size_t index) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return stopped_ || reported_ >= index; });
        if (reported_ < index) throw std::runtime_error("Resource synchronization stopped");
    }

    Report report_;
    std::deque<Pending> window_;
    std::uint64_t bytes_ = 0;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t reported_ = 0;  // files reported so far, all of them before any later one
    bool stopped_ = false;
};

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

namespace {

// One GET and what came of it, before any retry rule is applied.
struct GetAttempt {
    std::optional<std::string> body;  // a whole 200 answer
    std::string message;              // otherwise the failure, without its attempt count
    bool retryable = false;
    std::optional<std::chrono::seconds> retry_after;
    bool over_limit = false;
    bool timed_out = false;  // the deadline came before the whole answer
    bool game_gone = false;
    bool cancelled = false;  // `cancel` was set: the outcome counts for nothing
};

// A 200 body longer than `keep` bytes keeps only keep + 1 of them, so a file
// fetched ahead costs no more memory than its catalog size, yet still fails
// its size check as the whole body would; the limit applies to the whole.
GetAttempt get_once(httplib::Client& client, const std::string& path, std::uint64_t limit, const SyncBounds& bounds,
                    std::uint64_t keep = UINT64_MAX, const std::atomic<bool>* cancel = nullptr) {
    const bool bounded = bounds.clock != nullptr && !bounds.transfers_unbounded;
    if (bounded) {
        // No single wait of the library may outlast the deadline (at least 1 ms: zero means no wait).
        const auto floor = std::chrono::milliseconds(1);
        set_client_timeout([&](time_t s, time_t us) { client.set_connection_timeout(s, us); },
                           std::max(floor, time_left(bounds, bounds.connect_timeout)));
        set_client_timeout([&](time_t s, time_t us) { client.set_read_timeout(s, us); },
                           std::max(floor, time_left(bounds, bounds.read_timeout)));
    } else if (bounds.clock != nullptr) {
        // The catalog request may have cut them: a file gets the whole time-outs.
        set_client_timeout([&](time_t s, time_t us) { client.set_connection_timeout(s, us); }, bounds.connect_timeout);
        set_client_timeout([&](time_t s, time_t us) { client.set_read_timeout(s, us); }, bounds.read_timeout);
    }
    GetAttempt out;
    // The whole answer must arrive by the deadline, however slowly it trickles.
    auto next_game_check = bounds.clock ? bounds.clock->steady_now() : std::chrono::steady_clock::time_point{};
    const auto keep_reading = [&] {
        if (cancel && cancel->load(std::memory_order_relaxed)) {
            out.cancelled = true;
            return false;
        }
        if (!bounds.clock) return true;
        const auto now = bounds.clock->steady_now();
        if (bounded && now >= bounds.deadline) {
            out.timed_out = true;
            return false;
        }
        if (bounds.game_running && now >= next_game_check) {
            next_game_check = now + kBodyGameCheckInterval;
            if (!bounds.game_running()) {
                out.game_gone = true;
                return false;
            }
        }
        return true;
    };
    const std::uint64_t kept_at_most = keep < limit ? keep + 1 : limit;
    std::string body;
    std::uint64_t received = 0;
    int status = 0;  // of the answer whose head arrived
    std::string retry_after_value;
    std::uint64_t discarded = 0;
    bool page_cut = false;
    // 0.11 has no client body limit: the receivers enforce it and cancel
    // early. An error page is read to keep the connection, never kept, and
    // cut off at the same limit.
    const httplib::Result result = client.Get(
        path,
        [&](const httplib::Response& response) {
            status = response.status;
            if (!keep_reading()) return false;
            if (status == 429 && response.has_header("Retry-After")) {
                retry_after_value = response.get_header_value("Retry-After");
            }
            if (status != 200) return true;
            if (response.has_header("Content-Length")) {
                const auto length = parse_decimal(response.get_header_value("Content-Length"));
                if (length && *length > limit) {
                    out.over_limit = true;
                    return false;
                }
                if (length) body.reserve(static_cast<std::size_t>(std::min(*length, kept_at_most)));
            }
            return true;
        },
        [&](const char* data, std::size_t size) {
            if (!keep_reading()) return false;
            if (status != 200) {
                discarded += size;
                page_cut = discarded > limit;
                return !page_cut;
            }
            if (size > limit - received) {
                out.over_limit = true;
                return false;
            }
            received += size;
            if (body.size() < kept_at_most) body.append(data, std::min<std::uint64_t>(size, kept_at_most - body.size()));
            return true;
        });
    if (out.cancelled || out.game_gone || out.over_limit || out.timed_out) return out;

    if (result) status = result->status;  // a body-less answer may skip the handler
    if ((result && status != 200) || page_cut) {
        // An answer, even when its error page was cut off.
        out.message = "HTTP " + std::to_string(status) + " for " + path;
        out.retryable = is_retryable_status(status);
        if (result && status == 429) retry_after_value = result->get_header_value("Retry-After");
        if (status == 429) out.retry_after = parse_retry_after(retry_after_value);
    } else if (result) {
        out.body = std::move(body);
    } else {
        const HttpTransportError error = map_httplib_error(static_cast<int>(result.error()));
        out.message = "HTTP transport error for " + path + ": " + std::string(error.text) + " (code " +
                      std::to_string(error.number) + ")";
        out.retryable = error.retryable;
    }
    return out;
}

// With a game to watch, the attempt runs on a helper thread while this one
// looks at the game at least every 500 ms, so a server that accepts and then
// stays silent cannot hide the game's end; the connection is shut then.
GetAttempt get_once_watching(httplib::Client& client, const std::string& path, std::uint64_t limit,
                             const SyncBounds& bounds) {
    if (!bounds.game_running) return get_once(client, path, limit, bounds);
    SyncBounds inner = bounds;
    inner.game_running = nullptr;  // the hook belongs to this thread
    std::atomic<bool> cancel{false};
    std::packaged_task<GetAttempt()> task(
        [&client, &path, limit, &inner, &cancel] { return get_once(client, path, limit, inner, UINT64_MAX, &cancel); });
    std::future<GetAttempt> done = task.get_future();
    std::thread helper;
    try {
        helper = std::thread(std::ref(task));
    } catch (const std::system_error&) {
        return get_once(client, path, limit, bounds);  // no thread: the body arrivals are watched instead
    }
    while (done.wait_for(kGameCheckInterval) != std::future_status::ready) {
        if (!bounds.game_running()) {
            cancel = true;
            client.stop();
            helper.join();
            throw GameEndedError(std::string(kGameExited));
        }
    }
    helper.join();
    return done.get();
}

// The retry rules over the attempts of one request; `first`, when given, is
// its first attempt, made earlier (on another connection).
std::string finish_get(httplib::Client& client, const std::string& path, std::uint64_t limit,
                       Platform::Sleeper& sleeper, const SyncBounds& bounds, std::optional<GetAttempt> first) {
    std::uint64_t failures = 0;
    while (true) {
        GetAttempt attempt;
        if (first && !first->cancelled) {
            attempt = std::move(*first);
        } else {
            ensure_game_running(bounds);
            attempt = get_once_watching(client, path, limit, bounds);
        }
        first.reset();
        if (attempt.game_gone) throw GameEndedError(std::string(kGameExited));
        if (attempt.over_limit) throw std::runtime_error("HTTP response exceeds client limit");
        if (attempt.timed_out) {
            // A whole-response time-out is a read time-out that no time is left to retry.
            const HttpTransportError error = http_transport_error(17);
            throw std::runtime_error("HTTP transport error for " + path + ": " + std::string(error.text) + " (code " +
                                     std::to_string(error.number) + ") after " + format_attempt_count(failures + 1));
        }
        if (attempt.body) return std::move(*attempt.body);

        ++failures;
        if (!attempt.retryable || failures >= kMaxAttempts) {
            throw std::runtime_error(attempt.message + " after " + format_attempt_count(failures));
        }
        std::chrono::milliseconds pause = kRetryPauses[failures - 1];
        if (attempt.retry_after) pause = *attempt.retry_after;
        // The thread blocks: nothing else runs during the pause. Bounded, the
        // pause ends at the deadline and the failure stands.
        bounded_pause(sleeper, pause, bounds);
        if (out_of_time(bounds)) throw std::runtime_error(attempt.message + " after " + format_attempt_count(failures));
    }
}

void configure_client(httplib::Client& client, const DownloaderOptions& options) {
    set_client_timeout([&](time_t s, time_t us) { client.set_connection_timeout(s, us); }, options.connect_timeout);
    set_client_timeout([&](time_t s, time_t us) { client.set_read_timeout(s, us); }, options.read_timeout);
    set_client_timeout([&](time_t s, time_t us) { client.set_write_timeout(s, us); }, options.write_timeout);
    client.set_keep_alive(true);
    client.set_follow_location(false);
}

// Fetches files ahead of their turn on connections of its own: one attempt
// each, whose outcome the main thread takes in the file's turn and carries on
// under the retry rules, so the pauses, the messages and the first failure
// are those of fetching one file after another. Only the main thread pauses
// and looks at the game; these threads see the deadline alone.
class Prefetcher {
public:
    Prefetcher(std::string base_url, const DownloaderOptions& options, SyncBounds bounds)
        : base_url_(std::move(base_url)), options_(options), bounds_(std::move(bounds)) {
        bounds_.game_running = nullptr;
    }
    Prefetcher(const Prefetcher&) = delete;
    Prefetcher& operator=(const Prefetcher&) = delete;

    // Ends the transfers under way at once and leaves no thread behind.
    ~Prefetcher() {
        cancel_ = true;
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            for (httplib::Client* client : clients_) client->stop();
        }
        changed_.notify_all();
        for (std::thread& t : threads_) t.join();
    }

    // False when no thread can be had: the file is then fetched in its turn.
    bool request(std::size_t index, const std::string& url, std::uint64_t keep, std::uint64_t limit) {
        if (threads_.size() < kFetchConnections) {
            try {
                threads_.emplace_back([this] { run(); });
            } catch (const std::system_error&) {
                if (threads_.empty()) return false;
            }
        }
        {
            std::lock_guard lock(mutex_);
            jobs_.push_back(Job{index, url, keep, limit});
        }
        changed_.notify_all();
        requested_.emplace(index, keep);
        requested_bytes_ += keep;
        return true;
    }

    bool has(std::size_t index) const { return requested_.count(index) != 0; }
    std::size_t outstanding() const { return requested_.size(); }
    std::uint64_t bytes() const { return requested_bytes_; }

    // The attempt made for this file, once it is complete; meanwhile the game
    // is looked at every 500 ms, if there is one to watch.
    GetAttempt take(std::size_t index, const std::function<bool()>& game_running) {
        const auto it = requested_.find(index);
        requested_bytes_ -= it->second;
        requested_.erase(it);
        std::unique_lock lock(mutex_);
        while (!changed_.wait_for(lock, kGameCheckInterval, [&] { return done_.count(index) != 0; })) {
            if (!game_running) continue;
            lock.unlock();
            if (!game_running()) throw GameEndedError(std::string(kGameExited));
            lock.lock();
        }
        Outcome outcome = std::move(done_.at(index));
        done_.erase(index);
        lock.unlock();
        if (outcome.error) std::rethrow_exception(outcome.error);
        return std::move(outcome.attempt);
    }

private:
    static constexpr std::size_t kFetchConnections = 3;  // beside the main thread's own

    struct Job {
        std::size_t index;
        std::string url;
        std::uint64_t keep;
        std::uint64_t limit;
    };
    struct Outcome {
        GetAttempt attempt;
        std::exception_ptr error;
    };

    void run() {
        httplib::Client client(base_url_);
        configure_client(client, options_);
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return;
            clients_.push_back(&client);
        }
        while (true) {
            Job job;
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
                if (stopping_) break;
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            Outcome outcome;
            try {
                outcome.attempt = get_once(client, job.url, job.limit, bounds_, job.keep, &cancel_);
            } catch (...) {
                outcome.error = std::current_exception();
            }
            {
                std::lock_guard lock(mutex_);
                done_.emplace(job.index, std::move(outcome));
            }
            changed_.notify_all();
        }
        std::lock_guard lock(mutex_);
        clients_.erase(std::find(clients_.begin(), clients_.end(), &client));
    }

    const std::string base_url_;
    const DownloaderOptions options_;
    SyncBounds bounds_;
    std::atomic<bool> cancel_{false};
    std::vector<std::thread> threads_;
    // Main thread only: what was requested and not yet taken, with its catalog size.
    std::map<std::size_t, std::uint64_t> requested_;
    std::uint64_t requested_bytes_ = 0;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Job> jobs_;
    std::map<std::size_t, Outcome> done_;
    std::vector<httplib::Client*> clients_;
    bool stopping_ = false;
};

}  // namespace

std::string http_get_with_retry(httplib::Client& client, const std::string& path, std::uint64_t limit,
                                Platform::Sleeper& sleeper, const SyncBounds& bounds) {
    return finish_get(client, path, limit, sleeper, bounds, std::nullopt);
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

DownloadedResources ResourceDownloader::synchronize(const DownloadProgressCallback& progress,
                                                    const SyncBounds& given_bounds) const {
    httplib::Client client(base_url_);
    configure_client(client, options_);
    SyncBounds bounds = given_bounds;
    bounds.connect_timeout = options_.connect_timeout;
    bounds.read_timeout = options_.read_timeout;
    Platform::Sleeper& sleeper = options_.sleeper ? *options_.sleeper : Platform::sleeper();

    const std::string body =
        http_get_with_retry(client, std::string(kCatalogRequestPath), options_.catalog_limit, sleeper, bounds);
    ResourceCatalog catalog = read_resource_catalog(std::string_view(body));
    // The server has answered: from here the deadline bounds pauses only.
    bounds.transfers_unbounded = true;

    const fs::path revision_dir = (cache_root_ / catalog.revision).lexically_normal();
    resolve_cache_path(cache_root_, revision_dir);

    // Targets are placed up front so the cached copies can be hashed on a few
    // threads: a warm start is bound by hashing. A target that cannot be
    // placed fails in its turn, after the files before it.
    std::vector<fs::path> targets;
    targets.reserve(catalog.files.size());
    std::exception_ptr placement_error;
    for (const CatalogFile& entry : catalog.files) {
        try {
            targets.push_back(check_catalog_path(revision_dir, entry));
        } catch (...) {
            placement_error = std::current_exception();
            break;
        }
    }
    const std::vector<bool> prechecked = check_cached_files(revision_dir, targets, catalog.files, bounds.game_running);

    DownloadProgress record;
    record.total_files = catalog.files.size();
    record.total_bytes = catalog.total_bytes;
    InstallQueue queue([&](std::size_t i) {
        record.resource = catalog.files[i].resource;
        record.path = catalog.files[i].path;
        ++record.completed_files;
        record.completed_bytes += catalog.files[i].size;
        if (progress) progress(record);
    });

    // What this call replaces or writes as a temporary. A later target at or
    // below one of these may look different than it did to the pre-check.
    std::unordered_set<std::string> written;
    const auto touched = [&](const fs::path& target) {
        if (written.empty()) return false;
        fs::path part = target;
        part += ".part";
        if (written.count(folded(target)) || written.count(folded(part))) return true;
        for (fs::path p = target.parent_path(); p != revision_dir && p.has_relative_path(); p = p.parent_path()) {
            if (written.count(folded(p))) return true;
        }
        return false;
    };
    // Errors of the main thread come after those of the files before them.
    const auto in_turn = [&](auto&& step) {
        try {
            return step();
        } catch (...) {
            queue.finish_all();
            throw;
        }
    };

    // Files that the pre-check found missing or stale are fetched ahead, a few
    // at a time and within the memory budget of the files being verified.
    Prefetcher ahead(base_url_, options_, bounds);
    std::size_t next_ahead = 0;
    const auto fetch_ahead = [&](std::size_t from) {
        next_ahead = std::max(next_ahead, from);
        while (next_ahead < targets.size() && ahead.outstanding() < kFetchAheadFiles) {
            const CatalogFile& later = catalog.files[next_ahead];
            if (!prechecked[next_ahead]) {
                if (ahead.bytes() + queue.bytes() + later.size > kInstallWindowBytes) return;
                if (!ahead.request(next_ahead, later.url, later.size, options_.file_limit)) return;
            }
            ++next_ahead;
        }
    };

    for (std::size_t i = 0; i < catalog.files.size(); ++i) {
        const CatalogFile& entry = catalog.files[i];
        if (i == targets.size()) {
            queue.finish_all();
            std::rethrow_exception(placement_error);
        }
        const fs::path& target = targets[i];
        bool valid = prechecked[i];
        const bool recheck = touched(target);
        if (recheck) queue.finish_all();
        in_turn([&] { resolve_cache_path(cache_root_, target.parent_path()); });
        if (recheck) valid = cached_file_is_valid(target, entry);
        if (valid) {
            if (ahead.has(i)) (void)in_turn([&] { return ahead.take(i, bounds.game_running); });  // fetched for nothing
            queue.add_valid(i);
            fetch_ahead(i + 1);
            continue;
        }
        fetch_ahead(i + 1);
        while (!queue.empty() && (queue.size() >= kInstallWindow || queue.bytes() + entry.size > kInstallWindowBytes)) {
            queue.finish_front();
        }
        std::string file_body = in_turn([&] {
            std::optional<GetAttempt> first;
            if (ahead.has(i)) first = ahead.take(i, bounds.game_running);
            return finish_get(client, entry.url, options_.file_limit, sleeper, bounds, std::move(first));
        });
        fetch_ahead(i + 1);
        fs::path part = target;
        part += ".part";
        written.insert(folded(target));
        written.insert(folded(part));
        queue.add_download(i, entry, target, std::move(file_body));
    }
    queue.finish_all();

    // Stored last: a catalog.json on disk means every file of the revision was verified.
    install_file(revision_dir / "catalog.json", body);

    DownloadedResources result;
    result.identity = CatalogIdentity{catalog.revision, catalog.total_bytes, sha256_hex(std::string_view(body))};
    result.catalog = std::move(catalog);
    result.root = revision_dir;
    return result;
}

DownloadedResources synchronize_until_ready(const ResourceDownloader& downloader, const RuntimeLog& log,
                                            const ResourceWaitHooks& hooks, Platform::Sleeper& sleeper,
                                            Platform::ClockSource& clock) {
    const auto progress = [&log](const DownloadProgress& p) {
        log.write("info", "Resource " + log_safe(p.resource) + "/" + log_safe(p.path) + " " +
                              std::to_string(p.completed_files) + "/" + std::to_string(p.total_files));
    };
    // One deadline for the whole wait, attempts included, so the bound that
    // the failure names is the bound the user sees.
    SyncBounds bounds;
    bounds.clock = &clock;
    bounds.deadline = clock.steady_now() + kResourceServerWait;
    bounds.game_running = hooks.game_running;
    const auto ensure_game = [&] {
        if (hooks.game_running && !hooks.game_running()) throw std::runtime_error(std::string(kGameExited));
    };
    for (std::uint64_t attempt = 1;; ++attempt) {
        if (attempt > kResourceServerAttempts || out_of_time(bounds)) {
            throw std::runtime_error("Resource server did not become ready within 60 seconds");
        }
        ensure_game();
        try {
            return downloader.synchronize(progress, bounds);
        } catch (const GameEndedError&) {
            throw std::runtime_error(std::string(kGameExited));
        } catch (const std::exception& e) {
            // Server and catalog text reach this line: it must not split it.
            log.write("warning",
                      "Resource synchronization attempt " + std::to_string(attempt) + " failed: " + log_safe(e.what()));
        }
        if (hooks.pump) hooks.pump();
        ensure_game();
        const std::chrono::milliseconds pause = time_left(bounds, std::chrono::milliseconds(kResourceServerPauseMs));
        if (pause.count() > 0) sleeper.sleep_ms(static_cast<std::uint64_t>(pause.count()));
    }
}

}  // namespace Brask::Client
