/*
 * An `httplib` server listens on a free loopback port in its own thread and answers each GET from
 * an in-memory catalog and a map of bodies keyed by URL. Tests change that state from their own
 * threads, so one mutex guards the catalog, bodies, faults and request log. The handler logs the
 * request, takes any fault due for its path and copies the body under the lock, then answers after
 * releasing it. A fault replaces the normal answer, even for a path that is not served.
 */
#include "testing/resource_server/resource_server.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "common/sha256.h"

namespace Brask::Testing {

std::string revision_from(std::string_view seed) { return sha256_hex(seed); }

// Both the catalog entry and the key in `bodies` come from here, which keeps advertised and served
// URLs the same. The parts are joined as they stand, without escaping.
std::string ResourceServer::url_of(const ServedFile& file) {
    return file.url.empty() ? "/files/" + file.resource + "/" + file.path : file.url;
}

// Groups files by resource in order of first appearance, wherever they stand in the input: files
// of a, b, a give resource a with two files, then b with one. Size and digest come from the true
// body, so a faulty answer can be told from the catalog.
std::string build_catalog(const std::vector<ServedFile>& files, const std::string& revision) {
    nlohmann::json resources = nlohmann::json::array();
    std::uint64_t total = 0;
    for (const ServedFile& file : files) {
        auto it = std::find_if(resources.begin(), resources.end(),
                               [&](const nlohmann::json& r) { return r["name"] == file.resource; });
        if (it == resources.end()) {
            resources.push_back({{"name", file.resource}, {"files", nlohmann::json::array()}});
            // `push_back` may reallocate the array and invalidate `it`, so it is pointed afresh at
            // the new last element.
            it = resources.end() - 1;
        }
        (*it)["files"].push_back({{"path", file.path},
                                  {"kind", file.kind},
                                  {"download", file.download},
                                  {"sha256", sha256_hex(std::string_view(file.body))},
                                  {"url", ResourceServer::url_of(file)},
                                  {"order", file.order},
                                  {"size", file.body.size()}});
        total += file.body.size();
    }
    const nlohmann::json doc = {{"schema", "brask-resource-catalog"},
                                {"version", 1},
                                {"revision", revision},
                                {"totalBytes", total},
                                {"resources", resources}};
    return doc.dump();
}

struct ResourceServer::Impl {
    httplib::Server server;
    std::thread thread;
    int port = 0;

    // Guards all the members below it. `stop_cv` waits on this mutex with `stopping` as its
    // condition.
    mutable std::mutex mutex;
    std::condition_variable stop_cv;
    bool stopping = false;
    std::string catalog;
    std::map<std::string, std::string> bodies;  // url -> bytes
    std::map<std::string, std::vector<Fault>> faults;
    std::vector<std::string> requests;

    // The caller must hold `mutex`. Faults for a path are used up in order: one with `times` 2
    // followed by another serves two requests, and the third gets the next. A count of zero or
    // below is never lowered, so that fault stays in front and hides later ones until
    // `clear_faults`.
    std::optional<Fault> take_fault(const std::string& path) {
        auto it = faults.find(path);
        if (it == faults.end() || it->second.empty()) return std::nullopt;
        Fault fault = it->second.front();
        if (it->second.front().times > 0 && --it->second.front().times == 0) it->second.erase(it->second.begin());
        return fault;
    }

    void handle(const httplib::Request& req, httplib::Response& res) {
        std::optional<Fault> fault;
        std::string body;
        bool found = false;
        {
            std::lock_guard lock(mutex);
            // Logged before the fault is looked up, so refused and broken requests count too.
            requests.push_back(req.path);
            fault = take_fault(req.path);
            if (req.path == "/v1/catalog.json") {
                body = catalog;
                found = true;
            } else if (auto it = bodies.find(req.path); it != bodies.end()) {
                body = it->second;
                found = true;
            }
        }
        const char* type = "application/octet-stream";
        if (fault) {
            switch (fault->kind) {
                case Misbehaviour::Status:
                    res.status = fault->status;
                    if (!fault->retry_after.empty()) res.set_header("Retry-After", fault->retry_after);
                    res.set_content("refused", "text/plain");
                    return;
                case Misbehaviour::Redirect:
                    // The target is the path just asked for, so a client that follows it meets the
                    // next fault due there, or the normal answer once none is left.
                    res.set_redirect(req.path, 301);
                    return;
                case Misbehaviour::WrongSize:
                    // The Content-Length covers the extra byte, so the response is valid HTTP and
                    // only the catalog's size shows the mismatch.
                    res.set_content(body + "x", type);
                    return;
                case Misbehaviour::WrongDigest:
                    // XOR with a non-zero value always changes the byte. An empty body has none to
                    // change, so it becomes one byte long instead.
                    if (body.empty()) body = "x"; else body[0] = static_cast<char>(body[0] ^ 0x5a);
                    res.set_content(body, type);
                    return;
                case Misbehaviour::OversizedBody: {
                    // The status comes from the fault and defaults to 500; a test that wants the
                    // oversized body in a successful answer must set it.
                    res.status = fault->status;
                    std::string big = body + std::string(fault->extra_bytes, 'z');
                    if (fault->chunked) {
                        // The provider runs after `handle` has returned, so it shares ownership of
                        // the bytes instead of referring to a local.
                        auto shared = std::make_shared<std::string>(std::move(big));
                        res.set_chunked_content_provider(type, [shared](std::size_t offset, httplib::DataSink& sink) {
                            if (offset >= shared->size()) {
                                sink.done();
                                return true;
                            }
                            // The provider is called again with the advanced offset until `done`.
                            // A body of 10000 bytes goes out as 4096, 4096 and 1808, and the next
                            // call ends it.
                            const std::size_t n = std::min<std::size_t>(4096, shared->size() - offset);
                            return sink.write(shared->data() + offset, n);
                        });
                    } else {
                        res.set_content(big, type);
                    }
                    return;
                }
                case Misbehaviour::TrickledBody: {
                    auto shared = std::make_shared<std::string>(body);
                    auto before = fault->before_byte;
                    res.set_content_provider(
                        shared->size(), type, [shared, before](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                            // Runs without `mutex` held, so the callback may call methods such as
                            // `request_count` without deadlocking.
                            if (before) before();
                            return sink.write(shared->data() + offset, 1);
                        });
                    return;
                }
                case Misbehaviour::StalledBody:
                case Misbehaviour::DroppedBody: {
                    const bool stall = fault->kind == Misbehaviour::StalledBody;
                    auto shared = std::make_shared<std::string>(body);
                    // The full size is announced although only half is sent, which lets the client
                    // see that the body is incomplete.
                    res.set_content_provider(
                        shared->size(), type, [this, shared, stall](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                            // Rounds down: of 9 bytes, 4 are sent. The next call has `offset`
                            // equal to `half` and goes on to stall or drop.
                            const std::size_t half = shared->size() / 2;
                            if (offset < half) return sink.write(shared->data() + offset, half - offset);
                            if (stall) {
                                // Hold the connection open until the server stops.
                                std::unique_lock lock(mutex);
                                // Waiting releases `mutex`, so other requests are still answered.
                                // The predicate covers a stop signalled before the wait began, and
                                // the wait ends after 30 seconds in any case.
                                stop_cv.wait_for(lock, std::chrono::seconds(30), [this] { return stopping; });
                            }
                            // Returning false aborts the response, and the connection is closed
                            // with the body unfinished.
                            return false;
                        });
                    return;
                }
            }
        }
        if (!found) {
            res.status = 404;
            res.set_content("not found", "text/plain");
            return;
        }
        res.set_content(body, req.path == "/v1/catalog.json" ? "application/json" : type);
    }
};

ResourceServer::ResourceServer() : impl_(std::make_unique<Impl>()) {
    // The high limit keeps the server from closing a reused connection merely because it has
    // carried many requests.
    impl_->server.set_keep_alive_max_count(100000);
    impl_->server.Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) { impl_->handle(req, res); });
    // Binding happens before the thread starts, so the port is known when the constructor returns
    // and a failure throws in the caller.
    impl_->port = impl_->server.bind_to_any_port("127.0.0.1");
    if (impl_->port <= 0) throw std::runtime_error("resource server double cannot bind");
    impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
    // stop() is a no-op until the accept loop runs, so wait for it.
    while (!impl_->server.is_running()) std::this_thread::yield();
}

ResourceServer::~ResourceServer() {
    {
        // `stopping` is set under the lock and announced before the join; otherwise a stalled body
        // could hold up the join until its wait times out. The lock is released first because
        // handlers still finishing need it.
        std::lock_guard lock(impl_->mutex);
        impl_->stopping = true;
    }
    impl_->stop_cv.notify_all();
    impl_->server.stop();
    if (impl_->thread.joinable()) impl_->thread.join();
}

std::string ResourceServer::endpoint() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }
int ResourceServer::port() const { return impl_->port; }

void ResourceServer::set_files(std::vector<ServedFile> files, std::string revision) {
    // Built before the loop below moves the bodies out, and outside the lock so that hashing does
    // not hold up requests.
    std::string catalog = build_catalog(files, revision);
    std::lock_guard lock(impl_->mutex);
    impl_->bodies.clear();
    // Catalog and bodies change under one lock, so no request sees a mix of old and new. If two
    // files share a URL, the later body wins. Faults and the request log are kept.
    for (ServedFile& file : files) impl_->bodies[url_of(file)] = std::move(file.body);
    impl_->catalog = std::move(catalog);
}

void ResourceServer::set_catalog_body(std::string body) {
    std::lock_guard lock(impl_->mutex);
    impl_->catalog = std::move(body);
}

std::string ResourceServer::catalog_body() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->catalog;
}

void ResourceServer::add_fault(const std::string& path, Fault fault) {
    std::lock_guard lock(impl_->mutex);
    // Queues behind earlier faults for the path. The key must equal the request's path exactly,
    // and "/v1/catalog.json" works like any other.
    impl_->faults[path].push_back(std::move(fault));
}

void ResourceServer::clear_faults() {
    std::lock_guard lock(impl_->mutex);
    impl_->faults.clear();
}

std::vector<std::string> ResourceServer::requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->requests;
}

std::size_t ResourceServer::request_count(const std::string& path) const {
    std::lock_guard lock(impl_->mutex);
    return static_cast<std::size_t>(std::count(impl_->requests.begin(), impl_->requests.end(), path));
}

void ResourceServer::clear_requests() {
    std::lock_guard lock(impl_->mutex);
    impl_->requests.clear();
}

}  // namespace Brask::Testing
